#pragma once
// The encoding half of the MBC writer: pictures in display order, with a plan
// of frame kinds, become groups of key, predicted, bidirectional and repeat
// records, coded with the block coders and the motion search, and the whole
// file is assembled with the container writer.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mbc/mbc_container_writer.h"

namespace mbc_writer {

struct MbcVideoOptions {
    std::uint32_t width = 16;
    std::uint32_t height = 16;
    // The stored format word (bits 0-19): layout, alpha (bit 6), method
    // (bits 12-15), no post filter (bit 16). Bit 21 tells the writer that the
    // movie will be opened with the floating-point decoder, so it rebuilds its
    // references the same way.
    std::uint32_t format = 0x2003;
    std::uint16_t quantScale = 4; // 1-63 for every macroblock
    std::uint32_t rate = 30;
    std::uint32_t scale = 1;
    std::uint32_t bufferDepth = 8;
};

// One picture: width x height pixels of B, G, R, A bytes, top row first.
using MbcPicture = std::vector<std::uint8_t>;

struct MbcEncodedVideo {
    std::vector<MbcGroup> groups;
    std::uint32_t frameCount = 0;
    // The pictures as the decoder rebuilds them (width16 x height16 pixels
    // of the coded channels), in display order.
    std::vector<std::vector<std::uint8_t>> reconstructed;
    // Motion-compensated macroblocks, and those with a half-pixel vector.
    std::uint32_t compensatedMacroblocks = 0;
    std::uint32_t halfPixelMacroblocks = 0;
};

// plan: one letter per picture in display order: 'I' key (starts a group),
// 'P' predicted, 'B' bidirectional (between two references of the same
// group), 'R' repeat of the picture before it. False with a reason for a
// plan the format cannot hold.
bool EncodeMbcVideo(const MbcVideoOptions& options, const std::vector<MbcPicture>& pictures, const std::string& plan,
                    MbcEncodedVideo* out, std::string* error = nullptr);

// The whole file: video as above, with the given audio.
bool WriteMbcMovie(const MbcVideoOptions& options, const std::vector<MbcPicture>& pictures, const std::string& plan,
                   const MbcAudio& audio, std::vector<std::uint8_t>* file, MbcLayout* layout = nullptr,
                   std::string* error = nullptr);

} // namespace mbc_writer
