// CDrawable3D: the 3D forms of the drawable operations.
#include "scene/drawables/drawable_3d.h"

// Gates updates on the active word and both draw passes on the visible word before handing over to
// the derived class's Body methods; the two words are independent, so a hidden object still
// updates while it is active.
std::uint32_t CDrawable3D::Update(std::uint64_t now) {
    if (IsActive() == 0)
        return 1;
    return UpdateBody(now);
}

std::uint32_t CDrawable3D::Draw(DrawTarget target) {
    if (IsVisible() == 0)
        return 0;
    return DrawBody(target);
}

std::uint32_t CDrawable3D::DrawSecondPass(DrawTarget target) {
    if (IsVisible() == 0)
        return 0;
    return DrawSecondPassBody(target);
}

std::uint32_t CDrawable3D::IsActive() {
    return m_active;
}

std::uint32_t CDrawable3D::IsVisible() {
    return m_visible;
}

std::uint32_t CDrawable3D::SetActive(std::uint32_t flag) {
    m_active = flag;
    return 1;
}

std::uint32_t CDrawable3D::SetVisible(std::uint32_t flag) {
    m_visible = flag;
    return 1;
}
