#pragma once
// CRenderTargetImage: a render-target surface with an optional depth-stencil
// surface and its own projection and view, drawn into through its render
// surface. The resource factory makes and keeps it; the content does not
// survive a reset.

#include <cstdint>

#include "core/memory/ref_object.h"
#include "graphics/resources/device_resource.h"
#include "graphics/resources/render_surface.h"

class CResourceFactory;

namespace InterfaceId {
inline constexpr std::uint32_t RenderTargetImage = 0x4020058;
} // namespace InterfaceId

class CRenderTargetImage : public CRefObject, public IDeviceResource {
public:
    // Made by the factory only.
    CRenderTargetImage(CResourceFactory* factory, IDirect3DDevice9* device);
    ~CRenderTargetImage() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The final release: the factory deletes the image.
    std::int32_t Destroy() override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    CRenderSurface& GetRenderSurface() { return m_surface; }

private:
    // Multisample values are the factory's (the back buffer's).
    class Surface : public CRenderSurface {
    public:
        Surface(CResourceFactory* factory, IDirect3DDevice9* device) : CRenderSurface(device), m_factory(factory) {}
        D3DMULTISAMPLE_TYPE GetMultiSampleType() const override;
        std::uint32_t GetMultiSampleQuality() const override;

    private:
        CResourceFactory* m_factory;
    };

    Surface m_surface;
    CResourceFactory* m_factory;
};
