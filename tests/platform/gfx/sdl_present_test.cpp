// Under a display (xvfb-run in CI) a presented frame reaches a real SDL window.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/com/com_ptr.h"
#include "platform/gfx/d3d9.h"
#include "platform/gfx/headless.h"
#include "platform/gfx/sdl_readback.h"
#include "platform/window/sdl/sdl_events.h"
#include "platform/window/window.h"

using platform::com::ComPtr;
using namespace platform::window;

namespace {

// Creates a real window on the SDL backend, clears and presents a Direct3D 9 frame to it, then
// reads single pixels back to see what is shown. PassProc leaves window messages to
// DefWindowProcW, and WaitForShownPixel keeps dispatching them between reads. The test is skipped
// without a display. The chosen backend outlives the test body, so the last step puts it back to
// headless.
LRESULT PassProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Pumps the window until the pixel shows the colour or a second has passed.
std::uint32_t WaitForShownPixel(int x, int y, std::uint32_t expected) {
    std::uint32_t pixel = 0;
    // 200 rounds of 5 ms make the second. On a timeout the last pixel read is returned, so the
    // failed expectation prints the real colour.
    for (int i = 0; i < 200 && pixel != expected; ++i) {
        MSG m;
        while (PeekMessageW(&m))
            DispatchMessageW(&m);
        pixel = platform::gfx::sdl::ReadShownPixel(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pixel;
}

TEST(SdlPresent, FrameIsShownInTheWindow) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (run under xvfb-run)";
    ShutdownWindowLayer();
    if (!sdl::ProbeVideo())
        GTEST_SKIP() << "SDL video does not start";
    // Comes after both skips, so a skipped run leaves the backend as it was.
    platform::SetBackend(platform::Backend::Sdl);
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = PassProc;
    wc.lpszClassName = u"GfxSdlTest";
    ASSERT_NE(RegisterClassExW(wc), 0);
    HWND window = CreateWindowExW(0, u"GfxSdlTest", u"gfx", 0, 0, 0, 64, 48, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);

    auto d3d = ComPtr<IDirect3D9>::Attach(platform::gfx::Direct3DCreate9(D3D_SDK_VERSION));
    D3DPRESENT_PARAMETERS p{};
    p.BackBufferWidth = 64;
    p.BackBufferHeight = 48;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
    p.SwapEffect = D3DSWAPEFFECT_DISCARD;
    p.Windowed = 1;
    ComPtr<IDirect3DDevice9> device;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &p,
                                device.ReleaseAndGetAddressOf()),
              D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3366CC, 1, 0), D3D_OK);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WaitForShownPixel(32, 24, 0xFF3366CCu), 0xFF3366CCu);

    // A letterboxed frame of another shape keeps it, with black bars.
    const std::vector<std::uint32_t> narrow(24 * 48, 0xFF10E020u);
    PresentFrame(narrow.data(), 24, 48, 24, true);
    EXPECT_EQ(WaitForShownPixel(32, 24, 0xFF10E020u), 0xFF10E020u);
    // The 24 by 48 picture fits the 64 by 48 window unscaled and centred, covering x 20 to 43, so
    // x 2 and 61 lie in the bars. The mask drops alpha.
    EXPECT_EQ(platform::gfx::sdl::ReadShownPixel(2, 24) & 0x00FFFFFFu, 0u);
    EXPECT_EQ(platform::gfx::sdl::ReadShownPixel(61, 24) & 0x00FFFFFFu, 0u);
    // The device was created on this window, so it is released before the window layer shuts down.
    device.Reset();
    ShutdownWindowLayer();
    platform::SetBackend(platform::Backend::Headless);
}

} // namespace
