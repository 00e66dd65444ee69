// A whole frame through the device: a background image, sprites, a tiled
// texture, a textured mesh and a render-target image, captured, then drawn
// again after a lost device. Everything comes back the same except the
// render-target image's content, which a reset leaves empty.

#include <gtest/gtest.h>

#include "graphics/resources/render_target_image.h"
#include "platform/gfx/headless.h"
#include "textured_draw_fixture.h"

namespace {

using texdrawtest::MemoryFileCallbacks;
using texdrawtest::ReadMeshFixture;

// Draws one scene before and after a device loss and compares the pixels. SetUp makes the device
// and the in-memory mesh file; the test body then fills the raw resource pointers that DrawScene,
// DrawIntoTarget and ReadTarget use, so these helpers must not run earlier. DrawScene returns the
// logical screen, while ReadBackBuffer gives the window's side of the same frame. The resource
// objects live through the loss and are not made anew, so equal frames show that their content was
// restored.
constexpr std::uint32_t kSceneW = 64;
constexpr std::uint32_t kSceneH = 48;

// The largest values are 63 * 4 = 252 and 47 * 5 = 235, so neither channel overflows its byte and
// each pixel has a colour of its own.
std::vector<std::uint32_t> SceneBackground() {
    std::vector<std::uint32_t> p;
    for (std::uint32_t y = 0; y < kSceneH; ++y)
        for (std::uint32_t x = 0; x < kSceneW; ++x)
            p.push_back(0xFF000000u | (x * 4) << 16 | (y * 5) << 8 | 0x30);
    return p;
}

// Blue repeats after 256 columns, but red tells the columns apart: x = 0 has red 0, x = 256 has 25
// * 25 & 0xFF = 113. Green is not masked, so h must not exceed 43, or it would spill into red.
std::vector<std::uint32_t> WidePattern(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint32_t> p;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p.push_back(0xFF000000u | ((x / 10) * 25 & 0xFF) << 16 | (y * 6) << 8 | (x & 0xFF));
    return p;
}

class FrameEndToEndTest : public texdrawtest::TexturedDrawTest {
protected:
    void SetUp() override {
        TexturedDrawTest::SetUp();
        // Twice the logical screen: the frame goes through the intermediate
        // target and is scaled on Present.
        MakeDevice(kSceneW, kSceneH, kSceneW * 2, kSceneH * 2);
        m_files.files[u"cube.x"] = ReadMeshFixture("cube_materials.x");
        m_io = MemoryFileCallbacks();
    }

    // The frame as the scene draws it; the capture of the logical screen.
    std::vector<std::uint32_t> DrawScene() {
        BeginFrame(0xFF000000u);
        EXPECT_TRUE(Draw()->DrawImage(m_background, 0, 0, nullptr, D3DCLEAR_ZBUFFER, 1.0f, 0));
        CTextureBase* sprite[] = {m_sprite};
        for (int i = 0; i < 3; ++i) {
            // The boxes span x 4 to 12, 16 to 24 and 28 to 36. Right and bottom are exclusive, so
            // each is 8 x 8, the sprite's own size.
            const RECT dest{4 + i * 12, 4, 12 + i * 12, 12};
            EXPECT_TRUE(Draw()->DrawTexturesInRect(sprite, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
        }
        CTextureBase* tiled[] = {m_tiled};
        // The band is 12 rows high like the texture, so screen row 40 shows texture row 4.
        const RECT band{0, 36, 64, 48};
        EXPECT_TRUE(Draw()->DrawTexturesInRect(tiled, 1, 0, &band, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, 1.5f, 0.0f, 5.0f);
        EXPECT_TRUE(Draw()->DrawMesh(m_mesh, &world));
        // Taken before Present scales the frame to the 128 x 96 window, so the capture holds 64 x
        // 48 unscaled pixels.
        EXPECT_TRUE(Draw()->CaptureTarget(m_capture));
        EXPECT_EQ(m_device->Present(), 1u);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(m_capture->GetSurface()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(kSceneW * kSceneH);
        // Rows are copied one by one because the pitch of a locked surface may be larger than the
        // 256 bytes of pixels in a row.
        for (std::uint32_t y = 0; y < kSceneH; ++y)
            std::memcpy(&out[y * kSceneW], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, kSceneW * 4);
        m_capture->GetSurface()->UnlockRect();
        return out;
    }

    void DrawIntoTarget() {
        // A failed ASSERT returns from this helper only; the calling test goes on.
        ASSERT_EQ(Draw()->BeginDrawToSurface(&m_target->GetRenderSurface()), 1u);
        EXPECT_TRUE(Draw()->Clear(nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1.0f, 0));
        CTextureBase* sprite[] = {m_sprite};
        // Leaves a border of the clear colour around the sprite, so pixel 0 shows the clear and
        // pixel (4, 3) the sprite.
        const RECT dest{2, 2, 10, 10};
        EXPECT_TRUE(Draw()->DrawTexturesInRect(sprite, 1, 0, &dest, nullptr, 0xFFFFFFFFu, 0.0f, 0.0f));
        EXPECT_EQ(Draw()->EndDrawToSurface(), 1u);
    }
    std::vector<std::uint32_t> ReadTarget() {
        return ReadSurface(D3D(), m_target->GetRenderSurface().GetRenderTarget());
    }

    FileIoCallbacks m_io{};
    COffscreenImage* m_background = nullptr;
    COffscreenImage* m_capture = nullptr;
    CTexture* m_sprite = nullptr;
    CTiledTexture* m_tiled = nullptr;
    CMeshObject* m_mesh = nullptr;
    CRenderTargetImage* m_target = nullptr;
};

TEST_F(FrameEndToEndTest, SceneComesBackAfterALostDeviceButTheTargetImageIsEmpty) {
    m_background = MakeImage(kSceneW, kSceneH, SceneBackground());
    m_capture = Factory()->CreateImageWithFormat(kSceneW, kSceneH, BackFormat(), true);
    ASSERT_NE(m_capture, nullptr);
    std::vector<std::uint32_t> spritePixels(64, 0xFFE0C040u);
    // Index i * 9 is row i, column i: the diagonal gets a second colour, which would expose a
    // shifted or flipped sprite.
    for (std::uint32_t i = 0; i < 8; ++i)
        spritePixels[i * 9] = 0xFF1020F0u;
    m_sprite = MakeTexture(8, 8, spritePixels);
    // Wider than one tile: two tiles side by side.
    m_tiled = MakeTiledTexture(300, 12, WidePattern(300, 12));
    ASSERT_NE(m_tiled, nullptr);
    ASSERT_EQ(m_tiled->GetTileCount(), 2u);
    m_mesh = Factory()->LoadMeshWithCallbacks(u"cube.x", &m_io);
    ASSERT_NE(m_mesh, nullptr);
    // On success the mesh takes over the texture's reference, so the test keeps no pointer and
    // does not release it below.
    ASSERT_TRUE(m_mesh->SetTexture(2, MakeSolidTexture(2, 2, 0xFF00C0FFu)));
    m_target = Factory()->CreateRenderTargetImage(16, 16, 0, D3DFMT_UNKNOWN);
    ASSERT_NE(m_target, nullptr);

    DrawIntoTarget();
    const auto targetBefore = ReadTarget();
    const auto before = DrawScene();
    const auto windowBefore = ReadBackBuffer();
    // What each part put there, by hand.
    EXPECT_EQ(before[20 * kSceneW + 2] & 0xFFFFFF, SceneBackground()[20 * kSceneW + 2] & 0xFFFFFF);
    // Pixel (6, 5) is sprite texel (2, 1), off the diagonal; (5, 5) on the next line is texel (1,
    // 1), on it. The masks leave alpha out of the comparison.
    EXPECT_EQ(before[5 * kSceneW + 6] & 0xFFFFFF, 0xE0C040u);
    EXPECT_EQ(before[5 * kSceneW + 5] & 0xFFFFFF, 0x1020F0u);
    EXPECT_EQ(before[24 * kSceneW + 40] & 0xFFFFFF, 0x00C0FFu);
    EXPECT_EQ(before[40 * kSceneW] & 0xFFFFFF, WidePattern(300, 12)[4 * 300] & 0xFFFFFF);
    EXPECT_EQ(targetBefore[0] & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(targetBefore[3 * 16 + 4] & 0xFFFFFF, 0xE0C040u);

    // The order matters: Present runs while the device is lost, so its result is not checked, and
    // the adapter must be back before RestoreDevice can reset the device.
    platform::gfx::headless::LoseDevices();
    m_device->Present();
    platform::gfx::headless::RestoreDevices();
    ASSERT_TRUE(m_device->RestoreDevice());

    const auto after = DrawScene();
    EXPECT_EQ(after, before);
    EXPECT_EQ(ReadBackBuffer(), windowBefore);
    // The render-target image is there again, without its content.
    ASSERT_NE(m_target->GetRenderSurface().GetRenderTarget(), nullptr);
    const auto targetAfter = ReadTarget();
    EXPECT_NE(targetAfter, targetBefore);
    // Asks only that the pixels are all alike, whatever their value.
    EXPECT_EQ(targetAfter, std::vector<std::uint32_t>(targetAfter.size(), targetAfter[0]));
    // Drawing again gives the old pixels, so the image lost its content but still works as a
    // target.
    DrawIntoTarget();
    EXPECT_EQ(ReadTarget(), targetBefore);

    m_target->Release();
    m_mesh->Release();
    m_tiled->Release();
    m_sprite->Release();
    m_capture->Release();
    m_background->Release();
}

} // namespace
