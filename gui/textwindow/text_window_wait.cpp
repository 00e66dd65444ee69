// CTextWindow: the wait-item operations.
#include "gui/textwindow/text_window.h"

#include "image/surface/image.h"

std::uint32_t CTextWindow::SetWaitItem(const interface_ptr<CImage>& image, std::int32_t x, std::int32_t y,
                                       std::uint32_t cellWidth, std::uint32_t cellHeight, std::uint32_t frameTime) {
    // An empty image takes the wait item away; ChangeLook still runs for it.
    if (image.IsEmpty()) {
        m_waitItem.Release();
    } else {
        // The new item takes over whether the old one was visible, so changing the picture while
        // the window is waiting does not make it vanish. With no old item it starts off.
        const std::uint32_t on = m_waitItem.IsEmpty() ? 0 : m_waitItem->IsVisible();
        smart_ptr<CTextWaitItem> item(new CTextWaitItem());
        item->SetActive(on);
        item->SetVisible(on);
        item->SetPosition(x, y);
        item->SetPosition(static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(m_x)),
                          static_cast<std::int32_t>(static_cast<std::uint32_t>(y) + static_cast<std::uint32_t>(m_y)));
        item->SetAlpha(m_alpha);
        // The item is kept only if it could be set up. On failure the old one is dropped as well,
        // and ShowWaitItem returns 0 from then on.
        if (item->Initialize(image, cellWidth, cellHeight, frameTime) != 0)
            m_waitItem = item;
        else
            m_waitItem.Release();
    }
    ChangeLook();
    return 1;
}

// The same flag drives activity and visibility. Without an item nothing is marked dirty.
std::uint32_t CTextWindow::ShowWaitItem(std::uint32_t on) {
    if (m_waitItem.IsEmpty())
        return 0;
    MarkDirty();
    m_waitItem->SetActive(on);
    m_waitItem->SetVisible(on);
    return 1;
}
