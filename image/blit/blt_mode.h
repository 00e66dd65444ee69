#pragma once
// The blend-mode codes of the blits. 6, 7, 8 and everything above 14 are
// refused by BltBlend.

#include <cstdint>

enum class BltMode : std::uint32_t {
    ColorKey = 0,
    Copy = 1,
    Alpha = 2,
    ColorKeyOpacity = 3,
    AlphaOpacity = 4,
    AlphaOffset = 5,
    StripeRows = 9,
    StripeColumns = 10,
    RandomPixels = 11,
    RandomSpans = 12,
    WaveColumns = 13,
    WaveRows = 14,
};
