// MBC pixel paths at 1280 x 720: the converters, AddPrediction, the edge
// filter and StoreMacroblock, in plain and SSE2 forms, against memcpy of a
// frame as the physical limit. Counters are pixels per second.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "movie/mbc/mbc_converters.h"
#include "movie/mbc/mbc_filter.h"
#include "movie/mbc/mbc_macroblock_frame.h"
#include "movie/mbc/mbc_motion.h"

namespace {

// Times each pixel path alone on a 1280 x 720 frame, with memcpy of the same frame as the
// yardstick. Buffers and objects are set up before the timed loop, so an iteration holds just the
// work on the pixels. Where a benchmark passes its first argument to SetCpuFeatures, the same work
// runs once with 0 and once with 0x20, and the two rates can be compared directly.
constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

std::vector<std::uint8_t> RandomFrame() {
    // The fixed seed gives each benchmark the same noise on every run, so differences in time do
    // not come from the data.
    std::mt19937 random(13);
    std::vector<std::uint8_t> frame(kPixels * 4);
    for (auto& b : frame)
        b = static_cast<std::uint8_t>(random());
    return frame;
}

void SetPixelRate(benchmark::State& state) {
    // Takes one whole frame of 921600 pixels per iteration; a benchmark that covers less has to
    // set its own counter.
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPixels, benchmark::Counter::kIsRate);
}

void BM_MemcpyFrame(benchmark::State& state) {
    const auto source = RandomFrame();
    std::vector<std::uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        // Together these two make the compiler treat the copied bytes as read, so it cannot drop
        // the copy or move it out of the loop.
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}
BENCHMARK(BM_MemcpyFrame);

template <typename Converter> void BM_Convert(benchmark::State& state) {
    const auto source = RandomFrame();
    std::vector<std::uint8_t> destination(kPixels * 4);
    Converter converter(kWidth, kHeight, 0xFF000000u);
    converter.SetCpuFeatures(static_cast<std::uint32_t>(state.range(0)));
    converter.SetSource(source.data());
    converter.SetDestination(destination.data());
    for (auto _ : state) {
        converter.ConvertFrame();
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}
BENCHMARK_TEMPLATE(BM_Convert, CMbcYcc32Converter)->Arg(0)->Arg(0x20);
BENCHMARK_TEMPLATE(BM_Convert, CMbcRgb32Converter)->Arg(0)->Arg(0x20);

void BM_ConvertYcc24(benchmark::State& state) {
    const auto source = RandomFrame();
    // Three bytes a pixel come to 2764800, and four spare bytes follow the last pixel.
    std::vector<std::uint8_t> destination(kPixels * 3 + 4);
    CMbcYcc24Converter converter(kWidth, kHeight);
    converter.SetSource(source.data());
    converter.SetDestination(destination.data());
    for (auto _ : state) {
        converter.ConvertFrame();
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    SetPixelRate(state);
}
BENCHMARK(BM_ConvertYcc24);

// Every macroblock of a frame predicted with a phase-3 or phase-1 displacement.
void BM_AddPrediction(benchmark::State& state) {
    const auto reference = RandomFrame();
    CMbcMotionCompensator motion(kWidth, kHeight, 30, false);
    motion.SetCpuFeatures(static_cast<std::uint32_t>(state.range(0)));
    motion.SetReference(reference.data());
    // Room for 16 x 16 pixels of four 16-bit values, on the 16-byte boundary that aligned SSE2
    // loads and stores need. Being static, it is zeroed once and not again between runs.
    alignas(16) static std::int16_t block[16 * 16 * 4] = {};
    motion.SetTarget(block);
    const std::int32_t dx = static_cast<std::int32_t>(state.range(1));
    for (auto _ : state) {
        // The outermost macroblocks are left out: x runs from 16 to 1248 and y from 16 to 688, so
        // at least 16 pixels of the reference lie around each block for the displacement to reach
        // into.
        for (std::uint32_t y = 16; y + 32 <= kHeight; y += 16)
            for (std::uint32_t x = 16; x + 32 <= kWidth; x += 16)
                motion.AddPrediction(x, y, dx, 3);
        benchmark::DoNotOptimize(block);
    }
    // Counts what the loops above visit: 78 columns x 43 rows x 256 pixels = 858624 an iteration.
    // Changing the loop bounds means changing this too.
    const double predicted = double{kWidth / 16 - 2} * (kHeight / 16 - 2) * 256;
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * predicted, benchmark::Counter::kIsRate);
}
// The first number is the feature word, the second dx; dy is 3 in all four runs.
BENCHMARK(BM_AddPrediction)->Args({0, 3})->Args({0x20, 3})->Args({0, 2})->Args({0x20, 2});

void BM_EdgeFilter(benchmark::State& state) {
    auto frame = RandomFrame();
    CMbcBlockEdgeFilter filter(kWidth, kHeight);
    filter.SetCpuFeatures(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) {
        // The filter works in place and the frame is not refilled, so each iteration after the
        // first filters the output of the one before.
        filter.Apply(frame.data());
        benchmark::DoNotOptimize(frame.data());
    }
    SetPixelRate(state);
}
BENCHMARK(BM_EdgeFilter)->Arg(0)->Arg(0x20);

void BM_StoreMacroblock(benchmark::State& state) {
    std::vector<std::uint8_t> frame(kPixels * 4);
    CMbcMacroblockFrame macroblocks(kWidth, kHeight);
    macroblocks.SetCpuFeatures(static_cast<std::uint32_t>(state.range(0)));
    macroblocks.SetPicture(frame.data());
    // The values run from -300 to 723, past both ends of a byte, so storing meets samples below 0
    // and above 255 as well as those in range.
    for (int i = 0; i < 1024; ++i)
        macroblocks.GetMacroblock()[i] = static_cast<std::int16_t>(i - 300);
    for (auto _ : state) {
        // Both sides divide evenly by 16, so 80 x 45 stores cover exactly the 921600 pixels that
        // SetPixelRate counts.
        for (std::uint32_t row = 0; row < kHeight / 16; ++row)
            for (std::uint32_t column = 0; column < kWidth / 16; ++column)
                macroblocks.StoreMacroblock(column, row);
        benchmark::DoNotOptimize(frame.data());
    }
    SetPixelRate(state);
}
BENCHMARK(BM_StoreMacroblock)->Arg(0)->Arg(0x20);

} // namespace
