/*
 * Runs the decimal text arithmetic, the date check, the conversion of local dates to seconds, and
 * the colour and 32-bit packing functions on fixed inputs with known answers. The arithmetic takes
 * two texts and leaves its answer in a string passed by reference; its boolean result says whether
 * both texts were decimal, and a zero divisor throws instead. Ordinary sums come from an included
 * table, while limits and bad input have tests of their own. The local-time tests depend on the
 * process's time zone, so they set one before converting.
 */
#include "script/builtin/subcode/subcode_ops.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "tests/script/builtin/time_zone.h"

using namespace script_subcode;

namespace {

// Rows are filled by position, so the included list must keep this field order. Each row is also
// divided, so a zero divisor in the table would throw and end the test.
struct BcCase {
    const char16_t* a;
    const char16_t* b;
    const char16_t* sum;
    const char16_t* difference;
    const char16_t* product;
    const char16_t* quotient;
    const char16_t* remainder;
    int compare;
};

const BcCase kBcCases[] = {
#include "tests/script/builtin/subcode/bcmath_cases.inc"
};

// Uses EXPECT_TRUE because an ASSERT cannot leave a function that returns a value; on failure the
// text still goes back and is compared.
std::u16string Compute(BigNumberOp op, const char16_t* a, const char16_t* b) {
    std::u16string r;
    EXPECT_TRUE(BigNumberArithmetic(op, a, b, r));
    return r;
}

} // namespace

TEST(BigNumberTest, MatchesTruncatingOracle) {
    for (const BcCase& c : kBcCases) {
        SCOPED_TRACE(std::string(c.a, c.a + 1) + "...");
        EXPECT_EQ(Compute(BigNumberOp::Add, c.a, c.b), c.sum);
        EXPECT_EQ(Compute(BigNumberOp::Subtract, c.a, c.b), c.difference);
        EXPECT_EQ(Compute(BigNumberOp::Multiply, c.a, c.b), c.product);
        EXPECT_EQ(Compute(BigNumberOp::Divide, c.a, c.b), c.quotient);
        EXPECT_EQ(Compute(BigNumberOp::Modulo, c.a, c.b), c.remainder);
        // Starting at 7 exposes a call that returns true without writing its answer, where a start
        // of 0 could pass for a real result.
        int compare = 7;
        EXPECT_TRUE(BigNumberCompare(c.a, c.b, compare));
        EXPECT_EQ(compare, c.compare);
    }
}

TEST(BigNumberTest, ResultsBeyond1023DigitsAreWhole) {
    const std::u16string a(700, u'9');
    std::u16string r;
    ASSERT_TRUE(BigNumberArithmetic(BigNumberOp::Multiply, a, a, r));
    // (10^700 - 1)^2 = 10^1400 - 2 * 10^700 + 1: 699 nines, an 8, 699 zeros, a 1.
    EXPECT_EQ(r, std::u16string(699, u'9') + u"8" + std::u16string(699, u'0') + u"1");
}

TEST(BigNumberTest, TextThatIsNotDecimalGivesZero) {
    for (const char16_t* bad : {u"", u"-", u"12a", u" 12", u"+5", u"1.5", u"--1", u"0x10"}) {
        // A refused call must replace the caller's old text with "0", not leave it standing.
        std::u16string r = u"unchanged";
        EXPECT_FALSE(BigNumberArithmetic(BigNumberOp::Add, bad, u"1", r));
        EXPECT_EQ(r, u"0");
        EXPECT_FALSE(BigNumberArithmetic(BigNumberOp::Add, u"1", bad, r));
        int c = 5;
        EXPECT_FALSE(BigNumberCompare(bad, u"1", c));
        EXPECT_EQ(c, 0);
    }
    EXPECT_TRUE(IsDecimalText(u"-0"));
    EXPECT_TRUE(IsDecimalText(u"007"));
}

TEST(BigNumberTest, DivisionByZeroThrows) {
    std::u16string r;
    EXPECT_THROW(BigNumberArithmetic(BigNumberOp::Divide, u"5", u"0", r), _bigint::bigint_exception);
    // "-0" counts as decimal text, so it gets as far as the division and throws there instead of
    // returning false.
    EXPECT_THROW(BigNumberArithmetic(BigNumberOp::Modulo, u"5", u"-0", r), _bigint::bigint_exception);
}

TEST(DateCheckTest, Table) {
    struct {
        int y, m, d;
        bool valid;
    } cases[] = {{2000, 2, 29, true},  {1900, 2, 29, false}, {2024, 2, 29, true},  {2023, 2, 29, false},
                 {2024, 13, 1, false}, {4001, 1, 1, false},  {4000, 12, 31, true}, {1, 1, 1, true},
                 {0, 1, 1, false},     {2024, 0, 1, false},  {2024, 4, 31, false}, {2024, 4, 30, true},
                 {2024, 1, 0, false},  {2024, 12, 32, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsValidDate(c.y, c.m, c.d), c.valid) << c.y << "/" << c.m << "/" << c.d;
}

class LocalTimeTest : public ::testing::Test {
protected:
    static void UseZone(const char* tz) { ScopedTimeZone::Use(tz); }

private:
    // googletest builds a new fixture for each test, so this guard lives for one test body.
    ScopedTimeZone m_zone;
};

TEST_F(LocalTimeTest, DateToTimeInFixedZones) {
    UseZone("UTC0");
    EXPECT_EQ(DateToTime(2024, 3, 1, 12, 30, 15), 1709296215);
    EXPECT_EQ(DateToTime(1970, 1, 1, 0, 0, 0), 0);
    // Fields out of range are normalised.
    EXPECT_EQ(DateToTime(2023, 14, 1, 12, 30, 15), DateToTime(2024, 2, 1, 12, 30, 15));
    // Day 0 of March is the day before March 1, here the 29th.
    EXPECT_EQ(DateToTime(2024, 3, 0, 0, 0, 0), DateToTime(2024, 2, 29, 0, 0, 0));
    // POSIX zone strings reverse the sign: -9 lies nine hours east of UTC, so 21:30:15 local is
    // 12:30:15 UTC.
    UseZone("JST-9");
    EXPECT_EQ(DateToTime(2024, 3, 1, 21, 30, 15), 1709296215);
    // Local 1970-01-01 00:00 in Japan is before 1970 UTC.
    EXPECT_EQ(DateToTime(1970, 1, 1, 0, 0, 0), -1);
}

TEST_F(LocalTimeTest, DateToTimeOutsideTheYearsFails) {
    UseZone("UTC0");
    EXPECT_EQ(DateToTime(1969, 12, 31, 0, 0, 0), -1);
    EXPECT_EQ(DateToTime(3001, 1, 1, 0, 0, 0), -1);
    // The last second accepted; one more falls in 3001, refused above.
    EXPECT_EQ(DateToTime(3000, 12, 31, 23, 59, 59), 32535215999);
    EXPECT_EQ(DateToTime(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN), -1);
    EXPECT_EQ(DateToTime(INT64_MIN, INT64_MIN, 0, 0, 0, 0), -1);
}

TEST(ColorTest, Channels) {
    // 300 and -1 (4294967295 unsigned) both become 255.
    EXPECT_EQ(PackColor(255, LimitChannel(300), LimitChannel(-1), LimitChannel(16)), 0xFFFFFF10);
    EXPECT_EQ(LimitChannel(255), 255u);
    EXPECT_EQ(LimitChannel(0x100000010), 16u); // only the low 32 bits count
    EXPECT_EQ(ChannelFromFloat(1.5), 255u);
    // 0.5 * 255 is 127.5, cut to 127 and not rounded up.
    EXPECT_EQ(ChannelFromFloat(0.5), 127u);
    // A negative fraction gives 0, unlike LimitChannel(-1), which gives 255.
    EXPECT_EQ(ChannelFromFloat(-0.2), 0u);
    EXPECT_EQ(ChannelFromFloat(std::nan("")), 0u);
    EXPECT_EQ(PackColor(0x80, 1, 2, 3), 0x80010203);
    const std::int64_t c = 0x12345678AABBCCDD;
    EXPECT_EQ(ColorChannel(c, 3), 0xAA);
    EXPECT_EQ(ColorChannel(c, 2), 0xBB);
    EXPECT_EQ(ColorChannel(c, 1), 0xCC);
    EXPECT_EQ(ColorChannel(c, 0), 0xDD);
}

TEST(PackTest, Halves) {
    // The first argument is the low half: -1 * 2^32 + 1 = -4294967295.
    EXPECT_EQ(PackHalves(1, -1), -4294967295);
    // The sign of the low half must not spread into the high half.
    EXPECT_EQ(PackHalves(-1, 0), 0xFFFFFFFF);
    EXPECT_EQ(PackHalves(0x123456789, 2), 0x223456789);
}

TEST(BigNumberTest, ResultsBeyondTheTextBufferAreWhole) {
    // Operands of 2047 digits give products of twice that.
    const std::u16string a = u"1" + std::u16string(2046, u'0');
    // 10^2046 squared is 10^4092, which has 4093 digits; the nines below reach the full 4094.
    EXPECT_EQ(Compute(BigNumberOp::Multiply, a.c_str(), a.c_str()), u"1" + std::u16string(4092, u'0'));
    const std::u16string nines(2047, u'9');
    // (10^2047 - 1)^2 = 10^4094 - 2 * 10^2047 + 1.
    EXPECT_EQ(Compute(BigNumberOp::Multiply, nines.c_str(), nines.c_str()),
              std::u16string(2046, u'9') + u"8" + std::u16string(2046, u'0') + u"1");
}
