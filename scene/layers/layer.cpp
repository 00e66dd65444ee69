// CLayer: validity, order and the removal mark.
#include "scene/layers/layer.h"

// Joins the validity flag with the drawable's own active and visible flags, and keeps the number,
// order and removal mark by which a manager sorts, finds and drops its layers.
std::uint32_t CLayer::IsActive() {
    return (m_valid != 0 && m_active != 0) ? 1 : 0;
}

std::uint32_t CLayer::IsVisible() {
    return (m_valid != 0 && m_visible != 0) ? 1 : 0;
}

std::uint32_t CLayer::SetVisible(std::uint32_t flag) {
    RecordPreviousRect();
    return CDrawable2D::SetVisible(flag);
}

std::uint32_t CLayer::IsValid() {
    return m_valid;
}

std::uint32_t CLayer::SetValid(std::uint32_t flag) {
    // Runs before m_valid changes, while IsVisible still gives the old answer.
    RecordPreviousRect();
    m_valid = flag;
    MarkDirty();
    return 1;
}

std::uint32_t CLayer::IsRemovalMarked() {
    return m_removalMark;
}

std::uint32_t CLayer::MarkForRemoval() {
    m_removalMark = 1;
    return 1;
}

std::uint32_t CLayer::SetOrder(std::int32_t order) {
    m_order = order;
    MarkDirty();
    return 1;
}

std::int32_t CLayer::GetNumber() {
    return m_number;
}

std::int32_t CLayer::GetOrder() {
    return m_order;
}
