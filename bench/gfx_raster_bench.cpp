// The software device at 1920x1080 against memcpy of a frame and pixman's OVER.
// Targets: a texel-exact blended full-frame quad, and one scaled 1.5x and turned
// 15 degrees, within 1.5x of pixman's (plain and bilinear-transformed OVER);
// 256 blended 128x128 sprites at 60 frames per second on two workers;
// StretchRect LINEAR 800x600 to 1920x1080 within 4x memcpy (pixman's bilinear
// scaling beside it), UpdateSurface and Present within 1.5x; four new
// window-sized surfaces within a frame. A textured, fogged quad turning in perspective over a
// depth-tested frame (the polygon scene's draw) at 800x600 and 1920x1080
// within the 16.7 ms of a frame at 60 fps, clears included.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"

namespace {

using platform::com::ComPtr;

constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr double kPi = 3.14159265358979323846;

struct TlVertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
};
constexpr DWORD kFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

std::vector<std::uint32_t> Pattern(int w, int h) {
    std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint32_t>(i * 2654435761u) | 0x40000000u;
    return p;
}

// A default-pool texture holding Pattern, filled through a system-memory one.
ComPtr<IDirect3DTexture9> PatternTexture(IDirect3DDevice9* device, int w, int h) {
    ComPtr<IDirect3DTexture9> sys, tex;
    device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr);
    device->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, tex.ReleaseAndGetAddressOf(), nullptr);
    const auto pixels = Pattern(w, h);
    D3DLOCKED_RECT lr{};
    sys->LockRect(0, &lr, nullptr, 0);
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &pixels[y * w], w * 4);
    sys->UnlockRect(0);
    ComPtr<IDirect3DSurface9> s, d;
    sys->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
    tex->GetSurfaceLevel(0, d.ReleaseAndGetAddressOf());
    device->UpdateSurface(s.Get(), nullptr, d.Get(), nullptr);
    return tex;
}

// A device with a 1920x1080 back buffer and the engine's 2D blending states.
struct Scene {
    ComPtr<IDirect3D9> d3d;
    ComPtr<IDirect3DDevice9> device;
    ComPtr<IDirect3DVertexBuffer9> vb;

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
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ZENABLE, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetFVF(kFvf);
        device->CreateVertexBuffer(4 * 256 * sizeof(TlVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kFvf,
                                   D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(), nullptr);
        device->SetStreamSource(0, vb.Get(), 0, sizeof(TlVertex));
    }

    ComPtr<IDirect3DTexture9> Texture(int w, int h) { return PatternTexture(device.Get(), w, h); }

    void Put(const std::vector<TlVertex>& v) {
        void* p = nullptr;
        vb->Lock(0, static_cast<UINT>(v.size() * sizeof(TlVertex)), &p, D3DLOCK_DISCARD);
        std::memcpy(p, v.data(), v.size() * sizeof(TlVertex));
        vb->Unlock();
    }
};

// A quad of size w x h centred at (cx, cy), scaled and turned.
std::vector<TlVertex> Quad(float cx, float cy, float w, float h, float scale, float degrees) {
    const double a = degrees * kPi / 180.0;
    const float c = static_cast<float>(std::cos(a)) * scale, s = static_cast<float>(std::sin(a)) * scale;
    const float hx = w / 2, hy = h / 2;
    auto at = [&](float x, float y, float u, float v) {
        return TlVertex{cx + x * c - y * s - 0.5f, cy + x * s + y * c - 0.5f, 0, 1, 0xFFFFFFFF, u, v};
    };
    return {at(-hx, -hy, 0, 0), at(hx, -hy, 1, 0), at(-hx, hy, 0, 1), at(hx, hy, 1, 1)};
}

void Memcpy(benchmark::State& state) {
    std::vector<std::uint32_t> a = Pattern(kW, kH), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kW * kH * 4);
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

void PixmanOver(benchmark::State& state) {
    const bool transformed = state.range(0) != 0;
    std::vector<std::uint32_t> src = Pattern(kW, kH), dst(src.size(), 0xFF000000u);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, src.data(), kW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
    if (transformed) {
        // Destination to source: the inverse of a 1.5x scale and a 15 degree turn about the centre.
        pixman_transform_t t;
        pixman_transform_init_identity(&t);
        pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-kW / 2.0), pixman_double_to_fixed(-kH / 2.0));
        pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(-15 * kPi / 180)),
                                pixman_double_to_fixed(std::sin(-15 * kPi / 180)));
        pixman_transform_scale(&t, nullptr, pixman_double_to_fixed(1 / 1.5), pixman_double_to_fixed(1 / 1.5));
        pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(kW / 2.0), pixman_double_to_fixed(kH / 2.0));
        pixman_image_set_transform(s, &t);
        pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(PixmanOver)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Arg 0: workers; arg 1: 0 texel-exact, 1 scaled 1.5x and turned 15 degrees (linear).
void FullFrameQuad(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    auto tex = scene.Texture(kW, kH);
    scene.device->SetTexture(0, tex.Get());
    const bool turned = state.range(1) != 0;
    const DWORD filter = turned ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    scene.device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    scene.device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    scene.Put(Quad(kW / 2.0f, kH / 2.0f, kW, kH, turned ? 1.5f : 1.0f, turned ? 15.0f : 0.0f));
    for (auto _ : state) {
        scene.device->BeginScene();
        scene.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        scene.device->EndScene();
    }
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(FullFrameQuad)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// Arg 0: workers; arg 1: the engine's 2D states (depth and alpha tests,
// bilinear filtering, so the row path) instead of plain blending.
void Sprites(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    auto tex = scene.Texture(128, 128);
    scene.device->SetTexture(0, tex.Get());
    ComPtr<IDirect3DSurface9> depth;
    if (state.range(1) != 0) {
        scene.device->CreateDepthStencilSurface(kW, kH, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, 0,
                                                depth.ReleaseAndGetAddressOf(), nullptr);
        scene.device->SetDepthStencilSurface(depth.Get());
        scene.device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        scene.device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        scene.device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        scene.device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        scene.device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        scene.device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    }
    std::vector<TlVertex> all;
    for (int i = 0; i < 256; ++i) {
        const auto q = Quad(static_cast<float>(64 + (i * 97) % (kW - 128)),
                            static_cast<float>(64 + (i * 61) % (kH - 128)), 128, 128, 1.0f, 0.0f);
        all.insert(all.end(), q.begin(), q.end());
    }
    scene.Put(all);
    for (auto _ : state) {
        scene.device->BeginScene();
        for (UINT i = 0; i < 256; ++i)
            scene.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, i * 4, 2);
        scene.device->EndScene();
    }
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(Sprites)->ArgsProduct({{1, 2, 4}, {0, 1}})->Unit(benchmark::kMillisecond);

// The 800x600 screen stretched to the window on range(0) workers.
void StretchScreen(benchmark::State& state, D3DTEXTUREFILTERTYPE filter) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    ComPtr<IDirect3DSurface9> source, back;
    scene.device->CreateRenderTarget(800, 600, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                     source.ReleaseAndGetAddressOf(), nullptr);
    scene.device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf());
    for (auto _ : state)
        scene.device->StretchRect(source.Get(), nullptr, back.Get(), nullptr, filter);
    platform::gfx::SetWorkerCount(1);
}

void StretchRectLinear(benchmark::State& state) {
    StretchScreen(state, D3DTEXF_LINEAR);
}
BENCHMARK(StretchRectLinear)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// pixman's bilinear scaling of the same 800x600 frame to the window, edges
// clamped (PAD), for the ratio beside StretchRectLinear.
void PixmanStretchLinear(benchmark::State& state) {
    std::vector<std::uint32_t> src = Pattern(800, 600), dst(static_cast<std::size_t>(kW) * kH);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, 800, 600, src.data(), 800 * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, dst.data(), kW * 4);
    pixman_transform_t t;
    pixman_transform_init_scale(&t, pixman_double_to_fixed(800.0 / kW), pixman_double_to_fixed(600.0 / kH));
    pixman_image_set_transform(s, &t);
    pixman_image_set_filter(s, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}
BENCHMARK(PixmanStretchLinear)->Unit(benchmark::kMillisecond);

void StretchRectPoint(benchmark::State& state) {
    StretchScreen(state, D3DTEXF_POINT);
}
BENCHMARK(StretchRectPoint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: workers.
void UpdateSurface(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    ComPtr<IDirect3DSurface9> sys, def;
    scene.device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(),
                                              nullptr);
    scene.device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, def.ReleaseAndGetAddressOf(),
                                              nullptr);
    for (auto _ : state)
        scene.device->UpdateSurface(sys.Get(), nullptr, def.Get(), nullptr);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(UpdateSurface)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Four new window-sized surfaces made and let go, as a scene that loads its
// layers makes them: the cost is mostly the first touch of fresh memory.
// Args: width, height (a stage background's size below a large page).
void NewSurfaces(benchmark::State& state) {
    Scene scene;
    const auto width = static_cast<UINT>(state.range(0)), height = static_cast<UINT>(state.range(1));
    for (auto _ : state) {
        ComPtr<IDirect3DSurface9> s[4];
        for (auto& one : s)
            scene.device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                      one.ReleaseAndGetAddressOf(), nullptr);
        benchmark::DoNotOptimize(s[3].Get());
    }
}
BENCHMARK(NewSurfaces)->Args({kW, kH})->Args({800, 600})->Unit(benchmark::kMillisecond);

// Arg: workers.
void Present(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(0)));
    Scene scene;
    for (auto _ : state)
        scene.device->Present(nullptr, nullptr, nullptr, nullptr);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(Present)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A quad in perspective with the polygon scene's states: linear vertex fog,
// depth and alpha tests, OVER blending, a bilinear texture times the diffuse
// colour. The camera is close, so the quad covers the target.
struct PolygonScene {
    struct Vertex {
        float x, y, z;
        D3DCOLOR color;
        float u, v;
    };
    static constexpr DWORD kVertexFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

    ComPtr<IDirect3D9> d3d;
    ComPtr<IDirect3DDevice9> device;
    ComPtr<IDirect3DVertexBuffer9> vb;
    ComPtr<IDirect3DTexture9> tex;

    PolygonScene(UINT width, UINT height, int textureWidth = 128, int textureHeight = 128) {
        platform::gfx::headless::Reset();
        d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = width;
        p.BackBufferHeight = height;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        p.EnableAutoDepthStencil = 1;
        p.AutoDepthStencilFormat = D3DFMT_D24S8;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p,
                          device.ReleaseAndGetAddressOf());
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        device->SetRenderState(D3DRS_ALPHAREF, 0);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRS_FOGENABLE, 1);
        device->SetRenderState(D3DRS_FOGCOLOR, 0xFF202040);
        device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        const float start = 10.0f, end = 2000.0f;
        DWORD bits = 0;
        std::memcpy(&bits, &start, 4);
        device->SetRenderState(D3DRS_FOGSTART, bits);
        std::memcpy(&bits, &end, 4);
        device->SetRenderState(D3DRS_FOGEND, bits);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
        device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);

        tex = PatternTexture(device.Get(), textureWidth, textureHeight);
        device->SetTexture(0, tex.Get());

        // A 90 degree vertical field of view, the aspect of the target.
        const float zn = 1.0f, zf = 4000.0f, ys = 1.0f, xs = ys * static_cast<float>(height) / width;
        D3DMATRIX proj{};
        proj.m[0][0] = xs;
        proj.m[1][1] = ys;
        proj.m[2][2] = zf / (zf - zn);
        proj.m[2][3] = 1.0f;
        proj.m[3][2] = -zn * zf / (zf - zn);
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i)
            identity.m[i][i] = 1.0f;
        device->SetTransform(D3DTS_PROJECTION, &proj);
        device->SetTransform(D3DTS_VIEW, &identity);

        const Vertex quad[4] = {{-64, 48, 0, 0xFFFFFFFF, 0, 0},
                                {64, 48, 0, 0xFFFFFFFF, 1, 0},
                                {-64, -48, 0, 0xFFFFFFFF, 0, 1},
                                {64, -48, 0, 0xFFFFFFFF, 1, 1}};
        device->CreateVertexBuffer(sizeof(quad), D3DUSAGE_WRITEONLY, kVertexFvf, D3DPOOL_DEFAULT,
                                   vb.ReleaseAndGetAddressOf(), nullptr);
        void* data = nullptr;
        vb->Lock(0, sizeof(quad), &data, 0);
        std::memcpy(data, quad, sizeof(quad));
        vb->Unlock();
        device->SetFVF(kVertexFvf);
        device->SetStreamSource(0, vb.Get(), 0, sizeof(Vertex));
    }

    // The quad turned about its vertical axis and tilted, 35 units ahead.
    void Turn(double degrees) {
        const double a = degrees * kPi / 180.0, b = 10.0 * kPi / 180.0;
        const auto ca = static_cast<float>(std::cos(a)), sa = static_cast<float>(std::sin(a));
        const auto cb = static_cast<float>(std::cos(b)), sb = static_cast<float>(std::sin(b));
        // Rotation about y, then about x, then the translation (row vectors).
        D3DMATRIX world{};
        world.m[0][0] = ca;
        world.m[0][1] = sa * sb;
        world.m[0][2] = -sa * cb;
        world.m[1][1] = cb;
        world.m[1][2] = sb;
        world.m[2][0] = sa;
        world.m[2][1] = -ca * sb;
        world.m[2][2] = ca * cb;
        world.m[3][2] = 35.0f;
        world.m[3][3] = 1.0f;
        device->SetTransform(D3DTS_WORLD, &world);
    }
};

// Each frame clears the target and the depth buffer and draws the quad a
// little further turned. Args: width, height, workers.
void DrawTurningPolygon(benchmark::State& state, int textureWidth, int textureHeight) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(2)));
    PolygonScene scene(static_cast<UINT>(state.range(0)), static_cast<UINT>(state.range(1)), textureWidth,
                       textureHeight);
    double degrees = 0.0;
    for (auto _ : state) {
        scene.Turn(degrees);
        degrees = degrees >= 30.0 ? 0.0 : degrees + 1.5;
        scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        scene.device->BeginScene();
        scene.device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        scene.device->EndScene();
    }
    platform::gfx::SetWorkerCount(1);
}

void FoggedPolygon(benchmark::State& state) {
    DrawTurningPolygon(state, 128, 128);
}
BENCHMARK(FoggedPolygon)
    ->Args({800, 600, 1})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 4})
    ->Unit(benchmark::kMillisecond);

// The same with the polygon scene's texture of 320x240, whose sizes are not
// powers of two.
void FoggedPolygonOddTexture(benchmark::State& state) {
    DrawTurningPolygon(state, 320, 240);
}
BENCHMARK(FoggedPolygonOddTexture)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Colour and depth cleared together, the frame's first call. Args: width,
// height, workers.
void ClearFrame(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(2)));
    PolygonScene scene(static_cast<UINT>(state.range(0)), static_cast<UINT>(state.range(1)));
    for (auto _ : state)
        scene.device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(ClearFrame)
    ->Args({800, 600, 1})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
