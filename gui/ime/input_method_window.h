#pragma once
// The input-method window: listens to the main window's key, character,
// timer and IME messages, keeps the modifier keys, the IME's open state and
// the composition, places the IME's windows, blinks the caret with a window
// timer and hands editing keys, typed characters and committed text to its
// target. While input is disabled it keeps the IME closed and passes every
// message on.
//
// Threads: messages arrive on the user-interface thread, the setters come
// from the game thread. Every field is guarded by one recursive lock, held
// also while the target is called, so SetTarget returns only after a call
// into the previous target has ended. The application makes the input areas'
// queueing sink the target, which replays the calls on the game thread.

#include <cstdint>
#include <string>
#include <vector>

#include "app/window/window_listener.h"
#include "core/threads/lock.h"
#include "input/area/ime_input_window.h"
#include "input/area/text_input_sink.h"
#include "platform/ime/ime.h"
#include "platform/window/window.h"

class CImeInputWindow : public IWindowMessageListener, public IImeInputWindow {
public:
    // Flag bits.
    static constexpr std::uint32_t kInputEnabled = 0x1;
    static constexpr std::uint32_t kImeOpen = 0x2;
    static constexpr std::uint32_t kComposing = 0x4;
    static constexpr std::uint32_t kShiftDown = 0x100;
    static constexpr std::uint32_t kControlDown = 0x1000;
    static constexpr std::uint32_t kAltDown = 0x10000;
    static constexpr std::uint32_t kCandidatePositioned = 0x1000000;
    static constexpr std::uint32_t kCompositionFontSet = 0x2000000;

    CImeInputWindow();
    CImeInputWindow(const CImeInputWindow&) = delete;
    CImeInputWindow& operator=(const CImeInputWindow&) = delete;
    // Stops a running blink timer, which would otherwise go on posting for
    // an object that is gone.
    ~CImeInputWindow() override;

    std::int32_t OnAttach(CWindowMessageListenerList*) override { return 0; }
    std::int32_t OnDetach(CWindowMessageListenerList*) override { return 0; }
    // 0 when the message is consumed, else 1.
    platform::window::LRESULT HandleMessage(platform::window::HWND window, std::uint32_t message,
                                            platform::window::WPARAM wParam, platform::window::LPARAM lParam) override;

    bool IsShiftDown() override;
    virtual bool IsControlDown();
    virtual bool IsAltDown();
    std::u16string GetCompositionString() override;
    virtual bool IsImeOpen();
    virtual bool IsInputEnabled();
    // On: opens the IME in full-width hiragana and starts the blink timer
    // when a period is set. Off: closes the IME and stops the timer.
    bool EnableInput(bool on) override;
    bool SetCompositionPosition(const POINT* point) override;
    bool SetCandidatePosition(const POINT* point) override;
    // Null forgets the font.
    virtual bool SetCompositionFont(const platform::ime::LOGFONTW* font);
    // A period of 0 stops blinking; a null window means the input window's.
    virtual bool SetCaretBlink(platform::window::HWND window, std::uint32_t periodMs);
    // Null restores the built-in null target.
    bool SetTarget(ITextInputSink* target) override;

    // The only window whose messages are handled; null: every window.
    platform::window::HWND GetWindow() override;
    virtual void SetWindow(platform::window::HWND window);

    std::uint32_t GetFlags();
    std::uintptr_t GetBlinkTimerId();

private:
    platform::window::LRESULT OnKeyDown(platform::window::WPARAM key);
    // The modifier part of a key going down.
    void NoteModifierDown(platform::window::WPARAM key);
    platform::window::LRESULT OnKeyUp(platform::window::WPARAM key);
    platform::window::LRESULT OnChar(platform::window::WPARAM character);
    platform::window::LRESULT OnStartComposition(platform::window::HWND window);
    platform::window::LRESULT OnComposition(platform::window::HWND window, platform::window::WPARAM wParam,
                                            platform::window::LPARAM lParam);
    void OnCompositionString(platform::window::HWND window, platform::ime::HIMC context,
                             platform::window::WPARAM wParam, platform::window::LPARAM lParam);
    platform::window::LRESULT OnImeNotify(platform::window::HWND window, platform::window::WPARAM command,
                                          platform::window::LPARAM lParam);
    void PlaceCompositionWindow(platform::ime::HIMC context);
    void StartBlinkTimer();
    void StopBlinkTimer();

    CCriticalSection m_lock;
    platform::window::HWND m_window = nullptr;
    std::u16string m_composition;
    std::u16string m_result;
    POINT m_compositionPosition{0, 0};
    POINT m_candidatePosition{0, 0};
    std::uint32_t m_flags = kCandidatePositioned;
    platform::ime::LOGFONTW m_compositionFont{};
    std::uintptr_t m_blinkTimerId = 0;
    platform::window::HWND m_blinkWindow = nullptr;
    std::uint32_t m_blinkConfigured = 0;
    std::uint32_t m_blinkPeriod = 0;
    ITextInputSink* m_target;
    CNullTextInputSink m_nullTarget;
};
