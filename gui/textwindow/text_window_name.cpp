// CTextWindowName: construction, queries, the background and the drawing.
#include "gui/textwindow/text_window_name.h"

#include "image/surface/image.h"

CTextWindowName::CTextWindowName() {
    m_textImage.Attach(new CTextImage());
    m_visible = 0;
    m_dirty = 1;
}

HRESULT CTextWindowName::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::TextWindowName) {
        *out = this;
        return S_OK;
    }
    return QueryGuiObjectInterface(id, out, nullptr);
}

std::uint32_t CTextWindowName::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    return 1;
}

void CTextWindowName::SetWindowImage(const interface_ptr<CImage>& image, std::int32_t width, std::int32_t height) {
    m_windowImage = image;
    SetKnownSize(width, height);
}

std::uint32_t CTextWindowName::DrawBody(CImage& target) {
    if (!m_windowImage.IsEmpty())
        Blit(target, *m_windowImage.Get());
    return 1;
}
