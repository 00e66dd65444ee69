// CTexturePolygon: the polygon item of a loaded texture.
#include "scene/polygons/polygon_item.h"

// Supplies what a polygon with an unchanging texture needs: an update with nothing to advance and
// a second pass that just calls Refresh. Interface requests it does not answer itself go on to
// QueryItemInterface.
CTexturePolygon::CTexturePolygon(std::uint32_t number, const interface_ptr<CTextureBase>& texture)
    : CPolygonItem(number, texture) {}

HRESULT CTexturePolygon::QueryInterface(std::uint32_t id, void** out) {
    if (out != nullptr && id == InterfaceId::TexturePolygon) {
        *out = this;
        return S_OK;
    }
    return QueryItemInterface(id, out);
}

std::uint32_t CTexturePolygon::UpdateBody(std::uint64_t now) {
    static_cast<void>(now);
    return 1;
}

std::uint32_t CTexturePolygon::DrawSecondPassBody(DrawTarget target) {
    static_cast<void>(target);
    Refresh();
    return 1;
}
