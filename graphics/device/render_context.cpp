// CRenderContext: mode selection, the intermediate target, the filter quad
// and the copy to the back buffer.

#include "graphics/device/render_context.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "core/threads/lock.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/display_settings_rules.h"
#include "graphics/resources/resource_factory.h"
#include "resources/builtin_shaders.h"

namespace {

// Positive HRESULTs count as success, so SUCCEEDED and FAILED treat this value and kNothingToBuild
// like S_OK; only a direct comparison tells them apart.
constexpr HRESULT kAlreadyCurrent = 1;
// Building the targets or the filter had nothing to do in this mode.
constexpr HRESULT kNothingToBuild = 1;

// Texture coordinate sets per vertex: bicubic carries 2 columns of 4 rows, Lanczos3 one column of
// 6 rows. The loops in BuildFilterResources must produce exactly these counts.
constexpr std::uint32_t kBicubicSets = 8;
constexpr std::uint32_t kLanczos3Sets = 6;
// Four floats of position and two floats per coordinate set, which makes a vertex 16 + 8 * 8 = 80
// bytes for bicubic and 16 + 8 * 6 = 64 for Lanczos3.
constexpr std::uint32_t kPositionBytes = 16;
constexpr std::uint32_t kCoordinateBytes = 8;
constexpr std::uint32_t kFilterVertexCount = 4;

bool IsStretchMode(std::uint32_t mode) {
    return mode == CRenderContext::kModePoint || mode == CRenderContext::kModeLinear;
}

// Every wanted bit must be present; an adapter that can only minify with a filter fails a test for
// both minifying and magnifying.
bool HasFilterCaps(DWORD caps, DWORD wanted) {
    return (caps & wanted) == wanted;
}

} // namespace

CRenderContext::CRenderContext(CDirect3DDevice* device)
    : m_device(device), m_d3dDevice(device != nullptr ? device->GetD3DDevice() : nullptr) {}

CRenderContext::~CRenderContext() {
    OnLostDevice();
}

void CRenderContext::GetIntermediateSize(std::uint32_t* width, std::uint32_t* height) const {
    if (width != nullptr)
        *width = m_intermediateWidth;
    if (height != nullptr)
        *height = m_intermediateHeight;
}

// The stretch modes depend on what StretchRect can filter, the other two on the pixel shader
// version. The default case is left for kModeDirect, which needs nothing, since SelectRenderMode
// has already refused numbers from kModeCount up.
bool CRenderContext::AdapterRuns(std::uint32_t mode, const D3DCAPS9& caps) const {
    switch (mode) {
    case kModePoint:
        return HasFilterCaps(caps.StretchRectFilterCaps, D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT);
    case kModeLinear:
        return HasFilterCaps(caps.StretchRectFilterCaps, D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR);
    case kModeBicubic:
        return caps.MaxStreams >= kBicubicSets && caps.PixelShaderVersion >= D3DPS_VERSION(2, 0);
    case kModeLanczos3:
        return caps.MaxStreams >= kLanczos3Sets && caps.PixelShaderVersion >= D3DPS_VERSION(3, 0);
    default:
        return true;
    }
}

// Makes the same size test as BuildTargets, but ahead of time, so that SelectRenderMode can refuse
// a filter mode while the old targets still exist.
bool CRenderContext::TextureHoldsScreen() const {
    DisplaySettings settings{};
    m_device->GetDisplaySettings(&settings);
    const D3DPRESENT_PARAMETERS& parameters = m_device->GetPresentParameters();
    // A back buffer of the screen's size needs no texture at all.
    if (settings.m_screenWidth == parameters.BackBufferWidth && settings.m_screenHeight == parameters.BackBufferHeight)
        return true;
    std::uint32_t width = settings.m_screenWidth, height = settings.m_screenHeight;
    if (CResourceFactory* factory = m_device->GetResourceFactory())
        factory->AdjustTextureSize(&width, &height);
    return width >= settings.m_screenWidth && height >= settings.m_screenHeight;
}

// All refusals come before OnLostDevice, so a refused call keeps the mode and its targets. Past
// that point m_mode holds the new mode even if the build fails, and OnResetDevice later builds for
// that mode.
HRESULT CRenderContext::SelectRenderMode(std::uint32_t mode) {
    if (mode == m_mode)
        return kAlreadyCurrent;
    if (mode >= kModeCount)
        return E_INVALIDARG;
    if (m_device == nullptr || m_d3dDevice == nullptr)
        return E_FAIL;
    // A surface drawing runs on the draw context alone; its targets must
    // not go away under it either.
    IDrawContextPart* draw = m_device->GetDrawContext();
    if (m_device->IsDrawing() != 0 || (draw != nullptr && draw->IsDrawing() != 0))
        return E_FAIL;
    // Held until the function returns, so the teardown, the build and both handovers happen under
    // one lock.
    CScopedLock lock(*m_device->GetLock());
    D3DCAPS9 caps{};
    const HRESULT capsResult = m_d3dDevice->GetDeviceCaps(&caps);
    if (FAILED(capsResult))
        return capsResult;
    // A texture cut to the adapter's largest size would show part of the
    // screen stretched over the whole back buffer.
    if (!AdapterRuns(mode, caps) || ((mode == kModeBicubic || mode == kModeLanczos3) && !TextureHoldsScreen()))
        return E_NOTIMPL;
    // One intermediate surface serves both stretches, once it is built: after
    // a build that failed the other stretch builds it.
    if (IsStretchMode(mode) && IsStretchMode(m_mode) && m_backBuffer) {
        // Changing the number is enough, as Present picks the point or linear filter from m_mode
        // for each frame. m_backBuffer tells that a build succeeded: BuildTargets fills it in both
        // stretch modes, even when the sizes match, and a failed build releases it.
        m_mode = mode;
        return S_OK;
    }
    OnLostDevice();
    // The draw context lets go of the old targets too: their memory is free
    // for the new ones, and a build that fails leaves it drawing straight
    // into the back buffer instead of into a surface no longer shown.
    HandTargetsToDrawContext();
    // Set before the build because BuildTargets and BuildFilterResources choose what to create by
    // m_mode.
    m_mode = mode;
    const HRESULT hr = BuildAll();
    if (FAILED(hr))
        return hr;
    HandTargetsToDrawContext();
    return S_OK;
}

HRESULT CRenderContext::BuildAll() {
    // The targets come first: the filter step needs the intermediate texture, its adjusted size
    // and the two rectangles. In a stretch mode the final result is the filter step's
    // kNothingToBuild, still a success.
    HRESULT hr = BuildTargets();
    if (SUCCEEDED(hr))
        hr = BuildFilterResources();
    // Half a copy is none: an intermediate that cannot be copied would only
    // have the frame cleared away at Present.
    if (FAILED(hr))
        OnLostDevice();
    return hr;
}

void CRenderContext::HandTargetsToDrawContext() {
    // The pointers may be null: both are after OnLostDevice or in direct mode, and the
    // intermediate alone is when the back buffer already has the screen's size.
    if (IDrawContextPart* draw = m_device->GetDrawContext())
        draw->SetTargets(m_backBuffer.Get(), m_intermediateSurface.Get());
}

HRESULT CRenderContext::BuildTargets() {
    if (m_mode == kModeDirect)
        return kNothingToBuild;
    // Whatever is bound as render target 0 is taken for the back buffer, so the intermediate
    // surface must not be bound there when this runs. The reference obtained is held until
    // OnLostDevice.
    HRESULT hr = m_d3dDevice->GetRenderTarget(0, m_backBuffer.ReleaseAndGetAddressOf());
    if (FAILED(hr))
        return hr;
    D3DSURFACE_DESC backDesc{};
    hr = m_backBuffer->GetDesc(&backDesc);
    if (FAILED(hr))
        return hr;
    DisplaySettings settings{};
    m_device->GetDisplaySettings(&settings);
    const D3DPRESENT_PARAMETERS& parameters = m_device->GetPresentParameters();
    // The frame is drawn straight into a back buffer of the game's size.
    if (settings.m_screenWidth == parameters.BackBufferWidth && settings.m_screenHeight == parameters.BackBufferHeight)
        return S_OK;

    m_intermediateWidth = settings.m_screenWidth;
    m_intermediateHeight = settings.m_screenHeight;
    // StretchRect copies from a plain render target, while a pixel shader can only sample a
    // texture; hence the two kinds of intermediate.
    if (IsStretchMode(m_mode)) {
        hr = m_d3dDevice->CreateRenderTarget(m_intermediateWidth, m_intermediateHeight, backDesc.Format,
                                             parameters.MultiSampleType, parameters.MultiSampleQuality, 0,
                                             m_intermediateSurface.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr))
            return hr;
    } else {
        if (CResourceFactory* factory = m_device->GetResourceFactory())
            factory->AdjustTextureSize(&m_intermediateWidth, &m_intermediateHeight);
        // A texture larger than the screen is fine, because m_sourceRect limits what is sampled.
        // With an 800x600 screen, 1024x1024 passes, but a cut to 512x512 is refused.
        if (m_intermediateWidth < settings.m_screenWidth || m_intermediateHeight < settings.m_screenHeight)
            return E_NOTIMPL;
        hr = m_d3dDevice->CreateTexture(m_intermediateWidth, m_intermediateHeight, 1, D3DUSAGE_RENDERTARGET,
                                        backDesc.Format, D3DPOOL_DEFAULT,
                                        m_intermediateTexture.ReleaseAndGetAddressOf(), nullptr);
        if (FAILED(hr))
            return hr;
        // The surface is the texture's own level 0, not a copy: the frame drawn into it is what
        // the shader later samples.
        hr = m_intermediateTexture->GetSurfaceLevel(0, m_intermediateSurface.ReleaseAndGetAddressOf());
        if (FAILED(hr))
            return hr;
    }

    IDisplaySettingsRules* rules = GetDisplaySettingsRules();
    // The last argument is true in full screen. The resulting rectangles serve both kinds of copy:
    // StretchRect takes them directly, and the filter quad has them built into its vertices.
    if (rules == nullptr || !rules->GetRects(&settings, &m_destinationRect, &m_sourceRect, parameters.Windowed == 0))
        return E_FAIL;
    m_backBufferViewport = {0, 0, backDesc.Width, backDesc.Height, 0.0f, 1.0f};
    return S_OK;
}

HRESULT CRenderContext::BuildFilterResources() {
    // The texture exists only after BuildTargets made one for a filter mode, so this one test
    // covers direct mode, the stretch modes and a back buffer of equal size.
    if (!m_intermediateTexture)
        return kNothingToBuild;
    const bool bicubic = m_mode == kModeBicubic;
    const std::uint32_t sets = bicubic ? kBicubicSets : kLanczos3Sets;
    m_vertexStride = kPositionBytes + kCoordinateBytes * sets;

    // POSITIONT marks positions already in target pixels, so no vertex shader or matrix is
    // involved. The coordinate sets follow at offsets 16, 24, 32 and so on, which must match the
    // order in which the floats are appended below.
    std::vector<D3DVERTEXELEMENT9> elements{{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0}};
    for (std::uint32_t k = 0; k < sets; ++k)
        elements.push_back({0, static_cast<WORD>(kPositionBytes + kCoordinateBytes * k), D3DDECLTYPE_FLOAT2, 0,
                            D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(k)});
    elements.push_back(D3DDECL_END);
    HRESULT hr = m_d3dDevice->CreateVertexDeclaration(elements.data(), m_filterDeclaration.ReleaseAndGetAddressOf());
    if (FAILED(hr))
        return hr;

    hr = m_d3dDevice->CreateVertexBuffer(kFilterVertexCount * m_vertexStride, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                         m_filterVertices.ReleaseAndGetAddressOf(), nullptr);
    if (FAILED(hr))
        return hr;
    const float width = static_cast<float>(m_intermediateWidth);
    const float height = static_cast<float>(m_intermediateHeight);
    const float du = 1.0f / width;
    const float dv = 1.0f / height;
    std::vector<float> vertices;
    vertices.reserve(kFilterVertexCount * m_vertexStride / sizeof(float));
    // Corners 0 to 3 are top left, top right, bottom left and bottom right, the order a
    // two-triangle strip needs.
    for (std::uint32_t corner = 0; corner < kFilterVertexCount; ++corner) {
        const bool right = (corner & 1) != 0;
        const bool bottom = (corner & 2) != 0;
        vertices.insert(vertices.end(),
                        {static_cast<float>(right ? m_destinationRect.right : m_destinationRect.left),
                         static_cast<float>(bottom ? m_destinationRect.bottom : m_destinationRect.top), 0.0f, 1.0f});
        // Half a texel beyond the source's edges, so the outer taps land on
        // the edge texels' centres.
        const float u = right ? (static_cast<float>(m_sourceRect.right) + 0.5f) / width
                              : (static_cast<float>(m_sourceRect.left) - 0.5f) / width;
        const float v = bottom ? (static_cast<float>(m_sourceRect.bottom) + 0.5f) / height
                               : (static_cast<float>(m_sourceRect.top) - 0.5f) / height;
        if (bicubic) {
            // The first four sets lie one texel to the left and the next four on the column
            // itself, each covering the rows from one above to two below.
            for (int k = -1; k <= 2; ++k)
                vertices.insert(vertices.end(), {u - du, v + static_cast<float>(k) * dv});
            for (int k = -1; k <= 2; ++k)
                vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
        } else {
            // One column only, with the rows from two above to three below.
            for (int k = -2; k <= 3; ++k)
                vertices.insert(vertices.end(), {u, v + static_cast<float>(k) * dv});
        }
    }
    void* data = nullptr;
    hr = m_filterVertices->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    // The float count fills the buffer exactly: bicubic gives 4 corners * (4 + 2 * 8) = 80 floats,
    // or 320 bytes, equal to 4 * the stride of 80. A change to one side must be made to the other,
    // or the copy runs past the locked memory.
    std::copy(vertices.begin(), vertices.end(), static_cast<float*>(data));
    m_filterVertices->Unlock();

    // The horizontal step matches the columns each vertex supplies: bicubic's columns -1 and 0
    // moved by 2 texels become 1 and 2, while Lanczos3 has one column and moves by 1. In a texture
    // 1024 wide the steps are 2/1024 and 1/1024.
    const float texelStep = bicubic ? 2.0f : 1.0f;
    const float constants[8] = {width, height, 0.0f, 0.0f, texelStep / width, 0.0f, 0.0f, 0.0f};
    std::copy(std::begin(constants), std::end(constants), m_filterConstants);

    const std::uint32_t* code = bicubic ? resources::kBicubicResampleShader : resources::kLanczos3ResampleShader;
    const std::uint32_t size = bicubic ? resources::kBicubicResampleShaderSize : resources::kLanczos3ResampleShaderSize;
    return m_d3dDevice->CreatePixelShader(reinterpret_cast<const DWORD*>(code), size,
                                          m_filterShader.ReleaseAndGetAddressOf());
}

// Draws into the render target bound at the time, as it sets none itself; the back buffer has to
// be bound by then.
HRESULT CRenderContext::DrawFilterQuad() {
    IDirect3DDevice9* d = m_d3dDevice;
    d->SetViewport(&m_backBufferViewport);
    HRESULT hr = d->BeginScene();
    if (FAILED(hr))
        return hr;
    d->SetVertexDeclaration(m_filterDeclaration.Get());
    d->SetStreamSource(0, m_filterVertices.Get(), 0, m_vertexStride);
    d->SetPixelShader(m_filterShader.Get());
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    d->SetPixelShaderConstantF(0, m_filterConstants, 2);
    d->SetTexture(0, m_intermediateTexture.Get());
    // The draw's result is kept while the clean-up below runs in either case, so a failed draw
    // still reaches EndScene, which must pair with BeginScene.
    hr = d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // The texture is the next frame's render target, and Direct3D 9 does not allow a texture to be
    // sampled and drawn into at once.
    d->SetTexture(0, nullptr);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    d->SetPixelShader(nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    d->EndScene();
    return hr;
}

HRESULT CRenderContext::Present() {
    if (m_d3dDevice == nullptr)
        return E_FAIL;
    if (m_intermediateSurface) {
        // Opaque black covers what the destination rectangle leaves free; without it, old contents
        // could show around the picture.
        m_d3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 0.0f, 0);
        HRESULT hr = S_OK;
        if (IsStretchMode(m_mode))
            hr = m_d3dDevice->StretchRect(m_intermediateSurface.Get(), &m_sourceRect, m_backBuffer.Get(),
                                          &m_destinationRect, m_mode == kModePoint ? D3DTEXF_POINT : D3DTEXF_LINEAR);
        else if (m_filterShader)
            hr = DrawFilterQuad();
        // A failed copy ends here, so the frame that was just cleared is not shown.
        if (FAILED(hr))
            return hr;
    }
    return m_d3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

// Default-pool resources must be released before a Direct3D 9 device can be reset. The mode stays,
// so OnResetDevice knows what to rebuild. The destructor, SelectRenderMode and a failed BuildAll
// use this as their clean-up too.
bool CRenderContext::OnLostDevice() {
    m_filterShader.Reset();
    m_filterDeclaration.Reset();
    m_filterVertices.Reset();
    m_intermediateSurface.Reset();
    m_intermediateTexture.Reset();
    m_backBuffer.Reset();
    return true;
}

bool CRenderContext::OnResetDevice() {
    if (m_device == nullptr || FAILED(BuildAll()))
        return false;
    // The draw context needs the new pointers, since the old targets were released when the device
    // was lost. After a failed build this is skipped, and BuildAll has already dropped whatever it
    // had made.
    HandTargetsToDrawContext();
    return true;
}
