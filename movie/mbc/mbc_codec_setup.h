#pragma once
// Picks the codec objects of an MBC stream for a format word: transform
// stage, pixel converter, macroblock frame, block coder, motion compensator
// and post filter.
//
// Format word: bits 0-5 plane layout (1 and 16 4:4:4, 16 without colour
// transform; 2 4:2:2; 3 4:2:0), bit 6 alpha plane, bits 12-15 method (1
// differences, 2 DCT), bit 16 no post filter, bit 20 the fixed-point
// encoder, bit 21 the floating-point decoder, bits 28-31 output format
// (1 24-bit, 2 32-bit opaque, 3 32-bit with alpha).

#include <cstdint>
#include <memory>

#include "image/codec/codec_stage.h"
#include "movie/mbc/mbc_block_coder.h"
#include "movie/mbc/mbc_converters.h"
#include "movie/mbc/mbc_filter.h"
#include "movie/mbc/mbc_macroblock_frame.h"
#include "movie/mbc/mbc_motion.h"

struct MbcCodecSet {
    std::unique_ptr<ICodecStage> stage;
    std::unique_ptr<CMbcPixelConverter> converter;
    std::unique_ptr<CMbcMacroblockFrame> frame;
    std::unique_ptr<CMbcBlockCoder> coder;
    std::unique_ptr<CMbcMotionCompensator> motion;
    std::unique_ptr<CMbcPostFilter> filter;
    std::uint32_t format = 0; // the working format, defaults applied
    std::uint32_t width16 = 0;
    std::uint32_t height16 = 0;
};

constexpr std::uint32_t kMbcMaxDimension = 8192;
constexpr std::uint32_t kMbcSearchRange = 30;

// Empties set first; false (set empty) for a zero or oversized picture, an
// unknown method, layout or output format.
bool CreateMbcCodecSet(bool decode, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                       std::uint32_t cpuFeatures, MbcCodecSet* set);
