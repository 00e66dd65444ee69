// CTextureBase: staging surface, image lending, loading from a device image
// and rectangle quads; CTextureRenderSurface; the level plan every default-
// pool texture is made by.

#include "graphics/resources/texture.h"

#include <algorithm>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "image/blit/blend.h"

using platform::com::ComPtr;

// Holds what single and tiled textures share, plus the mip-level plan for default-pool textures.
// The CPU writes to a system-memory staging surface: LockImage lends it as an image, and
// UnlockImage takes that back and calls the derived class's Update to upload it. LoadFromImage
// runs Create, the lock, the copy and the unlock in that order. The image size is the part shown
// and the texture size that of the surface, which may be larger; padding and quads depend on the
// difference. The level count follows the smaller side, so 256x64 gives 7.
std::uint32_t MaxMipLevels(std::uint32_t width, std::uint32_t height) {
    std::uint32_t side = std::min(width, height);
    std::uint32_t levels = 1;
    while (side > 1) {
        side /= 2;
        ++levels;
    }
    return levels;
}

TextureLevelPlan PlanTextureLevels(std::uint32_t width, std::uint32_t height, std::uint32_t count, bool renderTarget) {
    // These starting values are already the answer for one level: the caller's usage and the count
    // as asked.
    TextureLevelPlan plan{1, renderTarget ? D3DUSAGE_RENDERTARGET : 0, count};
    if (count == 0) {
        // The recorded count stays 0, which later tells RegenerateMipLevels to let the device
        // generate the levels instead of stretching them.
        plan.levels = 0;
        plan.usage |= D3DUSAGE_AUTOGENMIPMAP;
        return plan;
    }
    if (count > 1) {
        // Asking for 10 levels at 256x16 gives 5, and the recorded count drops with it. If the
        // clamp leaves 1, the usage stays as the caller asked.
        const std::uint32_t n = std::min(count, MaxMipLevels(width, height));
        plan.levels = n;
        plan.count = n;
        // The levels are filled by StretchRect, which writes only targets.
        if (n > 1)
            plan.usage = D3DUSAGE_RENDERTARGET;
    }
    return plan;
}

HRESULT CreatePlannedTexture(IDirect3DDevice9* device, std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                             bool renderTarget, std::uint32_t* count, IDirect3DTexture9** out) {
    *out = nullptr;
    const TextureLevelPlan plan = PlanTextureLevels(width, height, *count, renderTarget);
    HRESULT hr = device->CreateTexture(width, height, plan.levels, plan.usage, format, D3DPOOL_DEFAULT, out, nullptr);
    if (SUCCEEDED(hr)) {
        *count = plan.count;
        return hr;
    }
    // Out of memory for the levels: one level will do.
    hr = device->CreateTexture(width, height, 1, renderTarget ? D3DUSAGE_RENDERTARGET : 0, format, D3DPOOL_DEFAULT, out,
                               nullptr);
    // If this attempt fails too, the caller's count is left unchanged.
    if (SUCCEEDED(hr))
        *count = 1;
    return hr;
}

HRESULT RegenerateMipLevels(IDirect3DDevice9* device, IDirect3DTexture9* texture, std::uint32_t count,
                            std::uint32_t filter) {
    if (texture == nullptr)
        return S_OK;
    if (count == 0) {
        texture->GenerateMipSubLevels();
        return S_OK;
    }
    const DWORD existing = texture->GetLevelCount();
    // Each level is scaled from the one above it, so the loop must go from large to small; in
    // another order a level would be built from old content. Level 0 is the source and is never
    // written.
    for (std::uint32_t i = 1; i < existing && i < count; ++i) {
        ComPtr<IDirect3DSurface9> upper, lower;
        if (FAILED(texture->GetSurfaceLevel(i - 1, upper.ReleaseAndGetAddressOf())) ||
            FAILED(texture->GetSurfaceLevel(i, lower.ReleaseAndGetAddressOf())))
            break;
        device->StretchRect(upper.Get(), nullptr, lower.Get(), nullptr, static_cast<D3DTEXTUREFILTERTYPE>(filter));
    }
    return S_OK;
}

// CTextureBase

CTextureBase::CTextureBase(CResourceFactory* factory, IDirect3DDevice9* device)
    : m_factory(factory), m_device(device), m_renderState(device), m_vertexBuffer(device) {
    // The filters go into this texture's own render state, from which CTexture later takes the
    // filter for scaling its mip levels.
    if (m_factory != nullptr)
        m_factory->ApplyDefaultFilters(m_renderState);
}

CTextureBase::~CTextureBase() = default;

HRESULT CTextureBase::QueryInterface(std::uint32_t id, void** out) {
    if (id != InterfaceId::AnyTexture)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The caller receives a reference of its own and must release it.
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CTextureBase::Destroy() {
    if (m_factory == nullptr)
        return 0;
    // The factory can delete this object during the call, so no member may be touched afterwards.
    return m_factory->ReleaseObject(this) ? 1 : 0;
}

bool CTextureBase::MakeStaging(std::uint32_t width, std::uint32_t height, D3DFORMAT format) {
    ComPtr<IDirect3DSurface9> staging;
    // System memory is what UpdateSurface needs as its source and GetRenderTargetData as its
    // destination. The new surface replaces m_staging only once it exists, so a failure here
    // leaves the member as it was.
    if (FAILED(m_device->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM,
                                                     staging.ReleaseAndGetAddressOf(), nullptr)))
        return false;
    m_staging = staging;
    return true;
}

void CTextureBase::ForgetLentImage() {
    m_lentImage.reset();
    m_imageOut.store(0);
}

bool CTextureBase::GetTextureSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_textureWidth;
    if (height != nullptr)
        *height = m_textureHeight;
    return true;
}

bool CTextureBase::GetImageSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_imageWidth;
    if (height != nullptr)
        *height = m_imageHeight;
    return true;
}

bool CTextureBase::LockImage(CImage** out) {
    // The mark, not m_lentImage, decides whether an image is out, because it stays set during the
    // upload in UnlockImage, when the image is already gone.
    if (out == nullptr || m_imageOut.load() != 0 || !m_staging)
        return false;
    m_lentImage = std::make_unique<COffscreenImage>(m_staging.Get(), m_device);
    m_imageOut.store(1);
    *out = m_lentImage.get();
    return true;
}

bool CTextureBase::UnlockImage(CImage* image, const RECT* dirty) {
    // With nothing lent, m_lentImage is null and can't equal the non-null image, so GetSurface is
    // reached only on a live object.
    if (image == nullptr || image != m_lentImage.get() || m_lentImage->GetSurface() != m_staging.Get())
        return false;
    m_lentImage.reset();
    const HRESULT hr = Update(dirty);
    // Cleared after the upload, so LockImage and Clone are refused while it runs, and cleared on
    // failure too, so a failed upload doesn't block later locks.
    m_imageOut.store(0);
    return SUCCEEDED(hr);
}

bool CTextureBase::LoadFromImage(COffscreenImage* image, std::uint32_t levels, bool stretch) {
    if (image == nullptr)
        return false;
    std::uint32_t width = 0, height = 0;
    image->GetSize(&width, &height);
    if (!Create(width, height, image->GetD3DFormat(), levels, false))
        return false;
    CImage* view = nullptr;
    if (!LockImage(&view))
        return false;
    if (stretch && (m_textureWidth != width || m_textureHeight != height)) {
        // The stretched picture fills the whole surface, so the shown part becomes the texture
        // size and no padding is left to fill.
        m_imageWidth = m_textureWidth;
        m_imageHeight = m_textureHeight;
        const SIZE size{static_cast<LONG>(m_textureWidth), static_cast<LONG>(m_textureHeight)};
        BltCopy(view, image, 0, 0, &size, nullptr, 0);
        return UnlockImage(view, nullptr);
    }
    view->CopyFrom(image, 0, 0, nullptr);
    const std::uint32_t key = image->GetColorKey();
    // For a 100x60 image in a 128x64 texture, this strip covers x 100 to 128 and y 0 to 60, and
    // the next covers x 0 to 128 and y 60 to 64. Together they fill the padding without
    // overlapping.
    if (m_textureWidth > width) {
        const RECT strip{static_cast<LONG>(width), 0, static_cast<LONG>(m_textureWidth), static_cast<LONG>(height)};
        view->FillRect(key, &strip);
    }
    if (m_textureHeight > height) {
        const RECT strip{0, static_cast<LONG>(height), static_cast<LONG>(m_textureWidth),
                         static_cast<LONG>(m_textureHeight)};
        view->FillRect(key, &strip);
    }
    return UnlockImage(view, nullptr);
}

bool CTextureBase::SetRectQuad(const RECT* dest, const RECT* source, std::uint32_t colour, float z, float angle) {
    // A zero texture size would make the divisions below divide by zero.
    if (dest == nullptr || m_textureWidth == 0 || m_textureHeight == 0)
        return false;
    const RECT whole{0, 0, static_cast<LONG>(m_imageWidth), static_cast<LONG>(m_imageHeight)};
    const RECT& src = source != nullptr ? *source : whole;
    const float tw = static_cast<float>(m_textureWidth);
    const float th = static_cast<float>(m_textureHeight);
    // Both corners move by half a texel, so the span keeps its width: source columns 0 to 64 in a
    // 128-wide texture give u from 0.5/128 to 64.5/128. The divisor is the texture size, not the
    // image size, because coordinates run over the padding as well.
    const Vertex2D a{static_cast<float>(dest->left),
                     static_cast<float>(dest->top),
                     z,
                     1.0f,
                     colour,
                     (static_cast<float>(src.left) + 0.5f) / tw,
                     (static_cast<float>(src.top) + 0.5f) / th};
    const Vertex2D b{static_cast<float>(dest->right),
                     static_cast<float>(dest->bottom),
                     z,
                     1.0f,
                     colour,
                     (static_cast<float>(src.right) + 0.5f) / tw,
                     (static_cast<float>(src.bottom) + 0.5f) / th};
    return BuildQuad2D(&a, &b, angle, 0);
}

// CTextureRenderSurface

CTextureRenderSurface::CTextureRenderSurface(CResourceFactory* factory, IDirect3DDevice9* device)
    : CRenderSurface(device), m_factory(factory) {}

D3DMULTISAMPLE_TYPE CTextureRenderSurface::GetMultiSampleType() const {
    // Asked from the factory on each call, so no copy can go out of date; without a factory there
    // is no multisampling.
    return m_factory != nullptr ? m_factory->GetMultiSampleType() : D3DMULTISAMPLE_NONE;
}

std::uint32_t CTextureRenderSurface::GetMultiSampleQuality() const {
    return m_factory != nullptr ? m_factory->GetMultiSampleQuality() : 0;
}

bool CTextureRenderSurface::OnLostDevice() {
    return SUCCEEDED(ReleaseSurfaces());
}

bool CTextureRenderSurface::OnResetDevice() {
    return SUCCEEDED(RecreateDepthStencil());
}
