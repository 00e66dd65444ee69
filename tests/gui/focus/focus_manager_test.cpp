// CFocusManager: registration, link walks, group steps, the cursor rule and
// the callbacks that outlive it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/focus/focus_manager.h"
#include "gui/object/focus_item.h"
#include "tests/gui/gui_test_input.h"

namespace {

// An item whose answers a test can set and whose calls it can count. The base class still does the
// real focus work, so the callbacks into the manager run as they do for other items.
class CFocusTestItem : public CFocusItem {
public:
    std::uint32_t SetFocus(std::uint32_t flag) override {
        ++setFocusCalls;
        // The call must go on to the base class: it keeps the flag that IsFocused reads, and the
        // manager learns of direct calls through it.
        return CFocusItem::SetFocus(flag);
    }
    bool GetFocusPoint(std::int32_t* x, std::int32_t* y) override {
        // Without a point the outputs stay untouched and the manager has nowhere to move the
        // cursor.
        if (!hasPoint)
            return false;
        *x = 70;
        *y = 80;
        return true;
    }
    std::uint32_t UpdateHover() override {
        ++hovers;
        return 1;
    }
    bool CanFocus() override {
        // Counted so that a test can prove the question was not asked at all, as in a direct
        // SetFocus on the manager.
        ++canFocusAsked;
        return canFocus;
    }
    // Both push questions are answered with true, so a false from the manager can only mean that
    // it has no focused item to ask.
    bool IsMousePushed() override { return true; }
    bool IsKeyPushed() override { return true; }

    bool canFocus = true;
    bool hasPoint = false;
    int setFocusCalls = 0;
    int hovers = 0;
    int canFocusAsked = 0;
};

// The manager is declared last and so destroyed first, while the items, the cursor and the keys it
// points to still exist.
class FocusManagerTest : public ::testing::Test {
protected:
    FocusManagerTest() : manager(&cursor, &input.keys) {}

    // Creates and registers an item the first time its number is used, and afterwards returns the
    // same one. The map owns the items and the manager holds plain pointers, so a test that
    // empties the map must call manager.Clear() first.
    CFocusTestItem& Item(std::int32_t number) {
        auto& slot = items[number];
        if (!slot) {
            slot = std::make_unique<CFocusTestItem>();
            manager.AddItem(number, slot.get());
        }
        return *slot;
    }
    void Arrows() { manager.SetMoveKeys(5, 6, 3, 4); }
    // One frame with these keys pushed.
    void Push(std::initializer_list<std::uint8_t> pushed) {
        for (std::uint8_t key : pushed)
            input.Key(key, true);
        // Update must run after this frame and before the keys are let go, or it would not see
        // them as pushed. The second frame below takes in the release, so the next Push of the
        // same key counts as a new one.
        input.Frame();
        manager.Update();
        for (std::uint8_t key : pushed)
            input.Key(key, false);
        input.Frame();
    }

    GuiTestInput input;
    CGuiTestCursor cursor;
    std::map<std::int32_t, std::unique_ptr<CFocusTestItem>> items;
    CFocusManager manager;
};

TEST_F(FocusManagerTest, RegistrationAndDirectFocus) {
    // A null item is refused with 0 and takes up no number.
    EXPECT_EQ(manager.AddItem(1, nullptr), 0u);
    Item(3);
    Item(1);
    EXPECT_EQ(manager.GetFocusObject(), -1);
    EXPECT_FALSE(manager.IsFocusMousePushed());
    EXPECT_FALSE(manager.IsFocusKeyPushed());
    // An unknown number is refused too, and the focus stays as it was.
    EXPECT_EQ(manager.SetFocus(7), 0u);

    items[3]->canFocus = false;
    EXPECT_EQ(manager.SetFocus(3), 1u);
    EXPECT_EQ(manager.GetFocusObject(), 3) << "the item's ability is not asked";
    EXPECT_EQ(items[3]->canFocusAsked, 0);
    EXPECT_TRUE(manager.IsFocusMousePushed());
    // Remembered to show that a repeated request returns 1 without calling the item again.
    const int calls = items[3]->setFocusCalls;
    EXPECT_EQ(manager.SetFocus(3), 1u);
    EXPECT_EQ(items[3]->setFocusCalls, calls) << "already the current focus";

    manager.SetFocus(1);
    EXPECT_EQ(manager.GetFocusObject(), 1);
    EXPECT_EQ(items[3]->IsFocused(), 0u) << "the old focus is dropped";
    EXPECT_EQ(manager.GetItem(1), items[1].get());
    EXPECT_EQ(manager.GetItem(2), nullptr);

    // A new registration picks the first focused item in number order.
    CFocusTestItem extra;
    // The item is focused before the manager knows it, while item 1 still holds the focus. After
    // registration both are focused, and 0 wins because it comes before 1.
    extra.SetFocus(1);
    manager.AddItem(0, &extra);
    EXPECT_EQ(manager.GetFocusObject(), 0);

    // Removing any item leaves no current focus; the removed one keeps its flag.
    EXPECT_EQ(manager.RemoveItem(3), 1u);
    EXPECT_EQ(manager.GetFocusObject(), -1);
    EXPECT_EQ(manager.RemoveItem(3), 0u);
    // Also takes the manager's pointer to extra away before extra, a local of this test, is
    // destroyed.
    manager.RemoveItem(0);
    EXPECT_EQ(extra.IsFocused(), 1u);
}

// An item that takes the focus it already holds (a hover seen twice) keeps
// it: the manager does not first make it drop the focus, which would leave
// the item unfocused while the manager still names it. The group's action
// runs again, as on every gain.
TEST_F(FocusManagerTest, RegainingTheFocusKeepsIt) {
    CFocusTestItem& item = Item(4);
    int actions = 0;
    // The group number comes first, then the item. The group is created by this call, which has to
    // come before SetGroupAction.
    manager.SetGroup(9, 4);
    manager.SetGroupAction(9, MakeGuiTestCounter(&actions));
    manager.SetFocus(4);
    ASSERT_EQ(manager.GetFocusObject(), 4);
    const int calls = item.setFocusCalls;
    // Called on the item, not on the manager, so the manager hears of it through the item's
    // callback. This is the second gain after SetFocus(4), hence two runs of the action.
    item.SetFocus(1);
    EXPECT_EQ(item.setFocusCalls, calls + 1) << "no drop in between";
    EXPECT_EQ(item.IsFocused(), 1u);
    EXPECT_EQ(manager.GetFocusObject(), 4);
    EXPECT_EQ(actions, 2);
}

TEST_F(FocusManagerTest, MoveKeysStartUnset) {
    Item(1);
    Item(2);
    // After the item's own number come its left, right, up and down neighbours; -1 means no link.
    manager.SetMoveItem(1, -1, 2, -1, -1);
    manager.SetFocus(1);
    Push({GuiTestKey::Right});
    EXPECT_EQ(manager.GetFocusObject(), 1) << "no move key until the script sets them";
    Arrows();
    Push({GuiTestKey::Right});
    EXPECT_EQ(manager.GetFocusObject(), 2);
    // Links can be set just for registered items; number 9 is unknown.
    EXPECT_EQ(manager.SetMoveItem(9, 1, 1, 1, 1), 0u);
}

// One walk: which items refuse the focus, how the items are linked, the keys pushed together in
// one frame, and the number that must hold the focus afterwards. The walk starts at item 1.
struct WalkCase {
    const char* name;
    std::vector<std::int32_t> unfocusable;
    // number -> left, right, up, down
    std::map<std::int32_t, std::vector<std::int32_t>> links;
    std::vector<std::uint8_t> keys;
    std::int32_t expected;
};

TEST_F(FocusManagerTest, LinkWalks) {
    using K = std::vector<std::uint8_t>;
    // A walk follows one direction past items that refuse the focus until one accepts. With two
    // keys the second walk starts where the first ended, and the focus moves only if both succeed.
    // For "left is walked before right", 1 goes left to 3 and from there right to 2. In the circle
    // 2 and 3 refuse and point to each other, so the walk must give up and leave the focus at 1.
    const std::vector<WalkCase> cases = {
        {"plain right link", {}, {{1, {-1, 2, -1, -1}}}, K{GuiTestKey::Right}, 2},
        {"through an unfocusable item", {2}, {{1, {-1, 2, -1, -1}}, {2, {-1, 3, -1, -1}}}, K{GuiTestKey::Right}, 3},
        {"chain back to the focused item", {2}, {{1, {-1, 2, -1, -1}}, {2, {-1, 1, -1, -1}}}, K{GuiTestKey::Right}, 1},
        {"link to an unknown number", {}, {{1, {-1, 9, -1, -1}}}, K{GuiTestKey::Right}, 1},
        {"two keys chain", {}, {{1, {-1, 2, -1, -1}}, {2, {-1, -1, -1, 3}}}, K{GuiTestKey::Right, GuiTestKey::Down}, 3},
        {"failed second walk cancels the first", {}, {{1, {-1, 2, -1, -1}}}, K{GuiTestKey::Right, GuiTestKey::Down}, 1},
        {"left is walked before right",
         {},
         {{1, {3, 2, -1, -1}}, {3, {-1, 2, -1, -1}}},
         K{GuiTestKey::Right, GuiTestKey::Left},
         2},
        {"circle of unfocusable items ends",
         {2, 3},
         {{1, {-1, 2, -1, -1}}, {2, {-1, 3, -1, -1}}, {3, {-1, 2, -1, -1}}},
         K{GuiTestKey::Right},
         1},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear comes before the items are destroyed, because the manager still holds pointers to
        // them.
        manager.Clear();
        items.clear();
        for (std::int32_t n = 1; n <= 3; ++n)
            Item(n);
        for (std::int32_t n : c.unfocusable)
            items[n]->canFocus = false;
        for (const auto& [number, l] : c.links)
            manager.SetMoveItem(number, l[0], l[1], l[2], l[3]);
        Arrows();
        manager.SetFocus(1);
        // The same steps as in Push, which takes a braced list and not the vector stored in the
        // case.
        for (std::uint8_t key : c.keys)
            input.Key(key, true);
        input.Frame();
        manager.Update();
        for (std::uint8_t key : c.keys)
            input.Key(key, false);
        input.Frame();
        EXPECT_EQ(manager.GetFocusObject(), c.expected);
        // The item's own flag must agree with the manager: item 1 is focused exactly when it is
        // the expected one.
        EXPECT_EQ(items[1]->IsFocused() != 0, c.expected == 1);
    }
}

TEST_F(FocusManagerTest, FocusPointMovesTheCursor) {
    Item(1);
    Item(2).hasPoint = true;
    manager.SetMoveItem(1, -1, 2, -1, -1);
    Arrows();
    manager.SetFocus(1);
    Push({GuiTestKey::Right});
    // One move in total: item 1 has no point, so giving it the focus directly did not move the
    // cursor.
    EXPECT_EQ(cursor.moves, 1);
    EXPECT_EQ(cursor.position.x, 70);
    EXPECT_EQ(cursor.position.y, 80);
}

TEST_F(FocusManagerTest, GroupsAndTheCursorRule) {
    Item(1);
    Item(2);
    Item(3);
    Arrows();
    // Group 0 is disabled: no Tab or cursor rule reaches its members.
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), -1);

    // Setting an item's group creates the group if needed. An unknown item, or a rectangle for a
    // group that does not exist, is refused with 0.
    ASSERT_EQ(manager.SetGroup(5, 2), 1u);
    ASSERT_EQ(manager.SetGroup(5, 3), 1u);
    EXPECT_EQ(manager.SetGroup(5, 9), 0u);
    EXPECT_EQ(manager.SetGroupRect(6, nullptr), 0u);
    // A new group's empty rectangle matches no cursor position.
    Push({GuiTestKey::Down});
    EXPECT_EQ(manager.GetFocusObject(), -1);
    // The left and top edges belong to the rectangle, the right and bottom ones do not: x = 20
    // misses, while (19, 19) is still inside.
    const RECT area{10, 10, 20, 20};
    manager.SetGroupRect(5, &area);
    cursor.position = POINT{20, 15};
    Push({GuiTestKey::Down});
    EXPECT_EQ(manager.GetFocusObject(), -1) << "right edge excluded";
    cursor.position = POINT{19, 19};
    Push({GuiTestKey::Down});
    // Nothing was focused, so the arrow had no links to follow and the cursor rule chose item 2,
    // the first member of the group under the cursor.
    EXPECT_EQ(manager.GetFocusObject(), 2);

    // Without a key nothing happens.
    manager.Clear();
    items.clear();
    Item(1);
    // The only item leaves group 0, which disappears with its last member. Group 4 is then the
    // lowest one.
    manager.SetGroup(4, 1);
    manager.SetGroupRect(4, nullptr);
    input.Frame();
    manager.Update();
    EXPECT_EQ(manager.GetFocusObject(), -1);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 1) << "lowest id positive: the step starts there";

    // A reset rectangle (empty, not null) matches nothing again.
    const RECT empty{0, 0, 0, 0};
    manager.SetGroupRect(4, &empty);
    // Drops the focus first, so that the arrow key falls back to the cursor rule instead of
    // following links.
    items[1]->SetFocus(0);
    Push({GuiTestKey::Down});
    EXPECT_EQ(manager.GetFocusObject(), -1);
}

TEST_F(FocusManagerTest, TabSteps) {
    for (std::int32_t n = 1; n <= 5; ++n)
        Item(n);
    manager.SetGroup(1, 1);
    manager.SetGroup(1, 2);
    manager.SetGroup(2, 3);
    // Item 5 is there to keep group 0 alive, which the first Tab below depends on.
    manager.SetGroup(3, 4); // item 5 stays in group 0
    // After the group come its previous and next group. Tab therefore runs 1, 2, 3 and back to 1,
    // and Q runs the other way.
    manager.SetMoveGroup(1, 3, 2);
    manager.SetMoveGroup(2, 1, 3);
    manager.SetMoveGroup(3, 2, 1);

    // Nothing focused while group 0 exists: the step gives none, the cursor
    // rule decides, and no group has a matching rectangle.
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), -1);

    manager.SetFocus(2);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 3);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 4);
    Push({GuiTestKey::Tab});
    // Coming back to group 1 gives its first focusable member, item 1, not item 2 from which the
    // round began.
    EXPECT_EQ(manager.GetFocusObject(), 1);
    Push({GuiTestKey::Q});
    EXPECT_EQ(manager.GetFocusObject(), 4);
    // Both pushed: TabPrev's result wins.
    Push({GuiTestKey::Tab, GuiTestKey::Q});
    // From group 3, Tab alone would lead to group 1 and item 1, while Q leads to group 2 and item
    // 3.
    EXPECT_EQ(manager.GetFocusObject(), 3);

    // A disabled group and a group of unfocusable members are passed over.
    manager.SetGroupEnabled(1, 0);
    items[4]->canFocus = false;
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 3) << "3 -> 1 (disabled) -> 2 (start): none";
    // The same path now succeeds: group 3 is still passed over because item 4 refuses, and group 1
    // accepts with item 1.
    manager.SetGroupEnabled(1, 1);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 1);

    // Next link 0: the first focusable member of the same group.
    manager.SetMoveGroup(1, -1, 0);
    // Starting from item 2 makes the step visible, since the first focusable member is item 1.
    manager.SetFocus(2);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 1);
    // Next link -1: the cursor rule, which nothing matches.
    manager.SetMoveGroup(1, -1, -1);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 1);
    // A step that finds nothing must not drop the focus on the way.
    EXPECT_EQ(items[1]->IsFocused(), 1u);
}

// Group links can form a circle that does not contain the starting group, so coming back to the
// start is not enough to end the search. A search that checked nothing else would hang here.
TEST_F(FocusManagerTest, GroupCyclesEnd) {
    for (std::int32_t n = 1; n <= 3; ++n)
        Item(n);
    manager.SetGroup(1, 1);
    manager.SetGroup(2, 2);
    manager.SetGroup(3, 3);
    items[1]->canFocus = false;
    items[2]->canFocus = false;
    // 3 -> 1 -> 2 -> 1 ...: never back at 3.
    manager.SetMoveGroup(3, -1, 1);
    manager.SetMoveGroup(1, -1, 2);
    manager.SetMoveGroup(2, -1, 1);
    manager.SetFocus(3);
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), 3);
    // The same circle with nothing focused and group 0 gone.
    items[3]->SetFocus(0);
    // Item 3 joins group 1, which leaves group 3 without members. Groups 1 and 2 remain, pointing
    // to each other, and once item 3 refuses as well nobody in them can take the focus.
    manager.SetGroup(1, 3);
    manager.SetMoveGroup(1, -1, 2);
    items[3]->canFocus = false;
    Push({GuiTestKey::Tab});
    EXPECT_EQ(manager.GetFocusObject(), -1);
}

TEST_F(FocusManagerTest, DeleteGroupAndActions) {
    Item(1);
    Item(2);
    Item(3);
    // Group 0, which takes in the members of deleted groups, cannot be deleted itself; an unknown
    // group gives 0 as well.
    EXPECT_EQ(manager.DeleteGroup(0), 0u);
    EXPECT_EQ(manager.DeleteGroup(8), 0u);
    // Item 3 is added before item 1 on purpose for the order check further down.
    manager.SetGroup(7, 3);
    manager.SetGroup(7, 1);
    manager.SetMoveItem(1, 4, 5, 6, 7);
    int runs = 0;
    // An action needs an existing group; number 9 has none, and its counter never runs.
    EXPECT_EQ(manager.SetGroupAction(9, MakeGuiTestCounter(&runs)), 0u);
    manager.SetGroupAction(7, MakeGuiTestCounter(&runs));
    manager.SetFocus(1);
    manager.SetFocus(3);
    // Item 2 is outside group 7, so this change adds no run: the two counted are the gains of
    // items 1 and 3.
    manager.SetFocus(2);
    EXPECT_EQ(runs, 2) << "each time a member gains the focus, also inside the group";
    items[1]->SetFocus(1);
    EXPECT_EQ(runs, 3);

    // Now group 7 holds all three items and group 0 has none left. Deleting group 7 must therefore
    // bring group 0 back.
    manager.SetGroup(7, 2);
    EXPECT_EQ(manager.DeleteGroup(7), 1u);
    EXPECT_EQ(manager.FindGroupRecord(7), nullptr);
    const auto* zero = manager.FindGroupRecord(0);
    ASSERT_NE(zero, nullptr);
    ASSERT_EQ(zero->members.size(), 3u);
    // The members are in number order, although they joined group 7 as 3, 1, 2.
    EXPECT_EQ(zero->members[0]->number, 1);
    EXPECT_EQ(zero->members[2]->number, 3);
    // Index 1 is the right link, set to 5 above. Changing groups touches membership, not the links
    // between items.
    EXPECT_EQ(zero->members[0]->links[1], 5) << "links are kept";

    // A group left without members goes.
    manager.SetGroup(4, 2);
    manager.RemoveFromGroup(2);
    EXPECT_EQ(manager.FindGroupRecord(4), nullptr);
    manager.Clear();
    // Clear leaves no group at all, not even group 0.
    EXPECT_EQ(manager.GetGroupCount(), 0u);
}

TEST_F(FocusManagerTest, RefreshHoverAsksEnabledGroups) {
    Item(1);
    Item(2);
    // A group made this way starts enabled, so item 2 is asked, while item 1 stays behind in group
    // 0.
    manager.SetGroup(3, 2);
    manager.RefreshHover();
    EXPECT_EQ(items[1]->hovers, 0) << "group 0 is disabled";
    EXPECT_EQ(items[2]->hovers, 1);
}

// Focus callbacks are kept by the items, which may live longer than the manager, so a call made
// later must find out that the manager is gone. Both items are declared outside the inner block
// for this.
TEST(FocusManagerLifetime, CallbacksOutliveTheManager) {
    CFocusTestItem kept;
    CFocusTestItem removed;
    {
        // Works without a cursor and without keys; the Update below must get by with neither.
        CFocusManager manager(nullptr, nullptr);
        manager.AddItem(1, &kept);
        manager.AddItem(2, &removed);
        manager.RemoveItem(2);
        removed.SetFocus(1);
        EXPECT_EQ(manager.GetFocusObject(), -1) << "a removed item no longer reaches the manager";
        manager.Update();
    }
    // The manager is gone; its callbacks must not reach it.
    kept.SetFocus(1);
    kept.SetFocus(0);
    removed.SetFocus(0);
    // The item's own flag still follows the calls when no manager is listening.
    EXPECT_EQ(kept.IsFocused(), 0u);
}

} // namespace
