#pragma once
// The plain per-pixel walks over a locked area that the pixel operations
// share: a rule applied to every 32-bit pixel or every byte in place.

#include <cstdint>
#include <cstring>

#include "image/effects/pixel_op_rows.h"

namespace pixelwalk {

template <class F> void EachPixel32(const PixelArea& a, F f) {
    std::uint8_t* row = a.m_bits;
    for (std::int32_t y = 0; y < a.m_height; ++y, row += a.m_pitch) {
        std::uint8_t* q = row;
        for (std::int32_t x = 0; x < a.m_width; ++x, q += 4) {
            std::uint32_t p;
            std::memcpy(&p, q, 4);
            p = f(p);
            std::memcpy(q, &p, 4);
        }
    }
}

template <class F> void EachByte(const PixelArea& a, F f) {
    std::uint8_t* row = a.m_bits;
    for (std::int32_t y = 0; y < a.m_height; ++y, row += a.m_pitch)
        for (std::int32_t x = 0; x < a.m_width; ++x)
            row[x] = static_cast<std::uint8_t>(f(row[x]));
}

} // namespace pixelwalk
