// The cross fade of a surface layer: frame-counted progress, the draw hook,
// reversal by a newer fade, and the two pictures it draws.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/memory/callback.h"
#include "image/blit/blend.h"
#include "image/surface/memory_image.h"
#include "scene/effects/cross_fade_effect.h"
#include "tests/scene/effects/effect_2d_items.h"

namespace {

using fx2d::Item;
using fx2d::Stage;

constexpr std::uint32_t kFadeWidth = 8, kFadeHeight = 6;

interface_ptr<CImage> FadeImage(std::uint32_t argb, std::uint32_t format = PixelFormat::X8R8G8B8) {
    auto* image = new CMemoryImage();
    image->CreateWithFormat(kFadeWidth, kFadeHeight, format);
    image->FillRect(argb, nullptr);
    interface_ptr<CImage> holder;
    holder.Attach(image);
    return holder;
}

smart_ptr<CDrawingEffect> CrossFade(Item& layer, const interface_ptr<CImage>& newImage,
                                    const interface_ptr<CImage>& oldImage, CCallback* hook, std::uint64_t duration) {
    return smart_ptr<CDrawingEffect>(new CCrossFadeEffect(&layer, newImage, oldImage, hook, duration));
}

CCrossFadeEffect& AsFade(const smart_ptr<CDrawingEffect>& effect) {
    return *static_cast<CCrossFadeEffect*>(effect.GetPointer());
}

bool SamePixels(CImage& a, CImage& b) {
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(kFadeHeight); ++y)
        for (std::int32_t x = 0; x < static_cast<std::int32_t>(kFadeWidth); ++x)
            if (a.GetPixelColor(x, y) != b.GetPixelColor(x, y))
                return false;
    return true;
}

TEST(CrossFade, FrameCountSaturatesInTheCounterRange) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    struct Case {
        std::uint64_t duration;
        std::uint32_t frameRate;
        std::int32_t frames;
    };
    for (const Case c : {Case{1000, 60, 60}, Case{1000, 30, 30}, Case{16, 60, 0}, Case{999, 1, 0}, Case{1500, 15, 22},
                         Case{35791394100, 60, 2147483646}, Case{35791394117, 60, kMax}, Case{~0ull, 60, kMax},
                         Case{~0ull, 0, 0}, Case{std::uint64_t{1} << 63, 120, kMax}, Case{1000, 0, 0}}) {
        EXPECT_EQ(CCrossFadeEffect::FrameCount(c.duration, c.frameRate), c.frames) << c.duration << "@" << c.frameRate;
    }
}

TEST(CrossFade, LastsItsDurationInFramesNotTime) {
    struct Case {
        std::uint32_t frameRate;
        std::uint64_t duration;
        int updates;
    };
    for (const Case c : {Case{60, 1000, 60}, Case{30, 1000, 30}, Case{60, 10, 1}, Case{60, 0, 1}}) {
        Item layer;
        CCallback hook;
        Stage counter;
        fx2d::Timer timer;
        CEffectRunner runner(c.frameRate, &timer);
        auto fade = CrossFade(layer, FadeImage(0xFFFFFFFF), FadeImage(0xFF102030), &hook, c.duration);
        fade->SetCallback(counter.Callback());
        ASSERT_EQ(runner.Add(fade), 1u);
        EXPECT_EQ(AsFade(fade).GetProgress(), 0);
        int updates = 0;
        while (runner.IsEmpty() == 0 && updates < 1000) {
            timer.m_now += 1; // the clock hardly moves: only frames count
            runner.UpdateAll();
            ++updates;
            if (updates == 1 && c.updates == 60) {
                EXPECT_EQ(AsFade(fade).GetProgress(), 4); // 255 × 1 / 60
            }
        }
        EXPECT_EQ(updates, c.updates) << c.frameRate << " " << c.duration;
        EXPECT_EQ(AsFade(fade).GetProgress(), 255);
        EXPECT_EQ(counter.Calls(), 1);
    }
}

TEST(CrossFade, HoldsTheHookWhileItLivesAndKeepsImageReferences) {
    Item layer;
    CCallback hook;
    auto newImage = FadeImage(0xFFFFFFFF);
    auto oldImage = FadeImage(0xFF800000);
    const std::int32_t newRefs = newImage->GetRefCount();
    {
        auto fade = CrossFade(layer, newImage, oldImage, &hook, 1000);
        EXPECT_TRUE(hook.IsBound());
        EXPECT_EQ(newImage->GetRefCount(), newRefs + 1);
        EXPECT_EQ(fade->GetTypeId(), 0x27u);
        EXPECT_EQ(fade->IsExclusive(), 1u);

        // Before it starts it has no status and draws nothing.
        auto dest = FadeImage(0xFF000000);
        EXPECT_EQ(hook(static_cast<CImage*>(dest.GetPointer())), 0u);
        EXPECT_EQ(dest->GetPixelColor(0, 0), 0xFF000000u);

        // A refused start keeps nothing in the runner; the maker's holder
        // keeps the other hook until it lets the effect go.
        fx2d::Bare noStatus;
        CCallback otherHook;
        Stage stage;
        auto refused = smart_ptr<CDrawingEffect>(new CCrossFadeEffect(&noStatus, newImage, oldImage, &otherHook, 100));
        EXPECT_EQ(stage.runner.Add(refused), 0u);
        EXPECT_EQ(stage.runner.IsEmpty(), 1u);
        EXPECT_TRUE(otherHook.IsBound());
        refused.Reset();
        EXPECT_FALSE(otherHook.IsBound());
    }
    EXPECT_FALSE(hook.IsBound());
    EXPECT_EQ(newImage->GetRefCount(), newRefs);
}

TEST(CrossFade, ReversalContinuesFromThePictureOnScreen) {
    struct Case {
        std::uint64_t duration; // at 60 frames per second
        int framesBeforeReversal;
        std::int32_t oldProgress, newProgress;
    };
    // 4250 ms is 255 frames, one value per frame; with 60 frames the new
    // fade lands on the step at or below 255 - 102 = 153: step 36, 153.
    for (const Case c : {Case{4250, 100, 100, 155}, Case{1000, 24, 102, 153}}) {
        Item layer;
        CCallback hook;
        Stage stage; // after the hook: the runner's effects use it
        auto a = FadeImage(0xFF0000FF);
        auto b = FadeImage(0xFFFF0000);
        auto forward = CrossFade(layer, b, a, &hook, c.duration);
        forward->SetCallback(stage.Callback());
        ASSERT_EQ(stage.runner.Add(forward), 1u);
        for (int i = 0; i < c.framesBeforeReversal; ++i)
            stage.At(static_cast<std::uint64_t>(i));
        ASSERT_EQ(AsFade(forward).GetProgress(), c.oldProgress);
        auto back = CrossFade(layer, a, b, &hook, c.duration);
        ASSERT_EQ(stage.runner.Add(back), 1u);
        EXPECT_EQ(AsFade(back).GetProgress(), c.newProgress);
        // The older fade was finished, cancelled and dropped; the hook is the newer's.
        EXPECT_EQ(AsFade(forward).GetProgress(), 255);
        EXPECT_EQ(AsFade(forward).GetDrawHook(), nullptr);
        EXPECT_EQ(stage.Calls(), 1);
        EXPECT_EQ(stage.runner.GetCount(), 1u);
        forward.Reset();
        EXPECT_TRUE(hook.IsBound());
        EXPECT_EQ(AsFade(back).GetDrawHook(), &hook);
    }

    // A fade to a third picture is not a reversal: it starts from 0.
    Item layer;
    CCallback hook;
    Stage stage; // after the hook: the runner's effects use it
    auto a = FadeImage(0xFF0000FF), b = FadeImage(0xFFFF0000), c = FadeImage(0xFF00FF00);
    auto first = CrossFade(layer, b, a, &hook, 1000);
    ASSERT_EQ(stage.runner.Add(first), 1u);
    for (int i = 0; i < 30; ++i)
        stage.At(0);
    auto second = CrossFade(layer, c, b, &hook, 1000);
    ASSERT_EQ(stage.runner.Add(second), 1u);
    EXPECT_EQ(AsFade(second).GetProgress(), 0);
}

TEST(CrossFade, DrawsBothPicturesWithComplementaryOpacity) {
    struct Case {
        std::uint32_t layerAlpha;
        int frames; // of 255
        std::int32_t oldOpacity, newOpacity;
        std::uint32_t format;
    };
    // ((255 - v) × a + 255) >> 8 and (v × a + 255) >> 8.
    const Case cases[] = {
        {200, 100, 122, 79, PixelFormat::X8R8G8B8},  // 31255 >> 8, 20255 >> 8
        {128, 255, 0, 128, PixelFormat::X8R8G8B8},   // only the new picture
        {255, 0, 255, 0, PixelFormat::A8R8G8B8},     // only the old one
        {255, 128, 127, 128, PixelFormat::A8R8G8B8}, // 32640 >> 8, 32895 >> 8
        {0, 128, 0, 0, PixelFormat::X8R8G8B8},       // a hidden layer draws nothing
    };
    for (const Case& c : cases) {
        Item layer;
        layer.SetPosition(1, 2);
        layer.m_size = SIZE{6, 3};
        layer.m_rect = RECT{1, 1, 7, 5};
        layer.SetAlpha(c.layerAlpha);
        CCallback hook;
        Stage stage; // after the hook: the runner's effects use it
        auto oldImage = FadeImage(0xC0204080, c.format);
        auto newImage = FadeImage(0x80F0E0D0, c.format);
        auto fade = CrossFade(layer, newImage, oldImage, &hook, 4250);
        ASSERT_EQ(stage.runner.Add(fade), 1u);
        for (int i = 0; i < c.frames && c.frames < 255; ++i)
            stage.At(0);
        if (c.frames == 255)
            AsFade(fade).ApplyFinal();

        auto drawn = FadeImage(0xFF406080);
        auto expected = FadeImage(0xFF406080);
        EXPECT_EQ(hook(static_cast<CImage*>(drawn.GetPointer())), 1u);
        if (c.oldOpacity != 0)
            BltTransparentOpacity(expected.GetPointer(), oldImage.GetPointer(), 1, 2, c.oldOpacity, &layer.m_size,
                                  &layer.m_rect, 0);
        if (c.newOpacity != 0)
            BltTransparentOpacity(expected.GetPointer(), newImage.GetPointer(), 1, 2, c.newOpacity, &layer.m_size,
                                  &layer.m_rect, 0);
        EXPECT_TRUE(SamePixels(*drawn.GetPointer(), *expected.GetPointer()))
            << c.layerAlpha << " " << c.frames << " " << c.format;
        const bool drawsNothing = c.oldOpacity == 0 && c.newOpacity == 0;
        EXPECT_EQ(drawn->GetPixelColor(3, 3) == 0xFF406080u, drawsNothing);
    }

    // Without pictures it draws nothing while it runs.
    Item layer;
    CCallback hook;
    Stage stage; // after the hook: the runner's effects use it
    auto fade = CrossFade(layer, interface_ptr<CImage>(), interface_ptr<CImage>(), &hook, 1000);
    ASSERT_EQ(stage.runner.Add(fade), 1u);
    stage.At(0);
    auto dest = FadeImage(0xFF406080);
    EXPECT_EQ(hook(static_cast<CImage*>(dest.GetPointer())), 1u);
    EXPECT_EQ(dest->GetPixelColor(0, 0), 0xFF406080u);
}

TEST(CrossFade, FinishingShowsTheNewPictureAndGivesTheLayerBack) {
    Item layer;
    CCallback hook;
    Stage stage; // after the hook: the runner's effects use it
    auto fade = CrossFade(layer, FadeImage(0xFFFFFFFF), FadeImage(0xFF102030), &hook, 10); // under one frame
    fade->SetCallback(stage.Callback());
    ASSERT_EQ(stage.runner.Add(fade), 1u);
    EXPECT_EQ(AsFade(fade).GetStepCount(), 1);
    EXPECT_EQ(stage.runner.SetCallbackByTarget(&layer, stage.Callback()), 1u);
    stage.runner.FinishByTarget(&layer, 0x27);
    EXPECT_EQ(AsFade(fade).GetProgress(), 255);
    EXPECT_EQ(stage.Calls(), 1);
    EXPECT_TRUE(hook.IsBound()); // our holder keeps the effect alive
    fade.Reset();
    EXPECT_FALSE(hook.IsBound());
}

} // namespace
