/*
 * Blends rows of 32-bit pixels onto a destination, weighting each source pixel by its alpha, by
 * alpha combined with an opacity or offset, or by an opacity alone with a colour key. A public
 * kernel builds a small step object holding its constant, and RunRows or RunOverAlpha carries that
 * step across the rows. The SSE2 and the plain branch define steps and makers under the same
 * names, so the code after the conditional serves both. The one piece of mutable shared state,
 * wideRows, sends the over-alpha kernels to an eight-pixel loop when AVX2 is present.
 */
#include "image/blit/blend_rows.h"

#include <cmath>
#include <cstring>

#include "image/blit/blend_rules.h"
#include "image/blit/over_alpha_simd.h"
#include "image/blit/pixel_access.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define BLIT_SSE2 1
#endif

namespace blit {

// Gives 16320 / alpha rounded to an integer, where 16320 is 255 * 64. Alpha 255 gives 64, alpha
// 100 gives 163 (from 163.2) and alpha 1 gives 16320. Zero is answered apart, since the division
// would yield infinity, which has no integer form.
std::uint32_t KernelReciprocal(std::uint32_t alpha) {
    if (alpha == 0)
        return 0;
    const float quotient = 16320.0f / static_cast<float>(alpha);
    return static_cast<std::uint32_t>(std::lrint(quotient));
}

} // namespace blit

namespace {

using namespace blit;

// Runs a four-pixel step over the rows; the last (width mod 4) pixels go
// through the same step on scratch copies, and only they are written back.
template <class Step>
void RunRows(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
             std::int32_t width, std::int32_t height, const Step& step) {
    if (width <= 0)
        return;
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch) {
        std::int32_t x = 0;
        for (; x + 4 <= width; x += 4)
            step(dest + 4 * x, source + 4 * x);
        const std::int32_t rest = width - x;
        if (rest > 0) {
            // Scratch keeps the step from reading or writing 16 bytes where fewer remain, which
            // could run past the buffer on the last row or blend pixels outside the rectangle.
            // Zero filling gives the unused lanes a defined value; their results are dropped.
            alignas(16) std::uint8_t d[16] = {};
            alignas(16) std::uint8_t s[16] = {};
            std::memcpy(d, dest + 4 * x, static_cast<std::size_t>(4 * rest));
            std::memcpy(s, source + 4 * x, static_cast<std::size_t>(4 * rest));
            step(d, s);
            std::memcpy(dest + 4 * x, d, static_cast<std::size_t>(4 * rest));
        }
    }
}

// Chosen as a template argument, so the test for the alpha's origin is settled at compile time and
// costs nothing per pixel.
enum class AlphaFrom { Source, Opacity, Offset };

#ifdef BLIT_SSE2

// Unaligned access is needed because a row may start at any pixel, not just on a 16-byte boundary.
inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(std::uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Effective alpha of two pixels, broadcast to their lanes.
template <AlphaFrom From> inline __m128i EffectiveAlpha(__m128i s16, __m128i value) {
    __m128i a;
    if constexpr (From == AlphaFrom::Source) {
        a = s16;
    } else if constexpr (From == AlphaFrom::Opacity) {
        // Computes (alpha * opacity + 255) >> 8: 128 with 128 gives 16639 >> 8 = 64. Adding 255
        // makes opacity 255 leave every alpha as it was. The largest sum, 65280, still fits 16
        // unsigned bits, which is why the shift must be the logical one.
        a = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(s16, value), _mm_set1_epi16(255)), 8);
    } else {
        // The saturating add matters for large offsets: 200 + 32767 stays at 32767 and clamps to
        // 255, where a wrapping add would turn negative and clamp to 0. Ordinary cases clamp too:
        // 40 - 60 gives 0.
        a = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(s16, value), _mm_setzero_si128()), _mm_set1_epi16(255));
    }
    return overalpha::Broadcast3(a);
}

// Computes (d * (255 - a) + s * a + 255) >> 8 per channel. The weights add up to 255, so the sum
// never exceeds 65280 and no lane overflows. For s 200, d 100 and a 128 that is 38555 >> 8 = 150;
// a 0 returns d exactly and a 255 returns s exactly.
inline __m128i OverOpaque16(__m128i s16, __m128i d16, __m128i a) {
    const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), a);
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(d16, inv), _mm_mullo_epi16(s16, a));
    return _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(255)), 8);
}

// Widens four pixels to 16 bits in two halves, blends each half and packs them back in the same
// order. The blended top byte is discarded: the final OR stores 255 there, whatever the
// destination held.
template <AlphaFrom From> struct OverOpaqueStep {
    __m128i m_value;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i s = Load(source), d = Load(dest);
        const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        const __m128i lo = OverOpaque16(slo, dlo, EffectiveAlpha<From>(slo, m_value));
        const __m128i hi = OverOpaque16(shi, dhi, EffectiveAlpha<From>(shi, m_value));
        Store(dest, _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    }
};

// Here the destination's alpha takes part, so both halves go whole to Compose with their effective
// alphas, and no top byte is forced afterwards.
template <AlphaFrom From> struct OverAlphaStep {
    __m128i m_value;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i s = Load(source), d = Load(dest);
        const __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
        const __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
        Store(dest, overalpha::Compose(slo, shi, dlo, dhi, EffectiveAlpha<From>(slo, m_value),
                                       EffectiveAlpha<From>(shi, m_value)));
    }
};

struct KeyedOpacityStep {
    __m128i m_key;
    __m128i m_opacity;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i s = Load(source), d = Load(dest);
        // The comparison uses the source as loaded, before its top byte is set to 255, so the key
        // must match the stored top byte as well. Where it matches, the destination is blended
        // with itself: (255 * d + 255) >> 8 is d again, so the colour stays put.
        const __m128i keep = _mm_cmpeq_epi32(s, m_key);
        const __m128i src = _mm_or_si128(_mm_or_si128(_mm_and_si128(keep, d), _mm_andnot_si128(keep, s)),
                                         _mm_set1_epi32(static_cast<int>(0xFF000000u)));
        // The opacity applies to the top byte as well. A destination byte of 255 stays 255, while
        // 0 under opacity 128 becomes 128.
        const __m128i lo = OverOpaque16(_mm_unpacklo_epi8(src, zero), _mm_unpacklo_epi8(d, zero), m_opacity);
        const __m128i hi = OverOpaque16(_mm_unpackhi_epi8(src, zero), _mm_unpackhi_epi8(d, zero), m_opacity);
        Store(dest, _mm_packus_epi16(lo, hi));
    }
};

// Narrows the word once, before the loops, and repeats it in all eight lanes. Offsets must arrive
// sign-extended, because EffectiveAlpha adds and clamps them as signed values.
template <AlphaFrom From> __m128i ValueLanes(std::uint32_t word) {
    if constexpr (From == AlphaFrom::Opacity)
        return _mm_set1_epi16(static_cast<short>(word & 0xFFu));
    else
        return _mm_set1_epi16(static_cast<short>(OffsetOf(word)));
}

// With AlphaFrom::Source the step never reads its value, so zero fills the field.
template <AlphaFrom From> OverOpaqueStep<From> MakeOverOpaque(std::uint32_t word) {
    return {From == AlphaFrom::Source ? _mm_setzero_si128() : ValueLanes<From>(word)};
}
template <AlphaFrom From> OverAlphaStep<From> MakeOverAlpha(std::uint32_t word) {
    return {From == AlphaFrom::Source ? _mm_setzero_si128() : ValueLanes<From>(word)};
}
KeyedOpacityStep MakeKeyed(std::uint32_t key, std::uint32_t opacity) {
    return {_mm_set1_epi32(static_cast<int>(key)), _mm_set1_epi16(static_cast<short>(opacity & 0xFFu))};
}

// Eight pixels a step where the processor has AVX2: the same lane
// arithmetic in both 128-bit halves, so the pixels come out identical.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BLIT_AVX2 1
// The attribute permits AVX2 instructions in these functions alone, so the rest of the file still
// runs on processors without them. Such functions may be reached only after the processor test
// behind wideRows.
#define AVX2_FN __attribute__((target("avx2"))) inline

// Must stay in step with EffectiveAlpha: rows mix both forms, and a difference would show at the
// point where the narrow tail begins.
template <AlphaFrom From> AVX2_FN __m256i EffectiveAlphaWide(__m256i s16, __m256i value) {
    const __m256i c255 = _mm256_set1_epi16(255);
    __m256i a;
    if constexpr (From == AlphaFrom::Source)
        a = s16;
    else if constexpr (From == AlphaFrom::Opacity)
        a = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s16, value), c255), 8);
    else
        a = _mm256_min_epi16(_mm256_max_epi16(_mm256_adds_epi16(s16, value), _mm256_setzero_si256()), c255);
    return overalpha::Broadcast3Wide(a);
}

template <AlphaFrom From>
__attribute__((target("avx2"))) void
OverAlphaRowsAvx2(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                  std::int32_t width, std::int32_t height, const OverAlphaStep<From>& narrow) {
    const __m256i zero = _mm256_setzero_si256();
    // The narrow step's constant is copied into both halves, so the two widths work from one
    // value.
    const __m256i value = _mm256_broadcastsi128_si256(narrow.m_value);
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch) {
        std::int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            __m256i* dp = reinterpret_cast<__m256i*>(dest + 4 * x);
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
            const __m256i d = _mm256_loadu_si256(dp);
            // Unpacking works inside each 128-bit half: slo holds pixels 0, 1, 4 and 5, shi holds
            // 2, 3, 6 and 7.
            const __m256i slo = _mm256_unpacklo_epi8(s, zero), shi = _mm256_unpackhi_epi8(s, zero);
            const __m256i dlo = _mm256_unpacklo_epi8(d, zero), dhi = _mm256_unpackhi_epi8(d, zero);
            _mm256_storeu_si256(dp, overalpha::ComposeWide(slo, shi, dlo, dhi, EffectiveAlphaWide<From>(slo, value),
                                                           EffectiveAlphaWide<From>(shi, value)));
        }
        // Up to seven pixels remain. For width 13, five go to RunRows, which takes four directly
        // and one through scratch. The pitches can be 0 because just one row is passed.
        if (x < width)
            RunRows(dest + 4 * x, source + 4 * x, 0, 0, width - x, 1, narrow);
    }
}

bool WideByDefault() {
    // The initialiser of wideRows calls this during static initialisation, so the processor data
    // is set up explicitly before it is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}
// RunOverAlpha reads this once per call, so a change takes effect from the next kernel call and
// never midway through a rectangle.
bool wideRows = WideByDefault();
#endif

#else

// Here the step keeps the raw word, and narrowing to 8 or 16 bits happens for each pixel instead
// of in the maker.
template <AlphaFrom From> std::uint32_t EffectiveAlpha(std::uint32_t s, std::uint32_t word) {
    if constexpr (From == AlphaFrom::Source)
        return s >> 24;
    else if constexpr (From == AlphaFrom::Opacity)
        return OpacityAlpha(s >> 24, word & 0xFFu);
    else
        return OffsetAlpha(s >> 24, OffsetOf(word));
}

template <AlphaFrom From> struct OverOpaqueStep {
    std::uint32_t m_word;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t s = Load32(source + 4 * i);
            Store32(dest + 4 * i, OverOpaque(s, Load32(dest + 4 * i), EffectiveAlpha<From>(s, m_word)));
        }
    }
};
template <AlphaFrom From> struct OverAlphaStep {
    std::uint32_t m_word;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t s = Load32(source + 4 * i);
            Store32(dest + 4 * i, KernelOverAlpha(s, Load32(dest + 4 * i), EffectiveAlpha<From>(s, m_word)));
        }
    }
};
struct KeyedOpacityStep {
    std::uint32_t m_key;
    std::uint32_t m_opacity;
    void operator()(std::uint8_t* dest, const std::uint8_t* source) const {
        for (int i = 0; i < 4; ++i)
            Store32(dest + 4 * i, KernelKeyedOpacity(Load32(source + 4 * i), Load32(dest + 4 * i), m_key, m_opacity));
    }
};

template <AlphaFrom From> OverOpaqueStep<From> MakeOverOpaque(std::uint32_t word) {
    return {word};
}
template <AlphaFrom From> OverAlphaStep<From> MakeOverAlpha(std::uint32_t word) {
    return {word};
}
// The opacity is masked here because KeyedOpacityStep hands it on as it stands.
KeyedOpacityStep MakeKeyed(std::uint32_t key, std::uint32_t opacity) {
    return {key, opacity & 0xFFu};
}

#endif

template <AlphaFrom From>
void RunOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                  std::int32_t width, std::int32_t height, const OverAlphaStep<From>& step) {
#ifdef BLIT_AVX2
    // Both routes take the same step object; the wide one uses it for its constant and for the row
    // tails.
    if (wideRows) {
        OverAlphaRowsAvx2(dest, source, destPitch, sourcePitch, width, height, step);
        return;
    }
#endif
    RunRows(dest, source, destPitch, sourcePitch, width, height, step);
}

} // namespace

// Asking for the wide form on a processor without AVX2 leaves it off and returns false; obeying
// would run instructions the processor lacks.
bool SetWideRowKernels(bool wide) {
#ifdef BLIT_AVX2
    wideRows = wide && WideByDefault();
    return wideRows;
#else
    (void)wide;
    return false;
#endif
}

bool WideRowKernels() {
#ifdef BLIT_AVX2
    return wideRows;
#else
    return false;
#endif
}

// The opaque-destination kernels call RunRows directly, so wideRows has no effect on them.
void BlendRowsAlphaOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                              std::int64_t sourcePitch, std::int32_t width, std::int32_t height) {
    RunRows(dest, source, destPitch, sourcePitch, width, height, MakeOverOpaque<AlphaFrom::Source>(0));
}

void BlendRowsAlphaOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                             std::int64_t sourcePitch, std::int32_t width, std::int32_t height) {
    RunOverAlpha(dest, source, destPitch, sourcePitch, width, height, MakeOverAlpha<AlphaFrom::Source>(0));
}

void BlendRowsAlphaOpacityOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                     std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                     std::uint32_t opacity) {
    RunRows(dest, source, destPitch, sourcePitch, width, height, MakeOverOpaque<AlphaFrom::Opacity>(opacity));
}

void BlendRowsAlphaOpacityOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                    std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                    std::uint32_t opacity) {
    RunOverAlpha(dest, source, destPitch, sourcePitch, width, height, MakeOverAlpha<AlphaFrom::Opacity>(opacity));
}

// The word is read as signed 16 bits: 0xFFE0 means -32 and turns a source alpha of 200 into 168.
void BlendRowsAlphaOffsetOverOpaque(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                    std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                    std::uint32_t offset) {
    RunRows(dest, source, destPitch, sourcePitch, width, height, MakeOverOpaque<AlphaFrom::Offset>(offset));
}

// A positive offset also lifts fully transparent source pixels: alpha 0 with offset 64 blends at
// 64, so their stored colour becomes visible.
void BlendRowsAlphaOffsetOverAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                                   std::int64_t sourcePitch, std::int32_t width, std::int32_t height,
                                   std::uint32_t offset) {
    RunOverAlpha(dest, source, destPitch, sourcePitch, width, height, MakeOverAlpha<AlphaFrom::Offset>(offset));
}

// The source's own top byte serves only in the key comparison; the blend weight is the opacity
// alone.
void BlendRowsKeyedOpacity32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                             std::int64_t sourcePitch, std::int32_t width, std::int32_t height, std::uint32_t key,
                             std::uint32_t opacity) {
    RunRows(dest, source, destPitch, sourcePitch, width, height, MakeKeyed(key, opacity));
}

// File-local switches; unity batches put other files after this one.
#undef AVX2_FN
#undef BLIT_AVX2
#undef BLIT_SSE2
