// CDirect3DDevice on the headless device: creation, default states, the
// lost-device protocol, the settings operations, images and listeners.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "graphics/device/device_listener_list.h"
#include "graphics/device/directx_exception.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/render_context.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics_fixture.h"
#include "image/surface/memory_image.h"

namespace {

using graphicstest::CallLog;
using graphicstest::GraphicsTest;
using graphicstest::PartsDouble;
using graphicstest::WindowedSettings;
using platform::gfx::headless::AdapterConfig;
namespace headless = platform::gfx::headless;

// The first two creation attempts add the multithreaded flag. The third and fourth repeat the same
// vertex processing without it, so the tests write those two out in place.
constexpr DWORD kMixedMt = D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;
constexpr DWORD kSoftwareMt = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED;

// Fixture for the device tests. It owns the settings, the recording parts maker, the info and the
// device. A test either calls MakeDevice for a device with an empty log, or builds the info and
// device itself when creation is what it examines. Members are destroyed in reverse order, so the
// device goes before the info and the parts maker it was given.
class DeviceTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        m_settings = WindowedSettings(640, 480);
    }
    // The device goes first, then the info it was made from, and both before the base fixture
    // cleans up. Without the explicit resets they would live on past the base TearDown, because
    // members are destroyed only when the fixture object is.
    void TearDown() override {
        m_device.reset();
        m_info.reset();
        GraphicsTest::TearDown();
    }
    std::unique_ptr<CDirect3DInfo> MakeInfo() { return std::make_unique<CDirect3DInfo>(nullptr, &m_settings); }
    // Creation itself writes to the parts log, for example make.render, make.draw and
    // render.mode2. Clearing it here lets a test compare the log with its own calls alone.
    void MakeDevice() {
        m_info = MakeInfo();
        m_device = std::make_unique<CDirect3DDevice>(nullptr, m_info.get(), &m_parts);
        m_parts.log.clear();
    }
    // Expects creation to throw; answers the kind's text and the code.
    std::pair<std::u16string, std::uint32_t> CreationFailure(CDirect3DInfo* info, IDevicePartsMaker* parts) {
        try {
            // The device is a local, so if creation unexpectedly succeeds it is destroyed again
            // before the failure is recorded.
            CDirect3DDevice device(nullptr, info, parts);
        } catch (const directx_exception& e) {
            // The text is copied into a string here, while the exception still exists.
            return {e.GetMessage(), e.GetCode()};
        }
        // ADD_FAILURE is used because the ASSERT macros return without a value and cannot stand in
        // a function that answers a pair. The caller then gets an empty text and code 0.
        ADD_FAILURE() << "no exception";
        return {};
    }
    DWORD RenderState(D3DRENDERSTATETYPE state) {
        // Starts at a value that none of the checked states expects. Starting at 0 would let a
        // call that leaves the variable alone pass for the states expected to be 0.
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(m_device->GetD3DDevice()->GetRenderState(state, &v), S_OK);
        return v;
    }

    DisplaySettings m_settings{};
    PartsDouble m_parts;
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CDirect3DDevice> m_device;
};

TEST_F(DeviceTest, CreationTriesTheRowsAndMakesThePartsInOrder) {
    // One queued failure uses up the first attempt. The second finds the queue empty and succeeds,
    // so exactly two sets of flags are recorded.
    headless::QueueCreateDeviceResults({E_FAIL});
    m_info = MakeInfo();
    m_device = std::make_unique<CDirect3DDevice>(nullptr, m_info.get(), &m_parts);
    EXPECT_EQ(headless::CreateDeviceFlagsTried(), (std::vector<DWORD>{kMixedMt, kSoftwareMt}));
    // The render context is made before the draw context, and the render mode is set once both
    // exist. Mode 2 is accepted here, so mode 1 is not asked for.
    EXPECT_EQ(m_parts.log, (CallLog{"make.render", "make.draw", "render.mode2"}));
    ASSERT_NE(m_device->GetD3DDevice(), nullptr);
    ASSERT_NE(m_device->GetResourceFactory(), nullptr);
    // Repeated calls must answer the same lock, or two callers would not exclude each other.
    EXPECT_EQ(m_device->GetLock(), m_device->GetLock());
    EXPECT_NE(m_device->GetLock(), nullptr);
    // The kept present parameters are those the device was made with.
    EXPECT_EQ(m_device->GetPresentParameters().BackBufferWidth, 640u);
    EXPECT_EQ(m_device->GetPresentParameters().hDeviceWindow, nullptr);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    EXPECT_TRUE(m_device->GetScreenSize(&w, &h));
    EXPECT_EQ(w, 640u);
    // Either output pointer may be null. The size that was asked for is still written and the call
    // still answers true.
    EXPECT_TRUE(m_device->GetFullScreenSize(&w, nullptr));
    EXPECT_EQ(w, 640u); // the validated full-screen mode
    EXPECT_TRUE(m_device->GetWindowSize(nullptr, &h));
    EXPECT_EQ(h, 480u);
    EXPECT_FALSE(m_device->IsFullScreen());
    EXPECT_GT(m_device->GetAvailableTextureMem(), 0u);
    EXPECT_TRUE(m_device->IsDeviceReady());
    EXPECT_TRUE(m_device->SetDialogBoxMode(true));
}

TEST_F(DeviceTest, EveryRowFailing) {
    // The last queued result differs from the other three, so the code in the exception shows that
    // the final attempt's error is the one reported.
    headless::QueueCreateDeviceResults({E_FAIL, E_FAIL, E_FAIL, D3DERR_NOTAVAILABLE});
    auto info = MakeInfo();
    const auto failure = CreationFailure(info.get(), &m_parts);
    EXPECT_EQ(failure.first, u"Direct3DInitializeException");
    EXPECT_EQ(failure.second, static_cast<std::uint32_t>(D3DERR_NOTAVAILABLE));
    EXPECT_EQ(headless::CreateDeviceFlagsTried(),
              (std::vector<DWORD>{kMixedMt, kSoftwareMt, D3DCREATE_MIXED_VERTEXPROCESSING,
                                  D3DCREATE_SOFTWARE_VERTEXPROCESSING}));
    // The parts are made only after a Direct3D device exists, so with all four attempts failing
    // the maker is not called.
    EXPECT_TRUE(m_parts.log.empty());
}

TEST_F(DeviceTest, SoftwareOnlyAdaptersTryTheSoftwareRowsAndFallBackToD16) {
    ConfigureAdapter([](AdapterConfig& c) {
        // Vertex shader version 0.0 takes the mixed attempts out, which leaves two software ones.
        // The two results queued below therefore fail the whole creation, and the creation after
        // that succeeds.
        c.vertexShaderVersion = D3DVS_VERSION(0, 0);
        c.checkDeviceFormat = [](D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT format) -> HRESULT {
            if (usage == D3DUSAGE_DEPTHSTENCIL && format == D3DFMT_D24X8)
                return D3DERR_NOTAVAILABLE;
            return S_OK;
        };
    });
    headless::QueueCreateDeviceResults({E_FAIL, E_FAIL});
    auto info = MakeInfo();
    // Asks for D24X8, which the hook above refuses as a depth-stencil format. The device made
    // further down must therefore come up with D16 instead.
    info->SetPresentParameters(D3DFMT_D24X8, D3DMULTISAMPLE_NONE, true);
    const auto failure = CreationFailure(info.get(), &m_parts);
    EXPECT_EQ(failure.second, static_cast<std::uint32_t>(E_FAIL));
    EXPECT_EQ(headless::CreateDeviceFlagsTried(),
              (std::vector<DWORD>{kSoftwareMt, D3DCREATE_SOFTWARE_VERTEXPROCESSING}));

    m_info = std::move(info);
    // The same info serves again after the failed creation: a throwing constructor leaves it
    // usable for another attempt.
    m_device = std::make_unique<CDirect3DDevice>(nullptr, m_info.get(), &m_parts);
    EXPECT_EQ(m_device->GetPresentParameters().AutoDepthStencilFormat, D3DFMT_D16);

    // The flags alone ask for software processing too; a usable depth format
    // stays, and the word's texture bits never reach Direct3D.
    m_device.reset();
    m_info.reset();
    // The device and info are released before the headless state is reset, so neither outlives the
    // state it was made on. The list of tried flags starts empty again, which the single-entry
    // comparison below relies on.
    headless::Reset();
    // The callback changes nothing, so the adapter offers vertex shaders and the software attempt
    // can come only from the flag set below.
    ConfigureAdapter([](AdapterConfig&) {});
    auto flagged = MakeInfo();
    flagged->SetAdapterFlags(AdapterWord::DefaultAdapter | AdapterWord::SoftwareOnly | 0x7300);
    flagged->SetPresentParameters(D3DFMT_D24X8, D3DMULTISAMPLE_NONE, true);
    CDirect3DDevice device(nullptr, flagged.get(), &m_parts);
    EXPECT_EQ(headless::CreateDeviceFlagsTried(), (std::vector<DWORD>{kSoftwareMt}));
    EXPECT_EQ(device.GetPresentParameters().AutoDepthStencilFormat, D3DFMT_D24X8);
}

TEST_F(DeviceTest, RenderModeFallbackAndFailure) {
    // Refusing the linear mode makes the device ask for mode 2, then fall back to mode 1. That
    // refusal is not an error, and creation goes on.
    m_parts.refuseLinear = true;
    MakeInfo().swap(m_info);
    {
        // The inner scope destroys this device before the next creation uses the same info and
        // parts.
        CDirect3DDevice device(nullptr, m_info.get(), &m_parts);
        EXPECT_EQ(m_parts.log, (CallLog{"make.render", "make.draw", "render.mode2", "render.mode1"}));
    }
    m_parts.refuseLinear = false;
    // Unlike a refused mode, a failing one ends creation, and its HRESULT arrives unchanged as the
    // exception's code.
    m_parts.failMode = E_OUTOFMEMORY;
    const auto failure = CreationFailure(m_info.get(), &m_parts);
    EXPECT_EQ(failure.second, static_cast<std::uint32_t>(E_OUTOFMEMORY));
}

TEST_F(DeviceTest, CreationFailuresThrowTheirKinds) {
    // No information at all.
    auto noInfo = CreationFailure(nullptr, &m_parts);
    EXPECT_EQ(noInfo.first, u"Direct3DInfomationInitializeException");
    EXPECT_EQ(noInfo.second, static_cast<std::uint32_t>(E_NOINTERFACE));
    // Without makers the device makes the real contexts.
    auto info = MakeInfo();
    // Leaving out the third argument means no parts maker. The casts below check the concrete
    // classes of the contexts the device then makes for itself.
    CDirect3DDevice device(nullptr, info.get());
    EXPECT_NE(dynamic_cast<CDrawContext*>(device.GetDrawContext()), nullptr);
    EXPECT_NE(dynamic_cast<CRenderContext*>(device.GetRenderContext()), nullptr);
    // Settings that do not validate.
    DisplaySettings bad = WindowedSettings(640, 480);
    // Code 4 has no Direct3D format, so the settings do not validate. The info's constructor does
    // not throw for this; the failure appears when a device is made from it.
    bad.m_pixelFormat = 4;
    CDirect3DInfo badInfo(nullptr, &bad);
    EXPECT_EQ(CreationFailure(&badInfo, &m_parts).second, static_cast<std::uint32_t>(E_FAIL));
    // No Direct3D.
    headless::SetD3d9Available(false);
    CDirect3DInfo none(nullptr, &m_settings);
    EXPECT_EQ(CreationFailure(&none, &m_parts).second, static_cast<std::uint32_t>(E_FAIL));
}

TEST_F(DeviceTest, DefaultStates) {
    MakeDevice();
    IDirect3DDevice9* d = m_device->GetD3DDevice();
    // Several values differ from Direct3D's own defaults, such as no culling, lighting off and
    // alpha blending on. Finding them proves that the device wrote them itself.
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_ZENABLE, 1},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_STENCILENABLE, 0},
        {D3DRS_CULLMODE, D3DCULL_NONE},
        {D3DRS_ALPHATESTENABLE, 1},
        {D3DRS_ALPHAFUNC, D3DCMP_GREATER},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_ALPHABLENDENABLE, 1},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
        {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
        {D3DRS_COLORWRITEENABLE, 15},
        {D3DRS_NORMALIZENORMALS, 1},
        {D3DRS_VERTEXBLEND, 0},
        {D3DRS_LASTPIXEL, 1},
        {D3DRS_FOGENABLE, 0},
        {D3DRS_MULTISAMPLEANTIALIAS, 0},
        {D3DRS_LIGHTING, 0},
        {D3DRS_SPECULARENABLE, 0},
        {D3DRS_COLORVERTEX, 1},
    };
    // Run twice with the same expectations. The raw device pointer stays valid in between because
    // a Direct3D 9 reset keeps the same device object.
    auto check = [&](const char* when) {
        for (const auto& [state, value] : states)
            EXPECT_EQ(RenderState(state), value) << when << " state " << state;
        D3DLIGHT9 light{};
        // Inside the lambda a failed ASSERT leaves only the lambda, and the test body carries on
        // after the call.
        ASSERT_EQ(d->GetLight(0, &light), S_OK);
        EXPECT_EQ(light.Type, D3DLIGHT_DIRECTIONAL);
        EXPECT_EQ(light.Diffuse.r, 1.0f);
        EXPECT_EQ(light.Diffuse.a, 1.0f);
        EXPECT_EQ(light.Ambient.r, 0.0f);
        EXPECT_EQ(light.Direction.z, 1.0f);
        BOOL enabled = 0;
        ASSERT_EQ(d->GetLightEnable(0, &enabled), S_OK);
        EXPECT_NE(enabled, 0);
        DWORD v = 0;
        d->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
        EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
        d->GetSamplerState(0, D3DSAMP_MIPFILTER, &v);
        EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
        d->GetTextureStageState(0, D3DTSS_COLOROP, &v);
        EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
        d->GetTextureStageState(0, D3DTSS_ALPHAARG2, &v);
        EXPECT_EQ(v, D3DTA_CURRENT);
        d->GetTextureStageState(2, D3DTSS_ALPHAOP, &v);
        EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE));
    };
    check("after creation");
    // Two states are moved off their expected values before the reset. The second check passes
    // only if the device applies its states again after resetting, since Direct3D's own cull
    // default is not D3DCULL_NONE either.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    d->SetRenderState(D3DRS_ALPHAREF, 7);
    ASSERT_TRUE(m_device->SetFullScreen(true));
    check("after a reset");
}

TEST_F(DeviceTest, DrawTargetForwardsToTheDrawContext) {
    MakeDevice();
    EXPECT_EQ(m_device->IsDrawing(), 0u);
    // The answers are counts of success: 1 when a scene was opened, 0 when the context refused it.
    EXPECT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_EQ(m_device->IsDrawing(), 1u);
    EXPECT_EQ(m_device->BeginDraw(), 0u); // the context refuses a second scene
    EXPECT_EQ(m_device->IsDrawing(), 1u);
    EXPECT_EQ(m_device->Present(), 1u); // ends the drawing first
    EXPECT_EQ(m_device->IsDrawing(), 0u);
    // The refused second call is still logged, since the refusal comes from the context and not
    // from the device. That gives two begins but a single end, which Present issued before
    // presenting.
    EXPECT_EQ(m_parts.log, (CallLog{"draw.begin", "draw.begin", "draw.end", "render.present"}));
    EXPECT_EQ(headless::LastPresent().count, 1u);
    // Nothing is open any more, so ending a drawing answers 0.
    EXPECT_EQ(m_device->EndDraw(), 0u);
}

TEST_F(DeviceTest, LostDeviceProtocol) {
    MakeDevice();
    interface_ptr<CImage> pooled;
    CResourceFactory* factory = m_device->GetResourceFactory();
    pooled.Attach(factory->CreateImage(16, 16, 1, false)); // a default-pool image
    ASSERT_TRUE(pooled);

    // From here the device passes through three stages: lost and not resettable, resettable with a
    // reset that fails, and finally restored. The log is cleared between stages so that each
    // comparison covers one of them.
    headless::LoseDevices();
    EXPECT_FALSE(m_device->IsDeviceReady());
    // Still lost: nothing can be reset, nothing is released.
    EXPECT_EQ(m_device->Present(), 0u);
    // No lost notices appear. Releasing the parts is pointless while Direct3D would not accept a
    // reset, so they keep what they hold.
    EXPECT_EQ(m_parts.log, (CallLog{"render.present"}));
    EXPECT_FALSE(m_device->RestoreDevice());
    EXPECT_FALSE(m_device->WaitForDevice(0)); // one more test after 1 ms
    m_parts.log.clear();

    // Resettable, but the reset fails: the parts stay released.
    headless::RestoreDevices();
    // Exactly one reset fails. The later RestoreDevice finds the queue empty and succeeds.
    headless::QueueResetResults({D3DERR_OUTOFVIDEOMEMORY});
    EXPECT_EQ(m_device->Present(), 0u);
    EXPECT_EQ(m_parts.log, (CallLog{"render.present", "draw.lost", "render.lost"}));
    // Direct3D 9 refuses a reset while default-pool resources exist, so the surface has to go
    // first. The image object stays alive for its holders and merely has no surface until a reset
    // succeeds.
    EXPECT_EQ(static_cast<COffscreenImage*>(pooled.Get())->GetSurface(), nullptr);
    EXPECT_TRUE(m_device->WaitForDevice(0)); // resettable counts as ready to restore
    m_parts.log.clear();

    // The next restore resets (the leak rule holds) and re-creates in reverse.
    EXPECT_TRUE(m_device->RestoreDevice());
    // The lost notices are sent again although the parts were already released by the failed
    // attempt. A part's lost handler must therefore cope with being called twice in a row. The
    // reset notices follow in the opposite order, render before draw.
    EXPECT_EQ(m_parts.log, (CallLog{"draw.lost", "render.lost", "render.reset", "draw.reset"}));
    EXPECT_NE(static_cast<COffscreenImage*>(pooled.Get())->GetSurface(), nullptr);
    EXPECT_TRUE(m_device->IsDeviceReady());
    EXPECT_TRUE(m_device->RestoreDevice()); // usable: nothing to do
    EXPECT_EQ(m_device->Present(), 1u);
}

TEST_F(DeviceTest, WaitForDeviceEndsWhenTheDeviceComesBack) {
    MakeDevice();
    EXPECT_TRUE(m_device->WaitForDevice(0)); // usable at once
    headless::LoseDevices();
    // A bounded wait on a device that stays lost ends with false after its 20 ms.
    EXPECT_FALSE(m_device->WaitForDevice(20));
    // The device becomes resettable from another thread while the main thread is inside the
    // unlimited wait below.
    std::thread restorer([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        headless::RestoreDevices();
    });
    // An EXPECT, so that a failure still reaches the join. Destroying a std::thread that has not
    // been joined ends the whole program.
    EXPECT_TRUE(m_device->WaitForDevice(-1));
    restorer.join();
    // Waiting only reports that a reset is possible and does not perform one. The caller has to
    // follow it with RestoreDevice.
    EXPECT_FALSE(m_device->IsDeviceReady());
    EXPECT_TRUE(m_device->RestoreDevice());
    EXPECT_TRUE(m_device->IsDeviceReady());
}

TEST_F(DeviceTest, DriverInternalErrorDuringAResetThrows) {
    MakeDevice();
    headless::SetCooperativeLevelOverride(D3DERR_DRIVERINTERNALERROR);
    try {
        m_device->SetFullScreen(true);
        // Reached only when the switch returns normally, so a missing exception fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const directx_exception& e) {
        EXPECT_EQ(std::u16string(e.GetMessage()), u"D3DERR_DRIVERINTERNALERROR");
        EXPECT_EQ(e.GetCode(), static_cast<std::uint32_t>(D3DERR_DRIVERINTERNALERROR));
    }
    // The throw comes before the parts are told to release anything, so they remain as they were.
    EXPECT_TRUE(m_parts.log.empty());
    EXPECT_FALSE(m_device->RestoreDevice()); // not S_OK and not resettable
    EXPECT_FALSE(m_device->WaitForDevice(0));
    // Put back before the fixture destroys the device.
    headless::SetCooperativeLevelOverride(S_OK);
}

TEST_F(DeviceTest, FullScreenSwitch) {
    MakeDevice();
    EXPECT_TRUE(m_device->SetFullScreen(false)); // already windowed: no reset
    EXPECT_TRUE(m_parts.log.empty());
    ASSERT_TRUE(m_device->SetFullScreen(true));
    // A switch is a full reset: the parts release their resources from draw to render and make
    // them again from render to draw.
    EXPECT_EQ(m_parts.log, (CallLog{"draw.lost", "render.lost", "render.reset", "draw.reset"}));
    EXPECT_EQ(m_device->GetPresentParameters().Windowed, 0);
    EXPECT_EQ(m_device->GetPresentParameters().BackBufferWidth, 640u);
    EXPECT_EQ(m_device->Present(), 1u);
    // Looks at what the headless device actually presented, not just at the stored parameters.
    EXPECT_TRUE(headless::LastPresent().fullScreen);
}

TEST_F(DeviceTest, FullScreenSwitchesBackAndReportsItsMode) {
    MakeDevice();
    ASSERT_TRUE(m_device->SetFullScreen(true));
    EXPECT_TRUE(m_device->IsFullScreen());
    m_parts.log.clear();
    ASSERT_TRUE(m_device->SetFullScreen(false));
    EXPECT_EQ(m_parts.log, (CallLog{"draw.lost", "render.lost", "render.reset", "draw.reset"}));
    EXPECT_EQ(m_device->GetPresentParameters().Windowed, 1);
    EXPECT_FALSE(m_device->IsFullScreen());
    EXPECT_EQ(m_device->Present(), 1u);
    EXPECT_FALSE(headless::LastPresent().fullScreen);

    // A switch whose reset fails keeps the mode the device is in, and the
    // next restore brings that mode back.
    headless::QueueResetResults({D3DERR_INVALIDCALL});
    EXPECT_FALSE(m_device->SetFullScreen(true));
    EXPECT_FALSE(m_device->IsFullScreen());
    EXPECT_EQ(m_device->GetPresentParameters().Windowed, 1);
    // A failed reset leaves a Direct3D 9 device unusable until another one succeeds, so this call
    // has real work to do. It must use the windowed parameters, not those of the refused switch.
    EXPECT_TRUE(m_device->RestoreDevice());
    EXPECT_EQ(m_device->Present(), 1u);
    EXPECT_FALSE(headless::LastPresent().fullScreen);
}

TEST_F(DeviceTest, AFullScreenSwitchToNoDisplayModeLeavesTheWindowRestorable) {
    // The back buffer keeps the window's size, which is no display mode here.
    ConfigureAdapter([](AdapterConfig& c) { c.modes = {{800, 600, 60, D3DFMT_X8R8G8B8}}; });
    MakeDevice();
    // No reset result is queued here. The refusal follows from the mode list alone, as 640 by 480
    // is not the one mode listed. Creation succeeded because a windowed back buffer need not match
    // a display mode.
    EXPECT_FALSE(m_device->SetFullScreen(true));
    EXPECT_FALSE(m_device->IsFullScreen());
    EXPECT_TRUE(m_device->RestoreDevice());
    EXPECT_TRUE(m_device->IsDeviceReady());
    EXPECT_EQ(m_device->Present(), 1u);
    EXPECT_FALSE(headless::LastPresent().fullScreen);
}

TEST_F(DeviceTest, DisplaySettingsChanges) {
    MakeDevice();
    EXPECT_TRUE(m_device->IsDisplayModeSupported(800, 600));
    EXPECT_FALSE(m_device->IsDisplayModeSupported(800, 601));

    DisplaySettings next = WindowedSettings(800, 600);
    // The new size goes through to the back buffer, and the depth format comes out as the default
    // D16.
    ASSERT_TRUE(m_device->ChangeDisplaySettings(&next));
    EXPECT_EQ(m_device->GetPresentParameters().BackBufferWidth, 800u);
    EXPECT_EQ(m_device->GetPresentParameters().AutoDepthStencilFormat, D3DFMT_D16);
    std::uint32_t w = 0;
    m_device->GetScreenSize(&w, nullptr);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(m_device->Present(), 1u);
    EXPECT_EQ(headless::LastPresent().width, 800u);

    DisplaySettings bad = WindowedSettings(800, 600);
    // Code 7 has no Direct3D format. The refused change must leave the stored 800 wide settings
    // alone, which the second GetScreenSize checks.
    bad.m_pixelFormat = 7;
    EXPECT_FALSE(m_device->ChangeDisplaySettings(&bad));
    m_device->GetScreenSize(&w, nullptr);
    EXPECT_EQ(w, 800u);

    // Built from the fixture's 640 by 480 settings, so applying it brings the device back to its
    // first size.
    CDirect3DInfo info(nullptr, &m_settings);
    ASSERT_TRUE(m_device->ApplyDisplaySettings(&info));
    EXPECT_EQ(m_device->GetPresentParameters().BackBufferWidth, 640u);

    // SetDisplaySettings: validated records are taken as they are, others
    // only through the resolver.
    DisplaySettings marked = WindowedSettings(1, 1);
    marked.m_flags = kDisplayValidated;
    // With the resolver refusing, a record can be stored only if its validated mark spares it that
    // step. The marked 1 by 1 record passes and the unmarked 2 by 2 one does not, so the width
    // read back is 1.
    m_rules.acceptResolve = false;
    EXPECT_TRUE(m_device->SetDisplaySettings(&marked));
    DisplaySettings plain = WindowedSettings(2, 2);
    EXPECT_FALSE(m_device->SetDisplaySettings(&plain));
    DisplaySettings got{};
    EXPECT_TRUE(m_device->GetDisplaySettings(&got));
    EXPECT_EQ(got.m_screenWidth, 1u);
    EXPECT_FALSE(m_device->GetDisplaySettings(nullptr));
}

// Settings of the back buffer's size skip validation; when the resolver
// then refuses them the device keeps the present parameters it had, so a
// later reset does not bring up a device of settings never stored.
TEST_F(DeviceTest, RefusedSettingsLeaveThePresentParametersAsTheyWere) {
    MakeDevice();
    // A copy and not a reference, so it keeps the values from before the refused call.
    const D3DPRESENT_PARAMETERS before = m_device->GetPresentParameters();
    DisplaySettings next = WindowedSettings(640, 480);
    next.m_fullWidth = 640;
    next.m_fullHeight = 480;
    CDirect3DInfo info(nullptr, &next);
    // Guards the premise: a record already marked as validated would not need the resolver, and
    // the refusal below would not happen.
    ASSERT_EQ(info.GetSettings().m_flags & kDisplayValidated, 0u);
    // Asks for no depth buffer, unlike the device, so parameters wrongly taken over from this info
    // would show in the comparisons.
    info.SetPresentParameters(D3DFMT_UNKNOWN, D3DMULTISAMPLE_NONE, false);
    // Set after the info was built, so only the apply step meets the refusal.
    m_rules.acceptResolve = false;
    EXPECT_FALSE(m_device->ApplyDisplaySettings(&info));
    m_rules.acceptResolve = true;
    EXPECT_EQ(m_device->GetPresentParameters().EnableAutoDepthStencil, before.EnableAutoDepthStencil);
    EXPECT_EQ(m_device->GetPresentParameters().Flags, before.Flags);
    // Losing and then restoring leaves the device resettable, which forces a real reset with
    // whatever present parameters the device now holds.
    headless::LoseDevices();
    headless::RestoreDevices();
    ASSERT_TRUE(m_device->RestoreDevice());
    EXPECT_EQ(m_device->GetPresentParameters().EnableAutoDepthStencil, before.EnableAutoDepthStencil);
}

TEST_F(DeviceTest, ReleaseImage) {
    MakeDevice();
    CResourceFactory* factory = m_device->GetResourceFactory();

    // A device image shared by two holders: the caller's reference goes, the
    // other holder keeps a live image.
    interface_ptr<CImage> first;
    ASSERT_TRUE(m_device->CreateImage(&first, 4, 4, 1));
    interface_ptr<CImage> second = first;
    EXPECT_EQ(factory->GetImageCount(), 1u);
    // Detach gives up the pointer without releasing it, so ReleaseImage consumes that reference
    // and the smart pointer does not drop it a second time.
    EXPECT_TRUE(m_device->ReleaseImage(first.Detach()));
    // The factory counts images, not references, so the number stays at 1 while the second holder
    // remains.
    EXPECT_EQ(factory->GetImageCount(), 1u);
    EXPECT_TRUE(second->Lock());
    EXPECT_NE(second->GetDesc().m_bits, nullptr);
    second->Unlock();
    EXPECT_TRUE(m_device->ReleaseImage(second.Detach())); // the last one destroys it
    EXPECT_EQ(factory->GetImageCount(), 0u);

    // A device image the factory does not keep: false, nothing destroyed.
    COffscreenImage loose(static_cast<IDirect3DSurface9*>(nullptr), m_device->GetD3DDevice());
    EXPECT_FALSE(m_device->ReleaseImage(&loose));
    // The image lives on the stack with its initial reference. Refusing it must leave the count at
    // 1, because dropping the last reference would destroy an object that was not allocated.
    EXPECT_EQ(loose.GetRefCount(), 1);

    // Any other image loses one reference.
    auto* memory = new CMemoryImage();
    // The count goes from 1 to 2 here, ReleaseImage brings it back to 1, and the Release below
    // gives up the last one.
    memory->AddRef();
    EXPECT_TRUE(m_device->ReleaseImage(memory));
    EXPECT_EQ(memory->GetRefCount(), 1);
    memory->Release();
    EXPECT_FALSE(m_device->ReleaseImage(nullptr));
}

// Writes every call into a log shared between listeners, prefixed with its own name, so a single
// comparison shows the order across all of them. It also keeps the pointers it was handed. The log
// is borrowed and must outlive the listener's last notice.
class ListenerDouble : public IDeviceListener {
public:
    ListenerDouble(CallLog* log, const char* name) : m_log(log), m_name(name) {}
    void OnAttach(CDeviceListenerList* list, CDirect3DDevice* owner) override {
        m_log->push_back(m_name + ".attach");
        attachedList = list;
        attachedOwner = owner;
    }
    void OnDetach(CDeviceListenerList*) override { m_log->push_back(m_name + ".detach"); }
    void OnNotify(CDirect3DDevice* owner) override {
        m_log->push_back(m_name + ".notify");
        notifiedOwner = owner;
    }

    CDeviceListenerList* attachedList = nullptr;
    CDirect3DDevice* attachedOwner = nullptr;
    CDirect3DDevice* notifiedOwner = nullptr;

private:
    CallLog* m_log;
    std::string m_name;
};

TEST(DeviceListenerList, AddRemoveNotifyClear) {
    CallLog log;
    // The listeners are declared outside the list's scope because the list's destructor still
    // calls OnDetach on those left in it.
    ListenerDouble a(&log, "a");
    ListenerDouble b(&log, "b");
    ListenerDouble c(&log, "c");
    // A made-up address that is only passed along and compared, so no real device is needed here.
    auto* owner = reinterpret_cast<CDirect3DDevice*>(0x1000);
    {
        CDeviceListenerList list(owner);
        EXPECT_TRUE(list.Add(&a));
        EXPECT_TRUE(list.Add(&b));
        EXPECT_FALSE(list.Add(&a)); // no second attach notice
        EXPECT_TRUE(list.Add(&c));
        EXPECT_EQ(list.GetCount(), 3u);
        EXPECT_EQ(a.attachedList, &list);
        EXPECT_EQ(a.attachedOwner, owner);
        EXPECT_TRUE(list.NotifyAll());
        EXPECT_EQ(b.notifiedOwner, owner);
        EXPECT_TRUE(list.Remove(&b));
        // A listener that is no longer in the list is refused, and no second detach is logged.
        EXPECT_FALSE(list.Remove(&b));
        EXPECT_EQ(list.GetCount(), 2u);
        EXPECT_TRUE(list.Clear());
        EXPECT_EQ(list.GetCount(), 0u);
        // The list can be used again after Clear. This listener is left in it on purpose, so
        // leaving the scope must detach it.
        EXPECT_TRUE(list.Add(&b));
    }
    // Notices go out in the order of adding. The first b.detach comes from Remove, then a and c
    // from Clear; the closing b.attach and b.detach come from the last Add and the list's
    // destructor.
    EXPECT_EQ(log, (CallLog{"a.attach", "b.attach", "c.attach", "a.notify", "b.notify", "c.notify", "b.detach",
                            "a.detach", "c.detach", "b.attach", "b.detach"}));
}

} // namespace
