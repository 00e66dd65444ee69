// CFocusManager: item and group records, the focus callbacks and the
// per-frame navigation.
#include "gui/focus/focus_manager.h"

#include <algorithm>
#include <set>

#include "gui/focus/focus_cursor.h"
#include "gui/focus/virtual_key_code.h"
#include "gui/object/focus_item.h"
#include "input/keys/virtual_keyboard.h"

namespace {

// One of the two callbacks an item is given: gained or lost for its number.
class CFocusManagerCallback : public IEffectCallback {
public:
    // The number is stored instead of the record, so the manager looks the item up at the moment
    // of the call and a removed one is simply not found.
    CFocusManagerCallback(CFocusManager* owner, std::int32_t number, bool gained)
        : m_owner(owner), m_number(number), m_gained(gained) {}

    // A null owner turns the call into nothing, because an item may hold its callbacks longer than
    // the manager keeps the record.
    void Invoke() override {
        if (m_owner == nullptr)
            return;
        if (m_gained)
            m_owner->OnGained(m_number);
        else
            m_owner->OnLost(m_number);
    }
    // The pointer arrives untyped, so a caller must pass a CFocusManager or null; Disown passes
    // null.
    void SetOwner(void* owner) override { m_owner = static_cast<CFocusManager*>(owner); }

private:
    CFocusManager* m_owner;
    std::int32_t m_number;
    bool m_gained;
};

// The left and top edges count, the right and bottom ones do not: with {10, 10, 20, 20} the point
// (10, 19) is inside and (20, 15) is not. A rectangle of zero width or height contains nothing.
bool RectContains(const RECT& rect, const POINT& point) {
    return rect.left <= point.x && point.x < rect.right && rect.top <= point.y && point.y < rect.bottom;
}

} // namespace

CFocusManager::CFocusManager(IFocusCursor* cursor, CVirtualKeyboard* keys) : m_cursor(cursor), m_keys(keys) {}

// Items can outlive the manager, so their callbacks are cut off before the records go.
CFocusManager::~CFocusManager() {
    for (auto& entry : m_items)
        Disown(entry.second);
}

void CFocusManager::Disown(ItemRecord& record) {
    if (record.gained)
        record.gained->SetOwner(nullptr);
    if (record.lost)
        record.lost->SetOwner(nullptr);
}

// The result points into a map node, which other insertions and removals do not move; m_current
// and the member lists of the groups rely on that. It ends with the removal of the item itself.
CFocusManager::ItemRecord* CFocusManager::FindItem(std::int32_t number) {
    auto it = m_items.find(number);
    return it == m_items.end() ? nullptr : &it->second;
}

CFocusManager::GroupRecord* CFocusManager::FindGroup(std::int64_t id) const {
    for (const smart_ptr<GroupRecord>& group : m_groups)
        if (group.GetPointer()->id == id)
            return group.GetPointer();
    return nullptr;
}

const CFocusManager::GroupRecord* CFocusManager::FindGroupRecord(std::int64_t id) const {
    return FindGroup(id);
}

CFocusManager::GroupRecord* CFocusManager::FindOrCreateGroup(std::int64_t id) {
    if (GroupRecord* group = FindGroup(id))
        return group;
    smart_ptr<GroupRecord> group(new GroupRecord());
    group->id = id;
    // Group 0, where new items land, starts disabled, so RefreshHover and the group choice in
    // Update pass over its items until SetGroupEnabled turns it on.
    group->enabled = id != 0 ? 1 : 0;
    GroupRecord* raw = group.GetPointer();
    m_groups.push_back(group);
    // The ascending order decides which group Update tries first and where StepGroup begins
    // without a current group. Sorting moves the smart pointers, not the records, so raw stays
    // valid.
    std::stable_sort(m_groups.begin(), m_groups.end(),
                     [](const smart_ptr<GroupRecord>& a, const smart_ptr<GroupRecord>& b) {
                         return a.GetPointer()->id < b.GetPointer()->id;
                     });
    return raw;
}

void CFocusManager::DeleteGroupRecord(GroupRecord* group) {
    auto it = std::find_if(m_groups.begin(), m_groups.end(),
                           [group](const smart_ptr<GroupRecord>& g) { return g.GetPointer() == group; });
    if (it != m_groups.end())
        m_groups.erase(it);
}

// The record must have left its old group already, since nothing here takes it out. The sort makes
// the lowest focusable number the first choice of Update.
void CFocusManager::JoinGroup(ItemRecord& record, GroupRecord& group) {
    record.group = group.id;
    group.members.push_back(&record);
    std::stable_sort(group.members.begin(), group.members.end(),
                     [](const ItemRecord* a, const ItemRecord* b) { return a->number < b->number; });
}

// The record keeps the old group id, so the caller must either join it to another group or erase
// it.
void CFocusManager::LeaveGroup(ItemRecord& record) {
    GroupRecord* group = FindGroup(record.group);
    if (group == nullptr)
        return;
    auto& members = group->members;
    members.erase(std::remove(members.begin(), members.end(), &record), members.end());
    // The enabled flag, rectangle, action and links go with the last member; a later join under
    // the same id starts from the defaults. Pointers to the group must not be used after this.
    if (members.empty())
        DeleteGroupRecord(group);
}

std::uint32_t CFocusManager::AddItem(std::int32_t number, CFocusItem* item) {
    if (item == nullptr)
        return 0;
    // This also disowns the callbacks of a replaced item, so that it can no longer report under
    // this number.
    RemoveItem(number);
    ItemRecord& record = m_items[number];
    record.number = number;
    record.item = item;
    record.gained = smart_ptr<IEffectCallback>(new CFocusManagerCallback(this, number, true));
    record.lost = smart_ptr<IEffectCallback>(new CFocusManagerCallback(this, number, false));
    item->SetFocusCallbacks(record.gained, record.lost);
    JoinGroup(record, *FindOrCreateGroup(0));
    // The removal above may have cleared the focus and the new item may arrive focused, so the
    // current item is derived afresh; the lowest focused number wins.
    m_current = nullptr;
    for (auto& entry : m_items) {
        if (entry.second.item->IsFocused() != 0) {
            m_current = &entry.second;
            break;
        }
    }
    return 1;
}

std::uint32_t CFocusManager::RemoveItem(std::int32_t number) {
    auto it = m_items.find(number);
    if (it == m_items.end())
        return 0;
    // The member list points at the record, so the group must let go of it before the erase.
    LeaveGroup(it->second);
    Disown(it->second);
    m_items.erase(it);
    m_current = nullptr;
    return 1;
}

// The settings of the groups are lost with them, while the move keys stay as set.
std::uint32_t CFocusManager::Clear() {
    for (auto& entry : m_items)
        Disown(entry.second);
    m_groups.clear();
    m_items.clear();
    m_current = nullptr;
    return 1;
}

std::uint32_t CFocusManager::SetFocus(std::int32_t number) {
    ItemRecord* record = FindItem(number);
    if (record == nullptr)
        return 0;
    if (record == m_current)
        return 1;
    // m_current is not written here: it changes when the item runs its gained callback, which
    // leads to OnGained.
    record->item->SetFocus(1);
    return 1;
}

std::uint32_t CFocusManager::RefreshHover() {
    // Numbers, not records: a hover may run actions that change the items.
    std::vector<std::int32_t> numbers;
    for (const smart_ptr<GroupRecord>& group : m_groups) {
        if (group.GetPointer()->enabled == 0)
            continue;
        for (const ItemRecord* member : group.GetPointer()->members)
            numbers.push_back(member->number);
    }
    // Each number is looked up again, so an item removed by an earlier hover is skipped.
    for (std::int32_t number : numbers)
        if (ItemRecord* record = FindItem(number))
            record->item->UpdateHover();
    return 1;
}

std::int32_t CFocusManager::GetFocusObject() {
    return m_current != nullptr ? m_current->number : -1;
}

CFocusItem* CFocusManager::GetItem(std::int32_t number) {
    ItemRecord* record = FindItem(number);
    return record != nullptr ? record->item : nullptr;
}

bool CFocusManager::IsFocusMousePushed() {
    return m_current != nullptr && m_current->item->IsMousePushed();
}

bool CFocusManager::IsFocusKeyPushed() {
    return m_current != nullptr && m_current->item->IsKeyPushed();
}

std::uint32_t CFocusManager::SetGroup(std::int64_t group, std::int32_t number) {
    ItemRecord* record = FindItem(number);
    if (record == nullptr)
        return 0;
    // Leaving and joining again would delete the group and its settings when this is its only
    // member.
    if (record->group == group)
        return 1;
    // LeaveGroup can delete only the old group, so the target, which has another id, outlives the
    // move.
    GroupRecord* target = FindOrCreateGroup(group);
    LeaveGroup(*record);
    JoinGroup(*record, *target);
    return 1;
}

std::uint32_t CFocusManager::RemoveFromGroup(std::int32_t number) {
    return SetGroup(0, number);
}

// Links of other groups to the deleted id are left in place; StepGroup answers with no group when
// it meets one.
std::uint32_t CFocusManager::DeleteGroup(std::int64_t group) {
    if (group == 0)
        return 0;
    GroupRecord* doomed = FindGroup(group);
    if (doomed == nullptr)
        return 0;
    // Creating group 0 may shift the entries of m_groups, but doomed points to the record itself
    // and stays valid.
    GroupRecord* zero = FindOrCreateGroup(0);
    for (ItemRecord* member : doomed->members) {
        member->group = 0;
        zero->members.push_back(member);
    }
    // One sort after the loop restores the order: members 1, 7 joined by 3, 5 become 1, 3, 5, 7.
    std::stable_sort(zero->members.begin(), zero->members.end(),
                     [](const ItemRecord* a, const ItemRecord* b) { return a->number < b->number; });
    DeleteGroupRecord(doomed);
    return 1;
}

// A group exists only while it has members, so items must be assigned before this and the other
// group setters can find it.
std::uint32_t CFocusManager::SetGroupEnabled(std::int64_t group, std::uint32_t flag) {
    GroupRecord* record = FindGroup(group);
    if (record == nullptr)
        return 0;
    record->enabled = flag;
    return 1;
}

// A new group has an empty rectangle and anyPosition off, so the cursor search in Update passes
// over it until this is called.
std::uint32_t CFocusManager::SetGroupRect(std::int64_t group, const RECT* rect) {
    GroupRecord* record = FindGroup(group);
    if (record == nullptr)
        return 0;
    record->anyPosition = rect == nullptr;
    record->rect = rect != nullptr ? *rect : RECT{0, 0, 0, 0};
    return 1;
}

std::uint32_t CFocusManager::SetGroupAction(std::int64_t group, const smart_ptr<IEffectCallback>& action) {
    GroupRecord* record = FindGroup(group);
    if (record == nullptr)
        return 0;
    record->action = action;
    return 1;
}

std::uint32_t CFocusManager::SetMoveKeys(std::int32_t left, std::int32_t right, std::int32_t up, std::int32_t down) {
    m_moveKeys[kLeft] = left;
    m_moveKeys[kRight] = right;
    m_moveKeys[kUp] = up;
    m_moveKeys[kDown] = down;
    return 1;
}

// The linked numbers are not checked here. Walk resolves them when a key is pushed, so links may
// be set before their targets are registered. Each link goes one way: a right link from 1 to 2
// gives 2 no left link.
std::uint32_t CFocusManager::SetMoveItem(std::int32_t number, std::int32_t left, std::int32_t right, std::int32_t up,
                                         std::int32_t down) {
    ItemRecord* record = FindItem(number);
    if (record == nullptr)
        return 0;
    record->links[kLeft] = left;
    record->links[kRight] = right;
    record->links[kUp] = up;
    record->links[kDown] = down;
    return 1;
}

// Links above 0 are followed when stepping. A negative one ends the step without a group, and 0
// ends it at the last group reached.
std::uint32_t CFocusManager::SetMoveGroup(std::int64_t group, std::int64_t previous, std::int64_t next) {
    GroupRecord* record = FindGroup(group);
    if (record == nullptr)
        return 0;
    record->previous = previous;
    record->next = next;
    return 1;
}

void CFocusManager::OnGained(std::int32_t number) {
    // An item that gains the focus again is not made to drop it first.
    if (m_current != nullptr && m_current->number != number)
        m_current->item->SetFocus(0);
    // Looked up only after the old item dropped the focus, since its lost callback can clear
    // m_current. It is set before the group action runs, so an action that asks for the focus
    // object gets the new number.
    m_current = FindItem(number);
    if (m_current == nullptr)
        return;
    if (GroupRecord* group = FindGroup(m_current->group); group != nullptr && group->action) {
        // A copy: the action may replace the group's action.
        const smart_ptr<IEffectCallback> action = group->action;
        // This runs on each gain, also when the focus moves between two members of the same group.
        action->Invoke();
    }
}

// The number is compared so that a late report from an item that is no longer current does not
// wipe out the new focus.
void CFocusManager::OnLost(std::int32_t number) {
    if (m_current != nullptr && m_current->number == number)
        m_current = nullptr;
}

bool CFocusManager::HasFocusableMember(const GroupRecord& group) const {
    return std::any_of(group.members.begin(), group.members.end(),
                       [](const ItemRecord* member) { return member->item->CanFocus(); });
}

// Negative codes are stopped before the cast, which would turn -1 into 4294967295.
bool CFocusManager::IsKeyPushed(std::int32_t code) const {
    return code >= 0 && m_keys != nullptr && m_keys->IsKeyPush(static_cast<std::uint32_t>(code));
}

// Follows the links in one direction past items that cannot take the focus: with 1 linked to 2 and
// 2 to 3, where 2 is unfocusable, the walk from 1 gives 3.
CFocusManager::ItemRecord* CFocusManager::Walk(ItemRecord* start, std::uint32_t direction) {
    // Items met twice end the walk: a chain of unfocusable items may circle.
    std::set<const ItemRecord*> seen;
    ItemRecord* position = start;
    for (;;) {
        const std::int32_t link = position->links[direction];
        if (link < 0)
            return nullptr;
        ItemRecord* next = FindItem(link);
        // The current item is never returned, so Update can tell a move by comparing the position
        // with m_current.
        if (next == nullptr || next == m_current || !seen.insert(next).second)
            return nullptr;
        position = next;
        if (position->item->CanFocus())
            return position;
    }
}

// Skips disabled groups and those without a focusable member: from 1, with links 1 to 2 to 3 and 2
// disabled, the step gives 3.
CFocusManager::GroupRecord* CFocusManager::StepGroup(GroupRecord* start, bool next) {
    GroupRecord* result = start;
    std::int64_t link = -1;
    if (start != nullptr)
        link = next ? start->next : start->previous;
    else if (!m_groups.empty())
        link = m_groups.front().GetPointer()->id;
    std::set<const GroupRecord*> seen;
    while (link > 0) {
        GroupRecord* group = FindGroup(link);
        if (group == nullptr)
            return nullptr;
        if (start == nullptr)
            start = group; // the first group met stands in for the missing start
        else if (group == start)
            return nullptr;
        if (!seen.insert(group).second)
            return nullptr; // a circle that does not pass the start
        result = group;
        if (group->enabled != 0 && HasFocusableMember(*group))
            return group;
        link = next ? group->next : group->previous;
    }
    // A final link of 0 gives the last group met, even a disabled one, or the start itself when
    // its own link is 0. Update therefore tests the enabled flag again.
    return link < 0 ? nullptr : result;
}

void CFocusManager::FocusFromNavigation(std::int32_t number) {
    if (m_current != nullptr)
        m_current->item->SetFocus(0);
    // Looked up again: the lost handling may have changed the items.
    ItemRecord* record = FindItem(number);
    if (record == nullptr || !record->item->CanFocus())
        return;
    // Taken out of the record because the gained handling started by SetFocus may change the
    // records.
    CFocusItem* item = record->item;
    item->SetFocus(1);
    POINT point{0, 0};
    if (item->GetFocusPoint(&point.x, &point.y) && m_cursor != nullptr)
        m_cursor->SetPosition(&point);
}

std::uint32_t CFocusManager::Update() {
    if (m_items.empty())
        return 1;
    bool anyMoveKey = false;
    if (m_current != nullptr) {
        ItemRecord* position = m_current;
        // Pushed directions are chained in enum order: right from 1 to 2, then down from 2 to 5,
        // focuses 5. A failed walk puts the position back at the current item.
        for (std::uint32_t direction = kLeft; direction <= kDown; ++direction) {
            if (!IsKeyPushed(m_moveKeys[direction]))
                continue;
            anyMoveKey = true;
            ItemRecord* reached = Walk(position, direction);
            position = reached != nullptr ? reached : m_current;
        }
        if (position != m_current) {
            FocusFromNavigation(position->number);
            return 1;
        }
        // A move key without a usable link ends the frame here, so it cannot jump to another group
        // while an item has the focus.
        if (anyMoveKey)
            return 1;
    }

    GroupRecord* currentGroup = m_current != nullptr ? FindGroup(m_current->group) : nullptr;
    GroupRecord* group = nullptr;
    bool keyUsed = false;
    if (m_keys != nullptr) {
        if (IsKeyPushed(VirtualKeyCode::TabNext)) {
            group = StepGroup(currentGroup, true);
            keyUsed = true;
        }
        // With both Tab actions pushed, the result of this one replaces the other, even when it
        // finds no group.
        if (IsKeyPushed(VirtualKeyCode::TabPrev)) {
            group = StepGroup(currentGroup, false);
            keyUsed = true;
        }
    }

    POINT cursor{0, 0};
    const bool haveCursor = m_cursor != nullptr && m_cursor->GetPosition(&cursor) != 0;
    if (group == nullptr) {
        // A pushed move key has already returned above if an item was current, so the move keys
        // count here while nothing has the focus.
        if (!keyUsed)
            keyUsed = std::any_of(std::begin(m_moveKeys), std::end(m_moveKeys),
                                  [this](std::int32_t code) { return IsKeyPushed(code); });
        if (!keyUsed)
            return 1;
        // A Tab step that found nothing also comes here. The first match in ascending id wins when
        // rectangles overlap.
        for (const smart_ptr<GroupRecord>& candidate : m_groups) {
            const GroupRecord& g = *candidate.GetPointer();
            if (g.enabled == 0 || !HasFocusableMember(g))
                continue;
            if (g.anyPosition || (haveCursor && RectContains(g.rect, cursor))) {
                group = candidate.GetPointer();
                break;
            }
        }
        if (group == nullptr)
            return 1;
    }

    if (group->enabled == 0)
        return 1;
    for (const ItemRecord* member : group->members) {
        if (member->item->CanFocus()) {
            FocusFromNavigation(member->number);
            // The loop must stop here, since the focus callbacks may have changed the member list
            // it runs over.
            break;
        }
    }
    return 1;
}
