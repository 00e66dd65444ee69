// CTexture and the factory's single-texture makers on the headless device:
// padding and stretching, mip levels, uploads, image lending, rectangle
// quads, clones, render targets over a reset and render-target images.

#include <gtest/gtest.h>

#include "graphics/images/offscreen_image.h"
#include "graphics/resources/render_target_image.h"
#include "graphics/resources/tiled_texture.h"
#include "texture_fixture.h"

namespace {

using platform::com::ComPtr;
using texturetest::At;
namespace headless = platform::gfx::headless;
using texturetest::TextureTest;

// Opaque ARGB values. Green serves as the colour key, and grey has equal channels, so averaging a
// uniformly grey level gives the same grey again.
constexpr std::uint32_t kTexRed = 0xFFFF0000u;
constexpr std::uint32_t kTexBlue = 0xFF0000FFu;
constexpr std::uint32_t kTexGreen = 0xFF00FF00u;
constexpr std::uint32_t kTexGrey = 0xFF808080u;

class SingleTextureTest : public TextureTest {
protected:
    // A 300 x 200 opaque system-memory image: red left of column 150, blue
    // right of it, keyed green.
    COffscreenImage* MakeSplitImage() {
        COffscreenImage* image = m_factory->CreateImage(300, 200, 0, true);
        EXPECT_NE(image, nullptr);
        if (image == nullptr)
            return nullptr;
        // Right edges are exclusive, so red fills columns 0 to 149 and blue 150 to 299, with
        // neither gap nor overlap.
        const RECT left{0, 0, 150, 200}, right{150, 0, 300, 200};
        image->FillRect(kTexRed, &left);
        image->FillRect(kTexBlue, &right);
        // No pixel of the image is green, so green found in a texture later can come from nothing
        // but the padding.
        image->SetColorKey(kTexGreen);
        return image;
    }
    // Replaces both device and factory, so it has to run before a test makes images or textures.
    void UsePowerOfTwo() {
        MakeFactory([](auto& c) { c.pow2 = true; });
    }
};

TEST_F(SingleTextureTest, PaddingOnAPowerOfTwoDeviceHoldsTheColourKey) {
    UsePowerOfTwo();
    COffscreenImage* image = MakeSplitImage();
    ASSERT_NE(image, nullptr);
    CTexture* texture = m_factory->CreateSingleTextureFromImage(image, 1, false);
    ASSERT_NE(texture, nullptr);
    std::uint32_t w = 0, h = 0;
    texture->GetTextureSize(&w, &h);
    // 300 rounds up to 512 and 200 to 256. The image size and the general size go on reporting the
    // 300 x 200 that were asked for.
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 256u);
    texture->GetImageSize(&w, &h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    texture->GetSize(&w, &h);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    // What the staging surface holds reached the texture.
    const auto drawn = DrawTextureLevel(texture->GetD3DTexture());
    // Picks points on both sides of the seam at column 150, at the far corner of the image, and in
    // the padding to the right, below and in the corner.
    const struct {
        std::uint32_t x, y, want;
    } cases[] = {{0, 0, kTexRed},      {149, 199, kTexRed},   {150, 0, kTexBlue},
                 {299, 199, kTexBlue}, {300, 0, kTexGreen},   {511, 100, kTexGreen},
                 {0, 200, kTexGreen},  {299, 255, kTexGreen}, {511, 255, kTexGreen}};
    const auto staged = ReadSystemSurface(texture->GetStagingSurface());
    for (const auto& c : cases) {
        EXPECT_EQ(At(drawn, 512, c.x, c.y), c.want) << c.x << "," << c.y;
        // Alpha is masked out here, so the staging surface is compared by colour alone.
        EXPECT_EQ(At(staged, 512, c.x, c.y) & 0xFFFFFFu, c.want & 0xFFFFFFu) << c.x << "," << c.y;
    }
}

TEST_F(SingleTextureTest, StretchScalesTheImageOverTheWholeTexture) {
    UsePowerOfTwo();
    COffscreenImage* image = MakeSplitImage();
    ASSERT_NE(image, nullptr);
    CTexture* texture = m_factory->CreateSingleTextureFromImage(image, 1, true);
    ASSERT_NE(texture, nullptr);
    std::uint32_t w = 0, h = 0;
    // With stretching there is no padding, so the image size is that of the texture, 512 x 256.
    texture->GetImageSize(&w, &h);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 256u);
    // Column 150 of 300 lands at 256 of 512; away from the seam the halves
    // keep their colours and no key shows anywhere.
    const auto drawn = DrawTextureLevel(texture->GetD3DTexture());
    // Columns 250 and 262 keep six texels away from the seam at 256, so colours blended there by
    // the scaling filter do not matter.
    for (std::uint32_t y : {0u, 128u, 255u}) {
        EXPECT_EQ(At(drawn, 512, 0, y), kTexRed);
        EXPECT_EQ(At(drawn, 512, 250, y), kTexRed);
        EXPECT_EQ(At(drawn, 512, 262, y), kTexBlue);
        EXPECT_EQ(At(drawn, 512, 511, y), kTexBlue);
    }
}

TEST_F(SingleTextureTest, MipLevelsAreCutToTheSmallerSide) {
    // The field levels is what Direct3D reports and count is what the texture reports. The smaller
    // side, 16, halves through 8, 4 and 2 to 1, which makes five levels, so a request for 9 is cut
    // to 5. A request for 0 stays 0 in the texture while Direct3D shows one level.
    const struct {
        std::int32_t asked;
        std::uint32_t levels;
        std::uint32_t count;
        bool renderUsage;
    } cases[] = {{1, 1, 1, false}, {5, 5, 5, true}, {9, 5, 5, true}, {0, 1, 0, false}};
    for (const auto& c : cases) {
        CTexture* texture = m_factory->CreateTextureWithFormat(64, 16, D3DFMT_A8R8G8B8, c.asked, false);
        ASSERT_NE(texture, nullptr) << c.asked;
        EXPECT_EQ(texture->GetMipLevels(), c.count) << c.asked;
        // Generated levels are hidden from the level count.
        EXPECT_EQ(texture->GetD3DTexture()->GetLevelCount(), c.levels) << c.asked;
        D3DSURFACE_DESC d{};
        texture->GetD3DTexture()->GetLevelDesc(0, &d);
        // Render-target usage goes with a chain of several levels here. It does not make the
        // texture a render target for callers: GetRenderSurface stays null, as the last creation
        // argument was false.
        EXPECT_EQ((d.Usage & D3DUSAGE_RENDERTARGET) != 0, c.renderUsage) << c.asked;
        EXPECT_EQ(texture->GetRenderSurface(), nullptr);
        // Drops the sole reference, so that the object count after the loop can be 0.
        texture->Release();
    }
    EXPECT_EQ(m_factory->GetObjectCount(), 0u);
    // Below 0: the factory's default count.
    m_factory->SetDefaultLevels(4);
    CTexture* texture = m_factory->CreateTexture(64, 64, 1, -1, false);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetMipLevels(), 4u);
    EXPECT_EQ(MaxMipLevels(64, 16), 5u);
    // The smaller side alone decides: a side of 1 allows one level, though 300 could still be
    // halved.
    EXPECT_EQ(MaxMipLevels(1, 300), 1u);
}

TEST_F(SingleTextureTest, OutOfVideoMemoryForMipLevelsMakesOneLevel) {
    // Room for one 256 x 256 level beside what the device itself holds, not
    // for a chain of them.
    const std::uint64_t budget = headless::GetAdapterConfig().textureMemory;
    // What the device from SetUp has taken already. It is captured by value, because MakeFactory
    // replaces that device while the number is still needed.
    const std::uint64_t used = budget - m_device->GetAvailableTextureMem();
    // One 256 x 256 level takes 256 KiB at four bytes per texel, which leaves 44 KiB of the 300;
    // the next level, 128 x 128, would need 64 KiB.
    MakeFactory([used](auto& c) { c.textureMemory = used + 300 * 1024; });
    // Takes both kinds of chain through the fallback: the request for 0 and an explicit count.
    for (std::int32_t asked : {0, 5}) {
        CTexture* texture = m_factory->CreateTextureWithFormat(256, 256, D3DFMT_A8R8G8B8, asked, false);
        ASSERT_NE(texture, nullptr) << asked;
        EXPECT_EQ(texture->GetMipLevels(), 1u) << asked;
        EXPECT_EQ(texture->GetD3DTexture()->GetLevelCount(), 1u) << asked;
        FillStaging(*texture, kTexGrey, nullptr);
        EXPECT_EQ(texture->Update(nullptr), S_OK);
        // The budget holds one such texture, so the first must be completely gone before the
        // second pass creates its own.
        EXPECT_EQ(texture->Release(), 0);
    }
}

TEST_F(SingleTextureTest, UploadsRegenerateTheLevelsTheTextureMakes) {
    // Three levels are asked for, but FillStaging and Update supply pixels for level 0 alone. Grey
    // in levels 1 and 2 therefore has to come from the upload regenerating them.
    CTexture* texture = m_factory->CreateTextureWithFormat(64, 16, D3DFMT_A8R8G8B8, 3, false);
    ASSERT_NE(texture, nullptr);
    FillStaging(*texture, kTexGrey, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    for (UINT level : {1u, 2u}) {
        // Reading the lower levels as render targets works because a texture with several levels
        // is made with render-target usage.
        const auto pixels = ReadTargetLevel(texture->GetD3DTexture(), level);
        EXPECT_EQ(pixels.front(), kTexGrey) << level;
        EXPECT_EQ(pixels.back(), kTexGrey) << level;
    }
}

TEST_F(SingleTextureTest, UpdateClampsTheRectangleAndSkipsAnEmptyOne) {
    // Made as a render target so that its pixels can be copied out directly with ReadTargetLevel.
    CTexture* texture = m_factory->CreateTexture(64, 64, 1, 1, true);
    ASSERT_NE(texture, nullptr);
    FillStaging(*texture, kTexRed, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // The whole staging surface turns blue while the texture is still red, so the colours in the
    // texture show exactly which part was uploaded.
    FillStaging(*texture, kTexBlue, nullptr);
    // Clamped to 0 through 49 on both axes, which makes (49, 49) the last blue pixel and column 50
    // the first red one.
    const RECT partly{-10, -10, 50, 50};
    ASSERT_EQ(texture->Update(&partly), S_OK);
    // Left equals right, so the width is 0. If this were taken for the whole surface, the red
    // checks below would find blue.
    const RECT empty{20, 20, 20, 60};
    EXPECT_EQ(texture->Update(&empty), S_OK);
    const auto pixels = ReadTargetLevel(texture->GetD3DTexture());
    EXPECT_EQ(At(pixels, 64, 0, 0), kTexBlue);
    EXPECT_EQ(At(pixels, 64, 49, 49), kTexBlue);
    EXPECT_EQ(At(pixels, 64, 50, 0), kTexRed);
    EXPECT_EQ(At(pixels, 64, 0, 50), kTexRed);
    EXPECT_EQ(At(pixels, 64, 63, 63), kTexRed);
    // Reaching past the far edges is clamped too.
    const RECT far{60, 60, 100, 100};
    ASSERT_EQ(texture->Update(&far), S_OK);
    // The clamped rectangle covers 60 to 63, so the last pixel, red a moment ago, is now blue.
    EXPECT_EQ(At(ReadTargetLevel(texture->GetD3DTexture()), 64, 63, 63), kTexBlue);
    // Nothing to upload from.
    CTexture blank(m_factory.get(), m_device.Get());
    // The object was constructed directly instead of through a factory maker, so it has no staging
    // surface: Update returns E_FAIL and ReadBack false.
    EXPECT_EQ(blank.Update(nullptr), E_FAIL);
    EXPECT_FALSE(blank.ReadBack());
}

TEST_F(SingleTextureTest, OneImageIsLentAtATime) {
    CTexture* texture = m_factory->CreateTexture(32, 32, 1, 1, false);
    ASSERT_NE(texture, nullptr);
    CImage* first = nullptr;
    CImage* second = nullptr;
    // This refusal must not mark the image as lent, or the next LockImage would fail.
    EXPECT_FALSE(texture->LockImage(nullptr));
    ASSERT_TRUE(texture->LockImage(&first));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(texture->IsImageOut());
    EXPECT_FALSE(texture->LockImage(&second));
    // A refused request leaves the caller's pointer as it was.
    EXPECT_EQ(second, nullptr);
    // The view covers the staging surface and writes into it.
    std::uint32_t w = 0, h = 0;
    first->GetSize(&w, &h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 32u);
    first->FillRect(kTexGreen, nullptr);
    // Only the lent image is taken back.
    COffscreenImage* other = m_factory->CreateImage(32, 32, 1, true);
    // The other image has the same 32 x 32 size, so what counts is that it is not the lent object.
    // After both refusals the image is still out and has to be returned properly.
    EXPECT_FALSE(texture->UnlockImage(other, nullptr));
    EXPECT_FALSE(texture->UnlockImage(nullptr, nullptr));
    EXPECT_TRUE(texture->IsImageOut());
    EXPECT_TRUE(texture->UnlockImage(first, nullptr));
    EXPECT_FALSE(texture->IsImageOut());
    // There is no Update call in this test: returning the image with a null rectangle is what
    // uploads the staging surface.
    EXPECT_EQ(At(DrawTextureLevel(texture->GetD3DTexture()), 32, 31, 31), kTexGreen);
    // Returning the image makes the texture ready to lend again.
    ASSERT_TRUE(texture->LockImage(&second));
    EXPECT_TRUE(texture->UnlockImage(second, nullptr));
    // A texture that was never made lends nothing.
    CTexture blank(m_factory.get(), m_device.Get());
    EXPECT_FALSE(blank.LockImage(&first));
}

TEST_F(SingleTextureTest, RectQuadSamplesTexelCentres) {
    UsePowerOfTwo();
    CTexture* texture = m_factory->CreateTexture(200, 100, 1, 1, false);
    ASSERT_NE(texture, nullptr);
    const RECT dest{10, 20, 266, 276};
    // Under the power-of-two rule 200 x 100 becomes 256 x 128, so this source is the whole padded
    // texture.
    const RECT source{0, 0, 256, 128};
    ASSERT_TRUE(texture->SetRectQuad(&dest, &source, 0xFF112233u, 0.25f, 0.0f));
    CVertexBuffer& vb = texture->GetVertexBuffer();
    ASSERT_EQ(vb.GetVertexCount(), 4u);
    const auto* a = static_cast<const Vertex2D*>(vb.GetVertex(0));
    const auto* d = static_cast<const Vertex2D*>(vb.GetVertex(3));
    // Both edges move by half a texel: 0 becomes 0.5 / 256 and 256 becomes 256.5 / 256. The
    // destination is 256 pixels wide, so pixel 0 samples the centre of texel 0 and pixel 255 that
    // of texel 255. The positions stay whole, unlike in DrawTextureLevel, which shifts the
    // positions instead.
    EXPECT_FLOAT_EQ(a->u, 0.5f / 256);
    EXPECT_FLOAT_EQ(d->u, 256.5f / 256);
    EXPECT_FLOAT_EQ(a->v, 0.5f / 128);
    EXPECT_FLOAT_EQ(d->v, 128.5f / 128);
    EXPECT_FLOAT_EQ(a->x, 10.0f);
    EXPECT_FLOAT_EQ(d->y, 276.0f);
    EXPECT_FLOAT_EQ(a->z, 0.25f);
    EXPECT_EQ(a->colour, 0xFF112233u);
    // No source: the image, not the padded texture.
    ASSERT_TRUE(texture->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    // Fetched again after the refill, so the check does not depend on the earlier pointer.
    d = static_cast<const Vertex2D*>(vb.GetVertex(3));
    // The source now ends at the image's 200 x 100, but the division is still by the padded 256 x
    // 128.
    EXPECT_FLOAT_EQ(d->u, 200.5f / 256);
    EXPECT_FLOAT_EQ(d->v, 100.5f / 128);
    // A null source has a default, while a null destination is refused.
    EXPECT_FALSE(texture->SetRectQuad(nullptr, &source, 0, 0.0f, 0.0f));
    // The 3D builder fills the same buffer with the 3D layout.
    const Vertex3D from{-1, 1, 0, 0, 0, -1, 0xFFFFFFFFu, 0, 0};
    const Vertex3D to{1, -1, 0, 0, 0, -1, 0xFFFFFFFFu, 1, 1};
    ASSERT_TRUE(texture->BuildQuad3D(&from, &to, 0.0f, 0));
    EXPECT_EQ(vb.GetVertexFormat(), 0x152u);
    // Nine members of four bytes: three for the position, three for the normal, the colour and two
    // texture coordinates.
    EXPECT_EQ(vb.GetVertexStride(), 36u);
    // Two triangles over the four corners need six indices.
    EXPECT_EQ(vb.GetIndexCount(), 6u);
}

TEST_F(SingleTextureTest, RenderTargetShowsItsLastReadBackAfterAReset) {
    CTexture* texture = m_factory->CreateTexture(32, 16, 1, 1, true);
    ASSERT_NE(texture, nullptr);
    CTextureRenderSurface* surface = texture->GetRenderSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->GetViewport().Width, 32u);
    EXPECT_EQ(surface->GetViewport().Height, 16u);
    // Gives the surface a depth buffer, which also has to be released for the reset and made again
    // after it.
    ASSERT_TRUE(surface->CreateDepthStencil(32, 16, D3DFMT_D16));
    ComPtr<IDirect3DSurface9> level;
    ASSERT_EQ(texture->GetD3DTexture()->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    EXPECT_EQ(surface->GetRenderTarget(), level.Get());
    ASSERT_EQ(m_device->ColorFill(level.Get(), nullptr, kTexRed), D3D_OK);
    // Saves the red pixels outside the device's texture; this copy is what the texture is refilled
    // from after the reset.
    ASSERT_TRUE(texture->ReadBack());
    // Drawn after the last read-back: lost with the device.
    ASSERT_EQ(m_device->ColorFill(level.Get(), nullptr, kTexBlue), D3D_OK);
    // A reference held here would keep the old default-pool surface alive and make the device
    // reset fail.
    level.Reset();
    LoseAndReset();
    ASSERT_NE(texture->GetD3DTexture(), nullptr);
    ASSERT_EQ(texture->GetD3DTexture()->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()), D3D_OK);
    // The surface must have picked up level 0 of the newly made texture, not kept the old one.
    EXPECT_EQ(surface->GetRenderTarget(), level.Get());
    EXPECT_NE(surface->GetDepthStencil(), nullptr);
    std::uint32_t w = 0, h = 0;
    // The depth buffer comes back with the size and format it was first created with, without a
    // new CreateDepthStencil call from the test.
    surface->GetDepthStencilSize(&w, &h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    EXPECT_EQ(surface->GetDepthStencilFormat(), D3DFMT_D16);
    const auto pixels = ReadTargetLevel(texture->GetD3DTexture());
    EXPECT_EQ(pixels.front(), kTexRed);
    EXPECT_EQ(pixels.back(), kTexRed);
}

TEST_F(SingleTextureTest, PlainTextureComesBackFromStagingAndCopiesNeedATarget) {
    CTexture* texture = m_factory->CreateTexture(16, 16, 1, 0, false);
    ASSERT_NE(texture, nullptr);
    const RECT dest{0, 0, 16, 16};
    ASSERT_TRUE(texture->SetRectQuad(&dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
    FillStaging(*texture, kTexGreen, nullptr);
    ASSERT_EQ(texture->Update(nullptr), S_OK);
    // Kept to compare after the reset: the staging surface stays the same object, and its green
    // pixels refill the new texture.
    IDirect3DSurface9* staging = texture->GetStagingSurface();
    LoseAndReset();
    EXPECT_EQ(texture->GetStagingSurface(), staging);
    // The request for 0 levels survives the reset as 0 and is not replaced by the one level
    // Direct3D reports.
    EXPECT_EQ(texture->GetMipLevels(), 0u);
    EXPECT_NE(texture->GetVertexBuffer().GetVertexBuffer(), nullptr);
    EXPECT_EQ(At(DrawTextureLevel(texture->GetD3DTexture()), 16, 15, 15), kTexGreen);
    // Without the device's texture an upload reports the failure.
    EXPECT_TRUE(texture->OnLostDevice());
    EXPECT_EQ(texture->Update(nullptr), E_FAIL);
    EXPECT_TRUE(texture->OnResetDevice());
    // Succeeds for a texture that is no render target too, unlike on the blank one in the update
    // test.
    EXPECT_TRUE(texture->ReadBack());
    // CopyFromTexture draws only into a render target.
    CTexture* target = m_factory->CreateTexture(16, 16, 1, 1, true);
    ASSERT_NE(target, nullptr);
    // Here the source is fine and the destination is at fault, as texture was made without the
    // render-target flag.
    EXPECT_FALSE(texture->CopyFromTexture(target->GetD3DTexture(), nullptr, nullptr, D3DTEXF_POINT));
    CTexture* source = m_factory->CreateTexture(16, 16, 1, 1, true);
    ASSERT_NE(source, nullptr);
    ComPtr<IDirect3DSurface9> level;
    source->GetD3DTexture()->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    ASSERT_EQ(m_device->ColorFill(level.Get(), nullptr, kTexBlue), D3D_OK);
    // The source is blue throughout, so column 8 staying another colour shows that this rectangle
    // limits where the target is written: columns 0 to 7.
    const RECT half{0, 0, 8, 16};
    EXPECT_TRUE(target->CopyFromTexture(source->GetD3DTexture(), &half, nullptr, D3DTEXF_POINT));
    const auto pixels = ReadTargetLevel(target->GetD3DTexture());
    EXPECT_EQ(At(pixels, 16, 7, 15), kTexBlue);
    EXPECT_NE(At(pixels, 16, 8, 0), kTexBlue);
    EXPECT_FALSE(target->CopyFromTexture(nullptr, nullptr, nullptr, D3DTEXF_POINT));
}

TEST_F(SingleTextureTest, ClonesShareTheTextureAndRefuseWhileTheImageIsOut) {
    // Three levels are asked for together with the render-target flag; the clone below reports
    // one.
    CTexture* texture = m_factory->CreateTexture(32, 32, 1, 3, true);
    ASSERT_NE(texture, nullptr);
    CImage* view = nullptr;
    ASSERT_TRUE(texture->LockImage(&view));
    EXPECT_EQ(m_factory->CloneTexture(texture), nullptr);
    // The refused clone has left nothing behind in the factory.
    EXPECT_EQ(m_factory->GetObjectCount(), 1u);
    ASSERT_TRUE(texture->UnlockImage(view, nullptr));
    auto* clone = static_cast<CTexture*>(m_factory->CloneTexture(texture));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(m_factory->GetObjectCount(), 2u);
    EXPECT_EQ(clone->GetD3DTexture(), texture->GetD3DTexture());
    EXPECT_EQ(clone->GetStagingSurface(), texture->GetStagingSurface());
    EXPECT_EQ(clone->GetMipLevels(), 1u);
    EXPECT_FALSE(clone->IsImageOut());
    ASSERT_NE(clone->GetRenderSurface(), nullptr);
    // Each has a render surface object of its own, but both draw into the same level 0.
    EXPECT_NE(clone->GetRenderSurface(), texture->GetRenderSurface());
    EXPECT_EQ(clone->GetRenderSurface()->GetRenderTarget(), texture->GetRenderSurface()->GetRenderTarget());
    void* asked = nullptr;
    // A successful query adds a reference, so the first Release below balances it and the second
    // one ends the clone.
    EXPECT_EQ(clone->QueryInterface(InterfaceId::SingleTexture, &asked), S_OK);
    EXPECT_EQ(asked, clone);
    clone->Release();
    EXPECT_EQ(clone->Release(), 0);
    EXPECT_EQ(m_factory->GetObjectCount(), 1u);
    // The original still works on the shared objects.
    FillStaging(*texture, kTexGrey, nullptr);
    EXPECT_EQ(texture->Update(nullptr), S_OK);
    EXPECT_EQ(ReadTargetLevel(texture->GetD3DTexture()).front(), kTexGrey);
    EXPECT_EQ(m_factory->CloneTexture(nullptr), nullptr);
}

// A clone keeps sharing through a device reset: what the original uploads
// (a layer drawn into it, a movie frame) shows in the clone, and a render
// target's clone draws into the one level 0 again.
TEST_F(SingleTextureTest, ClonesStillShareAfterAReset) {
    CTexture* plain = m_factory->CreateTexture(16, 16, 1, 1, false);
    CTexture* target = m_factory->CreateTexture(16, 16, 1, 1, true);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(target, nullptr);
    auto* plainClone = static_cast<CTexture*>(m_factory->CloneTexture(plain));
    auto* targetClone = static_cast<CTexture*>(m_factory->CloneTexture(target));
    ASSERT_NE(plainClone, nullptr);
    ASSERT_NE(targetClone, nullptr);
    LoseAndReset();
    ASSERT_NE(plain->GetD3DTexture(), nullptr);
    // After the reset both must again hold one and the same texture; one recreated separately for
    // the clone would miss later uploads to the original.
    EXPECT_EQ(plainClone->GetD3DTexture(), plain->GetD3DTexture());
    EXPECT_EQ(targetClone->GetD3DTexture(), target->GetD3DTexture());
    ASSERT_NE(targetClone->GetRenderSurface(), nullptr);
    EXPECT_EQ(targetClone->GetRenderSurface()->GetRenderTarget(), target->GetRenderSurface()->GetRenderTarget());
    // Filled and uploaded through the original alone, then read through the clone.
    FillStaging(*plain, kTexGreen, nullptr);
    ASSERT_EQ(plain->Update(nullptr), S_OK);
    EXPECT_EQ(At(DrawTextureLevel(plainClone->GetD3DTexture()), 16, 3, 3), kTexGreen);
    // A second reset with the original gone: the clone makes its own again.
    plain->Release();
    LoseAndReset();
    ASSERT_NE(plainClone->GetD3DTexture(), nullptr);
    EXPECT_EQ(At(DrawTextureLevel(plainClone->GetD3DTexture()), 16, 3, 3), kTexGreen);
}

TEST_F(SingleTextureTest, FactoryChoosesOneTextureOrTilesAndKeepsOnlyWhatWasMade) {
    // Sets the border between the two outcomes: a height of 256 fits one texture, while 600 and
    // 700 exceed 512 and need tiles.
    MakeFactory([](auto& c) { c.maxTextureHeight = 512; });
    COffscreenImage* square = m_factory->CreateImage(256, 256, 0, true);
    COffscreenImage* tall = m_factory->CreateImage(64, 600, 0, true);
    ASSERT_NE(square, nullptr);
    ASSERT_NE(tall, nullptr);
    void* asked = nullptr;
    CTextureBase* one = m_factory->CreateTextureFromImage(square, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->QueryInterface(InterfaceId::SingleTexture, &asked), S_OK);
    one->Release();
    // A failed query adds no reference, so no Release follows it, unlike after the successful
    // ones.
    EXPECT_EQ(one->QueryInterface(InterfaceId::TiledTexture, &asked), E_NOINTERFACE);
    CTextureBase* tiles = m_factory->CreateTextureFromImage(tall, 1);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->QueryInterface(InterfaceId::TiledTexture, &asked), S_OK);
    tiles->Release();
    EXPECT_EQ(tiles->QueryInterface(InterfaceId::AnyTexture, &asked), S_OK);
    tiles->Release();
    // The cast is valid because the query for TiledTexture succeeded above.
    EXPECT_EQ(static_cast<CTiledTexture*>(tiles)->GetTileCount(), 3u);
    // A tiled texture counts as one object, however many tiles it has.
    EXPECT_EQ(m_factory->GetObjectCount(), 2u);
    CTextureBase* fitted = m_factory->CreateFittedTexture(100, 700, 1, 1);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->QueryInterface(InterfaceId::TiledTexture, &asked), S_OK);
    fitted->Release();
    fitted = m_factory->CreateFittedTexture(100, 70, 1, 1);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(fitted->QueryInterface(InterfaceId::SingleTexture, &asked), S_OK);
    fitted->Release();
    EXPECT_EQ(m_factory->GetObjectCount(), 4u);
    // Failures keep nothing.
    EXPECT_EQ(m_factory->CreateTextureWithFormat(16, 16, D3DFMT_UNKNOWN, 1, false), nullptr);
    // This maker does not fall back to tiles, so a height of 600 over the limit of 512 gives null.
    EXPECT_EQ(m_factory->CreateTexture(16, 600, 0, 1, false), nullptr);
    EXPECT_EQ(m_factory->CreateTextureFromImage(nullptr, 1), nullptr);
    EXPECT_EQ(m_factory->CreateSingleTextureFromImage(nullptr, 1, false), nullptr);
    EXPECT_EQ(m_factory->GetObjectCount(), 4u);
    // The final release hands the texture back to the factory.
    EXPECT_EQ(one->Release(), 0);
    EXPECT_EQ(m_factory->GetObjectCount(), 3u);
    // Images are counted apart from textures, and making textures from the two images did not use
    // them up.
    EXPECT_EQ(m_factory->GetImageCount(), 2u);
}

TEST_F(SingleTextureTest, RenderTargetImagesWithAndWithoutDepth) {
    // D3DFMT_UNKNOWN as the last argument means no depth buffer. The third argument picks the
    // colour format: 1 gives A8R8G8B8 and 0 gives X8R8G8B8.
    CRenderTargetImage* plain = m_factory->CreateRenderTargetImage(64, 32, 1, D3DFMT_UNKNOWN);
    ASSERT_NE(plain, nullptr);
    // Has to be checked before the second image is made, as that creation may overwrite the
    // recorded size.
    EXPECT_EQ(m_double.cameraWidth, 64u);
    EXPECT_EQ(m_double.cameraHeight, 32u);
    // A reference into plain that is used again after the reset, so it is good only until plain is
    // released at the end.
    CRenderSurface& surface = plain->GetRenderSurface();
    EXPECT_NE(surface.GetRenderTarget(), nullptr);
    EXPECT_EQ(surface.GetDepthStencil(), nullptr);
    EXPECT_EQ(surface.GetFormat(), D3DFMT_A8R8G8B8);
    // The two marker values that TextureFactoryDevice writes into the matrices.
    EXPECT_FLOAT_EQ(surface.Projection()(0, 0), 2.0f);
    EXPECT_FLOAT_EQ(surface.View()(3, 2), 5.0f);
    CRenderTargetImage* deep = m_factory->CreateRenderTargetImage(16, 16, 0, D3DFMT_D16);
    ASSERT_NE(deep, nullptr);
    EXPECT_NE(deep->GetRenderSurface().GetDepthStencil(), nullptr);
    EXPECT_EQ(deep->GetRenderSurface().GetFormat(), D3DFMT_X8R8G8B8);
    void* asked = nullptr;
    EXPECT_EQ(deep->QueryInterface(InterfaceId::RenderTargetImage, &asked), S_OK);
    EXPECT_EQ(asked, deep);
    deep->Release();
    EXPECT_EQ(m_factory->GetObjectCount(), 2u);
    LoseAndReset();
    EXPECT_NE(surface.GetRenderTarget(), nullptr);
    // The reset must restore what each image had: still no depth buffer for this one, a new one
    // for deep.
    EXPECT_EQ(surface.GetDepthStencil(), nullptr);
    EXPECT_NE(deep->GetRenderSurface().GetDepthStencil(), nullptr);
    // Refused creations keep nothing.
    EXPECT_EQ(m_factory->CreateRenderTargetImage(0, 16, 1, D3DFMT_UNKNOWN), nullptr);
    EXPECT_EQ(m_factory->CreateRenderTargetImage(16, 16, 1, D3DFMT_A8R8G8B8), nullptr);
    EXPECT_EQ(m_factory->GetObjectCount(), 2u);
    EXPECT_EQ(plain->Release(), 0);
    EXPECT_EQ(m_factory->GetObjectCount(), 1u);
}

} // namespace
