#pragma once
// CCursor: the game scene's mouse cursor. It shows either a system cursor
// (a handle given to the window) or an image cursor (cells of an image,
// animated when there are several, drawn as a textured rectangle at the
// mouse position), hides after an idle time and shows again on mouse
// activity, remembers the last button release, moves the pointer smoothly
// when allowed, and owns the scene's mouse-gesture recogniser.
//
// Everything runs on the game thread. The system cursor's visibility
// belongs to the user-interface thread: the cursor posts
// EngineWindowMessage::ShowCursor through the hub whenever the system
// cursor's state (visible, shown and selected) changes, so the window's
// show counter never drifts. A missing hub or window handler raises
// smart_ptr_exception (1), as the hub does.

#include <cstdint>

#include "core/math/fixed_trig.h"
#include "core/memory/handle_ptr.h"
#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "gui/animation/animation_timer.h"
#include "gui/focus/focus_cursor.h"
#include "platform/types.h"
#include "platform/window/window.h"
#include "scene/drawables/drawable_3d.h"

class CImage;
class CMouseGesture;
class CScaledMouse;
class CTextureBase;
class IEffectCallback;

using CursorHandle = handle_ptr<platform::window::HCURSOR>;

// All operations answer 1 unless they say otherwise.
// The focus manager moves the pointer through the position operations.
class ICursor : public IFocusCursor {
public:
    virtual std::uint32_t MoveTo(const POINT* target, std::uint32_t timeMs) = 0;
    virtual std::uint32_t EnableMove(bool enable) = 0;
    virtual std::uint32_t Show(bool show) = 0;
    virtual std::uint32_t GetLastClickPosition(POINT* point) = 0;
    virtual std::uint32_t SetImageCursor(const interface_ptr<CImage>& image, const POINT* hotspot, const SIZE* cell,
                                         std::uint32_t framePeriodMs) = 0;
    virtual std::uint32_t SetSystemCursor(const CursorHandle& cursor) = 0;
    virtual std::uint32_t SetHideTime(std::uint32_t milliseconds) = 0;
    virtual std::uint32_t ResetCursor() = 0;
    virtual std::uint32_t SetGestureTrailPen(std::uint32_t colour, std::uint32_t width) = 0;
    virtual std::uint32_t AddGesture(std::uint32_t identifier, const char16_t* definition,
                                     const smart_ptr<IEffectCallback>& action) = 0;
    virtual std::uint32_t RemoveGesture(std::uint32_t identifier) = 0;
    virtual std::uint32_t ClearGestures() = 0;
};

class CCursor : public ICursor, public CDrawable3D {
public:
    // The mouse is borrowed and must outlive the cursor. The recogniser is
    // made on it and starts inactive.
    CCursor(std::uint32_t frameRate, CScaledMouse* mouse);
    CCursor(const CCursor&) = delete;
    CCursor& operator=(const CCursor&) = delete;
    ~CCursor() override;

    // The mouse's answers; 0 for a null point.
    std::uint32_t SetPosition(const POINT* point) override;
    std::uint32_t GetPosition(POINT* point) override;
    // 0 while moving is not allowed or for a null target. A time shorter
    // than one frame moves the pointer at once.
    std::uint32_t MoveTo(const POINT* target, std::uint32_t timeMs) override;
    // Also ends a running move.
    std::uint32_t EnableMove(bool enable) override;
    std::uint32_t Show(bool show) override;
    // (-1, -1) before the first release; 0 for a null point.
    std::uint32_t GetLastClickPosition(POINT* point) override;
    // An image that is missing or smaller than one cell, a cell without
    // area and a texture that cannot be made leave no cursor on screen until
    // another one is set. A null hotspot is (0, 0).
    std::uint32_t SetImageCursor(const interface_ptr<CImage>& image, const POINT* hotspot, const SIZE* cell,
                                 std::uint32_t framePeriodMs) override;
    // An empty holder shows no cursor and keeps the holder held before.
    std::uint32_t SetSystemCursor(const CursorHandle& cursor) override;
    // 0 never hides.
    std::uint32_t SetHideTime(std::uint32_t milliseconds) override;
    // The shared system arrow.
    std::uint32_t ResetCursor() override;
    std::uint32_t SetGestureTrailPen(std::uint32_t colour, std::uint32_t width) override;
    // 0 for a definition that does not parse (nothing is added), else the
    // recogniser's answer (which refuses an empty action).
    std::uint32_t AddGesture(std::uint32_t identifier, const char16_t* definition,
                             const smart_ptr<IEffectCallback>& action) override;
    std::uint32_t RemoveGesture(std::uint32_t identifier) override;
    std::uint32_t ClearGestures() override;

    // Visible and shown.
    std::uint32_t IsVisible() override;
    std::uint32_t SetVisible(std::uint32_t flag) override;
    // Cursor (26) gives the cursor, MouseGesture (14) the recogniser,
    // Drawable3D (4) and Any (1) the drawable part.
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    std::uint32_t UpdateBody(std::uint64_t now) override;
    // The render pass: the current cell at the mouse position.
    std::uint32_t DrawBody(DrawTarget target) override;
    // The prepare pass: puts the animation's cell into the texture.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override { return PrepareBody(target); }
    virtual std::uint32_t PrepareBody(DrawTarget target);
    // Asked after the prepare pass: 1 when a draw now would put the cursor
    // elsewhere or show another picture than the draw last marked.
    std::uint32_t IsFrameChanged();
    // The owner's note that the frame with the cursor as it is now was drawn.
    void MarkFrameDrawn();

    // State for the scene's readers and the tests.
    std::uint32_t GetImageMode() const { return m_imageMode; }
    std::int32_t GetFrameShown() const { return m_frameShown; }
    std::uint32_t GetHideTime() const { return m_hideTime; }
    std::uint32_t IsShown() const { return m_shown; }
    bool IsMoving() const { return !m_moveCounter.IsEmpty(); }
    CMouseGesture* GetGesture() const { return m_gesture.GetPointer(); }
    CTextureBase* GetTexture() const { return m_texture.GetPointer(); }
    const CursorHandle& GetSystemCursor() const { return m_systemCursor; }

private:
    // What a draw now would show; all zero when it would show nothing.
    struct DrawnState {
        std::int32_t left = 0;
        std::int32_t top = 0;
        std::int32_t right = 0;
        std::int32_t bottom = 0;
        const CTextureBase* texture = nullptr;
        std::uint32_t fills = 0;
        bool shown = false;
        bool operator==(const DrawnState&) const = default;
    };
    DrawnState CurrentDrawnState();
    // Where the current cell goes for the mouse position.
    RECT CellRect();

    // Whether the window should show the system cursor now.
    bool SystemCursorWanted() const;
    // Posts the show message when the wanted state differs from `before`.
    void PostSystemCursorChange(bool before);
    // Draws cell `frame` of the image into the texture, cleared first.
    bool FillTexture(std::int32_t frame, bool wholeImage);

    CScaledMouse* m_mouse;
    smart_ptr<CMouseGesture> m_gesture;
    interface_ptr<CImage> m_image;
    interface_ptr<CTextureBase> m_texture;
    smart_ptr<CAnimationTimer> m_frameAnimation;
    CursorHandle m_systemCursor;
    POINT m_hotspot{0, 0};
    std::uint32_t m_columns = 0;
    std::uint32_t m_rows = 0;
    std::uint32_t m_cellWidth = 0;
    std::uint32_t m_cellHeight = 0;
    std::uint32_t m_imageMode = 0;
    std::int32_t m_frameShown = -1;
    std::uint32_t m_moveEnabled = 0;
    POINT m_moveStart{0, 0};
    POINT m_moveTarget{0, 0};
    POINT m_moveCurrent{0, 0};
    // Where the pointer should be in window pixels: a scaled window rounds
    // the drawing position it reports back.
    POINT m_moveWindowAt{0, 0};
    smart_ptr<CStepCounter> m_moveCounter;
    std::uint32_t m_frameRate;
    CStopwatch m_idleStopwatch;
    std::uint32_t m_hideTime = 0;
    POINT m_lastClick{-1, -1};
    std::uint32_t m_shown = 1;
    // 1 while the system cursor is the chosen one; 0 from SetImageCursor
    // (usable image or not) to the next SetSystemCursor.
    std::uint32_t m_systemSelected = 1;
    // Counts the texture's fills, so a new picture in the same texture tells.
    std::uint32_t m_fills = 0;
    DrawnState m_drawnState;
    bool m_drawnKnown = false;
};
