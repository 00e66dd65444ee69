#pragma once
// Fills an image's bytes with a cheap seeded pattern so that blits and
// effects meet varied pixels and alphas.

#include <cstddef>
#include <cstdint>

#include "core/memory/interface_ptr.h"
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

// A new image of the pattern, with or without alpha.
inline interface_ptr<CImage> FilledImage(std::uint32_t w, std::uint32_t h, bool alpha, std::uint32_t seed) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    holder.Attach(image);
    image->Create(w, h, alpha ? 1 : 0);
    Fill(*image, seed);
    return holder;
}

} // namespace benchimage
