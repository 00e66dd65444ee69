// The built-in shaders: byte lists that the build writes from the shader
// sources, and their registration.

#include "resources/builtin_shaders.h"

#include "platform/gfx/shader/native_kernels.h"
#include "platform/resource/resource.h"

namespace resources {
namespace {

// Blobs in the pack lie at multiples of 4 from its start.
alignas(4) const unsigned char kShaderPack[] = {
#include "shader_pack.inc"
};

} // namespace

const std::uint32_t kBicubicResampleShader[] = {
#include "resample_bicubic.inc"
};
const std::uint32_t kBicubicResampleShaderSize = sizeof kBicubicResampleShader;

const std::uint32_t kLanczos3ResampleShader[] = {
#include "resample_lanczos3.inc"
};
const std::uint32_t kLanczos3ResampleShaderSize = sizeof kLanczos3ResampleShader;

void RegisterBuiltinResources() {
    platform::resource::RegisterResource(kShaderPackType, kShaderPackId, kShaderPack, sizeof kShaderPack);
    // The device runs these two programs natively when it recognises their code.
    namespace shader = platform::gfx::shader;
    shader::RegisterBuiltinPixelProgram(shader::BuiltinPixelProgram::BicubicResample, kBicubicResampleShader,
                                        kBicubicResampleShaderSize);
    shader::RegisterBuiltinPixelProgram(shader::BuiltinPixelProgram::Lanczos3Resample, kLanczos3ResampleShader,
                                        kLanczos3ResampleShaderSize);
}

} // namespace resources
