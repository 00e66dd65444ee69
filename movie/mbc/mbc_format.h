#pragma once
// The MBC movie file layout: the 288-byte header, the group index and the
// frame record header, with the header check and the loading of header and
// index through the file callbacks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/io/file_io_callbacks.h"

inline constexpr std::uint32_t kMbcHeaderSize = 288;
inline constexpr std::uint32_t kMbcIndexEntrySize = 24;
inline constexpr std::uint32_t kMbcFrameHeaderSize = 12;
// Larger pictures are refused at load: the decoder's buffers grow with the
// square of the size, and no real movie needs more.
inline constexpr std::uint32_t kMbcMaxPictureSize = 8192;

// Field for field as in the file; filled byte by byte, so the host's byte
// order does not matter. The offsets equal the file's.
struct MbcHeader {
    char magic[8];
    std::uint64_t fileSize;
    std::uint8_t reserved16[24];
    std::uint64_t videoOffset;
    std::uint64_t videoSize;
    std::uint8_t reserved56[16];
    std::uint64_t audioOffset;
    std::uint64_t audioSize;
    std::uint8_t reserved88[16];
    std::uint32_t frameCount;
    std::uint32_t indexCount;
    std::uint32_t rate;
    std::uint32_t scale;
    std::uint32_t bufferDepth;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t outputWidth;
    std::uint32_t outputHeight;
    std::uint32_t format;
    std::uint16_t audioChannels;
    std::uint16_t audioBitsPerSample;
    std::uint32_t audioSampleRate;
    std::uint8_t reserved152[8];
    std::uint8_t intraMatrix[64];
    std::uint8_t interMatrix[64];
};
static_assert(sizeof(MbcHeader) == kMbcHeaderSize);
static_assert(offsetof(MbcHeader, frameCount) == 104);
static_assert(offsetof(MbcHeader, width) == 124);
static_assert(offsetof(MbcHeader, audioChannels) == 144);
static_assert(offsetof(MbcHeader, intraMatrix) == 160);
static_assert(offsetof(MbcHeader, interMatrix) == 224);

struct MbcIndexEntry {
    std::uint32_t firstFrame;
    std::uint32_t frameCount;
    std::uint64_t offset;
    std::uint64_t reserved;
};
static_assert(sizeof(MbcIndexEntry) == kMbcIndexEntrySize);

struct MbcFrameHeader {
    std::uint32_t frameWord;
    std::uint32_t payloadSize;
    std::uint32_t reserved;
};
static_assert(sizeof(MbcFrameHeader) == kMbcFrameHeaderSize);

// Bits 12-15 of the frame word.
enum MbcFrameType : std::uint32_t {
    kMbcFrameKey = 1,
    kMbcFrameRepeat = 2,
    kMbcFramePredicted = 4,
    kMbcFrameBidirectional = 8,
};

inline std::uint32_t MbcFrameNumber(std::uint32_t frameWord) {
    return frameWord & 0xFFF;
}
inline std::uint32_t MbcFrameTypeOf(std::uint32_t frameWord) {
    return (frameWord >> 12) & 0xF;
}
inline std::uint32_t MbcBackwardDistance(std::uint32_t frameWord) {
    return (frameWord >> 16) & 0x3F;
}
inline std::uint32_t MbcForwardDistance(std::uint32_t frameWord) {
    return frameWord >> 28;
}

// header: the raw 288 bytes of a file (or null); available: the file's size.
bool IsValidMbcHeader(const void* header, std::uint64_t available);

// All zero but the magic and the two default quantiser matrices.
void ResetMbcHeader(MbcHeader* header);

void ParseMbcHeader(const std::uint8_t* bytes, MbcHeader* header);
void ParseMbcIndexEntry(const std::uint8_t* bytes, MbcIndexEntry* entry);
void ParseMbcFrameHeader(const std::uint8_t* bytes, MbcFrameHeader* header);

// Reads and checks the header and the index from the start of an open file.
// False leaves the header reset and the index empty. Beyond the header check
// this refuses what would let the decoder run off its data: an index that
// does not fit in the file or reads short, groups out of frame order or past
// the frame count, a group that does not start inside the video data,
// regions whose end wraps, a video region past the end of the file,
// pictures larger than kMbcMaxPictureSize, and an output size other than the
// picture size.
bool LoadMbcHeaderAndIndex(const FileIoCallbacks& callbacks, void* file, MbcHeader* header,
                           std::vector<MbcIndexEntry>* index);

// End of the readable video region (it starts at offset 0).
inline std::uint64_t MbcVideoRegionEnd(const MbcHeader& header) {
    return header.videoOffset + header.videoSize;
}
