// CDrawable2D: the 2D forms of the drawable operations and the tracking of
// dirtied rectangles.
#include "scene/drawables/drawable_2d.h"

namespace {

std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

} // namespace

std::uint32_t CDrawable2D::Update(std::uint64_t now) {
    if (IsActive() == 0)
        return 1;
    return UpdateBody(now);
}

std::uint32_t CDrawable2D::Draw(DrawTarget target) {
    CImage* image = target.GetImage();
    if (image == nullptr)
        return 0;
    const std::uint32_t result = IsVisible() != 0 ? DrawBody(*image) : 0;
    m_dirty = 0;
    // The picture now matches the current state: a record kept past this
    // draw (owners redraw a dirty container whole without collecting) would
    // later report an older place instead of the one just drawn.
    m_previousRect = nullptr;
    return result;
}

std::uint32_t CDrawable2D::DrawSecondPass(DrawTarget target) {
    static_cast<void>(target);
    return 0;
}

std::uint32_t CDrawable2D::IsActive() {
    return m_active;
}

std::uint32_t CDrawable2D::IsVisible() {
    return m_visible;
}

std::uint32_t CDrawable2D::SetActive(std::uint32_t flag) {
    m_active = flag;
    MarkDirty();
    return 1;
}

std::uint32_t CDrawable2D::SetVisible(std::uint32_t flag) {
    m_visible = flag;
    MarkDirty();
    return 1;
}

void CDrawable2D::RecordPreviousRect() {
    if (m_previousRect != nullptr || IsVisible() == 0)
        return;
    if (GetRect(&m_previousRectStorage) != 0)
        m_previousRect = &m_previousRectStorage;
}

std::uint32_t CDrawable2D::SetPosition(std::int32_t x, std::int32_t y) {
    RecordPreviousRect();
    MarkDirty();
    return CDrawStatus2D::SetPosition(x, y);
}

std::uint32_t CDrawable2D::SetAngle(float radians) {
    RecordPreviousRect();
    MarkDirty();
    return CDrawStatus2D::SetAngle(radians);
}

std::uint32_t CDrawable2D::SetDestSize(const SIZE* size) {
    RecordPreviousRect();
    MarkDirty();
    return CDrawStatus2D::SetDestSize(size);
}

std::uint32_t CDrawable2D::SetAlpha(std::uint32_t alpha) {
    MarkDirty();
    return CDrawStatus2D::SetAlpha(alpha);
}

std::uint32_t CDrawable2D::SetSourceRect(const RECT* rect) {
    MarkDirty();
    return CDrawStatus2D::SetSourceRect(rect);
}

std::uint32_t CDrawable2D::ReportDirtyRects(IUpdateRectSet& set) {
    if (m_dirty == 0)
        return 0;
    if (m_previousRect != nullptr) {
        set.Add(m_previousRect);
        m_previousRect = nullptr;
    }
    // The current rectangle goes through the storage, which is free again.
    if (GetRect(&m_previousRectStorage) != 0)
        set.Add(&m_previousRectStorage);
    return 1;
}

std::uint32_t CDrawable2D::GetRect(RECT* out) {
    if (m_destSize == nullptr || out == nullptr)
        return 0;
    out->left = m_x;
    out->top = m_y;
    out->right = WrappingSum(m_x, m_destSize->cx);
    out->bottom = WrappingSum(m_y, m_destSize->cy);
    return 1;
}
