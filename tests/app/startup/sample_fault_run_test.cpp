// Faults injected into the whole engine running the sample game on the
// headless backends, at frames drawn from a seed: a lost display device whose
// first resets fail, a script that raises an error, and the window closing
// while the game saves. Each run works on a copy of the built game, played
// by clicks posted to its window.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/game_thread.h"
#include "app/window/process_entry.h"
#include "state/status/status_file_manager.h"
#include "tests/app/startup/application_test_support.h"
#include "tests/app/startup/fault_seed.h"

namespace {

using namespace startup_test;
namespace window_headless = platform::window::headless;

// A bound on the run's frames; the tests close the window long before.
constexpr std::uint32_t kFaultRunFrameBound = 3000;
// Bounds on the waits of the fault's side: 20 s each.
constexpr int kEndWaitSteps = 1000;
constexpr int kFrameWaitSteps = 10000;
constexpr char kTitleLine[] = "(main.spt)[0] > OPDEBUG_DEBUGMSG: Title: the title screen is up.";
constexpr char kExtrasLine[] = "(scene_extras.spt)[0] > OPDEBUG_DEBUGMSG: Extras: the extras menu is up.";
constexpr char kStoryLine[] = "(scene_story.spt)[0] > OPDEBUG_DEBUGMSG: Story: Alice is in.";
constexpr char kOfferLine[] = "(scene_story.spt)[0] > OPDEBUG_DEBUGMSG: Story: a save is offered.";
constexpr char kSavedLine[] = "(scene_story.spt)[0] > OPDEBUG_DEBUGMSG: Saved: 1";
// What a failing Reset answers.
constexpr HRESULT kResetFailures[] = {D3DERR_INVALIDCALL, D3DERR_OUTOFVIDEOMEMORY, E_OUTOFMEMORY, D3DERR_DEVICELOST};

constexpr char16_t kFaultExitCaption[] = u"終了確認";
constexpr char16_t kFaultErrorCaption[] = u"Throw Exception!";

// Pixels that are not black, and how many of two same-sized frames agree.
std::size_t LitPixels(const window_headless::FrameRecord& frame) {
    return static_cast<std::size_t>(
        std::count_if(frame.pixels.begin(), frame.pixels.end(), [](std::uint32_t p) { return (p & 0xFFFFFF) != 0; }));
}
double Agreement(const window_headless::FrameRecord& a, const window_headless::FrameRecord& b) {
    if (a.pixels.empty() || a.pixels.size() != b.pixels.size())
        return 0.0;
    std::size_t same = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        same += (a.pixels[i] & 0xFFFFFF) == (b.pixels[i] & 0xFFFFFF) ? 1 : 0;
    return static_cast<double>(same) / static_cast<double>(a.pixels.size());
}

// The last lines of a log, for a failure's message.
std::string Tail(const std::vector<std::string>& lines, std::size_t count = 25) {
    std::string text;
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

// The picture after the recovery is the one before the loss: as bright and
// nearly all the same pixels (the scene may have moved on a little).
void ExpectPictureBack(const window_headless::FrameRecord& before, const window_headless::FrameRecord& after) {
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    ASSERT_FALSE(before.pixels.empty());
    const double total = static_cast<double>(before.pixels.size());
    const double litBefore = static_cast<double>(LitPixels(before)) / total;
    const double litAfter = static_cast<double>(LitPixels(after)) / total;
    EXPECT_GT(litBefore, 0.1);
    EXPECT_NEAR(litAfter, litBefore, 0.05);
    EXPECT_GT(Agreement(before, after), 0.9);
}

class SampleFaultTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        fs::copy(SAMPLE_GAME_DIR, m_game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        window_headless::SetMessageBoxHandler([this](const window_headless::BoxRecord& box) {
            if (box.caption == kFaultExitCaption) {
                // The game thread goes on while the question is up.
                std::this_thread::sleep_for(std::chrono::milliseconds(m_holdExitQuestionMs));
            }
            return window_headless::DefaultButton(box.type);
        });
    }

    std::int32_t RunGame(std::uint32_t frames) {
        FrameLimitedApplication::Limit() = frames;
        m_running = true;
        const std::int32_t result = RunApplication<FrameLimitedApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
        m_running = false;
        return result;
    }

    // Waits on the watcher's side until the engine presented that many
    // frames; false once the run is over first.
    bool WaitForFrames(std::uint32_t frames) {
        for (int i = 0; window_headless::FrameCount() < frames; ++i) {
            if (!m_running.load() || i == kFrameWaitSteps)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Waits until the game thread ran that many frames, drawn or not: a
    // still picture is not presented again, so on a still screen the
    // presented frames stop counting. False once the run is over first.
    bool WaitForGameFrames(std::uint32_t frames) {
        // A presented frame orders this thread after the hub got its game thread.
        if (!WaitForFrames(1))
            return false;
        for (int i = 0; GameFrames() < frames; ++i) {
            if (!m_running.load() || i == kFrameWaitSteps)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static std::uint32_t GameFrames() {
        CInterfaceHub* hub = GetInterfaceHub();
        return hub != nullptr && !hub->m_gameThread.IsEmpty() ? hub->m_gameThread->GetFrameCount() : 0;
    }
    static std::uint32_t StillFrames() {
        CInterfaceHub* hub = GetInterfaceHub();
        return hub != nullptr && !hub->m_gameThread.IsEmpty() ? hub->m_gameThread->GetStillFrames() : 0;
    }
    // Waits for a few frames that showed nothing new: the scene is at rest.
    bool WaitForStillness() {
        if (!WaitForFrames(1))
            return false;
        const std::uint32_t from = StillFrames();
        for (int i = 0; StillFrames() < from + 3; ++i) {
            if (!m_running.load() || i == kFrameWaitSteps)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Runs the action between two frames, as the window thread does.
    template <typename Action> bool BetweenFrames(Action action) {
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub == nullptr || hub->m_gameThread.IsEmpty())
            return false;
        CCriticalSection& lock = hub->m_gameThread->GetLock();
        lock.Lock();
        m_window = hub->GetMainWindow();
        action();
        lock.Unlock();
        return true;
    }

    bool LogHas(const std::string& line) {
        const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
        return std::find(run.begin(), run.end(), line) != run.end();
    }

    // The fault's side of the run, on a thread of its own while the engine
    // runs on this one.
    // The run counts as going from here on, so a watcher that starts before
    // the game does not take it for over.
    void Watch(std::function<void()> watcher) {
        m_running = true;
        m_watcher = std::thread(std::move(watcher));
    }
    void StopWatching() {
        if (m_watcher.joinable())
            m_watcher.join();
    }
    void TearDown() override {
        m_running = false;
        StopWatching();
        StartupTest::TearDown();
    }

    // Waits until the line is in the run's log; false once the run is over
    // or the wait's bound passed.
    bool WaitForLine(const std::string& line) {
        for (int i = 0; i < kEndWaitSteps; ++i) {
            if (LogHas(line))
                return true;
            if (!m_running.load())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // A player's click, posted to the window TakeWindow found: the pointer
    // comes to rest, then the button goes down and up.
    void ClickAt(std::int32_t x, std::int32_t y) {
        using namespace platform::window;
        PostMessageW(m_window, WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostMessageW(m_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        PostMessageW(m_window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    void Close() { platform::window::PostMessageW(m_window, platform::window::WM_CLOSE, 0, 0); }
    // The window the clicks go to, taken between two frames once one was
    // presented (the hub is the engine's to fill until then).
    bool TakeWindow() {
        return WaitForFrames(1) && BetweenFrames([] {});
    }

    // Nothing lost: no error box, and the engine ended through the exit
    // question.
    void ExpectCleanEnd() {
        EXPECT_TRUE(Boxes(kFaultErrorCaption).empty()) << Boxes(kFaultErrorCaption).front();
        EXPECT_EQ(Boxes(kFaultExitCaption).size(), 1u);
        const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
        std::vector<std::string> nonEmpty;
        std::copy_if(run.begin(), run.end(), std::back_inserter(nonEmpty), [](const auto& l) { return !l.empty(); });
        ASSERT_FALSE(nonEmpty.empty());
        EXPECT_EQ(nonEmpty.back(), "Application terminate.") << "log ends:\n" << Tail(run);
    }

    // A status file of the save folder as the next start-up finds it: whole
    // (header, information and digests agree), its data loads, and its title.
    struct StoredSave {
        std::int32_t valid = -1;
        int loaded = 0;
        std::string title;
        std::vector<unsigned char> data;
    };
    StoredSave ReadSave(const std::u16string& name) {
        StoredSave save;
        TestApplication app;
        app.CreateServiceHolders();
        EXPECT_EQ(app.InitializeSystemFiles(), 0);
        CStatusFileManager* files = app.GetSystemContext().m_statusFileManager.GetPointer();
        if (files == nullptr)
            return save;
        save.valid = files->IsValidFile(name);
        smart_ptr<unsigned char> data;
        save.loaded = files->LoadStatus(name, data);
        for (std::int64_t i = 0; save.loaded == 1 && i < data.GetCount(); ++i)
            save.data.push_back(data.At(i));
        CStatusInfo info;
        if (files->ReadStatusInfo(name, info) == 1)
            save.title = Utf8(info.m_title);
        return save;
    }

    // A save of the slot the sample saves to, as an earlier play left it.
    void WriteEarlierSave(const std::vector<unsigned char>& bytes) {
        TestApplication app;
        app.CreateServiceHolders();
        ASSERT_EQ(app.InitializeSystemFiles(), 0);
        CStatusFileManager* files = app.GetSystemContext().m_statusFileManager.GetPointer();
        ASSERT_NE(files, nullptr);
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Title;
        info.m_title = u"Earlier save";
        smart_ptr<unsigned char> data;
        data.Allocate(static_cast<std::int64_t>(bytes.size()));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            data.At(static_cast<std::int64_t>(i)) = bytes[i];
        ASSERT_EQ(files->WriteStatusFile(u"slot01.dat", &info, data), 1);
    }

    // Names in the save folder that a write left behind.
    std::vector<std::string> TemporaryFiles() const {
        std::vector<std::string> left;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(UserFolder() / "save", error))
            if (entry.path().filename().string().find(".tmp") != std::string::npos)
                left.push_back(entry.path().filename().string());
        return left;
    }

    std::atomic<bool> m_running{false};
    std::uint32_t m_holdExitQuestionMs = 0;
    platform::window::HWND m_window = nullptr;
    std::thread m_watcher;
};

// Lost devices whose first resets fail, at a seeded frame on the title: no
// frame is presented while they are lost, the frame loop presents again once
// they are back, the picture is the one from before the loss, and the game
// ends cleanly when its window closes.
class SampleDeviceLossTest : public SampleFaultTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SampleDeviceLossTest, TheDevicesComeBackWithTheirPictureAndTheGameEnds) {
    {
        std::mt19937 random(GetParam());
        // By frame 120 the title's buttons have faded in; it stands still.
        const std::uint32_t lossFrame = faulttest::FaultPick(random, 120, 200);
        const std::uint32_t failedResets = faulttest::FaultPick(random, 1, 3);
        const std::uint32_t lostMs = faulttest::FaultPick(random, 50, 400);
        std::vector<HRESULT> failures;
        for (std::uint32_t i = 0; i < failedResets; ++i)
            failures.push_back(kResetFailures[faulttest::FaultPick(random, 0, std::size(kResetFailures) - 1)]);

        window_headless::FrameRecord before;
        window_headless::FrameRecord after;
        std::uint32_t presentedAtLoss = 0;
        std::uint32_t presentedWhileLost = 0;
        bool recovered = false;
        Watch([&] {
            // The picture before the loss is one the scene rests on, or the
            // one after could not be the same.
            if (!WaitForGameFrames(lossFrame) || !WaitForStillness())
                return;
            if (!BetweenFrames([&] {
                    before = window_headless::LastFrame();
                    presentedAtLoss = window_headless::FrameCount();
                    platform::gfx::headless::QueueResetResults(failures);
                    platform::gfx::headless::LoseDevices();
                }))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(lostMs));
            presentedWhileLost = window_headless::FrameCount() - presentedAtLoss;
            const std::uint32_t framesAtRestore = GameFrames();
            platform::gfx::headless::RestoreDevices();
            // The picture comes back in a presented frame even on a still
            // screen; then a few frames for the scene to draw itself whole.
            recovered = WaitForFrames(presentedAtLoss + 1) && WaitForGameFrames(framesAtRestore + 10);
            after = window_headless::LastFrame();
            std::cout << "lost at frame " << lossFrame << " for " << lostMs << " ms, " << failedResets
                      << " failed resets; lit before " << LitPixels(before) << " after " << LitPixels(after)
                      << ", agreement " << Agreement(before, after) << "\n";
            Close();
        });
        ASSERT_EQ(RunGame(kFaultRunFrameBound), 0);
        StopWatching();
        EXPECT_EQ(presentedWhileLost, 0u);
        EXPECT_TRUE(recovered);
        ExpectPictureBack(before, after);
        ExpectCleanEnd();
    }
}

// A script that raises: the window movie is missing from the game's copy,
// so its command fails when the player opens the movies extra. The error
// ends the game with its box and the ordinary shutdown, the run ends with
// the error's code (never as a good run), and the save an earlier play left
// stays whole.
TEST_F(SampleFaultTest, AScriptErrorEndsWithItsBoxAndKeepsTheEarlierSave) {
    fs::remove(m_game / "media" / "opening.mbc");
    std::vector<unsigned char> earlier(3000);
    for (std::size_t i = 0; i < earlier.size(); ++i)
        earlier[i] = static_cast<unsigned char>(i * 7);
    WriteEarlierSave(earlier);
    Watch([&] {
        if (!TakeWindow() || !WaitForLine(kTitleLine))
            return;
        ClickAt(640, 294); // EXTRAS
        if (!WaitForLine(kExtrasLine))
            return;
        ClickAt(260, 170); // the movies
    });
    ASSERT_EQ(RunGame(kFaultRunFrameBound), static_cast<std::int32_t>(0x8F000332u));
    StopWatching();

    const std::vector<std::string> boxes = Boxes(kFaultErrorCaption);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("[media/opening.mbc]"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find("code[0x8f000332,"), std::string::npos) << boxes[0];
    // The terminate path, without the exit question.
    EXPECT_TRUE(Boxes(kFaultExitCaption).empty());
    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
    const StoredSave slot = ReadSave(u"slot01.dat");
    EXPECT_EQ(slot.valid, 0);
    EXPECT_EQ(slot.title, "Earlier save");
    EXPECT_EQ(slot.data, earlier);
    EXPECT_EQ(ReadSave(u"global.dat").valid, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampleDeviceLossTest,
                         ::testing::ValuesIn(faulttest::FaultSeeds("SampleDeviceLossTest")));

// The window closes while the story saves over an earlier save: the close
// comes a seeded while after the player's click on SAVE, and the exit
// question is held a seeded while with the game running on. The engine ends cleanly, the
// slot holds either save whole, no temporary file is left and the global
// status reads back.
class SampleCloseWhileSavingTest : public SampleFaultTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SampleCloseWhileSavingTest, EitherSaveIsWholeAndNothingIsLeftBehind) {
    std::mt19937 random(GetParam());
    const std::uint32_t closeAfterMs = faulttest::FaultPick(random, 0, 60);
    m_holdExitQuestionMs = faulttest::FaultPick(random, 0, 100);
    std::vector<unsigned char> earlier(5000);
    for (std::size_t i = 0; i < earlier.size(); ++i)
        earlier[i] = static_cast<unsigned char>((i * 131 + GetParam()) & 0xFF);
    WriteEarlierSave(earlier);

    bool offered = false;
    Watch([&] {
        if (!TakeWindow() || !WaitForLine(kTitleLine))
            return;
        ClickAt(640, 174); // NEW GAME
        if (!WaitForLine(kStoryLine))
            return;
        // Through Alice's lines, clicking the text window, to the offer.
        for (int i = 0; i < 60 && m_running.load() && !LogHas(kOfferLine); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ClickAt(300, 520);
        }
        offered = LogHas(kOfferLine);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        using namespace platform::window;
        PostMessageW(m_window, WM_MOUSEMOVE, 0, MAKELPARAM(187, 238));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostMessageW(m_window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(187, 238));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        PostMessageW(m_window, WM_LBUTTONUP, 0, MAKELPARAM(187, 238));
        std::this_thread::sleep_for(std::chrono::milliseconds(closeAfterMs));
        Close();
    });
    ASSERT_EQ(RunGame(kFaultRunFrameBound * 4), 0);
    StopWatching();
    EXPECT_TRUE(offered);

    EXPECT_TRUE(Boxes(kFaultErrorCaption).empty());
    EXPECT_EQ(Boxes(kFaultExitCaption).size(), 1u);
    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
    EXPECT_EQ(TemporaryFiles(), std::vector<std::string>{});
    EXPECT_EQ(ReadSave(u"global.dat").valid, 0);
    const StoredSave slot = ReadSave(u"slot01.dat");
    EXPECT_EQ(slot.valid, 0);
    EXPECT_EQ(slot.loaded, 1);
    const bool saved = std::find(run.begin(), run.end(), kSavedLine) != run.end();
    std::cout << "closed " << closeAfterMs << " ms after SAVE, question held " << m_holdExitQuestionMs
              << " ms: the slot holds " << slot.title << (saved ? " (the game saved)" : "") << "\n";
    if (saved) {
        EXPECT_EQ(slot.title, "Sample save");
    } else {
        EXPECT_EQ(slot.title, "Earlier save");
        EXPECT_EQ(slot.data, earlier);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, SampleCloseWhileSavingTest,
                         ::testing::ValuesIn(faulttest::FaultSeeds("SampleCloseWhileSavingTest")));

} // namespace
