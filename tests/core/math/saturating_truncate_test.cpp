// The scene's float-to-integer rule: truncation, NaN as 0, clamping.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/math/saturating_truncate.h"

namespace {

// Both signs of NaN are tried below, because the sign must not steer a NaN into one of the clamps.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SaturatingTruncate, Int32TruncatesAndClamps) {
    struct Case {
        double in;
        std::int32_t out;
    };
    // The lowest int is written as -2147483647 - 1 because 2147483648 itself does not fit an int.
    const Case cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {-1.9, -1},
        {2147483647.0, 2147483647},
        {2147483647.9, 2147483647},
        {2147483648.0, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.9, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1},
        {1e30, 2147483647},
        {-1e30, -2147483647 - 1},
        {kInf, 2147483647},
        {-kInf, -2147483647 - 1},
        {kNaN, 0},
        {-kNaN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SaturatingTruncate<std::int32_t>(c.in), c.out) << c.in;
}

TEST(SaturatingTruncate, OtherWidthsClampToTheirOwnRange) {
    // Two routes lead to 0: -0.5 truncates to it and needs no clamp, while -1.0 is below the range
    // and is clamped.
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(-0.5), 0u);
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(-1.0), 0u);
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(255.99), 255u);
    // A double holds this fraction exactly, so the value truncates to the maximum; the next line
    // reaches the same result by clamping.
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(4294967295.5), 4294967295u);
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(4294967296.0), 4294967295u);
    EXPECT_EQ(SaturatingTruncate<std::uint32_t>(kNaN), 0u);
    EXPECT_EQ(SaturatingTruncate<std::int16_t>(32767.9), 32767);
    EXPECT_EQ(SaturatingTruncate<std::int16_t>(-40000.0), -32768);
    // 2^63 and 2^64 are the first doubles past the 64-bit ends.
    EXPECT_EQ(SaturatingTruncate<std::int64_t>(9223372036854775808.0), std::numeric_limits<std::int64_t>::max());
    // The lower end, -2^63, is an exact double and a legal value, unlike the upper end 2^63.
    EXPECT_EQ(SaturatingTruncate<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
    // This is 2^63 - 1024, the largest double below 2^63. It must come through unchanged rather
    // than be clamped.
    EXPECT_EQ(SaturatingTruncate<std::int64_t>(9223372036854774784.0), 9223372036854774784);
    EXPECT_EQ(SaturatingTruncate<std::uint64_t>(18446744073709551616.0), std::numeric_limits<std::uint64_t>::max());
    // Doubles just under 2^64 are 2048 apart, so 2^64 - 2048 is the last one that fits.
    EXPECT_EQ(SaturatingTruncate<std::uint64_t>(18446744073709549568.0), 18446744073709549568u);
}

// Every value the rule keeps is the value a plain cast gives.
TEST(SaturatingTruncate, InRangeValuesMatchACast) {
    // The uneven step varies the fraction on both sides of zero. The range stays far inside int32
    // because a plain cast of a value that does not fit is undefined.
    for (double v = -70000.25; v < 70000.0; v += 977.13)
        EXPECT_EQ(SaturatingTruncate<std::int32_t>(v), static_cast<std::int32_t>(v)) << v;
}

} // namespace
