#pragma once
// Runs decoded programs: vertex programs one vertex at a time, pixel
// programs on the four lanes of a 2x2 quad with masks for flow control.

#include <cstdint>
#include <vector>

#include "platform/gfx/pipeline.h"
#include "platform/gfx/shader/shader_program.h"

namespace platform::gfx::shader {

// The constant files one draw sees, the program's own definitions applied.
struct Constants {
    std::vector<float> f; // four per register
    std::int32_t i[16 * 4] = {};
    bool b[16] = {};
};

// Builds the constants of a draw from the device's files.
Constants MakeConstants(const Program& program, const float* f, std::uint32_t fCount, const std::int32_t* i,
                        const std::int32_t* b);

void RunVertex(const Program& program, const Constants& constants, const VertexInput& in, VertexOutput& out);
void RunPixelQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                  const IQuadSampler& sampler, PixelQuadResult& result);

} // namespace platform::gfx::shader
