// Input areas and their manager, driven by messages through the window's
// listener list, a headless scaled mouse and an input-method window double.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/window/window_listener.h"
#include "input/area/ime_input_window.h"
#include "input/area/input_area.h"
#include "input/area/input_area_manager.h"
#include "input/area/text_input_sink.h"
#include "input/mouse/mouse.h"
#include "platform/backend.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace {

namespace pw = platform::window;

// Turns UTF-16 text into a log entry. Null becomes a bare word and empty text a pair of quotes, so
// the logs can tell a withdrawn composition from an empty one. Each unit is cut to one char, so
// test text should stay within ASCII.
std::string AreaNarrow(const char16_t* text) {
    if (text == nullptr)
        return "null";
    std::string out;
    for (; *text != 0; ++text)
        out += static_cast<char>(*text);
    return "\"" + out + "\"";
}

// Every call, prefixed with the owner's name, into a log shared by owners.
class AreaOwnerLog : public ITextInputSink {
public:
    // The log is borrowed and must outlive the owner. Sharing one log between owners keeps the
    // order of calls across them visible.
    AreaOwnerLog(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    bool OnChar(char16_t c) override { return Put("char " + std::string(1, static_cast<char>(c))); }
    bool OnString(const char16_t* text) override { return Put("string " + AreaNarrow(text)); }
    // Logs the text, then a dash for null attributes or one number per text unit: "xy" with {1, 2}
    // gives comp "xy" 12. The text's terminator sets how many attributes are read, so the array
    // must be at least as long as the text.
    bool OnComposition(const char16_t* text, const std::uint8_t* attributes) override {
        std::string a = attributes == nullptr ? " -" : " ";
        if (attributes != nullptr && text != nullptr)
            for (std::size_t i = 0; text[i] != 0; ++i)
                a += std::to_string(attributes[i]);
        return Put("comp " + AreaNarrow(text) + a);
    }
    bool SetActive(bool flag) override { return Put(flag ? "active 1" : "active 0"); }
    bool OnCaretTimer() override { return Put("caret"); }
    bool OnReturn() override { return Put("return"); }
    bool OnBackspace() override { return Put("backspace"); }
    bool OnDelete() override { return Put("delete"); }
    bool OnHome() override { return Put("home"); }
    bool OnEnd() override { return Put("end"); }
    bool OnUp() override { return Put("up"); }
    bool OnDown() override { return Put("down"); }
    bool OnRight() override { return Put("right"); }
    bool OnLeft() override { return Put("left"); }

private:
    // Answers true for each call, which lets a test tell an owner's answer from the false that the
    // manager's queue gives.
    bool Put(const std::string& what) {
        m_log->push_back(m_name + ":" + what);
        return true;
    }
    std::vector<std::string>* m_log;
    std::string m_name;
};

// Stands in for the input-method window. Tests set the window, Shift state and composition that
// the manager reads, and look at the target and positions that it passes back. Its log is separate
// from the owners' log, so the order between the two is not recorded.
class AreaImeDouble : public IImeInputWindow {
public:
    pw::HWND GetWindow() override { return m_window; }
    bool IsShiftDown() override { return m_shift; }
    std::u16string GetCompositionString() override { return m_composition; }
    // The point is read without a check, so p must not be null; an area given one null position
    // must skip that call.
    bool SetCompositionPosition(const POINT* p) override {
        m_log.push_back("comp " + std::to_string(p->x) + "," + std::to_string(p->y));
        return true;
    }
    bool SetCandidatePosition(const POINT* p) override {
        m_log.push_back("cand " + std::to_string(p->x) + "," + std::to_string(p->y));
        return true;
    }
    bool EnableInput(bool on) override {
        m_inputOn = on;
        return true;
    }
    // Logs whether a target was set or cleared but not which one; tests compare m_target for that.
    bool SetTarget(ITextInputSink* target) override {
        m_target = target;
        m_log.push_back(target == nullptr ? "target null" : "target");
        return true;
    }

    pw::HWND m_window = nullptr;
    bool m_shift = false;
    std::u16string m_composition;
    ITextInputSink* m_target = nullptr;
    std::vector<std::string> m_log;
    bool m_inputOn = false;
};

// What a click handler saw last, and how often it ran. The start point (-1, -1) differs from the
// points the tests expect, so a handler that never ran cannot look right.
struct AreaClick {
    int calls = 0;
    POINT point{-1, -1};
    CInputArea* area = nullptr;
};

// The context is the AreaClick passed to Bind. The point is copied, so the record does not depend
// on the pointer after the call.
std::uint32_t AreaRecordClick(void* context, const POINT* point, CInputArea* area) {
    auto* click = static_cast<AreaClick*>(context);
    ++click->calls;
    click->point = *point;
    click->area = area;
    return 1;
}

pw::LRESULT AreaPassProc(pw::HWND window, std::uint32_t message, pw::WPARAM wParam, pw::LPARAM lParam) {
    return pw::DefWindowProcW(window, message, wParam, lParam);
}

// Drawing (0,0)-(800,600) shown in a window client (0,0)-(1600,1200).
class InputAreaTest : public ::testing::Test {
protected:
    // Shuts the window layer down and resets the headless state before building anything, so that
    // a window class or window left by an earlier test cannot affect this one.
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        pw::ShutdownWindowLayer();
        pw::headless::Reset();
        pw::WNDCLASSEXW wc{};
        wc.lpfnWndProc = AreaPassProc;
        wc.lpszClassName = u"InputAreaTest";
        ASSERT_NE(pw::RegisterClassExW(wc), 0);
        m_window = pw::CreateWindowExW(0, u"InputAreaTest", u"areas", 0, 0, 0, 1600, 1200, nullptr);
        ASSERT_NE(m_window, nullptr);
        const RECT draw{0, 0, 800, 600};
        const RECT client{0, 0, 1600, 1200};
        // Client coordinates are twice the drawing coordinates, so client (250, 410) is drawing
        // (125, 205). The tests send client points and expect drawing points in handlers.
        ASSERT_TRUE(m_mouse.SetMapping(&draw, &client));
        m_ime.m_window = m_window;
        m_list.Add(&m_mouse);
        m_list.Add(m_manager.get());
        m_manager->SetEnabled(true);
    }
    void TearDown() override {
        // The list goes first because it refers to the mouse and the manager. The areas follow
        // while the manager and the owners still live, since destroying an active area calls its
        // owner.
        m_list.Clear();
        m_b.reset();
        m_a.reset();
        m_manager.reset();
        pw::ShutdownWindowLayer();
        pw::headless::Reset();
    }

    // A at drawing (100,100)-(200,120), B at (100,200)-(200,220); A enabled
    // first, so A is active.
    void MakeTwo() {
        m_a = std::make_unique<CInputArea>(m_manager.get(), &m_ownerA);
        m_b = std::make_unique<CInputArea>(m_manager.get(), &m_ownerB);
        const RECT ra{100, 100, 200, 120};
        const RECT rb{100, 200, 200, 220};
        m_a->SetRect(&ra);
        m_b->SetRect(&rb);
        m_a->GetClickHandler().Bind(&m_clickA, &AreaRecordClick);
        m_b->GetClickHandler().Bind(&m_clickB, &AreaRecordClick);
        m_a->SetEnabled(true);
        m_b->SetEnabled(true);
        // Enabling A has already logged its activation; clearing both logs lets a test list just
        // the calls that it causes itself.
        m_log.clear();
        m_ime.m_log.clear();
    }

    // Hands the message straight to the listener list, without the window procedure. A null window
    // means the test's own, so a message from another window needs a handle that is not null.
    void Send(std::uint32_t message, pw::WPARAM wParam, pw::LPARAM lParam, pw::HWND window = nullptr) {
        EXPECT_NE(m_list.Dispatch(window != nullptr ? window : m_window, message, wParam, lParam), 0)
            << "every message goes on";
    }
    // Points in window client coordinates.
    void Press(int x, int y) { Send(pw::WM_LBUTTONDOWN, 0x1, pw::MAKELPARAM(x, y)); }
    void Release(int x, int y) { Send(pw::WM_LBUTTONUP, 0, pw::MAKELPARAM(x, y)); }
    void Click(int x, int y) {
        Press(x, y);
        Release(x, y);
    }
    // The key message does not carry the Shift state, so it is set on the double first. It stays
    // set until the next Tab call.
    void Tab(bool shift = false) {
        m_ime.m_shift = shift;
        Send(pw::WM_KEYDOWN, pw::VK_TAB, 0);
    }
    // One step of the owning loop. Messages and sink calls are only recorded until ProcessInput
    // replays them, so a test must call this before it checks their effect.
    void Frame() {
        m_mouse.Update();
        m_manager->ProcessInput();
    }

    pw::HWND m_window = nullptr;
    CWindowMessageListenerList m_list;
    CScaledMouse m_mouse;
    AreaImeDouble m_ime;
    // Declared after m_ime and m_mouse, so it is destroyed before them; its destructor still calls
    // the input-method window to clear the target.
    std::unique_ptr<CInputAreaManager> m_manager = std::make_unique<CInputAreaManager>(&m_ime, &m_mouse);
    std::vector<std::string> m_log;
    AreaOwnerLog m_ownerA{&m_log, "A"};
    AreaOwnerLog m_ownerB{&m_log, "B"};
    AreaClick m_clickA;
    AreaClick m_clickB;
    std::unique_ptr<CInputArea> m_a;
    std::unique_ptr<CInputArea> m_b;
};

using AreaLog = std::vector<std::string>;

TEST_F(InputAreaTest, EnablingTheFirstAreaActivatesIt) {
    m_a = std::make_unique<CInputArea>(m_manager.get(), &m_ownerA);
    EXPECT_FALSE(m_a->IsEnabled());
    EXPECT_TRUE(m_a->IsTabStop());
    EXPECT_TRUE(m_a->GetSecondFlag());
    EXPECT_FALSE(m_a->Activate()) << "a new area is disabled";
    EXPECT_FALSE(m_a->Deactivate());
    const POINT comp{10, 20};
    const POINT cand{10, 40};
    m_a->SetImePositions(&comp, &cand);
    EXPECT_TRUE(m_ime.m_log.empty()) << "inactive: only stored";
    // Set before the activation, which reads the current composition and hands it to the new
    // owner, so that text already being composed is not lost.
    m_ime.m_composition = u"ka";
    m_a->SetEnabled(true);
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_TRUE(m_a->IsActive());
    EXPECT_EQ(m_log, (AreaLog{"A:active 1", "A:comp \"ka\" -"}));
    // The stored drawing points (10, 20) and (10, 40) are doubled on their way to the window.
    EXPECT_EQ(m_ime.m_log, (AreaLog{"target", "comp 20,40", "cand 20,80"})) << "client points";
    EXPECT_NE(m_ime.m_target, nullptr);
    EXPECT_NE(m_ime.m_target, &m_ownerA) << "the window records into the manager's queue";
}

TEST_F(InputAreaTest, TabAndShiftTabMoveTheActivation) {
    MakeTwo();
    ASSERT_EQ(m_manager->GetActiveArea(), m_a.get());
    Tab();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get()) << "nothing before ProcessInput";
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get());
    EXPECT_FALSE(m_a->IsActive());
    EXPECT_TRUE(m_b->IsActive());
    // The old owner is told first and gets a null composition, which withdraws its text. The new
    // one then gets the window's composition, here empty but not null.
    EXPECT_EQ(m_log, (AreaLog{"A:active 0", "A:comp null -", "B:active 1", "B:comp \"\" -"}));
    Tab();
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    Tab(true);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get()) << "Shift+Tab from A wraps back to B";

    // A disabled third area is skipped.
    CInputArea c(m_manager.get(), nullptr);
    // C was listed last, so the next area after B would be C; the search passes it and wraps round
    // to A.
    Tab();
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get()) << "disabled C is skipped";
}

TEST_F(InputAreaTest, TabWithOneAreaAndTabFromOtherWindows) {
    m_a = std::make_unique<CInputArea>(m_manager.get(), &m_ownerA);
    m_a->SetEnabled(true);
    m_log.clear();
    Tab();
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_TRUE(m_log.empty()) << "one enabled area: Tab changes nothing";

    m_b = std::make_unique<CInputArea>(m_manager.get(), &m_ownerB);
    // Enabling a second area does not take the activation from A, so a Tab wrongly accepted below
    // would move it to B and show up.
    m_b->SetEnabled(true);
    int other = 0;
    // The address of a local serves as a handle that differs from m_window; it is compared, not
    // used as a window.
    Send(pw::WM_KEYDOWN, pw::VK_TAB, 0, reinterpret_cast<pw::HWND>(&other));
    Send(pw::WM_KEYDOWN, 'A', 0);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get()) << "Tab of another window and other keys are ignored";
}

TEST_F(InputAreaTest, ClicksActivateAndCallTheHandlerOnRelease) {
    MakeTwo();
    // Press in A, release in B: nothing but forgetting the press.
    Press(300, 220);
    // The press maps to (150, 110) in A and the release to (150, 210) in B. A click counts when
    // both fall in the same area.
    Release(300, 420);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_EQ(m_manager->GetPressedArea(), nullptr);
    EXPECT_EQ(m_clickA.calls + m_clickB.calls, 0);
    EXPECT_TRUE(m_log.empty());
    // Press and release in B.
    Press(250, 410);
    // The press maps to (125, 205), while the release at (301, 421) is halved and cut to (150,
    // 210). The different points show which of them the handler gets.
    Release(301, 421);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get());
    EXPECT_EQ(m_clickB.calls, 1);
    EXPECT_EQ(m_clickB.point.x, 150) << "the release point in drawing coordinates";
    EXPECT_EQ(m_clickB.point.y, 210);
    EXPECT_EQ(m_clickB.area, m_b.get());
    // Clicking the active area again calls its handler only.
    m_log.clear();
    Click(300, 410);
    Frame();
    EXPECT_EQ(m_clickB.calls, 2);
    EXPECT_TRUE(m_log.empty());
    // Outside every area: nothing changes.
    Click(10, 10);
    // Client (10, 10) is drawing (5, 5), which lies in neither area, so the activation stays where
    // it was.
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get());
    EXPECT_EQ(m_clickA.calls + m_clickB.calls, 2);
    // An unbound handler is not called, the activation still moves.
    m_a->GetClickHandler().Reset();
    Click(300, 210);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_EQ(m_clickA.calls, 0);
}

TEST_F(InputAreaTest, WindowPointsAreMappedToTheDrawingAndBack) {
    m_a = std::make_unique<CInputArea>(m_manager.get(), &m_ownerA);
    m_b = std::make_unique<CInputArea>(m_manager.get(), &m_ownerB);
    const RECT ra{0, 0, 100, 100};
    const RECT rb{200, 150, 210, 160};
    m_a->SetRect(&ra);
    m_b->SetRect(&rb);
    m_b->GetClickHandler().Bind(&m_clickB, &AreaRecordClick);
    m_a->SetEnabled(true);
    m_b->SetEnabled(true);
    const POINT comp{200, 150};
    const POINT cand{200, 170};
    m_b->SetImePositions(&comp, &cand);
    m_ime.m_log.clear();
    // Halving (401, 301) and dropping the fraction gives (200, 150), the top left corner of B,
    // which belongs to the area.
    Click(401, 301);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get());
    EXPECT_EQ(m_clickB.calls, 1);
    EXPECT_EQ(m_clickB.point.x, 200);
    EXPECT_EQ(m_clickB.point.y, 150);
    EXPECT_EQ(m_ime.m_log, (AreaLog{"target", "comp 400,300", "cand 400,340"}));
    // Moving both points while active moves both windows at once.
    m_ime.m_log.clear();
    const POINT comp2{250, 100};
    const POINT cand2{250, 120};
    m_b->SetImePositions(&comp2, &cand2);
    EXPECT_EQ(m_ime.m_log, (AreaLog{"comp 500,200", "cand 500,240"}));
    // A later activation passes the stored points again.
    m_ime.m_log.clear();
    Tab();
    Frame();
    Tab();
    Frame();
    // Tab goes from B to A and back. A never had positions set, so it passes (0, 0) for both; B
    // passes its latest points, not the first ones.
    EXPECT_EQ(m_ime.m_log, (AreaLog{"target", "comp 0,0", "cand 0,0", "target", "comp 500,200", "cand 500,240"}));
    // One null point leaves the other alone.
    m_ime.m_log.clear();
    m_b->SetImePositions(nullptr, &cand);
    EXPECT_EQ(m_ime.m_log, (AreaLog{"cand 400,340"}));
}

TEST_F(InputAreaTest, DisablingMovesTheActivationOn) {
    MakeTwo();
    // Disabling the active area deactivates it and activates the next enabled one within the call,
    // with no ProcessInput needed.
    m_a->SetEnabled(false);
    EXPECT_EQ(m_log, (AreaLog{"A:active 0", "A:comp null -", "B:active 1", "B:comp \"\" -"}));
    EXPECT_FALSE(m_a->IsActive());
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get());
    m_log.clear();
    m_b->SetEnabled(false);
    // With no enabled area left, B is deactivated and nothing follows it.
    EXPECT_EQ(m_log, (AreaLog{"B:active 0", "B:comp null -"}));
    EXPECT_EQ(m_manager->GetActiveArea(), nullptr);
    // Disabled areas are found neither by clicks nor by Tab.
    Click(300, 210);
    Tab();
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), nullptr);
    EXPECT_EQ(m_clickA.calls, 0);
    // With nothing active, enabling an area activates it, just as the first one was.
    m_a->SetEnabled(true);
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    // Disabling an inactive area changes nothing else.
    m_b->SetEnabled(true);
    m_log.clear();
    m_b->SetEnabled(false);
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
}

TEST_F(InputAreaTest, DisabledManagerIgnoresTabAndClicks) {
    MakeTwo();
    m_manager->SetEnabled(false);
    Tab();
    Click(300, 410);
    // Enabled again before the replay, so the Tab and click stay without effect because they
    // arrived while the manager was disabled.
    m_manager->SetEnabled(true);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_EQ(m_clickB.calls, 0);
    // Queued while enabled, replayed while disabled: ignored too.
    Click(300, 410);
    // The click is already queued here, so this covers the check made at replay time rather than
    // on arrival.
    m_manager->SetEnabled(false);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    // Disabling forgets the pressed area.
    m_manager->SetEnabled(true);
    Press(300, 410);
    Frame();
    EXPECT_EQ(m_manager->GetPressedArea(), m_b.get());
    m_manager->SetEnabled(false);
    EXPECT_EQ(m_manager->GetPressedArea(), nullptr);
    m_manager->SetEnabled(true);
    // The press was forgotten when the manager was disabled, so this release completes no click
    // and A stays active.
    Release(300, 410);
    Frame();
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
}

TEST_F(InputAreaTest, InputFromAnotherThreadReachesOwnersInProcessInputInOrder) {
    MakeTwo();
    // The target is the manager's queue, not an owner, so the same pointer stays usable when the
    // activation moves between areas.
    ITextInputSink* sink = m_ime.m_target;
    ASSERT_NE(sink, nullptr);
    std::thread ui([&] {
        sink->OnChar(u'a');
        // The owner would answer true, but it is not asked until the replay. The queue therefore
        // returns false without waiting for the other thread.
        EXPECT_FALSE(sink->OnComposition(u"xy", nullptr)) << "answered at once";
        // This array ends with the lambda, before Frame replays the call, so the queue has to keep
        // its own copy of the attributes.
        const std::uint8_t attributes[] = {1, 2};
        sink->OnComposition(u"xy", attributes);
        Tab();
        sink->OnChar(u'b');
        sink->OnString(u"cd");
        sink->OnReturn();
        sink->OnCaretTimer();
        sink->OnLeft();
        Click(300, 210);
        sink->OnBackspace();
    });
    // Joining before m_log is read means that the two threads never touch the log at the same
    // time.
    ui.join();
    EXPECT_TRUE(m_log.empty()) << "only recorded";
    Frame();
    // Tab and the click sit in the same queue as the text. Calls recorded before the Tab therefore
    // reach A, those after it reach B, and the backspace after the click reaches A again.
    EXPECT_EQ(m_log, (AreaLog{"A:char a", "A:comp \"xy\" -", "A:comp \"xy\" 12", "A:active 0", "A:comp null -",
                              "B:active 1", "B:comp \"\" -", "B:char b", "B:string \"cd\"", "B:return", "B:caret",
                              "B:left", "B:active 0", "B:comp null -", "A:active 1", "A:comp \"\" -", "A:backspace"}));
    EXPECT_EQ(m_clickA.calls, 1);
}

TEST_F(InputAreaTest, AFullQueueDropsTheOldest) {
    MakeTwo();
    ITextInputSink* sink = m_ime.m_target;
    // Sends 44 more calls than the queue holds, so the first 44 must go and entry 44 becomes the
    // oldest one kept.
    const std::size_t total = CInputAreaManager::kQueueCapacity + 44;
    for (std::size_t i = 0; i < total; ++i)
        sink->OnChar(static_cast<char16_t>(u'!' + i % 90));
    Frame();
    ASSERT_EQ(m_log.size(), CInputAreaManager::kQueueCapacity);
    // Characters cycle through 90 codes from '!', so entry 44 is 33 + 44 = 77, the letter M.
    EXPECT_EQ(m_log.front(), std::string("A:char ") + static_cast<char>('!' + 44 % 90));
    EXPECT_EQ(m_log.back(), std::string("A:char ") + static_cast<char>('!' + (total - 1) % 90));
}

TEST_F(InputAreaTest, ADestroyedAreasCallsAreDropped) {
    MakeTwo();
    ITextInputSink* sink = m_ime.m_target;
    sink->OnChar(u'x');
    sink->OnString(u"lost");
    // Two calls meant for A are still queued here. They must not pass to B, which becomes active
    // within this reset, so a queued call stays tied to the area it was recorded for.
    m_a.reset();
    EXPECT_EQ(m_manager->GetActiveArea(), m_b.get()) << "the activation moved on";
    EXPECT_EQ(m_manager->GetAreaCount(), 1u);
    // Recorded after the activation moved on, so this one belongs to B and is delivered.
    sink->OnChar(u'y');
    Frame();
    EXPECT_EQ(m_log, (AreaLog{"A:active 0", "A:comp null -", "B:active 1", "B:comp \"\" -", "B:char y"}));
    // A pressed area that goes is forgotten.
    Press(300, 410);
    Frame();
    // B is both pressed and active. Destroying it has to clear both, or the release below would
    // reach an area that is gone.
    m_b.reset();
    EXPECT_EQ(m_manager->GetPressedArea(), nullptr);
    EXPECT_EQ(m_manager->GetActiveArea(), nullptr);
    Release(300, 410);
    sink->OnChar(u'z');
    Frame();
    EXPECT_EQ(m_log.back(), "B:comp null -") << "no target left for z";
}

TEST_F(InputAreaTest, HandlerMayDestroyItsArea) {
    MakeTwo();
    struct Killer {
        std::unique_ptr<CInputArea>* area;
    } killer{&m_b};
    // The unary plus turns the lambda into a plain function pointer, so it can capture nothing and
    // reaches m_b through the context. The reset happens inside ProcessInput, which must not use
    // the area once its handler has returned.
    m_b->GetClickHandler().Bind(
        &killer, +[](void* context, const POINT*, CInputArea*) -> std::uint32_t {
            static_cast<Killer*>(context)->area->reset();
            return 1;
        });
    Click(300, 410);
    m_ime.m_target->OnChar(u'q');
    Frame();
    // The handler reset the fixture's own pointer, so a null here proves that it ran.
    EXPECT_EQ(m_b, nullptr);
    EXPECT_EQ(m_manager->GetActiveArea(), m_a.get());
    EXPECT_EQ(m_log.back(), "A:char q") << "the call after the click goes to the area that is active now";
}

TEST(InputAreaAlone, NullManagerNullOwnerAndNullWindow) {
    CInputArea lone(nullptr, nullptr);
    EXPECT_TRUE(lone.SetEnabled(true));
    EXPECT_FALSE(lone.Activate()) << "registered nowhere, never activates";
    EXPECT_FALSE(lone.IsActive());
    const RECT r{0, 0, 10, 10};
    lone.SetRect(&r);
    const POINT in{9, 9};
    const POINT edge{10, 5};
    // Left and top belong to the area, right and bottom do not, so (9, 9) is its last point.
    EXPECT_TRUE(lone.HitTest(&in));
    EXPECT_FALSE(lone.HitTest(&edge)) << "right edge is outside";
    RECT out{};
    EXPECT_TRUE(lone.GetRect(&out));
    EXPECT_EQ(out.right, 10);

    // Without a window and a mouse: Tab from every window, points unmapped,
    // an empty composition handed over.
    CInputAreaManager manager(nullptr, nullptr);
    // With no mouse there is no mapping and with no input-method window there is no handle to
    // compare, so the messages below are passed straight to HandleMessage.
    manager.SetEnabled(true);
    std::vector<std::string> log;
    // The owners and their log are declared before the areas and so outlive them, because
    // destroying an active area calls its owner.
    AreaOwnerLog ownerA(&log, "A");
    AreaOwnerLog ownerB(&log, "B");
    CInputArea a(&manager, &ownerA);
    CInputArea b(&manager, &ownerB);
    // The constructor has already listed the area, and adding it again is refused.
    EXPECT_FALSE(manager.AddArea(&a)) << "already listed";
    a.SetEnabled(true);
    b.SetEnabled(true);
    int anyWindow = 0;
    manager.HandleMessage(reinterpret_cast<pw::HWND>(&anyWindow), pw::WM_KEYDOWN, pw::VK_TAB, 0);
    manager.ProcessInput();
    EXPECT_EQ(manager.GetActiveArea(), &b);
    EXPECT_EQ(log,
              (AreaLog{"A:active 1", "A:comp \"\" -", "A:active 0", "A:comp null -", "B:active 1", "B:comp \"\" -"}));
    const RECT rb{5, 5, 6, 6};
    b.SetRect(&rb);
    CInputArea ownerless(&manager, nullptr);
    ownerless.SetEnabled(true);
    // Ends where B's rectangle begins, so (1, 1), taken unmapped, falls in this area and not in B.
    const RECT ro{0, 0, 5, 5};
    ownerless.SetRect(&ro);
    manager.HandleMessage(nullptr, pw::WM_LBUTTONDOWN, 1, pw::MAKELPARAM(1, 1));
    manager.HandleMessage(nullptr, pw::WM_LBUTTONUP, 0, pw::MAKELPARAM(1, 1));
    manager.ProcessInput();
    EXPECT_EQ(manager.GetActiveArea(), &ownerless) << "a null owner is skipped, the area still activates";
}

TEST(InputAreaAlone, AreasMayOutliveTheirManager) {
    // Declared before the manager because the manager's destructor still calls SetTarget on it.
    AreaImeDouble ime;
    auto manager = std::make_unique<CInputAreaManager>(&ime, nullptr);
    std::vector<std::string> log;
    AreaOwnerLog owner(&log, "A");
    auto area = std::make_unique<CInputArea>(manager.get(), &owner);
    area->SetEnabled(true);
    EXPECT_TRUE(area->IsActive());
    // Destroying the manager deactivates the active area, tells its owner and clears the window's
    // target, so neither side keeps a pointer to it.
    manager.reset();
    EXPECT_EQ(log, (AreaLog{"A:active 1", "A:comp \"\" -", "A:active 0", "A:comp null -"}));
    EXPECT_EQ(ime.m_target, nullptr) << "the window no longer points at the gone queue";
    EXPECT_FALSE(area->IsActive());
    // The area goes last and must no longer reach for its manager.
    area.reset();
}

TEST(InputAreaAlone, NullSinkIgnoresEverything) {
    CNullTextInputSink sink;
    // Calls go through the interface, as a caller holding an ITextInputSink would make them.
    ITextInputSink& s = sink;
    EXPECT_FALSE(s.OnChar(u'a'));
    EXPECT_FALSE(s.OnString(u"a"));
    EXPECT_FALSE(s.OnComposition(nullptr, nullptr));
    EXPECT_FALSE(s.SetActive(true));
    // The chain moves on only while each call returns false, so the expectation holds only if all
    // ten were made and none returned true.
    EXPECT_FALSE(s.OnCaretTimer() || s.OnReturn() || s.OnBackspace() || s.OnDelete() || s.OnHome() || s.OnEnd() ||
                 s.OnUp() || s.OnDown() || s.OnRight() || s.OnLeft());
}

} // namespace
