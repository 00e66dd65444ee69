// CGuiObjectManager: the object records, focus groups, help items and the
// manager's update, draw and dirty rectangles.
#include "gui/manager/gui_object_manager.h"

#include <algorithm>

#include "core/math/wrapping_math.h"
#include "gui/focus/focus_manager.h"
#include "gui/manager/help_item_presenter.h"
#include "gui/object/focus_item.h"
#include "scene/effects/effect_runner.h"

// Holds numbered GUI objects and runs them as one object. Each record in m_objects ties a number
// to its object, its focus part and its group, while m_groupCounts holds how many records sit in
// each group. An update runs the objects and then the help items, a report gathers their
// rectangles in m_dirtyRects, and a draw paints them and empties that set. Removal withdraws an
// object from the focus manager, the effect runner and the help items before its record goes. The
// focus manager and the runner may be null, so each use of them is checked first.
CGuiObjectManager::CGuiObjectManager(IFocusManager* focusManager, CEffectRunner* runner)
    : m_focusManager(focusManager), m_runner(runner),
      m_helpItems(new CHelpItemPresenter(runner != nullptr ? runner->GetTimer() : nullptr)) {}

// The objects go while m_helpItems is still held, because RemoveAllObjects calls the presenter to
// clear its items.
CGuiObjectManager::~CGuiObjectManager() {
    RemoveAllObjects();
    m_helpItems.Release();
}

GuiObjectRecord* CGuiObjectManager::FindRecord(std::uint32_t number) {
    for (GuiObjectRecord& record : m_objects)
        if (record.number == number)
            return &record;
    return nullptr;
}

// The map creates a missing group with a count of 0, so the first reference makes it 1.
void CGuiObjectManager::AddGroupReference(std::int32_t group) {
    ++m_groupCounts[group];
}

// The entry is erased with its last reference rather than left at 0, since SetActive switches
// every group that has an entry. A group without an entry is ignored, which lets RemoveObject pass
// the group of an ungrouped record unchecked.
void CGuiObjectManager::ReleaseGroupReference(std::int32_t group) {
    auto it = m_groupCounts.find(group);
    if (it == m_groupCounts.end())
        return;
    if (it->second > 1)
        --it->second;
    else
        m_groupCounts.erase(it);
}

// Both areas are queued because the old one still shows the object's last picture. An object that
// reports no rectangle adds nothing for its present place.
void CGuiObjectManager::QueueObjectRects(CGuiObject* object) {
    if (const RECT* previous = object->GetPreviousRect())
        m_dirtyRects.Add(previous);
    RECT rect;
    if (object->GetRect(&rect) != 0)
        m_dirtyRects.Add(&rect);
}

// A number names at most one record, so a previous holder is removed completely first, with its
// help item, effects and group. The new record starts at group -1, and the caller has to call
// SetFocusGroup again after a replacement.
std::uint32_t CGuiObjectManager::AddObject(std::uint32_t number, const smart_ptr<CGuiObject>& object) {
    if (object.IsEmpty())
        return 0;
    RemoveObject(number);
    GuiObjectRecord record;
    record.number = number;
    record.object = object;
    void* part = nullptr;
    // A focus part is optional. An object without one is still updated and drawn, but AddHelpItem
    // refuses it.
    if (object->QueryInterface(InterfaceId::FocusItem, &part) == S_OK && part != nullptr) {
        record.focusPart = static_cast<CFocusItem*>(part);
        if (m_focusManager != nullptr)
            m_focusManager->AddItem(static_cast<std::int32_t>(number), record.focusPart);
    }
    m_objects.push_back(std::move(record));
    return 1;
}

std::uint32_t CGuiObjectManager::RemoveObject(std::uint32_t number) {
    auto it = std::find_if(m_objects.begin(), m_objects.end(),
                           [number](const GuiObjectRecord& r) { return r.number == number; });
    if (it == m_objects.end())
        return 1;
    // Kept alive until the record is gone: the focus manager and the runner
    // let go of it first.
    const smart_ptr<CGuiObject> object = it->object;
    CGuiObject* raw = object.GetPointer();
    // The rectangles must be taken while the object is still held; afterwards nothing here would
    // know which area to repaint.
    QueueObjectRects(raw);
    if (m_focusManager != nullptr)
        m_focusManager->RemoveItem(static_cast<std::int32_t>(number));
    if (m_runner != nullptr)
        m_runner->RemoveByTarget(static_cast<IDrawable*>(raw));
    // A help item holds its own reference to the object, so leaving it in place would keep the
    // object alive after its removal.
    m_helpItems->RemoveHelpItem(raw);
    // The calls above may have changed the vector: find the record again.
    it = std::find_if(m_objects.begin(), m_objects.end(),
                      [number](const GuiObjectRecord& r) { return r.number == number; });
    // If a nested call has already removed the record, its group reference went with it, and
    // releasing it again here would make the count too low.
    if (it != m_objects.end()) {
        ReleaseGroupReference(it->group);
        MarkDirty();
        m_objects.erase(it);
    }
    return 1;
}

std::uint32_t CGuiObjectManager::RemoveAllObjects() {
    for (const GuiObjectRecord& record : m_objects) {
        CGuiObject* raw = record.object.GetPointer();
        QueueObjectRects(raw);
        if (m_runner != nullptr)
            m_runner->RemoveByTarget(static_cast<IDrawable*>(raw));
        if (m_focusManager != nullptr)
            m_focusManager->RemoveItem(static_cast<std::int32_t>(record.number));
    }
    // The help records hold references too, so they have to go before emptying the vector can free
    // the objects.
    m_helpItems->ClearHelpItems();
    MarkDirty();
    // Moved out first: an object's destructor then sees a consistent manager.
    std::vector<GuiObjectRecord> gone;
    gone.swap(m_objects);
    m_groupCounts.clear();
    gone.clear();
    return 1;
}

CGuiObject* CGuiObjectManager::GetObject(std::uint32_t number) {
    GuiObjectRecord* record = FindRecord(number);
    return record != nullptr ? record->object.GetPointer() : nullptr;
}

CFocusItem* CGuiObjectManager::GetFocusItem(std::uint32_t number) {
    GuiObjectRecord* record = FindRecord(number);
    return record != nullptr ? record->focusPart : nullptr;
}

CHelpItemPresenter* CGuiObjectManager::GetHelpItemPresenter() {
    return m_helpItems.GetPointer();
}

CEffectRunner* CGuiObjectManager::GetEffectRunner() {
    return m_runner;
}

// Help is timed by the focus of the object, so a record without a focus part gets 0, just like an
// unknown number.
std::uint32_t CGuiObjectManager::AddHelpItem(std::uint32_t number, const interface_ptr<CImage>& image,
                                             const POINT* position, std::uint32_t relative) {
    GuiObjectRecord* record = FindRecord(number);
    if (record == nullptr || record->focusPart == nullptr)
        return 0;
    return m_helpItems->AddHelpItem(record->object, image, position, relative) ? 1 : 0;
}

// An unknown number gives 0, while a held object without a help item still gives 1, because the
// presenter reports success either way.
std::uint32_t CGuiObjectManager::RemoveHelpItem(std::uint32_t number) {
    CGuiObject* object = GetObject(number);
    if (object == nullptr)
        return 0;
    return m_helpItems->RemoveHelpItem(object);
}

// The focus manager is asked first, and the record and the counts change only when it agrees, so a
// refusal leaves all of them as they were. With objects 1 and 2 in group 5 the count is 2; moving
// object 1 to group 7 leaves 1 for group 5 and 1 for group 7.
std::uint32_t CGuiObjectManager::SetFocusGroup(std::uint32_t number, std::int32_t group) {
    GuiObjectRecord* record = FindRecord(number);
    if (record == nullptr)
        return 0;
    if (record->group == group)
        return 1;
    if (m_focusManager == nullptr ||
        m_focusManager->SetGroup(static_cast<std::int64_t>(group), static_cast<std::int32_t>(number)) == 0)
        return 0;
    if (record->group >= 0)
        ReleaseGroupReference(record->group);
    record->group = group;
    AddGroupReference(group);
    return 1;
}

std::uint32_t CGuiObjectManager::ClearFocusGroup(std::uint32_t number) {
    GuiObjectRecord* record = FindRecord(number);
    if (record == nullptr)
        return 0;
    // An object in no group is already in the wanted state, so this succeeds even without a focus
    // manager.
    if (record->group < 0)
        return 1;
    if (m_focusManager == nullptr || m_focusManager->RemoveFromGroup(static_cast<std::int32_t>(number)) == 0)
        return 0;
    ReleaseGroupReference(record->group);
    record->group = -1;
    return 1;
}

std::uint32_t CGuiObjectManager::SetActive(std::uint32_t flag) {
    // Must be tested before m_active is overwritten below. Only a step from inactive to active
    // counts; activating an active manager again does not request another hover refresh.
    if (IsActive() == 0 && flag != 0)
        m_activated = 1;
    if (m_focusManager != nullptr)
        for (const auto& entry : m_groupCounts)
            m_focusManager->SetGroupEnabled(static_cast<std::int64_t>(entry.first), flag);
    m_active = flag;
    MarkDirty();
    return 1;
}

std::uint32_t CGuiObjectManager::SetVisible(std::uint32_t flag) {
    // Compares truth values, not words: going from 1 to 2 is no change, going from 1 to 0 is.
    if ((flag != 0) != (IsVisible() != 0))
        m_visibilityChanged = 1;
    return CGuiObject::SetVisible(flag);
}

HRESULT CGuiObjectManager::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::GuiObjectManager) {
        *out = this;
        return S_OK;
    }
    // No focus part of its own.
    return QueryGuiObjectInterface(id, out, nullptr);
}

std::uint32_t CGuiObjectManager::UpdateBody(std::uint64_t now) {
    // The hover refresh runs once per activation, in the first update after it and ahead of the
    // objects, so that they see the refreshed state.
    if (m_activated != 0) {
        if (m_focusManager != nullptr)
            m_focusManager->RefreshHover();
        m_activated = 0;
    }
    // By index, each object held while it runs: an object's actions may
    // change the vector.
    for (std::size_t i = 0; i < m_objects.size(); ++i) {
        const smart_ptr<CGuiObject> object = m_objects[i].object;
        // An object that returns 0 ends the whole pass: later objects and the help items are not
        // updated, and the caller gets 0.
        if (object->Update(now) == 0)
            return 0;
        if (object->IsDirty() != 0)
            MarkDirty();
    }
    return m_helpItems->Update(now) != 0 ? 1 : 0;
}

std::uint32_t CGuiObjectManager::DrawBody(CImage& target) {
    // The first added is drawn last, on top.
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it)
        it->object.GetPointer()->Draw(target);
    m_helpItems->Draw(target);
    // The pending rectangles are dropped only here, after everything is painted. Until then each
    // report hands them out again.
    m_dirtyRects.Clear();
    return 1;
}

std::uint32_t CGuiObjectManager::ReportDirtyRects(IUpdateRectSet& set) {
    for (const GuiObjectRecord& record : m_objects) {
        CGuiObject* object = record.object.GetPointer();
        // The objects report into the manager's own set, not the caller's, so that the areas stay
        // pending until DrawBody and also count in GetSize.
        object->ReportDirtyRects(m_dirtyRects);
        if (object->IsDirty() != 0)
            MarkDirty();
    }
    if (m_visibilityChanged != 0) {
        // Shown or hidden as a whole: every object's area changes.
        for (const GuiObjectRecord& record : m_objects) {
            RECT rect;
            if (record.object.GetPointer()->GetRect(&rect) != 0)
                m_dirtyRects.Add(&rect);
        }
        RECT help;
        if (m_helpItems->GetShownRect(&help))
            m_dirtyRects.Add(&help);
        m_visibilityChanged = 0;
    }
    m_helpItems->ReportDirtyRects(m_dirtyRects);
    set.AddRects(&m_dirtyRects);
    return m_dirty;
}

bool CGuiObjectManager::GetSize(std::int32_t* width, std::int32_t* height) {
    CUpdateRectSet bounds;
    // Works on a copy, so that adding the objects' areas does not mark them for repainting.
    // Objects at (10,10) sized 50x20 and at (40,5) sized 30x10, with nothing pending, span 10 to
    // 70 and 5 to 30, which gives 60x25.
    bounds.AddRects(&m_dirtyRects);
    for (const GuiObjectRecord& record : m_objects) {
        CGuiObject* object = record.object.GetPointer();
        std::int32_t w = 0, h = 0;
        if (object->IsVisible() != 0 && object->GetSize(&w, &h))
            bounds.AddXYWH(object->GetX(), object->GetY(), w, h);
    }
    RECT rect{0, 0, 0, 0};
    bounds.GetBounds(&rect);
    if (width != nullptr)
        *width = WrappingDifference(rect.right, rect.left);
    if (height != nullptr)
        *height = WrappingDifference(rect.bottom, rect.top);
    return true;
}

std::uint32_t CGuiObjectManager::SetPosition(std::int32_t x, std::int32_t y) {
    // The distance is taken from the old position, before the base class is given the new one.
    // Objects keep absolute positions: moving the manager from (10,20) to (15,18) gives 5 and -2,
    // and takes an object at (100,50) to (105,48).
    const std::int32_t dx = WrappingDifference(x, m_x);
    const std::int32_t dy = WrappingDifference(y, m_y);
    for (const GuiObjectRecord& record : m_objects) {
        CGuiObject* object = record.object.GetPointer();
        object->SetPosition(WrappingSum(object->GetX(), dx), WrappingSum(object->GetY(), dy));
    }
    return CGuiObject::SetPosition(x, y);
}

std::uint32_t CGuiObjectManager::SetAlpha(std::uint32_t alpha) {
    for (const GuiObjectRecord& record : m_objects)
        record.object.GetPointer()->SetAlpha(alpha);
    return CGuiObject::SetAlpha(alpha);
}
