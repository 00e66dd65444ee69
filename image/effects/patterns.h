#pragma once
// The pattern copies of blend modes 9 to 14: rows or columns in stripe
// order, random pixels and runs, and columns or rows shifted by a sine wave.
// BltBlend locks both images and picks the pair; the workers here copy
// without blending and answer 1 when they ran, 0 when they did not.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

// The four format pairs every pattern mode serves.
enum class PatternPair {
    A8ToA8,   // the byte
    A8ToArgb, // the byte becomes the destination's alpha
    Same32,   // X8R8G8B8 or A8R8G8B8 into the same format: the whole pixel
    Mixed32,  // X8R8G8B8 and A8R8G8B8 mixed: blue, green, red; top byte 255
};

// The pair for a source and destination format; false for one not served.
bool PatternPairOf(std::uint32_t sourceFormat, std::uint32_t destFormat, PatternPair* pair);

// Mode 9 (param0 step, word2 band width) and mode 10, the same on columns.
std::int32_t CopyStripeRows(PatternPair pair, BltParams& params);
std::int32_t CopyStripeColumns(PatternPair pair, BltParams& params);
// Mode 11 (param0 count) and mode 12 (param0 count, word2 half length);
// both draw from ImageRandom.
std::int32_t CopyRandomPixels(PatternPair pair, BltParams& params);
std::int32_t CopyRandomSpans(PatternPair pair, BltParams& params);
// Modes 13 and 14: param0 amplitude in 16.16 pixels, param1 phase step,
// param2 start phase (65536 a turn).
std::int32_t CopyWaveColumns(PatternPair pair, BltParams& params);
std::int32_t CopyWaveRows(PatternPair pair, BltParams& params);

// Never scaled: the destination takes the source rectangle's size at (x, y).
std::int32_t BltStripeRows(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t step,
                           std::int32_t bandWidth, const RECT* sourceRect);
std::int32_t BltStripeColumns(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t step,
                              std::int32_t bandWidth, const RECT* sourceRect);
std::int32_t BltWaveColumns(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t amplitude,
                            std::uint32_t phaseStep, std::uint32_t phase, const RECT* sourceRect);
std::int32_t BltWaveRows(CImage* dest, CImage* source, std::int32_t x, std::int32_t y, std::int32_t amplitude,
                         std::uint32_t phaseStep, std::uint32_t phase, const RECT* sourceRect);
