#pragma once
// Fills an image's bytes with a cheap seeded pattern so that blits and
// effects meet varied pixels and alphas.

#include <cstddef>
#include <cstdint>

#include "image/surface/memory_image.h"

namespace benchimage {

inline void Fill(CMemoryImage& image, std::uint32_t seed) {
    image.Lock();
    const CImageDesc& d = image.GetDesc();
    const std::size_t bytes = static_cast<std::size_t>(d.m_pitch) * d.m_height;
    for (std::size_t i = 0; i < bytes; ++i)
        d.m_bits[i] = static_cast<std::uint8_t>(i * 131 + seed);
    image.Unlock();
}

} // namespace benchimage
