// CDrawContext's texture drawing on the headless device: screen quads of
// single and tiled textures read back pixel by pixel, several textures on
// one quad, the stage states undone after each draw, the kinds that may not
// be mixed, and vertex lists drawn with and without their index list.

#include <gtest/gtest.h>

#include <cstring>

#include "graphics/resources/quad_geometry.h"
#include "textured_draw_fixture.h"

namespace {

using platform::com::ComPtr;

// Every pixel different from its neighbours in all three channels.
std::vector<std::uint32_t> TexPattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint32_t> p;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.push_back(0xFF000000u | ((x * 7 + y * 3) & 0xFF) << 16 | (x & 0xFF) << 8 | (y & 0xFF));
    return p;
}

class DrawTexturesTest : public texdrawtest::TexturedDrawTest {
protected:
    DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
        DWORD value = 0;
        D3D()->GetTextureStageState(stage, type, &value);
        return value;
    }
    DWORD RenderState(D3DRENDERSTATETYPE type) {
        DWORD value = 0;
        D3D()->GetRenderState(type, &value);
        return value;
    }
};

TEST_F(DrawTexturesTest, TiledImageDrawnOneToOneEqualsTheImage) {
    // 512 fills its tiles exactly: the screen quad's texel offset reaches the
    // grid's far edge.
    for (const std::uint32_t size : {300u, 512u}) {
        SCOPED_TRACE(size);
        MakeDevice(size, size, size, size);
        const auto pattern = TexPattern(size, size);
        CTiledTexture* tiled = MakeTiledTexture(size, size, pattern);
        ASSERT_NE(tiled, nullptr);
        ASSERT_EQ(tiled->GetColumns(), 2u);
        ASSERT_EQ(tiled->GetRows(), 2u);
        BeginFrame(0xFF00FF00u);
        CTextureBase* list[] = {tiled};
        const RECT dest{0, 0, static_cast<LONG>(size), static_cast<LONG>(size)};
        ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
        const auto frame = EndFrame();
        ASSERT_EQ(frame.size(), pattern.size());
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < frame.size(); ++i) {
            if ((frame[i] & 0xFFFFFF) != (pattern[i] & 0xFFFFFF) && wrong++ < 8)
                ADD_FAILURE() << "pixel " << i % size << "," << i / size << " got " << std::hex << frame[i] << " want "
                              << pattern[i];
        }
        EXPECT_EQ(wrong, 0u);
        // The texture's own vertices are untouched by the screen quad.
        EXPECT_EQ(tiled->GetVertexBuffer().GetVertexCount(), 0u);
        tiled->Release();
    }
}

TEST_F(DrawTexturesTest, SingleTextureQuadCoversTheDestinationOnly) {
    MakeDevice(16, 16, 16, 16);
    const auto pattern = TexPattern(4, 4);
    CTexture* texture = MakeTexture(4, 4, pattern);
    CTextureBase* list[] = {texture};
    // The texture's own geometry, which the screen quad must leave alone.
    const Vertex2D a{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0}, b{2, 2, 0, 1, 0xFFFFFFFFu, 1, 1};
    ASSERT_TRUE(texture->BuildQuad2D(&a, &b, 0.0f, 0));
    CVertexBuffer& own = texture->GetVertexBuffer();
    own.SetCentre(1.0f, 2.0f, 3.0f);
    IDirect3DVertexBuffer9* ownBuffer = own.GetVertexBuffer();

    BeginFrame();
    const RECT dest{8, 4, 12, 8};
    ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    const auto frame = EndFrame();
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 8 && x < 12 && y >= 4 && y < 8;
            const std::uint32_t want = inside ? pattern[(y - 4) * 4 + (x - 8)] & 0xFFFFFF : 0;
            EXPECT_EQ(frame[y * 16 + x] & 0xFFFFFF, want) << x << "," << y;
        }
    EXPECT_EQ(own.GetVertexBuffer(), ownBuffer);
    EXPECT_EQ(own.GetVertexCount(), 4u);
    EXPECT_EQ(static_cast<const Vertex2D*>(own.GetVertex(3))->x, 2.0f);
    EXPECT_EQ(own.GetCentre()[2], 3.0f);
    texture->Release();
}

TEST_F(DrawTexturesTest, SeveralTexturesGetOneCoordinatePairEach) {
    MakeDevice(8, 8, 8, 8);
    CTexture* base = MakeSolidTexture(4, 4, 0xFFFF8040u);
    CTexture* second = MakeSolidTexture(4, 4, 0xFF808080u);
    CTexture* third = MakeSolidTexture(4, 4, 0xFF80FF80u);
    CTextureBase* list[] = {base, second, third};
    BeginFrame();
    const RECT dest{0, 0, 8, 8};
    ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 3, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    // Stages 1 and 2 modulate: FF8040 x 808080 x 80FF80.
    const auto frame = EndFrame();
    for (std::uint32_t pixel : frame)
        EXPECT_TRUE(drawtest::Near(pixel, 0x404010u, 2)) << std::hex << pixel;
    // The scratch quad lent to the texture was three pairs wide.
    EXPECT_EQ(base->GetVertexBuffer().GetVertexCount(), 0u);
    EXPECT_EQ(StageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
    ComPtr<IDirect3DBaseTexture9> bound;
    D3D()->GetTexture(2, bound.ReleaseAndGetAddressOf());
    EXPECT_EQ(bound.Get(), nullptr);

    // The geometry texture need not be the first; one drawn alone after
    // the wider one reuses the scratch block.
    BeginFrame();
    ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 2, 1, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    const auto again = EndFrame();
    EXPECT_EQ(again[0] & 0xFFFFFF, 0xFF8040u);

    // Past the stages the device has: refused.
    CTextureBase* many[9] = {base, base, base, base, base, base, base, base, base};
    BeginFrame();
    EXPECT_FALSE(Draw()->DrawTexturesInRect(many, 9, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    m_device->EndDraw();
    base->Release();
    second->Release();
    third->Release();
}

TEST_F(DrawTexturesTest, SelectArg1AlphaIsUndoneForTheNextTexture) {
    MakeDevice(8, 8, 8, 8);
    CTexture* selecting = MakeSolidTexture(2, 2, 0xFFFFFFFFu);
    CTexture* plain = MakeSolidTexture(2, 2, 0xFFFFFFFFu);
    selecting->GetRenderState().SetWord(kAlphaOpWord, D3DTOP_SELECTARG1);
    CTextureBase* first[] = {selecting};
    CTextureBase* next[] = {plain};
    const RECT left{0, 0, 4, 8}, right{4, 0, 8, 8};
    BeginFrame();
    // Half-transparent diffuse: ignored by SELECTARG1, halves MODULATE.
    ASSERT_TRUE(Draw()->DrawTexturesInRect(first, 1, 0, &left, nullptr, 0x80FFFFFFu, 0.0f, 0.0f));
    EXPECT_EQ(StageState(0, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_MODULATE));
    ASSERT_TRUE(Draw()->DrawTexturesInRect(next, 1, 0, &right, nullptr, 0x80FFFFFFu, 0.0f, 0.0f));
    const auto frame = EndFrame();
    EXPECT_EQ(frame[0] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_TRUE(drawtest::Near(frame[7], 0x808080u, 2)) << std::hex << frame[7];
    selecting->Release();
    plain->Release();
}

TEST_F(DrawTexturesTest, GeometryStateIsAppliedAndRestored) {
    MakeDevice(8, 8, 8, 8);
    CTexture* texture = MakeSolidTexture(2, 2, 0xFF404040u);
    CRenderState& state = texture->GetRenderState();
    state.SetWord(kSrcBlendWord, D3DBLEND_ONE);
    state.SetWord(kDestBlendWord, D3DBLEND_ONE);
    state.SetWord(kZEnableWord, 0);
    state.SetWord(kMagFilterWord, D3DTEXF_LINEAR);
    CTextureBase* list[] = {texture};
    const RECT dest{0, 0, 8, 8};
    BeginFrame(0xFF202020u);
    ASSERT_TRUE(Draw()->DrawTexturesInRect(list, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    const auto frame = EndFrame();
    // Additive: 20 + 40.
    EXPECT_TRUE(drawtest::Near(frame[9], 0x606060u, 1)) << std::hex << frame[9];
    EXPECT_EQ(RenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(RenderState(D3DRS_DESTBLEND), static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(RenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
    DWORD mag = 0;
    D3D()->GetSamplerState(0, D3DSAMP_MAGFILTER, &mag);
    EXPECT_EQ(mag, static_cast<DWORD>(D3DTEXF_POINT));
    texture->Release();
}

TEST_F(DrawTexturesTest, KindsMayNotBeMixedAndTheTiledPathAnswersFalse) {
    MakeDevice(8, 8, 8, 8);
    CTexture* single = MakeSolidTexture(2, 2, 0xFFFFFFFFu);
    CTiledTexture* tiled = MakeTiledTexture(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFFu));
    const RECT dest{0, 0, 8, 8};
    CTextureBase* mixed[] = {single, tiled};
    CTextureBase* reversed[] = {tiled, single};
    CTextureBase* missing[] = {single, nullptr};
    CTextureBase* tiledOnly[] = {tiled};
    CTextureBase* singleOnly[] = {single};

    // Not drawing: nothing is drawn, and the answer says so.
    ASSERT_TRUE(single->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    ASSERT_TRUE(tiled->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    EXPECT_FALSE(Draw()->DrawTextures(tiledOnly, 1, 0, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTextures(singleOnly, 1, 0, nullptr, 0, 0));

    BeginFrame();
    EXPECT_FALSE(Draw()->DrawTextures(mixed, 2, 0, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTextures(reversed, 2, 0, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTextures(missing, 2, 0, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTextures(nullptr, 1, 0, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTextures(singleOnly, 1, 1, nullptr, 0, 0));
    EXPECT_FALSE(Draw()->DrawTexturesInRect(mixed, 2, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    EXPECT_TRUE(Draw()->DrawTextures(tiledOnly, 1, 0, nullptr, 0, 0));
    // The walk starts past the indices: nothing drawn, false; a single
    // texture answers true for the same.
    EXPECT_FALSE(Draw()->DrawTextures(tiledOnly, 1, 0, nullptr, 6, 0));
    EXPECT_TRUE(Draw()->DrawTextures(singleOnly, 1, 0, nullptr, 6, 0));
    m_device->EndDraw();

    // A tiled texture without geometry draws nothing: false.
    CTiledTexture* empty = MakeTiledTexture(2, 2, std::vector<std::uint32_t>(4, 0xFFFFFFFFu));
    CTextureBase* emptyList[] = {empty};
    BeginFrame();
    EXPECT_FALSE(Draw()->DrawTextures(emptyList, 1, 0, nullptr, 0, 0));
    m_device->EndDraw();
    empty->Release();
    single->Release();
    tiled->Release();
}

TEST_F(DrawTexturesTest, VertexListsDrawWithoutTheirIndexList) {
    MakeDevice(8, 8, 8, 8);
    CTexture* texture = MakeSolidTexture(2, 2, 0xFF3060C0u);
    CVertexBuffer& vb = texture->GetVertexBuffer();
    // Two triangles over the left half, as a script builds them: vertices
    // only, not marked ready.
    const Vertex2D v[6] = {{0, 0, 0, 1, 0xFFFFFFFFu, 0, 0}, {4, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                           {0, 8, 0, 1, 0xFFFFFFFFu, 0, 1}, {4, 0, 0, 1, 0xFFFFFFFFu, 1, 0},
                           {4, 8, 0, 1, 0xFFFFFFFFu, 1, 1}, {0, 8, 0, 1, 0xFFFFFFFFu, 0, 1}};
    ASSERT_TRUE(vb.AllocVertices(kVertex2DFormat, 6, sizeof(Vertex2D)));
    std::memcpy(vb.GetVertex(0), v, sizeof v);
    ASSERT_TRUE(vb.CreateVertexBuffer());
    ASSERT_EQ(vb.GetGeometryReady(), 0u);
    CTextureBase* list[] = {texture};

    struct Case {
        const char* what;
        bool indices;     // a (degenerate) index list is there
        bool listEnabled; // and drawing goes through it
        bool leftDrawn;
    } cases[] = {
        {"no index buffer", false, true, true},
        {"index list off", true, false, true},
        {"index list on", true, true, false},
    };
    for (const Case& c : cases) {
        if (c.indices) {
            ASSERT_TRUE(vb.AllocIndices(6));
            ASSERT_TRUE(vb.CreateIndexBuffer());
        }
        vb.SetIndexListEnabled(c.listEnabled ? 1 : 0);
        BeginFrame();
        EXPECT_TRUE(Draw()->DrawTextures(list, 1, 0, nullptr, 0, 0)) << c.what;
        const auto frame = EndFrame();
        EXPECT_EQ(frame[8 * 3 + 1] & 0xFFFFFF, c.leftDrawn ? 0x3060C0u : 0u) << c.what;
        EXPECT_EQ(frame[8 * 3 + 6] & 0xFFFFFF, 0u) << c.what;
    }

    // The maximum draws the first triangle only (top-left corner), a start
    // past the vertices draws nothing and succeeds.
    vb.SetIndexListEnabled(0);
    BeginFrame();
    EXPECT_TRUE(Draw()->DrawTextures(list, 1, 0, nullptr, 0, 1));
    EXPECT_TRUE(Draw()->DrawTextures(list, 1, 0, nullptr, 6, 0));
    const auto frame = EndFrame();
    EXPECT_EQ(frame[0] & 0xFFFFFF, 0x3060C0u);
    EXPECT_EQ(frame[8 * 7 + 3] & 0xFFFFFF, 0u);
    texture->Release();
}

TEST_F(DrawTexturesTest, TransformMovesByTheCentre) {
    MakeDevice(64, 64, 64, 64);
    CTexture* texture = MakeSolidTexture(2, 2, 0xFFC08040u);
    // A square around the z axis half a unit behind the reference plane,
    // moved right by its centre.
    const Vertex3D a{-0.25f, 0.25f, 1.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
    const Vertex3D b{0.25f, -0.25f, 1.5f, 0, 0, -1, 0xFFFFFFFFu, 1, 1};
    ASSERT_TRUE(texture->BuildQuad3D(&a, &b, 0.0f, 0));
    texture->GetVertexBuffer().SetCentre(0.5f, 0.0f, 0.0f);
    CTextureBase* list[] = {texture};
    const D3DXMATRIX identity;
    BeginFrame();
    ASSERT_TRUE(Draw()->DrawTexturesWithTransform(list, 1, 0, &identity, 0, 0));
    const auto frame = EndFrame();
    // At z = 1.5 the screen shows x from -1.207 to 1.207: the square covers
    // columns 38 to 51.
    EXPECT_EQ(frame[32 * 64 + 48] & 0xFFFFFF, 0xC08040u);
    EXPECT_EQ(frame[32 * 64 + 32] & 0xFFFFFF, 0u);
    EXPECT_FALSE(Draw()->DrawTexturesWithTransform(list, 1, 1, nullptr, 0, 0));
    texture->Release();
}

} // namespace
