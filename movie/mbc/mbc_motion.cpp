/*
 * Predicts a 16 x 16 block of 16-bit samples from a reference picture at half-pixel positions, and
 * searches for the position that predicts it best. Adding and subtracting share one position check
 * and differ only in the row arithmetic. The search walks whole-pixel positions inside a window,
 * ranking them by weighted squared error, and RefineMotion then tries the half-pixel neighbours of
 * the winner. Target and reference are borrowed and must be set first; the best position, window,
 * memo and scratch area are members, so one object serves one search at a time.
 */
#include "movie/mbc/mbc_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/codec/bit_stream.h"

#include <emmintrin.h>

namespace {

// Seventeen pixels take 68 bytes; 80 is the next multiple of 16, which keeps each scratch row
// aligned for the SSE2 loads and stores.
constexpr std::uint32_t kScratchPitch = 80;
// Room for 20 rows, of which a vertical half step uses 17.
constexpr std::uint32_t kScratchSize = 1600;

// Halves round up, so 10 and 11 give 11. _mm_avg_epu8 rounds the same way, and both forms must
// agree for the pixels to match.
inline std::uint8_t MotionAverage(std::uint8_t a, std::uint8_t b) {
    return static_cast<std::uint8_t>((a + b + 1) >> 1);
}

// Copies the 16 or 17 rows of 16 or 17 pixels that a phase needs, then
// averages in place: horizontally (each pixel with its right neighbour as it
// was before the pass), then vertically.
void FetchPlain(std::uint8_t* scratch, const std::uint8_t* reference, std::uint32_t pitch, std::uint32_t phase) {
    // Bit 0 of the phase is a half step to the right and bit 1 a half step down; each needs one
    // more column or row. Phase 3 therefore fetches 17 x 17 pixels.
    const std::uint32_t columns = 16 + (phase & 1);
    const std::uint32_t rows = 16 + (phase >> 1);
    for (std::uint32_t j = 0; j < rows; ++j)
        std::memcpy(scratch + j * kScratchPitch, reference + std::uint64_t{j} * pitch, columns * 4);
    // All fetched rows are averaged, the 17th too, because the vertical pass below uses it as a
    // neighbour.
    if ((phase & 1) != 0)
        for (std::uint32_t j = 0; j < rows; ++j) {
            std::uint8_t* row = scratch + j * kScratchPitch;
            for (std::uint32_t i = 0; i < 64; ++i)
                row[i] = MotionAverage(row[i], row[i + 4]);
        }
    // Going downwards, the row below still holds its horizontal result when it is read; the
    // reverse order would average twice.
    if ((phase & 2) != 0)
        for (std::uint32_t j = 0; j < 16; ++j) {
            std::uint8_t* row = scratch + j * kScratchPitch;
            for (std::uint32_t i = 0; i < 64; ++i)
                row[i] = MotionAverage(row[i], row[i + kScratchPitch]);
        }
}

// Averages across while copying, so only 64 bytes a row are written. The shifted load at k = 48
// reads up to byte 67, the 17th pixel.
void FetchSse2(std::uint8_t* scratch, const std::uint8_t* reference, std::uint32_t pitch, std::uint32_t phase) {
    const std::uint32_t rows = 16 + (phase >> 1);
    for (std::uint32_t j = 0; j < rows; ++j) {
        const std::uint8_t* src = reference + std::uint64_t{j} * pitch;
        std::uint8_t* dst = scratch + j * kScratchPitch;
        for (std::uint32_t k = 0; k < 64; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            if ((phase & 1) != 0)
                v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + 4)));
            _mm_store_si128(reinterpret_cast<__m128i*>(dst + k), v);
        }
    }
    if ((phase & 2) != 0)
        for (std::uint32_t j = 0; j < 16; ++j) {
            std::uint8_t* row = scratch + j * kScratchPitch;
            for (std::uint32_t k = 0; k < 64; k += 16) {
                auto* p = reinterpret_cast<__m128i*>(row + k);
                *p = _mm_avg_epu8(_mm_load_si128(p),
                                  _mm_load_si128(reinterpret_cast<__m128i*>(row + k + kScratchPitch)));
            }
        }
}

template <bool Add>
void ApplyPlain(std::int16_t* target, const std::uint8_t* reference, std::uint32_t pitch, std::uint32_t phase,
                std::uint8_t* scratch) {
    FetchPlain(scratch, reference, pitch, phase);
    for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint8_t* p = scratch + j * kScratchPitch;
        std::int16_t* t = target + j * 64;
        for (std::uint32_t i = 0; i < 64; ++i) {
            // The unsigned 16-bit step makes an overflowing sum wrap, as _mm_add_epi16 and
            // _mm_sub_epi16 do. Clamping is left to the store into the picture.
            const auto v = static_cast<std::uint16_t>(t[i]);
            t[i] = static_cast<std::int16_t>(Add ? v + p[i] : v - p[i]);
        }
    }
}

// Sixteen prediction bytes are widened into two vectors of eight samples. The target must be
// 16-byte aligned.
template <bool Add> inline void ApplyVector(std::int16_t* t, __m128i prediction) {
    const __m128i zero = _mm_setzero_si128();
    auto* lo = reinterpret_cast<__m128i*>(t);
    auto* hi = lo + 1;
    const __m128i a = _mm_unpacklo_epi8(prediction, zero);
    const __m128i b = _mm_unpackhi_epi8(prediction, zero);
    if (Add) {
        _mm_store_si128(lo, _mm_add_epi16(_mm_load_si128(lo), a));
        _mm_store_si128(hi, _mm_add_epi16(_mm_load_si128(hi), b));
    } else {
        _mm_store_si128(lo, _mm_sub_epi16(_mm_load_si128(lo), a));
        _mm_store_si128(hi, _mm_sub_epi16(_mm_load_si128(hi), b));
    }
}

// Straight from the reference: phase 3 keeps the horizontal averages of the
// row above in registers, the same values the scratch area would hold.
template <bool Add>
void ApplySse2(std::int16_t* target, const std::uint8_t* reference, std::uint32_t pitch, std::uint32_t phase,
               std::uint8_t*) {
    if (phase == 3) {
        const auto across = [](const std::uint8_t* src) {
            return _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4)));
        };
        __m128i above[4];
        for (std::uint32_t k = 0; k < 4; ++k)
            above[k] = across(reference + k * 16);
        for (std::uint32_t j = 0; j < 16; ++j) {
            // Each source row is averaged across once and then serves as the lower row here and
            // the upper row of the next pass, so 17 rows are averaged instead of 32.
            const std::uint8_t* src = reference + std::uint64_t{j + 1} * pitch;
            for (std::uint32_t k = 0; k < 4; ++k) {
                const __m128i below = across(src + k * 16);
                ApplyVector<Add>(target + j * 64 + k * 16, _mm_avg_epu8(above[k], below));
                above[k] = below;
            }
        }
        return;
    }
    // The distance to the second pixel of the average: 4 bytes for the right neighbour, one pitch
    // for the pixel below. Phase 0 takes no average and ignores it.
    const std::uint32_t step = phase == 1 ? 4 : phase == 2 ? pitch : 0;
    for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint8_t* src = reference + std::uint64_t{j} * pitch;
        for (std::uint32_t k = 0; k < 64; k += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
            if (phase != 0)
                v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k + step)));
            ApplyVector<Add>(target + j * 64 + k, v);
        }
    }
}

// Clamps where a plain cast would drop the high bits and make a very bad match look like a good
// one.
inline std::uint32_t Saturate32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// Despite the name, the result is the sum of squared deviations from the mean, not divided by the
// 256 samples. That puts it on the same scale as the sums of squared errors it is compared with.
void VariancePlain(const std::int16_t* target, std::uint32_t* out) {
    for (std::uint32_t c = 0; c < 4; ++c) {
        std::int64_t sum = 0;
        for (std::uint32_t i = 0; i < 256; ++i)
            sum += target[i * 4 + c];
        // Rounds to the nearest integer: a sum of 2688, 10.5 a sample, gives (2688 + 128) >> 8 =
        // 11.
        const std::int64_t mean = (sum + 128) >> 8;
        std::uint64_t squares = 0;
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::int64_t d = target[i * 4 + c] - mean;
            squares += static_cast<std::uint64_t>(d * d);
        }
        out[c] = Saturate32(squares);
    }
}

void ErrorPlain(const std::int16_t* target, const std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t* out) {
    std::uint64_t sums[4] = {};
    for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint8_t* p = pixels + std::uint64_t{j} * pitch;
        const std::int16_t* t = target + j * 64;
        for (std::uint32_t i = 0; i < 64; ++i) {
            const std::int64_t d = std::int64_t{t[i]} - p[i];
            // Samples lie channel after channel, so the low two bits of the index are the channel.
            // Sums are 64 bits wide because 256 squares of 16-bit differences can exceed 32 bits.
            sums[i & 3] += static_cast<std::uint64_t>(d * d);
        }
    }
    for (std::uint32_t c = 0; c < 4; ++c)
        out[c] = Saturate32(sums[c]);
}

// The four channels of one pixel as 32-bit lanes.
inline __m128i WidenSamples(const std::int16_t* p) {
    // Each sample is doubled into both halves of a 32-bit lane; the arithmetic shift then drops
    // the lower copy and extends the sign.
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
}

inline __m128i WidenBytes(const std::uint8_t* p) {
    std::int32_t v;
    // The copy reads exactly four bytes at any alignment, so the last pixel of a picture is not
    // overrun.
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// Exact 64-bit sums of squares: channels 0 and 2 in even, 1 and 3 in odd.
inline void AddSquares(__m128i d, __m128i& even, __m128i& odd) {
    // _mm_mul_epu32 is unsigned, so the absolute value comes first: with sign = -1, -3 becomes (-3
    // ^ -1) + 1 = 3, whose square is 9.
    const __m128i sign = _mm_srai_epi32(d, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
    even = _mm_add_epi64(even, _mm_mul_epu32(magnitude, magnitude));
    // The multiply only looks at lanes 0 and 2; the shift moves lanes 1 and 3 into their place.
    const __m128i high = _mm_srli_epi64(magnitude, 32);
    odd = _mm_add_epi64(odd, _mm_mul_epu32(high, high));
}

inline void StoreSquares(__m128i even, __m128i odd, std::uint32_t* out) {
    std::uint64_t e[2], o[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(e), even);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), odd);
    // The two accumulators are interleaved back into channel order.
    out[0] = Saturate32(e[0]);
    out[1] = Saturate32(o[0]);
    out[2] = Saturate32(e[1]);
    out[3] = Saturate32(o[1]);
}

void VarianceSse2(const std::int16_t* target, std::uint32_t* out) {
    __m128i sum = _mm_setzero_si128();
    for (std::uint32_t i = 0; i < 256; ++i)
        sum = _mm_add_epi32(sum, WidenSamples(target + i * 4));
    // Matches the plain rounding. The 32-bit sum cannot overflow, as 256 samples of at most 32768
    // in magnitude reach no more than 2^23.
    const __m128i mean = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(128)), 8);
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (std::uint32_t i = 0; i < 256; ++i)
        AddSquares(_mm_sub_epi32(WidenSamples(target + i * 4), mean), even, odd);
    StoreSquares(even, odd, out);
}

void ErrorSse2(const std::int16_t* target, const std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t* out) {
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint8_t* p = pixels + std::uint64_t{j} * pitch;
        const std::int16_t* t = target + j * 64;
        for (std::uint32_t i = 0; i < 16; ++i)
            AddSquares(_mm_sub_epi32(WidenSamples(t + i * 4), WidenBytes(p + i * 4)), even, odd);
    }
    StoreSquares(even, odd, out);
}

// Search patterns.
constexpr int kDiamond[4][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};
// A ring that Step multiplies by a scale: at scale 5 the point {4, 2} lies 20 pixels across and 10
// down.
constexpr int kWide[16][2] = {{4, 2},   {4, 1},   {4, 0},  {4, -1}, {4, -2}, {2, -3}, {0, -4}, {-2, -3},
                              {-4, -2}, {-4, -1}, {-4, 0}, {-4, 1}, {-4, 2}, {-2, 3}, {0, 4},  {2, 3}};
constexpr int kHexagon[6][2] = {{0, 2}, {1, -2}, {-1, -2}, {0, -2}, {-1, 2}, {1, 2}};
// In half pixels, unlike the whole-pixel patterns above.
constexpr int kHalfSteps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

} // namespace

// Starts with the plain functions, which SetCpuFeatures may replace. The size is rounded down to
// whole macroblocks, and the reference's pitch follows from the rounded width.
CMbcMotionCompensator::CMbcMotionCompensator(std::uint32_t width16, std::uint32_t height16, std::uint32_t range,
                                             bool searchMemo)
    : m_hasMemo(searchMemo), m_width16(width16 & ~15u), m_height16(height16 & ~15u), m_pitch(m_width16 * 4),
      m_range(range), m_subtract(ApplyPlain<false>), m_add(ApplyPlain<true>), m_fetch(FetchPlain),
      m_variance(VariancePlain), m_error(ErrorPlain) {
    m_scratch = static_cast<std::uint8_t*>(AllocAligned16(&m_scratchRaw, kScratchSize));
    if (m_scratch != nullptr)
        std::memset(m_scratch, 0, kScratchSize);
}

CMbcMotionCompensator::~CMbcMotionCompensator() {
    std::free(m_scratchRaw);
}

bool CMbcMotionCompensator::SetCpuFeatures(std::uint32_t features) {
    const bool sse2 = (features & 0x20) != 0;
    m_subtract = sse2 ? ApplySse2<false> : ApplyPlain<false>;
    m_add = sse2 ? ApplySse2<true> : ApplyPlain<true>;
    m_fetch = sse2 ? FetchSse2 : FetchPlain;
    m_variance = sse2 ? VarianceSse2 : VariancePlain;
    m_error = sse2 ? ErrorSse2 : ErrorPlain;
    return true;
}

// The copy takes over the settings and chosen functions but has its own scratch area and memo.
// Target and reference are not handed on and must be set on the copy.
std::unique_ptr<CMbcMotionCompensator> CMbcMotionCompensator::Clone() const {
    auto copy = std::make_unique<CMbcMotionCompensator>(m_width16, m_height16, m_range, m_hasMemo);
    copy->m_subtract = m_subtract;
    copy->m_add = m_add;
    copy->m_fetch = m_fetch;
    copy->m_variance = m_variance;
    copy->m_error = m_error;
    return copy;
}

bool CMbcMotionCompensator::Apply(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy,
                                  ApplyFunction function) {
    // The size test comes first because m_width16 - 16 below would wrap for a smaller picture.
    if (m_target == nullptr || m_reference == nullptr || m_scratch == nullptr || m_width16 < 16 || m_height16 < 16)
        return false;
    // Unsigned on purpose: a position left of or above the picture is huge.
    const std::uint32_t hx = 2 * x + static_cast<std::uint32_t>(dx);
    const std::uint32_t hy = 2 * y + static_cast<std::uint32_t>(dy);
    // With x = 0 and dx = -1, hx is 0xFFFFFFFF and hx >> 1 is 0x7FFFFFFF, so this one comparison
    // also refuses positions left of or above the picture. The target is then untouched.
    if ((hx >> 1) >= m_width16 - 16 || (hy >> 1) >= m_height16 - 16)
        return false;
    // For hx = 5 and hy = 6 the block starts at pixel (2, 3) with phase 1, a half step to the
    // right only.
    const std::uint32_t phase = (hx & 1) + 2 * (hy & 1);
    function(m_target, m_reference + std::uint64_t{hy >> 1} * m_pitch + std::uint64_t{hx >> 1} * 4, m_pitch, phase,
             m_scratch);
    return true;
}

bool CMbcMotionCompensator::AddPrediction(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy) {
    return Apply(x, y, dx, dy, m_add);
}

bool CMbcMotionCompensator::SubtractPrediction(std::uint32_t x, std::uint32_t y, std::int32_t dx, std::int32_t dy) {
    return Apply(x, y, dx, dy, m_subtract);
}

bool CMbcMotionCompensator::BlockVariance(std::uint32_t* out) {
    if (m_target == nullptr || out == nullptr)
        return false;
    m_variance(m_target, out);
    return true;
}

bool CMbcMotionCompensator::ErrorOf(const std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t* out) const {
    m_error(m_target, pixels, pitch, out);
    return true;
}

bool CMbcMotionCompensator::FullPelError(std::uint32_t x, std::uint32_t y, std::uint32_t* out) {
    if (m_target == nullptr || m_reference == nullptr || out == nullptr)
        return false;
    // The sum is taken in 64 bits so that a huge x cannot wrap to a small one and pass.
    if (std::uint64_t{x} + 16 > m_width16 || std::uint64_t{y} + 16 > m_height16)
        return false;
    return ErrorOf(m_reference + std::uint64_t{y} * m_pitch + std::uint64_t{x} * 4, m_pitch, out);
}

bool CMbcMotionCompensator::HalfPelError(std::uint32_t hx, std::uint32_t hy, std::uint32_t* out) {
    if (m_target == nullptr || m_reference == nullptr || m_scratch == nullptr || out == nullptr)
        return false;
    const std::uint64_t px = hx >> 1;
    const std::uint64_t py = hy >> 1;
    // An odd coordinate needs a 17th column or row. In a picture 64 pixels wide hx = 96 just fits,
    // as 48 + 16 = 64, but hx = 97 needs 65 and is refused.
    if (px + 16 + (hx & 1) > m_width16 || py + 16 + (hy & 1) > m_height16)
        return false;
    const std::uint32_t phase = (hx & 1) + 2 * (hy & 1);
    m_fetch(m_scratch, m_reference + py * m_pitch + px * 4, m_pitch, phase);
    // The interpolated block is in the scratch area now, so its pitch applies and not the
    // picture's.
    return ErrorOf(m_scratch, kScratchPitch, out);
}

// The position must lie inside the picture: a refused measurement would leave the errors at zero,
// the lowest possible cost. The search window keeps to this.
std::uint64_t CMbcMotionCompensator::Cost(std::uint32_t x, std::uint32_t y) {
    std::uint32_t errors[4] = {};
    FullPelError(x, y, errors);
    std::uint64_t cost = 0;
    for (std::uint32_t c = 0; c < 4; ++c)
        cost += std::uint64_t{m_weights[c]} * errors[c];
    return cost;
}

void CMbcMotionCompensator::ClearMemo() {
    for (auto& bucket : m_memo)
        bucket.clear();
}

// Asks and records in one call: the first query for a position returns false and stores it.
// Without the memo positions are only measured again; the outcome is the same, since a position
// already measured cannot beat the best cost.
bool CMbcMotionCompensator::Visited(std::uint32_t x, std::uint32_t y) {
    if (!m_hasMemo)
        return false;
    // The key is unique while both coordinates stay below 65536. Position (5, 3) has key
    // 0x00030005 and goes to bucket (5 ^ 15) & 15 = 10.
    const std::uint32_t key = (y << 16) | (x & 0xFFFF);
    auto& bucket = m_memo[(x ^ (y * 5)) & 15];
    if (std::find(bucket.begin(), bucket.end(), key) != bucket.end())
        return true;
    bucket.push_back(key);
    return false;
}

// Measures the whole pattern around a centre, moves to the best point and repeats from there.
// Returns false once the cost falls below the budget, which ends the search, and true when the
// next stage should go on. A moveLimit of 0 means no limit.
bool CMbcMotionCompensator::Step(const int (*pattern)[2], int count, int scales, int moveLimit, bool aroundStart) {
    for (int moves = 0;;) {
        // aroundStart puts the first pass around the start position, but a point must still beat
        // the best cost found so far.
        const auto cx = static_cast<std::int64_t>(aroundStart && moves == 0 ? m_startX : m_bestX);
        const auto cy = static_cast<std::int64_t>(aroundStart && moves == 0 ? m_startY : m_bestY);
        std::uint64_t bestCost = m_bestCost;
        std::uint32_t bestX = m_bestX;
        std::uint32_t bestY = m_bestY;
        for (int s = 1; s <= scales; ++s)
            for (int k = 0; k < count; ++k) {
                const std::int64_t nx = cx + pattern[k][0] * s;
                const std::int64_t ny = cy + pattern[k][1] * s;
                // Coordinates are signed 64-bit here, so one step left of 0 is -1 and falls
                // outside the window instead of wrapping.
                if (nx < m_left || nx > m_right || ny < m_top || ny > m_bottom)
                    continue;
                const auto ux = static_cast<std::uint32_t>(nx);
                const auto uy = static_cast<std::uint32_t>(ny);
                if (Visited(ux, uy))
                    continue;
                const std::uint64_t cost = Cost(ux, uy);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestX = ux;
                    bestY = uy;
                }
            }
        // Only a strictly lower cost counts as a move. The cost thus falls with each pass, so the
        // loop ends even without a limit and equal costs cannot make it circle.
        if (bestCost >= m_bestCost)
            return true;
        m_bestCost = bestCost;
        m_bestX = bestX;
        m_bestY = bestY;
        if (m_bestCost < m_budget)
            return false;
        // Moves are counted only when there is a limit. A call with aroundStart needs one, or each
        // pass would centre on the start again.
        if (moveLimit != 0 && ++moves >= moveLimit)
            return true;
    }
}

namespace {

std::uint64_t WeightedSum(const std::uint32_t* values, const std::uint32_t* weights) {
    std::uint64_t sum = 0;
    for (int c = 0; c < 4; ++c)
        sum += std::uint64_t{weights[c]} * values[c];
    return sum;
}

} // namespace

// Returns true when the best cost came below the budget. Whether there is a usable position at all
// is told by m_found, which is set as soon as the start has been measured.
bool CMbcMotionCompensator::Search(std::uint32_t x, std::uint32_t y, const std::uint32_t* weights,
                                   std::uint64_t activity, std::uint32_t effort, std::uint32_t range) {
    if (m_width16 < 16 || m_height16 < 16)
        return false;
    // The window is clipped to block positions inside the picture. In a picture 96 wide, x = 72
    // with range 16 gives left 56 and right min(88, 80) = 80.
    m_left = x > range ? x - range : 0;
    m_top = y > range ? y - range : 0;
    m_right = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{x} + range, m_width16 - 16));
    m_bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y} + range, m_height16 - 16));
    // An empty window, or a start outside it.
    if (m_left > m_right || m_top > m_bottom || x > m_right || y > m_bottom)
        return false;
    m_weights = weights;
    // A cost below this is good enough to stop at. Activity 40000 with effort 2 gives max(30000,
    // 512) = 30000, so a larger effort value ends the search sooner on flat blocks.
    m_budget = std::max<std::uint64_t>(3 * activity / 4, std::uint64_t{effort} * 256);
    // Positions remembered from the previous block would otherwise be skipped without being
    // measured for this one.
    ClearMemo();
    m_startX = m_bestX = x;
    m_startY = m_bestY = y;
    // Only records the start, so that the patterns do not measure it twice.
    Visited(x, y);
    m_bestCost = Cost(x, y);
    m_found = true;
    if (m_bestCost < m_budget)
        return true;
    // First a short walk of at most four one-pixel moves, enough when the start is already close.
    if (!Step(kDiamond, 4, 1, 4))
        return true;
    // A match that is still poor gets one wide pass of 16 points at five scales, 80 positions
    // around the start, to get out of a local minimum the walk may have settled in.
    if (m_bestCost > std::max<std::uint64_t>(activity / 4, 384) && !Step(kWide, 16, 5, 1, true))
        return true;
    if (m_bestCost > std::max<std::uint64_t>(activity / 8, 256) && !Step(kHexagon, 6, 1, 0))
        return true;
    // The last walk has no move limit: unless it drops below the budget first, it stops where none
    // of the four neighbours in the window is better.
    if (!Step(kDiamond, 4, 1, 0))
        return true;
    return m_bestCost < m_budget;
}

bool CMbcMotionCompensator::EstimateMotion(std::uint32_t x, std::uint32_t y, const std::uint32_t* weights,
                                           std::uint32_t effort) {
    m_found = false;
    if (m_target == nullptr || m_reference == nullptr || weights == nullptr)
        return false;
    std::uint32_t variance[4] = {};
    // The block's own weighted variance is the yardstick for the search: a busy block is allowed a
    // larger error than a flat one.
    BlockVariance(variance);
    return Search(x, y, weights, WeightedSum(variance, weights), effort, m_range);
}

bool CMbcMotionCompensator::MeasureActivity(MbcMotionSearch* search) {
    if (m_target == nullptr || search == nullptr)
        return false;
    return BlockVariance(search->activity);
}

bool CMbcMotionCompensator::RefineMotion(MbcMotionSearch* search) {
    m_found = false;
    if (m_target == nullptr || m_reference == nullptr || search == nullptr)
        return false;
    // An activity of 0xFFFFFFFF in channel 0 means not measured yet, so a caller can measure once
    // and refine several times. A variance that saturates to that value is simply measured again.
    if (search->activity[0] == 0xFFFFFFFFu && !MeasureActivity(search))
        return false;
    const std::uint32_t range = search->range != 0 ? search->range : m_range;
    // The return value only tells whether the budget was met; a position above it is still
    // refined, so m_found decides below.
    Search(search->x, search->y, search->weights, WeightedSum(search->activity, search->weights), 0, range);
    if (!m_found)
        return false;
    std::uint32_t best[4] = {};
    // The search keeps only the weighted cost, so the errors of each channel are measured again
    // for the result.
    FullPelError(m_bestX, m_bestY, best);
    std::uint64_t bestCost = WeightedSum(best, search->weights);
    std::uint32_t bestHx = 2 * m_bestX;
    std::uint32_t bestHy = 2 * m_bestY;
    // The centre stays fixed while the best position changes, so the loop tries the eight
    // neighbours of one whole-pixel position and does not walk on.
    const std::uint32_t centreX = bestHx;
    const std::uint32_t centreY = bestHy;
    for (const auto& step : kHalfSteps) {
        const std::int64_t hx = std::int64_t{centreX} + step[0];
        const std::int64_t hy = std::int64_t{centreY} + step[1];
        // The window is in whole pixels, hence the doubling. It also keeps the half-pixel block
        // from needing a column or row beyond the picture.
        if (hx < std::int64_t{m_left} * 2 || hx > std::int64_t{m_right} * 2 || hy < std::int64_t{m_top} * 2 ||
            hy > std::int64_t{m_bottom} * 2)
            continue;
        std::uint32_t errors[4] = {};
        if (!HalfPelError(static_cast<std::uint32_t>(hx), static_cast<std::uint32_t>(hy), errors))
            continue;
        const std::uint64_t cost = WeightedSum(errors, search->weights);
        // On a tie the whole-pixel position, or the earlier half step, is kept.
        if (cost < bestCost) {
            bestCost = cost;
            bestHx = static_cast<std::uint32_t>(hx);
            bestHy = static_cast<std::uint32_t>(hy);
            std::memcpy(best, errors, sizeof(best));
        }
    }
    // The vector is in half pixels relative to the block, as AddPrediction expects: for x = 32 and
    // a best hx of 61, dx is 61 - 64 = -3.
    search->dx = static_cast<std::int16_t>(static_cast<std::int64_t>(bestHx) - 2 * std::int64_t{search->x});
    search->dy = static_cast<std::int16_t>(static_cast<std::int64_t>(bestHy) - 2 * std::int64_t{search->y});
    std::memcpy(search->errors, best, sizeof(best));
    return true;
}
