#pragma once
// CTextButton: a button whose face is a line of text rendered by its own
// text image over one of three windows (off, push, focus), with a pair of
// gradient colours for the normal and one for the selected state. Pushes,
// hovers and takes the focus as the push button does, without fades, mask,
// check or disable surface.

#include <cstdint>

#include "core/memory/interface_ptr.h"
#include "gui/button/button.h"
#include "gui/text/text_image.h"
#include "image/surface/image.h"

// The face of a text button: a plain record the script commands fill in.
class CTextButtonFace {
public:
    // Copies the default image's font settings and takes its two text
    // colours for both pairs; an empty default leaves the new image's own.
    // A text image that cannot be made leaves the face without one.
    explicit CTextButtonFace(const interface_ptr<CTextImage>& defaultText);

    // Replaces all three; an empty focus window beside a push window shows
    // the push window. Does not change the button's size; 1.
    std::uint32_t SetWindowSurfaces(const interface_ptr<CImage>& off, const interface_ptr<CImage>& push,
                                    const interface_ptr<CImage>& focus);
    // Negative values keep the current size. interface_ptr_exception
    // without a text image; 1.
    std::uint32_t SetTextSize(std::int32_t textSize, std::int32_t kanaSize);

    interface_ptr<CTextImage> textImage;
    interface_ptr<CImage> offWindow;
    interface_ptr<CImage> pushWindow;
    interface_ptr<CImage> focusWindow;
    std::uint32_t normalTop = 0xFFFFFFFF;
    std::uint32_t normalBottom = 0xFFFFFFFF;
    std::uint32_t selectTop = 0xFFFFFFFF;
    std::uint32_t selectBottom = 0xFFFFFFFF;
    RECT textRect{0, 0, 0, 0}; // button-relative
    std::int32_t anchor = 4;   // column anchor % 3, row anchor / 3
};

class CTextButton : public CButton {
public:
    CTextButton(CScaledMouse* mouse, const interface_ptr<CTextImage>& defaultText, CVirtualKeyboard* keys,
                std::int32_t keyCode);

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // Also dirty when the held look changed without an update of the button.
    std::uint32_t ReportDirtyRects(IUpdateRectSet& set) override;
    std::uint32_t UpdateBody(std::uint64_t now) override;
    std::uint32_t DrawBody(CImage& target) override;
    std::uint32_t SetFocus(std::uint32_t flag) override;
    std::uint32_t UpdateHover() override;

    virtual CTextButtonFace* GetFace();
    // Without a size yet, takes the push window's; marks dirty so the text
    // is laid out again at the next draw; 1.
    virtual std::uint32_t ModifyText();
    // Null: the push window's size when there is one, else nothing. Does
    // not mark dirty; 1.
    virtual std::uint32_t SetSize(const SIZE* size);

    const POINT& GetTextPoint() const { return m_textPoint; }
    const RECT& GetTextSourceRect() const { return m_textSource; }

private:
    bool IsHeldLook();
    // Colours the text, takes its size and places it in the text rectangle.
    void LayOutText(std::uint32_t top, std::uint32_t bottom);

    POINT m_textPoint{0, 0};
    RECT m_textSource{0, 0, 0, 0};
    CTextButtonFace m_face;
    bool m_drawnHeld = false;
};
