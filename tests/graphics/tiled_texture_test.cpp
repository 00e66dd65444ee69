// CTiledTexture on the headless device: the grid, the split upload, refusals,
// clones, tile numbers in the indices and the rebuild after a reset.

#include <gtest/gtest.h>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/tiled_texture.h"
#include "texture_fixture.h"

namespace {

using texturetest::TextureTest;

// Checks how a tiled texture spreads one image over a grid of tiles, mostly by reading texels back
// from single tiles. Pixels go into one staging surface first and reach the tiles through Update,
// so the upload tests fill, update, then compare; the two colours tell older content from newer.
// Textures belong to the factory made in SetUp, whose object count shows what is still alive. A
// reset has a fixed order: the factory's OnLostDevice, the device's Reset, then the factory's
// OnResetDevice, after which the tiles are rebuilt from the staging surface.
constexpr std::uint32_t kTileOld = 0xFF203040u;
constexpr std::uint32_t kTileNew = 0xFFC0B0A0u;

class TiledTextureTest : public TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        // Powers of two are required here, which is why a requested tile size of 100 ends up as
        // 128 in the grid test.
        MakeFactory([](auto& c) { c.pow2 = true; });
    }
    // The grid most tests share: 1000 / 256 rounds up to 4 columns and 300 / 256 to 2 rows, so 8
    // tiles. They are numbered row by row, which puts tile 4 directly below tile 0 and tile 7 in
    // the bottom right corner.
    CTiledTexture* MakeWide() {
        return m_factory->CreateTiledTexture(1000, 300, D3DFMT_A8R8G8B8, 1, CResourceFactory::kTileSize,
                                             CResourceFactory::kTileSize);
    }
};

TEST_F(TiledTextureTest, GridCoversTheImageInWholeTiles) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetColumns(), 4u);
    EXPECT_EQ(texture->GetRows(), 2u);
    EXPECT_EQ(texture->GetTileCount(), 8u);
    std::uint32_t w = 0, h = 0;
    texture->GetTextureSize(&w, &h);
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 512u);
    texture->GetImageSize(&w, &h);
    EXPECT_EQ(w, 1000u);
    EXPECT_EQ(h, 300u);
    texture->GetTileSize(&w, &h);
    EXPECT_EQ(w, 256u);
    EXPECT_EQ(h, 256u);
    D3DSURFACE_DESC d{};
    // The staging surface spans the whole grid, not just the image, and sits in system memory, so
    // it outlives a device reset. The tiles are in the default pool and do not.
    texture->GetStagingSurface()->GetDesc(&d);
    EXPECT_EQ(d.Width, 1024u);
    EXPECT_EQ(d.Height, 512u);
    EXPECT_EQ(d.Pool, D3DPOOL_SYSTEMMEM);
    for (std::size_t i = 0; i < 8; ++i) {
        ASSERT_NE(texture->GetTile(i), nullptr);
        texture->GetTile(i)->GetLevelDesc(0, &d);
        EXPECT_EQ(d.Width, 256u);
        EXPECT_EQ(d.Pool, D3DPOOL_DEFAULT);
    }
    // An index equal to the tile count is already out of range and gives null.
    EXPECT_EQ(texture->GetTile(8), nullptr);
    EXPECT_TRUE(texture->ReadBack());
    // A tile size the device cannot take is adjusted: 100 becomes 128.
    CTiledTexture* odd = m_factory->CreateTiledTexture(300, 100, D3DFMT_A8R8G8B8, 1, 100, 100);
    // With tiles of 128, a width of 300 needs 3 columns (384 texels) and a height of 100 fits in 1
    // row.
    ASSERT_NE(odd, nullptr);
    odd->GetTileSize(&w, &h);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(odd->GetColumns(), 3u);
    EXPECT_EQ(odd->GetRows(), 1u);
}

TEST_F(TiledTextureTest, UpdateSplitsTheRectangleOverTheTiles) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    FillStaging(*texture, kTileOld, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // The whole staging surface turns to the new colour but only the cut is uploaded, so a texel
    // copied from outside the cut would show up as new.
    FillStaging(*texture, kTileNew, nullptr);
    // The right and bottom edges are exclusive, and the cut crosses the tile border at x = 256.
    // Columns 250 to 255 fall in tile 0 and columns 256 to 259 become 0 to 3 of tile 1, both in
    // rows 10 to 19.
    const RECT cut{250, 10, 260, 20};
    ASSERT_EQ(texture->Update(&cut), S_OK);
    const auto first = DrawTextureLevel(texture->GetTile(0));
    const auto second = DrawTextureLevel(texture->GetTile(1));
    const auto below = DrawTextureLevel(texture->GetTile(4));
    const struct {
        const std::vector<std::uint32_t>* tile;
        std::uint32_t x, y, want;
    } cases[] = {{&first, 250, 10, kTileNew}, {&first, 255, 19, kTileNew}, {&first, 249, 10, kTileOld},
                 {&first, 250, 20, kTileOld}, {&first, 250, 9, kTileOld},  {&second, 0, 10, kTileNew},
                 {&second, 3, 19, kTileNew},  {&second, 4, 10, kTileOld},  {&second, 250, 10, kTileOld},
                 {&below, 250, 10, kTileOld}};
    for (const auto& c : cases)
        EXPECT_EQ(texturetest::At(*c.tile, 256, c.x, c.y), c.want) << c.x << "," << c.y;
    // This lies wholly to the right of the 1024 texel grid. Having nothing to upload counts as
    // success.
    const RECT outside{2000, 0, 2100, 10};
    EXPECT_EQ(texture->Update(&outside), S_OK);
}

TEST_F(TiledTextureTest, RefusesRenderTargetsAndGridsPastTheTileNumbers) {
    CTiledTexture direct(m_factory.get(), m_device.Get(), 256, 256);
    // The last argument asks for a render target, which the factory call used elsewhere has no
    // parameter for, so the object is built directly.
    EXPECT_FALSE(direct.Create(512, 512, D3DFMT_A8R8G8B8, 1, true));
    EXPECT_EQ(direct.GetTileCount(), 0u);
    // Update fails after a refused Create, although a lost texture, which has no tiles either,
    // answers S_OK.
    EXPECT_EQ(direct.Update(nullptr), E_FAIL);
    // 256 tiles still number in 8 bits; 257 would wrap to tile 0.
    CTiledTexture* full = m_factory->CreateTiledTexture(16 * 256, 16, D3DFMT_A8R8G8B8, 1, 16, 16);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->GetTileCount(), 256u);
    EXPECT_EQ(m_factory->CreateTiledTexture(16 * 257, 16, D3DFMT_A8R8G8B8, 1, 16, 16), nullptr);
    // The limit is on the product of columns and rows: 16 x 17 is 272 tiles, though neither side
    // is large by itself.
    EXPECT_EQ(m_factory->CreateTiledTexture(16 * 16, 16 * 17, D3DFMT_A8R8G8B8, 1, 16, 16), nullptr);
    EXPECT_EQ(m_factory->CreateTiledTexture(0, 16, D3DFMT_A8R8G8B8, 1, 16, 16), nullptr);
    // Only the full grid is counted; the refused textures leave nothing behind in the factory.
    EXPECT_EQ(m_factory->GetObjectCount(), 1u);
}

TEST_F(TiledTextureTest, QuadsCarryTheirTileNumbers) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    const RECT dest{0, 0, 1000, 300};
    ASSERT_TRUE(texture->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    CVertexBuffer& vb = texture->GetVertexBuffer();
    // Each tile gets its own quad of two triangles, hence 6 indices per tile.
    ASSERT_EQ(vb.GetIndexCount(), 8u * 6u);
    // The top 8 bits of an index hold the tile number, so the first index of each group of six is
    // enough to tell which tile the quad belongs to.
    for (std::uint32_t tile = 0; tile < 8; ++tile)
        EXPECT_EQ(*vb.GetIndex(tile * 6) >> 24, tile);
    const Vertex3D a{-1, 1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
    const Vertex3D b{1, -1, 0, 0, 0, -1, 0xFFFFFFFFu, 1, 1};
    // Building the 3D quad replaces the flat one: the count stays at 48 instead of doubling, and
    // the stride changes to that of the 3D vertex.
    ASSERT_TRUE(texture->BuildQuad3D(&a, &b, 0.0f, 0));
    EXPECT_EQ(vb.GetIndexCount(), 8u * 6u);
    EXPECT_EQ(vb.GetVertexStride(), sizeof(Vertex3D));
}

TEST_F(TiledTextureTest, CloneSharesTilesAndRefusesWhileTheImageIsOut) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    CImage* view = nullptr;
    ASSERT_TRUE(texture->LockImage(&view));
    // A clone is refused between LockImage and UnlockImage, and the same call succeeds once the
    // image has been handed back.
    EXPECT_EQ(m_factory->CloneTexture(texture), nullptr);
    ASSERT_TRUE(texture->UnlockImage(view, nullptr));
    auto* clone = static_cast<CTiledTexture*>(m_factory->CloneTexture(texture));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(m_factory->GetObjectCount(), 2u);
    EXPECT_EQ(clone->GetStagingSurface(), texture->GetStagingSurface());
    EXPECT_EQ(clone->GetTileCount(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(clone->GetTile(i), texture->GetTile(i));
    EXPECT_EQ(clone->GetColumns(), 4u);
    EXPECT_EQ(clone->GetRows(), 2u);
    EXPECT_FALSE(clone->IsImageOut());
    void* asked = nullptr;
    // A successful query adds a reference to the clone, so two releases follow and only the second
    // brings the count to 0.
    EXPECT_EQ(clone->QueryInterface(InterfaceId::TiledTexture, &asked), S_OK);
    clone->Release();
    EXPECT_EQ(clone->Release(), 0);
    EXPECT_EQ(m_factory->GetObjectCount(), 1u);
    // Destroying the clone gives up only its own hold on the shared tiles; the original still has
    // them.
    EXPECT_NE(texture->GetTile(7), nullptr);
}

TEST_F(TiledTextureTest, TilesShowTheStagingSurfaceAfterAReset) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    FillStaging(*texture, kTileOld, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // Written while lost: nothing to upload to, the staging surface keeps it.
    EXPECT_TRUE(texture->OnLostDevice());
    EXPECT_EQ(texture->GetTileCount(), 0u);
    // Exactly the area of tile 7: column 3 starts at 768 and row 1 at 256. Every other tile keeps
    // the old colour in the staging surface.
    const RECT corner{768, 256, 1024, 512};
    FillStaging(*texture, kTileNew, &corner);
    EXPECT_EQ(texture->Update(nullptr), S_OK);
    // The texture was already told of the loss above, so this second notice must be harmless. It
    // has to come before Reset, which fails while default pool resources remain.
    EXPECT_TRUE(m_factory->OnLostDevice());
    ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
    EXPECT_TRUE(m_factory->OnResetDevice());
    ASSERT_EQ(texture->GetTileCount(), 8u);
    // No Update is called after the reset, so these colours come from the rebuild itself,
    // including what was written while the device was lost.
    EXPECT_EQ(DrawTextureLevel(texture->GetTile(7)).front(), kTileNew);
    EXPECT_EQ(DrawTextureLevel(texture->GetTile(6)).back(), kTileOld);
    EXPECT_EQ(DrawTextureLevel(texture->GetTile(0)).front(), kTileOld);
}

// The clone keeps showing the original's tiles after a device reset.
TEST_F(TiledTextureTest, CloneStillSharesTilesAfterAReset) {
    CTiledTexture* texture = MakeWide();
    ASSERT_NE(texture, nullptr);
    auto* clone = static_cast<CTiledTexture*>(m_factory->CloneTexture(texture));
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(m_factory->OnLostDevice());
    ASSERT_EQ(m_device->Reset(&m_params), D3D_OK);
    EXPECT_TRUE(m_factory->OnResetDevice());
    ASSERT_EQ(clone->GetTileCount(), 8u);
    // The pointers are compared, not the pixels: the clone must take over the very tiles rebuilt
    // for the original, not make a second set.
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(clone->GetTile(i), texture->GetTile(i));
    FillStaging(*texture, kTileNew, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // An upload through the original shows through the clone without any call on the clone.
    EXPECT_EQ(DrawTextureLevel(clone->GetTile(5)).front(), kTileNew);
}

// Video memory that runs out between two tiles: the later tile gets one
// level, and the tiles made before it still have their lower levels filled
// from every upload, not left empty for the minified draws.
TEST_F(TiledTextureTest, TilesMadeBeforeMemoryRanOutKeepTheirLevelsFilled) {
    // Room for one tile of three levels (256K + 64K + 16K) and one of one.
    MakeFactory([](auto& c) {
        c.pow2 = true;
        // The shift turns kilobytes into bytes. The first tile takes 336K and leaves 256K, which
        // is just the top level of the second: 256 x 256 texels of 4 bytes.
        c.textureMemory = (336 + 256) << 10;
    });
    CTiledTexture* texture = m_factory->CreateTiledTexture(512, 256, D3DFMT_A8R8G8B8, 3, CResourceFactory::kTileSize,
                                                           CResourceFactory::kTileSize);
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->GetTileCount(), 2u);
    ASSERT_EQ(texture->GetTile(0)->GetLevelCount(), 3u);
    ASSERT_EQ(texture->GetTile(1)->GetLevelCount(), 1u);
    FillStaging(*texture, kTileNew, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // Levels 1 and 2 of the first tile must be filled even though its neighbour has only level 0.
    EXPECT_EQ(ReadTargetLevel(texture->GetTile(0), 1).front(), kTileNew);
    EXPECT_EQ(ReadTargetLevel(texture->GetTile(0), 2).back(), kTileNew);
}

TEST_F(TiledTextureTest, LoadsAnImageWithoutStretching) {
    COffscreenImage* image = m_factory->CreateImage(300, 20, 0, true);
    ASSERT_NE(image, nullptr);
    image->FillRect(kTileNew, nullptr);
    // The colour key is what fills the part of the grid the image does not cover, as the checks
    // outside the image show below.
    image->SetColorKey(kTileOld);
    CTiledTexture* texture = m_factory->CreateTiledTextureFromImage(image, 1, 256, 256);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetTileCount(), 2u);
    std::uint32_t w = 0, h = 0;
    texture->GetImageSize(&w, &h);
    EXPECT_EQ(w, 300u);
    const auto right = DrawTextureLevel(texture->GetTile(1));
    // The image ends 300 - 256 = 44 texels into the second tile, so (43, 19) is its last texel,
    // while column 44 and row 20 are the first ones outside. A stretched image would have covered
    // those too.
    EXPECT_EQ(texturetest::At(right, 256, 43, 19), kTileNew);
    EXPECT_EQ(texturetest::At(right, 256, 44, 0), kTileOld);
    EXPECT_EQ(texturetest::At(right, 256, 0, 20), kTileOld);
    EXPECT_EQ(m_factory->CreateTiledTextureFromImage(nullptr, 1, 256, 256), nullptr);
}

TEST_F(TiledTextureTest, AWholePictureOnSmallTilesIsDrawn) {
    // The quad of a picture that fills its grid samples texel centres, half a
    // texel past the far edge: on small tiles that is more of a tile.
    for (std::uint32_t tile : {16u, 32u, 64u, 128u, 256u}) {
        CTiledTexture* texture = m_factory->CreateTiledTexture(tile * 2, tile * 2, D3DFMT_A8R8G8B8, 1, tile, tile);
        ASSERT_NE(texture, nullptr);
        const RECT dest{0, 0, static_cast<LONG>(tile * 2), static_cast<LONG>(tile * 2)};
        // Half a texel is 1/32 of a 16 texel tile but only 1/512 of a 256 texel one, so a
        // tolerance that suits large tiles could still refuse small ones.
        EXPECT_TRUE(texture->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f)) << tile;
        EXPECT_EQ(texture->GetVertexBuffer().GetIndexCount(), 4u * 6u) << tile;
    }
}

} // namespace
