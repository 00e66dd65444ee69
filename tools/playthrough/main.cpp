// playthrough_runner: plays the sample game through --runs=N times (3 by
// default) at each --size=WxH (800x600 and 1920x1080 by default) with
// --workers=N raster workers (1 by default) and prints, for each scene, how
// many frames it was open in and the median and 99th percentile of their
// wall times (update, drawing and present on the headless backends) beside
// the 16.7 ms a frame has at 60 fps.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/gfx/d3d9.h"
#include "tests/commands/support/playthrough.h"

namespace {

constexpr double kFrameBudgetMs = 1000.0 / 60.0;

struct RunnerSize {
    std::uint32_t width;
    std::uint32_t height;
};

// A test fixture that is registered by hand in main instead of through a macro, because its size,
// run count and worker count are known only once the command line has been read. Each instance
// measures one size.
class PlaythroughRunner : public commandtest::PlaythroughTest {
public:
    PlaythroughRunner(RunnerSize size, int runs, std::uint32_t workers) : m_runs(runs), m_workers(workers) {
        // The size is set in the constructor so that it is in place before SetUp and StartGame
        // run.
        m_screenWidth = size.width;
        m_screenHeight = size.height;
    }

    // The fixture draws with one worker; the runner with as many as asked.
    void SetUp() override {
        // The fixture's own setup comes first; in the other order its single worker would replace
        // the requested count.
        commandtest::PlaythroughTest::SetUp();
        platform::gfx::SetWorkerCount(m_workers);
    }

    // Pools the frame times of all runs before computing anything, so the percentiles are taken
    // over every frame and are not averages of per-run figures.
    void TestBody() override {
        const std::vector<commandtest::PlaythroughScene>& scenes = commandtest::PlaythroughScenes();
        std::vector<std::vector<double>> times(scenes.size());
        std::vector<double> all;
        StartGame();
        for (int run = 0; run < m_runs; ++run) {
            // The first run uses the game started above; later runs restart it within the same
            // fixture.
            if (run > 0)
                RestartGame();
            const commandtest::PlaythroughResult result = RunPlaythrough(*this);
            // A failed run leaves the function here, so no table is printed from incomplete times.
            // Runs are counted from 1 in the message.
            ASSERT_EQ(result.failure, "") << "run " << run + 1;
            all.insert(all.end(), result.frameMs.begin(), result.frameMs.end());
            // Scene results are matched by index, which relies on result.scenes having the order
            // of PlaythroughScenes.
            for (std::size_t i = 0; i < scenes.size(); ++i)
                times[i].insert(times[i].end(), result.scenes[i].frameMs.begin(), result.scenes[i].frameMs.end());
        }
        std::printf("\n%ux%u, %d runs, %u raster workers; budget %.1f ms a frame\n", m_screenWidth, m_screenHeight,
                    m_runs, platform::gfx::GetWorkerCount(), kFrameBudgetMs);
        std::printf("%-12s %8s %10s %10s %10s\n", "scene", "frames", "median ms", "p99 ms", "max ms");
        for (std::size_t i = 0; i < scenes.size(); ++i)
            PrintRow(scenes[i].name, times[i]);
        // Every frame once, whichever scenes it counted for.
        PrintRow("all frames", all);
        std::fflush(stdout);
    }

private:
    // The mark depends on the 99th percentile and not on the maximum: one slow frame in 1000 shows
    // under max without marking the row.
    static void PrintRow(const std::string& name, const std::vector<double>& t) {
        double max = 0.0;
        for (double ms : t)
            max = ms > max ? ms : max;
        const double p99 = commandtest::PlaythroughPercentile(t, 0.99);
        std::printf("%-12s %8zu %10.3f %10.3f %10.3f%s\n", name.c_str(), t.size(),
                    commandtest::PlaythroughPercentile(t, 0.5), p99, max, p99 > kFrameBudgetMs ? "  over budget" : "");
    }

    int m_runs;
    std::uint32_t m_workers;
};

// Accepts exactly WIDTHxHEIGHT and writes out only on success. For 800x600 the first number has to
// stop at the x, at index 3, and the second at the end of the text.
bool ParseSize(const std::string& text, RunnerSize& out) {
    const std::size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    char* end = nullptr;
    const unsigned long width = std::strtoul(text.c_str(), &end, 10);
    if (end != text.c_str() + x)
        return false;
    const unsigned long height = std::strtoul(text.c_str() + x + 1, &end, 10);
    // The range also catches missing numbers, which parse as 0, as in x600 or 800x. A negative
    // number wraps to a huge value and exceeds 8192.
    if (*end != '\0' || width < 160 || height < 120 || width > 8192 || height > 8192)
        return false;
    out = RunnerSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    return true;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "playthrough_runner: %s\nusage: playthrough_runner [--runs=N] [--workers=N] [--size=WxH]...\n"
                 "  WxH from 160x120 up; default sizes 800x600 and 1920x1080; workers 1 to 64, default 1\n",
                 why);
    return 2;
}

} // namespace

// InitGoogleTest has to run first: it removes the options it knows from argv, and the loop below
// refuses whatever it does not recognize.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int runs = 3;
    long workers = 1;
    std::vector<RunnerSize> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--runs=", 0) == 0) {
            char* end = nullptr;
            const long value = std::strtol(arg.c_str() + 7, &end, 10);
            // An empty value parses as 0 and is refused by the lower bound; the upper bound keeps
            // the value within int.
            if (*end != '\0' || value < 1 || value > 100000)
                return Usage("--runs takes a number from 1 up");
            runs = static_cast<int>(value);
        } else if (arg.rfind("--workers=", 0) == 0) {
            char* end = nullptr;
            workers = std::strtol(arg.c_str() + 10, &end, 10);
            if (*end != '\0' || workers < 1 || workers > 64)
                return Usage("--workers takes a number from 1 to 64");
        } else if (arg.rfind("--size=", 0) == 0) {
            RunnerSize size{};
            if (!ParseSize(arg.substr(7), size))
                return Usage("--size takes WIDTHxHEIGHT");
            sizes.push_back(size);
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    // Each --size adds one more size to measure, and the defaults apply only when none was given.
    if (sizes.empty())
        sizes = {{800, 600}, {1920, 1080}};
    for (const RunnerSize& size : sizes) {
        // The size doubles as the test name, so a filter such as Playthrough.800x600 picks one
        // size.
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        ::testing::RegisterTest("Playthrough", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [size, runs, workers]() -> ::testing::Test* {
                                    // The factory is called later, from RUN_ALL_TESTS, so the
                                    // values are captured by copy. The framework deletes the
                                    // object it returns.
                                    return new PlaythroughRunner(size, runs, static_cast<std::uint32_t>(workers));
                                });
    }
    // Gives 0 when every size played through and 1 otherwise, apart from the 2 of a bad command
    // line.
    return RUN_ALL_TESTS();
}
