/*
 * Pins down how CUpdateRectSet keeps a short list of rectangles that covers what was added. An add
 * may be dropped as covered, replace a kept rectangle or, once seven are held, force a merge;
 * Coalesce is a separate pass that joins pairs whose union has less area than the two together.
 * Slot positions are checked as well as contents, so the tests fix where merged and moved
 * rectangles end up. A random test holds the set to its general rule, that each added rectangle
 * stays inside a single kept one.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/surface/pixel_format.h"
#include "image/surface/update_rect_set.h"

namespace {

bool SameUpdateRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(UpdateRectSetTest, CoveredAndCoveringRectangles) {
    CUpdateRectSet set;
    // The nonzero start value shows that GetBounds writes zeros for an empty set instead of
    // leaving the output alone.
    RECT bounds{1, 1, 1, 1};
    set.GetBounds(&bounds);
    EXPECT_TRUE(SameUpdateRect(bounds, RECT{0, 0, 0, 0}));

    set.AddRect(0, 0, 10, 10);
    set.AddRect(0, 0, 10, 10);
    EXPECT_EQ(set.GetCount(), 1);
    set.AddRect(2, 2, 5, 5);
    EXPECT_EQ(set.GetCount(), 1);
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[0], RECT{0, 0, 10, 10}));
    set.AddRect(-5, -5, 20, 20);
    EXPECT_EQ(set.GetCount(), 1);
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[0], RECT{-5, -5, 20, 20}));

    // Only the first kept rectangle inside a new one is replaced.
    CUpdateRectSet two;
    two.AddXYWH(0, 0, 2, 2);
    two.AddXYWH(10, 10, 2, 2);
    two.AddRect(-1, -1, 20, 20);
    EXPECT_EQ(two.GetCount(), 2);
    EXPECT_TRUE(SameUpdateRect(two.GetRects()[0], RECT{-1, -1, 20, 20}));
    EXPECT_TRUE(SameUpdateRect(two.GetRects()[1], RECT{10, 10, 12, 12}));

    // Empty rectangles change nothing.
    two.AddXYWH(50, 50, 0, 5);
    // A negative width counts as empty too: the right edge would be 45, left of 50.
    two.AddXYWH(50, 50, -5, 5);
    EXPECT_EQ(two.GetCount(), 2);

    const POINT p{100, 100};
    const SIZE s{10, 10};
    two.AddPointSize(&p, &s);
    EXPECT_TRUE(SameUpdateRect(two.GetRects()[2], RECT{100, 100, 110, 110}));
    // Two of the three rectangles lie inside the kept (-5,-5)-(20,20) and add nothing;
    // (100,100)-(110,110) is new and makes the count 2.
    set.AddRects(&two);
    EXPECT_EQ(set.GetCount(), 2);
    set.GetBounds(&bounds);
    EXPECT_TRUE(SameUpdateRect(bounds, RECT{-5, -5, 110, 110}));
    set.Clear();
    EXPECT_EQ(set.GetCount(), 0);
}

TEST(UpdateRectSetTest, EighthRectangleMergesTheCheapestPair) {
    CUpdateRectSet set;
    // Slot 1 spans 100 to 110 and slot 3 spans 112 to 122. Their union is 22 by 10 = 220, just 20
    // more than their areas together, while joining slots 0 and 1 would add 1100 - 200 = 900.
    const std::int32_t xs[] = {0, 100, 300, 112, 400, 500, 600};
    for (std::int32_t x : xs)
        set.AddXYWH(x, 0, 10, 10);
    EXPECT_EQ(set.GetCount(), 7);
    // Rectangles 1 and 3 are the cheapest pair; the eighth moves into slot 3.
    set.AddXYWH(1000, 0, 10, 10);
    EXPECT_EQ(set.GetCount(), 7);
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[1], RECT{100, 0, 122, 10}));
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[3], RECT{1000, 0, 1010, 10}));
    for (int i : {0, 2, 4, 5, 6})
        EXPECT_TRUE(SameUpdateRect(set.GetRects()[i], RECT{xs[i], 0, xs[i] + 10, 10}));

    // A new rectangle next to a kept one merges with it in place.
    set.AddXYWH(612, 0, 10, 10);
    // The set is full again, but joining 612 to 622 with slot 6 adds only 20, less than joining
    // two kept rectangles would, so no slot is freed or reused.
    EXPECT_EQ(set.GetCount(), 7);
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[6], RECT{600, 0, 622, 10}));
}

TEST(UpdateRectSetTest, RandomAddsStayCovered) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        CUpdateRectSet set;
        std::vector<RECT> added;
        const int n = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            RECT r;
            if (rng() % 10 == 0) {
                // Far-off rectangles: areas and costs beyond 32 bits.
                r = RECT{INT32_MIN + static_cast<std::int32_t>(rng() % 1000), -static_cast<std::int32_t>(rng() % 1000),
                         INT32_MAX - static_cast<std::int32_t>(rng() % 1000),
                         static_cast<std::int32_t>(rng() % 100000)};
            } else {
                const std::int32_t x = static_cast<std::int32_t>(rng() % 2000) - 1000;
                const std::int32_t y = static_cast<std::int32_t>(rng() % 2000) - 1000;
                // The added 1 keeps both sides between 1 and 300. An empty rectangle would be
                // ignored by the set and then fail the containment check below.
                r = RECT{x, y, x + 1 + static_cast<std::int32_t>(rng() % 300),
                         y + 1 + static_cast<std::int32_t>(rng() % 300)};
            }
            set.Add(&r);
            added.push_back(r);
            ASSERT_LE(set.GetCount(), 7);
        }
        // Coalesce runs in about half of the rounds, so the rule is checked both with and without
        // it.
        if (rng() % 2)
            set.Coalesce();
        for (const RECT& r : added) {
            bool containedWhole = false;
            // One kept rectangle has to hold r alone; being covered by several together does not
            // count.
            for (int k = 0; k < set.GetCount(); ++k)
                containedWhole |= RectContains(set.GetRects()[k], r);
            // Kept rectangles only grow by unions, so each added one stays wholly inside one of them.
            ASSERT_TRUE(containedWhole) << "round " << round;
        }
    }
}

TEST(UpdateRectSetTest, Coalesce) {
    CUpdateRectSet set;
    set.AddRect(0, 0, 10, 10);
    set.AddRect(5, 0, 15, 10);
    // The union is 15 by 10 = 150, less than 100 + 100, so the pair merges.
    set.Coalesce();
    EXPECT_EQ(set.GetCount(), 1);
    EXPECT_TRUE(SameUpdateRect(set.GetRects()[0], RECT{0, 0, 15, 10}));

    CUpdateRectSet apart;
    apart.AddRect(0, 0, 10, 10);
    apart.AddRect(20, 0, 30, 10);
    apart.AddRect(10, 0, 20, 10); // touching both: the union is not smaller
    apart.Coalesce();
    // Each touching pair has a union of 200, equal to 100 + 100, and a merge needs strictly less.
    EXPECT_EQ(apart.GetCount(), 3);

    // The last rectangle moves into the freed slot and is looked at again.
    CUpdateRectSet chain;
    chain.AddRect(0, 0, 10, 10);
    chain.AddRect(5, 0, 15, 10);
    chain.AddRect(100, 100, 110, 110);
    chain.AddRect(12, 0, 20, 10);
    // Slots 0 and 1 merge to 0..15, since 150 < 200, and 12..20 moves into slot 1. Its union with
    // slot 0 is now 200 against 150 + 80 = 230, so it merges as well. Against the first rectangle
    // as added it would not: 200 against 180.
    chain.Coalesce();
    ASSERT_EQ(chain.GetCount(), 2);
    EXPECT_TRUE(SameUpdateRect(chain.GetRects()[0], RECT{0, 0, 20, 10}));
    EXPECT_TRUE(SameUpdateRect(chain.GetRects()[1], RECT{100, 100, 110, 110}));
}

} // namespace
