// CMenuBar and CMenuItem: parent plates opening under the mouse, menu
// buttons linking plates and the fold-up of a chain, fixed plates, masks,
// replacing and deleting plates and buttons, link cycles, effects of
// released buttons, and the repaint of a bar inside a GUI object manager.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "gui/button/push_button.h"
#include "gui/manager/gui_object_manager.h"
#include "gui/menu/menu_bar.h"
#include "gui/menu/menu_item.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "tests/gui/gui_test_input.h"

namespace {

// All the colours are opaque and differ from each other, so a single pixel tells which plate or
// button state is on top.
constexpr std::uint32_t kMenuBackground = 0xFF000000;
constexpr std::uint32_t kPlateA = 0xFF3040A0;
constexpr std::uint32_t kPlateB = 0xFFA04030;
constexpr std::uint32_t kButtonOff = 0xFFE0E0E0;
constexpr std::uint32_t kButtonPush = 0xFF206020;
constexpr std::uint32_t kButtonFocus = 0xFF2020E0;

// A bar at (0, 0) inside a GUI object manager inside a GUI layer; frames
// run the scene's order: input, effects, update, dirty rectangles, draw.
class MenuBarTest : public ::testing::Test {
protected:
    // The runner needs the timer, and the layers need the runner, so the members are declared in
    // that order. The manager and the bar are kept as plain pointers, while the holders passed to
    // the layer and the manager carry the ownership. The mouse is parked at (150, 150), below the
    // 120 rows of the picture, so that no plate is under it when a test begins.
    MenuBarTest() : runner(60, &timer), layers(&runner), manager(new CGuiObjectManager(nullptr, &runner)) {
        layers.SetFillColor(1, kMenuBackground);
        layers.CreateGuiLayer(0, smart_ptr<CGuiObject>(manager));
        bar = new CMenuBar(&runner, &input.mouse);
        manager->AddObject(1, smart_ptr<CGuiObject>(bar));
        incremental = MakeGuiTestImage(kWidth, kHeight, 0, kMenuBackground);
        full = MakeGuiTestImage(kWidth, kHeight, 0, kMenuBackground);
        input.Move(150, 150);
        Frame();
    }
    // Drops the layers while the runner, mouse and keys handed to their objects still exist.
    ~MenuBarTest() override { layers.DeleteAllLayers(); }

    // The position is relative to the bar. A failing assertion leaves only this helper, and the
    // calling test goes on. Adding a number that is already in use replaces that plate together
    // with its buttons.
    void Plate(std::uint32_t number, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
               std::uint32_t colour, bool parent) {
        const interface_ptr<CImage> picture =
            MakeGuiTestImage(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 0, colour);
        const POINT position{x, y};
        ASSERT_EQ(bar->AddPlate(number, &picture, &position, parent ? 1 : 0), 1u);
    }
    // A 10 x 10 push button at (x, y) on the plate.
    smart_ptr<CButton> Button(std::int32_t x, std::int32_t y, std::int32_t key) {
        // The button gets the bar's own runner, so its fades are counted in the runner that the
        // fixture steps and inspects. The tests pass -44 for a button pushed by Space, -2 for one
        // pushed by Escape and 0 where no key is wanted.
        auto* button = new CPushButton(&input.mouse, &input.keys, key, bar->GetEffectRunner());
        button->SetSurfaces(MakeGuiTestImage(10, 10, 0, kButtonOff), MakeGuiTestImage(10, 10, 0, kButtonPush),
                            MakeGuiTestImage(10, 10, 0, kButtonFocus));
        button->SetPosition(x, y);
        return smart_ptr<CButton>(static_cast<CButton*>(button));
    }
    // Activating has to come after adding, because AddMenuButton leaves the button inactive and
    // hidden and would undo an earlier call.
    void MenuButton(std::uint32_t number, std::int32_t plate, std::int32_t next, std::int32_t key) {
        const smart_ptr<CButton> button = Button(0, 0, key);
        ASSERT_EQ(bar->AddMenuButton(number, &button, plate, next), 1u);
        button->SetActive(1);
        button->SetVisible(1);
    }

    // One frame; the incremental picture is compared with a whole redraw.
    void Frame() {
        // The clock moves before the runner is stepped, so running effects see 16 more units of
        // time in each frame.
        timer.now += 16;
        input.Frame();
        runner.UpdateAll();
        layers.Update(timer.now);
        // A dirty manager of layers is drawn whole. Otherwise only the box around the collected
        // rectangles is drawn.
        if (layers.IsDirty() != 0) {
            layers.Draw(*incremental.Get());
        } else {
            CUpdateRectSet set;
            if (layers.CollectDirtyRects(set) != 0) {
                RECT bounds;
                set.GetBounds(&bounds);
                // The clip keeps everything outside the reported box as it was. A change that an
                // object fails to report therefore stays stale in this picture, and Diff finds it.
                incremental->SetClipRect(&bounds);
                layers.Draw(*incremental.Get());
                incremental->SetClipRect(nullptr);
            }
        }
        // White is not a colour of the scene, so a pixel that the whole redraw misses stands out.
        // This draw has to follow the collection above, since drawing clears dirty marks and would
        // hide the changes from it.
        full->FillRect(0xFFFFFFFF, nullptr);
        layers.Draw(*full.Get());
    }
    // Scans row by row and returns the first differing pixel as "x,y", or an empty string when
    // both pictures agree, so a failed comparison with "" prints the place.
    std::string Diff() {
        for (std::int32_t y = 0; y < static_cast<std::int32_t>(kHeight); ++y)
            for (std::int32_t x = 0; x < static_cast<std::int32_t>(kWidth); ++x)
                if (incremental->GetPixelColor(x, y) != full->GetPixelColor(x, y))
                    return std::to_string(x) + "," + std::to_string(y);
        return {};
    }
    void MoveTo(std::int32_t x, std::int32_t y) {
        input.Move(x, y);
        Frame();
    }
    // The second frame lets the tap end, so that tapping the same key again counts as a new push.
    void TapKey(std::uint8_t key) {
        input.Tap(key);
        Frame();
        Frame();
    }
    // Dereferences without a check: the number must belong to a plate that exists at that moment.
    CMenuItem& P(std::int32_t number) { return *bar->FindPlate(number); }
    bool Shown(std::int32_t number) { return P(number).IsVisible() != 0; }
    // Reads the whole redraw of the last Frame, so a change made directly on the bar shows only
    // after another Frame.
    std::uint32_t Pixel(std::int32_t x, std::int32_t y) { return full->GetPixelColor(x, y); }

    static constexpr std::uint32_t kWidth = 160;
    static constexpr std::uint32_t kHeight = 120;

    GuiTestInput input;
    CGuiTestTimer timer;
    CEffectRunner runner;
    CLayerManager layers;
    CGuiObjectManager* manager;
    CMenuBar* bar;
    interface_ptr<CImage> incremental, full;
};

TEST_F(MenuBarTest, ParentPlateOpensUnderTheMouseAndClosesWhenItLeaves) {
    // Plate 1 covers x 10 to 49 and plate 2 covers x 60 to 99, both at y 10 to 29, so (20, 20) and
    // (70, 20) each lie on one plate only.
    Plate(1, 10, 10, 40, 20, kPlateA, true);
    Plate(2, 60, 10, 40, 20, kPlateB, false);
    Frame();
    EXPECT_FALSE(Shown(1));
    EXPECT_EQ(Pixel(20, 20), kMenuBackground);
    MoveTo(20, 20);
    EXPECT_TRUE(Shown(1));
    EXPECT_EQ(Pixel(20, 20), kPlateA);
    MoveTo(70, 20); // over the plate that is no parent: nothing opens
    EXPECT_FALSE(Shown(1));
    EXPECT_FALSE(Shown(2));
    EXPECT_EQ(Pixel(20, 20), kMenuBackground);
    EXPECT_EQ(Diff(), "");
}

TEST_F(MenuBarTest, AreaMaskShapesWhereTheMouseCountsAndMustMatch) {
    Plate(1, 10, 10, 40, 20, kPlateA, true);
    // Left half alpha 64, right half 63.
    interface_ptr<CImage> mask = MakeGuiTestImage(40, 20, 1, 0x3F000000);
    const RECT left{0, 0, 20, 20};
    mask->FillRect(0x40000000, &left);
    const interface_ptr<CImage> wider = MakeGuiTestImage(41, 20, 1, 0xFF000000);
    const interface_ptr<CImage> opaque = MakeGuiTestImage(40, 20, 0, 0xFF000000);
    // Three refusals: a mask one pixel wider than the plate, an image of the right size made with
    // 0 instead of 1 as its third argument, and a plate number that does not exist.
    EXPECT_EQ(bar->SetAreaMask(1, &wider), 0u);
    EXPECT_EQ(bar->SetAreaMask(1, &opaque), 0u);
    EXPECT_EQ(bar->SetAreaMask(9, &mask), 0u);
    ASSERT_EQ(bar->SetAreaMask(1, &mask), 1u);
    // Mask pixels are relative to the plate: (40, 20) reads mask pixel (30, 10) with alpha 63 and
    // does not count, while (15, 20) reads (5, 10) with alpha 64 and does. The limit therefore
    // lies between these two values.
    MoveTo(40, 20);
    EXPECT_FALSE(Shown(1));
    MoveTo(15, 20);
    EXPECT_TRUE(Shown(1));
    MoveTo(40, 20);
    EXPECT_FALSE(Shown(1));
    const interface_ptr<CImage> none;
    // An empty image is accepted and removes the mask, so the right half counts again and (41, 20)
    // opens the plate.
    ASSERT_EQ(bar->SetAreaMask(1, &none), 1u);
    MoveTo(41, 20);
    EXPECT_TRUE(Shown(1));
}

TEST_F(MenuBarTest, MenuButtonOpensItsNextPlateAndTheChainFoldsUp) {
    // Plate 1 covers x 0 to 59 and y 0 to 29, plate 2 covers x 40 to 99 and y 10 to 39. They share
    // x 40 to 59 and y 10 to 29, which is why (50, 20) is over both, (20, 20) only over plate 1
    // and (80, 35) only over plate 2.
    Plate(1, 0, 0, 60, 30, kPlateA, true);
    Plate(2, 40, 10, 60, 30, kPlateB, false);
    MenuButton(10, 1, 2, -44); // Space
    MoveTo(20, 20);
    ASSERT_TRUE(Shown(1));
    TapKey(GuiTestKey::Space);
    EXPECT_FALSE(Shown(2)); // opened away from the mouse: closed in the same frame
    EXPECT_TRUE(Shown(1));  // the mouse is over its parent
    EXPECT_EQ(P(1).GetOpenChild(), nullptr);

    MoveTo(50, 20); // over both
    TapKey(GuiTestKey::Space);
    ASSERT_TRUE(Shown(2));
    // Opening links both ways: the parent knows its open child and the child knows its parent.
    // Both ends must be cleared again when the child closes.
    EXPECT_EQ(P(1).GetOpenChild(), &P(2));
    EXPECT_EQ(P(2).GetParentPlate(), &P(1));
    EXPECT_EQ(Pixel(50, 20), kPlateB);
    // Pushing again while plate 1 has an open child does nothing.
    MenuButton(11, 1, 3, -2); // Escape
    // This plate is added after the button that names it. AddMenuButton requires the button's own
    // plate to exist, but accepts a next plate that is still missing.
    Plate(3, 0, 40, 60, 30, kPlateB, false);
    TapKey(GuiTestKey::Escape);
    EXPECT_FALSE(Shown(3));

    MoveTo(80, 35); // only over plate 2: plate 1 stays open, it has a child
    EXPECT_TRUE(Shown(1));
    EXPECT_TRUE(Shown(2));
    MoveTo(20, 5); // only over plate 1: plate 2 closes, plate 1 stays
    EXPECT_FALSE(Shown(2));
    EXPECT_TRUE(Shown(1));
    EXPECT_EQ(P(1).GetOpenChild(), nullptr);
    TapKey(GuiTestKey::Escape); // the child closed: the other button opens plate 3 now
    EXPECT_FALSE(Shown(3));     // away from the mouse
    MoveTo(50, 20);
    TapKey(GuiTestKey::Space);
    ASSERT_TRUE(Shown(2));
    // Plate 1 was held open by its child, so closing plate 2 lets plate 1 close as well, within
    // this one frame.
    MoveTo(150, 100); // over neither: the chain folds up
    EXPECT_FALSE(Shown(2));
    EXPECT_FALSE(Shown(1));
    EXPECT_EQ(P(2).GetParentPlate(), nullptr);
    EXPECT_EQ(Diff(), "");
}

TEST_F(MenuBarTest, SelfAndAncestorLinksDoNothing) {
    // Both plates cover the same area, so the mouse at (20, 20) keeps either one open. A missing
    // link is then due to the refusal and not to the mouse having left.
    Plate(1, 0, 0, 60, 40, kPlateA, true);
    Plate(2, 0, 0, 60, 40, kPlateB, false);
    MenuButton(10, 1, 1, -44); // Space: plate 1 names itself
    MoveTo(20, 20);
    TapKey(GuiTestKey::Space);
    EXPECT_EQ(P(1).GetOpenChild(), nullptr);
    EXPECT_EQ(P(1).GetParentPlate(), nullptr);

    MenuButton(11, 1, 2, -2);  // Escape: plate 1 opens plate 2
    MenuButton(20, 2, 1, -44); // Space: plate 2 names its parent
    TapKey(GuiTestKey::Escape);
    ASSERT_EQ(P(1).GetOpenChild(), &P(2));
    // Space belongs to button 10 as well as button 20. Neither may link: plate 1 already has an
    // open child, and plate 2 names its own parent. Accepting the latter would turn the parent
    // links into a ring without a top.
    TapKey(GuiTestKey::Space);
    EXPECT_EQ(P(2).GetOpenChild(), nullptr);
    EXPECT_EQ(P(1).GetParentPlate(), nullptr);
    MoveTo(150, 100); // the fold-up ends
    EXPECT_FALSE(Shown(1));
    EXPECT_FALSE(Shown(2));
    EXPECT_EQ(bar->DeletePlate(1), 1u);
}

TEST_F(MenuBarTest, APlateOpenedFromTwoPlatesKeepsOneParent) {
    // Both parents lie under the mouse at once, so the button on each can be pushed by its key.
    Plate(1, 0, 0, 60, 40, kPlateA, true);
    Plate(2, 0, 0, 60, 40, kPlateA, true);
    Plate(3, 0, 0, 60, 40, kPlateB, false);
    MenuButton(10, 1, 3, -44); // Space
    MenuButton(20, 2, 3, -2);  // Escape
    MoveTo(20, 20);
    TapKey(GuiTestKey::Space);
    ASSERT_EQ(P(1).GetOpenChild(), &P(3));
    // Plate 3 is already open below plate 1. The push on plate 2 moves it: the parent link now
    // names plate 2, and the link from plate 1 is dropped.
    TapKey(GuiTestKey::Escape);
    EXPECT_EQ(P(2).GetOpenChild(), &P(3));
    EXPECT_EQ(P(3).GetParentPlate(), &P(2));
    EXPECT_EQ(P(1).GetOpenChild(), nullptr); // no link left to a plate that may go
    // Deleting the open child must also clear the link in its current parent, which would
    // otherwise point to a deleted plate.
    bar->DeletePlate(3);
    EXPECT_EQ(P(1).GetOpenChild(), nullptr);
    EXPECT_EQ(P(2).GetOpenChild(), nullptr);
    MoveTo(150, 100);
    EXPECT_FALSE(Shown(1));
    EXPECT_FALSE(Shown(2));
}

TEST_F(MenuBarTest, FixedPlateIsDrawnAndUpdatedButNeverCloses) {
    Plate(1, 10, 10, 40, 20, kPlateA, false);
    int pushes = 0;
    const smart_ptr<CButton> button = Button(0, 0, -44);
    ASSERT_EQ(bar->AddEventButton(5, &button, 1), 1u);
    button->SetPushAction(MakeGuiTestCounter(&pushes));
    ASSERT_EQ(bar->SetFixed(1, 1), 1u);
    EXPECT_EQ(bar->SetFixed(7, 1), 0u);
    Frame();
    // A fixed plate counts as visible through IsVisible while its stored word stays 0. Being fixed
    // is therefore separate from having been opened.
    EXPECT_EQ(P(1).GetVisibleWord(), 0u);
    EXPECT_EQ(Pixel(30, 25), kPlateA);
    // The button covers x and y 10 to 19 on the screen, so (12, 12) shows the button and (30, 25)
    // the bare plate.
    EXPECT_EQ(Pixel(12, 12), kButtonOff);
    // The mouse is still at (150, 150): on a fixed plate the key works without the mouse being
    // over it.
    TapKey(GuiTestKey::Space);
    EXPECT_EQ(pushes, 1);
    MoveTo(150, 100);
    EXPECT_TRUE(Shown(1));
    // With the fixed state gone, nothing else keeps the plate up, since it is no parent and was
    // not opened, so the next frame draws the background there.
    bar->SetFixed(1, 0);
    Frame();
    EXPECT_EQ(Pixel(30, 25), kMenuBackground);
    EXPECT_EQ(Diff(), "");
}

TEST_F(MenuBarTest, NewMenuButtonsAreInactiveAndHiddenEventButtonsKeepTheirState) {
    Plate(1, 10, 10, 40, 20, kPlateA, true);
    const smart_ptr<CButton> menu = Button(2, 3, -44);
    const smart_ptr<CButton> event = Button(20, 3, 0);
    EXPECT_EQ(bar->AddMenuButton(1, &menu, 5, 2), 0u); // no plate 5
    ASSERT_EQ(bar->AddMenuButton(1, &menu, 1, 2), 1u);
    ASSERT_EQ(bar->AddEventButton(2, &event, 1), 1u);
    // A negative plate number is refused, like the missing plate 5 above.
    EXPECT_EQ(bar->AddEventButton(3, &event, -1), 0u);
    EXPECT_EQ(menu->IsActive(), 0u);
    EXPECT_EQ(menu->IsVisible(), 0u);
    EXPECT_NE(event->IsActive(), 0u);
    EXPECT_NE(event->IsVisible(), 0u);
    // Placed relative to the plate.
    EXPECT_EQ(menu->GetX(), 12);
    EXPECT_EQ(menu->GetY(), 13);
    EXPECT_EQ(bar->GetButton(1), menu.GetPointer());
    EXPECT_EQ(bar->GetButton(2), event.GetPointer());
    EXPECT_EQ(bar->GetButton(-1), nullptr);
    EXPECT_EQ(bar->GetButton(3), nullptr);
    // Plates and buttons move with the bar.
    bar->SetPosition(5, 0);
    // The bar's offset is added to each place: the plate goes from 10 to 15 and the button from 12
    // to 17.
    EXPECT_EQ(P(1).GetX(), 15);
    EXPECT_EQ(menu->GetX(), 17);
    bar->SetAlpha(300);
    // An alpha of 300 is held at 255 and reaches both the plate and its buttons.
    EXPECT_EQ(P(1).GetAlpha(), 255u);
    EXPECT_EQ(event->GetAlpha(), 255u);
}

TEST_F(MenuBarTest, ReplacingAndDeletingPlatesRemovesExactlyTheirButtons) {
    Plate(1, 0, 0, 40, 20, kPlateA, false);
    Plate(2, 50, 0, 40, 20, kPlateB, false);
    int pushes = 0;
    for (std::uint32_t n : {1u, 2u, 3u}) {
        const smart_ptr<CButton> b = Button(0, 0, 0);
        // Buttons 1 and 3 go to plate 1, and button 2 goes to plate 2.
        bar->AddEventButton(n, &b, n == 2 ? 2 : 1);
    }
    const smart_ptr<CButton> keyed = Button(10, 0, -44);
    keyed->SetPushAction(MakeGuiTestCounter(&pushes));
    bar->AddEventButton(4, &keyed, 2);
    // Fixing plate 2 keeps its buttons updated with the mouse away, which the key pushes below
    // depend on.
    bar->SetFixed(2, 1);
    ASSERT_EQ(bar->GetButtonRecords().size(), 4u);
    // The same number again: the old plate and its buttons go.
    Plate(1, 0, 30, 40, 20, kPlateB, false);
    ASSERT_EQ(bar->GetPlates().size(), 2u);
    // Buttons 1 and 3 went with the old plate 1. Buttons 2 and 4 stay because they sit on plate 2.
    ASSERT_EQ(bar->GetButtonRecords().size(), 2u);
    EXPECT_EQ(bar->GetButton(1), nullptr);
    EXPECT_NE(bar->GetButton(2), nullptr);
    EXPECT_EQ(P(1).GetY(), 30);
    TapKey(GuiTestKey::Space);
    EXPECT_EQ(pushes, 1);

    EXPECT_EQ(bar->DeleteButton(2), 1u);
    EXPECT_EQ(bar->DeleteButton(2), 0u);
    EXPECT_EQ(bar->DeleteButton(-3), 0u);
    // The plate's own list has to shrink along with the bar's records. Only the keyed button 4 is
    // left, and it still reacts.
    EXPECT_EQ(P(2).GetButtons().size(), 1u);
    TapKey(GuiTestKey::Space);
    EXPECT_EQ(pushes, 2);
    EXPECT_EQ(bar->DeletePlate(2), 1u);
    // Deleting a plate that is already gone still answers 1, whereas a second DeleteButton answers
    // 0.
    EXPECT_EQ(bar->DeletePlate(2), 1u);
    EXPECT_TRUE(bar->GetButtonRecords().empty());
    // Only the holder in this test is left, so the bar and the plate have both released their
    // shares.
    EXPECT_EQ(keyed.GetUseCount(), 1u);
    Frame();
    EXPECT_EQ(Diff(), "");
}

TEST_F(MenuBarTest, HiddenButtonKeyCheckLetsKeysOpenFromHiddenPlates) {
    // Neither plate is a parent, so the mouse alone opens nothing, and plate 1 stays hidden
    // through the whole test.
    Plate(1, 0, 0, 60, 40, kPlateA, false);
    Plate(2, 0, 0, 60, 40, kPlateB, false);
    MenuButton(10, 1, 2, -44); // Space
    MoveTo(20, 20);
    TapKey(GuiTestKey::Space);
    EXPECT_FALSE(Shown(2)); // plate 1 is hidden: its buttons are not asked
    bar->SetHiddenButtonKeyCheck(1);
    TapKey(GuiTestKey::Space);
    EXPECT_TRUE(Shown(2)); // under the mouse, linked below the hidden plate
    EXPECT_EQ(P(2).GetParentPlate(), &P(1));
    // Leaving closes plate 2 and clears the link even though its parent was not shown.
    MoveTo(150, 100);
    EXPECT_FALSE(Shown(2));
    EXPECT_EQ(P(1).GetOpenChild(), nullptr);
}

TEST_F(MenuBarTest, ReleasedButtonsLoseTheirRunningFades) {
    Plate(1, 0, 0, 60, 40, kPlateA, true);
    Plate(2, 70, 0, 60, 40, kPlateA, true);
    const struct {
        const char* how;
        std::int32_t plate;
    } cases[] = {{"delete plate", 1}, {"delete button", 2}, {"clear", 1}, {"replace plate", 2}};
    for (const auto& c : cases) {
        // Each case starts from an empty bar, so that button number 7 and both plates are new
        // whatever the previous case removed.
        bar->Clear();
        Plate(1, 0, 0, 60, 40, kPlateA, true);
        Plate(2, 70, 0, 60, 40, kPlateA, true);
        smart_ptr<CButton> button = Button(5, 5, 0);
        static_cast<CPushButton*>(button.GetPointer())->SetFadeTime(500);
        ASSERT_EQ(bar->AddEventButton(7, &button, c.plate), 1u);
        // The button's left edge on the screen: 0 + 5 on plate 1, 70 + 5 on plate 2.
        const std::int32_t x = c.plate == 1 ? 5 : 75;
        // First onto the plate but off the button, which opens the plate. The next move, to (9, 9)
        // or (79, 9), then enters the button on a plate that is already open.
        MoveTo(x + 30, 30);
        MoveTo(x + 4, 9); // onto the button: its focus fade starts
        ASSERT_NE(runner.GetCount(), 0u) << c.how;
        // Gives up the test's own share first, so that this holder does not keep the button alive
        // through the removal.
        button.Reset();
        const std::string how = c.how;
        if (how == "delete plate")
            bar->DeletePlate(c.plate);
        else if (how == "delete button")
            bar->DeleteButton(7);
        else if (how == "clear")
            bar->Clear();
        else
            Plate(2, 70, 0, 60, 40, kPlateB, true);
        // Checked before another frame runs: the fade of 500 has not had time to end by itself, so
        // the removal must have taken it out of the runner.
        EXPECT_EQ(runner.GetCount(), 0u) << c.how;
        Frame();
        Frame();
        EXPECT_EQ(Diff(), "") << c.how;
    }
}

TEST_F(MenuBarTest, HidingAndRemovingTheBarRepaintsItsPlates) {
    Plate(1, 10, 10, 40, 20, kPlateA, false);
    Plate(2, 60, 40, 40, 20, kPlateB, true);
    Plate(3, 0, 80, 20, 20, kPlateB, false);
    bar->SetFixed(1, 1);
    MoveTo(70, 50);
    ASSERT_TRUE(Shown(2));
    RECT rect{};
    // The rectangle encloses the shown plates only: x 10 to 50 from plate 1 joined with 60 to 100
    // from plate 2, and y 10 to 60. The hidden plate 3 at (0, 80) would have made left 0 and
    // bottom 100.
    ASSERT_EQ(bar->GetRect(&rect), 1u);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 10);
    EXPECT_EQ(rect.right, 100);
    EXPECT_EQ(rect.bottom, 60);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(bar->GetSize(&w, &h));
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 50);
    EXPECT_EQ(Pixel(20, 20), kPlateA);

    bar->SetVisible(0);
    Frame();
    EXPECT_EQ(Pixel(20, 20), kMenuBackground);
    EXPECT_EQ(Diff(), "");
    bar->SetVisible(1);
    Frame();
    EXPECT_EQ(Pixel(70, 50), kPlateB);
    EXPECT_EQ(Diff(), "");
    // The bar may be gone after this, so the rest of the test reads pixels and does not touch the
    // pointer.
    manager->RemoveObject(1);
    Frame();
    EXPECT_EQ(Pixel(20, 20), kMenuBackground);
    EXPECT_EQ(Pixel(70, 50), kMenuBackground);
    EXPECT_EQ(Diff(), "");
}

TEST_F(MenuBarTest, TimesAreStoredOnlyAndInterfacesAnswer) {
    Plate(1, 10, 10, 40, 20, kPlateA, false);
    bar->SetFixed(1, 1);
    // Clears the dirty marks left by adding and fixing the plate, so the later check shows that
    // storing the times sets none.
    Frame();
    EXPECT_EQ(bar->SetFadeTime(300), 1u);
    EXPECT_EQ(bar->SetDelayTime(700), 1u);
    EXPECT_EQ(bar->GetFadeTime(), 300u);
    EXPECT_EQ(bar->GetDelayTime(), 700u);
    EXPECT_EQ(bar->IsDirty(), 0u);
    void* out = nullptr;
    EXPECT_EQ(bar->QueryInterface(15, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(bar));
    // The bar has no focus part to offer, so it refuses the id under which a slider hands out its
    // own.
    EXPECT_EQ(bar->QueryInterface(7, &out), E_NOINTERFACE);
    EXPECT_EQ(bar->QueryInterface(15, nullptr), E_POINTER);
    EXPECT_EQ(P(1).QueryInterface(6, &out), S_OK);
    // The bar's own id is not answered by its plates, although both are GUI objects.
    EXPECT_EQ(P(1).QueryInterface(15, &out), E_NOINTERFACE);
    EXPECT_EQ(bar->GetEffectRunner(), &runner);
    const interface_ptr<CImage> empty;
    const POINT at{0, 0};
    // An image is required: a plate without one is refused and not added.
    EXPECT_EQ(bar->AddPlate(4, &empty, &at, 0), 0u);
}

} // namespace
