/*
 * Exercises the Direct3D 9 adapter object: its creation, its answers about modes, formats and
 * capabilities, and the rules by which it grants or refuses a device. There is no real display
 * behind it. The tests shape the adapter through process-wide headless state in the gfx and window
 * layers, then ask questions through the ordinary interface. Since that state is shared, the
 * fixture resets it before and after its tests, and the one test outside the fixture does its own
 * resets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"
#include "platform/module/module.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace gfx = platform::gfx;
namespace headless = platform::gfx::headless;
using platform::com::ComPtr;

namespace {

class AdapterTest : public ::testing::Test {
protected:
    // Resets come first so that the adapter is created against default state, whatever ran before.
    // A failed ASSERT here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        headless::Reset();
        platform::window::headless::Reset();
        m_d3d = ComPtr<IDirect3D9>::Attach(gfx::Direct3DCreate9(D3D_SDK_VERSION));
        ASSERT_TRUE(m_d3d);
    }
    void TearDown() override {
        // The interface is released while the state it was created under still stands; the layers
        // are reset only afterwards.
        m_d3d.Reset();
        headless::Reset();
        platform::window::headless::Reset();
    }

    // Returns a fresh, mostly zeroed structure, so there is no multisampling and no automatic
    // depth buffer unless a test asks for it. A new copy per attempt matters because CreateDevice
    // can write into the structure it is given.
    D3DPRESENT_PARAMETERS Params() {
        D3DPRESENT_PARAMETERS p{};
        p.BackBufferWidth = 4;
        p.BackBufferHeight = 4;
        p.BackBufferFormat = D3DFMT_X8R8G8B8;
        p.SwapEffect = D3DSWAPEFFECT_DISCARD;
        p.Windowed = 1;
        return p;
    }

    ComPtr<IDirect3D9> m_d3d;
};

// Goes through the module loader instead of calling Direct3DCreate9 directly, as a program
// resolving the export at run time would. It does not use the fixture, which would already hold an
// adapter.
TEST(D3d9Module, BuiltInRecordExportsCreateOnlyForVersion32) {
    headless::Reset();
    platform::module::HMODULE m = platform::module::LoadLibraryW(u"d3d9.dll");
    ASSERT_NE(m, nullptr);
    auto create =
        reinterpret_cast<gfx::Direct3DCreate9Function>(platform::module::GetProcAddress(m, "Direct3DCreate9"));
    ASSERT_NE(create, nullptr);
    // The entry point accepts the SDK version 32 and answers 31 with null rather than an object.
    EXPECT_EQ(create(31), nullptr);
    IDirect3D9* d3d = create(32);
    ASSERT_NE(d3d, nullptr);
    // A count of zero after one Release shows that creation hands out exactly one reference, owned
    // by the caller.
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(platform::module::GetProcAddress(m, "Direct3DCreate9Ex"), nullptr);
    platform::module::FreeLibrary(m);

    // With the runtime marked unavailable the load itself must fail, so a caller sees a null
    // module, not a missing export. The Reset below keeps that setting from reaching later tests.
    headless::SetD3d9Available(false);
    EXPECT_EQ(platform::module::LoadLibraryW(u"d3d9.dll"), nullptr);
    headless::Reset();
}

TEST_F(AdapterTest, InterfaceAnswersItsIdsOnly) {
    void* p = nullptr;
    EXPECT_EQ(m_d3d->QueryInterface(IID_IDirect3D9, &p), S_OK);
    EXPECT_EQ(p, m_d3d.Get());
    // A successful QueryInterface added a reference to the same object. This gives it back,
    // leaving m_d3d with its own.
    m_d3d->Release();
    // A refused id must also clear the out pointer; p still holds the adapter address from the
    // call above, so a stale value would show.
    EXPECT_EQ(m_d3d->QueryInterface(IID_IDirect3DDevice9, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST_F(AdapterTest, IdentifierAndModesFollowTheWindowLayer) {
    EXPECT_EQ(m_d3d->GetAdapterCount(), 1u);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(m_d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    EXPECT_EQ(m_d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

    // Three of these four modes are 32-bit. The 16-bit 1024x768 entry drops out of the X8R8G8B8
    // list, and is not offered under R5G6B5 either.
    platform::window::headless::SetDisplayModes(
        {{800, 600, 32, 60}, {1024, 768, 16, 60}, {1920, 1080, 32, 60}, {1920, 1080, 32, 75}}, 2);
    ASSERT_EQ(m_d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 3u);
    EXPECT_EQ(m_d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 0u);
    D3DDISPLAYMODE m{};
    // The index counts within the filtered list: 0 is 800x600, 1 is 1920x1080 at 60 Hz, and 2 is
    // 1920x1080 at 75 Hz. Index 3 equals the count and is therefore refused.
    ASSERT_EQ(m_d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &m), D3D_OK);
    EXPECT_EQ(m.Width, 1920u);
    EXPECT_EQ(m.RefreshRate, 75u);
    EXPECT_EQ(m.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(m_d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 3, &m), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_d3d->GetAdapterDisplayMode(0, &m), D3D_OK);
    EXPECT_EQ(m.Width, 1920u);

    headless::AdapterConfig config;
    // A mode list in the adapter configuration takes precedence over the window layer's, so the
    // count falls from 3 to 1 on the same interface.
    config.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
    headless::SetAdapterConfig(config);
    EXPECT_EQ(m_d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 1u);
}

TEST_F(AdapterTest, FormatAnswers) {
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    // The answer depends on usage and resource type as well as format. R5G6B5 works as a plain
    // texture but not as a render target, and R8G8B8 works as a surface but not as a texture.
    const Case cases[] = {
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24X8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D15S1, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16_LOCKABLE, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_X8R8G8B8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_A2R10G10B10, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_SURFACE, D3DFMT_R8G8B8, D3D_OK},
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_L8, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type, c.format), c.expected)
            << c.format;
    // A8R8G8B8 is acceptable as a render target texture above, so this refusal comes from the
    // R5G6B5 adapter format.
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 0), D3D_OK);
    EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, 0), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CheckDeviceType(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 0), D3DERR_NOTAVAILABLE);
    // A wrong adapter number is a caller's error, INVALIDCALL, while an unsupported device type or
    // format is NOTAVAILABLE. Callers can tell the two apart.
    EXPECT_EQ(m_d3d->CheckDeviceType(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(
        m_d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_NONMASKABLE, nullptr),
        D3DERR_NOTAVAILABLE);

    headless::AdapterConfig config;
    // The hook replaces the built-in answers. D24X8 as a depth format succeeded in the table
    // above, so the refusal below can only come from here.
    config.checkDeviceFormat = [](D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT format) {
        return (usage & D3DUSAGE_DEPTHSTENCIL) != 0 && format == D3DFMT_D24X8 ? D3DERR_NOTAVAILABLE : D3D_OK;
    };
    headless::SetAdapterConfig(config);
    EXPECT_EQ(m_d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                       D3DFMT_D24X8),
              D3DERR_NOTAVAILABLE);
}

TEST_F(AdapterTest, CapsOfTheDefaultAdapterAndChangedOnes) {
    D3DCAPS9 c{};
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c), D3D_OK);
    // The high word marks the shader kind, FFFE for vertex and FFFF for pixel; the low word holds
    // major and minor version, so 0300 is 3.0.
    EXPECT_EQ(c.VertexShaderVersion, 0xFFFE0300u);
    EXPECT_EQ(c.PixelShaderVersion, 0xFFFF0300u);
    EXPECT_EQ(c.MaxStreams, 16u);
    EXPECT_EQ(c.MaxTextureWidth, 8192u);
    EXPECT_EQ(c.MaxTextureHeight, 8192u);
    EXPECT_EQ(c.TextureCaps & (D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_SQUAREONLY), 0u);
    EXPECT_EQ(c.MaxTextureBlendStages, 8u);
    EXPECT_EQ(c.MaxSimultaneousTextures, 8u);
    const DWORD filters =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // StretchRect must offer exactly these four filters. The texture caps are masked instead, so
    // they may carry further bits, though the anisotropic ones are ruled out next.
    EXPECT_EQ(c.StretchRectFilterCaps, filters);
    EXPECT_EQ(c.TextureFilterCaps & filters, filters);
    EXPECT_EQ(c.TextureFilterCaps & (D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC), 0u);
    EXPECT_EQ(c.TextureAddressCaps & (D3DPTADDRESSCAPS_MIRROR | D3DPTADDRESSCAPS_BORDER), 0u);
    EXPECT_EQ(c.TextureOpCaps, 0xFFFFu);
    EXPECT_EQ(c.SrcBlendCaps, 0x3FFFu);
    EXPECT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &c), D3DERR_NOTAVAILABLE);

    // The interface from SetUp stays in use, so these checks also show that caps follow the
    // configuration at the time of the call, not at creation.
    headless::AdapterConfig config;
    config.vertexShaderVersion = 0xFFFE0000;
    config.pixelShaderVersion = 0xFFFF0104;
    config.maxStreams = 1;
    config.maxTextureWidth = config.maxTextureHeight = 2048;
    config.pow2 = config.squareOnly = true;
    config.stretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    config.maxTextureBlendStages = 2;
    headless::SetAdapterConfig(config);
    ASSERT_EQ(m_d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &c), D3D_OK);
    EXPECT_EQ(c.VertexShaderVersion, 0xFFFE0000u);
    EXPECT_EQ(c.PixelShaderVersion, 0xFFFF0104u);
    EXPECT_EQ(c.MaxStreams, 1u);
    EXPECT_EQ(c.MaxTextureWidth, 2048u);
    EXPECT_NE(c.TextureCaps & D3DPTEXTURECAPS_POW2, 0u);
    EXPECT_NE(c.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY, 0u);
    EXPECT_EQ(c.StretchRectFilterCaps & D3DPTFILTERCAPS_MINFLINEAR, 0u);
    EXPECT_EQ(c.MaxTextureBlendStages, 2u);
    // The configuration does not set this field. The slot count belongs to pixel shader 3.0, which
    // an adapter reporting 1.4 does not have.
    EXPECT_EQ(c.MaxPixelShader30InstructionSlots, 0u);
}

TEST_F(AdapterTest, CreateDeviceWantsOneVertexProcessingFlag) {
    struct Case {
        DWORD flags;
        HRESULT expected;
    };
    // Exactly one of the software, hardware and mixed flags must be present. MULTITHREADED may
    // accompany it but does not count as one, and two of the three together are refused.
    const Case cases[] = {
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3D_OK},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, D3D_OK},
        {D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, D3D_OK},
        {0, D3DERR_INVALIDCALL},
        {D3DCREATE_MULTITHREADED, D3DERR_INVALIDCALL},
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        D3DPRESENT_PARAMETERS p = Params();
        ComPtr<IDirect3DDevice9> device;
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, c.flags, &p, device.ReleaseAndGetAddressOf()),
                  c.expected)
            << c.flags;
        // A refused creation must leave the pointer null, so callers may test either the result or
        // the pointer.
        EXPECT_EQ(static_cast<bool>(device), c.expected == D3D_OK);
    }
}

TEST_F(AdapterTest, CreateDeviceRefusesBadParameters) {
    ComPtr<IDirect3DDevice9> device;
    // Taking the parameters by value keeps CreateDevice from altering the caller's p, which the
    // full-screen case below edits and passes again.
    auto create = [&](D3DPRESENT_PARAMETERS p) {
        return m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                   device.ReleaseAndGetAddressOf());
    };
    D3DPRESENT_PARAMETERS p = Params();
    p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    EXPECT_EQ(create(p), D3DERR_INVALIDCALL);
    p = Params();
    p.BackBufferFormat = D3DFMT_R5G6B5;
    EXPECT_EQ(create(p), D3DERR_INVALIDCALL);
    p = Params();
    p.EnableAutoDepthStencil = 1;
    p.AutoDepthStencilFormat = D3DFMT_D15S1;
    EXPECT_EQ(create(p), D3DERR_INVALIDCALL);
    p = Params();
    // Full screen needs a size that matches a display mode, unlike the windowed 4x4 default.
    // Changing only the size to 1920x1080 makes the same request succeed.
    p.Windowed = 0;
    p.BackBufferWidth = 1000; // not a mode
    p.BackBufferHeight = 700;
    EXPECT_EQ(create(p), D3DERR_INVALIDCALL);
    p.BackBufferWidth = 1920;
    p.BackBufferHeight = 1080;
    EXPECT_EQ(create(p), D3D_OK);
    p = Params();
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                  device.ReleaseAndGetAddressOf()),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, nullptr,
                                  device.ReleaseAndGetAddressOf()),
              D3DERR_INVALIDCALL);
}

TEST_F(AdapterTest, InjectedCreateResultsAndTheFlagsTried) {
    // Queued results are used up one per call, in order. The third attempt finds the queue empty
    // and gets the normal outcome.
    headless::QueueCreateDeviceResults({D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL});
    // By the Direct3D flag values, 0x84 is mixed processing plus multithreaded, 0x24 is software
    // plus multithreaded, and 0x80 is mixed alone. Each is valid by itself, so the failures come
    // from the queue.
    const DWORD rows[] = {0x84, 0x24, 0x80};
    std::vector<HRESULT> results;
    for (DWORD flags : rows) {
        D3DPRESENT_PARAMETERS p = Params();
        ComPtr<IDirect3DDevice9> device;
        results.push_back(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, flags, &p, device.ReleaseAndGetAddressOf()));
    }
    EXPECT_EQ(results, (std::vector<HRESULT>{D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL, D3D_OK}));
    // Failed attempts are recorded too, which lets a test check the order of a caller's fallbacks.
    EXPECT_EQ(headless::CreateDeviceFlagsTried(), (std::vector<DWORD>{0x84, 0x24, 0x80}));
}

TEST_F(AdapterTest, WindowedSizeZeroTakesTheClientArea) {
    platform::window::ShutdownWindowLayer();
    platform::window::WNDCLASSEXW wc{};
    wc.lpfnWndProc = [](platform::window::HWND w, std::uint32_t m, platform::window::WPARAM wp,
                        platform::window::LPARAM lp) { return platform::window::DefWindowProcW(w, m, wp, lp); };
    wc.lpszClassName = u"GfxAdapterTest";
    ASSERT_NE(platform::window::RegisterClassExW(wc), 0);
    platform::window::HWND window =
        platform::window::CreateWindowExW(0, u"GfxAdapterTest", u"t", 0, 0, 0, 320, 200, nullptr);
    ASSERT_NE(window, nullptr);
    D3DPRESENT_PARAMETERS p = Params();
    // Zero sizes and an unknown format ask CreateDevice to choose. It writes its choices back into
    // p: the window's 320x200 and X8R8G8B8.
    p.BackBufferWidth = p.BackBufferHeight = 0;
    p.BackBufferFormat = D3DFMT_UNKNOWN;
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                  device.ReleaseAndGetAddressOf()),
              D3D_OK);
    EXPECT_EQ(p.BackBufferWidth, 320u);
    EXPECT_EQ(p.BackBufferHeight, 200u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    // The device was created on this window, so it is released before the window layer goes away.
    device.Reset();
    platform::window::ShutdownWindowLayer();
}

} // namespace
