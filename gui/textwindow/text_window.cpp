// CTextWindow: construction, the window images and their composition, moves
// and fades, the dirty report, the frame update and the draw order.
#include "gui/textwindow/text_window.h"

#include <algorithm>

#include "app/hub/interface_hub.h"
#include "core/errors/exception.h"
#include "core/math/wrapping_math.h"
#include "files/loader/caching_loader.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"
#include "image/surface/update_rect_set.h"

namespace {

// Builds the window's background, carries moves and fades to its parts, reveals the text blocks in
// turn and decides which rectangles are repainted. UpdateBody moves m_textState from 0 to 1 when
// the last block is done, and ReportDirtyRects moves it to 2 once the whole window has been
// reported. From then on only the wait item and the name display report, until a change of look
// sets m_fullRedraw. DrawBody clears that flag and records where the wait item was drawn, which
// the next full report uses.
void MoveBy(CDrawStatus2D& part, std::int32_t dx, std::int32_t dy) {
    part.SetPosition(WrappingSum(part.GetX(), dx), WrappingSum(part.GetY(), dy));
}

CCachingLoader& HubLoader() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub->GetLoader();
}

// Size of the image, else of the mask.
void FrameSize(const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask, std::uint32_t& width,
               std::uint32_t& height) {
    // At least one of the two holders must be filled, as the empty image falls back to the mask
    // without a further check. Both callers make sure of that first.
    width = 0;
    height = 0;
    (image.IsEmpty() ? mask : image)->GetSize(&width, &height);
}

} // namespace

CTextWindow::CTextWindow(const smart_ptr<ILogManager>& logManager, std::uint32_t number)
    : m_number(number), m_logManager(logManager) {
    // Both objects exist from the start because other methods use the name display without testing
    // for it.
    m_templateText.Reset(new CTextWindowText());
    m_nameDisplay.Reset(new CTextWindowName());
}

CTextWindow::~CTextWindow() = default;

HRESULT CTextWindow::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::TextWindow:
        *out = this;
        return S_OK;
    // This id is answered with the window's name display, a separate object, not with the window
    // itself.
    case InterfaceId::TextWindowName:
        *out = GetNameDisplay();
        return S_OK;
    case InterfaceId::Any:
    case InterfaceId::Drawable2D:
    case InterfaceId::DrawStatus2D:
    case InterfaceId::GuiObject:
        return QueryGuiObjectInterface(id, out, nullptr);
    default:
        return E_NOINTERFACE;
    }
}

CTextWindowName* CTextWindow::GetNameDisplay() {
    return m_nameDisplay.Deref();
}

std::uint32_t CTextWindow::ComposeWindowImage(interface_ptr<CImage>& out, const interface_ptr<CImage>& image,
                                              const interface_ptr<CImage>& mask, std::uint32_t color) {
    // The result is emptied before the sources are read, so out must not be the same holder as
    // image or mask.
    out.Release();
    // The top byte of the colour is its alpha: a mask alone with 0x00FFFFFF has nothing to show,
    // while with 0x80FFFFFF it is composed.
    if (image.IsEmpty() && (mask.IsEmpty() || (color >> 24) == 0))
        return 0;
    // Without a mask the image is passed on even if it has alpha, and the colour plays no part. An
    // image without alpha would cover the mask and colour, so blending is skipped there too.
    if (mask.IsEmpty() || (!image.IsEmpty() && !image->HasAlpha())) {
        out = image;
        return 1;
    }
    std::uint32_t width = 0, height = 0;
    FrameSize(image, mask, width, height);
    interface_ptr<CImage> composed;
    HubLoader().CreateSurfaceImage(composed, width, height, 1);
    composed->FillRect(color, nullptr);
    // The order matters: the mask goes over the colour fill and the image goes on top of both.
    BltAlpha(composed.Get(), mask.Get(), 0, 0, nullptr, nullptr, 0);
    if (!image.IsEmpty())
        BltAlpha(composed.Get(), image.Get(), 0, 0, nullptr, nullptr, 0);
    out = composed;
    return 1;
}

std::uint32_t CTextWindow::SetWindowImage(const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                                          std::uint32_t color) {
    if (image.IsEmpty() && mask.IsEmpty()) {
        if (m_frameMask.IsEmpty())
            return 0;
        // Image and mask are kept apart from the composed result so that a new colour is applied
        // to the untouched sources, not on top of the old colour. The window keeps its size.
        m_frameColor = color;
        ChangeLook();
        return ComposeWindowImage(m_windowImage, m_frameImage, m_frameMask, m_frameColor);
    }
    std::uint32_t width = 0, height = 0;
    FrameSize(image, mask, width, height);
    m_frameImage = image;
    m_frameMask = mask;
    m_frameColor = color;
    // A window that shrinks must also clear the part it no longer covers.
    RecordPreviousRect();
    SetKnownSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    ChangeLook();
    return ComposeWindowImage(m_windowImage, m_frameImage, m_frameMask, m_frameColor);
}

std::uint32_t CTextWindow::SetNameWindowImage(const interface_ptr<CImage>& image, const interface_ptr<CImage>& mask,
                                              std::uint32_t color) {
    if (image.IsEmpty() && mask.IsEmpty()) {
        if (m_nameFrameMask.IsEmpty())
            return 0;
    } else {
        m_nameFrameImage = image;
        m_nameFrameMask = mask;
    }
    // The sources and colour are stored before composing. A mask with a fully transparent colour
    // therefore returns 0 and leaves the display alone, yet a later call with two empty holders
    // recolours that new mask.
    m_nameFrameColor = color;
    ChangeLook();
    interface_ptr<CImage> composed;
    if (ComposeWindowImage(composed, m_nameFrameImage, m_nameFrameMask, m_nameFrameColor) == 0)
        return 0;
    std::uint32_t width = 0, height = 0;
    composed->GetSize(&width, &height);
    GetNameDisplay()->SetWindowImage(composed, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
    return 1;
}

std::uint32_t CTextWindow::ResetWindowImages(std::uint32_t text, std::uint32_t name) {
    // The two flags work independently. The window's size stays, but with the mask gone a call
    // that only recolours returns 0.
    if (text != 0) {
        m_frameImage.Release();
        m_frameMask.Release();
        m_frameColor = kDefaultFrameColor;
        m_windowImage.Release();
    }
    if (name != 0) {
        m_nameFrameImage.Release();
        m_nameFrameMask.Release();
        m_nameFrameColor = kDefaultFrameColor;
        GetNameDisplay()->SetWindowImage(interface_ptr<CImage>(), 0, 0);
    }
    ChangeLook();
    return 1;
}

std::uint32_t CTextWindow::SetPosition(std::int32_t x, std::int32_t y) {
    // A complete page reports only its wait item unless the look changed.
    if (x != m_x || y != m_y)
        m_fullRedraw = 1;
    // The parts hold absolute positions, so they are moved by the difference, which must be taken
    // before the base call replaces m_x and m_y. Going from (100, 50) to (130, 40) gives 30 and
    // -10, and a block at (110, 60) lands on (140, 50).
    const std::int32_t dx = WrappingDifference(x, m_x);
    const std::int32_t dy = WrappingDifference(y, m_y);
    for (const smart_ptr<CTextWindowBlock>& block : m_blocks)
        MoveBy(*block, dx, dy);
    const std::uint32_t result = CGuiObject::SetPosition(x, y);
    CTextWindowName* name = GetNameDisplay();
    MoveBy(*name, dx, dy);
    name->SetAlpha(m_alpha);
    if (!m_waitItem.IsEmpty()) {
        MoveBy(*m_waitItem, dx, dy);
        m_waitItem->SetAlpha(m_alpha);
    }
    return result;
}

std::uint32_t CTextWindow::SetAlpha(std::uint32_t alpha) {
    // The comparison uses the clamped value: 300 on a window already at 255 is no change and
    // forces no full report.
    if (std::min<std::uint32_t>(alpha, 255) != m_alpha)
        m_fullRedraw = 1;
    if (!m_waitItem.IsEmpty())
        m_waitItem->SetAlpha(alpha);
    GetNameDisplay()->SetAlpha(alpha);
    for (const smart_ptr<CTextWindowBlock>& block : m_blocks)
        block->SetAlpha(alpha);
    return CGuiObject::SetAlpha(alpha);
}

std::uint32_t CTextWindow::SetVisible(std::uint32_t flag) {
    // Flags are compared as on or off, so going from 1 to 5 does not count as a change.
    if ((flag != 0) != (m_visible != 0))
        m_fullRedraw = 1;
    return CGuiObject::SetVisible(flag);
}

std::uint32_t CTextWindow::ReportDirtyRects(IUpdateRectSet& sink) {
    // The name display may lie outside the window: it reports its own.
    const std::uint32_t name = GetNameDisplay()->ReportDirtyRects(sink);
    // State 2 means the finished page has already gone out whole, so the window's own rectangle
    // can be left out.
    if (m_textState >= 2 && m_fullRedraw == 0) {
        if (m_waitItem.IsEmpty()) {
            m_dirty = 0;
            return name;
        }
        m_waitItem->ReportDirtyRects(sink);
        return 1;
    }
    // The base reports the pending and the current rectangle only while
    // dirty; here they go out either way, and the dirty word stays as it was.
    const std::uint32_t dirty = m_dirty;
    m_dirty = 1;
    CGuiObject::ReportDirtyRects(sink);
    m_dirty = dirty;
    // The wait item may lie outside the window: where it was drawn, and
    // where it is now, go out too.
    if (m_waitDrawn) {
        sink.Add(&m_waitDrawnRect);
        m_waitDrawn = false;
    }
    if (!m_waitItem.IsEmpty())
        m_waitItem->ReportDirtyRects(sink);
    // A hidden window is not drawn, which would clear the flag: once the
    // place it left went out, it has nothing more to report.
    if (m_visible == 0)
        m_fullRedraw = 0;
    // Only a full report reaches this point, so a page that has just completed is reported whole
    // at least once before the short path above applies.
    if (m_textState == 1)
        m_textState = 2;
    return 1;
}

std::uint32_t CTextWindow::IsTextFinished() {
    return m_textState >= 1 ? 1 : 0;
}

std::uint32_t CTextWindow::UpdateBody(std::uint64_t now) {
    // Taken once up front, because m_textState may change at the end of this update and the later
    // tests need the state it began with.
    const bool finished = IsTextFinished() != 0;
    bool allDone = true;
    if (!finished) {
        MarkDirty();
        for (const smart_ptr<CTextWindowBlock>& block : m_blocks) {
            block->SetVisible(1);
            block->Update(now);
            // A block without a stopwatch counts as done and lets the loop go on. With a total
            // time of 500, an elapsed 500 still holds back the next block, while 501 lets it
            // start, so neighbouring blocks can fade at the same time. An empty block list leaves
            // allDone set and completes the page at once.
            ITimer* stopwatch = block->GetStopwatch();
            if (stopwatch != nullptr) {
                allDone = false;
                // The next block waits until this one's last character has started fading.
                if (stopwatch->GetElapsed() <= block->GetTotalTime())
                    break;
            }
        }
    }
    GetNameDisplay()->Update(now);
    // The wait item is updated in the same frame in which the text completes, and its dirty state
    // is passed up to the window.
    if ((finished || allDone) && !m_waitItem.IsEmpty()) {
        m_waitItem->Update(now);
        if (m_waitItem->IsDirty() != 0)
            MarkDirty();
    }
    if (!finished && allDone) {
        // Testing finished keeps this to one notification per page: once the state is 1, this
        // branch is not entered until the state is set back to 0.
        NotifyTextFinished();
        m_textState = 1;
    }
    return 1;
}

std::uint32_t CTextWindow::DrawBody(CImage& target) {
    if (!m_windowImage.IsEmpty())
        Blit(target, *m_windowImage.Get());
    GetNameDisplay()->Draw(target);
    for (const smart_ptr<CTextWindowBlock>& block : m_blocks)
        block->Draw(target);
    // Reset first, so that a wait item which is absent, hidden or without a rectangle leaves
    // nothing to be cleared by the next report.
    m_waitDrawn = false;
    if (IsTextFinished() != 0 && !m_waitItem.IsEmpty()) {
        m_waitItem->Draw(target);
        m_waitDrawn = m_waitItem->IsVisible() != 0 && m_waitItem->GetRect(&m_waitDrawnRect) != 0;
    }
    // Cleared only after drawing, so a visible window keeps reporting itself whole until the
    // change has reached the target.
    m_fullRedraw = 0;
    return 1;
}
