#pragma once
// COffscreenImage: the device image, an engine file image whose pixels live
// in a Direct3D offscreen plain surface (system memory or the default pool).

#include <cstdint>

#include "graphics/device/device_interfaces.h"
#include "image/surface/file_image.h"
#include "platform/gfx/d3d9.h"

class CResourceFactory;

namespace InterfaceId {
inline constexpr std::uint32_t DeviceImage = 0x4020051;
}

class COffscreenImage : public CFileImage, public IDeviceResource {
public:
    // Empty; made by the resource factory.
    COffscreenImage(CResourceFactory* factory, IDirect3DDevice9* device);
    // Wraps an existing surface (one reference taken); no factory, no pixels
    // until locked.
    COffscreenImage(IDirect3DSurface9* surface, IDirect3DDevice9* device);
    ~COffscreenImage() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    // The final release: a factory's image goes back to the factory, which
    // deletes it; any other only loses its surface.
    std::int32_t Destroy() override;
    std::int32_t Create(std::uint32_t width, std::uint32_t height, std::uint32_t alpha) override;
    std::int32_t CreateWithFormat(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat) override;
    std::int32_t IsImplemented() override;
    std::uint32_t FillRect(std::uint32_t argb, const RECT* rect) override;
    // System memory only. A surface still being drawn is retried every
    // millisecond for at most a second.
    bool Lock() override;
    std::int32_t Unlock() override;
    virtual bool CreateWithD3DFormat(std::uint32_t width, std::uint32_t height, D3DFORMAT format, bool systemMemory);

    bool OnLostDevice() override;
    bool OnResetDevice() override;

    // The device reads and writes the surface directly: no pixels a decode
    // is still writing are handed out this way either.
    IDirect3DSurface9* GetSurface() const {
        AwaitPixels();
        return m_surface;
    }
    D3DFORMAT GetD3DFormat() const { return m_d3dFormat; }
    bool IsSystemMemory() const { return m_systemMemory != 0; }
    CResourceFactory* GetFactory() const { return m_factory; }

private:
    void ReleaseSurface();
    bool MakeSurface(std::uint32_t width, std::uint32_t height);

    CResourceFactory* m_factory = nullptr;
    IDirect3DDevice9* m_device = nullptr;
    IDirect3DSurface9* m_surface = nullptr;
    D3DFORMAT m_d3dFormat = D3DFMT_UNKNOWN;
    std::uint32_t m_systemMemory = 0;
};
