#pragma once
// Native pixel kernels for the program's own screen-scaling resamplers. The
// byte code of those programs is registered once; a pixel shader created
// from exactly that code runs the kernel, which does the interpreter's float
// operations in the interpreter's order, so its pixels are the same bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gfx/pipeline.h"
#include "platform/gfx/shader/shader_program.h"

namespace platform::gfx::shader {

struct Constants;

enum class BuiltinPixelProgram : std::uint8_t { BicubicResample, Lanczos3Resample };

// Remembers the code (copied) as the given built-in program; registering the
// same program again replaces it. False for null code or a size that is not
// whole words.
bool RegisterBuiltinPixelProgram(BuiltinPixelProgram which, const std::uint32_t* code, std::size_t sizeInBytes);

// The kernel for byte code equal to a registered program, else null.
PixelKernel FindPixelKernel(const std::vector<std::uint32_t>& tokens);

// The kernels themselves, for the comparison with the interpreter.
void BicubicResampleQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                         const IQuadSampler& sampler, PixelQuadResult& result);
void Lanczos3ResampleQuad(const Program& program, const Constants& constants, const PixelQuad& quad,
                          const IQuadSampler& sampler, PixelQuadResult& result);

} // namespace platform::gfx::shader
