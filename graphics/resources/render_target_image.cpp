// CRenderTargetImage: the factory-kept render target and its reset.

#include "graphics/resources/render_target_image.h"

#include "graphics/resources/resource_factory.h"

// Binds a render surface to the factory that keeps it: the factory's lost and reset walk enters
// through the two device notifications, and the final release goes back to the factory.
// Multisample values are asked of the factory at each call instead of being stored here.
D3DMULTISAMPLE_TYPE CRenderTargetImage::Surface::GetMultiSampleType() const {
    return m_factory != nullptr ? m_factory->GetMultiSampleType() : D3DMULTISAMPLE_NONE;
}

std::uint32_t CRenderTargetImage::Surface::GetMultiSampleQuality() const {
    return m_factory != nullptr ? m_factory->GetMultiSampleQuality() : 0;
}

CRenderTargetImage::CRenderTargetImage(CResourceFactory* factory, IDirect3DDevice9* device)
    : m_surface(factory, device), m_factory(factory) {}

CRenderTargetImage::~CRenderTargetImage() = default;

HRESULT CRenderTargetImage::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::RenderTargetImage)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CRenderTargetImage::Destroy() {
    if (m_factory == nullptr)
        return 0;
    // On true the image has already been deleted inside the call, so nothing may touch a member
    // after it.
    return m_factory->ReleaseObject(this) ? 1 : 0;
}

bool CRenderTargetImage::OnLostDevice() {
    return m_surface.ReleaseSurfaces() == S_OK;
}

bool CRenderTargetImage::OnResetDevice() {
    const HRESULT target = m_surface.RecreateRenderTarget();
    // Tried even when the render target failed; success needs both.
    const HRESULT depth = m_surface.RecreateDepthStencil();
    return target == S_OK && depth == S_OK;
}
