// CGuiLayer: the forwarding to the GUI object manager.
#include "scene/layers/gui_layer.h"

#include <algorithm>

#include "scene/drawables/gui_object.h"

// Puts a GUI object manager behind the layer interface. The manager keeps the real state, and the
// layer holds copies in its own fields so that base-class code sees the same values. The setters
// for activity, visibility, alpha and position write to the manager first and then to the copy.
// Updating and drawing are passed on, and the manager's dirty flag is copied back after each
// update. A change in effective visibility raises a pending flag, which the next report turns into
// one whole-target rectangle unless a draw into an image clears it first.
CGuiLayer::CGuiLayer(std::int32_t number, const smart_ptr<CGuiObject>& manager) : CLayer(number) {
    CGuiObject* gui = manager.Deref();
    m_manager = manager;
    m_active = gui->IsActive();
    m_visible = gui->IsVisible();
    // Caps the copy only: a manager alpha of 300 is held here as 255, while the manager keeps 300.
    m_alpha = std::min<std::uint32_t>(gui->GetAlpha(), 255);
    // This reaches CGuiLayer's own SetPosition, which goes through m_manager, so the holder must
    // be assigned before this line.
    SetPosition(gui->GetX(), gui->GetY());
}

CGuiLayer::~CGuiLayer() = default;

void CGuiLayer::NoteVisibilityChange(std::uint32_t wasVisible) {
    // IsVisible combines validity and visibility, so showing a layer that is not valid goes from 0
    // to 0 and leaves the flag alone.
    if (wasVisible != IsVisible())
        m_wholeTargetPending = 1;
}

std::uint32_t CGuiLayer::Draw(DrawTarget target) {
    // A drawn layer matches its state: nothing is left to report.
    if (target.GetImage() != nullptr)
        m_wholeTargetPending = 0;
    return CLayer::Draw(target);
}

std::uint32_t CGuiLayer::SetActive(std::uint32_t flag) {
    m_manager.Deref()->SetActive(flag);
    m_active = flag;
    MarkDirty();
    return 1;
}

std::uint32_t CGuiLayer::SetVisible(std::uint32_t flag) {
    // Read before m_visible changes, since IsVisible is computed from it and the old answer would
    // be lost.
    const std::uint32_t wasVisible = IsVisible();
    m_manager.Deref()->SetVisible(flag);
    m_visible = flag;
    MarkDirty();
    NoteVisibilityChange(wasVisible);
    return 1;
}

std::uint32_t CGuiLayer::SetValid(std::uint32_t flag) {
    const std::uint32_t wasVisible = IsVisible();
    CLayer::SetValid(flag);
    NoteVisibilityChange(wasVisible);
    return 1;
}

HRESULT CGuiLayer::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    // The caller gets a bare void* and casts it back to the type the id stands for, so each case
    // converts first. No reference is added here.
    switch (id) {
    case InterfaceId::GuiLayer:
        *out = this;
        return S_OK;
    case InterfaceId::Layer:
        *out = static_cast<CLayer*>(this);
        return S_OK;
    case InterfaceId::DrawStatus2D:
        *out = static_cast<CDrawStatus2D*>(this);
        return S_OK;
    case InterfaceId::Drawable2D:
        *out = static_cast<CDrawable2D*>(this);
        return S_OK;
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

std::uint32_t CGuiLayer::ReportDirtyRects(IUpdateRectSet& set) {
    std::uint32_t result = m_manager.Deref()->ReportDirtyRects(set);
    // The whole target comes on top of the manager's own rectangles and turns the answer into 1
    // even if the manager reported nothing.
    if (m_wholeTargetPending != 0) {
        set.Add(&kWholeTargetRect);
        m_wholeTargetPending = 0;
        result = 1;
    }
    return result;
}

std::uint32_t CGuiLayer::UpdateBody(std::uint64_t now) {
    CGuiObject* gui = m_manager.Deref();
    const std::uint32_t result = gui->Update(now);
    m_dirty = gui->IsDirty();
    return result;
}

std::uint32_t CGuiLayer::DrawBody(CImage& target) {
    return m_manager.Deref()->Draw(target);
}

std::uint32_t CGuiLayer::GetRect(RECT* out) {
    if (out == nullptr)
        return 0;
    std::int32_t width = 0, height = 0;
    // Without a size from the manager the result is an empty rectangle at the layer's position,
    // still answered with 1.
    if (!m_manager.Deref()->GetSize(&width, &height))
        width = height = 0;
    out->left = m_x;
    out->top = m_y;
    // Added as unsigned so that an extreme position wraps instead of overflowing a signed integer.
    // With x 100 and width 50, right is 150.
    out->right = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_x) + static_cast<std::uint32_t>(width));
    out->bottom = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_y) + static_cast<std::uint32_t>(height));
    return 1;
}

std::uint32_t CGuiLayer::GetOriginalSize(std::uint32_t* width, std::uint32_t* height) {
    std::int32_t w = 0, h = 0;
    if (!m_manager.Deref()->GetSize(&w, &h))
        w = h = 0;
    // Either pointer may be null. A negative size is given as 0, since the cast alone would make
    // it a huge unsigned number.
    if (width != nullptr)
        *width = static_cast<std::uint32_t>(std::max(w, 0));
    if (height != nullptr)
        *height = static_cast<std::uint32_t>(std::max(h, 0));
    return 1;
}

std::uint32_t CGuiLayer::SetPosition(std::int32_t x, std::int32_t y) {
    m_manager.Deref()->SetPosition(x, y);
    return CLayer::SetPosition(x, y);
}

std::uint32_t CGuiLayer::SetAlpha(std::uint32_t alpha) {
    m_manager.Deref()->SetAlpha(alpha);
    MarkDirty();
    return CDrawStatus2D::SetAlpha(alpha);
}
