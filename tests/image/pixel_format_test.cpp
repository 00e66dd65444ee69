/*
 * Pins down small helpers for pixel format codes, the 3 by 3 anchor grid and rectangles, mostly
 * through tables of inputs and expected results. The tests share no state and can run in any
 * order. Much of their weight lies on edge cases: codes out of range, empty rectangles, an output
 * that is also an input, and coordinates that overflow.
 */
#include <gtest/gtest.h>

#include "image/surface/pixel_format.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(PixelFormatTest, HelpersOverEveryCode) {
    struct Row {
        std::uint32_t code, bits, bytes;
        bool alpha;
        std::uint32_t withAlpha, withoutAlpha;
    };
    // Codes 10 and 11 report 32 bits but 0 bytes per pixel, so the byte count cannot be derived as
    // bits / 8. Adding alpha can change the pixel size: 6 has 3 bytes, and its alpha partner 9 has
    // 4.
    const Row rows[] = {
        {0, 0, 0, false, 0, 0},    {1, 8, 1, true, 1, 1},  {2, 16, 2, true, 2, 2},     {3, 16, 2, false, 5, 3},
        {4, 16, 2, false, 5, 4},   {5, 16, 2, true, 5, 4}, {6, 24, 3, false, 9, 6},    {7, 24, 3, false, 7, 7},
        {8, 32, 4, false, 9, 8},   {9, 32, 4, true, 9, 8}, {10, 32, 0, false, 11, 10}, {11, 32, 0, true, 11, 10},
        {12, 0, 0, false, 12, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        EXPECT_EQ(PixelFormatBitCount(r.code), r.bits);
        EXPECT_EQ(PixelFormatBytesPerPixel(r.code), r.bytes);
        EXPECT_EQ(PixelFormatHasAlpha(r.code), r.alpha);
        EXPECT_EQ(PixelFormatWithAlpha(r.code, true), r.withAlpha);
        EXPECT_EQ(PixelFormatWithAlpha(r.code, false), r.withoutAlpha);
    }
    EXPECT_FALSE(PixelFormatHasAlpha(0xFFFFFFFFu));
    // 32 bits maps to 8, the code without alpha, and unsupported depths give 0.
    const std::pair<std::uint32_t, std::uint32_t> fromBits[] = {{8, 1}, {16, 3}, {24, 6}, {32, 8}, {0, 0},
                                                                {1, 0}, {15, 0}, {31, 0}, {64, 0}};
    for (auto [bits, code] : fromBits)
        EXPECT_EQ(PixelFormatFromBitCount(bits), code) << bits;
}

// Anchors 0 to 8 run row by row, so 5 is column 5 % 3 = 2 and row 5 / 3 = 1.
TEST(PixelFormatTest, AnchorsOutsideTheGridActAsTopLeft) {
    EXPECT_EQ(AnchorColumn(5), 2u);
    EXPECT_EQ(AnchorRow(5), 1u);
    EXPECT_EQ(AnchorColumn(9), 0u);
    EXPECT_EQ(AnchorRow(0xFFFFFFFFu), 0u);
}

TEST(RectHelpersTest, IntersectUnionContains) {
    RECT out;
    // Touching rectangles meet in an empty rectangle, with success.
    EXPECT_EQ(RectIntersect(out, RECT{0, 0, 10, 10}, RECT{10, 0, 20, 10}), 1);
    EXPECT_TRUE(Same(out, RECT{10, 0, 10, 10}));
    EXPECT_TRUE(RectIsEmpty(out));
    // Filled with other values first, to prove that a failed intersection clears the output.
    out = RECT{1, 2, 3, 4};
    EXPECT_EQ(RectIntersect(out, RECT{0, 0, 10, 10}, RECT{11, 0, 20, 10}), 0);
    EXPECT_TRUE(Same(out, RECT{0, 0, 0, 0}));
    RECT a{0, 0, 10, 10};
    // The output is also the first input, so the helper must not overwrite an edge it still has to
    // read.
    EXPECT_EQ(RectIntersect(a, a, RECT{5, -5, 15, 5}), 1);
    EXPECT_TRUE(Same(a, RECT{5, 0, 10, 5}));

    EXPECT_EQ(RectUnion(out, RECT{0, 0, 10, 10}, RECT{20, 5, 30, 30}), 1);
    EXPECT_TRUE(Same(out, RECT{0, 0, 30, 30}));
    // Both inputs have zero width, and the second one's height does not save it: the union fails
    // and clears the output.
    EXPECT_EQ(RectUnion(out, RECT{5, 5, 5, 5}, RECT{5, 5, 5, 9}), 0);
    EXPECT_TRUE(Same(out, RECT{0, 0, 0, 0}));

    EXPECT_TRUE(RectContains(RECT{0, 0, 10, 10}, RECT{0, 0, 10, 10}));
    EXPECT_FALSE(RectContains(RECT{0, 0, 10, 10}, RECT{0, 0, 11, 10}));
    RECT r;
    RectSet(r, 1, 2, 3, 4);
    RectOffset(r, 10, -20);
    EXPECT_TRUE(Same(r, RECT{11, -18, 13, -16}));
    RectClear(r);
    EXPECT_TRUE(Same(r, RECT{0, 0, 0, 0}));
}

TEST(RectHelpersTest, FromAnchor) {
    struct Case {
        std::uint32_t anchor;
        RECT expected;
    };
    // Centring uses half the size on both sides of the point: 5 / 2 = 2 gives 8 to 12, so an odd
    // size loses one pixel. Anchor 8 puts the bottom right corner on the point.
    const Case cases[] = {
        {4, {8, 8, 12, 12}}, {8, {5, 5, 10, 10}}, {3, {10, 8, 15, 12}}, {0, {10, 10, 15, 15}}, {12, {10, 10, 15, 15}},
    };
    for (const Case& c : cases) {
        RECT out;
        RectFromAnchor(out, POINT{10, 10}, SIZE{5, 5}, c.anchor);
        EXPECT_TRUE(Same(out, c.expected)) << c.anchor;
    }
    // Extreme values wrap instead of overflowing.
    RECT out;
    RectFromAnchor(out, POINT{INT32_MAX, 0}, SIZE{2, 2}, 0);
    // INT32_MAX + 2 wraps round to INT32_MIN + 1.
    EXPECT_EQ(out.right, INT32_MIN + 1);
}

} // namespace
