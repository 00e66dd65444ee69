// CAnimationTimer: Start's refusals and restart, and the per-frame reading
// over long runs, backwards counts and a clock that goes back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "gui/animation/animation_timer.h"

namespace {

// A clock the test sets.
class CSetTimer : public ITimer {
public:
    std::uint64_t Restart() override { return now = 0; }
    std::uint64_t GetElapsed() override { return now; }
    std::uint64_t SetElapsed(std::uint64_t ms) override { return now = ms; }
    void Pause() override {}
    void Resume() override {}
    // Tests assign this directly, so time stands still between assignments and may jump any
    // distance or backwards.
    std::uint64_t now = 0;
};

TEST(AnimationTimer, StartsAsOneCellOfOneMillisecond) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    EXPECT_EQ(t.frame, 0);
    EXPECT_EQ(t.frameCount, 1);
    EXPECT_EQ(t.cycleLength, 1u);
    EXPECT_EQ(t.framePeriod, 1u);
    EXPECT_EQ(t.cycleStart, 0u);
    EXPECT_EQ(t.timer, &clock);
}

TEST(AnimationTimer, StartSetsTheCycleAtTheCurrentTime) {
    CSetTimer clock;
    clock.now = 5000;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(-4, 100));
    EXPECT_EQ(t.frameCount, -4);
    // The sign of the count gives only the direction. The length uses its magnitude: 4 cells of
    // 100 ms make 400 ms.
    EXPECT_EQ(t.cycleLength, 400u);
    EXPECT_EQ(t.framePeriod, 100u);
    EXPECT_EQ(t.cycleStart, 5000u);
    EXPECT_EQ(t.frame, 0);
    EXPECT_EQ(t.frameInCycle, 0);
    EXPECT_EQ(t.firstFrame, 0);
}

TEST(AnimationTimer, RefusedStartsLeaveTheRunningAnimationAlone) {
    CSetTimer clock;
    clock.now = 1000;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(3, 50));
    // 120 ms after the start, at 50 ms a cell, is cell 2. A non-zero reading is needed here, so
    // that a refused Start that reset the frame would show.
    clock.now = 1120;
    t.Update();
    ASSERT_EQ(t.frame, 2);

    // The clock moves on first, so that a refused Start that still stored its start time would
    // leave 2000 in cycleStart instead of 1000.
    clock.now = 2000;
    EXPECT_FALSE(t.Start(0, 50));
    EXPECT_FALSE(t.Start(3, 0));
    // 2^31 cells of 2^33 ms do not fit 64 bits.
    EXPECT_FALSE(t.Start(std::numeric_limits<std::int32_t>::min(), std::uint64_t{1} << 33));
    EXPECT_EQ(t.frameCount, 3);
    EXPECT_EQ(t.cycleLength, 150u);
    EXPECT_EQ(t.cycleStart, 1000u);
    EXPECT_EQ(t.frame, 2);

    CAnimationTimer noClock(nullptr);
    EXPECT_FALSE(noClock.Start(3, 50));
    EXPECT_EQ(noClock.Update(), 0);
}

TEST(AnimationTimer, TheMostNegativeCountIsTwoToTheThirtyOneCells) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(std::numeric_limits<std::int32_t>::min(), 2));
    // The magnitude 2^31 does not fit a signed 32-bit count, so it has to be taken in a wider or
    // unsigned type. With 2 ms a cell the cycle is 2^32 ms.
    EXPECT_EQ(t.cycleLength, std::uint64_t{1} << 32);
}

TEST(AnimationTimer, ASecondStartRestartsFromCellZeroNow) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(5, 10));
    // 37 ms is 7 ms into cell 3. The second Start must drop those 7 ms: cell 0 then lasts through
    // 46, and cell 1 begins at 47.
    clock.now = 37;
    EXPECT_EQ(t.Update(), 3);
    ASSERT_TRUE(t.Start(5, 10));
    EXPECT_EQ(t.cycleStart, 37u);
    EXPECT_EQ(t.frame, 0);
    clock.now = 46;
    EXPECT_EQ(t.Update(), 0);
    clock.now = 47;
    EXPECT_EQ(t.Update(), 1);
}

TEST(AnimationTimer, CellsRepeatEveryCycle) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(4, 25));
    struct Case {
        std::uint64_t now;
        std::int32_t frame;
    };
    // The cycle is 100 ms. 24 and 25 lie on either side of a cell edge, 99 and 100 on either side
    // of the wrap. 174 is 74 ms into the second cycle, so cell 2, and the step to 1000 skips
    // several whole cycles in one Update.
    const Case cases[] = {{0, 0}, {24, 0}, {25, 1}, {99, 3}, {100, 0}, {174, 2}, {1000, 0}, {1075, 3}};
    for (const Case& c : cases) {
        clock.now = c.now;
        EXPECT_EQ(t.Update(), c.frame) << c.now;
        EXPECT_EQ(t.frameInCycle, c.frame) << c.now;
        // After each Update the current time lies within the cycle that starts at cycleStart, its
        // end excluded.
        EXPECT_LE(t.cycleStart, c.now);
        EXPECT_LT(c.now - t.cycleStart, t.cycleLength);
    }
}

TEST(AnimationTimer, OneUpdateAfterAGigasecondGivesTheDefinedFrame) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(7, 1));
    clock.now = 1'000'000'003;
    // The remainder is 2, so the frame is 2 and the cycle start moves up to 1,000,000,001, a whole
    // number of 7 ms cycles.
    EXPECT_EQ(t.Update(), static_cast<std::int32_t>(1'000'000'003 % 7));
    EXPECT_EQ(t.cycleStart, 1'000'000'003u - 1'000'000'003u % 7);
}

TEST(AnimationTimer, ANegativeCountRunsBackwardsFromTheFirstFrame) {
    CSetTimer clock;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(-3, 10));
    const std::int32_t expected[] = {0, -1, -2, 0, -1};
    for (int i = 0; i < 5; ++i) {
        clock.now = static_cast<std::uint64_t>(i) * 10;
        EXPECT_EQ(t.Update(), expected[i]) << i;
    }
    // With a first frame above the count the reading counts down from it.
    t.firstFrame = 2;
    // 40 ms is 10 ms into the second 30 ms cycle, so one cell on: 2 - 1 = 1.
    clock.now = 40;
    EXPECT_EQ(t.Update(), 1);
    // Below the count it counts up.
    ASSERT_TRUE(t.Start(3, 10));
    t.firstFrame = -5;
    // Start ran at 40, so 20 ms have passed, which is two cells: -5 + 2 = -3.
    clock.now = 60;
    EXPECT_EQ(t.Update(), -3);
}

TEST(AnimationTimer, AClockThatGoesBackBeginsTheCycleAnew) {
    CSetTimer clock;
    clock.now = 500;
    CAnimationTimer t(&clock);
    ASSERT_TRUE(t.Start(4, 10));
    // 100 lies before the start at 500, where an unsigned difference would wrap to a huge value.
    // Update takes 100 as the new start instead, so 125 is 25 ms in, cell 2.
    clock.now = 100;
    EXPECT_EQ(t.Update(), 0);
    EXPECT_EQ(t.cycleStart, 100u);
    clock.now = 125;
    EXPECT_EQ(t.Update(), 2);
}

} // namespace
