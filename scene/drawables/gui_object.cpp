// CGuiObject: size, exclude rectangle, the hit rule and the common answers.
#include "scene/drawables/gui_object.h"

#include "core/math/wrapping_math.h"

// Keeps the size and exclude rectangle of a GUI object, tests points against them and hands out
// the object's parts by id. The size starts at -1 and counts as unknown until SetKnownSize stores
// one, which GetSize and HitTest then read. Hiding has to record the covered rectangle before the
// base class stores the flag.
std::uint32_t CGuiObject::SetVisible(std::uint32_t flag) {
    if (flag == 0)
        RecordPreviousRect();
    return CDrawable2D::SetVisible(flag);
}

bool CGuiObject::GetSize(std::int32_t* width, std::int32_t* height) {
    // A size of 0 by 0 counts as known and is reported, although HitTest can never succeed with
    // it.
    if (m_size.cx < 0 || m_size.cy < 0)
        return false;
    if (width != nullptr)
        *width = m_size.cx;
    if (height != nullptr)
        *height = m_size.cy;
    return true;
}

std::uint32_t CGuiObject::SetExcludeRect(const RECT* rect) {
    // An empty or inverted rectangle such as {10, 0, 10, 5} fails left < right and is stored as
    // all zeros, which HitTest then skips.
    if (rect != nullptr && rect->left < rect->right && rect->top < rect->bottom)
        m_excludeRect = *rect;
    else
        m_excludeRect = RECT{0, 0, 0, 0};
    return 1;
}

// Works relative to the position with half-open edges. For an object at (100, 50) sized 40 by 20,
// the point (110, 60) becomes (10, 10) and hits, while x = 140 becomes 40 and misses. An exclude
// rectangle of {5, 5, 15, 15} turns the first point into a miss.
bool CGuiObject::HitTest(std::int32_t px, std::int32_t py) const {
    const std::int32_t rx = WrappingDifference(px, m_x);
    const std::int32_t ry = WrappingDifference(py, m_y);
    // A rectangle entirely at negative coordinates never takes part.
    const bool excludeTakesPart = (m_excludeRect.right | m_excludeRect.bottom) > 0;
    if (excludeTakesPart && m_excludeRect.left <= rx && rx < m_excludeRect.right && m_excludeRect.top <= ry &&
        ry < m_excludeRect.bottom)
        return false;
    return 0 <= rx && rx < m_size.cx && 0 <= ry && ry < m_size.cy;
}

void CGuiObject::SetKnownSize(std::int32_t width, std::int32_t height) {
    m_size = SIZE{width, height};
    SetDestSizeSlot(&m_size);
}

// Each case converts to the type that belongs to the id before the pointer becomes a void*,
// because callers such as QueryDrawStatus2D cast it straight back to that type and base parts may
// lie at different addresses. When the answer is E_NOINTERFACE, *out keeps its old value.
HRESULT CGuiObject::QueryGuiObjectInterface(std::uint32_t id, void** out, CFocusItem* focusPart) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    case InterfaceId::Drawable2D:
        *out = static_cast<CDrawable2D*>(this);
        return S_OK;
    case InterfaceId::GuiObject:
        *out = this;
        return S_OK;
    case InterfaceId::DrawStatus2D:
        *out = static_cast<CDrawStatus2D*>(this);
        return S_OK;
    case InterfaceId::FocusItem:
        if (focusPart == nullptr)
            return E_NOINTERFACE;
        *out = focusPart;
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}
