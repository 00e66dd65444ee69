/*
 * Checks the script's arithmetic by calling its functions directly, with no process, register or
 * stack in between. The tables concentrate on the edges: values that do not fit 64 bits, ties in
 * rounding, products that wrap, and arguments outside a function's domain. Constants are looked up
 * by operation byte and compared by bit pattern, so even a difference in the last place fails.
 */
#include "script/builtin/math/math_functions.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::uint64_t Bits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

} // namespace

// Fractions are dropped toward zero, and NaN, the infinities and everything outside the 64-bit
// range give kMin. An input of -2^63 gives kMin as well, being its true value, so a caller cannot
// tell the two cases apart.
TEST(ScriptMath, DoubleToIntegerRule) {
    const double inf = std::numeric_limits<double>::infinity();
    // The large values are neighbours of the limits: 2^63 is the first double too big,
    // 9223372036854774784 (2^63 - 1024) is the largest that still converts, and
    // -9223372036854777856 is the first one below the range.
    const struct {
        double in;
        std::int64_t out;
    } cases[] = {
        {4.9, 4},
        {-4.9, -4},
        {-0.0, 0},
        {std::nan(""), kMin},
        {inf, kMin},
        {-inf, kMin},
        {9223372036854775808.0, kMin},
        {-9223372036854775808.0, kMin},
        {-9223372036854777856.0, kMin},
        {9223372036854774784.0, 9223372036854774784},
        {1e300, kMin},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScriptDoubleToInt64(c.in), c.out) << c.in;
}

TEST(ScriptMath, AbsRoundAndAngles) {
    // +2^63 has no 64-bit signed form, so the smallest integer is its own absolute value.
    EXPECT_EQ(ScriptAbsInt(kMin), kMin);
    EXPECT_EQ(ScriptAbsInt(-5), 5);
    EXPECT_EQ(ScriptAbsInt(kMax), kMax);
    EXPECT_EQ(ScriptRound(-2.5), -2.0);
    EXPECT_EQ(ScriptRound(2.5), 3.0);
    EXPECT_EQ(ScriptRound(-2.6), -3.0);
    // The arguments are x then y, the reverse of std::atan2. For example (0, -1) points straight
    // down and gives -90.
    const struct {
        std::int64_t x, y, deg;
    } angles[] = {{0, 0, 0}, {-1, 0, 180}, {0, -1, -90}, {1, 1, 45}, {0, 1, 90}, {-1, -1, -135}, {1, 0, 0}};
    for (const auto& a : angles)
        EXPECT_EQ(ScriptAtan2Degrees(a.x, a.y), a.deg) << a.x << "," << a.y;
}

// Products wrap modulo 2^64 instead of failing, and a negative x or a y outside 0 to x gives 0.
// For 10 and 3 the permutation is 10 * 9 * 8 = 720, and dividing by 3! gives the combination 120.
// The combination column of the 21 and 30 rows is only filler.
TEST(ScriptMath, CountingFunctionsWrapAndEnd) {
    const struct {
        std::int64_t x, y, fact, perm, comb;
    } cases[] = {
        // x, y, x!, xPy, xCy
        {-1, 0, 0, 0, 0},
        {0, 0, 1, 1, 1},
        {1, 1, 1, 1, 1},
        {5, 0, 120, 1, 1},
        {5, 6, 120, 0, 0},
        {5, -1, 120, 0, 0},
        {10, 3, 3628800, 720, 120},
        {20, 10, 2432902008176640000, 670442572800, 184756},
        {21, 21, -4249290049419214848, -4249290049419214848, 0},
        {30, 20, -8764578968847253504, 7324805792373932032, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScriptFactorial(c.x), c.fact) << c.x;
        EXPECT_EQ(ScriptPermutation(c.x, c.y), c.perm) << c.x << "P" << c.y;
        // A wrapped product has no exact quotient: those rows check no combination.
        if (c.x != 21 && c.x != 30) {
            EXPECT_EQ(ScriptCombination(c.x, c.y), c.comb) << c.x << "C" << c.y;
        }
    }
    // Huge arguments end at once: the wrapped product reaches 0 early.
    EXPECT_EQ(ScriptFactorial(kMax), 0);
    // 66! contains 64 factors of two, so any product of 66 consecutive integers is already 0
    // modulo 2^64 and stays 0. Without stopping there, a loop over this many factors would not
    // finish in practical time.
    EXPECT_EQ(ScriptPermutation(kMax, kMax - 1), 0);
    // The wrapped factorial of kMax / 2 is 0 too, so plainly dividing the wrapped products would
    // be 0 by 0; the expected answer is still 0.
    EXPECT_EQ(ScriptCombination(kMax, kMax / 2), 0);
}

TEST(ScriptMath, BigFactorialText) {
    EXPECT_EQ(ScriptBigFactorial(10), u"3628800");
    EXPECT_EQ(ScriptBigFactorial(0), u"1");
    EXPECT_EQ(ScriptBigFactorial(-3), u"0");
    EXPECT_EQ(ScriptBigFactorial(kBigFactorialLimit + 1), u"0");
    EXPECT_EQ(ScriptBigFactorial(kMax), u"0");
    // 145! is past the old 256-character buffer; the value from Python's math.factorial.
    EXPECT_EQ(ScriptBigFactorial(145),
              u"804792605747199194484902925779806277109997439007500616344745281047115412373646521410850481879839649227"
              u"439298230298915019813108221651663659572441609408556917739149315905992811411866635786075524601835815642"
              u"793302504243200000000000000000000000000000000000");
    // 1000!: length, leading digits and trailing zeros from Python's math.factorial.
    // The limit itself is timed by the benchmark.
    const std::u16string big = ScriptBigFactorial(1000);
    ASSERT_EQ(big.size(), 2568u);
    EXPECT_EQ(big.substr(0, 20), u"40238726007709377354");
    // 1000! ends in 200 + 40 + 8 + 1 = 249 zeros, one for each factor of five, so the last other
    // digit sits just before them.
    EXPECT_EQ(big.find_last_not_of(u'0'), big.size() - 249 - 1);
}

TEST(ScriptMath, ConstantBitPatterns) {
    const struct {
        std::uint8_t op;
        std::uint64_t bits;
    } floats[] = {
        // Patterns from Python's struct.pack('<d', math.pi) and friends.
        {0x12, 0x0010000000000000}, {0x13, 0x7FEFFFFFFFFFFFFF}, {0x14, 0x3CB0000000000000}, {0x15, 0x3FF0000000000000},
        {0x16, 0x0000000000000000}, {0x17, 0x400921FB54442D18}, {0x18, 0x4005BF0A8B145769}, {0x19, 0x3FF6A09E667F3BCD},
        {0x1A, 0x3FD45F306DC9C883}, {0x1B, 0x3FD78B56362CEF38}, {0x1C, 0x3FE6A09E667F3BCD}, {0x1D, 0x3FE62E42FEFA39EF},
        {0x1E, 0x40026BB1BBB55516}, {0x1F, 0x3FF71547652B82FE}, {0x20, 0x3FDBCB7B1526E50E},
    };
    for (const auto& f : floats) {
        const ScriptConstant* c = FindScriptConstant(f.op);
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(c->integer);
        EXPECT_EQ(Bits(ScriptConstantFloat(*c)), f.bits) << std::hex << int(f.op);
    }
    EXPECT_EQ(Bits(ScriptConstantFloat(*FindScriptConstant(0x17))), Bits(kScriptPi));
    EXPECT_EQ(ScriptConstantFloat(*FindScriptConstant(0x17)), M_PI);
    EXPECT_EQ(ScriptConstantFloat(*FindScriptConstant(0x13)), std::numeric_limits<double>::max());
    // For double, min() is the smallest positive normal value, not the most negative number.
    EXPECT_EQ(ScriptConstantFloat(*FindScriptConstant(0x12)), std::numeric_limits<double>::min());
    EXPECT_EQ(ScriptConstantFloat(*FindScriptConstant(0x14)), std::numeric_limits<double>::epsilon());
    ASSERT_TRUE(FindScriptConstant(0x10)->integer);
    EXPECT_EQ(FindScriptConstant(0x10)->intValue, kMin);
    EXPECT_EQ(FindScriptConstant(0x11)->intValue, kMax);
    // 0x0F and 0x21 are the codes just outside the table, and a lookup there answers null, so
    // callers must check before dereferencing.
    EXPECT_EQ(FindScriptConstant(0x0F), nullptr);
    EXPECT_EQ(FindScriptConstant(0x21), nullptr);
}
