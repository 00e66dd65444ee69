#pragma once
// The two one-image operations that read neighbouring pixels: mosaic blocks
// and the separable binomial blur. The value holds two signed 16-bit halves
// (low: block width or horizontal order; high: block height or vertical
// order). Both run on an image the dispatcher has locked, over the record's
// clipped rectangle, and answer 1 or 0; on 0 the image is unchanged.

#include <cstddef>
#include <cstdint>

#include "image/surface/blt_params.h"

// Blocks below 1 or summing to less than 3 change nothing and answer 1.
std::uint32_t MosaicWorker(std::uint32_t format, BltParams& record);

// Where the blur's working memory comes from: one block per call. A null
// block fails the call with the image unchanged.
struct BlurMemory {
    void* (*m_allocate)(std::size_t bytes);
    void (*m_release)(void* block);
};
BlurMemory DefaultBlurMemory();

// Negative orders or a sum of 0 change nothing and answer 1; a sum of 24 or
// more answers 0. X8R8G8B8 pixels leave with their fourth byte 255.
std::uint32_t BlurWorker(std::uint32_t format, BltParams& record, const BlurMemory& memory = DefaultBlurMemory());
