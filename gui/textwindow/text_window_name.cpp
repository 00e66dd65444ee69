// CTextWindowName: construction, queries, the name's settings and the drawing.
#include "gui/textwindow/text_window_name.h"

#include "core/math/wrapping_math.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"

CTextWindowName::CTextWindowName() {
    m_textImage.Attach(new CTextImage());
    m_visible = 0;
    m_dirty = 1;
}

HRESULT CTextWindowName::QueryInterface(std::uint32_t id, void** out) {
    // The out pointer is checked first because the branch for the display's own id writes through
    // it directly.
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

void CTextWindowName::ShowName(const char16_t* name, std::uint32_t top, std::uint32_t bottom) {
    m_textImage->SetTextGradient(top, bottom);
    m_textImage->SetText(name);
    // This replaces a plate as the shown image, though the plate itself stays held.
    m_shownImage = m_textImage.Get();
    // An empty name does not hide the display; its window background goes on being drawn if it was
    // visible. ClearName is the call that hides it.
    if (name != nullptr && name[0] != 0)
        SetVisible(1);
    // Rendering waits for DrawBody, so several names set between two draws cost one render.
    m_redraw = 1;
    // An emptied name shows nothing now: what it showed is repainted.
    MarkDirty();
}

void CTextWindowName::ShowPlate(const interface_ptr<CImage>& image) {
    // The holder is assigned before the plain pointer is taken from it, since m_shownImage owns
    // nothing and relies on m_plateImage to keep the plate alive.
    m_plateImage = image;
    m_shownImage = m_plateImage.GetPointer();
    SetVisible(1);
}

bool CTextWindowName::SetNameRect(const RECT& rect, std::uint32_t anchor) {
    if (anchor > 8 || rect.left < 0 || rect.top < 0 || rect.right < 0 || rect.bottom < 0)
        return false;
    m_textRect = rect;
    m_anchor = anchor;
    std::int32_t width = 0, height = 0;
    // A size given by a background is kept. Otherwise a rectangle of (5, 5, 200, 40) makes the
    // display 200 by 40, so that it reaches the rectangle's far corner.
    if (!GetSize(&width, &height) || (width == 0 && height == 0))
        SetKnownSize(rect.right, rect.bottom);
    return true;
}

void CTextWindowName::ClearName() {
    m_textImage->SetText(u"");
    m_shownImage = nullptr;
    SetVisible(0);
}

std::int32_t CTextWindowName::CopyFont(const CTextImage* source) {
    const std::int32_t result = m_textImage->CopyFontSettings(source);
    if (result != 0) {
        std::int32_t size = 0, rubySize = 0;
        // The copied text size is read back and set again with 0 as the second size; this is
        // skipped when the copy reports 0.
        m_textImage->GetTextSize(&size, &rubySize);
        m_textImage->SetTextSize(size, 0);
    }
    return result;
}

std::uint32_t CTextWindowName::DrawBody(CImage& target) {
    if (!m_windowImage.IsEmpty())
        Blit(target, *m_windowImage.Get());
    // This comes before the shown image's size is read, so the alignment below works with the
    // newly rendered text.
    if (m_redraw == 1) {
        m_textImage->Redraw();
        m_redraw = 0;
    }
    if (m_shownImage != nullptr) {
        std::uint32_t width = 0, height = 0;
        m_shownImage->GetSize(&width, &height);
        RECT source{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
        POINT at{0, 0};
        // AlignRect gets the position and the source rectangle by address and may change both, so
        // the blit must use them as they stand afterwards. Anchor 5, for example, is column 2 and
        // row 1.
        m_shownImage->AlignRect(&at, &source, &m_textRect, m_anchor);
        BltTransparentOpacity(&target, m_shownImage, WrappingSum(m_x, at.x), WrappingSum(m_y, at.y),
                              static_cast<std::int32_t>(m_alpha), nullptr, &source, 0);
    }
    return 1;
}
