// CSliderBase and CSlider: range, track, mouse following, keys, wheel and
// drawing.
#include "gui/slider/slider.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/math/fixed_trig.h"
#include "input/keys/virtual_keyboard.h"
#include "input/mouse/mouse.h"
#include "scene/drawables/interface_id.h"

namespace {

// Held as 64-bit values so that Clamp32 and the loop in SetKnobLine compare in 64 bits, without
// narrowing the other side first.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

// FixedAtan2 answers of 30 and 60 degrees.
constexpr std::int32_t kAngle30 = 5461;
constexpr std::int32_t kAngle60 = 10923;

// Saturates where Wrap32 wraps: sizes, step counts and distances that overflow stop at the nearest
// int32 limit instead of changing sign.
std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kInt32Max));
}

// Drawing coordinates wrap like the 32-bit words they are.
std::int32_t Wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Toward zero, held to the int32 range (the float may lie outside it).
std::int32_t TruncToInt32(float v) {
    // NaN fails both comparisons below and would reach the cast, whose result is then undefined.
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    // 2147483648.0f is exactly representable as a float but is one more than the largest int32,
    // hence >= here.
    if (v >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// The callers pass differences of two 32-bit coordinates, so the negation cannot overflow.
std::int64_t Abs64(std::int64_t v) {
    return v < 0 ? -v : v;
}

} // namespace

// DrawBody picks the knob image by the focus flag, so a focus change needs a repaint.
std::uint32_t CSliderBase::SetFocus(std::uint32_t flag) {
    MarkDirty();
    return CFocusItem::SetFocus(flag);
}

bool CSliderBase::CanFocus() {
    return IsActive() != 0;
}

CSlider::CSlider(CScaledMouse* mouse, CVirtualKeyboard* keys, std::int32_t leftKey, std::int32_t rightKey)
    : m_mouse(mouse), m_keys(keys), m_leftKey(leftKey), m_rightKey(rightKey) {}

HRESULT CSlider::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::Slider) {
        *out = this;
        return S_OK;
    }
    // CFocusItem is the second base, so its address inside the object differs from the slider's
    // own; the cast hands over the adjusted pointer.
    return QueryGuiObjectInterface(id, out, static_cast<CFocusItem*>(this));
}

std::uint32_t CSlider::SetSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knobOff,
                                   const interface_ptr<CImage>* knobHold, const interface_ptr<CImage>* knobFocus) {
    if (bar == nullptr || knobHold == nullptr || bar->IsEmpty() || knobHold->IsEmpty())
        return 0;
    m_bar = *bar;
    // Without an image for the idle state DrawBody draws the bar alone until the slider is focused
    // or held.
    m_knobOff = knobOff != nullptr ? *knobOff : interface_ptr<CImage>();
    m_knobHold = *knobHold;
    // A missing or empty focus image falls back to the hold image, so a focused slider has a knob
    // to draw.
    m_knobFocus = (knobFocus != nullptr && !knobFocus->IsEmpty()) ? *knobFocus : *knobHold;
    std::uint32_t width = 0, height = 0;
    m_bar->GetSize(&width, &height);
    // Recorded before the size changes, so that the previous rectangle is the old one. The knob's
    // rectangle is not recomputed here; it takes the hold image's size when SetKnobPosition next
    // moves the knob.
    RecordPreviousRect();
    SetKnownSize(Clamp32(width), Clamp32(height));
    MarkDirty();
    return 1;
}

// A null pointer clears the image, and DrawBody then leaves that part out. The slider's size still
// comes from the enabled bar.
std::uint32_t CSlider::SetDisabledSurfaces(const interface_ptr<CImage>* bar, const interface_ptr<CImage>* knob) {
    m_disabledBar = bar != nullptr ? *bar : interface_ptr<CImage>();
    m_disabledKnob = knob != nullptr ? *knob : interface_ptr<CImage>();
    MarkDirty();
    return 1;
}

std::uint32_t CSlider::SetRange(std::int32_t minimum, std::int32_t maximum, std::int32_t interval) {
    if (minimum >= maximum || interval < 1)
        return 0;
    m_minimum = minimum;
    m_maximum = maximum;
    m_interval = interval;
    // The division drops a remainder: 0..10 with interval 3 gives 3 steps, positions 0..3 and
    // values 0, 3, 6 and 9, so 10 is not reached. An interval wider than the range gives 0 steps
    // and a single position. The difference is taken in 64 bits because it can be as large as
    // 4294967295.
    const std::int64_t steps = (static_cast<std::int64_t>(maximum) - minimum) / interval;
    m_steps = Clamp32(steps);
    m_position = std::clamp(m_position, 0, m_steps);
    return 1;
}

// Distances count positions, not values: UpdateKeys subtracts the left one and adds the right one,
// so a negative distance reverses its key.
std::uint32_t CSlider::SetKeyMoveDistance(std::int32_t left, std::int32_t right) {
    m_leftDistance = left;
    m_rightDistance = right;
    return 1;
}

std::uint32_t CSlider::SetWheelMoveDistance(std::int32_t up, std::int32_t down, std::int32_t fastUp,
                                            std::int32_t fastDown) {
    m_wheelUpDistance = up;
    m_wheelDownDistance = down;
    m_fastWheelUpDistance = fastUp;
    m_fastWheelDownDistance = fastDown;
    // An up distance of 2 with a fast one of 0 stores 6. When both stay 0, UpdateKeys ignores the
    // wheel in that direction.
    if (m_fastWheelUpDistance == 0 && m_wheelUpDistance != 0)
        m_fastWheelUpDistance = Clamp32(static_cast<std::int64_t>(m_wheelUpDistance) * 3);
    if (m_fastWheelDownDistance == 0 && m_wheelDownDistance != 0)
        m_fastWheelDownDistance = Clamp32(static_cast<std::int64_t>(m_wheelDownDistance) * 3);
    return 1;
}

std::uint32_t CSlider::SetKnobPoints(const POINT* hot, const smart_ptr<POINT>& points) {
    // Positions run from 0 to m_steps, so 3 steps need 4 points. The count is checked against the
    // current range, which is why SetRange has to come before this call.
    if (hot == nullptr || points.IsEmpty() || points.GetCount() < static_cast<std::int64_t>(m_steps) + 1)
        return 0;
    const std::int64_t count = points.GetCount();
    // The slider gets its own array, so later changes to the caller's points do not move the
    // track.
    smart_ptr<POINT> copy;
    copy.ResetArray(new POINT[static_cast<std::size_t>(count)], count);
    for (std::int64_t i = 0; i < count; ++i)
        copy.At(i) = points.At(i);
    m_hotSpot = *hot;
    m_trackPoints = copy;
    // Any non-zero extent makes FollowMouse test that axis; a list of points has to match the
    // mouse in both x and y.
    m_extentX = -1;
    m_extentY = -1;
    // No valid position equals -1, so the call below cannot take its early exit for an unchanged
    // position and places the knob on the new track even if it stood at 0 before.
    m_position = -1;
    SetKnobPosition(0);
    return 1;
}

std::uint32_t CSlider::SetKnobLine(const POINT* hot, const POINT* start, const POINT* end) {
    if (hot == nullptr || start == nullptr || end == nullptr)
        return 0;
    if (start->x == end->x && start->y == end->y)
        return 0;
    m_hotSpot = *hot;
    // A non-empty point list takes precedence in SetKnobPosition and FollowMouse, so it has to go
    // before the line can take effect.
    m_trackPoints.Reset();
    m_trackStart = *start;
    m_trackEnd = *end;
    // The extents fit in 32 bits only for tracks shorter than half the plane;
    // the angle needs their ratio, so halve both when either is too long.
    std::int64_t ax = Abs64(static_cast<std::int64_t>(end->x) - start->x);
    std::int64_t ay = Abs64(static_cast<std::int64_t>(end->y) - start->y);
    std::int64_t angleX = ax, angleY = ay;
    // Halving both keeps their ratio, and with it the angle. The unhalved ax and ay are what the
    // extents are built from.
    while (angleX > kInt32Max || angleY > kInt32Max) {
        angleX /= 2;
        angleY /= 2;
    }
    const std::int32_t angle = FixedAtan2(static_cast<std::int32_t>(angleX), static_cast<std::int32_t>(angleY));
    std::int64_t ex = 0, ey = 0;
    // The angle decides which mouse axes count while dragging: x below 30 degrees, y from 60
    // degrees, both in between. A track 200 across and 50 down lies at about 14 degrees, so the y
    // extent stays 0 and FollowMouse ignores the mouse's height. The knob itself is still drawn
    // along the true line.
    if (angle < kAngle30) {
        ex = ax;
    } else if (angle < kAngle60) {
        ex = ax;
        ey = ay;
    } else {
        ey = ay;
    }
    // The sign records which way the track runs; FollowMouse needs it to order the box edges and
    // to tell the start side from the end side.
    if (end->x < start->x)
        ex = -ex;
    if (end->y < start->y)
        ey = -ey;
    m_extentX = Clamp32(ex);
    m_extentY = Clamp32(ey);
    m_position = -1;
    SetKnobPosition(0);
    return 1;
}

std::uint32_t CSlider::SetValueCallback(const smart_ptr<IEffectCallback>& callback) {
    m_valueCallback = callback;
    return 1;
}

// The start callback runs on the press that begins a hold, the end callback on the update that
// finds the button up again.
std::uint32_t CSlider::SetHoldCallbacks(const smart_ptr<IEffectCallback>& start,
                                        const smart_ptr<IEffectCallback>& end) {
    m_holdStartCallback = start;
    m_holdEndCallback = end;
    return 1;
}

// The focus callbacks belong to CFocusItem and stay; SetFocusCallbacks replaces those.
std::uint32_t CSlider::ClearCallbacks() {
    m_valueCallback.Reset();
    m_holdStartCallback.Reset();
    m_holdEndCallback.Reset();
    return 1;
}

// Clamps the position, finds its place on the track and moves the knob rectangle there. A 0 has
// two meanings, no hold image or no change of position, and UpdateKeys builds on the second. The
// images have to be set before the track, since without a hold image the knob is not placed at
// all.
std::uint32_t CSlider::SetKnobPosition(std::int32_t position) {
    if (m_knobHold.IsEmpty())
        return 0;
    // std::clamp needs its lower bound not to exceed the upper one, which the max guarantees.
    const std::int32_t p = std::clamp(position, 0, std::max(m_steps, 0));
    if (p == m_position)
        return 0;
    std::int64_t px = 0, py = 0;
    if (!m_trackPoints.IsEmpty()) {
        // A later range may ask for more positions than there are points.
        const std::int64_t index = std::min<std::int64_t>(p, m_trackPoints.GetCount() - 1);
        const POINT& point = m_trackPoints.At(index);
        px = point.x;
        py = point.y;
    } else if (p == 0 || m_steps == 0) {
        // This branch also takes a range without steps, which the division below could not handle.
        px = m_trackStart.x;
        py = m_trackStart.y;
    } else {
        // Multiplying before dividing keeps the rounding small and lands exactly on the end at p
        // == m_steps. From 10 to 110 in 3 steps, position 1 gives 10 + 100 * 1 / 3 = 43. Even the
        // widest difference times the largest p stays within 64 bits.
        px = m_trackStart.x + (static_cast<std::int64_t>(m_trackEnd.x) - m_trackStart.x) * p / m_steps;
        py = m_trackStart.y + (static_cast<std::int64_t>(m_trackEnd.y) - m_trackStart.y) * p / m_steps;
    }
    std::uint32_t w = 0, h = 0;
    // The hold image sets the rectangle's size whichever knob image is drawn.
    m_knobHold->GetSize(&w, &h);
    // The hot spot is the pixel of the knob image that sits on the track: with a track point at 43
    // and a hot spot at 5, the image starts at 38.
    const std::int64_t left = px - m_hotSpot.x;
    const std::int64_t top = py - m_hotSpot.y;
    RecordPreviousRect();
    m_knobRect = RECT{Wrap32(left), Wrap32(top), Wrap32(left + w), Wrap32(top + h)};
    m_position = p;
    MarkDirty();
    return 1;
}

// Half an interval is added so that the division rounds to the nearest position. With minimum 0
// and interval 5, value 7 gives (2 + 7) / 5 = 1 and value 8 gives (2 + 8) / 5 = 2. Values outside
// the range end at the first or last position, and no callback runs.
std::uint32_t CSlider::SetValue(std::int32_t value) {
    const std::int64_t position =
        (static_cast<std::int64_t>(m_interval / 2) - m_minimum + value) / static_cast<std::int64_t>(m_interval);
    return SetKnobPosition(Clamp32(position));
}

// The reverse of SetValue: with minimum 10 and interval 5, position 2 gives 20. A value that
// SetValue had to round comes back rounded.
std::int32_t CSlider::GetValue() {
    return Wrap32(static_cast<std::int64_t>(m_position) * m_interval + m_minimum);
}

// Gives the mouse position relative to the slider, the system in which the track and knob
// rectangle are kept, and answers whether the mouse hits the slider. Both outputs are filled even
// on a miss, but stay untouched when there is no mouse or no position.
bool CSlider::MouseHits(std::int32_t* rx, std::int32_t* ry) {
    std::int32_t x = 0, y = 0;
    if (m_mouse == nullptr || !m_mouse->GetPosition(&x, &y))
        return false;
    *rx = Wrap32(static_cast<std::int64_t>(x) - m_x);
    *ry = Wrap32(static_cast<std::int64_t>(y) - m_y);
    return HitTest(x, y);
}

void CSlider::Run(const smart_ptr<IEffectCallback>& callback) {
    if (!callback.IsEmpty())
        callback->Invoke();
}

// Handles one mouse event per update, with a press before a release and a release before a move,
// then lets the knob follow and finally applies wheel and keys, which therefore start from the
// position the drag has just set.
std::uint32_t CSlider::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    bool follow = false;
    if (m_mouse != nullptr) {
        if (m_mouse->IsLeftButtonPush()) {
            std::int32_t rx = 0, ry = 0;
            if (MouseHits(&rx, &ry)) {
                // The callback runs before m_holding is set, so IsHolding() still answers false
                // inside it.
                if (m_holding == 0) {
                    Run(m_holdStartCallback);
                    m_holding = 1;
                }
                // SetFocus marks the slider dirty itself; an already focused one needs the
                // explicit mark to show the hold image. The check also keeps the gained callback
                // from running again on each press.
                if (IsFocused() == 0)
                    SetFocus(1);
                else
                    MarkDirty();
                follow = true;
            }
        } else if (m_holding != 0 && !m_mouse->IsLeftButtonDown()) {
            // The hold ends wherever the mouse is, even off the slider. The callback runs while
            // IsHolding() is still true.
            Run(m_holdEndCallback);
            MarkDirty();
            m_holding = 0;
        } else if (m_mouse->IsMoved()) {
            // Hover is not tested during a hold, so dragging ahead of the knob does not drop the
            // focus.
            if (m_holding == 0)
                UpdateHover();
            else
                follow = true;
        }
    }
    if (follow)
        FollowMouse();
    UpdateKeys();
    return 1;
}

// Gives each position a box around its place on the track and moves the knob to the first one that
// holds the mouse. A mouse before the first box or past the last one sends it to that end. When
// neither applies, or the mouse misses the slider, the knob stays.
void CSlider::FollowMouse() {
    std::int32_t rx = 0, ry = 0;
    if (!MouseHits(&rx, &ry))
        return;
    const std::int32_t steps = m_steps;
    // The boxes divide the extents by the step count.
    if (steps <= 0)
        return;
    const bool xFree = m_extentX == 0;
    const bool yFree = m_extentY == 0;
    // Signed pixels per step: an extent of 100 over 10 steps gives 10, and -100 gives -10.
    const float fx = static_cast<float>(m_extentX) / static_cast<float>(steps);
    const float fy = static_cast<float>(m_extentY) / static_cast<float>(steps);
    // Half a step plus half a pixel, so neighbouring boxes meet in spite of truncation. With 10
    // pixels per step this is 5.5: from a start of 0, step 3 covers 24.5..35.5, cut to 24..35, and
    // step 4 covers 34..45.
    const float hx = fx * 0.5f + 0.5f;
    const float hy = fy * 0.5f + 0.5f;
    const bool pointMode = !m_trackPoints.IsEmpty();
    std::uint32_t kw = 0, kh = 0;
    if (pointMode)
        m_knobHold->GetSize(&kw, &kh);
    const std::int64_t lastPoint = pointMode ? m_trackPoints.GetCount() - 1 : 0;
    struct Box {
        std::int64_t left = 0, right = 0, top = 0, bottom = 0;
    };
    const auto boxAt = [&](std::int64_t i) {
        Box b;
        if (pointMode) {
            const POINT& point = m_trackPoints.At(std::min(i, lastPoint));
            // With points the box is as large as the knob and centred on the point; halves round
            // down, so a width of 15 reaches 7 to each side.
            b.left = static_cast<std::int64_t>(point.x) - kw / 2;
            b.right = static_cast<std::int64_t>(point.x) + kw / 2;
            b.top = static_cast<std::int64_t>(point.y) - kh / 2;
            b.bottom = static_cast<std::int64_t>(point.y) + kh / 2;
            return b;
        }
        // One axis of the step's box: its centre, half a step either side.
        const auto span = [i](std::int32_t start, float f, float h, std::int32_t extent, std::int64_t& low,
                              std::int64_t& high) {
            const float c = static_cast<float>(start) + static_cast<float>(i) * f;
            high = TruncToInt32(c + h);
            low = TruncToInt32(c - h);
            // With -10 pixels per step h is -4.5, so around a centre of 30 the sum is 25 and the
            // difference 34; the swap puts the edges back in order.
            if (extent < 0)
                std::swap(low, high);
        };
        // A free axis keeps its zero edges; the tests below check the flag before they read them.
        if (!xFree)
            span(m_trackStart.x, fx, hx, m_extentX, b.left, b.right);
        if (!yFree)
            span(m_trackStart.y, fy, hy, m_extentY, b.top, b.bottom);
        return b;
    };
    // Left and top edges belong to the box, right and bottom ones do not.
    const auto holds = [&](const Box& b) {
        return (xFree || (b.left <= rx && rx < b.right)) && (yFree || (b.top <= ry && ry < b.bottom));
    };
    // True when the mouse lies on the side of the box where the track begins, which for a negative
    // extent is the right or bottom. One axis is enough.
    const auto before = [&](const Box& b) {
        return (!xFree && ((m_extentX > 0 && rx < b.left) || (m_extentX < 0 && rx >= b.right))) ||
               (!yFree && ((m_extentY > 0 && ry < b.top) || (m_extentY < 0 && ry >= b.bottom)));
    };
    const auto past = [&](const Box& b) {
        return (!xFree && ((m_extentX > 0 && rx >= b.right) || (m_extentX < 0 && rx < b.left))) ||
               (!yFree && ((m_extentY > 0 && ry >= b.bottom) || (m_extentY < 0 && ry < b.top)));
    };

    // The knob goes there and the script hears of it.
    const auto report = [this](std::int32_t position) {
        // The result of the move is ignored, so a mouse beyond an end of the track runs the
        // callback each time it is followed, even if the knob already stands there.
        SetKnobPosition(position);
        Run(m_valueCallback);
    };
    // The first step in [0, steps] from which on pred holds; steps + 1 when
    // it never does.
    const auto firstTrue = [steps](const auto& pred) {
        // A binary search, valid only for a pred that stays true once it has become true. The end
        // is computed in 64 bits because steps may be the largest int32; even then at most 32
        // probes are made.
        std::int64_t low = 0, end = std::int64_t{steps} + 1;
        while (low < end) {
            const std::int64_t mid = low + (end - low) / 2;
            if (pred(mid))
                end = mid;
            else
                low = mid + 1;
        }
        return low;
    };
    const auto firstLineStep = [&]() -> std::int64_t {
        std::int64_t low = 0, high = steps;
        const auto narrow = [&](bool free, std::int32_t extent, std::int32_t r, std::int64_t Box::*lowEdge,
                                std::int64_t Box::*highEdge) {
            if (free)
                return;
            // The run starts at the first box that ends beyond the mouse and stops just before the
            // first one that begins beyond it. With the boxes 24..35 and 34..45 of steps 3 and 4,
            // a mouse at 34 gives the run 3..4.
            if (extent > 0) {
                // Both edges grow with the step.
                low = std::max(low, firstTrue([&](std::int64_t i) { return r < boxAt(i).*highEdge; }));
                high = std::min(high, firstTrue([&](std::int64_t i) { return boxAt(i).*lowEdge > r; }) - 1);
            } else {
                // Both edges shrink with the step.
                low = std::max(low, firstTrue([&](std::int64_t i) { return boxAt(i).*lowEdge <= r; }));
                high = std::min(high, firstTrue([&](std::int64_t i) { return r >= boxAt(i).*highEdge; }) - 1);
            }
        };
        narrow(xFree, m_extentX, rx, &Box::left, &Box::right);
        narrow(yFree, m_extentY, ry, &Box::top, &Box::bottom);
        // Where boxes overlap the lower step wins. On a slanted track the x run and the y run may
        // have no step in common, which leaves the range empty and gives -1.
        return low <= high ? low : -1;
    };

    std::int64_t found = -1;
    if (pointMode) {
        // Positions past the last point share its box: they hold the mouse
        // only where that one does.
        const std::int64_t last = std::min<std::int64_t>(steps, lastPoint);
        // Points may stand in any order, so their boxes are walked one by one and the lowest
        // position that holds the mouse wins.
        for (std::int64_t i = 0; i <= last && found < 0; ++i) {
            if (holds(boxAt(i)))
                found = i;
            else if (i == 0 && before(boxAt(0)))
                return report(0);
        }
        if (found < 0 && past(boxAt(last)))
            return report(steps);
    } else {
        // Along a line the boxes move one way as the step grows, so the steps
        // whose box holds the mouse form one run on each axis; the run's
        // ends are searched, not walked: a range may have billions of steps
        // over a few hundred pixels.
        found = firstLineStep();
        // Beside a slanted track the mouse can be before the first box on one axis and past the
        // last box on the other; the start is tested first and wins.
        if (found < 0 && before(boxAt(0)))
            return report(0);
        if (found < 0 && past(boxAt(steps)))
            return report(steps);
    }
    // Moving the mouse within the current box changes nothing and runs no callback.
    if (found >= 0 && found != m_position)
        report(static_cast<std::int32_t>(found));
}

// Adds wheel and keys into one target position, so opposite inputs in the same update cancel out.
// The wheel works without focus; a key does so only with a negative code.
void CSlider::UpdateKeys() {
    std::int64_t t = m_position;
    if (m_mouse != nullptr) {
        // Wheel counts are negative going up: -2 still moves by the normal distance, -3 or beyond
        // by the fast one. Going down, the fast distance starts at 3.
        if ((m_wheelUpDistance != 0 || m_fastWheelUpDistance != 0) && m_mouse->IsWheelUp())
            t -= m_mouse->GetWheelCount() > -3 ? m_wheelUpDistance : m_fastWheelUpDistance;
        if ((m_wheelDownDistance != 0 || m_fastWheelDownDistance != 0) && m_mouse->IsWheelDown())
            t += m_mouse->GetWheelCount() < 3 ? m_wheelDownDistance : m_fastWheelDownDistance;
    }
    if (m_keys != nullptr) {
        const auto pushed = [this](std::int32_t code) {
            if (code == 0)
                return false;
            // Widened before the negation, since the smallest int32 has no positive counterpart.
            if (code < 0)
                return m_keys->IsKeyPush(static_cast<std::uint32_t>(-static_cast<std::int64_t>(code)));
            return IsFocused() != 0 && m_keys->IsKeyPush(static_cast<std::uint32_t>(code));
        };
        if (pushed(m_leftKey))
            t -= m_leftDistance;
        if (pushed(m_rightKey))
            t += m_rightDistance;
    }
    if (t == m_position)
        return;
    // Taken from the target before clamping, so that a push beyond an end can still be told from a
    // move within the range.
    const bool inRange = 0 <= t && t <= m_steps;
    // At position 0 a left key gives -1, which clamps to 0 and moves nothing, yet the value
    // callback runs because the push went beyond the end. A target within the range that could not
    // be set stays silent.
    if (SetKnobPosition(Clamp32(t)) == 0) {
        if (!inRange)
            Run(m_valueCallback);
        return;
    }
    // Puts the cursor on the knob's hot spot in its new place. Otherwise the knob would leave the
    // cursor behind, and the next mouse move would let UpdateHover drop the focus.
    if (inRange && IsFocused() != 0 && m_mouse != nullptr)
        m_mouse->SetCursorPosition(Wrap32(static_cast<std::int64_t>(m_x) + m_knobRect.left + m_hotSpot.x),
                                   Wrap32(static_cast<std::int64_t>(m_y) + m_knobRect.top + m_hotSpot.y));
    Run(m_valueCallback);
}

std::uint32_t CSlider::UpdateHover() {
    std::int32_t x = 0, y = 0;
    if (m_mouse == nullptr || !m_mouse->GetPosition(&x, &y))
        return 1;
    const std::int32_t rx = Wrap32(static_cast<std::int64_t>(x) - m_x);
    const std::int32_t ry = Wrap32(static_cast<std::int64_t>(y) - m_y);
    // Hover tests the knob alone, while a press anywhere that HitTest accepts takes the focus.
    if (m_knobRect.left <= rx && rx < m_knobRect.right && m_knobRect.top <= ry && ry < m_knobRect.bottom) {
        // SetFocus runs a callback on every call, so it is called only when the state really
        // changes.
        if (IsFocused() == 0)
            SetFocus(1);
    } else if (IsFocused() != 0) {
        SetFocus(0);
    }
    return 1;
}

bool CSlider::IsMousePushed() {
    return IsFocused() != 0 && m_mouse != nullptr && m_mouse->IsLeftButtonPush();
}

// The two keys move the knob through UpdateKeys; none of them counts as pushing the slider.
bool CSlider::IsKeyPushed() {
    return false;
}

std::uint32_t CSlider::GetRect(RECT* out) {
    if (CSliderBase::GetRect(out) == 0)
        return 0;
    // Until the knob has been placed its rectangle is empty, and the bar's stands alone.
    if (m_knobRect.left >= m_knobRect.right || m_knobRect.top >= m_knobRect.bottom)
        return 1;
    const RECT knob{Wrap32(static_cast<std::int64_t>(m_x) + m_knobRect.left),
                    Wrap32(static_cast<std::int64_t>(m_y) + m_knobRect.top),
                    Wrap32(static_cast<std::int64_t>(m_x) + m_knobRect.right),
                    Wrap32(static_cast<std::int64_t>(m_y) + m_knobRect.bottom)};
    // A rectangle that wrapped stays the bar's alone.
    if (knob.left >= knob.right || knob.top >= knob.bottom)
        return 1;
    // An empty bar rectangle is replaced rather than joined, since its corner would stretch the
    // result.
    if (out->left >= out->right || out->top >= out->bottom) {
        *out = knob;
        return 1;
    }
    out->left = std::min(out->left, knob.left);
    out->top = std::min(out->top, knob.top);
    out->right = std::max(out->right, knob.right);
    out->bottom = std::max(out->bottom, knob.bottom);
    return 1;
}

std::uint32_t CSlider::DrawBody(CImage& target) {
    if (IsActive() != 0) {
        if (!m_bar.IsEmpty())
            Blit(target, *m_bar.Get());
        CImage* knob = nullptr;
        // Holding takes precedence over focus, so a dragged knob keeps the hold image whatever the
        // focus does.
        if (m_holding != 0)
            knob = m_knobHold.GetPointer();
        else if (IsFocused() != 0)
            knob = m_knobFocus.GetPointer();
        else
            knob = m_knobOff.GetPointer();
        if (knob != nullptr)
            BlitAtOffset(target, *knob, m_knobRect.left, m_knobRect.top);
    } else {
        if (!m_disabledBar.IsEmpty())
            Blit(target, *m_disabledBar.Get());
        // The disabled knob stands where the enabled one would, so the position stays visible.
        if (!m_disabledKnob.IsEmpty())
            BlitAtOffset(target, *m_disabledKnob.Get(), m_knobRect.left, m_knobRect.top);
    }
    return 1;
}
