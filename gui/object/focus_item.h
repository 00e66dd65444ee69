#pragma once
// CFocusItem: the part of a focusable control that the focus manager holds:
// the focus flag, the callbacks run when the focus is gained or lost, and
// the questions the manager asks of the focused item.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"

class CFocusItem {
public:
    CFocusItem() = default;
    CFocusItem(const CFocusItem&) = delete;
    CFocusItem& operator=(const CFocusItem&) = delete;
    virtual ~CFocusItem() = default;

    // Stores the flag (any non-zero value as it is), then runs the gained
    // callback for a non-zero flag or the lost one for 0, every call, also
    // when the flag does not change; 1. Controls that override it update
    // their own state first and then call this.
    virtual std::uint32_t SetFocus(std::uint32_t flag);
    virtual std::uint32_t IsFocused();
    // Where to move the cursor when the focus arrives by keys; false: the
    // cursor stays where it is.
    virtual bool GetFocusPoint(std::int32_t* x, std::int32_t* y);
    // Replaces both callbacks; either may be empty. 1.
    virtual std::uint32_t SetFocusCallbacks(const smart_ptr<IEffectCallback>& gained,
                                            const smart_ptr<IEffectCallback>& lost);
    // Tests the mouse and takes or drops the focus; 1.
    virtual std::uint32_t UpdateHover() = 0;
    virtual bool CanFocus() = 0;
    virtual bool IsMousePushed() = 0;
    virtual bool IsKeyPushed() = 0;

protected:
    smart_ptr<IEffectCallback> m_gainedCallback;
    smart_ptr<IEffectCallback> m_lostCallback;
    std::uint32_t m_focus = 0;
};
