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

// The built-in program a kernel runs; false for any other kernel.
bool BuiltinOfKernel(PixelKernel kernel, BuiltinPixelProgram& which);

// The resamplers along one axis at a time, for draws whose coordinate sets
// run along one axis each and lie as the screen copy lays them out (the
// base coordinate, the others whole texels from it): at a column, from the
// sets' x there, or at a row, from their y, the kernels' weights of the
// base coordinate's fraction, on the texels around the one it lies in.
// Taps per axis: 4 and 6.
std::uint32_t ResampleTaps(BuiltinPixelProgram which);
// Whether the constants and the sets' x at the left and right edges and y
// at the top and bottom edges are such a layout over a level of width x
// height texels; false too for fewer constants than the program reads.
bool ResampleSeparable(BuiltinPixelProgram which, const Constants& constants, const float* left, const float* right,
                       const float* top, const float* bottom, std::int64_t width, std::int64_t height);
void ResampleColumn(BuiltinPixelProgram which, const Constants& constants, const float* x, std::int64_t size,
                    std::int32_t* index, float* weight);
void ResampleRow(BuiltinPixelProgram which, const Constants& constants, const float* y, std::int64_t size,
                 std::int32_t* index, float* weight);

} // namespace platform::gfx::shader
