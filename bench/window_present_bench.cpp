// Handing a finished 1920x1080 frame to the window: the first one after a
// device made its back buffer (and the window room for its frames), and the
// next ones; making that room for a new size.
// range(0): the source's row pitch in pixels (the width, or padded).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

std::vector<std::uint32_t> Source(std::uint32_t pitch) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(pitch) * kHeight);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
    return pixels;
}

void BM_FirstPresent(benchmark::State& state) {
    const auto pitch = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint32_t> pixels = Source(pitch);
    for (auto _ : state) {
        state.PauseTiming();
        platform::window::headless::Reset();
        platform::window::ReserveFrames(kWidth, kHeight - 1); // another size first
        platform::window::ReserveFrames(kWidth, kHeight);
        state.ResumeTiming();
        platform::window::PresentFrame(pixels.data(), kWidth, kHeight, pitch, false);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void BM_ReserveFrames(benchmark::State& state) {
    std::uint32_t height = kHeight;
    for (auto _ : state) {
        height = height == kHeight ? kHeight - 1 : kHeight; // a new size each time
        platform::window::ReserveFrames(kWidth, height);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void BM_NextPresent(benchmark::State& state) {
    const auto pitch = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::uint32_t> pixels = Source(pitch);
    platform::window::headless::Reset();
    platform::window::PresentFrame(pixels.data(), kWidth, kHeight, pitch, false);
    for (auto _ : state)
        platform::window::PresentFrame(pixels.data(), kWidth, kHeight, pitch, false);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

BENCHMARK(BM_FirstPresent)->Arg(kWidth)->Arg(kWidth + 64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextPresent)->Arg(kWidth)->Arg(kWidth + 64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReserveFrames)->Unit(benchmark::kMillisecond);

} // namespace
