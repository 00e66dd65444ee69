// CDrawContext: construction, the draw target, the targets and the image
// copies.

#include "graphics/device/draw_context.h"

#include <algorithm>
#include <cstring>

#include "graphics/device/direct3d_device.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/render_surface.h"
#include "graphics/resources/vertex_buffer.h"

// A null device is accepted: the sizes stay zero, and BeginDraw, Clear and the image copies then
// report failure from their m_d3dDevice checks.
CDrawContext::CDrawContext(CDirect3DDevice* device)
    : m_lock(device != nullptr ? device->GetLock() : nullptr), m_device(device),
      m_d3dDevice(device != nullptr ? device->GetD3DDevice() : nullptr) {
    SetViewportToScreen();
    SetTargetSizeToFullScreen();
    ResetCamera();
}

CDrawContext::~CDrawContext() {
    ReleaseTargets();
}

CDrawContext* GetDeviceDrawContext(const CDirect3DDevice* device) {
    return device != nullptr ? dynamic_cast<CDrawContext*>(device->GetDrawContext()) : nullptr;
}

void CDrawContext::SetViewportToScreen() {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (m_device != nullptr)
        m_device->GetScreenSize(&width, &height);
    m_viewport = {0, 0, width, height, 0.0f, 1.0f};
}

void CDrawContext::SetTargetSizeToFullScreen() {
    m_targetWidth = 0;
    m_targetHeight = 0;
    if (m_device != nullptr)
        m_device->GetFullScreenSize(&m_targetWidth, &m_targetHeight);
}

void CDrawContext::GetTargetSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_targetWidth;
    if (height != nullptr)
        *height = m_targetHeight;
}

// Drops the references and leaves the device's bound targets alone, so it does not undo a switch
// made by BeginDraw.
void CDrawContext::ReleaseTargets() {
    m_scratchVertices.reset();
    m_intermediateDepthStencil.Reset();
    m_intermediate.Reset();
    m_savedDepthStencil.Reset();
    m_savedTarget.Reset();
    m_surfacePreviousTarget.Reset();
    m_surfacePreviousDepthStencil.Reset();
}

void CDrawContext::SwitchTargets(IDirect3DSurface9* target, IDirect3DSurface9* depthStencil) {
    // Direct3D 9 wants a depth-stencil surface at least as large as the render target, so when one
    // was saved, the bound one is detached before a new target that might be larger goes in.
    if (m_savedDepthStencil)
        m_d3dDevice->SetDepthStencilSurface(nullptr);
    m_d3dDevice->SetRenderTarget(0, target);
    m_d3dDevice->SetDepthStencilSurface(depthStencil);
}

std::uint32_t CDrawContext::BeginDraw() {
    if (m_drawing != 0 || m_d3dDevice == nullptr)
        return 0;
    if (m_intermediate)
        SwitchTargets(m_intermediate.Get(), m_intermediateDepthStencil.Get());
    m_d3dDevice->BeginScene();
    // Must follow the target switch, because SetRenderTarget resets the viewport to the whole new
    // target.
    m_d3dDevice->SetViewport(&m_viewport);
    m_d3dDevice->SetTransform(D3DTS_PROJECTION, &m_projection);
    m_d3dDevice->SetTransform(D3DTS_VIEW, &m_view);
    // DrawImage clips against this size, so during a draw it follows the viewport, and EndDraw
    // sets it back to the full-screen size.
    m_targetWidth = m_viewport.Width;
    m_targetHeight = m_viewport.Height;
    m_drawing = 1;
    return 1;
}

std::uint32_t CDrawContext::EndDraw() {
    if (m_drawing == 0)
        return 0;
    m_d3dDevice->EndScene();
    // With an intermediate, the saved target comes back even after a draw to a surface; the next
    // BeginDraw binds the intermediate again. A plain BeginDraw without one changed no target, so
    // neither branch runs.
    if (m_intermediate) {
        SwitchTargets(m_savedTarget.Get(), m_savedDepthStencil.Get());
    } else if (m_drawingToSurface && m_surfacePreviousTarget) {
        // Straight into the back buffer: put back what the surface replaced.
        m_d3dDevice->SetDepthStencilSurface(nullptr);
        m_d3dDevice->SetRenderTarget(0, m_surfacePreviousTarget.Get());
        m_d3dDevice->SetDepthStencilSurface(m_surfacePreviousDepthStencil.Get());
    }
    m_surfacePreviousTarget.Reset();
    m_surfacePreviousDepthStencil.Reset();
    m_drawingToSurface = false;
    m_drawing = 0;
    SetTargetSizeToFullScreen();
    return 1;
}

std::uint32_t CDrawContext::Present() {
    // Direct3D 9 does not allow a present inside an open scene, so a draw left open is closed
    // first.
    if (m_drawing != 0)
        EndDraw();
    return m_device != nullptr ? m_device->Present() : 0;
}

bool CDrawContext::OnLostDevice() {
    // Reset fails while default-pool surfaces are still referenced, so the targets go before it;
    // unbinding the texture and index buffer drops the device's own hold on them.
    ReleaseTargets();
    if (m_d3dDevice != nullptr) {
        m_d3dDevice->SetTexture(0, nullptr);
        m_d3dDevice->SetIndices(nullptr);
    }
    return true;
}

bool CDrawContext::OnResetDevice() {
    // Only the sizes return here; the intermediate stays empty until SetTargets is called again,
    // and BeginDraw meanwhile draws to whatever target is bound.
    SetViewportToScreen();
    SetTargetSizeToFullScreen();
    return true;
}

std::uint32_t CDrawContext::BeginDrawToSurface(CRenderSurface* surface) {
    if (m_drawing != 0 || surface == nullptr || surface->GetRenderTarget() == nullptr || m_d3dDevice == nullptr)
        return 0;
    // Noted only without an intermediate, since otherwise m_savedTarget already names the surface
    // to return to. The references live until EndDraw.
    if (!m_intermediate) {
        m_d3dDevice->GetRenderTarget(0, m_surfacePreviousTarget.ReleaseAndGetAddressOf());
        m_d3dDevice->GetDepthStencilSurface(m_surfacePreviousDepthStencil.ReleaseAndGetAddressOf());
    }
    SwitchTargets(surface->GetRenderTarget(), surface->GetDepthStencil());
    m_d3dDevice->BeginScene();
    const D3DVIEWPORT9& viewport = surface->GetViewport();
    // The surface brings its own viewport and matrices; m_viewport, m_projection and m_view stay
    // untouched for the next BeginDraw.
    m_d3dDevice->SetViewport(&viewport);
    m_d3dDevice->SetTransform(D3DTS_PROJECTION, &surface->Projection());
    m_d3dDevice->SetTransform(D3DTS_VIEW, &surface->View());
    m_targetWidth = viewport.Width;
    m_targetHeight = viewport.Height;
    m_drawingToSurface = true;
    m_drawing = 1;
    return 1;
}

std::uint32_t CDrawContext::EndDrawToSurface() {
    return EndDraw();
}

std::uint32_t CDrawContext::SetTargets(IDirect3DSurface9* backBuffer, IDirect3DSurface9* intermediate) {
    ReleaseTargets();
    m_savedTarget = platform::com::ComPtr<IDirect3DSurface9>(backBuffer);
    m_intermediate = platform::com::ComPtr<IDirect3DSurface9>(intermediate);
    if (intermediate == nullptr || m_d3dDevice == nullptr)
        return 0;
    D3DSURFACE_DESC desc{};
    if (FAILED(intermediate->GetDesc(&desc)))
        return 0;
    const D3DPRESENT_PARAMETERS& parameters = m_device->GetPresentParameters();
    // Without an automatic depth-stencil there is nothing to match, so the intermediate works
    // alone and both depth pointers stay null.
    if (parameters.EnableAutoDepthStencil == 0 || parameters.AutoDepthStencilFormat == D3DFMT_UNKNOWN)
        return 1;
    // Size and multisampling are taken from the intermediate because Direct3D 9 requires the
    // depth-stencil surface to match its render target in sample type and quality, and to be no
    // smaller.
    if (FAILED(m_d3dDevice->CreateDepthStencilSurface(desc.Width, desc.Height, parameters.AutoDepthStencilFormat,
                                                      desc.MultiSampleType, desc.MultiSampleQuality, 0,
                                                      m_intermediateDepthStencil.ReleaseAndGetAddressOf(), nullptr)))
        return 0;
    const HRESULT hr = m_d3dDevice->GetDepthStencilSurface(m_savedDepthStencil.ReleaseAndGetAddressOf());
    // D3DERR_NOTFOUND means that no depth-stencil surface is bound; that counts as success, and
    // the saved pointer stays null.
    return SUCCEEDED(hr) || hr == D3DERR_NOTFOUND ? 1 : 0;
}

bool CDrawContext::Clear(const RECT* rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    if (m_d3dDevice == nullptr)
        return false;
    if (rect == nullptr)
        return SUCCEEDED(m_d3dDevice->Clear(0, nullptr, flags, color, z, stencil));
    const D3DRECT area{rect->left, rect->top, rect->right, rect->bottom};
    return SUCCEEDED(m_d3dDevice->Clear(1, &area, flags, color, z, stencil));
}

bool CDrawContext::DrawImage(COffscreenImage* image, std::int32_t x, std::int32_t y, const RECT* source,
                             DWORD clearFlags, float z, DWORD stencil) {
    if (image == nullptr || image->GetSurface() == nullptr || m_drawing == 0 || m_d3dDevice == nullptr)
        return false;
    // UpdateSurface converts no formats, so an image in another format than the back buffer is
    // refused before any work.
    if (image->GetD3DFormat() != m_device->GetPresentParameters().BackBufferFormat)
        return false;
    platform::com::ComPtr<IDirect3DSurface9> target;
    if (FAILED(m_d3dDevice->GetRenderTarget(0, target.ReleaseAndGetAddressOf())))
        return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(image->GetSurface()->GetDesc(&desc)))
        return false;

    // 64 bits, so no shift below can overflow.
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = desc.Width;
    std::int64_t bottom = desc.Height;
    std::int64_t atX = x;
    std::int64_t atY = y;
    if (source != nullptr) {
        left = source->left;
        top = source->top;
        right = source->right;
        bottom = source->bottom;
        // A source edge before the image moves the destination by the same amount: left = -10 at x
        // = 100 becomes left = 0 at x = 110, with right unchanged.
        if (left < 0) {
            atX -= left;
            left = 0;
        }
        if (top < 0) {
            atY -= top;
            top = 0;
        }
    }
    // A position left of or above the target drops the part outside it.
    if (atX < 0) {
        left -= atX;
        right -= atX;
        atX = 0;
    }
    if (atY < 0) {
        top -= atY;
        bottom -= atY;
        atY = 0;
    }
    right = std::min<std::int64_t>(right, desc.Width);
    bottom = std::min<std::int64_t>(bottom, desc.Height);
    // Tested before the target clamp so that m_targetWidth - atX below is positive.
    if (atX >= m_targetWidth || atY >= m_targetHeight || left >= right || top >= bottom)
        return false;
    // For a target 640 wide, atX = 600, left = 0 and right = 64, right becomes 0 + 40 = 40.
    right = std::min<std::int64_t>(right, left + (m_targetWidth - atX));
    bottom = std::min<std::int64_t>(bottom, top + (m_targetHeight - atY));

    const RECT copied{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right),
                      static_cast<LONG>(bottom)};
    const POINT at{static_cast<LONG>(atX), static_cast<LONG>(atY)};
    if (FAILED(m_d3dDevice->UpdateSurface(image->GetSurface(), &copied, target.Get(), &at)))
        return false;
    // The copied pixels must survive, so the colour bit is removed and the clear touches depth and
    // stencil alone; the colour passed below has no effect.
    const DWORD depthFlags = clearFlags & ~static_cast<DWORD>(D3DCLEAR_TARGET);
    if (depthFlags == 0)
        return true;
    // A 64 by 32 copy placed at (100, 50) clears {100, 50, 164, 82}.
    const RECT covered{at.x, at.y, at.x + (copied.right - copied.left), at.y + (copied.bottom - copied.top)};
    return Clear(&covered, depthFlags, 0xFFFFFFFFu, z, stencil);
}

bool CDrawContext::CaptureTarget(COffscreenImage* image) {
    if (image == nullptr || image->GetSurface() == nullptr || !image->IsSystemMemory() || m_d3dDevice == nullptr)
        return false;
    D3DSURFACE_DESC desc{};
    if (FAILED(image->GetSurface()->GetDesc(&desc)))
        return false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    m_device->GetScreenSize(&width, &height);
    if (desc.Width != width || desc.Height != height ||
        image->GetD3DFormat() != m_device->GetPresentParameters().BackBufferFormat)
        return false;
    // The intermediate holds the drawn frame, and outside a draw it is not the bound target, so it
    // is preferred to what the device reports.
    platform::com::ComPtr<IDirect3DSurface9> source = m_intermediate;
    if (!source && FAILED(m_d3dDevice->GetRenderTarget(0, source.ReleaseAndGetAddressOf())))
        return false;
    D3DSURFACE_DESC sourceDesc{};
    if (FAILED(source->GetDesc(&sourceDesc)))
        return false;
    if (sourceDesc.Width == desc.Width && sourceDesc.Height == desc.Height)
        return SUCCEEDED(m_d3dDevice->GetRenderTargetData(source.Get(), image->GetSurface()));
    return CaptureCorner(source.Get(), sourceDesc, image->GetSurface(), desc);
}

// A target larger than the screen (a filter texture enlarged to the
// adapter's size rules, or a back buffer drawn unscaled) holds the screen in
// its top-left corner; the copy takes whole targets only, so the target is
// read whole and that corner kept.
bool CDrawContext::CaptureCorner(IDirect3DSurface9* source, const D3DSURFACE_DESC& sourceDesc, IDirect3DSurface9* image,
                                 const D3DSURFACE_DESC& imageDesc) {
    std::uint32_t pixelBytes = 0;
    // Row lengths are computed from this size, so formats outside the list are refused.
    switch (imageDesc.Format) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A2R10G10B10:
        pixelBytes = 4;
        break;
    case D3DFMT_R8G8B8:
        pixelBytes = 3;
        break;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        pixelBytes = 2;
        break;
    default:
        return false;
    }
    // A source smaller than the image would make the row copy read past its end, and differing
    // formats would copy wrong pixels.
    if (sourceDesc.Width < imageDesc.Width || sourceDesc.Height < imageDesc.Height ||
        sourceDesc.Format != imageDesc.Format)
        return false;
    platform::com::ComPtr<IDirect3DSurface9> whole;
    // Takes the source's full size and format, as GetRenderTargetData requires of its destination.
    if (FAILED(m_d3dDevice->CreateOffscreenPlainSurface(sourceDesc.Width, sourceDesc.Height, sourceDesc.Format,
                                                        D3DPOOL_SYSTEMMEM, whole.ReleaseAndGetAddressOf(), nullptr)) ||
        FAILED(m_d3dDevice->GetRenderTargetData(source, whole.Get())))
        return false;
    D3DLOCKED_RECT from{};
    if (FAILED(whole->LockRect(&from, nullptr, D3DLOCK_READONLY)))
        return false;
    D3DLOCKED_RECT to{};
    if (FAILED(image->LockRect(&to, nullptr, 0))) {
        whole->UnlockRect();
        return false;
    }
    // Pitch can exceed the pixels of a row, so each surface steps by its own: 800 pixels of 4
    // bytes copy 3200 bytes whatever the two pitches are.
    const std::size_t rowBytes = std::size_t{imageDesc.Width} * pixelBytes;
    for (std::uint32_t y = 0; y < imageDesc.Height; ++y)
        std::memcpy(static_cast<std::uint8_t*>(to.pBits) + static_cast<std::ptrdiff_t>(y) * to.Pitch,
                    static_cast<const std::uint8_t*>(from.pBits) + static_cast<std::ptrdiff_t>(y) * from.Pitch,
                    rowBytes);
    image->UnlockRect();
    whole->UnlockRect();
    return true;
}
