/*
 * Softens the seams of the 8 x 8 block grid in place. Each edge is handled from four samples in a
 * line, p6 to p9, of which only the inner two change. The vertical edges of the whole picture come
 * first and the horizontal edges work on their result, so swapping the passes would change the
 * output. CMbcBlockEdgeFilter picks FilterPlain or FilterSse2, which give the same bytes, and
 * Apply runs the choice.
 */
#include "movie/mbc/mbc_filter.h"

#include <emmintrin.h>

namespace {

// Rounds halves up, as _mm_avg_epu8 does, which keeps the plain and SSE2 filters equal.
inline std::uint8_t Average(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint8_t>((a + b + 1) >> 1);
}

// p6..p9 one step apart; p7 and p8 take the smoothed values of the old ones.
inline void SmoothEdge(std::uint8_t* p7, std::uint64_t step) {
    // All four samples are read before either store, since each new value needs the other's old
    // one. 10, 10, 50, 50 becomes 10, 20, 40, 50.
    const std::uint8_t a = p7[-static_cast<std::int64_t>(step)];
    const std::uint8_t b = p7[0];
    const std::uint8_t c = p7[step];
    const std::uint8_t d = p7[2 * step];
    p7[0] = Average(b, Average(a, c));
    p7[step] = Average(c, Average(b, d));
}

void FilterPlain(std::uint8_t* picture, std::uint32_t width16, std::uint32_t height16, std::uint32_t pitch) {
    for (std::uint32_t y = 0; y < height16; ++y) {
        std::uint8_t* row = picture + std::uint64_t{y} * pitch;
        // Edges start at 8, so the picture border is left alone; a width of 16 has one edge, which
        // reads pixels 6 to 9.
        for (std::uint32_t x = 8; x + 1 < width16; x += 8)
            for (std::uint32_t c = 0; c < 4; ++c)
                SmoothEdge(row + (x - 1) * 4 + c, 4);
    }
    for (std::uint32_t y = 8; y + 1 < height16; y += 8) {
        std::uint8_t* row = picture + std::uint64_t{y - 1} * pitch;
        for (std::uint32_t i = 0; i < width16 * 4; ++i)
            SmoothEdge(row + i, pitch);
    }
}

inline __m128i Smooth(__m128i centre, __m128i outer, __m128i inner) {
    return _mm_avg_epu8(centre, _mm_avg_epu8(outer, inner));
}

void FilterSse2(std::uint8_t* picture, std::uint32_t width16, std::uint32_t height16, std::uint32_t pitch) {
    // Horizontal pass: p6..p9 are one 16-byte group around each edge.
    for (std::uint32_t y = 0; y < height16; ++y) {
        std::uint8_t* row = picture + std::uint64_t{y} * pitch;
        for (std::uint32_t x = 8; x + 1 < width16; x += 8) {
            auto* p = reinterpret_cast<__m128i*>(row + (x - 2) * 4);
            const __m128i v = _mm_loadu_si128(p);
            const __m128i p6 = v;
            const __m128i p7 = _mm_srli_si128(v, 4);
            const __m128i p8 = _mm_srli_si128(v, 8);
            const __m128i p9 = _mm_srli_si128(v, 12);
            const __m128i n7 = Smooth(p7, p6, p8);
            const __m128i n8 = Smooth(p8, p7, p9);
            // Keep p6 and p9, put the new p7 and p8 in between.
            const __m128i middle = _mm_unpacklo_epi32(n7, n8);
            const __m128i lowKeep = _mm_and_si128(v, _mm_set_epi32(-1, 0, 0, -1));
            // The upper half must be cleared before the shift, or its leftover lanes would be ORed
            // into p9.
            _mm_storeu_si128(p, _mm_or_si128(lowKeep, _mm_slli_si128(_mm_move_epi64(middle), 4)));
        }
    }
    // Vertical pass: four rows around each edge, 16 bytes at a time.
    const std::uint32_t bytes = width16 * 4;
    for (std::uint32_t y = 8; y + 1 < height16; y += 8) {
        std::uint8_t* r6 = picture + std::uint64_t{y - 2} * pitch;
        std::uint8_t* r7 = r6 + pitch;
        std::uint8_t* r8 = r7 + pitch;
        std::uint8_t* r9 = r8 + pitch;
        // No tail loop is needed when the width is a multiple of 16, as a row is then a multiple
        // of 64 bytes.
        for (std::uint32_t i = 0; i < bytes; i += 16) {
            const __m128i p6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r6 + i));
            const __m128i p7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r7 + i));
            const __m128i p8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r8 + i));
            const __m128i p9 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r9 + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r7 + i), Smooth(p7, p6, p8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(r8 + i), Smooth(p8, p7, p9));
        }
    }
}

} // namespace

CMbcBlockEdgeFilter::CMbcBlockEdgeFilter(std::uint32_t width16, std::uint32_t height16)
    : CMbcPostFilter(width16, height16), m_filter(FilterPlain) {}

bool CMbcBlockEdgeFilter::SetCpuFeatures(std::uint32_t features) {
    m_filter = (features & 0x20) != 0 ? FilterSse2 : FilterPlain;
    return true;
}

bool CMbcBlockEdgeFilter::Apply(std::uint8_t* picture) {
    if (picture == nullptr)
        return false;
    // The filter covers the padded size, so the buffer must hold width16 * height16 * 4 bytes.
    m_filter(picture, m_width16, m_height16, m_pitch);
    return true;
}
