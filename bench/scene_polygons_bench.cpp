// A polygon-manager frame at 1920x1080 on the headless device: update,
// prepare and render of an unchanged back draw (a layer manager), 200 sprite
// polygons of 128x128 and 20 textured quads in 3D, presented. Against it, in
// the same run, the same draws issued straight through the draw context
// without scene objects. Target: the manager's frame within 1.1x of the
// direct draws.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/threads/task_pool.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "image/surface/memory_image.h"
#include "platform/gfx/headless.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"

namespace {

constexpr std::uint32_t kW = 1920;
constexpr std::uint32_t kH = 1080;
constexpr int kSprites = 200;
constexpr int kQuads = 20;
constexpr std::uint32_t kSpriteSize = 128;

// The least set of display rules the device needs here: it accepts what it is given and derives
// rectangles directly from the settings, with no scaling or aspect correction.
class PolygonBenchRules : public IDisplaySettingsRules {
public:
    bool Resolve(DisplaySettings* settings) override { return settings != nullptr; }
    // The source comes from the screen size and the destination from the full-screen size. The
    // latter is zero until RateMode has stored a mode in the settings.
    bool CalcRects(DisplaySettings* s) override {
        s->m_sourceRect = {0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        s->m_destinationRect = {0, 0, static_cast<LONG>(s->m_fullWidth), static_cast<LONG>(s->m_fullHeight)};
        return true;
    }
    // Unlike CalcRects, the destination here is the window size. Either output pointer may be null
    // when the caller wants only the other one.
    bool GetRects(const DisplaySettings* s, RECT* d, RECT* src, bool) override {
        if (src != nullptr)
            *src = {0, 0, static_cast<LONG>(s->m_screenWidth), static_cast<LONG>(s->m_screenHeight)};
        if (d != nullptr)
            *d = {0, 0, static_cast<LONG>(s->m_windowWidth), static_cast<LONG>(s->m_windowHeight)};
        return true;
    }
    bool GetLargestMode(SIZE* size, SIZE* aspect) override {
        if (size != nullptr)
            *size = {static_cast<LONG>(kW), static_cast<LONG>(kH)};
        if (aspect != nullptr)
            *aspect = {16, 9};
        return true;
    }
    // Every candidate is rated 0 and its size stored, so the last one offered wins. The scene
    // configures a single mode, which leaves only 1920x1080 to take.
    bool RateMode(DisplaySettings* s, const SIZE* c, std::uint32_t* best) override {
        *best = 0;
        s->m_fullWidth = static_cast<std::uint32_t>(c->cx);
        s->m_fullHeight = static_cast<std::uint32_t>(c->cy);
        return true;
    }
};

// Answers 2 for whatever setting is asked, so the pool is set up the same way on every machine.
class PolygonBenchThreads : public IIntegerSettingReader {
public:
    bool GetIntegerItem(std::uint32_t, std::int32_t& value) override {
        value = 2;
        return true;
    }
};

// Spreads the sprites in a fixed pattern that stays inside the frame: x is taken modulo 1792 and y
// modulo 952. Sprite 19 gives 1843 % 1792 = 51 and 1159 % 952 = 207, so its rectangle is 51, 207,
// 179, 335. The index must not be negative, as the modulo is unsigned. The manager's polygons and
// the direct draws both use it, so they cover the same pixels.
RECT SpriteRect(int i) {
    const LONG x = static_cast<LONG>((i * 97) % (kW - kSpriteSize));
    const LONG y = static_cast<LONG>((i * 61) % (kH - kSpriteSize));
    return {x, y, x + static_cast<LONG>(kSpriteSize), y + static_cast<LONG>(kSpriteSize)};
}

// A grid of five columns and four rows; the integer division picks the row. Quad 7 is in column 2,
// row 1, at about x = -0.1, y = 0.25.
vec3 QuadPosition(int i) {
    return vec3(-1.2f + 0.55f * static_cast<float>(i % 5), 0.7f - 0.45f * static_cast<float>(i / 5), 1.0f);
}

// The system context, hub, device, listener list, frame pool, the textures
// and the manager with its polygons.
struct PolygonScene {
    // Declared first so that it is destroyed last: a pointer to it is installed globally for the
    // life of the scene.
    PolygonBenchRules rules;
    std::unique_ptr<CDirect3DInfo> info;
    std::unique_ptr<CSystemContext> context;
    std::unique_ptr<CInterfaceHub> hub;
    std::unique_ptr<CDeviceListenerList> listeners;
    CWorkerPool pool;
    std::unique_ptr<CPolygonManager> manager;
    smart_ptr<CLayerManager> layers;
    std::vector<interface_ptr<CTextureBase>> spriteTextures;
    std::vector<interface_ptr<CTextureBase>> quadTextures;
    std::vector<D3DXMATRIX> quadWorlds;
    // The device and draw context are borrowed pointers. The system context owns the device, so
    // neither may be used once it is reset.
    CDirect3DDevice* device = nullptr;
    CDrawContext* draw = nullptr;
    // Stays false when the constructor gives up early; the benchmarks must check it before calling
    // Frame or DirectFrame.
    bool ok = false;

    PolygonScene() {
        // The headless platform state is global and outlives a scene, so each scene starts by
        // clearing what an earlier one configured.
        platform::gfx::headless::Reset();
        auto config = platform::gfx::headless::GetAdapterConfig();
        config.modes = {{kW, kH, 60, D3DFMT_X8R8G8B8}};
        platform::gfx::headless::SetAdapterConfig(config);
        // The rules go in before the device information and the device are built, so they are
        // already in place while the settings are worked out.
        SetDisplaySettingsRules(&rules);
        DisplaySettings settings{};
        settings.m_screenWidth = kW;
        settings.m_screenHeight = kH;
        settings.m_windowWidth = kW;
        settings.m_windowHeight = kH;
        settings.m_pixelFormat = 8;
        info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        context = std::make_unique<CSystemContext>();
        context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, info.get()));
        device = context->m_graphicsDevice.GetPointer();
        draw = GetDeviceDrawContext(device);
        hub = std::make_unique<CInterfaceHub>();
        hub->m_timer.Reset(new CFrameStopwatch());
        hub->m_loader.Reset(new CCachingLoader());
        listeners = std::make_unique<CDeviceListenerList>(device);
        SetDeviceListenerList(listeners.get());
        PolygonBenchThreads threads;
        pool.Initialize(&threads);
        // The frame calls of the manager receive only the pool, so the draw context is attached to
        // it here, before the first frame.
        SetDrawContext(pool, draw);
        if (draw == nullptr)
            return;

        manager = std::make_unique<CPolygonManager>(60, nullptr);
        layers.Reset(new CLayerManager(60));
        layers->SetFillColor(1, 0xFF203040u);
        interface_ptr<CImage> picture;
        picture.Attach(new CMemoryImage());
        static_cast<CMemoryImage*>(picture.GetPointer())->Create(640, 360, 0);
        picture->FillRect(0xFF806040u, nullptr);
        const POINT at{100, 100};
        layers->LoadSurface(1, picture, &at);
        manager->SetBackDraw(smart_ptr<IDrawable>(layers));

        // The product wraps at 32 bits and gives four translucent colours: 0xE0102030, 0xC0204060,
        // 0xA0306090 and 0x804080C0. The alpha falls as the colour parts rise, so the sprites need
        // blending.
        for (int i = 0; i < 4; ++i)
            spriteTextures.push_back(
                Texture(kSpriteSize, kSpriteSize, 0xE0102030u * static_cast<std::uint32_t>(i + 1)));
        // Sprites take ids 0 to 199 and the quads below 1000 to 1019, so the two groups cannot
        // collide. Each raw item pointer is used only while its smart pointer is alive in the loop
        // body.
        for (int i = 0; i < kSprites; ++i) {
            smart_ptr<IDrawable> out;
            manager->CreateTexturePolygon(out, static_cast<std::uint32_t>(i),
                                          spriteTextures[static_cast<std::size_t>(i % 4)]);
            auto* item = static_cast<CTexturePolygon*>(out.GetPointer());
            item->SetDrawSprite(1);
            const RECT r = SpriteRect(i);
            const std::int32_t dest[4] = {r.left, r.top, r.right, r.bottom};
            item->SetDestRect(dest);
        }
        for (int i = 0; i < kQuads; ++i) {
            // The index is added to the lowest byte, which runs from 0x60 to 0x73. It never
            // carries, so all the quads stay opaque and differ only in blue.
            quadTextures.push_back(Texture(128, 128, 0xFF405060u + static_cast<std::uint32_t>(i)));
            smart_ptr<IDrawable> out;
            manager->CreateTexturePolygon(out, static_cast<std::uint32_t>(1000 + i), quadTextures.back());
            auto* item = static_cast<CTexturePolygon*>(out.GetPointer());
            // Two opposite corners define the quad, and their 0 and 128 match the size of the
            // texture made above.
            const PolygonVertex a{-0.2f, 0.2f, 0.0f, 0, 0, 0xFFFFFFFFu};
            const PolygonVertex b{0.2f, -0.2f, 0.0f, 128, 128, 0xFFFFFFFFu};
            item->SetRectangle(&a, &b, nullptr, 0.0f, 0);
            const vec3 position = QuadPosition(i);
            item->SetPosition(&position);
            D3DXMATRIX world;
            // The matrix is read after the position is set, so it includes it. Keeping it lets
            // DirectFrame place the quads identically without timing the matrix computation.
            item->ComputeWorldMatrix(&world);
            quadWorlds.push_back(world);
        }
        // The first frame draws the back image whole; the measured ones find
        // nothing changed.
        Frame();
        ok = true;
    }

    // Tears down from users to providers. The manager, layers and textures go while the device
    // still exists, and the listener list is unregistered before it is freed. The context, and the
    // device with it, follows, and the rules pointer is cleared last, before the member it points
    // to dies.
    ~PolygonScene() {
        manager.reset();
        layers.Release();
        spriteTextures.clear();
        quadTextures.clear();
        SetDeviceListenerList(nullptr);
        listeners.reset();
        hub.reset();
        context.reset();
        SetDisplaySettingsRules(nullptr);
    }

    // Makes a one-colour texture by way of an offscreen image. The result is empty when the image
    // cannot be created, so callers that depend on it must test it.
    interface_ptr<CTextureBase> Texture(std::uint32_t w, std::uint32_t h, std::uint32_t argb) {
        interface_ptr<CTextureBase> out;
        CResourceFactory* factory = device->GetResourceFactory();
        COffscreenImage* image = factory->CreateImageWithFormat(w, h, D3DFMT_A8R8G8B8, true);
        if (image == nullptr)
            return out;
        image->FillRect(argb, nullptr);
        out.Attach(factory->CreateSingleTextureFromImage(image, 1, false));
        // The image arrives as a raw pointer with a reference of its own. It is given back by hand
        // once the texture has been made from it.
        image->Release();
        return out;
    }

    // The time passed is 0 on every call, so nothing in the scene advances and each measured frame
    // repeats the same work. The preparing pass runs before BeginDraw; only the final draw falls
    // between BeginDraw and Present.
    void Frame() {
        manager->Update(0);
        manager->DrawSecondPass(pool);
        device->BeginDraw();
        manager->Draw(pool);
        device->Present();
    }

    // The same device work without scene objects: the camera's matrices and
    // states, the back image, the sprites and the quads.
    void DirectFrame() {
        // The camera parameters are read from the manager, so both variants project the quads in
        // the same way.
        D3DXMATRIX projection, view;
        draw->ComputeCameraMatrices(&projection, &view, manager->GetCameraParams());
        draw->SetMatrices(&projection, &view);
        draw->SetRenderState(D3DRS_LIGHTING, 0);
        draw->SetRenderState(D3DRS_FOGENABLE, 0);
        device->BeginDraw();
        // The back image is the manager's own, filled by the frame the constructor ran. The direct
        // variant therefore pays for copying it but not for checking the layers behind it. Depth
        // is cleared to 1.0 in the same call.
        draw->DrawImage(manager->GetBackImage(), 0, 0, nullptr, D3DCLEAR_ZBUFFER, 1.0f, 0);
        // Texture choice, rectangle and order repeat the constructor's loop. If one is changed the
        // other must follow, or the two benchmarks stop comparing equal work.
        for (int i = 0; i < kSprites; ++i) {
            CTextureBase* list[] = {spriteTextures[static_cast<std::size_t>(i % 4)].GetPointer()};
            const RECT dest = SpriteRect(i);
            const RECT source{0, 0, static_cast<LONG>(kSpriteSize), static_cast<LONG>(kSpriteSize)};
            draw->DrawTexturesInRect(list, 1, 0, &dest, &source, 0xFFFFFFFFu, 1.0f, 0.0f);
        }
        for (int i = 0; i < kQuads; ++i) {
            CTextureBase* list[] = {quadTextures[static_cast<std::size_t>(i)].GetPointer()};
            draw->DrawTextures(list, 1, 0, &quadWorlds[static_cast<std::size_t>(i)], 0, 0);
        }
        device->Present();
    }
};

void BM_PolygonManagerFrame(benchmark::State& state) {
    PolygonScene scene;
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // needed to keep the loop from using a half-built scene.
    if (!scene.ok) {
        state.SkipWithError("scene not made");
        return;
    }
    for (auto _ : state)
        scene.Frame();
}
// Wall time is used because the frame is handed a worker pool; the CPU time of the main thread
// alone would leave out work done on other threads.
BENCHMARK(BM_PolygonManagerFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectDrawFrame(benchmark::State& state) {
    PolygonScene scene;
    if (!scene.ok) {
        state.SkipWithError("scene not made");
        return;
    }
    for (auto _ : state)
        scene.DirectFrame();
}
BENCHMARK(BM_DirectDrawFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// A layer-surface polygon of 1024x1024 whose one 64x64 layer moves: the
// redraw and upload of the changed bounds against a whole redraw of the same
// polygon; and a level-3 focus blur rebuild on 512x512 against the same
// device copies made directly.
namespace {

constexpr std::uint32_t kSurfaceSize = 1024;
constexpr std::uint32_t kMovingLayerSize = 64;
constexpr std::uint32_t kBlurSize = 512;

// The scene is the first member, so its device and manager outlive the handles declared after it.
// It also brings the 220 polygons along, but the benchmarks redraw only the one added here.
struct LayerSurfaceBench {
    PolygonScene scene;
    smart_ptr<IDrawable> holder;
    CLayerSurfacePolygon* polygon = nullptr;
    smart_ptr<CLayerManager> layers;
    smart_ptr<CLayer> layer;
    bool ok = false;

    LayerSurfaceBench() {
        if (!scene.ok)
            return;
        const SIZE size{static_cast<LONG>(kSurfaceSize), static_cast<LONG>(kSurfaceSize)};
        scene.manager->CreateLayerSurfacePolygon(holder, 5000, &size, 1, 0);
        // The cast of an empty handle gives null, so the check below also catches a polygon that
        // could not be created.
        polygon = static_cast<CLayerSurfacePolygon*>(holder.GetPointer());
        if (polygon == nullptr)
            return;
        // The layers join the effect runner of the polygon manager instead of getting one with a
        // frame rate of their own.
        layers.Reset(new CLayerManager(scene.manager->GetEffectRunner()));
        layers->SetFillColor(1, 0xFF102030u);
        interface_ptr<CImage> picture;
        picture.Attach(new CMemoryImage());
        static_cast<CMemoryImage*>(picture.GetPointer())->Create(kMovingLayerSize, kMovingLayerSize, 0);
        picture->FillRect(0xFFC08040u, nullptr);
        const POINT at{200, 200};
        layer = layers->LoadSurface(1, picture, &at);
        polygon->SetLayerManager(layers);
        // The first redraw has the whole surface to fill. Doing it here leaves the timed loop with
        // only the moved layer.
        polygon->Redraw();
        ok = !layer.IsEmpty();
    }
    // Drops the bench's own handles first, then the manager's entry for the polygon, and the
    // layers last. The manager is tested because it is null when the scene stopped early.
    ~LayerSurfaceBench() {
        layer.Release();
        holder.Release();
        if (scene.manager)
            scene.manager->RemovePolygon(5000);
        layers.Release();
    }
};

void BM_LayerSurfaceMovingLayerRedraw(benchmark::State& state) {
    LayerSurfaceBench bench;
    if (!bench.ok) {
        state.SkipWithError("scene not made");
        return;
    }
    std::int32_t step = 0;
    for (auto _ : state) {
        // The step flips between 1 and 0, so the layer moves between x = 208 and x = 200 and every
        // iteration has a real change. Its old and new places together span 72 x 64 = 4608 pixels,
        // against 1048576 for the whole surface.
        step ^= 1;
        bench.layer->SetPosition(200 + step * 8, 200);
        bench.polygon->Redraw();
    }
    // Read after the loop, so it describes the last redraw. The move covers the same span in both
    // directions, so one sample stands for them all.
    const RECT& clip = bench.polygon->GetClipRect();
    state.counters["redrawn_px"] = static_cast<double>((clip.right - clip.left) * (clip.bottom - clip.top));
}
BENCHMARK(BM_LayerSurfaceMovingLayerRedraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LayerSurfaceWholeRedraw(benchmark::State& state) {
    LayerSurfaceBench bench;
    if (!bench.ok) {
        state.SkipWithError("scene not made");
        return;
    }
    std::int32_t step = 0;
    for (auto _ : state) {
        step ^= 1;
        // Repeats the move of the other benchmark, so the two differ in the area redrawn and not
        // in the layer's work.
        bench.layer->SetPosition(200 + step * 8, 200);
        // Dirty as a whole: everything is redrawn and uploaded.
        bench.layers->SetVisible(1);
        bench.polygon->Redraw();
    }
    // Computed from the surface size rather than measured: 1024 * 1024 = 1048576.
    state.counters["redrawn_px"] = static_cast<double>(kSurfaceSize) * kSurfaceSize;
}
BENCHMARK(BM_LayerSurfaceWholeRedraw)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opens the blur's working textures to the direct variant.
class CBenchBlurItem : public CTexturePolygon {
public:
    using CTexturePolygon::CTexturePolygon;
    // These casts are unchecked. The pointers are meant to be taken after BlurBench has set the
    // blur level and refreshed, when the working textures have been built.
    CTexture* Full() const { return static_cast<CTexture*>(m_blurFull.GetPointer()); }
    CTexture* HalfA() const { return static_cast<CTexture*>(m_blurHalfA.GetPointer()); }
    CTexture* HalfB() const { return static_cast<CTexture*>(m_blurHalfB.GetPointer()); }
};

// The item is created directly and never added to the polygon manager; the scene is here for its
// device and texture factory.
struct BlurBench {
    PolygonScene scene;
    interface_ptr<CTextureBase> texture;
    smart_ptr<IDrawable> holder;
    CBenchBlurItem* item = nullptr;
    bool ok = false;

    BlurBench() {
        if (!scene.ok)
            return;
        texture = scene.Texture(kBlurSize, kBlurSize, 0xFF336699u);
        if (texture.IsEmpty())
            return;
        // The holder owns the item, and the raw pointer beside it only saves casting at each use.
        item = new CBenchBlurItem(6000, texture);
        holder.Reset(static_cast<IDrawable*>(item));
        const PolygonVertex a{-1.0f, 1.0f, 0.0f, 0, 0, 0xFFFFFFFFu};
        const PolygonVertex b{
            1.0f, -1.0f, 0.0f, static_cast<std::int32_t>(kBlurSize), static_cast<std::int32_t>(kBlurSize), 0xFFFFFFFFu};
        item->SetRectangle(&a, &b, nullptr, 0.0f, 0);
        // The blur level is set and built once here, so the timed loops measure rebuilding and not
        // the first creation of the working textures.
        ok = item->SetManualFocusBlur(3) != 0;
        item->Refresh();
    }
    // Item and texture are let go in the body, before the scene member tears down the device they
    // were made on.
    ~BlurBench() {
        holder.Release();
        texture.Release();
    }
};

void BM_FocusBlurLevel3Rebuild(benchmark::State& state) {
    BlurBench bench;
    if (!bench.ok) {
        state.SkipWithError("blur not made");
        return;
    }
    for (auto _ : state) {
        // A geometry edit rebuilds the picture at the same level.
        bench.item->MarkDirty(1);
        bench.item->Refresh();
    }
}
BENCHMARK(BM_FocusBlurLevel3Rebuild)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FocusBlurLevel3DirectCopies(benchmark::State& state) {
    BlurBench bench;
    if (!bench.ok) {
        state.SkipWithError("blur not made");
        return;
    }
    CTexture* full = bench.item->Full();
    CTexture* halfA = bench.item->HalfA();
    CTexture* halfB = bench.item->HalfB();
    auto* source = static_cast<CTexture*>(bench.texture.GetPointer());
    IDirect3DDevice9* device = full->GetDevice();
    const LONG n = static_cast<LONG>(kBlurSize);
    // Each rectangle halves the side of the one before: 512, 256, 128 and 64 pixels, all anchored
    // at the top left corner.
    const RECT whole{0, 0, n, n}, half{0, 0, n / 2, n / 2}, quarter{0, 0, n / 4, n / 4}, eighth{0, 0, n / 8, n / 8};
    for (auto _ : state) {
        platform::com::ComPtr<IDirect3DSurface9> level;
        full->GetD3DTexture()->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
        // UpdateSurface copies without scaling from system memory to the device, and the null
        // point puts the picture at the top left. It refills the full texture each time, because
        // the last copy below overwrites its corner.
        device->UpdateSurface(source->GetStagingSurface(), &whole, level.Get(), nullptr);
        // Three linear copies shrink the picture from 512 to 256, 128 and 64 pixels. They go from
        // full to the first half, on to the second half and back to full, so no copy reads the
        // texture it writes. The order matters, as each step takes its input from the one before.
        halfA->CopyFromTexture(full->GetD3DTexture(), &half, &whole, D3DTEXF_LINEAR);
        halfB->CopyFromTexture(halfA->GetD3DTexture(), &quarter, &half, D3DTEXF_LINEAR);
        full->CopyFromTexture(halfB->GetD3DTexture(), &eighth, &quarter, D3DTEXF_LINEAR);
        full->ReadBack();
    }
}
BENCHMARK(BM_FocusBlurLevel3DirectCopies)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
