/*
 * Checks integer trigonometry against fixed reference values and then a counter that moves between
 * two values in equal steps. A full turn is 0x10000 angle units and a sine of one is 65536. Sine
 * and arctangent both read tables, so results move in small jumps, and the sweeps test that those
 * jumps never go backwards or grow large where the table is mirrored. The counter tests walk each
 * sequence in both directions and then seek within it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "core/math/fixed_trig.h"

namespace {

TEST(FixedTrig, SineTableAndQuantisedAngles) {
    BuildTrigTables(); // a second build changes nothing
    // Reference entries from Python: int(math.sin(i * math.pi / 256) * 65536).
    struct Entry {
        int i;
        std::int32_t v;
    };
    // The table has 512 entries to a turn, with the peak at 128. Values are cut toward zero:
    // sin(pi / 256) * 65536 is about 804.2, giving 804 at entry 1 and -804, not -805, at entry
    // 257.
    for (const Entry e :
         {Entry{0, 0}, Entry{1, 804}, Entry{64, 46340}, Entry{127, 65531}, Entry{128, 65536}, Entry{129, 65531},
          Entry{255, 804}, Entry{256, 0}, Entry{257, -804}, Entry{383, -65531}, Entry{384, -65536}, Entry{511, -804}})
        EXPECT_EQ(SineTableEntry(e.i), e.v) << e.i;
    struct Angle {
        std::int32_t angle, sine;
    };
    // One entry spans 65536 / 512 = 128 angle units and the angle is rounded down to it. So 0x4000
    // + 127 still reads entry 128, 0x4000 - 1 reads entry 127, and -0x4000 wraps round to 0xC000.
    for (const Angle a :
         {Angle{0x4000, 65536}, Angle{0xC000, -65536}, Angle{0x10000 + 0x4000, 65536}, Angle{0x4000 + 127, 65536},
          Angle{0x4000 - 1, 65531}, Angle{-0x4000, -65536}, Angle{0x8000, 0}, Angle{0xFFFF, -804}})
        EXPECT_EQ(FixedSin(a.angle), a.sine) << a.angle;
}

TEST(FixedTrig, ArctangentTableEdges) {
    // int(math.atan(i / 512) * 32768 / math.pi)
    EXPECT_EQ(ArctangentTableEntry(0), 0);
    EXPECT_EQ(ArctangentTableEntry(1), 20);
    EXPECT_EQ(ArctangentTableEntry(256), 4836);
    EXPECT_EQ(ArctangentTableEntry(295), 5452);
    // The last entry stays just short of the diagonal, which is 0x2000 = 8192.
    EXPECT_EQ(ArctangentTableEntry(511), 8181);
}

TEST(FixedTrig, Atan2Directions) {
    struct Case {
        std::int32_t x, y, angle;
    };
    // The ratio of the sides picks the table entry: 577 / 1000 * 512 is 295.4, so entry 295 gives
    // 5452. For (1000, -1) the ratio falls in entry 0.
    for (const Case c :
         {Case{0, 0, 0}, Case{100, 0, 0}, Case{100, 100, 0x2000}, Case{0, 100, 0x4000}, Case{-100, 100, 0x6000},
          Case{-100, 0, 0x8000}, Case{-100, -100, 0xA000}, Case{0, -100, 0xC000}, Case{100, -100, 0xE000},
          Case{1000, 577, 5452}, Case{1000, -1, 0}, // just below the axis wraps to 0, never 65536
          Case{-1000, 1, 0x8000}, Case{(1 << 22) - 1, -((1 << 22) - 1), 0xE000}})
        EXPECT_EQ(FixedAtan2(c.x, c.y), c.angle) << c.x << "," << c.y;
    // Far outside the contract: still an angle, no overflow.
    const std::int32_t big = FixedAtan2(INT32_MIN, INT32_MIN);
    EXPECT_GE(big, 0);
    EXPECT_LT(big, 65536);
}

TEST(FixedTrig, Atan2RisesSteadilyThroughTheDiagonal) {
    std::int32_t last = FixedAtan2(1000, 0);
    for (std::int32_t y = 1; y <= 3000; ++y) {
        const std::int32_t a = FixedAtan2(1000, y);
        EXPECT_GE(a, last) << y;
        // Raising y by 1 moves the ratio by at most about half an entry, and an entry is worth
        // about 20 units, so a step above 40 would mean a break at the diagonal.
        EXPECT_LE(a - last, 40) << y;
        last = a;
    }
    // The whole turn, sampled round a circle, only rises (apart from the wrap).
    last = -1;
    // Starting from -1 lets the angle 0 pass the strict comparison. One degree is about 182 units,
    // far more than a table step, so two neighbours cannot share a result.
    for (int deg = 0; deg < 360; ++deg) {
        const double r = deg * 3.14159265358979 / 180.0;
        const std::int32_t a = FixedAtan2(static_cast<std::int32_t>(100000 * std::cos(r)),
                                          static_cast<std::int32_t>(100000 * std::sin(r)));
        EXPECT_GT(a, last) << deg;
        last = a;
    }
}

TEST(StepCounter, WalksForwardAndBack) {
    struct Case {
        std::int32_t start, end, steps;
        std::vector<std::int32_t> values;
    };
    // The distance covered is cut toward zero and then added to the start. From 0 to 10 in 3 steps
    // the offsets 3.3 and 6.7 give 3 and 6; from 10 to 0 they give 10 - 3 = 7 and 10 - 6 = 4.
    // Equal ends still take every step.
    for (const Case& c : {Case{0, 10, 3, {0, 3, 6, 10}}, Case{10, 0, 3, {10, 7, 4, 0}}, Case{5, 5, 2, {5, 5, 5}},
                          Case{-7, 7, 1, {-7, 7}}}) {
        CStepCounter counter;
        ASSERT_TRUE(counter.Set(c.start, c.end, c.steps));
        EXPECT_TRUE(counter.IsAtStart());
        counter.StepBack(); // at the start: nothing
        EXPECT_EQ(counter.GetValue(), c.start);
        std::vector<std::int32_t> seen{counter.GetValue()};
        while (!counter.IsAtEnd()) {
            counter.StepForward();
            seen.push_back(counter.GetValue());
        }
        EXPECT_EQ(seen, c.values);
        counter.StepForward(); // at the end: nothing
        EXPECT_EQ(counter.GetValue(), c.end);
        for (std::size_t i = c.values.size() - 1; i > 0; --i) {
            // The postfix form returns the value from before the step, so the new value is read
            // separately.
            EXPECT_EQ(counter--, c.values[i]);
            EXPECT_EQ(counter.GetValue(), c.values[i - 1]);
        }
        // The counter is back at the start here: this moves to step 1, the next line returns to
        // step 0, and the last one moves to step 1 again.
        EXPECT_EQ(counter++, c.start);
        EXPECT_EQ((--counter).GetValue(), c.start);
        EXPECT_EQ((++counter).GetValue(), c.values[1]);
    }
}

TEST(StepCounter, SetAndSeek) {
    CStepCounter counter;
    EXPECT_TRUE(counter.IsAtStart());
    EXPECT_FALSE(counter.IsAtEnd()); // one step, at step 0
    ASSERT_TRUE(counter.Set(0, 10, 3));
    counter.StepForward();
    EXPECT_FALSE(counter.Set(0, 10, 0)); // refused: the old state stays
    EXPECT_EQ(counter.GetValue(), 3);
    EXPECT_EQ(counter.GetStep(), 1);
    struct Seek {
        std::int32_t v, step, value;
    };
    // A seek lands on the last step whose value does not pass the target: 5 lies between 3 and 6
    // and gives step 1. Targets beyond either end stop at that end.
    for (const Seek s : {Seek{5, 1, 3}, Seek{99, 3, 10}, Seek{10, 3, 10}, Seek{-4, 0, 0}, Seek{7, 2, 6}}) {
        EXPECT_EQ(counter.SeekValue(s.v).GetValue(), s.value) << s.v;
        EXPECT_EQ(counter.GetStep(), s.step) << s.v;
    }
    ASSERT_TRUE(counter.Set(10, 0, 3));
    // Counting down, the comparison is reversed: 5 lies between 7 and 4, so step 1 with value 7 is
    // kept, and 11 is before the start.
    for (const Seek s : {Seek{5, 1, 7}, Seek{11, 0, 10}, Seek{0, 3, 0}, Seek{-5, 3, 0}, Seek{3, 2, 4}}) {
        EXPECT_EQ(counter.SeekValue(s.v).GetValue(), s.value) << s.v;
        EXPECT_EQ(counter.GetStep(), s.step) << s.v;
    }
}

} // namespace
