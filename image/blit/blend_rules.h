#pragma once
// Per-pixel blend rules on 32-bit pixels (bytes blue, green, red, top).
// The scalar rules use ReciprocalTable (InitImageLibrary fills it); the
// kernel forms are what the row kernels compute, given here one pixel at a
// time so that every build and every pixel of a group agree with them.

#include <algorithm>
#include <cstdint>

#include "image/surface/image.h"

namespace blit {

inline std::uint32_t Channel(std::uint32_t pixel, int index) {
    return (pixel >> (8 * index)) & 0xFFu;
}

// (d * (255 - a) + s * a + 255) >> 8 on blue, green, red; top byte 255.
inline std::uint32_t OverOpaque(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    std::uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i)
        out |= ((Channel(d, i) * (255 - a) + Channel(s, i) * a + 255) >> 8) << (8 * i);
    return out;
}

// Over-alpha composite of the scalar paths; a >= 1 and da >= 1.
inline std::uint32_t OverAlpha(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    const std::uint32_t da = d >> 24;
    const std::uint32_t alpha = da + (((256 - da) * a) >> 8);
    const std::uint32_t w = ((256 - a) * da) >> 8;
    const std::uint32_t r = ReciprocalTable[alpha][0];
    std::uint32_t out = alpha << 24;
    for (int i = 0; i < 3; ++i)
        out |= (((Channel(s, i) * a + Channel(d, i) * w) * r) >> 14) << (8 * i);
    return out;
}

// Colour bytes copied, alpha a.
inline std::uint32_t CopyWithAlpha(std::uint32_t s, std::uint32_t a) {
    return (s & 0x00FFFFFFu) | a << 24;
}

// Onto a destination with alpha, effective alpha a >= 1: the copy where the
// destination is clear, else the composite.
inline std::uint32_t OntoAlpha(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    return (d >> 24) == 0 ? CopyWithAlpha(s, a) : OverAlpha(s, d, a);
}

// The kernels' reciprocal: 16320 / A divided in single precision and rounded
// to the nearest integer, ties to even; 0 for A = 0.
std::uint32_t KernelReciprocal(std::uint32_t alpha);

// The over-alpha kernels' fixed-point form, any a and da.
inline std::uint32_t KernelOverAlpha(std::uint32_t s, std::uint32_t d, std::uint32_t a) {
    const std::uint32_t da = d >> 24;
    const std::uint32_t alpha = da + (((255 - da) * a + 255) >> 8);
    const std::uint32_t r = KernelReciprocal(alpha);
    std::uint32_t out = alpha << 24;
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t t = ((Channel(s, i) * a) >> 6) + ((((Channel(d, i) * da) >> 2) * ((255 - a) * 16)) >> 16);
        out |= std::min<std::uint32_t>((t * r) >> 8, 255) << (8 * i);
    }
    return out;
}

// The keyed kernel: a key pixel (all 32 bits) blends the destination with
// itself; every byte, the top one included, is blended with opacity o.
inline std::uint32_t KernelKeyedOpacity(std::uint32_t s, std::uint32_t d, std::uint32_t key, std::uint32_t o) {
    const std::uint32_t src = (s == key ? d : s) | 0xFF000000u;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= ((Channel(d, i) * (255 - o) + Channel(src, i) * o + 255) >> 8) << (8 * i);
    return out;
}

inline std::uint32_t OpacityAlpha(std::uint32_t sa, std::uint32_t o) {
    return (sa * o + 255) >> 8;
}

// Offset words arrive as their low 16 bits, sign-extended.
inline std::int32_t OffsetOf(std::uint32_t word) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word & 0xFFFFu));
}
inline std::uint32_t OffsetAlpha(std::uint32_t sa, std::int32_t p) {
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(static_cast<std::int32_t>(sa) + p, 0, 255));
}

} // namespace blit
