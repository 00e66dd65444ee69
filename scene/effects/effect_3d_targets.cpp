// The 3D effects' target queries.

#include "scene/effects/effect_3d_targets.h"

#include "scene/drawables/draw_status_3d.h"
#include "scene/drawables/drawable.h"
#include "scene/polygons/view_camera.h"

namespace {

// The void* is only meaningful as the type that belongs to the id, so each caller pairs its id
// with the matching cast. A null target and a refused query both come back as null.
void* QueryPart(IDrawable* target, std::uint32_t id) {
    if (target == nullptr)
        return nullptr;
    void* part = nullptr;
    if (target->QueryInterface(id, &part) != S_OK)
        return nullptr;
    return part;
}

} // namespace

CDrawStatus3D* QueryDrawStatus3D(IDrawable* target) {
    return static_cast<CDrawStatus3D*>(QueryPart(target, InterfaceId::DrawStatus3D));
}

CViewCamera* QueryViewCamera(IDrawable* target) {
    return static_cast<CViewCamera*>(QueryPart(target, InterfaceId::ViewCamera));
}
