// CPolygonManager: the creation operations. Kinds not built yet answer 0
// with an empty holder and add nothing.
#include "core/errors/exception.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"

std::uint32_t CPolygonManager::CreateTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                    const interface_ptr<CTextureBase>& texture) {
    out.Release();
    texture.Get();
    smart_ptr<IDrawable> polygon(new CTexturePolygon(number, texture));
    const std::uint32_t result = AddPolygon(polygon);
    out = polygon;
    return result;
}

std::uint32_t CPolygonManager::CreateLayerSurfacePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                         const SIZE* size, std::uint32_t singleTexture,
                                                         std::uint32_t alpha) {
    static_cast<void>(number);
    static_cast<void>(size);
    static_cast<void>(singleTexture);
    static_cast<void>(alpha);
    out.Release();
    return 0;
}

std::uint32_t CPolygonManager::CreateRenderTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                          const SIZE* size, std::uint32_t alpha) {
    static_cast<void>(number);
    static_cast<void>(size);
    static_cast<void>(alpha);
    out.Release();
    return 0;
}

std::uint32_t CPolygonManager::CreateMeshPolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                 const interface_ptr<CMeshObject>& mesh) {
    static_cast<void>(number);
    static_cast<void>(mesh);
    out.Release();
    return 0;
}
