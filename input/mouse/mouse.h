#pragma once
// The mouse, read from the main window's messages: a raw layer that the
// messages write, a per-frame snapshot that every query of one frame answers
// from, the application's mouse that maps window positions onto the drawing
// rectangle, and the mouse seen as keys.

#include <cstdint>

#include "app/window/window_listener.h"
#include "core/threads/lock.h"
#include "input/keys/key_device.h"
#include "platform/types.h"

namespace MouseState {
inline constexpr std::uint32_t LeftDown = 0x100;
inline constexpr std::uint32_t RightDown = 0x200;
inline constexpr std::uint32_t MiddleDown = 0x400;
inline constexpr std::uint32_t LeftDouble = 0x1000;
inline constexpr std::uint32_t RightDouble = 0x2000;
inline constexpr std::uint32_t MiddleDouble = 0x4000;
inline constexpr std::uint32_t X1Down = 0x10000;
inline constexpr std::uint32_t X2Down = 0x20000;
inline constexpr std::uint32_t X1Double = 0x40000;
inline constexpr std::uint32_t X2Double = 0x80000;
inline constexpr std::uint32_t WheelUp = 0x100000;
inline constexpr std::uint32_t WheelDown = 0x200000;
inline constexpr std::uint32_t Tracking = 0x400000;
inline constexpr std::uint32_t Inside = 0x800000;
inline constexpr std::uint32_t ButtonBits = 0x000FFF00; // every button and double click
inline constexpr std::uint32_t NotchBits = 0xFF000000;
} // namespace MouseState

// Messages and key flags of the extra buttons.
inline constexpr std::uint32_t WM_XBUTTONDOWN = 0x020B;
inline constexpr std::uint32_t WM_XBUTTONUP = 0x020C;
inline constexpr std::uint32_t WM_XBUTTONDBLCLK = 0x020D;
inline constexpr std::uint64_t MK_XBUTTON1 = 0x0020;
inline constexpr std::uint64_t MK_XBUTTON2 = 0x0040;
inline constexpr std::uint16_t XBUTTON1 = 1;
inline constexpr std::uint16_t XBUTTON2 = 2;

// What every mouse answers.
class IMouseDevice {
public:
    virtual ~IMouseDevice() = default;
    virtual bool GetPosition(std::int32_t* x, std::int32_t* y) = 0;
    virtual bool SetCursorPosition(std::int32_t x, std::int32_t y) = 0;
    virtual bool IsRightButtonDown() = 0;
    virtual bool IsMiddleButtonDown() = 0;
    virtual bool IsLeftButtonDown() = 0;
    virtual bool IsX1ButtonDown() = 0;
    virtual bool IsX2ButtonDown() = 0;
    virtual bool IsInsideWindow() = 0;
};

// Written by the window messages on the user-interface thread.
class CRawMouse : public IMouseDevice, public IWindowMessageListener {
public:
    CRawMouse() = default;

    bool GetPosition(std::int32_t* x, std::int32_t* y) override;
    // Client coordinates of the stored window; false before the first message.
    bool SetCursorPosition(std::int32_t x, std::int32_t y) override;
    bool IsRightButtonDown() override { return (m_state & MouseState::RightDown) != 0; }
    bool IsMiddleButtonDown() override { return (m_state & MouseState::MiddleDown) != 0; }
    bool IsLeftButtonDown() override { return (m_state & MouseState::LeftDown) != 0; }
    bool IsX1ButtonDown() override { return (m_state & MouseState::X1Down) != 0; }
    bool IsX2ButtonDown() override { return (m_state & MouseState::X2Down) != 0; }
    bool IsInsideWindow() override { return (m_state & MouseState::Inside) != 0; }
    virtual bool ClearState();

    // Passes every message on.
    platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) override;

    std::uint32_t GetState() const { return m_state; }
    // A wheel turn is seen in one frame only.
    void ConsumeWheel() { m_state &= ~(MouseState::WheelUp | MouseState::WheelDown | MouseState::NotchBits); }
    // Button bits set and cleared by the messages since the last call: a
    // press and its release between two frames both count.
    void TakeButtonChanges(std::uint32_t* pressed, std::uint32_t* released);

private:
    void RequestLeaveTracking();

    platform::window::HWND m_window = nullptr;
    std::int32_t m_x = -1;
    std::int32_t m_y = -1;
    std::uint32_t m_state = MouseState::Inside;
    std::uint32_t m_pressed = 0;
    std::uint32_t m_released = 0;
};

// The per-frame snapshot of a raw mouse.
class CMouse : public IMouseDevice, public IWindowMessageListener {
public:
    CMouse() = default;

    bool GetPosition(std::int32_t* x, std::int32_t* y) override;
    bool SetCursorPosition(std::int32_t x, std::int32_t y) override;
    bool IsRightButtonDown() override { return Has(MouseState::RightDown); }
    bool IsMiddleButtonDown() override { return Has(MouseState::MiddleDown); }
    bool IsLeftButtonDown() override { return Has(MouseState::LeftDown); }
    bool IsX1ButtonDown() override { return Has(MouseState::X1Down); }
    bool IsX2ButtonDown() override { return Has(MouseState::X2Down); }
    bool IsInsideWindow() override { return Has(MouseState::Inside); }
    virtual bool Reset();
    virtual bool IsRightButtonPush() { return New(MouseState::RightDown); }
    virtual bool IsMiddleButtonPush() { return New(MouseState::MiddleDown); }
    virtual bool IsLeftButtonPush() { return New(MouseState::LeftDown); }
    virtual bool IsX1ButtonPush() { return New(MouseState::X1Down); }
    virtual bool IsX2ButtonPush() { return New(MouseState::X2Down); }
    virtual bool IsRightButtonPushUp() { return Gone(MouseState::RightDown); }
    virtual bool IsMiddleButtonPushUp() { return Gone(MouseState::MiddleDown); }
    virtual bool IsLeftButtonPushUp() { return Gone(MouseState::LeftDown); }
    virtual bool IsX1ButtonPushUp() { return Gone(MouseState::X1Down); }
    virtual bool IsX2ButtonPushUp() { return Gone(MouseState::X2Down); }
    virtual bool IsRightDoubleClick() { return New(MouseState::RightDouble); }
    virtual bool IsMiddleDoubleClick() { return New(MouseState::MiddleDouble); }
    virtual bool IsLeftDoubleClick() { return New(MouseState::LeftDouble); }
    virtual bool IsX1DoubleClick() { return New(MouseState::X1Double); }
    virtual bool IsX2DoubleClick() { return New(MouseState::X2Double); }
    virtual std::int32_t GetWheelCount() { return static_cast<std::int8_t>(m_state >> 24); }
    // The raw layer drops a turn once a snapshot took it, so a set bit is this
    // frame's turn, also right after a turn in the frame before.
    virtual bool IsWheelUp() { return Has(MouseState::WheelUp); }
    virtual bool IsWheelDown() { return Has(MouseState::WheelDown); }
    virtual bool IsEnterWindow() { return New(MouseState::Inside); }
    virtual bool IsLeaveWindow() { return Gone(MouseState::Inside); }
    virtual bool IsMoved() { return m_moved != 0; }
    virtual bool Update();
    virtual bool IsHeld();
    virtual bool SetHoldFrames(std::int32_t frames);

    // Forwards to the raw mouse.
    platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) override;

protected:
    friend class CScaledMouse; // reads its window mouse's snapshot

    bool Has(std::uint32_t bit) const { return (m_state & bit) != 0; }
    bool New(std::uint32_t bit) const {
        return ((m_state & bit) != 0 && (m_previousState & bit) == 0) || (m_pressed & bit) != 0;
    }
    bool Gone(std::uint32_t bit) const {
        return ((m_state & bit) == 0 && (m_previousState & bit) != 0) || (m_released & bit) != 0;
    }

    CRawMouse m_raw;
    std::int32_t m_x = -1;
    std::int32_t m_y = -1;
    std::uint32_t m_state = 0;
    std::uint32_t m_previousState = 0;
    std::uint32_t m_pressed = 0;  // button bits set within the frame
    std::uint32_t m_released = 0; // and cleared within it
    std::uint32_t m_moved = 0;
    std::int32_t m_holdFrames = 0;
};

// The application's mouse: positions in drawing coordinates. One lock guards
// what the user-interface thread writes (the window mouse's raw part) and the
// mapping, which the shell changes while the game thread computes positions.
class CScaledMouse : public CMouse {
public:
    CScaledMouse() = default;

    bool GetPosition(std::int32_t* x, std::int32_t* y) override;
    bool SetCursorPosition(std::int32_t x, std::int32_t y) override;
    bool Update() override;
    bool IsHeld() override;
    bool SetHoldFrames(std::int32_t frames) override;
    virtual bool GetWindowPosition(std::int32_t* x, std::int32_t* y);
    virtual bool SetWindowCursorPosition(std::int32_t x, std::int32_t y);
    virtual bool SetOffset(std::int32_t x, std::int32_t y);
    // Refuses a null rectangle or one without positive width and height and
    // keeps the mapping it had.
    virtual bool SetMapping(const RECT* draw, const RECT* window);
    virtual CMouse* GetWindowMouse();

    // The snapshot's mapping (without the offset) and the cursor move's
    // mapping (with it), for the input areas.
    void WindowToDrawing(std::int32_t wx, std::int32_t wy, std::int32_t* x, std::int32_t* y);
    void DrawingToWindow(std::int32_t x, std::int32_t y, std::int32_t* wx, std::int32_t* wy);

    platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) override;

private:
    struct Area {
        std::int32_t width;
        std::int32_t height;
        std::int32_t left;
        std::int32_t top;
    };

    void WindowToDrawingLocked(std::int32_t wx, std::int32_t wy, std::int32_t* x, std::int32_t* y) const;
    void DrawingToWindowLocked(std::int32_t x, std::int32_t y, std::int32_t* wx, std::int32_t* wy) const;

    CMouse m_windowMouse;
    Area m_draw{1, 1, 0, 0};
    Area m_window{1, 1, 0, 0};
    std::int32_t m_offsetX = 0;
    std::int32_t m_offsetY = 0;
    CCriticalSection m_lock;
};

// The mouse as 32 keys: buttons, double clicks and the wheel, for the key map.
class CMouseKeyDevice : public CKeyDevice {
public:
    explicit CMouseKeyDevice(CMouse* mouse);
    // Needs the mouse's Update earlier in the same frame.
    bool Update() override;

private:
    CMouse* m_mouse;
};
