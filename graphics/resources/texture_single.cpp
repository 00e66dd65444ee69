// CTexture: one default-pool Direct3D texture filled from the staging
// surface, optionally a render target, rebuilt after a lost device.

#include <algorithm>

#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"

using platform::com::ComPtr;

// Implements the texture backed by one Direct3D texture, reached through m_shared so that clones
// use the same one. Create makes that texture, then the staging surface, then for a render target
// the surface on level 0. Update copies staging to level 0 and refreshes the lower levels;
// ReadBack copies a render target's level 0 back to staging. A lost device costs the default-pool
// texture but not the staging surface, from which OnResetDevice fills the new one. Drawn content
// therefore comes back after a reset only if ReadBack fetched it before.
CTexture::CTexture(CResourceFactory* factory, IDirect3DDevice9* device)
    : CTextureBase(factory, device), m_shared(std::make_shared<Shared>()) {}

CTexture::~CTexture() {
    // The lent image and the render surface hold references into our surfaces.
    ForgetLentImage();
    m_renderSurface.reset();
}

HRESULT CTexture::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::SingleTexture)
        return CTextureBase::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

void CTexture::ReleaseAll() {
    m_renderSurface.reset();
    // Clones keep what they share; this texture starts afresh.
    m_shared = std::make_shared<Shared>();
    ForgetLentImage();
    m_staging.Reset();
    m_format = D3DFMT_UNKNOWN;
}

// Needs the shared texture, both sizes and m_format in place, which is why Create and Clone call
// it last. The new surface replaces the old only when it is fully set up.
bool CTexture::AttachRenderSurface() {
    ComPtr<IDirect3DSurface9> level;
    IDirect3DTexture9* texture = GetD3DTexture();
    if (texture == nullptr || FAILED(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())))
        return false;
    auto surface = std::make_unique<CTextureRenderSurface>(m_factory, m_device);
    surface->Attach(level.Get(), m_textureWidth, m_textureHeight, m_format);
    // The surface is attached with the texture size, but the viewport is the image size, so
    // drawing stays within the part that is shown.
    surface->SetViewport(0, 0, m_imageWidth, m_imageHeight);
    m_renderSurface = std::move(surface);
    return true;
}

bool CTexture::Create(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t levels,
                      bool renderTarget) {
    ReleaseAll();
    if (format == D3DFMT_UNKNOWN || m_factory == nullptr || m_device == nullptr)
        return false;
    m_imageWidth = width;
    m_imageHeight = height;
    std::uint32_t tw = width, th = height;
    m_factory->AdjustTextureSize(&tw, &th);
    // Growing the size is fine and becomes padding, but shrinking would cut the image: a 300-wide
    // request adjusted to 256 fails here.
    if (width > tw || height > th || tw == 0 || th == 0)
        return false;
    std::uint32_t count = levels;
    if (FAILED(CreatePlannedTexture(m_device, tw, th, format, renderTarget, &count,
                                    m_shared->texture.ReleaseAndGetAddressOf())))
        return false;
    // This is the count actually made, which can be lower than asked, for example 1 after the
    // fallback to a single level.
    m_mipLevels = count;
    if (!MakeStaging(tw, th, format)) {
        // Without staging the texture could not be filled, so it goes too and GetD3DTexture
        // answers null.
        m_shared->texture.Reset();
        return false;
    }
    m_textureWidth = tw;
    m_textureHeight = th;
    m_format = format;
    if (!renderTarget)
        return true;
    if (!AttachRenderSurface()) {
        ReleaseAll();
        return false;
    }
    return true;
}

std::unique_ptr<CTextureBase> CTexture::Clone() {
    // Lending out the staging surface while a copy shares it would let two
    // writers race on one surface.
    if (IsImageOut())
        return nullptr;
    // The constructor gives the clone its own render state and vertex buffer with the factory's
    // default filters; states and quads set on the original don't carry over.
    auto clone = std::make_unique<CTexture>(m_factory, m_device);
    clone->m_staging = m_staging;
    clone->m_shared = m_shared;
    clone->m_imageWidth = m_imageWidth;
    clone->m_imageHeight = m_imageHeight;
    clone->m_textureWidth = m_textureWidth;
    clone->m_textureHeight = m_textureHeight;
    clone->m_format = m_format;
    clone->m_mipLevels = 1;
    // A clone of a render target gets its own render surface on the same level 0, so both draw
    // into one picture.
    if (m_renderSurface && !clone->AttachRenderSurface())
        return nullptr;
    return clone;
}

bool CTexture::ReadBack() {
    if (!m_staging)
        return false;
    // Only a render target is drawn to by the device; otherwise staging already has the content
    // and there is nothing to fetch.
    if (!m_renderSurface)
        return true;
    ComPtr<IDirect3DSurface9> level;
    IDirect3DTexture9* texture = GetD3DTexture();
    if (texture == nullptr || FAILED(texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())))
        return false;
    return m_device->GetRenderTargetData(level.Get(), m_staging.Get()) == S_OK;
}

bool CTexture::BuildQuad2D(const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) {
    // The leading :: is needed, because the plain name would find this member and not the free
    // function that takes the vertex buffer.
    return ::BuildQuad2D(m_vertexBuffer, a, b, angle, flags);
}

bool CTexture::BuildQuad3D(const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) {
    return ::BuildQuad3D(m_vertexBuffer, a, b, aspect, flags);
}

HRESULT CTexture::Update(const RECT* rect) {
    if (!m_staging)
        return E_FAIL;
    // While the device is lost there is no texture; the staging surface
    // keeps the content for the reset.
    ComPtr<IDirect3DSurface9> level;
    IDirect3DTexture9* texture = GetD3DTexture();
    if (texture == nullptr)
        return E_FAIL;
    HRESULT hr = texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    if (FAILED(hr))
        return hr;
    if (rect == nullptr) {
        const POINT origin{0, 0};
        hr = m_device->UpdateSurface(m_staging.Get(), nullptr, level.Get(), &origin);
    } else {
        // In a 256-wide texture, x from -10 to 300 becomes 0 to 256, while 300 to 400 becomes 300
        // to 256. That is empty and counts as success with nothing to upload.
        const RECT clamped{std::max<LONG>(rect->left, 0), std::max<LONG>(rect->top, 0),
                           std::min<LONG>(rect->right, static_cast<LONG>(m_textureWidth)),
                           std::min<LONG>(rect->bottom, static_cast<LONG>(m_textureHeight))};
        if (clamped.left >= clamped.right || clamped.top >= clamped.bottom)
            return S_OK;
        const POINT at{clamped.left, clamped.top};
        hr = m_device->UpdateSurface(m_staging.Get(), &clamped, level.Get(), &at);
    }
    level.Reset();
    if (FAILED(hr))
        return hr;
    return RegenerateMipLevels(m_device, texture, m_mipLevels, m_renderState.GetWord(kMinFilterWord));
}

bool CTexture::CopyFromTexture(IDirect3DTexture9* source, const RECT* destRect, const RECT* sourceRect,
                               D3DTEXTUREFILTERTYPE filter) {
    IDirect3DTexture9* texture = GetD3DTexture();
    // The render surface is required because StretchRect writes only to render-target levels here.
    if (!m_renderSurface || source == nullptr || texture == nullptr)
        return false;
    ComPtr<IDirect3DSurface9> to, from;
    if (FAILED(texture->GetSurfaceLevel(0, to.ReleaseAndGetAddressOf())) ||
        FAILED(source->GetSurfaceLevel(0, from.ReleaseAndGetAddressOf())))
        return false;
    if (FAILED(m_device->StretchRect(from.Get(), sourceRect, to.Get(), destRect, filter)))
        return false;
    // The staging surface is not touched, so the CPU sees the copied picture only after ReadBack.
    return SUCCEEDED(RegenerateMipLevels(m_device, texture, m_mipLevels, m_renderState.GetWord(kMinFilterWord)));
}

bool CTexture::OnLostDevice() {
    bool ok = true;
    if (m_renderSurface)
        ok = SUCCEEDED(m_renderSurface->ReleaseSurfaces());
    // This empties the shared slot for the clones as well, and the first of them to be reset fills
    // it again.
    m_shared->texture.Reset();
    // The vertex buffer call stands first so that an earlier failure can't skip it: a default-pool
    // resource left alive would make the device reset fail.
    return m_vertexBuffer.OnLostDevice() && ok;
}

bool CTexture::OnResetDevice() {
    m_vertexBuffer.OnResetDevice();
    // Without a staging surface nothing was created, so there is nothing to rebuild.
    if (!m_staging)
        return true;
    // Losing the device released the surfaces inside m_renderSurface but kept the object, so it
    // still tells which kind of texture to make.
    const bool renderTarget = m_renderSurface != nullptr;
    // A clone (or the original) reset before this one has made the shared
    // texture again and filled it from the shared staging surface.
    const bool made = m_shared->texture.Get() != nullptr;
    if (!made) {
        std::uint32_t count = m_mipLevels;
        if (FAILED(CreatePlannedTexture(m_device, m_textureWidth, m_textureHeight, m_format, renderTarget, &count,
                                        m_shared->texture.ReleaseAndGetAddressOf())))
            return false;
        m_mipLevels = count;
    }
    // Runs even when the shared texture was already made, as each sharer has its own render
    // surface to attach. Level 0 goes on before the depth-stencil surface is made again.
    if (renderTarget) {
        ComPtr<IDirect3DSurface9> level;
        if (FAILED(GetD3DTexture()->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf())))
            return false;
        m_renderSurface->ReattachRenderTarget(level.Get(), m_textureWidth, m_textureHeight, m_format);
        m_renderSurface->SetViewport(0, 0, m_imageWidth, m_imageHeight);
        m_renderSurface->RecreateDepthStencil();
    }
    // Only the one that made the texture uploads; a second upload would overwrite anything drawn
    // into it since.
    return made || SUCCEEDED(Update(nullptr));
}
