#pragma once
// CDirect3DDevice: the engine's Direct3D 9 device. It owns the platform
// device, its render context, resource factory and draw context, the drawing
// lock, and carries the lost-device protocol (release, reset, re-create).
//
// direct3d_device.cpp holds creation, the reset and the shell's operations;
// direct3d_device_draw.cpp the draw target, the images and the states.

#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "graphics/device/device_interfaces.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/graphics_device.h"
#include "graphics/resources/factory_device.h"

class CResourceFactory;
class CDirect3DDevice;

// Makes the render and draw contexts for a new device; null means the part
// cannot be made here.
class IDevicePartsMaker {
public:
    virtual ~IDevicePartsMaker() = default;
    virtual std::unique_ptr<IRenderContextPart> CreateRenderContext(CDirect3DDevice* device) = 0;
    virtual std::unique_ptr<IDrawContextPart> CreateDrawContext(CDirect3DDevice* device) = 0;
};

class CDirect3DDevice : public CGraphicsDevice, public IDrawTarget, public IFactoryDevice {
public:
    // Makes the render and draw contexts (CRenderContext, CDrawContext).
    // Throws directx_exception: kind 2 without a runtime, kind 5 with the
    // failure's code when the device cannot be made.
    CDirect3DDevice(platform::window::HWND window, CDirect3DInfo* info);
    // The same with the given makers of the two contexts (borrowed for the
    // call only); tests put doubles in.
    CDirect3DDevice(platform::window::HWND window, CDirect3DInfo* info, IDevicePartsMaker* parts);
    ~CDirect3DDevice() override;

    bool LoadImageFile(interface_ptr<CImage>* out, const char16_t* fileName) override;
    bool LoadImageFileWithCallbacks(interface_ptr<CImage>* out, const char16_t* fileName,
                                    const FileIoCallbacks* callbacks) override;
    bool CreateImage(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                     std::uint32_t alpha) override;
    bool CreateImageWithFormat(interface_ptr<CImage>* out, std::uint32_t width, std::uint32_t height,
                               std::uint32_t pixelFormat) override;
    // A kept device image loses the caller's reference (its last reference
    // destroys it) and the answer is true; a device image the factory does
    // not keep is left alone (false); any other image loses one reference.
    bool ReleaseImage(CImage* image) override;
    bool RestoreDevice() override;
    bool IsDisplayModeSupported(std::uint32_t width, std::uint32_t height) override;
    bool ChangeDisplaySettings(const DisplaySettings* settings) override;
    bool SetFullScreen(bool full) override;
    bool IsFullScreen() override;

    std::uint32_t BeginDraw() override;
    std::uint32_t EndDraw() override;
    std::uint32_t Present() override;
    std::uint32_t IsDrawing() override;

    bool ApplyDisplaySettings(CDirect3DInfo* info);
    HRESULT SelectRenderMode(std::uint32_t mode);
    std::uint32_t GetAvailableTextureMem();
    bool IsDeviceReady();
    // -1 waits for as long as the device stays lost.
    bool WaitForDevice(std::int32_t timeout);
    bool SetDialogBoxMode(bool enable);

    ILockable* GetLock() const { return m_lock; }
    std::uint32_t GetAdapterIndex() const override { return m_adapterIndex; }
    const D3DPRESENT_PARAMETERS& GetPresentParameters() const override { return m_presentParameters; }
    IDirect3DDevice9* GetD3DDevice() const override { return m_d3dDevice; }
    IDirect3D9* GetDirect3D9() const override { return m_runtime != nullptr ? m_runtime->GetDirect3D9() : nullptr; }
    IDeviceResource* GetDrawContextResource() const override { return m_drawContext.get(); }
    IImageFile* GetImageDecoder() const override;
    bool ComputeDefaultCamera(std::uint32_t width, std::uint32_t height, D3DXMATRIX* projection,
                              D3DXMATRIX* view) const override {
        return m_drawContext != nullptr && m_drawContext->ComputeDefaultCameraFor(width, height, projection, view);
    }
    CDirectXRuntime* GetRuntime() const { return m_runtime; }
    CResourceFactory* GetResourceFactory() const { return m_resourceFactory; }
    IRenderContextPart* GetRenderContext() const { return m_renderContext.get(); }
    // The behaviour flags the device was created with (D3DCREATE_MULTITHREADED
    // says tasks may call it).
    DWORD GetBehaviorFlags() const { return m_behaviorFlags; }
    IDrawContextPart* GetDrawContext() const { return m_drawContext.get(); }

private:
    void Construct(CDirect3DInfo* info, IDevicePartsMaker* parts);
    HRESULT CreateDevice(CDirect3DInfo* info, IDevicePartsMaker* parts);
    HRESULT ResetDevice();
    // Stores the info's settings and present parameters, then resets.
    bool TakeDisplaySettings(const CDirect3DInfo& info);
    void ApplyDefaultStates();
    void ReleaseAll();

    std::uint32_t m_drawing = 0;
    ILockable* m_lock = nullptr;
    std::uint32_t m_adapterIndex = 0;
    D3DPRESENT_PARAMETERS m_presentParameters = {};
    DWORD m_behaviorFlags = 0;
    CCriticalSection m_section;
    CDirectXRuntime* m_runtime = nullptr;
    IDirect3DDevice9* m_d3dDevice = nullptr;
    std::unique_ptr<IRenderContextPart> m_renderContext;
    CResourceFactory* m_resourceFactory = nullptr;
    std::unique_ptr<IDrawContextPart> m_drawContext;
};
