// A splitter stopped while it plays: the demultiplexing thread, held up by
// pins whose buffers are all taken, must leave its loop at once rather than
// after a retry's wait.

#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/movie/splitter_test_rig.h"

namespace {

using namespace splitter_test;

void SplitterStopWhilePlaying(benchmark::State& state) {
    for (auto _ : state) {
        SplitterRig rig(ReaderConfig{});
        if (rig.Connect() != S_OK || rig.Pause() != S_OK || rig.Run() != S_OK ||
            !rig.video->pin->WaitForSamples(12)) {
            state.SkipWithError("the rig did not play");
            return;
        }
        const auto began = std::chrono::steady_clock::now();
        rig.Stop();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}
BENCHMARK(SplitterStopWhilePlaying)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
