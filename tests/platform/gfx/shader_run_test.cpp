// The shader interpreter on programs written as token words: instruction
// groups, the pixel 1.x rules, flow control over quad lanes, texkill,
// differences and levels of detail.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/shader/shader_run.h"
#include "shader_tokens.h"

namespace {

using namespace shadertest;
namespace gfx = platform::gfx;

using Vec = std::array<float, 4>;

// Hands back the coordinates as the colour; explicit levels go to z.
class EchoSampler final : public gfx::IQuadSampler {
public:
    // Because the coordinates come back unchanged, a test can read from the output colour exactly
    // where the program sampled.
    void SampleQuad(std::uint32_t sampler, const gfx::Float4 coords[4], gfx::Float4 out[4]) const override {
        lastSampler = sampler;
        for (int n = 0; n < 4; ++n)
            out[n] = coords[n];
    }
    // Replaces z with the level and w with 1, so a result shows both the coordinates used and the
    // level that reached the sampler.
    void SampleQuadLevel(std::uint32_t sampler, const gfx::Float4 coords[4], const float lod[4],
                         gfx::Float4 out[4]) const override {
        lastSampler = sampler;
        for (int n = 0; n < 4; ++n)
            out[n] = {coords[n].x, coords[n].y, lod[n], 1};
    }
    // Not a real level formula. The factor 10 keeps the two gradients apart: ddx.x = 0.5 and ddy.y
    // = 2 give 20.5, while swapping them would give 7.
    float LevelOf(std::uint32_t, const gfx::Float4& ddx, const gfx::Float4& ddy) const override {
        return ddx.x + 10.0f * ddy.y;
    }
    // Mutable because the sampling methods are const. It starts at a number that these tests never
    // sample, so a check on it fails if no read took place.
    mutable std::uint32_t lastSampler = 99;
};

// Lane n at (n & 1, n >> 1); texcoord t of lane n is (t + 0.25 n, 0.5 n, 0.5, 1).
gfx::PixelQuad TestQuad() {
    gfx::PixelQuad q;
    // One bit for each lane, so all four pixels are covered.
    q.coverage = 0xF;
    for (int n = 0; n < 4; ++n) {
        q.color[0][n] = {0.25f * static_cast<float>(n), 0.5f, 0.75f, 1.0f};
        q.color[1][n] = {0.1f, 0.2f, 0.3f, 0.4f};
        // Fills every coordinate set, not just those a test reads. The set number is added to u,
        // so reading the wrong set shows up as a whole-number error.
        for (std::uint32_t k = 0; k < gfx::kMaxTexCoords; ++k)
            q.texcoord[k][n] = {static_cast<float>(k) + 0.25f * static_cast<float>(n), 0.5f * static_cast<float>(n),
                                0.5f, 1.0f};
    }
    return q;
}

// The outcome of one pixel program on a quad. While valid is false the program was refused by the
// decoder and never ran, so result holds only its initial values.
struct PixelRun {
    bool valid = false;
    gfx::PixelQuadResult result;
    Vec At(int lane) const {
        const auto& f = result.color[lane];
        return {f.x, f.y, f.z, f.w};
    }
};

// Decodes the tokens, lays out the constant files and runs the program once over the quad.
// Constants come as pairs of register number and value. A refused program returns early, so
// callers check valid before they trust the colours.
PixelRun RunPs(const std::vector<std::uint32_t>& code, const std::vector<std::pair<int, Vec>>& consts = {},
               const std::vector<std::pair<int, std::array<int, 4>>>& ints = {},
               const gfx::PixelQuad& quad = TestQuad(), EchoSampler* sampler = nullptr) {
    PixelRun run;
    sh::Program program;
    run.valid = sh::Decode(code.data(), code.size() * 4, sh::Stage::Pixel, PS(3, 0), program);
    if (!run.valid)
        return run;
    // Zero-filled, so a constant register that is neither passed in nor defined by the program
    // reads as 0. RunawayProgramsStop uses this to clear r0 from c1.
    std::vector<float> f(kPixelShaderConstantsF * 4, 0.0f);
    for (const auto& [n, value] : consts)
        for (int k = 0; k < 4; ++k)
            f[static_cast<std::size_t>(n) * 4 + k] = value[k];
    // Sixteen integer registers of four components. The register number is not checked, so a test
    // must pass 0 to 15.
    std::int32_t iv[64] = {};
    for (const auto& [n, value] : ints)
        for (int k = 0; k < 4; ++k)
            iv[n * 4 + k] = value[k];
    // Every boolean starts false and there is no parameter to set one; a program that needs a
    // value uses DefB.
    std::int32_t bv[16] = {};
    const auto k = sh::MakeConstants(program, f.data(), kPixelShaderConstantsF, iv, bv);
    EchoSampler local;
    sh::RunPixelQuad(program, k, quad, sampler != nullptr ? *sampler : local, run.result);
    return run;
}

// Compares within a tolerance, because rsq, pow, sincos and sums such as 0.1 + 0.2 do not come out
// exact.
void ExpectVec(const Vec& got, const Vec& want, const std::string& what, float tolerance = 1e-5f) {
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tolerance) << what << " component " << k;
}

const std::vector<std::pair<int, Vec>> kArithmeticConsts = {
    {0, {0.5f, -1.0f, 2.0f, 4.0f}}, {1, {2.0f, 3.0f, -1.0f, 0.25f}}, {2, {1.0f, 1.0f, 1.0f, 1.0f}},
    {3, {3.0f, 0.0f, 4.0f, 2.0f}},  {4, {1.0f, 0.0f, 0.0f, 0.0f}},   {5, {9.0f, 9.0f, 9.0f, 9.0f}},
};

// One instruction and the value it should leave in r0. The want column covers all four components,
// including those the destination mask leaves alone.
struct ArithmeticCase {
    const char* name;
    std::uint16_t op;
    std::vector<std::uint32_t> params; // destination first
    Vec want;
    std::uint32_t control = 0;
};

TEST(ShaderRun, ArithmeticInstructions) {
    // The narrower masks are for crs, which writes xyz, and sincos, which writes xy. The
    // components they skip keep the preset 9.
    const std::uint32_t r0 = D(r, 0), r0xyz = D(r, 0, 0x7), r0xy = D(r, 0, 0x3);
    // Worked from c0 and c1: lrp gives x = 0.5 * (2 - 1) + 1 = 1.5, dp2add gives 0.5 * 2 - 1 * 3 +
    // 1 = -1, and frc of -0.25 is 0.75 because it subtracts the floor. The nrm row divides all
    // four components by the length of xyz, 5, so w becomes 2 / 5 = 0.4.
    const std::vector<ArithmeticCase> cases = {
        {"mov", sh::OP_MOV, {r0, S(c, 0)}, {0.5f, -1, 2, 4}},
        {"add", sh::OP_ADD, {r0, S(c, 0), S(c, 1)}, {2.5f, 2, 1, 4.25f}},
        {"sub", sh::OP_SUB, {r0, S(c, 0), S(c, 1)}, {-1.5f, -4, 3, 3.75f}},
        {"mul", sh::OP_MUL, {r0, S(c, 0), S(c, 1)}, {1, -3, -2, 1}},
        {"mad", sh::OP_MAD, {r0, S(c, 0), S(c, 1), S(c, 2)}, {2, -2, -1, 2}},
        {"lrp", sh::OP_LRP, {r0, S(c, 0), S(c, 1), S(c, 2)}, {1.5f, -1, -3, -2}},
        {"min", sh::OP_MIN, {r0, S(c, 0), S(c, 1)}, {0.5f, -1, -1, 0.25f}},
        {"max", sh::OP_MAX, {r0, S(c, 0), S(c, 1)}, {2, 3, 2, 4}},
        {"slt", sh::OP_SLT, {r0, S(c, 0), S(c, 1)}, {1, 1, 0, 0}},
        {"sge", sh::OP_SGE, {r0, S(c, 0), S(c, 1)}, {0, 0, 1, 1}},
        {"dp3", sh::OP_DP3, {r0, S(c, 0), S(c, 1)}, {-4, -4, -4, -4}},
        {"dp4", sh::OP_DP4, {r0, S(c, 0), S(c, 1)}, {-3, -3, -3, -3}},
        {"dp2add", sh::OP_DP2ADD, {r0, S(c, 0), S(c, 1), S(c, 2, kX)}, {-1, -1, -1, -1}},
        {"cmp", sh::OP_CMP, {r0, S(c, 0), S(c, 1), S(c, 2)}, {2, 1, -1, 0.25f}},
        {"frc", sh::OP_FRC, {r0, S(c, 1, kXyzw, sh::kModNeg)}, {0, 0, 0, 0.75f}},
        {"abs", sh::OP_ABS, {r0, S(c, 0)}, {0.5f, 1, 2, 4}},
        {"rcp", sh::OP_RCP, {r0, S(c, 0, kW)}, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"rsq", sh::OP_RSQ, {r0, S(c, 0, kW)}, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"exp", sh::OP_EXP, {r0, S(c, 0, kZ)}, {4, 4, 4, 4}},
        {"log", sh::OP_LOG, {r0, S(c, 0, kW)}, {2, 2, 2, 2}},
        {"pow", sh::OP_POW, {r0, S(c, 0, kW), S(c, 1, kW)}, {1.4142135f, 1.4142135f, 1.4142135f, 1.4142135f}},
        {"crs", sh::OP_CRS, {r0xyz, S(c, 0), S(c, 1)}, {-5, 4.5f, 3.5f, 9}},
        {"nrm", sh::OP_NRM, {r0, S(c, 3)}, {0.6f, 0, 0.8f, 0.4f}},
        {"sincos", sh::OP_SINCOS, {r0xy, S(c, 4, kX)}, {0.5403023f, 0.84147098f, 9, 9}},
        // Swizzles, source modifiers, masks and saturation.
        {"swizzle", sh::OP_MOV, {r0, S(c, 0, Swz(3, 2, 1, 0))}, {4, 2, -1, 0.5f}},
        {"negate", sh::OP_MOV, {r0, S(c, 0, kXyzw, sh::kModNeg)}, {-0.5f, 1, -2, -4}},
        {"abs modifier", sh::OP_ADD, {r0, S(c, 0, kXyzw, sh::kModAbs), S(c, 2)}, {1.5f, 2, 3, 5}},
        {"negated abs", sh::OP_MOV, {r0, S(c, 0, kXyzw, sh::kModAbsNeg)}, {-0.5f, -1, -2, -4}},
        {"mask", sh::OP_MOV, {D(r, 0, 0x5), S(c, 0)}, {0.5f, 9, 2, 9}},
        {"saturate", sh::OP_MOV, {D(r, 0, 0xF, true), S(c, 0)}, {0.5f, 0, 1, 1}},
    };
    for (const auto& tc : cases) {
        Code code(PS(3, 0));
        // Presets r0 to 9 in every component, so a component that the tested instruction should
        // not write is recognisable in the result.
        code.Op(sh::OP_MOV, {D(r, 0), S(c, 5)});
        code.Op(tc.op, tc.params, tc.control);
        code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
        const PixelRun run = RunPs(code.End(), kArithmeticConsts);
        ASSERT_TRUE(run.valid) << tc.name;
        // The inputs are constants, the same for each lane, so all four lanes must agree.
        for (int lane = 0; lane < 4; ++lane)
            ExpectVec(run.At(lane), tc.want, tc.name);
    }
}

struct VertexRun {
    bool valid = false;
    gfx::VertexOutput out;
};

// The vertex counterpart of RunPs: it runs a single vertex, and integer and boolean constants are
// all zero unless the program defines them. The last argument is the highest version the decoder
// may accept.
VertexRun RunVs(const std::vector<std::uint32_t>& code, const std::vector<std::pair<int, Vec>>& consts,
                const gfx::VertexInput& in, std::uint32_t highest = VS(3, 0)) {
    VertexRun run;
    sh::Program program;
    run.valid = sh::Decode(code.data(), code.size() * 4, sh::Stage::Vertex, highest, program);
    if (!run.valid)
        return run;
    std::vector<float> f(kVertexShaderConstantsF * 4, 0.0f);
    for (const auto& [n, value] : consts)
        for (int k = 0; k < 4; ++k)
            f[static_cast<std::size_t>(n) * 4 + k] = value[k];
    std::int32_t iv[64] = {}, bv[16] = {};
    const auto k = sh::MakeConstants(program, f.data(), kVertexShaderConstantsF, iv, bv);
    sh::RunVertex(program, k, in, run.out);
    return run;
}

// Builds a vertex with a position and a fixed colour. The usage codes are the ones the programs
// name in Dcl, which is how a value finds its input register.
gfx::VertexInput PositionInput(Vec pos) {
    gfx::VertexInput in;
    in.count = 2;
    in.usage[0] = 0; // POSITION
    in.value[0] = {pos[0], pos[1], pos[2], pos[3]};
    in.usage[1] = 10; // COLOR
    in.value[1] = {0.2f, 0.4f, 0.6f, 0.8f};
    return in;
}

Vec Of(const gfx::Float4& f) {
    return {f.x, f.y, f.z, f.w};
}

TEST(ShaderRun, VertexInstructions) {
    // c10 to c13 are the matrix rows. With v0 = (1, 2, 3, 1), m4x4 gives 1 + 1 = 2, 2 * 2 = 4, 3,
    // and 1 + 2 + 3 + 1 = 7. The 3-component forms leave out v0.w, so their first result is 1.
    const std::vector<std::pair<int, Vec>> consts = {
        {0, {1.6f, 0, 0, 0}},  {4, {4, 4, 4, 4}},  {5, {5, 5, 5, 5}},       {6, {0.5f, 0.25f, 0, 2}},
        {7, {-1, 0.5f, 0, 2}}, {8, {1, 2, 3, 4}},  {9, {5, 6, 7, 8}},       {10, {1, 0, 0, 1}},
        {11, {0, 2, 0, 0}},    {12, {0, 0, 1, 0}}, {13, {1, 1, 1, 1}},      {14, {0, 0, 0, 2.5f}},
        {15, {0, 0, 0, 8}},    {16, {0, 0, 0, 6}}, {17, {-3, 0, 2, -0.5f}},
    };
    struct Case {
        const char* name;
        std::uint32_t version;
        std::uint16_t op;
        std::vector<std::uint32_t> params; // writes r0, preset to c5
        Vec want;
    };
    const std::uint32_t r0 = D(r, 0);
    // The lit row takes y from c6.x and z from 0.25 squared = 0.0625; with a negative x both
    // become 0. For logp of 6 the parts are exponent 2, mantissa 1.5 and the full logarithm 2.585.
    // Where a mask is narrow, the want column shows the preset 5.
    const std::vector<Case> cases = {
        {"m4x4", VS(2, 0), sh::OP_M4x4, {r0, S(v, 0), S(c, 10)}, {2, 4, 3, 7}},
        {"m4x3", VS(2, 0), sh::OP_M4x3, {D(r, 0, 0x7), S(v, 0), S(c, 10)}, {2, 4, 3, 5}},
        {"m3x4", VS(2, 0), sh::OP_M3x4, {r0, S(v, 0), S(c, 10)}, {1, 4, 3, 6}},
        {"m3x3", VS(2, 0), sh::OP_M3x3, {D(r, 0, 0x7), S(v, 0), S(c, 10)}, {1, 4, 3, 5}},
        {"m3x2", VS(2, 0), sh::OP_M3x2, {D(r, 0, 0x3), S(v, 0), S(c, 10)}, {1, 4, 5, 5}},
        {"lit", VS(1, 1), sh::OP_LIT, {r0, S(c, 6)}, {1, 0.5f, 0.0625f, 1}},
        {"lit unlit", VS(1, 1), sh::OP_LIT, {r0, S(c, 7)}, {1, 0, 0, 1}},
        {"dst", VS(1, 1), sh::OP_DST, {r0, S(c, 8), S(c, 9)}, {1, 12, 3, 8}},
        {"expp 1.1", VS(1, 1), sh::OP_EXPP, {r0, S(c, 14, kW)}, {4, 0.5f, 5.656854f, 1}},
        {"logp 1.1", VS(1, 1), sh::OP_LOGP, {r0, S(c, 15, kW)}, {3, 1, 3, 1}},
        {"logp mantissa", VS(1, 1), sh::OP_LOGP, {r0, S(c, 16, kW)}, {2, 1.5f, 2.5849625f, 1}},
        {"sgn", VS(2, 0), sh::OP_SGN, {r0, S(c, 17), S(r, 1), S(r, 2)}, {-1, 0, 1, -1}},
        {"slt", VS(1, 1), sh::OP_SLT, {r0, S(c, 8), S(c, 9, Swz(0, 0, 3, 3))}, {1, 1, 1, 1}},
    };
    for (const auto& tc : cases) {
        Code code(tc.version);
        code.Dcl(0, 0, D(v, 0));
        code.Op(sh::OP_MOV, {D(r, 0), S(c, 5)});
        code.Op(tc.op, tc.params);
        // oRast 0 is the position output, so the result of any instruction can be read from
        // run.out.position.
        code.Op(sh::OP_MOV, {D(oRast, 0), S(r, 0)});
        const auto run = RunVs(code.End(), consts, PositionInput({1, 2, 3, 1}));
        ASSERT_TRUE(run.valid) << tc.name;
        ExpectVec(Of(run.out.position), tc.want, tc.name);
    }
}

TEST(ShaderRun, AddressRegisterRoundsFrom2AndFloorsIn11) {
    const std::vector<std::pair<int, Vec>> consts = {{0, {1.6f, 0, 0, 0}}, {4, {4, 4, 4, 4}}, {5, {5, 5, 5, 5}}};
    // vs_1_1: mov a0.x floors 1.6 to 1, so c[a0.x + 3] is c4.
    Code old(VS(1, 1));
    old.Op(sh::OP_MOV, {D(a, 0, 0x1), S(c, 0, kX)});
    // In vs_1_1 no token follows a relative source; the index is a0.x by definition. The vs_2_0
    // program below must add one.
    old.Op(sh::OP_MOV, {D(oRast, 0), S(c, 3) | kRelative});
    auto run = RunVs(old.End(), consts, PositionInput({0, 0, 0, 1}));
    ASSERT_TRUE(run.valid);
    ExpectVec(Of(run.out.position), {4, 4, 4, 4}, "vs_1_1");
    // vs_2_0: mova rounds to 2; the relative token names a0.x.
    Code two(VS(2, 0));
    // The same 1.6 now selects c[2 + 3], which is c5, so the two versions return different
    // constants from the same input.
    two.Op(sh::OP_MOVA, {D(a, 0, 0x1), S(c, 0, kX)});
    two.Op(sh::OP_MOV, {D(oRast, 0), S(c, 3) | kRelative, S(a, 0, kX)});
    run = RunVs(two.End(), consts, PositionInput({0, 0, 0, 1}));
    ASSERT_TRUE(run.valid);
    ExpectVec(Of(run.out.position), {5, 5, 5, 5}, "vs_2_0");
    // An index that leaves the file at run time reads zeros.
    Code far(VS(2, 0));
    // Makes the index 300 + 3 = 303, which is past the end of the constant file.
    far.Def(0, 300.0f, 0, 0, 0);
    far.Op(sh::OP_MOVA, {D(a, 0, 0x1), S(c, 0, kX)});
    far.Op(sh::OP_MOV, {D(oRast, 0), S(c, 3) | kRelative, S(a, 0, kX)});
    run = RunVs(far.End(), consts, PositionInput({0, 0, 0, 1}));
    ASSERT_TRUE(run.valid);
    ExpectVec(Of(run.out.position), {0, 0, 0, 0}, "outside");
}

TEST(ShaderRun, VertexInputsAndOutputsByUsage) {
    Code code(VS(3, 0));
    // Dcl takes usage, usage index and register. The numbers are deliberately crossed over, so a
    // result is right only if values are matched by usage and not by register number.
    code.Dcl(10, 0, D(v, 3)); // COLOR0 into v3
    code.Dcl(0, 0, D(v, 0));
    code.Dcl(0, 0, D(o, 5));  // POSITION out of o5
    code.Dcl(5, 2, D(o, 1));  // TEXCOORD2 out of o1
    code.Dcl(10, 1, D(o, 0)); // COLOR1
    code.Op(sh::OP_MOV, {D(o, 5), S(v, 0)});
    code.Op(sh::OP_MOV, {D(o, 1), S(v, 3)});
    // Doubles the colour to reach 1.6 in w, which shows that vertex outputs are not clamped here.
    code.Op(sh::OP_ADD, {D(o, 0), S(v, 3), S(v, 3)});
    const auto run = RunVs(code.End(), {}, PositionInput({1, 2, 3, 1}));
    ASSERT_TRUE(run.valid);
    ExpectVec(Of(run.out.position), {1, 2, 3, 1}, "position");
    ExpectVec(Of(run.out.texcoord[2]), {0.2f, 0.4f, 0.6f, 0.8f}, "texcoord2");
    ExpectVec(Of(run.out.color[1]), {0.4f, 0.8f, 1.2f, 1.6f}, "color1");
    // A colour that the program does not write comes out as opaque white.
    ExpectVec(Of(run.out.color[0]), {1, 1, 1, 1}, "color0 untouched");
}

TEST(ShaderRun, Pixel1xClampsToOneAndScales) {
    // def c0 = 2 reads as 1; _x4 of 0.2 gives 0.8; sums clamp to 1 and -1.
    Code code(PS(1, 1));
    code.Def(0, 2.0f, 0.2f, -2.0f, 0.5f);
    code.Def(1, 1.0f, 0.5f, 1.0f, 0.5f);
    code.Op(sh::OP_MUL, {D(r, 1, 0xF, false, 2), S(c, 0, kY), S(c, 1)}); // 0.2 * c1, x4
    // The z component shows that the constant is clamped before use: -1 + 0.8 = -0.2, whereas an
    // unclamped -2 would give -1.2 and end at -1.
    code.Op(sh::OP_ADD, {D(r, 0), S(c, 0), S(r, 1)});
    const auto run = RunPs(code.End());
    ASSERT_TRUE(run.valid);
    // r1 = (0.8, 0.4, 0.8, 0.4); r0 = min(1, c0 clamped + r1).
    ExpectVec(run.At(0), {1, 0.6f, -0.2f, 0.9f}, "clamp and x4");

    Code neg(PS(1, 1));
    neg.Def(0, -1, -1, -1, -1);
    neg.Def(1, 1, 1, 1, 1);
    neg.Def(2, 0.5f, 0.5f, 0.5f, 0.5f);
    // The clamp must act on the stored intermediate. Had r1 kept -2, the next line would give -2 *
    // 0.5 + 1 = 0 instead of 0.5.
    neg.Op(sh::OP_SUB, {D(r, 1), S(c, 0), S(c, 1)});          // -2 held as -1
    neg.Op(sh::OP_MAD, {D(r, 0), S(r, 1), S(c, 2), S(c, 1)}); // -1 * 0.5 + 1
    ExpectVec(RunPs(neg.End()).At(0), {0.5f, 0.5f, 0.5f, 0.5f}, "negative clamp");
}

TEST(ShaderRun, Pixel1xModifiers) {
    const std::vector<std::pair<int, Vec>> consts = {{0, {0.25f, 0.5f, 0.75f, 1.0f}}, {1, {0.5f, 0.5f, 0.5f, 0.5f}}};
    struct Case {
        const char* name;
        std::uint32_t version;
        std::uint32_t dst;
        std::uint32_t src;
        Vec want;
    };
    // Bias subtracts 0.5, bx2 also doubles the result, and complement is 1 - x: for 0.25 they give
    // -0.25, -0.5 and 0.75. Shifts act on the result before the clamp, so 0.5 with x8 is 4 and is
    // held to 1.
    const std::vector<Case> cases = {
        {"bias", PS(1, 1), D(r, 0), S(c, 0, kXyzw, sh::kModBias), {-0.25f, 0, 0.25f, 0.5f}},
        {"bx2", PS(1, 1), D(r, 0), S(c, 0, kXyzw, sh::kModSign), {-0.5f, 0, 0.5f, 1}},
        {"negated bx2", PS(1, 1), D(r, 0), S(c, 0, kXyzw, sh::kModSignNeg), {0.5f, 0, -0.5f, -1}},
        {"complement", PS(1, 1), D(r, 0), S(c, 0, kXyzw, sh::kModComp), {0.75f, 0.5f, 0.25f, 0}},
        {"x2 source", PS(1, 4), D(r, 0), S(c, 0, kXyzw, sh::kModX2), {0.5f, 1, 1, 1}},
        {"d2", PS(1, 1), D(r, 0, 0xF, false, -1), S(c, 0), {0.125f, 0.25f, 0.375f, 0.5f}},
        {"x2", PS(1, 1), D(r, 0, 0xF, false, 1), S(c, 0), {0.5f, 1, 1, 1}},
        {"x8 clamps", PS(1, 4), D(r, 0, 0xF, false, 3), S(c, 1), {1, 1, 1, 1}},
        {"saturated bias", PS(1, 1), D(r, 0, 0xF, true), S(c, 0, kXyzw, sh::kModBias), {0, 0, 0.25f, 0.5f}},
        {"alpha replicate", PS(1, 1), D(r, 0), S(c, 0, kW), {1, 1, 1, 1}},
    };
    for (const auto& tc : cases) {
        Code code(tc.version);
        code.Op(sh::OP_MOV, {tc.dst, tc.src});
        auto w = code.End();
        sh::Program program;
        // Decoded here as well, so that a refused program stops the test with the name of its row.
        ASSERT_TRUE(sh::Decode(w.data(), w.size() * 4, sh::Stage::Pixel, PS(3, 0), program)) << tc.name;
        const auto run = RunPs(w, consts);
        ExpectVec(run.At(0), tc.want, tc.name);
    }
}

TEST(ShaderRun, Pixel1xCoissueReadsBeforeEitherWrites) {
    Code code(PS(1, 1));
    code.Def(0, 0.5f, 0.5f, 0.5f, 0.5f);
    code.Def(1, 0.2f, 0.4f, 0.6f, 0.8f);
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 1)});
    // Writes only rgb, giving (0.1, 0.2, 0.3). Its partner must still see blue as 0.6; if it read
    // after this write, alpha would come out as 0.3.
    code.Op(sh::OP_MUL, {D(r, 0, 0x7), S(r, 0), S(c, 0)});
    code.Coissue(sh::OP_MOV, {D(r, 0, 0x8), S(r, 0, kZ)}); // the old blue, not the halved one
    ExpectVec(RunPs(code.End()).At(0), {0.1f, 0.2f, 0.3f, 0.6f}, "coissue");
}

TEST(ShaderRun, Pixel1xTextureRegistersAndCnd) {
    // ps_1_1: tex t0 samples with coordinate 0, texcoord t1 clamps coordinate 1;
    // cnd picks by r0.a > 0.5.
    Code code(PS(1, 1));
    code.Def(0, 0.9f, 0.9f, 0.9f, 0.9f);
    code.Def(1, 0.1f, 0.1f, 0.1f, 0.1f);
    code.Op(sh::OP_TEX, {D(t, 0)});
    code.Op(sh::OP_TEXCOORD, {D(t, 1)});
    // In lane 1, red is 0.25 + 1 = 1.25, which is held to 1.
    code.Op(sh::OP_ADD, {D(r, 0, 0x7), S(t, 0), S(t, 1)});
    code.Op(sh::OP_MOV, {D(r, 0, 0x8), S(c, 0)});
    // Alpha is 0.9, so c0 is picked and the final alpha is 0.9 * 0.1 = 0.09. Picking c1 would give
    // 0.01.
    code.Op(sh::OP_CND, {D(r, 1), S(r, 0, kW), S(c, 0), S(c, 1)});
    code.Op(sh::OP_MUL, {D(r, 0, 0x8), S(r, 1), S(c, 1)});
    const auto run = RunPs(code.End());
    ASSERT_TRUE(run.valid);
    // Lane 1: t0 = echo (0.25, 0.5, 0.5, 1); t1 = clamp(1.25, 0.5, 0.5) = (1, 0.5, 0.5).
    ExpectVec(run.At(1), {1, 1, 1, 0.09f}, "lane 1");
    // In lane 0 both v coordinates are 0, so green stays 0 while blue is 0.5 + 0.5 = 1.
    ExpectVec(run.At(0), {1, 0, 1, 0.09f}, "lane 0");
}

TEST(ShaderRun, Pixel14PhasesAndDependentRead) {
    EchoSampler sampler;
    Code code(PS(1, 4));
    code.Def(0, 0.5f, 0.25f, 0.0f, 1.0f);
    code.Op(sh::OP_TEXCOORD, {D(r, 2), S(t, 1)}); // texcrd r2, t1
    // The modifier divides by w, which is 1 in the test quad, so r3 receives t0 unchanged.
    code.Op(sh::OP_TEX, {D(r, 3), S(t, 0, kXyzw, sh::kModDw)});
    code.Op(sh::OP_MUL, {D(r, 1), S(r, 3), S(c, 0)});
    // Opens the second phase, in which a texture read may use a register computed in the first.
    code.Op(sh::OP_PHASE);
    // In ps_1_4 the destination number also names the sampler, so the sampler should have recorded
    // 4 last, not the 3 of the first read.
    code.Op(sh::OP_TEX, {D(r, 4), S(r, 1)}); // dependent: sampler 4 at r1
    code.Op(sh::OP_MUL, {D(r, 0), S(r, 4), S(r, 2)});
    const auto run = RunPs(code.End(), {}, {}, TestQuad(), &sampler);
    ASSERT_TRUE(run.valid);
    EXPECT_EQ(sampler.lastSampler, 4u);
    // Lane 2: t0 = (0.5, 1, 0.5, 1) -> r3; r1 = (0.25, 0.25, 0, 1); r2 = t1 held to 1: (1, 1, 0.5, 1).
    ExpectVec(run.At(2), {0.25f, 0.25f, 0, 1}, "lane 2");
    // Lane 1: r3 = (0.25, 0.5, 0.5, 1); r1 = (0.125, 0.125, 0, 1); r2 = (1, 0.5, 0.5, 1).
    ExpectVec(run.At(1), {0.125f, 0.0625f, 0, 1}, "lane 1");
    // A program without a phase instruction must also run. It squares the echoed t0 of lane 1,
    // (0.25, 0.5, 0.5, 1).
    Code small(PS(1, 4));
    small.Op(sh::OP_TEX, {D(r, 0), S(t, 0)});
    small.Op(sh::OP_MUL, {D(r, 0), S(r, 0), S(r, 0)});
    ExpectVec(RunPs(small.End()).At(1), {0.0625f, 0.25f, 0.25f, 1}, "texld t0");
}

TEST(ShaderRun, LoopsWithAlAndRelativeConstants) {
    // Four passes from aL = 1 by 2: c1 + c3 + c5 + c7.
    std::vector<std::pair<int, Vec>> consts;
    // Constant n holds its own number in x and 1 in y, so x adds up which constants were read and
    // y counts how many.
    for (int n = 0; n < 10; ++n)
        consts.push_back({n, {static_cast<float>(n), 1, 0, 0}});
    Code code(PS(3, 0));
    code.DefI(0, 4, 1, 2, 0);
    // The z component of c0 is 0, so this clears r0.
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 0, kZ)});
    code.Op(sh::OP_LOOP, {S(aL, 0), S(i, 0)});
    // Reads c[aL], where aL takes the values 1, 3, 5 and 7. Their sum is 16, and y counts four
    // passes.
    code.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 0) | kRelative, S(aL, 0, kX)});
    code.Op(sh::OP_ENDLOOP);
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    ExpectVec(RunPs(code.End(), consts).At(3), {16, 4, 0, 0}, "loop");

    // Nested: the inner loop's aL goes, the outer's comes back.
    Code nested(PS(3, 0));
    // The outer loop makes two passes with aL = 3 and 4; the rep inside it repeats three times.
    nested.DefI(0, 2, 3, 1, 0);
    nested.DefI(1, 3, 0, 0, 0);
    nested.Op(sh::OP_MOV, {D(r, 0), S(c, 0, kZ)});
    nested.Op(sh::OP_LOOP, {S(aL, 0), S(i, 0)});
    nested.Op(sh::OP_REP, {S(i, 1)});
    // Adds 1 in each of the 2 * 3 = 6 inner passes.
    nested.Op(sh::OP_ADD, {D(r, 0, 0x1), S(r, 0), S(c, 0, kY)});
    nested.Op(sh::OP_ENDREP);
    // Runs after the inner loop has ended, so it needs the outer aL again: c3.x + c4.x = 7.
    nested.Op(sh::OP_ADD, {D(r, 0, 0x2), S(r, 0), S(c, 0, kX) | kRelative, S(aL, 0, kX)});
    nested.Op(sh::OP_ENDLOOP);
    // Spreads x over all components first; the next move then overwrites y alone, giving (6, 7, 6,
    // 6).
    nested.Op(sh::OP_MOV, {D(oC, 0), S(r, 0, Swz(0, 0, 0, 0))});
    nested.Op(sh::OP_MOV, {D(oC, 0, 0x2), S(r, 0, kY)});
    ExpectVec(RunPs(nested.End(), consts).At(0), {6, 7, 6, 6}, "nested");

    // Counts beyond the model's 255 are held to it; a zero count skips the body.
    Code big(PS(3, 0));
    big.Op(sh::OP_MOV, {D(r, 0), S(c, 0, kZ)});
    // The integers i2 and i3 are not defined in the program but passed to RunPs. This count of
    // 100000 adds 1 for each pass and must stop at 255.
    big.Op(sh::OP_REP, {S(i, 2)});
    big.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 1, kY)});
    big.Op(sh::OP_ENDREP);
    big.Op(sh::OP_REP, {S(i, 3)});
    // Must not run, as i3 is 0. One pass would raise x from 255 to 264.
    big.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 9)});
    big.Op(sh::OP_ENDREP);
    big.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    ExpectVec(RunPs(big.End(), consts, {{2, {100000, 0, 0, 0}}, {3, {0, 0, 0, 0}}}).At(0), {255, 255, 255, 255},
              "clamped count");
}

TEST(ShaderRun, BreakCompDivergesAcrossLanes) {
    // Each lane counts until its count passes its own x (vPos.x).
    Code code(PS(3, 0));
    code.Def(1, 1, 0, 0, 0);
    // Eight passes are more than any lane needs, so it is the break and not the loop count that
    // ends each lane.
    code.DefI(0, 8, 0, 0, 0);
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 1, kY)});
    code.Op(sh::OP_REP, {S(i, 0)});
    // Comes before the break test, so x includes the pass that breaks while y, below, does not.
    code.Op(sh::OP_ADD, {D(r, 0, 0x1), S(r, 0), S(c, 1, kX)});
    code.Op(sh::OP_BREAKC, {S(r, 0, kX), S(vMisc, 0, kX)}, sh::kCmpGt);
    code.Op(sh::OP_ADD, {D(r, 0, 0x2), S(r, 0), S(c, 1, kX)}); // counts passes that did not break
    code.Op(sh::OP_ENDREP);
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    gfx::PixelQuad q = TestQuad();
    // Puts lanes 0 and 2 at x = 2 and lanes 1 and 3 at x = 3, so the two columns leave the loop at
    // different passes.
    q.x = 2;
    const auto run = RunPs(code.End(), {}, {}, q);
    ASSERT_TRUE(run.valid);
    // x = 2 breaks at 3 after two full passes; x = 3 at 4 after three.
    EXPECT_FLOAT_EQ(run.At(0)[0], 3);
    EXPECT_FLOAT_EQ(run.At(0)[1], 2);
    EXPECT_FLOAT_EQ(run.At(1)[0], 4);
    EXPECT_FLOAT_EQ(run.At(1)[1], 3);
    EXPECT_FLOAT_EQ(run.At(2)[0], 3);
    EXPECT_FLOAT_EQ(run.At(3)[0], 4);

    // break inside an if leaves the loop for those lanes only.
    Code inIf(PS(3, 0));
    inIf.Def(1, 1, 0, 0, 0);
    inIf.DefI(0, 8, 0, 0, 0);
    inIf.Op(sh::OP_MOV, {D(r, 0), S(c, 1, kY)});
    inIf.Op(sh::OP_REP, {S(i, 0)});
    inIf.Op(sh::OP_ADD, {D(r, 0, 0x1), S(r, 0), S(c, 1, kX)});
    // Compares with vPos.y, so this time the rows differ: the upper row breaks when r0.x is 1, the
    // lower one when it is 2.
    inIf.Op(sh::OP_IFC, {S(r, 0, kX), S(vMisc, 0, kY)}, sh::kCmpGt);
    // The lanes that break must stay inactive after endif as well; if they came back there, they
    // would go on counting up to 8.
    inIf.Op(sh::OP_BREAK);
    inIf.Op(sh::OP_ENDIF);
    inIf.Op(sh::OP_ENDREP);
    inIf.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    const auto run2 = RunPs(inIf.End(), {}, {}, TestQuad());
    EXPECT_FLOAT_EQ(run2.At(0)[0], 1); // y = 0
    EXPECT_FLOAT_EQ(run2.At(1)[0], 1);
    EXPECT_FLOAT_EQ(run2.At(2)[0], 2); // y = 1
    EXPECT_FLOAT_EQ(run2.At(3)[0], 2);
}

TEST(ShaderRun, IfElsePredicatesAndCalls) {
    const std::vector<std::pair<int, Vec>> consts = {
        {0, {0.5f, 0, 0, 0}}, {1, {1, 1, 1, 1}}, {2, {2, 2, 2, 2}}, {3, {0.25f, 0.25f, 0.25f, 0.25f}}};
    // setp on vPos.x, then if/else on p0.x and a predicated add.
    Code code(PS(3, 0));
    // Pixel x is 0 or 1 and c0.x is 0.5, so the predicate is true in lanes 1 and 3 only.
    code.Op(sh::OP_SETP, {D(p, 0, 0xF), S(vMisc, 0, kX), S(c, 0, kX)}, sh::kCmpGt);
    code.Op(sh::OP_IF, {S(p, 0, kX)});
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 1)});
    code.Op(sh::OP_ELSE);
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 2)});
    code.Op(sh::OP_ENDIF);
    // The negated predicate limits the add to the lanes that took the else branch, and the mask
    // limits it to x: lane 0 gets 2 + 0.25, lane 1 keeps 1.
    code.Predicated(sh::OP_ADD, {D(r, 0, 0x1), S(p, 0, kX, sh::kModNot), S(r, 0), S(c, 3)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    auto run = RunPs(code.End(), consts);
    ASSERT_TRUE(run.valid);
    ExpectVec(run.At(0), {2.25f, 2, 2, 2}, "lane 0");
    ExpectVec(run.At(1), {1, 1, 1, 1}, "lane 1");

    // call, callnz on a boolean and on the predicate, nested call and ret.
    Code calls(PS(3, 0));
    // False, so the direct callnz to label 2 is skipped. Taking it would add another 2, and row 0
    // would read 5 instead of 3.
    calls.DefB(0, false);
    calls.Op(sh::OP_SETP, {D(p, 0, 0xF), S(vMisc, 0, kY), S(c, 0, kX)}, sh::kCmpGt);
    calls.Op(sh::OP_MOV, {D(r, 0), S(c, 0, kY)});
    calls.Op(sh::OP_CALL, {S(l, 1)});
    calls.Op(sh::OP_CALLNZ, {S(l, 2), S(b, 0)});
    // Called under the predicate y > 0.5, so only the lanes of the lower row run label 3, which
    // multiplies by 2.
    calls.Op(sh::OP_CALLNZ, {S(l, 3), S(p, 0, kX)});
    calls.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    // Ends the main program; the labels after it are reached only through the calls.
    calls.Op(sh::OP_RET);
    calls.Op(sh::OP_LABEL, {S(l, 1)});
    calls.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 1)});
    // A call from inside a subroutine: after label 2 has added 2, control must come back to the
    // ret below and then to the main program.
    calls.Op(sh::OP_CALL, {S(l, 2)});
    calls.Op(sh::OP_RET);
    calls.Op(sh::OP_LABEL, {S(l, 2)});
    calls.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 2)});
    calls.Op(sh::OP_RET);
    calls.Op(sh::OP_LABEL, {S(l, 3)});
    calls.Op(sh::OP_MUL, {D(r, 0), S(r, 0), S(c, 2)});
    calls.Op(sh::OP_RET);
    run = RunPs(calls.End(), consts);
    ASSERT_TRUE(run.valid);
    ExpectVec(run.At(0), {3, 3, 3, 3}, "row 0"); // 0 + 1 + 2, b0 false
    ExpectVec(run.At(2), {6, 6, 6, 6}, "row 1"); // then doubled where y > 0.5
}

TEST(ShaderRun, TexkillMarksLanes) {
    gfx::PixelQuad q = TestQuad();
    // One lane gets a negative y and another a negative w, so the mask shows which components each
    // version tests.
    q.texcoord[0][1].y = -0.5f;
    q.texcoord[0][2].w = -1.0f;
    Code two(PS(2, 0));
    two.Dcl(0, 0, D(t, 0));
    two.Op(sh::OP_TEXKILL, {D(t, 0)});
    two.Op(sh::OP_MOV, {D(oC, 0), S(t, 0)});
    auto run = RunPs(two.End(), {}, {}, q);
    ASSERT_TRUE(run.valid);
    // Bit n stands for lane n, so lanes 1 and 2 give 0x2 | 0x4 = 0x6.
    EXPECT_EQ(run.result.killMask, 0x6u);
    // Pixel 1.x looks at x, y and z only; the mask limits the 2.0 test.
    Code old(PS(1, 1));
    old.Op(sh::OP_TEXKILL, {D(t, 0)});
    EXPECT_EQ(RunPs(old.End(), {}, {}, q).result.killMask, 0x2u);
    // A 1.x program that writes nothing gives black, not what a register held.
    ExpectVec(RunPs(old.End(), {}, {}, q).At(0), {0, 0, 0, 0}, "unwritten r0");
    Code masked(PS(2, 0));
    masked.Dcl(0, 0, D(t, 0));
    // Tests x alone, which is not negative in any lane, so the bad y and w values kill nothing.
    masked.Op(sh::OP_TEXKILL, {D(t, 0, 0x1)});
    EXPECT_EQ(RunPs(masked.End(), {}, {}, q).result.killMask, 0x0u);
    // Killed inside a branch only where the branch runs.
    Code branch(PS(3, 0));
    branch.Def(0, -1, 0.5f, 0, 0);
    // Makes r0 negative in every lane, so only the branch decides which lanes are killed.
    branch.Op(sh::OP_MOV, {D(r, 0), S(c, 0, kX)});
    // True where x is 1, in lanes 1 and 3, hence the mask 0x2 | 0x8 = 0xA.
    branch.Op(sh::OP_IFC, {S(vMisc, 0, kX), S(c, 0, kY)}, sh::kCmpGt);
    branch.Op(sh::OP_TEXKILL, {D(r, 0)});
    branch.Op(sh::OP_ENDIF);
    branch.Op(sh::OP_MOV, {D(oC, 0), S(c, 0)});
    EXPECT_EQ(RunPs(branch.End(), {}, {}, TestQuad()).result.killMask, 0xAu);
}

TEST(ShaderRun, DifferencesAndLevelsOfDetail) {
    // dsx and dsy of t0: u grows 0.25 per lane, v 0.5 per lane.
    Code d(PS(3, 0));
    d.Dcl(5, 0, D(v, 0));
    // Across the quad t0 changes by (0.25, 0.5), from lane 0 to lane 1. Down the quad it changes
    // by (0.5, 1), from lane 0 to lane 2. All lanes must report the same differences.
    d.Op(sh::OP_DSX, {D(r, 0), S(v, 0)});
    d.Op(sh::OP_DSY, {D(r, 1), S(v, 0)});
    // Packs both results into one colour. The second operand is the z of dsy, which is 0 because z
    // is constant over the quad, so xy is the dsx result alone.
    d.Op(sh::OP_ADD, {D(oC, 0, 0x3), S(r, 0, Swz(0, 1, 0, 0)), S(r, 1, Swz(2, 2, 2, 2))});
    // The swizzle puts dsy.x into z and dsy.y into w, giving 0.5 and 1.
    d.Op(sh::OP_MOV, {D(oC, 0, 0xC), S(r, 1, Swz(0, 0, 0, 1))});
    const auto run = RunPs(d.End());
    ASSERT_TRUE(run.valid);
    for (int lane = 0; lane < 4; ++lane)
        ExpectVec(run.At(lane), {0.25f, 0.5f, 0.5f, 1.0f}, "differences lane " + std::to_string(lane));

    struct Case {
        const char* name;
        std::uint16_t op;
        std::uint32_t control;
        // Non-zero for the form that takes two gradient operands after the sampler.
        int extra; // texldd gradients
        Vec lane1;
    };
    const std::vector<Case> cases = {
        // texld echoes the coordinates; texldp divides by w (2 here).
        // Lane 1's coordinates are (0.5, 1, 1, 2).
        {"texld", sh::OP_TEX, 0, 0, {0.5f, 1, 1, 2}},
        {"texldp", sh::OP_TEX, 1, 0, {0.25f, 0.5f, 0.5f, 2}},
        // texldb: the quad's level (ddx.x 0.5 + 10 * ddy.y 2) plus w; texldl: w.
        {"texldb", sh::OP_TEX, 2, 0, {0.5f, 1, 22.5f, 1}},
        {"texldl", sh::OP_TEXLDL, 0, 0, {0.5f, 1, 2, 1}},
        // texldd: ddx = c1, ddy = c2 -> 0.5 + 10 * 0.125.
        {"texldd", sh::OP_TEXLDD, 0, 2, {0.5f, 1, 1.75f, 1}},
    };
    for (const auto& tc : cases) {
        Code code(PS(3, 0));
        code.Dcl(5, 0, D(v, 0));
        // Sampler 3 rather than 0, so the check on lastSampler shows that the number in the token
        // is honoured.
        code.Dcl2d(3);
        code.Def(0, 2, 2, 2, 2);
        code.Def(1, 0.5f, 0, 0, 0);
        code.Def(2, 0, 0.125f, 0, 0);
        // Doubles the coordinates and with them their differences, to ddx.x = 0.5 and ddy.y = 2.
        // That makes the level 0.5 + 20 = 20.5, and the bias of 2 in w brings texldb to 22.5.
        code.Op(sh::OP_MUL, {D(r, 0), S(v, 0), S(c, 0)});
        code.Op(sh::OP_MOV, {D(r, 0, 0x8), S(c, 0, kW)});
        if (tc.extra != 0)
            code.Op(tc.op, {D(r, 1), S(r, 0), S(s, 3), S(c, 1), S(c, 2)}, tc.control);
        else
            code.Op(tc.op, {D(r, 1), S(r, 0), S(s, 3)}, tc.control);
        code.Op(sh::OP_MOV, {D(oC, 0), S(r, 1)});
        EchoSampler sampler;
        const auto got = RunPs(code.End(), {}, {}, TestQuad(), &sampler);
        ASSERT_TRUE(got.valid) << tc.name;
        EXPECT_EQ(sampler.lastSampler, 3u) << tc.name;
        ExpectVec(got.At(1), tc.lane1, tc.name);
    }
}

TEST(ShaderRun, DepthOutputAndGrayProgram) {
    Code code(PS(2, 0));
    code.Dcl(0, 0, D(t, 0));
    code.Dcl2d(0);
    code.Def(0, 0.299f, 0.587f, 0.114f, 0.0f);
    code.Op(sh::OP_TEX, {D(r, 0), S(t, 0), S(s, 0)});
    code.Op(sh::OP_DP3, {D(r, 1), S(r, 0), S(c, 0)});
    // dp3 has written its result to all four components, so alpha is restored here from the
    // sampled texel.
    code.Op(sh::OP_MOV, {D(r, 1, 0x8), S(r, 0, kW)});
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 1)});
    // Any constant would do for the depth; 0.587 is easy to recognise when lane 3 is checked
    // below.
    code.Op(sh::OP_MOV, {D(oDepth, 0), S(c, 0, kY)});
    const auto run = RunPs(code.End());
    ASSERT_TRUE(run.valid);
    // Lane 2 echoes (0.5, 1, 0.5, 1).
    const float gray = 0.299f * 0.5f + 0.587f + 0.114f * 0.5f;
    ExpectVec(run.At(2), {gray, gray, gray, 1}, "gray");
    EXPECT_TRUE(run.result.depthWritten);
    EXPECT_FLOAT_EQ(run.result.depth[3], 0.587f);
}

TEST(ShaderRun, RunawayProgramsStop) {
    // Four nested loops of 255 would run for ever in practice; the run ends at the executed limit.
    Code code(PS(3, 0));
    // Four nested loops of 255 passes would execute the add 255 to the fourth power, about 4.2
    // billion times.
    code.DefI(0, 255, 0, 1, 0);
    code.Def(0, 1, 1, 1, 1);
    // c1 is not defined here, so it reads 0 and clears r0.
    code.Op(sh::OP_MOV, {D(r, 0), S(c, 1)});
    for (int n = 0; n < 4; ++n)
        code.Op(sh::OP_LOOP, {S(aL, 0), S(i, 0)});
    // Adds 1 on each execution, so the x component of r0 counts how often the innermost body ran.
    code.Op(sh::OP_ADD, {D(r, 0), S(r, 0), S(c, 0)});
    for (int n = 0; n < 4; ++n)
        code.Op(sh::OP_ENDLOOP);
    code.Op(sh::OP_MOV, {D(oC, 0), S(r, 0)});
    const auto run = RunPs(code.End());
    // The program is well formed and must decode; the limit applies while it runs.
    ASSERT_TRUE(run.valid);
    // An upper bound only: it shows that the run was cut short, not the exact instruction at which
    // it stopped.
    EXPECT_LT(run.At(0)[0], 70000.0f);
}

} // namespace
