#pragma once
// CDrawable2D: a drawable drawn onto a CImage that tracks what it dirtied:
// a dirty word set by every change to its picture and cleared by Draw, and
// the rectangle it covered before its first geometric change since it was
// last drawn. Base of GUI objects, layers and the layer manager.

#include <cstdint>

#include "image/surface/update_rect_set.h"
#include "platform/types.h"
#include "scene/drawables/draw_status_2d.h"
#include "scene/drawables/drawable.h"

class CImage;

class CDrawable2D : public IDrawable, public CDrawStatus2D {
public:
    // Active, visible and dirty; the slots as for CDrawStatus2D.
    explicit CDrawable2D(SIZE* destSize = nullptr, RECT* sourceRect = nullptr) : CDrawStatus2D(destSize, sourceRect) {}
    ~CDrawable2D() override = default;

    // 1 without UpdateBody while inactive.
    std::uint32_t Update(std::uint64_t now) override;
    // DrawBody while visible, else 0; the dirty word and the recorded
    // rectangle are cleared either way.
    // A target without an image draws nothing, answers 0 and stays dirty.
    std::uint32_t Draw(DrawTarget target) override;
    std::uint32_t DrawSecondPass(DrawTarget target) override;
    std::uint32_t IsActive() override;
    std::uint32_t IsVisible() override;
    // Store the word and mark dirty; 1.
    std::uint32_t SetActive(std::uint32_t flag) override;
    std::uint32_t SetVisible(std::uint32_t flag) override;

    // Geometric changes first record the covered rectangle, then mark dirty.
    std::uint32_t SetPosition(std::int32_t x, std::int32_t y) override;
    std::uint32_t SetAngle(float radians) override;
    std::uint32_t SetDestSize(const SIZE* size) override;
    // Mark dirty; the covered rectangle does not change.
    std::uint32_t SetAlpha(std::uint32_t alpha) override;
    std::uint32_t SetSourceRect(const RECT* rect) override;

    // 0 while clean. Otherwise adds the recorded rectangle (and drops the
    // record), then the current one when there is one; 1.
    virtual std::uint32_t ReportDirtyRects(IUpdateRectSet& set);
    virtual std::uint32_t UpdateBody(std::uint64_t now) = 0;
    virtual std::uint32_t DrawBody(CImage& target) = 0;
    // Position plus destination size; 0 without a destination size. The
    // angle does not enlarge it.
    virtual std::uint32_t GetRect(RECT* out);

    std::uint32_t IsDirty() const { return m_dirty; }
    // The rectangle covered when last drawn, null when nothing is recorded.
    const RECT* GetPreviousRect() const { return m_previousRect; }

protected:
    void MarkDirty() { m_dirty = 1; }
    // Records the covered rectangle once between two draws, only while visible.
    void RecordPreviousRect();

    std::uint32_t m_active = 1;
    std::uint32_t m_visible = 1;
    std::uint32_t m_dirty = 1;

private:
    RECT* m_previousRect = nullptr;
    RECT m_previousRectStorage{0, 0, 0, 0};
};
