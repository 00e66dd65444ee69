// Fuzz entry point of the shader byte code validator: what it accepts is run
// as a vertex and as a pixel quad, which must stay inside the program and
// the register files and end.
#include "tests/fuzz/fuzz_targets.h"

#include <cstring>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "platform/gfx/shader/shader_run.h"

namespace fuzz {
namespace {

namespace gfx = platform::gfx;
namespace sh = platform::gfx::shader;

// Stands in for textures: the colour returned is the coordinate itself, so no texture memory is
// needed and the sampler index does not matter.
class CoordSampler final : public gfx::IQuadSampler {
public:
    void SampleQuad(std::uint32_t, const gfx::Float4 coords[4], gfx::Float4 out[4]) const override {
        for (int n = 0; n < 4; ++n)
            out[n] = coords[n];
    }
    void SampleQuadLevel(std::uint32_t, const gfx::Float4 coords[4], const float lod[4],
                         gfx::Float4 out[4]) const override {
        // The level goes into the third component, so a wrong level changes the result.
        for (int n = 0; n < 4; ++n)
            out[n] = {coords[n].x, coords[n].y, lod[n], 1};
    }
    // Depends on both gradients without a logarithm, and can be negative: -0.5 and 0 give -0.5.
    float LevelOf(std::uint32_t, const gfx::Float4& ddx, const gfx::Float4& ddy) const override {
        return ddx.x + ddy.y;
    }
};

} // namespace

int ShaderBytecodeTarget(const std::uint8_t* data, std::size_t size) {
    // The first byte picks the stage; the rest is the byte code.
    if (size < 2)
        return 0;
    const bool pixel = (data[0] & 1) != 0;
    // Rounds up to whole words: an input of 6 bytes leaves 5 bytes of code in two words, the rest
    // zero. Decode is told 5, not 8.
    std::vector<std::uint32_t> words((size - 1 + 3) / 4, 0);
    std::memcpy(words.data(), data + 1, size - 1);
    sh::Program program;
    if (!sh::Decode(words.data(), size - 1, pixel ? sh::Stage::Pixel : sh::Stage::Vertex, 0x0300, program))
        return 0;
    std::vector<float> f(kVertexShaderConstantsF * 4);
    // The values cycle through -3 to 3, so zero and negative constants occur. The pixel stage uses
    // the same array, so its constant count must not exceed the vertex one.
    for (std::size_t n = 0; n < f.size(); ++n)
        f[n] = static_cast<float>(n % 7) - 3.0f;
    std::int32_t i[64], b[16];
    // Each group of four is 3, 2, -1, 2. Read as a Direct3D 9 loop constant, that is three passes
    // with the counter going 2, 1, 0, so loops end soon.
    for (int n = 0; n < 64; ++n)
        i[n] = n % 4 == 0 ? 3 : n % 4 == 2 ? -1 : 2;
    for (int n = 0; n < 16; ++n)
        b[n] = n & 1;
    if (pixel) {
        const auto k = sh::MakeConstants(program, f.data(), kPixelShaderConstantsF, i, b);
        gfx::PixelQuad quad;
        quad.coverage = 0xF;
        for (int n = 0; n < 4; ++n) {
            // Values differ across the four pixels, so differences between neighbours are not all
            // zero. The last texture component runs -1, 0, 1, 2, which includes a zero divisor for
            // projected lookups.
            quad.color[0][n] = {0.5f, 0.25f * static_cast<float>(n), 1, 1};
            for (auto& t : quad.texcoord)
                t[n] = {0.1f * static_cast<float>(n), -0.2f, 0.3f, static_cast<float>(n) - 1.0f};
            quad.depth[n] = 0.5f;
        }
        gfx::PixelQuadResult result;
        sh::RunPixelQuad(program, k, quad, CoordSampler(), result);
    } else {
        const auto k = sh::MakeConstants(program, f.data(), kVertexShaderConstantsF, i, b);
        gfx::VertexInput in;
        in.count = 3;
        in.usage[1] = 10;
        in.usage[2] = 5;
        for (std::uint32_t n = 0; n < in.count; ++n)
            in.value[n] = {1.0f, -2.0f, 0.5f, 1.0f};
        gfx::VertexOutput out;
        sh::RunVertex(program, k, in, out);
    }
    return 0;
}

} // namespace fuzz
