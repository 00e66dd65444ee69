// The ripple per 1280x720 frame for each kind (A8R8G8B8 into X8R8G8B8 and
// into A8R8G8B8), and a stripe and a wave step of the pattern modes at the
// same size. Reported only; no target.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/image_fill.h"
#include "image/effects/patterns.h"
#include "image/effects/ripple.h"
#include "image/surface/memory_image.h"

namespace {

// Draws the same source image onto the same destination again and again, moving a phase or step
// between calls so that the time is an average over different frames. Pair prepares both images
// before the timed loop starts. The ripple and the wave also report pixels processed; the stripe
// reports time only.
constexpr std::uint32_t kWidth = 1280, kHeight = 720;

using benchimage::Fill;

struct Pair {
    CMemoryImage source, dest;
    // The image members are constructed before this body runs, but their pixels are only created
    // after InitImageLibrary.
    Pair(std::uint32_t from, std::uint32_t to) {
        InitImageLibrary();
        source.CreateWithFormat(kWidth, kHeight, from);
        dest.CreateWithFormat(kWidth, kHeight, to);
        Fill(source, 7);
        Fill(dest, 3);
    }
};

void BM_Ripple(benchmark::State& state) {
    const auto kind = static_cast<std::int32_t>(state.range(0));
    Pair images(9, static_cast<std::uint32_t>(state.range(1)));
    std::int32_t phase = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            BltRippleWave(&images.dest, &images.source, kind, 0, 0, 6 << 16, 600, phase, 1.333f, 640, 360, nullptr));
        phase += 1000;
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
// The product of the two lists gives six runs; range(0) is the kind and range(1) the destination
// format.
BENCHMARK(BM_Ripple)->ArgNames({"kind", "dest"})->ArgsProduct({{1, 2, 3}, {8, 9}})->Unit(benchmark::kMillisecond);

void BM_StripeRows(benchmark::State& state) {
    Pair images(8, 8);
    std::int32_t step = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BltStripeRows(&images.dest, &images.source, 0, 0, step, 16, nullptr));
        // Cycles through steps 0 to 59.
        step = (step + 1) % 60;
    }
}
BENCHMARK(BM_StripeRows);

void BM_WaveColumns(benchmark::State& state) {
    Pair images(8, 8);
    std::uint32_t phase = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BltWaveColumns(&images.dest, &images.source, 0, 0, 8 << 16, 300, phase, nullptr));
        // Unsigned, so the phase wraps at 2^32 without harm.
        phase += 500;
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_WaveColumns)->Unit(benchmark::kMillisecond);

} // namespace
