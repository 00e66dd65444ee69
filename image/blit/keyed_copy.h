#pragma once
// Blend mode 0: copy that leaves the destination where the source pixel has
// the source's colour key. The unscaled path compares whole pixels with the
// ARGB key in word0; the scaled path compares blue, green and red with the
// native key.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"

// X8R8G8B8 onto X8R8G8B8 and onto A8R8G8B8.
std::int32_t CopyPixelsKeyed(BltParams& params, std::uint32_t nativeKey, bool toAlpha);

std::int32_t BltKeyedCopy(CImage* dest, CImage* source, BltParams& params, std::uint32_t nativeKey);
