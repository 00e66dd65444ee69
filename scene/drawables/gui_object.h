#pragma once
// CGuiObject: base of every GUI object: a 2D drawable that may know its
// size (then its destination size is that size) and may carry an exclude
// rectangle, a hole in which it does not take the mouse. Holds the hit rule
// the controls share and the interface answers common to all GUI objects.

#include <cstdint>

#include "platform/types.h"
#include "scene/drawables/drawable_2d.h"

class CFocusItem;

class CGuiObject : public CDrawable2D {
public:
    // Active, visible, dirty, at (0, 0) with alpha 255 and angle 0, no
    // destination size, no source rectangle, size unknown (-1, -1), no
    // exclude rectangle.
    CGuiObject() = default;
    ~CGuiObject() override = default;

    // Hiding records the covered rectangle first: a move later in the same
    // frame would otherwise leave the old place unreported.
    std::uint32_t SetVisible(std::uint32_t flag) override;

    // False while either stored value is negative; null outputs are skipped.
    virtual bool GetSize(std::int32_t* width, std::int32_t* height);
    // Stores a rectangle with left < right and top < bottom, relative to the
    // position; anything else (null too) clears it. Does not mark dirty; 1.
    virtual std::uint32_t SetExcludeRect(const RECT* rect);

    // The hit rule for a point in drawing coordinates: inside the size,
    // outside the exclude rectangle. An object without a size is never hit.
    bool HitTest(std::int32_t px, std::int32_t py) const;

    const RECT& GetExcludeRect() const { return m_excludeRect; }

protected:
    // For concrete objects once they know their size: stores it and makes it
    // the destination size; later changes go through SetDestSize.
    void SetKnownSize(std::int32_t width, std::int32_t height);

    // The answers every GUI object gives: 1, 2 and 6 the object, 3 its draw
    // status, 7 the focus part when it has one. Concrete objects answer
    // their own ids first, then call this.
    HRESULT QueryGuiObjectInterface(std::uint32_t id, void** out, CFocusItem* focusPart);

    SIZE m_size{-1, -1};
    RECT m_excludeRect{0, 0, 0, 0};
};
