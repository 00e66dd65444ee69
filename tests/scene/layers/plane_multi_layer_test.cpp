// Multi surfaces: children, their order, composition and the children's
// service; created planes as drawing targets.

#include <gtest/gtest.h>

#include <cstdint>

#include "layer_test_support.h"
#include "scene/effects/drawing_effect.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/multi_surface_layer.h"

namespace {

// Moves its target one pixel right on every update.
class CChildMoveTestEffect : public CDrawingEffect {
public:
    // The target is kept as a raw pointer, so the effect must be gone before the drawable is
    // destroyed.
    explicit CChildMoveTestEffect(CDrawable2D* target) : CDrawingEffect(target), m_child(target) {}
    std::uint32_t Start(std::uint64_t, std::uint32_t) override { return 1; }
    std::uint32_t Update(std::uint64_t) override {
        m_child->SetPosition(m_child->GetX() + 1, m_child->GetY());
        return 1;
    }
    // It never finishes by itself, so an empty runner later in the test can only come from the
    // child's deletion.
    std::uint32_t IsFinished() override { return 0; }
    std::uint32_t GetTypeId() override { return kEffectTypeMove; }
    std::uint32_t ApplyFinal() override { return 1; }

private:
    CDrawable2D* m_child;
};

// Fixture with a 16x16 opaque black target and one 8x8 multi at (4, 4), which covers target pixels
// 4 to 11 both ways. A child pixel (x, y) therefore shows up at (x + 4, y + 4).
class MultiLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sources are one static object shared by the whole test binary, so they are reset on
        // both sides of each test.
        GetLayerTestSources() = LayerTestSources{};
        m_target = MakeLayerTestImage(16, 16, 0, 0xFF000000);
        m_manager.SetFillColor(1, 0xFF000000);
        const SIZE size{8, 8};
        const POINT at{4, 4};
        m_layer = m_manager.CreateMultiSurface(1, &size, 0, &at);
        m_multi = static_cast<CMultiSurfaceLayer*>(m_layer.GetPointer());
        // No test here paints this colour, so the key cannot swallow a child's pixels.
        m_multi->SetColorKey(0xFF010203);
    }
    void TearDown() override { GetLayerTestSources() = LayerTestSources{}; }

    // Update has to come first: the redraw goes by the dirty state and rectangles that the update
    // leaves behind.
    void Frame(std::uint64_t now) {
        m_manager.Update(now);
        LayerTestRedraw(m_manager, *m_target.Get());
    }
    CImage& Target() { return *m_target.Get(); }

    // Declared first, so it is destroyed last, after m_layer has let go of its layer; m_multi only
    // borrows that same layer.
    CLayerManager m_manager{60u};
    interface_ptr<CImage> m_target;
    smart_ptr<CLayer> m_layer;
    CMultiSurfaceLayer* m_multi = nullptr;
};

std::uint32_t DrawNothingThroughTheMultisHook(void*, CImage*) {
    return 1;
}

// A transition's last picture must not stay on the target once it lets go.
TEST_F(MultiLayerTest, AMultiIsDrawnAgainAfterItsHookIsReleased) {
    // The multi is updated and drawn directly, without the manager, so that its own dirty flag can
    // be read between the steps.
    const POINT at{0, 0};
    m_multi->LoadChild(1, MakeLayerTestImage(8, 8, 0, 0xFF204060), &at);
    m_multi->Update(0);
    m_multi->Draw(Target());
    m_multi->Update(1);
    EXPECT_EQ(m_multi->IsDirty(), 0u);
    m_multi->GetDrawHook().Bind(nullptr, &DrawNothingThroughTheMultisHook);
    m_multi->Update(2);
    EXPECT_EQ(m_multi->IsDirty(), 1u);
    m_multi->Draw(Target());
    m_multi->GetDrawHook().Reset();
    // Letting go of the hook must dirty the multi just once: the draw below settles it, and
    // Update(4) finds it clean.
    m_multi->Update(3);
    EXPECT_EQ(m_multi->IsDirty(), 1u);
    m_multi->Draw(Target());
    m_multi->Update(4);
    EXPECT_EQ(m_multi->IsDirty(), 0u);
}

TEST_F(MultiLayerTest, EmptyMultiShowsNothingOnceCleared) {
    Frame(0);
    // Every pixel is checked, so a multi that showed its key colour 0x010203 instead of leaving it
    // out would fail here.
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(Target().GetPixelColor(x, y), 0xFF000000u);
    // The same with an image that has alpha: cleared transparent.
    const SIZE size{8, 8};
    smart_ptr<CLayer> alpha = m_manager.CreateMultiSurface(2, &size, 1, nullptr);
    Frame(1);
    EXPECT_EQ(Target().GetPixelColor(2, 2), 0xFF000000u);
}

TEST_F(MultiLayerTest, ChildrenComposeInOrderAndSameNumbersBothStay) {
    const POINT at{1, 1};
    const POINT other{5, 5};
    // The children are loaded as 3, 3, 1, so load order alone would put the blue child 1 on top of
    // the red one.
    m_multi->LoadChild(3, MakeLayerTestImage(2, 2, 0, 0xFFFF0000), &at);
    m_multi->LoadChild(3, MakeLayerTestImage(2, 2, 0, 0xFF00C000), &other);
    m_multi->LoadChild(1, MakeLayerTestImage(2, 2, 0, 0xFF0000FF), &at);
    EXPECT_EQ(m_multi->GetChildCount(), 3u);
    Frame(0);
    // Child 1 lies below child 3 at (1, 1); the multi sits at (4, 4).
    EXPECT_EQ(Target().GetPixelColor(5, 5), 0xFFFF0000u);
    EXPECT_EQ(Target().GetPixelColor(9, 9), 0xFF00C000u);
    // Order 10 lifts the blue child above the red one with 3, and both cover (5, 5).
    m_multi->FindChild(1)->SetOrder(10);
    Frame(1);
    EXPECT_EQ(Target().GetPixelColor(5, 5), 0xFF0000FFu);

    // Only one of the two children numbered 3 goes, and the test leaves open which: (9, 9) stays
    // green if the red one went and turns black if the green one did. Pixel (5, 5) could not tell,
    // as blue covers it either way.
    m_multi->DeleteChild(3);
    EXPECT_EQ(m_multi->GetChildCount(), 2u);
    Frame(2);
    // One of the two number-3 children is gone, and the picture shows it.
    const bool firstGone = Target().GetPixelColor(9, 9) == 0xFF00C000u;
    const bool secondGone = Target().GetPixelColor(9, 9) == 0xFF000000u;
    EXPECT_TRUE(firstGone || secondGone);
    // Deleting a number that no child has still returns 1.
    EXPECT_EQ(m_multi->DeleteChild(42), 1u);
    EXPECT_EQ(m_multi->FindChild(42), nullptr);
    m_multi->DeleteAllChildren();
    Frame(3);
    EXPECT_EQ(Target().GetPixelColor(5, 5), 0xFF000000u);
    EXPECT_EQ(Target().GetPixelColor(9, 9), 0xFF000000u);
}

TEST_F(MultiLayerTest, ChildMovedByAnEffectRecomposesInTheSameFrame) {
    const POINT at{0, 0};
    m_multi->LoadChild(1, MakeLayerTestImage(2, 2, 0, 0xFFFF0000), &at);
    Frame(0);
    CPlaneSurfaceLayer* child = m_multi->FindChild(1);
    // A second frame with no changes, so that what is dirty afterwards comes from the effect.
    Frame(1);
    m_manager.GetEffectRunner()->Add(smart_ptr<CDrawingEffect>(new CChildMoveTestEffect(child)));
    // A single update must both run the effect and notice the child's new position, or the picture
    // would lag one frame behind.
    m_manager.Update(2);
    EXPECT_EQ(child->GetX(), 1);
    EXPECT_EQ(m_multi->IsDirty(), 1u);
    CUpdateRectSet set;
    ASSERT_EQ(m_manager.CollectDirtyRects(set), 1u);
    RECT bounds;
    set.GetBounds(&bounds);
    // The dirty area spans the multi's full width, 4 to 4 + 8 = 12, and not just the two columns
    // of the child.
    EXPECT_EQ(bounds.left, 4);
    EXPECT_EQ(bounds.right, 12);
    Target().SetClipRect(&bounds);
    m_manager.Draw(Target());
    Target().SetClipRect(nullptr);
    // The child moved from x 0 to 1 and now covers target columns 5 and 6, so column 4 is bare
    // again and column 6 is newly red.
    EXPECT_EQ(Target().GetPixelColor(4, 4), 0xFF000000u);
    EXPECT_EQ(Target().GetPixelColor(6, 5), 0xFFFF0000u);
    // Deleting the child takes its effect along, unfinished.
    m_multi->DeleteChild(1);
    EXPECT_EQ(m_manager.GetEffectRunner()->GetCount(), 0u);
}

TEST_F(MultiLayerTest, MaskReachesChildrenNowAndLater) {
    m_multi->LoadChild(1, MakeLayerTestImage(2, 2, 0, 0), nullptr);
    interface_ptr<CImage> mask = MakeLayerTestImage(2, 2, 0, 0xFF808080);
    // Set between the two loads: child 1 must receive the mask now, child 2 when it is loaded.
    m_multi->SetMask(mask);
    m_multi->LoadChild(2, MakeLayerTestImage(2, 2, 0, 0), nullptr);
    for (std::int32_t number : {1, 2}) {
        interface_ptr<CImage> got;
        m_multi->FindChild(number)->GetImages(nullptr, &got, nullptr);
        // Comparing pointers shows that the children share the mask image itself and hold no copy.
        EXPECT_EQ(got.GetPointer(), mask.GetPointer()) << number;
    }
    // The children's service passes creation on to the owner.
    interface_ptr<CImage> made;
    EXPECT_EQ(m_multi->CreateImage(made, 3, 2, 0), 1u);
    std::uint32_t w = 0, h = 0;
    made->GetSize(&w, &h);
    EXPECT_EQ(w, 3u);
    // Effects on children run in the manager's own runner, so the manager's update drives them
    // too.
    EXPECT_EQ(m_multi->GetEffectRunner(), m_manager.GetEffectRunner());
}

TEST_F(MultiLayerTest, FilteredMultiRefiltersWhenChildrenChange) {
    const POINT at{0, 0};
    m_multi->LoadChild(1, MakeLayerTestImage(8, 8, 0, 0xFF204060), &at);
    m_multi->SetColorFilter(3, 0); // flip the colours
    Frame(0);
    // Each channel is subtracted from 0xFF: 20, 40, 60 become DF, BF, 9F.
    EXPECT_EQ(Target().GetPixelColor(5, 5), 0xFFDFBF9Fu);
    CPlaneSurfaceLayer* child = m_multi->FindChild(1);
    // Each of the three outputs may be null, even all at once.
    child->GetImages(nullptr, nullptr, nullptr);
    interface_ptr<CImage> source;
    child->GetImages(nullptr, nullptr, &source);
    // This paints straight into the child's source image, so the child has to be marked dirty
    // separately.
    source->FillRect(0xFF000000, nullptr);
    child->SetAlpha(255); // marks the child dirty
    Frame(1);
    // Black flips to white; a filtered picture kept from the first frame would still show
    // 0xFFDFBF9F.
    EXPECT_EQ(Target().GetPixelColor(5, 5), 0xFFFFFFFFu);
}

} // namespace
