/*
 * Drives a Direct3D 9 device through small draws and compares the pixels read back with values
 * worked out by hand, covering fill rules, texturing, stage arithmetic, blending, depth, lighting,
 * fog, clipping and copies. A test sets render, sampler and stage states, clears, draws, then
 * reads the target into a vector that it indexes by x and y. States stay on the device between the
 * draws of one test, so the order of the calls matters and later steps build on earlier ones.
 * Pretransformed vertices are in pixels with the pixel centres on whole numbers; the others are in
 * clip space under identity transforms unless a test sets a matrix. Further tests compare runs
 * with different worker counts bit by bit and plug C++ shader stages into the pipeline.
 */
#include "tests/platform/gfx/gfx_fixture.h"

#include <cmath>
#include <limits>
#include <random>

#include "platform/gfx/internal.h"
#include "platform/gfx/pipeline.h"

namespace gfx = platform::gfx;
using namespace gfxtest;

namespace {

// The state helpers change stage 0 or the blend states and leave the rest alone, so a test can
// combine them, as the shared-edge test does with DiffuseOnly and Additive. The channel helpers
// take A8R8G8B8 values.
class RasterTest : public DeviceTest {
protected:
    // Stage 0 passes the diffuse colour, or texture only.
    void DiffuseOnly() {
        // SELECTARG1 passes argument 1 through without arithmetic, so the vertex colour arrives
        // bit-exact and a failure points at coverage or blending, not at the stage maths.
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }
    // Ignores the vertex colour in both colour and alpha, so a test can pass any diffuse value and
    // still compare pixels with raw texels.
    void TextureOnly() {
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    }
    // With both factors at one, a pixel drawn twice holds the sum of both draws, which turns the
    // colour value into a hit counter.
    void Additive() {
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    }
    // Red sits in bits 16 to 23: for 0x80C86432 the shift and mask give 0xC8, which is 200.
    static std::uint32_t R(std::uint32_t c) { return (c >> 16) & 255; }
    static std::uint32_t G(std::uint32_t c) { return (c >> 8) & 255; }
    static std::uint32_t B(std::uint32_t c) { return c & 255; }
};

// Builds 16 opaque texels that differ from one another in red, green and blue, so a wrong texel
// address shows up as a wrong colour. Texel 0 is (5, 255, 0) and texel 15 is (245, 15, 105); no
// channel passes 255, so none spills into its neighbour.
std::vector<std::uint32_t> Checker4x4() {
    std::vector<std::uint32_t> t(16);
    for (std::uint32_t i = 0; i < 16; ++i)
        t[i] = 0xFF000000u | (i * 16 + 5) << 16 | (255 - i * 16) << 8 | (i * 7);
    return t;
}

// Adds 1 to the colour channels per hit, so red counts how often a pixel was drawn. A gap rule
// that filled shared edges from both sides would give 2, and one that skipped them would lower the
// total.
TEST_F(RasterTest, SharedEdgesHitEachPixelOnce) {
    DiffuseOnly();
    Additive();
    Clear(0xFF000000);
    // A fan of triangles around an off-grid centre: every inner edge is shared.
    const float cx = 3.37f, cy = 4.21f;
    std::vector<TlVertex> v;
    v.push_back({cx, cy, 0, 1, 0xFF010101, 0, 0});
    // A fan of n triangles needs n + 2 vertices: the centre and n + 1 points on the ring. The loop
    // therefore runs to i = n inclusive, and the last point falls on the first to close the ring.
    const int n = 11;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * 3.14159265358979 * i / n;
        // The radius of 3.3 keeps the ring inside the 8 by 8 target: x runs to about 6.67 and y to
        // about 7.51, so no coverage is lost to the border.
        v.push_back({static_cast<float>(cx + 3.3 * std::cos(a)), static_cast<float>(cy + 3.3 * std::sin(a)), 0, 1,
                     0xFF010101, 0, 0});
    }
    Draw(D3DPT_TRIANGLEFAN, n, v, kTlFvf);
    // Two triangles of an axis-aligned quad with a shared diagonal, off to the side of pixel centres.
    std::vector<TlVertex> q = {{0.25f, 0.25f, 0, 1, 0xFF010101, 0, 0},
                               {7.75f, 0.25f, 0, 1, 0xFF010101, 0, 0},
                               {0.25f, 0.75f, 0, 1, 0xFF010101, 0, 0},
                               {7.75f, 0.75f, 0, 1, 0xFF010101, 0, 0}};
    Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
    const auto pixels = Read();
    int covered = 0;
    // Red is at most 1 for a pixel once the assertion holds, so adding it up counts the covered
    // pixels.
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            const std::uint32_t c = At(pixels, x, y);
            ASSERT_LE(R(c), 1u) << x << "," << y;
            covered += static_cast<int>(R(c));
        }
    // The 11-sided polygon has an area of 5.5 * 3.3 * 3.3 * sin(2 pi / 11), about 32 pixels. The
    // bound of 25 leaves room for the pixels whose centres the outline just misses.
    EXPECT_GT(covered, 25);
    // Pixel centres on integers: the strip covers none of them (y from 0.25 to 0.75).
    EXPECT_EQ(R(At(pixels, 7, 0)), 0u);
}

// The edges run exactly through pixel centres, where only the fill rule decides. Columns 1 to 3
// and rows 1 to 2 are filled, six pixels, so squares set side by side neither overlap nor leave a
// seam.
TEST_F(RasterTest, TopLeftRuleOnPixelCentres) {
    DiffuseOnly();
    Clear(0xFF000000);
    // An exact square from (1, 1) to (4, 3): left and top edges are in, right and bottom out.
    const std::vector<TlVertex> q = {{1, 1, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {4, 1, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {1, 3, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {4, 3, 0, 1, 0xFFFFFFFF, 0, 0}};
    Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
    const auto pixels = Read();
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            // The half-open ranges are the top-left rule itself: a centre at x = 1 is on the left
            // edge and counts, one at x = 4 is on the right edge and does not.
            const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(At(pixels, x, y), inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
}

// Maps four texels onto four pixels, so each pixel centre falls on a texel centre. There the
// linear filter gives its neighbours a weight of zero and has to return the same bits as point
// sampling.
TEST_F(RasterTest, TexelExactQuadReproducesTheTexture) {
    const auto texels = Checker4x4();
    auto tex = MakeTexture(4, 4, texels);
    TextureOnly();
    m_device->SetTexture(0, tex.Get());
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        m_device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        Clear(0xFF000000);
        Quad(2, 2, 6, 6, 0xFFFFFFFF);
        const auto pixels = Read();
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x)
                EXPECT_EQ(At(pixels, x + 2, y + 2), texels[y * 4 + x]) << "filter " << filter << " " << x << "," << y;
        // One pixel left of the quad and the one past its lower right corner must keep the clear
        // colour, which pins the quad to pixels 2 to 5.
        EXPECT_EQ(At(pixels, 1, 2), 0xFF000000u);
        EXPECT_EQ(At(pixels, 6, 6), 0xFF000000u);
    }
}

// Texture coordinates run from 0 to 2 over eight pixels, so a pixel still matches one texel and
// the second half of the quad lies outside the texture.
TEST_F(RasterTest, WrapAndClampAddressing) {
    const auto texels = Checker4x4();
    auto tex = MakeTexture(4, 4, texels);
    TextureOnly();
    m_device->SetTexture(0, tex.Get());
    // No address mode has been set yet, so this draw relies on the Direct3D default of wrapping:
    // pixel 5 reads texel 5 % 4 = 1.
    Quad(0, 0, 8, 8, 0xFFFFFFFF, 2.0f, 2.0f);
    auto pixels = Read();
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            EXPECT_EQ(At(pixels, x, y), texels[(y % 4) * 4 + x % 4]);
    // From here pixels 4 to 7 must repeat texel 3 instead of starting again at texel 0.
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR); // acts as clamp
    Quad(0, 0, 8, 8, 0xFFFFFFFF, 2.0f, 2.0f);
    pixels = Read();
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            EXPECT_EQ(At(pixels, x, y), texels[std::min(y, 3u) * 4 + std::min(x, 3u)]);
    // Linear at a clamped edge repeats the edge texel.
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    // The last pixel samples at u = 2 * 7.5 / 8 = 1.875, so both texels of the filter pair clamp
    // to index 3 in x and y. Blending equal texels must give texel 15 back unchanged.
    Quad(0, 0, 8, 8, 0xFFFFFFFF, 2.0f, 2.0f);
    pixels = Read();
    EXPECT_EQ(At(pixels, 7, 7), texels[15]);
}

// The fourth member of a vertex is 1 / w. The rasteriser has to interpolate u / w and 1 / w
// linearly and divide per pixel; plain interpolation of u would give texel x at pixel x.
TEST_F(RasterTest, PerspectiveCorrectTexcoords) {
    // Blue carries the texel index times 30, at most 210, so a pixel tells directly which texel it
    // read.
    std::vector<std::uint32_t> texels(8);
    for (std::uint32_t i = 0; i < 8; ++i)
        texels[i] = 0xFF000000u | i * 30;
    auto tex = MakeTexture(8, 1, texels);
    TextureOnly();
    m_device->SetTexture(0, tex.Get());
    // Left corners at w = 1, right corners at w = 4.
    const std::vector<TlVertex> q = {{-0.5f, -0.5f, 0, 1.0f, 0xFFFFFFFF, 0, 0},
                                     {7.5f, -0.5f, 0, 0.25f, 0xFFFFFFFF, 1, 0},
                                     {-0.5f, 7.5f, 0, 1.0f, 0xFFFFFFFF, 0, 1},
                                     {7.5f, 7.5f, 0, 0.25f, 0xFFFFFFFF, 1, 1}};
    Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
    const auto pixels = Read();
    // u = 0.25 t / (1 - 0.75 t) at t = (x + 0.5) / 8, times 8 texels.
    const std::uint32_t expected[8] = {0, 0, 0, 1, 1, 2, 4, 6};
    // At x = 5, t is 0.6875 and u is 0.171875 / 0.484375 = 0.355. Times 8 texels that is 2.84, and
    // point sampling takes the whole part, texel 2, so blue is 60.
    for (UINT x = 0; x < 8; ++x)
        EXPECT_EQ(B(At(pixels, x, 3)), expected[x] * 30) << x;
}

// The level follows from texels per pixel: 16 texels over 4 pixels is a ratio of 4, and log2 of 4
// is 2. As a level has a single colour, the pixel value names the level that was read.
TEST_F(RasterTest, FourToOneMinificationSamplesLevelTwo) {
    // Levels 16, 8, 4, 2, 1, each one colour.
    const std::uint32_t colours[5] = {0xFF100000, 0xFF200000, 0xFF300000, 0xFF400000, 0xFF500000};
    // The levels are laid one after the other, largest first: 256 + 64 + 16 + 4 + 1 = 341 texels.
    std::vector<std::uint32_t> texels;
    for (UINT level = 0, size = 16; level < 5; ++level, size /= 2)
        texels.insert(texels.end(), size * size, colours[level]);
    auto tex = MakeTexture(16, 16, texels, 0);
    // The level count of 0 passed above asks for the full chain. It must come out as five levels,
    // or the colours listed per level would not match.
    ASSERT_EQ(tex->GetLevelCount(), 5u);
    TextureOnly();
    m_device->SetTexture(0, tex.Get());
    // Point filtering between levels picks one level and mixes nothing, so the result can be
    // compared exactly.
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    Quad(0, 0, 4, 4, 0xFFFFFFFF);
    auto pixels = Read();
    EXPECT_EQ(At(pixels, 1, 1), colours[2]);
    EXPECT_EQ(At(pixels, 3, 2), colours[2]);
    // 2:1 samples level 1; mip NONE always level 0.
    Quad(0, 0, 8, 8, 0xFFFFFFFF);
    pixels = Read();
    EXPECT_EQ(At(pixels, 5, 5), colours[1]);
    // With the mip filter at NONE the 4:1 ratio must be ignored and the largest level read.
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    Quad(0, 0, 4, 4, 0xFFFFFFFF);
    pixels = Read();
    EXPECT_EQ(At(pixels, 1, 1), colours[0]);
    // Linear between levels 1 and 2 at a ratio of 3:1 (lod log2 3 = 1.585): 0x20 + 0.585 * 0x10.
    m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    // The quad is 16 / 3 pixels wide for 16 texels, which gives the ratio of 3. Its corners are
    // shifted by half a pixel so that the edges fall between pixel centres.
    const std::vector<TlVertex> v = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {-0.5f + 16.0f / 3, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                                     {-0.5f, -0.5f + 16.0f / 3, 0, 1, 0xFFFFFFFF, 0, 1},
                                     {-0.5f + 16.0f / 3, -0.5f + 16.0f / 3, 0, 1, 0xFFFFFFFF, 1, 1}};
    Draw(D3DPT_TRIANGLESTRIP, 2, v, kTlFvf);
    pixels = Read();
    const std::uint32_t r = R(At(pixels, 1, 1));
    // The exact value is 32 + 0.585 * 16 = 41.4, or 0x29 and a fraction. The range up to 0x2A
    // allows for the precision of the level fraction.
    EXPECT_GE(r, 0x29u);
    EXPECT_LE(r, 0x2Au);
}

// Draws one quad per texture operation and checks the red channel against a result worked out in
// units of 255. The cases are chosen so that cutting off the fraction, or failing to clamp, gives
// a different number in several of them.
TEST_F(RasterTest, StageArithmeticRoundsHalfUp) {
    struct Case {
        DWORD op;
        // MODULATE2X of 200 and 128 is 2 * 25600 / 255 = 200.8, so 201. ADDSIGNED of 200 and 100
        // is 300 - 127.5 = 172.5, which rounds up to 173. ADDSMOOTH is 300 - 20000 / 255 = 221.6,
        // so 222.
        std::uint32_t texel, diffuse, expectedRed;
    };
    // Texture red against diffuse red (alpha 0x80 on the diffuse for the blend-alpha op).
    const Case cases[] = {
        {D3DTOP_MODULATE, 200, 128, 100},          {D3DTOP_MODULATE2X, 200, 128, 201},
        {D3DTOP_MODULATE4X, 100, 128, 201},        {D3DTOP_ADD, 200, 100, 255},
        {D3DTOP_ADDSIGNED, 200, 100, 173},         {D3DTOP_ADDSIGNED2X, 100, 100, 145},
        {D3DTOP_SUBTRACT, 200, 50, 150},           {D3DTOP_SUBTRACT, 50, 200, 0},
        {D3DTOP_ADDSMOOTH, 200, 100, 222},         {D3DTOP_SELECTARG2, 200, 100, 100},
        {D3DTOP_BLENDDIFFUSEALPHA, 200, 100, 150},
    };
    // The stages not named here keep their earlier state, and the three stage 0 settings are
    // written again for each case, so no case depends on the one before it.
    for (const Case& c : cases) {
        auto tex = MakeTexture(1, 1, {0xFF000000u | c.texel << 16});
        m_device->SetTexture(0, tex.Get());
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, c.op);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // The diffuse alpha of 0x80 feeds BLENDDIFFUSEALPHA: 200 * 128 / 255 + 100 * 127 / 255 =
        // 150.2, which gives 150.
        Quad(0, 0, 2, 2, 0x80000000u | c.diffuse << 16);
        const auto pixels = Read();
        EXPECT_EQ(R(At(pixels, 0, 0)), c.expectedRed) << "op " << c.op;
    }
    // A second stage adding the texture factor, and the complement modifier.
    m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The modifier takes 255 minus the diffuse value, so a red of 100 enters stage 1 as 155.
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE | D3DTA_COMPLEMENT);
    // Giving stage 1 an operation switches it on, since Direct3D leaves stages above 0 disabled by
    // default. D3DTA_CURRENT is the result of stage 0, so red ends as 155 + 5 = 160.
    m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    m_device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    m_device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    m_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x00050000);
    Quad(0, 0, 2, 2, 0xFF640000);
    const auto pixels = Read();
    EXPECT_EQ(R(At(pixels, 0, 0)), 255u - 100u + 5u);
}

// Blends one fixed source colour over one fixed destination and compares three channels per factor
// and operation. The result is rounded after both products are added, which the expected values
// depend on.
TEST_F(RasterTest, BlendFactorsAndOperations) {
    // An A8R8G8B8 target so that the destination alpha is there.
    ComPtr<IDirect3DSurface9> rt;
    ASSERT_EQ(m_device->CreateRenderTarget(4, 4, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0,
                                           rt.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    // The reads and quads below go to this 4 by 4 target instead of the back buffer.
    m_device->SetRenderTarget(0, rt.Get());
    DiffuseOnly();
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    // The channels differ from one another and the alphas are neither 0 nor 255, so a factor taken
    // from the wrong channel changes the result.
    const D3DCOLOR src = 0x80C86432; // a 128, r 200, g 100, b 50
    const D3DCOLOR dst = 0x4064C828; // a 64, r 100, g 200, b 40
    struct Case {
        DWORD srcBlend, destBlend, op;
        std::uint32_t r, g, b;
    };
    // DESTALPHA with INVDESTALPHA gives blue (50 * 64 + 40 * 191) / 255 = 42.5, just above the
    // half, so 43. SRCALPHASAT uses the smaller of 128 and 255 - 64, so red is 100.4 + 100 = 200.
    // MIN and MAX ignore their zero factors, and the two BOTH modes replace the destination factor
    // given beside them.
    const Case cases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 150, 150, 45},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 255, 255, 90},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 100, 0, 10},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0, 100, 0},
        {D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MIN, 100, 100, 40},
        {D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_MAX, 200, 200, 50},
        {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 78, 78, 8},
        {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 78, 78, 8},
        {D3DBLEND_INVSRCCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 43, 61, 40},
        {D3DBLEND_ZERO, D3DBLEND_INVDESTCOLOR, D3DBLENDOP_ADD, 61, 43, 34},
        {D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA, D3DBLENDOP_ADD, 125, 175, 43},
        {D3DBLEND_BLENDFACTOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 100, 50, 25},
        {D3DBLEND_INVBLENDFACTOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, 100, 50, 25},
        {D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, D3DBLENDOP_ADD, 200, 250, 65},
        {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 150, 150, 45},
        {D3DBLEND_BOTHINVSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 150, 150, 45},
    };
    m_device->SetRenderState(D3DRS_BLENDFACTOR, 0x80808080);
    for (const Case& c : cases) {
        // The target must return to dst before each draw; otherwise the result of the previous
        // case would be the destination.
        ASSERT_EQ(m_device->ColorFill(rt.Get(), nullptr, dst), D3D_OK);
        m_device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend);
        m_device->SetRenderState(D3DRS_DESTBLEND, c.destBlend);
        m_device->SetRenderState(D3DRS_BLENDOP, c.op);
        Quad(0, 0, 4, 4, src);
        const auto pixels = Read();
        const std::uint32_t p = At(pixels, 1, 1);
        EXPECT_EQ(R(p), c.r) << c.srcBlend << "/" << c.destBlend << " op " << c.op;
        EXPECT_EQ(G(p), c.g) << c.srcBlend << "/" << c.destBlend << " op " << c.op;
        EXPECT_EQ(B(p), c.b) << c.srcBlend << "/" << c.destBlend << " op " << c.op;
    }
    // A separate alpha blend and the write mask.
    ASSERT_EQ(m_device->ColorFill(rt.Get(), nullptr, dst), D3D_OK);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    // From here alpha has its own factors. Zero times the source plus one times the destination
    // keeps the alpha of 0x40.
    m_device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, 1);
    m_device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO);
    m_device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ONE);
    // The mask lets red and alpha through and holds back green and blue.
    m_device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA);
    Quad(0, 0, 4, 4, src);
    const auto pixels = Read();
    // Red is 0xC8 from the source; green 0xC8 and blue 0x28 are left from dst. The alpha of 0x40
    // comes from the separate blend, since the mask would have let the source's 0x80 in.
    EXPECT_EQ(At(pixels, 2, 2), 0x40C8C828u);
}

// Sums past 255 saturate in their own channel: none carries into the next.
TEST_F(RasterTest, SumsPastWhiteSaturate) {
    // A case describes either a framebuffer blend or a texture stage sum. Zero in srcBlend stands
    // for blending switched off, and the loop then supplies ONE and ZERO as valid factors.
    struct Case {
        const char* name;
        DWORD colorOp, srcBlend, destBlend;
        // For the blend cases the sum is diffuse plus cleared, 128 + 128 = 256. For the stage
        // cases it is formed from texel and diffuse, and the cleared colour is overwritten. In
        // PremultipliedBlend a texel alpha of 0 lets the whole diffuse colour in: 255 + 1 = 256.
        D3DCOLOR texel, diffuse, cleared;
    };
    // Each sum lands where the rounded quotient by 255 reaches 256 or 257.
    const Case cases[] = {
        {"OneOne", D3DTOP_SELECTARG2, D3DBLEND_ONE, D3DBLEND_ONE, 0xFF000000, 0xFF808080, 0xFF808080},
        {"SrcAlphaOne", D3DTOP_SELECTARG2, D3DBLEND_SRCALPHA, D3DBLEND_ONE, 0xFF000000, 0xFF808080, 0xFF808080},
        {"Modulate2x", D3DTOP_MODULATE2X, 0, 0, 0xFFB5B5B5, 0xFFB5B5B5, 0xFF000000}, // 2 * 181 * 181 = 65522
        {"Modulate4x", D3DTOP_MODULATE4X, 0, 0, 0xFF7F7F7F, 0xFF818181, 0xFF000000}, // 4 * 127 * 129 = 65532
        {"PremultipliedBlend", D3DTOP_BLENDTEXTUREALPHAPM, 0, 0, 0x00FFFFFF, 0xFF010101, 0xFF000000}, // 65280
    };
    for (const Case& c : cases) {
        auto tex = MakeTexture(1, 1, {c.texel});
        m_device->SetTexture(0, tex.Get());
        m_device->SetTextureStageState(0, D3DTSS_COLOROP, c.colorOp);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // Alpha comes from the diffuse colour, which is opaque in these cases. That matters for
        // PremultipliedBlend, whose texel alpha is 0.
        m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, c.srcBlend != 0);
        m_device->SetRenderState(D3DRS_SRCBLEND, c.srcBlend != 0 ? c.srcBlend : D3DBLEND_ONE);
        m_device->SetRenderState(D3DRS_DESTBLEND, c.destBlend != 0 ? c.destBlend : D3DBLEND_ZERO);
        // The same draw runs with the row paths on and off, so both code paths must saturate
        // alike.
        for (const bool rows : {true, false}) {
            gfx::detail::SetRowPaths(rows);
            // One depth for the whole quad (the span path), then depths across it.
            for (const float farRhw : {1.0f, 0.5f}) {
                Clear(c.cleared);
                // The corners share one colour, so interpolation cannot change the expected white;
                // farRhw alters only the 1 / w values on the right side.
                const std::vector<TlVertex> q = {{-0.5f, -0.5f, 0, 1, c.diffuse, 0, 0},
                                                 {7.5f, -0.5f, 0, farRhw, c.diffuse, 1, 0},
                                                 {-0.5f, 7.5f, 0, 1, c.diffuse, 0, 1},
                                                 {7.5f, 7.5f, 0, farRhw, c.diffuse, 1, 1}};
                Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
                const auto pixels = Read();
                // The strip's diagonal runs where x + y = 7. This pixel has a sum of 5 and the
                // next one 11, so both triangles of the quad are checked.
                EXPECT_EQ(At(pixels, 2, 3), 0xFFFFFFFFu) << c.name << " rows " << rows << " rhw " << farRhw;
                EXPECT_EQ(At(pixels, 6, 5), 0xFFFFFFFFu) << c.name << " rows " << rows << " rhw " << farRhw;
            }
        }
        // The switch takes no device, so it would outlast this test. The loop ends with it off,
        // and the EXPECT checks do not leave the function early, so this line is reached.
        gfx::detail::SetRowPaths(true);
    }
}

// Checks texture, diffuse modulation and source-alpha blending together. The texture has a single
// texel, so point and linear filtering have to give the same colour.
TEST_F(RasterTest, BlendedTextureOverTheTarget) {
    // The engine's sprite states: texture modulated by the diffuse colour, source-alpha blending.
    auto tex = MakeTexture(1, 1, {0x80C86432});
    m_device->SetTexture(0, tex.Get());
    // Direct3D's default for stage 0 takes alpha from the texture alone. Modulating it is what
    // lets the diffuse alpha of the second quad fade the sprite.
    m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        Clear(0xFF64C828);
        Quad(0, 0, 4, 4, 0xFFFFFFFF);
        EXPECT_EQ(At(Read(), 1, 1), 0xFF96962Du) << filter; // 150, 150, 45
        // The first quad has changed the target, so it is cleared again to give the second the
        // same destination.
        Clear(0xFF64C828);
        Quad(0, 0, 4, 4, 0x80FFFFFF);                       // alpha 128 x 128 = 64
        EXPECT_EQ(At(Read(), 1, 1), 0xFF7DAF2Bu) << filter; // 125, 175, 43
    }
}

// Repeats the linear filter's fixed-point arithmetic in the test and demands equal bits, first
// without blending and then with it. Both passes share the expected values because an opaque
// source has a destination weight of zero.
TEST_F(RasterTest, LinearMagnificationMatchesTheFilterArithmetic) {
    // Two opaque texels stretched over eight pixels, blended (so through the sprite kernel) and not.
    const std::uint32_t texels[2] = {0xFF10F020, 0xFFF0107F};
    auto tex = MakeTexture(2, 1, {texels[0], texels[1]});
    TextureOnly();
    m_device->SetTexture(0, tex.Get());
    m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    for (int blend = 0; blend < 2; ++blend) {
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        Clear(0xFF000000);
        Quad(0, 0, 8, 1, 0xFFFFFFFF);
        const auto pixels = Read();
        for (int x = 0; x < 8; ++x) {
            // Position (x + 1/2) / 8 * 2 - 1/2 in 1/256 steps, clamped at both ends.
            const auto f = static_cast<std::int64_t>(std::floor(((x + 0.5) / 4.0 - 0.5) * 256.0 + 0.5));
            // A position left of the first texel centre is negative: x = 0 gives f = -96, whose
            // shifted value is -1, and both indices clamp to 0. At x = 7, f is 352 and both clamp
            // to 1.
            const std::int64_t i0 = std::clamp<std::int64_t>(f >> 8, 0, 1),
                               i1 = std::clamp<std::int64_t>((f >> 8) + 1, 0, 1);
            // The mask also gives a fraction for clamped positions, but there both texels are the
            // same and the weights add up to 256, so it has no effect.
            const std::uint32_t frac = static_cast<std::uint32_t>(f & 255);
            std::uint32_t expected = 0;
            for (int sh = 0; sh < 32; sh += 8) {
                // For x = 3, f is 96. Red mixes 16 and 240 as (16 * 160 + 240 * 96) / 256 = 100.
                const std::uint32_t a = (texels[i0] >> sh) & 255, b = (texels[i1] >> sh) & 255;
                // Scaling by 256 and shifting by 16 divides by 256 in total; the 32768 added
                // before rounds to nearest. The largest term, 255 * 65536 + 32768, still fits 32
                // bits.
                expected |= (((a * (256 - frac) + b * frac) * 256 + 32768) >> 16) << sh;
            }
            EXPECT_EQ(At(pixels, x, 0), expected) << "blend " << blend << " x " << x;
        }
    }
}

// Goes through three rejection tests in turn on one device, and switches the alpha and depth tests
// off again before the next part.
TEST_F(RasterTest, AlphaTestDepthTestAndCulling) {
    DiffuseOnly();
    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    // The comparison is strict: alpha 0x80 equals the reference and fails, 0x81 passes. The two
    // quads fill the left and right halves to show both outcomes.
    m_device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    m_device->SetRenderState(D3DRS_ALPHAREF, 0x80);
    Clear(0xFF000000);
    Quad(0, 0, 4, 8, 0x80FFFFFF);
    Quad(4, 0, 8, 8, 0x81FFFFFF);
    auto pixels = Read();
    EXPECT_EQ(At(pixels, 1, 1), 0xFF000000u);
    EXPECT_EQ(At(pixels, 5, 1), 0xFFFFFFFFu);
    m_device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);

    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // The depth buffer starts at 1, the far end, so the first quad passes whatever depth in the
    // range it has.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    // Draws a quad over the whole target at one depth. The transformed z goes straight to the
    // depth test, which is how a value past 1 can be tried.
    auto quadAt = [&](float z, D3DCOLOR c) {
        const std::vector<TlVertex> q = {{-0.5f, -0.5f, z, 1, c, 0, 0},
                                         {7.5f, -0.5f, z, 1, c, 0, 0},
                                         {-0.5f, 7.5f, z, 1, c, 0, 0},
                                         {7.5f, 7.5f, z, 1, c, 0, 0}};
        Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
    };
    quadAt(0.3f, 0xFF00FF00);
    quadAt(0.6f, 0xFFFF0000); // behind: hidden
    quadAt(1.7f, 0xFF0000FF); // depth clamped to 1: behind too
    pixels = Read();
    EXPECT_EQ(At(pixels, 3, 3), 0xFF00FF00u);
    // Also proves that the hidden quads left the depth alone: 0.6 is greater than the stored 0.3.
    // Had either of them written its depth of 0.6 or 1, this draw would fail.
    m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    quadAt(0.6f, 0xFFFF0000);
    pixels = Read();
    EXPECT_EQ(At(pixels, 3, 3), 0xFFFF0000u);
    m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);

    // Counter-clockwise on screen: culled by the default CCW mode.
    const std::vector<TlVertex> ccw = {
        {0, 0, 0, 1, 0xFFFFFF00, 0, 0}, {0, 8, 0, 1, 0xFFFFFF00, 0, 0}, {8, 0, 0, 1, 0xFFFFFF00, 0, 0}};
    Clear(0xFF000000);
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    Draw(D3DPT_TRIANGLELIST, 1, ccw, kTlFvf);
    EXPECT_EQ(At(Read(), 1, 1), 0xFF000000u);
    // Reversing the mode must let the same triangle through, which shows that the black result
    // before came from culling and not from a triangle that missed the pixel.
    m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    Draw(D3DPT_TRIANGLELIST, 1, ccw, kTlFvf);
    EXPECT_EQ(At(Read(), 1, 1), 0xFFFFFF00u);
}

// The members follow the order Direct3D fixes for D3DFVF_XYZ and D3DFVF_NORMAL, 24 bytes in all.
// Reordering them would feed normals in as positions.
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
};

// Lights triangles from a material and checks the channels. The vertices hold no colour, so the
// result comes from material, light and ambient alone.
TEST_F(RasterTest, DirectionalAndPointLights) {
    m_device->SetRenderState(D3DRS_LIGHTING, 1);
    D3DMATERIAL9 m{};
    m.Diffuse = {0.4f, 0.25f, 1.0f, 1.0f};
    // Ambient reflection is in red only, so raising the ambient light later must change red and
    // leave green as it was.
    m.Ambient = {1.0f, 0.0f, 0.0f, 1.0f};
    m_device->SetMaterial(&m);
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    m_device->SetLight(0, &l);
    m_device->LightEnable(0, 1);
    // The triangle reaches past the view to 3 and -3, so it covers the whole viewport. The normals
    // face against the light's direction, giving a cosine of 1.
    const std::vector<LitVertex> tri = {{-1, 1, 0.5f, 0, 0, -1}, {3, 1, 0.5f, 0, 0, -1}, {-1, -3, 0.5f, 0, 0, -1}};
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_NORMAL);
    auto pixels = Read();
    EXPECT_EQ(At(pixels, 4, 4) & 0xFFFFFF, 0x6640FFu); // 102, 64, 255
    m_device->SetRenderState(D3DRS_AMBIENT, 0x00404040);
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_NORMAL);
    pixels = Read();
    // Red is 102 from the light plus 64 from the ambient colour, 166. Green stays at 0.25 * 255 =
    // 63.75, rounded to 64.
    EXPECT_EQ(R(At(pixels, 4, 4)), 166u);
    EXPECT_EQ(G(At(pixels, 4, 4)), 64u);
    // A light from behind adds nothing.
    m_device->SetRenderState(D3DRS_AMBIENT, 0);
    // Now the light travels the same way the normals point. The cosine is -1 and has to be clamped
    // to 0, not subtracted.
    l.Direction = {0, 0, -1};
    m_device->SetLight(0, &l);
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_NORMAL);
    EXPECT_EQ(At(Read(), 4, 4) & 0xFFFFFF, 0u);
    // A point light 2 in front of a small triangle, attenuation 1 / (1 + 1.5 d): a quarter of white.
    m.Diffuse = {1, 1, 1, 1};
    m_device->SetMaterial(&m);
    D3DLIGHT9 p{};
    p.Type = D3DLIGHT_POINT;
    p.Diffuse = {1, 1, 1, 1};
    // The light is at z = -1.5 and the triangle at 0.5, a distance of 2 along the view: 1 / (1 +
    // 1.5 * 2) is the quarter.
    p.Position = {-0.875f, 0.875f, -1.5f};
    p.Range = 100;
    p.Attenuation0 = 1;
    p.Attenuation1 = 1.5f;
    m_device->SetLight(0, &p);
    // Vertices about pixel (0, 0), whose centre is at (-0.875, 0.875).
    const std::vector<LitVertex> cover = {
        {-1.2f, 1.2f, 0.5f, 0, 0, -1}, {-0.6f, 1.2f, 0.5f, 0, 0, -1}, {-1.2f, 0.6f, 0.5f, 0, 0, -1}};
    Draw(D3DPT_TRIANGLELIST, 1, cover, D3DFVF_XYZ | D3DFVF_NORMAL);
    pixels = Read();
    // Each vertex is a little more than 2 away and slightly off axis: just under 64.
    const std::uint32_t v = R(At(pixels, 0, 0));
    // The vertex furthest off axis is about 2.05 away and gives roughly 61, so the bounds leave a
    // margin on both sides.
    EXPECT_GE(v, 56u);
    EXPECT_LE(v, 64u);
    // Out of range: unlit.
    p.Range = 1;
    // The triangle is 2 away, twice the new range, so the light has to be dropped altogether
    // instead of fading.
    m_device->SetLight(0, &p);
    Draw(D3DPT_TRIANGLELIST, 1, cover, D3DFVF_XYZ | D3DFVF_NORMAL);
    EXPECT_EQ(R(At(Read(), 0, 0)), 0u);
}

// Normals go through the inverse transpose of the world-view matrix, so a
// mesh scaled unevenly keeps them at right angles to its surface: a normal
// leaning 45 degrees towards +x under a world stretched 4 times along x now
// leans only 14 degrees, facing the light along the view almost fully.
TEST_F(RasterTest, NormalsFollowTheInverseTransposeOfAStretchedWorld) {
    m_device->SetRenderState(D3DRS_LIGHTING, 1);
    // The inverse transpose shortens the normal to about 0.73. Without scaling it back to unit
    // length the light would give about 180 instead of 247.
    m_device->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    D3DMATERIAL9 m{};
    m.Diffuse = {1, 1, 1, 1};
    m_device->SetMaterial(&m);
    D3DLIGHT9 l{};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {1, 1, 1, 1};
    l.Direction = {0, 0, 1};
    m_device->SetLight(0, &l);
    m_device->LightEnable(0, 1);
    D3DMATRIX world{};
    // Stretches x only. Multiplying the normal by this matrix itself would lean it further towards
    // +x, with a cosine of 0.243 and a red of about 62, far outside the accepted range.
    world.m[0][0] = 4;
    world.m[1][1] = world.m[2][2] = world.m[3][3] = 1;
    m_device->SetTransform(D3DTS_WORLD, &world);
    // This is one over the square root of 2, which makes (k, 0, -k) a unit vector at 45 degrees.
    const float k = 0.70710678f;
    const std::vector<LitVertex> tri = {{-1, 1, 0.5f, k, 0, -k}, {3, 1, 0.5f, k, 0, -k}, {-1, -3, 0.5f, k, 0, -k}};
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_NORMAL);
    // (0.25, 0, -1) normalised faces (0, 0, -1) by 0.970: 247 of 255.
    const std::uint32_t v = R(At(Read(), 4, 4));
    EXPECT_GE(v, 246u);
    EXPECT_LE(v, 248u);
}

// Matches the layout of D3DFVF_XYZ and D3DFVF_DIFFUSE: position first, then the packed colour, 16
// bytes.
struct ColourVertex {
    float x, y, z;
    D3DCOLOR color;
};

// The fog colour is black, so the pixel is the fog factor times white and can be read directly as
// the factor.
TEST_F(RasterTest, VertexFogOnTransformedVerticesOnly) {
    DiffuseOnly();
    m_device->SetRenderState(D3DRS_FOGENABLE, 1);
    m_device->SetRenderState(D3DRS_FOGCOLOR, 0x00000000);
    m_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    m_device->SetRenderState(D3DRS_FOGSTART, F(0.0f));
    m_device->SetRenderState(D3DRS_FOGEND, F(1.0f));
    const std::vector<ColourVertex> tri = {
        {-1, 1, 0.25f, 0xFFFFFFFF}, {3, 1, 0.25f, 0xFFFFFFFF}, {-1, -3, 0.25f, 0xFFFFFFFF}};
    // The linear factor is (end - z) / (end - start) = (1 - 0.25) / 1 = 0.75, and 0.75 * 255 =
    // 191.25 gives 191.
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(R(At(Read(), 4, 4)), 191u); // 0.75 of white
    m_device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_EXP);
    m_device->SetRenderState(D3DRS_FOGDENSITY, F(1.0f));
    const std::vector<ColourVertex> half = {
        {-1, 1, 0.5f, 0xFFFFFFFF}, {3, 1, 0.5f, 0xFFFFFFFF}, {-1, -3, 0.5f, 0xFFFFFFFF}};
    // The exponential factor at z = 0.5 with density 1 is 0.6065, and times 255 that is 154.7,
    // which rounds to 155.
    Draw(D3DPT_TRIANGLELIST, 1, half, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(R(At(Read(), 4, 4)), 155u); // exp(-0.5)
    // A 2D quad stays clear of the fog.
    Quad(0, 0, 8, 8, 0xFFFFFFFF);
    // Fog is still enabled here with the exponential mode set, so full white shows that
    // pretransformed vertices skip the fog computed from depth.
    EXPECT_EQ(At(Read(), 4, 4), 0xFFFFFFFFu);
}

// The triangles have one vertex beyond a clip plane. The part inside must be kept and the rest cut
// along the plane, not dropped or drawn whole.
TEST_F(RasterTest, TriangleThroughTheNearPlaneIsClipped) {
    DiffuseOnly();
    Clear(0xFF000000);
    // z runs from 0.5 at the bottom edge to -1 at the apex: z = 0 at screen y = 5.33.
    const std::vector<ColourVertex> tri = {
        {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}, {0, 1, -1.0f, 0xFFFFFFFF}};
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const auto pixels = Read();
    EXPECT_EQ(At(pixels, 4, 7), 0xFFFFFFFFu);
    EXPECT_EQ(At(pixels, 4, 6), 0xFFFFFFFFu);
    // Row 5 has its centre at y = 5, above the cut at 5.33, so it is the first row left black; row
    // 6 is the last one filled.
    EXPECT_EQ(At(pixels, 4, 5), 0xFF000000u);
    EXPECT_EQ(At(pixels, 4, 2), 0xFF000000u);
    // And through the far plane (z above w).
    Clear(0xFF000000);
    // Here z climbs from 0.5 to 2 over the height of the triangle, so only its apex is beyond the
    // far plane.
    const std::vector<ColourVertex> far = {
        {-1, -1, 0.5f, 0xFFFFFFFF}, {1, -1, 0.5f, 0xFFFFFFFF}, {0, 1, 2.0f, 0xFFFFFFFF}};
    Draw(D3DPT_TRIANGLELIST, 1, far, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    const auto p2 = Read();
    // z = 1 at a third of the way up: screen y = 8 - 8/3 = 5.33.
    EXPECT_EQ(At(p2, 4, 6), 0xFFFFFFFFu);
    EXPECT_EQ(At(p2, 4, 5), 0xFF000000u);
}

// Gathers one vertex from two buffers by a declaration, then checks what happens when one stream
// runs out.
TEST_F(RasterTest, DeclarationsReadTwoStreams) {
    DiffuseOnly();
    Clear(0xFF000000);
    // Positions in stream 0, colours in stream 1.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {1, 4, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END};
    ComPtr<IDirect3DVertexDeclaration9> decl;
    ASSERT_EQ(m_device->CreateVertexDeclaration(elements, decl.ReleaseAndGetAddressOf()), D3D_OK);
    const float positions[] = {-1, 1, 0.5f, 3, 1, 0.5f, -1, -3, 0.5f};
    // The colour is the second word of each 8-byte entry. Reading at offset 0 would pick up the
    // zeros and show black.
    const std::uint32_t colours[] = {0, 0xFF20A040, 0, 0xFF20A040, 0, 0xFF20A040}; // stride 8, offset 4
    ComPtr<IDirect3DVertexBuffer9> vb0, vb1;
    m_device->CreateVertexBuffer(sizeof positions, 0, 0, D3DPOOL_DEFAULT, vb0.ReleaseAndGetAddressOf(), nullptr);
    m_device->CreateVertexBuffer(sizeof colours, 0, 0, D3DPOOL_DEFAULT, vb1.ReleaseAndGetAddressOf(), nullptr);
    void* p = nullptr;
    vb0->Lock(0, 0, &p, 0);
    std::memcpy(p, positions, sizeof positions);
    vb0->Unlock();
    vb1->Lock(0, 0, &p, 0);
    std::memcpy(p, colours, sizeof colours);
    vb1->Unlock();
    ASSERT_EQ(m_device->SetVertexDeclaration(decl.Get()), D3D_OK);
    // Starts at 1 so that a 0 afterwards proves GetFVF wrote it: setting a declaration has to
    // clear the vertex format.
    DWORD fvf = 1;
    m_device->GetFVF(&fvf);
    EXPECT_EQ(fvf, 0u);
    // The strides are those of the arrays: three floats of position make 12 bytes, two words make
    // 8.
    m_device->SetStreamSource(0, vb0.Get(), 0, 12);
    m_device->SetStreamSource(1, vb1.Get(), 0, 8);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    // A stream too short for the vertices drops the primitive.
    m_device->SetStreamSource(1, vb1.Get(), 8, 8);
    // With an offset of 8 the 24-byte buffer holds two entries where three are needed. The call
    // still reports success; the triangle is left out.
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    EXPECT_EQ(At(Read(), 4, 4), 0xFF20A040u);
    ComPtr<IDirect3DVertexDeclaration9> back;
    m_device->GetVertexDeclaration(back.ReleaseAndGetAddressOf());
    EXPECT_EQ(back.Get(), decl.Get());
    // Direct3D 9 has sixteen streams, 0 to 15, so 16 is the first number refused.
    EXPECT_EQ(m_device->SetStreamSource(16, vb0.Get(), 0, 12), D3DERR_INVALIDCALL);
}

// Separates two outcomes: a bad vertex index drops its triangle while the call succeeds, and a
// read past the end of the index buffer fails the call.
TEST_F(RasterTest, OutOfRangeIndicesDropTheirPrimitive) {
    DiffuseOnly();
    Clear(0xFF000000);
    const std::vector<TlVertex> v = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                     {7.5f, 7.5f, 0, 1, 0xFFFFFFFF, 0, 0}};
    ComPtr<IDirect3DVertexBuffer9> vb;
    m_device->CreateVertexBuffer(static_cast<UINT>(v.size() * sizeof(TlVertex)), 0, kTlFvf, D3DPOOL_DEFAULT,
                                 vb.ReleaseAndGetAddressOf(), nullptr);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size() * sizeof(TlVertex));
    vb->Unlock();
    // Three triangles of three indices. The second and third use vertex 3 at the lower right, so
    // any pixel drawn there means a triangle was not dropped.
    const std::uint16_t indices[] = {0, 1, 2, 1, 3, 9, 3, 2, 1};
    ComPtr<IDirect3DIndexBuffer9> ib;
    m_device->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, ib.ReleaseAndGetAddressOf(),
                                nullptr);
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, indices, sizeof indices);
    ib->Unlock();
    m_device->SetFVF(kTlFvf);
    m_device->SetStreamSource(0, vb.Get(), 0, sizeof(TlVertex));
    m_device->SetIndices(ib.Get());
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // The middle triangle names vertex 9 of 4; the first draws, the last names 3 outside minIndex..+3.
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    // Starts at index 6 with a vertex count of 3, which allows vertices 0 to 2. Vertex 3 exists in
    // the buffer but is outside that range.
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 6, 1), D3D_OK);
    // A base vertex past the stream drops everything; too many indices are refused.
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 100, 0, 4, 0, 1), D3D_OK);
    // Two triangles from index 6 would need indices 6 to 11, but the buffer holds nine.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 6, 2), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const auto pixels = Read();
    EXPECT_EQ(At(pixels, 0, 0), 0xFFFFFFFFu);
    // This pixel and (3, 4) lie inside the triangle of vertices 1, 2 and 3, so black shows that
    // the dropped triangles left no trace.
    EXPECT_EQ(At(pixels, 6, 6), 0xFF000000u);
    EXPECT_EQ(At(pixels, 3, 4), 0xFF000000u);
}

// Checks which pixels points and lines light, and counts the lit ones so that a stray pixel also
// fails.
TEST_F(RasterTest, LinesAndPoints) {
    DiffuseOnly();
    Clear(0xFF000000);
    // Positions round to the nearest pixel with halves going up: (2.4, 3.6) becomes (2, 4) and
    // (6.49, 0.5) becomes (6, 1).
    const std::vector<TlVertex> points = {{2.4f, 3.6f, 0, 1, 0xFFFF0000, 0, 0}, {6.49f, 0.5f, 0, 1, 0xFF00FF00, 0, 0}};
    Draw(D3DPT_POINTLIST, 2, points, kTlFvf);
    auto pixels = Read();
    EXPECT_EQ(At(pixels, 2, 4), 0xFFFF0000u);
    EXPECT_EQ(At(pixels, 6, 1), 0xFF00FF00u);
    int lit = 0;
    for (auto c : pixels)
        lit += c != 0xFF000000u;
    EXPECT_EQ(lit, 2);

    Clear(0xFF000000);
    const std::vector<TlVertex> line = {{1, 1, 0, 1, 0xFFFFFFFF, 0, 0}, {5, 3, 0, 1, 0xFFFFFFFF, 0, 0}};
    Draw(D3DPT_LINELIST, 1, line, kTlFvf);
    pixels = Read();
    // One pixel per step of x, the last one included.
    const int ys[] = {1, 2, 2, 3, 3}; // y = 1 + (x - 1) / 2 rounded half up
    for (int x = 1; x <= 5; ++x)
        EXPECT_EQ(At(pixels, x, ys[x - 1]), 0xFFFFFFFFu) << x;
    lit = 0;
    for (auto c : pixels)
        lit += c != 0xFF000000u;
    EXPECT_EQ(lit, 5);
    // With this state at 0 the end point at (5, 3) has to be left out, so that joined lines do not
    // draw their shared pixel twice.
    m_device->SetRenderState(D3DRS_LASTPIXEL, 0);
    Clear(0xFF000000);
    Draw(D3DPT_LINELIST, 1, line, kTlFvf);
    EXPECT_EQ(At(Read(), 5, 3), 0xFF000000u);
}

// Uploads one texel per format as raw bytes and checks how it expands to 8 bits per channel.
TEST_F(RasterTest, TextureFormatsSample) {
    TextureOnly();
    struct Case {
        D3DFORMAT format;
        // The bytes are in memory order, low byte first: 0x1F, 0xF8 is the word 0xF81F. Narrow
        // channels must reach the full range, so a 4-bit alpha of 8 becomes 0x88. Formats with
        // smaller texels leave the tail at zero.
        std::uint8_t bytes[4];
        std::uint32_t expected;
    };
    const Case cases[] = {
        {D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FF},   // r 31, g 0, b 31
        {D3DFMT_A4R4G4B4, {0x0F, 0x8F}, 0x88FF00FF}, // a 8, r 15, g 0, b 15
        {D3DFMT_A8, {0x40}, 0x40000000},
        {D3DFMT_X8R8G8B8, {0x01, 0x02, 0x03, 0x00}, 0xFF030201},
        {D3DFMT_A2R10G10B10, {0xFF, 0x03, 0x00, 0xC0}, 0xFF0000FF}, // a 3, b 1023
    };
    ComPtr<IDirect3DSurface9> rt;
    m_device->CreateRenderTarget(2, 2, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, rt.ReleaseAndGetAddressOf(),
                                 nullptr);
    // The target stores alpha, so the alpha of the A4R4G4B4 and A8 texels can be read back.
    m_device->SetRenderTarget(0, rt.Get());
    for (const Case& c : cases) {
        ComPtr<IDirect3DTexture9> sys, tex;
        ASSERT_EQ(
            m_device->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_SYSTEMMEM, sys.ReleaseAndGetAddressOf(), nullptr),
            D3D_OK);
        ASSERT_EQ(m_device->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_DEFAULT, tex.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT lr{};
        sys->LockRect(0, &lr, nullptr, 0);
        // Copies at most one row pitch. A texel of one or two bytes may have a pitch below 4, and
        // a fixed copy of 4 bytes would then run past the row.
        std::memcpy(lr.pBits, c.bytes, 4 > lr.Pitch ? lr.Pitch : 4);
        sys->UnlockRect(0);
        ComPtr<IDirect3DSurface9> s, d;
        sys->GetSurfaceLevel(0, s.ReleaseAndGetAddressOf());
        tex->GetSurfaceLevel(0, d.ReleaseAndGetAddressOf());
        // Default-pool textures cannot be locked directly in Direct3D 9, so the bytes go in
        // through the system-memory copy.
        ASSERT_EQ(m_device->UpdateSurface(s.Get(), nullptr, d.Get(), nullptr), D3D_OK);
        m_device->SetTexture(0, tex.Get());
        Quad(0, 0, 2, 2, 0xFFFFFFFF);
        EXPECT_EQ(At(Read(), 1, 1), c.expected) << c.format;
    }
}

// Renders one random scene with 1, 8 and 3 workers and demands identical images. The triangles
// overlap, so the result also depends on the workers keeping the order of drawing.
TEST_F(RasterTest, OneAndEightWorkersGiveTheSameBits) {
    D3DPRESENT_PARAMETERS p = Windowed(97, 61);
    // The texture is created after this because resources belong to the device that made them.
    MakeDevice(p);
    auto tex = MakeTexture(4, 4, Checker4x4());
    auto render = [&](std::uint32_t workers) {
        gfx::SetWorkerCount(workers);
        m_device->SetTexture(0, tex.Get());
        m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        Clear(0xFF000000);
        // The generator is seeded afresh in each run, so the runs draw the same triangles; one
        // shared generator would give each run another scene.
        std::mt19937 rng(7);
        // Positions reach 20 pixels beyond the target on each side and the texture coordinates
        // leave 0 to 1, so clipping and wrapping are part of the comparison.
        std::uniform_real_distribution<float> x(-20, 117), y(-20, 81), uv(-1, 2);
        std::vector<TlVertex> v;
        for (int i = 0; i < 60 * 3; ++i)
            v.push_back(
                {x(rng), y(rng), 0, 1, 0x80000000u | static_cast<std::uint32_t>(rng() & 0xFFFFFF), uv(rng), uv(rng)});
        Draw(D3DPT_TRIANGLELIST, 60, v, kTlFvf);
        const std::vector<TlVertex> line = {{0, 0, 0, 1, 0xFFFFFFFF, 0, 0}, {96, 60, 0, 1, 0xFFFFFFFF, 1, 1}};
        Draw(D3DPT_LINELIST, 1, line, kTlFvf);
        return Read();
    };
    const auto one = render(1);
    const auto eight = render(8);
    const auto three = render(3);
    EXPECT_TRUE(one == eight);
    EXPECT_TRUE(one == three);
    // Guards against equal but empty images: more than 1000 of the 97 * 61 = 5917 pixels have to
    // be lit.
    int lit = 0;
    for (auto c : one)
        lit += c != 0xFF000000u;
    EXPECT_GT(lit, 1000);
}

// Clears, copies and the present of a surface larger than a worker's share
// run in bands: one worker and three give the same pixels, depth included.
TEST_F(RasterTest, WholeSurfacePassesGiveTheSameBitsOnManyWorkers) {
    constexpr UINT kWidth = 320, kHeight = 240;
    MakeDevice(Windowed(kWidth, kHeight, true));
    ComPtr<IDirect3DSurface9> sys, back;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    sys.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(sys->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kHeight; ++y)
        for (UINT x = 0; x < kWidth; ++x) {
            // The shift binds tighter than the OR, so the product is moved down by 8 bits first
            // and the alpha byte is then set to 0xFF. The multiplication makes neighbouring pixels
            // differ, so a copy that is off by a row or column shows.
            const std::uint32_t c = 0xFF000000u | (x * 7 + y * 131) * 2654435761u >> 8;
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
        }
    sys->UnlockRect();
    m_device->GetRenderTarget(0, back.ReleaseAndGetAddressOf());
    auto render = [&](std::uint32_t workers) {
        gfx::SetWorkerCount(workers);
        platform::window::headless::Reset();
        DiffuseOnly();
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        // The right and bottom edges are exclusive: (300, 228) is the last pixel inside, (301,
        // 228) the first outside.
        const D3DRECT inner{13, 7, 301, 229};
        // Writes the nearer depth of 0.25, which rejects the quad at 0.5 inside this rectangle.
        // Colour and depth must be cleared over the same area for the picture to come out right.
        EXPECT_EQ(m_device->Clear(1, &inner, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 0.25f, 0), D3D_OK);
        // At depth 0.5 the quad shows only where the first clear's depth stayed.
        const std::vector<TlVertex> q = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                                         {kWidth - 0.5f, -0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                                         {-0.5f, kHeight - 0.5f, 0.5f, 1, 0xFFFF0000, 0, 0},
                                         {kWidth - 0.5f, kHeight - 0.5f, 0.5f, 1, 0xFFFF0000, 0, 0}};
        Draw(D3DPT_TRIANGLESTRIP, 2, q, kTlFvf);
        // The source is 280 by 200 pixels, so at (31, 27) it covers columns 31 to 310 and rows 27
        // to 226 of the back buffer.
        const RECT from{3, 2, 283, 202};
        const POINT to{31, 27};
        EXPECT_EQ(m_device->UpdateSurface(sys.Get(), &from, back.Get(), &to), D3D_OK);
        EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        const auto pixels = Read();
        // Present must have delivered the same pixels that the back buffer holds.
        EXPECT_EQ(platform::window::headless::LastFrame().pixels, pixels) << workers;
        return pixels;
    };
    const auto one = render(1);
    const auto three = render(3);
    EXPECT_TRUE(one == three);
    // The three pixels tell the passes apart: outside the inner rectangle the quad shows, and
    // (300, 228), just below the copied area, keeps the colour of the second clear.
    EXPECT_EQ(At(one, 5, 5), 0xFFFF0000u);
    EXPECT_EQ(At(one, 300, 228), 0xFF336699u);
    EXPECT_EQ(At(one, 301, 228), 0xFFFF0000u);
    D3DLOCKED_RECT read{};
    ASSERT_EQ(sys->LockRect(&read, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The first two points are opposite corners of the copied area, where a wrong size or offset
    // shows first.
    for (const POINT p : {POINT{31, 27}, POINT{310, 226}, POINT{150, 100}}) {
        std::uint32_t expected = 0;
        // Maps back to the source by undoing the copy's offsets: (310, 226) comes from (282, 201),
        // the last pixel of the source rectangle.
        std::memcpy(&expected,
                    static_cast<const std::uint8_t*>(read.pBits) + (p.y - 27 + 2) * read.Pitch + (p.x - 31 + 3) * 4, 4);
        EXPECT_EQ(At(one, static_cast<UINT>(p.x), static_cast<UINT>(p.y)), expected) << p.x << "," << p.y;
    }
    sys->UnlockRect();
}

// Draws into a texture and samples it within one scene. The second draw must see the finished
// first one although several workers share the work.
TEST_F(RasterTest, RenderToATextureAndSampleItInOneScene) {
    gfx::SetWorkerCount(4);
    ComPtr<IDirect3DTexture9> target;
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      target.ReleaseAndGetAddressOf(), nullptr),
              D3D_OK);
    ComPtr<IDirect3DSurface9> level, back;
    target->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    m_device->GetRenderTarget(0, back.ReleaseAndGetAddressOf());
    ComPtr<IDirect3DVertexBuffer9> vb;
    m_device->CreateVertexBuffer(8 * sizeof(TlVertex), 0, kTlFvf, D3DPOOL_DEFAULT, vb.ReleaseAndGetAddressOf(),
                                 nullptr);
    // Vertices 0 to 3 are a red quad for the texture and 4 to 7 a white one for the back buffer.
    // As the second is drawn with the texture only, red on the back buffer can come only from the
    // first draw.
    const std::vector<TlVertex> v = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0}, {7.5f, -0.5f, 0, 1, 0xFFFF0000, 1, 0},
                                     {-0.5f, 7.5f, 0, 1, 0xFFFF0000, 0, 1},  {7.5f, 7.5f, 0, 1, 0xFFFF0000, 1, 1},
                                     {-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0}, {7.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                                     {-0.5f, 7.5f, 0, 1, 0xFFFFFFFF, 0, 1},  {7.5f, 7.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size() * sizeof(TlVertex));
    vb->Unlock();
    m_device->SetFVF(kTlFvf);
    m_device->SetStreamSource(0, vb.Get(), 0, sizeof(TlVertex));
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Red into the texture, then the texture onto the back buffer, then red over the texture again.
    DiffuseOnly();
    m_device->SetRenderTarget(0, level.Get());
    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    // The target is switched away from the texture before it is bound for sampling, so it is not
    // read and written in the same draw.
    m_device->SetRenderTarget(0, back.Get());
    TextureOnly();
    m_device->SetTexture(0, target.Get());
    m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2);
    m_device->SetTexture(0, nullptr);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    const auto pixels = Read();
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            ASSERT_EQ(At(pixels, x, y), 0xFFFF0000u) << x << "," << y;
}

// Shades four pixels at a time: red is constant and green is taken from the texture, so a green
// texture yields yellow and proves that the sampler was reached. One pixel per quad is killed, and
// the calls are counted for the test to read.
class RedStage final : public gfx::IPixelStage {
public:
    void ShadeQuad(const gfx::PixelQuad& quad, const gfx::IQuadSampler& sampler, gfx::PixelQuadResult& r) override {
        gfx::Float4 coords[4], texels[4];
        for (int i = 0; i < 4; ++i)
            coords[i] = quad.texcoord[0][i];
        // The four coordinates go to the sampler in one call, and the four texels come back in the
        // same order as the pixels.
        sampler.SampleQuad(0, coords, texels);
        for (int i = 0; i < 4; ++i)
            r.color[i] = {1.0f, texels[i].y, 0.0f, 1.0f};
        r.killMask = 1; // the top-left pixel of every quad
        ++m_quads;
    }
    std::uint32_t ModelMajor() const override { return 2; }
    int m_quads = 0;
};

// Finds the position by its usage instead of a fixed slot, moves it by 1 in clip space, which is
// half the viewport, and puts blue in place of the vertex colour.
class ShiftStage final : public gfx::IVertexStage {
public:
    void Run(const gfx::VertexInput& in, gfx::VertexOutput& out) override {
        for (std::uint32_t i = 0; i < in.count; ++i)
            if (in.usage[i] == D3DDECLUSAGE_POSITION)
                out.position = {in.value[i].x + 1.0f, in.value[i].y, in.value[i].z, 1.0f};
        out.color[0] = {0, 0, 1, 1};
    }
};

// Installs a C++ pixel stage, removes it, then installs a vertex stage, and checks that each takes
// over its part of the pipeline.
TEST_F(RasterTest, ProgrammableSeams) {
    // The test keeps its own shared pointer so that it can read the call count after drawing.
    auto stage = std::make_shared<RedStage>();
    ASSERT_TRUE(gfx::SetPixelStage(m_device.Get(), stage));
    auto tex = MakeTexture(1, 1, {0xFF00FF00});
    m_device->SetTexture(0, tex.Get());
    Clear(0xFF000000);
    Quad(0, 0, 8, 8, 0xFFFFFFFF);
    auto pixels = Read();
    // 16 quads, and the 4 on the shared diagonal once more for the second triangle.
    EXPECT_EQ(stage->m_quads, 20);
    EXPECT_EQ(At(pixels, 0, 0), 0xFF000000u); // killed
    EXPECT_EQ(At(pixels, 1, 0), 0xFFFFFF00u);
    EXPECT_EQ(At(pixels, 3, 3), 0xFFFFFF00u);
    // The pixel stage has to go first, or the vertex stage's blue would never reach the target.
    gfx::SetPixelStage(m_device.Get(), nullptr);

    ASSERT_TRUE(gfx::SetVertexStage(m_device.Get(), std::make_shared<ShiftStage>()));
    DiffuseOnly();
    Clear(0xFF000000);
    // A triangle over the left half moves right by half the viewport.
    const std::vector<ColourVertex> tri = {
        {-1, 1, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}};
    Draw(D3DPT_TRIANGLELIST, 1, tri, D3DFVF_XYZ | D3DFVF_DIFFUSE);
    pixels = Read();
    // Blue rather than the vertices' white shows that the stage's colour was used, and its place
    // at x = 4 that the shift was applied.
    EXPECT_EQ(At(pixels, 4, 0), 0xFF0000FFu);
    EXPECT_EQ(At(pixels, 1, 0), 0xFF000000u);
}

} // namespace

namespace {

// Pretransformed positions that are not numbers or lie far beyond any
// surface: the triangles that use them draw nothing and cost nothing, and
// the others draw as usual (the sanitizer build sees an undefined
// conversion otherwise).
TEST_F(RasterTest, PositionsBeyondAnySurfaceDrawNothing) {
    // These values come from the library because no plain literal gives them. The finite ones in
    // the list are far too large for a pixel coordinate, yet are ordinary numbers that a check for
    // NaN and infinity alone would let through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float far[] = {nan, inf, -inf, 3e38f, -3e38f, 3e7f, -2e6f};
    DiffuseOnly();
    for (const float f : far) {
        for (const int at : {0, 1, 2}) {
            Clear(0xFF000000);
            // Puts the bad value in x only, in y only, then in both, with the other coordinate at
            // a harmless 2.
            const float x = at == 1 ? 2.0f : f, y = at == 0 ? 2.0f : f;
            const std::vector<TlVertex> bad = {{-0.5f, -0.5f, 0, 1, 0xFFFF0000, 0, 0},
                                               {x, y, 0, 1, 0xFFFF0000, 0, 0},
                                               {7.5f, 7.5f, 0, 1, 0xFFFF0000, 0, 0}};
            // Vertex 1 is the bad one, and it belongs to the triangle, to the line and to the
            // point list, so each of the three paths meets it.
            Draw(D3DPT_TRIANGLELIST, 1, bad, kTlFvf);
            Draw(D3DPT_LINELIST, 1, bad, kTlFvf);
            Draw(D3DPT_POINTLIST, 3, bad, kTlFvf);
            // Drawn last to show that the device still works. It also covers pixel (0, 0), where
            // the good point at (-0.5, -0.5) may land.
            Quad(0, 0, 2, 2, 0xFF00FF00);
            const auto pixels = Read();
            EXPECT_EQ(At(pixels, 0, 0), 0xFF00FF00u) << f << " " << at;
            EXPECT_EQ(At(pixels, 1, 1), 0xFF00FF00u) << f << " " << at;
            // The corner vertex at (7.5, 7.5) is next to this pixel; black means that neither the
            // dropped primitives nor that point reached it.
            EXPECT_EQ(At(pixels, 7, 7), 0xFF000000u) << f << " " << at;
        }
    }
}

} // namespace
