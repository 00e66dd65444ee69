// CHelpItemPresenter: help item records, the hover timing and drawing.
#include "gui/manager/help_item_presenter.h"

#include "core/math/wrapping_math.h"
#include "gui/object/focus_item.h"
#include "image/blit/blend.h"
#include "image/surface/image.h"
#include "scene/drawables/gui_object.h"

namespace {

// Shows the help picture of one GUI object once its focus part has stayed focused longer than the
// help time. UpdateBody picks the first focused record, restarts the watch and on a later update
// marks the picture shown; ReportDirtyRects passes on the areas to repaint, and DrawBody paints
// and remembers where. m_current may be dereferenced only while m_hasCurrent is set. Whatever
// drops the current record goes through ForgetCurrent, which queues its areas while the record
// still exists.
constexpr std::int32_t kOpaque = 255;

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

CHelpItemPresenter::CHelpItemPresenter(ITimer* frameTimer) : m_hoverWatch(frameTimer), m_current(m_items.end()) {}

std::uint32_t CHelpItemPresenter::Update(std::uint64_t now) {
    // Being inactive counts as success, because the object manager takes 0 as a failed update.
    if (IsActive() == 0)
        return 1;
    return UpdateBody(now);
}

std::uint32_t CHelpItemPresenter::Draw(DrawTarget target) {
    CImage* image = target.GetImage();
    if (image == nullptr)
        return 0;
    const std::uint32_t result = IsVisible() != 0 ? DrawBody(*image) : 0;
    // The dirty mark is cleared even when the presenter is hidden and nothing was painted; only a
    // missing image leaves it set.
    m_dirty = 0;
    return result;
}

std::uint32_t CHelpItemPresenter::DrawSecondPass(DrawTarget target) {
    static_cast<void>(target);
    return 0;
}

std::uint32_t CHelpItemPresenter::IsActive() {
    return m_active;
}

std::uint32_t CHelpItemPresenter::IsVisible() {
    return m_visible;
}

std::uint32_t CHelpItemPresenter::SetActive(std::uint32_t flag) {
    m_active = flag;
    m_dirty = 1;
    return 1;
}

std::uint32_t CHelpItemPresenter::SetVisible(std::uint32_t flag) {
    m_visible = flag;
    m_dirty = 1;
    return 1;
}

HRESULT CHelpItemPresenter::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    switch (id) {
    case InterfaceId::HelpItemPresenter:
    case InterfaceId::Drawable2D:
    case InterfaceId::Any:
        *out = this;
        return S_OK;
    default:
        return E_NOINTERFACE;
    }
}

// Worked out anew on each call, because a relative picture moves with its object. An offset of
// (8,-20) on an object at (100,60) with a 64x16 picture gives left 108, top 40, right 172, bottom
// 56.
RECT CHelpItemPresenter::HelpRect(const HelpItemRecord& record) {
    std::int32_t x = record.x;
    std::int32_t y = record.y;
    if (record.relative != 0) {
        x = WrappingSum(x, record.object.GetPointer()->GetX());
        y = WrappingSum(y, record.object.GetPointer()->GetY());
    }
    std::uint32_t width = 0, height = 0;
    record.picture.GetPointer()->GetSize(&width, &height);
    return RECT{x, y, WrappingSum(x, static_cast<std::int32_t>(width)),
                WrappingSum(y, static_cast<std::int32_t>(height))};
}

bool CHelpItemPresenter::GetShownRect(RECT* out) {
    if (m_shown == 0 || !m_hasCurrent || out == nullptr)
        return false;
    *out = HelpRect(*m_current);
    return true;
}

// Must run before the record is erased, since HelpRect reads it through m_current. The drawn
// rectangle is queued as well, because the object may have moved since the last draw.
void CHelpItemPresenter::ForgetCurrent() {
    if (m_hasCurrent) {
        const RECT rect = HelpRect(*m_current);
        m_dirtyRects.Add(&rect);
    }
    if (m_hasDrawn)
        m_dirtyRects.Add(&m_drawnRect);
    m_hasDrawn = false;
    m_hasCurrent = false;
    m_current = m_items.end();
    m_shown = 0;
    m_dirty = 1;
}

bool CHelpItemPresenter::ReportDirtyRects(IUpdateRectSet& set) {
    // A relative picture follows its object: where it was drawn and where it
    // is now both need repainting.
    if (m_shown != 0 && m_hasCurrent && m_hasDrawn) {
        const RECT now = HelpRect(*m_current);
        if (!SameRect(now, m_drawnRect)) {
            m_dirtyRects.Add(&m_drawnRect);
            m_dirtyRects.Add(&now);
            m_dirty = 1;
        }
    }
    if (m_dirtyRects.GetCount() == 0)
        return false;
    set.AddRects(&m_dirtyRects);
    return true;
}

std::uint32_t CHelpItemPresenter::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    // A negative help time turns help off, and also makes the cast to unsigned below valid.
    if (m_helpTime < 0)
        return 1;
    if (m_hasCurrent) {
        // The current record is kept as long as it has the focus; other records are not looked at
        // until it loses it.
        if (m_current->focusPart->IsFocused() != 0) {
            if (m_shown != 0)
                return 1;
            // The wait has to be exceeded, not just reached: with a help time of 500, an elapsed
            // 500 still waits and 501 shows the picture.
            if (m_hoverWatch.GetElapsed() <= static_cast<std::uint64_t>(m_helpTime))
                return 1;
            const RECT rect = HelpRect(*m_current);
            m_dirtyRects.Add(&rect);
            m_shown = 1;
            m_dirty = 1;
            return 1;
        }
        // Falls through to the search, so a record that has just gained the focus starts its wait
        // in this same update.
        ForgetCurrent();
    }
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->focusPart->IsFocused() != 0) {
            m_current = it;
            m_hasCurrent = true;
            m_hoverWatch.Restart();
            break;
        }
    }
    return 1;
}

std::uint32_t CHelpItemPresenter::DrawBody(CImage& target) {
    if (m_shown == 0 || !m_hasCurrent)
        return 1;
    const RECT rect = HelpRect(*m_current);
    BltTransparentOpacity(&target, m_current->picture.GetPointer(), rect.left, rect.top, kOpaque, nullptr, nullptr, 0);
    // Kept for ReportDirtyRects, which compares it with the present rectangle to notice that the
    // object has moved.
    m_drawnRect = rect;
    m_hasDrawn = true;
    m_dirtyRects.Clear();
    return 1;
}

bool CHelpItemPresenter::AddHelpItem(const smart_ptr<CGuiObject>& object, const interface_ptr<CImage>& picture,
                                     const POINT* position, std::uint32_t relative) {
    if (object.IsEmpty() || picture.IsEmpty() || position == nullptr)
        return false;
    void* part = nullptr;
    if (object->QueryInterface(InterfaceId::FocusItem, &part) != S_OK || part == nullptr)
        return false;
    // Keeps one help item per object. It comes after the checks, so a refused call leaves the
    // existing item in place.
    RemoveHelpItem(object.GetPointer());
    HelpItemRecord record;
    record.object = object;
    record.focusPart = static_cast<CFocusItem*>(part);
    record.picture = picture;
    record.x = position->x;
    record.y = position->y;
    record.relative = relative;
    m_items.push_back(std::move(record));
    return true;
}

std::uint32_t CHelpItemPresenter::RemoveHelpItem(CGuiObject* object) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->object.GetPointer() != object)
            continue;
        // ForgetCurrent comes before the erase, which would leave m_current pointing at a record
        // that is gone.
        if (m_hasCurrent && it == m_current)
            ForgetCurrent();
        m_items.erase(it);
        return 1;
    }
    return 1;
}

std::uint32_t CHelpItemPresenter::ClearHelpItems() {
    // Queues the areas while the records are still there; once the container is cleared, the
    // current rectangle could no longer be worked out.
    if (m_hasCurrent || m_hasDrawn)
        ForgetCurrent();
    m_items.clear();
    m_current = m_items.end();
    m_hasCurrent = false;
    m_shown = 0;
    return 1;
}

std::uint32_t CHelpItemPresenter::SetHelpTime(std::int64_t milliseconds) {
    m_helpTime = milliseconds;
    // UpdateBody returns at once for a negative time and would never withdraw a picture already on
    // screen, so that happens here. Any other new time leaves a shown picture up.
    if (milliseconds < 0 && (m_hasCurrent || m_hasDrawn))
        ForgetCurrent();
    return 1;
}
