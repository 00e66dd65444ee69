// Resampling draws filtered one axis at a time. A stage with a separable
// form gives, per target column and per target row, its taps and float
// weights; they become 14-bit weights (each axis summing to what its floats
// sum to). The source rows the target rows need are filtered along x into
// 16-bit values with 6 fraction bits, and each target pixel is the sum of
// its source rows' values times their weights, each product rounded to 5
// fraction bits, then rounded half up and clamped. Every step is exact
// integer arithmetic, so the plain, SSE2 and AVX2 kernels give the same
// bits, which lie within a level of the stage's float sums.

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

constexpr int kWeightBits = 14;
constexpr double kWeightOne = 1 << kWeightBits;
// The horizontal values keep 6 fraction bits: 14 - 8 shifted off.
constexpr int kHorizontalShift = 8;
constexpr std::int32_t kHorizontalRound = 1 << (kHorizontalShift - 1);
// A vertical product keeps 5: (h q + 2^14) >> 15, a rounding multiply of
// 16-bit lanes; the sum loses those 5.
constexpr int kProductShift = 15;
constexpr std::int32_t kProductRound = 1 << (kProductShift - 1);
constexpr int kVerticalShift = 5;
constexpr std::int32_t kVerticalRound = 1 << (kVerticalShift - 1);
// Bounds on an axis's weights that keep every value in 16 bits: the
// horizontal values within [-9792, 24480], the vertical sums below 21300.
// (Catmull-Rom's reach 1.125 and -0.125, Lanczos-3's 1.28 and -0.28.)
constexpr double kMaxPositive = 1.5;
constexpr double kMaxNegative = 0.6;
// Taps a window holds at most; a window is an even number of texels, read
// two at a time.
constexpr std::uint32_t kMaxWindow = 8;
constexpr std::uint32_t kMaxPairs = kMaxWindow / 2;
// 16-bit values of a texel pair (b, b', g, g', r, r', a, a') and of a
// pair's weights (q, q') four times.
constexpr std::size_t kPairValues = 8;

// One axis's taps of one pixel in 14-bit weights, the last rounding left on
// the heaviest tap so that they sum to the rounded float sum. False when a
// weight is not a number or the sums leave the bounds.
bool QuantizeWeights(const float* weight, std::uint32_t taps, std::int32_t* q, std::int32_t& total) {
    double sum = 0, positive = 0, negative = 0;
    std::uint32_t heaviest = 0;
    std::int32_t quantized = 0;
    for (std::uint32_t t = 0; t < taps; ++t) {
        const double w = weight[t];
        if (!(std::fabs(w) <= kMaxPositive))
            return false;
        sum += w;
        (w > 0 ? positive : negative) += w;
        q[t] = static_cast<std::int32_t>(std::lround(w * kWeightOne));
        quantized += q[t];
        if (std::fabs(w) > std::fabs(static_cast<double>(weight[heaviest])))
            heaviest = t;
    }
    if (positive > kMaxPositive || negative < -kMaxNegative)
        return false;
    total = static_cast<std::int32_t>(std::lround(sum * kWeightOne));
    q[heaviest] += total - quantized;
    return std::abs(q[heaviest]) < 32768;
}

} // namespace

class ResamplePass {
public:
    // The taps of one target column along x: a window of consecutive texels
    // with one weight each (taps on one texel summed), or, for taps too far
    // apart for a window, the taps themselves, filtered apart.
    struct ColumnTaps {
        std::uint32_t count = 0;  // target columns
        std::uint32_t padded = 0; // a multiple of 8, so kernels may run past the end
        std::uint32_t window = 4; // an even number of texels
        bool copyRows = false;    // a level narrower than a window: rows padded first
        std::vector<std::int32_t> start;
        std::vector<std::int16_t> weight; // kMaxWindow per column
        // The weights of each pair of the window, by groups of four columns:
        // pair p of columns 0 and 2, then of 1 and 3, as the wide kernel
        // reads them.
        std::vector<std::int16_t> pairWeight;
        struct Apart {
            std::uint32_t column;
            std::uint32_t taps;
            std::int32_t index[kMaxWindow];
            std::int32_t q[kMaxWindow];
        };
        std::vector<Apart> apart;
    };

    // The source rows of one target row, each once.
    struct RowTaps {
        std::uint32_t count = 0;
        std::int32_t index[kMaxWindow] = {};
        std::int32_t q[kMaxWindow] = {};
    };

    ResampleRequest m_request; // what it was made from
    const Surface* m_level = nullptr;
    std::int64_t m_levelWidth = 0, m_levelHeight = 0;
    D3DFORMAT m_targetFormat = D3DFMT_UNKNOWN;
    Surface* m_target = nullptr;
    RECT m_pixels{};
    Surface* m_depth = nullptr;
    bool m_depthWrite = false;
    std::uint32_t m_alpha = 0; // bits set in every written pixel
    bool m_wide = false;
    ColumnTaps m_columns;
    std::vector<RowTaps> m_rows;
};

namespace {

using ColumnTaps = ResamplePass::ColumnTaps;
using RowTaps = ResamplePass::RowTaps;

// Where a column's weights of pair p lie in the pair weights.
inline std::size_t PairWeightAt(std::uint32_t x, std::uint32_t pairs, std::uint32_t p) {
    static constexpr std::uint32_t kSlot[4] = {0, 2, 1, 3};
    return ((x / 4 * pairs + p) * 4 + kSlot[x % 4]) * kPairValues;
}

// A texel's four bytes (b, g, r, a) times a weight, added to sums.
inline void AddTexel(std::uint32_t texel, std::int32_t q, std::int32_t* sum) {
    for (int c = 0; c < 4; ++c)
        sum[c] += static_cast<std::int32_t>((texel >> (8 * c)) & 255) * q;
}

inline std::int16_t Horizontal(std::int32_t sum) {
    return static_cast<std::int16_t>((sum + kHorizontalRound) >> kHorizontalShift);
}

#if !defined(__SSE2__)
// The kernels' plain forms, for processors without SSE2.
void HorizontalPlain(const std::uint32_t* row, const ColumnTaps& cols, std::int16_t* out) {
    for (std::uint32_t x = 0; x < cols.count; ++x) {
        std::int32_t sum[4] = {};
        const std::int16_t* w = &cols.weight[static_cast<std::size_t>(x) * kMaxWindow];
        for (std::uint32_t k = 0; k < cols.window; ++k)
            AddTexel(row[cols.start[x] + static_cast<std::int32_t>(k)], w[k], sum);
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c] = Horizontal(sum[c]);
    }
}

#endif

// The columns whose taps lie apart, after a window kernel.
void HorizontalApart(const std::uint32_t* row, const ColumnTaps& cols, std::int16_t* out) {
    for (const ColumnTaps::Apart& a : cols.apart) {
        std::int32_t sum[4] = {};
        for (std::uint32_t t = 0; t < a.taps; ++t)
            AddTexel(row[a.index[t]], a.q[t], sum);
        for (int c = 0; c < 4; ++c)
            out[a.column * 4 + c] = Horizontal(sum[c]);
    }
}

// The depth test of a z of 0: LESSEQUAL passes where the stored depth is
// not below it (NaN fails); what passes takes a depth of 0 when depth is
// written.
inline bool PassDepth(float* depth, bool write) {
    if (!(*depth >= 0.0f))
        return false;
    if (write)
        *depth = 0.0f;
    return true;
}

#if !defined(__SSE2__)
inline std::int32_t Product(std::int16_t h, std::int32_t q) {
    return (h * q + kProductRound) >> kProductShift;
}

void VerticalPlain(const std::int16_t* const* rows, const RowTaps& taps, std::uint32_t n, std::uint32_t alpha,
                   float* depth, bool write, std::uint32_t* out) {
    for (std::uint32_t x = 0; x < n; ++x) {
        if (depth != nullptr && !PassDepth(depth + x, write))
            continue;
        std::uint32_t pixel = alpha;
        for (int c = 0; c < 4; ++c) {
            std::int32_t sum = kVerticalRound;
            for (std::uint32_t k = 0; k < taps.count; ++k)
                sum += Product(rows[k][x * 4 + c], taps.q[k]);
            pixel |= static_cast<std::uint32_t>(std::clamp(sum >> kVerticalShift, 0, 255)) << (8 * c);
        }
        out[x] = pixel;
    }
}
#endif

// Each texel beside the next, in 16-bit values: pair i is texels i and
// i + 1 (the last texel beside itself), so that a window of weights is a
// multiply-add per pair. This makes pairs i to n - 1.
inline void PairTexelsFrom(const std::uint32_t* texels, std::uint32_t i, std::uint32_t n, std::int16_t* pairs) {
    for (; i < n; ++i) {
        const std::uint32_t t = texels[i], u = texels[std::min(i + 1, n - 1)];
        for (int c = 0; c < 4; ++c) {
            pairs[i * kPairValues + 2 * c] = static_cast<std::int16_t>((t >> (8 * c)) & 255);
            pairs[i * kPairValues + 2 * c + 1] = static_cast<std::int16_t>((u >> (8 * c)) & 255);
        }
    }
}

#if defined(__SSE2__)
void PairTexelsSse2(const std::uint32_t* texels, std::uint32_t n, std::int16_t* pairs) {
    const __m128i zero = _mm_setzero_si128();
    std::uint32_t i = 0;
    for (; i + 3 <= n; i += 2) {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + i)), zero);
        const __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + i + 1)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + i * kPairValues), _mm_unpacklo_epi16(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + (i + 1) * kPairValues), _mm_unpackhi_epi16(a, b));
    }
    PairTexelsFrom(texels, i, n, pairs);
}

template <std::uint32_t Pairs>
void HorizontalSse2Of(const std::int16_t* pairs, const ColumnTaps& cols, std::int16_t* out) {
    const __m128i round = _mm_set1_epi32(kHorizontalRound);
    const std::int32_t* start = cols.start.data();
    const std::int16_t* weight = cols.pairWeight.data();
    const auto column = [&](std::uint32_t x) {
        const std::int16_t* texels = pairs + static_cast<std::ptrdiff_t>(start[x]) * kPairValues;
        __m128i sum = round;
        for (std::uint32_t p = 0; p < Pairs; ++p)
            sum = _mm_add_epi32(
                sum,
                _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + 2 * p * kPairValues)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + PairWeightAt(x, Pairs, p)))));
        return _mm_srai_epi32(sum, kHorizontalShift);
    };
    for (std::uint32_t x = 0; x < cols.count; x += 2)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packs_epi32(column(x), column(x + 1)));
}

void HorizontalSse2(const std::int16_t* pairs, const ColumnTaps& cols, std::int16_t* out) {
    using Kernel = void (*)(const std::int16_t*, const ColumnTaps&, std::int16_t*);
    static constexpr Kernel kKernels[kMaxPairs] = {HorizontalSse2Of<1>, HorizontalSse2Of<2>, HorizontalSse2Of<3>,
                                                   HorizontalSse2Of<4>};
    kKernels[cols.window / 2 - 1](pairs, cols, out);
}

// (h q + 2^14) >> 15 in 16-bit lanes, from the 32-bit products.
inline __m128i ProductsSse2(__m128i h, __m128i q) {
    const __m128i lo = _mm_mullo_epi16(h, q), hi = _mm_mulhi_epi16(h, q), round = _mm_set1_epi32(kProductRound);
    const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), round), kProductShift);
    const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), round), kProductShift);
    return _mm_packs_epi32(a, b);
}

// Pixels x to x + 3 of a target row as bytes.
inline __m128i FourPixelsSse2(const std::int16_t* const* rows, const RowTaps& taps, const __m128i* q, std::uint32_t x) {
    __m128i lo = _mm_set1_epi16(kVerticalRound), hi = lo;
    for (std::uint32_t k = 0; k < taps.count; ++k) {
        lo = _mm_add_epi16(lo, ProductsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x * 4)), q[k]));
        hi = _mm_add_epi16(hi,
                           ProductsSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x * 4 + 8)), q[k]));
    }
    return _mm_packus_epi16(_mm_srai_epi16(lo, kVerticalShift), _mm_srai_epi16(hi, kVerticalShift));
}

// Where the depth test passes for pixels x to x + 3, `fresh` replaces them.
inline void StoreTestedSse2(__m128i fresh, float* depth, bool write, std::uint32_t* out) {
    const __m128 d = _mm_loadu_ps(depth);
    const __m128i pass = _mm_castps_si128(_mm_cmpge_ps(d, _mm_setzero_ps()));
    if (_mm_movemask_epi8(pass) != 0xFFFF) {
        const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
        fresh = _mm_or_si128(_mm_and_si128(pass, fresh), _mm_andnot_si128(pass, old));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), fresh);
    // Depths that are 0 already stay unwritten: no cache line is dirtied.
    if (write &&
        _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(pass, _mm_castps_si128(d)), _mm_setzero_si128())) != 0xFFFF)
        _mm_storeu_ps(depth, _mm_andnot_ps(_mm_castsi128_ps(pass), d));
}

void VerticalSse2(const std::int16_t* const* rows, const RowTaps& taps, std::uint32_t n, std::uint32_t alpha,
                  float* depth, bool write, std::uint32_t* out) {
    const __m128i extra = _mm_set1_epi32(static_cast<int>(alpha));
    __m128i q[kMaxWindow];
    for (std::uint32_t k = 0; k < taps.count; ++k)
        q[k] = _mm_set1_epi16(static_cast<std::int16_t>(taps.q[k]));
    std::uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
        const __m128i fresh = _mm_or_si128(FourPixelsSse2(rows, taps, q, x), extra);
        if (depth != nullptr)
            StoreTestedSse2(fresh, depth + x, write, out + x);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), fresh);
    }
    if (x < n) {
        // The rows hold whole blocks past the end; the target row does not.
        alignas(16) std::uint32_t rest[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_or_si128(FourPixelsSse2(rows, taps, q, x), extra));
        for (; x < n; ++x)
            if (depth == nullptr || PassDepth(depth + x, write))
                out[x] = rest[x % 4];
    }
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define RESAMPLE_AVX2 [[gnu::target("avx2"), gnu::always_inline]] inline

RESAMPLE_AVX2 __m256i Pair128(const void* low, const void* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

[[gnu::target("avx2")]] void PairTexelsAvx2(const std::uint32_t* texels, std::uint32_t n, std::int16_t* pairs) {
    std::uint32_t i = 0;
    for (; i + 5 <= n; i += 4) {
        // Texels i to i + 3 and i + 1 to i + 4, two a lane.
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(texels + i + 1)));
        // Pairs i, i + 2 | i + 1, i + 3, put back in order.
        const __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + i * kPairValues),
                            _mm256_permute2x128_si256(lo, hi, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + (i + 2) * kPairValues),
                            _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    PairTexelsFrom(texels, i, n, pairs);
}

// Columns x to x + 3 at a time: columns x and x + 2 in one register's lanes,
// x + 1 and x + 3 in the other's, so that the pack puts them in order.
template <std::uint32_t Pairs>
[[gnu::target("avx2")]] void HorizontalAvx2Of(const std::int16_t* pairs, const ColumnTaps& cols, std::int16_t* out) {
    const __m256i round = _mm256_set1_epi32(kHorizontalRound);
    const std::int32_t* start = cols.start.data();
    const auto* weight = reinterpret_cast<const __m256i*>(cols.pairWeight.data());
    const std::uint32_t n = cols.count;
    for (std::uint32_t x = 0; x < n; x += 4, weight += 2 * Pairs) {
        const std::int16_t* t0 = pairs + static_cast<std::ptrdiff_t>(start[x]) * kPairValues;
        const std::int16_t* t1 = pairs + static_cast<std::ptrdiff_t>(start[x + 1]) * kPairValues;
        const std::int16_t* t2 = pairs + static_cast<std::ptrdiff_t>(start[x + 2]) * kPairValues;
        const std::int16_t* t3 = pairs + static_cast<std::ptrdiff_t>(start[x + 3]) * kPairValues;
        __m256i a = round, b = round;
#pragma GCC unroll 4
        for (std::uint32_t p = 0; p < Pairs; ++p) {
            const std::size_t at = 2 * p * kPairValues;
            a = _mm256_add_epi32(a, _mm256_madd_epi16(Pair128(t0 + at, t2 + at), _mm256_loadu_si256(weight + 2 * p)));
            b = _mm256_add_epi32(b,
                                 _mm256_madd_epi16(Pair128(t1 + at, t3 + at), _mm256_loadu_si256(weight + 2 * p + 1)));
        }
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out + x * 4),
            _mm256_packs_epi32(_mm256_srai_epi32(a, kHorizontalShift), _mm256_srai_epi32(b, kHorizontalShift)));
    }
}

void HorizontalAvx2(const std::int16_t* pairs, const ColumnTaps& cols, std::int16_t* out) {
    using Kernel = void (*)(const std::int16_t*, const ColumnTaps&, std::int16_t*);
    static constexpr Kernel kKernels[kMaxPairs] = {HorizontalAvx2Of<1>, HorizontalAvx2Of<2>, HorizontalAvx2Of<3>,
                                                   HorizontalAvx2Of<4>};
    kKernels[cols.window / 2 - 1](pairs, cols, out);
}

// Pixels x to x + 7 of a target row of K source rows as bytes: the
// products of 16-bit lanes rounded as the plain form does.
template <std::uint32_t K>
RESAMPLE_AVX2 __m256i EightPixels(const std::int16_t* const* rows, const __m256i* q, std::uint32_t x) {
    __m256i lo = _mm256_set1_epi16(kVerticalRound), hi = lo;
#pragma GCC unroll 8
    for (std::uint32_t k = 0; k < K; ++k) {
        // (h q + 2^14) >> 15 is the rounding high multiply.
        lo = _mm256_add_epi16(
            lo, _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x * 4)), q[k]));
        hi = _mm256_add_epi16(
            hi, _mm256_mulhrs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x * 4 + 16)), q[k]));
    }
    // Bytes of pixels 0, 1, 4, 5 | 2, 3, 6, 7, put back in order.
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(_mm256_srai_epi16(lo, kVerticalShift), _mm256_srai_epi16(hi, kVerticalShift)),
        _MM_SHUFFLE(3, 1, 2, 0));
}

RESAMPLE_AVX2 void StoreTestedAvx2(__m256i fresh, float* depth, bool write, std::uint32_t* out) {
    const __m256 d = _mm256_loadu_ps(depth);
    const __m256 pass = _mm256_cmp_ps(d, _mm256_setzero_ps(), _CMP_GE_OQ);
    if (_mm256_movemask_ps(pass) != 0xFF)
        fresh = _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)), fresh,
                                   _mm256_castps_si256(pass));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), fresh);
    // Depths that are 0 already stay unwritten: no cache line is dirtied.
    if (write && !_mm256_testz_si256(_mm256_castps_si256(pass), _mm256_castps_si256(d)))
        _mm256_storeu_ps(depth, _mm256_andnot_ps(pass, d));
}

template <std::uint32_t K>
[[gnu::target("avx2")]] void VerticalAvx2Of(const std::int16_t* const* rows, const RowTaps& taps, std::uint32_t n,
                                            std::uint32_t alpha, float* depth, bool write, std::uint32_t* out) {
    const __m256i extra = _mm256_set1_epi32(static_cast<int>(alpha));
    __m256i q[K];
    for (std::uint32_t k = 0; k < K; ++k)
        q[k] = _mm256_set1_epi16(static_cast<std::int16_t>(taps.q[k]));
    std::uint32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m256i fresh = _mm256_or_si256(EightPixels<K>(rows, q, x), extra);
        if (depth != nullptr)
            StoreTestedAvx2(fresh, depth + x, write, out + x);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), fresh);
    }
    if (x < n) {
        alignas(32) std::uint32_t rest[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(rest), _mm256_or_si256(EightPixels<K>(rows, q, x), extra));
        for (; x < n; ++x)
            if (depth == nullptr || PassDepth(depth + x, write))
                out[x] = rest[x % 8];
    }
}

void VerticalAvx2(const std::int16_t* const* rows, const RowTaps& taps, std::uint32_t n, std::uint32_t alpha,
                  float* depth, bool write, std::uint32_t* out) {
    using Kernel = void (*)(const std::int16_t* const*, const RowTaps&, std::uint32_t, std::uint32_t, float*, bool,
                            std::uint32_t*);
    static constexpr Kernel kKernels[kMaxWindow] = {VerticalAvx2Of<1>, VerticalAvx2Of<2>, VerticalAvx2Of<3>,
                                                    VerticalAvx2Of<4>, VerticalAvx2Of<5>, VerticalAvx2Of<6>,
                                                    VerticalAvx2Of<7>, VerticalAvx2Of<8>};
    kKernels[taps.count - 1](rows, taps, n, alpha, depth, write, out);
}
#undef RESAMPLE_AVX2
#endif

// A source row of n texels filtered along x; `pairs` holds its texel pairs.
void FilterRow(const ResamplePass& pass, const std::uint32_t* texels, std::uint32_t n, std::int16_t* pairs,
               std::int16_t* out) {
    const ColumnTaps& cols = pass.m_columns;
#if defined(__x86_64__) || defined(__i386__)
    if (pass.m_wide) {
        PairTexelsAvx2(texels, n, pairs);
        HorizontalAvx2(pairs, cols, out);
        HorizontalApart(texels, cols, out);
        return;
    }
#endif
#if defined(__SSE2__)
    PairTexelsSse2(texels, n, pairs);
    HorizontalSse2(pairs, cols, out);
#else
    static_cast<void>(n);
    static_cast<void>(pairs);
    HorizontalPlain(texels, cols, out);
#endif
    HorizontalApart(texels, cols, out);
}

// Target row y from its source rows, through the depth test when the pass has one.
void CombineRows(const ResamplePass& pass, const std::int16_t* const* rows, const RowTaps& taps, std::int32_t y) {
    const std::uint32_t n = pass.m_columns.count;
    std::uint32_t* out = pass.m_target->Row32(static_cast<std::uint32_t>(y)) + pass.m_pixels.left;
    float* depth = pass.m_depth == nullptr
                       ? nullptr
                       : pass.m_depth->m_depth.data() + static_cast<std::size_t>(y) * pass.m_depth->m_desc.Width +
                             pass.m_pixels.left;
#if defined(__x86_64__) || defined(__i386__)
    if (pass.m_wide) {
        VerticalAvx2(rows, taps, n, pass.m_alpha, depth, pass.m_depthWrite, out);
        return;
    }
#endif
#if defined(__SSE2__)
    VerticalSse2(rows, taps, n, pass.m_alpha, depth, pass.m_depthWrite, out);
#else
    VerticalPlain(rows, taps, n, pass.m_alpha, depth, pass.m_depthWrite, out);
#endif
}

// What one band keeps: the filtered source rows it met last, and a row of
// padded texels. Per thread, so that bands on the raster workers share
// nothing.
struct ResampleScratch {
    static constexpr int kSlots = kMaxWindow + 2;
    std::vector<std::int16_t> slot[kSlots];
    std::int32_t row[kSlots];
    std::vector<std::uint32_t> texels;
    std::vector<std::int16_t> pairs;
};

const std::int16_t* SourceRow(const ResamplePass& pass, ResampleScratch& s, std::int32_t row, const RowTaps& keep) {
    for (int i = 0; i < ResampleScratch::kSlots; ++i)
        if (s.row[i] == row)
            return s.slot[i].data();
    // The slot of the lowest row this target row does not read: target rows
    // move down, so it is the one least likely to come back.
    int victim = -1;
    for (int i = 0; i < ResampleScratch::kSlots; ++i) {
        bool kept = false;
        for (std::uint32_t k = 0; k < keep.count; ++k)
            kept = kept || keep.index[k] == s.row[i];
        if (!kept && (victim < 0 || s.row[i] < s.row[victim]))
            victim = i;
    }
    s.row[victim] = row;
    const Surface& level = *pass.m_level;
    const auto* texels =
        reinterpret_cast<const std::uint32_t*>(level.m_bits.data() + static_cast<std::size_t>(row) * level.m_pitch);
    auto n = static_cast<std::uint32_t>(pass.m_levelWidth);
    if (pass.m_columns.copyRows) {
        // A window reaches past the level's last texel: it repeats.
        std::copy(texels, texels + n, s.texels.begin());
        std::fill(s.texels.begin() + n, s.texels.end(), texels[n - 1]);
        texels = s.texels.data();
        n = static_cast<std::uint32_t>(s.texels.size());
    }
    FilterRow(pass, texels, n, s.pairs.data(), s.slot[victim].data());
    return s.slot[victim].data();
}

} // namespace

namespace {

// Whether a request is the one a pass was made from. The pass's surfaces
// may be gone: only their addresses are compared, and the sizes it keeps
// with those of the live surfaces at them.
bool SameRequest(const ResampleRequest& a, const ResamplePass& pass) {
    const ResampleRequest& b = pass.m_request;
    const auto sameRect = [](const RECT& x, const RECT& y) {
        return x.left == y.left && x.top == y.top && x.right == y.right && x.bottom == y.bottom;
    };
    return a.level == b.level && a.level->m_desc.Width == pass.m_levelWidth &&
           a.level->m_desc.Height == pass.m_levelHeight && a.opaqueLevel == b.opaqueLevel && a.target == b.target &&
           a.target->m_desc.Format == pass.m_targetFormat && sameRect(a.pixels, b.pixels) && a.depth == b.depth &&
           a.depthWrite == b.depthWrite && pass.m_wide == WideVectors() && a.columnSets == b.columnSets &&
           a.rowSets == b.rowSets && a.stage->SameTaps(*b.stage);
}

} // namespace

std::shared_ptr<const ResamplePass> MakeResamplePass(ResampleRequest request,
                                                     const std::shared_ptr<const ResamplePass>& previous) {
    if (previous && SameRequest(request, *previous))
        return previous;
    const ResampleRequest& r = request;
    const ISeparableStage& stage = *r.stage;
    const std::uint32_t taps = stage.Taps();
    if (taps == 0 || taps > kMaxWindow)
        return nullptr;
    auto pass = std::make_shared<ResamplePass>();
    pass->m_level = r.level;
    pass->m_levelWidth = r.level->m_desc.Width;
    pass->m_levelHeight = r.level->m_desc.Height;
    pass->m_targetFormat = r.target->m_desc.Format;
    pass->m_target = r.target;
    pass->m_pixels = r.pixels;
    pass->m_depth = r.depth;
    pass->m_depthWrite = r.depthWrite;
    pass->m_wide = WideVectors();
    const std::int64_t width = r.level->m_desc.Width, height = r.level->m_desc.Height;
    bool unitSums = true;

    ColumnTaps& cols = pass->m_columns;
    cols.count = static_cast<std::uint32_t>(r.pixels.right - r.pixels.left);
    cols.padded = (cols.count + 7) & ~7u;
    cols.window = (taps + 1) & ~1u;
    cols.copyRows = width < cols.window;
    cols.start.assign(cols.padded, 0);
    cols.weight.assign(static_cast<std::size_t>(cols.padded) * kMaxWindow, 0);
    const std::uint32_t pairs = cols.window / 2;
    cols.pairWeight.assign(static_cast<std::size_t>(cols.padded) * pairs * kPairValues, 0);
    for (std::uint32_t x = 0; x < cols.count; ++x) {
        std::int32_t index[kMaxWindow];
        float weight[kMaxWindow];
        std::int32_t q[kMaxWindow], total = 0;
        stage.Column(&r.columnSets[static_cast<std::size_t>(x) * kMaxTexCoords], width, index, weight);
        if (!QuantizeWeights(weight, taps, q, total))
            return nullptr;
        unitSums = unitSums && total == (1 << kWeightBits);
        const std::int32_t first = *std::min_element(index, index + taps);
        const std::int32_t last = *std::max_element(index, index + taps);
        if (last - first >= static_cast<std::int32_t>(cols.window)) {
            ColumnTaps::Apart a{x, taps, {}, {}};
            std::copy(index, index + taps, a.index);
            std::copy(q, q + taps, a.q);
            cols.apart.push_back(a);
            continue;
        }
        const std::int32_t start =
            cols.copyRows ? first : std::min(first, static_cast<std::int32_t>(width - cols.window));
        cols.start[x] = start;
        std::int32_t window[kMaxWindow] = {};
        for (std::uint32_t t = 0; t < taps; ++t)
            window[index[t] - start] += q[t];
        for (std::uint32_t k = 0; k < cols.window; ++k) {
            if (std::abs(window[k]) >= 32768)
                return nullptr;
            cols.weight[static_cast<std::size_t>(x) * kMaxWindow + k] = static_cast<std::int16_t>(window[k]);
        }
        for (std::uint32_t p = 0; p < pairs; ++p)
            for (std::size_t c = 0; c < kPairValues; c += 2) {
                cols.pairWeight[PairWeightAt(x, pairs, p) + c] = static_cast<std::int16_t>(window[2 * p]);
                cols.pairWeight[PairWeightAt(x, pairs, p) + c + 1] = static_cast<std::int16_t>(window[2 * p + 1]);
            }
    }

    const auto rowCount = static_cast<std::uint32_t>(r.pixels.bottom - r.pixels.top);
    pass->m_rows.resize(rowCount);
    for (std::uint32_t y = 0; y < rowCount; ++y) {
        std::int32_t index[kMaxWindow];
        float weight[kMaxWindow];
        std::int32_t q[kMaxWindow], total = 0;
        stage.Row(&r.rowSets[static_cast<std::size_t>(y) * kMaxTexCoords], height, index, weight);
        if (!QuantizeWeights(weight, taps, q, total))
            return nullptr;
        unitSums = unitSums && total == (1 << kWeightBits);
        RowTaps& row = pass->m_rows[y];
        for (std::uint32_t t = 0; t < taps; ++t) {
            std::uint32_t k = 0;
            while (k < row.count && row.index[k] != index[t])
                ++k;
            if (k == row.count) {
                row.index[k] = index[t];
                ++row.count;
            }
            row.q[k] += q[t];
        }
        for (std::uint32_t k = 0; k < row.count; ++k)
            if (std::abs(row.q[k]) >= 32768)
                return nullptr;
    }
    // An opaque level reads alpha 255 in every texel: with weights summing
    // to one on both axes every result is 255.
    if (r.opaqueLevel && !unitSums)
        return nullptr;
    pass->m_alpha = r.opaqueLevel || r.target->m_desc.Format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
    pass->m_request = std::move(request);
    return pass;
}

void RunResamplePass(const ResamplePass& pass, std::int32_t bandTop, std::int32_t bandBottom) {
    const std::int32_t top = std::max<std::int32_t>(bandTop, pass.m_pixels.top);
    const std::int32_t bottom = std::min<std::int32_t>(bandBottom, pass.m_pixels.bottom);
    if (top >= bottom)
        return;
    static thread_local ResampleScratch scratch;
    ResampleScratch& s = scratch;
    const std::size_t values = static_cast<std::size_t>(pass.m_columns.padded) * 4;
    for (int i = 0; i < ResampleScratch::kSlots; ++i) {
        if (s.slot[i].size() < values)
            s.slot[i].resize(values);
        s.row[i] = -1;
    }
    if (pass.m_columns.copyRows)
        s.texels.resize(static_cast<std::size_t>(pass.m_levelWidth) + kMaxWindow);
    const std::size_t pairs = (static_cast<std::size_t>(pass.m_levelWidth) + kMaxWindow) * kPairValues;
    if (s.pairs.size() < pairs)
        s.pairs.resize(pairs);
    for (std::int32_t y = top; y < bottom; ++y) {
        const RowTaps& taps = pass.m_rows[static_cast<std::size_t>(y - pass.m_pixels.top)];
        const std::int16_t* rows[kMaxWindow];
        for (std::uint32_t k = 0; k < taps.count; ++k)
            rows[k] = SourceRow(pass, s, taps.index[k], taps);
        CombineRows(pass, rows, taps, y);
    }
}

} // namespace platform::gfx::detail
