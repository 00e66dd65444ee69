// The first five frames a player sees of a 1 s fade-in of a 600 x 900
// picture over a 1920 x 1080 background, the picture made in new memory and
// its layer and fade started in one turn, on the real clock at 60 frames a
// second. The turn's frame and the one after it take arg(1) ms more to make
// (the decode, the first upload and compose of the new layer), the frames the
// new layer comes in with; arg(0) 0 runs the fade's time from its first
// pass, 1 from the first shown frame, as the game thread counts them.
// Counters: the fade's progress in % at each of the five frames.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "bench/image_fill.h"
#include "core/math/curve.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "image/surface/memory_image.h"
#include "scene/effects/alpha_fade_effect.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer.h"
#include "scene/layers/layer_manager.h"

namespace {

constexpr std::uint32_t kFadeWidth = 1920, kFadeHeight = 1080;
constexpr std::uint32_t kFadeBenchLinear = 1; // the short code of the linear curve

void SpinFor(std::chrono::steady_clock::duration d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < until) {
    }
}

void BM_FadeFirstShownFrames(benchmark::State& state) {
    const bool countShown = state.range(0) != 0;
    const auto slowMs = std::chrono::milliseconds(state.range(1));
    const auto period = std::chrono::microseconds(16667);
    double progress[5] = {};
    for (auto _ : state) {
        CFrameStopwatch timer;
        std::atomic<std::uint64_t> shown{0};
        CEffectRunner runner(60, &timer, countShown ? &shown : nullptr);
        CLayerManager manager(&runner);
        const interface_ptr<CImage> target = benchimage::FilledImage(kFadeWidth, kFadeHeight, false, 1);
        const interface_ptr<CImage> background = benchimage::FilledImage(kFadeWidth, kFadeHeight, false, 2);
        const POINT origin{0, 0};
        manager.LoadSurface(1, background, &origin);
        auto next = std::chrono::steady_clock::now();
        // One frame: the clock, the effects and layers, the script's turn,
        // drawing; then the wait for the next frame's time, or none when late.
        const auto frame = [&](auto&& turn, bool drawn) {
            timer.Update();
            // A borrowed runner is advanced by its owner.
            runner.UpdateAll();
            manager.Update(timer.GetElapsed());
            turn();
            if (drawn) {
                manager.Draw(*target.Get());
                shown.fetch_add(1);
            }
            next += period;
            const auto now = std::chrono::steady_clock::now();
            if (now < next)
                std::this_thread::sleep_until(next);
            else
                next = now;
        };
        const auto none = [] {};
        for (int i = 0; i < 3; ++i)
            frame(none, true);
        CLayer* character = nullptr;
        frame(
            [&] {
                const POINT at{660, 90};
                manager.LoadSurface(2, benchimage::FilledImage(600, 900, true, 3), &at);
                character = manager.FindLayer(2);
                character->SetAlpha(0);
                SpinFor(slowMs);
                runner.Add(smart_ptr<CDrawingEffect>(
                               new CAlphaFadeEffect(character, 255, 0, kFadeBenchLinear, kCurveParameterUnset, 1000)),
                           EffectStart::NextPass);
            },
            true);
        // The frame after the turn is slow too; then the fade's frames.
        int seen = 0;
        for (int i = 0; seen < 5 && i < 60; ++i) {
            frame(
                [&] {
                    if (i == 0)
                        SpinFor(slowMs);
                },
                true);
            progress[seen++] = 100.0 * character->GetAlpha() / 255.0;
        }
    }
    for (int i = 0; i < 5; ++i)
        state.counters["frame" + std::to_string(i + 1) + "_pct"] = progress[i];
}
BENCHMARK(BM_FadeFirstShownFrames)
    ->ArgsProduct({{0, 1}, {0, 300}})
    ->ArgNames({"shown", "slow_ms"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
