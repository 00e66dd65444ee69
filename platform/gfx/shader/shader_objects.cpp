// Shader objects hold the decoded program and the byte code as created;
// the stages hold a program and a snapshot of the constants of a draw, so
// queued draws keep what they were drawn with.

#include "platform/gfx/shader/shader_objects.h"
#include "platform/gfx/shader/native_kernels.h"

#include <algorithm>

namespace platform::gfx::detail {
namespace {

using shader::Program;

// One template serves both shader interfaces, which differ here only in the interface ID they
// answer to. The object is immutable apart from its reference count, so what it shares with the
// stages never changes.
template <class I> class ShaderObject final : public I {
public:
    ShaderObject(std::shared_ptr<Core> core, std::shared_ptr<const Program> program)
        : m_core(std::move(core)), m_program(std::move(program)) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        const IID& own =
            std::is_same_v<I, IDirect3DVertexShader9> ? IID_IDirect3DVertexShader9 : IID_IDirect3DPixelShader9;
        return platform::com::AnswerInterface(object, iid == IID_IUnknown || iid == own, static_cast<I*>(this));
    }
    ULONG AddRef() override { return m_refs.AddRef(); }
    ULONG Release() override { return m_refs.ReleaseOwner(this); }

    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (device == nullptr)
            return D3DERR_INVALIDCALL;
        // The lock covers both the read of the pointer and the AddRef, so code that changes the
        // device under the same lock cannot get in between.
        std::lock_guard<std::recursive_mutex> guard(m_core->lock);
        *device = m_core->device;
        // The shader shares ownership of the core, not of the device, so the core can still be
        // there with no device in it. The caller then gets an error and a null pointer.
        if (*device == nullptr)
            return D3DERR_INVALIDCALL;
        (*device)->AddRef();
        return D3D_OK;
    }

    // Callers ask twice: with null data they learn the size, then they pass a buffer. Ten tokens
    // make 40 bytes: a capacity of 36 fails and leaves the caller's number alone, while 64
    // succeeds and is rewritten to 40.
    HRESULT GetFunction(void* data, UINT* sizeInBytes) override {
        if (sizeInBytes == nullptr)
            return D3DERR_INVALIDCALL;
        const auto size = static_cast<UINT>(m_program->tokens.size() * 4);
        if (data == nullptr) {
            *sizeInBytes = size;
            return D3D_OK;
        }
        if (*sizeInBytes < size)
            return D3DERR_INVALIDCALL;
        std::memcpy(data, m_program->tokens.data(), size);
        *sizeInBytes = size;
        return D3D_OK;
    }

    const std::shared_ptr<const Program>& ProgramRef() const { return m_program; }

private:
    platform::com::CRefCount m_refs;
    std::shared_ptr<Core> m_core;
    // Const from here on: Create fills in the tokens and the kernel before handing the program
    // over, and the stages made from this shader read the same instance without a lock.
    std::shared_ptr<const Program> m_program;
};

using VertexShader = ShaderObject<IDirect3DVertexShader9>;
using PixelShader = ShaderObject<IDirect3DPixelShader9>;

template <class Object, class I>
HRESULT Create(std::shared_ptr<Core> core, shader::Stage stage, const DWORD* code, UINT sizeInBytes,
               DWORD highestVersion, I** out) {
    // The output is cleared before decoding, so a rejected program leaves null behind and not a
    // stale pointer.
    if (out == nullptr)
        return D3DERR_INVALIDCALL;
    *out = nullptr;
    auto program = std::make_shared<Program>();
    static_assert(sizeof(DWORD) == sizeof(std::uint32_t));
    if (!shader::Decode(reinterpret_cast<const std::uint32_t*>(code), sizeInBytes, stage, highestVersion, *program))
        return D3DERR_INVALIDCALL;
    // Only pixel programs are matched against the native kernels; VertexStage goes through
    // RunVertex every time. The lookup happens once per shader, which leaves a single pointer test
    // for each quad.
    if (stage == shader::Stage::Pixel)
        program->kernel = shader::FindPixelKernel(program->tokens);
    *out = new Object(std::move(core), std::move(program));
    return D3D_OK;
}

class VertexStage final : public IVertexStage {
public:
    VertexStage(std::shared_ptr<const Program> program, shader::Constants constants)
        : m_program(std::move(program)), m_constants(std::move(constants)) {}
    void Run(const VertexInput& in, VertexOutput& out) override { shader::RunVertex(*m_program, m_constants, in, out); }

private:
    std::shared_ptr<const Program> m_program;
    shader::Constants m_constants;
};

class PixelStage final : public IPixelStage, public ISeparableStage {
public:
    // The constants come by value and are moved in, so the stage owns its copy and later changes
    // to the device's constants do not reach it.
    PixelStage(std::shared_ptr<const Program> program, shader::Constants constants)
        : m_program(std::move(program)), m_constants(std::move(constants)),
          m_resampler(shader::BuiltinOfKernel(m_program->kernel, m_builtin)) {}
    // Bands of the frame shade quads at once: the stage keeps no state of a run.
    void ShadeQuad(const PixelQuad& quad, const IQuadSampler& sampler, PixelQuadResult& result) override {
        if (m_program->kernel != nullptr)
            m_program->kernel(*m_program, m_constants, quad, sampler, result);
        else
            shader::RunPixelQuad(*m_program, m_constants, quad, sampler, result);
    }
    // The built-in resamplers filter along one axis at a time.
    const ISeparableStage* SeparableForm() const override { return m_resampler ? this : nullptr; }
    // This and the methods below rely on m_builtin, which means something only when m_resampler is
    // true. Call them through the pointer from SeparableForm, after checking it for null.
    std::uint32_t Taps() const override { return shader::ResampleTaps(m_builtin); }
    // SeparableForm depends on the program alone; this check also takes the constants of the draw,
    // the edge values and the size, so it has to be asked for each draw.
    bool Separable(const float* left, const float* right, const float* top, const float* bottom, std::int64_t width,
                   std::int64_t height) const override {
        return shader::ResampleSeparable(m_builtin, m_constants, left, right, top, bottom, width, height);
    }
    void Column(const float* x, std::int64_t size, std::int32_t* index, float* weight) const override {
        shader::ResampleColumn(m_builtin, m_constants, x, size, index, weight);
    }
    void Row(const float* y, std::int64_t size, std::int32_t* index, float* weight) const override {
        shader::ResampleRow(m_builtin, m_constants, y, size, index, weight);
    }
    // Both m_resampler tests are needed: two stages without a built-in may both still hold the
    // default m_builtin and would otherwise look alike. Another implementation of the interface
    // fails the cast and gives false. Of the constants, only the float ones are compared.
    bool SameTaps(const ISeparableStage& other) const override {
        const auto* stage = dynamic_cast<const PixelStage*>(&other);
        return stage != nullptr && stage->m_resampler && m_resampler && stage->m_builtin == m_builtin &&
               stage->m_constants.f == m_constants.f;
    }
    std::uint32_t ModelMajor() const override { return m_program->major; }
    std::uint32_t TexCoordCount() const override {
        // Below model 3 the register usage gives the count directly. From 3 on it is the highest
        // declared index plus one, so gaps count too: TEXCOORD0 and TEXCOORD3 give 4, and no
        // declaration gives 0.
        if (m_program->major < 3)
            return m_program->used[shader::kRegTexture];
        std::uint32_t count = 0;
        for (const auto& input : m_program->inputs)
            if (input.declared && input.usage == 5) // TEXCOORD
                count = std::max<std::uint32_t>(count, input.index + 1u);
        return count;
    }
    std::uint32_t ColorCount() const override {
        // At most two colors are reported on either path. Here a usage of 3 is cut to 2; below,
        // COLOR1 alone gives 2 and COLOR2 is ignored.
        if (m_program->major < 3)
            return std::min<std::uint32_t>(2, m_program->used[shader::kRegInput]);
        std::uint32_t count = 0;
        for (const auto& input : m_program->inputs)
            if (input.declared && input.usage == 10 && input.index < 2) // COLOR
                count = std::max<std::uint32_t>(count, input.index + 1u);
        return count;
    }

private:
    std::shared_ptr<const Program> m_program;
    shader::Constants m_constants;
    // Must stay declared before m_resampler, whose initializer passes it to BuiltinOfKernel. In
    // the other order this default would be applied after the call and overwrite what the call
    // stored.
    shader::BuiltinPixelProgram m_builtin = shader::BuiltinPixelProgram::BicubicResample;
    bool m_resampler;
};

} // namespace

HRESULT CreateVertexShaderObject(std::shared_ptr<Core> core, const DWORD* code, UINT sizeInBytes, DWORD highestVersion,
                                 IDirect3DVertexShader9** out) {
    return Create<VertexShader>(std::move(core), shader::Stage::Vertex, code, sizeInBytes, highestVersion, out);
}

HRESULT CreatePixelShaderObject(std::shared_ptr<Core> core, const DWORD* code, UINT sizeInBytes, DWORD highestVersion,
                                IDirect3DPixelShader9** out) {
    return Create<PixelShader>(std::move(core), shader::Stage::Pixel, code, sizeInBytes, highestVersion, out);
}

// The shader must not be null and must come from CreateVertexShaderObject, as the cast is
// unchecked. The stage copies the shared pointer to the program, so the shader may be released
// while the draw is still queued.
std::shared_ptr<IVertexStage> MakeVertexStage(IDirect3DVertexShader9* shader, const float* f, const int* i,
                                              const BOOL* b) {
    // Only this layer makes shader objects.
    const auto& program = static_cast<VertexShader*>(shader)->ProgramRef();
    return std::make_shared<VertexStage>(program, shader::MakeConstants(*program, f, kVertexShaderConstantsF, i, b));
}

std::shared_ptr<IPixelStage> MakePixelStage(IDirect3DPixelShader9* shader, const float* f, const int* i,
                                            const BOOL* b) {
    const auto& program = static_cast<PixelShader*>(shader)->ProgramRef();
    // Same steps as for vertices, but with the float constant count of the pixel stage; f has to
    // match that count.
    return std::make_shared<PixelStage>(program, shader::MakeConstants(*program, f, kPixelShaderConstantsF, i, b));
}

} // namespace platform::gfx::detail
