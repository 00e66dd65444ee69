#pragma once
// CRenderSurface: a render target with an optional depth-stencil surface, its
// viewport and the projection and view used when drawing into it. Several
// surfaces can share one depth-stencil surface: they form a ring through
// their next links, and after a reset the first member to re-create the
// surface lends it to the others.
//
// Operations answer true or false, the three lost-device ones an HRESULT.

#include <cstdint>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class CRenderSurface {
public:
    // The device is borrowed: it must outlive the surface.
    explicit CRenderSurface(IDirect3DDevice9* device);
    // Leaves the sharing ring, then releases both surfaces.
    virtual ~CRenderSurface();
    CRenderSurface(const CRenderSurface&) = delete;
    CRenderSurface& operator=(const CRenderSurface&) = delete;

    // On success the old render target and depth-stencil surface go first.
    virtual bool CreateRenderTarget(std::uint32_t width, std::uint32_t height, D3DFORMAT format);
    // False for a size below the render target's.
    virtual bool CreateDepthStencil(std::uint32_t width, std::uint32_t height, D3DFORMAT format);
    // Takes a reference on a surface made elsewhere (a texture level) as the
    // render target, with a viewport over all of it.
    virtual bool Attach(IDirect3DSurface9* surface, std::uint32_t width, std::uint32_t height, D3DFORMAT format);
    // After a reset: takes a reference on a new render target made elsewhere,
    // keeping the depth-stencil record and the ring for RecreateDepthStencil.
    bool ReattachRenderTarget(IDirect3DSurface9* surface, std::uint32_t width, std::uint32_t height, D3DFORMAT format);
    // Of this and other, both with a render target, exactly one holds a
    // depth-stencil surface at least as large as the other's render target;
    // the other takes a reference on it and joins its ring.
    virtual bool ShareDepthStencil(CRenderSurface& other);
    // Leaves the ring and forgets the depth-stencil surface and its record.
    virtual bool ReleaseDepthStencil();
    // The depth-stencil surface first, then the render target and its record.
    virtual bool ReleaseRenderTarget();
    virtual bool GetSize(std::uint32_t* width, std::uint32_t* height) const;
    virtual bool GetDepthStencilSize(std::uint32_t* width, std::uint32_t* height) const;
    // False, keeping the old viewport, when it reaches past the render target.
    virtual bool SetViewport(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
    virtual D3DMULTISAMPLE_TYPE GetMultiSampleType() const = 0;
    virtual std::uint32_t GetMultiSampleQuality() const = 0;
    // Lost device: releases both surfaces, keeping sizes, formats and the ring.
    virtual HRESULT ReleaseSurfaces();
    // Reset: the render target from its record (S_OK when none is recorded).
    virtual HRESULT RecreateRenderTarget();
    // Reset: borrows a ring member's new depth-stencil surface or makes one.
    virtual HRESULT RecreateDepthStencil();

    IDirect3DDevice9* GetDevice() const { return m_device; }
    IDirect3DSurface9* GetRenderTarget() const { return m_renderTarget.Get(); }
    IDirect3DSurface9* GetDepthStencil() const { return m_depthStencil.Get(); }
    const CRenderSurface* GetNextShared() const { return m_nextShared; }
    D3DFORMAT GetFormat() const { return m_format; }
    D3DFORMAT GetDepthStencilFormat() const { return m_depthFormat; }
    const D3DVIEWPORT9& GetViewport() const { return m_viewport; }
    D3DXMATRIX& Projection() { return m_projection; }
    D3DXMATRIX& View() { return m_view; }

private:
    void LeaveRing();

    IDirect3DDevice9* m_device;
    platform::com::ComPtr<IDirect3DSurface9> m_renderTarget;
    platform::com::ComPtr<IDirect3DSurface9> m_depthStencil;
    CRenderSurface* m_nextShared;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_depthWidth = 0;
    std::uint32_t m_depthHeight = 0;
    D3DFORMAT m_format = D3DFMT_UNKNOWN;
    D3DFORMAT m_depthFormat = D3DFMT_UNKNOWN;
    D3DVIEWPORT9 m_viewport{};
    D3DXMATRIX m_projection;
    D3DXMATRIX m_view;
};
