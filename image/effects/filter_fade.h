#pragma once
// The filter cross-fade: the source's colours written into an A8R8G8B8
// destination with an alpha taken from an 8-bit mask through the mask
// fades' threshold window (mask_fade.h). The destination's old content is
// overwritten inside the prepared rectangle, so the destination carries the
// fade in its alpha. Positions, clipping, scaling and the mask clamp are the
// mask fades'.

#include <cstdint>

#include "image/effects/mask_fade.h"
#include "image/surface/blt_params.h"
#include "image/surface/image.h"
#include "platform/types.h"

// Both answer 1 when something was written, else 0: as the mask fades, and
// also for a destination not of format A8R8G8B8. The keyed form gives the
// source's colour-key pixels alpha 0.
std::int32_t BltFilterFadeKeyed(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                                std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                                std::uint32_t anchor);
// For a source with alpha, or an opaque source without a key.
std::int32_t BltFilterFadeAlpha(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                                std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                                std::uint32_t anchor);

// The records and the window as for DispatchMaskFadeKeyed.
std::int32_t DispatchFilterFadeKeyed(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                     const MaskFadeWindow& window);
std::int32_t DispatchFilterFadeAlpha(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                     const MaskFadeWindow& window);
