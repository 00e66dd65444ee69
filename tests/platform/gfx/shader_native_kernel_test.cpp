// The resamplers' native kernels: picked only for the registered code, and
// the same bits as the interpreter on random quads, constants and texels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/gfx/pipeline.h"
#include "platform/gfx/shader/native_kernels.h"
#include "platform/gfx/shader/shader_run.h"
#include "resources/builtin_shaders.h"

namespace {

namespace gfx = platform::gfx;
namespace sh = platform::gfx::shader;

// Point sampling with clamping over a made-up texture of pseudo-random texels.
class FakeSampler final : public gfx::IQuadSampler {
public:
    // The texels depend on the seed and the size alone, so a failing quad can be run again with
    // the same texture.
    FakeSampler(int width, int height, std::uint32_t seed) : m_width(width), m_height(height) {
        std::mt19937 random(seed);
        for (int n = 0; n < width * height; ++n)
            m_texels.push_back(random());
    }
    // The sampler number is ignored. The four lanes are looked up independently of each other,
    // with no level chosen from their differences.
    void SampleQuad(std::uint32_t, const gfx::Float4 coords[4], gfx::Float4 out[4]) const override {
        for (int l = 0; l < 4; ++l)
            out[l] = At(coords[l].x, coords[l].y);
    }
    // There is a single level, so the levels passed in are ignored and the result equals that of
    // SampleQuad.
    void SampleQuadLevel(std::uint32_t, const gfx::Float4 coords[4], const float*, gfx::Float4 out[4]) const override {
        for (int l = 0; l < 4; ++l)
            out[l] = At(coords[l].x, coords[l].y);
    }
    float LevelOf(std::uint32_t, const gfx::Float4&, const gfx::Float4&) const override { return 0.0f; }

private:
    gfx::Float4 At(float u, float v) const {
        // Turns a coordinate into a texel index in 0 to size - 1. For size 6 a coordinate of 1.2
        // gives floor(7.2) = 7 and is clamped to 5.
        const auto index = [](float c, int size) {
            const float f = std::floor(c * static_cast<float>(size));
            // f == f is false for NaN alone. NaN and negative positions both end at texel 0.
            if (!(f == f) || f < 0)
                return 0;
            // The cap at 1e6 comes before the cast, since converting a float too large for int is
            // undefined. After the cast the index is held to the last texel.
            return std::min(static_cast<int>(std::min(f, 1e6f)), size - 1);
        };
        const std::uint32_t t = m_texels[static_cast<std::size_t>(index(v, m_height) * m_width + index(u, m_width))];
        // The words are laid out with alpha in the top byte and blue in the lowest, while Float4
        // takes red first.
        return {static_cast<float>(t >> 16 & 0xFF) / 255.0f, static_cast<float>(t >> 8 & 0xFF) / 255.0f,
                static_cast<float>(t & 0xFF) / 255.0f, static_cast<float>(t >> 24) / 255.0f};
    }
    int m_width, m_height;
    std::vector<std::uint32_t> m_texels;
};

// A clamped 32-bit level, sampled point or linear the rasteriser's way, that
// also offers itself for direct fetches; rows padded past the width.
class LevelSampler final : public gfx::IQuadSampler {
public:
    // Rows are three words longer than the width, and the padding is filled with random words too.
    // Code that steps by width instead of pitch reads wrong texels and is caught.
    LevelSampler(int width, int height, bool linear, bool opaque, std::uint32_t seed)
        : m_width(width), m_height(height), m_pitch(width + 3), m_linear(linear), m_opaque(opaque) {
        std::mt19937 random(seed);
        for (int n = 0; n < m_pitch * height; ++n)
            m_words.push_back(random());
    }
    // Looks up each lane as an 8-bit colour and only then converts it to floats, so linear
    // filtering is rounded to 8 bits before the program sees it.
    void SampleQuad(std::uint32_t, const gfx::Float4 coords[4], gfx::Float4 out[4]) const override {
        for (int l = 0; l < 4; ++l)
            out[l] = Unit(At(coords[l].x, coords[l].y));
    }
    void SampleQuadLevel(std::uint32_t, const gfx::Float4 coords[4], const float*, gfx::Float4 out[4]) const override {
        SampleQuad(0, coords, out);
    }
    float LevelOf(std::uint32_t, const gfx::Float4&, const gfx::Float4&) const override { return 0.0f; }
    // Describes the same words SampleQuad reads, so both ways must agree bit for bit. out.bits
    // points into m_words and holds as long as this sampler lives; nothing changes the vector
    // after the constructor.
    bool Direct(std::uint32_t, gfx::DirectTexture& out) const override {
        out.bits = reinterpret_cast<const std::uint8_t*>(m_words.data());
        // The pitch is in bytes and includes the padding, whereas width counts only the real
        // texels.
        out.pitch = static_cast<std::size_t>(m_pitch) * 4;
        out.width = m_width;
        out.height = m_height;
        out.linear = m_linear;
        // The words keep their random alpha even when opaque is set. Who fetches directly has to
        // force alpha to 0xFF, as Word does here.
        out.opaque = m_opaque;
        return true;
    }

private:
    static gfx::Float4 Unit(std::uint32_t t) {
        return {static_cast<float>(t >> 16 & 0xFF) / 255.0f, static_cast<float>(t >> 8 & 0xFF) / 255.0f,
                static_cast<float>(t & 0xFF) / 255.0f, static_cast<float>(t >> 24) / 255.0f};
    }
    // Floor and not a plain cast, because a cast would round -0.5 up to 0 instead of down to -1.
    // NaN becomes 0.
    static long long Index(double position) {
        if (!(position == position))
            return 0;
        return static_cast<long long>(std::floor(position));
    }
    static long long Clamp(long long i, int size) { return std::clamp<long long>(i, 0, size - 1); }
    std::uint32_t Word(long long x, long long y) const {
        // The index is clamped before the pitch is applied, so the padding words are not reached
        // by this path.
        const std::uint32_t w = m_words[static_cast<std::size_t>(Clamp(y, m_height) * m_pitch + Clamp(x, m_width))];
        return m_opaque ? w | 0xFF000000u : w;
    }
    std::uint32_t At(float u, float v) const {
        // Keeps infinities and values such as 1e30 within what the conversion to long long can
        // take. The limit is far beyond any texture size here, so the clamping in Word gives the
        // same edge texel.
        const double limit = 1073741824.0;
        if (!m_linear)
            return Word(Index(std::clamp(static_cast<double>(u) * m_width, -limit, limit)),
                        Index(std::clamp(static_cast<double>(v) * m_height, -limit, limit)));
        // Linear positions are fixed point with 8 fraction bits, measured from texel centres. A
        // position of 3.25 texels gives (3.25 - 0.5) * 256 = 704, that is texel 2 with fraction
        // 192, so texel 3 weighs 192 / 256 and texel 2 the other 64 / 256.
        const long long fx = Index(std::clamp((static_cast<double>(u) * m_width - 0.5) * 256.0, -limit, limit) + 0.5);
        const long long fy = Index(std::clamp((static_cast<double>(v) * m_height - 0.5) * 256.0, -limit, limit) + 0.5);
        // The shift rounds down for negative positions as well, matching the fraction taken by the
        // mask: -64 becomes texel -1 with fraction 192.
        const long long x = fx >> 8, y = fy >> 8;
        const std::uint32_t ax = static_cast<std::uint32_t>(fx & 255), ay = static_cast<std::uint32_t>(fy & 255);
        const std::uint32_t c[4] = {Word(x, y), Word(x + 1, y), Word(x, y + 1), Word(x + 1, y + 1)};
        // The four weights add up to 256 * 256 = 65536 for any pair of fractions, so equal texels
        // come out unchanged.
        const std::uint32_t w[4] = {(256 - ax) * (256 - ay), ax * (256 - ay), (256 - ax) * ay, ax * ay};
        std::uint32_t out = 0;
        for (int ch = 0; ch < 4; ++ch) {
            std::uint32_t sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += (c[k] >> (8 * ch) & 255) * w[k];
            // Adding 32768 before the shift rounds to nearest. The largest sum is 255 * 65536,
            // which fits 32 bits and yields 255, so a channel cannot spill into its neighbour.
            out |= ((sum + 32768) >> 16) << (8 * ch);
        }
        return out;
    }
    int m_width, m_height, m_pitch;
    bool m_linear, m_opaque;
    std::vector<std::uint32_t> m_words;
};

// A built-in resampling program with its native kernel and the layout of its coordinate sets, from
// which the tests rebuild quads like those of the scaling draw.
struct Builtin {
    const char* name;
    const std::uint32_t* code;
    // In bytes; the tests divide it by 4 to copy the program as words.
    std::uint32_t size;
    sh::PixelKernel kernel;
    int sets;      // texture coordinate sets the program reads
    float texels;  // TexDiffU in texels
    int baseSet;   // the set holding the base coordinate
    int firstRow;  // rows of the sets, from the base row
    int columnSet; // first set of the base column (bicubic), or -1
};

// The bicubic program reads two columns of four rows: sets 0 to 3 on the left, 4 to 7 on the base
// column, rows -1 to 2. Set 5 is row 0 of the second column, the base. The lanczos program reads
// one column of six rows, -2 to 3, with its base in set 2.
std::vector<Builtin> Builtins() {
    return {
        {"bicubic", resources::kBicubicResampleShader, resources::kBicubicResampleShaderSize, sh::BicubicResampleQuad,
         8, 2.0f, 5, -1, 4},
        {"lanczos3", resources::kLanczos3ResampleShader, resources::kLanczos3ResampleShaderSize,
         sh::Lanczos3ResampleQuad, 6, 1.0f, 2, -2, -1},
    };
}

sh::Program Decoded(const std::uint32_t* code, std::uint32_t size) {
    sh::Program program;
    // A failed decode is reported here, yet the program is still returned, since a function with a
    // result cannot use ASSERT.
    EXPECT_TRUE(sh::Decode(code, size, sh::Stage::Pixel, 0x0300, program));
    return program;
}

TEST(NativeKernels, PickedForTheRegisteredCodeOnly) {
    // The registration has to come before the first lookup, which knows a program by the code
    // registered for it. The other tests call the kernels by pointer and skip the lookup.
    resources::RegisterBuiltinResources();
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        EXPECT_EQ(sh::FindPixelKernel(program.tokens), b.kernel) << b.name;
        // The same program with a comment in it is another code: interpreted.
        std::vector<std::uint32_t> commented(b.code, b.code + b.size / 4);
        // The comment goes in behind the version token and holds one word. It does not alter what
        // the program computes, but the tokens differ, and that alone must rule the kernel out.
        commented.insert(commented.begin() + 1, {0x0001FFFEu, 0u});
        EXPECT_EQ(sh::FindPixelKernel(commented), nullptr) << b.name;
        // A constant changed.
        std::vector<std::uint32_t> changed(b.code, b.code + b.size / 4);
        // Finds the first def instruction: opcode 0x51 with five parameters, the register and four
        // floats.
        const auto def = std::find(changed.begin(), changed.end(), 0x05000051u);
        ASSERT_NE(def, changed.end());
        // def[1] is the register, so def[2] is the first float. Flipping its lowest bit is the
        // smallest change a constant can have, and it must be noticed.
        def[2] ^= 1u;
        EXPECT_EQ(sh::FindPixelKernel(changed), nullptr) << b.name;
        // A program that matches up to its last word but lacks that word is no match either.
        EXPECT_EQ(sh::FindPixelKernel(std::vector<std::uint32_t>(b.code, b.code + b.size / 4 - 1)), nullptr);
    }
    // Registering must fail for a null pointer, and below for a size of 6 bytes, which is not a
    // whole number of words.
    EXPECT_FALSE(sh::RegisterBuiltinPixelProgram(sh::BuiltinPixelProgram::BicubicResample, nullptr, 4));
    EXPECT_FALSE(sh::RegisterBuiltinPixelProgram(sh::BuiltinPixelProgram::BicubicResample,
                                                 resources::kBicubicResampleShader, 6));
}

// Quads as the scaling draw lays them out, and quads of unrelated random
// coordinates; sizes that make fractions land on whole texels too.
TEST(NativeKernels, SameBitsAsTheInterpreter) {
    std::mt19937 random(36);
    // Reaches a little past 0 and 1 on both sides, so the clamping at the edges of the texture is
    // exercised.
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
    const int sizes[][2] = {{6, 5}, {960, 540}, {13, 7}, {1, 1}, {2048, 3}};
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        int compared = 0;
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            const FakeSampler sampler(w, h, static_cast<std::uint32_t>(w * 31 + h));
            // Room for all 224 float registers of ps_3_0. c0 gets the texture size and c1.x the
            // step between columns; the rest of f stays zero.
            std::vector<float> f(224 * 4, 0.0f);
            f[0] = static_cast<float>(w);
            f[1] = static_cast<float>(h);
            f[4] = b.texels / static_cast<float>(w);
            const std::int32_t ints[16 * 4] = {};
            const std::int32_t bools[16] = {};
            const sh::Constants constants = sh::MakeConstants(program, f.data(), 224, ints, bools);
            for (int n = 0; n < 300; ++n) {
                gfx::PixelQuad quad;
                // All four lanes are covered, so the comparison below may look at each of them.
                quad.coverage = 0xF;
                const int layout = n % 3;
                for (int l = 0; l < 4; ++l) {
                    quad.depth[l] = unit(random);
                    // 0: the scaling layout at random, 1: at whole and half texels, 2: unrelated sets.
                    float u = unit(random), v = unit(random);
                    if (layout == 1) {
                        // Snaps to multiples of half a texel. For w = 6 and u = 0.4 the product
                        // 4.8 is cut to 4, giving 4 / 12, exactly two texels; 0.6 gives 7 / 12,
                        // which is three and a half.
                        u = static_cast<float>(static_cast<int>(u * static_cast<float>(2 * w))) / (2.0f * w);
                        v = static_cast<float>(static_cast<int>(v * static_cast<float>(2 * h))) / (2.0f * h);
                    }
                    const float du = 1.0f / static_cast<float>(w), dv = 1.0f / static_cast<float>(h);
                    for (int s = 0; s < b.sets; ++s) {
                        if (layout == 2) {
                            quad.texcoord[s][l] = {unit(random), unit(random), unit(random), unit(random)};
                            continue;
                        }
                        // The set number is split into column and row. For bicubic, set 6 is on
                        // the base column with row 6 % 4 = 2, and firstRow -1 moves it to one row
                        // below the base. Without a columnSet the set number is the row itself.
                        const bool leftColumn = b.columnSet >= 0 && s < b.columnSet;
                        const int row = b.columnSet >= 0 ? s % b.columnSet : s;
                        quad.texcoord[s][l] = {leftColumn ? u - du : u, v + static_cast<float>(row + b.firstRow) * dv,
                                               0.0f, 1.0f};
                    }
                }
                gfx::PixelQuadResult interpreted, native;
                // Interpreter and kernel get the same program, constants, quad and sampler, and
                // write to separate results.
                sh::RunPixelQuad(program, constants, quad, sampler, interpreted);
                b.kernel(program, constants, quad, sampler, native);
                for (int l = 0; l < 4; ++l) {
                    // Compares bytes because == would let 0 pass for -0 and would call two equal
                    // NaNs different.
                    EXPECT_EQ(std::memcmp(&interpreted.color[l], &native.color[l], sizeof(gfx::Float4)), 0)
                        << b.name << " size " << w << "x" << h << " quad " << n << " lane " << l << ": "
                        << interpreted.color[l].x << " " << interpreted.color[l].y << " " << interpreted.color[l].z
                        << " " << interpreted.color[l].w << " against " << native.color[l].x << " " << native.color[l].y
                        << " " << native.color[l].z << " " << native.color[l].w;
                    EXPECT_EQ(interpreted.depth[l], native.depth[l]);
                }
                // The kernel must also fill in the fields beside the colour the way the
                // interpreter does, as the caller cannot know which of the two ran.
                EXPECT_EQ(interpreted.killMask, native.killMask);
                EXPECT_EQ(interpreted.depthWritten, native.depthWritten);
                ++compared;
            }
        }
        // Five sizes of 300 quads each. The count shows that the loops were really run.
        EXPECT_EQ(compared, 1500) << b.name;
    }
}

// Fetching texels directly gives the bits of sampling through SampleQuad:
// point and linear, alpha kept or forced, coordinates inside, outside, on
// texel edges, and not numbers at all.
TEST(NativeKernels, DirectFetchesGiveTheSamplersBits) {
    std::mt19937 random(3607);
    std::uniform_real_distribution<float> unit(-0.3f, 1.3f);
    // Values that a direct conversion to an index would get wrong: NaN, both infinities, negative
    // zero and a number too large for an integer.
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), -0.0f, 1e30f};
    const int sizes[][2] = {{6, 5}, {960, 540}, {1, 1}, {37, 3}};
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        for (const auto& size : sizes)
            for (const bool linear : {false, true})
                for (const bool opaque : {false, true}) {
                    const int w = size[0], h = size[1];
                    // The seed depends on the size alone, so the four mixes of linear and opaque
                    // read the same words and differ only in how they are treated.
                    const LevelSampler sampler(w, h, linear, opaque, static_cast<std::uint32_t>(w * 7 + h));
                    std::vector<float> f(224 * 4, 0.0f);
                    f[0] = static_cast<float>(w);
                    f[1] = static_cast<float>(h);
                    f[4] = b.texels / static_cast<float>(w);
                    const std::int32_t ints[16 * 4] = {};
                    const std::int32_t bools[16] = {};
                    const sh::Constants constants = sh::MakeConstants(program, f.data(), 224, ints, bools);
                    // n % 4 picks the kind of quad: 0 the scaling layout at random places, 1 the
                    // same on texel edges and centres, 2 unrelated sets, 3 the layout with some x
                    // replaced by odd values.
                    for (int n = 0; n < 60; ++n) {
                        gfx::PixelQuad quad;
                        quad.coverage = 0xF;
                        const float du = 1.0f / static_cast<float>(w), dv = 1.0f / static_cast<float>(h);
                        for (int l = 0; l < 4; ++l) {
                            float u = unit(random), v = unit(random);
                            if (n % 4 == 1) { // on texel edges and centres
                                u = static_cast<float>(static_cast<int>(u * static_cast<float>(2 * w))) / (2.0f * w);
                                v = static_cast<float>(static_cast<int>(v * static_cast<float>(2 * h))) / (2.0f * h);
                            }
                            for (int s = 0; s < b.sets; ++s) {
                                const bool leftColumn = b.columnSet >= 0 && s < b.columnSet;
                                const int row = b.columnSet >= 0 ? s % b.columnSet : s;
                                quad.texcoord[s][l] = {leftColumn ? u - du : u,
                                                       v + static_cast<float>(row + b.firstRow) * dv, 0.0f, 1.0f};
                                if (n % 4 == 2)
                                    quad.texcoord[s][l] = {unit(random), unit(random), 0.0f, 1.0f};
                                // Strikes about a third of the sets and lanes, so broken and
                                // ordinary coordinates meet in one quad. For n = 3 the first set
                                // of lane 0 gets odd[3], which is -0.0. The y coordinate stays
                                // ordinary.
                                if (n % 4 == 3 && (s + l) % 3 == 0)
                                    quad.texcoord[s][l].x = odd[(s + l + n) % 5];
                            }
                        }
                        gfx::PixelQuadResult interpreted, native;
                        sh::RunPixelQuad(program, constants, quad, sampler, interpreted);
                        b.kernel(program, constants, quad, sampler, native);
                        // color is an array, so this compares all four lanes at once.
                        EXPECT_EQ(std::memcmp(interpreted.color, native.color, sizeof native.color), 0)
                            << b.name << " " << w << "x" << h << (linear ? " linear" : " point")
                            << (opaque ? " opaque" : "") << " quad " << n;
                        EXPECT_EQ(std::memcmp(interpreted.depth, native.depth, sizeof native.depth), 0);
                    }
                }
    }
}

// With fewer constants than the program reads the kernel leaves the quad to the interpreter.
TEST(NativeKernels, ShortConstantFileFallsBack) {
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        const FakeSampler sampler(4, 4, 1);
        // Four registers only, c0 to c3, and the same count is passed to MakeConstants. The other
        // tests pass 224.
        std::vector<float> f(4 * 4, 0.25f);
        const std::int32_t ints[16 * 4] = {};
        const std::int32_t bools[16] = {};
        const sh::Constants constants = sh::MakeConstants(program, f.data(), 4, ints, bools);
        gfx::PixelQuad quad;
        for (int s = 0; s < b.sets; ++s)
            for (int l = 0; l < 4; ++l)
                quad.texcoord[s][l] = {0.1f * static_cast<float>(l), 0.2f * static_cast<float>(s), 0, 1};
        gfx::PixelQuadResult interpreted, native;
        sh::RunPixelQuad(program, constants, quad, sampler, interpreted);
        b.kernel(program, constants, quad, sampler, native);
        // The test looks at the colours and not at the path taken: whatever the kernel does with
        // so few constants, it has to give the bits of the interpreter.
        EXPECT_EQ(std::memcmp(interpreted.color, native.color, sizeof native.color), 0) << b.name;
    }
}

} // namespace

// Weights remembered from one set of constants are not used under another:
// the same quads under alternating constants match the interpreter each time.
TEST(NativeKernels, ChangedConstantsGiveFreshWeights) {
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        const LevelSampler sampler(40, 30, false, true, 99);
        std::vector<float> f(224 * 4, 0.0f);
        f[0] = 40.0f;
        f[1] = 30.0f;
        f[4] = b.texels / 40.0f;
        const std::int32_t ints[16 * 4] = {};
        const std::int32_t bools[16] = {};
        const sh::Constants plain = sh::MakeConstants(program, f.data(), 224, ints, bools);
        // The copy is altered after MakeConstants has run. f sets nothing beyond c1, so changing f
        // would not be the same as changing the constants the program ends up with.
        sh::Constants changed = plain;
        // Index 8 is c2.x and 43 is c10.w. The factor depends on n % 5: c2.x is scaled by 1.03,
        // while an index such as 10 keeps its value, so the registers change unevenly.
        for (int n = 8; n < 44; ++n) // c2 to c10, what the weights are made from
            changed.f[static_cast<std::size_t>(n)] *= 1.0f + 0.01f * static_cast<float>(n % 5);
        gfx::PixelQuad quad;
        quad.coverage = 0xF;
        // The coordinates are fixed once and used in all rounds, so the constants are the only
        // thing that changes between them.
        for (int s = 0; s < b.sets; ++s)
            for (int l = 0; l < 4; ++l)
                quad.texcoord[s][l] = {0.3f + 0.011f * static_cast<float>(l), 0.4f + 0.033f * static_cast<float>(s % 4),
                                       0.0f, 1.0f};
        for (int round = 0; round < 4; ++round) {
            // The rounds run plain, changed, plain, changed. Round 1 shows weights kept from
            // plain, and round 2 shows those kept from changed.
            const sh::Constants& constants = round % 2 == 0 ? plain : changed;
            gfx::PixelQuadResult interpreted, native;
            sh::RunPixelQuad(program, constants, quad, sampler, interpreted);
            b.kernel(program, constants, quad, sampler, native);
            EXPECT_EQ(std::memcmp(interpreted.color, native.color, sizeof native.color), 0)
                << b.name << " round " << round;
        }
    }
}

// Quads of the scaling layout far from a 2x stretch: shrinking spreads a
// quad's taps past a small window of texels, each row of sets may hold its
// own column, and the second column may lie up or down as well.
TEST(NativeKernels, WideAndUnevenTapsGiveTheSamplersBits) {
    std::mt19937 random(3608);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const auto& b : Builtins()) {
        const sh::Program program = Decoded(b.code, b.size);
        const int w = 97, h = 61;
        // Point sampling with the alpha of the words kept, the opposite of the opaque level in the
        // test before.
        const LevelSampler sampler(w, h, false, false, 5);
        std::vector<float> f(224 * 4, 0.0f);
        f[0] = static_cast<float>(w);
        f[1] = static_cast<float>(h);
        const std::int32_t ints[16 * 4] = {};
        const std::int32_t bools[16] = {};
        // 1 is the ordinary spacing, 3 and 9 move the taps apart as in shrinking, and -2 reverses
        // the direction of columns and rows.
        for (const float spread : {1.0f, 3.0f, 9.0f, -2.0f}) {
            // For bicubic and a spread of 9 the step is 2 * 9 = 18 texels. The constants are made
            // inside this loop because f changes with each spread.
            f[4] = b.texels * spread / static_cast<float>(w);
            f[5] = spread < 0.0f ? 1.5f / static_cast<float>(h) : 0.0f; // a TexDiffU with height too
            const sh::Constants constants = sh::MakeConstants(program, f.data(), 224, ints, bools);
            for (int n = 0; n < 40; ++n) {
                gfx::PixelQuad quad;
                quad.coverage = 0xF;
                const float du = spread / static_cast<float>(w), dv = spread / static_cast<float>(h);
                const float u0 = unit(random), v0 = unit(random);
                for (int l = 0; l < 4; ++l) {
                    // Lanes are ordered left to right, then top to bottom: l & 1 is the column and
                    // l >> 1 the row. Neighbours are half a step apart, which is half a texel at
                    // spread 1 and 4.5 texels at spread 9.
                    const float u = u0 + static_cast<float>(l & 1) * du * 0.5f;
                    const float v = v0 + static_cast<float>(l >> 1) * dv * 0.5f;
                    for (int s = 0; s < b.sets; ++s) {
                        const bool leftColumn = b.columnSet >= 0 && s < b.columnSet;
                        const int row = b.columnSet >= 0 ? s % b.columnSet : s;
                        // Odd quads: every set a little off its column.
                        const float jitter = n % 2 == 1 ? 0.37f * static_cast<float>(s) / static_cast<float>(w) : 0.0f;
                        // The jitter is 0.37 texels times the set number, up to 2.59 for set 7, so
                        // on odd quads the sets of one column no longer share their x. A kernel
                        // that took x from one set for the whole column would fail here.
                        quad.texcoord[s][l] = {(leftColumn ? u - du : u) + jitter,
                                               v + static_cast<float>(row + b.firstRow) * dv, 0.0f, 1.0f};
                    }
                }
                gfx::PixelQuadResult interpreted, native;
                sh::RunPixelQuad(program, constants, quad, sampler, interpreted);
                b.kernel(program, constants, quad, sampler, native);
                // Spread and quad number are printed because they tell which spacing failed and,
                // by odd or even, whether the sets were jittered.
                EXPECT_EQ(std::memcmp(interpreted.color, native.color, sizeof native.color), 0)
                    << b.name << " spread " << spread << " quad " << n;
            }
        }
    }
}
