/*
 * Feeds SDL text and editing events into the SDL backend and checks the IME and character messages
 * they turn into. The fixture runs on SDL's offscreen video driver and skips its tests where that
 * driver does not start. Injected events reach the window procedure through Pump, which fills
 * g_sdlImeSeen; Open sets the IME state first, because the same text event becomes WM_CHAR when
 * the IME is closed and a composition result when it is open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/ime/headless.h"
#include "platform/ime/ime.h"
#include "platform/window/sdl/sdl_events.h"
#include "platform/window/window.h"

using namespace platform::window;
using namespace platform::ime;

namespace {

struct SdlImeSeen {
    std::uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
    std::u16string composition;
    std::vector<std::uint8_t> attributes;
    std::u16string result;
};

std::vector<SdlImeSeen> g_sdlImeSeen;

// Recorded messages never go on to the default procedure, so a result is not turned into
// characters and a WM_CHAR in the list comes from typed text. Notify messages are not recorded,
// which keeps opening the IME out of the counts.
LRESULT SdlImeProc(HWND window, std::uint32_t message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_IME_COMPOSITION || message == WM_IME_STARTCOMPOSITION || message == WM_IME_ENDCOMPOSITION ||
        message == WM_CHAR) {
        SdlImeSeen seen{message, wParam, lParam, {}, {}, {}};
        if (message == WM_IME_COMPOSITION) {
            HIMC context = ImmGetContext(window);
            std::int32_t n = ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0);
            // The size is in bytes and the string in 2-byte units; the attributes below are one
            // byte each and need no halving.
            seen.composition.resize(static_cast<std::size_t>(n) / 2);
            ImmGetCompositionStringW(context, GCS_COMPSTR, seen.composition.data(), static_cast<std::uint32_t>(n));
            n = ImmGetCompositionStringW(context, GCS_COMPATTR, nullptr, 0);
            seen.attributes.resize(static_cast<std::size_t>(n));
            ImmGetCompositionStringW(context, GCS_COMPATTR, seen.attributes.data(), static_cast<std::uint32_t>(n));
            n = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
            seen.result.resize(static_cast<std::size_t>(n) / 2);
            ImmGetCompositionStringW(context, GCS_RESULTSTR, seen.result.data(), static_cast<std::uint32_t>(n));
            ImmReleaseContext(window, context);
            g_sdlImeSeen.push_back(seen);
            return 0; // no characters from results
        }
        g_sdlImeSeen.push_back(seen);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class SdlImeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be set before ProbeVideo, since SDL reads the driver name when its video part
        // starts. The final 1 replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ShutdownWindowLayer();
        platform::ime::headless::Reset();
        g_sdlImeSeen.clear();
        // The skip comes before the backend is switched. TearDown still runs after it and puts the
        // headless backend back.
        if (!sdl::ProbeVideo())
            GTEST_SKIP() << "SDL's offscreen video driver is not available";
        platform::SetBackend(platform::Backend::Sdl);
        WNDCLASSEXW wc{};
        wc.lpfnWndProc = SdlImeProc;
        wc.lpszClassName = u"SdlImeTest";
        ASSERT_NE(RegisterClassExW(wc), 0);
        m_window = CreateWindowExW(0, u"SdlImeTest", u"sdl", 0, 0, 0, 320, 240, nullptr);
        ASSERT_NE(m_window, nullptr);
        ShowWindow(m_window, SW_SHOWNORMAL);
        Pump();
        // Drops whatever showing the window caused, so tests count from zero.
        g_sdlImeSeen.clear();
    }
    void TearDown() override {
        ShutdownWindowLayer();
        platform::SetBackend(platform::Backend::Headless);
        platform::ime::headless::Reset();
    }
    // Drains the queue five times with 2 ms pauses, because SDL events may arrive a little after
    // the call that caused them. One pass could miss them.
    void Pump() {
        MSG m;
        for (int round = 0; round < 5; ++round) {
            while (PeekMessageW(&m))
                DispatchMessageW(&m);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Changes the IME state, lets the change settle and clears the record, so later indexes start
    // at the test's own events.
    void Open(bool open) {
        HIMC context = ImmGetContext(m_window);
        ImmSetOpenStatus(context, open);
        ImmReleaseContext(m_window, context);
        Pump();
        g_sdlImeSeen.clear();
    }
    HWND m_window = nullptr;
};

TEST_F(SdlImeTest, TextWithTheImeClosedIsTyped) {
    ASSERT_TRUE(sdl::InjectText("ab"));
    Pump();
    ASSERT_EQ(g_sdlImeSeen.size(), 2u);
    EXPECT_EQ(g_sdlImeSeen[0].message, WM_CHAR);
    EXPECT_EQ(g_sdlImeSeen[0].wParam, WPARAM{'a'});
    EXPECT_EQ(g_sdlImeSeen[1].wParam, WPARAM{'b'});
}

TEST_F(SdlImeTest, EditingAndTextBecomeACompositionAndItsResult) {
    Open(true);
    // Start 1 and length 1 mark the second character as the target; the first stays plain input.
    ASSERT_TRUE(sdl::InjectEditing("かん", 1, 1));
    // A character outside the basic plane counts once for SDL, twice here.
    ASSERT_TRUE(sdl::InjectEditing("\xF0\xA0\x80\x8B"
                                   "じ",
                                   1, 1));
    ASSERT_TRUE(sdl::InjectText("漢字"));
    Pump();
    // One start, two edits, one result and one end: the second edit updates the open composition
    // instead of starting another.
    ASSERT_EQ(g_sdlImeSeen.size(), 5u);
    EXPECT_EQ(g_sdlImeSeen[0].message, WM_IME_STARTCOMPOSITION);
    EXPECT_EQ(g_sdlImeSeen[1].composition, u"かん");
    EXPECT_EQ(g_sdlImeSeen[1].attributes, (std::vector<std::uint8_t>{ATTR_INPUT, ATTR_TARGET_CONVERTED}));
    EXPECT_EQ(g_sdlImeSeen[2].composition, u"\U0002000Bじ");
    // SDL's start of 1 skips one character, which is two UTF-16 units here, so the target mark
    // moves to index 2.
    EXPECT_EQ(g_sdlImeSeen[2].attributes, (std::vector<std::uint8_t>{ATTR_INPUT, ATTR_INPUT, ATTR_TARGET_CONVERTED}));
    EXPECT_EQ(g_sdlImeSeen[3].result, u"漢字");
    EXPECT_NE(g_sdlImeSeen[3].lParam & GCS_RESULTSTR, 0);
    EXPECT_EQ(g_sdlImeSeen[4].message, WM_IME_ENDCOMPOSITION);
}

TEST_F(SdlImeTest, TypingOutsideACompositionIsAResultAndEmptyingEndsOne) {
    Open(true);
    ASSERT_TRUE(sdl::InjectText("a"));
    ASSERT_TRUE(sdl::InjectEditing("か", 0, 0));
    // Empty editing text during a composition acts as a cancel: a composition message with lParam
    // 0, then the end.
    ASSERT_TRUE(sdl::InjectEditing("", 0, 0));
    Pump();
    // The plain "a" gives a result and an end without a start, then the edit gives a start and a
    // composition, and the emptying gives the last two.
    ASSERT_EQ(g_sdlImeSeen.size(), 6u);
    EXPECT_EQ(g_sdlImeSeen[0].result, u"a");
    EXPECT_EQ(g_sdlImeSeen[1].message, WM_IME_ENDCOMPOSITION);
    EXPECT_EQ(g_sdlImeSeen[2].message, WM_IME_STARTCOMPOSITION);
    EXPECT_EQ(g_sdlImeSeen[3].composition, u"か");
    EXPECT_EQ(g_sdlImeSeen[4].message, WM_IME_COMPOSITION);
    EXPECT_EQ(g_sdlImeSeen[4].lParam, 0);
    EXPECT_EQ(g_sdlImeSeen[5].message, WM_IME_ENDCOMPOSITION);
    Open(false);
    ASSERT_TRUE(sdl::InjectText("b"));
    Pump();
    ASSERT_EQ(g_sdlImeSeen.size(), 1u);
    EXPECT_EQ(g_sdlImeSeen[0].message, WM_CHAR);
}

} // namespace
