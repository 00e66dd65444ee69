// The resamplers' kernels and the table of registered built-in programs.
// Each kernel follows its program instruction by instruction: the same
// products, sums, rounding steps and sampler calls as the interpreter, four
// lanes at a time, without decoding operands on every pixel.

#include "platform/gfx/shader/native_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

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
