// CHelpItemPresenter: which item is shown and when, where it is drawn and
// the rectangles it reports when it hides or moves.
#include <gtest/gtest.h>

#include <cstdint>

#include "gui/manager/help_item_presenter.h"
#include "tests/gui/manager/manager_test_objects.h"

namespace {

constexpr std::uint32_t kHelpColour = 0xFF3060F0;

// Drives the presenter by hand, with no manager and a clock that only the tests move. An item
// passes through two steps: an update finds the first item whose object has the focus and makes it
// current, and a later update shows it once more than the help time has gone by. The picture is 4
// by 3, so at (20, 30) it covers 20..24 by 30..33.
class HelpItemTest : public ::testing::Test {
protected:
    HelpItemTest() : presenter(&timer) {
        picture = MakeGuiTestImage(4, 3, 0, kHelpColour);
        target = MakeGuiTestImage(40, 40, 0, 0xFF000000);
        a = new CManagerTestFocusObject(8, 8, 0xFF101010);
        b = new CManagerTestFocusObject(8, 8, 0xFF202020);
        holderA = ManagerTestHold(a);
        holderB = ManagerTestHold(b);
    }

    // One update at the present clock value. Time does not advance here, so two calls in a row see
    // no time pass.
    void Frame() { presenter.Update(timer.now); }
    // Draws for real, so while an item is shown it also empties the pending rectangles.
    std::uint32_t PixelAt(std::int32_t x, std::int32_t y) {
        target->FillRect(0xFF000000, nullptr);
        presenter.Draw(*target.Get());
        return target->GetPixelColor(x, y);
    }
    // Gives an all-zero rectangle when the presenter has nothing to report, which tests read as a
    // right edge of 0.
    RECT Reported() {
        CUpdateRectSet set;
        RECT bounds{0, 0, 0, 0};
        if (presenter.ReportDirtyRects(set))
            set.GetBounds(&bounds);
        return bounds;
    }

    CGuiTestTimer timer;
    CHelpItemPresenter presenter;
    interface_ptr<CImage> picture, target;
    CManagerTestFocusObject* a;
    CManagerTestFocusObject* b;
    smart_ptr<CGuiObject> holderA, holderB;
    const POINT at{20, 30};
};

// An item needs an object with a focus part, a picture and a position. If any one is missing the
// call returns false and the list stays as it was.
TEST_F(HelpItemTest, RefusedItems) {
    smart_ptr<CGuiObject> plain(new CManagerTestObject(4, 4, 0));
    EXPECT_FALSE(presenter.AddHelpItem(plain, picture, &at, 0)) << "no focus part";
    EXPECT_FALSE(presenter.AddHelpItem({}, picture, &at, 0));
    EXPECT_FALSE(presenter.AddHelpItem(holderA, {}, &at, 0));
    EXPECT_FALSE(presenter.AddHelpItem(holderA, picture, nullptr, 0));
    EXPECT_EQ(presenter.GetItemCount(), 0u);
    void* out = nullptr;
    EXPECT_EQ(presenter.QueryInterface(InterfaceId::HelpItemPresenter, &out), S_OK);
    EXPECT_EQ(out, &presenter);
    EXPECT_EQ(presenter.QueryInterface(InterfaceId::DrawStatus2D, &out), E_NOINTERFACE);
    EXPECT_EQ(presenter.QueryInterface(1, nullptr), E_POINTER);
}

// Help stays off until a help time is set: three seconds with the focus on the object show
// nothing.
TEST_F(HelpItemTest, OffUntilAHelpTimeIsSet) {
    presenter.AddHelpItem(holderA, picture, &at, 0);
    a->SetFocus(1);
    for (int i = 0; i < 3; ++i) {
        timer.now += 1000;
        Frame();
    }
    EXPECT_EQ(presenter.IsShown(), 0u);
}

TEST_F(HelpItemTest, ShownAfterTheHelpTime) {
    presenter.SetHelpTime(0);
    presenter.AddHelpItem(holderA, picture, &at, 0);
    a->SetFocus(1);
    Frame(); // becomes current, the stopwatch restarts
    Frame();
    EXPECT_EQ(presenter.IsShown(), 0u) << "0 ms have not passed 0";
    // The elapsed time must be greater than the help time, not equal to it: with a help time of 0
    // the item is still hidden at 0 ms and appears at 1 ms.
    timer.now = 1;
    Frame();
    EXPECT_EQ(presenter.IsShown(), 1u);
    const RECT shown = Reported();
    EXPECT_EQ(shown.left, 20);
    EXPECT_EQ(shown.bottom, 33);
    EXPECT_EQ(PixelAt(21, 31), kHelpColour);
    EXPECT_FALSE(presenter.ReportDirtyRects(*std::make_unique<CUpdateRectSet>())) << "the draw emptied the set";

    // The focus goes: hidden, its rectangle reported until the next picture.
    a->SetFocus(0);
    Frame();
    EXPECT_EQ(presenter.IsShown(), 0u);
    EXPECT_EQ(presenter.IsDirty(), 1u);
    EXPECT_EQ(PixelAt(21, 31), 0xFF000000u);
    // With nothing shown, neither drawing nor updating drops the rectangle of the hidden picture,
    // so it is reported again on every pass.
    for (int i = 0; i < 2; ++i) {
        Frame();
        EXPECT_EQ(Reported().left, 20) << "kept while nothing is shown";
    }
}

// When several objects have the focus, the item earliest in the list wins. Adding one for an
// object that already has an item replaces it and puts it at the end, so the count stays 2 and the
// order becomes B, A.
TEST_F(HelpItemTest, SearchOrder) {
    presenter.SetHelpTime(0);
    const POINT atB{0, 0};
    presenter.AddHelpItem(holderA, picture, &at, 0);
    presenter.AddHelpItem(holderB, picture, &atB, 0);
    a->SetFocus(1);
    b->SetFocus(1);
    Frame();
    timer.now = 5;
    Frame();
    EXPECT_EQ(PixelAt(21, 31), kHelpColour) << "the one added first";
    // Adding A again moves it behind B.
    presenter.AddHelpItem(holderA, picture, &at, 0);
    EXPECT_EQ(presenter.GetItemCount(), 2u);
    EXPECT_EQ(presenter.IsShown(), 0u) << "the replaced record was the shown one";
    // The wait starts over for B: it becomes current at 5 and is shown at 10.
    Frame();
    timer.now = 10;
    Frame();
    EXPECT_EQ(PixelAt(1, 1), kHelpColour);
    EXPECT_EQ(PixelAt(21, 31), 0xFF000000u);
}

// The next item gets no credit for time the removed one had waited. B becomes current at 101, so
// at 150 only 49 of the 100 ms are over, and at 202 it is 101, enough to show it.
TEST_F(HelpItemTest, RemovedWhileShownWaitsAgain) {
    presenter.SetHelpTime(100);
    presenter.AddHelpItem(holderA, picture, &at, 0);
    presenter.AddHelpItem(holderB, picture, &at, 0);
    a->SetFocus(1);
    Frame();
    timer.now = 101;
    Frame();
    ASSERT_EQ(presenter.IsShown(), 1u);
    presenter.Draw(*target.Get());
    presenter.RemoveHelpItem(a);
    EXPECT_EQ(presenter.IsShown(), 0u);
    EXPECT_EQ(Reported().left, 20);
    a->SetFocus(0);
    b->SetFocus(1);
    Frame(); // b becomes current at 101
    timer.now = 150;
    Frame();
    EXPECT_EQ(presenter.IsShown(), 0u);
    timer.now = 202;
    Frame();
    EXPECT_EQ(presenter.IsShown(), 1u);
    EXPECT_EQ(presenter.RemoveHelpItem(nullptr), 1u);
}

// Both ways of ending a shown item must leave its area 20..24 to be repainted. They share one
// presenter, so the second pass also shows that help works again after it was turned off.
TEST_F(HelpItemTest, HideAndClearReportThePicture) {
    for (int way = 0; way < 2; ++way) {
        SCOPED_TRACE(way == 0 ? "negative help time" : "clear");
        presenter.SetHelpTime(0);
        presenter.AddHelpItem(holderA, picture, &at, 0);
        a->SetFocus(1);
        Frame();
        // Adds to the clock rather than setting it, because the second pass carries on from the
        // time the first one reached.
        timer.now += 1;
        Frame();
        ASSERT_EQ(presenter.IsShown(), 1u);
        presenter.Draw(*target.Get());
        ASSERT_EQ(Reported().right, 0) << "nothing pending after the draw";
        if (way == 0)
            presenter.SetHelpTime(-1);
        else
            presenter.ClearHelpItems();
        EXPECT_EQ(presenter.IsShown(), 0u);
        EXPECT_EQ(presenter.IsDirty(), 1u);
        const RECT r = Reported();
        EXPECT_EQ(r.left, 20);
        EXPECT_EQ(r.right, 24);
        a->SetFocus(0);
        presenter.Draw(*target.Get());
    }
}

// With the last argument 1 the position is an offset from the object: (10, 10) plus (2, -2) puts
// the picture at (12, 8).
TEST_F(HelpItemTest, RelativeItemFollowsItsObject) {
    presenter.SetHelpTime(0);
    const POINT offset{2, -2};
    presenter.AddHelpItem(holderA, picture, &offset, 1);
    a->SetPosition(10, 10);
    a->SetFocus(1);
    Frame();
    timer.now = 1;
    Frame();
    EXPECT_EQ(PixelAt(12, 8), kHelpColour);
    // The move alone, without another update, must be enough to report both places: 12..16 by
    // 8..11 joined with 22..26 by 18..21 gives the bounds 12, 8, 26, 21.
    a->SetPosition(20, 20);
    // Both places are reported: where it was drawn and where it goes.
    const RECT r = Reported();
    EXPECT_EQ(r.left, 12);
    EXPECT_EQ(r.top, 8);
    EXPECT_EQ(r.right, 26);
    EXPECT_EQ(r.bottom, 21);
    EXPECT_EQ(PixelAt(22, 18), kHelpColour);
    EXPECT_EQ(PixelAt(12, 8), 0xFF000000u);
}

} // namespace
