// The window thread and the game thread meeting where each used to wait for
// the other: a movie opening on the game thread (its graph sends WM_PAINT to
// the window while the frame lock is held) in the frame in which the window
// thread handles a message box, a close request, the end of the game, a new
// display mode or a lost device. A hook holds the game thread at the send
// until the window thread is inside its handler, waiting (for the frame lock,
// for the game thread to end) or showing its box; both must then go on and
// the run end in order.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/startup/game_thread.h"
#include "app/window/main_window_handler.h"
#include "app/window/process_entry.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "platform/window/headless.h"
#include "tests/app/startup/application_test_support.h"
#include "tools/script_asm/assembled_build.h"

namespace {

using namespace startup_test;
using namespace std::chrono_literals;
namespace window_headless = platform::window::headless;

// Bounds that only a hang reaches.
constexpr auto kMeetingBound = 30s;
constexpr auto kRunBound = 90s;

// Where the window thread is held when the game thread's send comes.
enum class MeetAt { Box, FrameLock, GameEnd };

struct MeetingRoute {
    const char* name;
    // Script lines run on the main thread before the opener thread starts
    // (the opener runs in the same frame, after them).
    std::string trigger;
    // A message the game thread posts at the send instead, as the engine
    // does on that route (0: none).
    std::uint32_t posted;
    MeetAt meetAt;
    // The answer to the box the route shows (0: none shown).
    std::int32_t answer;
};

struct MeetingMovie {
    const char* name;
    std::string open;
};

constexpr char16_t kMeetingBoxCaption[] = u"Q";
constexpr char16_t kMeetingExitCaption[] = u"終了確認";

std::uint32_t MeetingMessage(EngineWindowMessage message) {
    return static_cast<std::uint32_t>(message);
}

const std::vector<MeetingRoute>& MeetingRoutes() {
    using namespace platform::window;
    static const std::vector<MeetingRoute> routes = {
        {"message box",
         "  OP_MOV_SRCVAR ir8, 0x20\n  OP_MOV_SRCVAR sr8, \"Go on?\"\n  OP_MOV_SRCVAR sr7, \"Q\"\n"
         "  OPSYSTEM_MESSAGEBOX\n",
         0, MeetAt::Box, IDYES},
        {"close request", "", WM_CLOSE, MeetAt::Box, IDNO},
        {"close request's yes", "", WM_CLOSE, MeetAt::GameEnd, IDYES},
        {"OPSYSTEM_POSTQUIT", "  OPSYSTEM_POSTQUIT\n", 0, MeetAt::GameEnd, 0},
        {"OPSYSTEM_SWITCHSCREEN", "  OPSYSTEM_SWITCHSCREEN\n", 0, MeetAt::FrameLock, 0},
        {"OPSYSTEM_SETFULLSCREEN", "  OP_MOV_SRCVAR ir8, 1\n  OPSYSTEM_SETFULLSCREEN\n", 0, MeetAt::FrameLock, 0},
        {"OPSYSTEM_SETRESOLUTION", "  OP_MOV_SRCVAR ir8, 2\n  OPSYSTEM_SETRESOLUTION\n", 0, MeetAt::FrameLock, 0},
        // Full screen first, applied once the window size says so; the reset
        // then goes back to the stored window mode.
        {"OPSYSTEM_RESETSETTINGS",
         "  OP_MOV_SRCVAR ir8, 1\n  OPSYSTEM_SETFULLSCREEN\n"
         "wait_full:\n  OP_MOV_SRCVAR ir8, 1\n  OPTHREAD_SLEEP\n  OPSYSTEM_GETWINDOWSIZE\n"
         "  OP_MOV_SRCVAR ir2, 0x0000025800000320\n  OP_COMP_EQ ir1, ir2\n  OP_JUMP_FLAG wait_full\n"
         "  OPSYSTEM_RESETSETTINGS\n",
         0, MeetAt::FrameLock, 0},
        {"lost device", "", MeetingMessage(EngineWindowMessage::DeviceLost), MeetAt::FrameLock, 0},
    };
    return routes;
}

const std::vector<MeetingMovie>& MeetingMovies() {
    static const std::vector<MeetingMovie> movies = {
        {"OPMOVIE_PLAYWINDOW", "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_MOV_SRCVAR ir8, 1\n"
                               "  OP_MOV_SRCVAR sr8, \"media/opening.mbc\"\n  OPMOVIE_PLAYWINDOW\n"},
        {"OPMOVIE_PLAYASYNC", "  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n  OP_MOV_SRCVAR ir8, 2\n"
                              "  OP_MOV_SRCVAR sr8, \"media/opening.mbc\"\n  OPMOVIE_PLAYASYNC\n"},
        {"OPMOVIE_LOADLAYER", "  OP_PUSH_INT 0\n  OP_MOV_SRCVAR ir8, 3\n  OP_MOV_SRCVAR ir7, 40\n"
                              "  OP_MOV_SRCVAR sr8, \"media/clip.ogv\"\n  OPMOVIE_LOADLAYER\n"},
        {"OPMOVIE_LOADTEXTURE", "  OP_MOV_SRCVAR ir8, 4\n  OP_MOV_SRCVAR ir7, 41\n  OP_MOV_SRCVAR fr8, 0.5\n"
                                "  OP_MOV_SRCVAR sr8, \"media/clip.ogv\"\n  OPMOVIE_LOADTEXTURE\n"},
    };
    return movies;
}

// The meeting, seen from both threads.
struct MeetingState {
    std::mutex lock;
    std::condition_variable changed;
    bool sent = false;     // the game thread reached the send
    bool inBox = false;    // the window thread shows the route's box
    bool released = false; // the game thread let both go on
    bool met = false;
    MeetAt metAt = MeetAt::Box;
};

class WindowGameMeetingTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        IniText system = DefaultSystemIni();
        system.Set("BaseSystem", "ScriptDirectory", (m_game / "script").string())
            .Set("GraphicStatus", "PrimaryResolution", "SVGA")
            .Set("GraphicStatus", "SecondaryResolution", "VGA")
            .Set("SystemDebug", "PermitDebugMode", "1")
            .Set("SystemDebug", "DebugLogLevel", "2");
        WriteSystemIni(system);
        WriteFile(m_game / "init.ini", "[DebugStatus]\r\nEnableDebugMode=1\r\n");
        fs::copy(fs::path(SAMPLE_GAME_DIR) / "media", m_game / "media", fs::copy_options::recursive);
    }

    void WriteMeetingScript(const std::string& source) {
        ScriptAsmOptions options;
        options.table = &GetSceneOpcodeTable();
        const ScriptAsmOutput assembled = AssembleScript(source, options);
        std::vector<unsigned char> file;
        std::string error;
        ASSERT_TRUE(BuildScriptFile(ToBuildInput(assembled), ScriptBuildOptions{}, file, error)) << error;
        WriteFile(m_game / "script" / "main.spt", std::string(file.begin(), file.end()));
    }

    // True once the window thread is at the route's meeting point.
    static bool WindowIsAt(const MeetingRoute& route, MeetingState& state, MeetAt* where) {
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub == nullptr || hub->m_gameThread.IsEmpty())
            return false;
        CGameThread& game = *hub->m_gameThread;
        if (route.meetAt == MeetAt::Box && state.inBox) {
            *where = MeetAt::Box;
            return true;
        }
        if (game.GetLock().HasWaiters()) {
            *where = MeetAt::FrameLock;
            return true;
        }
        if (!game.IsRunning()) {
            *where = MeetAt::GameEnd;
            return true;
        }
        return false;
    }

    // Runs the game with the hooks in place; the run's exit code.
    std::int32_t RunMeeting(const MeetingRoute& route, MeetingState& state) {
        window_headless::SetMessageBoxHandler([&](const window_headless::BoxRecord& box) {
            const bool ours = box.caption == kMeetingBoxCaption || box.caption == kMeetingExitCaption;
            if (!ours || route.answer == 0)
                return window_headless::DefaultButton(box.type);
            if (route.meetAt == MeetAt::Box) {
                std::unique_lock<std::mutex> guard(state.lock);
                state.inBox = true;
                state.changed.notify_all();
                state.changed.wait_for(guard, kMeetingBound, [&] { return state.released; });
            }
            return route.answer;
        });
        FrameLimitedApplication::Limit() = 40;
        window_headless::SetCrossThreadSendHook([&](std::uint32_t message) {
            if (message != platform::window::WM_PAINT)
                return;
            {
                std::lock_guard<std::mutex> guard(state.lock);
                if (state.sent)
                    return;
                state.sent = true;
            }
            if (route.posted != 0)
                platform::window::PostMessageW(GetInterfaceHub()->GetMainWindow(), route.posted, 0, 0);
            std::unique_lock<std::mutex> guard(state.lock);
            const auto until = std::chrono::steady_clock::now() + kMeetingBound;
            MeetAt where = MeetAt::Box;
            // The window thread's handler runs on its own; what it waits at
            // is polled, since a wait for a lock signals nobody.
            while (!WindowIsAt(route, state, &where) && std::chrono::steady_clock::now() < until) {
                guard.unlock();
                std::this_thread::yield();
                guard.lock();
            }
            state.met = WindowIsAt(route, state, &where);
            state.metAt = where;
            state.released = true;
            state.changed.notify_all();
        });
        std::packaged_task<std::int32_t()> task(
            [] { return RunApplication<FrameLimitedApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL); });
        std::future<std::int32_t> result = task.get_future();
        std::thread window(std::move(task));
        if (result.wait_for(kRunBound) != std::future_status::ready) {
            std::fprintf(stderr, "The window and the game thread wait for each other (%s): ending the tests.\n",
                         route.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        window.join();
        return result.get();
    }

    std::vector<std::string> RunLog() const { return ReadLogLines(DefaultUserFolder() / "debug.log"); }
};

TEST_F(WindowGameMeetingTest, EachRouteMetByEachMovieEndsInOrder) {
    for (const MeetingRoute& route : MeetingRoutes()) {
        for (const MeetingMovie& movie : MeetingMovies()) {
            SCOPED_TRACE(std::string(route.name) + " met by " + movie.name);
            WriteMeetingScript("  OP_MOV_SRCVAR sr8, \"main.spt\"\n  OP_MOV_SRCVAR sr7, \"opener\"\n"
                               "  OP_MOV_SRCVAR ir8, 0xF2\n  OPTHREAD_CREATE\n" +
                               route.trigger + "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\nopener:\n" +
                               movie.open + "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n");
            MeetingState state;
            EXPECT_EQ(RunMeeting(route, state), 0);
            EXPECT_TRUE(state.sent) << "the movie never opened";
            EXPECT_TRUE(state.met) << "the window thread never reached its wait";
            EXPECT_EQ(static_cast<int>(state.metAt), static_cast<int>(route.meetAt));
            const std::vector<std::string> run = RunLog();
            EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
            TearDown();
            SetUp();
        }
    }
}

} // namespace
