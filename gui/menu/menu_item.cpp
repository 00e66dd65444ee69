// CMenuItem: a plate's buttons, mask, closing rule, update and drawing.
#include "gui/menu/menu_item.h"

#include <algorithm>

#include "core/math/wrapping_math.h"
#include "gui/button/button.h"
#include "gui/menu/menu_bar.h"
#include "input/mouse/mouse.h"
#include "scene/drawables/interface_id.h"

namespace {

// Mask pixels of at least this alpha count as the plate.
constexpr std::uint32_t kMaskHitAlpha = 64;

// Keeps a large unsigned size from turning negative: 0x80000000 becomes 0x7FFFFFFF.
std::int32_t ClampedSize(std::uint32_t v) {
    return static_cast<std::int32_t>(std::min<std::uint32_t>(v, 0x7FFFFFFF));
}

} // namespace

CMenuItem::CMenuItem(std::uint32_t number, CMenuBar* owner, CScaledMouse* mouse, const interface_ptr<CImage>& picture,
                     std::uint32_t parentFlag)
    : m_owner(owner), m_number(number), m_parentFlag(parentFlag), m_mouse(mouse), m_picture(picture) {
    std::uint32_t width = 0, height = 0;
    if (!m_picture.IsEmpty())
        m_picture->GetSize(&width, &height);
    SetKnownSize(ClampedSize(width), ClampedSize(height));
    m_visible = 0;
    MarkDirty();
}

// Because of the fixed flag, SetVisible(0) from a closing chain does not hide a fixed plate.
std::uint32_t CMenuItem::IsVisible() {
    return (m_visible != 0 || m_fixed != 0) ? 1 : 0;
}

HRESULT CMenuItem::QueryInterface(std::uint32_t id, void** out) {
    return QueryGuiObjectInterface(id, out, nullptr);
}

// The old rectangle is recorded before the flag changes, since the flag decides what IsVisible
// answers.
void CMenuItem::SetFixed(std::uint32_t flag) {
    RecordPreviousRect();
    m_fixed = flag;
    MarkDirty();
}

// The buttons hold absolute positions too, so they move by the same difference, taken before the
// base call replaces the old position.
std::uint32_t CMenuItem::SetPosition(std::int32_t x, std::int32_t y) {
    const std::int32_t dx = WrappingDifference(x, m_x);
    const std::int32_t dy = WrappingDifference(y, m_y);
    for (const smart_ptr<CButton>& button : m_buttons)
        button->SetPosition(WrappingSum(button->GetX(), dx), WrappingSum(button->GetY(), dy));
    return CGuiObject::SetPosition(x, y);
}

std::uint32_t CMenuItem::SetAlpha(std::uint32_t alpha) {
    for (const smart_ptr<CButton>& button : m_buttons)
        button->SetAlpha(alpha);
    return CGuiObject::SetAlpha(alpha);
}

// The button's position is read as an offset: (8, 4) on a plate at (105, 50) becomes (113, 54).
// Adding the same button again would shift it a second time.
std::uint32_t CMenuItem::AddButton(const smart_ptr<CButton>& button) {
    if (button.IsEmpty())
        return 0;
    button->SetPosition(WrappingSum(button->GetX(), m_x), WrappingSum(button->GetY(), m_y));
    button->SetAlpha(m_alpha);
    m_buttons.push_back(button);
    return 1;
}

// Gives up only the plate's reference; the bar's record is removed by CMenuBar::DeleteButton.
std::uint32_t CMenuItem::RemoveButton(CButton* button) {
    auto it = std::find_if(m_buttons.begin(), m_buttons.end(),
                           [button](const smart_ptr<CButton>& b) { return b.GetPointer() == button; });
    if (it != m_buttons.end())
        m_buttons.erase(it);
    return 1;
}

std::uint32_t CMenuItem::SetAreaMask(const interface_ptr<CImage>& mask) {
    if (!mask.IsEmpty()) {
        std::uint32_t width = 0, height = 0;
        mask->GetSize(&width, &height);
        std::int32_t pw = 0, ph = 0;
        // Compared in 64 bits, so that a huge unsigned size cannot match through a change of sign.
        // A refused mask leaves the earlier one in place.
        if (!GetSize(&pw, &ph) || static_cast<std::int64_t>(width) != pw || static_cast<std::int64_t>(height) != ph ||
            !mask->HasAlpha())
            return 0;
    }
    m_areaMask = mask;
    return 1;
}

bool CMenuItem::IsMouseOver() {
    std::int32_t x = 0, y = 0;
    if (m_mouse == nullptr || !m_mouse->GetPosition(&x, &y) || !HitTest(x, y))
        return false;
    if (m_areaMask.IsEmpty())
        return true;
    // The mask is read in plate coordinates: the mouse at (120, 60) over a plate at (105, 50)
    // reads pixel (15, 10). An alpha of 63 misses, 64 hits.
    const std::uint32_t argb = m_areaMask->GetPixelColor(WrappingDifference(x, m_x), WrappingDifference(y, m_y));
    return (argb >> 24) >= kMaskHitAlpha;
}

std::uint32_t CMenuItem::CloseIfMouseLeft() {
    if (IsVisible() == 0 || m_openChild != nullptr)
        return 0;
    if (m_fixed != 0 || IsMouseOver())
        return 0;
    // A button must not keep the focus once its plate is hidden.
    for (const smart_ptr<CButton>& button : m_buttons)
        if (button->IsFocused() != 0)
            button->SetFocus(0);
    if (m_parentPlate != nullptr) {
        CMenuItem* parent = m_parentPlate;
        if (!parent->IsMouseOver()) {
            // Starts at the grandparent, as the parent has just been tested here. With 1, 2, 3
            // open in a row and the mouse over 1, closing 3 hides 2 as well, while 1 stays shown
            // and forgets its child.
            m_owner->CloseParentChain(parent->GetParentPlate());
            parent->SetVisible(0);
            parent->SetParentPlate(nullptr);
        }
        parent->SetOpenChild(nullptr);
    }
    SetVisible(0);
    m_parentPlate = nullptr;
    m_openChild = nullptr;
    return 1;
}

// A hidden plate with the parent flag opens itself under the mouse, without a parent. Its buttons
// get their first Update on the next pass, since this branch returns before that loop.
std::uint32_t CMenuItem::UpdateBody(std::uint64_t now) {
    if (IsVisible() == 0) {
        if (m_parentFlag != 0 && IsMouseOver())
            m_owner->OpenChildPlate(static_cast<std::int32_t>(m_number), -1);
        if (m_owner->GetHiddenButtonKeyCheck() != 0) {
            // By index, each button held while it runs: its action may change the list.
            for (std::size_t i = 0; i < m_buttons.size(); ++i) {
                const smart_ptr<CButton> button = m_buttons[i];
                button->CheckKeyPush();
            }
        }
        return 1;
    }
    if (CloseIfMouseLeft() != 0)
        return 1;
    // Held and walked by index for the same reason as above. A 0 from a button stops this plate
    // and, through CMenuBar::UpdateBody, the whole bar's pass.
    for (std::size_t i = 0; i < m_buttons.size(); ++i) {
        const smart_ptr<CButton> button = m_buttons[i];
        if (button->Update(now) == 0)
            return 0;
    }
    return 1;
}

// The picture goes first so the buttons lie on top of it. It is used without a test, which is why
// the constructor needs a picture that is not empty.
std::uint32_t CMenuItem::DrawBody(CImage& target) {
    Blit(target, *m_picture.Get());
    for (const smart_ptr<CButton>& button : m_buttons)
        button->Draw(target);
    return 1;
}

std::uint32_t CMenuItem::ReportDirtyRects(IUpdateRectSet& set) {
    if (IsDirty() != 0)
        return CDrawable2D::ReportDirtyRects(set);
    // A dirty button marks the plate only after the check above, so this report holds just the
    // buttons' rectangles, while the result still tells the bar to redraw.
    for (const smart_ptr<CButton>& button : m_buttons) {
        button->ReportDirtyRects(set);
        if (button->IsDirty() != 0)
            MarkDirty();
    }
    return IsDirty();
}
