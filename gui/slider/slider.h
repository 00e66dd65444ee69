#pragma once
// CSliderBase and CSlider: a knob that stands at one of the positions 0..N
// along a straight track (or on a list of points), moved by dragging, the
// mouse wheel or two keys; each change runs the value callback, holding and
// releasing the knob run two more. A range converts positions to values.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "gui/object/focus_item.h"
#include "image/effects/effect_callback.h"
#include "image/surface/image.h"
#include "platform/types.h"
#include "scene/drawables/gui_object.h"

class CScaledMouse;
class CVirtualKeyboard;

class CSliderBase : public CGuiObject, public CFocusItem {
public:
    CSliderBase() = default;
    ~CSliderBase() override = default;

    virtual std::uint32_t SetSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knobOff,
                                      const interface_ptr<CImage>* knobHold,
                                      const interface_ptr<CImage>* knobFocus) = 0;
    virtual std::uint32_t SetDisabledSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knob) = 0;
    virtual std::uint32_t SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t interval) = 0;
    virtual std::uint32_t SetKeyMoveDistance(std::int32_t left, std::int32_t right) = 0;
    virtual std::uint32_t SetWheelMoveDistance(std::int32_t up, std::int32_t down, std::int32_t fastUp,
                                               std::int32_t fastDown) = 0;
    virtual std::uint32_t SetKnobPoints(const POINT* hot, const smart_ptr<POINT>& points) = 0;
    virtual std::uint32_t SetKnobLine(const POINT* hot, const POINT* start, const POINT* end) = 0;
    virtual std::uint32_t SetValueCallback(const smart_ptr<IEffectCallback>& callback) = 0;
    virtual std::uint32_t SetHoldCallbacks(const smart_ptr<IEffectCallback>& start,
                                           const smart_ptr<IEffectCallback>& end) = 0;
    virtual std::uint32_t ClearCallbacks() = 0;
    virtual std::uint32_t SetKnobPosition(std::int32_t position) = 0;
    virtual std::uint32_t SetValue(std::int32_t value) = 0;
    virtual std::int32_t GetValue() = 0;

    // Marks dirty, then the base behaviour.
    std::uint32_t SetFocus(std::uint32_t flag) override;
    bool CanFocus() override;
};

class CSlider : public CSliderBase {
public:
    // Mouse and key device are borrowed; the key device may be null. A key
    // code -k is action k from anywhere, k works only while focused, 0 none.
    CSlider(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t leftKey, std::int32_t rightKey);
    ~CSlider() override = default;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    // The bar's rectangle grown by the knob's, which may reach beyond the
    // bar: what is covered is what a move must repaint.
    std::uint32_t GetRect(RECT* out) override;

    // 0 and nothing changed without a bar or a knob-hold image.
    std::uint32_t SetSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knobOff,
                              const interface_ptr<CImage>* knobHold, const interface_ptr<CImage>* knobFocus) override;
    std::uint32_t SetDisabledSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knob) override;
    // 0 unless minimum < maximum and interval >= 1. A step count beyond the
    // int32 range is held at its top.
    std::uint32_t SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t interval) override;
    std::uint32_t SetKeyMoveDistance(std::int32_t left, std::int32_t right) override;
    // A fast distance of 0 beside a normal one becomes three times it.
    std::uint32_t SetWheelMoveDistance(std::int32_t up, std::int32_t down, std::int32_t fastUp,
                                       std::int32_t fastDown) override;
    // Needs one point per position; the points are copied.
    std::uint32_t SetKnobPoints(const POINT* hot, const smart_ptr<POINT>& points) override;
    // 0 when start equals end.
    std::uint32_t SetKnobLine(const POINT* hot, const POINT* start, const POINT* end) override;
    std::uint32_t SetValueCallback(const smart_ptr<IEffectCallback>& callback) override;
    std::uint32_t SetHoldCallbacks(const smart_ptr<IEffectCallback>& start,
                                   const smart_ptr<IEffectCallback>& end) override;
    std::uint32_t ClearCallbacks() override;
    // 1 when the knob moved; runs no callback.
    std::uint32_t SetKnobPosition(std::int32_t position) override;
    std::uint32_t SetValue(std::int32_t value) override;
    // Wraps as 32-bit script arithmetic does.
    std::int32_t GetValue() override;

    std::uint32_t UpdateHover() override;
    bool IsMousePushed() override;
    bool IsKeyPushed() override;

    std::int32_t GetPosition() const { return m_position; }
    std::int32_t GetSteps() const { return m_steps; }
    const RECT& GetKnobRect() const { return m_knobRect; }
    bool IsHolding() const { return m_holding != 0; }

private:
    // Drag step: moves the knob to the box under the mouse.
    void FollowMouse();
    // Wheel and keys.
    void UpdateKeys();
    bool MouseHits(std::int32_t* rx, std::int32_t* ry);
    static void Run(const smart_ptr<IEffectCallback>& callback);

    CScaledMouse* m_mouse;
    CVirtualKeyboard* m_keys;
    std::int32_t m_leftKey;
    std::int32_t m_rightKey;
    std::int32_t m_leftDistance = 1;
    std::int32_t m_rightDistance = 1;
    std::int32_t m_wheelUpDistance = 0;
    std::int32_t m_wheelDownDistance = 0;
    std::int32_t m_fastWheelUpDistance = 0;
    std::int32_t m_fastWheelDownDistance = 0;
    smart_ptr<POINT> m_trackPoints;
    POINT m_trackStart{0, 0};
    POINT m_trackEnd{0, 0};
    std::int32_t m_minimum = 0;
    std::int32_t m_maximum = 1;
    std::int32_t m_interval = 1;
    std::int32_t m_position = -1;
    std::int32_t m_steps = 1;
    POINT m_hotSpot{0, 0};
    std::int32_t m_extentX = 0;
    std::int32_t m_extentY = 0;
    RECT m_knobRect{0, 0, 0, 0};
    std::uint32_t m_holding = 0;
    interface_ptr<CImage> m_bar;
    interface_ptr<CImage> m_knobOff;
    interface_ptr<CImage> m_knobHold;
    interface_ptr<CImage> m_knobFocus;
    interface_ptr<CImage> m_disabledKnob;
    interface_ptr<CImage> m_disabledBar;
    smart_ptr<IEffectCallback> m_valueCallback;
    smart_ptr<IEffectCallback> m_holdStartCallback;
    smart_ptr<IEffectCallback> m_holdEndCallback;
};
