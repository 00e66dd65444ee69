/*
 * Runs whole frames of a polygon manager and hands back the results as plain pixel vectors that a
 * test can index. The manager is built on the first request, and the frame helper then drives its
 * passes and the device in a fixed order, recording a test failure for a step that does not return
 * 1. Textures come from the shared factory, and a failed creation yields an empty pointer besides
 * the recorded failure. Texture pixels are stored row by row, so a lookup needs the width they
 * were read with.
 */
#pragma once
// Helpers of the mesh, focus-blur, layer-surface and render-texture polygon
// tests: a manager over the headless scene, whole frames, texture pixel reads
// and textures of two colours (left and right half).

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/resources/tiled_texture.h"
#include "polygon_test_support.h"
#include "scene/polygons/polygon_item.h"
#include "scene/polygons/polygon_manager.h"

namespace polykinds {

class PolygonKindsTest : public polytest::PolygonSceneTest {
protected:
    void TearDown() override {
        // The manager's destructor takes it off the base fixture's listener list, so it has to go
        // while that fixture is still whole.
        m_manager.reset();
        polytest::PolygonSceneTest::TearDown();
    }

    CPolygonManager& Manager() {
        // Built late so that a test can set m_mouse first; a change to m_mouse after this point
        // does not reach the existing manager.
        if (!m_manager)
            m_manager = std::make_unique<CPolygonManager>(60, m_mouse);
        return *m_manager;
    }

    // Update, prepare and render, then the presented frame.
    std::vector<std::uint32_t> Frame() {
        EXPECT_EQ(Manager().Update(0), 1u);
        EXPECT_EQ(Manager().DrawSecondPass(m_pool), 1u);
        EXPECT_EQ(Device().BeginDraw(), 1u);
        EXPECT_EQ(Manager().Draw(m_pool), 1u);
        EXPECT_EQ(Device().Present(), 1u);
        return ReadBackBuffer();
    }

    // A texture whose left half is one colour and right half another.
    interface_ptr<CTextureBase> SplitTexture(std::uint32_t w, std::uint32_t h, std::uint32_t left,
                                             std::uint32_t right) {
        const D3DFORMAT format = Device().GetPresentParameters().BackBufferFormat;
        COffscreenImage* image = Factory()->CreateImageWithFormat(w, h, format, true);
        interface_ptr<CTextureBase> out;
        EXPECT_NE(image, nullptr);
        if (image == nullptr)
            return out;
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(image->GetSurface()->LockRect(&lr, nullptr, 0), D3D_OK);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The half is an integer division: with w = 5, columns 0 and 1 are left and 2 to 4
                // are right.
                const std::uint32_t c = x < w / 2 ? left : right;
                // Rows are Pitch bytes apart, which may be more than w * 4, and the copy assumes
                // four bytes per pixel.
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        image->GetSurface()->UnlockRect();
        CTexture* texture = Factory()->CreateSingleTextureFromImage(image, 1, false);
        image->Release();
        EXPECT_NE(texture, nullptr);
        out.Attach(texture);
        return out;
    }

    interface_ptr<CTextureBase> TiledTexture(std::uint32_t w, std::uint32_t h) {
        interface_ptr<CTextureBase> out;
        CTiledTexture* tiled =
            Factory()->CreateTiledTexture(w, h, Device().GetPresentParameters().BackBufferFormat, 1, 16, 16);
        EXPECT_NE(tiled, nullptr);
        if (tiled != nullptr)
            out.Attach(tiled);
        return out;
    }

    // The texture's device picture, read back into its staging copy.
    std::vector<std::uint32_t> TexturePixels(CTextureBase* texture, std::uint32_t* width = nullptr) {
        std::vector<std::uint32_t> out;
        std::uint32_t w = 0, h = 0;
        texture->GetImageSize(&w, &h);
        if (width != nullptr)
            *width = w;
        EXPECT_TRUE(texture->ReadBack());
        CImage* image = nullptr;
        EXPECT_TRUE(texture->LockImage(&image));
        if (image == nullptr)
            return out;
        // The alpha byte is forced to FF, so comparisons are about colour alone: 0x00FF0000 is
        // stored as 0xFFFF0000.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                out.push_back(image->GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) |
                              0xFF000000u);
        texture->UnlockImage(image, nullptr);
        return out;
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& pixels, std::uint32_t width, std::uint32_t x,
                            std::uint32_t y) {
        // With width 16, x = 3 and y = 2 the index is 35. Past the end the answer is 0, which no
        // pixel from TexturePixels can equal.
        const std::size_t i = static_cast<std::size_t>(y) * width + x;
        return i < pixels.size() ? pixels[i] : 0;
    }

    std::unique_ptr<CPolygonManager> m_manager;
    CScaledMouse* m_mouse = nullptr;
};

// A bare container camera for the tests.
class CKindsTestCamera : public CViewCamera {
public:
    explicit CKindsTestCamera(const CDrawContext* dc) : CViewCamera(dc) {}
    std::uint32_t AddChild(IDrawable*) override { return 1; }
    std::uint32_t RemoveChild(IDrawable*) override { return 1; }
    CViewCamera* GetParent() override { return nullptr; }
};

} // namespace polykinds
