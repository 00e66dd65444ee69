// The filter cross fade and the filter colour fade of surface layers:
// frame-counted progress, the two pictures' shares, reversal, the filter
// left at the end, and colour steps set only when the colour changes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "image/blit/blend.h"
#include "scene/effects/filter_fade_effects.h"
#include "tests/scene/effects/surface_effect_items.h"

namespace {

using sfx::LayerStage;

// An 8 by 4 picture leaves a border one pixel wide around the 6 by 2 area that the drawing test
// places at (1, 1), so a wrong position or size shows up in the comparison.
constexpr std::uint32_t kFilterW = 8, kFilterH = 4;

interface_ptr<CImage> FilterPicture(std::uint32_t argb, std::uint32_t format = PixelFormat::X8R8G8B8) {
    return sfx::SolidImage(kFilterW, kFilterH, format, argb);
}

// The effect receives the bare address of the stage's layer. The tests therefore declare the stage
// before the fade: locals are destroyed in reverse order, and the layer outlives the test's
// reference to the effect.
smart_ptr<CDrawingEffect> FilterCrossFade(LayerStage& stage, const interface_ptr<CImage>& first,
                                          const interface_ptr<CImage>& second, bool fadeIn, std::uint64_t duration) {
    return smart_ptr<CDrawingEffect>(
        new CFilterCrossFadeEffect(&stage.layer, first, second, fadeIn ? 1u : 0u, duration));
}

// The cast is not checked at run time, so pass only effects made by FilterCrossFade.
CFilterCrossFadeEffect& AsFilterFade(const smart_ptr<CDrawingEffect>& effect) {
    return *static_cast<CFilterCrossFadeEffect*>(effect.GetPointer());
}

// The timer is never advanced here, so progress can come only from the number of UpdateAll calls.
// The frame count is duration × rate / 1000, and progress moves over 0 to 255 by the truncated
// share of frames done.
TEST(FilterCrossFade, CountsFramesInEitherDirection) {
    struct Case {
        bool fadeIn;
        std::uint64_t duration;
        std::uint32_t frameRate;
        int updates;
        // For 1000 ms at 60 frames a second, one frame is 255 / 60 = 4.25, cut to 4. Fading out
        // subtracts that cut value, giving 251 and not 250. At 30 frames a second the step is 8.5,
        // cut to 8.
        std::int32_t afterOne, end;
    };
    const Case cases[] = {
        {true, 1000, 60, 60, 4, 255},  {false, 1000, 60, 60, 251, 0}, {true, 1000, 30, 30, 8, 255},
        {true, 10, 60, 1, 0, 255},     {false, 0, 60, 1, 0, 0}, // under one frame: the first update ends it
        {true, 4250, 60, 255, 1, 255},
    };
    for (const Case& c : cases) {
        LayerStage stage(FilterPicture(0xFF102030));
        CLayerTestTimer timer;
        CEffectRunner runner(c.frameRate, &timer);
        auto fade = FilterCrossFade(stage, FilterPicture(0xFFFFFFFF), FilterPicture(0xFF000000), c.fadeIn, c.duration);
        fade->SetCallback(stage.Callback());
        ASSERT_EQ(runner.Add(fade), 1u);
        EXPECT_EQ(fade->GetTypeId(), 0x46u);
        int updates = 0;
        // The cap keeps a fade that never ends from hanging the test; the update count below then
        // fails instead.
        while (runner.IsEmpty() == 0 && updates < 1000) {
            runner.UpdateAll();
            // Fades that end on their first update have no running state to look at, so only their
            // update count and callback are checked.
            if (++updates == 1 && c.updates > 1) {
                EXPECT_EQ(AsFilterFade(fade).GetProgress(), c.afterOne) << c.duration;
            }
        }
        EXPECT_EQ(updates, c.updates) << c.duration << " " << c.fadeIn;
        EXPECT_EQ(stage.Calls(), 1);
        if (c.updates > 1) {
            EXPECT_EQ(AsFilterFade(fade).GetProgress(), c.end);
        }
    }
}

TEST(FilterCrossFade, HugeAndEndlessDurationsKeepCounting) {
    // At 60 frames a second a plain 64-bit product is not enough: 2^62 × 60 is 15 × 2^64, which
    // wraps to 0 frames and would end the fade on its first update.
    for (const std::uint64_t duration : {~std::uint64_t{0}, std::uint64_t{1} << 62}) {
        LayerStage stage(FilterPicture(0xFF102030));
        auto fade = FilterCrossFade(stage, FilterPicture(0xFFFFFFFF), FilterPicture(0xFF000000), true, duration);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        for (int i = 0; i < 100; ++i)
            stage.At(static_cast<std::uint64_t>(i));
        EXPECT_EQ(fade->IsFinished(), 0u);
        // A hundred frames out of so many are still less than one step of 255, so the truncated
        // progress stays at 0.
        EXPECT_EQ(AsFilterFade(fade).GetProgress(), 0);
    }
}

// The expected frame is built with the same blits the fade should make, second picture first and
// first picture over it. Both are partly transparent, so swapping the order would change the
// pixels.
TEST(FilterCrossFade, DrawsTheSecondPictureThenTheFirst) {
    struct Case {
        std::uint32_t layerAlpha;
        int frames; // of 255, fading in
        // With v = 100 and layer alpha 200, the second picture gets (155 × 200 + 255) >> 8 = 122
        // and the first (100 × 200 + 255) >> 8 = 79. The added 255 lets full alpha reach 255, yet
        // alpha 0 still gives 0.
        std::int32_t secondShare, firstShare;
        std::uint32_t format;
    };
    // ((255 - v) × a + 255) >> 8 and (v × a + 255) >> 8.
    const Case cases[] = {
        {200, 100, 122, 79, PixelFormat::X8R8G8B8},
        {255, 128, 127, 128, PixelFormat::A8R8G8B8},
        {255, 0, 255, 0, PixelFormat::X8R8G8B8},
        {0, 128, 0, 0, PixelFormat::X8R8G8B8},
    };
    for (const Case& c : cases) {
        LayerStage stage(FilterPicture(0xFF102030));
        stage.layer.SetPosition(1, 1);
        const SIZE size{6, 2};
        const RECT rect{1, 1, 7, 3};
        stage.layer.SetDestSize(&size);
        stage.layer.SetSourceRect(&rect);
        stage.layer.SetAlpha(c.layerAlpha);
        const auto first = FilterPicture(0xC0204080, c.format);
        const auto second = FilterPicture(0x80F0E0D0, c.format);
        // 4250 ms are 255 frames at 60 a second, so progress rises by exactly 1 per update and
        // c.frames is the v of the formula.
        auto fade = FilterCrossFade(stage, first, second, true, 4250);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        for (int i = 0; i < c.frames; ++i)
            stage.At(0);
        auto drawn = FilterPicture(0xFF406080);
        auto expected = FilterPicture(0xFF406080);
        EXPECT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
        // A picture with share 0 is left out of the expected frame, so the fade must not touch the
        // target for it either.
        if (c.secondShare != 0)
            BltTransparentOpacity(expected.GetPointer(), second.GetPointer(), 1, 1, c.secondShare, &size, &rect, 0);
        if (c.firstShare != 0)
            BltTransparentOpacity(expected.GetPointer(), first.GetPointer(), 1, 1, c.firstShare, &size, &rect, 0);
        EXPECT_EQ(LayerTestDiff(*drawn.GetPointer(), *expected.GetPointer()), "") << c.layerAlpha << " " << c.frames;
        // Pixel (3, 2) lies inside the drawn rectangle. It may keep the background only when both
        // shares are 0, which stops the comparison above from passing on two untouched frames.
        EXPECT_EQ(drawn->GetPixelColor(3, 2) == 0xFF406080u, c.secondShare == 0 && c.firstShare == 0);
    }

    // Missing pictures are left out.
    LayerStage stage(FilterPicture(0xFF102030));
    auto fade = FilterCrossFade(stage, interface_ptr<CImage>(), interface_ptr<CImage>(), true, 1000);
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    stage.At(0);
    auto drawn = FilterPicture(0xFF406080);
    // Draw still answers 1 with nothing to draw: the hook has handled the layer even though the
    // target is unchanged.
    EXPECT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
    EXPECT_EQ(drawn->GetPixelColor(0, 0), 0xFF406080u);
}

// A reversal is recognised by the same two pictures in swapped places. The new fade then starts at
// 255 minus the old progress, so each picture keeps its share at the moment of the change.
TEST(FilterCrossFade, AReversalContinuesFromTheMixOnScreen) {
    LayerStage stage(FilterPicture(0xFF102030));
    const auto filtered = FilterPicture(0xFF808080), plain = FilterPicture(0xFF102030);
    auto forward = FilterCrossFade(stage, filtered, plain, true, 4250); // 255 frames
    ASSERT_EQ(stage.Runner().Add(forward), 1u);
    for (int i = 0; i < 60; ++i)
        stage.At(0);
    ASSERT_EQ(AsFilterFade(forward).GetProgress(), 60);
    auto back = FilterCrossFade(stage, plain, filtered, false, 4250);
    ASSERT_EQ(stage.Runner().Add(back), 1u);
    // At progress 60 the forward fade shows filtered with 60 and plain with 195. In the new fade
    // plain is the first picture, so it needs 255 - 60 = 195 to look the same.
    EXPECT_EQ(AsFilterFade(back).GetProgress(), 195);
    EXPECT_EQ(forward->IsFinished(), 1u);
    EXPECT_EQ(static_cast<CSurfaceEffect*>(forward.GetPointer())->GetDrawHook(), nullptr);

    // Other pictures are not a reversal: the newer fade starts at its start.
    auto other = FilterCrossFade(stage, FilterPicture(0xFF00FF00), plain, true, 4250);
    ASSERT_EQ(stage.Runner().Add(other), 1u);
    // This fade's second picture is the running fade's first, but its own first picture is new.
    // One match is not a swapped pair, so nothing is carried over.
    EXPECT_EQ(AsFilterFade(other).GetProgress(), 0);
}

TEST(FilterCrossFade, FadingOutRemovesTheFilterUnlessCancelled) {
    {
        LayerStage stage(FilterPicture(0xFF102030));
        stage.layer.SetColorFilter(1, 0xFF000000);
        // Checks that a filter really is set, since a code of 0 later would otherwise prove
        // nothing.
        ASSERT_NE(stage.layer.GetColorFilterCode(), 0);
        // 100 ms are 6 frames, so the six updates below bring the fade to its natural end.
        auto fade = FilterCrossFade(stage, FilterPicture(0xFF808080), FilterPicture(0xFF102030), false, 100);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        for (int i = 0; i < 6; ++i)
            stage.At(0);
        EXPECT_EQ(stage.Runner().IsEmpty(), 1u);
        EXPECT_EQ(stage.layer.GetColorFilterCode(), 0);
        EXPECT_EQ(stage.layer.GetColorFilterValue(), 0xFFFFFFFFu);
    }
    // Fading in, or cancelled by a newer transition: the filter stays.
    for (const bool fadeIn : {true, false}) {
        LayerStage stage(FilterPicture(0xFF102030));
        stage.layer.SetColorFilter(2, 0xFF000000);
        // The code is read back from the layer, so the test depends only on it staying the same.
        const std::uint16_t code = stage.layer.GetColorFilterCode();
        auto fade = FilterCrossFade(stage, FilterPicture(0xFF808080), FilterPicture(0xFF102030), fadeIn, 1000);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        if (fadeIn) {
            stage.Runner().FinishAll();
        } else {
            // The pictures are not a swapped pair, so this is a plain replacement. The old fade
            // counts as finished but must skip its removal of the filter, which the newer fade may
            // still need.
            auto newer = FilterCrossFade(stage, FilterPicture(0xFF00FF00), FilterPicture(0xFF102030), true, 1000);
            ASSERT_EQ(stage.Runner().Add(newer), 1u);
        }
        EXPECT_EQ(fade->IsFinished(), 1u);
        EXPECT_EQ(stage.layer.GetColorFilterCode(), code) << fadeIn;
    }
}

TEST(FilterCrossFade, KeepsItsOwnPictures) {
    LayerStage stage(FilterPicture(0xFF102030));
    auto first = FilterPicture(0xFF808080), second = FilterPicture(0xFF102030);
    // The count before the fade exists is the baseline; the fade should add exactly one reference
    // to each picture.
    const std::int32_t refs = first->GetRefCount();
    CImage* firstPicture = first.GetPointer();
    {
        auto fade = FilterCrossFade(stage, first, second, true, 1000);
        EXPECT_EQ(first->GetRefCount(), refs + 1);
        // From here the fade's reference is the one keeping the first picture alive, so the raw
        // pointer stays usable only while the fade does.
        first.Release();
        EXPECT_EQ(AsFilterFade(fade).GetFirstImage(), firstPicture);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.Runner().FinishAll();
        // The baseline plus the fade's reference minus the test's own gives refs again. A finished
        // fade must therefore hold on to its pictures until it is destroyed.
        EXPECT_EQ(firstPicture->GetRefCount(), refs);
    }
    // The fade left scope and the runner dropped it on finishing; a reference kept by either would
    // leave this count one higher.
    EXPECT_EQ(second->GetRefCount(), refs);
    // No layer: no start.
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(new CFilterCrossFadeEffect(nullptr, second, second, 1, 100))), 0u);
}

// The end colour comes before the start colour, as in the constructor. Swapping them compiles
// without a warning and runs the fade backwards.
smart_ptr<CDrawingEffect> FilterColorFade(LayerStage& stage, std::uint32_t end, std::uint32_t start,
                                          std::int32_t filter, std::uint64_t duration) {
    return smart_ptr<CDrawingEffect>(new CFilterColorFadeEffect(&stage.layer, end, start, filter, duration));
}

TEST(FilterColorFade, EachByteStepsToItsEndOnTheLastFrame) {
    LayerStage stage(FilterPicture(0xFF102030));
    const std::uint32_t start = 0x80FF1000, end = 0xFF00F0C8;
    auto fade = FilterColorFade(stage, end, start, 6, 500); // 30 frames
    fade->SetCallback(stage.Callback());
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    EXPECT_EQ(fade->GetTypeId(), 0x42u);
    EXPECT_EQ(fade->IsExclusive(), 0u);
    // Code and start colour are already on the layer after Add, before any update, so the first
    // frame drawn is not unfiltered.
    EXPECT_EQ(stage.layer.GetColorFilterCode(), CSurfaceLayer::kColorFilterBase + 6);
    EXPECT_EQ(stage.layer.GetColorFilterValue(), start);
    for (std::int32_t step = 1; step <= 30; ++step) {
        stage.At(0);
        std::uint32_t want = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const auto a = static_cast<std::int32_t>((start >> shift) & 255);
            const auto b = static_cast<std::int32_t>((end >> shift) & 255);
            // Division truncates toward zero, so a falling byte rounds up and a rising one down.
            // At step 1 alpha is 128 + 127 / 30 = 132 and red is 255 - 255 / 30 = 247, which with
            // green 23 and blue 6 makes 0x84F71706.
            want |= static_cast<std::uint32_t>(a + (b - a) * step / 30) << shift;
        }
        ASSERT_EQ(stage.layer.GetColorFilterValue(), want) << step;
        // The callback must come in the same update that sets the end colour, neither earlier nor
        // one frame later.
        ASSERT_EQ(stage.Calls(), step == 30 ? 1 : 0) << step;
    }
    EXPECT_EQ(stage.Runner().IsEmpty(), 1u);
    EXPECT_EQ(stage.layer.GetColorFilterCode(), CSurfaceLayer::kColorFilterBase + 6);
}

TEST(FilterColorFade, SetsTheFilterOnlyWhenTheColourChanges) {
    // Blue 0 to 3 over 60 frames changes at frames 20, 40 and 60: the start,
    // those three and the end are the only settings.
    LayerStage stage(FilterPicture(0xFF102030));
    auto fade = FilterColorFade(stage, 0xFF000003, 0xFF000000, 3, 1000);
    fade->SetCallback(stage.Callback());
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    EXPECT_EQ(stage.layer.m_filterSettings, 1);
    std::vector<int> changedAt;
    for (int frame = 1; frame <= 60; ++frame) {
        const int before = stage.layer.m_filterSettings;
        stage.At(0);
        // Frame 60 is left out because its colour step and the ending's own setting fall into one
        // update; the total of 5 below covers both.
        if (frame < 60 && stage.layer.m_filterSettings != before)
            changedAt.push_back(frame);
    }
    EXPECT_EQ(changedAt, (std::vector<int>{20, 40}));
    EXPECT_EQ(stage.layer.m_filterSettings, 5);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(stage.layer.GetColorFilterValue(), 0xFF000003u);
}

// The sign only selects the ending: -3 shows filter 3 while the fade runs and takes the filter off
// at the end, where a positive number leaves it on.
TEST(FilterColorFade, ANegativeFilterFadesWithItsMagnitudeAndEndsWithNone) {
    LayerStage stage(FilterPicture(0xFF102030));
    auto fade = FilterColorFade(stage, 0xFFFFFFFF, 0xFF000000, -3, 100);
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    EXPECT_EQ(stage.layer.GetColorFilterCode(), CSurfaceLayer::kColorFilterBase + 3);
    stage.At(0);
    EXPECT_EQ(stage.layer.GetColorFilterCode(), CSurfaceLayer::kColorFilterBase + 3);
    stage.Runner().FinishAll();
    EXPECT_EQ(stage.layer.GetColorFilterCode(), 0);
    // The one update had already moved the layer to 0xFF2A2A2A, as 255 / 6 is 42. Black here is
    // therefore set by the ending and is not left over from the start, while the effect itself
    // reports its end colour.
    EXPECT_EQ(stage.layer.GetColorFilterValue(), 0xFF000000u);
    EXPECT_EQ(static_cast<CFilterColorFadeEffect*>(fade.GetPointer())->GetCurrentColor(), 0xFFFFFFFFu);
}

TEST(FilterColorFade, ShortHugeAndMissingCases) {
    // Under one frame: the first update ends at the end colour.
    {
        LayerStage stage(FilterPicture(0xFF102030));
        auto fade = FilterColorFade(stage, 0xFF112233, 0xFF000000, 7, 10);
        fade->SetCallback(stage.Callback());
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.At(0);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.layer.GetColorFilterValue(), 0xFF112233u);
        EXPECT_EQ(stage.layer.GetColorFilterCode(), CSurfaceLayer::kColorFilterBase + 7);
    }
    // Endless: the counters hold the int32 range and do not wrap.
    {
        LayerStage stage(FilterPicture(0xFF102030));
        auto fade = FilterColorFade(stage, 0xFFFFFFFF, 0xFF000000, 7, ~std::uint64_t{0});
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        for (int i = 0; i < 50; ++i)
            stage.At(0);
        EXPECT_EQ(fade->IsFinished(), 0u);
        // Fifty steps out of so many change no byte, so the setting made at the start stays the
        // only one.
        EXPECT_EQ(stage.layer.GetColorFilterValue(), 0xFF000000u);
        EXPECT_EQ(stage.layer.m_filterSettings, 1);
    }
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(new CFilterColorFadeEffect(nullptr, 0, 0, 1, 100))), 0u);
}

} // namespace
