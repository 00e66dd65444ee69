// The span kernel of sprites (pretransformed quads of one depth and one
// colour, texture over the target) in both vector widths, pixel for pixel,
// under a table of states.

#include "tests/platform/gfx/gfx_fixture.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <random>
#include <string>

#include "platform/gfx/internal.h"

using namespace gfxtest;

namespace {

// Filled by position in the table below. The one diffuse colour goes to all four corners of each
// sprite.
struct SpanCase {
    const char* name;
    DWORD filter, address;
    D3DFORMAT texture;
    UINT textureW, textureH;
    D3DCOLOR diffuse;
    bool alphaTarget;
};

void PrintTo(const SpanCase& c, std::ostream* os) {
    *os << c.name;
}

// A diffuse of 0xFFFFFFFF leaves the texel unchanged under modulation, while the other values
// scale its colour, its alpha or both. The formats must have four bytes per texel, as
// RandomTexture fills textureW * 4 bytes per row.
const SpanCase kSpanCases[] = {
    {"PointWrap", D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, 16, 16, 0xFFFFFFFF, false},
    {"PointClampOddSize", D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, 13, 11, 0xFFFFFFFF, false},
    {"PointWrapOddSizeTinted", D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, 13, 11, 0xC080F040, false},
    {"LinearWrap", D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, 16, 16, 0xFFFFFFFF, false},
    {"LinearClampTinted", D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, 16, 8, 0x90FF8020, false},
    {"LinearWrapOddSize", D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, 13, 11, 0xFFFFFFFF, false},
    {"OpaqueTextureOnAlphaTarget", D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DFMT_X8R8G8B8, 16, 16, 0x80FFFFFF, true},
    {"PointOnAlphaTarget", D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, 16, 16, 0xFFFFFFFF, true},
};

class RasterSpanTest : public DeviceTest, public ::testing::WithParamInterface<SpanCase> {
protected:
    // Fixed for the whole suite. The patches in Render end at 61 and 37, so they need changing
    // along with these.
    static constexpr UINT kW = 61, kH = 37;

    void SetUp() override {
        DeviceTest::SetUp();
        // No depth buffer is asked for, so Clear calls in this fixture must leave out
        // D3DCLEAR_ZBUFFER.
        MakeDevice(Windowed(kW, kH));
    }
    void TearDown() override {
        // The switch outlives the fixture, so it is put back for the tests that follow, also after
        // a failed assertion.
        platform::gfx::detail::SetWideVectors(true);
        DeviceTest::TearDown();
    }

    ComPtr<IDirect3DTexture9> RandomTexture(const SpanCase& c) {
        ComPtr<IDirect3DTexture9> staging, texture;
        EXPECT_EQ(m_device->CreateTexture(c.textureW, c.textureH, 1, 0, c.texture, D3DPOOL_SYSTEMMEM,
                                          staging.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->CreateTexture(c.textureW, c.textureH, 1, 0, c.texture, D3DPOOL_DEFAULT,
                                          texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        // Seeded from the size alone (13x11 gives 13 * 7 + 11 = 102), so the narrow and the wide
        // Render of a case get identical texels.
        std::mt19937 random(c.textureW * 7 + c.textureH);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(staging->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < c.textureH; ++y)
            for (UINT x = 0; x < c.textureW * 4; ++x)
                static_cast<std::uint8_t*>(lr.pBits)[y * lr.Pitch + x] = static_cast<std::uint8_t>(random());
        staging->UnlockRect(0);
        ComPtr<IDirect3DSurface9> s, t;
        staging->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
        texture->GetSurfaceLevel(0, t.ReleaseAndGetAddressOf());
        EXPECT_EQ(m_device->UpdateSurface(s.Get(), nullptr, t.Get(), nullptr), D3D_OK);
        return texture;
    }

    // Sprites over a patchwork: texel for pixel (one across the target's
    // right edge), scaled, turned, and far outside the texture's range.
    std::vector<std::uint32_t> Render(const SpanCase& c, bool wide, bool sprites = true) {
        platform::gfx::detail::SetWideVectors(wide);
        ComPtr<IDirect3DSurface9> back, target;
        m_device->GetRenderTarget(0, back.ReleaseAndGetAddressOf());
        if (c.alphaTarget) {
            EXPECT_EQ(m_device->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1,
                                                   target.ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
            m_device->SetRenderTarget(0, target.Get());
        }
        const auto texture = RandomTexture(c);
        m_device->SetTexture(0, texture.Get());
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x60102030, 1.0f, 0);
        const D3DRECT patches[] = {{0, 0, 20, 18}, {20, 10, 61, 30}, {8, 24, 30, 37}};
        const D3DCOLOR colours[] = {0xC0806040, 0x20E0C0A0, 0xFF3070F0};
        for (int i = 0; i < 3; ++i)
            m_device->Clear(1, &patches[i], D3DCLEAR_TARGET, colours[i], 1.0f, 0);
        IDirect3DDevice9* d = m_device.Get();
        // Only the operations are set. The arguments keep their defaults, texture and current, so
        // stage 0 multiplies the texel by the diffuse colour.
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        const float tw = static_cast<float>(c.textureW), th = static_cast<float>(c.textureH);
        // Held in a std::function so that it can be swapped for an empty one below. It captures
        // locals by reference and must not outlive this call.
        std::function<void(float, float, float, float, float, float, float, float, float)> quad =
            [&](float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1, float turn) {
                // Turns the corners about the quad's centre. With a turn of 0 the cosine is 1 and
                // the sine 0, so the corners stay at x - 0.5 and y - 0.5 and texels line up with
                // pixels.
                const float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, cs = std::cos(turn), sn = std::sin(turn);
                auto at = [&](float x, float y, float u, float v) {
                    const float dx = x - cx, dy = y - cy;
                    return TlVertex{
                        cx + dx * cs - dy * sn - 0.5f, cy + dx * sn + dy * cs - 0.5f, 0, 1, c.diffuse, u, v};
                };
                const std::vector<TlVertex> q = {at(x0, y0, u0, v0), at(x1, y0, u1, v0), at(x0, y1, u0, v1),
                                                 at(x1, y1, u1, v1)};
                Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
            };
        if (!sprites)
            quad = [](float, float, float, float, float, float, float, float, float) {};
        // Texel for pixel, with and without a fraction, then across the right edge.
        quad(2, 3, 2 + tw, 3 + th, 0, 0, 1, 1, 0);
        // Twice the texture's width with two repeats keeps one texel per pixel, moved by a quarter
        // of a texel: for a width of 16, u runs from 1/64 to 2 + 1/64. With clamping, the part
        // past 1 shows the edge texels instead of a repeat.
        quad(20, 1, 20 + 2 * tw, 1 + th, 0.25f / tw, 0, 2 + 0.25f / tw, 1, 0);
        // Starts nine columns before the right edge, at x = 52. A 16-wide sprite would end at 68,
        // so its last seven columns have to be cut off.
        quad(kW - 9, 20, kW - 9 + tw, 20 + th, 0, 0, 1, 1, 0);
        // Scaled and turned; far outside the texture.
        quad(4, 14, 40, 35, -0.7f, -0.4f, 1.9f, 1.6f, 0.3f);
        // The coordinates span about 2.8 repeats in u and 2.4 in v but start a thousand or more
        // repeats away, negative in v. With wrapping, the large whole part has to be removed to
        // find the texel.
        quad(30, 2, 58, 19, 1000.3f, -2000.6f, 1003.1f, -1998.2f, -0.2f);
        std::vector<std::uint32_t> out;
        if (!c.alphaTarget) {
            out = Read();
        } else {
            ComPtr<IDirect3DSurface9> copy;
            EXPECT_EQ(m_device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                            copy.ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
            EXPECT_EQ(m_device->GetRenderTargetData(target.Get(), copy.Get()), D3D_OK);
            D3DLOCKED_RECT lr{};
            EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
            out.resize(kW * kH);
            // The locked rows may be padded, so each starts at a multiple of Pitch, while out is
            // packed at kW pixels per row.
            for (UINT y = 0; y < kH; ++y)
                std::memcpy(&out[y * kW], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, kW * 4);
            copy->UnlockRect();
            // Rebinds the back buffer, which the next Render will look up as the current target.
            m_device->SetRenderTarget(0, back.Get());
        }
        return out;
    }
};

// Takes the narrow picture as the reference for the wide one, with no stored image, and asks for
// exact equality.
TEST_P(RasterSpanTest, BothWidthsDrawTheSamePixels) {
    const SpanCase& c = GetParam();
    const std::vector<std::uint32_t> narrow = Render(c, false);
    const std::vector<std::uint32_t> wide = Render(c, true);
    ASSERT_EQ(wide.size(), narrow.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < wide.size(); ++i)
        if (wide[i] != narrow[i] && ++differ <= 4)
            ADD_FAILURE() << "pixel (" << i % kW << ", " << i / kW << "): wide " << std::hex << wide[i] << ", narrow "
                          << narrow[i];
    EXPECT_EQ(differ, 0u);
    // The sprites cover much of the target.
    const std::vector<std::uint32_t> background = Render(c, true, false);
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < wide.size(); ++i)
        drawn += wide[i] != background[i] ? 1 : 0;
    // Guards against a match of two nearly empty pictures: more than 2257 / 3 = 752 pixels must
    // differ from the patchwork.
    EXPECT_GT(drawn, wide.size() / 3);
}

INSTANTIATE_TEST_SUITE_P(States, RasterSpanTest, ::testing::ValuesIn(kSpanCases),
                         [](const ::testing::TestParamInfo<SpanCase>& info) { return std::string(info.param.name); });

} // namespace
