/*
 * Each test sends window messages through the listener list with Send, then calls Frame, which
 * turns what has gathered since the last frame into a snapshot of pushes, releases, moves and
 * wheel turns. The key device is updated from that same mouse, so most tests check both the
 * mouse's own answers and the numbered keys. Later tests cover the scaling between window and
 * drawing coordinates, cursor moves that come back as queued messages, and a mouse without a
 * window. SetUp and TearDown reset the window layer and the headless state around each fixture
 * test, so no window or message carries over.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/window/window_listener.h"
#include "input/mouse/mouse.h"
#include "platform/backend.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

using namespace platform::window;

namespace {

LRESULT PassProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// The scaled mouse on a headless window's listener list; messages are
// dispatched through the list as the window procedure does.
class MouseTest : public ::testing::Test {
protected:
    // The backend is chosen before any window call, and the layer is shut down and reset first so
    // that the class name can be registered anew for each test.
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        ShutdownWindowLayer();
        platform::window::headless::Reset();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = PassProc;
        wc.lpszClassName = u"MouseTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        // The origin (100, 50) and the size 1600 by 1200 are relied on below: client point (400,
        // 300) is screen point (500, 350).
        m_window = CreateWindowExW(0, u"MouseTest", u"mouse", 0, 100, 50, 1600, 1200, nullptr);
        ASSERT_NE(m_window, nullptr);
        platform::window::headless::SetPointer(10, 10, true);
        m_list.Add(&m_mouse);
    }
    void TearDown() override {
        // The list holds a plain pointer to m_mouse, and m_mouse is destroyed before m_list
        // because it is declared later. Clearing here drops the pointer while the mouse still
        // exists.
        m_list.Clear();
        ShutdownWindowLayer();
        platform::window::headless::Reset();
    }

    void Send(std::uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) {
        EXPECT_NE(m_list.Dispatch(m_window, message, wParam, lParam), 0) << "the mouse passes every message on";
    }
    // The mouse goes first because the key device reads it. In the other order the keys would lag
    // the mouse by a frame.
    void Frame() {
        m_mouse.Update();
        m_keys.Update();
    }
    // Empties the message queue and returns what was in it, so a test can call it once to discard
    // old messages and again to collect new ones.
    std::vector<MSG> Drain() {
        std::vector<MSG> out;
        MSG m;
        while (PeekMessageW(&m))
            out.push_back(m);
        return out;
    }

    HWND m_window = nullptr;
    CWindowMessageListenerList m_list;
    CScaledMouse m_mouse;
    // Declared after m_mouse, whose address it takes, and so destroyed before it.
    CMouseKeyDevice m_keys{&m_mouse};
};

// Before any move has arrived the position reads (-1, -1), though the cursor already counts as
// inside. A move is an event of one frame: the Frame without a message at the end turns IsMoved
// off again.
TEST_F(MouseTest, StartsInsideAtMinusOne) {
    std::int32_t x = 0;
    std::int32_t y = 0;
    Frame();
    m_mouse.GetWindowPosition(&x, &y);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_TRUE(m_mouse.IsInsideWindow());
    EXPECT_TRUE(m_mouse.IsEnterWindow()) << "inside from construction, new against the empty start";
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(30, 40));
    Frame();
    EXPECT_TRUE(m_mouse.IsMoved());
    m_mouse.GetPosition(&x, &y);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(y, 40);
    Frame();
    EXPECT_FALSE(m_mouse.IsMoved());
}

// The second press of a double click arrives as WM_LBUTTONDBLCLK in place of a second
// WM_LBUTTONDOWN, so it has to count as a push as well. That is why the third step expects both
// key 1, the left button, and key 6, the left double click.
TEST_F(MouseTest, LeftDoubleClickSequence) {
    struct Step {
        std::uint32_t message;
        bool push, pushUp, dbl, key1, key6;
    } steps[] = {
        {WM_LBUTTONDOWN, true, false, false, true, false},
        {WM_LBUTTONUP, false, true, false, false, false},
        {WM_LBUTTONDBLCLK, true, false, true, true, true},
        {WM_LBUTTONUP, false, true, false, false, false},
    };
    for (const Step& s : steps) {
        Send(s.message);
        Frame();
        EXPECT_EQ(m_mouse.IsLeftButtonPush(), s.push) << s.message;
        EXPECT_EQ(m_mouse.IsLeftButtonPushUp(), s.pushUp) << s.message;
        EXPECT_EQ(m_mouse.IsLeftDoubleClick(), s.dbl) << s.message;
        EXPECT_EQ(m_keys.IsKeyPress(1), s.key1) << s.message;
        EXPECT_EQ(m_keys.IsKeyPress(6), s.key6) << s.message;
    }
}

// Presses and releases that arrive back to back between two frames, as a
// quick click or a touchpad tap sends them: the frame sees both.
TEST_F(MouseTest, AClickWithinOneFrameIsAPushAndARelease) {
    // The member pointers let one loop run the same checks for each button. "left twice" puts four
    // messages in one frame and still expects a single push and release, with the button up at the
    // end.
    struct Case {
        const char* name;
        std::vector<std::uint32_t> messages;
        bool (CMouse::*push)();
        bool (CMouse::*pushUp)();
        bool (CMouse::*down)();
        int key;
    } cases[] = {
        {"left",
         {WM_LBUTTONDOWN, WM_LBUTTONUP},
         &CMouse::IsLeftButtonPush,
         &CMouse::IsLeftButtonPushUp,
         &CMouse::IsLeftButtonDown,
         1},
        {"right",
         {WM_RBUTTONDOWN, WM_RBUTTONUP},
         &CMouse::IsRightButtonPush,
         &CMouse::IsRightButtonPushUp,
         &CMouse::IsRightButtonDown,
         2},
        {"middle",
         {WM_MBUTTONDOWN, WM_MBUTTONUP},
         &CMouse::IsMiddleButtonPush,
         &CMouse::IsMiddleButtonPushUp,
         &CMouse::IsMiddleButtonDown,
         3},
        {"left twice",
         {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP},
         &CMouse::IsLeftButtonPush,
         &CMouse::IsLeftButtonPushUp,
         &CMouse::IsLeftButtonDown,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::uint32_t message : c.messages)
            Send(message);
        Frame();
        EXPECT_TRUE((m_mouse.*c.push)());
        EXPECT_TRUE((m_mouse.*c.pushUp)());
        EXPECT_FALSE((m_mouse.*c.down)()) << "released by the frame's end";
        EXPECT_TRUE(m_keys.IsKeyPress(c.key)) << "the key map sees the press";
        Frame();
        EXPECT_FALSE((m_mouse.*c.push)()) << "counted once";
        EXPECT_FALSE((m_mouse.*c.pushUp)());
        EXPECT_FALSE(m_keys.IsKeyPress(c.key));
    }
    // A double click made within one frame is one too.
    Send(WM_LBUTTONDBLCLK);
    Send(WM_LBUTTONUP);
    Frame();
    EXPECT_TRUE(m_mouse.IsLeftDoubleClick());
    EXPECT_TRUE(m_keys.IsKeyPress(6));
    // Released and pressed again within a frame while held: a new click.
    Send(WM_LBUTTONDOWN);
    Frame();
    Send(WM_LBUTTONUP);
    Send(WM_LBUTTONDOWN);
    Frame();
    // Push and release report what happened during the frame, while IsLeftButtonDown reports where
    // it ended. Up then down ends held here, whereas down then up in the cases above ends
    // released.
    EXPECT_TRUE(m_mouse.IsLeftButtonPushUp());
    EXPECT_TRUE(m_mouse.IsLeftButtonPush());
    EXPECT_TRUE(m_mouse.IsLeftButtonDown());
}

TEST_F(MouseTest, OtherButtonsAndExtraButtons) {
    Send(WM_RBUTTONDBLCLK);
    Send(WM_MBUTTONDOWN);
    Frame();
    // A right double click also leaves the button down and presses key 2 along with key 7, just as
    // the left one presses keys 1 and 6.
    EXPECT_TRUE(m_mouse.IsRightDoubleClick());
    EXPECT_TRUE(m_mouse.IsRightButtonDown());
    EXPECT_TRUE(m_mouse.IsMiddleButtonPush());
    EXPECT_TRUE(m_keys.IsKeyPress(2));
    EXPECT_TRUE(m_keys.IsKeyPress(3));
    EXPECT_TRUE(m_keys.IsKeyPress(7));
    Send(WM_RBUTTONUP);
    Send(WM_MBUTTONUP);
    // X1 double click: only its double-click bit.
    Send(WM_XBUTTONDBLCLK, WPARAM{XBUTTON1} << 16);
    // This frame also takes in the right and middle releases. For X1, unlike the left and right
    // buttons, a double click neither marks the button down nor presses its ordinary key 4.
    Frame();
    EXPECT_TRUE(m_mouse.IsX1DoubleClick());
    EXPECT_FALSE(m_mouse.IsX1ButtonDown());
    EXPECT_TRUE(m_keys.IsKeyPress(9));
    EXPECT_FALSE(m_keys.IsKeyPress(4));
    Send(WM_XBUTTONUP, WPARAM{XBUTTON1} << 16);
    // The extra buttons are named by bits in the high word, so one message can carry both: 1 | 2
    // is 3, sent as 0x30000.
    Send(WM_XBUTTONDOWN, WPARAM{XBUTTON1 | XBUTTON2} << 16);
    Frame();
    EXPECT_TRUE(m_mouse.IsX1ButtonPush());
    EXPECT_TRUE(m_mouse.IsX2ButtonPush());
    Send(WM_XBUTTONUP, WPARAM{XBUTTON1} << 16);
    Frame();
    EXPECT_TRUE(m_mouse.IsX1ButtonPushUp());
    EXPECT_FALSE(m_mouse.IsX1ButtonDown());
    EXPECT_TRUE(m_mouse.IsX2ButtonDown()) << "releasing X1 leaves X2 held";
    EXPECT_TRUE(m_keys.IsKeyPress(5));
    EXPECT_FALSE(m_keys.IsKeyPress(4));
}

TEST_F(MouseTest, WheelNotches) {
    // Packs a signed delta into the high word. The step through 16 bits keeps a negative value
    // from spreading into higher bits: -240 becomes 0xFF10 and is sent as 0xFF100000.
    const auto wheel = [](std::int32_t delta) {
        return static_cast<WPARAM>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16;
    };
    // The count is the delta divided by 120 with its sign turned: 360 gives -3 and -480 gives 4.
    // Direction is kept apart from the count, so 60 is less than a notch and counts 0 but still
    // reads as up and presses key 16. Two deltas of 120 in a frame give 120 | 120 = 120, hence -1,
    // where a sum would give -2. Keys 18 and 19 join in for the turns of three and four notches,
    // not for one or two.
    struct Case {
        std::vector<std::int32_t> deltas;
        std::int32_t count;
        bool up, down, k16, k17, k18, k19;
    } cases[] = {
        {{360}, -3, true, false, true, false, true, false},       {{120}, -1, true, false, true, false, false, false},
        {{120, 120}, -1, true, false, true, false, false, false}, // ORed, not added
        {{-480}, 4, false, true, false, true, false, true},       {{-240}, 2, false, true, false, true, false, false},
        {{60}, 0, true, false, true, false, false, false},        {{0}, 0, false, false, false, false, false, false},
        {{}, 0, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        for (std::int32_t d : c.deltas)
            Send(WM_MOUSEWHEEL, wheel(d));
        Frame();
        SCOPED_TRACE(c.deltas.empty() ? 0 : c.deltas[0]);
        EXPECT_EQ(m_mouse.GetWheelCount(), c.count);
        EXPECT_EQ(m_mouse.IsWheelUp(), c.up);
        EXPECT_EQ(m_mouse.IsWheelDown(), c.down);
        EXPECT_EQ(m_keys.IsKeyPress(16), c.k16);
        EXPECT_EQ(m_keys.IsKeyPress(17), c.k17);
        EXPECT_EQ(m_keys.IsKeyPress(18), c.k18);
        EXPECT_EQ(m_keys.IsKeyPress(19), c.k19);
        Frame(); // a turn is seen in one frame only
        EXPECT_EQ(m_mouse.GetWheelCount(), 0);
        EXPECT_FALSE(m_keys.IsKeyPress(16) || m_keys.IsKeyPress(17));
    }
}

TEST_F(MouseTest, LeavingWithAButtonHeld) {
    Send(WM_LBUTTONDOWN);
    Frame();
    Send(WM_MOUSELEAVE);
    Frame();
    EXPECT_TRUE(m_mouse.IsLeaveWindow());
    EXPECT_TRUE(m_mouse.IsLeftButtonDown()) << "nothing is cleared until the cursor returns";
    // The returning move carries MK_RBUTTON but not MK_LBUTTON. Those flags replace the button
    // state remembered from before the leave, so the left button is seen as released and the right
    // one as pushed, though neither had a message of its own.
    Send(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(5, 6));
    Frame();
    EXPECT_TRUE(m_mouse.IsEnterWindow());
    EXPECT_TRUE(m_mouse.IsLeftButtonPushUp()) << "released outside";
    EXPECT_TRUE(m_mouse.IsRightButtonPush()) << "the move's key flags";
}

// While frames are held, Update leaves the snapshot alone but messages are still gathered. The
// release sent during the hold is therefore not lost: it shows in the first frame after the hold.
TEST_F(MouseTest, HoldFramesFreezeTheSnapshot) {
    Send(WM_LBUTTONDOWN);
    Frame();
    ASSERT_TRUE(m_mouse.IsLeftButtonPush());
    m_mouse.SetHoldFrames(3);
    Send(WM_LBUTTONUP);
    for (int i = 0; i < 3; ++i) {
        // Checked before each Frame, so the hold is still on ahead of the third one and is used up
        // by it. The fourth Frame, after the loop, is the first to take new input.
        EXPECT_TRUE(m_mouse.IsHeld());
        Frame();
        EXPECT_TRUE(m_mouse.IsLeftButtonPush()) << i;
    }
    EXPECT_FALSE(m_mouse.IsHeld());
    Frame();
    EXPECT_TRUE(m_mouse.IsLeftButtonPushUp());
}

TEST_F(MouseTest, MappingAndCursorMoves) {
    const RECT draw{0, 0, 800, 600};
    const RECT window{0, 0, 1600, 1200};
    // The drawing area is half the window in each direction, so client (401, 301) scales to 200.5
    // and 150.5, which are cut to 200 and 150.
    ASSERT_TRUE(m_mouse.SetMapping(&draw, &window));
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(401, 301));
    Frame();
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_mouse.GetPosition(&x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    // Clears earlier messages so that the count of one below covers the cursor move alone.
    Drain();
    ASSERT_TRUE(m_mouse.SetCursorPosition(200, 150));
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, 100 + 400) << "the window's origin plus the client point";
    EXPECT_EQ(p.y, 50 + 300);
    // Setting the cursor also queues a move with the client point, here (400, 300), which is
    // drawing point (200, 150) doubled.
    const std::vector<MSG> moves = Drain();
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(400, 300));

    // Offset and the two conversions.
    m_mouse.SetOffset(10, 20);
    // The offset is taken off after scaling and applies at once, without another Frame: 200 - 10 =
    // 190 and 150 - 20 = 130.
    m_mouse.GetPosition(&x, &y);
    EXPECT_EQ(x, 190);
    EXPECT_EQ(y, 130);
    // This direction leaves the offset out while DrawingToWindow adds it: (190 + 10) * 2 = 400 and
    // (130 + 20) * 2 = 300. With an offset set, the two are therefore not inverses of each other.
    m_mouse.WindowToDrawing(401, 301, &x, &y);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 150);
    m_mouse.DrawingToWindow(190, 130, &x, &y);
    EXPECT_EQ(x, 400);
    EXPECT_EQ(y, 300);
}

TEST_F(MouseTest, CursorMovesToFarPointsStopAtTheEdgeOfTheRange) {
    // The window's origin (100, 50) plus a script's point past the range.
    const RECT draw{0, 0, 1600, 1200};
    const RECT window{0, 0, 1600, 1200};
    ASSERT_TRUE(m_mouse.SetMapping(&draw, &window));
    Send(WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
    Frame();
    Drain();
    // With a one to one mapping the point only has the origin added. INT32_MAX - 10 + 100 and
    // INT32_MAX + 50 both pass the 32-bit range, so each must stop at INT32_MAX and not wrap to a
    // negative value.
    ASSERT_TRUE(m_mouse.SetCursorPosition(INT32_MAX - 10, INT32_MAX));
    POINT p{};
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_EQ(p.x, INT32_MAX);
    EXPECT_EQ(p.y, INT32_MAX);
    ASSERT_TRUE(SetCursorPos(INT32_MIN, INT32_MIN));
    ASSERT_TRUE(GetCursorPos(&p));
    EXPECT_LT(p.x, 0);
    EXPECT_LT(p.y, 0);
}

TEST_F(MouseTest, UnusableMappingsAreRefused) {
    const RECT draw{0, 0, 800, 600};
    const RECT window{0, 0, 1600, 1200};
    ASSERT_TRUE(m_mouse.SetMapping(&draw, &window));
    // In turn: no width, no height, a right edge left of the left edge, and a width of 4294967295
    // that does not fit a signed 32-bit number. Each is tried as the drawing and as the window
    // rectangle.
    const RECT bad[] = {{0, 0, 0, 600}, {0, 0, 800, 0}, {10, 10, 5, 20}, {INT32_MIN, 0, INT32_MAX, 10}};
    for (const RECT& r : bad) {
        EXPECT_FALSE(m_mouse.SetMapping(&r, &window));
        EXPECT_FALSE(m_mouse.SetMapping(&draw, &r));
    }
    EXPECT_FALSE(m_mouse.SetMapping(nullptr, &window));
    EXPECT_FALSE(m_mouse.SetMapping(&draw, nullptr));
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Reads a point through the mapping to show that the refused calls changed nothing: 1600 and
    // 1200 are still halved.
    m_mouse.WindowToDrawing(1600, 1200, &x, &y);
    EXPECT_EQ(x, 800) << "the previous mapping holds";
    EXPECT_EQ(y, 600);
}

TEST_F(MouseTest, NegativeClientPositionsWhileCaptured) {
    // Client coordinates travel as 16-bit halves and must be read back as signed. As an unsigned
    // value -5 would come out as 65531.
    Send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-5, -7));
    Frame();
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_mouse.GetWindowPosition(&x, &y);
    EXPECT_EQ(x, -5);
    EXPECT_EQ(y, -7);
    const RECT draw{0, 0, 800, 600};
    const RECT window{0, 0, 1600, 1200};
    m_mouse.SetMapping(&draw, &window);
    Frame();
    m_mouse.GetPosition(&x, &y);
    // -5 and -7 halve to -2.5 and -3.5. Rounding down would give -3 and -4.
    EXPECT_EQ(x, -2) << "truncated toward zero";
    EXPECT_EQ(y, -3);
}

TEST_F(MouseTest, FirstMessageOutsideClearsInside) {
    // A mouse of its own is needed because the pointer is looked at on the first message, whatever
    // that message is. Here WM_NULL finds it outside, and the later move brings it in as a fresh
    // entry.
    CScaledMouse other;
    platform::window::headless::SetPointer(5000, 5000, false);
    other.HandleMessage(m_window, WM_NULL, 0, 0);
    other.Update();
    EXPECT_FALSE(other.IsInsideWindow());
    other.HandleMessage(m_window, WM_MOUSEMOVE, 0, MAKELPARAM(3, 3));
    other.Update();
    EXPECT_TRUE(other.IsEnterWindow());
}

// Runs without the fixture, so the mouse has never had a message to learn a window from and the
// cursor move is refused. A key device over a null mouse still updates successfully and just shows
// no keys.
TEST(MouseWithoutWindow, CursorMovesNeedAWindow) {
    CScaledMouse mouse;
    EXPECT_FALSE(mouse.SetCursorPosition(1, 1));
    CMouseKeyDevice none(nullptr);
    EXPECT_TRUE(none.Update());
    EXPECT_FALSE(none.IsAnyKeyPush());
    EXPECT_TRUE(mouse.GetWindowMouse()->Reset());
}

// The same turn is repeated for three frames in a row. The mouse must report every one with its
// own count, neither merging equal turns nor adding them up, while the key's push is seen in
// frames 0 and 2 only.
TEST_F(MouseTest, WheelTurnsInConsecutiveFramesAreEachSeen) {
    const auto wheel = [](std::int32_t delta) {
        return static_cast<WPARAM>(static_cast<std::uint16_t>(static_cast<std::int16_t>(delta))) << 16;
    };
    struct Case {
        std::int32_t delta;
        bool (CMouse::*turned)();
        std::int32_t count;
        int key;
    } cases[] = {
        {120, &CMouse::IsWheelUp, -1, 16}, {-120, &CMouse::IsWheelDown, 1, 17}, {360, &CMouse::IsWheelUp, -3, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delta);
        for (int frame = 0; frame < 3; ++frame) {
            Send(WM_MOUSEWHEEL, wheel(c.delta));
            Frame();
            EXPECT_TRUE((m_mouse.*c.turned)()) << "frame " << frame;
            EXPECT_EQ(m_mouse.GetWheelCount(), c.count) << "frame " << frame;
            // A key needs an up frame between pushes: every other turn pushes it.
            EXPECT_EQ(m_keys.IsKeyPush(c.key), frame % 2 == 0) << "frame " << frame;
        }
        Frame();
        EXPECT_FALSE((m_mouse.*c.turned)());
    }
}

} // namespace
