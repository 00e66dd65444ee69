// CMenuBar: plates and button records, the links between plates, and the
// bar's update, drawing and dirty rectangles.
#include "gui/menu/menu_bar.h"

#include <algorithm>

#include "core/math/wrapping_math.h"
#include "gui/button/button.h"
#include "gui/menu/menu_item.h"
#include "scene/drawables/interface_id.h"
#include "scene/effects/effect_runner.h"

// Runs when the menu button is pushed. It keeps plate numbers, not pointers, so OpenChildPlate
// looks both plates up at the time of the push and a number whose plate is gone finds nothing.
void CMenuButtonHandler::Invoke() {
    if (m_bar != nullptr)
        m_bar->OpenChildPlate(m_next, m_plate);
}

CMenuBar::CMenuBar(CEffectRunner* runner, CScaledMouse* mouse) : m_runner(runner), m_mouse(mouse) {}

// Clear takes the effects off plates and buttons before the member vectors release them, so the
// runner must still be alive here.
CMenuBar::~CMenuBar() {
    Clear();
}

HRESULT CMenuBar::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::MenuBar) {
        *out = this;
        return S_OK;
    }
    return QueryGuiObjectInterface(id, out, nullptr);
}

// A negative number finds no plate, which lets CMenuItem::UpdateBody pass -1 for "no parent".
// Without the early return the cast would turn -1 into 4294967295, a number a plate could carry.
CMenuItem* CMenuBar::FindPlate(std::int32_t number) {
    if (number < 0)
        return nullptr;
    for (const smart_ptr<CMenuItem>& plate : m_plates)
        if (plate->GetNumber() == static_cast<std::uint32_t>(number))
            return plate.GetPointer();
    return nullptr;
}

void CMenuBar::DropEffects(IDrawable* target) {
    if (m_runner != nullptr && target != nullptr)
        m_runner->RemoveByTarget(target);
}

std::uint32_t CMenuBar::AddPlate(std::uint32_t number, const interface_ptr<CImage>* picture, const POINT* position,
                                 std::uint32_t parentFlag) {
    if (picture == nullptr || picture->IsEmpty())
        return 0;
    // An earlier plate of this number goes first, together with its button records, so the search
    // by number cannot meet two. Its buttons are not carried over to the new plate.
    DeletePlate(static_cast<std::int32_t>(number));
    smart_ptr<CMenuItem> plate(new CMenuItem(number, this, m_mouse, *picture, parentFlag));
    const std::int32_t px = position != nullptr ? position->x : 0;
    const std::int32_t py = position != nullptr ? position->y : 0;
    // The position is given relative to the bar but stored absolute: a bar at (100, 20) and a
    // position of (5, 30) put the plate at (105, 50).
    plate->SetPosition(WrappingSum(m_x, px), WrappingSum(m_y, py));
    plate->SetAlpha(m_alpha);
    plate->SetVisible(0);
    m_plates.push_back(plate);
    return 1;
}

std::uint32_t CMenuBar::AddMenuButton(std::uint32_t number, const smart_ptr<CButton>* button, std::int32_t plate,
                                      std::int32_t next) {
    CMenuItem* item = FindPlate(plate);
    if (item == nullptr || button == nullptr || button->IsEmpty())
        return 0;
    smart_ptr<IEffectCallback> handler(new CMenuButtonHandler(this, next, plate));
    (*button)->SetActive(0);
    (*button)->SetVisible(0);
    (*button)->SetPushAction(handler);
    // The button is now held twice: the record serves the search by number, the plate's list
    // serves update and drawing. Deleting has to take care of both.
    m_buttons.push_back(MenuButtonRecord{number, plate, *button});
    item->AddButton(*button);
    return 1;
}

// Unlike AddMenuButton, this leaves the button's push action and its active and visible state as
// the caller set them.
std::uint32_t CMenuBar::AddEventButton(std::uint32_t number, const smart_ptr<CButton>* button, std::int32_t plate) {
    CMenuItem* item = FindPlate(plate);
    if (item == nullptr || button == nullptr || button->IsEmpty())
        return 0;
    m_buttons.push_back(MenuButtonRecord{number, plate, *button});
    item->AddButton(*button);
    return 1;
}

// Numbers are not checked for duplicates when buttons are added, so the earliest record wins. The
// pointer is borrowed; the record holds the reference.
CButton* CMenuBar::GetButton(std::int32_t number) {
    if (number < 0)
        return nullptr;
    for (const MenuButtonRecord& record : m_buttons)
        if (record.number == static_cast<std::uint32_t>(number))
            return record.button.GetPointer();
    return nullptr;
}

// If plate 1 opened 2 and 2 opened 3, a button on 3 that names 1 walks 3, 2, 1, meets the child
// and changes nothing. An unknown p is no error: the child is shown without being linked.
void CMenuBar::OpenChildPlate(std::int32_t next, std::int32_t p) {
    CMenuItem* parent = FindPlate(p);
    if (parent != nullptr && parent->GetOpenChild() != nullptr)
        return;
    CMenuItem* child = FindPlate(next);
    if (child == nullptr)
        return;
    // A link to itself or an ancestor would make the chain a ring.
    for (CMenuItem* q = parent; q != nullptr; q = q->GetParentPlate())
        if (q == child)
            return;
    child->SetVisible(1);
    if (parent == nullptr)
        return;
    // A plate has one parent: one that opened it earlier lets go of it.
    if (CMenuItem* previous = child->GetParentPlate(); previous != nullptr && previous != parent)
        previous->SetOpenChild(nullptr);
    // The two links belong together. The child link keeps the parent from closing by itself in
    // CloseIfMouseLeft; the parent link lets the child fold up its ancestors when it closes.
    parent->SetOpenChild(child);
    child->SetParentPlate(parent);
}

// The chain is collected before anything is changed, since unlinking clears the pointers the walk
// follows. The search in the list ends the walk if a plate comes up twice. The link from q's own
// parent down to q is left for the caller to clear.
void CMenuBar::CloseChildChain(CMenuItem* q) {
    if (q == nullptr)
        return;
    std::vector<CMenuItem*> chain;
    for (CMenuItem* c = q; c != nullptr && std::find(chain.begin(), chain.end(), c) == chain.end();
         c = c->GetOpenChild())
        chain.push_back(c);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        (*it)->SetVisible(0);
        (*it)->SetParentPlate(nullptr);
        (*it)->SetOpenChild(nullptr);
    }
}

// Climbs before it unlinks q, because the parent pointer is needed for the climb. With plates 1,
// 2, 3 open in a row, q = 3 and the mouse over 1, plate 1 stays shown and only forgets its child,
// then 2 and 3 are hidden. A fixed plate loses its visible word but still counts as shown.
void CMenuBar::CloseParentChain(CMenuItem* q) {
    if (q == nullptr)
        return;
    if (!q->IsMouseOver()) {
        CloseParentChain(q->GetParentPlate());
        q->SetVisible(0);
        q->SetParentPlate(nullptr);
    }
    q->SetOpenChild(nullptr);
}

// The plate's own parent pointer is left as it is; DeletePlate clears it right after.
void CMenuBar::DetachFromParent(CMenuItem* plate) {
    CMenuItem* parent = plate->GetParentPlate();
    if (parent == nullptr)
        return;
    if (!parent->IsMouseOver()) {
        CloseParentChain(parent->GetParentPlate());
        parent->SetVisible(0);
        parent->SetParentPlate(nullptr);
    }
    parent->SetOpenChild(nullptr);
}

// Plates point at each other with plain pointers, so the chain below and the parent above must let
// go of this plate before it is released. An open chain below is closed first, then the parent
// side is folded up.
std::uint32_t CMenuBar::DeletePlate(std::int32_t number) {
    CMenuItem* plate = FindPlate(number);
    if (plate == nullptr)
        return 1;
    if (plate->GetOpenChild() != nullptr)
        CloseChildChain(plate->GetOpenChild());
    DetachFromParent(plate);
    plate->SetVisible(0);
    plate->SetParentPlate(nullptr);
    plate->SetOpenChild(nullptr);
    // Released buttons lose their effects first: a running fade would keep
    // pointers into them.
    std::vector<MenuButtonRecord> kept;
    // Holds the references of the removed records until the function returns, so the buttons are
    // still alive when their effects are dropped.
    std::vector<MenuButtonRecord> gone;
    for (MenuButtonRecord& record : m_buttons)
        (record.plate == number ? gone : kept).push_back(std::move(record));
    m_buttons.swap(kept);
    for (const MenuButtonRecord& record : gone)
        DropEffects(static_cast<IDrawable*>(record.button.GetPointer()));
    // The plate's own list is walked as well, since a button handed straight to
    // CMenuItem::AddButton has no record in the bar.
    for (const smart_ptr<CButton>& button : plate->GetButtons())
        DropEffects(static_cast<IDrawable*>(button.GetPointer()));
    // The area goes into the bar's own set, because the plate will no longer be there to report
    // it.
    RECT rect;
    if (plate->GetRect(&rect) != 0)
        m_dirtyRects.Add(&rect);
    DropEffects(static_cast<IDrawable*>(plate));
    auto it = std::find_if(m_plates.begin(), m_plates.end(),
                           [plate](const smart_ptr<CMenuItem>& p) { return p.GetPointer() == plate; });
    // Held until the vector no longer lists it.
    const smart_ptr<CMenuItem> holder = *it;
    m_plates.erase(it);
    MarkDirty();
    return 1;
}

// Removes the first record of that number and one matching entry on its plate. If the plate is not
// found, the record still goes.
std::uint32_t CMenuBar::DeleteButton(std::int32_t number) {
    if (number < 0)
        return 0;
    auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [number](const MenuButtonRecord& r) {
        return r.number == static_cast<std::uint32_t>(number);
    });
    if (it == m_buttons.end())
        return 0;
    // A reference of its own: the plate and the record both give theirs up below, while the
    // rectangle and the effects still need the button.
    const smart_ptr<CButton> button = it->button;
    if (CMenuItem* plate = FindPlate(it->plate))
        plate->RemoveButton(button.GetPointer());
    RECT rect;
    if (button->GetRect(&rect) != 0)
        m_dirtyRects.Add(&rect);
    DropEffects(static_cast<IDrawable*>(button.GetPointer()));
    m_buttons.erase(it);
    MarkDirty();
    return 1;
}

std::uint32_t CMenuBar::Clear() {
    // Areas and effects are dealt with while the plates still exist. The bar's rectangle set is
    // not emptied, so the vacated areas are still there for the next report.
    for (const smart_ptr<CMenuItem>& plate : m_plates) {
        RECT rect;
        if (plate->GetRect(&rect) != 0)
            m_dirtyRects.Add(&rect);
        DropEffects(static_cast<IDrawable*>(plate.GetPointer()));
        for (const smart_ptr<CButton>& button : plate->GetButtons())
            DropEffects(static_cast<IDrawable*>(button.GetPointer()));
    }
    for (const MenuButtonRecord& record : m_buttons)
        DropEffects(static_cast<IDrawable*>(record.button.GetPointer()));
    // Moved out first: a destructor then sees a consistent bar.
    std::vector<MenuButtonRecord> buttons;
    std::vector<smart_ptr<CMenuItem>> plates;
    buttons.swap(m_buttons);
    plates.swap(m_plates);
    buttons.clear();
    plates.clear();
    MarkDirty();
    return 1;
}

// A null pointer is treated like an empty holder and removes the mask. 0 means either an unknown
// plate or a mask the plate refused.
std::uint32_t CMenuBar::SetAreaMask(std::uint32_t plate, const interface_ptr<CImage>* mask) {
    CMenuItem* item = FindPlate(static_cast<std::int32_t>(plate));
    if (item == nullptr)
        return 0;
    return item->SetAreaMask(mask != nullptr ? *mask : interface_ptr<CImage>());
}

std::uint32_t CMenuBar::SetFixed(std::uint32_t plate, std::uint32_t flag) {
    CMenuItem* item = FindPlate(static_cast<std::int32_t>(plate));
    if (item == nullptr)
        return 0;
    item->SetFixed(flag);
    return 1;
}

// Plates read this on each update while hidden: nonzero lets their buttons still react to keys.
std::uint32_t CMenuBar::SetHiddenButtonKeyCheck(std::uint32_t flag) {
    m_hiddenButtonKeyCheck = flag;
    return 1;
}

std::uint32_t CMenuBar::SetFadeTime(std::uint64_t milliseconds) {
    m_fadeTime = milliseconds;
    return 1;
}

std::uint32_t CMenuBar::SetDelayTime(std::uint64_t milliseconds) {
    m_delayTime = milliseconds;
    return 1;
}

CEffectRunner* CMenuBar::GetEffectRunner() {
    return m_runner;
}

// Walks by index and holds each plate, because an update can run a push action that changes the
// list. A 0 from a plate ends the pass at once and is handed on, so the plates after it are not
// updated.
std::uint32_t CMenuBar::UpdateBody(std::uint64_t now) {
    for (std::size_t i = 0; i < m_plates.size(); ++i) {
        const smart_ptr<CMenuItem> plate = m_plates[i];
        if (plate->Update(now) == 0)
            return 0;
        if (plate->IsDirty() != 0)
            MarkDirty();
    }
    return 1;
}

// Plates the mouse has left are closed first, so that their change is part of this same report.
// Rectangles gather in the bar's set until DrawBody empties it, so several reports before one
// drawing add up.
std::uint32_t CMenuBar::ReportDirtyRects(IUpdateRectSet& set) {
    for (std::size_t i = 0; i < m_plates.size(); ++i) {
        const smart_ptr<CMenuItem> plate = m_plates[i];
        plate->CloseIfMouseLeft();
    }
    for (const smart_ptr<CMenuItem>& plate : m_plates) {
        plate->ReportDirtyRects(m_dirtyRects);
        if (plate->IsDirty() != 0)
            MarkDirty();
    }
    // Hiding the bar does not touch the plates' own visible words, so they would not report this
    // change themselves.
    if (m_visibilityChanged != 0) {
        // Shown or hidden as a whole: every shown plate's area changes.
        for (const smart_ptr<CMenuItem>& plate : m_plates) {
            RECT rect;
            if (plate->IsVisible() != 0 && plate->GetRect(&rect) != 0)
                m_dirtyRects.Add(&rect);
        }
        m_visibilityChanged = 0;
        MarkDirty();
    }
    set.AddRects(&m_dirtyRects);
    return IsDirty();
}

// Plates are drawn in the order they were added, later ones over earlier ones. The pending
// rectangles are dropped only after that.
std::uint32_t CMenuBar::DrawBody(CImage& target) {
    for (const smart_ptr<CMenuItem>& plate : m_plates)
        plate->Draw(target);
    m_dirtyRects.Clear();
    return 1;
}

// Pending rectangles count too, so an area a plate has just left stays inside the bounds. A shown
// plate at (10, 10) of 100 by 20 and a pending rectangle (50, 40, 80, 90) give (10, 10, 110, 90).
RECT CMenuBar::MeasureBounds() {
    CUpdateRectSet bounds;
    bounds.AddRects(&m_dirtyRects);
    for (const smart_ptr<CMenuItem>& plate : m_plates) {
        std::int32_t w = 0, h = 0;
        if (plate->IsVisible() != 0 && plate->GetSize(&w, &h))
            bounds.AddXYWH(plate->GetX(), plate->GetY(), w, h);
    }
    RECT rect{0, 0, 0, 0};
    bounds.GetBounds(&rect);
    return rect;
}

// Succeeds even when the bounds are empty, whereas GetRect returns 0 then. Either pointer may be
// null.
bool CMenuBar::GetSize(std::int32_t* width, std::int32_t* height) {
    const RECT rect = MeasureBounds();
    if (width != nullptr)
        *width = WrappingDifference(rect.right, rect.left);
    if (height != nullptr)
        *height = WrappingDifference(rect.bottom, rect.top);
    return true;
}

std::uint32_t CMenuBar::GetRect(RECT* out) {
    if (out == nullptr)
        return 0;
    const RECT rect = MeasureBounds();
    if (rect.left >= rect.right || rect.top >= rect.bottom)
        return 0;
    *out = rect;
    return 1;
}

// The flags are compared as true or false, so going from 1 to 2 is no change. The comparison must
// come before the base call, while the old state can still be read.
std::uint32_t CMenuBar::SetVisible(std::uint32_t flag) {
    if ((flag != 0) != (IsVisible() != 0))
        m_visibilityChanged = 1;
    return CGuiObject::SetVisible(flag);
}

// Plates hold absolute positions and are moved by the difference: taking the bar from (100, 20) to
// (130, 10) moves a plate at (105, 50) to (135, 40). This has to happen before the base call
// replaces the old position.
std::uint32_t CMenuBar::SetPosition(std::int32_t x, std::int32_t y) {
    const std::int32_t dx = WrappingDifference(x, m_x);
    const std::int32_t dy = WrappingDifference(y, m_y);
    for (const smart_ptr<CMenuItem>& plate : m_plates)
        plate->SetPosition(WrappingSum(plate->GetX(), dx), WrappingSum(plate->GetY(), dy));
    return CGuiObject::SetPosition(x, y);
}

// Overwrites whatever alpha a plate had; each plate hands the value on to its buttons. Plates
// added later take it from m_alpha.
std::uint32_t CMenuBar::SetAlpha(std::uint32_t alpha) {
    for (const smart_ptr<CMenuItem>& plate : m_plates)
        plate->SetAlpha(alpha);
    return CGuiObject::SetAlpha(alpha);
}
