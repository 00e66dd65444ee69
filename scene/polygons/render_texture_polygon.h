#pragma once
// CRenderTexturePolygon: a polygon item whose texture is a render target.
// Polygons put into it (their parent is its camera part) are updated and
// drawn by it instead of the manager: every prepare pass it prepares them on
// the worker pool's second task pool, then draws them into its texture, which
// the render pass shows like any item's. Its camera part gives the clear
// colour and depth of the texture and the position its children measure
// their focus blur from; the children are drawn with the render surface's
// own matrices.
//
// Containers nest; a polygon cannot go into itself or into one of its own
// children.

#include <cstdint>
#include <list>

#include "scene/polygons/polygon_item.h"
#include "scene/polygons/view_camera.h"

class CRenderTexturePolygon : public CPolygonItem, public CViewCamera {
public:
    // The camera parameters come from the draw context (none: all zero).
    // interface_ptr_exception (1) for an empty texture.
    CRenderTexturePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture, const CDrawContext* dc);
    // Every child goes back to the manager, in order.
    ~CRenderTexturePolygon() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // Refuses what is no polygon, this polygon and a container met on the
    // way up from here.
    std::uint32_t AddChild(IDrawable* polygon) override;
    // 0 when the polygon is not a child.
    std::uint32_t RemoveChild(IDrawable* polygon) override;
    // This polygon's own parent, for both bases.
    CViewCamera* GetParent() override;

    // Sorts the children once any came, then updates each.
    std::uint32_t UpdateBody(std::uint64_t now) override;
    // Prepares and draws the children into the texture, then refreshes.
    std::uint32_t DrawSecondPassBody(DrawTarget target) override;

    std::size_t GetChildCount() const { return m_children.size(); }
    // The children in their current order.
    std::list<IDrawable*> GetChildren() const;

private:
    struct Child {
        IDrawable* drawable;
        CPolygonBase* polygon;
    };

    void PrepareChildren(CWorkerPool& pass);

    std::list<Child> m_children;
    std::uint32_t m_childrenAdded = 0;
};
