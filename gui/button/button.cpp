// CButton: actions, check state and the push rule.
#include "gui/button/button.h"

#include "gui/focus/virtual_key_code.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"

// Decides when a button is pushed and runs the actions it was given. Once a frame, UpdatePushState
// combines mouse events, keys and the flags in m_state, while CheckKeyPush covers the keys alone.
// A mouse push takes a press and a release on the focused button, remembered between frames by the
// held flag.
CButton::CButton(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t keyCode)
    : m_mouse(mouse), m_keys(keys), m_keyCode(keyCode) {}

void CButton::Run(const smart_ptr<IEffectCallback>& action) {
    // A copy: the action may replace the button's actions.
    const smart_ptr<IEffectCallback> keep = action;
    if (keep)
        keep->Invoke();
}

std::uint32_t CButton::SetPushAction(const smart_ptr<IEffectCallback>& action) {
    m_pushAction = action;
    return 1;
}

std::uint32_t CButton::SetStepActions(const smart_ptr<IEffectCallback>& stepOn,
                                      const smart_ptr<IEffectCallback>& stepOff) {
    m_stepOnAction = stepOn;
    m_stepOffAction = stepOff;
    return 1;
}

bool CButton::FindKeyPush() {
    if (m_keys == nullptr)
        return false;
    // Tested before the focus, so a negative code works from anywhere: -5 reacts to action 5. If
    // it is not pushed, a focused button still answers to OK below.
    if (m_keyCode < 0) {
        // Negated in unsigned arithmetic: the lowest code has no positive twin.
        const std::uint32_t action = 0u - static_cast<std::uint32_t>(m_keyCode);
        if (m_keys->IsKeyPush(action))
            return true;
    }
    if (!HasFlag(kFocused))
        return false;
    if (m_keys->IsKeyPush(static_cast<std::uint32_t>(VirtualKeyCode::Ok)))
        return true;
    return m_keyCode > 0 && m_keys->IsKeyPush(static_cast<std::uint32_t>(m_keyCode));
}

bool CButton::CheckKeyPush() {
    if (!FindKeyPush())
        return false;
    Run(m_pushAction);
    return true;
}

std::uint32_t CButton::ResetActions() {
    m_pushAction.Release();
    m_stepOnAction.Release();
    m_stepOffAction.Release();
    return 1;
}

std::uint32_t CButton::SetCheck(std::uint32_t flag) {
    const std::uint32_t before = m_state;
    if (flag != 0)
        m_state |= kChecked;
    else
        m_state &= ~kChecked;
    // Compared after this step, so a flag picked up from m_focus also marks the button dirty, even
    // when the check itself stays the same.
    if (m_focus != 0)
        m_state |= kFocused;
    if (m_state != before)
        MarkDirty();
    return 1;
}

bool CButton::IsChecked() {
    return HasFlag(kChecked);
}

bool CButton::CanFocus() {
    return IsActive() != 0;
}

bool CButton::IsMousePushed() {
    return HasFlag(kFocused) && m_mouse != nullptr && m_mouse->IsLeftButtonPush();
}

bool CButton::IsKeyPushed() {
    return HasFlag(kFocused) && m_keyCode == VirtualKeyCode::Ok && m_keys != nullptr &&
           m_keys->IsKeyPush(static_cast<std::uint32_t>(VirtualKeyCode::Ok));
}

bool CButton::ExtraHitTest(std::int32_t rx, std::int32_t ry) {
    static_cast<void>(rx);
    static_cast<void>(ry);
    // Accepts every point, as HitTest has already passed; an override can only narrow the area.
    return true;
}

bool CButton::MouseHits() {
    if (m_mouse == nullptr)
        return false;
    std::int32_t x = 0;
    std::int32_t y = 0;
    m_mouse->GetPosition(&x, &y);
    if (!HitTest(x, y))
        return false;
    // Position within the button, subtracted as unsigned so that extreme coordinates wrap instead
    // of overflowing a signed integer.
    const auto rx = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(m_x));
    const auto ry = static_cast<std::int32_t>(static_cast<std::uint32_t>(y) - static_cast<std::uint32_t>(m_y));
    return ExtraHitTest(rx, ry);
}

bool CButton::UpdatePushState() {
    const bool pushed = m_mouse != nullptr && m_mouse->IsLeftButtonPush();
    const bool released = m_mouse != nullptr && m_mouse->IsLeftButtonPushUp();
    // The hover test comes first, so that the focus flag read below is the one left by this
    // frame's mouse position.
    if (m_mouse != nullptr && (m_mouse->IsMoved() || pushed))
        UpdateHover();
    // A press and a release both seen in this frame with the button up at
    // its end came in that order: a whole click, which holds nothing after
    // it. Otherwise the held bit as it was before this frame decides.
    const bool quickClick = pushed && released && !m_mouse->IsLeftButtonDown();
    // A press begun elsewhere and released over the button does not count, as the held flag is
    // missing.
    const bool clicked = (HasFlag(kHeld) || quickClick) && HasFlag(kFocused) && released;
    // One run per frame, even if a key and a click arrive together.
    if (FindKeyPush() || clicked)
        Run(m_pushAction);
    const bool redraw = HasFlag(kFocused) && (pushed || released);
    // A press still down at the frame's end begins a new hold, even if an earlier press was
    // released in the same frame. A press off the button clears the flag.
    if (pushed && !quickClick) {
        if (HasFlag(kFocused))
            m_state |= kHeld;
        else
            m_state &= ~kHeld;
    } else if (released) {
        m_state &= ~kHeld;
    }
    return redraw;
}
