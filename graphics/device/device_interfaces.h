#pragma once
// The interfaces the device and its parts meet through: draw targets and the
// render and draw contexts as the device sees them, both of which own
// default-pool resources (IDeviceResource).

#include <cstdint>

#include "graphics/resources/device_resource.h"
#include "platform/com/hresult.h"
#include "platform/gfx/d3dx/d3dx_math.h"

class IDirect3DSurface9;

class IDrawTarget {
public:
    virtual ~IDrawTarget() = default;
    // 1 when drawing began (ended), else 0.
    virtual std::uint32_t BeginDraw() = 0;
    virtual std::uint32_t EndDraw() = 0;
    virtual std::uint32_t Present() { return 0; }
    virtual std::uint32_t IsDrawing() = 0;
};

// The render context as the device uses it.
class IRenderContextPart : public IDeviceResource {
public:
    virtual HRESULT SelectRenderMode(std::uint32_t mode) = 0;
    // Copies the frame to the back buffer and presents it.
    virtual HRESULT Present() = 0;
};

// The draw context as the device uses it.
class IDrawContextPart : public IDrawTarget, public IDeviceResource {
public:
    // The render context's targets: the back buffer and the intermediate
    // target the frame is drawn into (null when it draws straight into the
    // back buffer). 1 when the intermediate is ready to be drawn into.
    virtual std::uint32_t SetTargets(IDirect3DSurface9* backBuffer, IDirect3DSurface9* intermediate) = 0;
    // The projection and view of the default camera for a target of this
    // size (render-target images draw with them); false leaves both as given.
    virtual bool ComputeDefaultCameraFor(std::uint32_t /*width*/, std::uint32_t /*height*/, D3DXMATRIX* /*projection*/,
                                         D3DXMATRIX* /*view*/) const {
        return false;
    }
};
