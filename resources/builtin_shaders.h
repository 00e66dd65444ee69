#pragma once
// The shaders built into the program from resources/shaders/ at build time:
// the colour-filter pack (a resource of type "BINARY", id 201, once
// registered) and the two resampling pixel shaders of the screen scaling.

#include <cstdint>

namespace resources {

inline constexpr char16_t kShaderPackType[] = u"BINARY";
inline constexpr std::uint32_t kShaderPackId = 201;

// Catmull-Rom bicubic, ps_2_0: 8 texture coordinate sets, c0 TexSize,
// c1 TexDiffU (two texels), sampler s0.
extern const std::uint32_t kBicubicResampleShader[];
extern const std::uint32_t kBicubicResampleShaderSize; // in bytes
// Lanczos-3, ps_3_0: 6 texture coordinate sets, c0 TexSize, c1 TexDiffU
// (one texel), sampler s0.
extern const std::uint32_t kLanczos3ResampleShader[];
extern const std::uint32_t kLanczos3ResampleShaderSize; // in bytes

// Registers the pack with platform/resource and the two resamplers' code
// with the device, which then runs them natively. The program calls it once at
// start, before the first lookup (a static library's registration that
// nothing refers to would be left out by the linker); calling it again does
// no harm.
void RegisterBuiltinResources();

} // namespace resources
