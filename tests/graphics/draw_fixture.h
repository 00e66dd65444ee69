/*
 * Pixels make a round trip through these helpers: a vector is copied into a system-memory image,
 * DrawImage puts it into the frame, and the back buffer comes back as a vector by way of a
 * system-memory copy. MakeDevice has to run first, since the accessors and the image helpers go
 * through the device it creates. Settings, info and device are built in that order, each from the
 * one before, and are taken down in reverse. Pixels are taken to be four bytes wide throughout.
 */
#pragma once
// A real device (render and draw contexts included) on the headless adapter,
// with helpers that put pixels into the frame and read the back buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "graphics/device/draw_context.h"
#include "graphics/device/render_context.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics_fixture.h"

namespace drawtest {

using platform::com::ComPtr;

class DrawDeviceTest : public graphicstest::GraphicsTest {
protected:
    void TearDown() override {
        m_device.reset();
        m_info.reset();
        graphicstest::GraphicsTest::TearDown();
    }

    void MakeDevice(std::uint32_t screenW, std::uint32_t screenH, std::uint32_t windowW, std::uint32_t windowH) {
        // The old device goes first, because the info and settings it was built from are replaced
        // next. This lets a test call MakeDevice repeatedly.
        m_device.reset();
        m_settings = graphicstest::WindowedSettings(screenW, screenH);
        m_settings.m_windowWidth = windowW;
        m_settings.m_windowHeight = windowH;
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &m_settings);
        m_device = std::make_unique<CDirect3DDevice>(nullptr, m_info.get());
        // A failed ASSERT leaves this function only; the calling test carries on.
        ASSERT_NE(Draw(), nullptr);
        ASSERT_NE(Render(), nullptr);
    }

    CDrawContext* Draw() const { return GetDeviceDrawContext(m_device.get()); }
    // Null when the render context is of another class, which MakeDevice checks for.
    CRenderContext* Render() const { return dynamic_cast<CRenderContext*>(m_device->GetRenderContext()); }
    IDirect3DDevice9* D3D() const { return m_device->GetD3DDevice(); }
    D3DFORMAT BackFormat() const { return m_device->GetPresentParameters().BackBufferFormat; }

    // A system-memory device image of the back-buffer format holding the
    // pixels (rows top to bottom); the caller releases it.
    COffscreenImage* MakeImage(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& pixels,
                               bool systemMemory = true) {
        COffscreenImage* image =
            m_device->GetResourceFactory()->CreateImageWithFormat(w, h, BackFormat(), systemMemory);
        EXPECT_NE(image, nullptr);
        // Pixels are not looked at for a video-memory image, so callers may pass an empty vector.
        if (image == nullptr || !systemMemory)
            return image;
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(image->GetSurface()->LockRect(&lr, nullptr, 0), D3D_OK);
        // Copied row by row because the pitch may exceed w * 4. The vector must hold at least w *
        // h pixels.
        for (std::uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch, &pixels[y * w], w * 4);
        image->GetSurface()->UnlockRect();
        return image;
    }

    // One frame: the pixels drawn at (0, 0) of the logical screen, then
    // presented.
    void PresentFrame(std::uint32_t w, std::uint32_t h, const std::vector<std::uint32_t>& pixels) {
        COffscreenImage* image = MakeImage(w, h, pixels);
        ASSERT_EQ(m_device->BeginDraw(), 1u);
        EXPECT_TRUE(Draw()->DrawImage(image, 0, 0, nullptr, 0, 0.0f, 0));
        EXPECT_EQ(m_device->Present(), 1u);
        image->Release();
    }

    static std::vector<std::uint32_t> ReadSurface(IDirect3DDevice9* device, IDirect3DSurface9* surface) {
        D3DSURFACE_DESC d{};
        surface->GetDesc(&d);
        ComPtr<IDirect3DSurface9> copy;
        // GetRenderTargetData demands a system-memory surface of the same size and format as the
        // source.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                      copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(surface, copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        copy->UnlockRect();
        return out;
    }

    std::vector<std::uint32_t> ReadBackBuffer() {
        ComPtr<IDirect3DSurface9> back;
        EXPECT_EQ(D3D()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
        return ReadSurface(D3D(), back.Get());
    }

    // Members are destroyed in reverse order, so the device still goes before the info and
    // settings it was given.
    DisplaySettings m_settings{};
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CDirect3DDevice> m_device;
};

// Channels of two colours differ by at most the tolerance.
inline bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is ignored. With tolerance 2, 0x404010
    // matches 0x424010 but not 0x434010.
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 255);
        const int cb = static_cast<int>((b >> shift) & 255);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

} // namespace drawtest
