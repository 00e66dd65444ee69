#pragma once
// CResourceFactory: the device's maker and keeper of device objects. This
// part holds what the device and its images need: the texture formats, the
// kept device images and their makers, registered resources and the walk
// over all of them on a lost device and after a reset.

#include <cstdint>
#include <list>

#include "core/io/file_io_callbacks.h"
#include "core/memory/ref_object.h"
#include "graphics/device/device_interfaces.h"
#include "platform/gfx/d3d9.h"

class CDirect3DDevice;
class COffscreenImage;

namespace InterfaceId {
inline constexpr std::uint32_t ResourceFactory = 0x4020041;
}

class CResourceFactory : public CRefObject, public IDeviceResource {
public:
    explicit CResourceFactory(CDirect3DDevice* device);
    // Kept images are deleted; registered resources are only forgotten.
    ~CResourceFactory() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    // False for the factory itself and for the device's draw context.
    virtual bool AddDeviceResource(IDeviceResource* resource);
    virtual std::int32_t RemoveDeviceResource(IDeviceResource* resource);
    // Each returns a new kept image holding one reference for the caller, or
    // null (nothing kept) when making or loading fails.
    virtual COffscreenImage* LoadImageWithCallbacks(const char16_t* path, const FileIoCallbacks* callbacks);
    virtual COffscreenImage* LoadImage(const char16_t* path);
    virtual COffscreenImage* CreateImage(std::uint32_t width, std::uint32_t height, std::uint32_t alpha,
                                         bool systemMemory);
    virtual COffscreenImage* CreateImageWithFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format,
                                                   bool systemMemory);
    // Removes and deletes a kept image; false (nothing done) for any other.
    virtual bool ReleaseImage(COffscreenImage* image);
    virtual D3DFORMAT GetTextureFormat(std::uint32_t alpha) const;

    bool IsKeptImage(const COffscreenImage* image) const;
    std::size_t GetImageCount() const { return m_images.size(); }

    bool OnLostDevice() override;
    bool OnResetDevice() override;

private:
    void ChooseTextureFormats();

    CDirect3DDevice* m_device;
    IDirect3DDevice9* m_d3dDevice;
    D3DFORMAT m_opaqueFormat = D3DFMT_X8R8G8B8;
    D3DFORMAT m_alphaFormat = D3DFMT_A8R8G8B8;
    std::list<COffscreenImage*> m_images;
    std::list<IDeviceResource*> m_resources;
};
