// Filter cross-fade entry points, dispatchers and workers.

#include "image/effects/filter_fade.h"

#include "image/effects/mask_fade_frame.h"
#include "image/effects/mask_fade_rules.h"

using namespace maskfade;

namespace {

#if defined(__SSE2__)

// Colour bytes of four source pixels with new alphas in 32-bit lanes.
inline __m128i WithAlphas(__m128i s, __m128i alpha) {
    // The mask removes the source's own top byte, which would otherwise mix with the new alpha.
    // Each lane of alpha must be 0 to 255, or its higher bits are lost in the shift.
    return _mm_or_si128(_mm_and_si128(s, _mm_set1_epi32(0x00FFFFFF)), _mm_slli_epi32(alpha, 24));
}

// Writes four pixels with the mask weight as alpha, or 0 where the source equals the key. The
// comparison covers all 32 bits, so m_key must carry the same top byte as the stored pixels. Key
// pixels still get their colour bytes, and dest is not read.
struct KeyedFilterStep {
    GroupWeights m_weights;
    __m128i m_key;
    void operator()(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* mask) const {
        const __m128i s = Load128(source);
        const __m128i t = _mm_unpacklo_epi16(m_weights(mask), _mm_setzero_si128());
        Store128(dest, WithAlphas(s, _mm_andnot_si128(_mm_cmpeq_epi32(s, m_key), t)));
    }
};

// The new alpha is (weight * source alpha + 255) >> 8. Adding 255 lets a weight of 255 leave the
// alpha as it is (255 * 255 + 255 = 65280, giving 255), while a 0 on either side still gives 0.
struct AlphaFilterStep {
    GroupWeights m_weights;
    void operator()(std::uint8_t* dest, const std::uint8_t* source, const std::uint8_t* mask) const {
        const __m128i s = Load128(source);
        const __m128i t = _mm_unpacklo_epi16(m_weights(mask), _mm_setzero_si128());
        // Both factors are below 256, so the 16-bit product is whole.
        const __m128i a =
            _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(t, _mm_srli_epi32(s, 24)), _mm_set1_epi32(255)), 8);
        Store128(dest, WithAlphas(s, a));
    }
};

#endif

// The unscaled path takes window and key from the two records, the scaled path hands w to the
// rule, so records and window must describe the same fade. A failed Prepare ends the worker with
// 0.
std::int32_t KeyedWorker(BltParams& first, BltParams& second, const MaskFadeWindow& w) {
    Frame f;
    if (!f.Prepare(first, second))
        return 0;
    if (f.m_unscaled) {
        const GroupWindow g = MakeGroupWindow(first.m_word1, second.m_word1);
        const std::uint32_t key = first.m_word0;
#if defined(__SSE2__)
        RunGroups(f, KeyedFilterStep{GroupWeights(g), _mm_set1_epi32(static_cast<int>(key))});
#else
        WalkUnscaled(f, [&](std::uint32_t s, std::uint32_t m, std::uint32_t) {
            return GroupKeyedFilter(s, key, GroupWeight(g, m));
        });
#endif
        return 1;
    }
    WalkSampled(f, [&w](std::uint32_t s, std::uint32_t m, std::uint32_t) { return OpaqueFilter(w, true, s, m); });
    return 1;
}

// The alpha entry's opaque source has no four-pixel form.
std::int32_t OpaqueWorker(BltParams& first, BltParams& second, const MaskFadeWindow& w) {
    Frame f;
    if (!f.Prepare(first, second))
        return 0;
    // The unnamed third argument is the destination pixel, ignored because the filter overwrites
    // it. One rule serves both walks, so scaling changes which pixels are sampled but not how they
    // are combined.
    const auto op = [&w](std::uint32_t s, std::uint32_t m, std::uint32_t) { return OpaqueFilter(w, false, s, m); };
    if (f.m_unscaled)
        WalkUnscaled(f, op);
    else
        WalkSampled(f, op);
    return 1;
}

std::int32_t AlphaWorker(BltParams& first, BltParams& second, const MaskFadeWindow& w) {
    Frame f;
    if (!f.Prepare(first, second))
        return 0;
    // Records supply the unscaled window here as in KeyedWorker, but no key is read: the source's
    // own alpha decides what shows.
    if (f.m_unscaled) {
        const GroupWindow g = MakeGroupWindow(first.m_word1, second.m_word1);
#if defined(__SSE2__)
        RunGroups(f, AlphaFilterStep{GroupWeights(g)});
#else
        WalkUnscaled(
            f, [&](std::uint32_t s, std::uint32_t m, std::uint32_t) { return GroupAlphaFilter(s, GroupWeight(g, m)); });
#endif
        return 1;
    }
    WalkSampled(f, [&w](std::uint32_t s, std::uint32_t m, std::uint32_t) { return AlphaFilter(w, s, m); });
    return 1;
}

// A source with alpha goes to AlphaWorker from either entry, so the colour key plays no part
// there. keyedEntry matters for X8R8G8B8 alone; other format pairs answer 0 without running a
// worker.
std::int32_t ChooseFilter(bool keyedEntry, std::uint32_t sf, std::uint32_t df, BltParams& first, BltParams& second,
                          const MaskFadeWindow& w) {
    if (df != PixelFormat::A8R8G8B8)
        return 0;
    if (sf == PixelFormat::A8R8G8B8)
        return AlphaWorker(first, second, w);
    if (sf != PixelFormat::X8R8G8B8)
        return 0;
    return keyedEntry ? KeyedWorker(first, second, w) : OpaqueWorker(first, second, w);
}

} // namespace

std::int32_t DispatchFilterFadeKeyed(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                     const MaskFadeWindow& window) {
    // The worker is chosen inside the callback because the two formats are known just there.
    // Records and window are captured by reference, so they must live until LockedMaskBlit
    // returns.
    return LockedMaskBlit(dest, source, mask, first, second, [&](std::uint32_t sf, std::uint32_t df) {
        return ChooseFilter(true, sf, df, first, second, window);
    });
}

std::int32_t DispatchFilterFadeAlpha(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                                     const MaskFadeWindow& window) {
    return LockedMaskBlit(dest, source, mask, first, second, [&](std::uint32_t sf, std::uint32_t df) {
        return ChooseFilter(false, sf, df, first, second, window);
    });
}

std::int32_t BltFilterFadeKeyed(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                                std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                                std::uint32_t anchor) {
    // The true flag and the keyed dispatcher belong together; the alpha entry pairs false with its
    // own.
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, true, DispatchFilterFadeKeyed);
}

std::int32_t BltFilterFadeAlpha(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                                std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                                std::uint32_t anchor) {
    return RunEntry(dest, source, mask, x, y, low, high, size, sourceRect, anchor, false, DispatchFilterFadeAlpha);
}
