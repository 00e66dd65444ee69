/*
 * Turns window messages into a mouse state per frame. CRawMouse gathers messages as they come;
 * CMouse::Update takes a snapshot of it once a frame, along with the button changes since the last
 * one. CScaledMouse wraps such a mouse, copies its snapshot under a lock and maps the position
 * from window to drawing coordinates. CMouseKeyDevice presents a mouse as keys; it does not update
 * the mouse itself, so the mouse's Update has to run earlier in the frame.
 */
#include "input/mouse/mouse.h"

#include <cstdint>
#include <cstring>

#include "platform/window/window.h"

using namespace platform::window;

namespace {

// Client coordinates may be negative while the pointer is captured.
std::int32_t SignedLow(LPARAM l) {
    // The 16-bit cast restores the sign: a low word of 0xFFFB becomes -5, not 65531.
    return static_cast<std::int16_t>(LOWORD(static_cast<std::uint64_t>(l)));
}
std::int32_t SignedHigh(LPARAM l) {
    return static_cast<std::int16_t>(HIWORD(static_cast<std::uint64_t>(l)));
}

// Stops at the ends of the range, where a plain conversion would wrap to the opposite side.
std::int32_t Clamp32(std::int64_t v) {
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(v);
}

} // namespace

bool CRawMouse::GetPosition(std::int32_t* x, std::int32_t* y) {
    if (x != nullptr)
        *x = m_x;
    if (y != nullptr)
        *y = m_y;
    return true;
}

// Fails while no window is known; HandleMessage adopts one from the messages. The window's corner
// is read at every call, so a moved window needs no notice.
bool CRawMouse::SetCursorPosition(std::int32_t x, std::int32_t y) {
    RECT r;
    if (m_window == nullptr || !GetWindowRect(m_window, &r))
        return false;
    // A script may ask for any point: the screen point stops at the range's ends.
    return SetCursorPos(Clamp32(std::int64_t{r.left} + x), Clamp32(std::int64_t{r.top} + y));
}

// Also drops Inside, so the next move counts as an entry and reads the held buttons afresh. The
// position is kept.
bool CRawMouse::ClearState() {
    m_state = 0;
    m_pressed = 0;
    m_released = 0;
    return true;
}

// Reading empties both sets, so a change is handed to one caller only.
void CRawMouse::TakeButtonChanges(std::uint32_t* pressed, std::uint32_t* released) {
    *pressed = m_pressed;
    *released = m_released;
    m_pressed = 0;
    m_released = 0;
}

// Windows reports the pointer leaving once per request, so each entry has to ask again.
void CRawMouse::RequestLeaveTracking() {
    TrackMouseLeave(m_window);
    m_state |= MouseState::Tracking;
}

// Answers 1 for handled and ignored messages alike, so the result says nothing about what
// happened.
LRESULT CRawMouse::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    using namespace MouseState;
    // The first message that carries a window supplies it. The pointer may already be over it
    // then, in which case leaving is tracked at once.
    if (m_window == nullptr) {
        m_window = window;
        if (window != nullptr) {
            POINT p{};
            RECT r{};
            if (GetCursorPos(&p) && GetWindowRect(window, &r) && p.x >= r.left && p.x < r.right && p.y >= r.top &&
                p.y < r.bottom)
                RequestLeaveTracking();
            else
                m_state &= ~Inside;
        }
    }
    if (message < WM_MOUSEMOVE || message > WM_MOUSELEAVE)
        return 1;
    // Holds the wheel delta or the X button number, depending on the message.
    const std::uint16_t extra = HIWORD(wParam);
    // Kept to work out the button changes after the switch.
    const std::uint32_t before = m_state;
    switch (message) {
    case WM_MOUSEMOVE:
        // Buttons may have changed while the pointer was outside, so they are rebuilt from the
        // flags in the message. Without this, a button released elsewhere would stay down; here
        // its bit goes and the change is recorded as a release below.
        if ((m_state & Inside) == 0) {
            m_state &= ~ButtonBits;
            m_state |= Inside;
            if ((wParam & MK_LBUTTON) != 0)
                m_state |= LeftDown;
            if ((wParam & MK_RBUTTON) != 0)
                m_state |= RightDown;
            if ((wParam & MK_MBUTTON) != 0)
                m_state |= MiddleDown;
            if ((wParam & MK_XBUTTON1) != 0)
                m_state |= X1Down;
            if ((wParam & MK_XBUTTON2) != 0)
                m_state |= X2Down;
            if (m_window != nullptr)
                RequestLeaveTracking();
        }
        m_x = SignedLow(lParam);
        m_y = SignedHigh(lParam);
        break;
    case WM_LBUTTONDOWN:
        m_state |= LeftDown;
        break;
    case WM_LBUTTONUP:
        m_state &= ~(LeftDown | LeftDouble);
        break;
    // The second press of a double click arrives as this message in place of a plain press, so the
    // down bit is set here too.
    case WM_LBUTTONDBLCLK:
        m_state |= LeftDown | LeftDouble;
        break;
    case WM_RBUTTONDOWN:
        m_state |= RightDown;
        break;
    case WM_RBUTTONUP:
        m_state &= ~(RightDown | RightDouble);
        break;
    case WM_RBUTTONDBLCLK:
        m_state |= RightDown | RightDouble;
        break;
    case WM_MBUTTONDOWN:
        m_state |= MiddleDown;
        break;
    case WM_MBUTTONUP:
        m_state &= ~(MiddleDown | MiddleDouble);
        break;
    case WM_MBUTTONDBLCLK:
        m_state |= MiddleDown | MiddleDouble;
        break;
    case WM_XBUTTONDOWN:
        if ((extra & XBUTTON1) != 0)
            m_state |= X1Down;
        if ((extra & XBUTTON2) != 0)
            m_state |= X2Down;
        break;
    case WM_XBUTTONUP:
        if ((extra & XBUTTON1) != 0)
            m_state &= ~(X1Down | X1Double);
        if ((extra & XBUTTON2) != 0)
            m_state &= ~(X2Down | X2Double);
        break;
    case WM_XBUTTONDBLCLK:
        if ((extra & XBUTTON1) != 0)
            m_state |= X1Double;
        if ((extra & XBUTTON2) != 0)
            m_state |= X2Double;
        break;
    case WM_MOUSEWHEEL: {
        const std::int32_t d = static_cast<std::int16_t>(extra);
        // Negative means up: a delta of 240 gives -2, stored as 0xFE in the top byte, and -120
        // gives 1.
        const std::int32_t notches = -(d / WHEEL_DELTA);
        // ORed, not added: two turns in one frame combine.
        m_state |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(notches)) << 24;
        // Taken from the delta, not the notches: a delta of 60 is 0 notches but still counts as a
        // turn up.
        if (d > 0)
            m_state |= WheelUp;
        else if (d < 0)
            m_state |= WheelDown;
        break;
    }
    // Button bits and position stay as they are until the pointer enters again.
    case WM_MOUSELEAVE:
        m_state &= ~(Inside | Tracking);
        break;
    default:
        break;
    }
    // Collected over all messages until taken. A click that starts and ends between two updates
    // leaves the state as it was, yet shows up in both sets.
    m_pressed |= m_state & ~before & ButtonBits;
    m_released |= before & ~m_state & ButtonBits;
    return 1;
}

// The position as of the last update, not the live pointer.
bool CMouse::GetPosition(std::int32_t* x, std::int32_t* y) {
    if (x != nullptr)
        *x = m_x;
    if (y != nullptr)
        *y = m_y;
    return true;
}

bool CMouse::SetCursorPosition(std::int32_t x, std::int32_t y) {
    return m_raw.SetCursorPosition(x, y);
}

// Clears the snapshot and ends a hold but leaves the raw mouse alone, so a button still down is
// back with the next update.
bool CMouse::Reset() {
    m_state = 0;
    m_previousState = 0;
    m_pressed = 0;
    m_released = 0;
    m_holdFrames = 0;
    return true;
}

// During a hold the whole snapshot stays frozen while the raw mouse goes on collecting; the first
// update after it gets those changes together. With 2 hold frames, two calls are skipped and the
// third reads.
bool CMouse::Update() {
    if (m_holdFrames > 0) {
        --m_holdFrames;
        return true;
    }
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_raw.GetPosition(&x, &y);
    m_previousState = m_state;
    // Has to come before the old position is overwritten.
    m_moved = (x != m_x || y != m_y) ? 1 : 0;
    m_x = x;
    m_y = y;
    // Copied ahead of ConsumeWheel so that the snapshot includes the turns made since the last
    // update.
    m_state = m_raw.GetState();
    m_raw.TakeButtonChanges(&m_pressed, &m_released);
    m_raw.ConsumeWheel();
    return true;
}

bool CMouse::IsHeld() {
    return m_holdFrames > 0;
}

// Replaces a running hold instead of extending it; 0 or less ends it.
bool CMouse::SetHoldFrames(std::int32_t frames) {
    m_holdFrames = frames;
    return true;
}

LRESULT CMouse::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return m_raw.HandleMessage(window, message, wParam, lParam);
}

// The offset comes off at reading time, so a new one applies without waiting for an update.
bool CScaledMouse::GetPosition(std::int32_t* x, std::int32_t* y) {
    CScopedLock guard(m_lock);
    if (x != nullptr)
        *x = m_x - m_offsetX;
    if (y != nullptr)
        *y = m_y - m_offsetY;
    return true;
}

bool CScaledMouse::SetCursorPosition(std::int32_t x, std::int32_t y) {
    CScopedLock guard(m_lock);
    std::int32_t wx = 0;
    std::int32_t wy = 0;
    DrawingToWindowLocked(x, y, &wx, &wy);
    return m_windowMouse.SetCursorPosition(wx, wy);
}

// The lock spans the copy and the mapping, so state and position belong to the same snapshot. The
// position is mapped here, so a new mapping shows in it from the next update on.
bool CScaledMouse::Update() {
    CScopedLock guard(m_lock);
    m_windowMouse.Update();
    m_state = m_windowMouse.m_state;
    m_previousState = m_windowMouse.m_previousState;
    m_pressed = m_windowMouse.m_pressed;
    m_released = m_windowMouse.m_released;
    m_moved = m_windowMouse.m_moved;
    WindowToDrawingLocked(m_windowMouse.m_x, m_windowMouse.m_y, &m_x, &m_y);
    return true;
}

bool CScaledMouse::IsHeld() {
    CScopedLock guard(m_lock);
    return m_windowMouse.IsHeld();
}

// The count lives in the window mouse; while it runs, Update here copies the same frozen values
// again.
bool CScaledMouse::SetHoldFrames(std::int32_t frames) {
    CScopedLock guard(m_lock);
    return m_windowMouse.SetHoldFrames(frames);
}

bool CScaledMouse::GetWindowPosition(std::int32_t* x, std::int32_t* y) {
    CScopedLock guard(m_lock);
    return m_windowMouse.GetPosition(x, y);
}

bool CScaledMouse::SetWindowCursorPosition(std::int32_t x, std::int32_t y) {
    CScopedLock guard(m_lock);
    return m_windowMouse.SetCursorPosition(x, y);
}

bool CScaledMouse::SetOffset(std::int32_t x, std::int32_t y) {
    CScopedLock guard(m_lock);
    m_offsetX = x;
    m_offsetY = y;
    return true;
}

// On refusal the previous mapping stays in force.
bool CScaledMouse::SetMapping(const RECT* draw, const RECT* window) {
    if (draw == nullptr || window == nullptr)
        return false;
    // Widths in 64 bits: far-apart edges must not wrap into a usable size.
    const std::int64_t dw = std::int64_t{draw->right} - draw->left;
    const std::int64_t dh = std::int64_t{draw->bottom} - draw->top;
    const std::int64_t ww = std::int64_t{window->right} - window->left;
    const std::int64_t wh = std::int64_t{window->bottom} - window->top;
    constexpr std::int64_t kMax = 0x7FFFFFFF;
    // Both widths and heights serve as divisors in one direction or the other, so none may be 0,
    // and each must fit the 32-bit fields of Area.
    if (dw <= 0 || dh <= 0 || ww <= 0 || wh <= 0 || dw > kMax || dh > kMax || ww > kMax || wh > kMax)
        return false;
    CScopedLock guard(m_lock);
    m_draw = Area{static_cast<std::int32_t>(dw), static_cast<std::int32_t>(dh), draw->left, draw->top};
    m_window = Area{static_cast<std::int32_t>(ww), static_cast<std::int32_t>(wh), window->left, window->top};
    return true;
}

CMouse* CScaledMouse::GetWindowMouse() {
    return &m_windowMouse;
}

// The Locked forms expect the caller to hold m_lock, as Update does when it maps the position.
void CScaledMouse::WindowToDrawing(std::int32_t wx, std::int32_t wy, std::int32_t* x, std::int32_t* y) {
    CScopedLock guard(m_lock);
    WindowToDrawingLocked(wx, wy, x, y);
}

void CScaledMouse::DrawingToWindow(std::int32_t x, std::int32_t y, std::int32_t* wx, std::int32_t* wy) {
    CScopedLock guard(m_lock);
    DrawingToWindowLocked(x, y, wx, wy);
}

// Multiplies before dividing to keep precision: with an 800-wide drawing in a 1600-wide window,
// both at 0, 801 gives 801 * 800 / 1600 = 400. The offset is not applied here; GetPosition
// subtracts it.
void CScaledMouse::WindowToDrawingLocked(std::int32_t wx, std::int32_t wy, std::int32_t* x, std::int32_t* y) const {
    // In 64 bits; the division truncates toward zero.
    const std::int64_t mx = (std::int64_t{wx} - m_window.left) * m_draw.width / m_window.width + m_draw.left;
    const std::int64_t my = (std::int64_t{wy} - m_window.top) * m_draw.height / m_window.height + m_draw.top;
    if (x != nullptr)
        *x = Clamp32(mx);
    if (y != nullptr)
        *y = Clamp32(my);
}

// Takes positions as GetPosition reports them, so the offset is added back first. In the same
// setup with an offset of 10, 390 gives (10 + 390) * 1600 / 800 = 800. Widening the offset first
// keeps the sum from wrapping.
void CScaledMouse::DrawingToWindowLocked(std::int32_t x, std::int32_t y, std::int32_t* wx, std::int32_t* wy) const {
    const std::int64_t mx = (std::int64_t{m_offsetX} - m_draw.left + x) * m_window.width / m_draw.width + m_window.left;
    const std::int64_t my = (std::int64_t{m_offsetY} - m_draw.top + y) * m_window.height / m_draw.height + m_window.top;
    if (wx != nullptr)
        *wx = Clamp32(mx);
    if (wy != nullptr)
        *wy = Clamp32(my);
}

// Waits for a running Update, so a message cannot change the raw state halfway through its copy.
LRESULT CScaledMouse::HandleMessage(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    CScopedLock guard(m_lock);
    return m_windowMouse.HandleMessage(window, message, wParam, lParam);
}

// Keys 1 to 5 are the buttons, 6 to 10 their double clicks and 16 to 19 the wheel.
CMouseKeyDevice::CMouseKeyDevice(CMouse* mouse) : m_mouse(mouse) {
    SetKeyCount(32);
}

bool CMouseKeyDevice::Update() {
    std::uint8_t* keys = Flip();
    // The flipped array still holds the frame before last. Without a mouse, the keys simply read
    // as up.
    std::memset(keys, 0, kKeys);
    if (m_mouse == nullptr)
        return true;
    CMouse& m = *m_mouse;
    // A button pressed and released within the frame is down for this frame.
    const bool down[] = {m.IsLeftButtonDown() || m.IsLeftButtonPush(),
                         m.IsRightButtonDown() || m.IsRightButtonPush(),
                         m.IsMiddleButtonDown() || m.IsMiddleButtonPush(),
                         m.IsX1ButtonDown() || m.IsX1ButtonPush(),
                         m.IsX2ButtonDown() || m.IsX2ButtonPush(),
                         m.IsLeftDoubleClick(),
                         m.IsRightDoubleClick(),
                         m.IsMiddleDoubleClick(),
                         m.IsX1DoubleClick(),
                         m.IsX2DoubleClick()};
    // Shifted by one: the left button, entry 0, is key 1, and key 0 stays unused.
    for (std::size_t i = 0; i < std::size(down); ++i)
        if (down[i])
            keys[i + 1] = 0x80;
    // A key needs an up frame between two pushes: of turns in consecutive
    // frames, every other one pushes.
    if (m.IsWheelUp() && Previous()[16] == 0)
        keys[16] = 0x80;
    if (m.IsWheelDown() && Previous()[17] == 0)
        keys[17] = 0x80;
    // Upward counts are negative, as HandleMessage stores them. Three notches or more also press
    // key 18 or 19, but only in a frame where the plain wheel key goes down.
    const std::int32_t count = m.GetWheelCount();
    if (keys[16] != 0 && count <= -3)
        keys[18] = 0x80;
    if (keys[17] != 0 && count >= 3)
        keys[19] = 0x80;
    return true;
}
