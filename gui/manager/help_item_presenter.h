#pragma once
// CHelpItemPresenter: the tooltips of one GUI object manager. A help item
// ties a picture to a focusable object; once the object has held the focus
// longer than the help time the picture is drawn, until the focus goes. The
// presenter keeps the rectangles it must have repainted in a set of its own.

#include <cstdint>
#include <list>

#include "core/memory/interface_ptr.h"
#include "core/memory/smart_ptr.h"
#include "core/time/clock.h"
#include "image/surface/image.h"
#include "image/surface/update_rect_set.h"
#include "platform/types.h"
#include "scene/drawables/drawable.h"

class CFocusItem;
class CGuiObject;
class CImage;

class CHelpItemPresenter : public IDrawable {
public:
    struct HelpItemRecord {
        smart_ptr<CGuiObject> object;
        CFocusItem* focusPart = nullptr;
        interface_ptr<CImage> picture;
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint32_t relative = 0; // the position is relative to the object's
    };

    // The stopwatch reads the timer (borrowed; null: the global clock).
    explicit CHelpItemPresenter(ITimer* frameTimer);
    CHelpItemPresenter(const CHelpItemPresenter&) = delete;
    CHelpItemPresenter& operator=(const CHelpItemPresenter&) = delete;
    ~CHelpItemPresenter() override = default;

    // The body while active, else 1.
    std::uint32_t Update(std::uint64_t now) override;
    // The body while visible, else 0; the dirty word is cleared either way.
    std::uint32_t Draw(DrawTarget target) override;
    std::uint32_t DrawSecondPass(DrawTarget target) override;
    std::uint32_t IsActive() override;
    std::uint32_t IsVisible() override;
    std::uint32_t SetActive(std::uint32_t flag) override;
    std::uint32_t SetVisible(std::uint32_t flag) override;
    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // Adds the own rectangles to set; false when there are none.
    virtual bool ReportDirtyRects(IUpdateRectSet& set);
    virtual std::uint32_t UpdateBody(std::uint64_t now);
    virtual std::uint32_t DrawBody(CImage& target);
    // False for an empty holder, a null position or an object without a
    // focus part. Replaces the object's earlier item; the new one goes last.
    virtual bool AddHelpItem(const smart_ptr<CGuiObject>& object, const interface_ptr<CImage>& picture,
                             const POINT* position, std::uint32_t relative);
    virtual std::uint32_t RemoveHelpItem(CGuiObject* object);
    virtual std::uint32_t ClearHelpItems();
    // Negative: help items off (a shown picture is hidden).
    virtual std::uint32_t SetHelpTime(std::int64_t milliseconds);

    std::uint32_t IsShown() const { return m_shown; }
    std::uint32_t IsDirty() const { return m_dirty; }
    std::int64_t GetHelpTime() const { return m_helpTime; }
    std::size_t GetItemCount() const { return m_items.size(); }
    // The shown picture's rectangle now; false while nothing is shown.
    bool GetShownRect(RECT* out);

private:
    using Iterator = std::list<HelpItemRecord>::iterator;

    static RECT HelpRect(const HelpItemRecord& record);
    // Hides the current item: its rectangle now and where it was drawn go to
    // the own set.
    void ForgetCurrent();

    std::uint32_t m_active = 1;
    std::uint32_t m_visible = 1;
    std::uint32_t m_dirty = 1;
    std::uint32_t m_shown = 0;
    std::int64_t m_helpTime = -1;
    CUpdateRectSet m_dirtyRects;
    CLinkedStopwatch m_hoverWatch;
    std::list<HelpItemRecord> m_items;
    Iterator m_current;
    bool m_hasCurrent = false;
    // Where the picture was last drawn, so a moved picture is repainted.
    RECT m_drawnRect{0, 0, 0, 0};
    bool m_hasDrawn = false;
};
