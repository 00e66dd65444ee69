// CDrawStatus2D used alone: alpha clamping, the radians-to-angle conversion
// and the optional slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numbers>

#include "scene/drawables/draw_status_2d.h"

namespace {

// Drives a status object through its setters and reads the results back through its getters. Each
// return value is checked too: SetAlpha answers the clamped alpha it stored, while the other
// setters answer 1 when they stored something and 0 when they did not. Size and source rectangle
// live outside the object, in slots whose addresses the constructor takes; without them the
// getters give null and the setters refuse.
TEST(DrawStatus2D, StartsAtOriginOpaqueUnturnedWithoutSlots) {
    CDrawStatus2D status;
    EXPECT_EQ(status.GetX(), 0);
    EXPECT_EQ(status.GetY(), 0);
    EXPECT_EQ(status.GetAlpha(), 255u);
    EXPECT_EQ(status.GetAngle(), 0);
    EXPECT_EQ(status.GetDestSize(), nullptr);
    EXPECT_EQ(status.GetSourceRect(), nullptr);
}

TEST(DrawStatus2D, SetAlphaClampsAndAnswersTheStoredValue) {
    struct Case {
        std::uint32_t in;
        std::uint32_t stored;
    };
    // 255 and 256 sit on either side of the clamp. 300 would come back as 44 if the value were cut
    // to eight bits instead of clamped.
    const Case cases[] = {{0, 0}, {128, 128}, {255, 255}, {256, 255}, {300, 255}, {0xFFFFFFFFu, 255}};
    for (const Case& c : cases) {
        CDrawStatus2D status;
        EXPECT_EQ(status.SetAlpha(c.in), c.stored) << c.in;
        EXPECT_EQ(status.GetAlpha(), c.stored) << c.in;
    }
}

TEST(DrawStatus2D, SetAngleTruncatesAndWrapsToSixteenBits) {
    // Expected values from python3: float32 division by 3.1415927f, the
    // product by 32768 in double, trunc, then modulo 65536 into -32768..32767.
    constexpr float kPi = std::numbers::pi_v<float>;
    struct Case {
        float radians;
        std::int32_t angle;
    };
    // Half a turn is 32768 units, so pi / 2 gives 16384, while pi gives 32768, which wraps to
    // -32768. Truncation is toward zero: 0.5 gives 5215.19, hence 5215, and -0.5 gives -5215.
    const Case cases[] = {
        {0.0f, 0},           {0.5f, 5215},
        {1.0f, 10430},       {kPi / 2, 16384},
        {kPi, -32768},       {-0.5f, -5215},
        {2 * kPi, 0},        {1e-5f, 0},
        {-kPi, -32768},      {3 * kPi / 2, -16384},
        {100.0f, -5539},     {-100.0f, 5539},
        {12345.678f, -8152}, {1e30f, 0},
        {-1e30f, 0},         {std::numeric_limits<float>::max(), 0},
    };
    for (const Case& c : cases) {
        CDrawStatus2D status;
        EXPECT_EQ(status.SetAngle(c.radians), 1u);
        EXPECT_EQ(status.GetAngle(), c.angle) << c.radians;
        EXPECT_EQ(RadiansToAngle16(c.radians), c.angle) << c.radians;
    }
}

TEST(DrawStatus2D, SetAngleOfNaNOrInfinityGivesZero) {
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    for (float v : values) {
        CDrawStatus2D status;
        // Leaves a nonzero angle first, so the zero read below must come from the second call and
        // not from the starting state.
        status.SetAngle(1.0f);
        status.SetAngle(v);
        EXPECT_EQ(status.GetAngle(), 0) << v;
    }
}

TEST(DrawStatus2D, SlotsAreWrittenOnlyWhenTheObjectHasThem) {
    const SIZE size{20, 10};
    const RECT rect{1, 2, 3, 4};

    CDrawStatus2D without;
    EXPECT_EQ(without.SetDestSize(&size), 0u);
    EXPECT_EQ(without.SetSourceRect(&rect), 0u);

    SIZE sizeSlot{0, 0};
    RECT rectSlot{0, 0, 0, 0};
    // The status writes through these two addresses, so the slots are declared first and outlive
    // it.
    CDrawStatus2D with(&sizeSlot, &rectSlot);
    EXPECT_EQ(with.SetDestSize(&size), 1u);
    EXPECT_EQ(with.SetSourceRect(&rect), 1u);
    EXPECT_EQ(sizeSlot.cx, 20);
    EXPECT_EQ(sizeSlot.cy, 10);
    EXPECT_EQ(rectSlot.left, 1);
    EXPECT_EQ(rectSlot.bottom, 4);
    // A null argument leaves the slot alone.
    EXPECT_EQ(with.SetDestSize(nullptr), 0u);
    EXPECT_EQ(with.SetSourceRect(nullptr), 0u);
    EXPECT_EQ(sizeSlot.cx, 20);
    EXPECT_EQ(rectSlot.left, 1);
}

TEST(DrawStatus2D, SetPositionStoresBoth) {
    CDrawStatus2D status;
    EXPECT_EQ(status.SetPosition(-7, 42), 1u);
    EXPECT_EQ(status.GetX(), -7);
    EXPECT_EQ(status.GetY(), 42);
}

} // namespace
