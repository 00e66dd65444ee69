// Pixel programs on the software device at 1920x1080, in one run with their
// anchors: the fixed-function MODULATE quad, StretchRect LINEAR of the same
// size and memcpy of a frame. Targets: the ps_2_0 gray program within 3x the
// fixed-function quad; the bicubic and Lanczos-3 resamplers drawing 960x540
// to 1920x1080 within 8x and 16x StretchRect LINEAR of the same sizes. The
// 64-instruction program reports lane-instructions per second on one worker
// and on all.

#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"
#include "resources/builtin_shaders.h"

namespace {

using platform::com::ComPtr;

// Every surface and buffer that is timed at full size takes its dimensions from these two, so the
// quad, the same-size stretch and the memcpy all handle 1920 * 1080 = 2,073,600 pixels a frame.
constexpr int kW = 1920;
constexpr int kH = 1080;

// Field order and size have to agree with kFvf: four floats of pretransformed position, a packed
// colour, then one pair of texture coordinates, 28 bytes in all. Scene copies an array of these
// into the vertex buffer byte for byte and passes sizeof(TlVertex) as the stride.
struct TlVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Byte code words.
constexpr std::uint32_t Reg(std::uint32_t type, std::uint32_t index) {
    // Packs a register parameter: bit 31 is set, the low three bits of the type go to bits 28-30
    // and its upper two to bits 11-12. For kSampler = 10, 10 & 7 = 2 gives 0x20000000 and 10 &
    // 0x18 = 8 gives 0x800, so sampler 0 becomes 0xA0000800.
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | index;
}
// Puts the write mask in bits 16-19, one bit for each component. The default 0xF writes all four,
// 0x7 leaves alpha as it was, and 0x3 covers only x and y.
constexpr std::uint32_t Dst(std::uint32_t type, std::uint32_t index, std::uint32_t mask = 0xF) {
    return Reg(type, index) | mask << 16;
}
// 0xE4 is the identity swizzle: two bits for each component, 11 10 01 00 from w down to x, so each
// component reads itself.
constexpr std::uint32_t Src(std::uint32_t type, std::uint32_t index) {
    return Reg(type, index) | 0xE4u << 16;
}
constexpr std::uint32_t kTemp = 0, kConst = 2, kTexture = 3, kColorOut = 8, kSampler = 10;

// Appends one instruction: the opcode with its parameter count in bits 24 and up, then the
// parameters. A dp3 (opcode 8) with three parameters starts with 0x03000008. The count comes from
// the list itself, so it cannot disagree with the words that follow.
void Op(std::vector<std::uint32_t>& w, std::uint32_t op, std::initializer_list<std::uint32_t> params) {
    w.push_back(op | static_cast<std::uint32_t>(params.size()) << 24);
    w.insert(w.end(), params.begin(), params.end());
}

// Copies the float's bit pattern rather than converting its value, as constants sit in the byte
// code as raw IEEE words: 1.0f becomes 0x3F800000. memcpy does this without breaking the aliasing
// rules.
std::uint32_t Bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// texld r0, t0, s0; dp3 r0.rgb, r0, c0 (luma weights); mov oC0, r0.
std::vector<std::uint32_t> GrayProgram() {
    // The version word, here ps_2_0, has to come first, and the end word 0x0000FFFF last.
    std::vector<std::uint32_t> w{0xFFFF0200u};
    // Declares t0 with only x and y, all that a 2D lookup needs.
    Op(w, 31, {0x80000000u, Dst(kTexture, 0, 0x3)});
    // Declares s0 as a 2D sampler; the 2 shifted to bit 27 is the texture type.
    Op(w, 31, {0x80000000u | 2u << 27, Dst(kSampler, 0)});
    // Defines c0 inside the program, so the caller has no constants to set before drawing.
    Op(w, 81, {Dst(kConst, 0), Bits(0.299f), Bits(0.587f), Bits(0.114f), 0});
    Op(w, 66, {Dst(kTemp, 0), Src(kTexture, 0), Src(kSampler, 0)});
    // The 0x7 mask writes the luma to r, g and b only, so alpha keeps the sampled value when r0 is
    // moved to the output.
    Op(w, 8, {Dst(kTemp, 0, 0x7), Src(kTemp, 0), Src(kConst, 0)});
    Op(w, 1, {Dst(kColorOut, 0), Src(kTemp, 0)});
    w.push_back(0x0000FFFFu);
    return w;
}

// mov oC0, c0: what the quad path costs around any program.
std::vector<std::uint32_t> ConstantProgram() {
    // c0 has no definition in this program, so its value is whatever the device's constant
    // register holds. No texture is read.
    std::vector<std::uint32_t> w{0xFFFF0200u};
    Op(w, 1, {Dst(kColorOut, 0), Src(kConst, 0)});
    w.push_back(0x0000FFFFu);
    return w;
}

// 63 arithmetic instructions and the output move.
std::vector<std::uint32_t> LongProgram() {
    // The version word is ps_3_0 here. The two constant definitions are not counted as
    // instructions: one mov, 62 passes of the loop and the output mov make the 64 that
    // Ps64Instructions multiplies by.
    std::vector<std::uint32_t> w{0xFFFF0300u};
    Op(w, 81, {Dst(kConst, 0), Bits(0.5f), Bits(0.25f), Bits(0.125f), Bits(1.0f)});
    Op(w, 81, {Dst(kConst, 1), Bits(0.01f), Bits(0.02f), Bits(0.03f), Bits(0.0f)});
    Op(w, 1, {Dst(kTemp, 0), Src(kConst, 0)});
    // Alternates 31 mad and 31 add, each reading the r0 the one before it wrote, so no step can be
    // dropped or reordered. Values stay small: in x, 0.5 becomes 0.5 * 0.5 + 0.01 = 0.26, then
    // 0.27 after the add.
    for (int n = 0; n < 62; ++n) {
        if (n % 2 == 0)
            Op(w, 4, {Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 0), Src(kConst, 1)}); // mad
        else
            Op(w, 2, {Dst(kTemp, 0), Src(kTemp, 0), Src(kConst, 1)}); // add
    }
    Op(w, 1, {Dst(kColorOut, 0), Src(kTemp, 0)});
    w.push_back(0x0000FFFFu);
    return w;
}

// Device, full-screen quad and texture shared by the drawing benchmarks. The constructor leaves
// all state bound, so Frame only has to issue the draw. Members are destroyed in reverse order,
// which drops the texture and vertex buffer before the device.
struct Scene {
    ComPtr<IDirect3D9> d3d;
    ComPtr<IDirect3DDevice9> device;
    ComPtr<IDirect3DVertexBuffer9> vb;
    ComPtr<IDirect3DTexture9> texture;

    Scene() {
        platform::gfx::headless::Reset();
        d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = kW;
        p.BackBufferHeight = kH;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p,
                          device.ReleaseAndGetAddressOf());
        // Culling, lighting and depth testing are off, so no triangle is dropped for its winding
        // and the timing holds no work but the pixel stage and the quad set-up.
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        // Texture times diffuse. The vertices are white, so the product equals the texel. These
        // stage states matter only while no pixel shader is bound.
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetFVF(kFvf);
        device->CreateVertexBuffer(4 * sizeof(TlVertex), D3DUSAGE_WRITEONLY, kFvf, D3DPOOL_DEFAULT,
                                   vb.ReleaseAndGetAddressOf(), nullptr);
        // Direct3D 9 puts pixel centres on whole coordinates, so the quad starts at -0.5 to cover
        // pixels 0 to 1919 exactly. Pixel 0 then samples u = 0.5 / 1920, the centre of texel 0.
        // The corners go top left, top right, bottom left, bottom right, as a triangle strip
        // needs.
        const TlVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0},
                               {kW - 0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {-0.5f, kH - 0.5f, 0, 1, 0xFFFFFFFFu, 0, 1},
                               {kW - 0.5f, kH - 0.5f, 0, 1, 0xFFFFFFFFu, 1, 1}};
        void* data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memcpy(data, v, sizeof(v));
        vb->Unlock();
        device->SetStreamSource(0, vb.Get(), 0, sizeof(TlVertex));
        // A default-pool texture cannot be locked, so the pixels are written to a system-memory
        // twin and copied across with UpdateSurface.
        ComPtr<IDirect3DTexture9> sys;
        device->CreateTexture(kW, kH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr);
        device->CreateTexture(kW, kH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(),
                              nullptr);
        D3DLOCKED_RECT lr{};
        sys->LockRect(0, &lr, nullptr, 0);
        for (int y = 0; y < kH; ++y) {
            // Rows are stepped by the pitch the lock returned, which may be larger than kW * 4.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch);
            // The product wraps modulo 2^32, which gives neighbouring texels unrelated colours.
            // The OR then makes every texel opaque.
            for (int x = 0; x < kW; ++x)
                row[x] = static_cast<std::uint32_t>((y * kW + x) * 2654435761u) | 0xFF000000u;
        }
        sys->UnlockRect(0);
        ComPtr<IDirect3DSurface9> s, d;
        sys->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
        texture->GetSurfaceLevel(0, d.ReleaseAndGetAddressOf());
        device->UpdateSurface(s.Get(), nullptr, d.Get(), nullptr);
        device->SetTexture(0, texture.Get());
    }

    // Draws two triangles from whatever stream, layout, texture and program are bound at the time,
    // so Resample can use it after replacing them. There is no Present, which keeps the cost of
    // showing the frame out of the timing.
    void Frame() {
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        device->EndScene(); // rasterises the queued draw
    }
};

// hardware_concurrency may return 0 when the count is unknown; the max turns that into one worker.
std::int64_t AllWorkers() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void Memcpy(benchmark::State& state) {
    std::vector<std::uint32_t> a(static_cast<std::size_t>(kW) * kH, 0x12345678u), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        // Without these two calls the compiler could see that b is never read and remove the copy.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

void FixedModulateQuad(benchmark::State& state) {
    // The worker count is set outside the Scene and outlives it, so it is chosen before the device
    // is made and put back to 1 after the loop for the benchmarks that follow.
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    for (auto _ : state)
        scene.Frame();
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(FixedModulateQuad)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond);

// Scene is used only for its device and back buffer; its quad is never drawn. Source and
// destination are the same size, so this is the cost of a filtered copy with no scaling.
void StretchRectLinear(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    ComPtr<IDirect3DSurface9> source, back;
    scene.device->CreateRenderTarget(kW, kH, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                     source.ReleaseAndGetAddressOf(), nullptr);
    scene.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    for (auto _ : state)
        scene.device->StretchRect(source.Get(), nullptr, back.Get(), nullptr, D3DTEXF_LINEAR);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(StretchRectLinear)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond);

// The resamplers' anchor: the hardware stretch of the same 960x540 to 1920x1080.
void StretchRectLinearUpscale(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    ComPtr<IDirect3DSurface9> source, back;
    // Half the back buffer's size in each direction, so one source pixel feeds four output pixels.
    scene.device->CreateRenderTarget(960, 540, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                     source.ReleaseAndGetAddressOf(), nullptr);
    scene.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    for (auto _ : state)
        scene.device->StretchRect(source.Get(), nullptr, back.Get(), nullptr, D3DTEXF_LINEAR);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(StretchRectLinearUpscale)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond);

// Arg 1: 0 the gray program, 1 a constant colour.
void PsGray(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    const auto code = state.range(1) != 0 ? ConstantProgram() : GrayProgram();
    ComPtr<IDirect3DPixelShader9> ps;
    // The size argument is in bytes, hence four times the number of words.
    if (scene.device->CreatePixelShader(code.data(), static_cast<UINT>(code.size() * 4), ps.ReleaseAndGetAddressOf()) !=
        D3D_OK) {
        state.SkipWithError("program refused");
        return;
    }
    // Replaces the fixed-function stages while the quad and texture stay as in FixedModulateQuad,
    // so the two timings differ only in how a pixel is computed.
    scene.device->SetPixelShader(ps.Get());
    for (auto _ : state)
        scene.Frame();
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(PsGray)->ArgsProduct({{1, AllWorkers()}, {0, 1}})->Unit(benchmark::kMillisecond);

void Ps64Instructions(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    const auto code = LongProgram();
    ComPtr<IDirect3DPixelShader9> ps;
    if (scene.device->CreatePixelShader(code.data(), static_cast<UINT>(code.size() * 4), ps.ReleaseAndGetAddressOf()) !=
        D3D_OK) {
        state.SkipWithError("program refused");
        return;
    }
    scene.device->SetPixelShader(ps.Get());
    for (auto _ : state)
        scene.Frame();
    // Each frame runs 1920 * 1080 * 64 = 132,710,400 instructions, counted per pixel, and kIsRate
    // divides the total by the run time. The 64 has to follow any change in LongProgram's length.
    state.counters["lane_instr_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kW * kH * 64.0, benchmark::Counter::kIsRate);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(Ps64Instructions)->Arg(1)->Arg(AllWorkers())->Unit(benchmark::kMillisecond);

// The screen-scaling draw: a 960x540 texture over the whole 1920x1080 back
// buffer through a POSITIONT quad with 8 (bicubic) or 6 (Lanczos-3) texture
// coordinate sets, c0 TexSize, c1 TexDiffU, sampler 0 clamped.
constexpr int kSrcW = 960;
constexpr int kSrcH = 540;

// Builds the scaling quad, source texture and program, then binds them over the state Scene left,
// so that scene.Frame() draws the resampling pass. Range 0 is the worker count; range 1 chooses
// between the altered and the unaltered byte code.
void Resample(benchmark::State& state, bool lanczos) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    resources::RegisterBuiltinResources(); // the device recognises the resamplers' code
    Scene scene;
    auto& device = scene.device;
    // Bicubic carries two columns of four rows, Lanczos-3 one column of six rows.
    const UINT sets = lanczos ? 6 : 8;
    std::vector<D3DVERTEXELEMENT9> elements{{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}};
    for (UINT k = 0; k < sets; ++k)
        elements.push_back(
            {0, static_cast<WORD>(16 + 8 * k), D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(k)});
    elements.push_back(D3DDECL_END);
    ComPtr<IDirect3DVertexDeclaration9> decl;
    device->CreateVertexDeclaration(elements.data(), decl.ReleaseAndGetAddressOf());
    // Sixteen bytes of position and eight for each set: 80 for bicubic and 64 for Lanczos-3. It
    // has to match the offsets in the declaration and the floats pushed below.
    const UINT stride = 16 + 8 * sets;
    std::vector<float> vertices;
    const float du = 1.0f / kSrcW, dv = 1.0f / kSrcH;
    // Bit 0 of the corner number selects right and bit 1 bottom, which yields triangle strip
    // order.
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
        // The coordinates run half a texel past both edges, from -0.5 / 960 to 960.5 / 960, and
        // the row offsets reach further still. That is why the sampler has to clamp.
        const float u = right ? (kSrcW + 0.5f) / kSrcW : -0.5f / kSrcW;
        const float v = bottom ? (kSrcH + 0.5f) / kSrcH : -0.5f / kSrcH;
        vertices.insert(vertices.end(), {right ? float(kW) : 0.0f, bottom ? float(kH) : 0.0f, 0.0f, 1.0f});
        if (lanczos) {
            for (int k = -2; k <= 3; ++k)
                vertices.insert(vertices.end(), {u, v + k * dv});
        } else {
            // Four rows, from one above to two below, at the column one texel to the left; the
            // next loop repeats them at u. Adding c1.x, two texels here, to those columns gives
            // the ones at +1 and +2.
            for (int k = -1; k <= 2; ++k)
                vertices.insert(vertices.end(), {u - du, v + k * dv});
            for (int k = -1; k <= 2; ++k)
                vertices.insert(vertices.end(), {u, v + k * dv});
        }
    }
    ComPtr<IDirect3DVertexBuffer9> vb;
    device->CreateVertexBuffer(4 * stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(),
                               nullptr);
    void* data = nullptr;
    vb->Lock(0, 0, &data, 0);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(float));
    vb->Unlock();

    ComPtr<IDirect3DTexture9> sys, texture;
    device->CreateTexture(kSrcW, kSrcH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                          nullptr);
    device->CreateTexture(kSrcW, kSrcH, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(),
                          nullptr);
    D3DLOCKED_RECT lr{};
    sys->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < kSrcH; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < kSrcW; ++x)
            row[x] = static_cast<std::uint32_t>((y * kSrcW + x) * 2654435761u) | 0xFF000000u;
    }
    sys->UnlockRect(0);
    ComPtr<IDirect3DSurface9> s, d;
    sys->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
    texture->GetSurfaceLevel(0, d.ReleaseAndGetAddressOf());
    device->UpdateSurface(s.Get(), nullptr, d.Get(), nullptr);

    const std::uint32_t* builtin = lanczos ? resources::kLanczos3ResampleShader : resources::kBicubicResampleShader;
    const UINT size = lanczos ? resources::kLanczos3ResampleShaderSize : resources::kBicubicResampleShaderSize;
    // The size is in bytes, so it is divided by four to get words. The copy is needed because a
    // word pair may be inserted below.
    std::vector<std::uint32_t> code(builtin, builtin + size / 4);
    if (state.range(1) == 0) // a comment after the version: the same program, not recognised
        code.insert(code.begin() + 1, {0x0001FFFEu, 0u});
    ComPtr<IDirect3DPixelShader9> ps;
    if (device->CreatePixelShader(code.data(), static_cast<UINT>(code.size() * 4), ps.ReleaseAndGetAddressOf()) !=
        D3D_OK) {
        state.SkipWithError("program refused");
        return;
    }
    // Two registers of four floats: c0 holds the source size and c1.x the horizontal step, 2 / 960
    // for bicubic and 1 / 960 for Lanczos-3.
    const float constants[8] = {float(kSrcW), float(kSrcH), 0, 0, (lanczos ? 1.0f : 2.0f) / kSrcW, 0, 0, 0};
    device->SetPixelShaderConstantF(0, constants, 2);
    device->SetPixelShader(ps.Get());
    // The declaration takes the place of the FVF set by Scene, so the stream with the matching
    // stride has to be bound along with it.
    device->SetVertexDeclaration(decl.Get());
    device->SetStreamSource(0, vb.Get(), 0, stride);
    device->SetTexture(0, texture.Get());
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    for (auto _ : state)
        scene.Frame();
    platform::gfx::SetWorkerCount(1);
}

void ResampleBicubic(benchmark::State& state) {
    Resample(state, false);
}
// Arg 1: 0 the interpreter, 1 the native kernel.
BENCHMARK(ResampleBicubic)->ArgsProduct({{1, AllWorkers()}, {0, 1}})->Unit(benchmark::kMillisecond);

void ResampleLanczos3(benchmark::State& state) {
    Resample(state, true);
}
BENCHMARK(ResampleLanczos3)->ArgsProduct({{1, AllWorkers()}, {0, 1}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
