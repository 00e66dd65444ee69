// Mask-fade entry points, dispatchers and workers.

#include "image/effects/mask_fade.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "image/blit/over_alpha_simd.h"
#include "image/effects/mask_fade_frame.h"
#include "image/effects/mask_fade_rules.h"

using namespace maskfade;

namespace {

// What the source pixel is and whether its key is dropped.
enum class SourceKind { Keyed, Opaque, Alpha };

// Per-pixel forms, scaled walks and the composites of an opaque source.
template <SourceKind Kind, bool DestAlpha>
std::uint32_t PixelRule(const MaskFadeWindow& w, std::uint32_t s, std::uint32_t m, std::uint32_t d) {
    // Only the 24 colour bits are compared, so a source's unused top byte cannot hide a key pixel.
    // m_nativeKey must have a zero top byte, or it would match nothing.
    if (Kind == SourceKind::Keyed && (s & 0xFFFFFFu) == w.m_nativeKey)
        return d;
    // kOutside is a marker, not a weight: it has to be caught before the cast to unsigned, and
    // such a pixel keeps the destination.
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
    // DestAlpha is consulted for the alpha kind alone, since Worker sends keyed and opaque sources
    // here only for destinations without alpha.
    if (Kind == SourceKind::Keyed)
        return GroupKeyedBlend(s, d, key, t);
    if (Kind == SourceKind::Opaque)
        return BlendOpaque(s, d, t);
    return DestAlpha ? GroupAlphaComposite(s, d, t) : BlendOpaque(s, d, WeighByAlpha(t, s));
}
#endif

#if defined(__SSE2__)

using blit::overalpha::Broadcast3;

inline __m128i TopByte() {
    return _mm_set1_epi32(static_cast<int>(0xFF000000u));
}

// Blends four pixels at once: bytes are widened to 16 bits in two halves of two pixels, mixed by
// weight and packed again. All four are stored, so a pixel that must not change is written back
// with the value just loaded.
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
        // The mask weight is first scaled by each pixel's own alpha, so both limit how much of the
        // source shows.
        if (Kind == SourceKind::Alpha) {
            wlo = Weigh(wlo, Broadcast3(slo));
            whi = Weigh(whi, Broadcast3(shi));
        }
        const __m128i lo = Mix(slo, _mm_unpacklo_epi8(d, zero), wlo);
        const __m128i hi = Mix(shi, _mm_unpackhi_epi8(d, zero), whi);
        __m128i out = _mm_packus_epi16(lo, hi);
        if (Kind == SourceKind::Keyed) {
            // The key is compared with s, not src, whose top byte has been forced to 255. All 32
            // bits count, so m_key must carry the top byte of the stored pixels. Where keep is all
            // ones, d is selected.
            const __m128i keep = _mm_cmpeq_epi32(s, m_key);
            out = _mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, out));
        } else {
            out = _mm_or_si128(out, TopByte());
        }
        Store128(dest, out);
    }
};

// Mask weight times source alpha is the effective alpha given to Compose. Its result is stored as
// it comes: the destination has an alpha of its own, so the top byte is not forced to 255 as in
// BlendStep.
struct CompositeStep {
    GroupWeights m_weights;
    void operator()(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* mask) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i t = m_weights(mask);
        const __m128i s = Load128(source), d = Load128(dest);
        const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        const __m128i alo = Weigh(SpreadLo(t), Broadcast3(slo)), ahi = Weigh(SpreadHi(t), Broadcast3(shi));
        Store128(dest, blit::overalpha::Compose(slo, shi, dlo, dhi, alo, ahi));
    }
};

// Eight pixels a step where the processor has AVX2: CompositeStep's lane
// arithmetic in both 128-bit halves, so the pixels come out identical; a
// row's last width mod 8 pixels take the four-pixel step.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MASK_FADE_AVX2 1
// The attribute permits AVX2 instructions in a file built for a lower level, so these functions
// may run only after HasAvx2 has answered true.
#define AVX2_FN __attribute__((target("avx2"))) inline

using blit::overalpha::Broadcast3Wide;

// The largest sum, 255 * 255 + 255 = 65280, still fits an unsigned 16-bit lane. The shift must be
// the logical one, because such a sum has its top bit set.
AVX2_FN __m256i WeighWide(__m256i t, __m256i a) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(t, a), _mm256_set1_epi16(255)), 8);
}

__attribute__((target("avx2"))) void CompositeRowsWide(const Frame& f, const GroupWindow& g,
                                                       const CompositeStep& narrow) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low = _mm256_set1_epi32(g.m_low);
    const __m256i reciprocal = _mm256_set1_epi32(g.m_reciprocal);
    const std::int32_t width = f.Width();
    for (std::int32_t j = 0; j < f.Height(); ++j) {
        const RowStarts row = UnscaledRow(f, j);
        std::int32_t i = 0;
        // A width of 21 takes two steps here and leaves 5 pixels; below 8 the loop does not run
        // and the whole row goes to the narrow step.
        for (; i + 8 <= width; i += 8) {
            // The weights in 32-bit lanes: m - low wrapped to 16 bits, times
            // the reciprocal, shifted and clamped as the four-pixel step.
            const __m256i m = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row.m + i)));
            // Shifting left and then arithmetically right by 16 sign-extends the low half of each
            // lane, so a difference of 40000 becomes -25536, as it would in 16-bit lanes.
            const __m256i diff = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_sub_epi32(m, low), 16), 16);
            __m256i t = _mm256_srai_epi32(_mm256_mullo_epi32(diff, reciprocal), 6);
            t = _mm256_min_epi32(_mm256_max_epi32(t, zero), _mm256_set1_epi32(255));
            // Each weight is needed in four 16-bit lanes, one per channel: the shifted copy makes
            // two, and unpacking pairs with itself makes four. Unpacking works within each 128-bit
            // half, so tlo holds pixels 0, 1, 4, 5 and thi 2, 3, 6, 7, the same split as the byte
            // unpacks below.
            const __m256i pairs = _mm256_or_si256(t, _mm256_slli_epi32(t, 16));
            const __m256i tlo = _mm256_unpacklo_epi32(pairs, pairs), thi = _mm256_unpackhi_epi32(pairs, pairs);
            __m256i* dp = reinterpret_cast<__m256i*>(row.d + 4 * i);
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row.s + 4 * i));
            const __m256i d = _mm256_loadu_si256(dp);
            const __m256i slo = _mm256_unpacklo_epi8(s, zero), shi = _mm256_unpackhi_epi8(s, zero);
            const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
            const __m256i alo = WeighWide(tlo, Broadcast3Wide(slo)), ahi = WeighWide(thi, Broadcast3Wide(shi));
            _mm256_storeu_si256(dp, blit::overalpha::ComposeWide(slo, shi, dlo, dhi, alo, ahi));
        }
        // i counts pixels, which take four bytes in the colour rows and one in the mask row.
        RunGroupsInRow(row.d + 4 * i, row.s + 4 * i, row.m + i, width - i, narrow);
    }
}

bool HasAvx2() {
    // The static local asks the processor once; later calls read the stored answer.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

#endif

template <SourceKind Kind, bool DestAlpha> void RunGroupForm(const Frame& f, const GroupWindow& g, std::uint32_t key) {
#if defined(__SSE2__)
    if constexpr (DestAlpha) {
        static_assert(Kind == SourceKind::Alpha, "only the alpha source composites four pixels a step");
        const CompositeStep step{GroupWeights(g)};
#if defined(MASK_FADE_AVX2)
        // The return is needed: going on to RunGroups would composite the source a second time
        // over the finished rows.
        if (HasAvx2()) {
            CompositeRowsWide(f, g, step);
            return;
        }
#endif
        RunGroups(f, step);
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
    // Keyed and opaque sources have no four-pixel form for a destination with alpha. The test must
    // be if constexpr, or the SSE2 build would instantiate RunGroupForm for them and stop at its
    // static_assert.
    constexpr bool hasGroupForm = !DestAlpha || Kind == SourceKind::Alpha;
    if constexpr (hasGroupForm) {
        // The group form reads window and key from the records, the per-pixel form from w, so the
        // caller must fill both for the same fade.
        if (f.m_unscaled) {
            RunGroupForm<Kind, DestAlpha>(f, MakeGroupWindow(first.m_word1, second.m_word1), first.m_word0);
            return 1;
        }
    }
    RunPerPixel<Kind, DestAlpha>(f, w, f.m_unscaled);
    return 1;
}

// A source with alpha takes the alpha worker from either entry, so its colour key is ignored. For
// the other served formats keyedEntry decides between keyed and opaque. A format that is not
// served answers 0 before a worker runs.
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
    // Callers may give the ends in either order.
    if (low > high)
        std::swap(low, high);
    // The cut to signed 16 bits follows the swap: -32768 to 32767 pass unchanged, while 40000
    // becomes -25536.
    const std::int32_t low16 = static_cast<std::int16_t>(static_cast<std::uint32_t>(low) & 0xFFFFu);
    const std::int32_t high16 = static_cast<std::int16_t>(static_cast<std::uint32_t>(high) & 0xFFFFu);
    // 0x3FC000 is 255 << 14, the full weight in 14-bit fixed point, spread over the width of the
    // window: 0 to 255 gives 16384, and 100 to 200 gives 41779. Equal ends give 0 instead of a
    // division by zero.
    const std::uint32_t scale = high16 == low16 ? 0u : 0x3FC000u / static_cast<std::uint32_t>(high16 - low16);
    return {nativeKey, low16, high16, scale};
}

std::int32_t DispatchMaskFadeKeyed(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                   const MaskFadeWindow& window) {
    // Formats are known only inside the callback, so Choose runs there; its first argument is the
    // one difference from the alpha dispatcher.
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
    // The flag and the dispatcher must agree: true goes with the keyed one, false with the alpha
    // one below.
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, true, DispatchMaskFadeKeyed);
}

std::int32_t BltMaskFadeAlpha(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                              std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                              std::uint32_t anchor) {
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, false, DispatchMaskFadeAlpha);
}

// File-local switches; unity batches put other files after this one.
#undef AVX2_FN
#undef MASK_FADE_AVX2
