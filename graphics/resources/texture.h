#pragma once
// Textures: CTextureBase (what single and tiled textures share: the
// system-memory staging surface the CPU writes, the render state, the vertex
// buffer, image lending and rectangle quads), CTexture (one default-pool
// Direct3D texture, optionally a render target) and CTextureRenderSurface
// (the render surface on level 0 of a render-target texture).
//
// texture.cpp holds CTextureBase and CTextureRenderSurface, texture_single.cpp
// CTexture; CTiledTexture is in tiled_texture.h.
//
// Textures are made, kept and deleted by the resource factory; the final
// Release (or Destroy) hands the object back to it. Operations answer true or
// false, Update an HRESULT.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/memory/ref_object.h"
#include "graphics/resources/device_resource.h"
#include "graphics/resources/quad_geometry.h"
#include "graphics/resources/render_state.h"
#include "graphics/resources/render_surface.h"
#include "graphics/resources/vertex_buffer.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"

class CImage;
class COffscreenImage;
class CResourceFactory;

namespace InterfaceId {
inline constexpr std::uint32_t AnyTexture = 0x4020052;
inline constexpr std::uint32_t SingleTexture = 0x4020053;
inline constexpr std::uint32_t TiledTexture = 0x4020054;
} // namespace InterfaceId

// The most mip levels a texture of this size gets: 1 + the number of times
// the smaller side can be halved while above 1.
std::uint32_t MaxMipLevels(std::uint32_t width, std::uint32_t height);

// Levels and usage of one default-pool texture as CreateTexture takes them.
// Count 0 asks the device to generate every level, n > 1 asks for n levels
// the texture fills itself by StretchRect (which needs render-target levels).
struct TextureLevelPlan {
    UINT levels;
    DWORD usage;
    std::uint32_t count; // the mip-level count to record
};
TextureLevelPlan PlanTextureLevels(std::uint32_t width, std::uint32_t height, std::uint32_t count, bool renderTarget);
// CreateTexture by the plan; when that fails once more with one level and
// the asked render-target usage, and the count becomes 1.
HRESULT CreatePlannedTexture(IDirect3DDevice9* device, std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                             bool renderTarget, std::uint32_t* count, IDirect3DTexture9** out);
// Regenerates the mip levels of a texture after level 0 changed; S_OK.
HRESULT RegenerateMipLevels(IDirect3DDevice9* device, IDirect3DTexture9* texture, std::uint32_t count,
                            std::uint32_t filter);

class CTextureBase : public CRefObject, public IDeviceResource {
public:
    ~CTextureBase() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The final release: the factory deletes the texture.
    std::int32_t Destroy() override;

    virtual bool Create(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t levels,
                        bool renderTarget) = 0;
    // The image is a device image; its size and format make the texture.
    // Stretch scales it to the texture size, otherwise the padding right and
    // below is filled with the image's colour key.
    virtual bool LoadFromImage(COffscreenImage* image, std::uint32_t levels, bool stretch);
    // A new texture sharing this one's staging surface and Direct3D side;
    // null while the image is out or when it cannot be made. Not kept: the
    // factory's CloneTexture keeps it.
    virtual std::unique_ptr<CTextureBase> Clone() = 0;
    virtual bool GetTextureSize(std::uint32_t* width, std::uint32_t* height) const;
    virtual bool GetImageSize(std::uint32_t* width, std::uint32_t* height) const;
    // What callers that copy into the lent image compare against: the image
    // size, the part of the staging surface that is shown.
    bool GetSize(std::uint32_t* width, std::uint32_t* height) const { return GetImageSize(width, height); }
    // Lends an image over the staging surface; one at a time. The texture
    // owns it: it lives until UnlockImage or the texture's end.
    virtual bool LockImage(CImage** out);
    // Takes the lent image back, deletes it and uploads the rectangle (null:
    // all). False for any other image.
    virtual bool UnlockImage(CImage* image, const RECT* dirty);
    virtual bool ReadBack() = 0;
    // A 2D quad over the destination from the source rectangle (null: the
    // image), texel centres sampled.
    virtual bool SetRectQuad(const RECT* dest, const RECT* source, std::uint32_t colour, float z, float angle);
    virtual bool BuildQuad2D(const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) = 0;
    virtual bool BuildQuad3D(const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) = 0;
    virtual HRESULT Update(const RECT* rect) = 0;

    CResourceFactory* GetFactory() const { return m_factory; }
    IDirect3DDevice9* GetDevice() const { return m_device; }
    IDirect3DSurface9* GetStagingSurface() const { return m_staging.Get(); }
    CRenderState& GetRenderState() { return m_renderState; }
    CVertexBuffer& GetVertexBuffer() { return m_vertexBuffer; }
    D3DFORMAT GetFormat() const { return m_format; }
    std::uint32_t GetMipLevels() const { return m_mipLevels; }
    bool IsImageOut() const { return m_imageOut.load() != 0; }

protected:
    CTextureBase(CResourceFactory* factory, IDirect3DDevice9* device);
    // Drops the lent image, if any, and the out mark.
    void ForgetLentImage();
    bool MakeStaging(std::uint32_t width, std::uint32_t height, D3DFORMAT format);

    CResourceFactory* m_factory;
    IDirect3DDevice9* m_device;
    platform::com::ComPtr<IDirect3DSurface9> m_staging;
    CRenderState m_renderState;
    CVertexBuffer m_vertexBuffer;
    std::uint32_t m_imageWidth = 0;
    std::uint32_t m_imageHeight = 0;
    std::uint32_t m_textureWidth = 0;
    std::uint32_t m_textureHeight = 0;
    D3DFORMAT m_format = D3DFMT_UNKNOWN;
    std::uint32_t m_mipLevels = 1;
    // A streaming thread may lend and take back the image under the device
    // lock while the game thread reads the mark.
    std::atomic<std::uint32_t> m_imageOut{0};
    std::unique_ptr<COffscreenImage> m_lentImage;
};

// The render surface of a render-target texture: multisample values from
// the factory; on reset only its depth-stencil surface comes back here (the
// texture attaches the new level 0 first).
class CTextureRenderSurface : public CRenderSurface, public IDeviceResource {
public:
    CTextureRenderSurface(CResourceFactory* factory, IDirect3DDevice9* device);
    D3DMULTISAMPLE_TYPE GetMultiSampleType() const override;
    std::uint32_t GetMultiSampleQuality() const override;
    bool OnLostDevice() override;
    bool OnResetDevice() override;

private:
    CResourceFactory* m_factory;
};

class CTexture : public CTextureBase {
public:
    // Made by the factory only.
    CTexture(CResourceFactory* factory, IDirect3DDevice9* device);
    ~CTexture() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    bool Create(std::uint32_t width, std::uint32_t height, D3DFORMAT format, std::uint32_t levels,
                bool renderTarget) override;
    std::unique_ptr<CTextureBase> Clone() override;
    bool ReadBack() override;
    bool BuildQuad2D(const Vertex2D* a, const Vertex2D* b, float angle, std::uint32_t flags) override;
    bool BuildQuad3D(const Vertex3D* a, const Vertex3D* b, float aspect, std::uint32_t flags) override;
    HRESULT Update(const RECT* rect) override;
    // StretchRect from the source's level 0 into this render target's level
    // 0, then the mip levels again.
    virtual bool CopyFromTexture(IDirect3DTexture9* source, const RECT* destRect, const RECT* sourceRect,
                                 D3DTEXTUREFILTERTYPE filter);

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    IDirect3DTexture9* GetD3DTexture() const { return m_shared->texture.Get(); }
    // Null unless this is a render target.
    CTextureRenderSurface* GetRenderSurface() const { return m_renderSurface.get(); }

private:
    void ReleaseAll();
    bool AttachRenderSurface();

    // The Direct3D texture a texture shares with its clones. After a lost
    // device the first of them to be reset makes it again for all, so that
    // a clone goes on showing what the original uploads or draws.
    struct Shared {
        platform::com::ComPtr<IDirect3DTexture9> texture;
    };
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<CTextureRenderSurface> m_renderSurface;
};
