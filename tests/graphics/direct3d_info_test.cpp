// CDirectXRuntime and CDirect3DInfo on the headless adapter.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "graphics/device/direct3d_info.h"
#include "graphics_fixture.h"

namespace {

using graphicstest::GraphicsTest;
using graphicstest::WindowedSettings;
using platform::gfx::headless::AdapterConfig;

// Adds nothing to the shared fixture. The tests take its headless adapter and its recording
// settings rules, and make their own infos.
class Direct3DInfoTest : public GraphicsTest {};

TEST_F(Direct3DInfoTest, RuntimeLoadsDirect3D9AndNothingElse) {
    // Created with new and given up through Release at the end, since the runtime is reference
    // counted.
    auto* runtime = new CDirectXRuntime();
    EXPECT_EQ(runtime->GetDirect3D9(), nullptr);
    EXPECT_EQ(runtime->LoadDirect3D9(), S_OK);
    IDirect3D9* d3d = runtime->GetDirect3D9();
    ASSERT_NE(d3d, nullptr);
    // Loading again is harmless: it succeeds and keeps the interface already handed out.
    EXPECT_EQ(runtime->LoadDirect3D9(), S_OK);
    EXPECT_EQ(runtime->GetDirect3D9(), d3d);
    // DXGI and Direct3D 10 and 11 are absent here.
    EXPECT_EQ(runtime->LoadDxgi(), E_NOTIMPL);
    FARPROC function = nullptr;
    EXPECT_EQ(runtime->GetDeviceCreateFunction(10, 0, &function), E_NOTIMPL);
    EXPECT_EQ(runtime->GetDeviceCreateFunction(10, 1, &function), E_NOTIMPL);
    EXPECT_EQ(runtime->GetDeviceCreateFunction(11, 0, &function), E_NOTIMPL);
    // The null output is reported ahead of the missing support, so this answers E_POINTER where
    // the same request with a variable answers E_NOTIMPL.
    EXPECT_EQ(runtime->GetDeviceCreateFunction(11, 0, nullptr), E_POINTER);
    EXPECT_EQ(runtime->GetDeviceCreateFunction(9, 0, &function), E_NOTIMPL);
    // Unload(1) drops DXGI only: Direct3D 9 stays usable.
    runtime->Unload(RuntimeUnload::Dxgi);
    ASSERT_EQ(runtime->GetDirect3D9(), d3d);
    // Calls through the pointer fetched before the unload, which shows that the interface is still
    // alive and not merely stored.
    EXPECT_GE(d3d->GetAdapterCount(), 1u);
    EXPECT_NE(runtime->GetModule(CDirectXRuntime::kD3d9), nullptr);
    // Drops the interface but keeps the module loaded, so the next load can make a new interface.
    // The Direct3D9 value further down drops both.
    runtime->Unload(RuntimeUnload::Direct3D9Only);
    EXPECT_EQ(runtime->GetDirect3D9(), nullptr);
    EXPECT_NE(runtime->GetModule(CDirectXRuntime::kD3d9), nullptr);
    EXPECT_EQ(runtime->LoadDirect3D9(), S_OK);
    runtime->Unload(RuntimeUnload::Direct3D9);
    EXPECT_EQ(runtime->GetDirect3D9(), nullptr);
    EXPECT_EQ(runtime->GetModule(CDirectXRuntime::kD3d9), nullptr);
    runtime->Release();
}

TEST_F(Direct3DInfoTest, WithoutD3d9TheInfoHasARuntimeButNoDirect3D) {
    platform::gfx::headless::SetD3d9Available(false);
    DisplaySettings settings = WindowedSettings(640, 480);
    CDirect3DInfo info(nullptr, &settings);
    // Despite its name this answers whether there is a runtime. Code that needs the interface has
    // to test GetDirect3D9 for null.
    EXPECT_TRUE(info.HasDirect3D());
    EXPECT_EQ(info.GetDirect3D9(), nullptr);
    EXPECT_EQ(info.GetAdapterCount(), 0u);
    EXPECT_FALSE(info.Validate());
    EXPECT_FALSE(info.IsDepthStencilFormatSupported(D3DFMT_D16));
    // Both start at 1 so that the zeros below prove the failing call writes its outputs.
    std::uint32_t vs = 1;
    std::uint32_t ps = 1;
    EXPECT_FALSE(info.GetShaderVersions(&vs, &ps));
    EXPECT_EQ(vs, 0u);
    EXPECT_EQ(ps, 0u);
    char16_t text[64];
    EXPECT_FALSE(info.GetAdapterIdentifier(text, text, text, 64));
    // Present parameters are only built with Direct3D.
    EXPECT_EQ(info.GetPresentParameters().BackBufferWidth, 0u);
}

TEST_F(Direct3DInfoTest, AdapterWord) {
    CDirect3DInfo info(nullptr, nullptr);
    // The default adapter is stored as bit 7, with the value 128, and not as a plain 0. The index
    // is read as 0 whenever that bit is set.
    EXPECT_EQ(info.GetAdapterWord(), 128u);
    EXPECT_EQ(info.GetAdapterIndex(), 0u);
    info.SetAdapterIndex(3);
    EXPECT_EQ(info.GetAdapterWord(), 3u);
    EXPECT_EQ(info.GetAdapterIndex(), 3u);
    // Going back to index 0 sets bit 7 again, so the word returns to 128.
    info.SetAdapterIndex(0);
    EXPECT_EQ(info.GetAdapterWord(), 128u);
    // 0x85 masked with 0x7F gives 5. The set bit 7 in the argument is dropped and does not select
    // the default adapter.
    info.SetAdapterIndex(0x85); // only the low 7 bits
    EXPECT_EQ(info.GetAdapterWord(), 5u);
    // Flags are merged above the index: 0x10000 combined with the stored 5 gives 0x10005.
    info.SetAdapterFlags(0x10000);
    EXPECT_EQ(info.GetAdapterWord(), 0x10005u);
    EXPECT_EQ(info.GetAdapterIndex(), 5u);
    // The argument is 0x100FF. Its low seven bits are ignored and the stored 5 stays, which gives
    // 0x10080 + 5 = 0x10085.
    info.SetAdapterFlags(0x10080 | 0x7F);
    EXPECT_EQ(info.GetAdapterWord(), 0x10085u);
    EXPECT_EQ(info.GetAdapterIndex(), 0u); // bit 7 reads the index as 0
}

TEST_F(Direct3DInfoTest, ConstructorBuildsTheDefaultPresentParameters) {
    DisplaySettings settings = WindowedSettings(640, 480);
    // Stored now, although the first set of parameters must not show it: Direct3D wants a refresh
    // rate of 0 for a windowed device.
    settings.m_refreshRate = 60;
    CDirect3DInfo info(nullptr, &settings);
    const D3DPRESENT_PARAMETERS& p = info.GetPresentParameters();
    EXPECT_EQ(p.BackBufferWidth, 640u);
    EXPECT_EQ(p.BackBufferHeight, 480u);
    EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(p.BackBufferCount, 1u);
    EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
    EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(p.hDeviceWindow, nullptr);
    EXPECT_EQ(p.Windowed, 1);
    EXPECT_EQ(p.EnableAutoDepthStencil, 1);
    EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D16);
    EXPECT_EQ(p.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
    EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u); // windowed
    EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_DEFAULT);

    // Full screen: the mode's size and the refresh rate.
    settings.m_fullScreen = 1;
    settings.m_fullWidth = 800;
    settings.m_fullHeight = 600;
    // Storing the settings also rebuilds the present parameters, so no separate call is needed
    // before reading them.
    ASSERT_TRUE(info.SetDisplaySettings(&settings));
    EXPECT_EQ(info.GetPresentParameters().BackBufferWidth, 800u);
    EXPECT_EQ(info.GetPresentParameters().Windowed, 0);
    EXPECT_EQ(info.GetPresentParameters().FullScreen_RefreshRateInHz, 60u);

    // The 600 line height survives because the size comes from the stored settings and not from
    // the arguments. The lockable flag is gone, as Direct3D does not allow a lockable back buffer
    // together with multisampling.
    ASSERT_TRUE(info.SetPresentParameters(D3DFMT_UNKNOWN, D3DMULTISAMPLE_NONMASKABLE, false));
    EXPECT_EQ(info.GetPresentParameters().EnableAutoDepthStencil, 0);
    EXPECT_EQ(info.GetPresentParameters().MultiSampleType, D3DMULTISAMPLE_NONMASKABLE);
    EXPECT_EQ(info.GetPresentParameters().Flags, 0u);
    EXPECT_EQ(info.GetPresentParameters().BackBufferHeight, 600u);
}

TEST_F(Direct3DInfoTest, ValidatePicksTheBestModeAndMarksTheSettings) {
    DisplaySettings settings = WindowedSettings(800, 600);
    // Made without settings, so the rules record only the validation started by the next call.
    CDirect3DInfo info(nullptr, nullptr);
    ASSERT_TRUE(info.SetDisplaySettings(&settings));
    DisplaySettings out{};
    ASSERT_TRUE(info.GetDisplaySettings(&out));
    EXPECT_FALSE(info.GetDisplaySettings(nullptr));
    EXPECT_EQ(out.m_fullWidth, 800u);
    EXPECT_EQ(out.m_fullHeight, 600u);
    // 800 by 600 divided by their common factor 200 gives 4 by 3.
    EXPECT_EQ(out.m_aspectWidth, 4u);
    EXPECT_EQ(out.m_aspectHeight, 3u);
    EXPECT_NE(out.m_flags & kDisplayValidated, 0u);
    // The walk stops at the perfect rating: the 75 Hz mode and 1024 x 768 are not rated.
    ASSERT_EQ(m_rules.rated.size(), 2u);
    // The 640 mode is rated although it is smaller than the wanted size. The search moves on until
    // a rating is perfect, which 800 by 600 reaches.
    EXPECT_EQ(m_rules.rated[0].cx, 640);
    EXPECT_EQ(m_rules.rated[1].cx, 800);

    // Validated settings answer at once without the adapter or the rules.
    m_rules.rated.clear();
    // Taken before the second Validate, so that any further use of the resolver shows as a changed
    // count.
    const int resolves = m_rules.resolveCalls;
    ConfigureAdapter([](AdapterConfig& c) {
        // Replaces the adapter's answer with one that fails the test as soon as it is asked.
        c.checkDeviceType = [](D3DFORMAT, D3DFORMAT, BOOL) -> HRESULT {
            ADD_FAILURE() << "the adapter was asked";
            return D3DERR_NOTAVAILABLE;
        };
    });
    EXPECT_TRUE(info.Validate());
    EXPECT_EQ(m_rules.resolveCalls, resolves);
    EXPECT_TRUE(m_rules.rated.empty());
}

TEST_F(Direct3DInfoTest, ValidateHonoursTheRefreshRate) {
    // 700 by 500 is no listed mode, so the full-screen size has to come from a larger one, here
    // 800 by 600.
    DisplaySettings settings = WindowedSettings(700, 500);
    settings.m_refreshRate = 75;
    CDirect3DInfo info(nullptr, &settings);
    const DisplaySettings& s = info.GetSettings();
    EXPECT_EQ(s.m_fullWidth, 800u);
    EXPECT_EQ(s.m_fullHeight, 600u);
    // Modes with another refresh rate are dropped before rating, so the rules see a single
    // candidate.
    ASSERT_EQ(m_rules.rated.size(), 1u); // only the 75 Hz mode
}

TEST_F(Direct3DInfoTest, AnAvailableFullScreenModeIsAcceptedUnmarked) {
    DisplaySettings settings = WindowedSettings(640, 480);
    settings.m_fullWidth = 1024;
    settings.m_fullHeight = 768;
    CDirect3DInfo info(nullptr, &settings);
    EXPECT_TRUE(info.IsFullScreenModeAvailable());
    // Having a usable full-screen mode already is enough for success, and no rating takes place.
    // The settings stay unmarked, so a later Validate cannot take the short way that marked ones
    // do.
    EXPECT_TRUE(info.Validate());
    EXPECT_EQ(info.GetSettings().m_flags & kDisplayValidated, 0u);
    EXPECT_TRUE(m_rules.rated.empty());
    EXPECT_EQ(info.GetSettings().m_fullWidth, 1024u);
}

TEST_F(Direct3DInfoTest, ValidateFailures) {
    // Pixel-format codes without a Direct3D format fail at the format step.
    for (std::uint32_t code : {0u, 2u, 4u, 7u, 12u}) {
        DisplaySettings settings = WindowedSettings(640, 480);
        settings.m_pixelFormat = code;
        // The info starts without settings, so the refusal comes from the call under test and the
        // constructor has nothing to validate.
        CDirect3DInfo info(nullptr, nullptr);
        EXPECT_FALSE(info.SetDisplaySettings(&settings)) << code;
        EXPECT_EQ(info.GetSettings().m_pixelFormat, code); // the copy is kept
    }
    // The resolver refuses.
    {
        m_rules.acceptResolve = false;
        DisplaySettings settings = WindowedSettings(640, 480);
        CDirect3DInfo info(nullptr, nullptr);
        EXPECT_FALSE(info.SetDisplaySettings(&settings));
        // Switched back on at once, so that the following blocks fail for their own reasons and
        // not because of the resolver.
        m_rules.acceptResolve = true;
    }
    // No mode large enough: the rectangles cannot be formed.
    {
        DisplaySettings settings = WindowedSettings(1600, 1200);
        CDirect3DInfo info(nullptr, nullptr);
        EXPECT_FALSE(info.SetDisplaySettings(&settings));
    }
    // The adapter refuses the format.
    {
        ConfigureAdapter([](AdapterConfig& c) {
            // The hook refuses every combination it is asked about, so even ordinary 640 by 480
            // settings fail.
            c.checkDeviceType = [](D3DFORMAT, D3DFORMAT, BOOL) -> HRESULT { return D3DERR_NOTAVAILABLE; };
        });
        DisplaySettings settings = WindowedSettings(640, 480);
        CDirect3DInfo info(nullptr, nullptr);
        EXPECT_FALSE(info.SetDisplaySettings(&settings));
    }
    // Without the shell's rules nothing validates.
    {
        SetDisplaySettingsRules(nullptr);
        DisplaySettings settings = WindowedSettings(640, 480);
        CDirect3DInfo info(nullptr, nullptr);
        EXPECT_FALSE(info.SetDisplaySettings(&settings));
    }
}

TEST_F(Direct3DInfoTest, AdapterQueries) {
    ConfigureAdapter([](AdapterConfig& c) {
        c.vertexShaderVersion = D3DVS_VERSION(2, 0);
        c.pixelShaderVersion = D3DPS_VERSION(1, 4);
        c.checkDeviceFormat = [](D3DFORMAT, DWORD usage, D3DRESOURCETYPE, D3DFORMAT format) -> HRESULT {
            // Only depth-stencil requests are limited to D16. Other uses are accepted, so the info
            // itself can be built normally.
            if (usage == D3DUSAGE_DEPTHSTENCIL)
                return format == D3DFMT_D16 ? S_OK : D3DERR_NOTAVAILABLE;
            return S_OK;
        };
    });
    DisplaySettings settings = WindowedSettings(640, 480);
    CDirect3DInfo info(nullptr, &settings);
    EXPECT_EQ(info.GetAdapterCount(), 1u);
    EXPECT_TRUE(info.IsDepthStencilFormatSupported(D3DFMT_D16));
    EXPECT_FALSE(info.IsDepthStencilFormatSupported(D3DFMT_D24X8));
    std::uint32_t vs = 0;
    std::uint32_t ps = 0;
    ASSERT_TRUE(info.GetShaderVersions(&vs, &ps));
    // The Direct3D version macros put the shader kind in the high word and major and minor in the
    // low bytes: 2.0 becomes 0xFFFE0200 for vertex shaders, and 1.4 becomes 0xFFFF0104 for pixel
    // shaders.
    EXPECT_EQ(vs, 0xFFFE0200u);
    EXPECT_EQ(ps, 0xFFFF0104u);

    char16_t description[8];
    char16_t driver[8];
    char16_t version[CDirect3DInfo::kVersionTextSize];
    // The 8 is the size of the first two buffers, which leaves seven characters and the
    // terminator. The version text has its own fixed size, since even the shortest, 0.00.00.0000,
    // needs twelve characters.
    ASSERT_TRUE(info.GetAdapterIdentifier(description, driver, version, 8));
    // Cut to the buffers, terminated.
    EXPECT_LE(std::u16string(description).size(), 7u);
    EXPECT_LE(std::u16string(driver).size(), 7u);
    IDirect3D9* d3d = info.GetDirect3D9();
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), S_OK);
    // HighPart is signed, so it is converted first. Shifting a negative value would carry its sign
    // into the upper bits.
    const auto high = static_cast<std::uint32_t>(id.DriverVersion.HighPart);
    const std::uint32_t low = id.DriverVersion.LowPart;
    char expected[32];
    // Each half holds two 16-bit numbers. For example, a high part of 0x0006000E and a low part of
    // 0x000A0001 give 6.14.10.0001.
    std::snprintf(expected, sizeof expected, "%01u.%02u.%02u.%04u", high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF);
    EXPECT_EQ(std::u16string(version), std::u16string(expected, expected + std::strlen(expected)));
    // The expected text is the adapter's narrow description widened character by character and cut
    // to seven, or kept whole if it is shorter.
    const std::string narrow(id.Description);
    EXPECT_EQ(std::u16string(description),
              std::u16string(narrow.begin(), narrow.begin() + std::min<std::size_t>(7, narrow.size())));
}

} // namespace
