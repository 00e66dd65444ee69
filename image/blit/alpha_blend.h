#pragma once
// Blend modes 2 to 5: the source laid over the destination by its alpha, a
// constant opacity, or its alpha plus an offset. Unscaled blits of the
// 32-bit pairs run the row kernels; scaled or mirrored ones the scalar rules.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

// Mode 2.
std::int32_t BltAlphaBlend(CImage* dest, CImage* source, BltParams& params);
// Mode 3: X8R8G8B8 sources keyed, A8R8G8B8 sources as in mode 4.
std::int32_t BltColorKeyOpacityBlend(CImage* dest, CImage* source, BltParams& params, std::uint32_t nativeKey,
                                     std::uint8_t opacity);
// Mode 4.
std::int32_t BltAlphaOpacityBlend(CImage* dest, CImage* source, BltParams& params, std::uint8_t opacity);
// Mode 5.
std::int32_t BltAlphaOffsetBlend(CImage* dest, CImage* source, BltParams& params, std::int16_t offset);
