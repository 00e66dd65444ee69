// The game thread's frame loop on the headless backends: pacing from the
// settings, the stop during a frame wait, the idle run flag, device loss and
// recovery, the error box, the play time and the frame limit; and the hub's
// per-frame step.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/errors/system_error.h"
#include "app/startup/game_thread.h"
#include "core/errors/exception.h"
#include "core/threads/task_pool.h"
#include "core/time/frame_rate.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/device/render_context.h"
#include "platform/gfx/headless.h"
#include "platform/os/last_error.h"
#include "platform/window/headless.h"
#include "resources/builtin_shaders.h"
#include "tests/app/startup/startup_test_support.h"

namespace {

using startuptest::StartupFollowRealTime;
using startuptest::StartupNow;

// What the probe scenes saw; the game thread writes, the test reads.
struct ProbeRecord {
    // The counters are atomic because tests poll them while the thread runs. The two hooks further
    // down are plain function objects, so they have to be set before Start.
    std::atomic<int> created{0};
    std::atomic<int> initialized{0};
    std::atomic<int> updates{0};
    std::atomic<int> prepares{0};
    std::atomic<int> renders{0};
    // Equal to renders when each render ran between the begin and the end of drawing.
    std::atomic<int> rendersWhileDrawing{0};
    std::atomic<std::uint32_t> lastKind{0};
    // The scene's answer to whether its picture changed.
    std::atomic<int> changed{1};
    // Run inside the update with its number (from 1); may throw.
    std::function<void(int)> onUpdate;
    // Run at the end of the render, after the counters have moved, so a render that throws from
    // here is still counted.
    std::function<void()> onRender;
};

// A scene that draws nothing and only notes its calls, so that a test can tell which passes the
// game thread ran, how often and in what state.
class ProbeScene : public IScene {
public:
    explicit ProbeScene(ProbeRecord& record) : m_record(record) {}
    std::int32_t Initialize() override {
        ++m_record.initialized;
        return 1;
    }
    std::int32_t Activate(std::int32_t) override { return 1; }
    std::int32_t Update(CWorkerPool&) override {
        // Counted before the hook runs: an update that throws has its number too, and tests can
        // expect exactly 1 after a failure in the first frame.
        const int n = ++m_record.updates;
        if (m_record.onUpdate)
            m_record.onUpdate(n);
        return 1;
    }
    std::int32_t Render(CWorkerPool& context) override {
        ++m_record.renders;
        CDrawContext* draw = GetDrawContext(context);
        // Without a draw context in the pool the render is counted, but not as one made while
        // drawing.
        if (draw != nullptr && draw->IsDrawing() != 0)
            ++m_record.rendersWhileDrawing;
        if (m_record.onRender)
            m_record.onRender();
        return 1;
    }
    std::int32_t Prepare(CWorkerPool&) override {
        ++m_record.prepares;
        return 1;
    }
    // A 0 lets the game thread skip composing and presenting the frame; updates go on regardless.
    std::int32_t IsFrameChanged() override { return m_record.changed.load(); }

private:
    // Only a reference, so the record has to outlive the scenes and the factory that use it.
    ProbeRecord& m_record;
};

// Given to Build in place of the real factory, so the thread's request for a scene ends in a
// probe.
class ProbeFactory : public ISceneFactory {
public:
    explicit ProbeFactory(ProbeRecord& record) : m_record(record) {}
    IScene* Create(std::uint32_t kind) override {
        ++m_record.created;
        m_record.lastKind = kind;
        return new ProbeScene(m_record);
    }
    std::int32_t Destroy(IScene* scene) override {
        delete scene;
        // The same results as the real factory gives: 1 for a scene, 0 for null.
        return scene != nullptr ? 1 : 0;
    }

private:
    ProbeRecord& m_record;
};

// Lets a test choose all three parts that the error box shows: the message, the code and the sub
// code.
class ThrownWithSubCode : public IException {
public:
    ThrownWithSubCode(const char16_t* message, std::uint32_t code, std::uint32_t sub)
        : IException(message, code, sub) {}
};

// The tests start a real game thread over headless devices, wait for counters to move and check
// them. The clock is the test's: it stands still unless moved by hand or told to follow real time.
class GameThreadTest : public startuptest::StartupTest {
protected:
    void TearDown() override {
        // A failed ASSERT can leave a test with its thread still running, so it is stopped before
        // the services go. The hub is tested first because looping tests have already dropped it.
        if (m_hub && !m_hub->m_gameThread.IsEmpty())
            m_hub->m_gameThread->Stop();
        startuptest::StartupTest::TearDown();
    }

    // Builds the services with the probe factory and makes the thread without starting it, so
    // hooks, flags and limits can still be set. The reference is good until m_hub is reset.
    CGameThread& BuildProbe(const std::string& initIni) {
        Build("[BaseSystem]\n", initIni, &m_factory);
        return MakeThread();
    }

    // Keeps the messages of one kind in the order they were posted.
    static std::vector<platform::window::MSG> Only(const std::vector<platform::window::MSG>& all,
                                                   std::uint32_t message) {
        std::vector<platform::window::MSG> out;
        for (const auto& m : all)
            if (m.message == message)
                out.push_back(m);
        return out;
    }

    // Declared before the factory that refers to it, so it is destroyed after it.
    ProbeRecord m_record;
    ProbeFactory m_factory{m_record};
};

TEST_F(GameThreadTest, StartTakesTheFrameRateAndWorkersFromTheSettingsAndAsksForTheGameScene) {
    struct Case {
        const char* ini;
        std::uint64_t fps;
    };
    // The second case leaves DrawFPS out and so checks the default of 60.
    for (const Case& c :
         {Case{"[Graphics]\nDrawFPS=30\nRenderThreadCount=3\n", 30}, Case{"[Graphics]\nRenderThreadCount=3\n", 60}}) {
        SCOPED_TRACE(c.ini);
        // Put back to 0 so that the second case cannot meet its wait with the first case's
        // updates. The created and initialized counts go on growing and are therefore only
        // compared with each other.
        m_record.updates = 0;
        CGameThread& thread = BuildProbe(c.ini);
        StartupFollowRealTime();
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(Until([&] { return m_record.updates.load() >= 1; }));
        EXPECT_EQ(thread.GetFramePacer()->GetFPS(), c.fps);
        ASSERT_NE(thread.GetWorkerPool(), nullptr);
        ASSERT_NE(thread.GetWorkerPool()->GetPrimaryPool(), nullptr);
        EXPECT_EQ(thread.GetWorkerPool()->GetPrimaryPool()->GetWorkerCount(), 3u);
        EXPECT_EQ(thread.GetWorkerPool()->GetSecondaryPool(), nullptr); // half of 3 is no pool
        EXPECT_EQ(thread.GetScheduler()->GetEntryCount(), 1u);          // the play-time tick
        EXPECT_EQ(m_record.lastKind.load(), 1u);
        EXPECT_EQ(m_record.initialized.load(), m_record.created.load());
        thread.Stop();
        // The next case starts with a clock that stands still again until it asks for real time.
        startuptest::StartupFollowsRealTime() = false;
        // The thread is stopped by now, so the hub can go; the listener list is unregistered
        // before it is freed, and the context goes last.
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

TEST_F(GameThreadTest, AStopDuringTheFrameWaitEndsItAtOnceWithoutAnotherFrame) {
    CGameThread& thread = BuildProbe("[Graphics]\nDrawFPS=30\n");
    // The first frame puts the next frame time far into the future: only the
    // stop can end that wait.
    m_record.onUpdate = [](int n) {
        // The time of the next frame was reckoned from the clock before this step. With the clock
        // set back by 500000, that time lies about 500000 ahead and will not come by itself.
        if (n == 1)
            StartupNow() -= 500000;
    };
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return thread.GetFrameCount() >= 1; }));
    EXPECT_TRUE(thread.Stop());
    EXPECT_FALSE(thread.IsRunning());
    // Still the one update: the thread leaves the wait because of the stop and does not run the
    // frame it was waiting for.
    EXPECT_EQ(m_record.updates.load(), 1);
    EXPECT_EQ(thread.GetFrameCount(), 1u);
}

TEST_F(GameThreadTest, WhileTheRunFlagIsClearTheThreadOnlyWaits) {
    CGameThread& thread = BuildProbe("");
    // Cleared before Start, so not even the first frame can slip through.
    thread.SetRunFlag(0);
    const std::uint32_t presents = platform::gfx::headless::LastPresent().count;
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    // Real time, enough for about seven frames at the default rate of 60; a thread that ignored
    // the flag would show in the counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    StartupNow() += 3000; // the play-time tick would be due three times over
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(m_record.created.load(), 0); // the pending scene command waits for an update
    EXPECT_EQ(m_record.updates.load(), 0);
    EXPECT_EQ(m_record.renders.load(), 0);
    EXPECT_EQ(thread.GetFrameCount(), 0u);
    EXPECT_EQ(RunTimeSum(), 0);
    EXPECT_EQ(platform::gfx::headless::LastPresent().count, presents);

    // Setting the flag is enough to go on: the scene asked for at the start is created now, and
    // only once.
    thread.SetRunFlag(1);
    EXPECT_TRUE(Until([&] { return m_record.updates.load() >= 2; }));
    EXPECT_EQ(m_record.created.load(), 1);
}

TEST_F(GameThreadTest, FramesDrawInsideBeginAndEndAndPresent) {
    CGameThread& thread = BuildProbe("");
    StartupFollowRealTime();
    // The present counter is shared by the tests of the process, so each test measures from its
    // own starting value.
    const std::uint32_t presents = platform::gfx::headless::LastPresent().count;
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return m_record.renders.load() >= 3; }));
    thread.Stop();
    // Read after Stop, when no frame can be halfway between the two counters.
    EXPECT_EQ(m_record.rendersWhileDrawing.load(), m_record.renders.load());
    EXPECT_GE(m_record.prepares.load(), m_record.renders.load());
    EXPECT_GE(platform::gfx::headless::LastPresent().count, presents + 3);
    // The last frame was closed as well, although the stop could come at any point in it.
    EXPECT_EQ(m_context->m_graphicsDevice->IsDrawing(), 0u);
}

TEST_F(GameThreadTest, NoFrameRunsWhileTheWindowThreadHoldsTheLockAndTheWaitIsASafePoint) {
    CGameThread& thread = BuildProbe("");
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return m_record.updates.load() >= 1; }));
    int held = 0;
    {
        CScopedLock hold(thread.GetLock());
        // Read while the lock is held, so no update can be under way and the number must stand
        // still until the lock is released.
        held = m_record.updates.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(80)); // several frame periods
        EXPECT_EQ(m_record.updates.load(), held);
        // The handler suspends the thread while it holds the lock: the
        // thread waiting for the lock must count as paused.
        EXPECT_TRUE(thread.Suspend());
        EXPECT_TRUE(thread.Resume());
    }
    // Compared with the value read under the lock, so this update certainly came after the
    // release.
    EXPECT_TRUE(Until([&] { return m_record.updates.load() > held; }));
}

TEST_F(GameThreadTest, ADeviceLossStopsTheSceneUntilTheDeviceIsRestored) {
    CGameThread& thread = BuildProbe("");
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return m_record.updates.load() >= 2; }));
    {
        CScopedLock hold(thread.GetLock()); // between two frames
        platform::gfx::headless::LoseDevices();
    }
    ASSERT_TRUE(Until([&] { return thread.IsDeviceUsable() == 0; }));
    // Read once the thread has noticed the loss, as updates may still be made until then.
    const int updatesWhenLost = m_record.updates.load();
    const std::uint32_t framesWhenLost = thread.GetFrameCount();
    // Frames are still counted while the device is gone, so five more of them give the thread
    // ample chance to update the scene by mistake.
    ASSERT_TRUE(Until([&] { return thread.GetFrameCount() >= framesWhenLost + 5; }));
    EXPECT_EQ(m_record.updates.load(), updatesWhenLost); // probing, not updating
    EXPECT_TRUE(thread.IsRunning());
    const auto lost = Only(Drain(), static_cast<std::uint32_t>(EngineWindowMessage::DeviceLost));
    // One message for the whole loss, however many frames found the device missing.
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].wParam, 0u);
    EXPECT_EQ(lost[0].lParam, 0);

    {
        CScopedLock hold(thread.GetLock());
        platform::gfx::headless::RestoreDevices();
    }
    // At least three updates past the old count, so the scene is really running again and not just
    // let through once.
    ASSERT_TRUE(Until([&] { return m_record.updates.load() > updatesWhenLost + 2; }));
    EXPECT_EQ(thread.IsDeviceUsable(), 1u);
}

// Each case throws from the first update and follows the failure to its end: one box with the
// right text, the posted messages in their order, and no second update.
TEST_F(GameThreadTest, AnEscapingExceptionShowsTheBoxAndTerminates) {
    struct Case {
        const char16_t* message;
        std::uint32_t code;
        std::uint32_t sub;
        std::u16string text;
    };
    // The first case has an empty message, and the box then shows the system's text for the code
    // in its place.
    const std::u16string ofCode = GetSystemErrorMessage(static_cast<std::int32_t>(0x8F000183u));
    for (const Case& c : {Case{u"", 0x8F000183u, 0, ofCode + u" code[0x8f000183,0x00000000]"},
                          Case{u"broken", 0x8EFF0001u, 0xAB, u"broken code[0x8eff0001,0x000000ab]"}}) {
        SCOPED_TRACE(c.code);
        // The list of boxes keeps growing over the cases, so only the difference counts.
        const std::size_t boxesBefore = platform::window::headless::MessageBoxes().size();
        // Throws away messages left from earlier, so that the list read further down belongs to
        // this case alone.
        Drain();
        // A fresh record for each case keeps the count of updates at 1. It has to live until the
        // hub is reset at the end of the loop body.
        ProbeRecord record;
        ProbeFactory factory(record);
        Build("[BaseSystem]\n", "", &factory);
        CGameThread& thread = MakeThread();
        record.onUpdate = [&c](int) { throw ThrownWithSubCode(c.message, c.code, c.sub); };
        StartupFollowRealTime();
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(Until([&] { return !thread.IsRunning(); }));
        // IsRunning can already be 0 while the last frame is still being finished, so Stop is what
        // makes sure that the box and the messages are complete.
        thread.Stop();

        const auto boxes = platform::window::headless::MessageBoxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        const auto& box = boxes.back();
        EXPECT_EQ(box.caption, u"Throw Exception!");
        // Both numbers are printed with eight hexadecimal digits, so the sub code 0xAB appears as
        // 0x000000ab.
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.owner, m_hub->GetMainWindow());
        EXPECT_EQ(box.type, platform::window::MB_ICONHAND);

        std::vector<std::pair<std::uint32_t, platform::window::LPARAM>> posted;
        // Keeps only messages from 0x8000 up, the range that Windows leaves to applications, so
        // ordinary window messages do not disturb the comparison.
        for (const auto& m : Drain())
            if (m.message >= 0x8000)
                posted.emplace_back(m.message, m.lParam);
        using Posted = std::vector<std::pair<std::uint32_t, platform::window::LPARAM>>;
        EXPECT_EQ(posted, (Posted{{0x8088, 1}, {0x8088, 0}, {0x8090, 0}}));
        EXPECT_EQ(record.updates.load(), 1);

        startuptest::StartupFollowsRealTime() = false;
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

// Where the error box cannot be shown at all, its text is kept in the run
// log: the game still ends, and the player can read why.
TEST_F(GameThreadTest, AnErrorBoxThatCannotBeShownLeavesItsTextInTheRunLog) {
    CGameThread& thread = BuildProbe("");
    m_record.onUpdate = [](int) { throw ThrownWithSubCode(u"unshown", 0x8EFF0003u, 0); };
    // A result of 0 together with a last error is how a message box reports that it could not be
    // shown.
    platform::window::headless::SetMessageBoxHandler([](const platform::window::headless::BoxRecord&) {
        platform::os::SetLastError(platform::os::kErrorNotSupported);
        return 0;
    });
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return !thread.IsRunning(); }));
    thread.Stop();
    // The handler is set for the whole headless layer, so it is taken away again for the tests
    // that follow.
    platform::window::headless::SetMessageBoxHandler(nullptr);
    // The log line is the caption, a colon and then the text the box would have had.
    EXPECT_TRUE(m_runLog->Has(u"Throw Exception!: unshown code[0x8eff0003,0x00000000]"));
}

// The box is raised by the game thread but needs the window thread, which at that moment is
// waiting in Stop. The test passes only if the waiting thread still serves the box.
TEST_F(GameThreadTest, AStopOnTheWindowThreadStillShowsTheBoxOfTheLastFrame) {
    CGameThread& thread = BuildProbe("");
    // The frame fails only once the window thread is inside Stop, waiting
    // for this thread, as at an exit that meets an error.
    m_record.onUpdate = [&thread](int) {
        // IsRunning turns 0 when Stop begins, so leaving this loop means that the window thread is
        // already inside the call.
        while (thread.IsRunning())
            std::this_thread::yield();
        throw ThrownWithSubCode(u"late", 0x8EFF0002u, 0);
    };
    const std::size_t boxesBefore = platform::window::headless::MessageBoxes().size();
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    // Waits until the first update has begun, so that Stop meets a frame under way and not a
    // thread that has yet to start its work.
    ASSERT_TRUE(Until([&] { return m_record.updates.load() > 0; }));

    // Only a stop that never ends meets the watchdog: it lets the box go
    // unshown, so the test ends and fails instead of hanging.
    std::mutex guard;
    std::condition_variable changed;
    bool stopped = false;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(guard);
        // With the condition given, the wait returns false only if 20 seconds pass and stopped is
        // still false; a notification that comes early or a wake-up without cause changes nothing.
        if (!changed.wait_for(hold, std::chrono::seconds(20), [&] { return stopped; })) {
            released = true;
            platform::window::ShutdownWindowLayer();
        }
    });
    thread.Stop();
    {
        std::lock_guard<std::mutex> hold(guard);
        // Set under the mutex that the watchdog checks it under, so the change cannot fall between
        // its check and its sleep.
        stopped = true;
    }
    changed.notify_all();
    // Joined before released is read and before the locals that the watchdog uses go away.
    watchdog.join();
    ASSERT_FALSE(released) << "the stop waited for a box the window thread never showed";
    const auto boxes = platform::window::headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), boxesBefore + 1);
    EXPECT_EQ(boxes.back().text, u"late code[0x8eff0002,0x00000000]");
    // The code is kept by the thread after it has ended, so the caller can still ask why.
    EXPECT_EQ(thread.GetFailureCode(), 0x8EFF0002u);
}

TEST_F(GameThreadTest, AThrowingRenderStillEndsTheFrameAndGivesBackTheDeviceLock) {
    CGameThread& thread = BuildProbe("");
    // Thrown from inside the render, at a point where drawing has begun and the locks of the frame
    // are in use.
    m_record.onRender = [] { throw ThrownWithSubCode(u"render", 0x8EFF0001u, 0); };
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return !thread.IsRunning(); }));
    thread.Stop();
    EXPECT_EQ(m_record.renders.load(), 1);
    // Both the device and its draw context must have left the drawing state, as each keeps its
    // own.
    EXPECT_EQ(m_context->m_graphicsDevice->IsDrawing(), 0u);
    EXPECT_EQ(GetDeviceDrawContext(m_context->m_graphicsDevice.GetPointer())->IsDrawing(), 0u);
    ILockable* lock = m_context->m_graphicsDevice->GetLock();
    ASSERT_NE(lock, nullptr);
    std::atomic<int> taken{0};
    // Tried from a thread that has had nothing to do with the lock, so a hold left behind by any
    // other thread shows as a failed TryLock. It is released on the thread that took it.
    std::thread other([&] {
        taken = lock->TryLock();
        if (taken != 0)
            lock->Unlock();
    });
    other.join();
    EXPECT_NE(taken.load(), 0);
    // The lock that the window thread shares with the frame loop must be free as well.
    EXPECT_EQ(thread.GetLock().TryLock(), 1);
    thread.GetLock().Unlock();
}

TEST_F(GameThreadTest, PlayTimeCountsRealSecondsWhileTheFrameTimerIsPaused) {
    Build("[BaseSystem]\n", "", &m_factory);
    // Set before the thread is made, as the thread takes its starting number of seconds from the
    // stored sum.
    ASSERT_TRUE(m_context->m_userSettings->SetInteger(user_setting::RunTimeSum, 41));
    CGameThread& thread = MakeThread();
    EXPECT_EQ(thread.GetPlaySeconds(), 41u);
    // Paused for the whole run: play time has to come from the clock and not from this timer,
    // whose elapsed time is compared again at the end.
    m_hub->m_timer->Pause();
    const std::uint64_t frameTime = m_hub->m_timer->GetElapsed();
    ASSERT_TRUE(thread.Start());
    ASSERT_TRUE(Until([&] { return m_record.updates.load() >= 1; }));
    // Starting and running a frame adds nothing by itself; the clock has not moved yet.
    EXPECT_EQ(RunTimeSum(), 41);
    // One second on the test clock. The next step is taken only after this one has been counted,
    // so each tick is seen on its own: 41, 42, 43.
    StartupNow() += 1000;
    EXPECT_TRUE(Until([&] { return RunTimeSum() == 42; }));
    StartupNow() += 1000;
    EXPECT_TRUE(Until([&] { return RunTimeSum() == 43; }));
    thread.Stop();
    EXPECT_EQ(thread.GetPlaySeconds(), 43u);
    EXPECT_EQ(m_hub->m_timer->GetElapsed(), frameTime);
}

TEST_F(GameThreadTest, AThreadStartedAgainStillCountsOneSecondPerSecond) {
    Build("[BaseSystem]\n", "", &m_factory);
    CGameThread& thread = MakeThread();
    // The second round starts the same thread object again after a stop.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const int updates = m_record.updates.load();
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(Until([&] { return m_record.updates.load() > updates; }));
        // The play-time tick must be there once after each start; a second entry would count every
        // second twice.
        EXPECT_EQ(thread.GetScheduler()->GetEntryCount(), 1u);
        const std::int64_t before = RunTimeSum();
        StartupNow() += 1000;
        EXPECT_TRUE(Until([&] { return RunTimeSum() != before; }));
        thread.Stop();
        // Checked after Stop, so a doubled tick cannot hide behind the moment at which the sum was
        // read: exactly 1 more, not 2.
        EXPECT_EQ(RunTimeSum(), before + 1);
    }
}

TEST_F(GameThreadTest, PlaySecondsWrapAsAnUnsigned32BitNumber) {
    Build("[BaseSystem]\n", "", &m_factory);
    // A 33-bit number: cut to 32 bits it is 0xFFFFFFFF, and one more tick takes it to 0. The
    // stored sum follows the cut number, so it becomes 0 and not 0x200000000.
    ASSERT_TRUE(m_context->m_userSettings->SetInteger(user_setting::RunTimeSum, 0x1FFFFFFFFll));
    CGameThread& thread = MakeThread();
    EXPECT_EQ(thread.GetPlaySeconds(), 0xFFFFFFFFu); // the low 32 bits
    thread.TickPlayTime();
    EXPECT_EQ(thread.GetPlaySeconds(), 0u);
    EXPECT_EQ(RunTimeSum(), 0);
}

TEST_F(GameThreadTest, TheFrameLimitPostsOneCloseAfterThatFrame) {
    CGameThread& thread = BuildProbe("");
    thread.SetFrameLimit(3);
    StartupFollowRealTime();
    ASSERT_TRUE(thread.Start());
    // Runs three frames past the limit of 3, so a close posted again by each later frame would be
    // found. It also shows that reaching the limit does not itself stop the thread.
    ASSERT_TRUE(Until([&] { return thread.GetFrameCount() >= 6; }));
    thread.Stop();
    EXPECT_EQ(Only(Drain(), platform::window::WM_CLOSE).size(), 1u);
}

// Calls the hub's step by hand without a game thread, so nothing else moves the countdown or the
// timer.
class HubFrameStepTest : public startuptest::StartupTest {};

TEST_F(HubFrameStepTest, TheCountdownSkipsTheKeyboardMergeAndTheTimerAdvances) {
    Build("[BaseSystem]\n", "");
    // Goes from 2 to 1 to 0 over two steps. The third step must leave it at 0, as an unsigned
    // number taken below 0 would become a huge countdown.
    m_hub->m_keyboardPauseCountdown = 2;
    const std::uint64_t before = m_hub->m_timer->GetElapsed();
    StartupNow() += 50;
    m_hub->UpdateFrame();
    // The timer follows the clock by the full 50 even in a step where the keyboard pause is still
    // counting.
    EXPECT_EQ(m_hub->m_timer->GetElapsed(), before + 50);
    EXPECT_EQ(m_hub->m_keyboardPauseCountdown.load(), 1u);
    m_hub->UpdateFrame();
    EXPECT_EQ(m_hub->m_keyboardPauseCountdown.load(), 0u);
    m_hub->UpdateFrame();
    EXPECT_EQ(m_hub->m_keyboardPauseCountdown.load(), 0u);
}

// Each case builds all services, takes one away and runs the step once, so the exception can only
// come from the one named in the trace.
TEST_F(HubFrameStepTest, EveryServiceOfTheStepMustBeThere) {
    using Empty = std::function<void(CInterfaceHub&)>;
    const std::vector<std::pair<const char*, Empty>> cases = {
        {"timer", [](CInterfaceHub& h) { h.m_timer.Release(); }},
        {"keyboard", [](CInterfaceHub& h) { h.m_virtualKeyboard.Release(); }},
        {"movies", [](CInterfaceHub& h) { h.m_movieTable.Release(); }},
        {"effects", [](CInterfaceHub& h) { h.m_soundEffectManager.Release(); }},
        {"voice", [](CInterfaceHub& h) { h.m_voiceManager.Release(); }},
        {"music", [](CInterfaceHub& h) { h.m_bgmManager.Release(); }},
    };
    for (const auto& [name, empty] : cases) {
        SCOPED_TRACE(name);
        Build("[BaseSystem]\n", "");
        empty(*m_hub);
        // Stays 0 if nothing is thrown, so the one comparison below catches both a missing
        // exception and a wrong code.
        std::uint32_t code = 0;
        try {
            m_hub->UpdateFrame();
        } catch (const smart_ptr_exception& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, 1u);
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

} // namespace

namespace {

// Walks through the reasons for composing a frame, one after another: the first frame, a redraw
// request, a restored device and a scene that reports a change. Between them the render count has
// to stand still.
TEST_F(GameThreadTest, AStillSceneIsNeitherComposedNorPresentedUntilSomethingAsks) {
    CGameThread& thread = BuildProbe("");
    // Set before Start, so the scene reports no change from its very first frame.
    m_record.changed = 0;
    StartupFollowRealTime();
    const std::uint32_t presents = platform::gfx::headless::LastPresent().count;
    ASSERT_TRUE(thread.Start());
    // The first drawn frame is composed: nothing was on screen before it.
    ASSERT_TRUE(Until([&] { return thread.GetStillFrames() >= 5; }));
    EXPECT_EQ(m_record.renders.load(), 1);
    EXPECT_EQ(thread.GetComposedFrames(), 1u);
    EXPECT_EQ(platform::gfx::headless::LastPresent().count, presents + 1);
    EXPECT_GT(m_record.updates.load(), 5) << "updates run every frame";

    // The window lost its picture.
    thread.RequestRedraw();
    ASSERT_TRUE(Until([&] { return m_record.renders.load() >= 2; }));
    // Read after the requested render was seen; three more still frames then show that one request
    // gives one frame and does not leave the thread drawing.
    std::uint32_t still = thread.GetStillFrames();
    ASSERT_TRUE(Until([&] { return thread.GetStillFrames() >= still + 3; }));
    EXPECT_EQ(m_record.renders.load(), 2);
    EXPECT_EQ(platform::gfx::headless::LastPresent().count, presents + 2);

    // A device that was lost and reset.
    {
        CScopedLock hold(thread.GetLock());
        platform::gfx::headless::LoseDevices();
    }
    ASSERT_TRUE(Until([&] { return thread.IsDeviceUsable() == 0; }));
    {
        CScopedLock hold(thread.GetLock());
        platform::gfx::headless::RestoreDevices();
    }
    // No redraw is requested here: the return of the device alone must bring the picture back.
    ASSERT_TRUE(Until([&] { return m_record.renders.load() >= 3; }));
    still = thread.GetStillFrames();
    ASSERT_TRUE(Until([&] { return thread.GetStillFrames() >= still + 3; }));
    EXPECT_EQ(m_record.renders.load(), 3);

    // A scene that changes draws every frame again.
    m_record.changed = 1;
    const std::uint32_t composed = thread.GetComposedFrames();
    // Counted from the value just read, as the earlier composed frames would otherwise go towards
    // the five.
    ASSERT_TRUE(Until([&] { return thread.GetComposedFrames() >= composed + 5; }));
    thread.Stop();
    EXPECT_EQ(m_record.rendersWhileDrawing.load(), m_record.renders.load());
}

// The filtered scalings run in the present step; a still screen in a larger
// window presents once, so it is filtered once.
TEST_F(GameThreadTest, AStillScreenIsScaledOnceInTheFilterModes) {
    resources::RegisterBuiltinResources();
    // Both filter modes go through the same steps on services of their own.
    for (std::uint32_t mode : {3u, 4u}) {
        SCOPED_TRACE(mode);
        CGameThread& thread = BuildProbe("");
        CDirect3DDevice& device = *m_context->m_graphicsDevice;
        // The picture is half the window in each direction, so presenting it has to scale by two.
        DisplaySettings half = graphicstest::WindowedSettings(m_screenWidth / 2, m_screenHeight / 2);
        half.m_windowWidth = m_screenWidth;
        half.m_windowHeight = m_screenHeight;
        ASSERT_TRUE(device.ChangeDisplaySettings(&half));
        ASSERT_EQ(device.SelectRenderMode(mode), S_OK);
        auto* render = static_cast<CRenderContext*>(device.GetRenderContext());
        // The filtered modes work by way of this texture, so its presence shows that the scaling
        // path is set up before any frame is counted.
        ASSERT_NE(render->GetIntermediateTexture(), nullptr);

        m_record.changed = 0;
        StartupFollowRealTime();
        const std::uint32_t presents = platform::gfx::headless::LastPresent().count;
        ASSERT_TRUE(thread.Start());
        ASSERT_TRUE(Until([&] { return thread.GetStillFrames() >= 5; }));
        // One present for at least five still frames, and so one pass of the filter.
        EXPECT_EQ(platform::gfx::headless::LastPresent().count, presents + 1);
        // The present has the width of the window, not the halved width of the picture.
        EXPECT_EQ(platform::gfx::headless::LastPresent().width, m_screenWidth);

        m_record.changed = 1;
        const std::uint32_t composed = thread.GetComposedFrames();
        ASSERT_TRUE(Until([&] { return thread.GetComposedFrames() >= composed + 3; }));
        thread.Stop();
        // The one present of the still phase and at least three of the changing phase make four.
        EXPECT_GE(platform::gfx::headless::LastPresent().count, presents + 4);
        EXPECT_EQ(render->GetRenderMode(), mode);

        // Clock and services are put back for the next mode; the thread has been stopped above,
        // before its hub is dropped.
        startuptest::StartupFollowsRealTime() = false;
        m_hub.reset();
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_context.reset();
    }
}

} // namespace
