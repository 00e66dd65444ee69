// Mask-fade entry points, dispatchers and workers.

#include "image/effects/mask_fade.h"

#include <cmath>

#include "image/effects/mask_fade_frame.h"
#include "image/effects/mask_fade_rules.h"

using namespace maskfade;

namespace {

// What the source pixel is and whether its key is dropped.
enum class SourceKind { Keyed, Opaque, Alpha };

// Per-pixel forms, scaled walks and the composites of an opaque source.
template <SourceKind Kind, bool DestAlpha>
std::uint32_t PixelRule(const MaskFadeWindow& w, std::uint32_t s, std::uint32_t m, std::uint32_t d) {
    if (Kind == SourceKind::Keyed && (s & 0xFFFFFFu) == w.m_nativeKey)
        return d;
    const std::int32_t t = PixelWeight(w, m);
    if (t == kOutside)
        return d;
    const std::uint32_t weight =
        Kind == SourceKind::Alpha ? WeighByAlpha(static_cast<std::uint32_t>(t), s) : static_cast<std::uint32_t>(t);
    return DestAlpha ? Composite(s, d, weight) : BlendOpaque(s, d, weight);
}

template <SourceKind Kind, bool DestAlpha> void RunPerPixel(const Frame& f, const MaskFadeWindow& w, bool unscaled) {
    const auto op = [&w](std::uint32_t s, std::uint32_t m, std::uint32_t d) {
        return PixelRule<Kind, DestAlpha>(w, s, m, d);
    };
    if (unscaled)
        WalkUnscaled(f, op);
    else
        WalkSampled(f, op);
}

#if !defined(__SSE2__)
// The four-pixel forms, one pixel at a time.
template <SourceKind Kind, bool DestAlpha>
std::uint32_t GroupRule(std::uint32_t key, std::uint32_t s, std::uint32_t d, std::uint32_t t) {
    if (Kind == SourceKind::Keyed)
        return GroupKeyedBlend(s, d, key, t);
    if (Kind == SourceKind::Opaque)
        return BlendOpaque(s, d, t);
    return DestAlpha ? GroupAlphaComposite(s, d, t) : BlendOpaque(s, d, WeighByAlpha(t, s));
}
#endif

#if defined(__SSE2__)

inline __m128i TopByte() {
    return _mm_set1_epi32(static_cast<int>(0xFF000000u));
}

template <SourceKind Kind> struct BlendStep {
    GroupWeights m_weights;
    __m128i m_key;
    void operator()(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* mask) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i t = m_weights(mask);
        const __m128i s = Load128(source), d = Load128(dest);
        // The keyed form blends the top byte toward 255; the others set it.
        const __m128i src = Kind == SourceKind::Keyed ? _mm_or_si128(s, TopByte()) : s;
        const __m128i slo = _mm_unpacklo_epi8(src, zero), shi = _mm_unpackhi_epi8(src, zero);
        __m128i wlo = SpreadLo(t), whi = SpreadHi(t);
        if (Kind == SourceKind::Alpha) {
            wlo = Weigh(wlo, Broadcast3(slo));
            whi = Weigh(whi, Broadcast3(shi));
        }
        const __m128i lo = Mix(slo, _mm_unpacklo_epi8(d, zero), wlo);
        const __m128i hi = Mix(shi, _mm_unpackhi_epi8(d, zero), whi);
        __m128i out = _mm_packus_epi16(lo, hi);
        if (Kind == SourceKind::Keyed) {
            const __m128i keep = _mm_cmpeq_epi32(s, m_key);
            out = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out));
        } else {
            out = _mm_or_si128(out, TopByte());
        }
        Store128(dest, out);
    }
};

// R of four pixels (32-bit lanes) spread over the 16-bit lanes of pixels
// 0, 1 (Lo) or 2, 3 (Hi).
inline __m128i SpreadWordsLo(__m128i r32) {
    const __m128i v = _mm_unpacklo_epi32(r32, r32);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
}
inline __m128i SpreadWordsHi(__m128i r32) {
    const __m128i v = _mm_unpackhi_epi32(r32, r32);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
}

inline __m128i CompositeColour(__m128i s16, __m128i d16, __m128i a, __m128i da, __m128i r) {
    const __m128i sa = _mm_srli_epi16(_mm_mullo_epi16(s16, a), 6);
    const __m128i dd = _mm_srli_epi16(_mm_mullo_epi16(d16, da), 2);
    const __m128i inv = _mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(255), a), 4);
    const __m128i t = _mm_add_epi16(sa, _mm_mulhi_epu16(dd, inv));
    // (t * r) >> 8 from both halves of the product; below 2^15, so the pack
    // saturates it to 255.
    const __m128i lo = _mm_mullo_epi16(t, r), hi = _mm_mulhi_epu16(t, r);
    return _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8));
}

struct CompositeStep {
    GroupWeights m_weights;
    void operator()(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* mask) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i c255 = _mm_set1_epi16(255);
        const __m128i t = m_weights(mask);
        const __m128i s = Load128(source), d = Load128(dest);
        const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        const __m128i alo = Weigh(SpreadLo(t), Broadcast3(slo)), ahi = Weigh(SpreadHi(t), Broadcast3(shi));
        const __m128i dalo = Broadcast3(dlo), dahi = Broadcast3(dhi);
        const auto outAlpha = [&](__m128i a, __m128i da) {
            return _mm_add_epi16(da,
                                 _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(c255, da), a), c255), 8));
        };
        const __m128i Alo = outAlpha(alo, dalo), Ahi = outAlpha(ahi, dahi);
        const __m128i low16 = _mm_set1_epi32(0xFFFF);
        const __m128i a32 =
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_and_si128(Alo, low16)),
                                            _mm_castsi128_ps(_mm_and_si128(Ahi, low16)), _MM_SHUFFLE(2, 0, 2, 0)));
        // 16320 / A in single precision, rounded to nearest; an empty result
        // has no colour to scale.
        __m128i r32 = _mm_cvtps_epi32(_mm_div_ps(_mm_set1_ps(16320.0f), _mm_cvtepi32_ps(a32)));
        r32 = _mm_andnot_si128(_mm_cmpeq_epi32(a32, zero), r32);
        const __m128i lo = CompositeColour(slo, dlo, alo, dalo, SpreadWordsLo(r32));
        const __m128i hi = CompositeColour(shi, dhi, ahi, dahi, SpreadWordsHi(r32));
        const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
        const __m128i outLo = _mm_or_si128(_mm_and_si128(colour, lo), _mm_andnot_si128(colour, Alo));
        const __m128i outHi = _mm_or_si128(_mm_and_si128(colour, hi), _mm_andnot_si128(colour, Ahi));
        Store128(dest, _mm_packus_epi16(outLo, outHi));
    }
};

#endif

template <SourceKind Kind, bool DestAlpha> void RunGroupForm(const Frame& f, const GroupWindow& g, std::uint32_t key) {
#if defined(__SSE2__)
    if constexpr (DestAlpha) {
        static_assert(Kind == SourceKind::Alpha, "only the alpha source composites four pixels a step");
        RunGroups(f, CompositeStep{GroupWeights(g)});
    } else {
        RunGroups(f, BlendStep<Kind>{GroupWeights(g), _mm_set1_epi32(static_cast<int>(key))});
    }
#else
    WalkUnscaled(f, [&](std::uint32_t s, std::uint32_t m, std::uint32_t d) {
        return GroupRule<Kind, DestAlpha>(key, s, d, GroupWeight(g, m));
    });
#endif
}

// One worker per (kind, destination): the four-pixel form where the table
// has one and the blit is unscaled, else the per-pixel form.
template <SourceKind Kind, bool DestAlpha>
std::int32_t Worker(BltParams& first, BltParams& second, const MaskFadeWindow& w) {
    Frame f;
    if (!f.Prepare(first, second))
        return 0;
    constexpr bool hasGroupForm = !DestAlpha || Kind == SourceKind::Alpha;
    if constexpr (hasGroupForm) {
        if (f.m_unscaled) {
            RunGroupForm<Kind, DestAlpha>(f, MakeGroupWindow(first.m_word1, second.m_word1), first.m_word0);
            return 1;
        }
    }
    RunPerPixel<Kind, DestAlpha>(f, w, f.m_unscaled);
    return 1;
}

std::int32_t Choose(bool keyedEntry, std::uint32_t sf, std::uint32_t df, BltParams& first, BltParams& second,
                    const MaskFadeWindow& w) {
    if (!IsServed(sf) || !IsServed(df))
        return 0;
    const bool destAlpha = df == PixelFormat::A8R8G8B8;
    if (sf == PixelFormat::A8R8G8B8)
        return destAlpha ? Worker<SourceKind::Alpha, true>(first, second, w)
                         : Worker<SourceKind::Alpha, false>(first, second, w);
    if (keyedEntry)
        return destAlpha ? Worker<SourceKind::Keyed, true>(first, second, w)
                         : Worker<SourceKind::Keyed, false>(first, second, w);
    return destAlpha ? Worker<SourceKind::Opaque, true>(first, second, w)
                     : Worker<SourceKind::Opaque, false>(first, second, w);
}

} // namespace

MaskFadeWindow MakeMaskFadeWindow(std::uint32_t nativeKey, std::int32_t low, std::int32_t high) {
    if (low > high)
        std::swap(low, high);
    const std::int32_t low16 = static_cast<std::int16_t>(static_cast<std::uint32_t>(low) & 0xFFFFu);
    const std::int32_t high16 = static_cast<std::int16_t>(static_cast<std::uint32_t>(high) & 0xFFFFu);
    const std::uint32_t scale = high16 == low16 ? 0u : 0x3FC000u / static_cast<std::uint32_t>(high16 - low16);
    return {nativeKey, low16, high16, scale};
}

std::int32_t DispatchMaskFadeKeyed(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                   const MaskFadeWindow& window) {
    return LockedMaskBlit(dest, source, mask, first, second, [&](std::uint32_t sf, std::uint32_t df) {
        return Choose(true, sf, df, first, second, window);
    });
}

std::int32_t DispatchMaskFadeAlpha(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                   const MaskFadeWindow& window) {
    return LockedMaskBlit(dest, source, mask, first, second, [&](std::uint32_t sf, std::uint32_t df) {
        return Choose(false, sf, df, first, second, window);
    });
}

std::int32_t BltMaskFadeKeyed(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                              std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                              std::uint32_t anchor) {
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, true, DispatchMaskFadeKeyed);
}

std::int32_t BltMaskFadeAlpha(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                              std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                              std::uint32_t anchor) {
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, false, DispatchMaskFadeAlpha);
}
