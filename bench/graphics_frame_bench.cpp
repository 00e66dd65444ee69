// An engine frame for a 1920x1080 window from an 800x600 logical screen
// through CDirect3DDevice and its draw context: the back image, 64 sprites,
// 16 textured 3D quads and a 2048x1536 tiled texture, EndDraw and Present,
// in render modes 1 to 4. Against it, in the same run: the same device
// calls made straight on the software device, memcpy of a window frame, and
// the screen copy of modes 3 and 4 alone beside libswscale's bicubic and
// Lanczos scalers on the same 800x600 frame.
// Targets: the engine frame within 1.1x of the direct calls; render mode 2
// at 60 frames per second or more on two workers; on two workers modes 3
// and 4 within 1.5x and 2x of mode 2's frame; the screen copy alone on one
// worker faster than libswscale's scaler of the same filter (one thread).

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/render_context.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/quad_geometry.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "graphics/resources/tiled_texture.h"
#include "image/surface/image.h"
#include "platform/gfx/headless.h"
#include "resources/builtin_shaders.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

using platform::com::ComPtr;

constexpr std::uint32_t kScreenW = 800;
constexpr std::uint32_t kScreenH = 600;
constexpr std::uint32_t kWindowW = 1920;
constexpr std::uint32_t kWindowH = 1080;
constexpr int kSprites = 64;
constexpr int kQuads = 16;
constexpr std::uint32_t kSpriteSize = 64;
constexpr std::uint32_t kTiledW = 2048;
constexpr std::uint32_t kTiledH = 1536;
// A 512x384 area, a quarter of the tiled texture's size each way, centred on the logical screen:
// (800 - 512) / 2 = 144 and (600 - 384) / 2 = 108.
constexpr RECT kTiledDest{144, 108, 656, 492};
// Half a texel short of the grid's edge: the tile cutter refuses a quad whose
// texel-centred coordinates reach past the last tile.
constexpr RECT kTiledSource{0, 0, kTiledW - 1, kTiledH - 1};

// The window fills with the screen stretched over it.
class StretchRules : public IDisplaySettingsRules {
public:
    // Accepts the settings as they are; only a null pointer is refused.
    bool Resolve(DisplaySettings* settings) override { return settings != nullptr; }
    // Works from the full-screen size, while GetRects below works from the window size. Neither
    // keeps the aspect ratio.
    bool CalcRects(DisplaySettings* s) override {
        s->m_sourceRect = {0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        s->m_destinationRect = {0, 0, static_cast<LONG>(s->m_fullWidth), static_cast<LONG>(s->m_fullHeight)};
        return true;
    }
    // Either output may be null when the caller wants only the other.
    bool GetRects(const DisplaySettings* s, RECT* d, RECT* src, bool) override {
        if (src != nullptr)
            *src = {0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        if (d != nullptr)
            *d = {0, 0, static_cast<LONG>(s->m_windowWidth), static_cast<LONG>(s->m_windowHeight)};
        return true;
    }
    bool GetLargestMode(SIZE* size, SIZE* aspect) override {
        if (size != nullptr)
            *size = {static_cast<LONG>(kWindowW), static_cast<LONG>(kWindowH)};
        if (aspect != nullptr)
            *aspect = {16, 9};
        return true;
    }
    // *best works as a score where 0 cannot be beaten. The first candidate offered with a non-zero
    // score is taken and sets it to 0, so later candidates are refused for as long as the caller
    // passes the same variable.
    bool RateMode(DisplaySettings* s, const SIZE* c, std::uint32_t* best) override {
        if (*best == 0)
            return false;
        *best = 0;
        s->m_fullWidth = static_cast<std::uint32_t>(c->cx);
        s->m_fullHeight = static_cast<std::uint32_t>(c->cy);
        return true;
    }
};

// Writes a repeatable pattern of 32-bit pixels, so equal arguments give equal images. alpha is
// ORed in whole and should hold only the top byte. With seed 1 and alpha 0xFF000000 the first
// pixel is 0xFF3779B1, the low 24 bits of 0x9E3779B1. A higher seed shifts the pattern to the
// left.
void FillPattern(void* bits, std::int32_t pitch, std::uint32_t w, std::uint32_t h, std::uint32_t alpha,
                 std::uint32_t seed) {
    for (std::uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(bits) + y * pitch);
        for (std::uint32_t x = 0; x < w; ++x)
            row[x] = alpha | (((x + seed) * 2654435761u ^ y * 40503u) & 0xFFFFFF);
    }
}

// The engine device and everything a frame draws.
struct EngineScene {
    // Registered by address with SetDisplaySettingsRules, so it has to live as long as the
    // registration; the destructor ends that by passing null.
    StretchRules rules;
    DisplaySettings settings{};
    std::unique_ptr<CDirect3DInfo> info;
    std::unique_ptr<CDirect3DDevice> device;
    // Borrowed from the device and not released here.
    CDrawContext* draw = nullptr;
    COffscreenImage* back = nullptr;
    // May hold null entries when a texture could not be made, so the destructor tests each one.
    // The entries of quads are checked before they are stored.
    std::vector<CTexture*> sprites;
    std::vector<CTexture*> quads;
    CTiledTexture* tiled = nullptr;
    // Turns true only at the end of the constructor. A failed step just returns, so the object
    // still exists, its destructor frees what was made, and callers have to test this before
    // calling Frame.
    bool ok = false;

    // The order matters: the adapter modes, built-in resources and display rules are all in place
    // before the info and device objects are created, and the render mode is selected before any
    // image or texture is made.
    explicit EngineScene(std::uint32_t mode) {
        platform::gfx::headless::Reset();
        auto config = platform::gfx::headless::GetAdapterConfig();
        // Offers the adapter one mode of the window's size and one of the logical screen's size.
        config.modes = {{kWindowW, kWindowH, 60, D3DFMT_X8R8G8B8}, {kScreenW, kScreenH, 60, D3DFMT_X8R8G8B8}};
        platform::gfx::headless::SetAdapterConfig(config);
        resources::RegisterBuiltinResources();
        SetDisplaySettingsRules(&rules);
        settings.m_screenWidth = kScreenW;
        settings.m_screenHeight = kScreenH;
        settings.m_windowWidth = kWindowW;
        settings.m_windowHeight = kWindowH;
        settings.m_pixelFormat = 8;
        info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        device = std::make_unique<CDirect3DDevice>(nullptr, info.get());
        draw = GetDeviceDrawContext(device.get());
        if (draw == nullptr || device->SelectRenderMode(mode) < 0)
            return;
        CResourceFactory* factory = device->GetResourceFactory();
        // The back image takes the back buffer's format. DirectScene copies this same surface with
        // UpdateSurface, which does not convert between formats.
        const D3DFORMAT format = device->GetPresentParameters().BackBufferFormat;
        back = factory->CreateImageWithFormat(kScreenW, kScreenH, format, true);
        if (back == nullptr || !Fill(back->GetSurface(), kScreenW, kScreenH, 0xFF000000u, 1))
            return;
        // Seeds 10 to 13 give four different sprites, and the quads use 20 to 35, so no two
        // textures hold the same pixels.
        for (int i = 0; i < 4; ++i)
            sprites.push_back(MakeTexture(factory, kSpriteSize, kSpriteSize, 10 + i));
        for (int i = 0; i < kQuads; ++i) {
            CTexture* texture = MakeTexture(factory, 128, 128, 20 + i);
            if (texture == nullptr)
                return;
            // Lays the quads out in a 4x4 grid, 0.45 apart and 0.35 wide, which leaves gaps of
            // 0.1. Quad 5 is in column 1 of row 1, at x = -0.45 and y = 0.45.
            const float x = -0.9f + 0.45f * static_cast<float>(i % 4);
            const float y = 0.9f - 0.45f * static_cast<float>(i / 4);
            const Vertex3D a{x, y, 1.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
            const Vertex3D b{x + 0.35f, y - 0.35f, 1.5f, 0, 0, -1, 0xFFFFFFFFu, 1, 1};
            // The geometry is stored in the texture's own vertex buffer, once. Both
            // EngineScene::Frame and DirectScene::Frame draw from it without building it again.
            if (!texture->BuildQuad3D(&a, &b, 0.0f, 0))
                return;
            quads.push_back(texture);
        }
        tiled = factory->CreateTiledTexture(kTiledW, kTiledH, D3DFMT_A8R8G8B8, 1, 256, 256);
        if (tiled == nullptr)
            return;
        CImage* view = nullptr;
        // The tiled texture is filled through one image that spans it; UnlockImage has to succeed
        // as well before the scene counts as ready.
        if (!tiled->LockImage(&view))
            return;
        view->FillRect(0xC0406080u, nullptr);
        if (!tiled->UnlockImage(view, nullptr))
            return;
        ok = sprites.size() == 4 && sprites.back() != nullptr;
    }

    // Textures and images go first because they were created on the device, then the device, and
    // last the rules registration, so the rules stay available for as long as the device exists.
    ~EngineScene() {
        for (CTexture* t : sprites)
            if (t != nullptr)
                t->Release();
        for (CTexture* t : quads)
            t->Release();
        if (tiled != nullptr)
            tiled->Release();
        if (back != nullptr)
            back->Release();
        device.reset();
        SetDisplaySettingsRules(nullptr);
    }

    // The surface has to be lockable and have 32 bits per pixel, since FillPattern writes whole
    // 32-bit words. A failed lock returns false and leaves the pixels untouched.
    static bool Fill(IDirect3DSurface9* surface, std::uint32_t w, std::uint32_t h, std::uint32_t alpha,
                     std::uint32_t seed) {
        D3DLOCKED_RECT lr{};
        if (FAILED(surface->LockRect(&lr, nullptr, 0)))
            return false;
        FillPattern(lr.pBits, lr.Pitch, w, h, alpha, seed);
        surface->UnlockRect();
        return true;
    }

    // Fills a temporary image and makes the texture from it. The image is released whether or not
    // that worked. The caller owns the returned texture, and null means one of the steps failed.
    CTexture* MakeTexture(CResourceFactory* factory, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
        COffscreenImage* image = factory->CreateImageWithFormat(w, h, D3DFMT_A8R8G8B8, true);
        if (image == nullptr)
            return nullptr;
        CTexture* texture = nullptr;
        if (Fill(image->GetSurface(), w, h, 0xE0000000u, seed))
            texture = factory->CreateSingleTextureFromImage(image, 1, false);
        image->Release();
        return texture;
    }

    // Scatters the sprites in a fixed way, so both scenes draw them in the same places. The
    // remainders keep each sprite wholly on screen: x stays below 736 and y below 536. Sprite 10
    // lands at 970 % 736 = 234 and 610 % 536 = 74.
    static RECT SpriteRect(int i) {
        const LONG x = static_cast<LONG>((i * 97) % (kScreenW - kSpriteSize));
        const LONG y = static_cast<LONG>((i * 61) % (kScreenH - kSpriteSize));
        return {x, y, x + static_cast<LONG>(kSpriteSize), y + static_cast<LONG>(kSpriteSize)};
    }
    // Moves each quad a little further right, up to 0.15 for the last. As each matrix is
    // different, the world transform has to be set for every draw.
    static D3DXMATRIX QuadWorld(int i) {
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 0.01f * static_cast<float>(i), 0.0f, 0.0f);
        return world;
    }

    void Frame() {
        device->BeginDraw();
        // Lays down the background and clears the depth buffer in the same call, so it has to come
        // before the sprites and quads.
        draw->DrawImage(back, 0, 0, nullptr, D3DCLEAR_ZBUFFER, 1.0f, 0);
        for (int i = 0; i < kSprites; ++i) {
            // Cycling through four textures means two sprites in a row never share one, so each
            // draw also pays for a texture change.
            CTextureBase* list[] = {sprites[static_cast<std::size_t>(i % 4)]};
            const RECT dest = SpriteRect(i);
            draw->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f);
        }
        for (int i = 0; i < kQuads; ++i) {
            CTextureBase* list[] = {quads[static_cast<std::size_t>(i)]};
            const D3DXMATRIX world = QuadWorld(i);
            draw->DrawTextures(list, 1, 0, &world, 0, 0);
        }
        CTextureBase* list[] = {tiled};
        draw->DrawTexturesInRect(list, 1, 0, &kTiledDest, &kTiledSource, 0xFFFFFFFFu, 0.0f, 0.0f);
        device->EndDraw();
        device->Present();
    }
};

// The same device calls made by hand on the engine device's Direct3D device:
// the engine's quads are built once on the CPU, the calls that draw them
// (buffers made for each screen quad included) are made every frame.
struct DirectScene {
    // Held by reference, and the raw pointers below come from its device, so the engine scene has
    // to outlive this object.
    EngineScene& engine;
    IDirect3DDevice9* d;
    CRenderContext* render;
    ComPtr<IDirect3DSurface9> backBuffer;
    ComPtr<IDirect3DSurface9> depth;
    // Vertices are kept on the CPU; Frame copies them into new device buffers for each sprite.
    std::vector<Vertex2D> spriteVertices[kSprites];
    std::vector<Vertex2D> tiledVertices;
    std::vector<std::uint32_t> tiledIndices;
    D3DXMATRIX projection, view;
    bool ok = false;

    // The device pointer is read before scene.ok is tested. That works because EngineScene creates
    // its device before the first point where its constructor can return.
    explicit DirectScene(EngineScene& scene)
        : engine(scene), d(scene.device->GetD3DDevice()),
          render(dynamic_cast<CRenderContext*>(scene.device->GetRenderContext())) {
        // The direct path draws to the render context's intermediate surface, so without one there
        // is nothing to compare and ok stays false.
        if (!scene.ok || render == nullptr || render->GetIntermediateSurface() == nullptr)
            return;
        d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
        const D3DPRESENT_PARAMETERS& p = scene.device->GetPresentParameters();
        // Made at the logical screen's size, and only if the engine's device uses a depth buffer
        // itself. Otherwise depth stays null and Frame binds none.
        if (p.EnableAutoDepthStencil != 0 &&
            FAILED(d->CreateDepthStencilSurface(kScreenW, kScreenH, p.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE, 0, 0,
                                                depth.ReleaseAndGetAddressOf(), nullptr)))
            return;
        // Takes the engine's own projection and view, so that the 3D quads cover the same pixels
        // in both benchmarks.
        scene.draw->GetMatrices(&projection, &view);
        CVertexBuffer cpu(d);
        for (int i = 0; i < kSprites; ++i) {
            const RECT r = EngineScene::SpriteRect(i);
            // Coordinates are moved by half a texel to suit whole-number pixel centres: t = 0.5 /
            // 64 and e = 64.5 / 64. The first pixel then samples the centre of texel 0 and the
            // span is still exactly one texture.
            const float t = (0.5f) / kSpriteSize, e = (kSpriteSize + 0.5f) / kSpriteSize;
            const Vertex2D a{static_cast<float>(r.left), static_cast<float>(r.top), 0, 1, 0xFFFFFFFFu, t, t};
            const Vertex2D b{static_cast<float>(r.right), static_cast<float>(r.bottom), 0, 1, 0xFFFFFFFFu, e, e};
            BuildQuad2D(cpu, &a, &b, 0.0f, 0);
            const auto* v = static_cast<const Vertex2D*>(cpu.GetVertex(0));
            // The vertices are copied out because the next pass builds its quad in the same
            // buffer.
            spriteVertices[i].assign(v, v + cpu.GetVertexCount());
        }
        const Vertex2D a{static_cast<float>(kTiledDest.left),
                         static_cast<float>(kTiledDest.top),
                         0,
                         1,
                         0xFFFFFFFFu,
                         0.5f / kTiledW,
                         0.5f / kTiledH};
        // The source rectangle ends at 2047 and 1535, so the far coordinates are 2047.5 / 2048 and
        // 1535.5 / 1536, just under 1 and thus inside the last tile.
        const Vertex2D b{
            static_cast<float>(kTiledDest.right),  static_cast<float>(kTiledDest.bottom), 0, 1, 0xFFFFFFFFu,
            (kTiledSource.right + 0.5f) / kTiledW, (kTiledSource.bottom + 0.5f) / kTiledH};
        if (!BuildTiledQuad2D(cpu, &a, &b, 0.0f, 0, scene.tiled->GetColumns(), scene.tiled->GetRows()))
            return;
        const auto* v = static_cast<const Vertex2D*>(cpu.GetVertex(0));
        tiledVertices.assign(v, v + cpu.GetVertexCount());
        // Indices are kept at their full 32 bits because the top byte carries the tile number,
        // which Frame needs to choose the texture.
        tiledIndices.assign(cpu.GetIndex(0), cpu.GetIndex(0) + cpu.GetIndexCount());
        ok = true;
    }

    // What the engine's quad builder hands the device for each screen quad.
    void MakeBuffers(const std::vector<Vertex2D>& vertices, const std::uint32_t* indices, std::size_t indexCount,
                     ComPtr<IDirect3DVertexBuffer9>& vb, ComPtr<IDirect3DIndexBuffer9>& ib) {
        // Needs at least one vertex and one index. The new buffers replace whatever vb and ib
        // held, and the caller's pointers own them.
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(Vertex2D));
        d->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, kVertex2DFormat, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(),
                              nullptr);
        void* data = nullptr;
        vb->Lock(0, 0, &data, 0);
        std::memcpy(data, vertices.data(), bytes);
        vb->Unlock();
        d->CreateIndexBuffer(static_cast<UINT>(indexCount * 2), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                             ib.ReleaseAndGetAddressOf(), nullptr);
        ib->Lock(0, 0, &data, 0);
        // Narrows each index to 16 bits, which drops the tile number: 0x03000005 is vertex 5 of
        // tile 3 and is stored as 5.
        auto* out = static_cast<std::uint16_t*>(data);
        for (std::size_t i = 0; i < indexCount; ++i)
            out[i] = static_cast<std::uint16_t>(indices[i] & 0xFFFF);
        ib->Unlock();
    }

    // The vertex format is worked out from the stride alone, so the two vertex structs have to
    // keep different sizes.
    void Bind(IDirect3DVertexBuffer9* vb, UINT stride, IDirect3DIndexBuffer9* ib) {
        d->SetFVF(stride == sizeof(Vertex2D) ? kVertex2DFormat : kVertex3DFormat);
        d->SetStreamSource(0, vb, 0, stride);
        d->SetIndices(ib);
    }
    // The texture's filters for the draw, the device's POINT again after.
    void Filters(CTextureBase* texture) {
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, texture->GetRenderState().GetWord(kMagFilterWord));
        d->SetSamplerState(0, D3DSAMP_MINFILTER, texture->GetRenderState().GetWord(kMinFilterWord));
    }
    // Undoes Bind and Filters. A filter is set back only if the draw had changed it from POINT,
    // which avoids a needless state call. Clearing the stream and indices detaches the per-quad
    // buffers before their owners release them.
    void Unbind(CTextureBase* texture) {
        if (texture->GetRenderState().GetWord(kMagFilterWord) != D3DTEXF_POINT)
            d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        if (texture->GetRenderState().GetWord(kMinFilterWord) != D3DTEXF_POINT)
            d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetTexture(0, nullptr);
        d->SetIndices(nullptr);
        d->SetStreamSource(0, nullptr, 0, 0);
    }

    // Follows EngineScene::Frame step by step: background, sprites, 3D quads, tiled texture, then
    // the stretch to the back buffer and Present. The order has to stay the same for the two
    // timings to be comparable.
    void Frame() {
        // Two triangles that share the diagonal from vertex 0 to vertex 3, for the four corners of
        // a sprite.
        static const std::uint32_t kQuadIndices[6] = {0, 1, 3, 3, 2, 0};
        // The old depth buffer is taken off before the target changes and the matching one put on
        // after it, since a depth buffer must not be smaller than the render target it is used
        // with.
        d->SetDepthStencilSurface(nullptr);
        d->SetRenderTarget(0, render->GetIntermediateSurface());
        d->SetDepthStencilSurface(depth.Get());
        d->BeginScene();
        const D3DVIEWPORT9 viewport{0, 0, kScreenW, kScreenH, 0.0f, 1.0f};
        d->SetViewport(&viewport);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        d->SetTransform(D3DTS_VIEW, &view);

        // GetRenderTarget adds a reference to the surface it returns; the ComPtr gives it back at
        // the end of the frame.
        ComPtr<IDirect3DSurface9> target;
        d->GetRenderTarget(0, target.ReleaseAndGetAddressOf());
        const RECT whole{0, 0, static_cast<LONG>(kScreenW), static_cast<LONG>(kScreenH)};
        const POINT origin{0, 0};
        // Copies the background pixel for pixel without drawing. It covers the whole target, so
        // the colour needs no clearing.
        d->UpdateSurface(engine.back->GetSurface(), &whole, target.Get(), &origin);
        const D3DRECT cleared{0, 0, static_cast<LONG>(kScreenW), static_cast<LONG>(kScreenH)};
        // Only the depth flag is given, so the colour argument has no effect.
        d->Clear(1, &cleared, D3DCLEAR_ZBUFFER, 0xFFFFFFFFu, 1.0f, 0);

        for (int i = 0; i < kSprites; ++i) {
            ComPtr<IDirect3DVertexBuffer9> vb;
            ComPtr<IDirect3DIndexBuffer9> ib;
            MakeBuffers(spriteVertices[i], kQuadIndices, 6, vb, ib);
            Bind(vb.Get(), sizeof(Vertex2D), ib.Get());
            CTexture* sprite = engine.sprites[static_cast<std::size_t>(i % 4)];
            d->SetTexture(0, sprite->GetD3DTexture());
            Filters(sprite);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
            Unbind(sprite);
        }
        for (int i = 0; i < kQuads; ++i) {
            // Uses the buffers the engine built at start-up; only the transform, texture and
            // filters are set in each frame.
            CVertexBuffer& geometry = engine.quads[static_cast<std::size_t>(i)]->GetVertexBuffer();
            Bind(geometry.GetVertexBuffer(), sizeof(Vertex3D), geometry.GetIndexBuffer());
            const D3DXMATRIX world = EngineScene::QuadWorld(i);
            d->SetTransform(D3DTS_WORLD, &world);
            CTexture* quad = engine.quads[static_cast<std::size_t>(i)];
            d->SetTexture(0, quad->GetD3DTexture());
            Filters(quad);
            d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
            Unbind(quad);
        }
        {
            ComPtr<IDirect3DVertexBuffer9> vb;
            ComPtr<IDirect3DIndexBuffer9> ib;
            // The whole grid shares one vertex and one index buffer, created once a frame; only
            // the texture changes between tiles.
            MakeBuffers(tiledVertices, tiledIndices.data(), tiledIndices.size(), vb, ib);
            Bind(vb.Get(), sizeof(Vertex2D), ib.Get());
            Filters(engine.tiled);
            const UINT vertexCount = static_cast<UINT>(tiledVertices.size());
            // Every six indices are the two triangles of one cell, and the top byte of the first
            // names its tile. With start = 12 the third cell is drawn, from index 12 on. The loop
            // relies on the index count being a multiple of six.
            for (std::size_t start = 0; start < tiledIndices.size(); start += 6) {
                d->SetTexture(0, engine.tiled->GetTile(tiledIndices[start] >> 24));
                d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, static_cast<UINT>(start), 2);
            }
            Unbind(engine.tiled);
        }
        d->EndScene();
        // The 800x600 depth buffer has to come off first, as the back buffer about to be bound is
        // larger.
        d->SetDepthStencilSurface(nullptr);
        d->SetRenderTarget(0, backBuffer.Get());

        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 0.0f, 0);
        // Mode 1 copies with POINT and any other mode with LINEAR, so only modes 1 and 2 can be
        // compared fairly with the engine's frame.
        d->StretchRect(render->GetIntermediateSurface(), &render->GetSourceRect(), backBuffer.Get(),
                       &render->GetDestinationRect(),
                       render->GetRenderMode() == CRenderContext::kModePoint ? D3DTEXF_POINT : D3DTEXF_LINEAR);
        d->Present(nullptr, nullptr, nullptr, nullptr);
    }
};

// The screen copy of modes 3 and 4 alone: the filter quad the render
// context draws from the intermediate texture to the back buffer, made by
// hand with the same layout, states and program.
struct ScaleStep {
    EngineScene& engine;
    IDirect3DDevice9* d;
    CRenderContext* render;
    ComPtr<IDirect3DSurface9> backBuffer;
    ComPtr<IDirect3DVertexDeclaration9> declaration;
    ComPtr<IDirect3DVertexBuffer9> vertices;
    ComPtr<IDirect3DPixelShader9> shader;
    UINT stride = 0;
    // Two shader registers of four floats, worked out once and sent on each step.
    float constants[8] = {};
    bool ok = false;

    explicit ScaleStep(EngineScene& scene)
        : engine(scene), d(scene.device->GetD3DDevice()),
          render(dynamic_cast<CRenderContext*>(scene.device->GetRenderContext())) {
        // This needs the intermediate as a texture, not just as a surface, because the filter
        // program samples it.
        if (!scene.ok || render == nullptr || render->GetIntermediateTexture() == nullptr)
            return;
        scene.Frame(); // the intermediate holds a frame
        d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
        const bool bicubic = render->GetRenderMode() == CRenderContext::kModeBicubic;
        // Eight coordinate sets for bicubic, six for Lanczos-3. The stride, the declaration and
        // the vertex data below all depend on this number.
        const UINT sets = bicubic ? 8 : 6;
        stride = 16 + 8 * sets;
        std::vector<D3DVERTEXELEMENT9> elements{{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}};
        for (UINT k = 0; k < sets; ++k)
            elements.push_back(
                {0, static_cast<WORD>(16 + 8 * k), D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(k)});
        elements.push_back(D3DDECL_END);
        if (FAILED(d->CreateVertexDeclaration(elements.data(), declaration.ReleaseAndGetAddressOf())))
            return;
        std::uint32_t w = 0, h = 0;
        // Coordinates are divided by the size of the intermediate texture, not by the source
        // rectangle, so they stay right if the rectangle covers only part of it.
        render->GetIntermediateSize(&w, &h);
        const float width = static_cast<float>(w), height = static_cast<float>(h);
        const RECT& source = render->GetSourceRect();
        const RECT& dest = render->GetDestinationRect();
        std::vector<float> data;
        // Bit 0 of the corner number means right and bit 1 bottom, the order a triangle strip
        // needs.
        for (int corner = 0; corner < 4; ++corner) {
            const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
            data.insert(data.end(), {static_cast<float>(right ? dest.right : dest.left),
                                     static_cast<float>(bottom ? dest.bottom : dest.top), 0.0f, 1.0f});
            // Reaches half a texel beyond the source rectangle on both sides. For a rectangle from
            // 0 to 800 on an 800 wide texture, u runs from -0.5 / 800 to 800.5 / 800.
            const float u = right ? (static_cast<float>(source.right) + 0.5f) / width
                                  : (static_cast<float>(source.left) - 0.5f) / width;
            const float v = bottom ? (static_cast<float>(source.bottom) + 0.5f) / height
                                   : (static_cast<float>(source.top) - 0.5f) / height;
            // Bicubic stores rows -1 to 2 for the column one texel to the left, then again for u
            // itself. Lanczos-3 stores rows -2 to 3 for one column.
            if (bicubic) {
                for (int k = -1; k <= 2; ++k)
                    data.insert(data.end(), {u - 1.0f / width, v + static_cast<float>(k) / height});
                for (int k = -1; k <= 2; ++k)
                    data.insert(data.end(), {u, v + static_cast<float>(k) / height});
            } else {
                for (int k = -2; k <= 3; ++k)
                    data.insert(data.end(), {u, v + static_cast<float>(k) / height});
            }
        }
        if (FAILED(d->CreateVertexBuffer(4 * stride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         vertices.ReleaseAndGetAddressOf(), nullptr)))
            return;
        void* locked = nullptr;
        if (FAILED(vertices->Lock(0, 0, &locked, 0)))
            return;
        // Four corners of stride bytes each, 320 bytes for bicubic and 256 for Lanczos-3, which
        // fills the buffer exactly.
        std::memcpy(locked, data.data(), data.size() * sizeof(float));
        vertices->Unlock();
        const std::uint32_t* code = bicubic ? resources::kBicubicResampleShader : resources::kLanczos3ResampleShader;
        const UINT size = bicubic ? resources::kBicubicResampleShaderSize : resources::kLanczos3ResampleShaderSize;
        if (FAILED(d->CreatePixelShader(reinterpret_cast<const DWORD*>(code), size, shader.ReleaseAndGetAddressOf())))
            return;
        // c0 is the texture size and c1.x the step between columns: 2 / 800 = 0.0025 for bicubic
        // and 1 / 800 = 0.00125 for Lanczos-3, when the intermediate is 800 wide.
        const float k[8] = {width, height, 0, 0, (bicubic ? 2.0f : 1.0f) / width, 0, 0, 0};
        std::memcpy(constants, k, sizeof k);
        ok = true;
    }

    // Repeats only the last pass, from the frame the constructor left in the intermediate to the
    // back buffer. Nothing is drawn into the intermediate again and nothing is presented, so the
    // time is that of the filter alone.
    void Step() {
        // The viewport takes its size from the back buffer itself, so it always covers the whole
        // target.
        const D3DSURFACE_DESC desc = [&] {
            D3DSURFACE_DESC out{};
            backBuffer->GetDesc(&out);
            return out;
        }();
        const D3DVIEWPORT9 viewport{0, 0, desc.Width, desc.Height, 0.0f, 1.0f};
        d->SetRenderTarget(0, backBuffer.Get());
        d->SetViewport(&viewport);
        d->BeginScene();
        d->SetVertexDeclaration(declaration.Get());
        d->SetStreamSource(0, vertices.Get(), 0, stride);
        d->SetPixelShader(shader.Get());
        // The coordinates go past the texture's edges, and clamping repeats the border texels
        // there instead of wrapping to the opposite side.
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        d->SetPixelShaderConstantF(0, constants, 2);
        d->SetTexture(0, render->GetIntermediateTexture());
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        // Takes the texture, program and stream off again, so the intermediate is not left bound
        // as a texture when it next serves as a render target.
        d->SetTexture(0, nullptr);
        d->SetPixelShader(nullptr);
        d->SetStreamSource(0, nullptr, 0, 0);
        d->EndScene();
    }
};

// kIsRate divides the iterations by the run time. The benchmarks that call this are registered
// with UseRealTime, so the result is frames per second of wall time, which includes waiting for
// the workers.
void SetFrameCounters(benchmark::State& state) {
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Arg 0: render mode (1 point, 2 linear, 3 bicubic, 4 Lanczos-3); arg 1: workers.
void EngineFrame(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(1)));
    {
        // The inner block destroys the scene while the chosen worker count still applies; the
        // count goes back to 1 only after that, also when the scene failed.
        EngineScene scene(static_cast<std::uint32_t>(state.range(0)));
        if (!scene.ok) {
            state.SkipWithError("the scene could not be made");
        } else {
            for (auto _ : state)
                scene.Frame();
            SetFrameCounters(state);
        }
    }
    platform::gfx::SetWorkerCount(1);
}
// Four render modes on one and on two workers, eight runs in all.
BENCHMARK(EngineFrame)->ArgsProduct({{1, 2, 3, 4}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: render mode (1 or 2, the StretchRect modes); arg 1: workers.
void DirectFrame(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(1)));
    {
        EngineScene scene(static_cast<std::uint32_t>(state.range(0)));
        // Declared after the engine scene and therefore destroyed first, which releases its
        // surfaces before the engine's device goes away.
        DirectScene direct(scene);
        if (!direct.ok) {
            state.SkipWithError("the scene could not be made");
        } else {
            for (auto _ : state)
                direct.Frame();
            SetFrameCounters(state);
        }
    }
    platform::gfx::SetWorkerCount(1);
}
// Modes 3 and 4 are left out because DirectScene ends its frame with a StretchRect, not with a
// filter program.
BENCHMARK(DirectFrame)->ArgsProduct({{1, 2}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg 0: render mode (3 bicubic, 4 Lanczos-3); arg 1: workers.
void ScreenCopy(benchmark::State& state) {
    platform::gfx::SetWorkerCount(static_cast<std::uint32_t>(state.range(1)));
    {
        EngineScene scene(static_cast<std::uint32_t>(state.range(0)));
        // Building this also draws one whole engine frame, which happens before the timed loop
        // starts.
        ScaleStep step(scene);
        if (!step.ok) {
            state.SkipWithError("the scene could not be made");
        } else {
            for (auto _ : state)
                step.Step();
            SetFrameCounters(state);
        }
    }
    platform::gfx::SetWorkerCount(1);
}
BENCHMARK(ScreenCopy)->ArgsProduct({{3, 4}, {1, 2}})->Unit(benchmark::kMillisecond)->UseRealTime();

// libswscale's scaler of the same 800x600 frame to 1920x1080, 32-bit pixels
// in and out, one thread. Arg 0: 3 bicubic, 4 Lanczos.
void SwscaleCopy(benchmark::State& state) {
    const int flags = state.range(0) == 3 ? SWS_BICUBIC : SWS_LANCZOS;
    // BGRA in memory is the same as a little-endian 0xAARRGGBB word, the layout FillPattern
    // writes. The context is made once outside the loop, so the set-up of the filter tables is not
    // timed.
    SwsContext* context = sws_getContext(static_cast<int>(kScreenW), static_cast<int>(kScreenH), AV_PIX_FMT_BGRA,
                                         static_cast<int>(kWindowW), static_cast<int>(kWindowH), AV_PIX_FMT_BGRA, flags,
                                         nullptr, nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("no scaler");
        return;
    }
    std::vector<std::uint32_t> source(static_cast<std::size_t>(kScreenW) * kScreenH);
    // Same size, alpha and seed as the engine's back image, so the scaler reads the same
    // background pixels.
    FillPattern(source.data(), static_cast<std::int32_t>(kScreenW * 4), kScreenW, kScreenH, 0xFF000000u, 1);
    std::vector<std::uint32_t> dest(static_cast<std::size_t>(kWindowW) * kWindowH);
    // A packed format uses only the first plane; the other pointers and strides stay empty.
    const std::uint8_t* in[4] = {reinterpret_cast<const std::uint8_t*>(source.data()), nullptr, nullptr, nullptr};
    std::uint8_t* out[4] = {reinterpret_cast<std::uint8_t*>(dest.data()), nullptr, nullptr, nullptr};
    const int inStride[4] = {static_cast<int>(kScreenW * 4), 0, 0, 0};
    const int outStride[4] = {static_cast<int>(kWindowW * 4), 0, 0, 0};
    for (auto _ : state) {
        // Passes the whole picture as a single slice, from row 0 through all 600 rows.
        sws_scale(context, in, inStride, 0, static_cast<int>(kScreenH), out, outStride);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    SetFrameCounters(state);
    sws_freeContext(context);
}
BENCHMARK(SwscaleCopy)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void WindowFrameMemcpy(benchmark::State& state) {
    std::vector<std::uint32_t> a(static_cast<std::size_t>(kWindowW) * kWindowH, 0xFF102030u), b(a.size());
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * 4);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    // One copy moves 1920 * 1080 * 4 = 8,294,400 bytes. The total passes the signed 32-bit range
    // after 258 iterations, so the product is taken in 64 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWindowW * kWindowH * 4);
}
BENCHMARK(WindowFrameMemcpy)->Unit(benchmark::kMillisecond);

} // namespace
