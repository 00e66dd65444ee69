#pragma once
// IFocusManager and CFocusManager: the scene's focusable GUI objects under
// their script numbers, sorted into focus groups, and the per-frame choice
// of the focused object from the move keys, the Tab actions and the cursor.
// Navigation follows explicit links only; hovering is decided by the
// objects, which report back through the two callbacks each one is given.
//
// Game thread only. Items are borrowed: their owners remove them before
// they go.

#include <cstdint>
#include <map>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "image/effects/effect_callback.h"
#include "platform/types.h"

class CFocusItem;
class CVirtualKeyboard;
class IFocusCursor;

class IFocusManager {
public:
    virtual ~IFocusManager() = default;
    // 0 for a null item. Replaces an item of that number; the item joins
    // group 0 without links.
    virtual std::uint32_t AddItem(std::int32_t number, CFocusItem* item) = 0;
    // 0 when not registered. The current focus becomes none, whichever item
    // went.
    virtual std::uint32_t RemoveItem(std::int32_t number) = 0;
    virtual std::uint32_t Clear() = 0;
    // 0 when not registered; the item's ability to take the focus is not asked.
    virtual std::uint32_t SetFocus(std::int32_t number) = 0;
    virtual std::uint32_t RefreshHover() = 0;
    // -1 when nothing has the focus.
    virtual std::int32_t GetFocusObject() = 0;
    virtual CFocusItem* GetItem(std::int32_t number) = 0;
    virtual bool IsFocusMousePushed() = 0;
    virtual bool IsFocusKeyPushed() = 0;
    virtual std::uint32_t SetGroup(std::int64_t group, std::int32_t number) = 0;
    virtual std::uint32_t RemoveFromGroup(std::int32_t number) = 0;
    // 0 for group 0 or a missing group; the members join group 0.
    virtual std::uint32_t DeleteGroup(std::int64_t group) = 0;
    virtual std::uint32_t SetGroupEnabled(std::int64_t group, std::uint32_t flag) = 0;
    // Null: any cursor position; an empty rectangle matches none.
    virtual std::uint32_t SetGroupRect(std::int64_t group, const RECT* rect) = 0;
    virtual std::uint32_t SetGroupAction(std::int64_t group, const smart_ptr<IEffectCallback>& action) = 0;
    // Action codes; negative: none.
    virtual std::uint32_t SetMoveKeys(std::int32_t left, std::int32_t right, std::int32_t up, std::int32_t down) = 0;
    // Item numbers; -1: none.
    virtual std::uint32_t SetMoveItem(std::int32_t number, std::int32_t left, std::int32_t right, std::int32_t up,
                                      std::int32_t down) = 0;
    virtual std::uint32_t SetMoveGroup(std::int64_t group, std::int64_t previous, std::int64_t next) = 0;
    virtual std::uint32_t Update() = 0;
};

class CFocusManager : public IFocusManager {
public:
    enum Direction : std::uint32_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };

    struct ItemRecord {
        std::int32_t number = 0;
        std::int64_t group = 0;
        std::int32_t links[4] = {-1, -1, -1, -1}; // left, right, up, down
        CFocusItem* item = nullptr;
        // The callbacks the item was given, kept to disown them when it leaves.
        smart_ptr<IEffectCallback> gained;
        smart_ptr<IEffectCallback> lost;
    };

    struct GroupRecord {
        std::int64_t id = 0;
        std::int64_t previous = -1;
        std::int64_t next = -1;
        std::uint32_t enabled = 0;
        // anyPosition: no rectangle, every cursor position matches.
        bool anyPosition = false;
        RECT rect{0, 0, 0, 0};
        smart_ptr<IEffectCallback> action;
        std::vector<ItemRecord*> members; // ascending number
    };

    // Both borrowed; either may be null (no cursor: only groups without a
    // rectangle match; no key device: no key takes part).
    CFocusManager(IFocusCursor* cursor, CVirtualKeyboard* keys);
    CFocusManager(const CFocusManager&) = delete;
    CFocusManager& operator=(const CFocusManager&) = delete;
    ~CFocusManager() override;

    std::uint32_t AddItem(std::int32_t number, CFocusItem* item) override;
    std::uint32_t RemoveItem(std::int32_t number) override;
    std::uint32_t Clear() override;
    std::uint32_t SetFocus(std::int32_t number) override;
    std::uint32_t RefreshHover() override;
    std::int32_t GetFocusObject() override;
    CFocusItem* GetItem(std::int32_t number) override;
    bool IsFocusMousePushed() override;
    bool IsFocusKeyPushed() override;
    std::uint32_t SetGroup(std::int64_t group, std::int32_t number) override;
    std::uint32_t RemoveFromGroup(std::int32_t number) override;
    std::uint32_t DeleteGroup(std::int64_t group) override;
    std::uint32_t SetGroupEnabled(std::int64_t group, std::uint32_t flag) override;
    std::uint32_t SetGroupRect(std::int64_t group, const RECT* rect) override;
    std::uint32_t SetGroupAction(std::int64_t group, const smart_ptr<IEffectCallback>& action) override;
    std::uint32_t SetMoveKeys(std::int32_t left, std::int32_t right, std::int32_t up, std::int32_t down) override;
    std::uint32_t SetMoveItem(std::int32_t number, std::int32_t left, std::int32_t right, std::int32_t up,
                              std::int32_t down) override;
    std::uint32_t SetMoveGroup(std::int64_t group, std::int64_t previous, std::int64_t next) override;
    std::uint32_t Update() override;

    // What the items' callbacks run.
    void OnGained(std::int32_t number);
    void OnLost(std::int32_t number);

    // For inspection: the group with that id, null when there is none.
    const GroupRecord* FindGroupRecord(std::int64_t id) const;
    std::size_t GetGroupCount() const { return m_groups.size(); }

private:
    ItemRecord* FindItem(std::int32_t number);
    GroupRecord* FindGroup(std::int64_t id) const;
    GroupRecord* FindOrCreateGroup(std::int64_t id);
    void DeleteGroupRecord(GroupRecord* group);
    void JoinGroup(ItemRecord& record, GroupRecord& group);
    // Leaves its group; a group left empty is deleted.
    void LeaveGroup(ItemRecord& record);
    static void Disown(ItemRecord& record);
    bool HasFocusableMember(const GroupRecord& group) const;
    bool IsKeyPushed(std::int32_t code) const;
    // The link walk; null when it fails.
    ItemRecord* Walk(ItemRecord* start, std::uint32_t direction);
    // The group step; null for none.
    GroupRecord* StepGroup(GroupRecord* start, bool next);
    void FocusFromNavigation(std::int32_t number);

    IFocusCursor* m_cursor;
    CVirtualKeyboard* m_keys;
    std::int32_t m_moveKeys[4] = {-1, -1, -1, -1};
    ItemRecord* m_current = nullptr;
    std::map<std::int32_t, ItemRecord> m_items;
    std::vector<smart_ptr<GroupRecord>> m_groups; // ascending id
};
