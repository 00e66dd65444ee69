// CPolygonManager: the creation operations. Each answers AddPolygon's result
// with the new polygon in out, or 0 with out empty (nothing added) when its
// texture cannot be made.
#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/errors/exception.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/resources/texture.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/mesh_polygon.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"
#include "scene/polygons/render_texture_polygon.h"

namespace {

// Makes the four kinds of polygon and hands each to AddPolygon. A creator empties out, gets its
// texture or mesh, wraps the new polygon in a smart_ptr, adds it and then copies it to out. Layer
// and render textures come from the hub's loader, and the screen size from the system context's
// device. The two accessors throw when the hub or context is null, so that case reaches the caller
// as an exception, not as a 0.
CDirect3DDevice& CreatorDevice() {
    CSystemContext* context = GetSystemContext();
    if (context == nullptr)
        throw smart_ptr_exception(1);
    return *context->m_graphicsDevice.Deref();
}

CCachingLoader& CreatorLoader() {
    CInterfaceHub* hub = GetInterfaceHub();
    if (hub == nullptr)
        throw smart_ptr_exception(1);
    return *hub->GetLoader();
}

} // namespace

std::uint32_t CPolygonManager::CreateTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                    const interface_ptr<CTextureBase>& texture) {
    out.Release();
    texture.Get();
    smart_ptr<IDrawable> polygon(new CTexturePolygon(number, texture));
    const std::uint32_t result = AddPolygon(polygon);
    // Set whatever AddPolygon answered, so a 0 result here does not mean that out is empty. If
    // AddPolygon throws, out stays empty.
    out = polygon;
    return result;
}

std::uint32_t CPolygonManager::CreateLayerSurfacePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                         const SIZE* size, std::uint32_t singleTexture,
                                                         std::uint32_t alpha) {
    out.Release();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (size != nullptr) {
        width = static_cast<std::uint32_t>(size->cx);
        height = static_cast<std::uint32_t>(size->cy);
    } else {
        // Without a size the layer covers the screen: on a 1280 by 720 screen the texture is made
        // 1280 by 720.
        CreatorDevice().GetScreenSize(&width, &height);
    }
    interface_ptr<CTextureBase> texture;
    CreatorLoader().CreateTexture(texture, width, height, singleTexture, alpha);
    if (texture.IsEmpty())
        return 0;
    smart_ptr<IDrawable> polygon(new CLayerSurfacePolygon(number, texture, m_mouse));
    const std::uint32_t result = AddPolygon(polygon);
    out = polygon;
    return result;
}

// Every step that can fail with 0 comes before AddPolygon, so the manager is not given a polygon
// whose surface or depth buffer is missing.
std::uint32_t CPolygonManager::CreateRenderTexturePolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                          const SIZE* size, std::uint32_t alpha) {
    out.Release();
    CDirect3DDevice& device = CreatorDevice();
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (size != nullptr) {
        width = static_cast<std::uint32_t>(size->cx);
        height = static_cast<std::uint32_t>(size->cy);
    }
    interface_ptr<CTextureBase> texture;
    // With no size given, width and height are still 0 here; the screen size is read further down,
    // for the depth buffer.
    CreatorLoader().CreateRenderTexture(texture, width, height, alpha);
    if (texture.IsEmpty())
        return 0;
    void* found = nullptr;
    if (texture.GetPointer()->QueryInterface(InterfaceId::SingleTexture, &found) != S_OK || found == nullptr)
        return 0;
    interface_ptr<CTexture> single;
    // Attach takes over the reference QueryInterface gave, so the returns below need no release of
    // their own.
    single.Attach(static_cast<CTexture*>(found));
    CTextureRenderSurface* surface = single.GetPointer()->GetRenderSurface();
    if (surface == nullptr)
        return 0;
    if (size == nullptr)
        device.GetScreenSize(&width, &height);
    // A device without depth buffering gives its render textures none either.
    const D3DPRESENT_PARAMETERS& parameters = device.GetPresentParameters();
    // The depth buffer takes the device's own format. If the device has none, the test stops early
    // and the polygon is still made; only a failed CreateDepthStencil gives up.
    if (parameters.EnableAutoDepthStencil != 0 && parameters.AutoDepthStencilFormat != D3DFMT_UNKNOWN &&
        !surface->CreateDepthStencil(width, height, parameters.AutoDepthStencilFormat))
        return 0;
    smart_ptr<IDrawable> polygon(new CRenderTexturePolygon(number, texture, GetDeviceDrawContext(&device)));
    const std::uint32_t result = AddPolygon(polygon);
    out = polygon;
    return result;
}

std::uint32_t CPolygonManager::CreateMeshPolygon(smart_ptr<IDrawable>& out, std::uint32_t number,
                                                 const interface_ptr<CMeshObject>& mesh) {
    out.Release();
    smart_ptr<IDrawable> polygon(new CMeshPolygon(number, mesh));
    const std::uint32_t result = AddPolygon(polygon);
    out = polygon;
    return result;
}
