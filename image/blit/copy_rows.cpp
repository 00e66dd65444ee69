/*
 * Runs the row loops behind the unscaled copies. Each function gets pointers to the first pixel of
 * the two rectangles and steps both by their pitches, which are byte counts and may differ. Apart
 * from the plain block copy, a row is done in groups of pixels while a whole group still fits, and
 * a single-pixel loop finishes it from the same x. Both forms compute the same bytes, so a build
 * without SSE2 gives the same picture.
 */
#include "image/blit/copy_rows.h"

#include <cstddef>
#include <cstring>

#include "image/blit/blend_rows.h"
#include "image/blit/pixel_access.h"

using blit::Load32;
using blit::Store32;

#if defined(__SSE2__)
#include <immintrin.h>
// This switch and the next one must stay defined until the last function, since the loops below
// test them.
#define BLIT_SSE2 1
#endif

// The block copy is the C library's: byte for byte what FastCopy gives, but
// FastCopy's non-temporal stores measured slower here in and out of cache.
void CopyRows32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                std::int32_t width, std::int32_t height) {
    // A negative width would turn into a huge size_t in memcpy; the other functions need no such
    // test because their loops simply do not run.
    if (width <= 0 || height <= 0)
        return;
    // Widened before the multiplication, so that a large width cannot overflow 32 bits.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * 4;
    // Rows lie back to back only when both pitches equal the row's bytes: width 100 with pitches
    // of 400 is one copy, with a pitch of 512 the padding must be left alone and rows go singly. A
    // negative pitch never matches.
    if (rowBytes == destPitch && rowBytes == sourcePitch) {
        std::memcpy(dest, source, static_cast<std::size_t>(rowBytes * height));
        return;
    }
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch)
        std::memcpy(dest, source, static_cast<std::size_t>(rowBytes));
}

void CopyRowsAlphaToArgb(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                         std::int64_t sourcePitch, std::int32_t width, std::int32_t height) {
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch) {
        std::int32_t x = 0;
#ifdef BLIT_SSE2
        const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
        const __m128i zero = _mm_setzero_si128();
        for (; x + 4 <= width; x += 4) {
            std::uint32_t four;
            // Loads exactly four alpha bytes, so nothing beyond the group is read.
            std::memcpy(&four, source + x, 4);
            __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(four)), zero);
            // Each byte ends up alone at the top of its 32-bit lane: 0x80 becomes 0x80000000,
            // ready to be merged with the kept colour.
            a = _mm_slli_epi32(_mm_unpacklo_epi16(a, zero), 24);
            __m128i* p = reinterpret_cast<__m128i*>(dest + 4 * x);
            _mm_storeu_si128(p, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p), colour), a));
        }
#endif
        for (; x < width; ++x) {
            std::uint8_t* d = dest + 4 * x;
            Store32(d, (Load32(d) & 0x00FFFFFFu) | static_cast<std::uint32_t>(source[x]) << 24);
        }
    }
}

void CopyRowsArgbToAlpha(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch,
                         std::int64_t sourcePitch, std::int32_t width, std::int32_t height) {
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch) {
        std::int32_t x = 0;
#ifdef BLIT_SSE2
        for (; x + 4 <= width; x += 4) {
            // After the shift each lane holds 0 to 255, so neither saturating pack below can
            // change a value.
            __m128i v = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x)), 24);
            v = _mm_packs_epi32(v, v);
            v = _mm_packus_epi16(v, v);
            const std::uint32_t four = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
            std::memcpy(dest + x, &four, 4);
        }
#endif
        for (; x < width; ++x)
            dest[x] = source[4 * x + 3];
    }
}

#if defined(BLIT_SSE2) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The target attribute lets one function use AVX2 while the rest of the file is built without it,
// hence the compiler test.
#define BLIT_AVX2 1
namespace {

// Eight pixels a step where the processor has AVX2; the four-pixel and the
// single-pixel steps finish the row as they would alone.
__attribute__((target("avx2"))) std::int32_t KeyedEightAtATime(std::uint8_t* dest, const std::uint8_t* source,
                                                               std::int32_t width, std::uint32_t key) {
    const __m256i keys = _mm256_set1_epi32(static_cast<int>(key));
    const __m256i top = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    std::int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i* d = reinterpret_cast<__m256i*>(dest + 4 * x);
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + 4 * x));
        // Compared before the top byte is set, because the key must match all 32 bits of the
        // source as stored.
        const __m256i keep = _mm256_cmpeq_epi32(s, keys);
        // Kept pixels are written back with the value just loaded, so the whole group is stored at
        // once.
        _mm256_storeu_si256(d, _mm256_blendv_epi8(_mm256_or_si256(s, top), _mm256_loadu_si256(d), keep));
    }
    // The first column not yet done, a multiple of 8: for width 15 this is 8, then one group of
    // four and three single pixels follow.
    return x;
}

} // namespace
#endif

void CopyRowsKeyed32(std::uint8_t* dest, const std::uint8_t* source, std::int64_t destPitch, std::int64_t sourcePitch,
                     std::int32_t width, std::int32_t height, std::uint32_t key) {
    for (std::int32_t y = 0; y < height; ++y, dest += destPitch, source += sourcePitch) {
        std::int32_t x = 0;
#ifdef BLIT_AVX2
        if (WideRowKernels())
            x = KeyedEightAtATime(dest, source, width, key);
#endif
#ifdef BLIT_SSE2
        const __m128i keys = _mm_set1_epi32(static_cast<int>(key));
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        for (; x + 4 <= width; x += 4) {
            __m128i* d = reinterpret_cast<__m128i*>(dest + 4 * x);
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * x));
            // All ones in a lane that matches the key, else zero; the and/andnot pair below uses
            // it to choose between destination and source.
            const __m128i keep = _mm_cmpeq_epi32(s, keys);
            const __m128i written = _mm_or_si128(s, top);
            _mm_storeu_si128(d, _mm_or_si128(_mm_and_si128(keep, _mm_loadu_si128(d)), _mm_andnot_si128(keep, written)));
        }
#endif
        for (; x < width; ++x) {
            const std::uint32_t s = Load32(source + 4 * x);
            if (s != key)
                Store32(dest + 4 * x, s | 0xFF000000u);
        }
    }
}

// File-local switches; unity batches put other files after this one.
#undef BLIT_AVX2
#undef BLIT_SSE2
