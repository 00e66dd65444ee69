#pragma once
// IFactoryDevice: what the resource factory reads of the device that owns it
// (the Direct3D device wrapper answers it).

#include "graphics/resources/device_resource.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class IImageFile;

class IFactoryDevice {
public:
    virtual IDirect3D9* GetDirect3D9() const = 0;
    virtual IDirect3DDevice9* GetD3DDevice() const = 0;
    virtual std::uint32_t GetAdapterIndex() const = 0;
    // The present parameters the device was last created or reset with.
    virtual const D3DPRESENT_PARAMETERS& GetPresentParameters() const = 0;
    // The draw context's device-resource part, null while there is none.
    virtual IDeviceResource* GetDrawContextResource() const = 0;
    // The decoder image files are loaded with; null when there is none.
    virtual IImageFile* GetImageDecoder() const = 0;
    // The projection and view of the draw context's default camera for a
    // target of this size; false (matrices untouched) while there is no
    // draw context to ask.
    virtual bool ComputeDefaultCamera(std::uint32_t /*width*/, std::uint32_t /*height*/, D3DXMATRIX* /*projection*/,
                                      D3DXMATRIX* /*view*/) const {
        return false;
    }

protected:
    ~IFactoryDevice() = default;
};
