// CTextButton and its face: windows, colours, text placement and drawing.
#include "gui/button/text_button.h"

#include <new>

#include "image/blit/blend.h"
#include "input/mouse/mouse.h"

CTextButtonFace::CTextButtonFace(const interface_ptr<CTextImage>& defaultText) {
    auto* image = new (std::nothrow) CTextImage();
    if (image != nullptr)
        textImage.Attach(image);
    // The colours are kept in the face as well as in the image, because each layout passes one of
    // the two pairs to the image. If there is neither a default nor an image, the initial
    // 0xFFFFFFFF values stay.
    if (defaultText.IsEmpty()) {
        if (image != nullptr) {
            normalTop = selectTop = image->GetTextColor();
            normalBottom = selectBottom = image->GetTextColorBottom();
        }
        return;
    }
    normalTop = selectTop = defaultText->GetTextColor();
    normalBottom = selectBottom = defaultText->GetTextColorBottom();
    if (image != nullptr)
        image->CopyFontSettings(defaultText.GetPointer());
}

std::uint32_t CTextButtonFace::SetWindowSurfaces(const interface_ptr<CImage>& off, const interface_ptr<CImage>& push,
                                                 const interface_ptr<CImage>& focus) {
    offWindow = off;
    pushWindow = push;
    // Without a push window an empty focus window stays empty, and the focused button then draws
    // its text alone.
    focusWindow = (!push.IsEmpty() && focus.IsEmpty()) ? push : focus;
    return 1;
}

std::uint32_t CTextButtonFace::SetTextSize(std::int32_t textSize, std::int32_t kanaSize) {
    // Get raises the exception for an empty holder, so the pointer needs no test below.
    CTextImage* image = textImage.Get();
    std::int32_t text = 0, kana = 0;
    image->GetTextSize(&text, &kana);
    // Each size falls back separately: with 18 and 8 set, a call with 24 and -1 gives 24 and 8.
    // Zero is not negative and is passed on.
    if (textSize >= 0)
        text = textSize;
    if (kanaSize >= 0)
        kana = kanaSize;
    image->SetTextSize(text, kana);
    return 1;
}

CTextButton::CTextButton(CScaledMouse* mouse, const interface_ptr<CTextImage>& defaultText, CVirtualKeyboard* keys,
                         std::int32_t keyCode)
    : CButton(mouse, keys, keyCode), m_face(defaultText) {}

HRESULT CTextButton::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (id == InterfaceId::TextButton) {
        *out = this;
        return S_OK;
    }
    if (id == InterfaceId::Button) {
        *out = static_cast<CButton*>(this);
        return S_OK;
    }
    return QueryGuiObjectInterface(id, out, static_cast<CFocusItem*>(this));
}

CTextButtonFace* CTextButton::GetFace() {
    return &m_face;
}

std::uint32_t CTextButton::ModifyText() {
    // GetSize is called only for its answer, whether a size is known. The face has no link back to
    // its button, so this method has to be called after the face is changed for the new text or
    // colours to be laid out.
    if (!GetSize(nullptr, nullptr))
        SetSize(nullptr);
    MarkDirty();
    return 1;
}

std::uint32_t CTextButton::SetSize(const SIZE* size) {
    SIZE chosen{0, 0};
    if (size != nullptr) {
        chosen = *size;
    } else if (!m_face.pushWindow.IsEmpty()) {
        std::uint32_t width = 0, height = 0;
        m_face.pushWindow->GetSize(&width, &height);
        chosen = SIZE{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    } else {
        // With neither a size nor a push window the present size stays, rather than becoming 0 by
        // 0.
        return 1;
    }
    // Where it was drawn at the old size is repainted with its next change.
    RecordPreviousRect();
    SetKnownSize(chosen.cx, chosen.cy);
    return 1;
}

std::uint32_t CTextButton::UpdateHover() {
    const bool hit = MouseHits();
    // Acting only on a difference runs the step-on or step-off action once per crossing instead of
    // on each call.
    if (hit && !HasFlag(kFocused))
        SetFocus(1);
    else if (!hit && HasFlag(kFocused))
        SetFocus(0);
    return 1;
}

std::uint32_t CTextButton::SetFocus(std::uint32_t flag) {
    if (flag != 0) {
        // The flag is set before the action runs, so the action finds the button already focused.
        m_state |= kFocused;
        Run(m_stepOnAction);
    } else {
        m_state &= ~kFocused;
        Run(m_stepOffAction);
    }
    MarkDirty();
    return CFocusItem::SetFocus(flag);
}

std::uint32_t CTextButton::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // This covers changes of the push state. A press that alters only the held look is caught in
    // ReportDirtyRects.
    if (UpdatePushState())
        MarkDirty();
    return 1;
}

bool CTextButton::IsHeldLook() {
    return m_mouse != nullptr && m_mouse->IsLeftButtonDown();
}

std::uint32_t CTextButton::ReportDirtyRects(IUpdateRectSet& set) {
    // A checked button is left out because DrawBody gives it the push window and the select
    // colours whether or not it is held, so a press changes nothing on screen.
    if (IsActive() != 0 && IsVisible() != 0 && HasFlag(kFocused) && !HasFlag(kChecked) && IsHeldLook() != m_drawnHeld)
        MarkDirty();
    return CButton::ReportDirtyRects(set);
}

void CTextButton::LayOutText(std::uint32_t top, std::uint32_t bottom) {
    CTextImage* image = m_face.textImage.GetPointer();
    // The order matters: the colours must be set before the redraw that uses them, and the size is
    // read afterwards so that it belongs to the new picture. The caller has already tested the
    // image for null.
    image->SetTextGradient(top, bottom);
    image->Redraw();
    std::uint32_t width = 0, height = 0;
    image->GetSize(&width, &height);
    m_textSource = RECT{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
    // AlignRect receives the point and the source rectangle by pointer, so both start from the
    // whole image at the origin. The default anchor 4 means column 4 % 3 = 1 and row 4 / 3 = 1,
    // the middle of the three by three grid.
    m_textPoint = POINT{0, 0};
    image->AlignRect(&m_textPoint, &m_textSource, &m_face.textRect, static_cast<std::uint32_t>(m_face.anchor));
}

std::uint32_t CTextButton::DrawBody(CImage& target) {
    CImage* window = m_face.offWindow.GetPointer();
    bool select = false;
    // Reset first so that an inactive draw also records that no held look is on screen.
    m_drawnHeld = false;
    if (IsActive() != 0) {
        const bool held = HasFlag(kFocused) && IsHeldLook();
        m_drawnHeld = held;
        // Checked or held wins over plain focus. All three use the select colours, while an
        // inactive button keeps the off window and the normal colours even if it is checked.
        if (HasFlag(kChecked) || held) {
            window = m_face.pushWindow.GetPointer();
            select = true;
        } else if (HasFlag(kFocused)) {
            window = m_face.focusWindow.GetPointer();
            select = true;
        }
    }
    CTextImage* text = m_face.textImage.GetPointer();
    // Layout redraws the text image, so it is done only for a dirty button and the stored position
    // is reused otherwise. A change of look that does not mark the button dirty would leave the
    // text in its old colours.
    if (text != nullptr && m_dirty != 0)
        LayOutText(select ? m_face.selectTop : m_face.normalTop, select ? m_face.selectBottom : m_face.normalBottom);
    if (window != nullptr)
        Blit(target, *window);
    // The text goes on after the window so that it lies on top. Its position is added as unsigned
    // numbers because unsigned overflow wraps, while signed overflow is undefined.
    if (text != nullptr)
        BltTransparentOpacity(
            &target, text,
            static_cast<std::int32_t>(static_cast<std::uint32_t>(m_x) + static_cast<std::uint32_t>(m_textPoint.x)),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(m_y) + static_cast<std::uint32_t>(m_textPoint.y)),
            static_cast<std::int32_t>(m_alpha), nullptr, &m_textSource, 0);
    return 1;
}
