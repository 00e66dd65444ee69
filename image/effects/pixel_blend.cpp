/*
 * Combines a source image into a destination, colour byte by colour byte, under one of thirteen
 * rules. BltPixelOp builds the record and puts the source's stored colour key in word0;
 * DispatchPixelBlendOp then refuses what cannot run and, through LockedBlit, sends codes 1 to 3 to
 * WeightedMember and the others to ChannelMember. Both prepare a BlitFrame and walk it pixel for
 * pixel when unscaled, or through the sampler otherwise. WeightedMember states its rules
 * separately for SSE2, plain unscaled and sampled pixels, so a change to one of them has to be
 * considered in all three.
 */
#include "image/effects/pixel_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/blit/locked_blit.h"
#include "image/blit/over_alpha_simd.h"
#include "image/blit/pixel_access.h"
#include "image/blit/stepping_sampler.h"

namespace {

using blit::Load32;

inline std::uint32_t Clamp(std::int32_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : static_cast<std::uint32_t>(v);
}

// Adding 255 before the shift makes a weight of 255 exactly neutral, while 0 still gives 0: 200 at
// 255 gives 51255 >> 8 = 200, and at 128 it gives 25855 >> 8 = 100.
inline std::uint32_t Weighted(std::uint32_t s, std::uint32_t a) {
    return (s * a + 255) >> 8;
}

inline std::uint32_t MulChannel(std::uint32_t s, std::uint32_t d) {
    return (s * d + 255) >> 8;
}

// Screens when high, multiplies when low. The caller's flag must mean that s or d is at least 128:
// this keeps the unsigned screen branch from going below 0 and the multiply branch below 256. For
// source 200 over destination 100, hard light gives 2 * (300 - 79) - 255 = 187 and overlay 40255
// >> 8 = 157.
inline std::uint32_t HardLightRule(bool high, std::uint32_t s, std::uint32_t d) {
    return high ? 2 * (s + d - MulChannel(s, d)) - 255 : (2 * s * d + 255) >> 8;
}

// Raises the source, as a fraction of 255, to a power set by the destination: about 1.99 at d = 0,
// 1 at 127 and 128, about 0.5 at 255. A dark destination thus darkens the source and a bright one
// lightens it.
double SoftLightChannel(std::uint32_t s, std::uint32_t d) {
    const double e = d < 128 ? static_cast<double>(255 - d) * 0.0078125 : 128.0 / static_cast<double>(d);
    return std::pow(static_cast<double>(s) / 255.0, e) * 255.0;
}

#if defined(__SSE2__)
// Four pixels of an unscaled add, subtract or multiply. A keyed lane (format
// 8 source) and the fourth byte contribute 0 to add and subtract and 255 to
// multiply, which leaves those destination bytes as they were.
inline __m128i WeightedStep(std::int32_t op, bool sourceAlpha, __m128i s, __m128i d, __m128i key) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    __m128i w;
    if (sourceAlpha) {
        // A product plus 255 reaches at most 65280, which fits an unsigned 16-bit lane, so the low
        // half of the multiply and a logical shift lose nothing.
        const __m128i round = _mm_set1_epi16(255);
        __m128i lo = _mm_unpacklo_epi8(s, zero), hi = _mm_unpackhi_epi8(s, zero);
        const __m128i alo = blit::overalpha::Broadcast3(lo), ahi = blit::overalpha::Broadcast3(hi);
        lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, alo), round), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(hi, ahi), round), 8);
        w = _mm_packus_epi16(lo, hi);
        w = op == PixelBlendOp::Multiply ? _mm_or_si128(w, fourth) : _mm_andnot_si128(fourth, w);
    } else {
        // The whole word is compared, X byte included. A matching lane becomes all ones and can
        // mask its pixel in one operation.
        const __m128i keyed = _mm_cmpeq_epi32(s, key);
        if (op == PixelBlendOp::Multiply)
            w = _mm_or_si128(_mm_or_si128(s, keyed), fourth);
        else
            w = _mm_andnot_si128(_mm_or_si128(keyed, fourth), s);
    }
    if (op == PixelBlendOp::Add)
        return _mm_adds_epu8(d, w);
    if (op == PixelBlendOp::Subtract)
        return _mm_subs_epu8(d, w);
    const __m128i round = _mm_set1_epi16(255);
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(w, zero)), round), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(w, zero)), round), 8);
    return _mm_packus_epi16(lo, hi);
}

// Rows of four-pixel steps; the last width mod 4 pixels go through scratch
// blocks as one more step.
void WeightedRows(std::int32_t op, bool sourceAlpha, std::uint32_t word0, const BlitFrame& frame) {
    const std::int32_t width = frame.Width(), height = frame.Height();
    const __m128i key = _mm_set1_epi32(static_cast<int>(word0));
    std::uint8_t* destRow = frame.DestAt(frame.m_destRect.left, frame.m_destRect.top, 4);
    const std::uint8_t* sourceRow = frame.SourceAt(frame.m_sourceRect.left, frame.m_sourceRect.top, 4);
    for (std::int32_t y = 0; y < height; ++y, destRow += frame.m_destPitch, sourceRow += frame.m_sourcePitch) {
        std::int32_t x = 0;
        for (; x + 4 <= width; x += 4) {
            const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sourceRow + 4 * x));
            __m128i* dp = reinterpret_cast<__m128i*>(destRow + 4 * x);
            _mm_storeu_si128(dp, WeightedStep(op, sourceAlpha, sv, _mm_loadu_si128(dp), key));
        }
        // A full 16-byte step here would run past the row. At width 7, one step covers four pixels
        // and the other 12 bytes go through scratch; only those 12 are copied back, so the zero
        // padding never reaches the image.
        if (x < width) {
            alignas(16) std::uint8_t sb[16] = {}, db[16] = {};
            const auto rest = static_cast<std::size_t>(width - x) * 4;
            std::memcpy(sb, sourceRow + 4 * x, rest);
            std::memcpy(db, destRow + 4 * x, rest);
            const __m128i out = WeightedStep(op, sourceAlpha, _mm_load_si128(reinterpret_cast<const __m128i*>(sb)),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(db)), key);
            _mm_store_si128(reinterpret_cast<__m128i*>(db), out);
            std::memcpy(destRow + 4 * x, db, rest);
        }
    }
}
#endif

// Add, subtract and multiply: the source's alpha weighs a source of format
// 9; a source of format 8 drops its key colour. The unscaled path keeps the
// destination's fourth byte; the scaled one sets it to 255 on format 8.
std::int32_t WeightedMember(std::int32_t op, bool sourceAlpha, bool destKeepsFourth, std::uint32_t word0,
                            std::uint32_t key24, BltParams& params) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    if (frame.m_unscaled) {
#if defined(__SSE2__)
        WeightedRows(op, sourceAlpha, word0, frame);
#else
        WalkUnscaled<4, 4>(frame, [&](const std::uint8_t* s, std::uint8_t* d) {
            if (!sourceAlpha && Load32(s) == word0)
                return;
            const std::uint32_t a = sourceAlpha ? s[3] : 255u;
            for (int i = 0; i < 3; ++i) {
                const std::uint32_t w = Weighted(s[i], a);
                std::uint32_t out;
                if (op == PixelBlendOp::Add)
                    out = Clamp(static_cast<std::int32_t>(d[i] + w));
                else if (op == PixelBlendOp::Subtract)
                    out = Clamp(static_cast<std::int32_t>(d[i]) - static_cast<std::int32_t>(w));
                else
                    out = (d[i] * w + 255) >> 8;
                d[i] = static_cast<std::uint8_t>(out);
            }
        });
#endif
        return 1;
    }
    WalkSampled<4, 4>(frame, [&](const std::uint8_t* s, std::uint8_t* d) {
        // Only the 24 colour bits count here, while the unscaled path compares the whole word with
        // word0. With key24 0x112233 and word0 0xFF112233, a pixel 0x00112233 is dropped here but
        // drawn there.
        if (!sourceAlpha && (Load32(s) & 0xFFFFFFu) == key24)
            return;
        const std::uint32_t a = sourceAlpha ? s[3] : 255u;
        for (int i = 0; i < 3; ++i) {
            std::uint32_t out;
            // Multiply keeps both fractions until a single shift by 16, so it can land lower than
            // the unscaled path: s 200, a 128 and d 100 give 2585755 >> 16 = 39, against 40 in two
            // steps.
            if (op == PixelBlendOp::Add)
                out = Clamp(static_cast<std::int32_t>(d[i] + Weighted(s[i], a)));
            else if (op == PixelBlendOp::Subtract)
                out = Clamp(static_cast<std::int32_t>(d[i]) - static_cast<std::int32_t>(Weighted(s[i], a)));
            else
                out = ((s[i] * a + 255) * d[i] + 255) >> 16;
            d[i] = static_cast<std::uint8_t>(out);
        }
        // Keyed pixels have already returned, so their fourth byte stays as it was even on format
        // 8.
        if (!destKeepsFourth)
            d[3] = 255;
    });
    return 1;
}

// Codes 4 to 13: every source drops its key colour, alpha plays no part and
// the destination's fourth byte is never written.
std::int32_t ChannelMember(std::int32_t op, std::uint32_t key24, BltParams& params) {
    BlitFrame frame;
    if (!frame.Prepare(params))
        return 0;
    // Both walks share this rule, so scaled and unscaled pixels get the same key test and
    // rounding.
    auto combine = [&](const std::uint8_t* s, std::uint8_t* d) {
        if ((Load32(s) & 0xFFFFFFu) == key24)
            return;
        if (op == PixelBlendOp::SoftLight) {
            SoftLightPixel(s, d);
            return;
        }
        for (int i = 0; i < 3; ++i)
            d[i] = static_cast<std::uint8_t>(PixelBlendChannel(op, s[i], d[i]));
    };
    if (frame.m_unscaled)
        WalkUnscaled<4, 4>(frame, combine);
    else
        WalkSampled<4, 4>(frame, combine);
    return 1;
}

bool IsServed(std::uint32_t format) {
    return format == PixelFormat::X8R8G8B8 || format == PixelFormat::A8R8G8B8;
}

} // namespace

// Expects s and d in 0 to 255. Codes outside 4 to 13, Add, Subtract and Multiply among them, give
// d back unchanged.
std::uint32_t PixelBlendChannel(std::int32_t op, std::uint32_t s, std::uint32_t d) {
    switch (op) {
    case PixelBlendOp::Screen:
        return s + d - MulChannel(s, d);
    case PixelBlendOp::HardLight:
        return HardLightRule(s >= 128, s, d);
    case PixelBlendOp::SoftLight:
        return static_cast<std::uint32_t>(SoftLightChannel(s, d));
    case PixelBlendOp::Overlay:
        return HardLightRule(d >= 128, s, d);
    case PixelBlendOp::ColorDodge:
        // The test for 255 avoids a division by 0. Source 50 over destination 100 gives 12750 /
        // 155 = 82, and larger quotients stop at 255.
        return d == 255 ? 255u : std::min(255u, 255 * s / (255 - d));
    case PixelBlendOp::ColorBurn:
        // The quotient can exceed 255, so the subtraction is signed and clamped: source 200 over
        // destination 100 gives 255 - 140 = 115, and 0 over 1 gives 0.
        return d == 0 ? 0u : Clamp(255 - static_cast<std::int32_t>(255 * (255 - s) / d));
    case PixelBlendOp::Darken:
        return std::min(s, d);
    case PixelBlendOp::Lighten:
        return std::max(s, d);
    case PixelBlendOp::Difference:
        return d > s ? d - s : s - d;
    case PixelBlendOp::Exclusion:
        return Clamp(static_cast<std::int32_t>(s + d) - 2 * static_cast<std::int32_t>(MulChannel(s, d)));
    default:
        return d;
    }
}

void SoftLightPixel(const std::uint8_t* source, std::uint8_t* dest) {
    for (int i = 0; i < 3; ++i)
        dest[i] = static_cast<std::uint8_t>(SoftLightChannel(source[i], dest[i]));
}

std::int32_t DispatchPixelBlendOp(CImage* dest, std::int32_t op, CImage* source, BltParams& params) {
    if (dest == nullptr || source == nullptr || dest == source || op < PixelBlendOp::Add ||
        op > PixelBlendOp::Exclusion)
        return 0;
    const std::uint32_t key24 = NativeColorKey(source) & 0xFFFFFFu;
    const std::uint32_t word0 = params.m_word0;
    return LockedBlit(dest, source, params, false, [&](std::uint32_t sf, std::uint32_t df) -> std::int32_t {
        if (!IsServed(sf) || !IsServed(df))
            return 0;
        // This split relies on Add, Subtract and Multiply having the three lowest codes, just as
        // the range check above relies on the codes being consecutive.
        if (op <= PixelBlendOp::Multiply)
            return WeightedMember(op, sf == PixelFormat::A8R8G8B8, df == PixelFormat::A8R8G8B8, word0, key24, params);
        return ChannelMember(op, key24, params);
    });
}

std::int32_t BltPixelOp(CImage* dest, std::int32_t op, CImage* source, std::int32_t x, std::int32_t y, const SIZE* size,
                        const RECT* sourceRect, std::uint32_t anchor) {
    // The record is filled from both images, so null has to be refused before it is built.
    if (dest == nullptr || source == nullptr)
        return 0;
    BltParams params;
    const POINT point{x, y};
    params.SetSource(source->GetDesc(), sourceRect);
    params.SetDest(dest->GetDesc(), &point, size, anchor);
    params.m_word0 = source->GetColorKey();
    if (op < PixelBlendOp::Add || op > PixelBlendOp::Exclusion)
        return 0;
    return DispatchPixelBlendOp(dest, op, source, params);
}
