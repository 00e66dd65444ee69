// CRenderSurface: creation, the depth-sharing ring and lost-device recovery.

#include "graphics/resources/render_surface.h"

#include <utility>

using platform::com::ComPtr;

// Surfaces that share a depth buffer form a circular singly linked list through m_nextShared. A
// surface that shares with nobody points to itself, so the pointer is not null and walks round the
// ring need no null check.
CRenderSurface::CRenderSurface(IDirect3DDevice9* device) : m_device(device), m_nextShared(this) {}

CRenderSurface::~CRenderSurface() {
    ReleaseDepthStencil();
    m_renderTarget.Reset();
}

// With single links the predecessor is found by going all the way round. In A -> C -> B -> A,
// removing C starts at B, stops at A, links A to B and leaves C pointing to itself. For a surface
// already alone the loop ends at once and nothing changes.
void CRenderSurface::LeaveRing() {
    CRenderSurface* before = m_nextShared;
    while (before->m_nextShared != this)
        before = before->m_nextShared;
    before->m_nextShared = m_nextShared;
    m_nextShared = this;
}

bool CRenderSurface::CreateRenderTarget(std::uint32_t width, std::uint32_t height, D3DFORMAT format) {
    ComPtr<IDirect3DSurface9> surface;
    if (m_device == nullptr ||
        FAILED(m_device->CreateRenderTarget(width, height, format, GetMultiSampleType(), GetMultiSampleQuality(), 0,
                                            surface.ReleaseAndGetAddressOf(), nullptr)))
        return false;
    // The new surface is made in a local first, so a failed creation keeps the old target and
    // depth buffer. This call also drops the depth buffer and zeroes the sizes, so the record must
    // be written after it, and a depth buffer has to be created or shared after the target.
    ReleaseRenderTarget();
    m_renderTarget = std::move(surface);
    m_width = width;
    m_height = height;
    m_format = format;
    return true;
}

bool CRenderSurface::CreateDepthStencil(std::uint32_t width, std::uint32_t height, D3DFORMAT format) {
    // The depth buffer must cover the render target: for an 800 x 600 target, 1024 x 512 is
    // refused because 512 < 600. Without a target the recorded size is 0 x 0 and any size passes.
    if (width < m_width || height < m_height || m_device == nullptr)
        return false;
    ComPtr<IDirect3DSurface9> surface;
    if (FAILED(m_device->CreateDepthStencilSurface(width, height, format, GetMultiSampleType(), GetMultiSampleQuality(),
                                                   0, surface.ReleaseAndGetAddressOf(), nullptr)))
        return false;
    // Takes this surface out of its ring before the new buffer is stored; the other members go on
    // sharing the old one.
    ReleaseDepthStencil();
    m_depthStencil = std::move(surface);
    m_depthWidth = width;
    m_depthHeight = height;
    m_depthFormat = format;
    return true;
}

bool CRenderSurface::Attach(IDirect3DSurface9* surface, std::uint32_t width, std::uint32_t height, D3DFORMAT format) {
    ReleaseRenderTarget();
    m_renderTarget = ComPtr<IDirect3DSurface9>(surface);
    m_width = width;
    m_height = height;
    m_format = format;
    // Must follow the size assignments, since SetViewport checks against m_width and m_height.
    SetViewport(0, 0, width, height);
    return true;
}

// Unlike Attach, this keeps the depth buffer, its ring and the viewport, and a null surface
// changes nothing.
bool CRenderSurface::ReattachRenderTarget(IDirect3DSurface9* surface, std::uint32_t width, std::uint32_t height,
                                          D3DFORMAT format) {
    if (surface == nullptr)
        return false;
    m_renderTarget = ComPtr<IDirect3DSurface9>(surface);
    m_width = width;
    m_height = height;
    m_format = format;
    return true;
}

bool CRenderSurface::ShareDepthStencil(CRenderSurface& other) {
    if (!m_renderTarget || !other.m_renderTarget)
        return false;
    // Exactly one of the two may hold a depth surface, the one that lends it. Passing the object
    // itself also ends here, as both sides are then equal.
    if (static_cast<bool>(m_depthStencil) == static_cast<bool>(other.m_depthStencil))
        return false;
    CRenderSurface& owner = m_depthStencil ? *this : other;
    CRenderSurface& sharer = m_depthStencil ? other : *this;
    if (owner.m_depthWidth < sharer.m_width || owner.m_depthHeight < sharer.m_height)
        return false;
    // The sharer may still sit in a ring with a recorded but released surface.
    sharer.LeaveRing();
    sharer.m_depthStencil = owner.m_depthStencil;
    sharer.m_depthWidth = owner.m_depthWidth;
    sharer.m_depthHeight = owner.m_depthHeight;
    sharer.m_depthFormat = owner.m_depthFormat;
    // Inserts the sharer right after the owner. With A -> B -> A, sharing A's buffer with C gives
    // A -> C -> B -> A. The sharer's link must be set before the owner's is overwritten, or the
    // rest of the ring would be lost.
    sharer.m_nextShared = owner.m_nextShared;
    owner.m_nextShared = &sharer;
    return true;
}

bool CRenderSurface::ReleaseDepthStencil() {
    // Also while the device is lost (surface released, record kept): the
    // surface must neither come back on reset nor leave a ring member pointing
    // at this object once it is gone.
    LeaveRing();
    m_depthWidth = m_depthHeight = 0;
    // D3DFMT_UNKNOWN marks that there is no depth buffer to restore; RecreateDepthStencil then
    // returns S_OK without creating one.
    m_depthFormat = D3DFMT_UNKNOWN;
    m_depthStencil.Reset();
    return true;
}

bool CRenderSurface::ReleaseRenderTarget() {
    ReleaseDepthStencil();
    m_width = m_height = 0;
    m_format = D3DFMT_UNKNOWN;
    m_renderTarget.Reset();
    return true;
}

bool CRenderSurface::GetSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_width;
    if (height != nullptr)
        *height = m_height;
    return true;
}

bool CRenderSurface::GetDepthStencilSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_depthWidth;
    if (height != nullptr)
        *height = m_depthHeight;
    return true;
}

// The area may touch the edge of the target but not pass it. With x = 16 and width = 0xFFFFFFF8 a
// 32-bit sum would wrap to 8, whereas the 64-bit sum is refused. On refusal the old viewport
// stays.
bool CRenderSurface::SetViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // In 64 bits, so a huge width cannot wrap past the check.
    if (std::uint64_t{x} + width > m_width || std::uint64_t{y} + height > m_height)
        return false;
    m_viewport = D3DVIEWPORT9{x, y, width, height, 0.0f, 1.0f};
    return true;
}

// Direct3D 9 needs such surfaces released before a device reset. Sizes, formats and ring links are
// kept on purpose, because the two Recreate methods rebuild from them.
HRESULT CRenderSurface::ReleaseSurfaces() {
    m_depthStencil.Reset();
    m_renderTarget.Reset();
    return S_OK;
}

HRESULT CRenderSurface::RecreateRenderTarget() {
    if (m_format == D3DFMT_UNKNOWN)
        return S_OK;
    if (m_device == nullptr)
        return E_POINTER;
    ComPtr<IDirect3DSurface9> surface;
    const HRESULT hr =
        m_device->CreateRenderTarget(m_width, m_height, m_format, GetMultiSampleType(), GetMultiSampleQuality(), 0,
                                     surface.ReleaseAndGetAddressOf(), nullptr);
    // On failure the recorded size and format remain, so the call can be repeated.
    if (SUCCEEDED(hr))
        m_renderTarget = std::move(surface);
    return hr;
}

// The first ring member to be called finds no surface in the others and creates one from its
// record; members called later pick that one up, so the ring shares a single buffer again. All
// members must have gone through ReleaseSurfaces before the first call, otherwise the walk would
// return a surface from before the reset.
HRESULT CRenderSurface::RecreateDepthStencil() {
    if (m_depthFormat == D3DFMT_UNKNOWN)
        return S_OK;
    for (CRenderSurface* member = m_nextShared; member != this; member = member->m_nextShared) {
        if (member->m_depthStencil) {
            m_depthStencil = member->m_depthStencil;
            return S_OK;
        }
    }
    if (m_device == nullptr)
        return E_POINTER;
    ComPtr<IDirect3DSurface9> surface;
    const HRESULT hr =
        m_device->CreateDepthStencilSurface(m_depthWidth, m_depthHeight, m_depthFormat, GetMultiSampleType(),
                                            GetMultiSampleQuality(), 0, surface.ReleaseAndGetAddressOf(), nullptr);
    if (SUCCEEDED(hr))
        m_depthStencil = std::move(surface);
    return hr;
}
