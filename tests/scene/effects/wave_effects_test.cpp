// The wave wipe, the wave shave and the ripple of surface layers: the
// sweep's steps on a picture whose lines are numbered by colour, the wave
// animator's values handed to the image operations, endings and callbacks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/math/curve.h"
#include "image/blit/blend.h"
#include "image/effects/patterns.h"
#include "image/effects/ripple.h"
#include "scene/effects/wave_effects.h"
#include "tests/scene/effects/surface_effect_items.h"

namespace {

using sfx::LayerStage;

// Pure blue. Numbered lines have no blue at all, so a blank line can never be taken for a copied
// one.
constexpr std::uint32_t kWipeBlank = 0xFF0000FF;
constexpr double kWaveTestPi = 3.141592653589793;

// Line i of the picture (a row when rows, else a column) has colour 0xFF80ii00.
interface_ptr<CImage> NumberedLines(std::uint32_t w, std::uint32_t h, bool rows) {
    // The line number goes into the green byte, which lets a failed check name the line whose
    // colour turned up.
    return sfx::PixelImage(w, h, PixelFormat::X8R8G8B8, [rows](std::int32_t x, std::int32_t y) {
        return 0xFF800000u | static_cast<std::uint32_t>(rows ? y : x) << 8;
    });
}

// The step at which line r of bands of b lines is copied.
std::int32_t WipeStepOf(std::int32_t r, std::int32_t b) {
    return r / b + r % b;
}

// "" when exactly the lines for which copied(line) holds show the source.
template <class Pred> std::string WipedLines(CImage& dest, std::uint32_t w, std::uint32_t h, bool rows, Pred copied) {
    // Each line is judged by its first pixel. The first line that differs is reported, which also
    // covers lines copied too early.
    const auto lines = static_cast<std::int32_t>(rows ? h : w);
    for (std::int32_t i = 0; i < lines; ++i) {
        const std::uint32_t got = rows ? dest.GetPixelColor(0, i) : dest.GetPixelColor(i, 0);
        const std::uint32_t want = copied(i) ? 0xFF800000u | static_cast<std::uint32_t>(i) << 8 : kWipeBlank;
        if (got != want)
            return "line " + std::to_string(i) + " is " + std::to_string(got);
    }
    return {};
}

// A wipe with all it works on. The layer's own picture is a plain fill, so the numbered colours
// can only come from source, by way of dest.
struct WipeRig {
    WipeRig(std::uint32_t w, std::uint32_t h, bool rows, std::int32_t width, std::uint64_t duration)
        : stage(sfx::SolidImage(w, h, PixelFormat::X8R8G8B8, 0)),
          dest(sfx::SolidImage(w, h, PixelFormat::X8R8G8B8, kWipeBlank)), source(NumberedLines(w, h, rows)),
          wipe(new CWaveWipeFadeEffect(&stage.layer, dest, source, width, rows ? 1u : 0u, duration)) {}

    CWaveWipeFadeEffect& Wipe() { return *static_cast<CWaveWipeFadeEffect*>(wipe.GetPointer()); }
    // The frame's pixels do not matter here; the draw is made because it brings dest up to the
    // current progress. A failed assertion returns from this helper only, not from the test that
    // called it.
    void Render() {
        auto frame = sfx::SolidImage(1, 1, PixelFormat::X8R8G8B8, 0);
        ASSERT_EQ(stage.Draw(*frame.GetPointer()), 1u);
    }

    LayerStage stage;
    interface_ptr<CImage> dest;
    interface_ptr<CImage> source;
    // Declared last because its initialiser uses the stage's layer and both images, and members
    // are built in the order of declaration.
    smart_ptr<CDrawingEffect> wipe;
};

TEST(WaveWipe, BandsFillLineByLineInADiagonalSweep) {
    for (const bool rows : {true, false}) {
        // 16 lines in bands of 4; 267 ms at 60 frames per second is 16 frames,
        // so the progress is the frame count.
        const std::uint32_t w = rows ? 8 : 16, h = rows ? 16 : 8;
        WipeRig rig(w, h, rows, 4, 267);
        ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
        EXPECT_EQ(rig.wipe->GetTypeId(), 0x47u);
        EXPECT_EQ(rig.Wipe().GetStepCount(), 16);
        // One before the first step, meaning that nothing has been copied and step 0 is still due.
        EXPECT_EQ(rig.Wipe().GetLastStep(), -1);
        // Step 0 copies line 0; step 1 lines 1 and 4; step 2 lines 2, 5, 8.
        for (std::int32_t v = 0; v <= 2; ++v) {
            // Progress 0 is in place as soon as the wipe is added, so the first render comes
            // without an update. Afterwards the clock stays at 0 and the progress still moves on:
            // it counts updates, not milliseconds.
            if (v > 0)
                rig.stage.At(0);
            ASSERT_EQ(rig.Wipe().GetProgress(), v);
            rig.Render();
            // Updates move the progress, and the draw then applies the steps up to it.
            EXPECT_EQ(rig.Wipe().GetLastStep(), v);
            EXPECT_EQ(
                WipedLines(*rig.dest.GetPointer(), w, h, rows, [v](std::int32_t r) { return WipeStepOf(r, 4) <= v; }),
                "")
                << rows << " at " << v;
        }
        EXPECT_EQ(rig.dest->GetPixelColor(rows ? 0 : 8, rows ? 8 : 0), 0xFF800800u);
        // A jump from 2 to 5 applies 3, 4 and 5.
        for (int i = 0; i < 3; ++i)
            rig.stage.At(0);
        rig.Render();
        EXPECT_EQ(WipedLines(*rig.dest.GetPointer(), w, h, rows, [](std::int32_t r) { return WipeStepOf(r, 4) <= 5; }),
                  "")
            << rows;
        EXPECT_NE(rig.dest->GetPixelColor(0, 15), 0xFF800F00u);
        // Through to the end: every line.
        rig.wipe->SetCallback(rig.stage.Callback());
        // Runs until the wipe leaves the runner. No render follows, so the ending itself has to
        // copy what is left.
        while (rig.stage.Runner().IsEmpty() == 0)
            rig.stage.At(0);
        EXPECT_EQ(rig.stage.Calls(), 1);
        EXPECT_EQ(LayerTestDiff(*rig.dest.GetPointer(), *rig.source.GetPointer()), "") << rows;
    }
}

// The progress runs down from the step count to 0, and a line is copied once the progress has come
// down to its step. The last applied step starts at 17, one above the first progress of 16, as it
// starts at -1 in the other direction.
TEST(WaveWipe, ANegativeWidthSweepsTheOtherWay) {
    WipeRig rig(8, 16, true, -4, 267);
    ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
    EXPECT_EQ(rig.Wipe().GetProgress(), 16);
    EXPECT_EQ(rig.Wipe().GetLastStep(), 17);
    for (std::int32_t v = 16; v >= 0; --v) {
        if (v < 16)
            rig.stage.At(0);
        if (v == 0)
            break; // the last update finishes the wipe
        ASSERT_EQ(rig.Wipe().GetProgress(), v);
        // Renders at 15, 12, 9, 6 and 3 only, so each draw has three steps or more to catch up on.
        // Steps 0 to 2 are never rendered and are left to the ending.
        if (v % 3 != 0)
            continue; // several steps at once, too
        rig.Render();
        EXPECT_EQ(
            WipedLines(*rig.dest.GetPointer(), 8, 16, true, [v](std::int32_t r) { return WipeStepOf(r, 4) >= v; }), "")
            << v;
    }
    // Line 15 (step 6) came first; line 0 (step 0) is copied by the end.
    EXPECT_EQ(rig.stage.Runner().IsEmpty(), 1u);
    EXPECT_EQ(LayerTestDiff(*rig.dest.GetPointer(), *rig.source.GetPointer()), "");
}

TEST(WaveWipe, EndingEarlyCopiesTheWholeSourceAndDrawsWithTheLayer) {
    WipeRig rig(8, 16, true, 3, 1000);
    rig.stage.layer.SetPosition(2, 1);
    rig.stage.layer.SetAlpha(128);
    ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
    rig.stage.At(0);
    rig.stage.At(0);
    auto frame = sfx::SolidImage(12, 20, PixelFormat::X8R8G8B8, 0xFF204060);
    // Copied before the draw, so that the reference blend starts from the same background.
    auto expected = sfx::CopyOfImage(*frame.GetPointer());
    ASSERT_EQ(rig.stage.Draw(*frame.GetPointer()), 1u);
    // Uses dest as the draw has just left it, with the layer's position, opacity and rectangles.
    // This has to come after the draw, which copies the due lines before it blends.
    BltTransparentOpacity(expected.GetPointer(), rig.dest.GetPointer(), 2, 1, 128, rig.stage.layer.GetDestSize(),
                          rig.stage.layer.GetSourceRect(), 0);
    EXPECT_EQ(LayerTestDiff(*frame.GetPointer(), *expected.GetPointer()), "");
    // Makes sure that the wipe is still unfinished; otherwise the comparison after FinishAll would
    // prove nothing.
    ASSERT_NE(LayerTestDiff(*rig.dest.GetPointer(), *rig.source.GetPointer()), "");
    rig.stage.Runner().FinishAll();
    EXPECT_EQ(LayerTestDiff(*rig.dest.GetPointer(), *rig.source.GetPointer()), "");
    // The last step is set to the step count, the same mark a forward sweep ends on, so no step is
    // left to apply.
    EXPECT_EQ(rig.Wipe().GetLastStep(), rig.Wipe().GetStepCount());
}

TEST(WaveWipe, StepCountsAndRefusals) {
    // A band at least as wide as the picture: band + extent / band steps.
    {
        WipeRig rig(8, 16, true, 20, 1000);
        ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
        // 20 + 16 / 20 in whole numbers is 20.
        EXPECT_EQ(rig.Wipe().GetStepCount(), 20);
        WipeRig columns(8, 16, false, -8, 1000);
        ASSERT_EQ(columns.stage.Runner().Add(columns.wipe), 1u);
        // The sign only gives the direction. With a width of 8 on 8 columns this is 8 + 8 / 8 = 9.
        EXPECT_EQ(columns.Wipe().GetStepCount(), 9);
    }
    // Width 0 and no layer do not start.
    {
        WipeRig rig(8, 16, true, 0, 1000);
        EXPECT_EQ(rig.stage.Runner().Add(rig.wipe), 0u);
        // LayerStage always supplies a layer, so the case without one needs a runner of its own.
        CLayerTestTimer timer;
        CEffectRunner runner(60, &timer);
        EXPECT_EQ(
            runner.Add(smart_ptr<CDrawingEffect>(new CWaveWipeFadeEffect(nullptr, rig.dest, rig.source, 4, 1, 100))),
            0u);
    }
    // Huge and endless durations: the frame count saturates; nothing wraps
    // round to a short wipe.
    for (const std::uint64_t duration : {~std::uint64_t{0}, std::uint64_t{1} << 63}) {
        // The smallest 32-bit integer has no positive counterpart in its type, so taking the
        // width's size must not overflow either.
        WipeRig rig(8, 16, true, std::numeric_limits<std::int32_t>::min(), duration);
        ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
        // A hundred updates hardly move a sweep of this length. A frame count that had wrapped to
        // a small number would have finished it by now.
        for (int i = 0; i < 100; ++i)
            rig.stage.At(static_cast<std::uint64_t>(i) * 1000);
        EXPECT_EQ(rig.wipe->IsFinished(), 0u);
        rig.Render();
        // The one sweep step at the start is past every line: nothing copied.
        EXPECT_EQ(rig.dest->GetPixelColor(0, 0), kWipeBlank);
    }
    // Under one frame: the first render copies line 0, the first update ends
    // the wipe with the whole source.
    {
        // 5 ms is less than a frame of about 16.7 ms.
        WipeRig rig(8, 16, true, 4, 5);
        ASSERT_EQ(rig.stage.Runner().Add(rig.wipe), 1u);
        rig.Render();
        EXPECT_EQ(WipedLines(*rig.dest.GetPointer(), 8, 16, true, [](std::int32_t r) { return r == 0; }), "");
        rig.stage.At(0);
        EXPECT_EQ(rig.stage.Runner().IsEmpty(), 1u);
        EXPECT_EQ(LayerTestDiff(*rig.dest.GetPointer(), *rig.source.GetPointer()), "");
    }
}

constexpr std::uint32_t kWaveW = 24, kWaveH = 16;

interface_ptr<CImage> WavePicture() {
    // The factors keep both products within a byte, 23 × 9 = 207 and 15 × 13 = 195, and give each
    // pixel its own colour, so any shift of a row or column shows.
    return sfx::PixelImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, [](std::int32_t x, std::int32_t y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 9) << 16 | static_cast<std::uint32_t>(y * 13) << 8 | 0x40u;
    });
}

// The amplitude is (curve × (1 - floor) + floor) × 3.5 and the phase is seconds × 2 + 0.5. With a
// floor of 0.25 the amplitude therefore lies between 0.875 where the curve is 0 and 3.5 where it
// is 1.
TEST(WaveAnimator, AmplitudeEnvelopeAndGrowingPhase) {
    struct Case {
        std::uint32_t curve;
        float parameter, floor;
        std::uint64_t duration;
        std::uint64_t at;
    };
    const Case cases[] = {
        {513, kCurveParameterUnset, 0.25f, 1000, 400},
        {518, kCurveParameterUnset, 0.5f, 2000, 500},
        {516, kCurveParameterUnset, 0.0f, CWaveAnimator::kEndless, 12345},
        {3, kCurveParameterUnset, 0.1f, 3000, 2999}, // a short code of the periodic family
    };
    for (const Case& c : cases) {
        CWaveAnimator animator(c.curve, c.parameter, c.floor, 2.0f, 3.5f, 0.25f, 0.5f, c.duration);
        // A copy, because NormalizeCurveCode receives its address and may replace an unset
        // parameter. The expected values below have to use the same normalized pair as the
        // animator.
        float parameter = c.parameter;
        const auto curve = static_cast<std::uint32_t>(NormalizeCurveCode(c.curve, kCurveFamilyPeriodic, &parameter));
        EXPECT_EQ(animator.GetCurve(), curve);
        EXPECT_EQ(animator.GetParameter(), parameter);
        // Starts at 1000 and not at 0, so a mistake of using the absolute time would show in both
        // values.
        EXPECT_EQ(animator.Start(1000, 60), 1u);
        // Amplitude and phase are valid right after Start, before the first update.
        EXPECT_FLOAT_EQ(animator.GetCurrentAmplitude(),
                        (EvaluateCurve(curve, parameter, 0, c.duration) * (1.0f - c.floor) + c.floor) * 3.5f);
        EXPECT_EQ(animator.GetCurrentAngle(), 0.5f);
        animator.Update(1000 + c.at);
        EXPECT_FLOAT_EQ(animator.GetCurrentAmplitude(),
                        (EvaluateCurve(curve, parameter, c.at, c.duration) * (1.0f - c.floor) + c.floor) * 3.5f);
        // The phase grows without being reduced by whole turns: 12345 ms give 12.345 × 2 + 0.5 =
        // 25.19.
        EXPECT_FLOAT_EQ(animator.GetCurrentAngle(), static_cast<float>(c.at) / 1000.0f * 2.0f + 0.5f);
        const bool endless = c.duration == CWaveAnimator::kEndless;
        EXPECT_EQ(animator.IsFinite(), endless ? 0u : 1u);
        // The third kind of case is endless, and the last one stops at 2999 of 3000, a single
        // millisecond before its end.
        EXPECT_EQ(animator.IsDone(1000 + c.at), 0u);
        EXPECT_EQ(animator.IsDone(~std::uint64_t{0}), endless ? 0u : 1u);
    }
    // A finite duration near the top of the range does not wrap round.
    CWaveAnimator huge(513, kCurveParameterUnset, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, ~std::uint64_t{0} - 1);
    // Start plus duration would wrap round to 4998 in 64 bits, and a comparison with that sum
    // would call the wave done at 6000.
    huge.Start(5000, 60);
    EXPECT_EQ(huge.IsDone(6000), 0u);
    EXPECT_EQ(huge.IsDone(4000), 0u); // a clock set back is no end either
}

TEST(WaveAnimator, FixedPointConversionsSaturate) {
    struct Case {
        float value;
        std::int32_t angle, fixed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0.0f, 0, 0},
        {2.5f, static_cast<std::int32_t>(2.5 * 32768.0 / 3.141592653589793), 163840},
        {-0.75f, static_cast<std::int32_t>(-0.75 * 32768.0 / 3.141592653589793), -49152},
        {1e10f, std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max()},
        {-1e10f, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
        {nan, 0, 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaveAngleUnits(c.value), c.angle) << c.value;
        EXPECT_EQ(WaveFixed16(c.value), c.fixed) << c.value;
    }
}

// Drawing has two stages: the wave operation writes the shifted source into the work image at (0,
// 0), then the work image is blended into the frame with the layer's position and opacity. The
// test repeats both with the image operations and compares after each.
TEST(WaveShave, RendersTheWaveIntoItsWorkImageThenDrawsIt) {
    for (const bool vertical : {true, false}) {
        LayerStage stage(WavePicture());
        stage.layer.SetPosition(1, 2);
        stage.layer.SetAlpha(200);
        const auto source = WavePicture();
        const auto work = sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0xFF00FF00);
        // The reference starts from the same green fill as the work image, so pixels the wave does
        // not write compare equal as well.
        const auto workBefore = sfx::CopyOfImage(*work.GetPointer());
        // The effect takes the amplitude first and the phase speed fourth, whereas CWaveAnimator
        // takes the speed before the amplitude. The values are all different, so a mix-up on the
        // way to the animator would show.
        auto shave =
            smart_ptr<CDrawingEffect>(new CWaveShaveEffect(&stage.layer, work, source, 3.5f, 0.25f, 0.5f, 2.0f,
                                                           vertical ? 1u : 0u, 513, kCurveParameterUnset, 0.25f, 1000));
        ASSERT_EQ(stage.Runner().Add(shave), 1u);
        EXPECT_EQ(shave->GetTypeId(), 0x48u);
        stage.At(400);
        const CWaveAnimator& animator = *static_cast<CWaveShaveEffect*>(shave.GetPointer())->GetAnimator();
        // Uses the animator's parameter, since the unset one passed in may have been replaced when
        // the curve code was normalized.
        const float amplitude = (EvaluateCurve(513, animator.GetParameter(), 400, 1000) * 0.75f + 0.25f) * 3.5f;
        const float angle = 0.4f * 2.0f + 0.5f;

        auto frame = sfx::SolidImage(30, 20, PixelFormat::X8R8G8B8, 0xFF102030);
        auto expected = sfx::CopyOfImage(*frame.GetPointer());
        ASSERT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        const auto wave = vertical ? &BltWaveColumns : &BltWaveRows;
        // The conversions are written out here and do not call WaveFixed16 or WaveAngleUnits, so
        // an error in those would not cancel out. The angles pass through a signed integer before
        // they become unsigned.
        ASSERT_EQ(wave(workBefore.GetPointer(), source.GetPointer(), 0, 0,
                       static_cast<std::int32_t>(std::trunc(static_cast<double>(amplitude) * 65536.0)),
                       static_cast<std::uint32_t>(
                           static_cast<std::int32_t>(std::trunc(static_cast<double>(angle) * 32768.0 / kWaveTestPi))),
                       static_cast<std::uint32_t>(
                           static_cast<std::int32_t>(std::trunc(static_cast<double>(0.25f) * 32768.0 / kWaveTestPi))),
                       nullptr),
                  1);
        EXPECT_EQ(LayerTestDiff(*work.GetPointer(), *workBefore.GetPointer()), "") << vertical;
        BltTransparentOpacity(expected.GetPointer(), workBefore.GetPointer(), 1, 2, 200, stage.layer.GetDestSize(),
                              stage.layer.GetSourceRect(), 0);
        EXPECT_EQ(LayerTestDiff(*frame.GetPointer(), *expected.GetPointer()), "") << vertical;
        // The wave moved something: the work image is no plain copy.
        EXPECT_NE(LayerTestDiff(*work.GetPointer(), *source.GetPointer()), "");
    }
}

// The end comes at exactly 1500, not a millisecond earlier, and calls back once.
TEST(WaveShave, AFiniteWaveEndsOnTimeAnEndlessOneNever) {
    {
        LayerStage stage(WavePicture());
        auto shave = smart_ptr<CDrawingEffect>(
            new CWaveShaveEffect(&stage.layer, sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0), WavePicture(),
                                 2.0f, 0.0f, 0.0f, 1.0f, 1, 513, kCurveParameterUnset, 0.0f, 1500));
        ASSERT_EQ(stage.Runner().Add(shave), 1u);
        EXPECT_EQ(shave->AcceptsCallback(), 1u);
        EXPECT_EQ(stage.Runner().SetCallbackByTarget(&stage.layer, stage.Callback()), 1u);
        stage.At(1499);
        EXPECT_EQ(stage.Calls(), 0);
        stage.At(1500);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(shave->IsFinished(), 1u);
        // The animator is released when the effect finishes, so GetAnimator returns null from then
        // on and has to be checked after an end.
        EXPECT_EQ(static_cast<CWaveShaveEffect*>(shave.GetPointer())->GetAnimator(), nullptr);
        // The answer stays the same after the end, so it cannot depend on the animator still being
        // there.
        EXPECT_EQ(shave->AcceptsCallback(), 1u);
        // Finished but still held: it draws nothing and the layer is untouched.
        auto frame = sfx::SolidImage(4, 4, PixelFormat::X8R8G8B8, 0xFF102030);
        EXPECT_EQ(stage.Draw(*frame.GetPointer()), 0u);
        EXPECT_EQ(frame->GetPixelColor(1, 1), 0xFF102030u);
    }
    {
        LayerStage stage(WavePicture());
        auto shave = smart_ptr<CDrawingEffect>(
            new CWaveShaveEffect(&stage.layer, sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0), WavePicture(),
                                 2.0f, 0.0f, 0.0f, 1.0f, 0, 516, kCurveParameterUnset, 0.0f, CWaveAnimator::kEndless));
        ASSERT_EQ(stage.Runner().Add(shave), 1u);
        EXPECT_EQ(shave->AcceptsCallback(), 0u);
        EXPECT_EQ(stage.Runner().SetCallbackByTarget(&stage.layer, stage.Callback()), 0u);
        // Even the highest clock value must not end an endless wave.
        for (const std::uint64_t t : {std::uint64_t{1000}, std::uint64_t{1} << 40, ~std::uint64_t{0}})
            stage.At(t);
        EXPECT_EQ(shave->IsFinished(), 0u);
        auto frame = sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0xFF102030);
        EXPECT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        // Finishing by hand ends it, and no callback is made because none was accepted.
        stage.Runner().FinishAll();
        EXPECT_EQ(shave->IsFinished(), 1u);
        EXPECT_EQ(stage.Calls(), 0);
    }
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(new CWaveShaveEffect(nullptr, WavePicture(), WavePicture(), 1.0f,
                                                                        0.0f, 0.0f, 1.0f, 1, 513, 0.0f, 0.0f, 100))),
              0u);
}

smart_ptr<CDrawingEffect> Ripple(LayerStage& stage, const interface_ptr<CImage>& image, float aspect, std::int32_t type,
                                 std::uint64_t duration) {
    // The array is gone when this function returns, while the effect is drawn later and must still
    // use (11, 7), so its constructor has to take the values and not keep the address.
    const std::int32_t centre[2] = {11, 7};
    return smart_ptr<CDrawingEffect>(new CRippleWaveEffect(&stage.layer, image, centre, 2.5f, 0.6f, 0.1f, 3.0f, aspect,
                                                           type, 513, kCurveParameterUnset, 0.5f, duration));
}

// The ripple has no work image and goes straight onto the frame at the layer's position. The
// reference call therefore gets (2, 1) as its place, while the centre (11, 7) is passed as given.
TEST(RippleWave, PassesTheAnimatorsValuesToTheRippleOperation) {
    for (const std::int32_t type : {1, 2, 3}) {
        LayerStage stage(WavePicture());
        stage.layer.SetPosition(2, 1);
        stage.layer.SetAlpha(100); // not used by the ripple
        const auto image = sfx::PixelImage(kWaveW, kWaveH, PixelFormat::A8R8G8B8, [](std::int32_t x, std::int32_t y) {
            return 0xFF000000u | static_cast<std::uint32_t>(x * 10) << 16 | static_cast<std::uint32_t>(y * 15);
        });
        auto ripple = Ripple(stage, image, 0.0f, type, 2000);
        ASSERT_EQ(stage.Runner().Add(ripple), 1u);
        EXPECT_EQ(ripple->GetTypeId(), 0x49u);
        stage.At(700);
        const CWaveAnimator& animator = *static_cast<CRippleWaveEffect*>(ripple.GetPointer())->GetAnimator();
        // The floor of 0.5 gives curve × 0.5 + 0.5, scaled by the amplitude of 2.5. The phase on
        // the next line is 0.7 s × 3 + 0.1 = 2.2.
        const float amplitude = (EvaluateCurve(513, animator.GetParameter(), 700, 2000) * 0.5f + 0.5f) * 2.5f;
        const float angle = 0.7f * 3.0f + 0.1f;
        auto frame = sfx::SolidImage(30, 20, PixelFormat::X8R8G8B8, 0xFF102030);
        auto expected = sfx::CopyOfImage(*frame.GetPointer());
        ASSERT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        ASSERT_EQ(
            BltRippleWave(expected.GetPointer(), image.GetPointer(), type, 2, 1,
                          static_cast<std::int32_t>(std::trunc(static_cast<double>(amplitude) * 65536.0)),
                          static_cast<std::int32_t>(std::trunc(static_cast<double>(0.6f) * 32768.0 / kWaveTestPi)),
                          static_cast<std::int32_t>(std::trunc(static_cast<double>(angle) * 32768.0 / kWaveTestPi)),
                          0.0f, 11, 7, stage.layer.GetSourceRect()),
            1u);
        EXPECT_EQ(LayerTestDiff(*frame.GetPointer(), *expected.GetPointer()), "") << type;
        // Two untouched frames would be equal too; this pixel inside the picture proves that
        // something was drawn.
        EXPECT_NE(frame->GetPixelColor(10, 8), 0xFF102030u);
    }
}

TEST(RippleWave, ARefusedAspectOrTypeDrawsNothingButEndsOnTime) {
    struct Case {
        float aspect;
        std::int32_t type;
    };
    // The first case tries the aspect with a usable type, the other two a type on either side of
    // the range 1 to 3.
    for (const Case c : {Case{0.5f, 1}, Case{1.333f, 4}, Case{1.333f, 0}}) {
        LayerStage stage(WavePicture());
        auto ripple = Ripple(stage, WavePicture(), c.aspect, c.type, 800);
        ripple->SetCallback(stage.Callback());
        ASSERT_EQ(stage.Runner().Add(ripple), 1u);
        stage.At(400);
        auto frame = sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0xFF102030);
        // The draw still returns 1 while the effect runs, so the return value does not tell
        // whether the operation accepted its values; the frame has to be compared.
        EXPECT_EQ(stage.Draw(*frame.GetPointer()), 1u);
        auto blank = sfx::SolidImage(kWaveW, kWaveH, PixelFormat::X8R8G8B8, 0xFF102030);
        EXPECT_EQ(LayerTestDiff(*frame.GetPointer(), *blank.GetPointer()), "") << c.aspect << " " << c.type;
        // The timing does not depend on the drawing: even a refused ripple runs its full 800 ms
        // and then calls back.
        stage.At(799);
        EXPECT_EQ(stage.Calls(), 0);
        stage.At(800);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.Runner().IsEmpty(), 1u);
    }
    // An endless ripple takes no callback; a null centre stands for (0, 0).
    LayerStage stage(WavePicture());
    auto ripple =
        smart_ptr<CDrawingEffect>(new CRippleWaveEffect(&stage.layer, WavePicture(), nullptr, 1.0f, 0.0f, 0.0f, 1.0f,
                                                        0.0f, 1, 513, 0.0f, 0.0f, CWaveAnimator::kEndless));
    ASSERT_EQ(stage.Runner().Add(ripple), 1u);
    EXPECT_EQ(ripple->AcceptsCallback(), 0u);
    // The highest clock value, as for the endless shave: it must not count as an end.
    stage.At(~std::uint64_t{0});
    EXPECT_EQ(ripple->IsFinished(), 0u);
}

} // namespace
