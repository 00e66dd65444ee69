// CDrawable2D: the update and draw gates, the dirty word and the recording
// of the rectangle covered before a geometric change.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/threads/task_pool.h"
#include "image/surface/memory_image.h"
#include "image/surface/update_rect_set.h"
#include "scene/drawables/drawable_2d.h"

namespace {

// Follows a drawable through cycles of change, report and draw, using a subclass that counts how
// often its bodies run. A setter marks the drawable dirty, and a geometric one also records the
// rectangle covered before it, if the drawable is visible and nothing is recorded yet.
// ReportDirtyRects hands over that record and the current rectangle and drops the record. Draw on
// an image cleans the dirty word and ends the record, so tests draw once first to start from a
// known state.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::vector<RECT> RectsOf(CUpdateRectSet& set) {
    return std::vector<RECT>(set.GetRects(), set.GetRects() + set.GetCount());
}

// Counts its bodies; the destination size is a member slot when asked for.
class CCountingDrawable2D : public CDrawable2D {
public:
    // The base constructor runs before m_sizeSlot is initialised, so it may keep this address but
    // must not read through it. The 10 by 20 size is there only once construction is complete.
    explicit CCountingDrawable2D(bool withSize) : CDrawable2D(withSize ? &m_sizeSlot : nullptr) {}

    std::uint32_t UpdateBody(std::uint64_t now) override {
        ++updates;
        lastNow = now;
        // The bodies answer 7 and 5, so that their results can be told from the 1 and 0 the gates
        // answer when a body is skipped.
        return 7;
    }
    std::uint32_t DrawBody(CImage& target) override {
        ++draws;
        lastTarget = &target;
        return 5;
    }
    HRESULT QueryInterface(std::uint32_t, void**) override { return E_NOINTERFACE; }

    int updates = 0;
    int draws = 0;
    std::uint64_t lastNow = 0;
    CImage* lastTarget = nullptr;

private:
    SIZE m_sizeSlot{10, 20};
};

TEST(Drawable2D, StartsActiveVisibleAndDirty) {
    CCountingDrawable2D d(true);
    EXPECT_EQ(d.IsActive(), 1u);
    EXPECT_EQ(d.IsVisible(), 1u);
    EXPECT_EQ(d.IsDirty(), 1u);
    EXPECT_EQ(d.GetPreviousRect(), nullptr);
}

TEST(Drawable2D, UpdateRunsTheBodyOnlyWhileActive) {
    CCountingDrawable2D d(false);
    EXPECT_EQ(d.Update(1234), 7u);
    EXPECT_EQ(d.lastNow, 1234u);
    d.SetActive(0);
    EXPECT_EQ(d.Update(99), 1u);
    EXPECT_EQ(d.updates, 1);
}

TEST(Drawable2D, DrawRunsTheBodyWhileVisibleAndCleansEitherWay) {
    CMemoryImage image;
    CCountingDrawable2D d(false);
    EXPECT_EQ(d.Draw(image), 5u);
    EXPECT_EQ(d.lastTarget, &image);
    EXPECT_EQ(d.IsDirty(), 0u);

    EXPECT_EQ(d.SetVisible(0), 1u);
    // Hiding is itself a change and marks dirty. The draw that follows skips the body and answers
    // 0, yet still cleans.
    EXPECT_EQ(d.IsDirty(), 1u);
    EXPECT_EQ(d.Draw(image), 0u);
    EXPECT_EQ(d.draws, 1);
    EXPECT_EQ(d.IsDirty(), 0u);
    EXPECT_EQ(d.DrawSecondPass(image), 0u);
}

TEST(Drawable2D, EveryChangeMarksDirty) {
    CMemoryImage image;
    CCountingDrawable2D d(true);
    const SIZE size{3, 4};
    const RECT rect{0, 0, 1, 1};
    const std::vector<void (*)(CCountingDrawable2D&, const SIZE&, const RECT&)> changes = {
        [](CCountingDrawable2D& o, const SIZE&, const RECT&) { o.SetPosition(1, 2); },
        [](CCountingDrawable2D& o, const SIZE&, const RECT&) { o.SetAlpha(10); },
        [](CCountingDrawable2D& o, const SIZE&, const RECT&) { o.SetAngle(0.5f); },
        [](CCountingDrawable2D& o, const SIZE& s, const RECT&) { o.SetDestSize(&s); },
        [](CCountingDrawable2D& o, const SIZE&, const RECT& r) { o.SetSourceRect(&r); },
        [](CCountingDrawable2D& o, const SIZE&, const RECT&) { o.SetActive(1); },
        [](CCountingDrawable2D& o, const SIZE&, const RECT&) { o.SetVisible(1); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Cleans before each change, so the dirty word seen afterwards belongs to that change
        // alone.
        d.Draw(image);
        ASSERT_EQ(d.IsDirty(), 0u);
        // SetActive(1) and SetVisible(1) repeat values already held and must mark dirty all the
        // same: the setters do not compare old with new.
        changes[i](d, size, rect);
        EXPECT_EQ(d.IsDirty(), 1u) << "change " << i;
    }
}

TEST(Drawable2D, SetDestSizeWithoutASlotFailsButMarksDirty) {
    CMemoryImage image;
    CCountingDrawable2D d(false);
    d.Draw(image);
    const SIZE size{5, 5};
    EXPECT_EQ(d.SetDestSize(&size), 0u);
    EXPECT_EQ(d.IsDirty(), 1u);
    RECT out{};
    // Without a size slot there is no extent to add to the position, so there is no rectangle to
    // give.
    EXPECT_EQ(d.GetRect(&out), 0u);
}

TEST(Drawable2D, GetRectIsPositionPlusDestinationSizeIgnoringTheAngle) {
    CCountingDrawable2D d(true);
    d.SetPosition(-5, 7);
    d.SetAngle(1.0f);
    RECT out{};
    ASSERT_EQ(d.GetRect(&out), 1u);
    // The slot holds 10 by 20, so right is -5 + 10 = 5 and bottom is 7 + 20 = 27.
    EXPECT_TRUE(SameRect(out, RECT{-5, 7, 5, 27}));
}

TEST(Drawable2D, TwoMovesBetweenDrawsRecordTheRectangleBeforeTheFirst) {
    CMemoryImage image;
    CCountingDrawable2D d(true);
    d.SetPosition(100, 100);
    CUpdateRectSet first;
    // Drops whatever the first move recorded; together with the draw it makes (100, 100) the place
    // last shown.
    d.ReportDirtyRects(first);
    d.Draw(image);

    d.SetPosition(110, 100);
    // This second move must not replace the record: the place at (110, 100) was not drawn, and
    // recording it would lose the one on screen, which has to be repainted.
    d.SetPosition(120, 130);
    ASSERT_NE(d.GetPreviousRect(), nullptr);
    EXPECT_TRUE(SameRect(*d.GetPreviousRect(), RECT{100, 100, 110, 120}));

    CUpdateRectSet set;
    // Adds the old rectangle first, then the current one, 120 + 10 by 130 + 20.
    EXPECT_EQ(d.ReportDirtyRects(set), 1u);
    EXPECT_EQ(d.GetPreviousRect(), nullptr);
    const std::vector<RECT> rects = RectsOf(set);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(SameRect(rects[0], RECT{100, 100, 110, 120}));
    EXPECT_TRUE(SameRect(rects[1], RECT{120, 130, 130, 150}));
}

TEST(Drawable2D, AngleAndSizeChangesRecordTooButAlphaAndSourceDoNot) {
    CMemoryImage image;
    {
        CCountingDrawable2D d(true);
        d.Draw(image);
        d.SetAlpha(3);
        const RECT source{0, 0, 2, 2};
        d.SetSourceRect(&source);
        EXPECT_EQ(d.GetPreviousRect(), nullptr);
        // A turn is recorded although GetRect ignores the angle, so the recorded rectangle is the
        // unturned one.
        d.SetAngle(1.0f);
        ASSERT_NE(d.GetPreviousRect(), nullptr);
        EXPECT_TRUE(SameRect(*d.GetPreviousRect(), RECT{0, 0, 10, 20}));
    }
    {
        CCountingDrawable2D d(true);
        d.Draw(image);
        const SIZE bigger{30, 40};
        // The old rectangle has to be taken before the slot is overwritten; afterwards GetRect
        // already answers 30 by 40.
        EXPECT_EQ(d.SetDestSize(&bigger), 1u);
        ASSERT_NE(d.GetPreviousRect(), nullptr);
        EXPECT_TRUE(SameRect(*d.GetPreviousRect(), RECT{0, 0, 10, 20}));
        RECT now{};
        d.GetRect(&now);
        EXPECT_TRUE(SameRect(now, RECT{0, 0, 30, 40}));
    }
}

TEST(Drawable2D, AHiddenDrawableThatMovesRecordsNothingButIsDirty) {
    CMemoryImage image;
    CCountingDrawable2D d(true);
    d.SetVisible(0);
    d.Draw(image);
    // Nothing of a hidden drawable is on screen, so there is no old place to repaint.
    d.SetPosition(50, 50);
    EXPECT_EQ(d.GetPreviousRect(), nullptr);
    EXPECT_EQ(d.IsDirty(), 1u);
    // Only the current rectangle is reported.
    CUpdateRectSet set;
    EXPECT_EQ(d.ReportDirtyRects(set), 1u);
    const std::vector<RECT> rects = RectsOf(set);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(SameRect(rects[0], RECT{50, 50, 60, 70}));
}

TEST(Drawable2D, ACleanDrawableReportsNothing) {
    CMemoryImage image;
    CCountingDrawable2D d(true);
    d.Draw(image);
    CUpdateRectSet set;
    EXPECT_EQ(d.ReportDirtyRects(set), 0u);
    EXPECT_EQ(set.GetCount(), 0);
}

TEST(Drawable2D, WithoutARectangleADirtyDrawableReportsOneAndAddsNothing) {
    CCountingDrawable2D d(false);
    d.SetPosition(3, 3);
    CUpdateRectSet set;
    // The answer tells that the drawable was dirty, not how many rectangles were added.
    EXPECT_EQ(d.ReportDirtyRects(set), 1u);
    EXPECT_EQ(set.GetCount(), 0);
}

TEST(Drawable2D, ADrawEndsTheRecordEvenWhenNothingCollectedIt) {
    // Owners redraw a dirty container whole without collecting; the next
    // move must then report where it was drawn last, not an older place.
    CMemoryImage image;
    CCountingDrawable2D d(true);
    d.Draw(image);
    d.SetPosition(40, 0);
    d.Draw(image);
    EXPECT_EQ(d.GetPreviousRect(), nullptr);
    d.SetPosition(80, 0);
    ASSERT_NE(d.GetPreviousRect(), nullptr);
    // Had the draw at 40 kept the record, this would still be the rectangle at 0, because a later
    // move does not replace an existing one.
    EXPECT_TRUE(SameRect(*d.GetPreviousRect(), RECT{40, 0, 50, 20}));

    // A hidden draw ends it too.
    d.SetVisible(0);
    d.Draw(image);
    EXPECT_EQ(d.GetPreviousRect(), nullptr);
}

TEST(Drawable2D, ATargetWithoutAnImageDrawsNothingAndStaysDirty) {
    CWorkerPool pool;
    CCountingDrawable2D d(false);
    // The pool converts to a target that carries no image. Unlike a hidden draw this one does not
    // clean, so the change stays pending for a draw that has an image.
    EXPECT_EQ(d.Draw(pool), 0u);
    EXPECT_EQ(d.draws, 0);
    EXPECT_EQ(d.IsDirty(), 1u);
}

} // namespace
