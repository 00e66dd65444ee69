// CTextWaitItem: set-up, the cell animation and its drawing.
#include "gui/textwindow/text_wait_item.h"

#include <limits>

#include "app/hub/interface_hub.h"
#include "core/errors/exception.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"

namespace {

// Shows one cell of an image grid at a time, chosen by the hub's frame timer. Initialize has to
// succeed first: it stores the image and grid size and starts the animation on that timer. Each
// UpdateBody then turns the animation's frame number into a column and row, which DrawBody turns
// into the source rectangle to blit. SetActive shifts the start of the cycle so that a paused item
// resumes at its cell.
ITimer* WaitFrameTimer() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return hub->GetTimer();
}

} // namespace

std::uint32_t CTextWaitItem::SetActive(std::uint32_t flag) {
    if (flag != 0 && !m_animation.IsEmpty()) {
        CAnimationTimer& a = *m_animation;
        const std::uint64_t now = a.timer != nullptr ? a.timer->GetElapsed() : 0;
        // With frame 3, a period of 100 and now at 1000, shown is 300 and the cycle start becomes
        // 700, which is the moment cell 3 is due.
        const std::uint64_t shown = static_cast<std::uint64_t>(a.frameInCycle) * a.framePeriod;
        // A frame timer restarted below the cell's time starts the cycle at 0.
        a.cycleStart = now > shown ? now - shown : 0;
    }
    return CGuiObject::SetActive(flag);
}

HRESULT CTextWaitItem::QueryInterface(std::uint32_t id, void** out) {
    return QueryGuiObjectInterface(id, out, nullptr);
}

std::uint32_t CTextWaitItem::Initialize(const interface_ptr<CImage>& image, std::uint32_t cellWidth,
                                        std::uint32_t cellHeight, std::uint32_t frameTime) {
    if (image.IsEmpty() || cellWidth == 0 || cellHeight == 0)
        return 0;
    std::uint32_t width = 0, height = 0;
    image->GetSize(&width, &height);
    // Integer division drops a partial cell: a width of 100 with cells of 32 gives 3 columns, and
    // the last 4 pixels are not shown. Nothing is stored until both counts are known to be
    // non-zero, so a refused image leaves the item as it was.
    const std::uint32_t cols = width / cellWidth;
    const std::uint32_t rows = height / cellHeight;
    if (cols == 0 || rows == 0)
        return 0;
    m_image = image;
    SetKnownSize(static_cast<std::int32_t>(cellWidth), static_cast<std::int32_t>(cellHeight));
    m_col = 0;
    m_row = 0;
    m_cols = static_cast<std::int32_t>(cols);
    m_rows = static_cast<std::int32_t>(rows);
    m_animation.Reset(new CAnimationTimer(WaitFrameTimer()));
    const std::uint64_t cells = static_cast<std::uint64_t>(cols) * rows;
    // A grid with more cells than a frame number holds keeps to cell 0, as
    // a frame time of 0 does.
    if (cells <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        m_animation->Start(static_cast<std::int32_t>(cells), frameTime);
    return 1;
}

std::uint32_t CTextWaitItem::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // Before Initialize succeeds m_cols is 0, so this return also guards the division below.
    if (m_animation.IsEmpty())
        return 1;
    const std::int32_t frame = m_animation->Update();
    MarkDirty();
    // Reading order: with 4 columns, frame 6 is column 2, row 1.
    m_col = frame % m_cols;
    m_row = frame / m_cols;
    return 1;
}

std::uint32_t CTextWaitItem::DrawBody(CImage& target) {
    SIZE size = m_size;
    const std::int32_t left = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_col) * size.cx);
    const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_row) * size.cy);
    RECT source{left, top, left + size.cx, top + size.cy};
    POINT at{m_x, m_y};
    // The call gets the addresses of local copies, so clipping cannot alter the item's own size or
    // position. A result of 0 skips the blit.
    if (!m_image.IsEmpty() && m_image->AlignRectClipped(&at, &size, &source, nullptr, 0) != 0)
        BltTransparentOpacity(&target, m_image.Get(), at.x, at.y, static_cast<std::int32_t>(m_alpha), &size, &source,
                              0);
    m_dirty = 0;
    return 1;
}
