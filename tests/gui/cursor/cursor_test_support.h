/*
 * Gives each test a complete cursor that it drives by hand on one thread. SetUp builds the window,
 * device, hub and cursor in order of dependence, and TearDown takes them down so that no part
 * outlives what it refers to. A test queues input with the User functions, moves the clock through
 * Now(), and lets Frame or Pump deliver the queue; nothing happens between those calls. Delivered
 * show messages collect in m_shows. Capture draws the cursor and returns the pixels, and it leaves
 * the row width in m_captureWidth, which At and Shows need, so a frame must be captured before
 * either is asked.
 */
#pragma once
// The cursor's surroundings for its tests: a stepped clock, the headless
// window with the application's mouse and the main window handler as its
// listeners, a hub holding the handler, the frame timer and the caching
// loader, and a system context with a headless graphics device. A frame
// pumps the window's messages (recording the cursor's show messages) and
// updates the mouse, the frame timer and the cursor; a captured frame runs
// the prepare and render passes and reads the back buffer.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/hub/interface_hub.h"
#include "app/hub/system_context.h"
#include "app/window/main_window_handler.h"
#include "app/window/main_window_host.h"
#include "app/window/window_application.h"
#include "core/debug/debug_output.h"
#include "core/threads/lock.h"
#include "core/threads/task_pool.h"
#include "core/time/clock.h"
#include "files/loader/caching_loader.h"
#include "graphics/device/direct3d_device.h"
#include "graphics/device/direct3d_info.h"
#include "graphics/device/draw_context.h"
#include "graphics/device/draw_context_slot.h"
#include "gui/cursor/mouse_cursor.h"
#include "image/surface/memory_image.h"
#include "input/mouse/mouse.h"
#include "platform/backend.h"
#include "platform/com/com_ptr.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"
#include "tests/graphics/graphics_fixture.h"

namespace cursortest {

// The one clock value, in milliseconds. An inline function's static is shared by all sources that
// include this header, and the returned reference lets a test write the time directly.
inline std::uint64_t& Now() {
    static std::uint64_t now = 1000;
    return now;
}
// The clock as a plain function for SetTimeFunction. Time stands still between writes to Now(), so
// two frames without a step see the same moment.
inline std::uint64_t SteppedNow() {
    return Now();
}

// Grants every request at once and excludes nobody. That is enough here because messages and
// frames run on the same thread.
class NullLock : public ILockable {
public:
    int Lock() override { return 1; }
    int Unlock() override { return 1; }
    int TryLock() override { return 1; }
    bool IsOwnedByCurrentThread() override { return true; }
};

// Only what the handler's constructor and its cursor message touch.
class CursorHost : public IMainWindowHost {
public:
    CursorHost() : m_app(0, 0, u"", platform::window::SW_SHOWNORMAL) {
        m_desktop.m_fullWidth = 1920;
        m_desktop.m_fullHeight = 1080;
    }

    CWindowApplication& GetWindowApplication() override { return m_app; }
    const DisplaySettings& GetDesktopDisplaySettings() override { return m_desktop; }
    const std::u16string& GetDataFolder() override { return m_folder; }
    bool BuildDisplaySettings(DisplaySettings*) override { return false; }
    std::int32_t ApplyDisplaySettingsToDevice(const DisplaySettings&) override { return -1; }
    bool ReloadUserSettings() override { return false; }
    std::u16string GetTitle() override { return u"cursor"; }
    std::u16string GetKeySettingFile() override { return {}; }
    bool GetResolution(std::int32_t, std::uint32_t*, std::uint32_t*) override { return false; }
    bool GetStopScreenSaver() override { return false; }
    bool SetUserFullScreen(bool) override { return false; }
    IDebugOutput& GetSystemLog() override { return m_log; }
    // The fixture's device sits in the system context; the handler is told of none through this
    // host.
    bool HasGraphicsDevice() override { return false; }
    bool GetDeviceDisplaySettings(DisplaySettings*) override { return false; }
    // Writes through both pointers without a check, so neither may be null. The size is the
    // full-screen size SetUp puts in the device's settings.
    void GetDeviceWindowSize(std::uint32_t* width, std::uint32_t* height) override {
        *width = 640;
        *height = 480;
    }
    bool IsDeviceFullScreen() override { return false; }
    bool IsDeviceReady() override { return true; }
    bool WaitForDevice(std::uint32_t) override { return true; }
    bool ResetDeviceIfLost() override { return true; }
    bool ApplyDeviceDisplaySettings() override { return false; }
    void NotifyDeviceListeners() override {}
    bool HasMovieManager() override { return false; }
    void PauseMovies() override {}
    void ResumeMovies() override {}
    void SetMovieScreenSize(std::uint32_t, std::uint32_t) override {}
    platform::window::LRESULT OnMovieGraphEvent(platform::window::HWND, std::uint32_t, platform::window::WPARAM,
                                                platform::window::LPARAM) override {
        return 0;
    }
    void SetMouseMappingRects(const RECT&, const RECT&) override {}
    bool HasVirtualKeyboard() override { return false; }
    void ClearKeyMap() override {}
    ILockable* GetKeyMapLock() override { return nullptr; }
    bool SetDefaultKeyMap() override { return false; }
    bool LoadKeyMap(IFile&) override { return false; }
    void SetKeyboardPauseCountdown(std::int32_t) override {}
    bool HasGameThread() override { return false; }
    // Returns a reference, unlike the key map's lock above, so a real object has to exist: m_lock.
    ILockable& GetGameThreadLock() override { return m_lock; }
    void ClearGameThreadRunFlag() override {}
    void StopGameThread() override {}
    void SuspendGameThread() override {}
    void ResumeGameThread() override {}
    void SetDeviceUsable(bool) override {}
    void ResetFramePacer() override {}
    bool GetMapString(std::int32_t, std::u16string*) override { return false; }
    bool GetMapInt64(std::int32_t, std::int64_t*) override { return false; }
    void SetMapInt32(std::int32_t, std::int32_t) override {}
    void RemoveMapKey(std::int32_t) override {}
    void RunMessageBoxCallback(std::int64_t) override {}

    // Public because the fixture creates the window and adds listeners through it directly.
    CWindowApplication m_app;
    DisplaySettings m_desktop{};
    std::u16string m_folder;
    CDebugNullOutput m_log;
    NullLock m_lock;
};

// A memory image with an alpha channel, filled by the function of (x, y).
template <class F> interface_ptr<CImage> MakeCursorImage(std::uint32_t width, std::uint32_t height, F colourAt) {
    // Called for each image, so a test can make one without any set-up of its own.
    InitImageLibrary();
    auto* image = new CMemoryImage();
    // The holder takes the image before anything can fail, so the early return leaves nothing to
    // delete.
    interface_ptr<CImage> holder;
    holder.Attach(image);
    // A failed creation yields an empty holder, which a caller sees as no image.
    if (!image->CreateWithFormat(width, height, PixelFormat::A8R8G8B8))
        return {};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            // Right and bottom are exclusive, so this rectangle covers exactly one pixel: for (3,
            // 0) it runs from (3, 0) to (4, 1).
            const RECT one{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + 1),
                           static_cast<LONG>(y + 1)};
            image->FillRect(colourAt(x, y), &one);
        }
    return holder;
}

// The base for cursor tests. Its members are protected and open to each test, which may step the
// mouse, the clock or the cursor separately when a whole Frame would do too much.
class CursorTest : public graphicstest::GraphicsTest {
protected:
    // Neither zero nor equal to each other, so mixing client with screen coordinates, or x with y,
    // changes a result. Client (33, 44) is screen (73, 74).
    static constexpr std::int32_t kWindowX = 40;
    static constexpr std::int32_t kWindowY = 30;
    static constexpr std::uint32_t kScreenWidth = 160;
    static constexpr std::uint32_t kScreenHeight = 120;
    // Opaque black. Comparisons drop the top byte, so a captured background pixel counts as 0.
    static constexpr std::uint32_t kBackground = 0xFF000000u;

    void SetUp() override {
        graphicstest::GraphicsTest::SetUp();
        // Both are found through global accessors. One that is already set would be left over from
        // elsewhere, and the test would not be working with its own objects.
        ASSERT_EQ(GetInterfaceHub(), nullptr);
        ASSERT_EQ(GetSystemContext(), nullptr);
        // Must come before the window is made, since it shuts the whole window layer down.
        CleanWindowLayer();
        Now() = 1000;
        m_previousTime = SetTimeFunction(&SteppedNow);

        m_host = std::make_unique<CursorHost>();
        CWindowApplication& app = m_host->m_app;
        ASSERT_TRUE(app.RegisterWindowClass(u"CursorTest", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(app.CreateMainWindow(0, kWindowModeStyle, kWindowX, kWindowY,
                                         static_cast<std::int32_t>(kScreenWidth),
                                         static_cast<std::int32_t>(kScreenHeight)));

        m_context = std::make_unique<CSystemContext>();
        DisplaySettings settings = graphicstest::WindowedSettings(kScreenWidth, kScreenHeight);
        settings.m_fullWidth = 640;
        settings.m_fullHeight = 480;
        m_info = std::make_unique<CDirect3DInfo>(nullptr, &settings);
        // The device gets a bare pointer to m_info, which is why TearDown drops the context first.
        m_context->m_graphicsDevice.Reset(new CDirect3DDevice(nullptr, m_info.get()));

        m_hub = std::make_unique<CInterfaceHub>();
        m_hub->m_mainWindowHandler.Reset(new CMainWindowHandler(*m_host));
        m_hub->m_timer.Reset(new CFrameStopwatch);
        m_hub->m_loader.Reset(new CCachingLoader);
        ASSERT_TRUE(m_hub->m_loader->Initialize());
        // The mouse comes before the handler in the list. Both are added by bare pointer and must
        // be taken out before they go.
        app.GetWindowMessageListeners()->Add(&m_mouse);
        app.GetWindowMessageListeners()->Add(m_hub->m_mainWindowHandler.GetPointer());

        // The 60 is the frame rate that turns a move's duration into steps: 500 ms gives 30.
        m_cursor = std::make_unique<CCursor>(60, &m_mouse);
        // The mouse learns its window from the first message.
        UserMove(10, 10);
        Frame();
        // Forget whatever the set-up posted, so that a test sees only its own show messages.
        m_shows.clear();
    }

    // Runs even when an assertion cut SetUp short, so any of the members may still be empty. The
    // cursor goes first because it uses the mouse and the hub; the host goes last because the
    // handler in the hub refers to it.
    void TearDown() override {
        m_cursor.reset();
        // The list holds a pointer to the handler, which the next step destroys with the hub.
        if (m_host)
            m_host->m_app.GetWindowMessageListeners()->Clear();
        m_hub.reset();
        m_context.reset();
        m_info.reset();
        m_host.reset();
        CleanWindowLayer();
        SetTimeFunction(m_previousTime);
        graphicstest::GraphicsTest::TearDown();
    }

    // The window layer's state belongs to the process, so it is cleaned both before and after a
    // test. The backend is chosen first so that the calls after it act on the headless one.
    static void CleanWindowLayer() {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::ShutdownWindowLayer();
        platform::window::headless::Reset();
        ResetMainWindowProcedure();
    }

    platform::window::HWND Window() const { return m_host->m_app.GetWindow(); }

    // What the player does with the mouse, in client coordinates.
    void UserMove(std::int32_t x, std::int32_t y) {
        // The pointer and the message get the same coordinates, so the mouse finds one position
        // whichever it reads. The message only waits in the queue until Frame or Pump.
        platform::window::headless::SetPointer(x, y, true);
        platform::window::PostMessageW(Window(), platform::window::WM_MOUSEMOVE, 0, platform::window::MAKELPARAM(x, y));
    }
    // Leaves the headless pointer where it is; a test that clicks elsewhere calls UserMove first.
    void UserButton(std::uint32_t message, std::int32_t x, std::int32_t y) {
        platform::window::PostMessageW(Window(), message, 0, platform::window::MAKELPARAM(x, y));
    }

    // The window thread's turn, then the game thread's frame.
    void Frame() {
        platform::window::MSG m;
        while (platform::window::PeekMessageW(&m)) {
            // Noted before dispatch, which then lets the window act on it. The value is 1 for show
            // and 0 for hide.
            if (m.message == static_cast<std::uint32_t>(EngineWindowMessage::ShowCursor))
                m_shows.push_back(m.lParam);
            platform::window::DispatchMessageW(&m);
        }
        // The cursor comes last because it works from the mouse state and the frame time of this
        // frame. Anything it posts during its update stays queued until the next Frame or a Pump.
        m_mouse.Update();
        m_hub->m_timer->Update();
        m_cursor->Update(0);
    }
    void Frames(int count, std::uint64_t stepMs) {
        for (int i = 0; i < count; ++i) {
            // The step comes before the frame, so Frames(9, 1000) ends with a frame exactly 9000
            // ms after the start.
            Now() += stepMs;
            Frame();
        }
    }
    // Delivers what the cursor posted without a game frame.
    void Pump() {
        // The mouse is not updated here, so a new position shows in the cursor only after
        // m_mouse.Update().
        platform::window::MSG m;
        while (platform::window::PeekMessageW(&m)) {
            if (m.message == static_cast<std::uint32_t>(EngineWindowMessage::ShowCursor))
                m_shows.push_back(m.lParam);
            platform::window::DispatchMessageW(&m);
        }
    }

    CDirect3DDevice& Device() { return *m_context->m_graphicsDevice.Deref(); }

    // The prepare pass, then the render pass over a cleared frame; the back
    // buffer, rows top to bottom.
    std::vector<std::uint32_t> Capture() {
        CDrawContext* draw = GetDeviceDrawContext(&Device());
        // EXPECT rather than ASSERT, here and below: a fatal assertion returns without a value,
        // which a function returning the pixels cannot do.
        EXPECT_NE(draw, nullptr);
        CWorkerPool pass;
        SetDrawContext(pass, draw);
        // This is the prepare pass despite its name, and it runs before BeginDraw opens the frame.
        m_cursor->DrawSecondPass(DrawTarget(pass));
        EXPECT_EQ(Device().BeginDraw(), 1u);
        EXPECT_TRUE(draw->Clear(nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0));
        // Kept for the tests: 1 when the cursor drew, 0 when it was hidden.
        m_lastDraw = m_cursor->Draw(DrawTarget(pass));
        EXPECT_EQ(Device().Present(), 1u);
        return ReadBack();
    }

    // The back buffer is copied to a system memory surface that can be locked for reading.
    // GetRenderTargetData needs the same size and format on both sides, so the copy takes them
    // from the description.
    std::vector<std::uint32_t> ReadBack() {
        IDirect3DDevice9* d3d = Device().GetD3DDevice();
        platform::com::ComPtr<IDirect3DSurface9> back;
        EXPECT_EQ(d3d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.ReleaseAndGetAddressOf()), D3D_OK);
        D3DSURFACE_DESC d{};
        back->GetDesc(&d);
        platform::com::ComPtr<IDirect3DSurface9> copy;
        EXPECT_EQ(d3d->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                   copy.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        EXPECT_EQ(d3d->GetRenderTargetData(back.Get(), copy.Get()), D3D_OK);
        D3DLOCKED_RECT lr{};
        EXPECT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        m_captureWidth = d.Width;
        std::vector<std::uint32_t> out(static_cast<std::size_t>(d.Width) * d.Height);
        // Row by row, because the pitch may be larger than the pixels need. A row of 160 pixels is
        // 640 bytes, and row 2 starts at out[320].
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * d.Width], static_cast<const std::uint8_t*>(lr.pBits) + y * lr.Pitch, d.Width * 4);
        copy->UnlockRect();
        return out;
    }
    // The point must lie within the last captured frame. At a width of 160, (60, 50) is element 50
    // * 160 + 60 = 8060.
    std::uint32_t At(const std::vector<std::uint32_t>& frame, std::int32_t x, std::int32_t y) const {
        return frame[static_cast<std::size_t>(y) * m_captureWidth + static_cast<std::size_t>(x)] & 0xFFFFFFu;
    }
    // The pixel is the colour within 2 per channel: alpha blending onto the
    // cleared cell rounds full alpha down by one.
    ::testing::AssertionResult Shows(const std::vector<std::uint32_t>& frame, std::int32_t x, std::int32_t y,
                                     std::uint32_t colour) const {
        const std::uint32_t got = At(frame, x, y);
        // Shifts 0, 8 and 16 take blue, green and red; alpha is left out. A channel of 253 passes
        // for 255, and 252 fails.
        for (int shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((got >> shift) & 255);
            const int b = static_cast<int>((colour >> shift) & 255);
            if (a - b > 2 || b - a > 2)
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << " is " << std::hex << got << ", not " << (colour & 0xFFFFFFu);
        }
        return ::testing::AssertionSuccess();
    }
    // Compares exactly, without the tolerance of Shows, since untouched pixels were cleared and
    // never blended.
    static bool AllBackground(const std::vector<std::uint32_t>& frame) {
        for (std::uint32_t pixel : frame)
            if ((pixel & 0xFFFFFFu) != (kBackground & 0xFFFFFFu))
                return false;
        return true;
    }

    TimeFunction m_previousTime = nullptr;
    std::unique_ptr<CursorHost> m_host;
    std::unique_ptr<CSystemContext> m_context;
    std::unique_ptr<CDirect3DInfo> m_info;
    std::unique_ptr<CInterfaceHub> m_hub;
    // Declared before m_cursor, which holds a pointer to it, so it is also destroyed after it.
    CScaledMouse m_mouse;
    std::unique_ptr<CCursor> m_cursor;
    std::vector<platform::window::LPARAM> m_shows;
    std::uint32_t m_lastDraw = 0;
    std::uint32_t m_captureWidth = 0;
};

} // namespace cursortest
