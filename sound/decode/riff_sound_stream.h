#pragma once
// The RIFF/MPEG row of the decoder table: RIFF WAVE files (PCM or MPEG
// layer 3), RIFF files of form "RMP3" that wrap an MPEG stream, and bare
// MPEG-1 audio streams, all turned into PCM through a CAcmConverter.
// The handle the row's open returns is a CRiffSoundStream.

#include <cstdint>

#include "core/io/file_io_callbacks.h"
#include "platform/audio/wave_format.h"

class CRiffSoundStream;

// What the header reader finds: the file's own format, the PCM format it
// would play as, and where the audio bytes lie in the file.
struct RiffHeaderInfo {
    WaveFormatWithExtra source;
    WAVEFORMATEX wanted{};
    std::uint64_t dataStart = 0;
    std::uint64_t dataSize = 0;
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
