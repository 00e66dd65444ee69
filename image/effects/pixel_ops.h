#pragma once
// Workers of the one-image pixel operations other than the fill. Each runs
// on a locked image whose descriptor the record already carries.

#include <cstdint>

#include "image/surface/blt_params.h"

struct PixelOpKeys {
    std::uint32_t m_key24;      // the image's native key, low 24 bits compared
    std::uint32_t m_key32;      // the whole pixel compared (record word1)
    std::uint32_t m_alphaScale; // alpha window scale, worked out before locking
};

// 1 when the worker ran; 0 for a format or code it does not serve, or when
// the rectangle clips away.
std::uint32_t RunPixelOpWorker(std::uint32_t op, std::uint32_t format, const PixelOpKeys& keys, BltParams& record);

// The alpha window's scale for a value (low bound in bits 0-15, high in
// bits 16-31).
std::uint32_t AlphaLevelsScale(std::uint32_t value);

// Per-pixel rules on 32-bit B, G, R, A pixels; the alpha byte is kept.
std::uint32_t GrayPixel(std::uint32_t p);
std::uint32_t SepiaPixel(std::uint32_t p);
std::uint32_t YuvBlendPixel(std::uint32_t p, std::uint32_t value);
std::uint32_t HsvAdjustPixel(std::uint32_t p, std::uint32_t value);
