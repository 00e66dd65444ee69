#pragma once
// Pixel rules of the mask fades and the filter cross-fade on 32-bit pixels
// (bytes blue, green, red, top), one pixel at a time. The per-pixel forms
// are what the scaled walks and the unkeyed opaque filter compute; the group
// forms are what the four-pixel steps compute, written out for one pixel so
// that builds without vector units and the tests agree with them.

#include <algorithm>
#include <cstdint>

#include "image/blit/blend_rules.h"
#include "image/effects/mask_fade.h"

namespace maskfade {

// PixelWeight's answer for a mask value at or below the window.
inline constexpr std::int32_t kOutside = -1;

// Per-pixel weight, tested in this order: outside, full, inside.
inline std::int32_t PixelWeight(const MaskFadeWindow& w, std::uint32_t m) {
    const auto v = static_cast<std::int32_t>(m);
    if (v <= w.m_low)
        return kOutside;
    if (v >= w.m_high)
        return 255;
    return static_cast<std::int32_t>(((static_cast<std::uint32_t>(v - w.m_low) * w.m_scale) >> 14) & 0xFFu);
}

// The inside weight alone, for the filters, which test full first.
inline std::uint32_t InsideWeight(const MaskFadeWindow& w, std::uint32_t m) {
    return ((static_cast<std::uint32_t>(static_cast<std::int32_t>(m) - w.m_low) * w.m_scale) >> 14) & 0xFFu;
}

// The four-pixel weight works from the records' low and high words in 16
// bits: (m - low) * floor(16320 / d) >> 6, clamped to a byte.
struct GroupWindow {
    std::int32_t m_low;
    std::int32_t m_reciprocal;
};

inline GroupWindow MakeGroupWindow(std::uint32_t lowWord, std::uint32_t highWord) {
    const std::int32_t low = static_cast<std::int16_t>(lowWord & 0xFFFFu);
    const std::int32_t high = static_cast<std::int16_t>(highWord & 0xFFFFu);
    const std::int32_t d = low < high ? high - low : 1;
    return {low, 16320 / d};
}

inline std::uint32_t GroupWeight(const GroupWindow& g, std::uint32_t m) {
    const auto diff = static_cast<std::int16_t>(static_cast<std::int32_t>(m) - g.m_low);
    const std::int32_t p = (static_cast<std::int32_t>(diff) * g.m_reciprocal) >> 6;
    return static_cast<std::uint32_t>(std::clamp(p, 0, 255));
}

inline std::uint32_t Alpha(std::uint32_t p) {
    return p >> 24;
}

// t weighed by the source's own alpha; t = 255 gives the source alpha.
inline std::uint32_t WeighByAlpha(std::uint32_t t, std::uint32_t s) {
    return (t * Alpha(s) + 255) >> 8;
}

// Onto a destination without alpha: colours blended with weight w, the top
// byte 255.
inline std::uint32_t BlendOpaque(std::uint32_t s, std::uint32_t d, std::uint32_t w) {
    return blit::OverOpaque(s, d, w);
}

// Onto a destination with alpha, per-pixel form: a = 0 changes nothing, an
// empty destination takes the source colours with alpha a.
inline std::uint32_t Composite(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    return a == 0 ? d : blit::OntoAlpha(s, d, a);
}

// The keyed group blend: a pixel equal to the key in all 32 bits stays; any
// other is blended in all four bytes, its top byte taken as 255.
inline std::uint32_t GroupKeyedBlend(std::uint32_t s, std::uint32_t d, std::uint32_t key, std::uint32_t t) {
    if (s == key)
        return d;
    const std::uint32_t src = s | 0xFF000000u;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= ((blit::Channel(src, i) * t + blit::Channel(d, i) * (255 - t) + 255) >> 8) << (8 * i);
    return out;
}

inline std::uint32_t GroupAlphaComposite(std::uint32_t s, std::uint32_t d, std::uint32_t t) {
    return blit::KernelOverAlpha(s, d, WeighByAlpha(t, s));
}

// Filters: the source colours with a new alpha.
inline std::uint32_t WithAlpha(std::uint32_t s, std::uint32_t a) {
    return blit::CopyWithAlpha(s, a);
}

inline std::uint32_t OpaqueFilter(const MaskFadeWindow& w, bool keyed, std::uint32_t s, std::uint32_t m) {
    if (keyed && (s & 0xFFFFFFu) == w.m_nativeKey)
        return WithAlpha(s, 0);
    const auto v = static_cast<std::int32_t>(m);
    if (v >= w.m_high)
        return WithAlpha(s, 255);
    if (v <= w.m_low)
        return WithAlpha(s, 0);
    return WithAlpha(s, ((InsideWeight(w, m) + 1) * 255) >> 8);
}

inline std::uint32_t AlphaFilter(const MaskFadeWindow& w, std::uint32_t s, std::uint32_t m) {
    const auto v = static_cast<std::int32_t>(m);
    if (v >= w.m_high)
        return s;
    if (v <= w.m_low)
        return WithAlpha(s, 0);
    return WithAlpha(s, WeighByAlpha(InsideWeight(w, m), s));
}

inline std::uint32_t GroupKeyedFilter(std::uint32_t s, std::uint32_t key, std::uint32_t t) {
    return WithAlpha(s, s == key ? 0u : t);
}

inline std::uint32_t GroupAlphaFilter(std::uint32_t s, std::uint32_t t) {
    return WithAlpha(s, WeighByAlpha(t, s));
}

} // namespace maskfade
