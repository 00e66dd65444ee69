// CSlider: range and values, the track in line and point-list mode, mouse
// dragging and hovering, keys and wheel, the images drawn in each state,
// and extreme script values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

#include "gui/manager/gui_object_manager.h"
#include "gui/slider/slider.h"
#include "platform/window/window.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "tests/gui/gui_test_input.h"

namespace {

constexpr std::uint32_t kBar = 0xFF404040;
constexpr std::uint32_t kKnobOff = 0xFFFF0000;
constexpr std::uint32_t kKnobHold = 0xFF20C020; // pure green is the default colour key
constexpr std::uint32_t kKnobFocus = 0xFF0000FF;
constexpr std::uint32_t kDisabledBar = 0xFF808080;
constexpr std::uint32_t kDisabledKnob = 0xFFFFFF00;
constexpr std::uint32_t kSliderBackground = 0xFF000000;

// Slider at (5, 5), bar 260 x 70, knobs 10 x 10 with the hot spot at their
// centre; left key -5 (action 5 from anywhere), right key 6 (focus only).
class SliderTest : public ::testing::Test {
protected:
    SliderTest() : runner(60, &timer), manager(nullptr, &runner) {
        bar = MakeGuiTestImage(260, 70, 0, kBar);
        knobOff = MakeGuiTestImage(10, 10, 0, kKnobOff);
        knobHold = MakeGuiTestImage(10, 10, 0, kKnobHold);
        knobFocus = MakeGuiTestImage(10, 10, 0, kKnobFocus);
        disabledBar = MakeGuiTestImage(260, 70, 0, kDisabledBar);
        disabledKnob = MakeGuiTestImage(10, 10, 0, kDisabledKnob);
        target = MakeGuiTestImage(280, 90, 0, kSliderBackground);
        slider = new CSlider(&input.mouse, &input.keys, -5, 6);
        manager.AddObject(1, smart_ptr<CGuiObject>(slider));
        slider->SetPosition(5, 5);
        EXPECT_EQ(slider->SetSurfaces(&bar, &knobOff, &knobHold, &knobFocus), 1u);
        slider->SetDisabledSurfaces(&disabledBar, &disabledKnob);
        slider->SetValueCallback(MakeGuiTestCounter(&values));
        slider->SetHoldCallbacks(MakeGuiTestCounter(&holdStarts), MakeGuiTestCounter(&holdEnds));
    }

    // A straight track relative to the slider, range 0..100 by 10.
    void Line(POINT start, POINT end) {
        ASSERT_EQ(slider->SetRange(0, 100, 10), 1u);
        const POINT hot{5, 5};
        ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);
    }
    void Frame() {
        input.Frame();
        manager.Update(0);
    }
    // Mouse in slider coordinates.
    void MoveTo(std::int32_t rx, std::int32_t ry) {
        input.Move(5 + rx, 5 + ry);
        Frame();
    }
    // A turn is new only after a frame without one.
    void Turn(std::int32_t delta) {
        input.Wheel(delta);
        Frame();
        Frame();
    }
    void TapKey(std::uint8_t key) {
        input.Tap(key);
        Frame();
        Frame();
    }
    std::uint32_t Pixel(std::int32_t rx, std::int32_t ry) {
        target->FillRect(kSliderBackground, nullptr);
        manager.Draw(*target.Get());
        return target->GetPixelColor(5 + rx, 5 + ry);
    }

    GuiTestInput input;
    CGuiTestTimer timer;
    CEffectRunner runner;
    CGuiObjectManager manager;
    CSlider* slider = nullptr;
    interface_ptr<CImage> bar, knobOff, knobHold, knobFocus, disabledBar, disabledKnob, target;
    int values = 0;
    int holdStarts = 0;
    int holdEnds = 0;
};

TEST_F(SliderTest, RangeConvertsValuesAndPositions) {
    CSlider fresh(&input.mouse, nullptr, 0, 0);
    EXPECT_EQ(fresh.GetValue(), -1);
    EXPECT_EQ(fresh.GetPosition(), -1);
    EXPECT_EQ(fresh.SetRange(0, 100, 10), 1u);
    EXPECT_EQ(fresh.GetPosition(), 0); // taken without a knob rectangle
    EXPECT_EQ(fresh.GetSteps(), 10);
    EXPECT_EQ(fresh.GetKnobRect().right, 0);

    Line({10, 50}, {210, 60});
    const struct {
        std::int32_t value;
        std::int32_t position;
        std::int32_t answer;
    } cases[] = {{14, 1, 10}, {15, 2, 20}, {-3, 0, 0}, {100, 10, 100}, {1000, 10, 100}};
    for (const auto& c : cases) {
        slider->SetValue(c.value);
        EXPECT_EQ(slider->GetPosition(), c.position) << c.value;
        EXPECT_EQ(slider->GetValue(), c.answer) << c.value;
    }
    // Refused ranges change nothing.
    EXPECT_EQ(slider->SetRange(5, 5, 1), 0u);
    EXPECT_EQ(slider->SetRange(0, 10, 0), 0u);
    EXPECT_EQ(slider->GetSteps(), 10);
    EXPECT_EQ(values, 0);
}

TEST_F(SliderTest, KnobRunsAlongTheLineWhileTheMouseFollowsX) {
    Line({10, 50}, {210, 60});
    // Knob centre on the track point: start, one step, end.
    const struct {
        std::int32_t position;
        RECT rect;
    } cases[] = {{0, {5, 45, 15, 55}}, {1, {25, 46, 35, 56}}, {5, {105, 50, 115, 60}}, {10, {205, 55, 215, 65}}};
    for (const auto& c : cases) {
        slider->SetKnobPosition(c.position);
        const RECT& r = slider->GetKnobRect();
        EXPECT_EQ(r.left, c.rect.left) << c.position;
        EXPECT_EQ(r.top, c.rect.top) << c.position;
        EXPECT_EQ(r.right, c.rect.right) << c.position;
        EXPECT_EQ(r.bottom, c.rect.bottom) << c.position;
    }
    slider->SetKnobPosition(0);
    // Pushed anywhere on the bar: the knob follows x, whatever the y.
    MoveTo(110, 2);
    input.LeftDown();
    Frame();
    EXPECT_EQ(holdStarts, 1);
    EXPECT_TRUE(slider->IsHolding());
    EXPECT_NE(slider->IsFocused(), 0u);
    EXPECT_EQ(slider->GetPosition(), 5);
    EXPECT_EQ(values, 1);
    MoveTo(31, 68);
    EXPECT_EQ(slider->GetPosition(), 1);
    EXPECT_EQ(values, 2);
    // Outside the slider the knob stays; back over it, it moves again.
    MoveTo(150, 75);
    EXPECT_EQ(slider->GetPosition(), 1);
    MoveTo(150, 40);
    EXPECT_EQ(slider->GetPosition(), 7);
    input.LeftUp();
    Frame();
    EXPECT_EQ(holdEnds, 1);
    EXPECT_FALSE(slider->IsHolding());
}

TEST_F(SliderTest, DragBeyondEitherEndReportsAtTheEnd) {
    Line({40, 30}, {240, 30});
    MoveTo(140, 30);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 5);
    values = 0;
    MoveTo(3, 30); // before box 0
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 1);
    MoveTo(2, 30); // still before: reported again although nothing moves
    EXPECT_EQ(values, 2);
    MoveTo(255, 30); // past the last box
    EXPECT_EQ(slider->GetPosition(), 10);
    EXPECT_EQ(values, 3);
    MoveTo(256, 30);
    EXPECT_EQ(values, 4);
    MoveTo(245, 30); // inside the last box: no change, no report
    EXPECT_EQ(values, 4);
}

TEST_F(SliderTest, DiagonalAndVerticalTracksFollowTheirAxes) {
    // 45 degrees: both axes; 80 degrees backwards: y only, negative.
    Line({10, 10}, {60, 60});
    MoveTo(35, 35);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 5);
    MoveTo(35, 5); // right column, wrong row: no box matches, before the start on y
    EXPECT_EQ(slider->GetPosition(), 0);
    input.LeftUp();
    Frame();

    const POINT hot{5, 5}, start{100, 60}, end{95, 10};
    ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);
    EXPECT_EQ(slider->GetPosition(), 0);
    MoveTo(3, 35);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 5);
    MoveTo(200, 2); // past the end on y (negative direction)
    EXPECT_EQ(slider->GetPosition(), 10);
}

TEST_F(SliderTest, KeysMoveAndReportAtTheEnds) {
    Line({10, 50}, {210, 60});
    MoveTo(100, 10); // the mouse learns its window
    // The right key is positive: nothing before the slider has the focus.
    TapKey(GuiTestKey::Right);
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 0);
    // The left key is negative: works at once; at 0 it reports anyway.
    TapKey(GuiTestKey::Left);
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 1);

    slider->SetFocus(1);
    slider->SetKeyMoveDistance(1, 3);
    TapKey(GuiTestKey::Right);
    EXPECT_EQ(slider->GetPosition(), 3);
    EXPECT_EQ(values, 2);
    // Focused and in range: the cursor jumps onto the knob's track point.
    POINT cursor{};
    ASSERT_TRUE(platform::window::GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 5 + 70);
    EXPECT_EQ(cursor.y, 5 + 53);

    slider->SetKnobPosition(9);
    TapKey(GuiTestKey::Right); // 12 is beyond the end: clamped, no jump
    EXPECT_EQ(slider->GetPosition(), 10);
    EXPECT_EQ(values, 3);
    ASSERT_TRUE(platform::window::GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 75);
    TapKey(GuiTestKey::Right); // at the end: reported, nothing moves
    EXPECT_EQ(values, 4);
    EXPECT_EQ(slider->GetPosition(), 10);

    // Unfocused: the negative key moves without a jump.
    slider->SetFocus(0);
    TapKey(GuiTestKey::Left);
    EXPECT_EQ(slider->GetPosition(), 9);
    ASSERT_TRUE(platform::window::GetCursorPos(&cursor));
    EXPECT_EQ(cursor.x, 75);
}

TEST_F(SliderTest, WheelMovesByNormalOrFastDistance) {
    Line({10, 50}, {210, 60});
    slider->SetKnobPosition(10);
    Frame();
    input.Move(500, 500); // the wheel works wherever the mouse is
    Frame();
    EXPECT_EQ(slider->GetPosition(), 10); // no distances yet
    Turn(120);
    EXPECT_EQ(slider->GetPosition(), 10);

    slider->SetWheelMoveDistance(2, 2, 0, 0);
    Turn(120); // count -1
    EXPECT_EQ(slider->GetPosition(), 8);
    Turn(360); // count -3: fast, three times the distance
    EXPECT_EQ(slider->GetPosition(), 2);
    Turn(-240);
    EXPECT_EQ(slider->GetPosition(), 4);
    Turn(-480);
    EXPECT_EQ(slider->GetPosition(), 10);
    EXPECT_EQ(values, 4);
}

TEST_F(SliderTest, HoveringTheKnobTakesTheFocusTheBarDoesNot) {
    Line({10, 50}, {210, 60});
    MoveTo(100, 10);
    EXPECT_EQ(slider->IsFocused(), 0u);
    MoveTo(10, 50);
    EXPECT_NE(slider->IsFocused(), 0u);
    MoveTo(40, 50);
    EXPECT_EQ(slider->IsFocused(), 0u);
}

TEST_F(SliderTest, DrawsTheImageOfEachState) {
    Line({10, 50}, {210, 60});
    EXPECT_EQ(Pixel(100, 10), kBar);
    EXPECT_EQ(Pixel(10, 50), kKnobOff);
    slider->SetFocus(1);
    EXPECT_EQ(Pixel(10, 50), kKnobFocus);
    MoveTo(10, 50);
    input.LeftDown();
    Frame();
    EXPECT_EQ(Pixel(10, 50), kKnobHold);
    input.LeftUp();
    Frame();
    slider->SetActive(0);
    EXPECT_EQ(Pixel(100, 10), kDisabledBar);
    EXPECT_EQ(Pixel(10, 50), kDisabledKnob);
    // Inactive: not updated, no keys.
    TapKey(GuiTestKey::Left);
    slider->SetKnobPosition(3);
    TapKey(GuiTestKey::Left);
    EXPECT_EQ(slider->GetPosition(), 3);
    // Missing images draw nothing.
    slider->SetDisabledSurfaces(nullptr, nullptr);
    EXPECT_EQ(Pixel(100, 10), kSliderBackground);
    EXPECT_EQ(Pixel(70, 53), kSliderBackground);
}

TEST_F(SliderTest, RefusedSettersChangeNothing) {
    interface_ptr<CImage> empty;
    EXPECT_EQ(slider->SetSurfaces(&empty, &knobOff, &knobHold, &knobFocus), 0u);
    EXPECT_EQ(slider->SetSurfaces(&bar, &knobOff, &empty, &knobFocus), 0u);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(slider->GetSize(&w, &h));
    EXPECT_EQ(w, 260);
    const POINT hot{0, 0}, p{3, 3};
    EXPECT_EQ(slider->SetKnobLine(&hot, &p, &p), 0u);

    // Without a knob-hold image the knob never moves.
    CSlider bare(&input.mouse, nullptr, 0, 0);
    bare.SetRange(0, 10, 1);
    EXPECT_EQ(bare.SetKnobPosition(4), 0u);
    EXPECT_EQ(bare.GetPosition(), 0);
}

TEST_F(SliderTest, PointListNeedsOnePointPerPositionAndClampsToTheLast) {
    ASSERT_EQ(slider->SetRange(0, 3, 1), 1u);
    smart_ptr<POINT> points;
    points.ResetArray(new POINT[3]{{140, 50}, {100, 40}, {60, 30}}, 3);
    const POINT hot{5, 5};
    EXPECT_EQ(slider->SetKnobPoints(&hot, points), 0u); // 4 positions, 3 points
    // The start and end tests look the negative way on both axes, so the
    // points run from the bottom right.
    points.ResetArray(new POINT[4]{{140, 50}, {100, 40}, {60, 30}, {20, 20}}, 4);
    ASSERT_EQ(slider->SetKnobPoints(&hot, points), 1u);
    points.At(1) = POINT{0, 0}; // the slider keeps its own copy
    slider->SetKnobPosition(1);
    EXPECT_EQ(slider->GetKnobRect().left, 95);
    EXPECT_EQ(slider->GetKnobRect().top, 35);

    // Dragging onto a point's box.
    MoveTo(62, 28);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 2);
    MoveTo(150, 60); // beyond point 0 on the negative way: before the start
    EXPECT_EQ(slider->GetPosition(), 0);
    input.LeftUp();
    Frame();

    // More positions than points: the last point stands for the rest.
    ASSERT_EQ(slider->SetRange(0, 6, 1), 1u);
    slider->SetKnobPosition(6);
    EXPECT_EQ(slider->GetPosition(), 6);
    EXPECT_EQ(slider->GetKnobRect().left, 15);
    EXPECT_EQ(slider->GetKnobRect().top, 15);
    MoveTo(20, 20);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 3);
}

TEST_F(SliderTest, PointListUnderTheWidestRangeEndsAtItsLastPoint) {
    smart_ptr<POINT> points;
    points.ResetArray(new POINT[2]{{140, 50}, {60, 30}}, 2);
    ASSERT_EQ(slider->SetRange(0, 1, 1), 1u);
    const POINT hot{5, 5};
    ASSERT_EQ(slider->SetKnobPoints(&hot, points), 1u);
    // Far more positions than points: past the last point is the end.
    constexpr std::int32_t steps = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(slider->SetRange(0, steps, 1), 1u);
    MoveTo(140, 50);
    input.LeftDown();
    Frame();
    EXPECT_EQ(slider->GetPosition(), 0);
    MoveTo(62, 28);
    EXPECT_EQ(slider->GetPosition(), 1);
    values = 0;
    MoveTo(20, 10);
    EXPECT_EQ(slider->GetPosition(), steps);
    EXPECT_EQ(values, 1);
}

TEST_F(SliderTest, ZeroStepsStayAtTheTrackStart) {
    ASSERT_EQ(slider->SetRange(0, 5, 10), 1u);
    EXPECT_EQ(slider->GetSteps(), 0);
    const POINT hot{5, 5}, start{30, 30}, end{230, 30};
    ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);
    EXPECT_EQ(slider->GetKnobRect().left, 25);
    EXPECT_EQ(slider->SetKnobPosition(3), 0u);
    MoveTo(200, 30);
    input.LeftDown();
    Frame();
    MoveTo(10, 30);
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 0);
    EXPECT_EQ(slider->GetValue(), 0);
}

TEST_F(SliderTest, ExtremeScriptValuesStayInRange) {
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    // The widest range: its step count is held at the int32 top.
    ASSERT_EQ(slider->SetRange(lo, hi, 1), 1u);
    EXPECT_EQ(slider->GetSteps(), hi);
    const POINT hot{5, 5}, start{lo, lo}, end{hi, hi};
    ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);
    EXPECT_EQ(slider->SetValue(hi), 1u);
    EXPECT_EQ(slider->GetPosition(), hi);
    EXPECT_EQ(slider->GetKnobRect().left, hi - 5);
    slider->SetValue(lo);
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(slider->GetValue(), lo);
    slider->SetKnobPosition(hi / 2);
    EXPECT_EQ(slider->GetValue(), static_cast<std::int32_t>(static_cast<std::int64_t>(hi / 2) + lo));

    // Distances at both extremes, by key and wheel.
    ASSERT_EQ(slider->SetRange(lo, hi, hi), 1u);
    EXPECT_EQ(slider->GetSteps(), 2);
    slider->SetKeyMoveDistance(lo, hi);
    slider->SetWheelMoveDistance(hi, lo, 0, 0);
    slider->SetKnobPosition(1);
    values = 0;
    TapKey(GuiTestKey::Left); // 1 - INT32_MIN: far past the end
    EXPECT_EQ(slider->GetPosition(), 2);
    Turn(120);
    EXPECT_EQ(slider->GetPosition(), 0);
    Turn(-360); // fast distance 3 * INT32_MIN, held at INT32_MIN
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 3);
    EXPECT_EQ(slider->GetValue(), lo);
    slider->SetKnobPosition(2);
    EXPECT_EQ(slider->GetValue(), static_cast<std::int32_t>(static_cast<std::int64_t>(lo) + 2 * std::int64_t{hi}));
}

// The per-step rule written out step by step: the first step whose box holds
// the mouse, else the start or the end when the mouse lies before or past
// them. Returns the new position and whether the value callback runs.
struct SliderStepOutcome {
    std::int32_t position;
    bool reported;
};

SliderStepOutcome ReferenceLineStep(POINT start, std::int32_t ex, std::int32_t ey, std::int32_t steps,
                                    std::int32_t position, std::int32_t rx, std::int32_t ry) {
    const bool xFree = ex == 0, yFree = ey == 0;
    const float fx = static_cast<float>(ex) / static_cast<float>(steps);
    const float fy = static_cast<float>(ey) / static_cast<float>(steps);
    const float hx = fx * 0.5f + 0.5f, hy = fy * 0.5f + 0.5f;
    for (std::int32_t i = 0; i <= steps; ++i) {
        std::int32_t left = 0, right = 0, top = 0, bottom = 0;
        if (!xFree) {
            const float c = static_cast<float>(start.x) + static_cast<float>(i) * fx;
            right = static_cast<std::int32_t>(c + hx);
            left = static_cast<std::int32_t>(c - hx);
            if (ex < 0)
                std::swap(left, right);
        }
        if (!yFree) {
            const float c = static_cast<float>(start.y) + static_cast<float>(i) * fy;
            bottom = static_cast<std::int32_t>(c + hy);
            top = static_cast<std::int32_t>(c - hy);
            if (ey < 0)
                std::swap(top, bottom);
        }
        if ((xFree || (left <= rx && rx < right)) && (yFree || (top <= ry && ry < bottom)))
            return i != position ? SliderStepOutcome{i, true} : SliderStepOutcome{position, false};
        if (i == 0 && ((!xFree && ((ex > 0 && rx < left) || (ex < 0 && rx >= right))) ||
                       (!yFree && ((ey > 0 && ry < top) || (ey < 0 && ry >= bottom)))))
            return {0, true};
        if (i == steps && ((!xFree && ((ex > 0 && rx >= right) || (ex < 0 && rx < left))) ||
                           (!yFree && ((ey > 0 && ry >= bottom) || (ey < 0 && ry < top)))))
            return {steps, true};
    }
    return {position, false};
}

TEST_F(SliderTest, DraggingFindsTheFirstBoxUnderTheMouse) {
    // Tracks whose followed axes are plain: x only, both (45 degrees), y
    // only backwards, x only backwards; step counts with boxes far apart,
    // just touching and overlapping many times.
    const struct {
        POINT start, end;
        std::int32_t ex, ey;
    } tracks[] = {{{40, 30}, {240, 30}, 200, 0},
                  {{10, 10}, {60, 60}, 50, 50},
                  {{100, 65}, {100, 5}, 0, -60},
                  {{250, 20}, {20, 20}, -230, 0}};
    const std::int32_t stepCounts[] = {1, 7, 60, 200, 1000};
    const POINT hot{5, 5};
    for (const auto& track : tracks) {
        for (const std::int32_t steps : stepCounts) {
            SCOPED_TRACE(testing::Message()
                         << "track from (" << track.start.x << "," << track.start.y << ") steps " << steps);
            ASSERT_EQ(slider->SetRange(0, steps, 1), 1u);
            ASSERT_EQ(slider->SetKnobLine(&hot, &track.start, &track.end), 1u);
            MoveTo(130, 35);
            input.LeftDown();
            Frame();
            for (std::int32_t ry = 1; ry < 70; ry += 17) {
                for (std::int32_t rx = 0; rx < 260; rx += 3) {
                    const std::int32_t before = slider->GetPosition();
                    const int reportsBefore = values;
                    const SliderStepOutcome expected =
                        ReferenceLineStep(track.start, track.ex, track.ey, steps, before, rx, ry);
                    MoveTo(rx, ry);
                    ASSERT_EQ(slider->GetPosition(), expected.position) << rx << "," << ry;
                    ASSERT_EQ(values - reportsBefore, expected.reported ? 1 : 0) << rx << "," << ry;
                }
            }
            input.LeftUp();
            Frame();
        }
    }
}

TEST_F(SliderTest, DraggingOverTheWidestRangeFollowsTheTrack) {
    // Every int32 value a position: the mouse covers the same 200 pixels.
    constexpr std::int32_t steps = std::numeric_limits<std::int32_t>::max();
    ASSERT_EQ(slider->SetRange(0, steps, 1), 1u);
    const POINT hot{5, 5}, start{40, 30}, end{240, 30};
    ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);
    MoveTo(140, 30);
    input.LeftDown();
    Frame();
    // Box i spans x from about 40 + i * 200 / steps - 0.5 to that + 1: the
    // first box holding 140 is the one whose right edge reaches 141.
    EXPECT_NEAR(static_cast<double>(slider->GetPosition()), 100.5 / 200.0 * steps, steps * 1e-6);
    MoveTo(39, 30); // box 0 spans 39 only
    EXPECT_EQ(slider->GetPosition(), 0);
    MoveTo(239, 30);
    EXPECT_NEAR(static_cast<double>(slider->GetPosition()), 199.5 / 200.0 * steps, steps * 1e-6);
    values = 0;
    MoveTo(250, 30);
    EXPECT_EQ(slider->GetPosition(), steps);
    EXPECT_EQ(values, 1);
    MoveTo(2, 30);
    EXPECT_EQ(slider->GetPosition(), 0);
    EXPECT_EQ(values, 2);
}

TEST_F(SliderTest, AnswersItsInterfaces) {
    void* out = nullptr;
    EXPECT_EQ(slider->QueryInterface(9, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(slider));
    EXPECT_EQ(slider->QueryInterface(7, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<CFocusItem*>(slider)));
    EXPECT_EQ(slider->QueryInterface(3, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<CDrawStatus2D*>(slider)));
    EXPECT_EQ(slider->QueryInterface(10, &out), E_NOINTERFACE);
    EXPECT_EQ(slider->QueryInterface(9, nullptr), E_POINTER);
    EXPECT_TRUE(slider->CanFocus());
    slider->SetActive(0);
    EXPECT_FALSE(slider->CanFocus());
}

// A knob taller than its bar, as a volume knob over a thin line: moving it
// repaints both its old and its new place whole when only the changed
// rectangles are drawn again.
TEST(SliderRedraw, AKnobBeyondTheBarIsRepaintedWhereItWasAndWhereItGoes) {
    GuiTestInput input;
    CGuiTestTimer timer;
    CEffectRunner runner(60, &timer);
    CLayerManager layers(&runner);
    auto* manager = new CGuiObjectManager(nullptr, &runner);
    const smart_ptr<CGuiObject> managerHolder(manager);
    layers.SetFillColor(1, kSliderBackground);
    layers.CreateGuiLayer(0, managerHolder);
    // Bar 60 x 4 at (10, 20); knob 8 x 16 whose middle (4, 8) runs along the
    // bar's middle line.
    const interface_ptr<CImage> bar = MakeGuiTestImage(60, 4, 0, kBar);
    const interface_ptr<CImage> knob = MakeGuiTestImage(8, 16, 0, kKnobOff);
    auto* slider = new CSlider(&input.mouse, nullptr, 0, 0);
    manager->AddObject(1, smart_ptr<CGuiObject>(slider));
    slider->SetPosition(10, 20);
    ASSERT_EQ(slider->SetSurfaces(&bar, &knob, &knob, &knob), 1u);
    ASSERT_EQ(slider->SetRange(0, 10, 1), 1u);
    const POINT hot{4, 8}, start{4, 2}, end{56, 2};
    ASSERT_EQ(slider->SetKnobLine(&hot, &start, &end), 1u);

    const interface_ptr<CImage> shown = MakeGuiTestImage(80, 50, 0, 0xFF000000);
    const auto frame = [&] {
        input.Frame();
        layers.Update(0);
        CUpdateRectSet set;
        if (layers.CollectDirtyRects(set) == 0)
            return;
        RECT bounds;
        set.GetBounds(&bounds);
        shown->SetClipRect(&bounds);
        layers.Draw(*shown.Get());
        shown->SetClipRect(nullptr);
    };
    shown->FillRect(kSliderBackground, nullptr);
    layers.Draw(*shown.Get());
    // The knob at position 0: x 10..18, y 14..30, above and below the bar.
    EXPECT_EQ(shown->GetPixelColor(12, 15), kKnobOff);
    EXPECT_EQ(shown->GetPixelColor(12, 28), kKnobOff);

    slider->SetKnobPosition(10); // x 62..70
    frame();
    EXPECT_EQ(shown->GetPixelColor(12, 15), kSliderBackground) << "the old knob's top stays";
    EXPECT_EQ(shown->GetPixelColor(12, 28), kSliderBackground) << "the old knob's bottom stays";
    EXPECT_EQ(shown->GetPixelColor(12, 21), kBar);
    EXPECT_EQ(shown->GetPixelColor(64, 15), kKnobOff) << "the new knob is cut to the bar";
    EXPECT_EQ(shown->GetPixelColor(64, 28), kKnobOff) << "the new knob is cut to the bar";
    layers.DeleteAllLayers();
}

} // namespace
