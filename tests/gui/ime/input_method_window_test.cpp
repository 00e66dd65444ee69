/*
 * Tests how CImeInputWindow turns keyboard, timer and IME messages into calls on a text input
 * sink. The injection functions of the headless IME queue messages; Pump dispatches them through
 * ImeWindowTestProc into HandleMessage, and the sink's recorded lines and the IME's own record are
 * then compared. Send skips the queue and shows HandleMessage's result, where 0 means the message
 * was consumed and 1 that it goes on to default handling. The later tests add a second thread, the
 * input area manager with its delayed replay, and SDL's key translation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/ime/input_method_window.h"
#include "input/area/input_area.h"
#include "input/area/input_area_manager.h"
#include "platform/backend.h"
#include "platform/ime/headless.h"
#include "platform/window/headless.h"
#include "platform/window/sdl/sdl_events.h"

using namespace platform::window;
using namespace platform::ime;
namespace imeh = platform::ime::headless;

namespace {

// Writes each call down as one line.
class CRecordingSink : public CNullTextInputSink {
public:
    bool OnChar(char16_t c) override { return Add(u"char " + std::u16string(1, c)); }
    bool OnString(const char16_t* text) override { return Add(u"string " + std::u16string(text ? text : u"(null)")); }
    bool OnComposition(const char16_t* text, const std::uint8_t* attributes) override {
        if (text != nullptr && attributes != nullptr) {
            // The copy's length bounds the read of attributes, which carries no length of its own.
            const std::u16string t = text;
            // Exactly one byte per character is readable.
            lastAttributes.assign(attributes, attributes + t.size());
        }
        Add(u"composition " + std::u16string(text ? text : u"(null)"));
        // The answer tells the window whether the target draws the composition itself. On false
        // the window positions the IME's own composition window instead.
        return showsComposition;
    }
    bool OnCaretTimer() override { return Add(u"blink"); }
    bool OnReturn() override { return Add(u"enter"); }
    bool OnBackspace() override { return Add(u"backspace"); }
    bool OnDelete() override { return Add(u"delete"); }
    bool OnHome() override { return Add(u"home"); }
    bool OnEnd() override { return Add(u"end"); }
    bool OnUp() override { return Add(u"up"); }
    bool OnDown() override { return Add(u"down"); }
    bool OnRight() override { return Add(u"right"); }
    bool OnLeft() override { return Add(u"left"); }

    std::vector<std::u16string> calls;
    std::vector<std::uint8_t> lastAttributes;
    bool showsComposition = false;

private:
    // Returns false so that the one-line handlers above can record and answer in a single
    // expression; OnComposition ignores it and gives its own answer.
    bool Add(const std::u16string& line) {
        calls.push_back(line);
        return false;
    }
};

// Links the plain window procedure to the object under test. It is borrowed, so it must be set to
// null before that object is destroyed.
CImeInputWindow* g_imeTestWindow = nullptr;

LRESULT ImeWindowTestProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    // While the pointer is null, as during CreateWindowExW in SetUp, messages get default
    // handling. A result of 0 ends the message here.
    if (g_imeTestWindow != nullptr && g_imeTestWindow->HandleMessage(window, message, wParam, lParam) == 0)
        return 0;
    return DefWindowProcW(window, message, wParam, lParam);
}

class ImeInputWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        ShutdownWindowLayer();
        platform::window::headless::Reset();
        imeh::Reset();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = ImeWindowTestProc;
        wc.lpszClassName = u"ImeWindowTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        // The origin (100, 50) is deliberately not zero: it makes client and screen coordinates
        // differ, so a missing conversion shows up.
        m_hwnd = CreateWindowExW(0, u"ImeWindowTest", u"ime", 0, 100, 50, 320, 240, nullptr);
        ASSERT_NE(m_hwnd, nullptr);
        m_ime = std::make_unique<CImeInputWindow>();
        m_ime->SetWindow(m_hwnd);
        m_ime->SetTarget(&m_sink);
        g_imeTestWindow = m_ime.get();
    }
    void TearDown() override {
        // The window outlives the object and may still receive messages while the layer shuts
        // down, so the procedure is cut off first.
        g_imeTestWindow = nullptr;
        m_ime.reset();
        ShutdownWindowLayer();
        imeh::Reset();
    }
    // Dispatches what is queued (timers are not waited for).
    void Pump() {
        MSG m;
        while (PeekMessageW(&m)) {
            // Timer messages are taken off the queue but not dispatched, otherwise a blink falling
            // due could slip into the recorded calls.
            if (m.message == WM_TIMER)
                continue;
            DispatchMessageW(&m);
        }
    }
    LRESULT Send(std::uint32_t message, WPARAM wParam, LPARAM lParam = 0) {
        return m_ime->HandleMessage(m_hwnd, message, wParam, lParam);
    }
    // Pumping delivers the notice that the IME has opened, so IsImeOpen() is up to date before a
    // test begins. Clearing afterwards makes each test's list start empty.
    void Enable() {
        m_ime->EnableInput(true);
        Pump();
        m_sink.calls.clear();
    }

    HWND m_hwnd = nullptr;
    std::unique_ptr<CImeInputWindow> m_ime;
    CRecordingSink m_sink;
};

TEST_F(ImeInputWindowTest, DisabledPassesEverythingAndKeepsTheImeClosed) {
    EXPECT_FALSE(m_ime->IsInputEnabled());
    EXPECT_EQ(Send(WM_CHAR, 'a'), 1);
    EXPECT_EQ(Send(WM_KEYDOWN, VK_RETURN), 1);
    EXPECT_TRUE(m_sink.calls.empty());
    imeh::InjectOpenChange(true); // the user switches the IME on
    Pump();
    EXPECT_FALSE(imeh::Record().open) << "undone at once";
    // Each input context fetched while closing the IME again must have been released.
    EXPECT_EQ(imeh::Record().contextsHeld, 0);
}

TEST_F(ImeInputWindowTest, EnablingOpensFullWidthHiraganaAndStartsOneBlinkTimer) {
    m_ime->SetCaretBlink(nullptr, 500);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), 0u) << "no timer while disabled";
    m_ime->EnableInput(true);
    const std::uintptr_t id = m_ime->GetBlinkTimerId();
    // The timer's id is the object's own address, which keeps it apart from the timers of other
    // objects on the same window.
    EXPECT_EQ(id, reinterpret_cast<std::uintptr_t>(m_ime.get()));
    // Enabling twice must not start a second timer or open the IME again; the single open change
    // below confirms the latter.
    m_ime->EnableInput(true);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), id);
    auto record = imeh::Record();
    EXPECT_TRUE(record.open);
    EXPECT_EQ(record.conversion, IME_CMODE_NATIVE | IME_CMODE_FULLSHAPE);
    EXPECT_EQ(record.sentence, 8u);
    EXPECT_EQ(record.openChanges, 1u);
    EXPECT_FALSE(m_ime->IsImeOpen()) << "known once the notice arrives";
    // Set before the pump, because the status window is placed when the open notice is handled.
    // Client (3, 4) plus the window origin (100, 50) gives (103, 54).
    const POINT candidate{3, 4};
    m_ime->SetCandidatePosition(&candidate);
    Pump();
    EXPECT_TRUE(m_ime->IsImeOpen());
    record = imeh::Record();
    EXPECT_EQ(record.statusPosition.x, 103) << "status window in screen coordinates";
    EXPECT_EQ(record.statusPosition.y, 54);

    EXPECT_EQ(Send(WM_TIMER, id), 0);
    // A timer with another id is passed on and produces no blink.
    EXPECT_EQ(Send(WM_TIMER, id + 1), 1);
    EXPECT_EQ(m_sink.calls, std::vector<std::u16string>{u"blink"});

    m_ime->EnableInput(false);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), 0u);
    // KillTimer fails when no timer has this id, which proves that disabling really removed it.
    EXPECT_FALSE(KillTimer(m_hwnd, id)) << "already stopped";
    EXPECT_FALSE(imeh::Record().open);
}

TEST_F(ImeInputWindowTest, SentenceModeIsKeptWhenSet) {
    HIMC context = ImmGetContext(m_hwnd);
    // Sets a sentence mode of 1 before enabling. Enabling leaves it alone, whereas the fresh
    // context in the test above ended up with 8.
    ImmSetConversionStatus(context, 0, 1);
    ImmReleaseContext(m_hwnd, context);
    m_ime->EnableInput(true);
    EXPECT_EQ(imeh::Record().sentence, 1u);
}

TEST_F(ImeInputWindowTest, CommittedTextIsDeliveredOnceAtTheEnd) {
    Enable();
    // One attribute per character: three characters, three bytes.
    ASSERT_TRUE(imeh::InjectComposition(u"かんじ", {ATTR_INPUT, ATTR_TARGET_CONVERTED, ATTR_CONVERTED}));
    Pump();
    EXPECT_EQ(m_ime->GetCompositionString(), u"かんじ");
    EXPECT_EQ(m_sink.lastAttributes, (std::vector<std::uint8_t>{ATTR_INPUT, ATTR_TARGET_CONVERTED, ATTR_CONVERTED}));
    EXPECT_NE(m_ime->GetFlags() & CImeInputWindow::kComposing, 0u);
    // The target does not show it: the IME's window is placed.
    POINT at{40, 60};
    m_ime->SetCompositionPosition(&at);
    // The position is applied when a composition message is handled, so the same text is injected
    // again.
    imeh::InjectComposition(u"かんじ");
    Pump();
    EXPECT_EQ(imeh::Record().compositionForm.ptCurrentPos.x, 40);
    EXPECT_EQ(imeh::Record().compositionForm.dwStyle, CFS_POINT);
    m_sink.calls.clear();

    ASSERT_TRUE(imeh::InjectResult(u"かんじ"));
    // The first message is handled by hand to look at the state between it and the ones that
    // follow. It ends the displayed composition, but the text is held back until the rest is
    // pumped.
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m));
    ASSERT_EQ(m.message, WM_IME_COMPOSITION);
    // The 0 matters: if this message went on to DefWindowProcW, Windows would make characters of
    // the result and the text could arrive twice.
    EXPECT_EQ(m_ime->HandleMessage(m.hwnd, m.message, m.wParam, m.lParam), 0);
    EXPECT_EQ(m_sink.calls, std::vector<std::u16string>{u"composition (null)"}) << "nothing committed yet";
    EXPECT_TRUE(m_ime->GetCompositionString().empty());
    Pump();
    const std::vector<std::u16string> expected{u"composition (null)", u"string かんじ"};
    EXPECT_EQ(m_sink.calls, expected);
    EXPECT_EQ(m_ime->GetFlags() & CImeInputWindow::kComposing, 0u);
    // No characters were made of the result.
    Pump();
    EXPECT_EQ(m_sink.calls, expected);
}

// The IME may report a different number of attribute bytes than characters;
// the target reads exactly one per character.
TEST_F(ImeInputWindowTest, AttributesAreBoundedByTheComposition) {
    Enable();
    // A short report is filled up with ATTR_INPUT, so 1 byte for 3 characters becomes 3. A long
    // one is cut, so 7 bytes become the first 3.
    const struct {
        std::vector<std::uint8_t> reported;
        std::vector<std::uint8_t> seen;
    } cases[] = {
        {{ATTR_CONVERTED}, {ATTR_CONVERTED, ATTR_INPUT, ATTR_INPUT}},
        {{1, 2, 3, 1, 2, 3, 1}, {1, 2, 3}},
        {{2, 2, 2}, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        m_sink.lastAttributes.clear();
        ASSERT_TRUE(imeh::InjectComposition(u"かんじ", c.reported));
        Pump();
        EXPECT_EQ(m_sink.lastAttributes, c.seen);
    }
}

TEST_F(ImeInputWindowTest, EnterGoesToTheImeWhileComposing) {
    Enable();
    imeh::InjectComposition(u"か");
    Pump();
    m_sink.calls.clear();
    // While composing, Return accepts the text in the IME. It is passed on, and the target must
    // not see it as its own enter. Once the result has been delivered, the same key reaches the
    // target.
    EXPECT_EQ(Send(WM_KEYDOWN, VK_RETURN), 1);
    EXPECT_TRUE(m_sink.calls.empty());
    imeh::InjectResult(u"か");
    Pump();
    m_sink.calls.clear();
    Send(WM_KEYDOWN, VK_RETURN);
    EXPECT_EQ(m_sink.calls, std::vector<std::u16string>{u"enter"});
}

TEST_F(ImeInputWindowTest, EmptiedCompositionEndsComposingAndPlacesTheWindow) {
    Enable();
    POINT at{7, 9};
    m_ime->SetCompositionPosition(&at);
    imeh::InjectComposition(u"か");
    Pump();
    // Counted from here, so the composition's own placement is not included in the comparison
    // below.
    const std::uint32_t placed = imeh::Record().compositionFormCount;
    m_sink.calls.clear();
    ASSERT_TRUE(imeh::InjectCancel());
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m));
    // Only the first message of the cancellation is handled, which ties the one extra placement to
    // the moment the composition becomes empty. Anything left in the queue is pumped with the next
    // composition.
    EXPECT_EQ(m_ime->HandleMessage(m.hwnd, m.message, m.wParam, m.lParam), 0);
    EXPECT_EQ(m_ime->GetFlags() & CImeInputWindow::kComposing, 0u);
    EXPECT_EQ(imeh::Record().compositionFormCount, placed + 1);
    // A target that shows compositions itself: no window is placed.
    m_sink.showsComposition = true;
    imeh::InjectComposition(u"か");
    Pump();
    imeh::InjectCancel();
    Pump();
    // Neither the new composition nor its cancellation added a placement, as the target answered
    // true to both.
    EXPECT_EQ(imeh::Record().compositionFormCount, placed + 1);
}

TEST_F(ImeInputWindowTest, KeysAndModifiers) {
    Enable();
    // A null call marks a key that must leave the target untouched. Editing keys also return 1:
    // the target is told, and default handling still follows.
    const struct {
        std::uint16_t key;
        const char16_t* call;
    } keys[] = {{VK_BACK, u"backspace"}, {VK_RETURN, u"enter"}, {VK_END, u"end"},     {VK_HOME, u"home"},
                {VK_LEFT, u"left"},      {VK_UP, u"up"},        {VK_RIGHT, u"right"}, {VK_DOWN, u"down"},
                {VK_DELETE, u"delete"},  {VK_ESCAPE, nullptr},  {'A', nullptr}};
    for (const auto& k : keys) {
        m_sink.calls.clear();
        EXPECT_EQ(Send(WM_KEYDOWN, k.key), 1);
        if (k.call != nullptr)
            EXPECT_EQ(m_sink.calls, std::vector<std::u16string>{k.call});
        else
            EXPECT_TRUE(m_sink.calls.empty());
    }
    // The modifier state is built from key messages alone, so each press needs its release. Each
    // modifier is tracked separately: letting go of Shift leaves Control down.
    Send(WM_KEYDOWN, VK_SHIFT);
    EXPECT_TRUE(m_ime->IsShiftDown());
    Send(WM_KEYDOWN, VK_CONTROL);
    Send(WM_KEYDOWN, VK_MENU);
    EXPECT_TRUE(m_ime->IsControlDown());
    EXPECT_TRUE(m_ime->IsAltDown());
    Send(WM_KEYUP, VK_SHIFT);
    EXPECT_FALSE(m_ime->IsShiftDown());
    EXPECT_TRUE(m_ime->IsControlDown());
    Send(WM_KEYUP, VK_CONTROL);
    Send(WM_KEYUP, VK_MENU);
    EXPECT_FALSE(m_ime->IsControlDown());
    EXPECT_FALSE(m_ime->IsAltDown());
}

TEST_F(ImeInputWindowTest, TypedCharactersWhileTheImeIsClosed) {
    Enable();
    // The IME is closed through its context, as if from outside the object; the pump brings the
    // notice that updates IsImeOpen().
    HIMC context = ImmGetContext(m_hwnd);
    ImmSetOpenStatus(context, false);
    ImmReleaseContext(m_hwnd, context);
    Pump();
    ASSERT_FALSE(m_ime->IsImeOpen());
    // The values sit on both sides of the edges of three accepted ranges: 0x20 to 0x7E, 0xA1 to
    // 0xDF and 0xFF61 to 0xFF9F. So 0x7E is taken while 0x7F is not, and 0xDF is taken while 0xE0
    // is not.
    const struct {
        char16_t c;
        bool taken;
    } cases[] = {{0x1F, false},  {0x20, true},   {u'~', true},   {0x7F, false},  {0xA0, false},
                 {0xA1, true},   {0xDF, true},   {0xE0, false},  {u'あ', false}, {0xFF60, false},
                 {0xFF61, true}, {0xFF9F, true}, {0xFFA0, false}};
    for (const auto& c : cases) {
        m_sink.calls.clear();
        // The result is 1 for taken and refused characters alike, so the number of recorded calls
        // is what tells them apart.
        EXPECT_EQ(Send(WM_CHAR, c.c), 1);
        EXPECT_EQ(m_sink.calls.size(), c.taken ? 1u : 0u) << std::hex << static_cast<int>(c.c);
    }
    // With the IME open characters come from it, not from WM_CHAR.
    imeh::InjectOpenChange(true);
    Pump();
    m_sink.calls.clear();
    Send(WM_CHAR, 'a');
    EXPECT_TRUE(m_sink.calls.empty());
}

TEST_F(ImeInputWindowTest, CandidateWindowFollowsTheLowestListBit) {
    Enable();
    POINT at{11, 22};
    m_ime->SetCandidatePosition(&at);
    // lParam is a bit mask of candidate lists, and the lowest set bit gives the index: 4 is binary
    // 100, index 2; 0xC is 1100, still index 2; 8 is 1000, index 3. An empty mask falls back to
    // index 0.
    for (const auto& c : {std::pair<LPARAM, std::uint32_t>{0, 0}, {4, 2}, {0xC, 2}, {8, 3}}) {
        EXPECT_EQ(Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, c.first), 1);
        const auto record = imeh::Record();
        ASSERT_TRUE(record.candidateFormSet[c.second]);
        EXPECT_EQ(record.candidateForm[c.second].dwStyle, CFS_CANDIDATEPOS);
        EXPECT_EQ(record.candidateForm[c.second].ptCurrentPos.y, 22);
    }
}

TEST_F(ImeInputWindowTest, CompositionFontIsGivenAtTheStart) {
    Enable();
    LOGFONTW font{};
    // In GDI a negative height asks for a character height of 24, not a cell height. The value
    // must reach the IME unchanged.
    font.lfHeight = -24;
    m_ime->SetCompositionFont(&font);
    imeh::InjectComposition(u"か");
    Pump();
    EXPECT_EQ(imeh::Record().fontCount, 1u);
    EXPECT_EQ(imeh::Record().font.lfHeight, -24);
    imeh::InjectResult(u"か");
    Pump();
    // Null withdraws the font, so the next composition starts without setting one and the count
    // stays at 1.
    m_ime->SetCompositionFont(nullptr);
    imeh::InjectComposition(u"き");
    Pump();
    EXPECT_EQ(imeh::Record().fontCount, 1u);
}

TEST_F(ImeInputWindowTest, NullTargetAndOtherWindows) {
    Enable();
    m_ime->SetTarget(nullptr);
    // Without a target the key is dropped quietly; nothing goes to the earlier sink.
    Send(WM_KEYDOWN, VK_BACK);
    EXPECT_TRUE(m_sink.calls.empty());
    m_ime->SetTarget(&m_sink);
    // The handle merely has to differ from m_hwnd. A message for another window is passed on
    // unhandled until SetWindow(nullptr) lifts this restriction.
    EXPECT_EQ(m_ime->HandleMessage(reinterpret_cast<HWND>(0x10), WM_KEYDOWN, VK_BACK, 0), 1);
    EXPECT_TRUE(m_sink.calls.empty()) << "not its window";
    m_ime->SetWindow(nullptr);
    m_ime->HandleMessage(reinterpret_cast<HWND>(0x10), WM_KEYDOWN, VK_BACK, 0);
    EXPECT_EQ(m_sink.calls.size(), 1u) << "no window: every window";
}

TEST_F(ImeInputWindowTest, CaretBlinkOfZeroStopsAndForgets) {
    m_ime->SetCaretBlink(nullptr, 500);
    m_ime->EnableInput(true);
    const std::uintptr_t id = m_ime->GetBlinkTimerId();
    ASSERT_NE(id, 0u);
    // A period of 0 does two things: it stops the running timer and discards the stored settings,
    // so switching input off and on does not bring the blinking back.
    m_ime->SetCaretBlink(nullptr, 0);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), 0u);
    EXPECT_FALSE(KillTimer(m_hwnd, id));
    m_ime->EnableInput(false);
    m_ime->EnableInput(true);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), 0u) << "the settings are gone";
    // Also while disabled: a period of 0 means no blinking later.
    m_ime->EnableInput(false);
    // Here no timer ever ran. The 0 has to cancel the stored 300 as well, or enabling would start
    // blinking.
    m_ime->SetCaretBlink(nullptr, 300);
    m_ime->SetCaretBlink(nullptr, 0);
    m_ime->EnableInput(true);
    EXPECT_EQ(m_ime->GetBlinkTimerId(), 0u);
}

TEST_F(ImeInputWindowTest, DestructorStopsTheTimer) {
    m_ime->SetCaretBlink(nullptr, 500);
    m_ime->EnableInput(true);
    const std::uintptr_t id = m_ime->GetBlinkTimerId();
    ASSERT_NE(id, 0u);
    // Cleared before the reset because the window still exists and its procedure would otherwise
    // call a destroyed object. TearDown later repeats both steps harmlessly.
    g_imeTestWindow = nullptr;
    m_ime.reset();
    EXPECT_FALSE(KillTimer(m_hwnd, id)) << "a running timer would post for an object that is gone";
}

// A call into the target runs under the window's lock: replacing the target
// from another thread waits until that call has ended.
class CBlockingSink : public CNullTextInputSink {
public:
    bool OnChar(char16_t) override {
        // Tells the test that the call is now inside the target. It stays there until release is
        // set, and finished is written last, so a true value proves the call ran to its end.
        entered = true;
        while (!release.load())
            std::this_thread::yield();
        finished = true;
        return false;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

TEST_F(ImeInputWindowTest, SetTargetWaitsForARunningTargetCall) {
    Enable();
    // With the IME open, WM_CHAR would not reach the target; entered would stay false and the wait
    // below would never end.
    HIMC context = ImmGetContext(m_hwnd);
    ImmSetOpenStatus(context, false);
    ImmReleaseContext(m_hwnd, context);
    Pump();
    CBlockingSink blocking;
    m_ime->SetTarget(&blocking);
    std::thread ui([&] { Send(WM_CHAR, 'x'); });
    while (!blocking.entered.load())
        std::this_thread::yield();
    std::atomic<bool> replaced{false};
    // SetTarget has to block here while the other thread is inside OnChar. Passing null also makes
    // the window forget the local sink before it goes out of scope.
    std::thread game([&] {
        m_ime->SetTarget(nullptr);
        replaced = true;
    });
    // Gives the second thread time to get into SetTarget. A premature replacement would most
    // likely show within this time; the pause cannot prove that the thread has already reached the
    // lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(replaced.load());
    // Must come before the joins: both threads are waiting for it, directly or through the lock.
    blocking.release = true;
    game.join();
    ui.join();
    EXPECT_TRUE(blocking.finished.load());
    EXPECT_TRUE(replaced.load());
}

// Game-thread setters and user-interface messages at once (for the
// sanitizers): the fields are guarded.
TEST_F(ImeInputWindowTest, SettersAndMessagesFromTwoThreads) {
    Enable();
    std::atomic<bool> stop{false};
    std::thread game([&] {
        for (int i = 0; i < 2000; ++i) {
            POINT p{i, i};
            m_ime->SetCompositionPosition(&p);
            m_ime->SetCandidatePosition(&p);
            m_ime->IsShiftDown();
            (void)m_ime->GetCompositionString();
        }
        stop = true;
    });
    // The number of rounds depends on the other thread, which ends the loop after its 2000 passes.
    // No values are compared, since the interleaving differs from run to run; the test is useful
    // when a sanitizer watches the accesses.
    while (!stop.load()) {
        Send(WM_KEYDOWN, VK_SHIFT);
        Send(WM_KEYUP, VK_SHIFT);
        Send(WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    }
    game.join();
    SUCCEED();
}

// In the application the target is the input areas' queueing sink: the
// window's calls reach the field on the game thread's replay.
TEST_F(ImeInputWindowTest, QueueingSinkOfTheInputAreas) {
    // Built on the same window object. From here on the window's calls are meant for field,
    // through the manager, and no longer for m_sink.
    CInputAreaManager manager(m_ime.get(), nullptr);
    manager.SetEnabled(true);
    CRecordingSink field;
    CInputArea area(&manager, &field);
    area.SetEnabled(true);
    manager.ProcessInput();
    Enable();
    imeh::InjectComposition(u"にほん");
    imeh::InjectResult(u"日本");
    Pump();
    Send(WM_KEYDOWN, VK_BACK);
    // Removes composition lines recorded so far. The check below then concerns committed text and
    // keys, and the final comparison sees nothing but what the replay delivers.
    field.calls.erase(std::remove_if(field.calls.begin(), field.calls.end(),
                                     [](const std::u16string& s) { return s.rfind(u"composition", 0) == 0; }),
                      field.calls.end());
    EXPECT_TRUE(field.calls.empty()) << "nothing reaches the field before the replay";
    manager.ProcessInput();
    // The replay keeps the order of arrival: the composition, its end, the committed text, then
    // the key sent after it.
    const std::vector<std::u16string> expected{u"composition にほん", u"composition (null)", u"string 日本",
                                               u"backspace"};
    std::vector<std::u16string> got;
    for (const auto& call : field.calls)
        got.push_back(call);
    EXPECT_EQ(got, expected);
}

std::uint32_t ImeTestCountClick(void* context, const POINT*, CInputArea*) {
    // The context is the int bound together with this function, so it must live as long as the
    // handler can be called.
    ++*static_cast<int*>(context);
    return 1;
}

// The window and the manager as the game's start-up leaves them (input off,
// the manager disabled) take a field's clicks and typing once a field is
// there, and give input up again when the last field goes.
TEST_F(ImeInputWindowTest, AFieldTakesClicksAndTypingFromTheStartUpsState) {
    m_ime->EnableInput(false);
    CInputAreaManager manager(m_ime.get(), nullptr);
    manager.SetEnabled(false);
    CRecordingSink field;
    int clicks = 0;
    auto area = std::make_unique<CInputArea>(&manager, &field);
    const RECT rect{10, 10, 110, 30};
    area->SetRect(&rect);
    area->GetClickHandler().Bind(&clicks, &ImeTestCountClick);
    area->SetEnabled(true);
    // Both switches were turned off above. After this pass and the pump they must be on, without
    // the test enabling either one itself.
    manager.ProcessInput();
    Pump();
    EXPECT_TRUE(m_ime->IsInputEnabled());
    EXPECT_TRUE(manager.IsEnabled());

    // Press and release both fall inside the field's rectangle, which spans 10 to 110 across and
    // 10 to 30 down, and together make one click.
    manager.HandleMessage(m_hwnd, WM_LBUTTONDOWN, 1, MAKELPARAM(20, 20));
    manager.HandleMessage(m_hwnd, WM_LBUTTONUP, 0, MAKELPARAM(20, 20));
    ASSERT_TRUE(imeh::InjectResult(u"Ann"));
    Pump();
    Send(WM_KEYDOWN, VK_BACK);
    // Emptied just before the replay, so what is compared was delivered by ProcessInput.
    field.calls.clear();
    manager.ProcessInput();
    EXPECT_EQ(clicks, 1);
    const std::vector<std::u16string> expected{u"string Ann", u"backspace"};
    std::vector<std::u16string> typed;
    for (const auto& call : field.calls)
        if (call.rfind(u"composition", 0) != 0)
            typed.push_back(call);
    EXPECT_EQ(typed, expected);

    // Destroying the only field must switch both off immediately; no further ProcessInput is run
    // before the checks.
    area.reset();
    EXPECT_FALSE(m_ime->IsInputEnabled());
    EXPECT_FALSE(manager.IsEnabled());
}

// The real backend: SDL's offscreen driver, its own key translation. Alt
// and the keys held with it arrive as system keys (WM_SYSKEYDOWN and
// WM_SYSKEYUP); they set and clear the modifiers but edit nothing.
TEST(ImeInputWindowSdl, AltThroughTheBackendsKeyTranslation) {
    // SDL picks its video driver when video starts, so the variable is set before the probe. The
    // last argument overwrites an existing value.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ShutdownWindowLayer();
    if (!platform::window::sdl::ProbeVideo())
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    // Chosen after the probe, so a skipped test leaves the backend as it was.
    platform::SetBackend(platform::Backend::Sdl);
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = ImeWindowTestProc;
    wc.lpszClassName = u"ImeSdlTest";
    ASSERT_NE(RegisterClassExW(wc), 0);
    HWND hwnd = CreateWindowExW(0, u"ImeSdlTest", u"ime", 0, 0, 0, 320, 240, nullptr);
    ASSERT_NE(hwnd, nullptr);
    {
        // The object lives in an inner block so that it is destroyed while the window layer still
        // exists.
        CImeInputWindow ime;
        CRecordingSink sink;
        ime.SetWindow(hwnd);
        ime.SetTarget(&sink);
        ime.EnableInput(true);
        g_imeTestWindow = &ime;
        // The messages the backend made of the injected keys, through the
        // window procedure.
        auto deliver = [&](std::uint16_t key, bool down, std::uint32_t modifiers) {
            ASSERT_TRUE(platform::window::sdl::InjectKey(key, down, modifiers, false));
            // Collects plain and system key messages alike. Exactly one must come from each
            // injected key: none would mean a lost key, and two a doubled one.
            std::vector<std::uint32_t> seen;
            MSG m;
            while (PeekMessageW(&m)) {
                if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_SYSKEYDOWN ||
                    m.message == WM_SYSKEYUP)
                    seen.push_back(m.message);
                if (m.message != WM_TIMER)
                    DispatchMessageW(&m);
            }
            ASSERT_EQ(seen.size(), 1u);
        };
        const auto alt = static_cast<std::uint32_t>(platform::window::sdl::Modifier::Alt);
        // The last argument names the modifiers held as the key changes: none for Alt's own press,
        // Alt for everything until and including its release.
        deliver(VK_MENU, true, 0);
        EXPECT_TRUE(ime.IsAltDown());
        deliver(VK_SHIFT, true, alt);
        EXPECT_TRUE(ime.IsShiftDown());
        // Drops whatever the modifier presses recorded, so the check is about the arrow key alone.
        sink.calls.clear();
        deliver(VK_LEFT, true, alt);
        EXPECT_TRUE(sink.calls.empty()) << "Alt with an editing key edits nothing";
        deliver(VK_SHIFT, false, alt);
        EXPECT_FALSE(ime.IsShiftDown());
        deliver(VK_MENU, false, alt);
        EXPECT_FALSE(ime.IsAltDown());
        // Cut off before the object dies, as in the fixture's TearDown, because the window is
        // destroyed later.
        g_imeTestWindow = nullptr;
        ime.EnableInput(false);
    }
    ShutdownWindowLayer();
    // The backend is a process-wide setting, so it is put back for tests that run afterwards.
    platform::SetBackend(platform::Backend::Headless);
}

} // namespace
