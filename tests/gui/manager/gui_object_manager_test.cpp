// CGuiObjectManager: records, focus registration and groups, help items,
// drawing order, forwarding of position and alpha, and the rectangles it
// gathers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "gui/button/push_button.h"
#include "gui/focus/focus_manager.h"
#include "gui/manager/gui_object_manager.h"
#include "gui/manager/help_item_presenter.h"
#include "scene/effects/cross_fade_effect.h"
#include "scene/effects/effect_runner.h"
#include "tests/gui/manager/manager_test_objects.h"

namespace {

// Holds a manager wired to a real focus manager and effect runner, with a clock that moves only
// when a test sets it. Drawing matters to the bookkeeping: it records where objects were painted
// and empties the pending rectangles. Tests therefore draw once to settle, make a change, and call
// Collect before they draw again.
class GuiManagerTest : public ::testing::Test {
protected:
    GuiManagerTest() : runner(60, &timer), focus(&cursor, nullptr) {
        manager = std::make_unique<CGuiObjectManager>(&focus, &runner);
        target = MakeGuiTestImage(40, 40, 0, 0xFF000000);
    }
    // The manager takes its objects out of the focus manager and the runner when it goes, so it is
    // destroyed while both still exist.
    ~GuiManagerTest() override { manager.reset(); }

    // Adds an 8 by 8 object that can take focus. The position is set before the object is added
    // and counts as absolute, even if the manager has already been moved. The returned pointer is
    // borrowed and ends with the object's removal or replacement.
    CManagerTestFocusObject* AddFocusObject(std::uint32_t number, std::int32_t x, std::int32_t y, std::uint32_t argb) {
        auto* object = new CManagerTestFocusObject(8, 8, argb);
        object->SetPosition(x, y);
        manager->AddObject(number, ManagerTestHold(object));
        return object;
    }
    // Gives the bounds of everything pending without clearing it; only a draw does that. The tests
    // read a right edge of 0 as nothing to repaint.
    RECT Collect() {
        CUpdateRectSet set;
        manager->ReportDirtyRects(set);
        RECT bounds{0, 0, 0, 0};
        set.GetBounds(&bounds);
        return bounds;
    }
    // Draws the manager on black and reads one pixel. As a real draw it also settles the pending
    // rectangles, so it must not come before a Collect that is meant to see them.
    std::uint32_t PixelAt(std::int32_t x, std::int32_t y) {
        target->FillRect(0xFF000000, nullptr);
        manager->Draw(*target.Get());
        return target->GetPixelColor(x, y);
    }

    CGuiTestTimer timer;
    CGuiTestCursor cursor;
    CEffectRunner runner;
    CFocusManager focus;
    std::unique_ptr<CGuiObjectManager> manager;
    interface_ptr<CImage> target;
};

TEST_F(GuiManagerTest, InterfacesAndEmptyState) {
    void* out = nullptr;
    EXPECT_EQ(manager->QueryInterface(InterfaceId::GuiObjectManager, &out), S_OK);
    EXPECT_EQ(out, manager.get());
    EXPECT_EQ(manager->QueryInterface(InterfaceId::FocusItem, &out), E_NOINTERFACE);
    EXPECT_EQ(manager->QueryInterface(1, nullptr), E_POINTER);
    EXPECT_EQ(manager->GetEffectRunner(), &runner);
    // Starting from -1 shows that an empty manager really writes a size of 0 by 0, although
    // GetRect reports that there is no rectangle.
    std::int32_t w = -1, h = -1;
    EXPECT_TRUE(manager->GetSize(&w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    RECT r;
    EXPECT_EQ(manager->GetRect(&r), 0u);
    EXPECT_EQ(manager->AddObject(1, {}), 0u);
    // Settles the manager first, so that the IsDirty check below can only be answering for the
    // removal.
    manager->Draw(*target.Get());
    EXPECT_EQ(manager->RemoveObject(5), 1u);
    EXPECT_EQ(manager->IsDirty(), 0u) << "removing a number not held changes nothing";
    EXPECT_EQ(manager->GetObject(5), nullptr);
    EXPECT_EQ(manager->AddHelpItem(5, target, nullptr, 0), 0u);
    EXPECT_EQ(manager->RemoveHelpItem(5), 0u);
    EXPECT_EQ(manager->SetFocusGroup(5, 1), 0u);
    EXPECT_EQ(manager->ClearFocusGroup(5), 0u);
}

// Adding under a number already in use must drop all that hung on the old object (its focus entry,
// help item and running effects) and still repaint the place where it was drawn.
TEST_F(GuiManagerTest, ReplacingAnObject) {
    auto* old = AddFocusObject(3, 4, 4, 0xFF112233);
    AddFocusObject(4, 20, 20, 0xFF445566);
    EXPECT_EQ(focus.GetItem(3), static_cast<CFocusItem*>(old));
    const POINT at{0, 0};
    ASSERT_EQ(manager->AddHelpItem(3, MakeGuiTestImage(2, 2, 0, 0xFFFFFFFF), &at, 0), 1u);
    // With 1000 ms and a clock that stands still, the fade cannot end by itself; if the runner is
    // empty afterwards, the replacement removed it.
    smart_ptr<CDrawingEffect> fade(new CCrossFadeEffect(old, {}, {}, nullptr, 1000));
    ASSERT_EQ(runner.Add(fade), 1u);
    // Records (4, 4) to (12, 12) as the old object's painted area, which the check at the end
    // looks for.
    manager->Draw(*target.Get());

    auto* fresh = AddFocusObject(3, 30, 30, 0xFF778899);
    EXPECT_EQ(runner.GetCount(), 0u) << "the old object's effects are dropped";
    EXPECT_EQ(manager->GetHelpItemPresenter()->GetItemCount(), 0u);
    EXPECT_EQ(focus.GetItem(3), static_cast<CFocusItem*>(fresh));
    ASSERT_EQ(manager->GetRecords().size(), 2u);
    EXPECT_EQ(manager->GetRecords().back().number, 3u) << "appended at the end";
    // The old object goes at (4, 4); the new one reports itself.
    manager->GetObject(4)->SetAlpha(10);
    CUpdateRectSet set;
    manager->ReportDirtyRects(set);
    // One rectangle has to contain the whole old area by itself. A larger one also counts, so the
    // test does not depend on how the set joins its rectangles.
    bool oldAreaQueued = false;
    for (std::int32_t i = 0; i < set.GetCount(); ++i) {
        const RECT& q = set.GetRects()[i];
        oldAreaQueued = oldAreaQueued || (q.left <= 4 && q.top <= 4 && q.right >= 12 && q.bottom >= 12);
    }
    EXPECT_TRUE(oldAreaQueued) << "the old area is repainted";
}

// An object without a focus part is held, drawn and updated like the others, but each focus or
// help call for its number is refused with 0 or null.
TEST_F(GuiManagerTest, ObjectsWithoutAFocusPart) {
    auto* plain = new CManagerTestObject(8, 8, 0xFF00AA00);
    manager->AddObject(2, ManagerTestHold(plain));
    EXPECT_EQ(focus.GetItem(2), nullptr);
    EXPECT_EQ(manager->GetFocusItem(2), nullptr);
    EXPECT_EQ(manager->SetFocusGroup(2, 1), 0u);
    const POINT at{0, 0};
    EXPECT_EQ(manager->AddHelpItem(2, target, &at, 0), 0u);
    EXPECT_EQ(PixelAt(1, 1), 0xFF00AA00u) << "held and drawn";
    EXPECT_EQ(plain->updates, 0);
    manager->Update(0);
    EXPECT_EQ(plain->updates, 1);
}

// The records are walked in opposite senses: the object added first is updated first, yet it is
// drawn last and so lies on top. Help is drawn after all of them.
TEST_F(GuiManagerTest, DrawOrderAndUpdateStops) {
    auto* first = AddFocusObject(1, 0, 0, 0xFFAA0000);
    auto* second = AddFocusObject(2, 4, 4, 0xFF00AA00);
    EXPECT_EQ(PixelAt(5, 5), 0xFFAA0000u) << "the first added is on top";
    manager->GetHelpItemPresenter()->SetHelpTime(0);
    // The picture covers 3..7 and the two objects overlap in 4..8, so the pixel at (5, 5) belongs
    // to all three and its colour names the topmost.
    const POINT at{3, 3};
    manager->AddHelpItem(2, MakeGuiTestImage(4, 4, 0, 0xFF0000AA), &at, 0);
    second->SetFocus(1);
    // Two updates are needed: the first makes the item current and starts its wait, the second, at
    // 1 ms, finds more than 0 ms gone and shows it.
    manager->Update(0);
    timer.now = 1;
    manager->Update(0);
    EXPECT_EQ(PixelAt(5, 5), 0xFF0000AAu) << "help over every object";

    // An object whose update returns 0 ends the manager's pass, which returns 0 in turn, so the
    // second object's counter must stand still.
    first->updateResult = 0;
    const int before = second->updates;
    EXPECT_EQ(manager->Update(0), 0u);
    EXPECT_EQ(second->updates, before) << "later objects wait for the next frame";
}

TEST_F(GuiManagerTest, FocusGroupsAndActivation) {
    AddFocusObject(1, 0, 0, 0xFF010101);
    AddFocusObject(2, 10, 0, 0xFF020202);
    AddFocusObject(3, 20, 0, 0xFF030303);
    EXPECT_EQ(manager->SetFocusGroup(1, 0), 1u);
    EXPECT_EQ(manager->SetFocusGroup(2, 5), 1u);
    EXPECT_EQ(manager->SetFocusGroup(3, 5), 1u);
    // Setting the same group again must not count the object twice: group 5 stays at 2.
    EXPECT_EQ(manager->SetFocusGroup(3, 5), 1u);
    EXPECT_EQ(manager->GetGroupCounts().at(5), 2);
    EXPECT_EQ(manager->GetGroupCounts().at(0), 1);
    // Enabled by hand, so that the 0 expected after the deactivation can only come from SetActive.
    focus.SetGroupEnabled(0, 1);

    manager->SetActive(0);
    EXPECT_EQ(focus.FindGroupRecord(0)->enabled, 0u) << "group 0 too, as it was set explicitly";
    EXPECT_EQ(focus.FindGroupRecord(5)->enabled, 0u);
    EXPECT_EQ(manager->IsActivated(), 0u);
    manager->SetActive(1);
    EXPECT_EQ(focus.FindGroupRecord(5)->enabled, 1u);
    EXPECT_EQ(manager->IsActivated(), 1u);
    auto* one = static_cast<CManagerTestFocusObject*>(manager->GetObject(1));
    const int hovers = one->hovers;
    // The activated flag lasts until the next update, which refreshes the hover state once and
    // clears it.
    manager->Update(0);
    EXPECT_EQ(one->hovers, hovers + 1) << "the hover state is refreshed after an activation";
    EXPECT_EQ(manager->IsActivated(), 0u);

    EXPECT_EQ(manager->ClearFocusGroup(2), 1u);
    EXPECT_EQ(manager->GetGroupCounts().at(5), 1);
    EXPECT_EQ(manager->ClearFocusGroup(2), 1u) << "no group: nothing to do";
    // Object 3 was the last member of group 5. Its entry is erased rather than left at 0, so
    // count(5) gives 0.
    manager->RemoveObject(3);
    EXPECT_EQ(manager->GetGroupCounts().count(5), 0u);
    manager->RemoveAllObjects();
    EXPECT_TRUE(manager->GetGroupCounts().empty());
    EXPECT_EQ(focus.GetItem(1), nullptr);
}

// The manager moves its objects by the difference between its new and old position. Object a goes
// from (5, 6) to (15, 26) and back. Object b, added at (1, 1) while the manager stood at (10, 20),
// gets only the way back and ends at x 1 - 10 = -9.
TEST_F(GuiManagerTest, PositionAndAlphaForwarding) {
    auto* a = AddFocusObject(1, 5, 6, 0xFF010101);
    manager->SetPosition(10, 20);
    EXPECT_EQ(a->GetX(), 15);
    EXPECT_EQ(a->GetY(), 26);
    auto* b = AddFocusObject(2, 1, 1, 0xFF020202);
    EXPECT_EQ(b->GetX(), 1) << "placed after the move: its own absolute position";
    manager->SetPosition(0, 0);
    EXPECT_EQ(a->GetX(), 5);
    EXPECT_EQ(b->GetX(), -9);
    EXPECT_EQ(manager->SetAlpha(300), 255u);
    EXPECT_EQ(a->GetAlpha(), 255u);
    manager->SetAlpha(100);
    EXPECT_EQ(b->GetAlpha(), 100u);

    std::int32_t w = 0, h = 0;
    manager->Draw(*target.Get());
    manager->GetSize(&w, &h);
    EXPECT_EQ(w, 22); // -9 .. 13
    // Hidden objects do not count towards the size: a alone spans 5..13, which is 8.
    b->SetVisible(0);
    manager->GetSize(&w, &h);
    EXPECT_EQ(w, 8);
}

// No draw happens between the move and the removal, so the screen still shows the object at 0..8.
// The bounds must reach from that painted place to the new right edge, 20 + 8 = 28.
TEST_F(GuiManagerTest, RemovingAMovedObjectRepaintsWhereItWasDrawn) {
    auto* a = AddFocusObject(1, 0, 0, 0xFF010101);
    manager->Draw(*target.Get());
    a->SetPosition(20, 20);
    manager->RemoveObject(1);
    const RECT r = Collect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 28);
}

// The move comes after the hiding, so the area to erase must be the one last painted and not one
// worked out from the current position.
TEST_F(GuiManagerTest, HiddenThenMovedRepaintsWhereItWasDrawn) {
    auto* a = AddFocusObject(1, 0, 0, 0xFF010101);
    manager->Draw(*target.Get());
    a->SetVisible(0);
    a->SetPosition(20, 20);
    EXPECT_EQ(Collect().left, 0);
}

// An inactive manager must still pass on a changed look. The left button goes down at (30, 30),
// outside the 4 by 4 button, which reacts because it has the focus. The pixel must be 0xFF111111,
// the second surface handed over.
TEST_F(GuiManagerTest, HeldLookChangesWhileTheManagerIsInactive) {
    GuiTestInput input;
    auto* button = new CPushButton(&input.mouse, nullptr, 0, &runner);
    button->SetSurfaces({}, MakeGuiTestImage(4, 4, 0, 0xFF111111), MakeGuiTestImage(4, 4, 0, 0xFF222222));
    manager->AddObject(1, ManagerTestHold(button));
    focus.SetFocus(1);
    manager->SetActive(0);
    manager->Update(0);
    manager->Draw(*target.Get());
    EXPECT_EQ(Collect().right, 0);
    input.Move(30, 30);
    input.LeftDown();
    input.Frame();
    manager->Update(0);
    EXPECT_EQ(Collect().right, 4) << "the focused button now shows its push surface";
    manager->Draw(*target.Get());
    EXPECT_EQ(target->GetPixelColor(1, 1), 0xFF111111u);
    input.LeftUp();
}

// The objects cover 2..10 and 20..28, so hiding or showing the manager must report 2..28 in one
// go, while setting the value it already has reports nothing.
TEST_F(GuiManagerTest, VisibilityChangeRepaintsEverything) {
    AddFocusObject(1, 2, 2, 0xFF010101);
    AddFocusObject(2, 20, 20, 0xFF020202);
    manager->Draw(*target.Get());
    EXPECT_EQ(Collect().right, 0);
    manager->SetVisible(0);
    RECT r = Collect();
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.right, 28);
    manager->Draw(*target.Get());
    manager->SetVisible(1);
    EXPECT_EQ(Collect().right, 28) << "shown again";
    manager->Draw(*target.Get());
    manager->SetVisible(1);
    EXPECT_EQ(Collect().right, 0) << "no change, nothing to repaint";
}

TEST_F(GuiManagerTest, ButtonsLeaveTheRunnerWithTheManager) {
    GuiTestInput input;
    auto* button = new CPushButton(&input.mouse, nullptr, 0, &runner);
    button->SetSurfaces(MakeGuiTestImage(4, 4, 0, 0xFF111111), MakeGuiTestImage(4, 4, 0, 0xFF222222), {});
    button->SetFadeTime(1000);
    manager->AddObject(1, ManagerTestHold(button));
    // Taking the focus starts a fade of 1000 ms on the shared runner, so an effect is still under
    // way when the manager is destroyed.
    focus.SetFocus(1);
    EXPECT_EQ(runner.GetCount(), 1u);
    EXPECT_EQ(focus.GetFocusObject(), 1);
    manager.reset();
    EXPECT_EQ(runner.GetCount(), 0u);
    EXPECT_EQ(focus.GetItem(1), nullptr);
}

} // namespace
