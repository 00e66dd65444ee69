// What a movie costs the game thread at the calls a script makes: opening a
// 400 x 300 MBC window movie and a 160 x 120 Ogg image movie (the graph
// built, the file's headers read), the play call, and a stop with the
// release that follows it in the same turn. Each is timed on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "platform/audio/headless_audio.h"
#include "tests/movie/ogg_fixture_writer.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

namespace Flags = MovieOpenFlags;
using Clock = std::chrono::steady_clock;

// A folder of this process's own, so that two runs side by side do not
// rewrite each other's files while they are read; it goes at the exit.
struct BenchFolderHolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("movie_open_bench-" + std::to_string(::getpid()));
    BenchFolderHolder() { std::filesystem::create_directories(path); }
    ~BenchFolderHolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& BenchFolder() {
    static const BenchFolderHolder folder;
    return folder.path;
}

std::u16string WriteBenchFile(const char* name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = BenchFolder() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.u16string();
}

// Moving bars, a key picture then predicted ones, 25 a second: two seconds.
const std::u16string& MbcMovie() {
    static const std::u16string name = [] {
        mbc_writer::MbcVideoOptions options;
        options.width = 400;
        options.height = 300;
        options.rate = 25;
        std::vector<mbc_writer::MbcPicture> pictures;
        for (std::uint32_t f = 0; f < 50; ++f) {
            mbc_writer::MbcPicture picture(std::size_t{options.width} * options.height * 4);
            for (std::uint32_t y = 0; y < options.height; ++y)
                for (std::uint32_t x = 0; x < options.width; ++x) {
                    std::uint8_t* p = &picture[(std::size_t{y} * options.width + x) * 4];
                    p[0] = static_cast<std::uint8_t>((x + f * 4) & 0xFF);
                    p[1] = static_cast<std::uint8_t>((y * 2) & 0xFF);
                    p[2] = static_cast<std::uint8_t>(((x / 50) * 40) & 0xFF);
                    p[3] = 0xFF;
                }
            pictures.push_back(std::move(picture));
        }
        std::string plan(pictures.size(), 'P');
        plan[0] = 'I';
        std::vector<std::uint8_t> file;
        std::string error;
        if (!mbc_writer::WriteMbcMovie(options, pictures, plan, {}, &file, nullptr, &error))
            std::fprintf(stderr, "movie_open_bench: %s\n", error.c_str());
        return WriteBenchFile("bars.mbc", file);
    }();
    return name;
}

const std::u16string& OggMovie() {
    static const std::u16string name = [] {
        ogg_fixture::Options o;
        o.width = 160;
        o.height = 120;
        o.frames = 50;
        return WriteBenchFile("clip.ogv", ogg_fixture::Write(o).bytes);
    }();
    return name;
}

struct OpenCase {
    const std::u16string& (*file)();
    std::uint32_t flags;
};
const OpenCase kWindowMbc{&MbcMovie, Flags::FileSource};
const OpenCase kImageOgg{&OggMovie, Flags::FileSource | Flags::SurfaceRenderer};

double Since(Clock::time_point began) {
    return std::chrono::duration<double>(Clock::now() - began).count();
}

// Each turn opens c's movie afresh and hands it, with the seconds its open
// took, to turn, which releases it and returns the seconds it timed.
template <typename Turn>
void EachOpenedMovie(benchmark::State& state, const OpenCase& c, Turn turn) {
    platform::audio::headless::Reset();
    CMovieManager manager(nullptr, 1920, 1080);
    RegisterMovieSplitterClasses();
    const std::u16string& name = c.file();
    for (auto _ : state) {
        const Clock::time_point began = Clock::now();
        CMoviePlayer* player = manager.OpenMovie(name.c_str(), c.flags);
        const double open = Since(began);
        if (player == nullptr) {
            state.SkipWithError("the movie did not open");
            return;
        }
        state.SetIterationTime(turn(player, open));
    }
}

void OpenMovie(benchmark::State& state, const OpenCase& c) {
    EachOpenedMovie(state, c, [](CMoviePlayer* player, double open) {
        player->Release();
        return open;
    });
}
BENCHMARK_CAPTURE(OpenMovie, mbc_window, kWindowMbc)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OpenMovie, ogg_image, kImageOgg)->UseManualTime()->Unit(benchmark::kMillisecond);

void PlayCall(benchmark::State& state, const OpenCase& c) {
    EachOpenedMovie(state, c, [](CMoviePlayer* player, double) {
        const Clock::time_point began = Clock::now();
        player->Play(0);
        const double seconds = Since(began);
        player->Release();
        return seconds;
    });
}
// The call costs microseconds while each turn opens and releases a movie: a
// fixed count keeps the run short.
BENCHMARK_CAPTURE(PlayCall, mbc_window, kWindowMbc)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PlayCall, ogg_image, kImageOgg)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

// A movie that has played for a while, stopped and released in one turn.
void StopAndRelease(benchmark::State& state, const OpenCase& c) {
    double worst = 0.0;
    EachOpenedMovie(state, c, [&worst](CMoviePlayer* player, double) {
        player->Play(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Clock::time_point began = Clock::now();
        player->Stop();
        player->Release();
        const double took = Since(began);
        worst = std::max(worst, took);
        return took;
    });
    // A frame holds the worst turn, not the mean one.
    state.counters["worst_ms"] = worst * 1000.0;
}
// Each turn plays a while first: a fixed count keeps the run short.
BENCHMARK_CAPTURE(StopAndRelease, mbc_window, kWindowMbc)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopAndRelease, ogg_image, kImageOgg)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
