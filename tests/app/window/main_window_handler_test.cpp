/*
 * Drives the main window's message handler against a scripted host and a headless window. The host
 * double writes its device, movie, key-map and thread calls into one shared list of strings, so a
 * test proves order by comparing that list with the expected one. Messages reach the handler
 * directly through Handle, or through the window procedure when sent or dispatched. What the
 * handler posts stays in the queue until a test drains it, so a follow-up step runs only if the
 * test dispatches it. Queued answers decide which waits, resets and applies fail.
 */
#include "app/window/main_window_handler.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/errors/system_error.h"
#include "app/window/window_application.h"
#include "core/debug/debug_output.h"
#include "core/debug/problem_report.h"
#include "core/errors/exception.h"
#include "core/threads/lock.h"
#include "files/file/disk_file.h"
#include "platform/os/file.h"
#include "platform/os/last_error.h"
#include "platform/text/utf8.h"
#include "tests/common/temp_dir.h"
#include "window_test_support.h"

using namespace platform::window;

namespace {

// Copies each line, so a test can still read the text after the caller's buffer is gone.
class LogOutput : public IDebugOutput {
public:
    void Write(const char16_t* text) override { m_lines.push_back(text); }
    std::vector<std::u16string> m_lines;
};

// The game-thread lock, recording when it is held.
class RecordingLock : public ILockable {
public:
    // The list belongs to the host, so lock and unlock stand in sequence with the device and movie
    // calls made between them.
    explicit RecordingLock(std::vector<std::string>& log) : m_log(log) {}
    int Lock() override {
        m_log.push_back("lock");
        ++m_depth;
        return 1;
    }
    int Unlock() override {
        m_log.push_back("unlock");
        --m_depth;
        return 1;
    }
    // Never fails and is logged as "lock" too, so the log does not tell a try from a plain lock.
    int TryLock() override { return Lock(); }
    // Goes by the depth alone and ignores which thread asks; that is enough while one thread runs
    // the test.
    bool IsOwnedByCurrentThread() override { return m_depth > 0; }
    std::vector<std::string>& m_log;
    int m_depth = 0;
};

// Answers from a script: the front of the queue, else the fallback.
struct Answers {
    std::deque<bool> queue;
    bool fallback = true;
    // With the queue {false, true} the calls give false, true, and from then on the fallback. An
    // untouched queue therefore means that the operation succeeds whenever it is asked.
    bool Next() {
        if (queue.empty())
            return fallback;
        const bool b = queue.front();
        queue.pop_front();
        return b;
    }
};

// Stands in for the rest of the program. Three copies of the display settings matter: m_wanted is
// what the user settings ask for, m_pendingDevice is what was handed to the device, and m_device
// is what the device runs with. They start out equal, so a test that changes nothing asks for no
// mode change.
class HostDouble : public IMainWindowHost {
public:
    HostDouble() : m_app(0, 0, u"", SW_SHOWNORMAL), m_lock(m_log) {
        m_desktop.m_fullWidth = 1920;
        m_desktop.m_fullHeight = 1080;
        m_device.m_screenWidth = 800;
        m_device.m_screenHeight = 600;
        m_device.m_windowWidth = 800;
        m_device.m_windowHeight = 600;
        m_device.m_fullWidth = 1920;
        m_device.m_fullHeight = 1080;
        m_device.m_sourceRect = RECT{0, 0, 800, 600};
        // The 4:3 picture scaled to the full height: 1080 * 800 / 600 = 1440 wide, centred in
        // 1920, so it runs from 240 to 1680.
        m_device.m_destinationRect = RECT{240, 0, 1680, 1080};
        m_wanted = m_device;
    }

    CWindowApplication& GetWindowApplication() override { return m_app; }
    const DisplaySettings& GetDesktopDisplaySettings() override { return m_desktop; }
    const std::u16string& GetDataFolder() override { return m_dataFolder; }
    // Fills in the settings even when m_buildOk makes it report failure.
    bool BuildDisplaySettings(DisplaySettings* settings) override {
        m_log.push_back("build");
        *settings = m_wanted;
        return m_buildOk;
    }
    // Only sets the new settings aside; they become the device's own in
    // ApplyDeviceDisplaySettings, and only if that succeeds.
    std::int32_t ApplyDisplaySettingsToDevice(const DisplaySettings& settings) override {
        m_log.push_back("to device");
        m_pendingDevice = settings;
        return 1;
    }
    bool ReloadUserSettings() override { return m_reloadOk; }
    std::u16string GetTitle() override { return m_title; }
    std::u16string GetKeySettingFile() override { return m_keyFile; }
    // Leaves both outputs untouched for a number that is not in the map.
    bool GetResolution(std::int32_t n, std::uint32_t* width, std::uint32_t* height) override {
        auto it = m_resolutions.find(n);
        if (it == m_resolutions.end())
            return false;
        *width = it->second.first;
        *height = it->second.second;
        return true;
    }
    bool GetStopScreenSaver() override { return m_stopScreenSaver; }
    // Changes only what is wanted. The device keeps its mode until an apply, so a test must set
    // m_device itself to act as if the switch had happened.
    bool SetUserFullScreen(bool fullScreen) override {
        m_log.push_back(fullScreen ? "user full" : "user window");
        m_wanted.m_fullScreen = fullScreen ? 1 : 0;
        return true;
    }
    IDebugOutput& GetSystemLog() override { return m_output; }

    bool HasGraphicsDevice() override { return m_hasDevice; }
    bool GetDeviceDisplaySettings(DisplaySettings* settings) override {
        *settings = m_device;
        return true;
    }
    void GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) override {
        *width = m_device.m_windowWidth;
        *height = m_device.m_windowHeight;
    }
    bool IsDeviceFullScreen() override { return m_device.m_fullScreen != 0; }
    bool IsDeviceReady() override {
        m_log.push_back("ready?");
        return m_ready;
    }
    // Returns at once; the requested time shows only in the log, which is how the tests tell the
    // 50 ms wait from the 1000 ms one.
    bool WaitForDevice(std::uint32_t milliseconds) override {
        m_log.push_back("wait " + std::to_string(milliseconds));
        return m_wait.Next();
    }
    bool ResetDeviceIfLost() override {
        m_log.push_back("reset");
        return m_reset.Next();
    }
    // A failed apply leaves m_device as it was, so the wanted mode still differs and a later
    // ApplyDisplayMode goes through the whole reset again.
    bool ApplyDeviceDisplaySettings() override {
        m_log.push_back("apply");
        const bool ok = m_apply.Next();
        if (ok)
            m_device = m_pendingDevice;
        return ok;
    }
    void NotifyDeviceListeners() override { m_log.push_back("notify"); }

    bool HasMovieManager() override { return m_hasMovies; }
    void PauseMovies() override { m_log.push_back("pause movies"); }
    void ResumeMovies() override { m_log.push_back("resume movies"); }
    void SetMovieScreenSize(std::uint32_t width, std::uint32_t height) override {
        m_log.push_back("movie size " + std::to_string(width) + "x" + std::to_string(height));
    }
    LRESULT OnMovieGraphEvent(HWND, std::uint32_t message, WPARAM, LPARAM lParam) override {
        m_log.push_back("graph " + std::to_string(message) + " " + std::to_string(lParam));
        return 0;
    }

    void SetMouseMappingRects(const RECT& draw, const RECT& window) override {
        m_draw = draw;
        m_windowRect = window;
    }
    bool HasVirtualKeyboard() override { return m_hasKeyboard; }
    // The three key-map calls each note whether the map's lock is held at that moment, so one call
    // made outside the lock leaves a false in the list.
    void ClearKeyMap() override {
        m_log.push_back("clear keys");
        m_keyMapLockHeld.push_back(m_keyMapLock.IsOwnedByCurrentThread());
    }
    bool SetDefaultKeyMap() override {
        m_log.push_back("default keys");
        m_keyMapLockHeld.push_back(m_keyMapLock.IsOwnedByCurrentThread());
        return m_defaultKeysOk;
    }
    bool LoadKeyMap(IFile&) override {
        m_log.push_back("load keys");
        m_keyMapLockHeld.push_back(m_keyMapLock.IsOwnedByCurrentThread());
        return true;
    }
    // Null without a keyboard, so the lock may be asked for only after HasVirtualKeyboard or with
    // a null test.
    ILockable* GetKeyMapLock() override { return m_hasKeyboard ? &m_keyMapLock : nullptr; }
    void SetKeyboardPauseCountdown(std::int32_t frames) override { m_countdown = frames; }

    bool HasGameThread() override { return m_hasGameThread; }
    ILockable& GetGameThreadLock() override { return m_lock; }
    void ClearGameThreadRunFlag() override { m_log.push_back("run flag off"); }
    void StopGameThread() override { m_log.push_back("stop"); }
    void SuspendGameThread() override {
        m_log.push_back("suspend");
        m_suspended = true;
    }
    void ResumeGameThread() override {
        m_log.push_back("resume");
        m_suspended = false;
    }
    void SetDeviceUsable(bool usable) override { m_log.push_back(usable ? "usable" : "unusable"); }
    void ResetFramePacer() override { m_log.push_back("pacer"); }
    // Counted apart from the log, so the tests that compare the whole log are not disturbed by
    // frame requests.
    void RequestGameFrame() override { ++m_frameRequests; }
    int m_frameRequests = 0;

    bool GetMapString(std::int32_t key, std::u16string* value) override {
        auto it = m_strings.find(key);
        if (it == m_strings.end())
            return false;
        *value = it->second;
        return true;
    }
    bool GetMapInt64(std::int32_t key, std::int64_t* value) override {
        auto it = m_int64.find(key);
        if (it == m_int64.end())
            return false;
        *value = it->second;
        return true;
    }
    void SetMapInt32(std::int32_t key, std::int32_t value) override { m_int32[key] = value; }
    // A key may sit in any of the three typed maps, so it is erased from all of them.
    void RemoveMapKey(std::int32_t key) override {
        m_strings.erase(key);
        m_int64.erase(key);
        m_int32.erase(key);
    }
    // Logs the number instead of running anything, which shows both that the callback was run and
    // which one it was.
    void RunMessageBoxCallback(std::int64_t callback) override {
        m_log.push_back("box callback " + std::to_string(callback));
    }

    CWindowApplication m_app;
    std::vector<std::string> m_log;
    // Declared after m_log, whose reference it keeps, so the list is built before the lock and
    // destroyed after it.
    RecordingLock m_lock;
    LogOutput m_output;
    DisplaySettings m_desktop{};
    DisplaySettings m_device{};
    DisplaySettings m_wanted{};
    DisplaySettings m_pendingDevice{};
    std::u16string m_dataFolder;
    std::u16string m_title = u"Test Game";
    std::u16string m_keyFile;
    std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> m_resolutions;
    bool m_buildOk = true, m_reloadOk = true, m_stopScreenSaver = false, m_hasDevice = true, m_ready = true;
    bool m_hasMovies = true, m_hasKeyboard = true, m_defaultKeysOk = true, m_hasGameThread = true;
    bool m_suspended = false;
    Answers m_wait, m_reset, m_apply;
    RECT m_draw{}, m_windowRect{};
    std::int32_t m_countdown = 0;
    // A real critical section, unlike m_lock, so the ownership test gives the true answer for the
    // calling thread.
    CCriticalSection m_keyMapLock;
    std::vector<bool> m_keyMapLockHeld; // per key-map call: was the reload holding the lock
    std::map<std::int32_t, std::u16string> m_strings;
    std::map<std::int32_t, std::int64_t> m_int64;
    std::map<std::int32_t, std::int32_t> m_int32;
};

// Writes its name to a list owned by the test or the host. That list must outlive the last Invoke,
// as only a reference is kept.
class CountingCallback : public IWindowCallback {
public:
    CountingCallback(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void Invoke(HWND window) override {
        m_log.push_back(m_name);
        m_window = window;
    }
    std::vector<std::string>& m_log;
    std::string m_name;
    HWND m_window = nullptr;
};

// Builds a registered and created window, the host double and the handler for each test. The
// handler holds the host by reference and the application's listener list holds the handler by raw
// pointer, which fixes the order of setting up and taking down.
class MainWindowHandlerTest : public HeadlessWindowTest {
protected:
    void SetUp() override {
        HeadlessWindowTest::SetUp();
        m_host = std::make_unique<HostDouble>();
        CWindowApplication& app = m_host->m_app;
        ASSERT_TRUE(app.RegisterWindowClass(u"HandlerTest", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(app.CreateMainWindow(0, 0x00CA0000, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480));
        m_handler = std::make_unique<CMainWindowHandler>(*m_host);
        // Added only after the window exists, so the messages of its creation do not reach the
        // handler through the list.
        app.GetWindowMessageListeners()->Add(m_handler.get());
        // Empties the queue and then the log, so a test can compare complete lists from its first
        // message on.
        Drain();
        m_host->m_log.clear();
    }
    void TearDown() override {
        // The list does not own the handler, so it is emptied before the handler goes; the handler
        // goes before the host it refers to.
        m_host->m_app.GetWindowMessageListeners()->Clear();
        m_handler.reset();
        m_host.reset();
        HeadlessWindowTest::TearDown();
    }

    HWND Window() { return m_host->m_app.GetWindow(); }
    // Bypasses the queue and the window procedure, so the result is the handler's own and an
    // exception comes straight out.
    LRESULT Handle(std::uint32_t message, WPARAM w = 0, LPARAM l = 0) {
        return m_handler->HandleMessage(Window(), message, w, l);
    }
    // Takes the messages out without dispatching them. A posted 0x8090 read here therefore does
    // not end the window, and a second call gives only what was posted since.
    std::vector<std::uint32_t> Posted() {
        std::vector<std::uint32_t> out;
        for (const MSG& m : Drain())
            out.push_back(m.message);
        return out;
    }
    std::vector<std::string>& Log() { return m_host->m_log; }

    std::unique_ptr<HostDouble> m_host;
    std::unique_ptr<CMainWindowHandler> m_handler;
};

// Runs single messages through the handler and compares both the result and what was posted.
// WM_CLOSE only posts 0x8091, and 0x8091 only posts 0x8090, so closing takes three separate
// messages: request, question, end.
TEST_F(MainWindowHandlerTest, MessageTable) {
    struct Row {
        std::uint32_t message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;
        std::vector<std::uint32_t> posted;
    };
    const Row rows[] = {
        {WM_PAINT, 0, 0, 0, {}},
        {WM_CLOSE, 0, 0, 0, {0x8091}},
        {WM_SYSCOMMAND, SC_KEYMENU, 0, 0, {}},
        {WM_SYSCOMMAND, SC_SCREENSAVE, 0, 1, {}},
        {WM_SYSCOMMAND, SC_CLOSE, 0, 1, {}},
        {WM_COMMAND, 0x2003, 0, 0, {}}, // a menu command, not an accelerator
        {0x8082, 0, 0, 1, {}},
        {0x808F, 0, 0, 1, {}},
        {WM_USER, 0, 0, 1, {}},
        {0x8091, 0, 0, 0, {0x8090}}, // the exit question answered by the default (Yes)
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        EXPECT_EQ(Handle(r.message, r.wParam, r.lParam), r.result);
        // Draining here keeps the posts of one row out of the next, and drops the 0x8090 so that
        // the window lives on for the checks below.
        EXPECT_EQ(Posted(), r.posted);
    }
    // The 0x2003 row has a zero high word, so it counts as a menu command and must not start the
    // countdown.
    EXPECT_EQ(m_host->m_countdown, 0);

    m_host->m_stopScreenSaver = true;
    // The same message gave 1 in the table, where the host did not ask to stop the screen saver.
    EXPECT_EQ(Handle(WM_SYSCOMMAND, SC_SCREENSAVE), 0);

    EXPECT_EQ(Handle(0x1401, 3, 77), 0);
    // 0x1401 is 5121 in decimal; the double logs the message and lParam and leaves out the wParam
    // of 3.
    EXPECT_EQ(Log().back(), "graph 5121 77");

    // The counter goes up with a non-zero lParam and down with zero, so it is compared with its
    // starting value and not with a fixed number.
    const std::int32_t cursor = headless::CursorCounter();
    EXPECT_EQ(Handle(0x8088, 0, 1), 0);
    EXPECT_EQ(headless::CursorCounter(), cursor + 1);
    EXPECT_EQ(Handle(0x8088, 0, 0), 0);
    EXPECT_EQ(headless::CursorCounter(), cursor);
}

TEST_F(MainWindowHandlerTest, ShownWindowAllowsScreenSaverUnlessSwallowed) {
    for (bool stop : {true, false}) {
        m_host->m_stopScreenSaver = stop;
        // Hidden first, so that the next call is a real change from hidden to shown. The loop goes
        // through both settings, so the flag must follow the host in both directions.
        ShowWindow(Window(), SW_HIDE);
        ShowWindow(Window(), SW_SHOWNORMAL);
        EXPECT_EQ(headless::Window().screenSaverAllowed, !stop);
    }
}

TEST_F(MainWindowHandlerTest, AcceleratorsSetTheCountdownAndAct) {
    for (std::uint16_t id : {0x2000, 0x2001}) {
        m_host->m_countdown = 0;
        // A high word of 1 marks a WM_COMMAND as coming from an accelerator and the low word is
        // the command: for 0x2000 the wParam is 0x12000.
        EXPECT_EQ(Handle(WM_COMMAND, (WPARAM{1} << 16) | id), 0);
        EXPECT_EQ(m_host->m_countdown, 2);
        EXPECT_TRUE(Posted().empty());
    }
    m_host->m_countdown = 0;
    Handle(WM_COMMAND, (WPARAM{1} << 16) | 0x2003);
    EXPECT_EQ(m_host->m_countdown, 2);
    EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{0x8091}));

    // Alt+Enter flips the user setting against the device's current mode and
    // asks for the mode once per press.
    m_host->m_countdown = 0;
    Handle(WM_COMMAND, (WPARAM{1} << 16) | 0x2002);
    EXPECT_EQ(m_host->m_countdown, 2);
    EXPECT_EQ(Log().back(), "user full");
    EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{0x8081}));
    // The press above only posted 0x8081, which was drained, so the device's mode is changed by
    // hand. The second press must then choose window mode, because the direction comes from the
    // device.
    m_host->m_device.m_fullScreen = 1;
    Handle(WM_COMMAND, (WPARAM{1} << 16) | 0x2002);
    EXPECT_EQ(Log().back(), "user window");
    EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{0x8081}));
}

// Runs key messages through the real table. A match reaches the handler as a WM_COMMAND sent
// during the translate call, so the countdown and the posted messages can be checked right after
// it.
TEST_F(MainWindowHandlerTest, AcceleratorTableTranslatesAltKeys) {
    handle_ptr<HACCEL> table;
    ASSERT_TRUE(BuildAcceleratorTable(table));
    // Bit 29 of a key message's lParam says that Alt is down; the 1 joined to it in the rows is
    // the repeat count.
    const LPARAM alt = LPARAM{1} << 29;
    struct Row {
        std::uint32_t message;
        WPARAM key;
        LPARAM lParam;
        bool translated;
        std::vector<std::uint32_t> posted;
    };
    // F4 and Enter act only together with Alt, while the Print Screen key is taken with and
    // without it and posts nothing.
    const Row rows[] = {
        {WM_SYSKEYDOWN, VK_F4, alt | 1, true, {0x8091}},     {WM_KEYDOWN, VK_F4, 1, false, {}},
        {WM_SYSKEYDOWN, VK_RETURN, alt | 1, true, {0x8081}}, {WM_KEYDOWN, VK_SNAPSHOT, 1, true, {}},
        {WM_SYSKEYDOWN, VK_SNAPSHOT, alt | 1, true, {}},     {WM_KEYDOWN, VK_RETURN, 1, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        m_host->m_countdown = 0;
        const MSG m{Window(), r.message, r.key, r.lParam, 0, {}};
        EXPECT_EQ(TranslateAcceleratorW(Window(), table.Get(), &m), r.translated);
        // The countdown is set back to 0 before each row, so a 2 can only come from this key, and
        // a key that is not translated must leave it alone.
        EXPECT_EQ(m_host->m_countdown, r.translated ? 2 : 0);
        EXPECT_EQ(Posted(), r.posted);
    }
}

TEST_F(MainWindowHandlerTest, RemembersWindowPositionOnlyInWindowMode) {
    // Before any move the remembered position centres the window on the desktop: (1920 - 800) / 2
    // = 560 and (1080 - 600) / 2 = 240.
    EXPECT_EQ(m_handler->GetWindowPosition().x, (1920 - 800) / 2);
    EXPECT_EQ(m_handler->GetWindowPosition().y, (1080 - 600) / 2);
    // The low word holds -120 as 0xFF88. Read without its sign it would be 65416, so a window on a
    // monitor to the left would be lost far to the right.
    EXPECT_EQ(Handle(WM_MOVE, 0, MAKELPARAM(-120, 40)), 1);
    EXPECT_EQ(m_handler->GetWindowPosition().x, -120) << "a signed 16-bit position";
    EXPECT_EQ(m_handler->GetWindowPosition().y, 40);
    m_host->m_device.m_fullScreen = 1;
    // Going full screen moves the window to the corner. If that were remembered, the return to
    // window mode would put the window at 0,0.
    Handle(WM_MOVE, 0, MAKELPARAM(0, 0));
    EXPECT_EQ(m_handler->GetWindowPosition().x, -120) << "full screen does not move the remembered spot";

    m_host->m_device.m_fullScreen = 0;
    Handle(WM_MOVE, 0, MAKELPARAM(200, 100));
    // Null means the device's current settings: window mode, 800x600, at the position just
    // remembered.
    ASSERT_TRUE(m_handler->ApplyWindowStyle(nullptr));
    headless::WindowRecord w = headless::Window();
    EXPECT_EQ(w.rect.left, 200);
    EXPECT_EQ(w.rect.top, 100);
    EXPECT_EQ(w.rect.right - w.rect.left, 800);
    EXPECT_EQ(w.style, kWindowModeStyle);
    EXPECT_EQ(m_host->m_output.m_lines.back(), u"ウィンドウスタイルの変更完了。Window(800x600) Style[0x02ca0000]");
    EXPECT_EQ(Log().back(), "movie size 800x600");

    // A copy with only the mode changed. m_device stays in window mode, so the full-screen result
    // below must come from the argument.
    DisplaySettings full = m_host->m_device;
    full.m_fullScreen = 1;
    ASSERT_TRUE(m_handler->ApplyWindowStyle(&full));
    w = headless::Window();
    EXPECT_EQ(w.rect.left, 0);
    EXPECT_EQ(w.rect.right, 1920);
    EXPECT_EQ(w.style, kFullScreenStyle);
    EXPECT_EQ(Log().back(), "movie size 1920x1080");

    ASSERT_TRUE(m_handler->ApplyMouseArea(&full));
    // The source rectangle becomes the drawing area and the destination rectangle the window area,
    // so mouse positions are scaled from the 1440x1080 picture back to 800x600.
    EXPECT_EQ(m_host->m_draw.right, 800);
    EXPECT_EQ(m_host->m_windowRect.left, 240);
    EXPECT_EQ(m_host->m_output.m_lines.back(),
              u"マウス領域の設定完了。 Draw(0,0)-(800,600) => Window(240,0)-(1680,1080)");
}

TEST_F(MainWindowHandlerTest, DeviceRecoveredAtOnce) {
    m_host->m_ready = false;
    EXPECT_EQ(Handle(0x8080), 0);
    // Wait and reset both succeed by fallback, so recovery ends inside the one locked section and
    // the game thread is never suspended.
    EXPECT_EQ(Log(), (std::vector<std::string>{"lock", "pause movies", "ready?", "wait 50", "reset", "pacer",
                                               "resume movies", "usable", "unlock"}));
    EXPECT_FALSE(KillTimer(Window(), m_handler->GetRetryTimerId())) << "no retry timer";
}

TEST_F(MainWindowHandlerTest, DeviceRecoveredByTheTimer) {
    m_host->m_ready = false;
    // The first false is used up by the message below and the second by the dispatched timer tick;
    // the third reset, in the tick handled directly, falls back to true.
    m_host->m_reset.queue = {false, false};
    EXPECT_EQ(Handle(0x8080), 0);
    // The game thread is suspended before the lock is given back, so it cannot slip in and draw on
    // the lost device. The movies stay paused, as no "resume movies" follows.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"lock", "pause movies", "ready?", "wait 50", "reset", "suspend", "unlock"}));
    EXPECT_TRUE(m_host->m_suspended);

    // The retry timer is running: its tick arrives through the queue.
    MSG m{};
    ASSERT_EQ(GetMessageW(&m), 1);
    EXPECT_EQ(m.message, static_cast<std::uint32_t>(WM_TIMER));
    EXPECT_EQ(m.wParam, m_handler->GetRetryTimerId());
    Log().clear();
    DispatchMessageW(&m);
    EXPECT_EQ(Log(), (std::vector<std::string>{"wait 50", "reset"})) << "a failed retry takes no lock";
    EXPECT_TRUE(m_host->m_suspended);

    Log().clear();
    // The tick that succeeds does what was left open, and resumes the game thread last, when the
    // pacer, the movies and the usable flag are set again.
    EXPECT_EQ(Handle(WM_TIMER, m_handler->GetRetryTimerId()), 1);
    EXPECT_EQ(Log(), (std::vector<std::string>{"wait 50", "reset", "pacer", "resume movies", "usable", "resume"}));
    EXPECT_FALSE(m_host->m_suspended);
    EXPECT_FALSE(KillTimer(Window(), m_handler->GetRetryTimerId())) << "a successful retry kills the timer";

    Log().clear();
    EXPECT_EQ(Handle(WM_TIMER, 12345), 1);
    EXPECT_TRUE(Log().empty()) << "other timers are not the handler's";
}

// Equal settings end the work after "build": no lock, no pause, no reset.
TEST_F(MainWindowHandlerTest, UnchangedModeDoesNotTouchTheDevice) {
    EXPECT_EQ(Handle(0x8081), 0);
    EXPECT_EQ(Log(), (std::vector<std::string>{"build"}));

    // The two flags count as equal if both are non-zero. Comparing 5 with 1 as numbers would reset
    // the device for nothing.
    m_host->m_wanted.m_fullScreen = 5; // still "full screen" against 1
    m_host->m_device.m_fullScreen = 1;
    Log().clear();
    EXPECT_TRUE(m_handler->ApplyDisplayMode());
    EXPECT_EQ(Log(), (std::vector<std::string>{"build"}));

    m_host->m_hasGameThread = false;
    EXPECT_FALSE(m_handler->ApplyDisplayMode());
}

// Pins the full order of a mode change. The device is applied before the window is restyled (seen
// as the movie size), the listeners hear of it after both, and the movies resume just before the
// lock is released.
TEST_F(MainWindowHandlerTest, ChangedModeResetsTheDeviceUnderTheLock) {
    m_host->m_wanted.m_fullScreen = 1;
    EXPECT_TRUE(m_handler->ApplyDisplayMode());
    const std::vector<std::string> expected{
        "build",  "lock",  "pause movies",  "to device", "apply", "movie size 1920x1080",
        "notify", "pacer", "resume movies", "unlock"};
    EXPECT_EQ(Log(), expected);
    EXPECT_EQ(headless::Window().style, kFullScreenStyle);
}

TEST_F(MainWindowHandlerTest, FailedResetEndsTheRunWithTheResetError) {
    m_host->m_wanted.m_fullScreen = 1;
    // Both applies fail: the first one leads to the 1000 ms wait and a second try, and the failure
    // of that one is final.
    m_host->m_apply.queue = {false, false};
    try {
        // Through the window procedure: the error must leave the layer and
        // the listener list as it came.
        SendMessageW(Window(), 0x8081, 0, 0);
        FAIL() << "no exception";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8F0001A1u);
        EXPECT_EQ(std::u16string(e.GetMessage()), u"描画デバイスのリセットに失敗しました。");
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"build", "lock", "pause movies", "to device", "apply", "wait 1000",
                                               "apply", "unusable", "suspend", "unlock"}));
    // The exception leaves while the lock is in use, so the depth shows that it was released on
    // the way out.
    EXPECT_EQ(m_host->m_lock.m_depth, 0);

    // The wait itself failing ends the same way, without a second apply.
    Log().clear();
    // Only one false is queued. A second apply would succeed by fallback and nothing would be
    // thrown, so the throw also proves that the failed wait ends the attempt.
    m_host->m_apply.queue = {false};
    m_host->m_wait.queue = {false};
    EXPECT_THROW(m_handler->ApplyDisplayMode(), CException);
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "apply"), 1);

    // A second apply after the wait rescues it.
    Log().clear();
    // This works after the earlier failures because the device double still has the old mode, so
    // there is still a change to make.
    m_host->m_apply.queue = {false, true};
    EXPECT_TRUE(m_handler->ApplyDisplayMode());
    EXPECT_EQ(Log().back(), "unlock");
}

TEST_F(MainWindowHandlerTest, ExitQuestion) {
    // Yes (the scripted answer) posts terminate.
    headless::PushMessageBoxAnswer(IDYES);
    EXPECT_TRUE(m_handler->ConfirmExit());
    std::vector<headless::BoxRecord> boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Test Gameを終了します。よろしいですか？");
    EXPECT_EQ(boxes[0].caption, u"終了確認");
    // 0x24 is MB_YESNO (4) together with MB_ICONQUESTION (0x20).
    EXPECT_EQ(boxes[0].type, 0x24u);
    EXPECT_EQ(boxes[0].owner, Window());
    EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{0x8090}));

    headless::PushMessageBoxAnswer(IDNO);
    // Still true after No: the result says that the question was dealt with, not what was
    // answered. Only the posted 0x8090 tells Yes from No.
    EXPECT_TRUE(m_handler->ConfirmExit());
    EXPECT_TRUE(Posted().empty());
    EXPECT_TRUE(IsWindow(Window()));

    // A long title is cut to the text's limit.
    m_host->m_title = std::u16string(400, u'x');
    headless::PushMessageBoxAnswer(IDNO);
    m_handler->ConfirmExit();
    EXPECT_EQ(headless::MessageBoxes().back().text.size(), 255u);

    // With a callback no box is shown: WM_CLOSE, Alt+F4 and the script all
    // end in the callback.
    std::vector<std::string> calls;
    smart_ptr<IWindowCallback> callback;
    // The plain pointer is kept to read m_window later; the smart pointers own the object and it
    // is still held when it is read.
    auto* raw = new CountingCallback(calls, "exit");
    callback.Reset(raw);
    EXPECT_EQ(m_handler->SetExitCallback(callback), 1);
    const std::size_t shown = headless::MessageBoxes().size();
    // WM_CLOSE and the accelerator each post 0x8091 and the third is posted directly, so three
    // questions wait in the queue when it is drained.
    SendMessageW(Window(), WM_CLOSE, 0, 0);
    m_handler->HandleMessage(Window(), WM_COMMAND, (WPARAM{1} << 16) | 0x2003, 0);
    PostMessageW(Window(), 0x8091, 0, 0);
    for (const MSG& m : Drain())
        DispatchMessageW(&m);
    // The second round picks up whatever the first one posted, so a repeated question would show
    // up as a fourth "exit".
    for (const MSG& m : Drain())
        DispatchMessageW(&m);
    EXPECT_EQ(calls, (std::vector<std::string>{"exit", "exit", "exit"}));
    EXPECT_EQ(raw->m_window, Window());
    EXPECT_EQ(headless::MessageBoxes().size(), shown);

    // This also takes the callback off the handler, which outlives the local list the callback
    // writes to.
    m_handler->SetExitCallback(smart_ptr<IWindowCallback>());
    headless::PushMessageBoxAnswer(IDNO);
    m_handler->ConfirmExit();
    EXPECT_EQ(headless::MessageBoxes().size(), shown + 1) << "an empty holder removes the callback";
}

TEST_F(MainWindowHandlerTest, TheExitCallbackIsTakenWithoutTheGameThreadLock) {
    // Scripts set and drop the callback on the game thread; the window thread
    // takes its own share under the callback's own lock, so a drop cannot free
    // it between the test and the call. A close request never waits for the
    // frame lock, which a script that never waits holds for long.
    smart_ptr<IWindowCallback> callback(new CountingCallback(Log(), "exit"));
    m_handler->SetExitCallback(callback);
    // Drops the test's own share, so the callback lives on only if the handler took one.
    callback.Release();
    Log().clear();
    EXPECT_TRUE(m_handler->ConfirmExit());
    // The callback writes to the same list as the lock, so a "lock" or "unlock" around it would
    // show here.
    EXPECT_EQ(Log(), (std::vector<std::string>{"exit"}));
}

TEST_F(MainWindowHandlerTest, BoxThatCannotBeShownEndsTheRun) {
    // 0 is what a message box call returns when it fails. No reason is scripted with it, which is
    // what sets this case apart from the next test.
    headless::PushMessageBoxAnswer(0);
    EXPECT_TRUE(m_handler->ConfirmExit());
    EXPECT_EQ(m_host->m_output.m_lines.back(), u"Message Box Error. Application terminate.");
    EXPECT_FALSE(IsWindow(Window()));
    std::vector<std::uint32_t> posted = Posted();
    // The window is already destroyed and WM_QUIT is all that is posted: this way out skips the
    // 0x8090 step.
    EXPECT_EQ(posted, (std::vector<std::uint32_t>{WM_QUIT}));
}

// A box the window layer could not show (it says why in the last error)
// leaves the window running, and its text reaches the log.
TEST_F(MainWindowHandlerTest, BoxThatFailsWithAReasonKeepsTheWindowAndLogsTheText) {
    headless::SetMessageBoxHandler([](const headless::BoxRecord&) {
        // The last error is set just before the 0 is returned, so the handler has to read it
        // before another call can overwrite it.
        platform::os::SetLastError(platform::os::kErrorNotSupported);
        return 0;
    });
    EXPECT_TRUE(m_handler->ConfirmExit());
    headless::SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(IsWindow(Window()));
    EXPECT_TRUE(Posted().empty());
    ASSERT_FALSE(m_host->m_output.m_lines.empty());
    const std::u16string& line = m_host->m_output.m_lines.back();
    EXPECT_NE(line.find(u"終了確認"), std::u16string::npos) << platform::text::Utf16ToUtf8(line);
    // Only the end of the question is searched for, so the check does not depend on the title or
    // on how the log line is put together.
    EXPECT_NE(line.find(u"終了します。よろしいですか？"), std::u16string::npos);
}

// The script passes its request through numbered keys: 1 is the text, 2 the caption and 3 the
// callback. The handler answers in 4 with the button and in 5 with whether it was the expected
// one.
TEST_F(MainWindowHandlerTest, ScriptMessageBoxKeys) {
    struct Row {
        std::int32_t answer;
        WPARAM expected;
        std::int32_t key4;
        std::int32_t key5;
    };
    // The expected button is 6 (IDYES) both times: the answer 6 gives key 5 the value 1, and the
    // answer 7 (IDNO) gives 0.
    for (const Row& r : {Row{IDYES, 6, 6, 1}, Row{IDNO, 6, 7, 0}}) {
        SCOPED_TRACE(r.answer);
        m_host->m_strings = {{1, u"question"}, {2, u"title"}};
        m_host->m_int64 = {{3, 99}};
        m_host->m_int32.clear();
        Log().clear();
        bool callbackKeyGone = false;
        headless::SetMessageBoxHandler([&](const headless::BoxRecord& box) {
            EXPECT_EQ(box.text, u"question");
            EXPECT_EQ(box.caption, u"title");
            EXPECT_EQ(box.type, MB_YESNO | MB_ICONQUESTION);
            // Taken out early, key 3 is free for the next request, and the callback run afterwards
            // must be the 99 read before the box.
            callbackKeyGone = m_host->m_int64.count(3) == 0;
            // A new request written meanwhile changes nothing of this box.
            m_host->m_strings[1] = u"another";
            return r.answer;
        });
        EXPECT_EQ(Handle(0x8089, r.expected, MB_YESNO | MB_ICONQUESTION), 0);
        EXPECT_TRUE(callbackKeyGone) << "key 3 is taken out before the box shows";
        EXPECT_EQ(m_host->m_int32[4], r.key4);
        EXPECT_EQ(m_host->m_int32[5], r.key5);
        EXPECT_EQ(Log(), (std::vector<std::string>{"box callback 99"}));
    }

    // Any missing key: nothing shown, nothing written.
    for (int missing : {1, 2, 3}) {
        SCOPED_TRACE(missing);
        m_host->m_strings = {{1, u"q"}, {2, u"t"}};
        m_host->m_int64 = {{3, 0}};
        m_host->RemoveMapKey(missing);
        m_host->m_int32.clear();
        const std::size_t shown = headless::MessageBoxes().size();
        EXPECT_FALSE(m_handler->ShowScriptMessageBox(IDOK, MB_OK));
        EXPECT_TRUE(m_host->m_int32.empty());
        EXPECT_EQ(headless::MessageBoxes().size(), shown);
    }

    // Texts gone but a callback there: the callback still runs, so the
    // waiting script wakes.
    m_host->m_strings.clear();
    m_host->m_int64 = {{3, 77}};
    Log().clear();
    EXPECT_FALSE(m_handler->ShowScriptMessageBox(IDOK, MB_OK));
    EXPECT_EQ(Log(), (std::vector<std::string>{"box callback 77"}));
    // The key is used up on this path too, so the callback cannot run a second time for the same
    // request.
    EXPECT_EQ(m_host->m_int64.count(3), 0u);

    // Key 3 holding 0: no callback to run.
    headless::SetMessageBoxHandler(nullptr);
    m_host->m_strings = {{1, u"q"}, {2, u"t"}};
    m_host->m_int64 = {{3, 0}};
    Log().clear();
    headless::PushMessageBoxAnswer(IDOK);
    EXPECT_TRUE(m_handler->ShowScriptMessageBox(IDOK, MB_OK));
    EXPECT_EQ(m_host->m_int32[5], 1);
    EXPECT_TRUE(Log().empty());
}

TEST_F(MainWindowHandlerTest, TerminateStopsTheGameThreadBeforeTheHookAndTheWindow) {
    std::vector<std::string>& log = Log();
    smart_ptr<IWindowCallback> hook;
    // The hook writes to the host's list, which puts it in sequence with the thread calls. It runs
    // after "stop", when the game thread can no longer change what it works on.
    hook.Reset(new CountingCallback(log, "store global"));
    EXPECT_EQ(m_handler->SetTerminateCallback(hook), 1);
    EXPECT_EQ(Handle(0x8090), 0);
    // The whole list is compared, so it also shows that ending the game does not take the
    // game-thread lock.
    EXPECT_EQ(log, (std::vector<std::string>{"run flag off", "stop", "store global"}));
    EXPECT_EQ(m_host->m_output.m_lines.back(), u"Application terminate.");
    EXPECT_FALSE(IsWindow(Window()));
    MSG m;
    // GetMessageW returns 0 only for WM_QUIT.
    EXPECT_EQ(GetMessageW(&m), 0) << "the message loop ends";
}

// Goes through the ways a reload can end. Without a keyboard or a default map it fails; a missing
// or unnamed key file is no failure, since the default map is already in place by then.
TEST_F(MainWindowHandlerTest, KeySettings) {
    m_host->m_hasKeyboard = false;
    EXPECT_FALSE(m_handler->ReloadKeySettings());

    m_host->m_hasKeyboard = true;
    m_host->m_defaultKeysOk = false;
    EXPECT_FALSE(m_handler->ReloadKeySettings());

    m_host->m_defaultKeysOk = true;
    Log().clear();
    m_host->m_keyFile = u"";
    EXPECT_TRUE(m_handler->ReloadKeySettings()) << "no file keeps the built-in map";
    EXPECT_EQ(Log(), (std::vector<std::string>{"clear keys", "default keys"}));

    const std::filesystem::path folder =
        testcommon::ProcessTempDir("main_window_handler_test_") / "engine-handler-keys";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "keys.ini") << "[VirtualKey]\n";
    std::u16string folderText;
    // Widens the path byte by byte, which relies on the temporary folder having a plain ASCII
    // name.
    for (char c : folder.string())
        folderText += static_cast<char16_t>(c);
    m_host->m_dataFolder = folderText;
    m_host->m_keyFile = u"C:\\elsewhere\\keys.ini"; // only the file name is tried in the data folder
    Log().clear();
    EXPECT_EQ(Handle(0x8084), 0);
    // The defaults are set before the file is loaded, so the file's entries go on top of a
    // complete map.
    EXPECT_EQ(Log(), (std::vector<std::string>{"clear keys", "default keys", "load keys"}));

    // The game thread merges through the map while the user-interface thread
    // reloads it: every step of the rebuild runs under the map's lock.
    EXPECT_EQ(m_host->m_keyMapLockHeld, (std::vector<bool>(m_host->m_keyMapLockHeld.size(), true)));
    EXPECT_FALSE(m_host->m_keyMapLock.IsOwnedByCurrentThread()) << "released after the reload";

    // With no data folder the name is used as it stands. The file is not there, so the reload
    // stops after the defaults and still succeeds.
    m_host->m_dataFolder = u"";
    m_host->m_keyFile = folderText + u"/missing.ini";
    Log().clear();
    EXPECT_TRUE(m_handler->ReloadKeySettings());
    EXPECT_EQ(Log().back(), "default keys");
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowHandlerTest, SettingFilesThatAreNoSettingsTextAreNamed) {
    // Key and mouse settings both open here; random bytes and zeros are
    // still handed on (the defaults stay), but the file and why are told.
    const std::filesystem::path folder =
        testcommon::ProcessTempDir("main_window_handler_test_") / "engine-handler-bad-settings";
    std::filesystem::create_directories(folder);
    std::string random(2048, '\0');
    // A fixed seed gives the same bytes in each run. The arithmetic wraps at 32 bits and the top
    // byte is used: the first step gives 1178692198, whose top byte is 70.
    std::uint32_t state = 99;
    for (char& c : random) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const std::pair<const char*, std::string> files[] = {{"keys.ini", random}, {"mouse.ini", std::string(512, '\0')}};
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is opened below; binary mode keeps the bytes unchanged.
        std::ofstream(folder / name, std::ios::binary) << bytes;
        // Starts a new list for each file, so the count of one below cannot include the report
        // about the file before it.
        BeginProblemReports();
        CDiskFile file;
        std::u16string path;
        for (char c : (folder / name).string())
            path += static_cast<char16_t>(c);
        ASSERT_TRUE(m_handler->OpenSettingFile(path, file));
        // Starts at 1, so the 0 checked below must have been written by Seek. Moving by 0 from the
        // current position only reports where the file stands.
        std::uint64_t at = 1;
        ASSERT_TRUE(file.Seek(0, &at, platform::os::kFileCurrent));
        EXPECT_EQ(at, 0u) << "the reader starts at the beginning";
        const std::vector<std::u16string> told = ReportedProblems();
        ASSERT_EQ(told.size(), 1u);
        const std::string line(told[0].begin(), told[0].end());
        EXPECT_NE(line.find((folder / name).string()), std::string::npos) << line;
        EXPECT_NE(line.find("offset"), std::string::npos) << line;
    }
    // Clears the reports once more, so none of them is left for a later test.
    BeginProblemReports();
    std::filesystem::remove_all(folder);
}

TEST_F(MainWindowHandlerTest, ResolutionsAndUserSettings) {
    // Numbers 0 and 1 have the same size and both count; 3 is left out, so 4 shows that a gap does
    // not end the list.
    m_host->m_resolutions = {{0, {800, 600}}, {1, {800, 600}}, {2, {0, 600}}, {4, {1280, 720}}};
    EXPECT_TRUE(m_handler->HasResolution(0));
    EXPECT_TRUE(m_handler->HasResolution(1));
    EXPECT_FALSE(m_handler->HasResolution(2)) << "a zero width is not defined";
    EXPECT_FALSE(m_handler->HasResolution(3));
    EXPECT_TRUE(m_handler->HasResolution(4));
    EXPECT_FALSE(m_handler->HasResolution(5));
    EXPECT_FALSE(m_handler->HasResolution(-1));

    EXPECT_TRUE(m_handler->ReloadUserSettings());
    // The reload itself does not touch the device; it posts 0x8081, and the mode is compared and
    // applied when that message is handled. A failed reload posts nothing, so the present mode
    // stays.
    EXPECT_EQ(Posted(), (std::vector<std::uint32_t>{0x8081}));
    m_host->m_reloadOk = false;
    EXPECT_FALSE(m_handler->ReloadUserSettings());
    EXPECT_TRUE(Posted().empty());
}

} // namespace

namespace {

TEST_F(MainWindowHandlerTest, AnExposedOrResizedWindowAsksTheGameForAFreshFrame) {
    const struct {
        std::uint32_t message;
        int requests;
    } rows[] = {{WM_PAINT, 1}, {WM_SIZE, 1}, {WM_MOVE, 0}, {WM_CLOSE, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.message);
        // Only the difference is compared, so requests made while the window was set up or by
        // earlier rows do not count.
        const int before = m_host->m_frameRequests;
        Handle(r.message);
        // Throws away the 0x8091 that WM_CLOSE posts, so no exit question is left in the queue.
        Drain();
        EXPECT_EQ(m_host->m_frameRequests - before, r.requests);
    }
}

} // namespace
