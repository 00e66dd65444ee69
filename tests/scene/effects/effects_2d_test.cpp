// The 2D effects on a drawable's status: moves along the three paths,
// destination size, source rectangle, alpha fade and rotation, finite and
// endless, run through the effect runner as the managers run them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/math/curve.h"
#include "scene/effects/alpha_fade_effect.h"
#include "scene/effects/move_effect.h"
#include "scene/effects/rotate_effect.h"
#include "scene/effects/size_rect_effects.h"
#include "tests/scene/effects/effect_2d_items.h"

namespace {

using fx2d::Item;
using fx2d::Stage;

template <class E, class... A> smart_ptr<CDrawingEffect> Fx2D(A&&... args) {
    return smart_ptr<CDrawingEffect>(new E(std::forward<A>(args)...));
}

constexpr std::uint32_t kFx2DLinear = 1; // short code of 257
constexpr float kFx2DNoParameter = kCurveParameterUnset;
constexpr float kFx2DPi = 3.14159274f;

// Difference of two 16-bit angles, the short way round.
int Fx2DAngleDistance(std::int32_t a, std::int32_t b) {
    const int d = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(a - b)));
    return d < 0 ? -d : d;
}

std::int32_t Fx2DAngleOfRadians(double radians) {
    const double turns = radians / (2.0 * 3.141592653589793);
    const double units = (turns - std::floor(turns)) * 65536.0;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(units)));
}

TEST(Effects2D, StraightMoveTruncatesTowardZeroAndEndsOnItsPoint) {
    Stage stage;
    Item item;
    item.SetPosition(0, 20);
    auto move = Fx2D<CMoveEffect>(&item, -100, -80, kFx2DLinear, kFx2DNoParameter, 1000);
    move->SetCallback(stage.Callback());
    ASSERT_EQ(stage.runner.Add(move), 1u);
    EXPECT_EQ(move->GetTypeId(), 0x21u);
    struct Point {
        std::uint64_t now;
        std::int32_t x, y;
    };
    // x: -12.5 is truncated to -12, not floored; y: 0.125 × -80 + 0.875 × 20 = 7.5.
    for (const Point p : {Point{125, -12, 7}, Point{250, -25, -5}, Point{500, -50, -30}, Point{999, -99, -79}}) {
        stage.At(p.now);
        EXPECT_EQ(item.GetX(), p.x) << p.now;
        EXPECT_EQ(item.GetY(), p.y) << p.now;
    }
    EXPECT_EQ(stage.Calls(), 0);
    stage.At(1000);
    EXPECT_EQ(item.GetX(), -100);
    EXPECT_EQ(item.GetY(), -80);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(stage.runner.IsEmpty(), 1u);
    EXPECT_EQ(move->IsFinished(), 1u);
}

TEST(Effects2D, MoveOfNoDurationLandsDuringAddAndIsNeverListed) {
    Stage stage;
    Item item;
    auto move = Fx2D<CMoveEffect>(&item, 30, 40, kFx2DLinear, kFx2DNoParameter, 0);
    move->SetCallback(stage.Callback());
    ASSERT_EQ(stage.runner.Add(move), 1u);
    EXPECT_EQ(item.GetX(), 30);
    EXPECT_EQ(item.GetY(), 40);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(stage.runner.IsEmpty(), 1u);
    // A wait made now finds nothing to wait for.
    EXPECT_EQ(stage.runner.SetCallbackByTarget(&item, stage.Callback()), 0u);
}

TEST(Effects2D, ArcAndHermiteMovesFollowTheirCurves) {
    struct Case {
        const char* name;
        smart_ptr<CDrawingEffect> (*make)(IDrawable*);
        std::uint32_t typeId;
        std::int32_t midX, midY;
    };
    // Chord 101 long, a quarter circle: the sagitta is 50.5 (1 - cos 45°) /
    // sin 45° = 20.92. The Hermite curve with start tangent (0, 100) and the
    // mirrored end tangent (0, -100) is at 0.125 × 100 + 0.125 × 100 = 25.
    const Case cases[] = {
        {"arc",
         [](IDrawable* t) {
             return Fx2D<CMoveThetaEffect>(t, 101, 0, kFx2DPi / 2, kFx2DLinear, kFx2DNoParameter, 1000);
         },
         0x22, 50, -20},
        {"arc, negative angle",
         [](IDrawable* t) {
             return Fx2D<CMoveThetaEffect>(t, 101, 0, -kFx2DPi / 2, kFx2DLinear, kFx2DNoParameter, 1000);
         },
         0x22, 50, 20},
        {"hermite",
         [](IDrawable* t) {
             return Fx2D<CMoveTanEffect>(t, 100, 0, 0.0f, 100.0f, kFx2DLinear, kFx2DNoParameter, 1000);
         },
         0x23, 50, 25},
    };
    for (const Case& c : cases) {
        Stage stage;
        Item item;
        item.SetPosition(0, 0);
        auto move = c.make(&item);
        ASSERT_EQ(stage.runner.Add(move), 1u) << c.name;
        EXPECT_EQ(move->GetTypeId(), c.typeId) << c.name;
        stage.At(500);
        EXPECT_EQ(item.GetX(), c.midX) << c.name;
        EXPECT_EQ(item.GetY(), c.midY) << c.name;
        stage.runner.FinishAll();
        EXPECT_EQ(item.GetX(), c.typeId == 0x23 ? 100 : 101) << c.name;
        EXPECT_EQ(item.GetY(), 0) << c.name;
    }
}

TEST(Effects2D, TargetsThatCannotTakeTheEffectAreRefused) {
    Stage stage;
    Item item;        // at (0, 0)
    Item bare(false); // no size, no rectangle
    fx2d::Bare noStatus;
    const RECT rect{1, 2, 3, 4};
    struct Case {
        const char* name;
        smart_ptr<CDrawingEffect> effect;
    };
    const Case cases[] = {
        {"arc to where it is", Fx2D<CMoveThetaEffect>(&item, 0, 0, 1.0f, kFx2DLinear, kFx2DNoParameter, 100)},
        {"arc of no angle", Fx2D<CMoveThetaEffect>(&item, 10, 0, 0.0f, kFx2DLinear, kFx2DNoParameter, 100)},
        {"hermite without tangent", Fx2D<CMoveTanEffect>(&item, 10, 0, 0.0f, 0.0f, kFx2DLinear, kFx2DNoParameter, 100)},
        {"size without a size", Fx2D<CDestSizeEffect>(&bare, SIZE{5, 5}, kFx2DLinear, kFx2DNoParameter, 100)},
        {"rectangle without one", Fx2D<CSourceRectEffect>(&bare, rect, kFx2DLinear, kFx2DNoParameter, 100)},
        {"move without status", Fx2D<CMoveEffect>(&noStatus, 5, 5, kFx2DLinear, kFx2DNoParameter, 100)},
        {"fade without status", Fx2D<CAlphaFadeEffect>(&noStatus, 0, 255, kFx2DLinear, kFx2DNoParameter, 100)},
        {"rotation without status",
         Fx2D<CRotateEffect>(&noStatus, 1.0f, kFx2DLinear, kFx2DNoParameter, kEndlessDuration)},
        {"size without status", Fx2D<CDestSizeEffect>(&noStatus, SIZE{5, 5}, kFx2DLinear, kFx2DNoParameter, 100)},
        {"rectangle without status", Fx2D<CSourceRectEffect>(&noStatus, rect, kFx2DLinear, kFx2DNoParameter, 100)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stage.runner.Add(c.effect), 0u) << c.name;
        EXPECT_EQ(stage.runner.IsEmpty(), 1u) << c.name;
    }
    EXPECT_EQ(item.GetX(), 0);
    EXPECT_EQ(item.GetY(), 0);
}

TEST(Effects2D, SizeAndRectangleRunFromTheirCurrentValues) {
    Stage stage;
    Item item; // size (100, 50), rectangle (0, 0, 100, 100)
    auto size = Fx2D<CDestSizeEffect>(&item, SIZE{200, 0}, kFx2DLinear, kFx2DNoParameter, 1000);
    auto rect = Fx2D<CSourceRectEffect>(&item, RECT{10, 20, -30, 40}, kFx2DLinear, kFx2DNoParameter, 1000);
    rect->SetCallback(stage.Callback());
    ASSERT_EQ(stage.runner.Add(size), 1u);
    ASSERT_EQ(stage.runner.Add(rect), 1u);
    EXPECT_EQ(size->GetTypeId(), 0x24u);
    EXPECT_EQ(rect->GetTypeId(), 0x25u);
    stage.At(250); // 37.5 and 67.5 truncate
    EXPECT_EQ(item.m_size.cx, 125);
    EXPECT_EQ(item.m_size.cy, 37);
    EXPECT_EQ(item.m_rect.left, 2);
    EXPECT_EQ(item.m_rect.top, 5);
    EXPECT_EQ(item.m_rect.right, 67);
    EXPECT_EQ(item.m_rect.bottom, 85);
    stage.At(500);
    EXPECT_EQ(item.m_size.cx, 150);
    EXPECT_EQ(item.m_size.cy, 25);
    EXPECT_EQ(item.m_rect.right, 35);
    // Finishing only the rectangle leaves the size running.
    stage.runner.FinishByTarget(&item, 0x25);
    EXPECT_EQ(item.m_rect.left, 10);
    EXPECT_EQ(item.m_rect.top, 20);
    EXPECT_EQ(item.m_rect.right, -30);
    EXPECT_EQ(item.m_rect.bottom, 40);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(stage.runner.GetCount(), 1u);
    stage.At(1000);
    EXPECT_EQ(item.m_size.cx, 200);
    EXPECT_EQ(item.m_size.cy, 0);
    EXPECT_EQ(stage.runner.IsEmpty(), 1u);
}

TEST(Effects2D, AlphaFadeFollowsItsCurveAndEndsExactly) {
    struct Case {
        std::uint32_t curve;
        float parameter;
        std::uint32_t from, to;
        std::uint64_t now;
        std::uint32_t alpha;
    };
    const Case cases[] = {
        {kFx2DLinear, kFx2DNoParameter, 255, 0, 500, 127},  // trunc(127.5)
        {0, kFx2DNoParameter, 255, 0, 250, 191},            // code 0 is 257: 191.25
        {2, 0.5f, 0, 255, 250, 21},                         // 0.0833 × 255 = 21.25
        {14, 4.0f, 0, 255, 300, 63},                        // staircase: 0.25
        {14, 4.0f, 0, 255, 600, 127},                       // 0.5
        {1, 0.5f, 0, 200, 400, 0},                          // delayed: still waiting
        {1, 0.5f, 0, 200, 750, 100},                        // (0.75 - 0.5) / 0.5
        {kFx2DLinear, kFx2DNoParameter, 0, 1000, 500, 255}, // the status limits it
    };
    for (const Case& c : cases) {
        Stage stage;
        Item item;
        auto fade = Fx2D<CAlphaFadeEffect>(&item, c.to, c.from, c.curve, c.parameter, 1000);
        ASSERT_EQ(stage.runner.Add(fade), 1u);
        stage.At(c.now);
        EXPECT_EQ(item.GetAlpha(), c.alpha) << c.curve << " at " << c.now;
    }

    Stage stage;
    Item item;
    auto fade = Fx2D<CAlphaFadeEffect>(&item, 0, 255, kFx2DLinear, kFx2DNoParameter, 1000);
    EXPECT_EQ(fade->GetTypeId(), 0x26u);
    fade->SetCallback(stage.Callback());
    ASSERT_EQ(stage.runner.Add(fade), 1u);
    stage.At(500);
    EXPECT_EQ(item.GetAlpha(), 127u);
    stage.At(2000); // past the end: exactly the end alpha, one callback
    EXPECT_EQ(item.GetAlpha(), 0u);
    EXPECT_EQ(stage.Calls(), 1);
    stage.At(3000);
    EXPECT_EQ(stage.Calls(), 1);
}

// A fade a script starts in a frame that then spends 300 ms loading: its
// first shown step is its first, whatever that frame took; started at once
// it would open 31 % faded in.
TEST(Effects2D, AFadeStartedForTheNextPassBeginsAtThatPass) {
    struct Case {
        EffectStart start;
        std::uint32_t firstAlpha, secondAlpha;
    };
    const Case cases[] = {
        {EffectStart::NextPass, 0, 4}, // 16 / 1000 × 255 = 4.08
        {EffectStart::Now, 80, 84},    // 316 and 332 ms into the fade
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.start));
        Stage stage;
        stage.At(0); // the frame's effects pass, then its script
        Item item;
        auto fade = Fx2D<CAlphaFadeEffect>(&item, 255, 0, kFx2DLinear, kFx2DNoParameter, 1000);
        ASSERT_EQ(stage.runner.Add(fade, c.start), 1u);
        stage.At(316);
        EXPECT_EQ(item.GetAlpha(), c.firstAlpha);
        stage.At(332);
        EXPECT_EQ(item.GetAlpha(), c.secondAlpha);
        stage.At(c.start == EffectStart::NextPass ? 1315 : 999);
        EXPECT_LT(item.GetAlpha(), 255u) << "a frame before its end";
        stage.At(c.start == EffectStart::NextPass ? 1316 : 1000);
        EXPECT_EQ(item.GetAlpha(), 255u);
        EXPECT_TRUE(stage.runner.IsEmpty());
    }
}

// With a count of shown frames the fade's first step stands until a frame
// has shown it, however long the frames before took or how many were skipped
// as late; the next pass is one frame period (16 ms at 60 fps) on.
TEST(Effects2D, AFadeWaitsForAShownFrameBeforeItsTimeRuns) {
    fx2d::Timer timer;
    std::atomic<std::uint64_t> shown{0};
    CEffectRunner runner{60, &timer, &shown};
    Item item;
    timer.m_now = 1000;
    runner.UpdateAll();
    auto fade = Fx2D<CAlphaFadeEffect>(&item, 255, 0, kFx2DLinear, kFx2DNoParameter, 1000);
    ASSERT_EQ(runner.Add(fade, EffectStart::NextPass), 1u);
    // The frame that brought the fade in is shown; then passes without a
    // shown frame between them (late frames, a slow upload).
    shown = 1;
    const struct {
        std::uint64_t now;
        std::uint64_t shownAfter; // the count once the frame's drawing step ran
        std::uint32_t alpha;
    } frames[] = {
        {1300, 1, 0}, // first pass: the first step; this frame was skipped
        {1600, 1, 0}, // still nothing shown since
        {1900, 2, 0}, // the first step again, and shown
        {2500, 3, 4}, // a frame on: 16 / 1000 x 255, whatever the frame took
        {2516, 4, 8}, // and with the clock from there: 32 ms
    };
    for (const auto& f : frames) {
        timer.m_now = f.now;
        runner.UpdateAll();
        EXPECT_EQ(item.GetAlpha(), f.alpha) << "at " << f.now;
        shown = f.shownAfter;
    }
    timer.m_now = 2500 + 1000 - 16;
    runner.UpdateAll();
    EXPECT_EQ(item.GetAlpha(), 255u);
    EXPECT_TRUE(runner.IsEmpty());
}

TEST(Effects2D, EndlessAndHugeDurationsNeverEndByThemselves) {
    // The end time is compared as elapsed time: start + duration would wrap
    // round and end these effects at once.
    for (const std::uint64_t duration : {kEndlessDuration, kEndlessDuration - 1, std::uint64_t{1} << 63}) {
        Stage stage;
        stage.timer.m_now = 5000;
        Item item;
        item.SetPosition(0, 0);
        auto move = Fx2D<CMoveEffect>(&item, 1000, 1000, kFx2DLinear, kFx2DNoParameter, duration);
        auto fade = Fx2D<CAlphaFadeEffect>(&item, 0, 255, kFx2DLinear, kFx2DNoParameter, duration);
        auto size = Fx2D<CDestSizeEffect>(&item, SIZE{0, 0}, kFx2DLinear, kFx2DNoParameter, duration);
        ASSERT_EQ(stage.runner.Add(move), 1u);
        ASSERT_EQ(stage.runner.Add(fade), 1u);
        ASSERT_EQ(stage.runner.Add(size), 1u);
        for (const std::uint64_t now : {5000ull, 5016ull, 10'000'000ull, 1'000'000'000'000ull})
            stage.At(now);
        EXPECT_EQ(stage.runner.GetCount(), 3u) << duration;
        // 10^12 ms in, the progress is about 5e-8: values barely off their start.
        EXPECT_EQ(item.GetX(), 0) << duration;
        EXPECT_GE(item.GetAlpha(), 254u) << duration;
        EXPECT_GE(item.m_size.cx, 99) << duration;
        // A clock set back before the start holds the effect at its start.
        stage.At(10);
        EXPECT_EQ(item.GetAlpha(), 255u) << duration;
        EXPECT_EQ(item.m_size.cx, 100) << duration;
        stage.runner.FinishAll();
        EXPECT_EQ(item.GetX(), 1000);
        EXPECT_EQ(item.GetAlpha(), 0u);
    }
}

TEST(Effects2D, FiniteRotationTurnsByItsAngle) {
    struct Case {
        float startAngle;
        std::int32_t quarter, end;
    };
    // A full turn ends where it began; the status keeps angles modulo one turn.
    for (const Case c : {Case{0.0f, 16384, 0}, Case{kFx2DPi / 2, -32768, 16384}}) {
        Stage stage;
        Item item;
        item.SetAngle(c.startAngle);
        auto turn = Fx2D<CRotateEffect>(&item, 2 * kFx2DPi, kFx2DLinear, kFx2DNoParameter, 1000);
        turn->SetCallback(stage.Callback());
        EXPECT_EQ(turn->GetTypeId(), 0x28u);
        EXPECT_EQ(turn->AcceptsCallback(), 1u);
        ASSERT_EQ(stage.runner.Add(turn), 1u);
        stage.At(250);
        EXPECT_EQ(item.GetAngle(), c.quarter);
        stage.At(1000);
        EXPECT_EQ(item.GetAngle(), c.end);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.runner.IsEmpty(), 1u);
    }
}

TEST(Effects2D, EndlessRotationTakesNoCallbackAndFinishesWhereItBegan) {
    // Among them angles whose plain float round trip lands one unit short.
    for (const std::int32_t start : {0, 1, -1, 12345, -32747, -32768, 32767, 16384}) {
        Stage stage;
        Item item;
        item.SetAngle(static_cast<float>(start) * kFx2DPi / 32768.0f);
        const std::int32_t begun = item.GetAngle();
        ASSERT_LE(Fx2DAngleDistance(begun, start), 1);
        auto spin = Fx2D<CRotateEffect>(&item, 3.14159f, kFx2DLinear, kFx2DNoParameter, kEndlessDuration);
        auto fade = Fx2D<CAlphaFadeEffect>(&item, 0, 255, kFx2DLinear, kFx2DNoParameter, 1000);
        EXPECT_EQ(spin->AcceptsCallback(), 0u);
        ASSERT_EQ(stage.runner.Add(spin), 1u);
        ASSERT_EQ(stage.runner.Add(fade), 1u);
        EXPECT_EQ(stage.runner.SetCallbackByTarget(&item, stage.Callback()), 1u);
        stage.At(500);
        EXPECT_NE(item.GetAngle(), begun);
        stage.runner.FinishByTarget(&item, kEffectTypeAny);
        EXPECT_EQ(item.GetAngle(), begun) << start;
        EXPECT_EQ(stage.Calls(), 1); // the fade's only
    }
}

TEST(Effects2D, EndlessRotationKeepsItsPrecisionForHours) {
    constexpr double kSpeed = 3.14159; // radians per second
    for (const float speed : {static_cast<float>(kSpeed), -static_cast<float>(kSpeed)}) {
        Stage stage;
        Item item;
        auto spin = Fx2D<CRotateEffect>(&item, speed, kFx2DLinear, kFx2DNoParameter, kEndlessDuration);
        ASSERT_EQ(stage.runner.Add(spin), 1u);
        const auto* rotation = static_cast<CRotateEffect*>(spin.GetPointer());
        int worst = 0;
        std::int32_t previous = item.GetAngle();
        // 10^7 ms in frames of 16 ms: every step turns by about 0.05 rad (524 units).
        for (std::uint64_t now = 16; now <= 10'000'000; now += 16) {
            stage.At(now);
            const int step = Fx2DAngleDistance(item.GetAngle(), previous);
            worst = std::max(worst, std::abs(step - 524));
            previous = item.GetAngle();
            ASSERT_LE(std::fabs(rotation->GetRunningAngle()), 2 * kFx2DPi) << now;
        }
        EXPECT_LE(worst, 2) << speed;
        const std::int32_t expected = Fx2DAngleOfRadians(static_cast<double>(speed) * 1e4);
        // Rounding of the rebases adds up to about 0.02 rad over 10^4 s.
        EXPECT_LE(Fx2DAngleDistance(item.GetAngle(), expected), 400) << speed;
        EXPECT_EQ(stage.runner.GetCount(), 1u);
    }

    // One update 10^7 ms after the start lands on the same angle.
    Stage stage;
    Item item;
    auto spin = Fx2D<CRotateEffect>(&item, static_cast<float>(kSpeed), kFx2DLinear, kFx2DNoParameter, kEndlessDuration);
    ASSERT_EQ(stage.runner.Add(spin), 1u);
    stage.At(10'000'000);
    EXPECT_LE(Fx2DAngleDistance(item.GetAngle(), Fx2DAngleOfRadians(kSpeed * 1e4)), 64);
    EXPECT_LE(std::fabs(static_cast<CRotateEffect*>(spin.GetPointer())->GetRunningAngle()), 2 * kFx2DPi);
}

} // namespace
