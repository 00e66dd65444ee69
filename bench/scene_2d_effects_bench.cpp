// The surface transitions' Render of one 1920 x 1080 frame: the cross fade
// halfway through (both pictures drawn, opaque and alpha pictures), the mask
// fade, the filter cross fade, the wave shave, the ripple and the ring
// surface (wrapping both ways), against memcpy of the same frame in the same
// run: the physical limit of a pass over it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/image_fill.h"
#include "core/math/curve.h"
#include "core/memory/callback.h"
#include "core/memory/interface_ptr.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/filter_fade_effects.h"
#include "scene/effects/mask_fade_effects.h"
#include "scene/effects/ring_surface_effect.h"
#include "scene/effects/wave_effects.h"
#include "scene/layers/plane_surface_layer.h"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

// A layer whose own update and draw do nothing, so a measured Render holds the effect's work
// alone. The effect can reach the layer's drawing state through QueryInterface.
class BenchLayer : public CDrawable2D {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        // The caller gets a void pointer and will treat it as a CDrawStatus2D, so the cast to that
        // base must come first. No reference is added: the layer lives on the benchmark's stack
        // and has to outlive the effect.
        if (id != InterfaceId::DrawStatus2D)
            return E_NOINTERFACE;
        *out = static_cast<CDrawStatus2D*>(this);
        return S_OK;
    }
};

// Returns a full-frame picture filled from the seed. Callers pass different seeds for the pictures
// they blend, so that old, new and target are not filled alike.
interface_ptr<CImage> FramePicture(std::uint32_t format, std::uint32_t seed) {
    auto* image = new CMemoryImage();
    image->CreateWithFormat(kWidth, kHeight, format);
    benchimage::Fill(*image, seed);
    interface_ptr<CImage> holder;
    holder.Attach(image);
    return holder;
}

void BM_CrossFadeRender(benchmark::State& state) {
    InitImageLibrary();
    const auto format = static_cast<std::uint32_t>(state.range(0));
    // The layer and the hook are declared before the fade that receives their addresses, so they
    // are destroyed after it.
    BenchLayer layer;
    CCallback hook;
    const interface_ptr<CImage> newImage = FramePicture(format, 7);
    const interface_ptr<CImage> oldImage = FramePicture(format, 3);
    const interface_ptr<CImage> frame = FramePicture(PixelFormat::X8R8G8B8, 1);
    // 4250 ms at 60 frames per second: 255 frames, so 128 frames in is v = 128.
    CCrossFadeEffect fade(&layer, newImage, oldImage, &hook, 4250);
    if (fade.Start(0, 60) == 0) {
        state.SkipWithError("the fade did not start");
        return;
    }
    // The fade advances by calls, not by the time passed in, which stays 0: 128 of 255 steps is a
    // progress of about 0.5, where both pictures contribute.
    for (int i = 0; i < 128; ++i)
        fade.Update(0);
    // No Update in here, so each iteration draws the same moment of the fade.
    for (auto _ : state) {
        const std::uint32_t drawn = fade.Render(*frame.GetPointer());
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["progress"] = fade.GetProgress();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
// The argument is the format of the two faded pictures; the target frame is X8R8G8B8 in both runs.
BENCHMARK(BM_CrossFadeRender)->Arg(PixelFormat::X8R8G8B8)->Arg(PixelFormat::A8R8G8B8)->Unit(benchmark::kMillisecond);

// What a plane layer needs of its owner: nothing but a place to live.
class BenchLayerService : public ILayerService {
public:
    // Clears the output and reports failure, so a caller never goes on with an image left over
    // from before.
    std::uint32_t LoadImage(interface_ptr<CImage>& out, const char16_t*) override {
        out.Release();
        return 0;
    }
    std::uint32_t CreateImage(interface_ptr<CImage>& out, std::uint32_t, std::uint32_t, std::uint32_t) override {
        out.Release();
        return 0;
    }
    interface_ptr<CImage>* GetMaskSlot() override { return nullptr; }
    CEffectRunner* GetEffectRunner() override { return nullptr; }
};

// A full-frame plane layer and the frame the transitions draw into.
struct BenchSurface {
    BenchSurface() {
        InitImageLibrary();
        // The service is a plain member, not a heap object, so the holder is attached without
        // ownership and must not delete it.
        holder.AttachUnowned(&service);
        layer.reset(new CPlaneSurfaceLayer(1, FramePicture(PixelFormat::X8R8G8B8, 5), 0, holder));
    }

    // The order of these members matters: the layer is given the holder, which points at the
    // service, and destruction runs backwards, so the layer goes first and the service last.
    BenchLayerService service;
    smart_ptr<ILayerService> holder;
    std::unique_ptr<CPlaneSurfaceLayer> layer;
    interface_ptr<CImage> frame = FramePicture(PixelFormat::X8R8G8B8, 1);
};

// Renders the started transition once per iteration.
void RunTransition(benchmark::State& state, BenchSurface& surface, CSurfaceEffect& effect) {
    // Only Render is timed. The caller must have started the effect and moved it to the moment to
    // be drawn.
    for (auto _ : state) {
        const std::uint32_t drawn = effect.Render(*surface.frame.GetPointer());
        benchmark::DoNotOptimize(drawn);
    }
    // Items are pixels, 2,073,600 per frame, as in BM_FrameMemcpy, so the rates can be set side by
    // side.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_MaskFadeRender(benchmark::State& state) {
    // Declared ahead of the effect, which holds a plain pointer to the surface's layer and so has
    // to be destroyed before it.
    BenchSurface surface;
    auto* mask = new CMemoryImage();
    mask->CreateWithFormat(kWidth, kHeight, PixelFormat::A8);
    benchimage::Fill(*mask, 11);
    interface_ptr<CImage> maskHolder;
    maskHolder.Attach(mask);
    // Halfway through a soft fade: most pixels inside the window.
    CMaskFadeEffect fade(surface.layer.get(), FramePicture(PixelFormat::X8R8G8B8, 7), maskHolder, 255, 1000);
    if (fade.Start(0, 60) == 0) {
        state.SkipWithError("the fade did not start");
        return;
    }
    // This fade runs by time: 500 of its 1000 ms have passed.
    fade.Update(500);
    state.counters["threshold"] = fade.Threshold();
    RunTransition(state, surface, fade);
}
BENCHMARK(BM_MaskFadeRender)->Unit(benchmark::kMillisecond);

void BM_FilterCrossFadeRender(benchmark::State& state) {
    BenchSurface surface;
    CFilterCrossFadeEffect fade(surface.layer.get(), FramePicture(PixelFormat::X8R8G8B8, 7),
                                FramePicture(PixelFormat::X8R8G8B8, 3), 1, 4250);
    if (fade.Start(0, 60) == 0) {
        state.SkipWithError("the fade did not start");
        return;
    }
    // The same 4250 ms and 128 steps as in BM_CrossFadeRender, so the two fades are compared at
    // the same progress.
    for (int i = 0; i < 128; ++i)
        fade.Update(0);
    state.counters["progress"] = fade.GetProgress();
    RunTransition(state, surface, fade);
}
BENCHMARK(BM_FilterCrossFadeRender)->Unit(benchmark::kMillisecond);

void BM_WaveShaveRender(benchmark::State& state) {
    BenchSurface surface;
    CWaveShaveEffect shave(surface.layer.get(), FramePicture(PixelFormat::X8R8G8B8, 2),
                           FramePicture(PixelFormat::X8R8G8B8, 7), 12.0f, 0.5f, 0.0f, 2.0f,
                           static_cast<std::uint32_t>(state.range(0)), 513, kCurveParameterUnset, 0.0f, 10000);
    if (shave.Start(0, 60) == 0) {
        state.SkipWithError("the wave did not start");
        return;
    }
    // 500 ms into a 10,000 ms effect, which is past the start and far from the end.
    shave.Update(500);
    RunTransition(state, surface, shave);
}
BENCHMARK(BM_WaveShaveRender)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RippleWaveRender(benchmark::State& state) {
    BenchSurface surface;
    // The middle of the 1920 x 1080 frame, so the ripple spreads evenly to both sides.
    const std::int32_t centre[2] = {960, 540};
    CRippleWaveEffect ripple(surface.layer.get(), FramePicture(PixelFormat::A8R8G8B8, 7), centre, 8.0f, 0.05f, 0.0f,
                             3.0f, 0.0f, static_cast<std::int32_t>(state.range(0)), 513, kCurveParameterUnset, 0.0f,
                             10000);
    if (ripple.Start(0, 60) == 0) {
        state.SkipWithError("the ripple did not start");
        return;
    }
    ripple.Update(500);
    RunTransition(state, surface, ripple);
}
BENCHMARK(BM_RippleWaveRender)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_RingSurfaceRender(benchmark::State& state) {
    BenchSurface surface;
    // 1.5 s into an endless scroll of (400, 300) a second: four pieces.
    CRingSurfaceEffect ring(surface.layer.get(), FramePicture(PixelFormat::X8R8G8B8, 7),
                            RECT{0, 0, static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)}, 400, 300,
                            CRingSurfaceEffect::kEndless);
    if (ring.Start(0, 60) == 0) {
        state.SkipWithError("the ring did not start");
        return;
    }
    // After 1500 ms the scroll is 400 * 1.5 = 600 across and 300 * 1.5 = 450 down. Neither is a
    // multiple of the frame's size, so a seam crosses the picture each way and the wrapped picture
    // has to be drawn in four pieces.
    ring.Update(1500);
    // Shows in the report where the scroll stood while it was being measured.
    state.counters["left"] = ring.GetCurrentRect().left;
    RunTransition(state, surface, ring);
}
BENCHMARK(BM_RingSurfaceRender)->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
    // Four bytes per pixel: 1920 * 1080 * 4 = 8,294,400 bytes, the size of one X8R8G8B8 frame.
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
    std::vector<std::uint8_t> source(bytes, 0x5A), dest(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), bytes);
        // Together with ClobberMemory this makes the compiler treat the copied bytes as used;
        // otherwise it could drop the copy.
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

} // namespace
