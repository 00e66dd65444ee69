// The row paths of fixed-function triangles against the quad path: the same
// draws under a table of states, pixel for pixel.

#include "tests/platform/gfx/gfx_fixture.h"

#include <cmath>
#include <ostream>
#include <random>
#include <string>

#include "platform/gfx/internal.h"

using namespace gfxtest;

namespace {

// Goes through the world, view and projection transforms. The member order follows kRowFvf, as the
// vertices are copied into the buffer byte for byte.
struct RowVertex {
    float x, y, z;
    D3DCOLOR diffuse, specular;
    float u, v;
};
constexpr DWORD kRowFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// Already in target coordinates. Its rhw gives the perspective weight of each corner, which the
// transforms supply for RowVertex.
struct RowTlVertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u, v;
};
constexpr DWORD kRowTlFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// None turns blending off, Over weights by source alpha and its inverse, Additive adds source and
// target at full weight. SetStates turns these into render states.
enum class RowBlend { None, Over, Additive };

// One row of the state table. The table fills it by position, so a new member belongs at the end
// with a default; to set a late member such as textureSize, a case has to spell out those before
// it.
struct RowCase {
    const char* name;
    DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    DWORD filter, address;
    D3DFORMAT texture;
    RowBlend blend;
    bool fog, depth, alphaTest, specular;
    DWORD writeMask = 0xF;
    bool alphaTarget = false; // an A8R8G8B8 target instead of the X8R8G8B8 back buffer
    bool secondStage = false; // stage 1 adds its own texture, point sampled
    UINT textureSize = 8;
    // Texture coordinates as u * uvScale + uvShift.
    float uvScale = 1.0f, uvShift = 0.0f;
};

// GoogleTest finds this by argument lookup and prints the name of a failing case instead of its
// raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

// In stage 0 the current colour is the diffuse colour, so cases with kCur and kDif there ask for
// the same result through different arguments.
constexpr DWORD kTex = D3DTA_TEXTURE, kDif = D3DTA_DIFFUSE, kCur = D3DTA_CURRENT;

// The names become parts of test names, so they must be unique and hold only letters, digits or
// underscores. The first two entries are also the bases of kFarCases, which picks them by index;
// moving them changes what the far cases test.
const RowCase kRowCases[] = {
    // One stage of the lanes path.
    {"ModulateFogDepthAlphaOver", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR,
     D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, RowBlend::Over, true, true, true, false},
    {"PointClampOpaqueTexture", D3DTOP_MODULATE, kDif, kTex, D3DTOP_SELECTARG2, kDif, kTex, D3DTEXF_POINT,
     D3DTADDRESS_CLAMP, D3DFMT_X8R8G8B8, RowBlend::Over, true, true, false, false},
    {"ProductWithoutFog", D3DTOP_MODULATE, kDif, kTex, D3DTOP_MODULATE, kTex, kDif, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, false, true, true, false},
    {"TextureOnlyUnblended", D3DTOP_SELECTARG1, kTex, kDif, D3DTOP_DISABLE, kTex, kDif, D3DTEXF_LINEAR,
     D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, RowBlend::None, false, false, false, false},
    {"DiffuseOnlyNoTexture", D3DTOP_SELECTARG2, kTex, kDif, D3DTOP_SELECTARG1, kDif, kTex, D3DTEXF_LINEAR,
     D3DTADDRESS_WRAP, D3DFMT_A8R8G8B8, RowBlend::Over, true, true, true, false},
    {"NonPowerOfTwoTexture", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, true, true, true, false, 0xF, false, false, 6},
    {"NonPowerOfTwoPointClamp", D3DTOP_MODULATE, kDif, kTex, D3DTOP_SELECTARG2, kDif, kTex, D3DTEXF_POINT,
     D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, RowBlend::Over, true, true, false, false, 0xF, false, false, 5},
    {"OverOnAlphaTarget", D3DTOP_MODULATE, kTex, kDif, D3DTOP_MODULATE, kTex, kDif, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, true, false, false, false, 0xF, true},
    // The scalar row path: other formats, blends, masks and stages.
    {"SixteenBitTexture", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A4R4G4B4, RowBlend::Over, true, true, true, false},
    {"AdditiveFogDepth", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Additive, true, true, false, false},
    {"SpecularSum", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_POINT, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, true, true, false, true},
    {"WriteMask", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, true, true, false, false, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE},
    {"OtherOpsAndArguments", D3DTOP_ADDSIGNED, kTex | D3DTA_COMPLEMENT, D3DTA_SPECULAR, D3DTOP_BLENDDIFFUSEALPHA,
     D3DTA_TFACTOR, kTex | D3DTA_ALPHAREPLICATE, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DFMT_A8R8G8B8, RowBlend::Over,
     true, true, true, false},
    {"TwoStages", D3DTOP_MODULATE, kTex, kCur, D3DTOP_MODULATE, kTex, kCur, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
     D3DFMT_A8R8G8B8, RowBlend::Over, true, true, true, false, 0xF, false, true},
};

class RasterRowsTest : public DeviceTest, public ::testing::WithParamInterface<RowCase> {
protected:
    // Not constant, because Resize changes them. Render, DrawScene and the pixel loops use them as
    // the current target size, so they must stay in step with the device.
    UINT kW = 48, kH = 40;

    // The base class must run first, since it creates m_d3d; its 8x8 device is then replaced by
    // one of this fixture's size.
    void SetUp() override {
        DeviceTest::SetUp();
        MakeDevice(Windowed(kW, kH, true));
    }
    // Makes a whole new device, so the next Render starts from default states with nothing left
    // over from the previous size.
    void Resize(UINT width, UINT height) {
        kW = width;
        kH = height;
        MakeDevice(Windowed(kW, kH, true));
    }
    // Both switches live outside the fixture and would carry over into later tests. TearDown also
    // runs after a failed ASSERT, so they are put back to true in that case too.
    void TearDown() override {
        platform::gfx::detail::SetRowPaths(true);
        platform::gfx::detail::SetWideVectors(true);
        DeviceTest::TearDown();
    }

    // Random texels in the given format, through a system-memory copy.
    ComPtr<IDirect3DTexture9> RandomTexture(D3DFORMAT format, UINT size, std::uint32_t seed) {
        ComPtr<IDirect3DTexture9> staging, texture;
        EXPECT_EQ(m_device->CreateTexture(size, size, 1, 0, format, D3DPOOL_SYSTEMMEM, staging.ReleaseAndGetAddressOf(),
                                          nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->CreateTexture(size, size, 1, 0, format, D3DPOOL_DEFAULT, texture.ReleaseAndGetAddressOf(),
                                          nullptr),
                  D3D_OK);
        std::mt19937 random(seed);
        // Only A4R4G4B4 is known here as a two-byte format. Another format that isn't four bytes
        // per texel needs its size added, or the fill would run past the end of a row.
        const UINT bytes = format == D3DFMT_A4R4G4B4 ? 2 : 4;
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(staging->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size * bytes; ++x)
                static_cast<std::uint8_t*>(lr.pBits)[y * lr.Pitch + x] = static_cast<std::uint8_t>(random());
        staging->UnlockRect(0);
        ComPtr<IDirect3DSurface9> s, t;
        staging->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
        texture->GetSurfaceLevel(0, t.ReleaseAndGetAddressOf());
        EXPECT_EQ(m_device->UpdateSurface(s.Get(), nullptr, t.Get(), nullptr), D3D_OK);
        return texture;
    }

    // Sets the pipeline states from the case. Stage 1 is touched only when the case uses it;
    // otherwise it keeps the device's default, which is disabled. Culling and lighting stay off
    // from MakeDevice, so vertex colours are used as given.
    void SetStates(const RowCase& c) {
        IDirect3DDevice9* d = m_device.Get();
        d->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, c.colorArg1);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, c.colorArg2);
        d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alphaOp);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG1, c.alphaArg1);
        d->SetTextureStageState(0, D3DTSS_ALPHAARG2, c.alphaArg2);
        // Has an effect only where a case names D3DTA_TFACTOR as an argument.
        d->SetRenderState(D3DRS_TEXTUREFACTOR, 0x9A3C70D0);
        for (DWORD s = 0; s < 2; ++s) {
            // Sampler 1 is point filtered whatever the case says. It takes the case's address mode
            // for u, but wraps in v.
            const DWORD filter = s == 0 ? c.filter : D3DTEXF_POINT;
            d->SetSamplerState(s, D3DSAMP_MAGFILTER, filter);
            d->SetSamplerState(s, D3DSAMP_MINFILTER, filter);
            d->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
            d->SetSamplerState(s, D3DSAMP_ADDRESSU, c.address);
            d->SetSamplerState(s, D3DSAMP_ADDRESSV, s == 0 ? c.address : D3DTADDRESS_WRAP);
        }
        if (c.secondStage) {
            d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
            d->SetTextureStageState(1, D3DTSS_COLORARG1, kTex);
            d->SetTextureStageState(1, D3DTSS_COLORARG2, kCur);
            // The second stage changes colour only: it passes the alpha of stage 0 through, so
            // alpha test and blending see the same alpha as with one stage.
            d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            d->SetTextureStageState(1, D3DTSS_ALPHAARG2, kCur);
            // The vertices carry one set of coordinates, so stage 1 has to read set 0 instead of
            // its default, set 1.
            d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0);
        }
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend != RowBlend::None);
        // With RowBlend::None both factors become ONE, which has no effect while blending is
        // disabled.
        d->SetRenderState(D3DRS_SRCBLEND, c.blend == RowBlend::Over ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
        d->SetRenderState(D3DRS_DESTBLEND, c.blend == RowBlend::Over ? D3DBLEND_INVSRCALPHA : D3DBLEND_ONE);
        d->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
        d->SetRenderState(D3DRS_ZENABLE, c.depth ? D3DZB_TRUE : D3DZB_FALSE);
        d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest);
        d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        // With GREATER, an alpha of 0x50 is rejected and 0x51 is the lowest that passes.
        d->SetRenderState(D3DRS_ALPHAREF, 0x50);
        d->SetRenderState(D3DRS_SPECULARENABLE, c.specular);
        d->SetRenderState(D3DRS_FOGENABLE, c.fog);
        d->SetRenderState(D3DRS_FOGCOLOR, 0xFF2050A0);
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        // Linear fog keeps (70 - d) / (70 - 15) of the pixel's own colour at distance d. The
        // turned quad's centre lies at 40, which gives 30 / 55, or about 0.55, so the fog changes
        // visibly across the scene.
        d->SetRenderState(D3DRS_FOGSTART, F(15.0f));
        d->SetRenderState(D3DRS_FOGEND, F(70.0f));
    }

    // The case's coordinates, scaled and shifted.
    float m_uvScale = 1.0f, m_uvShift = 0.0f;
    // Works on its own copy of the vertices. Render sets the scale and shift before DrawScene, so
    // the same scene serves near and far coordinates.
    template <class V> std::vector<V> Uv(std::vector<V> v) const {
        for (V& x : v) {
            x.u = x.u * m_uvScale + m_uvShift;
            x.v = x.v * m_uvScale + m_uvShift;
        }
        return v;
    }

    // A perspective view, a quad turned in it (partly off the target) and a
    // smaller one of one colour, a pretransformed triangle of three depths
    // over them and a sprite.
    void DrawScene() {
        const float zn = 1.0f, zf = 200.0f;
        D3DMATRIX proj{};
        // Scales x by height over width (40 / 48 for the small target), so shapes keep their
        // proportions when Resize changes the target.
        proj.m[0][0] = static_cast<float>(kH) / kW;
        proj.m[1][1] = 1.0f;
        proj.m[2][2] = zf / (zf - zn);
        // Copies view-space z into w, which makes the division by w a perspective one.
        proj.m[2][3] = 1.0f;
        proj.m[3][2] = -zn * zf / (zf - zn);
        D3DMATRIX world{};
        // The matrix multiplies row vectors: a turn of 0.7 radians about y, then 0.3 about x, then
        // a move to (3, 0, 40). The near corner of the first quad ends up at a depth of about
        // 11.4, so the near plane at 1 doesn't cut it.
        const float a = 0.7f, b = 0.3f;
        world.m[0][0] = std::cos(a);
        world.m[0][1] = std::sin(a) * std::sin(b);
        world.m[0][2] = -std::sin(a) * std::cos(b);
        world.m[1][1] = std::cos(b);
        world.m[1][2] = std::sin(b);
        world.m[2][0] = std::sin(a);
        world.m[2][1] = -std::cos(a) * std::sin(b);
        world.m[2][2] = std::cos(a) * std::cos(b);
        world.m[3][0] = 3.0f;
        world.m[3][2] = 40.0f;
        world.m[3][3] = 1.0f;
        D3DMATRIX identity{};
        for (int i = 0; i < 4; ++i)
            identity.m[i][i] = 1.0f;
        m_device->SetTransform(D3DTS_PROJECTION, &proj);
        m_device->SetTransform(D3DTS_VIEW, &identity);
        m_device->SetTransform(D3DTS_WORLD, &world);
        // The corner alphas run from 0x40 to 0xFF, so alpha test and blending vary over the quad.
        // The coordinates leave 0..1 on both sides, which brings the address mode into play: u
        // from -0.6 to 1.7 is -4.8 to 13.6 in texels of an 8-wide texture.
        const std::vector<RowVertex> quad = {{-34, 26, 0, 0x80FF4020, 0x00402010, -0.6f, -0.4f},
                                             {34, 26, 0, 0xFF20C040, 0x00103060, 1.7f, -0.4f},
                                             {-34, -26, 0, 0x40A0A0FF, 0x00602040, -0.6f, 1.5f},
                                             {34, -26, 0, 0xC0FFFFFF, 0x00204020, 1.7f, 1.5f}};
        Draw(D3DPT_TRIANGLESTRIP, 2, Uv(quad), kRowFvf);
        // The same quad smaller and in one colour, so that colour is every pixel's.
        const std::vector<RowVertex> plain = {{-14, 12, -9, 0xC0E08040, 0x00402010, -0.2f, 0.1f},
                                              {18, 10, -9, 0xC0E08040, 0x00103060, 1.3f, 0.0f},
                                              {-12, -11, -9, 0xC0E08040, 0x00602040, -0.1f, 1.2f},
                                              {16, -13, -9, 0xC0E08040, 0x00204020, 1.2f, 1.1f}};
        Draw(D3DPT_TRIANGLESTRIP, 2, Uv(plain), kRowFvf);
        // The three different rhw values make the interpolation perspective-correct rather than
        // linear, without any transform.
        const std::vector<RowTlVertex> tri = {{2.3f, 3.1f, 0.2f, 1.0f, 0xF0F08040, 0x00203040, 0.1f, 0.2f},
                                              {45.6f, 12.7f, 0.9f, 0.25f, 0x90FFFFFF, 0x00102030, 0.4f, 0.1f},
                                              {14.2f, 37.9f, 0.5f, 0.5f, 0xFF4080C0, 0x00302010, 0.3f, 0.6f}};
        Draw(D3DPT_TRIANGLELIST, 1, Uv(tri), kRowTlFvf);
        // A sprite of one depth and one colour (so its colour is the same
        // on every pixel), turned a little, its corners at several depths.
        const std::vector<RowTlVertex> sprite = {{9.3f, 5.2f, 0.3f, 0.5f, 0xC0E08040, 0x00102030, -0.3f, -0.2f},
                                                 {39.6f, 8.9f, 0.6f, 0.5f, 0xC0E08040, 0x00102030, 1.4f, -0.2f},
                                                 {5.1f, 31.7f, 0.1f, 0.5f, 0xC0E08040, 0x00102030, -0.3f, 1.3f},
                                                 {35.4f, 35.3f, 0.8f, 0.5f, 0xC0E08040, 0x00102030, 1.4f, 1.3f}};
        Draw(D3DPT_TRIANGLESTRIP, 2, Uv(sprite), kRowTlFvf);
    }

    // The scene drawn on a patchwork of colours and depths; the target's pixels.
    std::vector<std::uint32_t> Render(const RowCase& c, bool rows) {
        platform::gfx::detail::SetRowPaths(rows);
        ComPtr<IDirect3DSurface9> back, target;
        m_device->GetRenderTarget(0, back.ReleaseAndGetAddressOf());
        if (c.alphaTarget) {
            EXPECT_EQ(m_device->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1,
                                                   target.ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
            m_device->SetRenderTarget(0, target.Get());
        }
        const auto texture = RandomTexture(c.texture, c.textureSize, 7);
        const auto second = RandomTexture(D3DFMT_A8R8G8B8, 4, 11);
        m_device->SetTexture(0, texture.Get());
        m_device->SetTexture(1, c.secondStage ? second.Get() : nullptr);
        // The depth buffer is cleared along with the colour; depths left by an earlier Render
        // would otherwise reject pixels of this one.
        m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x60102030, 1.0f, 0);
        // The patches overlap, and a later one replaces both colour and depth of those before it.
        // They keep these pixel positions on the large target too.
        const D3DRECT patches[] = {{0, 0, 20, 18}, {20, 10, 48, 30}, {8, 24, 30, 40}};
        const D3DCOLOR colours[] = {0xC0806040, 0x20E0C0A0, 0xFF3070F0};
        // The first quad's centre has a depth of (200 / 199) * (39 / 40), about 0.98. There it
        // passes against 0.992 and the cleared 1.0 but fails against 0.95 and 0.4, so the depth
        // test both accepts and rejects pixels.
        const float depths[] = {0.95f, 0.992f, 0.4f};
        for (int i = 0; i < 3; ++i)
            m_device->Clear(1, &patches[i], D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colours[i], depths[i], 0);
        SetStates(c);
        m_uvScale = c.uvScale;
        m_uvShift = c.uvShift;
        DrawScene();
        if (!c.alphaTarget)
            return Read();
        // Read from the A8R8G8B8 target itself, alpha included.
        ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(m_device->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                        copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(m_device->GetRenderTargetData(target.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(kW * kH);
        for (UINT y = 0; y < kH; ++y)
            std::memcpy(&out[y * kW], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, kW * 4);
        copy->UnlockRect();
        // The device must get its back buffer back, because the next Render takes whatever target
        // is bound as the one to restore.
        m_device->SetRenderTarget(0, back.Get());
        return out;
    }
};

// The quad path's picture is the reference, drawn once per size. The row paths then draw the same
// scene with wide vectors on and off, and both pictures must match it exactly, with no tolerance.
// A last check makes sure that the scene changed enough pixels for the match to mean something.
TEST_P(RasterRowsTest, RowPathsDrawWhatTheQuadPathDraws) {
    const RowCase& c = GetParam();
    // A small target, then a large one of odd size whose rows are longer
    // than the kernels' chunks of pixels (there the small triangle and the
    // sprite cover less of it).
    struct Size {
        // The least share of changed pixels, as a divisor: 4 asks for more than 1920 / 4 = 480
        // pixels of the small target, 8 for more than 30247 / 8 = 3780 of the large one.
        UINT width, height, drawnShare;
    };
    for (const Size& size : {Size{48, 40, 4}, Size{203, 149, 8}}) {
        const UINT width = size.width, height = size.height;
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        Resize(width, height);
        const std::vector<std::uint32_t> quads = Render(c, false);
        std::vector<std::uint32_t> rows;
        // The row kernels in both vector widths.
        for (const bool wide : {true, false}) {
            platform::gfx::detail::SetWideVectors(wide);
            rows = Render(c, true);
            // Stops the test on a mismatch, since the loop below indexes both vectors with the
            // same i.
            ASSERT_EQ(rows.size(), quads.size());
            std::size_t differ = 0;
            for (std::size_t i = 0; i < rows.size(); ++i)
                if (rows[i] != quads[i] && ++differ <= 4)
                    ADD_FAILURE() << "wide " << wide << " pixel (" << i % kW << ", " << i / kW << "): rows " << std::hex
                                  << rows[i] << ", quads " << quads[i];
            EXPECT_EQ(differ, 0u);
        }
        // The draws reached a good part of the target: compare with the patchwork alone.
        platform::gfx::detail::SetRowPaths(false);
        RowCase nothing = c;
        // With no channel writable the draws leave the colours alone, so this picture is the
        // patchwork by itself. A drawn pixel that happens to keep its background colour is not
        // counted below.
        nothing.writeMask = 0;
        const std::vector<std::uint32_t> background = Render(nothing, false);
        std::size_t drawn = 0;
        for (std::size_t i = 0; i < rows.size(); ++i)
            drawn += rows[i] != background[i] ? 1 : 0;
        EXPECT_GT(drawn, rows.size() / size.drawnShare);
    }
}

// A case again with far coordinates, whose texel positions lie past the
// float kernel's range: those lanes take the doubles, which clamp as the
// quad path does.
RowCase FarCase(RowCase c, const char* name, UINT textureSize, float uvScale, float uvShift) {
    c.name = name;
    c.address = D3DTADDRESS_WRAP;
    c.textureSize = textureSize;
    c.uvScale = uvScale;
    c.uvShift = uvShift;
    return c;
}

const RowCase kFarCases[] = {FarCase(kRowCases[1], "FarPointWrapOdd", 7, 3.0e8f, -1.0e8f),
                             FarCase(kRowCases[0], "FarLinearWrapOdd", 6, 1.0e6f, 0.0f)};

INSTANTIATE_TEST_SUITE_P(FarCoordinates, RasterRowsTest, ::testing::ValuesIn(kFarCases),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// The suite prefix and the case name form the full test name, such as
// States/RasterRowsTest.RowPathsDrawWhatTheQuadPathDraws/SpecularSum, which can be used in a
// filter.
INSTANTIATE_TEST_SUITE_P(States, RasterRowsTest, ::testing::ValuesIn(kRowCases),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

} // namespace
