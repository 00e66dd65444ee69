// The double to int32 rule: truncation, and INT32_MIN outside the range.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/math/double_to_int.h"

namespace {

// This value is both a legal result and the out-of-range answer, so the result alone cannot tell
// -2147483648.0 from a NaN.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(DoubleToInt32, TruncatesInRangeAndGivesIndefiniteOutside) {
    struct Case {
        double in;
        std::int32_t out;
    };
    // The edges count after truncation: 2147483647.9 still fits as 2147483647, while 2147483648.0
    // is the first value past the top.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, kMin},
        {-2147483648.0, kMin},
        {-2147483648.9, kMin},
        {-2147483649.0, kMin},
        {1e300, kMin},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMin},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::numeric_limits<double>::quiet_NaN(), kMin},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoubleToInt32(c.in), c.out) << c.in;
}

TEST(DoubleToInt32, FloorRoundsDownFirst) {
    // Plain truncation would give 0 here; rounding down first gives -1.
    EXPECT_EQ(FloorToInt32(-0.5), -1);
    EXPECT_EQ(FloorToInt32(2.999), 2);
    // The floor is -2147483649, already below the range, so the out-of-range answer applies.
    EXPECT_EQ(FloorToInt32(-2147483648.5), kMin);
    EXPECT_EQ(FloorToInt32(std::numeric_limits<double>::quiet_NaN()), kMin);
}

} // namespace
