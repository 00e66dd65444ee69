/*
 * Drives the window layer on its headless backend, with no display, and checks what comes out of
 * its queue, timers, boxes, modes, input state and frames. The fixture gives each case a freshly
 * shut down and reset layer with one class and one window, whose procedure logs to g_seen and then
 * hands on to DefWindowProcW. A case takes messages with PeekMessageW or GetMessageW and calls
 * DispatchMessageW when it wants the procedure to run, so queued and handled messages can be told
 * apart. The thread running the case is the window's thread; helper threads post, send or ask for
 * boxes and are joined before their results are compared.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

using namespace platform::window;

namespace {

// Has no lock: the procedure writes it on the window thread, and the cases read it there too.
std::vector<MSG> g_seen;
// What the procedure took last, for a thread that is not the window's.
std::atomic<std::uint32_t> g_lastDispatched{0};

// Logs before the default handling, so a message that DefWindowProcW causes in turn lands after
// its cause: WM_CLOSE first, then WM_DESTROY.
LRESULT RecordingProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    g_seen.push_back(MSG{window, message, wParam, lParam, 0, {}});
    g_lastDispatched = message;
    return DefWindowProcW(window, message, wParam, lParam);
}

class HeadlessLayerTest : public ::testing::Test {
protected:
    // The log is cleared before the window is made, so its first entry is the window's own
    // creation message. Shutting down first lets the class name and the single window be taken
    // anew in each case.
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        ShutdownWindowLayer();
        headless::Reset();
        g_seen.clear();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = u"LayerTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        m_window = CreateWindowExW(0, u"LayerTest", u"title", 0, 10, 20, 320, 240, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        ShutdownWindowLayer();
        headless::Reset();
    }
    // Takes messages off the queue without dispatching them, so the procedure does not see them
    // unless the caller passes them on. Peeking also lets the window thread run boxes that other
    // threads have asked for.
    std::vector<MSG> Drain() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m))
            out.push_back(m);
        return out;
    }
    HWND m_window = nullptr;
};

TEST_F(HeadlessLayerTest, OneWindowAndItsCreation) {
    ASSERT_FALSE(g_seen.empty());
    // Nothing has been pumped yet, so creation called the procedure directly.
    EXPECT_EQ(g_seen[0].message, WM_CREATE);
    // The class is known and the arguments are good; it is the window already there that makes
    // this fail.
    EXPECT_EQ(CreateWindowExW(0, u"LayerTest", u"again", 0, 0, 0, 10, 10, nullptr), nullptr);
    EXPECT_EQ(CreateWindowExW(0, u"Unknown", u"x", 0, 0, 0, 10, 10, nullptr), nullptr);
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"LayerTest";
    EXPECT_EQ(RegisterClassExW(wc), 0) << "a class name registers once";
    RECT r;
    ASSERT_TRUE(GetClientRect(m_window, &r));
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 240);
    RECT adjusted{5, 6, 7, 8};
    ASSERT_TRUE(AdjustWindowRectEx(&adjusted, WS_CAPTION, true, 0));
    EXPECT_EQ(adjusted.left, 5) << "frames belong to the window manager";
    EXPECT_EQ(adjusted.bottom, 8);
    ASSERT_TRUE(SetWindowTextW(m_window, u"new title"));
    EXPECT_EQ(headless::Window().title, u"new title");
}

TEST_F(HeadlessLayerTest, PostedMessagesFromOtherThreadsKeepTheirOrder) {
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i)
            PostMessageW(m_window, WM_USER, static_cast<WPARAM>(i), 0);
        // Called on the poster's thread, yet it ends the window thread's loop. It queues behind
        // the 100 posts, so none of them can be left over when the loop stops.
        PostQuitMessage(9);
    });
    std::vector<WPARAM> got;
    MSG m;
    // The 0 that ends the loop comes with WM_QUIT, which is still written to m; that is why
    // m.wParam can be read after the loop.
    while (GetMessageW(&m) != 0) {
        if (m.message == WM_USER)
            got.push_back(m.wParam);
    }
    poster.join();
    EXPECT_EQ(m.wParam, 9u) << "WM_QUIT carries the exit code";
    ASSERT_EQ(got.size(), 100u);
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], i);
    // The address of a local stands for a handle the layer never gave out.
    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(&got), WM_USER, 0, 0)) << "a stranger's handle is refused";
}

// Another thread's SendMessageW posts: it neither runs the procedure on that
// thread nor waits for the window thread, which may be waiting for it.
TEST_F(HeadlessLayerTest, MessagesSentFromOtherThreadsArePostedWithoutWaiting) {
    // Messages left from creating the window would otherwise mix with the two expected below.
    Drain();
    g_seen.clear();
    const std::thread::id ui = std::this_thread::get_id();
    std::vector<std::uint32_t> hooked;
    // The hook has run for both sends by the time the sender is joined, while the window thread
    // has taken nothing. The join also makes reading the plain vector sound.
    headless::SetCrossThreadSendHook([&](std::uint32_t message) { hooked.push_back(message); });
    std::thread sender([&] {
        EXPECT_TRUE(UpdateWindow(m_window));
        // The result is 0 because no procedure has run yet that could give another.
        EXPECT_EQ(SendMessageW(m_window, WM_APP + 3, 4, 5), 0);
    });
    // Joined before anything is pumped: a send that waited for the window thread would hang here.
    sender.join();
    EXPECT_TRUE(g_seen.empty()) << "the procedure ran on the sending thread";
    // UpdateWindow from another thread counts as a send of WM_PAINT and keeps its place before the
    // later message.
    EXPECT_EQ(hooked, (std::vector<std::uint32_t>{WM_PAINT, WM_APP + 3}));
    std::vector<std::uint32_t> taken;
    for (const MSG& m : Drain()) {
        taken.push_back(m.message);
        DispatchMessageW(&m);
    }
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{WM_PAINT, WM_APP + 3}));
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].wParam, 4u);
    EXPECT_EQ(std::this_thread::get_id(), ui);
    // The window thread's own sends still run at once.
    EXPECT_EQ(SendMessageW(m_window, WM_APP + 4, 0, 0), 0);
    EXPECT_EQ(g_seen.size(), 3u);
}

// Two dispatches are needed: the default handling of SC_CLOSE queues WM_CLOSE, and the default
// handling of that destroys the window.
TEST_F(HeadlessLayerTest, CloseDestroysThroughTheDefaultProcedure) {
    PostMessageW(m_window, WM_SYSCOMMAND, SC_CLOSE, 0);
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m));
    DispatchMessageW(&m);
    ASSERT_TRUE(PeekMessageW(&m));
    EXPECT_EQ(m.message, WM_CLOSE);
    DispatchMessageW(&m);
    EXPECT_FALSE(IsWindow(m_window));
    // WM_DESTROY was sent while WM_CLOSE was being dispatched, so it is logged last without
    // another peek.
    EXPECT_EQ(g_seen.back().message, WM_DESTROY);
    EXPECT_FALSE(headless::Window().exists);
}

TEST_F(HeadlessLayerTest, TimersTickUntilKilled) {
    ASSERT_EQ(SetTimer(m_window, 77, 20), 77u);
    MSG m;
    for (int tick = 0; tick < 2; ++tick) {
        // Blocks until the next tick; 1 means a message other than WM_QUIT.
        ASSERT_EQ(GetMessageW(&m), 1);
        EXPECT_EQ(m.message, WM_TIMER);
        EXPECT_EQ(m.wParam, 77u);
    }
    EXPECT_TRUE(KillTimer(m_window, 77));
    EXPECT_FALSE(KillTimer(m_window, 77));
    // Two periods of 20 ms: a timer still running would have left a tick by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_TRUE(Drain().empty());
    // An id of 0 is refused, since 0 is also the result that reports failure.
    EXPECT_EQ(SetTimer(m_window, 0, 20), 0u);
}

TEST_F(HeadlessLayerTest, AcceleratorsTranslateOnlyMatchingKeys) {
    // The modifiers must match both ways: Enter without Alt misses the first entry, and Alt with
    // Print Screen misses the second, which does not name FALT.
    const ACCEL entries[] = {{FVIRTKEY | FALT, VK_RETURN, 0x2002}, {FVIRTKEY, VK_SNAPSHOT, 0x2001}};
    HACCEL table = CreateAcceleratorTableW(entries, 2);
    ASSERT_NE(table, nullptr);
    // Bit 29 of a key message's lParam says that Alt is held.
    const LPARAM alt = LPARAM{1} << 29;
    struct Row {
        std::uint32_t message;
        WPARAM key;
        LPARAM lParam;
        WPARAM command; // 0: not translated
    };
    // A command holds the entry's id in its low word and 1 in its high word, the mark of an
    // accelerator: Alt+Enter gives 0x12002. Releasing the key gives nothing.
    const Row rows[] = {
        {WM_SYSKEYDOWN, VK_RETURN, alt, (WPARAM{1} << 16) | 0x2002},
        {WM_KEYDOWN, VK_RETURN, 0, 0},
        {WM_SYSKEYUP, VK_RETURN, alt, 0},
        {WM_KEYDOWN, VK_SNAPSHOT, 0, (WPARAM{1} << 16) | 0x2001},
        {WM_SYSKEYDOWN, VK_SNAPSHOT, alt, 0},
        {WM_KEYDOWN, 'A', 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        g_seen.clear();
        const MSG m{m_window, r.message, r.key, r.lParam, 0, {}};
        EXPECT_EQ(TranslateAcceleratorW(m_window, table, &m), r.command != 0);
        if (r.command != 0) {
            // The command is sent rather than posted, so it is in the log with no pumping.
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].message, WM_COMMAND);
            EXPECT_EQ(g_seen[0].wParam, r.command);
        } else {
            EXPECT_TRUE(g_seen.empty());
        }
    }
    DestroyAcceleratorTable(table);
    EXPECT_EQ(CreateAcceleratorTableW(entries, 0), nullptr);
}

TEST_F(HeadlessLayerTest, BoxesFromOtherThreadsRunOnTheWindowThread) {
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id shownOn;
    // The handler's result becomes the box's answer. IDNO is not what a plain MB_YESNO box gives
    // by default, so it shows that the handler was asked.
    headless::SetMessageBoxHandler([&](const headless::BoxRecord& box) {
        shownOn = std::this_thread::get_id();
        return box.type == MB_YESNO ? IDNO : IDOK;
    });
    std::atomic<std::int32_t> answer{-1};
    std::thread asker([&] { answer = MessageBoxW(m_window, u"from the game thread", u"caption", MB_YESNO); });
    // The asker is blocked until the window thread pumps, so joining it before this loop would
    // hang. No button has the value -1, which serves as "not answered yet".
    while (answer == -1) {
        Drain();
        std::this_thread::yield();
    }
    asker.join();
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(shownOn, ui);
    const auto boxes = headless::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"from the game thread");
    EXPECT_EQ(boxes[0].owner, m_window);
}

TEST_F(HeadlessLayerTest, AWindowThreadThatWaitsStillRunsTheBoxesOthersAsk) {
    headless::PushMessageBoxAnswer(IDYES);
    std::atomic<bool> servedElsewhere{true};
    std::atomic<std::int32_t> answer{-1};
    std::thread asker([&] {
        // Starts as true and must come back false: a thread that does not own the window cannot
        // serve requests.
        servedElsewhere = ServeWindowRequests(0);
        answer = MessageBoxW(m_window, u"while the window thread waits", u"caption", MB_YESNO);
    });
    // What a window thread does while it waits for another thread to end.
    while (answer == -1)
        ASSERT_TRUE(ServeWindowRequests(10));
    asker.join();
    EXPECT_FALSE(servedElsewhere) << "only the window thread runs the boxes";
    EXPECT_EQ(answer, IDYES);
}

// A box the window thread shows for itself is modal: the window's loop goes
// on while it is up, so what is posted (graph notices, the game thread's
// requests) still reaches the window, while input from the system does not.
TEST_F(HeadlessLayerTest, TheWindowThreadsOwnBoxLeavesItsLoopRunning) {
    Drain();
    g_seen.clear();
    // Polls the last dispatched message, for at most 10 seconds, so a stalled loop fails the case
    // instead of hanging it. Just the latest message is kept, so each wait must be for the last
    // one posted.
    const auto waitFor = [](std::uint32_t message) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (g_lastDispatched.load() != message && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return g_lastDispatched.load() == message;
    };
    std::atomic<bool> postedArrived{false};
    std::atomic<bool> laterArrived{false};
    // The handler sleeps without pumping, so its waits can succeed only if the window's messages
    // are dispatched on another thread while the box is up.
    headless::SetMessageBoxHandler([&](const headless::BoxRecord&) {
        postedArrived = waitFor(WM_APP + 7);
        // A key the player presses meanwhile, then a notice after it.
        headless::PostAtFrame(0, WM_KEYDOWN, 'Z', 1);
        // Queued after the key, so once this notice has arrived the loop has already gone past the
        // key.
        headless::PostAtFrame(0, WM_APP + 8, 0, 0);
        laterArrived = waitFor(WM_APP + 8);
        PostQuitMessage(3);
        PostMessageW(m_window, WM_APP + 9, 0, 0);
        // Posted after the quit: waiting for it keeps the box up until the loop has met the quit
        // and gone on.
        waitFor(WM_APP + 9);
        return IDNO;
    });
    ASSERT_TRUE(PostMessageW(m_window, WM_APP + 7, 0, 0));
    EXPECT_EQ(MessageBoxW(m_window, u"go on?", u"caption", MB_YESNO), IDNO);
    EXPECT_TRUE(postedArrived) << "the posted message waited for the box";
    EXPECT_TRUE(laterArrived);
    const std::vector<MSG> after = Drain();
    ASSERT_FALSE(after.empty()) << "a quit asked while the box was up is kept";
    EXPECT_EQ(after[0].message, WM_QUIT);
    EXPECT_EQ(after[0].wParam, 3u);
    // The leftovers are dispatched too, so a key merely held back until the box closed would also
    // show in the log.
    for (const MSG& m : after)
        DispatchMessageW(&m);
    for (const MSG& m : g_seen)
        EXPECT_NE(m.message, WM_KEYDOWN) << "the window took input while its box was up";
}

TEST_F(HeadlessLayerTest, ScriptedAnswersThenDefaultButtons) {
    headless::PushMessageBoxAnswer(IDRETRY);
    EXPECT_EQ(MessageBoxW(nullptr, u"a", u"b", MB_RETRYCANCEL), IDRETRY);
    // The one scripted answer is used up and no handler is set, so the default button decides. It
    // is counted along the box's buttons: Yes, No, Cancel with MB_DEFBUTTON3 gives IDCANCEL.
    const struct {
        std::uint32_t type;
        std::int32_t answer;
    } defaults[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
    };
    for (const auto& d : defaults)
        EXPECT_EQ(MessageBoxW(nullptr, u"text", u"caption", d.type), d.answer) << d.type;
}

TEST_F(HeadlessLayerTest, DisplayModes) {
    DEVMODEW mode{};
    ASSERT_TRUE(EnumDisplaySettingsW(ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1920u);
    EXPECT_EQ(mode.dmPelsHeight, 1080u);
    EXPECT_EQ(mode.dmBitsPerPel, 32u);
    EXPECT_EQ(mode.dmDisplayFrequency, 60u);
    // The default list holds a single mode, so index 1 is already past its end.
    EXPECT_FALSE(EnumDisplaySettingsW(1, &mode));

    // The last argument is the index of the current mode: 1 picks 1366 by 768.
    headless::SetDisplayModes({{640, 480, 32, 60}, {1366, 768, 32, 60}, {800, 600, 16, 75}}, 1);
    ASSERT_TRUE(EnumDisplaySettingsW(2, &mode));
    EXPECT_EQ(mode.dmBitsPerPel, 16u);
    EXPECT_EQ(mode.dmDisplayFrequency, 75u);
    ASSERT_TRUE(EnumDisplaySettingsW(ENUM_REGISTRY_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPelsWidth, 1366u) << "the registry mode is the current one";
    EXPECT_FALSE(EnumDisplaySettingsW(3, &mode));
    // The special values are -1 for the current and -2 for the registry mode; -3 is neither an
    // index nor one of them.
    EXPECT_FALSE(EnumDisplaySettingsW(-3, &mode));
    EXPECT_FALSE(EnumDisplaySettingsW(0, nullptr));
    headless::SetDisplayModes({}, 0);
    EXPECT_FALSE(EnumDisplaySettingsW(ENUM_CURRENT_SETTINGS, &mode));
}

TEST_F(HeadlessLayerTest, CursorPointerLeaveClipboardAndFrames) {
    // Each call returns the display count after its change. It starts at 0, so two hides and two
    // shows give -1, -2, -1, 0.
    EXPECT_EQ(ShowCursor(false), -1);
    EXPECT_EQ(ShowCursor(false), -2);
    EXPECT_EQ(ShowCursor(true), -1);
    EXPECT_EQ(ShowCursor(true), 0);

    // The fixture puts the window at 10, 20, so client point 15, 25 is 25, 45 on the screen.
    headless::SetPointer(15, 25, true);
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 25) << "screen position: the window's origin plus the client point";
    EXPECT_EQ(p.y, 45);
    headless::SetPointer(400, 25, false);
    EXPECT_TRUE(Drain().empty()) << "no leave without tracking";
    headless::SetPointer(15, 25, true);
    ASSERT_TRUE(TrackMouseLeave(m_window));
    headless::SetPointer(-1, 25, false);
    std::vector<MSG> got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);
    // Coming back in does not renew the tracking request that the first leave used up.
    headless::SetPointer(15, 25, true);
    headless::SetPointer(-1, 25, false);
    EXPECT_TRUE(Drain().empty()) << "one leave per tracking request";

    ASSERT_TRUE(SetClipboardText(u"日本語 text"));
    EXPECT_EQ(GetClipboardText(), u"日本語 text");

    // Two rows of two pixels at a pitch of three: the third value of each row is padding and must
    // not reach the record.
    const std::uint32_t pixels[] = {1, 2, 0xDEAD, 3, 4, 0xBEEF};
    PresentFrame(pixels, 2, 2, 3);
    PresentFrame(pixels, 3, 1, 2); // a pitch below the width is refused
    EXPECT_EQ(headless::FrameCount(), 1u);
    const headless::FrameRecord frame = headless::LastFrame();
    EXPECT_EQ(frame.width, 2u);
    EXPECT_EQ(frame.pixels, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

// The window keeps its frame store from frame to frame and across a reset
// of the records; every frame still reads back packed at its own size.
TEST_F(HeadlessLayerTest, FramesOfEverySizeReadBackPackedWhateverTheStoreHolds) {
    // Three rows at a pitch of four, and below two rows at a pitch of three; the values from 0xAA
    // to 0xEE are padding.
    const std::vector<std::uint32_t> big = {1, 2, 3, 0xAA, 4, 5, 6, 0xBB, 7, 8, 9, 0xCC};
    const std::vector<std::uint32_t> small = {10, 11, 0xDD, 12, 13, 0xEE};
    struct Case {
        const char* name;
        std::uint32_t reserveWidth, reserveHeight; // 0: no reserve before
        bool resetBefore;
        bool banded; // copied a row a band, the last band first
    };
    // The cases run on one window, so apart from the first each meets the store that the frames
    // before it left.
    const Case cases[] = {
        {"no reserve", 0, 0, false, false},
        {"reserved for the big frame", 3, 3, false, false},
        {"reserved smaller than the big frame", 1, 1, false, false},
        {"after a reset", 0, 0, true, false},
        {"in bands", 0, 0, false, true},
        {"in bands after a reset", 0, 0, true, true},
    };
    // Hands out half-open row ranges from the bottom up: three rows give (2, 3), (1, 2), (0, 1).
    // Testing y > 0 and using y - 1 keeps the unsigned counter from wrapping.
    const RowBands lastFirst = [](std::uint32_t rows, const std::function<void(std::uint32_t, std::uint32_t)>& work) {
        for (std::uint32_t y = rows; y > 0; --y)
            work(y - 1, y);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.resetBefore)
            headless::Reset();
        if (c.reserveWidth != 0)
            ReserveFrames(c.reserveWidth, c.reserveHeight);
        if (c.resetBefore) {
            EXPECT_TRUE(headless::LastFrame().pixels.empty());
        }
        const RowBands* bands = c.banded ? &lastFirst : nullptr;
        PresentFrame(big.data(), 3, 3, 4, true, bands);
        headless::FrameRecord frame = headless::LastFrame();
        EXPECT_EQ(frame.width, 3u);
        EXPECT_EQ(frame.height, 3u);
        EXPECT_TRUE(frame.letterbox);
        EXPECT_EQ(frame.pixels, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        // Smaller than the frame just stored: four pixels must come back, with none of the nine
        // before them.
        PresentFrame(small.data(), 2, 2, 3, false, bands);
        frame = headless::LastFrame();
        EXPECT_EQ(frame.width, 2u);
        EXPECT_EQ(frame.height, 2u);
        EXPECT_FALSE(frame.letterbox);
        EXPECT_EQ(frame.pixels, (std::vector<std::uint32_t>{10, 11, 12, 13}));
    }
    headless::Reset();
    const headless::FrameRecord none = headless::LastFrame();
    EXPECT_EQ(none.width, 0u);
    EXPECT_TRUE(none.pixels.empty());
    ReserveFrames(0, 5); // nothing to make room for
    EXPECT_TRUE(headless::LastFrame().pixels.empty());
}

TEST_F(HeadlessLayerTest, ShowingAsksWhetherTheScreenSaverMayRun) {
    g_seen.clear();
    // The question is sent during the call, so it is logged without pumping. The procedure passes
    // it to the default handling, which allows the screen saver.
    ShowWindow(m_window, SW_SHOWNORMAL);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].message, WM_SYSCOMMAND);
    EXPECT_EQ(g_seen[0].wParam, SC_SCREENSAVE);
    EXPECT_TRUE(headless::Window().screenSaverAllowed);
    g_seen.clear();
    ShowWindow(m_window, SW_SHOWNORMAL);
    EXPECT_TRUE(g_seen.empty()) << "only when it becomes visible";
}

// Needs no window, so it does without the fixture. The order of the two calls matters: the first
// one settles the backend and the second must not change it.
TEST(BackendTest, ChoiceIsMadeOnceFromTheOption) {
    // Asked explicitly for headless: no display is probed.
    EXPECT_EQ(platform::ChooseBackend(u"game.exe --backend=headless --other"), platform::Backend::Headless);
    EXPECT_EQ(platform::ChooseBackend(u"--backend=sdl"), platform::Backend::Headless) << "later calls keep it";
    EXPECT_EQ(platform::GetBackend(), platform::Backend::Headless);
}

} // namespace
