// The mask transitions of surface layers: the window at given times on a
// gradient mask against the mask operations' pixel rules, fading in and
// out, hiding at the end, cancellation and the cross fade with mask.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image/blit/blend.h"
#include "image/effects/mask_fade.h"
#include "scene/effects/mask_fade_effects.h"
#include "tests/scene/effects/surface_effect_items.h"

namespace {

using sfx::LayerStage;

// One column for each value a mask byte can hold, so a single draw tests the window at each of
// them.
constexpr std::uint32_t kMaskW = 256, kMaskH = 2;
// The two colours differ in red, green and blue, so a mix in the wrong proportion shows in each
// channel.
constexpr std::uint32_t kMaskSource = 0xFF20C040, kMaskDest = 0xFF8040A0;

// The gradient: the mask byte is the column.
interface_ptr<CImage> ColumnMask() {
    return sfx::MaskImage(kMaskW, kMaskH, [](std::int32_t x, std::int32_t) { return static_cast<std::uint8_t>(x); });
}

// The threshold at elapsed milliseconds, computed as the fades must.
std::int32_t ExpectedThreshold(std::int32_t from, std::int32_t to, std::uint64_t elapsed, std::uint64_t duration) {
    // At or past the duration the value is the start of the window again. Leaving here also keeps
    // a duration of 0 away from the division.
    if (elapsed >= duration)
        return from;
    const float share = static_cast<float>(elapsed) / static_cast<float>(duration);
    return from + static_cast<std::int32_t>(std::trunc(share * static_cast<float>(to - from)));
}

// The weight of a mask value inside the window, in the operations' integer form.
std::int32_t MaskWeight(std::int32_t m, std::int32_t lo, std::int32_t hi) {
    const std::int32_t scale = 0x3FC000 / (hi - lo);
    return (((((m - lo) * scale) >> 14) & 255) + 1) * 255 >> 8;
}

// Both ends are exact: weight 0 gives (d + 1) × 255 >> 8, which is d for any byte, and weight 255
// gives s in the same way. Green 192 over 64 at weight 128 gives (128 × 128 + 65 × 255) >> 8 =
// 128. The result is always opaque.
std::uint32_t MaskBlend(std::uint32_t source, std::uint32_t dest, std::int32_t w) {
    std::uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto s = static_cast<std::int32_t>((source >> shift) & 255),
                   d = static_cast<std::int32_t>((dest >> shift) & 255);
        out |= static_cast<std::uint32_t>((((s - d) * w + (d + 1) * 255) >> 8) & 255) << shift;
    }
    return out;
}

// Channels within a few levels (the four-pixel steps round on their own).
bool NearColour(std::uint32_t a, std::uint32_t b, int levels) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 255), cb = static_cast<int>((b >> shift) & 255);
        if (std::abs(ca - cb) > levels)
            return false;
    }
    return true;
}

// The first column whose pixel breaks the window [lo, hi], or -1. The alpha
// form blends even a fully shown pixel by its alpha: sourceLevels allows
// for that rounding.
std::int32_t FirstBadColumn(CImage& drawn, std::int32_t lo, std::int32_t hi, std::string* what, int sourceLevels = 0) {
    for (std::int32_t x = 0; x < static_cast<std::int32_t>(kMaskW); ++x) {
        const std::uint32_t got = drawn.GetPixelColor(x, 1);
        bool ok;
        if (x <= lo)
            ok = got == kMaskDest;
        else if (x >= hi)
            ok = NearColour(got, kMaskSource, sourceLevels);
        else
            ok = NearColour(got, MaskBlend(kMaskSource, kMaskDest, MaskWeight(x, lo, hi)), 3);
        if (!ok) {
            *what = std::to_string(got) + " in [" + std::to_string(lo) + "," + std::to_string(hi) + "]";
            return x;
        }
    }
    return -1;
}

smart_ptr<CDrawingEffect> MakeMaskFade(LayerStage& stage, const interface_ptr<CImage>& image,
                                       const interface_ptr<CImage>& mask, std::int32_t range, std::uint64_t duration) {
    return smart_ptr<CDrawingEffect>(new CMaskFadeEffect(&stage.layer, image, mask, range, duration));
}

// Casts to the base shared by the mask fades, so one helper serves the plain mask fade and the
// cross fade with mask. Nothing checks the type at run time.
CMaskFadeEffectBase& AsMaskFade(const smart_ptr<CDrawingEffect>& effect) {
    return *static_cast<CMaskFadeEffectBase*>(effect.GetPointer());
}

// The window is the threshold and the magnitude above it. Fading in, the threshold falls from 255,
// where no mask value is above it, to minus the magnitude, where the window's top is 0 and each
// value is fully shown. A negative range runs the other way and fades out.
TEST(MaskFade, WindowFollowsTheTimeOverAGradientMask) {
    struct Case {
        std::int32_t range;
        std::uint64_t at; // ms into a 1000 ms fade
        // For range 64 at 300 ms the threshold is 160, so mask values up to 160 show the target,
        // those from 224 the picture, and those between a mix.
        std::int32_t from, to, magnitude;
    };
    const Case cases[] = {
        {255, 0, 255, -255, 255},    {255, 250, 255, -255, 255}, {255, 500, 255, -255, 255},
        {255, 999, 255, -255, 255},  {0, 300, 255, -255, 255}, // 0 stands for 255
        {64, 300, 255, -64, 64},     {64, 800, 255, -64, 64},    {1, 400, 255, -1, 1},
        {-255, 500, -255, 255, 255}, {-40, 700, -40, 255, 40},   {-1, 100, -1, 255, 1},
    };
    for (const Case& c : cases) {
        const std::string label = std::to_string(c.range) + " at " + std::to_string(c.at);
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        stage.layer.SetPosition(0, 0);
        const auto image = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource);
        auto fade = MakeMaskFade(stage, image, ColumnMask(), c.range, 1000);
        // The fade must measure time from its start. Reading the clock as elapsed time would put
        // this fade past its 1000 ms at the first update.
        stage.service.m_timer.m_now = 1000; // a start that is not 0
        ASSERT_EQ(stage.Runner().Add(fade), 1u) << label;
        EXPECT_EQ(AsMaskFade(fade).GetWindowFrom(), c.from) << label;
        EXPECT_EQ(AsMaskFade(fade).GetWindowTo(), c.to) << label;
        EXPECT_EQ(fade->GetTypeId(), 0x43u);
        stage.At(1000 + c.at);
        const std::int32_t th = ExpectedThreshold(c.from, c.to, c.at, 1000);
        // The threshold is checked before the pixels, so a timing error is told apart from a
        // drawing error.
        ASSERT_EQ(AsMaskFade(fade).Threshold(), th) << label;

        auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
        EXPECT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
        std::string what;
        EXPECT_EQ(FirstBadColumn(*drawn.GetPointer(), th, th + c.magnitude, &what), -1) << label << " " << what;
    }
}

// A picture with an alpha channel must go through BltMaskFadeAlpha. The frame is compared with a
// direct call, then with the window rule, where one level is allowed for the extra alpha blend.
TEST(MaskFade, AnAlphaPictureTakesTheAlphaForm) {
    LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::A8R8G8B8, kMaskSource));
    const auto image = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::A8R8G8B8, kMaskSource);
    auto fade = MakeMaskFade(stage, image, ColumnMask(), 100, 1000);
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    stage.At(400);
    // 0.4 × -355 = -142, so the threshold is 113 and the window runs from 113 to 213.
    const std::int32_t th = ExpectedThreshold(255, -100, 400, 1000);
    auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
    // Copied before the draw, so both blits start from the same target pixels.
    auto expected = sfx::CopyOfImage(*drawn.GetPointer());
    ASSERT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
    const auto mask = ColumnMask();
    ASSERT_EQ(BltMaskFadeAlpha(expected.GetPointer(), image.GetPointer(), mask.GetPointer(), 0, 0, th, th + 100,
                               stage.layer.GetDestSize(), stage.layer.GetSourceRect(), 0),
              1);
    EXPECT_EQ(LayerTestDiff(*drawn.GetPointer(), *expected.GetPointer()), "");
    std::string what;
    EXPECT_EQ(FirstBadColumn(*drawn.GetPointer(), th, th + 100, &what, 1), -1) << what;
}

TEST(MaskFade, StartStateBeforeTheFirstUpdateAndTheLayersStatus) {
    // Drawn before any update: the window stands at its start, the picture
    // absent (fading in) or whole (fading out). The layer's position and
    // source rectangle place it.
    for (const std::int32_t range : {255, -255}) {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        stage.layer.SetPosition(3, 0);
        // Ten columns placed at x = 3 cover 3 to 12, so the checks at 2 and 13 look just outside
        // the picture and those at 3 and 12 at its edges.
        const RECT part{0, 0, 10, 2};
        const SIZE size{10, 2};
        stage.layer.SetSourceRect(&part);
        stage.layer.SetDestSize(&size);
        auto fade = MakeMaskFade(stage, sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource),
                                 ColumnMask(), range, 1000);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        auto drawn = sfx::SolidImage(20, 2, PixelFormat::X8R8G8B8, kMaskDest);
        EXPECT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
        // For range 255 the window starts as 255 to 510, above each mask value, so nothing shows.
        // For -255 it starts as -255 to 0, so the picture is whole.
        const std::uint32_t inside = range > 0 ? kMaskDest : kMaskSource;
        EXPECT_EQ(drawn->GetPixelColor(2, 0), kMaskDest) << range;
        EXPECT_EQ(drawn->GetPixelColor(3, 0), inside) << range;
        EXPECT_EQ(drawn->GetPixelColor(12, 1), inside) << range;
        EXPECT_EQ(drawn->GetPixelColor(13, 1), kMaskDest) << range;
    }
}

TEST(MaskFade, FadingOutHidesTheLayerUnlessCancelled) {
    // Runs to its end: callback, alpha 0, hidden.
    {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        auto fade = MakeMaskFade(stage, sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource),
                                 ColumnMask(), -255, 500);
        fade->SetCallback(stage.Callback());
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        // One millisecond before the end the layer must still be shown; hiding it belongs to the
        // ending and not to the last frames.
        stage.At(499);
        EXPECT_EQ(fade->IsFinished(), 0u);
        EXPECT_EQ(stage.layer.GetAlpha(), 255u);
        stage.At(500);
        EXPECT_EQ(fade->IsFinished(), 1u);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.layer.GetAlpha(), 0u);
        // The qualified name calls CDrawable2D's own version, whatever a derived layer class may
        // override.
        EXPECT_EQ(stage.layer.CDrawable2D::IsVisible(), 0u);
        EXPECT_EQ(stage.Runner().IsEmpty(), 1u);
    }
    // A fade-in leaves the layer as it was.
    {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        // Range 0 stands for 255 and so fades in; ending it early with FinishAll must not hide the
        // layer.
        auto fade = MakeMaskFade(stage, sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource),
                                 ColumnMask(), 0, 500);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.Runner().FinishAll();
        EXPECT_EQ(stage.layer.GetAlpha(), 255u);
        EXPECT_EQ(stage.layer.CDrawable2D::IsVisible(), 1u);
    }
    // A newer transition on the layer cancels it: the layer stays shown and
    // its hook belongs to the newer one.
    {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        const auto a = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF0000FF);
        const auto b = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFFFF0000);
        auto fade = MakeMaskFade(stage, a, ColumnMask(), -255, 1000);
        fade->SetCallback(stage.Callback());
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.At(300);
        // Starting a second transition on the same layer is what cancels the first. The cancelled
        // fade still reports through its callback but skips the hiding, or the layer would vanish
        // under the new transition.
        auto cross =
            smart_ptr<CDrawingEffect>(new CCrossFadeWithMaskEffect(&stage.layer, b, a, ColumnMask(), 255, 1000));
        ASSERT_EQ(stage.Runner().Add(cross), 1u);
        EXPECT_EQ(fade->IsFinished(), 1u);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.layer.GetAlpha(), 255u);
        EXPECT_EQ(stage.layer.CDrawable2D::IsVisible(), 1u);
        // Drops the test's reference to the cancelled fade while the cross fade is running. Its
        // cleanup must not unbind a hook that now belongs to the other effect.
        fade.Reset();
        EXPECT_TRUE(stage.layer.GetDrawHook().IsBound());
        EXPECT_EQ(static_cast<CSurfaceEffect*>(cross.GetPointer())->GetDrawHook(), &stage.layer.GetDrawHook());
    }
}

TEST(MaskFade, RefusalsAndMasksThatAreNotEightBits) {
    // No layer: no start, and nothing bound anywhere.
    CLayerTestTimer timer;
    CEffectRunner runner(60, &timer);
    const auto image = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(new CMaskFadeEffect(nullptr, image, ColumnMask(), 255, 100))), 0u);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(new CMaskMixDrawEffect(nullptr, image, ColumnMask(), 255, 100))),
              0u);
    EXPECT_EQ(runner.Add(smart_ptr<CDrawingEffect>(
                  new CCrossFadeWithMaskEffect(nullptr, image, image, ColumnMask(), 255, 100))),
              0u);

    // A 32-bit mask: the mask operations draw nothing; Render still answers 1.
    LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
    const auto wrongMask = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF808080);
    for (int kind = 0; kind < 3; ++kind) {
        smart_ptr<CDrawingEffect> fade;
        if (kind == 0)
            fade.Reset(new CMaskFadeEffect(&stage.layer, image, wrongMask, 255, 1000));
        else if (kind == 1)
            fade.Reset(new CMaskMixDrawEffect(&stage.layer, image, wrongMask, 255, 1000));
        else
            fade.Reset(new CCrossFadeWithMaskEffect(&stage.layer, image, image, wrongMask, 255, 1000));
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.At(500);
        // With an 8-bit mask CMaskMixDrawEffect would write the picture's colour to each pixel
        // here, so an unchanged pixel shows that the mask was refused.
        auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::A8R8G8B8, kMaskDest);
        EXPECT_EQ(stage.Draw(*drawn.GetPointer()), 1u) << kind;
        EXPECT_EQ(drawn->GetPixelColor(100, 1), kMaskDest) << kind;
        // The runner is emptied and the clock set back to 0, so the next kind starts at 0 and
        // At(500) is again halfway through its 1000 ms.
        stage.Runner().Clear();
        stage.At(0);
    }
}

TEST(MaskFade, HugeAndEndlessDurationsDoNotEndAtOnce) {
    // With a start at 5000, adding the largest duration wraps to 4999, an end already past. The
    // other value turns negative if read as signed. Both would end the fade at its first update.
    for (const std::uint64_t duration : {~std::uint64_t{0}, std::uint64_t{1} << 63}) {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        stage.service.m_timer.m_now = 5000;
        auto fade = MakeMaskFade(stage, sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource),
                                 ColumnMask(), 255, duration);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        stage.At(1'000'000'000);
        EXPECT_EQ(fade->IsFinished(), 0u);
        // The share of time passed is so small that the truncated movement is 0 and the threshold
        // stays at 255.
        EXPECT_EQ(AsMaskFade(fade).Threshold(), ExpectedThreshold(255, -255, 1'000'000'000 - 5000, duration));
    }
    // Duration 0: the first update ends it; before that the start state.
    LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
    auto fade =
        MakeMaskFade(stage, sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource), ColumnMask(), 255, 0);
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    // Even with duration 0 the start state stands until an update runs, so a draw between Add and
    // the first update has a valid window.
    EXPECT_EQ(AsMaskFade(fade).Threshold(), 255);
    stage.At(0);
    EXPECT_EQ(fade->IsFinished(), 1u);
}

// Unlike the mask fade, this effect does not blend with the target. It replaces the colour
// everywhere, even where the alpha becomes 0, and leaves the mix to whoever uses the alpha.
TEST(MaskMixDraw, WritesThePicturesColoursWithTheWindowAsAlpha) {
    for (const std::int32_t range : {255, 50, -80}) {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource));
        const auto image = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource);
        auto fade = smart_ptr<CDrawingEffect>(new CMaskMixDrawEffect(&stage.layer, image, ColumnMask(), range, 1000));
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        EXPECT_EQ(fade->GetTypeId(), 0x43u);
        stage.At(600);
        const std::int32_t magnitude = range < 0 ? -range : range;
        // At 600 ms, range 50 gives 255 - 183 = 72 and a window of 72 to 122; range -80 gives -80
        // + 201 = 121 and a window of 121 to 201.
        const std::int32_t th =
            range < 0 ? ExpectedThreshold(-magnitude, 255, 600, 1000) : ExpectedThreshold(255, -magnitude, 600, 1000);
        // The target needs an alpha channel to receive the window, and its first value 0x11223344
        // shares no byte with the picture, so an unwritten pixel is noticed.
        auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::A8R8G8B8, 0x11223344);
        ASSERT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
        for (std::int32_t m = 0; m < static_cast<std::int32_t>(kMaskW); ++m) {
            std::uint32_t alpha;
            if (m <= th)
                alpha = 0;
            else if (m >= th + magnitude)
                alpha = 255;
            else
                alpha = static_cast<std::uint32_t>(((((m - th) * (0x3FC000 / magnitude)) >> 14) + 1) * 255 >> 8);
            const std::uint32_t got = drawn->GetPixelColor(m, 0);
            // The colour must match exactly at each mask value; only the alpha has the rounding
            // allowance of 3.
            ASSERT_EQ(got & 0xFFFFFF, kMaskSource & 0xFFFFFF) << range << " " << m;
            ASSERT_LE(std::abs(static_cast<int>(got >> 24) - static_cast<int>(alpha)), 3)
                << range << " " << m << " th " << th;
        }
        // Its own ending hides a fade-out as the mask fade does.
        stage.Runner().FinishAll();
        EXPECT_EQ(stage.layer.CDrawable2D::IsVisible(), range < 0 ? 0u : 1u);
    }
}

// The new picture uses the window from th to th + range, the old one its mirror image from 255 -
// th - range to 255 - th. At 500 ms with range 30, th is 113: the new window is 113 to 143 and the
// old one 112 to 142.
TEST(CrossFadeWithMask, HalfwayWindowsAndBothEnds) {
    const auto oldImage = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF0000FF);
    const auto newImage = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFFFF0000);
    struct Case {
        std::uint64_t at;
        std::int32_t range, th;
    };
    // 251 ms of 1000: 255 + trunc(0.251 × -510) = 127.
    for (const Case c : {Case{251, 255, 127}, Case{0, 255, 255}, Case{600, 0, 255 - 306}, Case{500, 30, 255 - 142}}) {
        LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF00FF00));
        auto fade = smart_ptr<CDrawingEffect>(
            new CCrossFadeWithMaskEffect(&stage.layer, newImage, oldImage, ColumnMask(), c.range, 1000));
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        EXPECT_EQ(fade->GetTypeId(), 0x44u);
        // The sign does not choose a direction here as it does for the mask fade: a cross fade has
        // only one, and a range below 1 is taken as 255.
        const std::int32_t range = c.range < 1 ? 255 : c.range;
        EXPECT_EQ(AsMaskFade(fade).GetWindowTo(), -range);
        // For time 0 no update is run, so that case checks the state left by Add alone.
        if (c.at != 0)
            stage.At(c.at);
        ASSERT_EQ(AsMaskFade(fade).Threshold(), c.th) << c.at;

        auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
        auto expected = sfx::CopyOfImage(*drawn.GetPointer());
        ASSERT_EQ(stage.Draw(*drawn.GetPointer()), 1u);
        const auto mask = ColumnMask();
        // The old picture goes down first and the new one over it; where both windows are partly
        // open, the opposite order would give other colours.
        BltMaskFadeKeyed(expected.GetPointer(), oldImage.GetPointer(), mask.GetPointer(), 0, 0, 255 - c.th - range,
                         255 - c.th, stage.layer.GetDestSize(), stage.layer.GetSourceRect(), 0);
        BltMaskFadeKeyed(expected.GetPointer(), newImage.GetPointer(), mask.GetPointer(), 0, 0, c.th, c.th + range,
                         stage.layer.GetDestSize(), stage.layer.GetSourceRect(), 0);
        EXPECT_EQ(LayerTestDiff(*drawn.GetPointer(), *expected.GetPointer()), "") << c.at;
        if (c.at == 0) {
            // At the start the old picture is whole and the new one absent.
            for (const std::int32_t x : {0, 100, 255})
                EXPECT_EQ(drawn->GetPixelColor(x, 0), 0xFF0000FFu) << x;
        }
    }

    // Near the end the new picture has replaced the old one everywhere.
    LayerStage stage(sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF00FF00));
    auto fade = smart_ptr<CDrawingEffect>(
        new CCrossFadeWithMaskEffect(&stage.layer, newImage, oldImage, ColumnMask(), 255, 1000));
    ASSERT_EQ(stage.Runner().Add(fade), 1u);
    // The threshold is 255 - 509 = -254, so the new picture's window is -254 to 1. Mask value 0
    // still has weight 254 instead of 255, hence the tolerance of 2 below.
    stage.At(999);
    auto drawn = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
    stage.Draw(*drawn.GetPointer());
    for (const std::int32_t x : {0, 100, 255})
        EXPECT_TRUE(NearColour(drawn->GetPixelColor(x, 0), 0xFFFF0000u, 2)) << x << " " << drawn->GetPixelColor(x, 0);
}

// The filter cross fade carries its progress into a reversal, but this one does not: with the
// pictures swapped, it begins at the start of its window.
TEST(CrossFadeWithMask, AReversalRestartsFromTheBeginning) {
    const auto a = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFF0000FF);
    const auto b = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, 0xFFFF0000);
    LayerStage stage(a);
    auto forward = smart_ptr<CDrawingEffect>(new CCrossFadeWithMaskEffect(&stage.layer, b, a, ColumnMask(), 255, 1000));
    forward->SetCallback(stage.Callback());
    ASSERT_EQ(stage.Runner().Add(forward), 1u);
    stage.At(600);
    auto back = smart_ptr<CDrawingEffect>(new CCrossFadeWithMaskEffect(&stage.layer, a, b, ColumnMask(), 255, 1000));
    ASSERT_EQ(stage.Runner().Add(back), 1u);
    EXPECT_EQ(forward->IsFinished(), 1u);
    // Being replaced counts as the end of the forward fade, so its callback has run once although
    // only 600 of its 1000 ms had passed.
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_EQ(static_cast<CSurfaceEffect*>(forward.GetPointer())->GetDrawHook(), nullptr);
    EXPECT_EQ(AsMaskFade(back).Threshold(), 255);
    // The replaced fade has left the runner already, without waiting for another update.
    EXPECT_EQ(stage.Runner().GetCount(), 1u);
}

// Draws once through the layer's own Draw and once through the stage's helper. Equal frames show
// that the layer hands its drawing to the bound hook.
TEST(MaskFade, TheLayersOwnDrawGoesThroughTheFadeWhileItRuns) {
    const auto picture = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskSource);
    LayerStage stage(picture);
    // Set before the calls to the layer's own Draw below; the other tests draw through the stage
    // and do without it.
    stage.layer.SetValid(1);
    {
        auto fade = MakeMaskFade(stage, picture, ColumnMask(), 255, 1000);
        ASSERT_EQ(stage.Runner().Add(fade), 1u);
        // Halfway, the threshold is 255 - 255 = 0 and the window 0 to 255, so column 0 shows the
        // target and the rest a growing share of the picture.
        stage.At(500);
        auto viaLayer = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
        auto viaHook = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
        EXPECT_EQ(stage.layer.Draw(*viaLayer.GetPointer()), 1u);
        stage.Draw(*viaHook.GetPointer());
        EXPECT_EQ(LayerTestDiff(*viaLayer.GetPointer(), *viaHook.GetPointer()), "");
        EXPECT_NE(viaLayer->GetPixelColor(0, 0), kMaskSource); // mask 0 is still outside the window
        // Finishing must release the hook while the fade object still exists; the checks after the
        // block then see the layer on its own.
        stage.Runner().FinishAll();
    }
    // Gone: the layer draws its own picture again.
    EXPECT_FALSE(stage.layer.GetDrawHook().IsBound());
    // A fresh target, so the picture's colour at column 0, which the fade had kept hidden, can
    // come only from the layer's own drawing.
    auto frame = sfx::SolidImage(kMaskW, kMaskH, PixelFormat::X8R8G8B8, kMaskDest);
    stage.layer.Draw(*frame.GetPointer());
    EXPECT_EQ(frame->GetPixelColor(0, 0), kMaskSource);
}

} // namespace
