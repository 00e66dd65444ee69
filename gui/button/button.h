#pragma once
// CButton: the abstract button: a GUI object with a focus part that is
// pushed with the left mouse button or with keys of the virtual keyboard,
// runs a push action and step-on and step-off actions, and carries a check
// state. The concrete buttons draw; the state machine lives here.

#include <cstdint>

#include "core/memory/smart_ptr.h"
#include "gui/object/focus_item.h"
#include "image/effects/effect_callback.h"
#include "scene/drawables/gui_object.h"

class CScaledMouse;
class CVirtualKeyboard;

class CButton : public CGuiObject, public CFocusItem {
public:
    static constexpr std::uint32_t kChecked = 1;
    static constexpr std::uint32_t kHeld = 4; // the press began on the focused button
    static constexpr std::uint32_t kFocused = 8;

    // Mouse and key device are borrowed, either may be null. keyCode 0:
    // none; positive: pushes while focused; negative: the action -keyCode
    // pushes from anywhere.
    CButton(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t keyCode);
    ~CButton() override = default;

    virtual std::uint32_t SetPushAction(const smart_ptr<IEffectCallback>& action);
    virtual std::uint32_t SetStepActions(const smart_ptr<IEffectCallback>& stepOn,
                                         const smart_ptr<IEffectCallback>& stepOff);
    // The key part of the push rule; on a push runs the push action, true.
    virtual bool CheckKeyPush();
    virtual std::uint32_t ResetActions();
    // Marks dirty when the flags change.
    virtual std::uint32_t SetCheck(std::uint32_t flag);
    virtual bool IsChecked();

    bool CanFocus() override;
    bool IsMousePushed() override;
    // Only a button whose key code is OK.
    bool IsKeyPushed() override;

    std::uint32_t GetStateFlags() const { return m_state; }
    std::int32_t GetKeyCode() const { return m_keyCode; }

protected:
    bool HasFlag(std::uint32_t flag) const { return (m_state & flag) != 0; }
    // The key part of the push rule without running anything.
    bool FindKeyPush();
    // The mouse and key part of one frame shared by the buttons: hover test,
    // push, held bit. Answers whether the button is to be redrawn for the
    // press or release it saw while focused.
    bool UpdatePushState();
    // The hit rule at the mouse, with an extra test of the concrete button.
    bool MouseHits();
    virtual bool ExtraHitTest(std::int32_t rx, std::int32_t ry);
    static void Run(const smart_ptr<IEffectCallback>& action);

    CScaledMouse* m_mouse;
    CVirtualKeyboard* m_keys;
    std::uint32_t m_state = 0;
    std::int32_t m_keyCode;
    smart_ptr<IEffectCallback> m_pushAction;
    smart_ptr<IEffectCallback> m_stepOnAction;
    smart_ptr<IEffectCallback> m_stepOffAction;
};
