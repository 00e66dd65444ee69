// StretchRect's copy between colour surfaces: a plain copy at one size, else
// point or linear filtering of the destination pixel centres mapped into the
// source rectangle, as a texture of that rectangle is sampled with clamping.
// The linear filter is separable and exact: each channel is
// (sum of c * wx * wy + 32768) >> 16 with 8-bit fractions, which the kernels
// build as a horizontal pass per source row (c0 (256 - fx) + c1 fx, at most
// 65280) and a vertical pass per destination row.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/gfx/internal.h"

namespace platform::gfx::detail {
namespace {

// Destination pixel i of n samples the source span of s at (i + 1/2) / n.
std::vector<std::int64_t> StretchPointTaps(std::int64_t n, std::int64_t s) {
    std::vector<std::int64_t> taps(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        taps[static_cast<std::size_t>(i)] = std::min<std::int64_t>(static_cast<std::int64_t>(u * s), s - 1);
    }
    return taps;
}

// The two texels of a linear tap (clamped to the span) and the 8-bit fraction.
struct StretchLinearTap {
    std::int64_t first, second;
    std::int32_t fraction;
};

std::vector<StretchLinearTap> StretchLinearTaps(std::int64_t n, std::int64_t s) {
    std::vector<StretchLinearTap> taps(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const double u = (static_cast<double>(i) + 0.5) / static_cast<double>(n);
        const auto f = static_cast<std::int64_t>(std::floor((u * s - 0.5) * 256.0 + 0.5));
        const std::int64_t a = f >> 8;
        taps[static_cast<std::size_t>(i)] = {std::clamp<std::int64_t>(a, 0, s - 1),
                                             std::clamp<std::int64_t>(a + 1, 0, s - 1),
                                             static_cast<std::int32_t>(f & 255)};
    }
    return taps;
}

bool IsArgb32(D3DFORMAT f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8;
}

// Rows of the source as 0xAARRGGBB words: the surface's own for the 32-bit
// formats, else converted into a row of the band's.
class StretchSourceRows {
public:
    StretchSourceRows(Surface& s, const RECT& r, std::size_t padding)
        : m_surface(s), m_rect(r), m_direct(IsArgb32(s.m_desc.Format) && padding == 0),
          m_row(m_direct ? 0 : static_cast<std::size_t>(r.right - r.left) + padding) {}

    const std::uint32_t* Row(std::int64_t y) {
        const auto sy = static_cast<std::uint32_t>(m_rect.top + y);
        if (m_direct)
            return m_surface.Row32(sy) + m_rect.left;
        const auto w = static_cast<std::uint32_t>(m_rect.right - m_rect.left);
        for (std::uint32_t x = 0; x < w; ++x)
            m_row[x] = m_surface.Get(static_cast<std::uint32_t>(m_rect.left) + x, sy);
        // The padding repeats the last texel, so pair loads stay inside the row.
        std::fill(m_row.begin() + w, m_row.end(), m_row[w - 1]);
        return m_row.data();
    }

private:
    Surface& m_surface;
    const RECT& m_rect;
    bool m_direct;
    std::vector<std::uint32_t> m_row;
};

// The columns of the linear filter: for destination pixel x, the pair of
// texels loaded together (at offset[x] and the next) and their weights, as
// 16-bit pairs (w0, w1) for b, g, r and a. A clamped tap has both texels
// the same; its pair is loaded beside it with all the weight on that texel.
struct StretchColumns {
    std::size_t count = 0;  // destination pixels
    std::size_t padded = 0; // rounded up to whole blocks of the widest kernel
    std::vector<std::int32_t> offset;
    std::vector<std::int16_t> weight; // 8 per column

    StretchColumns(std::int64_t dw, std::int64_t sw) {
        const std::vector<StretchLinearTap> taps = StretchLinearTaps(dw, sw);
        count = static_cast<std::size_t>(dw);
        padded = (count + 7) & ~std::size_t{7};
        offset.assign(padded, 0);
        weight.assign(padded * 8, 0);
        for (std::size_t x = 0; x < padded; ++x) {
            std::int64_t first = 0;
            std::int16_t w0 = 256, w1 = 0;
            if (x < count) {
                const StretchLinearTap& t = taps[x];
                first = t.first;
                if (t.second == t.first + 1) {
                    w0 = static_cast<std::int16_t>(256 - t.fraction);
                    w1 = static_cast<std::int16_t>(t.fraction);
                } else if (t.first > 0) {
                    first = t.first - 1;
                    w0 = 0;
                    w1 = 256;
                }
            }
            offset[x] = static_cast<std::int32_t>(first);
            for (int c = 0; c < 4; ++c) {
                weight[x * 8 + 2 * c] = w0;
                weight[x * 8 + 2 * c + 1] = w1;
            }
        }
    }
};

// (a * wa + b * wb + 32768) >> 16 from the stored h - 32768 values:
// the products of the offsets sum to the total less 32768 * 256.
constexpr std::int32_t kStretchRound = 8388608 + 32768;

// The base kernels: SSE2 where the processor family has it, plain code
// elsewhere; the AVX2 ones below give the same bits.
#if defined(__SSE2__)
// One source row through the columns: h - 32768 per channel in 16-bit lanes.
void StretchHorizontalBase(const std::uint32_t* row, const StretchColumns& cols, std::int16_t* out) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(32768);
    auto column = [&](std::size_t x) {
        __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + cols.offset[x])), zero);
        v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)); // c0 and c1 side by side per channel
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cols.weight[x * 8]));
        return _mm_sub_epi32(_mm_madd_epi16(v, w), bias);
    };
    for (std::size_t x = 0; x < cols.padded; x += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packs_epi32(column(x), column(x + 1)));
}

// One destination row from two horizontal rows and the vertical fraction g;
// n pixels, a multiple of 2 that the rows hold.
void StretchVerticalBase(const std::int16_t* a, const std::int16_t* b, std::int32_t g, std::size_t n,
                         std::uint32_t alpha, std::uint32_t* out) {
    const __m128i w = _mm_set1_epi32((g << 16) | (256 - g)), round = _mm_set1_epi32(kStretchRound);
    const __m128i extra = _mm_set1_epi32(static_cast<int>(alpha));
    auto two = [&](std::size_t x) {
        const __m128i ra = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x * 4));
        const __m128i rb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x * 4));
        const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(ra, rb), w), round), 16);
        const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(ra, rb), w), round), 16);
        return _mm_packs_epi32(lo, hi);
    };
    std::size_t x = 0;
    for (; x + 4 <= n; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_or_si128(_mm_packus_epi16(two(x), two(x + 2)), extra));
    if (x < n) {
        // The rows hold whole blocks past the end; the row written does not.
        alignas(16) std::uint32_t rest[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_or_si128(_mm_packus_epi16(two(x), two(x + 2)), extra));
        std::memcpy(out + x, rest, (n - x) * 4);
    }
}
#else
// The same sums in plain code, for processors without SSE2.
void StretchHorizontalBase(const std::uint32_t* row, const StretchColumns& cols, std::int16_t* out) {
    for (std::size_t x = 0; x < cols.padded; ++x) {
        const std::uint32_t t0 = row[cols.offset[x]], t1 = row[cols.offset[x] + 1];
        for (int c = 0; c < 4; ++c) {
            const std::int32_t h = static_cast<std::int32_t>((t0 >> (8 * c)) & 255) * cols.weight[x * 8 + 2 * c] +
                                   static_cast<std::int32_t>((t1 >> (8 * c)) & 255) * cols.weight[x * 8 + 2 * c + 1];
            out[x * 4 + c] = static_cast<std::int16_t>(h - 32768);
        }
    }
}

void StretchVerticalBase(const std::int16_t* a, const std::int16_t* b, std::int32_t g, std::size_t n,
                         std::uint32_t alpha, std::uint32_t* out) {
    for (std::size_t x = 0; x < n; ++x) {
        std::uint32_t pixel = alpha;
        for (int c = 0; c < 4; ++c) {
            const std::int32_t v = (a[x * 4 + c] * (256 - g) + b[x * 4 + c] * g + kStretchRound) >> 16;
            pixel |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * c);
        }
        out[x] = pixel;
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void StretchHorizontalAvx2(const std::uint32_t* row, const StretchColumns& cols,
                                                   std::int16_t* out) {
    // Zero-extends the two texels of a pair and interleaves their channels.
    const __m256i spread = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1, 1, -1,
                                            5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
    const __m256i bias = _mm256_set1_epi32(32768);
    const std::int32_t* offset = cols.offset.data();
    const std::int16_t* weight = cols.weight.data();
    for (std::size_t x = 0; x < cols.padded; x += 4) {
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[x]));
        const __m128i p1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[x + 1]));
        const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[x + 2]));
        const __m128i p3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[x + 3]));
        const __m256i v01 = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(p0), p1, 1), spread);
        const __m256i v23 = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(p2), p3, 1), spread);
        const __m256i h01 = _mm256_sub_epi32(
            _mm256_madd_epi16(v01, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + x * 8))), bias);
        const __m256i h23 = _mm256_sub_epi32(
            _mm256_madd_epi16(v23, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weight + x * 8 + 16))), bias);
        // packs works within lanes: columns 0, 2 | 1, 3, put back in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(h01, h23), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), packed);
    }
}

[[gnu::target("avx2")]] void StretchVerticalAvx2(const std::int16_t* a, const std::int16_t* b, std::int32_t g,
                                                 std::size_t n, std::uint32_t alpha, std::uint32_t* out) {
    const __m256i w = _mm256_set1_epi32((g << 16) | (256 - g)), round = _mm256_set1_epi32(kStretchRound);
    const __m256i extra = _mm256_set1_epi32(static_cast<int>(alpha));
    std::size_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m256i four[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i ra = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + (x + 4 * k) * 4));
            const __m256i rb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + (x + 4 * k) * 4));
            const __m256i lo =
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(ra, rb), w), round), 16);
            const __m256i hi =
                _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(ra, rb), w), round), 16);
            four[k] = _mm256_packs_epi32(lo, hi); // pixels 0, 1 | 2, 3
        }
        // Bytes of pixels 0, 1, 4, 5 | 2, 3, 6, 7, put back in order.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(four[0], four[1]), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(bytes, extra));
    }
    if (x < n)
        StretchVerticalBase(a + x * 4, b + x * 4, g, n - x, alpha, out + x);
}
#endif

// A row of the horizontal pass per source row, kept while the next
// destination rows read it.
class StretchHorizontalRows {
public:
    StretchHorizontalRows(StretchSourceRows& source, const StretchColumns& cols, bool wide)
        : m_source(source), m_cols(cols), m_wide(wide) {
        for (Slot& s : m_slots)
            s.values.resize(cols.padded * 4);
    }

    // The horizontal rows of source rows first and second (maybe the same).
    void Get(std::int64_t first, std::int64_t second, const std::int16_t*& a, const std::int16_t*& b) {
        a = Fill(first, second);
        b = Fill(second, first);
    }

private:
    struct Slot {
        std::int64_t row = -1;
        std::vector<std::int16_t> values;
    };

    const std::int16_t* Fill(std::int64_t row, std::int64_t keep) {
        for (Slot& s : m_slots)
            if (s.row == row)
                return s.values.data();
        Slot& s = m_slots[0].row == keep ? m_slots[1] : m_slots[0];
        s.row = row;
        const std::uint32_t* texels = m_source.Row(row);
#if defined(__x86_64__) || defined(__i386__)
        if (m_wide) {
            StretchHorizontalAvx2(texels, m_cols, s.values.data());
            return s.values.data();
        }
#endif
        StretchHorizontalBase(texels, m_cols, s.values.data());
        return s.values.data();
    }

    StretchSourceRows& m_source;
    const StretchColumns& m_cols;
    bool m_wide;
    Slot m_slots[2];
};

// Destination rows as 0xAARRGGBB words: the surface's own for the 32-bit
// formats, else a row of the band's written back through the format.
class StretchDestRows {
public:
    StretchDestRows(Surface& d, const RECT& r)
        : m_surface(d), m_rect(r), m_direct(IsArgb32(d.m_desc.Format)),
          m_row(m_direct ? 0 : static_cast<std::size_t>(r.right - r.left)) {}
    std::uint32_t* Row(std::int64_t y) {
        return m_direct ? m_surface.Row32(static_cast<std::uint32_t>(m_rect.top + y)) + m_rect.left : m_row.data();
    }
    void Done(std::int64_t y) {
        if (m_direct)
            return;
        for (std::size_t x = 0; x < m_row.size(); ++x)
            m_surface.Set(static_cast<std::uint32_t>(m_rect.left + static_cast<LONG>(x)),
                          static_cast<std::uint32_t>(m_rect.top + y), m_row[x]);
    }

private:
    Surface& m_surface;
    const RECT& m_rect;
    bool m_direct;
    std::vector<std::uint32_t> m_row;
};

// Opaque results where either side has no alpha: an X8 source's stored
// alpha bytes are not read as alpha.
std::uint32_t StretchAlpha(const Surface& source, const Surface& dest) {
    const bool opaque = source.m_desc.Format == D3DFMT_X8R8G8B8 || dest.m_desc.Format == D3DFMT_X8R8G8B8;
    return opaque ? 0xFF000000u : 0u;
}

void StretchLinear(Surface& source, const RECT& sr, Surface& dest, const RECT& dr) {
    const std::int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const StretchColumns cols(dw, sw);
    const std::vector<StretchLinearTap> rows = StretchLinearTaps(dh, sh);
    const std::uint32_t alpha = StretchAlpha(source, dest);
    const bool wide = WideVectors();
    ForRowBands(dh, static_cast<std::uint64_t>(dh * dw) * 4, [&](std::int64_t first, std::int64_t last) {
        // A one-texel span is padded so that pair loads stay in the row.
        StretchSourceRows texels(source, sr, sw < 2 ? 1 : 0);
        StretchHorizontalRows horizontal(texels, cols, wide);
        StretchDestRows out(dest, dr);
        for (std::int64_t y = first; y < last; ++y) {
            const StretchLinearTap& t = rows[static_cast<std::size_t>(y)];
            const std::int16_t *a = nullptr, *b = nullptr;
            horizontal.Get(t.first, t.second, a, b);
#if defined(__x86_64__) || defined(__i386__)
            if (wide)
                StretchVerticalAvx2(a, b, t.fraction, cols.count, alpha, out.Row(y));
            else
#endif
                StretchVerticalBase(a, b, t.fraction, cols.count, alpha, out.Row(y));
            out.Done(y);
        }
    });
}

void StretchPoint(Surface& source, const RECT& sr, Surface& dest, const RECT& dr) {
    const std::int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const std::vector<std::int64_t> cols = StretchPointTaps(dw, sw), rows = StretchPointTaps(dh, sh);
    const std::uint32_t alpha = StretchAlpha(source, dest);
    ForRowBands(dh, static_cast<std::uint64_t>(dh * dw) * 4, [&](std::int64_t first, std::int64_t last) {
        StretchSourceRows texels(source, sr, 0);
        StretchDestRows out(dest, dr);
        for (std::int64_t y = first; y < last; ++y) {
            std::uint32_t* o = out.Row(y);
            const std::int64_t from = rows[static_cast<std::size_t>(y)];
            if (y > first && from == rows[static_cast<std::size_t>(y - 1)] && o != out.Row(y - 1)) {
                // The row above read the same source row.
                std::memcpy(o, out.Row(y - 1), static_cast<std::size_t>(dw) * 4);
            } else {
                const std::uint32_t* in = texels.Row(from);
                for (std::int64_t x = 0; x < dw; ++x)
                    o[x] = in[cols[static_cast<std::size_t>(x)]] | alpha;
            }
            out.Done(y);
        }
    });
}

} // namespace

void Stretch(Surface& source, const RECT& sr, Surface& dest, const RECT& dr, bool linear) {
    const std::int64_t sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const std::int64_t dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    if (sw == dw && sh == dh && source.m_desc.Format == dest.m_desc.Format) {
        for (std::int64_t y = 0; y < sh; ++y)
            std::memcpy(dest.m_bits.data() + static_cast<std::size_t>(dr.top + y) * dest.m_pitch + dr.left * dest.m_bpp,
                        source.m_bits.data() + static_cast<std::size_t>(sr.top + y) * source.m_pitch +
                            sr.left * source.m_bpp,
                        static_cast<std::size_t>(sw) * source.m_bpp);
        return;
    }
    if (linear)
        StretchLinear(source, sr, dest, dr);
    else
        StretchPoint(source, sr, dest, dr);
}

} // namespace platform::gfx::detail
