// CRenderContext on the headless device: mode answers, the intermediate
// target, the four scaling copies read back from the back buffer, and the
// rebuild after a lost device.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "draw_fixture.h"
#include "graphics/resources/render_surface.h"
#include "platform/gfx/headless.h"
#include "resources/builtin_shaders.h"

#include "../platform/gfx/fixtures/resample_cases.inc"

namespace {

using drawtest::DrawDeviceTest;
using drawtest::Near;
namespace headless = platform::gfx::headless;

// A 4 x 3 screen: red by column, green by row.
std::vector<std::uint32_t> SmallPattern() {
    std::vector<std::uint32_t> p;
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            p.push_back(0xFF000000u | (40 * x) << 16 | (100 * y) << 8 | 0x11u);
    return p;
}

class TestSurface : public CRenderSurface {
public:
    using CRenderSurface::CRenderSurface;
    D3DMULTISAMPLE_TYPE GetMultiSampleType() const override { return D3DMULTISAMPLE_NONE; }
    std::uint32_t GetMultiSampleQuality() const override { return 0; }
};

class RenderContextTest : public DrawDeviceTest {};

TEST_F(RenderContextTest, ModeAnswers) {
    MakeDevice(4, 3, 8, 6);
    CRenderContext* render = Render();
    EXPECT_EQ(render->GetRenderMode(), CRenderContext::kModeLinear);
    EXPECT_EQ(m_device->SelectRenderMode(2), 1);
    EXPECT_EQ(m_device->SelectRenderMode(5), E_INVALIDARG);
    EXPECT_EQ(m_device->SelectRenderMode(0xFFFFFFFFu), E_INVALIDARG);
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    for (std::uint32_t mode : {0u, 1u, 3u, 4u})
        EXPECT_EQ(m_device->SelectRenderMode(mode), E_FAIL) << mode;
    EXPECT_EQ(render->GetRenderMode(), CRenderContext::kModeLinear);
    m_device->EndDraw();
    // Drawing into a surface through the draw context alone counts too.
    TestSurface surface(D3D());
    ASSERT_TRUE(surface.CreateRenderTarget(2, 2, BackFormat()));
    ASSERT_EQ(Draw()->BeginDrawToSurface(&surface), 1u);
    EXPECT_EQ(m_device->SelectRenderMode(3), E_FAIL);
    Draw()->EndDrawToSurface();
    for (std::uint32_t mode : {3u, 4u, 0u, 1u, 2u})
        EXPECT_EQ(m_device->SelectRenderMode(mode), S_OK) << mode;
}

TEST_F(RenderContextTest, ModesTheAdapterCannotRunAreRefused) {
    const struct {
        const char* name;
        DWORD pixelShader;
        DWORD streams;
        DWORD stretchCaps;
        HRESULT mode3;
        HRESULT mode4;
    } cases[] = {
        {"shader 1.4", D3DPS_VERSION(1, 4), 16, ~0u, E_NOTIMPL, E_NOTIMPL},
        {"shader 2.0", D3DPS_VERSION(2, 0), 16, ~0u, S_OK, E_NOTIMPL},
        {"six streams", D3DPS_VERSION(3, 0), 6, ~0u, E_NOTIMPL, S_OK},
        {"five streams", D3DPS_VERSION(3, 0), 5, ~0u, E_NOTIMPL, E_NOTIMPL},
    };
    for (const auto& c : cases) {
        ConfigureAdapter([&](headless::AdapterConfig& a) {
            a.pixelShaderVersion = c.pixelShader;
            a.maxStreams = c.streams;
        });
        MakeDevice(4, 3, 8, 6);
        EXPECT_EQ(m_device->SelectRenderMode(3), c.mode3) << c.name;
        m_device->SelectRenderMode(1);
        EXPECT_EQ(m_device->SelectRenderMode(4), c.mode4) << c.name;
        if (c.mode4 == E_NOTIMPL) {
            EXPECT_EQ(Render()->GetRenderMode(), 1u) << c.name;
        }
    }
    // No linear stretch: the device falls back to the point stretch, and
    // the linear one stays refused.
    ConfigureAdapter([](headless::AdapterConfig& a) {
        a.stretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT;
    });
    MakeDevice(4, 3, 8, 6);
    EXPECT_EQ(Render()->GetRenderMode(), 1u);
    EXPECT_EQ(m_device->SelectRenderMode(2), E_NOTIMPL);
    EXPECT_EQ(Render()->GetRenderMode(), 1u);
}

TEST_F(RenderContextTest, IntermediateTargetOfEachMode) {
    MakeDevice(4, 3, 8, 6);
    CRenderContext* render = Render();
    IDirect3DSurface9* linear = render->GetIntermediateSurface();
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(render->GetIntermediateTexture(), nullptr);
    EXPECT_EQ(Draw()->GetIntermediateSurface(), linear);
    // Point and linear share the surface.
    EXPECT_EQ(m_device->SelectRenderMode(1), S_OK);
    EXPECT_EQ(render->GetIntermediateSurface(), linear);
    EXPECT_EQ(m_device->SelectRenderMode(2), S_OK);
    EXPECT_EQ(render->GetIntermediateSurface(), linear);

    EXPECT_EQ(m_device->SelectRenderMode(3), S_OK);
    ASSERT_NE(render->GetIntermediateTexture(), nullptr);
    D3DSURFACE_DESC d{};
    render->GetIntermediateSurface()->GetDesc(&d);
    EXPECT_EQ(d.Width, 4u);
    EXPECT_EQ(d.Height, 3u);
    EXPECT_EQ(d.Format, BackFormat());
    EXPECT_EQ(Draw()->GetIntermediateSurface(), render->GetIntermediateSurface());
    EXPECT_EQ(render->GetSourceRect().right, 4);
    EXPECT_EQ(render->GetDestinationRect().bottom, 6);

    EXPECT_EQ(m_device->SelectRenderMode(0), S_OK);
    EXPECT_EQ(render->GetIntermediateSurface(), nullptr);
    EXPECT_EQ(Draw()->GetIntermediateSurface(), nullptr);
}

TEST_F(RenderContextTest, PowerOfTwoAdaptersEnlargeTheFilterTexture) {
    ConfigureAdapter([](headless::AdapterConfig& a) { a.pow2 = true; });
    MakeDevice(6, 5, 13, 11);
    ASSERT_EQ(m_device->SelectRenderMode(4), S_OK);
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    Render()->GetIntermediateSize(&w, &h);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 8u);
    // A flat screen stays flat where no tap reaches the texels past the
    // screen (right and bottom edges read those, as the hardware would).
    PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF5A7896u));
    const auto pixels = ReadBackBuffer();
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_TRUE(Near(pixels[y * 13 + x], 0xFF5A7896u, 1))
                << x << "," << y << " " << std::hex << pixels[y * 13 + x];
}

// A filter texture is never cut to the adapter's largest size: a screen it
// cannot hold refuses the filter modes and keeps the mode it had, and a
// reset to such a screen draws it straight into the back buffer.
TEST_F(RenderContextTest, FilterModesNeedATextureThatHoldsTheScreen) {
    resources::RegisterBuiltinResources();
    ConfigureAdapter([](headless::AdapterConfig& a) {
        a.maxTextureWidth = 8;
        a.maxTextureHeight = 8;
    });
    MakeDevice(9, 5, 13, 11);
    for (std::uint32_t mode : {3u, 4u})
        EXPECT_EQ(m_device->SelectRenderMode(mode), E_NOTIMPL) << mode;
    EXPECT_EQ(Render()->GetRenderMode(), CRenderContext::kModeLinear);
    PresentFrame(9, 5, std::vector<std::uint32_t>(45, 0xFF5A7896u));
    for (std::uint32_t pixel : ReadBackBuffer())
        EXPECT_TRUE(Near(pixel, 0xFF5A7896u, 1)) << std::hex << pixel;
    // Drawn straight into a back buffer of its size, it needs no texture.
    MakeDevice(9, 5, 9, 5);
    EXPECT_EQ(m_device->SelectRenderMode(3), S_OK);

    MakeDevice(6, 5, 13, 11);
    ASSERT_EQ(m_device->SelectRenderMode(3), S_OK);
    DisplaySettings wider = graphicstest::WindowedSettings(9, 5);
    wider.m_windowWidth = 13;
    wider.m_windowHeight = 11;
    ASSERT_TRUE(m_device->ChangeDisplaySettings(&wider));
    EXPECT_EQ(Render()->GetIntermediateSurface(), nullptr);
    PresentFrame(9, 5, std::vector<std::uint32_t>(45, 0xFF5A7896u));
    const auto pixels = ReadBackBuffer();
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 9; ++x)
            EXPECT_EQ(pixels[y * 13 + x], 0xFF5A7896u) << x << "," << y;
}

// A switch that runs out of video memory part-way leaves no half-built
// copy and no old targets with the draw context: the frames after it are
// drawn straight into the back buffer (no frozen picture), and the memory
// the old targets held lets the mode that worked be selected again.
TEST_F(RenderContextTest, AFailedSwitchKeepsTheFramesShowingAndTheWayBack) {
    resources::RegisterBuiltinResources();
    MakeDevice(6, 5, 13, 11);
    const std::uint64_t budget = headless::GetAdapterConfig().textureMemory;
    const std::uint64_t used = budget - m_device->GetAvailableTextureMem();
    // Room for the filter texture once the old targets are gone, not for
    // its vertices as well.
    ConfigureAdapter([used](headless::AdapterConfig& a) { a.textureMemory = used + 60; });
    MakeDevice(6, 5, 13, 11);
    PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF112233u));
    EXPECT_EQ(m_device->SelectRenderMode(3), D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(Render()->GetIntermediateSurface(), nullptr);
    EXPECT_EQ(Draw()->GetIntermediateSurface(), nullptr);
    PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF5A7896u));
    auto pixels = ReadBackBuffer();
    for (std::uint32_t y = 0; y < 5; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(pixels[y * 13 + x], 0xFF5A7896u) << x << "," << y;

    ASSERT_EQ(m_device->SelectRenderMode(2), S_OK);
    PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF445566u));
    pixels = ReadBackBuffer();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_TRUE(Near(pixels[i], 0xFF445566u, 1)) << i << " " << std::hex << pixels[i];
}

TEST_F(RenderContextTest, AStretchThatFailedIsBuiltByTheOtherStretch) {
    MakeDevice(6, 5, 13, 11);
    const std::uint64_t used = headless::GetAdapterConfig().textureMemory - m_device->GetAvailableTextureMem();
    ConfigureAdapter([used](headless::AdapterConfig& a) { a.textureMemory = used; });
    MakeDevice(6, 5, 13, 11);
    ASSERT_EQ(m_device->SelectRenderMode(0), S_OK);
    // Too little memory left for the point copy's target...
    platform::com::ComPtr<IDirect3DVertexBuffer9> hog;
    const UINT room = m_device->GetAvailableTextureMem();
    ASSERT_GT(room, 60u);
    ASSERT_EQ(D3D()->CreateVertexBuffer(room - 60, 0, 0, D3DPOOL_DEFAULT, hog.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    EXPECT_EQ(m_device->SelectRenderMode(1), D3DERR_OUTOFVIDEOMEMORY);
    // ...and enough again for the linear one, which must build it.
    hog.Reset();
    ASSERT_EQ(m_device->SelectRenderMode(2), S_OK);
    EXPECT_NE(Render()->GetIntermediateSurface(), nullptr);
    PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF445566u));
    const auto pixels = ReadBackBuffer();
    for (std::size_t i = 0; i < pixels.size(); ++i)
        EXPECT_TRUE(Near(pixels[i], 0xFF445566u, 1)) << i << " " << std::hex << pixels[i];
}

TEST_F(RenderContextTest, BackBufferOfTheScreenSizeNeedsNoIntermediate) {
    MakeDevice(4, 3, 4, 3);
    const auto pattern = SmallPattern();
    for (std::uint32_t mode : {2u, 1u, 3u, 4u, 0u}) {
        m_device->SelectRenderMode(mode);
        EXPECT_EQ(Render()->GetIntermediateSurface(), nullptr) << mode;
        const std::uint32_t before = headless::LastPresent().count;
        PresentFrame(4, 3, pattern);
        EXPECT_EQ(headless::LastPresent().count, before + 1) << mode;
        EXPECT_EQ(ReadBackBuffer(), pattern) << mode;
    }
}

TEST_F(RenderContextTest, StretchModesScaleFourByThreeToEightBySix) {
    MakeDevice(4, 3, 8, 6);
    const auto pattern = SmallPattern();

    ASSERT_EQ(m_device->SelectRenderMode(1), S_OK);
    PresentFrame(4, 3, pattern);
    auto pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 48u);
    // Point: every screen pixel becomes a 2 x 2 block.
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(pixels[y * 8 + x], pattern[(y / 2) * 4 + x / 2]) << x << "," << y;

    ASSERT_EQ(m_device->SelectRenderMode(2), S_OK);
    PresentFrame(4, 3, pattern);
    pixels = ReadBackBuffer();
    // Linear: pixel centres at source x / 2 - 1/4, clamped at the edges.
    // Red runs 0, 40, 80, 120 over the columns, green 0, 100, 200 down.
    const int red[8] = {0, 10, 30, 50, 70, 90, 110, 120};
    const int green[6] = {0, 25, 75, 125, 175, 200};
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 8; ++x) {
            const std::uint32_t want = 0xFF000000u | static_cast<std::uint32_t>(red[x]) << 16 |
                                       static_cast<std::uint32_t>(green[y]) << 8 | 0x11u;
            EXPECT_TRUE(Near(pixels[y * 8 + x], want, 1))
                << x << "," << y << " got " << std::hex << pixels[y * 8 + x] << " want " << want;
        }
}

TEST_F(RenderContextTest, FilterModesKeepAFlatImage) {
    resources::RegisterBuiltinResources();
    MakeDevice(6, 5, 13, 11);
    for (std::uint32_t mode : {3u, 4u}) {
        ASSERT_EQ(m_device->SelectRenderMode(mode), S_OK);
        PresentFrame(6, 5, std::vector<std::uint32_t>(30, 0xFF5A7896u));
        const auto pixels = ReadBackBuffer();
        for (std::size_t i = 0; i < pixels.size(); ++i)
            EXPECT_TRUE(Near(pixels[i], 0xFF5A7896u, 1)) << mode << " pixel " << i << " " << std::hex << pixels[i];
    }
}

// Catmull-Rom reproduces a ramp wherever its four taps lie inside the
// screen: red rises by 30 per column, green by 45 per row.
TEST_F(RenderContextTest, BicubicModeKeepsARamp) {
    resources::RegisterBuiltinResources();
    constexpr std::uint32_t kW = 8, kH = 6, kOutW = 19, kOutH = 17;
    MakeDevice(kW, kH, kOutW, kOutH);
    ASSERT_EQ(m_device->SelectRenderMode(3), S_OK);
    std::vector<std::uint32_t> ramp;
    for (std::uint32_t y = 0; y < kH; ++y)
        for (std::uint32_t x = 0; x < kW; ++x)
            ramp.push_back(0xFF000000u | (10 + 30 * x) << 16 | (5 + 45 * y) << 8 | 0x33u);
    PresentFrame(kW, kH, ramp);
    const auto pixels = ReadBackBuffer();
    int checked = 0;
    for (std::uint32_t y = 0; y < kOutH; ++y)
        for (std::uint32_t x = 0; x < kOutW; ++x) {
            const double px = -0.5 + (kW + 1.0) * x / kOutW;
            const double py = -0.5 + (kH + 1.0) * y / kOutH;
            const double ix = std::floor(px);
            const double iy = std::floor(py);
            if (ix < 1 || ix + 2 > kW - 1 || iy < 1 || iy + 2 > kH - 1)
                continue;
            const auto r = static_cast<std::uint32_t>(std::floor(10 + 30 * px + 0.5));
            const auto g = static_cast<std::uint32_t>(std::floor(5 + 45 * py + 0.5));
            const std::uint32_t want = 0xFF000000u | r << 16 | g << 8 | 0x33u;
            EXPECT_TRUE(Near(pixels[y * kOutW + x], want, 1))
                << x << "," << y << " got " << std::hex << pixels[y * kOutW + x] << " want " << want;
            ++checked;
        }
    EXPECT_GT(checked, 20);
}

TEST_F(RenderContextTest, FilterModesMatchTheOracle) {
    resources::RegisterBuiltinResources();
    MakeDevice(kResampleSourceWidth, kResampleSourceHeight, kResampleTargetWidth, kResampleTargetHeight);
    const std::vector<std::uint32_t> source(std::begin(kResampleSource), std::end(kResampleSource));
    const struct {
        std::uint32_t mode;
        const std::uint32_t* expected;
    } cases[] = {{3, kBicubicExpected}, {4, kLanczos3Expected}};
    for (const auto& c : cases) {
        ASSERT_EQ(m_device->SelectRenderMode(c.mode), S_OK);
        PresentFrame(kResampleSourceWidth, kResampleSourceHeight, source);
        const auto pixels = ReadBackBuffer();
        ASSERT_EQ(pixels.size(), std::size_t{kResampleTargetWidth} * kResampleTargetHeight);
        for (std::size_t i = 0; i < pixels.size(); ++i)
            EXPECT_TRUE(Near(pixels[i], c.expected[i], 1))
                << "mode " << c.mode << " pixel " << i << " got " << std::hex << pixels[i] << " want " << c.expected[i];
    }
}

TEST_F(RenderContextTest, LostDeviceRebuildsTheTargets) {
    resources::RegisterBuiltinResources();
    MakeDevice(4, 3, 8, 6);
    const auto pattern = SmallPattern();
    for (std::uint32_t mode : {1u, 3u}) {
        ASSERT_EQ(m_device->SelectRenderMode(mode), S_OK);
        headless::LoseDevices();
        headless::RestoreDevices();
        ASSERT_TRUE(m_device->RestoreDevice()) << mode;
        ASSERT_NE(Render()->GetIntermediateSurface(), nullptr) << mode;
        EXPECT_EQ(Draw()->GetIntermediateSurface(), Render()->GetIntermediateSurface()) << mode;
        PresentFrame(4, 3, pattern);
        const auto pixels = ReadBackBuffer();
        // The corners are the screen's corners in either mode.
        EXPECT_TRUE(Near(pixels[0], pattern[0], 1)) << mode;
        EXPECT_TRUE(Near(pixels[47], pattern[11], 1)) << mode << " " << std::hex << pixels[47];
    }
}

TEST_F(RenderContextTest, NewSettingsRebuildTheIntermediateAtTheNewSize) {
    MakeDevice(4, 3, 8, 6);
    DisplaySettings next = graphicstest::WindowedSettings(2, 2);
    next.m_windowWidth = 6;
    next.m_windowHeight = 6;
    ASSERT_TRUE(m_device->ChangeDisplaySettings(&next));
    D3DSURFACE_DESC d{};
    ASSERT_NE(Render()->GetIntermediateSurface(), nullptr);
    Render()->GetIntermediateSurface()->GetDesc(&d);
    EXPECT_EQ(d.Width, 2u);
    EXPECT_EQ(d.Height, 2u);
    EXPECT_EQ(Draw()->GetViewport().Width, 2u);
    // Point stretch of a 2 x 2 screen to 6 x 6: 3 x 3 blocks.
    ASSERT_EQ(m_device->SelectRenderMode(1), S_OK);
    const std::vector<std::uint32_t> four{0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
    COffscreenImage* image = MakeImage(2, 2, four);
    ASSERT_EQ(m_device->BeginDraw(), 1u);
    EXPECT_TRUE(Draw()->DrawImage(image, 0, 0, nullptr, 0, 0.0f, 0));
    // The draw context's own Present ends the drawing first.
    EXPECT_EQ(Draw()->Present(), 1u);
    EXPECT_EQ(Draw()->IsDrawing(), 0u);
    image->Release();
    const auto pixels = ReadBackBuffer();
    ASSERT_EQ(pixels.size(), 36u);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(pixels[y * 6 + x], four[(y / 3) * 2 + x / 3]) << x << "," << y;
}

} // namespace
