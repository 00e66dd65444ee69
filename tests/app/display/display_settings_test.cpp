/*
 * Checks which rectangles GetDisplayRects yields for either value of its last argument, the
 * comparison in IsSameSize, and the byte offsets of DisplaySettings.
 */
#include "app/display/display_settings.h"

#include <gtest/gtest.h>

namespace {

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(DisplaySettingsTest, RectsByMode) {
    DisplaySettings s{};
    s.m_screenWidth = 800;
    s.m_screenHeight = 600;
    s.m_windowWidth = 1600;
    s.m_windowHeight = 1200;
    s.m_sourceRect = RECT{10, 20, 790, 580};
    s.m_destinationRect = RECT{240, 0, 1680, 1080};
    // The -1 fill matches no expected edge, so a rectangle the call leaves unwritten fails the
    // comparison.
    RECT d{-1, -1, -1, -1};
    RECT src{-1, -1, -1, -1};
    ASSERT_TRUE(GetDisplayRects(&s, &d, &src, true));
    EXPECT_TRUE(Same(src, RECT{10, 20, 790, 580}));
    EXPECT_TRUE(Same(d, RECT{240, 0, 1680, 1080}));
    ASSERT_TRUE(GetDisplayRects(&s, &d, &src, false));
    EXPECT_TRUE(Same(src, RECT{0, 0, 800, 600}));
    EXPECT_TRUE(Same(d, RECT{0, 0, 1600, 1200}));

    // Either output may be null as long as the other is given; with both null the call returns
    // false.
    RECT only{-1, -1, -1, -1};
    ASSERT_TRUE(GetDisplayRects(&s, nullptr, &only, false));
    EXPECT_TRUE(Same(only, RECT{0, 0, 800, 600}));
    EXPECT_FALSE(GetDisplayRects(&s, nullptr, nullptr, true));
    EXPECT_FALSE(GetDisplayRects(nullptr, &d, &src, true));
}

TEST(DisplaySettingsTest, SameSizeNeedsBothWords) {
    EXPECT_TRUE(IsSameSize(SIZE{800, 600}, SIZE{800, 600}));
    EXPECT_FALSE(IsSameSize(SIZE{800, 600}, SIZE{800, 601}));
    EXPECT_FALSE(IsSameSize(SIZE{801, 600}, SIZE{800, 600}));
}

TEST(DisplaySettingsTest, RecordIsTwentyWordsInOrder) {
    // A RECT is four 4-byte values, so one starting at byte 32 ends at 48, where the next begins.
    EXPECT_EQ(offsetof(DisplaySettings, m_sourceRect), 8 * 4u);
    EXPECT_EQ(offsetof(DisplaySettings, m_destinationRect), 12 * 4u);
    EXPECT_EQ(offsetof(DisplaySettings, m_fullScreen), 19 * 4u);
}

} // namespace
