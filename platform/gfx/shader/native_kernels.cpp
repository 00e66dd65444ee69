// The resamplers' kernels and the table of registered built-in programs.
// Each kernel follows its program instruction by instruction: the same
// products, sums, rounding steps and sampler calls as the interpreter, four
// lanes at a time, without decoding operands on every pixel.

#include "platform/gfx/shader/native_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/gfx/shader/shader_run.h"

namespace platform::gfx::shader {
namespace {

constexpr int kLanes = 4;

struct Registered {
    BuiltinPixelProgram which;
    std::vector<std::uint32_t> tokens;
};

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}

std::vector<Registered>& Table() {
    static std::vector<Registered> table;
    return table;
}

// As the interpreter's rcp.
float Rcp(float x) {
    return x == 1.0f ? 1.0f : x == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / x;
}

float Frc(float x) {
    return x - std::floor(x);
}

// As the interpreter's _sat and its final clean-up of the outputs.
float Saturate(float f) {
    return f == f ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
}

float Clean(float f) {
    if (!(f == f))
        return 0.0f;
    return std::clamp(f, -1e30f, 1e30f);
}

float Comp(const Float4& f, int c) {
    return c == 0 ? f.x : c == 1 ? f.y : c == 2 ? f.z : f.w;
}

void Finish(const float out[4][kLanes], const PixelQuad& quad, PixelQuadResult& result) {
    for (int l = 0; l < kLanes; ++l) {
        result.color[l] = {Clean(Saturate(out[0][l])), Clean(Saturate(out[1][l])), Clean(Saturate(out[2][l])),
                           Clean(Saturate(out[3][l]))};
        result.depth[l] = Clean(quad.depth[l]);
    }
    result.depthWritten = false;
    result.killMask = 0;
}

// Lanczos-3 weights of one fraction f, taps -2 to +3, as the program
// computes them from its constants c2, c4-c7, c9 and c10.
void LanczosWeightsOf(const float* k, float f, float w[6]) {
    const float* c2 = k + 8;
    const float* c4 = k + 16;
    const float* c5 = k + 20;
    const float* c6 = k + 24;
    const float* c7 = k + 28;
    const float* c9 = k + 36;
    const float* c10 = k + 40;
    const float a = f * c4[0], b = f * c4[1];
    const float sinA = std::sin(a);
    const float cosB = std::cos(b), sinB = std::sin(b);
    float r4[4], r5[2], r6[4], r7[2], r8[4], r9[2];
    for (int c = 0; c < 4; ++c) {
        r4[c] = c5[c] * cosB;
        r4[c] = c6[c] * sinB + r4[c];
        r4[c] = r4[c] * c7[c];
        r4[c] = r4[c] * sinA;
        r4[c] = r4[c] * c4[2];
    }
    for (int c = 0; c < 2; ++c) {
        r5[c] = c9[c] * cosB;
        r5[c] = c9[2 + c] * sinB + r5[c];
        r5[c] = r5[c] * c7[c];
        r5[c] = r5[c] * sinA;
        r5[c] = r5[c] * c4[2];
    }
    for (int c = 0; c < 4; ++c) {
        r6[c] = c2[c] + -f;
        r6[c] = r6[c] * r6[c];
        r8[c] = Rcp(r6[c]);
    }
    for (int c = 0; c < 2; ++c) {
        r7[c] = c10[c] + -f;
        r7[c] = r7[c] * r7[c];
        r9[c] = Rcp(r7[c]);
    }
    for (int c = 0; c < 4; ++c) {
        r4[c] = r4[c] * r8[c];
        r4[c] = -r6[c] >= 0.0f ? c4[3] : r4[c];
    }
    for (int c = 0; c < 2; ++c) {
        r5[c] = r5[c] * r9[c];
        r5[c] = -r7[c] >= 0.0f ? c4[3] : r5[c];
    }
    float sum = 0.0f;
    for (int c = 0; c < 4; ++c)
        sum += r4[c] * c4[3];
    sum = sum + r5[0];
    sum = sum + r5[1];
    sum = Rcp(sum);
    for (int c = 0; c < 4; ++c)
        w[c] = r4[c] * sum;
    for (int c = 0; c < 2; ++c)
        w[4 + c] = r5[c] * sum;
}

// The weights of fractions met before, per thread: a scaling draw meets the
// same few thousand fractions on every row, and each costs three sines.
// Keyed by the fraction's bits and checked against the constants the
// weights were made from.
class LanczosWeightCache {
public:
    void Weights(const float* k, const float f[kLanes], float w[6][kLanes]) {
        if (!m_stamped || std::memcmp(m_stamp, k + kFirst, sizeof m_stamp) != 0) {
            std::memcpy(m_stamp, k + kFirst, sizeof m_stamp);
            m_stamped = true;
            if (++m_generation == 0) { // wrapped: old entries could pass for new ones
                for (auto& e : m_entries)
                    e.generation = 0;
                m_generation = 1;
            }
        }
        for (int l = 0; l < kLanes; ++l) {
            std::uint32_t bits;
            std::memcpy(&bits, &f[l], 4);
            Entry& e = m_entries[(bits * 2654435761u) >> (32 - kBits)];
            if (e.generation != m_generation || e.bits != bits) {
                LanczosWeightsOf(k, f[l], e.w);
                e.bits = bits;
                e.generation = m_generation;
            }
            for (int c = 0; c < 6; ++c)
                w[c][l] = e.w[c];
        }
    }

private:
    static constexpr int kBits = 12;
    static constexpr int kFirst = 8; // c2 to c10
    struct Entry {
        std::uint32_t bits = 0;
        std::uint32_t generation = 0;
        float w[6] = {};
    };
    float m_stamp[36] = {};
    bool m_stamped = false;
    std::uint32_t m_generation = 0;
    Entry m_entries[1 << kBits];
};

void LanczosWeights(const float* k, const float f[kLanes], float w[6][kLanes]) {
    static thread_local LanczosWeightCache cache;
    cache.Weights(k, f, w);
}

// Direct fetches: the rasteriser's point and linear sampling of a clamped
// 32-bit level, the same integer steps, so the same texels come out.

double ClampedPosition(double v) {
    return std::clamp(v, -1073741824.0, 1073741824.0);
}

// floor() of a clamped position; a NaN position is texel 0.
std::int64_t FloorPosition(double v) {
    if (!(v == v))
        return 0;
    const auto i = static_cast<std::int64_t>(v);
    return i - (v < static_cast<double>(i) ? 1 : 0);
}

std::int64_t ClampIndex(std::int64_t i, std::int64_t size) {
    return i < 0 ? 0 : i >= size ? size - 1 : i;
}

// Where one coordinate lands on one axis: the byte offset of the texel
// (point) or of the two texels and the 8-bit fraction between them (linear).
struct AxisTap {
    std::size_t a = 0, b = 0;
    std::uint32_t f = 0;
};

AxisTap Locate(float c, std::int64_t size, bool linear, std::size_t stride) {
    AxisTap t;
    if (!linear) {
        const std::int64_t i =
            ClampIndex(FloorPosition(ClampedPosition(static_cast<double>(c) * static_cast<double>(size))), size);
        t.a = static_cast<std::size_t>(i) * stride;
        return t;
    }
    const std::int64_t p =
        FloorPosition(ClampedPosition((static_cast<double>(c) * static_cast<double>(size) - 0.5) * 256.0) + 0.5);
    t.a = static_cast<std::size_t>(ClampIndex(p >> 8, size)) * stride;
    t.b = static_cast<std::size_t>(ClampIndex((p >> 8) + 1, size)) * stride;
    t.f = static_cast<std::uint32_t>(p & 255);
    return t;
}

inline std::uint32_t Word(const std::uint8_t* bits, std::size_t offset, std::uint32_t alpha) {
    std::uint32_t v;
    std::memcpy(&v, bits + offset, 4);
    return v | alpha;
}

inline std::uint32_t Fetch(const DirectTexture& tex, std::uint32_t alpha, const AxisTap& u, const AxisTap& v) {
    if (!tex.linear)
        return Word(tex.bits, u.a + v.a, alpha);
    const std::uint32_t c00 = Word(tex.bits, u.a + v.a, alpha), c10 = Word(tex.bits, u.b + v.a, alpha);
    const std::uint32_t c01 = Word(tex.bits, u.a + v.b, alpha), c11 = Word(tex.bits, u.b + v.b, alpha);
    const std::uint32_t w00 = (256 - u.f) * (256 - v.f), w10 = u.f * (256 - v.f), w01 = (256 - u.f) * v.f,
                        w11 = u.f * v.f;
    std::uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
        const int s = i * 8;
        const std::uint32_t sum =
            (c00 >> s & 255) * w00 + (c10 >> s & 255) * w10 + (c01 >> s & 255) * w01 + (c11 >> s & 255) * w11;
        out |= ((sum + 32768) >> 16) << s;
    }
    return out;
}

// Four channels r, g, b, a of one pixel; separate multiplies and adds, each
// rounded as the interpreter's scalar ones are.
#if defined(__SSE2__)
struct Rgba {
    __m128 v;
};

Rgba Unit(std::uint32_t texel) {
    const __m128i zero = _mm_setzero_si128();
    __m128i c = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(texel)), zero), zero);
    c = _mm_shuffle_epi32(c, _MM_SHUFFLE(3, 0, 1, 2)); // b g r a to r g b a
    return {_mm_div_ps(_mm_cvtepi32_ps(c), _mm_set1_ps(255.0f))};
}

Rgba Mul(Rgba a, float w) {
    return {_mm_mul_ps(a.v, _mm_set1_ps(w))};
}

Rgba MulAdd(Rgba a, float w, Rgba sum) {
    return {_mm_add_ps(_mm_mul_ps(a.v, _mm_set1_ps(w)), sum.v)};
}

void Store(Rgba a, float out[4][kLanes], int lane) {
    alignas(16) float f[4];
    _mm_store_ps(f, a.v);
    for (int c = 0; c < 4; ++c)
        out[c][lane] = f[c];
}
#else
struct Rgba {
    float v[4];
};

Rgba Unit(std::uint32_t texel) {
    return {{static_cast<float>(texel >> 16 & 255) / 255.0f, static_cast<float>(texel >> 8 & 255) / 255.0f,
             static_cast<float>(texel & 255) / 255.0f, static_cast<float>(texel >> 24) / 255.0f}};
}

Rgba Mul(Rgba a, float w) {
    for (auto& f : a.v)
        f = f * w;
    return a;
}

Rgba MulAdd(Rgba a, float w, Rgba sum) {
    for (int c = 0; c < 4; ++c)
        sum.v[c] = a.v[c] * w + sum.v[c];
    return sum;
}

void Store(Rgba a, float out[4][kLanes], int lane) {
    for (int c = 0; c < 4; ++c)
        out[c][lane] = a.v[c];
}
#endif

// The last coordinate located on one axis: the resamplers' taps repeat
// their coordinates from row to row and tap to tap. Compared by bits, so a
// NaN or a signed zero is never taken for another value.
class AxisMemo {
public:
    AxisMemo(std::int64_t size, bool linear, std::size_t stride) : m_size(size), m_stride(stride), m_linear(linear) {}
    const AxisTap& At(float c) {
        std::uint32_t bits;
        std::memcpy(&bits, &c, 4);
        if (bits != m_bits || !m_valid) {
            m_tap = Locate(c, m_size, m_linear, m_stride);
            m_bits = bits;
            m_valid = true;
        }
        return m_tap;
    }

private:
    std::int64_t m_size;
    std::size_t m_stride;
    bool m_linear;
    bool m_valid = false;
    std::uint32_t m_bits = 0;
    AxisTap m_tap;
};

#if defined(__SSE2__)
// Point sampling of a clamped level, four lanes at a time: the texel index
// Locate gives, floor(c * size) held inside the level. Clamping to -1 and
// size first picks the same texel and keeps the value in integer range; a
// NaN turns into -1, so texel 0, as Locate has it.
[[gnu::always_inline]] inline __m128i PointIndex4(__m128 c, __m128d size, __m128d last) {
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd(), below = _mm_set1_pd(-1.0);
    const auto half = [&](__m128d x) {
        x = _mm_min_pd(_mm_max_pd(_mm_mul_pd(x, size), below), size);
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(x));
        const __m128d f = _mm_sub_pd(t, _mm_and_pd(_mm_cmplt_pd(x, t), one));
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(f, zero), last));
    };
    return _mm_unpacklo_epi64(half(_mm_cvtps_pd(c)), half(_mm_cvtps_pd(_mm_movehl_ps(c, c))));
}

inline __m128i Min32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, b), _mm_andnot_si128(greater, a));
}

inline __m128i Max32(__m128i a, __m128i b) {
    const __m128i greater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(greater, a), _mm_andnot_si128(greater, b));
}

// x - floor(x) in four lanes, floor exact as std::floor has it: the
// truncation, one less where that lies above x, the sign of x kept on a
// zero (floor(-0) is -0), and x itself from 2^23 up, for infinities and NaN.
inline __m128 FrcLanes(__m128 x) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    const __m128 big = _mm_cmpnlt_ps(_mm_andnot_ps(sign, x), _mm_set1_ps(8388608.0f));
    __m128 t = _mm_or_ps(_mm_cvtepi32_ps(_mm_cvttps_epi32(x)), _mm_and_ps(x, sign));
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
    const __m128 floor = _mm_or_ps(_mm_and_ps(big, x), _mm_andnot_ps(big, t));
    return _mm_sub_ps(x, floor);
}

inline bool SameBits(__m128 a, __m128 b) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))) == 0xFFFF;
}

// Texel indices along one axis, the last four coordinates remembered by
// their bits (taps repeat them from row to row), with the range of every
// index handed out.
class PointAxis {
public:
    explicit PointAxis(std::int64_t size)
        : m_size(_mm_set1_pd(static_cast<double>(size))), m_last(_mm_set1_pd(static_cast<double>(size - 1))) {}
    [[gnu::always_inline]] __m128i At(__m128 c) {
        const __m128i bits = _mm_castps_si128(c);
        if (!m_valid || _mm_movemask_epi8(_mm_cmpeq_epi32(bits, m_key)) != 0xFFFF) {
            m_key = bits;
            m_index = PointIndex4(c, m_size, m_last);
            m_min = m_valid ? Min32(m_min, m_index) : m_index;
            m_max = m_valid ? Max32(m_max, m_index) : m_index;
            m_valid = true;
        }
        return m_index;
    }
    int Min() const {
        const __m128i m = Min32(m_min, _mm_shuffle_epi32(m_min, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtsi128_si32(Min32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    int Max() const {
        const __m128i m = Max32(m_max, _mm_shuffle_epi32(m_max, _MM_SHUFFLE(1, 0, 3, 2)));
        return _mm_cvtsi128_si32(Max32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
    }

private:
    __m128d m_size, m_last;
    __m128i m_key = _mm_setzero_si128(), m_index = _mm_setzero_si128();
    __m128i m_min = _mm_setzero_si128(), m_max = _mm_setzero_si128();
    bool m_valid = false;
};

static_assert(sizeof(Float4) == 16, "a set is sixteen floats in a row");

// The x and the y of one set's four lanes.
inline void LanesXY(const Float4 (&set)[4], __m128& x, __m128& y) {
    const auto lane = [&](int l) { return _mm_loadu_ps(reinterpret_cast<const float*>(&set[l])); };
    const __m128 p01 = _mm_unpacklo_ps(lane(0), lane(1)); // x0 x1 y0 y1
    const __m128 p23 = _mm_unpacklo_ps(lane(2), lane(3)); // x2 x3 y2 y3
    x = _mm_movelh_ps(p01, p23);
    y = _mm_movehl_ps(p23, p01);
}

// What the interpreter's _sat and final clean-up make of a colour already
// known to be a sum: NaN to +0, then clamped the way std::clamp does (a -0
// stays -0); the clean-up's wider clamp changes nothing after that.
inline __m128 SaturateLanes(__m128 c) {
    c = _mm_and_ps(c, _mm_cmpord_ps(c, c));
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), c));
}

constexpr int kGrid = 8;

// sum = texel * wx + sum along each row, total = sum * wy + total down
// the rows, for one lane whose texels texel(r, t) hands out; unrolled, the
// order of the operations as written.
template <typename Texel, std::size_t... Taps>
[[gnu::always_inline]] inline __m128 RowSum(Texel& texel, int r, const __m128* weightX, std::index_sequence<Taps...>) {
    __m128 sum = _mm_mul_ps(texel(r, 0), weightX[0]);
    ((sum = _mm_add_ps(_mm_mul_ps(texel(r, static_cast<int>(Taps) + 1), weightX[Taps + 1]), sum)), ...);
    return sum;
}

template <int R, int T, typename Texel, std::size_t... Rows>
[[gnu::always_inline]] inline __m128 WeightedSum(const float (&wx)[T][kLanes], const float (&wy)[R][kLanes], int lane,
                                                 Texel texel, std::index_sequence<Rows...>) {
    __m128 weightX[T];
    for (int t = 0; t < T; ++t)
        weightX[t] = _mm_set1_ps(wx[t][lane]);
    __m128 total = _mm_mul_ps(RowSum(texel, 0, weightX, std::make_index_sequence<T - 1>()), _mm_set1_ps(wy[0][lane]));
    ((total =
          _mm_add_ps(_mm_mul_ps(RowSum(texel, static_cast<int>(Rows) + 1, weightX, std::make_index_sequence<T - 1>()),
                                _mm_set1_ps(wy[Rows + 1][lane])),
                     total)),
     ...);
    return total;
}

// The weighted sum of a point-sampled program: rows R of taps T per lane,
// in the program's order. The quad's taps mostly share texels, so when
// they fit a small window those are turned into floats once.
template <int R, int T>
void PointResample(const DirectTexture& tex, const __m128i (&rows)[R][T], const __m128i (&cols)[R][T], int minRow,
                   int maxRow, int minCol, int maxCol, const float (&wx)[T][kLanes], const float (&wy)[R][kLanes],
                   const PixelQuad& quad, PixelQuadResult& result) {
    const std::uint32_t alpha = tex.opaque ? 0xFF000000u : 0u;
    alignas(16) std::int32_t index[R][T][kLanes];
    __m128 total[kLanes];
    if (maxRow - minRow < kGrid && maxCol - minCol < kGrid) {
        alignas(16) __m128 grid[kGrid * kGrid];
        const int rowCount = maxRow - minRow + 1, colCount = maxCol - minCol + 1;
        for (int r = 0; r < rowCount; ++r) {
            const std::uint8_t* line =
                tex.bits + static_cast<std::size_t>(minRow + r) * tex.pitch + static_cast<std::size_t>(minCol) * 4;
            for (int c = 0; c < colCount; ++c)
                grid[r * kGrid + c] = Unit(Word(line, static_cast<std::size_t>(c) * 4, alpha)).v;
        }
        const __m128i rowBase = _mm_set1_epi32(minRow), colBase = _mm_set1_epi32(minCol);
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < T; ++t)
                _mm_store_si128(reinterpret_cast<__m128i*>(index[r][t]),
                                _mm_add_epi32(_mm_slli_epi32(_mm_sub_epi32(rows[r][t], rowBase), 3),
                                              _mm_sub_epi32(cols[r][t], colBase)));
        for (int l = 0; l < kLanes; ++l)
            total[l] = WeightedSum<R, T>(
                wx, wy, l, [&](int r, int t) { return grid[index[r][t][l]]; }, std::make_index_sequence<R - 1>());
    } else {
        alignas(16) std::int32_t column[R][T][kLanes];
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < T; ++t) {
                _mm_store_si128(reinterpret_cast<__m128i*>(index[r][t]), rows[r][t]);
                _mm_store_si128(reinterpret_cast<__m128i*>(column[r][t]), cols[r][t]);
            }
        for (int l = 0; l < kLanes; ++l)
            total[l] = WeightedSum<R, T>(
                wx, wy, l,
                [&](int r, int t) {
                    const std::size_t offset = static_cast<std::size_t>(index[r][t][l]) * tex.pitch +
                                               static_cast<std::size_t>(column[r][t][l]) * 4;
                    return Unit(Word(tex.bits, offset, alpha)).v;
                },
                std::make_index_sequence<R - 1>());
    }
    for (int l = 0; l < kLanes; ++l) {
        alignas(16) float out[4];
        _mm_store_ps(out, SaturateLanes(total[l]));
        result.color[l] = {out[0], out[1], out[2], out[3]};
        result.depth[l] = Clean(quad.depth[l]);
    }
    result.depthWritten = false;
    result.killMask = 0;
}

// Levels a four-lane index cannot address exactly take the general path.
bool PointLevel(const DirectTexture& tex) {
    constexpr std::int64_t kLimit = std::int64_t{1} << 24;
    return !tex.linear && tex.width > 0 && tex.height > 0 && tex.width <= kLimit && tex.height <= kLimit;
}
#endif

} // namespace

bool RegisterBuiltinPixelProgram(BuiltinPixelProgram which, const std::uint32_t* code, std::size_t sizeInBytes) {
    if (code == nullptr || sizeInBytes == 0 || sizeInBytes % 4 != 0)
        return false;
    std::vector<std::uint32_t> tokens(code, code + sizeInBytes / 4);
    const std::lock_guard<std::mutex> hold(TableLock());
    auto& table = Table();
    for (auto& entry : table)
        if (entry.which == which) {
            entry.tokens = std::move(tokens);
            return true;
        }
    table.push_back({which, std::move(tokens)});
    return true;
}

PixelKernel FindPixelKernel(const std::vector<std::uint32_t>& tokens) {
    const std::lock_guard<std::mutex> hold(TableLock());
    for (const auto& entry : Table()) {
        if (entry.tokens != tokens)
            continue;
        switch (entry.which) {
        case BuiltinPixelProgram::BicubicResample:
            return BicubicResampleQuad;
        case BuiltinPixelProgram::Lanczos3Resample:
            return Lanczos3ResampleQuad;
        }
    }
    return nullptr;
}

// c0 TexSize, c1 TexDiffU, c2-c5 the Catmull-Rom terms; t0-t3 column -1 and
// t4-t7 column 0 of rows -1 to +2.
void BicubicResampleQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                         const IQuadSampler& sampler, PixelQuadResult& result) {
    if (constants.f.size() < 6 * 4) {
        RunPixelQuad(program, constants, quad, sampler, result);
        return;
    }
    const float* k = constants.f.data();
    const float* c0 = k;
    const float* c1 = k + 4;
    const float* c2 = k + 8;
    const float* c3 = k + 12;
    const float* c4 = k + 16;
    const float* c5 = k + 20;
    const auto& t = quad.texcoord;
    float wx[4][kLanes], wy[4][kLanes];
#if defined(__SSE2__)
    {
        __m128 x, y;
        LanesXY(t[5], x, y);
        x = FrcLanes(_mm_mul_ps(x, _mm_set1_ps(c0[0])));
        y = FrcLanes(_mm_mul_ps(y, _mm_set1_ps(c0[1])));
        for (int c = 0; c < 4; ++c) {
            const __m128 a = _mm_set1_ps(c2[c]), b = _mm_set1_ps(c3[c]), d = _mm_set1_ps(c4[c]), e = _mm_set1_ps(c5[c]);
            __m128 h = _mm_add_ps(_mm_mul_ps(a, x), b);
            h = _mm_add_ps(_mm_mul_ps(h, x), d);
            _mm_storeu_ps(wx[c], _mm_add_ps(_mm_mul_ps(h, x), e));
            __m128 v = _mm_add_ps(_mm_mul_ps(a, y), b);
            v = _mm_add_ps(_mm_mul_ps(v, y), d);
            _mm_storeu_ps(wy[c], _mm_add_ps(_mm_mul_ps(v, y), e));
        }
    }
#else
    for (int l = 0; l < kLanes; ++l) {
        const float fx = Frc(t[5][l].x * c0[0]), fy = Frc(t[5][l].y * c0[1]);
        for (int c = 0; c < 4; ++c) {
            float h = c2[c] * fx + c3[c];
            h = h * fx + c4[c];
            wx[c][l] = h * fx + c5[c];
            float v = c2[c] * fy + c3[c];
            v = v * fy + c4[c];
            wy[c][l] = v * fy + c5[c];
        }
    }
#endif
    float acc[4][kLanes];
    DirectTexture tex;
#if defined(__SSE2__)
    if (sampler.Direct(0, tex) && PointLevel(tex)) {
        PointAxis columns[4] = {PointAxis(tex.width), PointAxis(tex.width), PointAxis(tex.width), PointAxis(tex.width)};
        PointAxis lines(tex.height);
        const __m128 du = _mm_set1_ps(c1[0]), dv = _mm_set1_ps(c1[1]);
        __m128 x[8], y[8];
        for (int set = 0; set < 8; ++set)
            LanesXY(t[set], x[set], y[set]);
        // The scaling draw gives every row the same two columns, and a
        // TexDiffU of no height, whose v + 0 is v's own texel.
        bool sameColumns = true;
        for (int row = 1; row < 4; ++row)
            sameColumns = sameColumns && SameBits(x[row], x[0]) && SameBits(x[4 + row], x[4]);
        const bool flat = c1[1] == 0.0f;
        __m128i rows[4][4], cols[4][4];
        for (int row = 0; row < 4; ++row) {
            const __m128 leftX = x[row], centreX = x[4 + row], leftY = y[row], centreY = y[4 + row];
            if (row == 0 || !sameColumns) {
                cols[row][0] = columns[0].At(leftX);
                cols[row][1] = columns[1].At(centreX);
                cols[row][2] = columns[2].At(_mm_add_ps(leftX, du));
                cols[row][3] = columns[3].At(_mm_add_ps(centreX, du));
            } else {
                for (int tap = 0; tap < 4; ++tap)
                    cols[row][tap] = cols[0][tap];
            }
            rows[row][0] = lines.At(leftY);
            rows[row][1] = lines.At(centreY);
            rows[row][2] = flat ? rows[row][0] : lines.At(_mm_add_ps(leftY, dv));
            rows[row][3] = flat ? rows[row][1] : lines.At(_mm_add_ps(centreY, dv));
        }
        int minCol = columns[0].Min(), maxCol = columns[0].Max();
        for (int tap = 1; tap < 4; ++tap) {
            minCol = std::min(minCol, columns[tap].Min());
            maxCol = std::max(maxCol, columns[tap].Max());
        }
        PointResample<4, 4>(tex, rows, cols, lines.Min(), lines.Max(), minCol, maxCol, wx, wy, quad, result);
        return;
    }
#endif
    if (sampler.Direct(0, tex)) {
        AxisMemo columns[4] = {{tex.width, tex.linear, 4},
                               {tex.width, tex.linear, 4},
                               {tex.width, tex.linear, 4},
                               {tex.width, tex.linear, 4}};
        AxisMemo rows(tex.height, tex.linear, tex.pitch);
        const std::uint32_t alpha = tex.opaque ? 0xFF000000u : 0u;
        for (int l = 0; l < kLanes; ++l) {
            Rgba total{};
            for (int row = 0; row < 4; ++row) {
                const Float4& left = t[row][l];
                const Float4& centre = t[4 + row][l];
                const float u[4] = {left.x, centre.x, left.x + c1[0], centre.x + c1[0]};
                const float v[4] = {left.y, centre.y, left.y + c1[1], centre.y + c1[1]};
                Rgba sum{};
                for (int tap = 0; tap < 4; ++tap) {
                    const AxisTap at = rows.At(v[tap]);
                    const Rgba texel = Unit(Fetch(tex, alpha, columns[tap].At(u[tap]), at));
                    sum = tap == 0 ? Mul(texel, wx[0][l]) : MulAdd(texel, wx[tap][l], sum);
                }
                total = row == 0 ? Mul(sum, wy[0][l]) : MulAdd(sum, wy[row][l], total);
            }
            Store(total, acc, l);
        }
        Finish(acc, quad, result);
        return;
    }
    for (int row = 0; row < 4; ++row) {
        Float4 coords[4][kLanes];
        for (int l = 0; l < kLanes; ++l) {
            const Float4& left = t[row][l];
            const Float4& centre = t[4 + row][l];
            coords[0][l] = left;
            coords[1][l] = centre;
            coords[2][l] = {left.x + c1[0], left.y + c1[1], c5[0], c5[0]};
            coords[3][l] = {centre.x + c1[0], centre.y + c1[1], c5[0], c5[0]};
        }
        Float4 texel[4][kLanes];
        for (int tap = 0; tap < 4; ++tap)
            sampler.SampleQuad(0, coords[tap], texel[tap]);
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l) {
                float sum = Comp(texel[0][l], c) * wx[0][l];
                sum = Comp(texel[1][l], c) * wx[1][l] + sum;
                sum = Comp(texel[2][l], c) * wx[2][l] + sum;
                sum = Comp(texel[3][l], c) * wx[3][l] + sum;
                acc[c][l] = row == 0 ? sum * wy[0][l] : sum * wy[row][l] + acc[c][l];
            }
    }
    Finish(acc, quad, result);
}

// c0 TexSize, c1 TexDiffU; v0-v5 rows -2 to +3 at column 0.
void Lanczos3ResampleQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                          const IQuadSampler& sampler, PixelQuadResult& result) {
    if (constants.f.size() < 11 * 4) {
        RunPixelQuad(program, constants, quad, sampler, result);
        return;
    }
    const float* k = constants.f.data();
    const float* c0 = k;
    const float* c1 = k + 4;
    const float* c2 = k + 8;
    const float* c10 = k + 40;
    const auto& t = quad.texcoord;
    alignas(16) float fx[kLanes], fy[kLanes];
#if defined(__SSE2__)
    {
        __m128 x, y;
        LanesXY(t[2], x, y);
        _mm_store_ps(fx, FrcLanes(_mm_mul_ps(x, _mm_set1_ps(c0[0]))));
        _mm_store_ps(fy, FrcLanes(_mm_mul_ps(y, _mm_set1_ps(c0[1]))));
    }
#else
    for (int l = 0; l < kLanes; ++l) {
        fx[l] = Frc(t[2][l].x * c0[0]);
        fy[l] = Frc(t[2][l].y * c0[1]);
    }
#endif
    float wx[6][kLanes], wy[6][kLanes];
    LanczosWeights(k, fx, wx);
    LanczosWeights(k, fy, wy);
    const float offset[6] = {c2[0] * c1[0], c2[1] * c1[0],  c2[2] * c1[0],
                             c2[3] * c1[0], c10[0] * c1[0], c10[1] * c1[0]};
    float acc[4][kLanes];
    DirectTexture tex;
#if defined(__SSE2__)
    if (sampler.Direct(0, tex) && PointLevel(tex)) {
        PointAxis columns[6] = {PointAxis(tex.width), PointAxis(tex.width), PointAxis(tex.width),
                                PointAxis(tex.width), PointAxis(tex.width), PointAxis(tex.width)};
        PointAxis lines(tex.height);
        __m128 x[6], y[6];
        for (int row = 0; row < 6; ++row)
            LanesXY(t[row], x[row], y[row]);
        // The scaling draw gives every row the same column.
        bool sameColumns = true;
        for (int row = 1; row < 6; ++row)
            sameColumns = sameColumns && SameBits(x[row], x[0]);
        __m128i rows[6][6], cols[6][6];
        for (int row = 0; row < 6; ++row) {
            const __m128i v = lines.At(y[row]);
            for (int tap = 0; tap < 6; ++tap) {
                cols[row][tap] = row == 0 || !sameColumns
                                     ? columns[tap].At(_mm_add_ps(x[row], _mm_set1_ps(offset[tap])))
                                     : cols[0][tap];
                rows[row][tap] = v;
            }
        }
        int minCol = columns[0].Min(), maxCol = columns[0].Max();
        for (int tap = 1; tap < 6; ++tap) {
            minCol = std::min(minCol, columns[tap].Min());
            maxCol = std::max(maxCol, columns[tap].Max());
        }
        PointResample<6, 6>(tex, rows, cols, lines.Min(), lines.Max(), minCol, maxCol, wx, wy, quad, result);
        return;
    }
#endif
    if (sampler.Direct(0, tex)) {
        AxisMemo columns[6] = {{tex.width, tex.linear, 4}, {tex.width, tex.linear, 4}, {tex.width, tex.linear, 4},
                               {tex.width, tex.linear, 4}, {tex.width, tex.linear, 4}, {tex.width, tex.linear, 4}};
        AxisMemo rows(tex.height, tex.linear, tex.pitch);
        const std::uint32_t alpha = tex.opaque ? 0xFF000000u : 0u;
        for (int l = 0; l < kLanes; ++l) {
            Rgba total{};
            for (int row = 0; row < 6; ++row) {
                // One row of taps shares its v.
                const AxisTap v = rows.At(t[row][l].y);
                Rgba sum{};
                for (int tap = 0; tap < 6; ++tap) {
                    const Rgba texel = Unit(Fetch(tex, alpha, columns[tap].At(t[row][l].x + offset[tap]), v));
                    sum = tap == 0 ? Mul(texel, wx[0][l]) : MulAdd(texel, wx[tap][l], sum);
                }
                total = row == 0 ? Mul(sum, wy[0][l]) : MulAdd(sum, wy[row][l], total);
            }
            Store(total, acc, l);
        }
        Finish(acc, quad, result);
        return;
    }
    for (int row = 0; row < 6; ++row) {
        float sum[4][kLanes];
        for (int tap = 0; tap < 6; ++tap) {
            Float4 coords[kLanes], texel[kLanes];
            for (int l = 0; l < kLanes; ++l)
                coords[l] = {t[row][l].x + offset[tap], t[row][l].y, c2[2], c2[2]};
            sampler.SampleQuad(0, coords, texel);
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < kLanes; ++l)
                    sum[c][l] = tap == 0 ? Comp(texel[l], c) * wx[0][l] : Comp(texel[l], c) * wx[tap][l] + sum[c][l];
        }
        for (int c = 0; c < 4; ++c)
            for (int l = 0; l < kLanes; ++l)
                acc[c][l] = row == 0 ? sum[c][l] * wy[0][l] : sum[c][l] * wy[row][l] + acc[c][l];
    }
    Finish(acc, quad, result);
}

bool BuiltinOfKernel(PixelKernel kernel, BuiltinPixelProgram& which) {
    if (kernel == BicubicResampleQuad)
        which = BuiltinPixelProgram::BicubicResample;
    else if (kernel == Lanczos3ResampleQuad)
        which = BuiltinPixelProgram::Lanczos3Resample;
    else
        return false;
    return true;
}

namespace {

// The Catmull-Rom weights of a fraction, from c2-c5, as the kernel has them.
void CubicWeights(const float* k, float f, float* weight) {
    const float* c2 = k + 8;
    const float* c3 = k + 12;
    const float* c4 = k + 16;
    const float* c5 = k + 20;
    for (int t = 0; t < 4; ++t) {
        float h = c2[t] * f + c3[t];
        h = h * f + c4[t];
        weight[t] = h * f + c5[t];
    }
}

// The taps of a base coordinate c on an axis of `size` texels: the kernels'
// weights of frac(c * size), on the texels from `first` on around the one
// that c * size lies in (clamped). Point sampling the taps' own coordinates
// would be the same texels, but each of those is rounded apart from c * size:
// where that lands on a texel edge one of them can fall on the next texel
// while the weights take the edge as the other side, and the pixel shows a
// neighbour's texel.
void AxisTaps(const float* k, bool lanczos, float c, float size, std::int64_t texels, std::int32_t* index,
              float* weight) {
    const float s = c * size;
    const float f = Frc(s);
    if (lanczos)
        LanczosWeightsOf(k, f, weight);
    else
        CubicWeights(k, f, weight);
    const std::int64_t base = FloorPosition(ClampedPosition(static_cast<double>(s)));
    const int first = lanczos ? -2 : -1, count = lanczos ? 6 : 4;
    for (int t = 0; t < count; ++t)
        index[t] = static_cast<std::int32_t>(ClampIndex(base + first + t, texels));
}

// Sets first to first + count - 1 hold the same value, by its bits.
bool SameIn(const float* sets, int first, int count) {
    for (int s = first + 1; s < first + count; ++s)
        if (std::memcmp(&sets[s], &sets[first], sizeof(float)) != 0)
            return false;
    return true;
}

// b lies `texels` whole texels of an axis of `size` past a.
bool TexelsApart(float a, float b, std::int64_t size, float texels) {
    return std::fabs((static_cast<double>(b) - static_cast<double>(a)) * static_cast<double>(size) - texels) < 1e-3;
}

} // namespace

std::uint32_t ResampleTaps(BuiltinPixelProgram which) {
    return which == BuiltinPixelProgram::BicubicResample ? 4 : 6;
}

// The bicubic program reads columns -1 and 0 from sets 0-3 and 4-7 and
// moves them by TexDiffU, two texels; row r comes from sets r and 4 + r, one
// texel a row from set 5's. The Lanczos-3 program reads every column from
// set 0 moved by whole TexDiffUs of one texel, and row r from set r, one
// texel a row from set 2's. The fraction is the base set's times TexSize,
// the level's own size.
bool ResampleSeparable(BuiltinPixelProgram which, const Constants& constants, const float* left, const float* right,
                       const float* top, const float* bottom, std::int64_t width, std::int64_t height) {
    const bool bicubic = which == BuiltinPixelProgram::BicubicResample;
    if (constants.f.size() < (bicubic ? 6u : 11u) * 4)
        return false;
    const float* k = constants.f.data();
    if (k[0] != static_cast<float>(width) || k[1] != static_cast<float>(height) ||
        !TexelsApart(0.0f, k[4], width, bicubic ? 2.0f : 1.0f))
        return false;
    if (bicubic) {
        if (k[5] != 0.0f)
            return false;
        for (const float* x : {left, right})
            if (!SameIn(x, 0, 4) || !SameIn(x, 4, 4) || !TexelsApart(x[0], x[4], width, 1.0f))
                return false;
        for (const float* y : {top, bottom})
            for (int r = 0; r < 4; ++r)
                if (std::memcmp(&y[r], &y[4 + r], sizeof(float)) != 0 ||
                    !TexelsApart(y[5], y[r], height, static_cast<float>(r - 1)))
                    return false;
        return true;
    }
    for (const float* x : {left, right})
        if (!SameIn(x, 0, 6))
            return false;
    for (const float* y : {top, bottom})
        for (int r = 0; r < 6; ++r)
            if (!TexelsApart(y[2], y[r], height, static_cast<float>(r - 2)))
                return false;
    return true;
}

void ResampleColumn(BuiltinPixelProgram which, const Constants& constants, const float* x, std::int64_t size,
                    std::int32_t* index, float* weight) {
    const bool lanczos = which == BuiltinPixelProgram::Lanczos3Resample;
    AxisTaps(constants.f.data(), lanczos, x[lanczos ? 2 : 5], constants.f[0], size, index, weight);
}

void ResampleRow(BuiltinPixelProgram which, const Constants& constants, const float* y, std::int64_t size,
                 std::int32_t* index, float* weight) {
    const bool lanczos = which == BuiltinPixelProgram::Lanczos3Resample;
    AxisTaps(constants.f.data(), lanczos, y[lanczos ? 2 : 5], constants.f[1], size, index, weight);
}

} // namespace platform::gfx::shader
