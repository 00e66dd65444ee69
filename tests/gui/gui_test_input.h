/*
 * Lets GUI tests play mouse and keyboard input and watch images, callbacks, cursor and time
 * without a display or real devices. GuiTestInput sends mouse messages straight into the listener
 * list and writes keys into the headless keyboard state; a test acts, calls Frame() so both
 * devices update, and then looks at the result. The window layer and the headless state are shared
 * by the whole process and are reset on construction and destruction, so two GuiTestInput objects
 * must not live at once. The other helpers stand alone and keep their state where a test can read
 * or set it directly.
 */
#pragma once
// Helpers of the GUI object tests: a scaled mouse fed by window messages
// over a headless window, a virtual keyboard over the headless DirectInput
// keyboard, solid images, counting callbacks, a test cursor and a test timer.

#include <cstdint>
#include <memory>
#include <string>

#include "app/window/window_listener.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "gui/focus/focus_cursor.h"
#include "image/effects/effect_callback.h"
#include "image/surface/memory_image.h"
#include "input/directinput/direct_input.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "platform/backend.h"
#include "platform/input/headless.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

// Keyboard keys the tests bind to actions.
namespace GuiTestKey {
// These are DirectInput key codes, not the VK_ codes of window messages, so they do not belong in
// the wParam of a key message.
inline constexpr std::uint8_t Enter = 0x1C;  // OK
inline constexpr std::uint8_t Tab = 0x0F;    // TabNext
inline constexpr std::uint8_t Q = 0x10;      // TabPrev
inline constexpr std::uint8_t Left = 0xCB;   // action 5
inline constexpr std::uint8_t Right = 0xCD;  // action 6
inline constexpr std::uint8_t Up = 0xC8;     // action 3
inline constexpr std::uint8_t Down = 0xD0;   // action 4
inline constexpr std::uint8_t Space = 0x39;  // action 44
inline constexpr std::uint8_t Escape = 0x01; // action 2
} // namespace GuiTestKey

inline platform::window::LRESULT GuiTestWindowProc(platform::window::HWND window, std::uint32_t message,
                                                   platform::window::WPARAM wParam, platform::window::LPARAM lParam) {
    return platform::window::DefWindowProcW(window, message, wParam, lParam);
}

// The mouse and the keys of one test; Frame() is the per-frame step.
class GuiTestInput {
public:
    GuiTestInput() {
        using namespace platform::window;
        // The backend is chosen and leftovers of an earlier test are wiped before the window and
        // the keyboard are created, since both are made from that state.
        platform::SetBackend(platform::Backend::Headless);
        ShutdownWindowLayer();
        headless::Reset();
        platform::input::headless::Reset();
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = GuiTestWindowProc;
        wc.lpszClassName = u"GuiTest";
        RegisterClassExW(wc);
        m_window = CreateWindowExW(0, u"GuiTest", u"gui", 0, 0, 0, 640, 480, nullptr);
        headless::SetPointer(10, 10, true);
        m_list.Add(&mouse);
        m_input = std::make_unique<CDirectInput>(nullptr);
        m_keyboard = m_input->CreateKeyboardDevice();
        keys.AddDevice(m_keyboard);
        const struct {
            std::uint32_t action;
            std::uint8_t key;
        } bindings[] = {{1, GuiTestKey::Enter}, {9, GuiTestKey::Tab},    {10, GuiTestKey::Q},
                        {5, GuiTestKey::Left},  {6, GuiTestKey::Right},  {3, GuiTestKey::Up},
                        {4, GuiTestKey::Down},  {44, GuiTestKey::Space}, {2, GuiTestKey::Escape}};
        for (const auto& b : bindings)
            keys.AddKeyMapping(b.action, 0, b.key);
    }
    GuiTestInput(const GuiTestInput&) = delete;
    GuiTestInput& operator=(const GuiTestInput&) = delete;
    // Undoes the constructor in dependency order: the key mapping is cleared before its device is
    // released, the device goes before the CDirectInput that created it, and the mouse leaves the
    // listener list before the window layer shuts down.
    ~GuiTestInput() {
        keys.Clear();
        if (m_keyboard != nullptr)
            m_keyboard->Release();
        m_input.reset();
        m_list.Clear();
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        platform::input::headless::Reset();
    }

    void Move(std::int32_t x, std::int32_t y) {
        // The position is stored first because Send packs m_x and m_y into the message. A held
        // button travels along as MK_LBUTTON, which makes the move a drag.
        m_x = x;
        m_y = y;
        Send(platform::window::WM_MOUSEMOVE, m_left ? platform::window::MK_LBUTTON : 0);
    }
    // Presses at the place of the last Move, or at (0, 0) if there was none; the headless
    // pointer's (10, 10) is not used here.
    void LeftDown() {
        m_left = true;
        Send(platform::window::WM_LBUTTONDOWN, platform::window::MK_LBUTTON);
    }
    void LeftUp() {
        m_left = false;
        Send(platform::window::WM_LBUTTONUP, 0);
    }
    // One wheel turn of delta units (120 a notch, positive away from the user).
    void Wheel(std::int32_t delta) {
        // The delta sits in the high word. Going through uint16_t keeps a negative turn within its
        // 16 bits: -120 becomes 0xFF88 and then 0xFF880000.
        Send(platform::window::WM_MOUSEWHEEL, static_cast<platform::window::WPARAM>(static_cast<std::uint16_t>(delta))
                                                  << 16);
    }
    void Key(std::uint8_t key, bool down) { platform::input::headless::SetKey(key, down); }
    // Down for the next frame only.
    void Tap(std::uint8_t key) { m_tapped = key, Key(key, true); }
    void Frame() {
        mouse.Update();
        keys.Update();
        // The tapped key is released after keys.Update() has seen it down, so the next Frame()
        // finds it up.
        if (m_tapped != 0) {
            Key(m_tapped, false);
            m_tapped = 0;
        }
    }

    CScaledMouse mouse;
    CVirtualKeyboard keys;

private:
    void Send(std::uint32_t message, platform::window::WPARAM wParam) {
        // Dispatches at once to the listeners, past the message queue and the window procedure.
        m_list.Dispatch(m_window, message, wParam, platform::window::MAKELPARAM(m_x, m_y));
    }

    platform::window::HWND m_window = nullptr;
    CWindowMessageListenerList m_list;
    std::unique_ptr<CDirectInput> m_input;
    // Holds a counted reference that the destructor gives back with Release().
    CDirectInputKeyboard* m_keyboard = nullptr;
    std::int32_t m_x = 0;
    std::int32_t m_y = 0;
    bool m_left = false;
    // Key to let go at the end of the next Frame(), 0 for none. There is one slot, so tap one key
    // per frame.
    std::uint8_t m_tapped = 0;
};

inline interface_ptr<CImage> MakeGuiTestImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                              std::uint32_t argb) {
    InitImageLibrary();
    auto* image = new CMemoryImage();
    interface_ptr<CImage> holder;
    // The holder owns the image before Create runs, so the early return on failure, which yields
    // an empty pointer, also frees it.
    holder.Attach(image);
    if (image->Create(width, height, alpha) == 0)
        return {};
    image->FillRect(argb, nullptr);
    return holder;
}

// Counts its calls into a counter the test owns.
class CGuiTestCounter : public IEffectCallback {
public:
    // The counter is borrowed and must outlive every smart_ptr that still holds this callback.
    explicit CGuiTestCounter(int* count) : m_count(count) {}
    void Invoke() override { ++*m_count; }

private:
    int* m_count;
};

inline smart_ptr<IEffectCallback> MakeGuiTestCounter(int* count) {
    return smart_ptr<IEffectCallback>(new CGuiTestCounter(count));
}

class CGuiTestCursor : public IFocusCursor {
public:
    std::uint32_t GetPosition(POINT* out) override {
        *out = position;
        return 1;
    }
    std::uint32_t SetPosition(const POINT* point) override {
        position = *point;
        // Counts calls, not changes: setting the same position twice gives two moves. Writing
        // position directly counts none.
        ++moves;
        return 1;
    }

    POINT position{0, 0};
    int moves = 0;
};

// Time stands still until a test writes now or calls SetElapsed or Restart. Pausing has no effect
// on the value.
class CGuiTestTimer : public ITimer {
public:
    std::uint64_t Restart() override { return now = 0; }
    std::uint64_t GetElapsed() override { return now; }
    std::uint64_t SetElapsed(std::uint64_t milliseconds) override { return now = milliseconds; }
    void Pause() override {}
    void Resume() override {}

    std::uint64_t now = 0;
};
