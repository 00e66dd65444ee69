#pragma once
// CRenderContext: closes the gap between the game's logical screen size and
// the back buffer. It owns the intermediate target the frame is drawn into
// when the sizes differ and, at Present, copies it to the back buffer with no
// scaling, a point or linear stretch, or one of the two resampling shaders.

#include <cstdint>

#include "core/memory/ref_object.h"
#include "graphics/device/device_interfaces.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"

class CDirect3DDevice;

class CRenderContext : public CRefObject, public IRenderContextPart {
public:
    // Drawing modes.
    static constexpr std::uint32_t kModeDirect = 0;
    static constexpr std::uint32_t kModePoint = 1;
    static constexpr std::uint32_t kModeLinear = 2;
    static constexpr std::uint32_t kModeBicubic = 3;
    static constexpr std::uint32_t kModeLanczos3 = 4;
    static constexpr std::uint32_t kModeCount = 5;

    // The device is borrowed: it owns the context and outlives it.
    explicit CRenderContext(CDirect3DDevice* device);
    ~CRenderContext() override;

    // 1 when the mode is current; E_INVALIDARG past the last mode; E_FAIL
    // while the device draws; E_NOTIMPL (the mode kept) when the adapter
    // cannot run it; else the result of building the targets.
    HRESULT SelectRenderMode(std::uint32_t mode) override;
    // Copies the intermediate target (if any) to the back buffer, then
    // presents; answers the first failure.
    HRESULT Present() override;

    bool OnLostDevice() override;
    // False when the targets or the filter resources cannot be rebuilt.
    bool OnResetDevice() override;

    std::uint32_t GetRenderMode() const { return m_mode; }
    IDirect3DSurface9* GetIntermediateSurface() const { return m_intermediateSurface.Get(); }
    IDirect3DTexture9* GetIntermediateTexture() const { return m_intermediateTexture.Get(); }
    const RECT& GetSourceRect() const { return m_sourceRect; }
    const RECT& GetDestinationRect() const { return m_destinationRect; }
    void GetIntermediateSize(std::uint32_t* width, std::uint32_t* height) const;

private:
    HRESULT BuildTargets();
    // The targets, then the filter resources; a failure releases both.
    HRESULT BuildAll();
    HRESULT BuildFilterResources();
    HRESULT DrawFilterQuad();
    bool AdapterRuns(std::uint32_t mode, const D3DCAPS9& caps) const;
    // The filter modes' texture, sized by the factory's rules, holds the
    // whole logical screen.
    bool TextureHoldsScreen() const;
    void HandTargetsToDrawContext();

    CDirect3DDevice* m_device;
    std::uint32_t m_mode = kModeDirect;
    std::uint32_t m_vertexStride = 0;
    RECT m_sourceRect{};
    RECT m_destinationRect{};
    std::uint32_t m_intermediateWidth = 0;
    std::uint32_t m_intermediateHeight = 0;
    // c0 "TexSize", c1 "TexDiffU".
    float m_filterConstants[8] = {};
    IDirect3DDevice9* m_d3dDevice;
    platform::com::ComPtr<IDirect3DSurface9> m_backBuffer;
    platform::com::ComPtr<IDirect3DTexture9> m_intermediateTexture;
    platform::com::ComPtr<IDirect3DSurface9> m_intermediateSurface;
    platform::com::ComPtr<IDirect3DVertexBuffer9> m_filterVertices;
    platform::com::ComPtr<IDirect3DVertexDeclaration9> m_filterDeclaration;
    platform::com::ComPtr<IDirect3DPixelShader9> m_filterShader;
    D3DVIEWPORT9 m_backBufferViewport{};
};
