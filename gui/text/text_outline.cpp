// The outline filter of smooth text, plain and SSE2.
#include "gui/text/text_outline.h"

#include <emmintrin.h>

#include <algorithm>

#include "image/surface/image.h"

std::uint32_t OutlinePixel(std::uint32_t s, std::uint32_t m, std::uint32_t edge) {
    const std::uint32_t a = s >> 24;
    if (a == 255)
        return s;
    const std::uint32_t d = 256 - m;
    const std::uint32_t e = ((65536 - d * d) >> 8) * (edge >> 24) + 255;
    const std::uint32_t ea = e >> 8;
    if (ea == 0)
        return s;
    if (a == 0)
        return (ea << 24) | (edge & 0x00FFFFFF);
    const std::uint32_t w = ((256 - a) * ea) >> 8;
    const std::uint32_t alpha = (((256 - ea) * a) >> 8) + ea;
    const std::uint32_t r = ReciprocalTable[alpha][0];
    std::uint32_t out = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t sc = (s >> shift) & 0xFF;
        const std::uint32_t ec = (edge >> shift) & 0xFF;
        out |= std::min<std::uint32_t>(255, ((sc * a + w * ec + 255) * r) >> 14) << shift;
    }
    return out;
}

namespace {

std::uint32_t NeighbourAlpha(const std::uint32_t* centre, std::int64_t pitch) {
    return std::max({centre[-1] >> 24, centre[1] >> 24, centre[-pitch] >> 24, centre[pitch] >> 24});
}

} // namespace

void ApplyTextOutlineScalar(const TextOutlineRows& rows, std::uint32_t edge) {
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint32_t* src = rows.source + (std::int64_t{y} + 2) * rows.sourcePitch + 2;
        std::uint32_t* dst = rows.target + std::int64_t{y} * rows.targetPitch;
        for (std::uint32_t x = 0; x < rows.width; ++x)
            dst[x] = OutlinePixel(src[x], NeighbourAlpha(src + x, rows.sourcePitch), edge);
    }
}

namespace {

// (a * b) >> 14 of unsigned 32-bit lanes whose product fits 32 bits.
inline __m128i MulShift14(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    const __m128i lo = _mm_srli_epi64(even, 14);
    const __m128i hi = _mm_slli_epi64(_mm_srli_epi64(odd, 14), 32);
    return _mm_or_si128(_mm_and_si128(lo, _mm_set_epi32(0, -1, 0, -1)), hi);
}

inline __m128i Min255(__m128i v) {
    const __m128i limit = _mm_set1_epi32(255);
    const __m128i over = _mm_cmpgt_epi32(v, limit);
    return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, limit));
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Four pixels; every product below stays under 65536, so the 16-bit multiply
// of the 32-bit lanes (high halves zero) is exact.
inline __m128i OutlineFour(__m128i s, __m128i m, __m128i edgeAlpha, __m128i edgeColor, const __m128i edgeChannels[3]) {
    const __m128i c255 = _mm_set1_epi32(255);
    const __m128i c256 = _mm_set1_epi32(256);
    const __m128i a = _mm_srli_epi32(s, 24);
    // 65536 - (256 - m)^2 = m * (512 - m)
    const __m128i t = _mm_srli_epi32(_mm_mullo_epi16(m, _mm_sub_epi32(_mm_set1_epi32(512), m)), 8);
    const __m128i ea = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi16(t, edgeAlpha), c255), 8);
    const __m128i w = _mm_srli_epi32(_mm_mullo_epi16(_mm_sub_epi32(c256, a), ea), 8);
    const __m128i alpha = _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(_mm_sub_epi32(c256, ea), a), 8), ea);
    // floor(16320 / alpha) is exact in single precision for alpha 1..255.
    const __m128 q = _mm_div_ps(_mm_set1_ps(16320.0f), _mm_cvtepi32_ps(_mm_max_epi16(alpha, _mm_set1_epi32(1))));
    const __m128i r = _mm_cvttps_epi32(q);
    __m128i blended = _mm_slli_epi32(alpha, 24);
    for (int c = 0; c < 3; ++c) {
        const __m128i sc = _mm_and_si128(_mm_srli_epi32(s, 8 * c), c255);
        const __m128i sum =
            _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi16(sc, a), _mm_mullo_epi16(w, edgeChannels[c])), c255);
        blended = _mm_or_si128(blended, _mm_slli_epi32(Min255(MulShift14(sum, r)), 8 * c));
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi32(a, c255), _mm_cmpeq_epi32(ea, zero));
    const __m128i edgeOnly = _mm_or_si128(_mm_slli_epi32(ea, 24), edgeColor);
    return Select(keep, s, Select(_mm_cmpeq_epi32(a, zero), edgeOnly, blended));
}

} // namespace

void ApplyTextOutlineSse2(const TextOutlineRows& rows, std::uint32_t edge) {
    const __m128i edgeAlpha = _mm_set1_epi32(static_cast<int>(edge >> 24));
    const __m128i edgeColor = _mm_set1_epi32(static_cast<int>(edge & 0x00FFFFFF));
    const __m128i edgeChannels[3] = {_mm_set1_epi32(static_cast<int>(edge & 0xFF)),
                                     _mm_set1_epi32(static_cast<int>((edge >> 8) & 0xFF)),
                                     _mm_set1_epi32(static_cast<int>((edge >> 16) & 0xFF))};
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const std::int64_t pitch = rows.sourcePitch;
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint32_t* src = rows.source + (std::int64_t{y} + 2) * pitch + 2;
        std::uint32_t* dst = rows.target + std::int64_t{y} * rows.targetPitch;
        std::uint32_t x = 0;
        for (; x + 4 <= rows.width; x += 4) {
            const auto* p = reinterpret_cast<const __m128i*>(src + x);
            const __m128i s = _mm_loadu_si128(p);
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x - 1));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 1));
            const __m128i up = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x - pitch));
            const __m128i down = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + pitch));
            const __m128i near =
                _mm_and_si128(_mm_or_si128(_mm_or_si128(left, right), _mm_or_si128(up, down)), alphaMask);
            // No ink here nor around: the pixels pass unchanged.
            if (_mm_movemask_epi8(
                    _mm_cmpeq_epi32(_mm_or_si128(near, _mm_and_si128(s, alphaMask)), _mm_setzero_si128())) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), s);
                continue;
            }
            const __m128i m = _mm_max_epi16(_mm_max_epi16(_mm_srli_epi32(left, 24), _mm_srli_epi32(right, 24)),
                                            _mm_max_epi16(_mm_srli_epi32(up, 24), _mm_srli_epi32(down, 24)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                             OutlineFour(s, m, edgeAlpha, edgeColor, edgeChannels));
        }
        for (; x < rows.width; ++x)
            dst[x] = OutlinePixel(src[x], NeighbourAlpha(src + x, pitch), edge);
    }
}

bool ApplyTextOutline(CImage* target, CImage* source, std::uint32_t edge) {
    if (target == nullptr || source == nullptr || target == source)
        return false;
    std::uint32_t tw = 0, th = 0, sw = 0, sh = 0;
    target->GetSize(&tw, &th);
    source->GetSize(&sw, &sh);
    if (PixelFormatBitCount(target->GetFormat()) != 32 || PixelFormatBitCount(source->GetFormat()) != 32 ||
        std::uint64_t{sw} < std::uint64_t{tw} + 4 || std::uint64_t{sh} < std::uint64_t{th} + 4)
        return false;
    InitImageLibrary();
    CImageLock sourceLock(source);
    CImageLock targetLock(target);
    if (!sourceLock.IsLocked() || !targetLock.IsLocked())
        return false;
    TextOutlineRows rows;
    rows.target = reinterpret_cast<std::uint32_t*>(targetLock.GetBits());
    rows.targetPitch = targetLock.GetPitch() / 4;
    rows.source = reinterpret_cast<const std::uint32_t*>(sourceLock.GetBits());
    rows.sourcePitch = sourceLock.GetPitch() / 4;
    rows.width = tw;
    rows.height = th;
    if (CpuHasSse2())
        ApplyTextOutlineSse2(rows, edge);
    else
        ApplyTextOutlineScalar(rows, edge);
    return true;
}
