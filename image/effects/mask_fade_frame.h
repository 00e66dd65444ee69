#pragma once
// What the mask fades and the filter cross-fade share: the two records of
// an entry point, the lock order over three images, the dual preparation
// and the walks over source, mask and destination (32-bit pixels on both
// sides, 8-bit mask).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/blit/pixel_access.h"
#include "image/blit/stepping_sampler.h"
#include "image/effects/mask_fade.h"
#include "image/effects/mask_fade_rules.h"
#include "image/surface/blt_params.h"
#include "image/surface/image.h"

namespace maskfade {

using Dispatch = std::int32_t (*)(CImage*, CImage*, CImage*, BltParams&, BltParams&, const MaskFadeWindow&);

// The entry points' common part: mask format, exchange, the two records
// (word0 the source's ARGB key when keyed, word1 low and high), the self
// test and the window.
inline std::int32_t RunEntry(CImage* dest, CImage* source, CImage* mask, std::int32_t x, std::int32_t y,
                             std::int32_t low, std::int32_t high, const SIZE* size, const RECT* sourceRect,
                             std::uint32_t anchor, bool keyed, Dispatch dispatch) {
    if (dest == nullptr || source == nullptr || mask == nullptr || mask->GetFormat() != PixelFormat::A8)
        return 0;
    if (low > high)
        std::swap(low, high);
    const POINT point{x, y};
    const std::uint32_t key = keyed ? source->GetColorKey() : 0u;
    BltParams first, second;
    first.SetSource(source->GetDesc(), sourceRect);
    first.SetDest(dest->GetDesc(), &point, size, anchor);
    first.m_word0 = key;
    first.m_word1 = static_cast<std::uint32_t>(low);
    second.SetSource(mask->GetDesc(), sourceRect);
    second.SetDest(dest->GetDesc(), &point, size, anchor);
    second.m_word0 = key;
    second.m_word1 = static_cast<std::uint32_t>(high);
    if (dest == source)
        return 0;
    return dispatch(dest, source, mask, first, second,
                    MakeMaskFadeWindow(keyed ? NativeColorKey(source) : 0u, low, high));
}

// Locks the source, the mask and the destination, refreshes both records
// and lets choose pick a worker by (source format, destination format);
// unlocks in the reverse order on every way out.
template <class Choose>
std::int32_t LockedMaskBlit(CImage* dest, CImage* source, CImage* mask, BltParams& first, BltParams& second,
                            Choose&& choose) {
    if (dest == nullptr || source == nullptr || mask == nullptr || dest == source || mask == dest || mask == source ||
        mask->GetFormat() != PixelFormat::A8)
        return 0;
    if (!source->Lock())
        return 0;
    if (!mask->Lock()) {
        source->Unlock();
        return 0;
    }
    if (!dest->Lock()) {
        mask->Unlock();
        source->Unlock();
        return 0;
    }
    first.UpdateDescs(&source->GetDesc(), &dest->GetDesc());
    second.UpdateDescs(&mask->GetDesc(), &dest->GetDesc());
    const std::int32_t result = choose(first.m_source.m_format, first.m_dest.m_format);
    dest->Unlock();
    mask->Unlock();
    source->Unlock();
    return result;
}

inline bool IsServed(std::uint32_t format) {
    return format == PixelFormat::X8R8G8B8 || format == PixelFormat::A8R8G8B8;
}

struct Frame {
    std::uint8_t* m_destBits = nullptr;
    std::uint8_t* m_sourceBits = nullptr;
    std::uint8_t* m_maskBits = nullptr;
    std::int64_t m_destPitch = 0;
    std::int64_t m_sourcePitch = 0;
    std::int64_t m_maskPitch = 0;
    RECT m_destRect{};
    RECT m_sourceRect{};
    SampledAxis m_columns;
    SampledAxis m_rows;
    std::int32_t m_maskWidth = 0;
    std::int32_t m_maskHeight = 0;
    bool m_unscaled = false;

    bool Prepare(BltParams& first, BltParams& second) {
        RECT maskRect{};
        if (!PrepareDualBlt(&m_destBits, &m_sourceBits, &m_maskBits, &m_destPitch, &m_sourcePitch, &m_maskPitch,
                            &m_destRect, &m_sourceRect, &maskRect, first, second))
            return false;
        if (m_destBits == nullptr || m_sourceBits == nullptr || m_maskBits == nullptr)
            return false;
        m_unscaled = first.m_unscaled == 1 && second.m_unscaled == 1;
        m_columns = first.m_columns;
        m_rows = first.m_rows;
        m_maskWidth = static_cast<std::int32_t>(second.m_source.m_width);
        m_maskHeight = static_cast<std::int32_t>(second.m_source.m_height);
        return m_maskWidth > 0 && m_maskHeight > 0;
    }
    std::int32_t Width() const { return m_destRect.right - m_destRect.left; }
    std::int32_t Height() const { return m_destRect.bottom - m_destRect.top; }
    std::uint8_t* DestRow(std::int32_t y) const { return m_destBits + y * m_destPitch; }
    const std::uint8_t* SourceRow(std::int32_t y) const { return m_sourceBits + y * m_sourcePitch; }
    const std::uint8_t* MaskRow(std::int32_t y) const { return m_maskBits + y * m_maskPitch; }
};

using blit::Load32;
using blit::Store32;

// Unscaled, four pixels a step: step(dest, source, mask) on 16 destination
// bytes, 16 source bytes and 4 mask bytes. A row's last width mod 4 pixels
// go through scratch copies as one more step; only they are written back.
template <class Step>
void RunGroupsInRow(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, std::int32_t width,
                    const Step& step) {
    std::int32_t i = 0;
    for (; i + 4 <= width; i += 4)
        step(d + 4 * i, s + 4 * i, m + i);
    const std::int32_t rest = width - i;
    if (rest > 0) {
        alignas(16) std::uint8_t db[16] = {};
        alignas(16) std::uint8_t sb[16] = {};
        std::uint8_t mb[4] = {};
        const auto bytes = static_cast<std::size_t>(4 * rest);
        std::memcpy(db, d + 4 * i, bytes);
        std::memcpy(sb, s + 4 * i, bytes);
        std::memcpy(mb, m + i, static_cast<std::size_t>(rest));
        step(db, sb, mb);
        std::memcpy(d + 4 * i, db, bytes);
    }
}

// Row starts of the unscaled rectangle: destination, source, mask.
struct RowStarts {
    std::uint8_t* d;
    const std::uint8_t* s;
    const std::uint8_t* m;
};
inline RowStarts UnscaledRow(const Frame& f, std::int32_t j) {
    return {f.DestRow(f.m_destRect.top + j) + 4 * static_cast<std::int64_t>(f.m_destRect.left),
            f.SourceRow(f.m_sourceRect.top + j) + 4 * static_cast<std::int64_t>(f.m_sourceRect.left),
            f.MaskRow(f.m_sourceRect.top + j) + f.m_sourceRect.left};
}

template <class Step> void RunGroups(const Frame& f, const Step& step) {
    for (std::int32_t j = 0; j < f.Height(); ++j) {
        const RowStarts r = UnscaledRow(f, j);
        RunGroupsInRow(r.d, r.s, r.m, f.Width(), step);
    }
}

// Unscaled, one pixel at a time: op(source pixel, mask value, destination
// pixel) answers the new destination pixel. The mask is read at the source
// rectangle's position, which the preparation made the mask's own.
template <class Op> void WalkUnscaled(const Frame& f, Op&& op) {
    const std::int32_t width = f.Width(), height = f.Height();
    for (std::int32_t j = 0; j < height; ++j) {
        const RowStarts r = UnscaledRow(f, j);
        for (std::int32_t i = 0; i < width; ++i)
            Store32(r.d + 4 * i, op(Load32(r.s + 4 * i), r.m[i], Load32(r.d + 4 * i)));
    }
}

// Scaled or mirrored: the source through the stepping sampler, the mask at
// the destination pixel's coordinates clamped into the mask.
template <class Op> void WalkSampled(const Frame& f, Op&& op) {
    StepAxis columns(f.m_destRect.left, f.m_destRect.right, f.m_columns);
    StepAxis rows(f.m_destRect.top, f.m_destRect.bottom, f.m_rows);
    const auto count = static_cast<std::size_t>(columns.Count());
    std::vector<std::int32_t> sourceColumns(count), maskColumns(count);
    for (std::size_t i = 0; i < count; ++i, columns.Advance()) {
        sourceColumns[i] = columns.Position();
        maskColumns[i] = std::clamp(columns.DestStart() + static_cast<std::int32_t>(i), 0, f.m_maskWidth - 1);
    }
    for (std::int32_t j = 0; j < rows.Count(); ++j, rows.Advance()) {
        const std::int32_t destY = rows.DestStart() + j;
        std::uint8_t* d = f.DestRow(destY) + 4 * static_cast<std::int64_t>(columns.DestStart());
        const std::uint8_t* s = f.SourceRow(rows.Position());
        const std::uint8_t* m = f.MaskRow(std::clamp(destY, 0, f.m_maskHeight - 1));
        for (std::size_t i = 0; i < count; ++i, d += 4)
            Store32(d, op(Load32(s + 4 * static_cast<std::int64_t>(sourceColumns[i])), m[maskColumns[i]], Load32(d)));
    }
}

#if defined(__SSE2__)

inline __m128i Load128(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store128(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The group weights of four mask bytes, in 16-bit lanes 0 to 3.
struct GroupWeights {
    __m128i m_low;        // low in every 16-bit lane
    __m128i m_reciprocal; // the reciprocal in every 32-bit lane
    explicit GroupWeights(const GroupWindow& g)
        : m_low(_mm_set1_epi16(static_cast<short>(g.m_low))), m_reciprocal(_mm_set1_epi32(g.m_reciprocal)) {}
    __m128i operator()(const std::uint8_t* mask) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i m = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(Load32(mask))), zero);
        // m - low wraps in 16 bits; the zero high halves make madd a signed
        // 16 x 16 -> 32 product per pixel.
        const __m128i diff = _mm_unpacklo_epi16(_mm_sub_epi16(m, m_low), zero);
        const __m128i p = _mm_srai_epi32(_mm_madd_epi16(diff, m_reciprocal), 6);
        const __m128i t = _mm_packs_epi32(p, p);
        return _mm_min_epi16(_mm_max_epi16(t, zero), _mm_set1_epi16(255));
    }
};

// Weights of pixels 0, 1 (Lo) or 2, 3 (Hi), each in its pixel's four lanes.
inline __m128i SpreadLo(__m128i t) {
    const __m128i pairs = _mm_unpacklo_epi16(t, t);
    return _mm_unpacklo_epi32(pairs, pairs);
}
inline __m128i SpreadHi(__m128i t) {
    const __m128i pairs = _mm_unpacklo_epi16(t, t);
    return _mm_unpackhi_epi32(pairs, pairs);
}
// (t * a + 255) >> 8 per lane.
inline __m128i Weigh(__m128i t, __m128i a) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(t, a), _mm_set1_epi16(255)), 8);
}
// (s * w + d * (255 - w) + 255) >> 8 per lane.
inline __m128i Mix(__m128i s, __m128i d, __m128i w) {
    const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), w);
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, w), _mm_mullo_epi16(d, inv)), _mm_set1_epi16(255)), 8);
}

#endif

} // namespace maskfade
