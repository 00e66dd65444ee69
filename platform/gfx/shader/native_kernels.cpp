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

// Lanczos-3 weights of one axis for the fractions f, taps -2 to +3, as the
// program computes them from its constants c2, c4-c7, c9 and c10.
void LanczosWeights(const float* k, const float f[kLanes], float w[6][kLanes]) {
    const float* c2 = k + 8;
    const float* c4 = k + 16;
    const float* c5 = k + 20;
    const float* c6 = k + 24;
    const float* c7 = k + 28;
    const float* c9 = k + 36;
    const float* c10 = k + 40;
    for (int l = 0; l < kLanes; ++l) {
        const float a = f[l] * c4[0], b = f[l] * c4[1];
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
            r6[c] = c2[c] + -f[l];
            r6[c] = r6[c] * r6[c];
            r8[c] = Rcp(r6[c]);
        }
        for (int c = 0; c < 2; ++c) {
            r7[c] = c10[c] + -f[l];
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
            w[c][l] = r4[c] * sum;
        for (int c = 0; c < 2; ++c)
            w[4 + c][l] = r5[c] * sum;
    }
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
    float acc[4][kLanes];
    DirectTexture tex;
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
    float fx[kLanes], fy[kLanes];
    for (int l = 0; l < kLanes; ++l) {
        fx[l] = Frc(t[2][l].x * c0[0]);
        fy[l] = Frc(t[2][l].y * c0[1]);
    }
    float wx[6][kLanes], wy[6][kLanes];
    LanczosWeights(k, fx, wx);
    LanczosWeights(k, fy, wy);
    const float offset[6] = {c2[0] * c1[0], c2[1] * c1[0],  c2[2] * c1[0],
                             c2[3] * c1[0], c10[0] * c1[0], c10[1] * c1[0]};
    float acc[4][kLanes];
    DirectTexture tex;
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

} // namespace platform::gfx::shader
