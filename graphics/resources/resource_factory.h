#pragma once
// CResourceFactory: one per device. It keeps every device image and object it
// made (and deletes them when they are released or when it goes), passes the
// lost and reset notifications to them and to registered resources, and makes
// the device-dependent choices all device objects share: texture formats,
// filters, the default mip-level count and the texture size rules.
//
// resource_factory.cpp holds the core, resource_factory_images.cpp the
// device-image makers, resource_factory_textures.cpp the texture and
// render-target image makers, resource_factory_meshes.cpp the mesh makers;
// every maker hands what it made to KeepImage or
// KeepObject.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/memory/ref_object.h"
#include "graphics/resources/device_resource.h"
#include "graphics/resources/factory_device.h"
#include "graphics/resources/render_state.h"
#include "platform/gfx/d3d9.h"

class COffscreenImage;
class CMeshObject;
class CRenderTargetImage;
class CTextureBase;
class CTexture;
class CTiledTexture;

namespace InterfaceId {
inline constexpr std::uint32_t ResourceFactory = 0x4020041;
} // namespace InterfaceId

class CResourceFactory : public CRefObject, public IDeviceResource {
public:
    // Size-flag bits.
    static constexpr std::uint32_t kPowerOfTwo = 1;
    static constexpr std::uint32_t kSquare = 2;
    static constexpr std::uint32_t kCap1024 = 4;
    static constexpr std::uint32_t kCap256 = 8;
    static constexpr std::uint32_t kTileSize = 256;

    // The device is borrowed: it owns the factory and outlives it.
    explicit CResourceFactory(IFactoryDevice& device);
    // Forgets the registered resources, then deletes the objects and images.
    ~CResourceFactory() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    // False for the factory itself and the draw context; duplicates are kept.
    bool AddDeviceResource(IDeviceResource* resource);
    // Removes the first entry equal to it; always 0.
    std::uint32_t RemoveDeviceResource(IDeviceResource* resource);

    // Each returns a new kept image holding one reference for the caller, or
    // null (nothing kept) when making or loading fails.
    virtual COffscreenImage* LoadImageWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks);
    virtual COffscreenImage* LoadImage(const char16_t* path);
    virtual COffscreenImage* CreateImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                         bool systemMemory);
    virtual COffscreenImage* CreateImageWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                   bool systemMemory);

    // Texture makers (resource_factory_textures.cpp). Each returns a new kept
    // object holding one reference for the caller, or null (nothing kept).
    // A level count below 0 means the default count.
    virtual CTexture* CreateTexture(std::uint32_t width, std::uint32_t height, std::uint32_t alpha, std::int32_t levels,
                                    bool renderTarget);
    virtual CTextureBase* CreateFittedTexture(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                              std::int32_t levels);
    virtual CTextureBase* CreateFittedTextureWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                        std::int32_t levels);
    virtual CTextureBase* CreateTextureFromImage(COffscreenImage* image, std::int32_t levels);
    virtual CTexture* CreateTextureWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                              std::int32_t levels, bool renderTarget);
    virtual CTiledTexture* CreateTiledTexture(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                              std::int32_t levels, std::uint32_t tileWidth, std::uint32_t tileHeight);
    virtual CTexture* CreateSingleTextureFromImage(COffscreenImage* image, std::int32_t levels, bool stretch);
    virtual CTiledTexture* CreateTiledTextureFromImage(COffscreenImage* image, std::int32_t levels,
                                                       std::uint32_t tileWidth, std::uint32_t tileHeight);
    // The texture's clone, kept; null when the texture gives none.
    virtual CTextureBase* CloneTexture(CTextureBase* texture);
    // A depth format of 0 makes no depth-stencil surface.
    virtual CRenderTargetImage* CreateRenderTargetImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                                        D3DFORMAT depthFormat);

    // Meshes (resource_factory_meshes.cpp): a new kept mesh holding one
    // reference for the caller, or null (nothing kept) when it does not load.
    // Null callbacks read system files.
    virtual CMeshObject* LoadMesh(const char16_t* path);
    virtual CMeshObject* LoadMeshWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks);

    // Takes what a making operation made into the images or objects list.
    IDeviceResource* KeepImage(std::unique_ptr<IDeviceResource> image);
    IDeviceResource* KeepObject(std::unique_ptr<IDeviceResource> object);
    // Deletes a kept image or object; false, touching nothing, for one this
    // factory does not keep.
    bool ReleaseImage(IDeviceResource* image);
    bool ReleaseObject(IDeviceResource* object);

    void SetDefaultLevels(std::uint32_t count) { m_defaultLevels = count; }
    std::uint32_t GetDefaultLevels() const { return m_defaultLevels; }
    // A nonzero level picks the best filter up to it; 0 (or a level the
    // device answers no filter for) keeps the filter.
    void SetFilterLevels(std::uint32_t magLevel, std::uint32_t minLevel);
    D3DFORMAT GetTextureFormat(std::uint32_t alpha) const { return alpha != 0 ? m_alphaFormat : m_opaqueFormat; }
    // Level 0: the current filter; 1-4: linear, anisotropic, pyramidal,
    // Gaussian, the best the device offers up to the level; others 0.
    std::uint32_t GetMagFilter(std::uint32_t level) const;
    std::uint32_t GetMinFilter(std::uint32_t level) const;
    D3DMULTISAMPLE_TYPE GetMultiSampleType() const;
    std::uint32_t GetMultiSampleQuality() const;
    // The device's limits plus the forcing bits; answers flags & 3.
    std::uint32_t SetSizeFlags(std::uint32_t flags);
    bool AdjustTextureSize(std::uint32_t* width, std::uint32_t* height) const;
    // True when an image of this size becomes one texture, false for tiles;
    // the tile size is 256 x 256 either way.
    bool FitsSingleTexture(std::uint32_t* tileWidth, std::uint32_t* tileHeight, std::uint32_t width,
                           std::uint32_t height, D3DFORMAT format) const;
    void ApplyDefaultFilters(CRenderState& state) const;

    std::uint32_t GetMaxTextureWidth() const { return m_maxWidth; }
    std::uint32_t GetMaxTextureHeight() const { return m_maxHeight; }
    std::uint32_t GetSizeFlags() const { return m_sizeFlags; }
    bool IsKeptImage(const IDeviceResource* image) const;
    bool IsKeptObject(const IDeviceResource* object) const;
    std::size_t GetImageCount() const { return m_images.size(); }
    std::size_t GetObjectCount() const { return m_objects.size(); }

private:
    void ChooseTextureFormats();
    std::uint32_t LevelsOrDefault(std::int32_t levels) const;
    std::uint32_t BestFilter(std::uint32_t level, std::uint32_t current, const DWORD caps[4]) const;

    IFactoryDevice& m_device;
    IDirect3DDevice9* m_d3dDevice;
    D3DFORMAT m_opaqueFormat = D3DFMT_X8R8G8B8;
    D3DFORMAT m_alphaFormat = D3DFMT_A8R8G8B8;
    std::uint32_t m_magFilter = D3DTEXF_POINT;
    std::uint32_t m_minFilter = D3DTEXF_POINT;
    std::uint32_t m_maxWidth = 0;
    std::uint32_t m_maxHeight = 0;
    std::uint32_t m_filterCaps = 0;
    std::uint32_t m_sizeFlags = 0;
    std::uint32_t m_deviceMaxWidth = 0;
    std::uint32_t m_deviceMaxHeight = 0;
    std::uint32_t m_deviceFilterCaps = 0;
    std::uint32_t m_deviceSizeFlags = 0;
    std::uint32_t m_defaultLevels = 1;
    std::vector<std::unique_ptr<IDeviceResource>> m_images;
    std::vector<std::unique_ptr<IDeviceResource>> m_objects;
    std::vector<IDeviceResource*> m_registered;
};
