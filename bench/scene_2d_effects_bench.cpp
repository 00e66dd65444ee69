// The cross fade's Render of one 1920 x 1080 frame halfway through the fade
// (both pictures drawn, opaque and alpha pictures), against memcpy of the
// same frame in the same run: the physical limit of a pass over it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/image_fill.h"
#include "core/memory/callback.h"
#include "core/memory/interface_ptr.h"
#include "image/surface/memory_image.h"
#include "image/surface/pixel_format.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/effects/cross_fade_effect.h"

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

class BenchLayer : public CDrawable2D {
public:
    std::uint32_t UpdateBody(std::uint64_t) override { return 1; }
    std::uint32_t DrawBody(CImage&) override { return 1; }
    HRESULT QueryInterface(std::uint32_t id, void** out) override {
        if (out == nullptr)
            return E_POINTER;
        if (id != InterfaceId::DrawStatus2D)
            return E_NOINTERFACE;
        *out = static_cast<CDrawStatus2D*>(this);
        return S_OK;
    }
};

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
    for (int i = 0; i < 128; ++i)
        fade.Update(0);
    for (auto _ : state) {
        const std::uint32_t drawn = fade.Render(*frame.GetPointer());
        benchmark::DoNotOptimize(drawn);
    }
    state.counters["progress"] = fade.GetProgress();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CrossFadeRender)->Arg(PixelFormat::X8R8G8B8)->Arg(PixelFormat::A8R8G8B8)->Unit(benchmark::kMillisecond);

void BM_FrameMemcpy(benchmark::State& state) {
    const std::size_t bytes = std::size_t{kWidth} * kHeight * 4;
    std::vector<std::uint8_t> source(bytes, 0x5A), dest(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), bytes);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMillisecond);

} // namespace
