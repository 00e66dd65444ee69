// What a save costs the thread that makes it: a status file written with the
// replace made in the call (sync, rename, folder sync) and with the replace
// handed to the background replacer. The replacer is drained outside the
// timed part, so the figure is the caller's alone. The folder is a fresh one
// under the system's temporary folder, on whatever disk that is.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "platform/os/file.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"

namespace {

std::filesystem::path MakeFolder() {
    std::random_device seed;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("status_save_bench_" + std::to_string(seed()));
    std::filesystem::create_directories(path);
    return path;
}

// A play-through's status data: a few kilobytes of mostly small numbers.
smart_ptr<unsigned char> StatusData(std::int64_t size) {
    smart_ptr<unsigned char> data;
    data.Allocate(size);
    std::mt19937 random(7);
    for (std::int64_t i = 0; i < size; ++i)
        data.At(i) = static_cast<unsigned char>(i % 7 == 0 ? random() & 0xFF : random() % 4);
    return data;
}

// Arguments: the status data's size, then 1 for background replaces.
void BM_SaveCallerTime(benchmark::State& state) {
    const std::filesystem::path folder = MakeFolder();
    {
        CStatusFileManager files;
        files.SetGameIdentity(u"status-save-bench");
        files.SetFolder(platform::os::FromSystemPath(folder.string()) + u"/");
        files.SetBackgroundReplace(state.range(1) != 0);
        const smart_ptr<unsigned char> data = StatusData(state.range(0));
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Title | StatusInfoMask::CurrentTime;
        info.m_title = u"Sample save";
        for (auto _ : state) {
            if (files.WriteStatusFile(u"slot01.dat", &info, data) == 0) {
                state.SkipWithError("the save failed");
                break;
            }
            state.PauseTiming();
            files.WaitForWrites();
            state.ResumeTiming();
        }
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveCallerTime)
    ->ArgNames({"bytes", "background"})
    ->Args({2812, 0})
    ->Args({2812, 1})
    ->Args({262144, 0})
    ->Args({262144, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
