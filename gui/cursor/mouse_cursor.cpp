// CCursor: system and image cursors, the hide timer, smooth moves and the
// gesture operations it forwards.

#include "gui/cursor/mouse_cursor.h"

#include <limits>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/window/main_window_handler.h"
#include "core/errors/exception.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/texture.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"
#include "input/gesture/gesture_strokes.h"
#include "input/gesture/mouse_gesture.h"
#include "input/mouse/mouse.h"

namespace {

// A move's counter runs from 0 to this value, so value / 65536 is the share of the way covered, in
// whole numbers.
constexpr std::int32_t kMoveEnd = 65536;

CInterfaceHub& CursorHub() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub;
}

} // namespace

CCursor::CCursor(std::uint32_t frameRate, CScaledMouse* mouse) : m_mouse(mouse), m_frameRate(frameRate) {
    m_gesture.Reset(new CMouseGestureRecognizer(mouse));
    m_gesture->SetEnabled(false);
}

CCursor::~CCursor() {
    m_moveCounter.Release();
    m_texture.Release();
    m_image.Release();
    m_frameAnimation.Release();
    m_systemCursor.Release();
    m_gesture.Release();
}

// The two flags are separate on purpose: mouse activity and the hide timer change m_visible, Show
// changes m_shown. Moving the mouse therefore cannot bring back a cursor that Show(false) has
// hidden.
bool CCursor::SystemCursorWanted() const {
    return m_systemSelected != 0 && m_visible != 0 && m_shown != 0;
}

// Callers must read SystemCursorWanted before they change any flag and pass it in here. If
// Show(false) comes while the idle timer already hides the cursor, both values are false and
// nothing is posted.
void CCursor::PostSystemCursorChange(bool before) {
    const bool now = SystemCursorWanted();
    if (now == before)
        return;
    CursorHub().PostWindowMessage(static_cast<std::uint32_t>(EngineWindowMessage::ShowCursor), 0, now ? 1 : 0);
}

std::uint32_t CCursor::SetPosition(const POINT* point) {
    if (point == nullptr)
        return 0;
    return m_mouse->SetCursorPosition(point->x, point->y) ? 1 : 0;
}

std::uint32_t CCursor::GetPosition(POINT* point) {
    if (point == nullptr)
        return 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    const bool ok = m_mouse->GetPosition(&x, &y);
    *point = POINT{x, y};
    return ok ? 1 : 0;
}

std::uint32_t CCursor::MoveTo(const POINT* target, std::uint32_t timeMs) {
    if (m_moveEnabled == 0 || target == nullptr)
        return 0;
    // At 60 frames a second, 250 ms gives 15 steps and 10 ms gives 0, which jumps at once. The
    // product is formed in 64 bits so that long times do not overflow.
    const std::uint64_t frames = std::uint64_t{m_frameRate} * timeMs / 1000;
    if (frames == 0) {
        m_moveCounter.Release();
        return SetPosition(target);
    }
    // The counter takes a signed 32-bit step count, so a larger number of frames is held at the
    // maximum.
    const auto steps =
        static_cast<std::int32_t>(frames > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                      ? std::numeric_limits<std::int32_t>::max()
                                      : frames);
    POINT start{0, 0};
    GetPosition(&start);
    m_moveStart = start;
    m_moveCurrent = start;
    m_moveTarget = *target;
    // UpdateBody compares the pointer with this window position before its first step, so it must
    // be taken when the move starts.
    m_mouse->GetWindowPosition(&m_moveWindowAt.x, &m_moveWindowAt.y);
    m_moveCounter.Reset(new CStepCounter);
    m_moveCounter->Set(0, kMoveEnd, steps);
    return 1;
}

std::uint32_t CCursor::EnableMove(bool enable) {
    m_moveEnabled = enable ? 1 : 0;
    m_moveCounter.Release();
    return 1;
}

std::uint32_t CCursor::Show(bool show) {
    const bool before = SystemCursorWanted();
    m_shown = show ? 1 : 0;
    PostSystemCursorChange(before);
    return 1;
}

std::uint32_t CCursor::SetVisible(std::uint32_t flag) {
    const bool before = SystemCursorWanted();
    m_visible = flag != 0 ? 1 : 0;
    PostSystemCursorChange(before);
    return 1;
}

std::uint32_t CCursor::IsVisible() {
    return m_visible != 0 && m_shown != 0 ? 1 : 0;
}

std::uint32_t CCursor::GetLastClickPosition(POINT* point) {
    if (point == nullptr)
        return 0;
    *point = m_lastClick;
    return 1;
}

std::uint32_t CCursor::SetImageCursor(const interface_ptr<CImage>& image, const POINT* hotspot, const SIZE* cell,
                                      std::uint32_t framePeriodMs) {
    // The old animation and texture go first, so each early return below leaves no picture of the
    // former cursor behind.
    m_frameAnimation.Release();
    m_texture.Release();
    m_image = image;
    m_hotspot = hotspot != nullptr ? *hotspot : POINT{0, 0};
    const std::int32_t cellWidth = cell != nullptr ? cell->cx : 0;
    const std::int32_t cellHeight = cell != nullptr ? cell->cy : 0;
    // A missing or negative cell side becomes 0, which fails the test for a usable image below.
    m_cellWidth = cellWidth > 0 ? static_cast<std::uint32_t>(cellWidth) : 0;
    m_cellHeight = cellHeight > 0 ? static_cast<std::uint32_t>(cellHeight) : 0;

    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!m_image.IsEmpty())
        m_image->GetSize(&width, &height);
    // Too small only when short of a cell both ways; an image short of it
    // one way has no whole cell and is drawn whole into the one cell.
    const bool usable =
        !m_image.IsEmpty() && m_cellWidth > 0 && m_cellHeight > 0 && !(width < m_cellWidth && height <= m_cellHeight);

    // The system cursor is given up before the image is judged, so even an unusable image takes it
    // off the screen. The wanted state has to be read before the flag is cleared.
    const bool before = SystemCursorWanted();
    m_systemSelected = 0;
    m_imageMode = 0;
    PostSystemCursorChange(before);
    if (!usable)
        return 1;

    m_columns = width / m_cellWidth;
    m_rows = height / m_cellHeight;
    // An image of 96 by 64 with cells of 32 by 32 has 3 columns and 2 rows, so 6 frames. One of 20
    // by 64 has 0 columns and so 0 frames, and takes the still-picture path below.
    const std::uint64_t frames = std::uint64_t{m_columns} * m_rows;
    // No real frame is -1, so the next prepare pass sees a difference and fills the new texture.
    m_frameShown = -1;

    CursorHub().GetLoader()->CreateTexture(m_texture, m_cellWidth, m_cellHeight, 1, 1);
    if (m_texture.IsEmpty())
        return 1;
    // Set only once the texture exists, since the image mode is what lets the prepare and draw
    // passes work.
    m_imageMode = 1;

    // An animated cursor leaves its first fill to PrepareBody.
    if (frames > 1) {
        m_frameAnimation.Reset(new CAnimationTimer(CursorHub().GetTimer()));
        // A count the timer cannot hold stays unstarted: cell 0 is shown.
        if (framePeriodMs != 0 && frames <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            m_frameAnimation->Start(static_cast<std::int32_t>(frames), framePeriodMs);
        return 1;
    }
    // Without an animation PrepareBody returns early, so a still picture has to be put into the
    // texture here.
    if (FillTexture(0, true))
        m_frameShown = 0;
    return 1;
}

bool CCursor::FillTexture(std::int32_t frame, bool wholeImage) {
    CImage* cellImage = nullptr;
    if (m_texture.IsEmpty() || m_image.IsEmpty() || !m_texture->LockImage(&cellImage) || cellImage == nullptr)
        return false;
    // The texture pointer stays the same from cell to cell, so this count is how IsFrameChanged
    // notices a new picture. It rises before the drawing starts, whatever the unlock answers.
    ++m_fills;
    // The transparent blit below leaves parts of the target untouched, where the previous cell
    // would show through without this clearing.
    cellImage->FillRect(0, nullptr);
    // The test for zero columns also guards the division below.
    if (wholeImage || m_columns == 0) {
        BltTransparent(cellImage, m_image.GetPointer(), 0, 0, nullptr, nullptr, 0);
    } else {
        // Cells are numbered along each row, then downwards. With 3 columns of 32 by 32 cells,
        // frame 4 is column 1, row 1, and its source runs from (32, 32) to (64, 64).
        const auto column = static_cast<std::uint32_t>(frame) % m_columns;
        const auto row = static_cast<std::uint32_t>(frame) / m_columns;
        const RECT source{static_cast<LONG>(m_cellWidth * column), static_cast<LONG>(m_cellHeight * row),
                          static_cast<LONG>(m_cellWidth * (column + 1)), static_cast<LONG>(m_cellHeight * (row + 1))};
        BltTransparent(cellImage, m_image.GetPointer(), 0, 0, nullptr, &source, 0);
    }
    return m_texture->UnlockImage(cellImage, nullptr);
}

std::uint32_t CCursor::SetSystemCursor(const CursorHandle& cursor) {
    platform::window::SetCursor(cursor.Get());
    const bool before = SystemCursorWanted();
    // Clearing the image mode is enough to stop the prepare and draw passes, even though the image
    // and its animation are still held.
    m_imageMode = 0;
    m_systemSelected = 1;
    if (!cursor.IsEmpty())
        m_systemCursor = cursor;
    m_texture.Release();
    PostSystemCursorChange(before);
    return 1;
}

std::uint32_t CCursor::SetHideTime(std::uint32_t milliseconds) {
    m_hideTime = milliseconds;
    // Idle time counts from this call. Without the restart, a pointer already idle for 5 seconds
    // would vanish at the next update after a limit of 3 seconds was set.
    m_idleStopwatch.Restart();
    return 1;
}

std::uint32_t CCursor::ResetCursor() {
    using namespace platform::window;
    CursorHandle arrow;
    // Shared: held without a close function.
    arrow.Reset(
        LoadImageW(0, reinterpret_cast<const char16_t*>(IDC_ARROW), IMAGE_CURSOR, 0, 0, LR_SHARED | LR_DEFAULTSIZE));
    return SetSystemCursor(arrow);
}

std::uint32_t CCursor::SetGestureTrailPen(std::uint32_t colour, std::uint32_t width) {
    return m_gesture->SetPen(colour, width) ? 1 : 0;
}

std::uint32_t CCursor::AddGesture(std::uint32_t identifier, const char16_t* definition,
                                  const smart_ptr<IEffectCallback>& action) {
    CMouseGesture* gesture = m_gesture.Deref();
    smart_ptr<std::vector<GestureStroke>> strokes(new std::vector<GestureStroke>);
    // The null test must come first because a string cannot be built from a null pointer.
    if (definition == nullptr || !ParseGestureStrokes(*strokes, std::u16string(definition)))
        return 0;
    return gesture->AddGesture(identifier, strokes, action) ? 1 : 0;
}

std::uint32_t CCursor::RemoveGesture(std::uint32_t identifier) {
    return m_gesture->RemoveGesture(identifier) ? 1 : 0;
}

std::uint32_t CCursor::ClearGestures() {
    return m_gesture->ClearGestures() ? 1 : 0;
}

HRESULT CCursor::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::Cursor:
        *out = static_cast<CCursor*>(this);
        return S_OK;
    case InterfaceId::MouseGesture:
        *out = m_gesture.Deref();
        return S_OK;
    // The cast picks one of the class's two bases. A caller that treats the void pointer as a
    // drawable would get the wrong address from a plain this.
    case InterfaceId::Drawable3D:
    case InterfaceId::Any:
        *out = static_cast<IDrawable*>(this);
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

// Mouse activity is handled first, then the hide timer that depends on it, then one step of a
// smooth move and last the animation clock.
std::uint32_t CCursor::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    bool activity = false;
    if (m_mouse->IsMoved()) {
        SetVisible(1);
        activity = true;
    }
    // Releasing either button also ends a smooth move, so the pointer is left where the user
    // clicked.
    if (m_mouse->IsLeftButtonPushUp() || m_mouse->IsRightButtonPushUp()) {
        GetPosition(&m_lastClick);
        SetVisible(1);
        m_moveCounter.Release();
        activity = true;
    }
    // With a hide time of 0 the stopwatch is not looked at and the cursor stays visible.
    if (m_hideTime != 0) {
        if (activity) {
            m_idleStopwatch.Restart();
        } else if (m_idleStopwatch.GetElapsed() >= m_hideTime) {
            SetVisible(0);
            // Stays at 0 until the next activity restarts it.
            m_idleStopwatch.Restart();
            m_idleStopwatch.Pause();
        }
    }
    if (!m_moveCounter.IsEmpty()) {
        POINT at{0, 0};
        m_mouse->GetWindowPosition(&at.x, &at.y);
        CStepCounter& counter = *m_moveCounter;
        // A pointer that is not where the last step put it was moved by something else, and the
        // smooth move gives way. A finished counter is dropped here too, one update after its last
        // step.
        if (counter.IsAtEnd() || at.x != m_moveWindowAt.x || at.y != m_moveWindowAt.y) {
            m_moveCounter.Release();
        } else {
            // Stepping before reading makes the first update after MoveTo already move the
            // pointer.
            counter.StepForward();
            const std::int64_t t = counter.GetValue();
            // The position is a weighted mean: from 100 to 300 at t = 16384 it is (100 * 49152 +
            // 300 * 16384) / 65536 = 150. At t = 65536 the start drops out and the target is met
            // exactly. In 32 bits the products would overflow from a coordinate of 32768.
            const std::int64_t x =
                (std::int64_t{m_moveStart.x} * (kMoveEnd - t) + std::int64_t{m_moveTarget.x} * t) / kMoveEnd;
            const std::int64_t y =
                (std::int64_t{m_moveStart.y} * (kMoveEnd - t) + std::int64_t{m_moveTarget.y} * t) / kMoveEnd;
            m_moveCurrent = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
            // The expected window position is stored with each step for the comparison at the next
            // update. Comparing drawing positions instead could mistake rounding for a movement of
            // the mouse.
            m_mouse->DrawingToWindow(m_moveCurrent.x, m_moveCurrent.y, &m_moveWindowAt.x, &m_moveWindowAt.y);
            SetPosition(&m_moveCurrent);
        }
    }
    if (!m_frameAnimation.IsEmpty())
        m_frameAnimation->Update();
    return 1;
}

std::uint32_t CCursor::PrepareBody(DrawTarget target) {
    static_cast<void>(target);
    if (m_imageMode == 0 || m_frameAnimation.IsEmpty())
        return 1;
    const std::int32_t frame = m_frameAnimation->frame;
    // The texture is filled only when the animation has reached another cell.
    if (frame == m_frameShown || frame < 0)
        return 1;
    // After a failed fill m_frameShown keeps its old value, so the next prepare pass tries the
    // same cell again.
    if (!FillTexture(frame, false))
        return 0;
    m_frameShown = frame;
    return 1;
}

RECT CCursor::CellRect() {
    POINT at{0, 0};
    GetPosition(&at);
    // The hotspot is the point of the cell that lies on the mouse position. With the mouse at
    // (200, 150), a hotspot of (4, 2) and a 32 by 32 cell, the rectangle runs from (196, 148) to
    // (228, 180).
    const std::int64_t left = std::int64_t{at.x} - m_hotspot.x;
    const std::int64_t top = std::int64_t{at.y} - m_hotspot.y;
    return RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(left + m_cellWidth),
                static_cast<LONG>(top + m_cellHeight)};
}

CCursor::DrawnState CCursor::CurrentDrawnState() {
    DrawnState state;
    // An undrawn cursor answers the default state wherever the mouse is, so moving a hidden cursor
    // does not count as a changed frame.
    if (IsVisible() == 0 || m_imageMode == 0 || m_texture.IsEmpty() || !m_mouse->IsInsideWindow())
        return state;
    state.shown = true;
    const RECT dest = CellRect();
    state.left = dest.left;
    state.top = dest.top;
    state.right = dest.right;
    state.bottom = dest.bottom;
    state.texture = m_texture.GetPointer();
    state.fills = m_fills;
    return state;
}

std::uint32_t CCursor::IsFrameChanged() {
    // Until MarkFrameDrawn has been called once there is nothing to compare with, and the frame
    // counts as changed.
    return !m_drawnKnown || !(CurrentDrawnState() == m_drawnState) ? 1 : 0;
}

void CCursor::MarkFrameDrawn() {
    // The state is worked out now rather than remembered from the draw, so this must be called
    // before the mouse or the cursor changes again.
    m_drawnState = CurrentDrawnState();
    m_drawnKnown = true;
}

std::uint32_t CCursor::DrawBody(DrawTarget target) {
    // Having nothing to draw counts as success. The answer 0 is left for a missing draw context or
    // a draw that fails.
    if (m_imageMode == 0 || m_texture.IsEmpty() || !m_mouse->IsInsideWindow())
        return 1;
    CWorkerPool* pass = target.GetPass();
    CDrawContext* context = pass != nullptr ? GetDrawContext(*pass) : nullptr;
    if (context == nullptr)
        return 0;
    const RECT dest = CellRect();
    CTextureBase* list[] = {m_texture.GetPointer()};
    return context->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f) ? 1 : 0;
}
