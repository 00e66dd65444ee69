/*
 * Builds a headless Direct3D scene for a test and reads its presented pixels back. SetUp makes the
 * system context first because the device is stored in it, then the hub, the listener list and the
 * pool, which is given the device's draw context. The accessors all go through that one device, so
 * they need SetUp to have run and the context to be still there. ReadBackBuffer leaves the frame
 * width behind for Pixel, which turns x and y into an index with it.
 */
#pragma once
// Helpers of the polygon tests: a registered system context with a headless
// device, a hub with the frame timer and the caching loader, the device's
// listener list, solid textures, a frame worker pool (dispatching on or off)
// carrying the draw context, and pixel reads of the presented frame.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "core/threads/task_pool.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/device_listener_list.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "graphics/images/offscreen_image.h"
#include "graphics/resources/resource_factory.h"
#include "graphics/resources/texture.h"
#include "tests/graphics/graphics_fixture.h"

namespace polytest {

using platform::com::ComPtr;

class CPolyTestThreadCount : public IIntegerSettingReader {
public:
    // Every setting number reads as 3 and succeeds, so the pool starts from a fixed value and not
    // from stored settings.
    bool GetIntegerItem(std::uint32_t number, std::int32_t& value) override {
        static_cast<void>(number);
        value = 3;
        return true;
    }
};

// A frame pool that counts the tasks handed to it.
class CPolyTestPool : public CWorkerPool {
public:
    int Dispatch(ITask* task) override {
        // Counted before the base call, so a task is included whatever CWorkerPool makes of it.
        ++dispatched;
        return CWorkerPool::Dispatch(task);
    }
    int dispatched = 0;
};

class PolygonSceneTest : public graphicstest::GraphicsTest {
protected:
    static constexpr std::uint32_t kWidth = 64;
    static constexpr std::uint32_t kHeight = 48;

    void SetUp() override {
        graphicstest::GraphicsTest::SetUp();
        platform::gfx::SetWorkerCount(2);
        ASSERT_EQ(GetSystemContext(), nullptr);
        ASSERT_EQ(GetInterfaceHub(), nullptr);
        m_context = std::make_unique<CSystemContext>();
        MakeDevice(kWidth, kHeight);
        m_hub = std::make_unique<CInterfaceHub>();
        m_hub->m_timer.Reset(new CFrameStopwatch());
        m_hub->m_loader.Reset(new CCachingLoader());
        m_listeners = std::make_unique<CDeviceListenerList>(&Device());
        SetDeviceListenerList(m_listeners.get());
        // This reader is a local that ends with SetUp, so it may serve only the Initialize call.
        CPolyTestThreadCount threads;
        m_pool.Initialize(&threads);
        SetDrawContext(m_pool, Draw());
    }
    void TearDown() override {
        // The global pointer is cleared before the list is destroyed, so nothing can reach a freed
        // list through it. The list was built on the device and therefore goes before the context
        // that holds the device. The info goes after the context, because the device was
        // constructed with a raw pointer to it.
        SetDeviceListenerList(nullptr);
        m_listeners.reset();
        m_hub.reset();
        m_context.reset();
        m_info.reset();
        graphicstest::GraphicsTest::TearDown();
    }

    void MakeDevice(std::uint32_t width, std::uint32_t height) {
        DisplaySettings settings = graphicstest::WindowedSettings(width, height);
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        m_context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, m_info.get()));
    }

    CDirect3DDevice& Device() { return *m_context->m_graphicsDevice.Deref(); }
    CDrawContext* Draw() { return GetDeviceDrawContext(&Device()); }
    CResourceFactory* Factory() { return Device().GetResourceFactory(); }
    IDirect3DDevice9* D3D() { return Device().GetD3DDevice(); }

    // A single texture of one colour (alpha: A8R8G8B8, else the back-buffer
    // format).
    interface_ptr<CTextureBase> SolidTexture(std::uint32_t w, std::uint32_t h, std::uint32_t argb, bool alpha = false) {
        // The fill below writes four bytes per pixel, so the back-buffer format has to be a 32-bit
        // one.
        const D3DFORMAT format = alpha ? D3DFMT_A8R8G8B8 : Device().GetPresentParameters().BackBufferFormat;
        COffscreenImage* image = Factory()->CreateImageWithFormat(w, h, format, true);
        EXPECT_NE(image, nullptr);
        interface_ptr<CTextureBase> out;
        // EXPECT only records the failure and runs on, so this return is what prevents a null
        // dereference.
        if (image == nullptr)
            return out;
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(image->GetSurface()->LockRect(&lr, nullptr, 0), D3D_OK);
        // Rows are stepped by Pitch because a locked row may be longer than w * 4 bytes.
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                std::memcpy(static_cast<std::uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &argb, 4);
        image->GetSurface()->UnlockRect();
        CTexture* texture = Factory()->CreateSingleTextureFromImage(image, 1, false);
        image->Release();
        EXPECT_NE(texture, nullptr);
        out.Attach(texture);
        return out;
    }

    // GetRenderTargetData needs a system-memory surface of the same size and format, hence the
    // copy made from the back buffer's own description. The rows are then packed without pitch
    // padding, so a frame 64 pixels wide takes 256 bytes a row.
    std::vector<std::uint32_t> ReadBackBuffer() {
        ComPtr<IDirect3DSurface9> back;
        EXPECT_EQ(D3D()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
        D3DSURFACE_DESC d{};
        back->GetDesc(&d);
        ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(D3D()->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                     copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(D3D()->GetRenderTargetData(back.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        copy->UnlockRect();
        // Pixel uses the width of the last read, so a frame kept from a read at another size must
        // not be passed to it afterwards.
        m_frameWidth = d.Width;
        return out;
    }
    // With a width of 64, pixel (40, 8) is at 8 * 64 + 40 = 552. A point outside the frame fails
    // the test and gives 0, which no real pixel can give because the alpha byte is forced to FF.
    std::uint32_t Pixel(const std::vector<std::uint32_t>& frame, int x, int y) const {
        const std::size_t at = static_cast<std::size_t>(y) * m_frameWidth + static_cast<std::size_t>(x);
        EXPECT_TRUE(x >= 0 && y >= 0 && static_cast<std::uint32_t>(x) < m_frameWidth && at < frame.size())
            << x << "," << y;
        if (x < 0 || y < 0 || static_cast<std::uint32_t>(x) >= m_frameWidth || at >= frame.size())
            return 0;
        return frame[at] | 0xFF000000u;
    }

    DWORD RenderState(D3DRENDERSTATETYPE state) {
        DWORD value = 0xDEADBEEF;
        EXPECT_EQ(D3D()->GetRenderState(state, &value), D3D_OK);
        return value;
    }

    std::unique_ptr<CSystemContext> m_context;
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CInterfaceHub> m_hub;
    std::unique_ptr<CDeviceListenerList> m_listeners;
    CPolyTestPool m_pool;
    std::uint32_t m_frameWidth = kWidth;
};

// Channels of two colours differ by at most the tolerance.
inline bool PolyNear(std::uint32_t a, std::uint32_t b, int tolerance) {
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is not compared. A difference equal to
    // the tolerance passes: 0x10 against 0x12 is near with a tolerance of 2 but not with 1.
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 255);
        const int cb = static_cast<int>((b >> shift) & 255);
        if (ca - cb > tolerance || cb - ca > tolerance)
            return false;
    }
    return true;
}

} // namespace polytest
