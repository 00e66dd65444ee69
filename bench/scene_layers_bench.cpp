// The layer manager's frame: a full redraw of eight 1920x1080 layers (two
// opaque planes, six with alpha) into an X8R8G8B8 back image through
// CLayerManager::Draw, against the same eight blits called directly (goal:
// within 1.1x) and pixman SRC/OVER composites of the same pixels (a
// throughput anchor: pixman blends premultiplied pixels), with memcpy of the
// frame as the physical limit. Frame budget: under 16.7 ms on one core. And
// one 128x128 layer moving over the eight, redrawn through the collected
// rectangles: under 3% of the full redraw.

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "image/blit/blend.h"
#include "image/surface/memory_image.h"
#include "image/surface/update_rect_set.h"
#include "image_fill.h"
#include "scene/layers/layer_manager.h"

namespace {

// One frame at four bytes a pixel is 1920 * 1080 * 4 = 8294400 bytes, so a pass over all eight
// layers covers 66355200 bytes.
constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kLayers = 8;
// Layers are split by index: 0 and 1 are opaque, 2 to 7 carry alpha. Both the scene and the pixman
// variant test against this constant, which keeps their mix of work the same.
constexpr int kOpaqueLayers = 2;

interface_ptr<CImage> MakeBenchLayerImage(std::uint32_t w, std::uint32_t h, bool alpha, std::uint32_t seed) {
    interface_ptr<CImage> holder = benchimage::FilledImage(w, h, alpha, seed);
    // Only images without alpha get the colour key. That includes the target, which is also made
    // with alpha off.
    if (!alpha)
        holder->SetColorKey(0xFF010203);
    return holder;
}

// Shared set-up for the manager and direct-blit variants. Pixels depend only on the index used as
// seed, so both variants work on the same pictures.
struct LayerScene {
    LayerScene() : target(MakeBenchLayerImage(kWidth, kHeight, false, 99)) {
        for (int i = 0; i < kLayers; ++i) {
            images.push_back(MakeBenchLayerImage(kWidth, kHeight, i >= kOpaqueLayers, static_cast<std::uint32_t>(i)));
            const POINT at{0, 0};
            manager.LoadSurface(i, images.back(), &at);
        }
        // One update and one full draw happen here, before any timed loop, so work done only on
        // the first frame stays out of the measurements.
        manager.Update(0);
        manager.Draw(*target.Get());
    }

    CLayerManager manager{60u};
    std::vector<interface_ptr<CImage>> images;
    interface_ptr<CImage> target;
};

void BM_LayerManagerFullRedraw(benchmark::State& state) {
    LayerScene scene;
    for (auto _ : state) {
        // No clip rectangle is set and no update runs between draws, so the loop times drawing
        // alone over the whole target.
        scene.manager.Draw(*scene.target.Get());
        benchmark::ClobberMemory();
    }
    // The cast comes first so that the whole product is computed in 64 bits. At 66355200 bytes an
    // iteration, a 32-bit unsigned product would wrap at the 65th.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLayers * kWidth * kHeight * 4);
}
BENCHMARK(BM_LayerManagerFullRedraw)->Unit(benchmark::kMillisecond);

void BM_LayerDirectBlits(benchmark::State& state) {
    LayerScene scene;
    const SIZE size{static_cast<std::int32_t>(kWidth), static_cast<std::int32_t>(kHeight)};
    const RECT rect{0, 0, size.cx, size.cy};
    for (auto _ : state) {
        // The images are visited in the order they were loaded, opaque ones first, so the alpha
        // layers blend over finished pixels.
        for (const interface_ptr<CImage>& image : scene.images)
            BltTransparent(scene.target.Get(), image.GetPointer(), 0, 0, &size, &rect, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLayers * kWidth * kHeight * 4);
}
BENCHMARK(BM_LayerDirectBlits)->Unit(benchmark::kMillisecond);

void BM_LayerPixmanComposite(benchmark::State& state) {
    // The extra last buffer is the destination. All buffers get their full size here because the
    // pixman images keep pointers into them, so none may be resized while those images live.
    std::vector<std::vector<std::uint32_t>> buffers(kLayers + 1,
                                                    std::vector<std::uint32_t>(std::size_t{kWidth} * kHeight));
    std::vector<pixman_image_t*> sources;
    for (int i = 0; i < kLayers; ++i) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(buffers[i].data());
        // Fills each byte with its offset times 131 plus the layer index, modulo 256: byte 2 of
        // layer 1 is 263, stored as 7. The fourth byte of each pixel varies too, so OVER meets
        // mixed alpha values.
        for (std::size_t b = 0; b < buffers[i].size() * 4; ++b)
            bytes[b] = static_cast<std::uint8_t>(b * 131 + static_cast<std::size_t>(i));
        sources.push_back(pixman_image_create_bits(i < kOpaqueLayers ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, kWidth,
                                                   kHeight, buffers[i].data(), kWidth * 4));
    }
    pixman_image_t* dest =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, buffers[kLayers].data(), kWidth * 4);
    for (auto _ : state) {
        for (int i = 0; i < kLayers; ++i)
            pixman_image_composite32(i < kOpaqueLayers ? PIXMAN_OP_SRC : PIXMAN_OP_OVER, sources[i], nullptr, dest, 0,
                                     0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    // The pixman images are dropped while the buffers they point into still exist; the vectors
    // free the pixels at the end of the function.
    for (pixman_image_t* image : sources)
        pixman_image_unref(image);
    pixman_image_unref(dest);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLayers * kWidth * kHeight * 4);
}
BENCHMARK(BM_LayerPixmanComposite)->Unit(benchmark::kMillisecond);

void BM_LayerFrameMemcpy(benchmark::State& state) {
    // Both vectors are written in full before timing, so the first touch of their memory pages is
    // not measured.
    std::vector<std::uint32_t> from(std::size_t{kWidth} * kHeight, 0x12345678), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * 4);
        benchmark::ClobberMemory();
    }
    // One frame is copied, not eight, so compare this variant by bytes per second; its time per
    // iteration covers an eighth of the layer variants' bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_LayerFrameMemcpy)->Unit(benchmark::kMillisecond);

// One small layer above the eight moves a pixel a frame; the owner redraws
// within the collected rectangles.
void BM_LayerMovingSmallLayer(benchmark::State& state) {
    LayerScene scene;
    const POINT start{100, 100};
    // The id kLayers is 8, one past the ids 0 to 7 already taken, so no existing layer is
    // replaced.
    smart_ptr<CLayer> small = scene.manager.LoadSurface(kLayers, MakeBenchLayerImage(128, 128, true, 77), &start);
    scene.manager.Update(0);
    scene.manager.Draw(*scene.target.Get());
    std::int32_t x = 100;
    std::uint64_t now = 0;
    CUpdateRectSet set;
    for (auto _ : state) {
        // x climbs by one to 1700 and then returns to 100. The right edge is at most 1700 + 128 =
        // 1828, so the layer stays inside the 1920-pixel frame.
        x = x >= 1700 ? 100 : x + 1;
        small->SetPosition(x, 100);
        scene.manager.Update(++now);
        // The set is reused between frames, so it must be emptied or the rectangles of earlier
        // frames would widen the bounds.
        set.Clear();
        if (scene.manager.CollectDirtyRects(set) != 0) {
            RECT bounds;
            set.GetBounds(&bounds);
            scene.target->SetClipRect(&bounds);
            scene.manager.Draw(*scene.target.Get());
            // The clip belongs to the shared target and is lifted after the draw, so it does not
            // outlast the local bounds rectangle or limit a later frame.
            scene.target->SetClipRect(nullptr);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LayerMovingSmallLayer)->Unit(benchmark::kMicrosecond);

} // namespace
