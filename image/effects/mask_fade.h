#pragma once
// Mask-fade transitions: a source revealed over a destination in the order
// of an 8-bit mask (format A8), through a threshold window [low, high] that
// the caller moves from frame to frame.
//
// Mask values at or below low keep the destination, values at or above high
// show the source, values inside blend by how far they entered the window.
// Unscaled blits read the mask beside the source pixel; scaled or mirrored
// ones read it at the destination pixel's own position, clamped into the
// mask so that a destination larger than the mask repeats its edge values.
// The unscaled blends run four pixels a step with their own fixed-point
// weight, which may differ from the per-pixel one by a few levels.
//
// mask_fade_rules.h holds the pixel rules of both forms; mask_fade_frame.h
// the rectangles, walks and locking that the filter cross-fade shares.

#include <cstdint>

#include "image/surface/blt_params.h"
#include "image/surface/image.h"
#include "platform/types.h"

// The window of one call: low <= high after the exchange, both cut to 16
// bits; scale is 255 * 16384 / (high - low), or 0 for an empty window.
struct MaskFadeWindow {
    std::uint32_t m_nativeKey; // the source's key in its own layout (keyed entries)
    std::int32_t m_low;
    std::int32_t m_high;
    std::uint32_t m_scale;
};

// low and high as the caller gave them: exchanged when low > high.
MaskFadeWindow MakeMaskFadeWindow(std::uint32_t nativeKey, std::int32_t low, std::int32_t high);

// Both answer 1 when something was drawn and 0 otherwise: a mask not of
// format A8, the destination being the source, a refused lock, a format
// pair other than X8R8G8B8/A8R8G8B8 on both sides, nothing left after
// clipping, or a source rectangle that cuts the mask and the source
// differently (without one the mask must have the source's size).
// The keyed form never draws the source's colour-key pixels.
std::int32_t BltMaskFadeKeyed(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                              std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                              std::uint32_t anchor);
// For a source with alpha, or an opaque source drawn without a key.
std::int32_t BltMaskFadeAlpha(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                              std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                              std::uint32_t anchor);

// first maps the source onto the destination (word0 the source's ARGB key
// for the keyed form, word1 low); second the mask onto the same destination
// (word0 the key, word1 high). Locks source, mask, destination in that order.
std::int32_t DispatchMaskFadeKeyed(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                   const MaskFadeWindow& window);
std::int32_t DispatchMaskFadeAlpha(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                   const MaskFadeWindow& window);
