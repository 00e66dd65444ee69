#pragma once
// The container half of the MBC writer: header, group index and groups of
// frame records with given payload bytes, and WBCF audio from the WBCF
// writer. It returns where everything went, so fixtures can patch fields.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/wbcf/wbcf_writer.h"

namespace mbc_writer {

struct MbcRecord {
    std::uint32_t frameWord = 0;
    std::vector<std::uint8_t> payload;
};

struct MbcGroup {
    std::uint32_t firstFrame = 0;
    std::vector<MbcRecord> records;
};

struct MbcMovieFields {
    // 0: the sum of the groups' record counts.
    std::uint32_t frameCount = 0;
    std::uint32_t rate = 30;
    std::uint32_t scale = 1;
    std::uint32_t bufferDepth = 8;
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    std::uint32_t format = 0;
    // Empty: the default matrices of the codec engine.
    std::vector<std::uint8_t> intraMatrix;
    std::vector<std::uint8_t> interMatrix;
};

struct MbcAudio {
    std::vector<std::uint8_t> wbcf; // a whole WBCF file; empty: no audio
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t sampleRate = 0;
};

// The audio of interleaved 16-bit samples coded by the WBCF writer.
MbcAudio EncodeMbcAudio(const std::int16_t* samples, std::size_t frames, const wbcf_writer::WbcfEncodeOptions& options);

struct MbcLayout {
    std::uint64_t videoOffset = 0;
    std::uint64_t videoSize = 0;
    std::uint64_t audioOffset = 0;
    std::uint64_t audioSize = 0;
    // Per group, the file offset of each record header.
    std::vector<std::vector<std::uint64_t>> recordOffsets;
};

inline constexpr std::uint64_t kIndexOffset = 288;

std::uint32_t MakeFrameWord(std::uint32_t relativeFrame, std::uint32_t type, std::uint32_t backward = 0,
                            std::uint32_t forward = 0);

// Header, index, the groups' records in order, then the audio.
std::vector<std::uint8_t> AssembleMbc(const MbcMovieFields& fields, const std::vector<MbcGroup>& groups,
                                      const MbcAudio& audio = {}, MbcLayout* layout = nullptr);

// Little-endian patching of a built file.
void PutLe16(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint16_t value);
void PutLe32(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint32_t value);
void PutLe64(std::vector<std::uint8_t>& file, std::uint64_t offset, std::uint64_t value);

} // namespace mbc_writer
