// The sample game run end to end: in process on the headless backends, one
// whole run per test, then the built engine as a child process on the same
// folders.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "app/startup/game_thread.h"
#include "app/window/process_entry.h"
#include "input/keys/virtual_keyboard.h"
#include "tests/app/startup/application_test_support.h"

// A child engine refreshing fontconfig's cache files leaves this process's
// fontconfig with an allocation it never frees; that leak is fontconfig's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using namespace startup_test;
namespace window_headless = platform::window::headless;

constexpr std::uint32_t kSampleFrames = 120;
constexpr std::uint8_t kKeyZ = 0x2C;
constexpr std::uint32_t kActionOk = 1;
constexpr char16_t kExitCaption[] = u"終了確認";

// What the run looked like when the exit question came.
struct ExitSnapshot {
    bool seen = false;
    window_headless::WindowRecord window;
    std::uint32_t frames = 0;
    std::uint32_t frameWidth = 0;
    std::uint32_t frameHeight = 0;
    bool okPressed = false;
};

class SampleRunTest : public StartupTest {
protected:
    void SetUp() override {
        StartupTest::SetUp();
        fs::copy(SAMPLE_GAME_DIR, m_game, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        window_headless::SetMessageBoxHandler([this](const window_headless::BoxRecord& box) {
            if (box.caption == kExitCaption) {
                TakeSnapshot();
                // The game thread goes on meanwhile, so the play time ticks,
                // until the frame limit's late end, which the window's loop
                // dispatches while the box is up.
                std::this_thread::sleep_for(std::chrono::milliseconds(m_holdExitQuestionMs));
                if (m_holdForPlaySeconds != 0)
                    HoldForPlaySeconds();
                if (m_waitForFramesAtExit != 0)
                    m_framesWhileAsked = WaitForGameFrames(m_waitForFramesAtExit);
            }
            return window_headless::DefaultButton(box.type);
        });
    }

    void TakeSnapshot() {
        ExitSnapshot& s = m_exit;
        s.seen = true;
        s.window = window_headless::Window();
        s.frames = window_headless::FrameCount();
        const window_headless::FrameRecord frame = window_headless::LastFrame();
        s.frameWidth = frame.width;
        s.frameHeight = frame.height;
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub == nullptr || hub->m_gameThread.IsEmpty() || hub->GetVirtualKeyboard() == nullptr)
            return;
        // The game thread updates the keys under its frame lock.
        CCriticalSection& lock = hub->m_gameThread->GetLock();
        lock.Lock();
        s.okPressed = hub->GetVirtualKeyboard()->IsKeyPress(kActionOk);
        lock.Unlock();
    }

    std::int32_t RunSample(std::uint32_t frames = kSampleFrames) {
        FrameLimitedApplication::Limit() = frames;
        return RunApplication<FrameLimitedApplication>(0, 0, u"", platform::window::SW_SHOWNORMAL);
    }

    // The play time the user settings start with, as the next start-up reads
    // them from the save folder.
    std::int64_t StoredPlayTime() {
        TestApplication app;
        app.CreateServiceHolders();
        EXPECT_EQ(app.InitializeSystemFiles(), 0);
        std::int64_t seconds = -1;
        if (!app.GetSystemContext().m_userSettings.IsEmpty())
            app.GetSystemContext().m_userSettings->GetInteger(user_setting::RunTimeSum, seconds);
        return seconds;
    }

    // The game thread's frame count once it reaches `frames`, or where it
    // stood when a generous deadline passed.
    static std::uint32_t WaitForGameFrames(std::uint32_t frames) {
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub == nullptr || hub->m_gameThread.IsEmpty())
            return 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (hub->m_gameThread->GetFrameCount() < frames && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return hub->m_gameThread->GetFrameCount();
    }

    // Keeps the run going until the play time reaches m_holdForPlaySeconds:
    // the frame limit's late end is called off first, so the run ends by the
    // answer. The frame count read after that says whether the late end had
    // already come.
    void HoldForPlaySeconds() {
        CInterfaceHub* hub = GetInterfaceHub();
        if (hub == nullptr || hub->m_gameThread.IsEmpty())
            return;
        CGameThread& game = *hub->m_gameThread;
        game.SetFrameLimit(0);
        m_framesAtHold = game.GetFrameCount();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (game.GetPlaySeconds() < m_holdForPlaySeconds && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ExitSnapshot m_exit;
    std::uint32_t m_holdForPlaySeconds = 0;
    std::uint32_t m_framesAtHold = 0;
    std::uint32_t m_holdExitQuestionMs = 0;
    std::uint32_t m_waitForFramesAtExit = 0;
    std::uint32_t m_framesWhileAsked = 0;
};

// Each of lines in order, others may come between them.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << "missing or out of order: " << line;
        ++at;
    }
}

TEST_F(SampleRunTest, RunsToTheFrameLimitAndEndsThroughTheExitQuestion) {
    ASSERT_EQ(RunSample(), 0);

    const std::vector<std::string> init = ReadLogLines(UserFolder() / "init.log");
    ExpectLinesInOrder(init, {
                                 "[Game Information]",
                                 "Sample Version 1.0 <SampleGames>",
                                 "[Direct3D9 Caps]",
                                 "ウィンドウ生成完了。ゲームタイトル:Sample",
                                 "デバイスの初期化開始。",
                                 "Direct3D情報インターフェイス初期化完了。",
                                 "描画解像度検査完了。",
                                 "初期解像度情報取得成功。 予定解像度:800x600",
                                 "Direct3D初期化完了。 解像度 : 800x600 (D3DFMT_X8R8G8B8)",
                                 "DirectInputの初期化完了。",
                                 "MovieManagerの初期化完了。",
                                 "入力デバイスの初期化完了。",
                                 "グローバル乱数デバイスの初期化完了。",
                                 "内部インターフェイスの初期化開始。",
                                 "ローダーインターフェイス初期化完了。",
                                 "テキストフォントテスト完了。",
                                 "シーンインターフェイス初期化完了。",
                                 "シリアライザ初期化完了。",
                                 "初期化完了。",
                             });
    ASSERT_FALSE(init.empty());
    EXPECT_EQ(std::count(init.begin(), init.end(), "初期化完了。"), 1);

    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    ExpectLinesInOrder(run, {
                                "(main.spt)[0] > OPDEBUG_DEBUGMSG: Hello from the sample game.",
                                "(scene_events.spt)[0] > OPTHREAD_POSTEVENTCODE: Post event. "
                                "code[0x00000030:\"sample\",7]",
                                "(main.spt)[0] > OPDEBUG_DEBUGMSG: EventProc: code[48] name[sample] parameter[7]",
                                "Application terminate.",
                            });
    std::vector<std::string> nonEmpty;
    std::copy_if(run.begin(), run.end(), std::back_inserter(nonEmpty), [](const auto& l) { return !l.empty(); });
    ASSERT_FALSE(nonEmpty.empty());
    EXPECT_EQ(nonEmpty.back(), "Application terminate.");
    // A late pacer catches up without waiting, so 120 frames may take less
    // than two seconds, never five.
    EXPECT_EQ(std::find(run.begin(), run.end(), "(main.spt)[0] > OPDEBUG_DEBUGMSG: Seconds passed: 5"), run.end());
}

TEST_F(SampleRunTest, ShowsTheSampleWindowAndAsksOnceBeforeItCloses) {
    ASSERT_EQ(RunSample(), 0);
    ASSERT_TRUE(m_exit.seen);
    EXPECT_EQ(m_exit.window.title, u"Sample");
    EXPECT_TRUE(m_exit.window.visible);
    // Caption, system menu and minimize box: a window, not a full screen.
    EXPECT_EQ(m_exit.window.style & 0x00CA0000u, 0x00CA0000u);
    EXPECT_EQ(m_exit.window.rect.right - m_exit.window.rect.left, 800);
    EXPECT_EQ(m_exit.window.rect.bottom - m_exit.window.rect.top, 600);
    EXPECT_GE(m_exit.frames, 1u);
    EXPECT_EQ(m_exit.frameWidth, 800u);
    EXPECT_EQ(m_exit.frameHeight, 600u);
    EXPECT_EQ(Boxes(kExitCaption), std::vector<std::string>{"Sampleを終了します。よろしいですか？"});
    EXPECT_TRUE(Boxes(u"Throw Exception!").empty());
}

TEST_F(SampleRunTest, AnInjectedZReadsAsOk) {
    platform::input::headless::SetKey(kKeyZ, true);
    ASSERT_EQ(RunSample(), 0);
    ASSERT_TRUE(m_exit.seen);
    EXPECT_TRUE(m_exit.okPressed);
}

TEST_F(SampleRunTest, WithoutTheZNothingReadsAsOk) {
    ASSERT_EQ(RunSample(), 0);
    ASSERT_TRUE(m_exit.seen);
    EXPECT_FALSE(m_exit.okPressed);
}

TEST_F(SampleRunTest, AFailingScriptEndsTheGameWithTheExceptionBox) {
    // The game's first script is missing from its pack's folder.
    fs::remove(m_game / "script.pcf");
    // A run that failed does not end as a good one: it ends with the code
    // its box shows.
    const std::int32_t result = RunSample();
    EXPECT_NE(result, 0);
    const std::vector<std::string> boxes = Boxes(u"Throw Exception!");
    ASSERT_EQ(boxes.size(), 1u);
    char code[32];
    std::snprintf(code, sizeof code, "code[0x%08x,", static_cast<unsigned>(result));
    EXPECT_NE(boxes[0].find(code), std::string::npos) << boxes[0];
    // The game ends by the terminate path, without the exit question.
    EXPECT_TRUE(Boxes(kExitCaption).empty());
    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
}

TEST_F(SampleRunTest, TheGameThreadGoesOnMakingFramesWhileTheExitQuestionIsUp) {
    // The limit's close request comes at its last frame; its late end, 30
    // frames on, comes only from frames made while the question waits.
    m_waitForFramesAtExit = kSampleFrames + 30;
    ASSERT_EQ(RunSample(), 0);
    ASSERT_TRUE(m_exit.seen);
    EXPECT_GE(m_framesWhileAsked, kSampleFrames + 30);
    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    EXPECT_NE(std::find(run.begin(), run.end(), "Application terminate."), run.end());
}

TEST_F(SampleRunTest, WritesTheGlobalStatusWithThePlayTime) {
    m_holdExitQuestionMs = 1500;
    ASSERT_EQ(RunSample(), 0);
    EXPECT_TRUE(fs::is_regular_file(UserFolder() / "save" / "global.dat"));
    EXPECT_GE(StoredPlayTime(), 1);
}

TEST_F(SampleRunTest, TheBuiltEngineRunsOnTheSameFoldersAndTheEarlierPlayTime) {
    // At least two seconds here; the child's half second alone makes at most
    // one. A run lasts its frames, not a held question, and a late pacer
    // catches up, so the question holds the run until the ticks came.
    m_holdForPlaySeconds = 2;
    ASSERT_EQ(RunSample(), 0);
    ASSERT_LT(m_framesAtHold, kSampleFrames + 30) << "the limit's late end came before the hold";
    ASSERT_TRUE(fs::is_regular_file(UserFolder() / "save" / "global.dat"));
    const std::int64_t before = StoredPlayTime();
    ASSERT_GE(before, 2);
    fs::remove(UserFolder() / "debug.log");
    // The child inherits the temporary XDG folders and the game folder.
    // In a sanitizer build the child checks its leaks too, apart from
    // fontconfig's own cache.
    const std::string command = "LSAN_OPTIONS=suppressions=\"" ENGINE_LSAN_SUPPRESSIONS "\" \"" ENGINE_PATH
                                "\" --backend=headless --frames=30 >engine.out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadFile(m_game / "engine.out");
    const std::vector<std::string> run = ReadLogLines(UserFolder() / "debug.log");
    ExpectLinesInOrder(run, {
                                "(main.spt)[0] > OPDEBUG_DEBUGMSG: Hello from the sample game.",
                                "Application terminate.",
                            });
    // The child went on from the stored time instead of starting at 0.
    EXPECT_GE(StoredPlayTime(), before);
}

} // namespace
