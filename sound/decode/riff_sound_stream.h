#pragma once
// The RIFF/MPEG row of the decoder table: RIFF WAVE files (PCM or MPEG
// layer 3), RIFF files of form "RMP3" that wrap an MPEG stream, and bare
// MPEG-1 audio streams, all turned into PCM through a CAcmConverter.
// The handle the row's open returns is a CRiffSoundStream.

#include <cstdint>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

class CRiffSoundStream;

// The frame table of an MPEG stream that has a Xing/Info or VBRI header:
// how many samples it holds and where in its data a time lies, which the
// first frame's bit rate cannot tell for a variable-rate stream. Each seek
// point is a sample number and the byte offset from the data start of the
// frame that holds it; both rise. No samples: the stream has no table.
struct MpegFrameTable {
    struct Point {
        std::uint64_t sample;
        std::uint64_t offset;
    };
    std::uint64_t samples = 0;
    std::uint32_t rate = 0;
    std::vector<Point> points;

    bool Has() const { return samples != 0 && rate != 0; }
    std::uint64_t LengthMs() const { return rate != 0 ? samples * 1000 / rate : 0; }
    // The data offset to read from for `ms`, between the points around it.
    std::uint64_t OffsetAt(std::uint32_t ms) const;
};

// What the header reader finds: the file's own format, the PCM format it
// would play as, where the audio bytes lie in the file and, for MPEG audio
// with one, the frame table.
struct RiffHeaderInfo {
    WaveFormatWithExtra source;
    WAVEFORMATEX wanted{};
    std::uint64_t dataStart = 0;
    std::uint64_t dataSize = 0;
    MpegFrameTable table;
};

// Bytes of the MPEG layer-3 format description the header reader builds.
inline constexpr std::size_t kMpegLayer3FormatBytes = 30;

// Reads the header of a file just opened through `io`; false when the file
// is not one the row reads.
bool ReadRiffHeader(const FileIoCallbacks& io, void* file, RiffHeaderInfo* out);

std::uint32_t RiffProbe(const char16_t* fileName, const std::uint8_t* head, std::uint64_t headBytes);
void* RiffOpen(const void* source, const FileIoCallbacks* callbacks, WAVEFORMATEX* format, std::uint32_t* lengthMs);
// At the end of the data: false with *done 0.
std::uint32_t RiffRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done);
std::uint32_t RiffSeek(void* handle, std::uint32_t ms);
std::uint32_t RiffClose(void* handle);
