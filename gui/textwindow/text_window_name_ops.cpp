// CTextWindow: the operations on the name display.
#include "gui/textwindow/text_window.h"

std::uint32_t CTextWindow::SetName(const char16_t* name) {
    if (name == nullptr)
        name = u"";
    PendingLog().SetName(name);
    // The name takes the colours of the piece being prepared. This makes a working record when
    // there is none, so a following UpdateText commits a block.
    const CTextImage& colors = *GetWorkingText()->textImage.Get();
    GetNameDisplay()->ShowName(name, colors.GetTextColor(), colors.GetTextColorBottom());
    return 1;
}

std::uint32_t CTextWindow::SetNamePlate(const interface_ptr<CImage>& image) {
    GetNameDisplay()->ShowPlate(image);
    return 1;
}

std::uint32_t CTextWindow::SetNameRect(const RECT& rect, std::int32_t x, std::int32_t y, std::uint32_t anchor) {
    CTextWindowName& name = *GetNameDisplay();
    name.SetPosition(x, y);
    name.SetNameRect(rect, anchor);
    // x and y are relative to the window, so its position is added, unsigned so that the sum
    // wraps. This happens even when SetNameRect refuses the rectangle and keeps the old one.
    name.SetPosition(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(m_x)),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(m_y)));
    name.SetAlpha(m_alpha);
    ChangeLook();
    return 1;
}
