// Over-alpha composite of four (SSE2) or eight (AVX2) pixels onto a
// destination with alpha, shared by the blits and the mask fade. Callers
// give the effective source alpha already broadcast to each pixel's 16-bit
// lanes; the answer is the packed composed pixels.
#pragma once

#if defined(__SSE2__)
#include <immintrin.h>

namespace blit::overalpha {

// Lane 3 of each pixel (16-bit lanes, two pixels) copied to its four lanes.
// Callers spread their source alphas with it too.
inline __m128i Broadcast3(__m128i v) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// da + ((255 - da) * a + 255) >> 8 per lane.
inline __m128i NewAlpha(__m128i a, __m128i da) {
    const __m128i c255 = _mm_set1_epi16(255);
    return _mm_add_epi16(da, _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(c255, da), a), c255), 8));
}

// R of four pixels (32-bit lanes) spread over the 16-bit lanes of pixels
// 0, 1 (Lo) or 2, 3 (Hi).
inline __m128i SpreadLo(__m128i r32) {
    const __m128i v = _mm_unpacklo_epi32(r32, r32);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
}
inline __m128i SpreadHi(__m128i r32) {
    const __m128i v = _mm_unpackhi_epi32(r32, r32);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0), 0);
}

inline __m128i Colour(__m128i s16, __m128i d16, __m128i a, __m128i da, __m128i r) {
    const __m128i sa = _mm_srli_epi16(_mm_mullo_epi16(s16, a), 6);
    const __m128i dd = _mm_srli_epi16(_mm_mullo_epi16(d16, da), 2);
    const __m128i inv = _mm_slli_epi16(_mm_sub_epi16(_mm_set1_epi16(255), a), 4);
    const __m128i t = _mm_add_epi16(sa, _mm_mulhi_epu16(dd, inv));
    // (t * r) >> 8 from the two halves of the 32-bit product; it stays below
    // 2^15, so the pack saturates it to 255.
    const __m128i lo = _mm_mullo_epi16(t, r), hi = _mm_mulhi_epu16(t, r);
    return _mm_or_si128(_mm_slli_epi16(hi, 8), _mm_srli_epi16(lo, 8));
}

// Four pixels: source and destination unpacked to 16-bit lanes (pixels 0, 1
// in lo, 2, 3 in hi), alo/ahi the effective source alphas in each lane.
inline __m128i Compose(__m128i slo, __m128i shi, __m128i dlo, __m128i dhi, __m128i alo, __m128i ahi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i dalo = Broadcast3(dlo), dahi = Broadcast3(dhi);
    const __m128i Alo = NewAlpha(alo, dalo), Ahi = NewAlpha(ahi, dahi);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i a32 =
        _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_and_si128(Alo, low16)),
                                        _mm_castsi128_ps(_mm_and_si128(Ahi, low16)), _MM_SHUFFLE(2, 0, 2, 0)));
    // 16320 / A in single precision, rounded to nearest; an empty result has
    // no colour to scale.
    __m128i r32 = _mm_cvtps_epi32(_mm_div_ps(_mm_set1_ps(16320.0f), _mm_cvtepi32_ps(a32)));
    r32 = _mm_andnot_si128(_mm_cmpeq_epi32(a32, zero), r32);
    const __m128i lo = Colour(slo, dlo, alo, dalo, SpreadLo(r32));
    const __m128i hi = Colour(shi, dhi, ahi, dahi, SpreadHi(r32));
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i outLo = _mm_or_si128(_mm_and_si128(colour, lo), _mm_andnot_si128(colour, Alo));
    const __m128i outHi = _mm_or_si128(_mm_and_si128(colour, hi), _mm_andnot_si128(colour, Ahi));
    return _mm_packus_epi16(outLo, outHi);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define OVER_ALPHA_WIDE 1
#define OVER_ALPHA_AVX2 __attribute__((target("avx2"))) inline

// The same lane arithmetic in both 128-bit halves, so eight pixels come out
// identical to two four-pixel steps.
OVER_ALPHA_AVX2 __m256i Broadcast3Wide(__m256i v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

OVER_ALPHA_AVX2 __m256i NewAlphaWide(__m256i a, __m256i da) {
    const __m256i c255 = _mm256_set1_epi16(255);
    return _mm256_add_epi16(
        da, _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(c255, da), a), c255), 8));
}

OVER_ALPHA_AVX2 __m256i SpreadWide(__m256i pairs) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(pairs, 0), 0);
}

OVER_ALPHA_AVX2 __m256i ColourWide(__m256i s16, __m256i d16, __m256i a, __m256i da, __m256i r) {
    const __m256i sa = _mm256_srli_epi16(_mm256_mullo_epi16(s16, a), 6);
    const __m256i dd = _mm256_srli_epi16(_mm256_mullo_epi16(d16, da), 2);
    const __m256i inv = _mm256_slli_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), a), 4);
    const __m256i t = _mm256_add_epi16(sa, _mm256_mulhi_epu16(dd, inv));
    const __m256i lo = _mm256_mullo_epi16(t, r), hi = _mm256_mulhi_epu16(t, r);
    return _mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8));
}

OVER_ALPHA_AVX2 __m256i ComposeWide(__m256i slo, __m256i shi, __m256i dlo, __m256i dhi, __m256i alo, __m256i ahi) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i colour = _mm256_set_epi16(0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1, 0, -1, -1, -1);
    const __m256i dalo = Broadcast3Wide(dlo), dahi = Broadcast3Wide(dhi);
    const __m256i Alo = NewAlphaWide(alo, dalo), Ahi = NewAlphaWide(ahi, dahi);
    const __m256i a32 = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_and_si256(Alo, low16)),
                                                              _mm256_castsi256_ps(_mm256_and_si256(Ahi, low16)),
                                                              _MM_SHUFFLE(2, 0, 2, 0)));
    __m256i r32 = _mm256_cvtps_epi32(_mm256_div_ps(_mm256_set1_ps(16320.0f), _mm256_cvtepi32_ps(a32)));
    r32 = _mm256_andnot_si256(_mm256_cmpeq_epi32(a32, zero), r32);
    const __m256i lo = ColourWide(slo, dlo, alo, dalo, SpreadWide(_mm256_unpacklo_epi32(r32, r32)));
    const __m256i hi = ColourWide(shi, dhi, ahi, dahi, SpreadWide(_mm256_unpackhi_epi32(r32, r32)));
    const __m256i outLo = _mm256_or_si256(_mm256_and_si256(colour, lo), _mm256_andnot_si256(colour, Alo));
    const __m256i outHi = _mm256_or_si256(_mm256_and_si256(colour, hi), _mm256_andnot_si256(colour, Ahi));
    return _mm256_packus_epi16(outLo, outHi);
}

#undef OVER_ALPHA_AVX2
#endif

} // namespace blit::overalpha

#endif
