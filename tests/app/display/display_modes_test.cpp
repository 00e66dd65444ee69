/*
 * Checks the display-settings functions against mode lists fed to the headless window backend, so
 * the results don't depend on the real monitor. The fixture installs a list and clears the
 * process-wide largest-mode cache with it; the tests then pass hand-built records through the
 * rectangle calculation, the desktop queries, the check and resolve steps and the mode rating.
 * Rejected input is tested as closely as accepted input, often by showing that the record was left
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/display/display_settings.h"
#include "image/surface/pixel_format.h"
#include "platform/backend.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

using platform::window::DEVMODEW;

namespace {

DEVMODEW Mode(std::uint32_t w, std::uint32_t h, std::uint32_t bits = 32, std::uint32_t hz = 60) {
    return DEVMODEW{w, h, bits, hz};
}

// The mode list and the largest-mode cache outlive a single test, so both are reset before and
// after each one; otherwise a test could see the sizes cached by the one before it.
class DisplayModesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetBackend(platform::Backend::Headless);
        platform::window::headless::Reset();
        ResetLargestDisplayModeCache();
    }
    void TearDown() override {
        platform::window::headless::Reset();
        ResetLargestDisplayModeCache();
    }
    // Installs a list whose entry at index current is the desktop mode. An index past the end
    // stands for a desktop mode that can't be read. The cache must be cleared here too, or the
    // largest mode of the previous list would still be answered.
    static void Modes(const std::vector<DEVMODEW>& modes, std::size_t current) {
        platform::window::headless::SetDisplayModes(modes, current);
        ResetLargestDisplayModeCache();
    }
};

bool SameModeRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

::testing::AssertionResult RectIs(const RECT& r, std::int32_t l, std::int32_t t, std::int32_t ri, std::int32_t b) {
    if (SameModeRect(r, RECT{l, t, ri, b}))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

// Builds a record with screen and full-screen sizes only; window size, aspect, rectangles and
// pixel format stay zero. The stretch mode sits in the flags from bit 16 up, so mode 2 without
// other flags gives 0x20000.
DisplaySettings Record(std::uint32_t sw, std::uint32_t sh, std::uint32_t fw, std::uint32_t fh, std::uint32_t mode,
                       std::uint32_t flags = 0) {
    DisplaySettings s{};
    s.m_screenWidth = sw;
    s.m_screenHeight = sh;
    s.m_fullWidth = fw;
    s.m_fullHeight = fh;
    s.m_flags = flags | mode << 16;
    return s;
}

TEST_F(DisplayModesTest, CalcDisplayRectsByStretchMode) {
    struct Case {
        const char* what;
        bool haveModes;
        std::uint32_t sw, sh, fw, fh, mode;
        bool ok;
        RECT source, destination;
    };
    // Fitting 800x600 into 1920x1080 scales by 1080/600 = 1.8 to 1440x1080, leaving (1920-1440)/2
    // = 240 at each side. Dot by dot keeps the size and centres it: (1920-800)/2 = 560 and
    // (1080-600)/2 = 240. Mode 5 cuts the source to the largest mode's 16:9 instead: 800x450, so
    // (600-450)/2 = 75 rows go at top and bottom. Modes 3 and 5 need the mode list and fail
    // without it; mode 2 does not.
    const Case cases[] = {
        {"fit 800x600 in 1920x1080", true, 800, 600, 1920, 1080, 2, true, {0, 0, 800, 600}, {240, 0, 1680, 1080}},
        {"mode 0 fits like 2", true, 800, 600, 1920, 1080, 0, true, {0, 0, 800, 600}, {240, 0, 1680, 1080}},
        {"dot by dot", true, 800, 600, 1920, 1080, 1, true, {0, 0, 800, 600}, {560, 240, 1360, 840}},
        {"stretch to the mode", true, 800, 600, 1920, 1080, 7, true, {0, 0, 800, 600}, {0, 0, 1920, 1080}},
        {"dot by dot larger than the mode", true, 1920, 1080, 800, 600, 1, false, {}, {}},
        {"crop 1280x720 into 1280x1024", true, 1280, 720, 1280, 1024, 4, true, {187, 0, 1093, 720}, {0, 0, 1280, 1024}},
        {"letterbox 1280x720 in 1280x1024",
         true,
         1280,
         720,
         1280,
         1024,
         2,
         true,
         {0, 0, 1280, 720},
         {0, 152, 1280, 872}},
        {"monitor shape 16:9", true, 800, 600, 1920, 1080, 3, true, {0, 0, 800, 600}, {240, 0, 1680, 1080}},
        {"crop as for the largest mode", true, 800, 600, 1920, 1080, 5, true, {0, 75, 800, 525}, {0, 0, 1920, 1080}},
        {"mode 6", true, 800, 600, 1920, 1080, 6, false, {}, {}},
        {"mode 8", true, 800, 600, 1920, 1080, 8, false, {}, {}},
        {"mode 15", true, 800, 600, 1920, 1080, 15, false, {}, {}},
        {"mode 3 without display modes", false, 800, 600, 1920, 1080, 3, false, {}, {}},
        {"mode 5 without display modes", false, 800, 600, 1920, 1080, 5, false, {}, {}},
        {"mode 2 without display modes", false, 800, 600, 1920, 1080, 2, true, {0, 0, 800, 600}, {240, 0, 1680, 1080}},
        {"no screen", true, 0, 600, 1920, 1080, 2, false, {}, {}},
        {"no full-screen size", true, 800, 600, 1920, 0, 2, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.haveModes)
            Modes({Mode(800, 600), Mode(1920, 1080), Mode(1280, 1024)}, 1);
        else
            Modes({}, 0);
        DisplaySettings s = Record(c.sw, c.sh, c.fw, c.fh, c.mode);
        // Recognisable values, so that a rejected case can show that neither rectangle was
        // written.
        s.m_sourceRect = RECT{1, 2, 3, 4};
        s.m_destinationRect = RECT{5, 6, 7, 8};
        ASSERT_EQ(CalcDisplayRects(&s), c.ok);
        if (c.ok) {
            EXPECT_TRUE(RectIs(s.m_sourceRect, c.source.left, c.source.top, c.source.right, c.source.bottom));
            EXPECT_TRUE(RectIs(s.m_destinationRect, c.destination.left, c.destination.top, c.destination.right,
                               c.destination.bottom));
        } else {
            EXPECT_TRUE(RectIs(s.m_sourceRect, 1, 2, 3, 4));
            EXPECT_TRUE(RectIs(s.m_destinationRect, 5, 6, 7, 8));
        }
        // The aspect comes from the largest mode, 1920x1080, and is expected even in cases whose
        // stretch mode is rejected. Only the cases without a mode list or with a zero size are
        // left out.
        if (c.haveModes && c.sw != 0 && c.fh != 0) {
            EXPECT_EQ(s.m_aspectWidth, 16u);
            EXPECT_EQ(s.m_aspectHeight, 9u);
        }
    }
}

TEST_F(DisplayModesTest, LargestModeAndAspectAreKeptForTheProcess) {
    // Areas decide, not widths or heights: 1600x1200 has 1,920,000 pixels and loses to the
    // 2,073,600 of 1920x1080.
    Modes({Mode(1280, 720), Mode(1920, 1080), Mode(1600, 1200), Mode(1440, 1440)}, 0);
    SIZE size{}, aspect{};
    // Either output may be null, as the calls below show, but not both.
    EXPECT_FALSE(GetLargestDisplayMode(nullptr, nullptr));
    ASSERT_TRUE(GetLargestDisplayMode(&size, &aspect));
    // 1440x1440 and 1920x1080 have the same area: the first one stays.
    EXPECT_EQ(size.cx, 1920);
    EXPECT_EQ(size.cy, 1080);
    EXPECT_EQ(aspect.cx, 16);
    EXPECT_EQ(aspect.cy, 9);

    // A new mode list is not seen until the cache is cleared.
    platform::window::headless::SetDisplayModes({Mode(1366, 768)}, 0);
    ASSERT_TRUE(GetLargestDisplayMode(&size, nullptr));
    EXPECT_EQ(size.cx, 1920);
    ResetLargestDisplayModeCache();
    ASSERT_TRUE(GetLargestDisplayMode(nullptr, &aspect));
    // 1366x768 divided by its common factor 2 gives 683:384, so the aspect is the exact reduced
    // ratio and isn't rounded to 16:9.
    EXPECT_EQ(aspect.cx, 683);
    EXPECT_EQ(aspect.cy, 384);

    // An empty list still succeeds, with zero sizes, so callers can't take a true result as proof
    // of a usable mode.
    Modes({}, 0);
    ASSERT_TRUE(GetLargestDisplayMode(&size, &aspect));
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(aspect.cy, 0);
}

TEST_F(DisplayModesTest, DesktopQueries) {
    // The desktop is the first, smaller mode and differs from the second in size, depth and rate,
    // so an answer taken from the wrong entry shows.
    Modes({Mode(1280, 1024, 16, 75), Mode(1920, 1080, 32, 60)}, 0);
    EXPECT_EQ(GetDesktopPixelFormat(), PixelFormatFromBitCount(16));
    EXPECT_EQ(GetDesktopRefreshRate(), 75u);
    SIZE size{};
    EXPECT_FALSE(GetDesktopSize(nullptr));
    ASSERT_TRUE(GetDesktopSize(&size));
    EXPECT_EQ(size.cx, 1280);
    EXPECT_EQ(size.cy, 1024);

    DisplaySettings d;
    // Fills the record with garbage, so the zeros expected below prove that the call clears those
    // fields itself.
    std::memset(&d, 0xAB, sizeof d);
    ASSERT_TRUE(GetDesktopDisplaySettings(&d));
    EXPECT_EQ(d.m_fullWidth, 1280u);
    EXPECT_EQ(d.m_fullHeight, 1024u);
    // The aspect is that of the largest mode, 1920x1080, not the 5:4 of the 1280x1024 desktop.
    EXPECT_EQ(d.m_aspectWidth, 16u);
    EXPECT_EQ(d.m_aspectHeight, 9u);
    EXPECT_EQ(d.m_pixelFormat, PixelFormatFromBitCount(16));
    EXPECT_EQ(d.m_refreshRate, 75u);
    EXPECT_EQ(d.m_screenWidth, 0u);
    EXPECT_EQ(d.m_windowHeight, 0u);
    EXPECT_TRUE(RectIs(d.m_sourceRect, 0, 0, 0, 0));
    EXPECT_EQ(d.m_flags, 0u);
    EXPECT_EQ(d.m_fullScreen, 0u);

    // No readable current mode.
    Modes({Mode(1920, 1080)}, 5);
    // Index 5 is past the one-entry list. Failure reads as 0 for the pixel format but as
    // 0xFFFFFFFF for the refresh rate, so a caller must test each differently.
    EXPECT_EQ(GetDesktopPixelFormat(), 0u);
    EXPECT_EQ(GetDesktopRefreshRate(), 0xFFFFFFFFu);
    EXPECT_FALSE(GetDesktopSize(&size));
    EXPECT_FALSE(GetDesktopDisplaySettings(&d));
    EXPECT_FALSE(GetDesktopDisplaySettings(nullptr));
}

TEST_F(DisplayModesTest, CheckAndResolve) {
    Modes({Mode(800, 600), Mode(1920, 1080)}, 1);

    // Completed from the screen, with the desktop's pixel format.
    DisplaySettings s = Record(800, 600, 0, 0, 2);
    ASSERT_TRUE(ResolveDisplaySettings(&s));
    EXPECT_EQ(s.m_windowWidth, 800u);
    EXPECT_EQ(s.m_windowHeight, 600u);
    EXPECT_EQ(s.m_fullWidth, 800u);
    EXPECT_EQ(s.m_fullHeight, 600u);
    EXPECT_EQ(s.m_pixelFormat, PixelFormatFromBitCount(32));
    EXPECT_TRUE(RectIs(s.m_sourceRect, 0, 0, 800, 600));
    EXPECT_TRUE(RectIs(s.m_destinationRect, 0, 0, 800, 600));

    // The wrong window shape: rejected as it is, accepted without its window.
    s = Record(800, 600, 1920, 1080, 2);
    s.m_windowWidth = 1000;
    s.m_windowHeight = 600;
    DisplaySettings check = s;
    EXPECT_FALSE(CheckDisplaySettings(&check));
    DisplaySettings resolved = s;
    // The 1000x600 window doesn't have the screen's 4:3 shape. Resolving drops the window and also
    // the 1920x1080 full-screen size, and both end up at the screen's 800x600.
    ASSERT_TRUE(ResolveDisplaySettings(&resolved));
    EXPECT_EQ(resolved.m_windowWidth, 800u);
    EXPECT_EQ(resolved.m_fullWidth, 800u);
    DisplaySettings kept = s;
    // With this flag the window size may not be dropped, so nothing is left to fall back on and
    // the resolve fails.
    kept.m_flags |= kDisplayKeepWindowSize;
    const DisplaySettings before = kept;
    EXPECT_FALSE(ResolveDisplaySettings(&kept));
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof before), 0) << "a failed resolve leaves the record alone";

    // A window larger than the registry mode; the full-screen size is kept.
    s = Record(800, 600, 1920, 1080, 2, kDisplayKeepFullScreenSize);
    // 1600x1200 has the right 4:3 shape, but its height exceeds the 1080 of the current mode, so
    // size alone causes the rejection.
    s.m_windowWidth = 1600;
    s.m_windowHeight = 1200;
    check = s;
    EXPECT_FALSE(ResolveDisplaySettings(&check));
    // Clears the keep flag while leaving stretch mode 2 in place; the fallback to the screen size
    // is then allowed.
    s.m_flags = 2u << 16;
    ASSERT_TRUE(ResolveDisplaySettings(&s));
    EXPECT_EQ(s.m_windowWidth, 800u);

    // Window smaller than the screen, and a screen larger than the mode.
    s = Record(800, 600, 0, 0, 2);
    s.m_windowWidth = 400;
    s.m_windowHeight = 300;
    check = s;
    EXPECT_FALSE(CheckDisplaySettings(&check));
    // Copied afresh, so that the second check starts from the same input whatever the first one
    // wrote; only the flag differs.
    check = s;
    check.m_flags |= kDisplayAcceptSmallWindow;
    EXPECT_TRUE(CheckDisplaySettings(&check));
    // The 640x480 full-screen size is smaller than the screen. Mode 7 stretches, and the record
    // still needs the flag to pass.
    s = Record(800, 600, 640, 480, 7);
    check = s;
    EXPECT_FALSE(CheckDisplaySettings(&check));
    check = s;
    check.m_flags |= kDisplayAcceptSmallMode;
    EXPECT_TRUE(CheckDisplaySettings(&check));

    // A validated record is taken as it is.
    s = Record(800, 600, 0, 0, 6, kDisplayValidated);
    check = s;
    EXPECT_TRUE(CheckDisplaySettings(&check));
    EXPECT_EQ(std::memcmp(&check, &s, sizeof s), 0);

    // Stretch mode 6 never passes.
    s = Record(800, 600, 0, 0, 6);
    EXPECT_FALSE(ResolveDisplaySettings(&s));

    // Without a readable registry mode every record is rejected.
    Modes({Mode(1920, 1080)}, 3);
    s = Record(800, 600, 0, 0, 2);
    EXPECT_FALSE(CheckDisplaySettings(&s));
    EXPECT_FALSE(CheckDisplaySettings(nullptr));
}

// Walks a mode list the way the graphics device does; returns the kept size.
SIZE Walk(DisplaySettings& s, const std::vector<SIZE>& modes, std::uint32_t* bestOut = nullptr) {
    // Starts at the worst rating, so any acceptable mode improves on it; lower is better.
    // RateDisplayMode keeps the winning size in the record's full-screen fields and its rating in
    // best. A rating of 0 is an exact match that nothing can beat, so the walk stops.
    std::uint32_t best = 0xFFFFFFFFu;
    for (const SIZE& m : modes) {
        RateDisplayMode(&s, &m, &best);
        if (best == 0)
            break;
    }
    if (bestOut != nullptr)
        *bestOut = best;
    return SIZE{static_cast<std::int32_t>(s.m_fullWidth), static_cast<std::int32_t>(s.m_fullHeight)};
}

TEST_F(DisplayModesTest, RateDisplayModeWalk) {
    struct Case {
        const char* what;
        std::uint32_t flags;
        std::vector<SIZE> modes;
        SIZE kept;
        std::uint32_t best;
    };
    // Against an 800x600 screen the ratings run from 0 for the exact size through 0x10000 for the
    // same width, 0x20000 for the same height and 0x40000 for the same shape to 0x100000 for other
    // larger modes. In the second case 1280x720 is kept first, then 1024x768, then 800x720;
    // 1600x600 rates worse and changes nothing. The low-rating flags replace the width, height and
    // shape values by 0x1000, 0x2000 and 0x4000, which can reorder them: with only the aspect
    // flag, shape beats height.
    const Case cases[] = {
        {"exact size ends the walk", 0, {{1920, 1080}, {800, 600}, {800, 720}}, {800, 600}, 0},
        {"same width beats same height, same shape and larger",
         0,
         {{640, 480}, {1280, 720}, {1024, 768}, {800, 720}, {1600, 600}},
         {800, 720},
         0x10000},
        {"same height", 0, {{1280, 720}, {1600, 600}}, {1600, 600}, 0x20000},
        {"same shape", 0, {{1280, 720}, {1024, 768}}, {1024, 768}, 0x40000},
        {"low size ratings", kDisplayLowSizeRating, {{1024, 768}, {1600, 600}, {800, 900}}, {800, 900}, 0x1000},
        {"low aspect rating beats low sizes? no",
         kDisplayLowSizeRating | kDisplayLowAspectRating,
         {{1024, 768}, {1600, 600}},
         {1600, 600},
         0x2000},
        {"low aspect rating", kDisplayLowAspectRating, {{1600, 600}, {1024, 768}}, {1024, 768}, 0x4000},
        {"smaller modes rejected", 0, {{640, 480}, {800, 500}}, {0, 0}, 0xFFFFFFFFu},
        {"smaller modes allowed by flag 8", kDisplayAcceptSmallMode, {{640, 480}}, {640, 480}, 0x40000},
        {"tie: the monitor's shape wins", 0, {{1280, 720}, {1280, 1024}}, {1280, 720}, 0x100000},
        {"tie: the monitor's shape replaces", 0, {{1280, 1024}, {1280, 720}}, {1280, 720}, 0x100000},
        {"tie: the closer mode", 0, {{1280, 1024}, {1152, 900}, {1400, 1100}}, {1152, 900}, 0x100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DisplaySettings s = Record(800, 600, 0, 0, 2, c.flags);
        // The monitor's shape is set by hand, since no mode list is installed here. It settles
        // ties between modes of equal rating.
        s.m_aspectWidth = 16;
        s.m_aspectHeight = 9;
        std::uint32_t best = 0;
        const SIZE kept = Walk(s, c.modes, &best);
        EXPECT_EQ(kept.cx, c.kept.cx);
        EXPECT_EQ(kept.cy, c.kept.cy);
        EXPECT_EQ(best, c.best);
    }

    // A kept mode inside the screen gives way to one that covers it.
    DisplaySettings s = Record(800, 600, 0, 0, 2, kDisplayAcceptSmallMode);
    s.m_aspectWidth = 16;
    s.m_aspectHeight = 9;
    // Both modes are 4:3 and so rate 0x40000; the tie goes to 1024x768 because 640x480 doesn't
    // cover the 800x600 screen.
    const SIZE kept = Walk(s, {{640, 480}, {1024, 768}});
    EXPECT_EQ(kept.cx, 1024);

    std::uint32_t best = 0xFFFFFFFFu;
    const SIZE any{800, 600};
    EXPECT_FALSE(RateDisplayMode(nullptr, &any, &best));
    EXPECT_FALSE(RateDisplayMode(&s, nullptr, &best));
}

} // namespace
