#pragma once
// CPolygonBase: what every polygon of the 3D scene shares: the number
// scripts address it by, the order number that decides the draw order, the
// valid flag, the removal request, the container it sits in (the camera part
// of a render-texture polygon, or none) and its 3D draw status.
//
// An invalid polygon is neither updated nor drawn, whatever its active and
// visible words say.

#include <cstdint>

#include "scene/drawables/draw_status_3d.h"
#include "scene/drawables/drawable_3d.h"

class CViewCamera;

class CPolygonBase : public CDrawable3D, public CDrawStatus3D {
public:
    explicit CPolygonBase(std::uint32_t number);
    // Leaves the container it is in.
    ~CPolygonBase() override;

    // Valid and active; valid and visible.
    std::uint32_t IsActive() override;
    std::uint32_t IsVisible() override;

    virtual std::uint32_t IsValid();
    virtual std::uint32_t SetValid(std::uint32_t flag);
    virtual std::uint32_t GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    virtual std::uint32_t IsRemoveRequested();
    // The manager removes the polygon in its next update.
    virtual std::uint32_t RequestRemove();
    // The caller asks the manager to sort again.
    virtual std::uint32_t SetOrder(std::int32_t order);
    // Kinds with a depth state act on these; here they do nothing.
    virtual std::uint32_t SetZFunc(std::uint32_t compare);
    virtual std::uint32_t SetZWrite(std::uint32_t flag);
    virtual std::uint32_t GetNumber();
    virtual std::int32_t GetOrder();
    virtual CViewCamera* GetParent();
    // Leaves the old container, then joins the new one (null: the manager's
    // own update and drawing). A container that refuses the polygon leaves
    // it in the old one, and the answer is 0.
    virtual std::uint32_t SetParent(CViewCamera* container);

protected:
    std::uint32_t m_number;
    std::int32_t m_order;
    std::uint32_t m_valid = 1;
    std::uint32_t m_removeRequested = 0;
    CViewCamera* m_parent = nullptr;
};

// Draw order: ascending order, then ascending number, both signed.
inline bool PolygonDrawsBefore(CPolygonBase& a, CPolygonBase& b) {
    if (a.GetOrder() != b.GetOrder())
        return a.GetOrder() < b.GetOrder();
    return static_cast<std::int32_t>(a.GetNumber()) < static_cast<std::int32_t>(b.GetNumber());
}
