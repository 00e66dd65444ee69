#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/backend.h"
#include "platform/os/last_error.h"
#include "platform/window/sdl/sdl_events.h"
#include "platform/window/window.h"

using namespace platform::window;
namespace sdl = platform::window::sdl;

namespace {

LRESULT PassProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// SDL's offscreen driver: real SDL events, no display.
class SdlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ShutdownWindowLayer();
        if (!sdl::ProbeVideo())
            GTEST_SKIP() << "SDL's offscreen video driver is not available";
        platform::SetBackend(platform::Backend::Sdl);
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = PassProc;
        wc.lpszClassName = u"SdlTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        m_window = CreateWindowExW(0, u"SdlTest", u"sdl", 0, 0, 0, 320, 240, nullptr);
        ASSERT_NE(m_window, nullptr);
        ShowWindow(m_window, SW_SHOWNORMAL);
        Collect(); // whatever the driver reports for a new window
    }
    void TearDown() override {
        ShutdownWindowLayer();
        platform::SetBackend(platform::Backend::Headless);
    }

    // Messages of the next pump rounds, without the window's own chatter.
    std::vector<MSG> Collect() {
        std::vector<MSG> out;
        MSG m;
        for (int round = 0; round < 5; ++round) {
            while (PeekMessageW(&m))
                if (m.message != WM_PAINT && m.message != WM_MOVE && m.message != WM_ACTIVATE &&
                    m.message != WM_SETFOCUS && m.message != WM_KILLFOCUS)
                    out.push_back(m);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return out;
    }

    HWND m_window = nullptr;
};

TEST_F(SdlWindowTest, KeysBecomeKeyMessagesWithAltAsSystemKeys) {
    const auto alt = static_cast<std::uint32_t>(sdl::Modifier::Alt);
    struct Row {
        std::uint16_t vk;
        bool down;
        std::uint32_t mods;
        bool repeat;
        std::uint32_t message;
        bool altBit;
        bool previousBit;
    };
    const Row rows[] = {
        {'A', true, 0, false, WM_KEYDOWN, false, false},
        {'A', true, 0, true, WM_KEYDOWN, false, true},
        {'A', false, 0, false, WM_KEYUP, false, true},
        {VK_RETURN, true, alt, false, WM_SYSKEYDOWN, true, false},
        {VK_F4, false, alt, false, WM_SYSKEYUP, true, true},
        {VK_F10, true, 0, false, WM_SYSKEYDOWN, false, false},
        {VK_MENU, true, 0, false, WM_SYSKEYDOWN, true, false},
        {VK_SNAPSHOT, true, 0, false, WM_KEYDOWN, false, false},
        {VK_F1 + 11, true, 0, false, WM_KEYDOWN, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vk);
        ASSERT_TRUE(sdl::InjectKey(r.vk, r.down, r.mods, r.repeat));
        const std::vector<MSG> got = Collect();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].message, r.message);
        EXPECT_EQ(got[0].wParam, r.vk);
        EXPECT_EQ((got[0].lParam >> 29) & 1, r.altBit ? 1 : 0);
        EXPECT_EQ((got[0].lParam >> 30) & 1, r.previousBit ? 1 : 0);
        EXPECT_EQ(got[0].lParam & 0xFFFF, 1) << "repeat count";
    }

    // Alt+Enter through an accelerator table gives the command.
    const ACCEL entry{FVIRTKEY | FALT, VK_RETURN, 0x2002};
    HACCEL table = CreateAcceleratorTableW(&entry, 1);
    ASSERT_TRUE(sdl::InjectKey(VK_RETURN, true, alt, false));
    const std::vector<MSG> got = Collect();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(TranslateAcceleratorW(m_window, table, &got[0]));
    DestroyAcceleratorTable(table);
}

TEST_F(SdlWindowTest, TextMouseWheelAndWindowEvents) {
    ASSERT_TRUE(sdl::InjectText("aé"));
    std::vector<MSG> got = Collect();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, WM_CHAR);
    EXPECT_EQ(got[0].wParam, u'a');
    EXPECT_EQ(got[1].wParam, 0xE9u);

    ASSERT_TRUE(sdl::InjectMouseMotion(30, 40));
    ASSERT_TRUE(sdl::InjectMouseButton(1, true, 1, 30, 40));
    ASSERT_TRUE(sdl::InjectMouseButton(1, false, 1, 30, 40));
    ASSERT_TRUE(sdl::InjectMouseButton(1, true, 2, 30, 40));
    ASSERT_TRUE(sdl::InjectMouseButton(3, true, 1, 31, 41));
    ASSERT_TRUE(sdl::InjectWheel(-1));
    got = Collect();
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
    EXPECT_EQ(got[0].lParam, MAKELPARAM(30, 40));
    EXPECT_EQ(got[1].message, WM_LBUTTONDOWN);
    EXPECT_EQ(got[1].wParam & MK_LBUTTON, MK_LBUTTON);
    EXPECT_EQ(got[2].message, WM_LBUTTONUP);
    EXPECT_EQ(got[3].message, WM_LBUTTONDBLCLK) << "SDL's click count makes the double click";
    EXPECT_EQ(got[4].message, WM_RBUTTONDOWN);
    EXPECT_EQ(got[4].lParam, MAKELPARAM(31, 41));
    EXPECT_EQ(got[5].message, WM_MOUSEWHEEL);
    EXPECT_EQ(static_cast<std::int16_t>(HIWORD(got[5].wParam)), -WHEEL_DELTA);

    ASSERT_TRUE(TrackMouseLeave(m_window));
    ASSERT_TRUE(sdl::InjectWindowEvent(sdl::WindowEvent::Leave, 0, 0));
    ASSERT_TRUE(sdl::InjectWindowEvent(sdl::WindowEvent::Leave, 0, 0));
    got = Collect();
    ASSERT_EQ(got.size(), 1u) << "one leave per tracking request";
    EXPECT_EQ(got[0].message, WM_MOUSELEAVE);

    ASSERT_TRUE(sdl::InjectWindowEvent(sdl::WindowEvent::FocusLost, 0, 0));
    ASSERT_TRUE(sdl::InjectWindowEvent(sdl::WindowEvent::Moved, -20, 15));
    ASSERT_TRUE(sdl::InjectWindowEvent(sdl::WindowEvent::Close, 0, 0));
    std::vector<MSG> all;
    MSG m;
    for (int round = 0; round < 5; ++round) {
        while (PeekMessageW(&m))
            all.push_back(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<std::uint32_t> kinds;
    for (const MSG& x : all)
        if (x.message == WM_ACTIVATE || x.message == WM_KILLFOCUS || x.message == WM_MOVE || x.message == WM_CLOSE)
            kinds.push_back(x.message);
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{WM_ACTIVATE, WM_KILLFOCUS, WM_MOVE, WM_CLOSE}));
    for (const MSG& x : all) {
        if (x.message == WM_MOVE) {
            EXPECT_EQ(static_cast<std::int16_t>(x.lParam & 0xFFFF), -20);
        }
    }
}

TEST_F(SdlWindowTest, FramesAndModes) {
    std::vector<std::uint32_t> pixels(64 * 32, 0xFF336699u);
    PresentFrame(pixels.data(), 64, 32, 64);
    Collect(); // the window thread shows it; nothing to see offscreen, but it must not fail
    // A device made anew at another size: the window makes room for its
    // frames and, until one comes, shows nothing (a letterboxed frame of no
    // size would divide by zero).
    PresentFrame(pixels.data(), 64, 32, 64, true);
    ReserveFrames(32, 16);
    Collect();
    PresentFrame(pixels.data(), 32, 16, 64, true);
    Collect();
    DEVMODEW mode{};
    EXPECT_TRUE(EnumDisplaySettingsW(ENUM_CURRENT_SETTINGS, &mode));
    EXPECT_GT(mode.dmPelsWidth, 0u);
    ASSERT_TRUE(SetClipboardText(u"clip"));
}

// Where no box can be shown (here: no display for SDL's boxes) the call
// fails as the system's does, with a last error, instead of answering the
// default button: an exit question answered "yes" so ended the game with
// nothing seen. The window stays.
TEST_F(SdlWindowTest, ABoxThatCannotBeShownFailsAndKeepsTheWindow) {
    const char* const names[] = {"DISPLAY", "WAYLAND_DISPLAY"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : names)
        if (const char* value = std::getenv(name); value != nullptr)
            saved.emplace_back(name, value);
    for (const char* name : names)
        unsetenv(name);
    platform::os::SetLastError(0);
    const std::int32_t answer = MessageBoxW(m_window, u"quit?", u"question", MB_YESNO | MB_ICONQUESTION);
    const std::uint32_t error = platform::os::GetLastError();
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(answer, 0);
    EXPECT_NE(error, 0u);
    EXPECT_TRUE(IsWindow(m_window));
}

// The probe that chose SDL found a driver: the window runs on that one, even
// where starting video anew would now pick another (a display that is slow
// to answer a second connection made SDL fall back to its offscreen driver,
// and the game started with no window to be seen).
TEST(SdlVideoProbeTest, TheWindowRunsOnTheDriverTheProbeFound) {
    ShutdownWindowLayer();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (!sdl::ProbeVideo())
        GTEST_SKIP() << "SDL's offscreen video driver is not available";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    platform::SetBackend(platform::Backend::Sdl);
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = PassProc;
    wc.lpszClassName = u"SdlProbeTest";
    ASSERT_NE(RegisterClassExW(wc), 0);
    const HWND window = CreateWindowExW(0, u"SdlProbeTest", u"sdl", 0, 0, 0, 320, 240, nullptr);
    EXPECT_NE(window, nullptr);
    EXPECT_EQ(sdl::CurrentVideoDriver(), "offscreen");
    ShutdownWindowLayer();
    EXPECT_EQ(sdl::CurrentVideoDriver(), "");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    platform::SetBackend(platform::Backend::Headless);
}

} // namespace
