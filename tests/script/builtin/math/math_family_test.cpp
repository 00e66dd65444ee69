/*
 * Runs the math (0xA5) and constant (0xA6) instruction families one operation at a time and checks
 * both the registers and the trace line each one leaves. Operands go into registers 8 and 7 or
 * onto the stack, FamilyCall runs the operation byte, and the answer is read from register 1 of
 * the integer, float or string bank. Most tests are tables whose rows each get a fresh FamilyCall,
 * so nothing carries over between rows. Where a test keeps one FamilyCall for several runs, its
 * registers and stack persist, and the order of the runs matters.
 */
#include "script/builtin/math/math_family.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

#include "core/errors/exception.h"
#include "script/vm/error_texts.h"
#include "script/vm/process/script_process.h"
#include "tests/script/vm/test_support/family_call.h"

namespace {

// Besides being the smallest integer, this is the answer expected when a result has no 64-bit
// integer form, as with √-4, log(0), exp(1000) and 2^63.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

void MathHandler(CScriptProcess& p, std::int32_t* flag) {
    ExecuteMathOperation(p, flag);
}
void ConstHandler(CScriptProcess& p, std::int32_t* flag) {
    ExecuteConstantOperation(p, flag);
}

// Comparing bits tells -0.0 from 0.0, which == treats as equal. memcpy reads the representation
// without breaking the aliasing rules.
std::uint64_t DoubleBits(double d) {
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

} // namespace

// Real-valued results are cut toward zero: √17 is 4.12 and gives 4, exp(2) is 7.39 and gives 7.
// Factorials instead wrap modulo 2^64: 21! is 51090942171709440000, and taking off three times
// 2^64 leaves -4249290049419214848.
TEST(MathFamily, IntegerOperationsAndTheirLines) {
    // x is loaded into ir8 and y into ir7. The arc tangent rows therefore read as (x, y), so
    // (-1,0) points along the negative x axis and gives 180.
    const struct {
        std::uint8_t op;
        std::int64_t x, y, ir1;
        const char16_t* line;
    } cases[] = {
        {0x10, kInt64Min, 0, kInt64Min, u"OPMATH_ABSI: abs(-9223372036854775808) = -9223372036854775808"},
        {0x10, -3, 0, 3, u"OPMATH_ABSI: abs(-3) = 3"},
        {0x12, 17, 0, 4, u"OPMATH_SQRTI: √17 = 4"},
        {0x12, -4, 0, kInt64Min, u"OPMATH_SQRTI: √-4 = -9223372036854775808"},
        {0x14, 2, 0, 7, u"OPMATH_EXPI: exp(2) = 7"},
        {0x14, 1000, 0, kInt64Min, u"OPMATH_EXPI: exp(1000) = -9223372036854775808"},
        {0x16, 2, 10, 1024, u"OPMATH_POWI: 2^10 = 1024"},
        {0x16, 2, 63, kInt64Min, u"OPMATH_POWI: 2^63 = -9223372036854775808"},
        {0x18, 0, 0, kInt64Min, u"OPMATH_LOGI: log(0) = -9223372036854775808"},
        {0x18, 100, 0, 4, u"OPMATH_LOGI: log(100) = 4"},
        {0x1A, 1000, 0, 3, u"OPMATH_LOG10I: log10(1000) = 3"},
        {0x2E, 0, 0, 0, u"OPMATH_ATAN2I: ArcTan(0,0) = 0deg"},
        {0x2E, -1, 0, 180, u"OPMATH_ATAN2I: ArcTan(-1,0) = 180deg"},
        {0x2E, 0, -1, -90, u"OPMATH_ATAN2I: ArcTan(0,-1) = -90deg"},
        // The line prints the low 32 bits of the registers.
        {0x2E, 0x100000001, 0, 0, u"OPMATH_ATAN2I: ArcTan(1,0) = 0deg"},
        {0x40, 3, 4, 5, u"OPMATH_LENGTH2DINT: length(3,4) = 5"},
        {0x43, -1, 0, 0, u"OPMATH_FACTORIAL: -1! = 0"},
        {0x43, 0, 0, 1, u"OPMATH_FACTORIAL: 0! = 1"},
        {0x43, 21, 0, -4249290049419214848, u"OPMATH_FACTORIAL: 21! = -4249290049419214848"},
        {0x45, 5, 0, 1, u"OPMATH_PARMUTATION: 5P0 = 1"},
        {0x46, 5, 6, 0, u"OPMATH_COMBINATION: 5C6 = 0"},
        {0x46, 10, 3, 120, u"OPMATH_COMBINATION: 10C3 = 120"},
    };
    for (const auto& c : cases) {
        FamilyCall call(MathHandler);
        call.Int(8) = c.x;
        call.Int(7) = c.y;
        EXPECT_EQ(call.Run(c.op), 1);
        EXPECT_EQ(call.Int(1), c.ir1) << std::hex << int(c.op);
        // The line code has the family in its high byte and the operation in its low byte, so 0x10
        // becomes 0xA510. The cast is there because the bitwise or yields an int.
        call.ExpectLine(static_cast<std::uint16_t>(0xA500 | c.op), c.line);
        // The instruction pointer must end at 1 for every row, whatever the operation computed.
        EXPECT_EQ(call.Context().GetInstructionPointer(), 1u);
    }
}

TEST(MathFamily, FloatOperationsAndTheirLines) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::uint8_t op;
        double d, e, fr1;
        const char16_t* line;
    } cases[] = {
        {0x11, -2.5, 0, 2.5, u"OPMATH_ABSF: abs(-2.5) = 2.5"},
        {0x13, 2.25, 0, 1.5, u"OPMATH_SQRTF: √2.25 = 1.5"},
        {0x15, 0, 0, 1, u"OPMATH_EXPF: exp(0) = 1"},
        {0x17, 2, 0.5, std::sqrt(2.0), u"OPMATH_POWF: 2^0.5 = 1.41421"},
        {0x19, 1, 0, 0, u"OPMATH_LOGF: log(1) = 0"},
        {0x1B, 100, 0, 2, u"OPMATH_LOG10F: log10(100) = 2"},
        {0x1C, -1.5, 0, -2, u"OPMATH_FLOOR: floor(-1.5) = -2"},
        {0x1D, -2.5, 0, -2, u"OPMATH_ROUND: round(-2.5) = -2"},
        {0x1D, 2.5, 0, 3, u"OPMATH_ROUND: round(2.5) = 3"},
        {0x1E, 1.25, 0, 2, u"OPMATH_CEIL: ceil(1.25) = 2"},
        // Integral and fractional parts execute under the fall-back name.
        {0x1F, -3.75, 0, -3, u"OP_UNKNOWN: modfint(-3.75) = -3"},
        {0x20, -3.75, 0, -0.75, u"OP_UNKNOWN: modfpoint(-3.75) = -0.750000"},
        {0x23, M_PI, 0, 180, u"OPMATH_RADTODEG: Radian to degree. 3.14159(rad) -> 180(deg)"},
        {0x24, 180, 0, M_PI, u"OPMATH_DEGTORAD: Degree to radian. 180(deg) -> 3.14159(rad)"},
        {0x25, 0, 0, 0, u"OPMATH_SIN: sin(0.00000) = 0.00000"},
        {0x26, 0, 0, 1, u"OPMATH_COS: cos(0.00000) = 1.00000"},
        {0x27, 0, 0, 0, u"OPMATH_TAN: tan(0.00000) = 0.00000"},
        {0x28, 90, 0, 1, u"OPMATH_SINDEG: sin(90deg) = 1.00000"},
        {0x29, 180, 0, -1, u"OPMATH_COSDEG: cos(180deg) = -1.00000"},
        {0x2A, 45, 0, std::tan(45 / 180.0 * M_PI), u"OPMATH_TANDEG: tan(45deg) = 1.00000"},
        {0x2B, 1, 0, M_PI / 2, u"OPMATH_ASIN: ArcSin(1.00000) = 1.57080"},
        {0x2C, 1, 0, 0, u"OPMATH_ACOS: ArcCos(1.00000) = 0.00000"},
        {0x2D, 1, 0, M_PI / 4, u"OPMATH_ATAN: ArcTan(1.00000) = 0.78540"},
        {0x2F, 0, 0, 0, u"OPMATH_ATAN2F: ArcTan(0,0) = 0.00000"},
        {0x2F, -1, 0, M_PI, u"OPMATH_ATAN2F: ArcTan(-1,0) = 3.14159"},
        {0x30, 0, -1, -90, u"OPMATH_ATAN2FDEG: ArcTan(0,-1) = -90deg"},
        {0x41, 3, 4, 5, u"OPMATH_LENGTH2DFLT: length(3,4) = 5"},
    };
    for (const auto& c : cases) {
        FamilyCall call(MathHandler);
        call.Float(8) = c.d;
        call.Float(7) = c.e;
        call.Run(c.op);
        EXPECT_EQ(call.Float(1), c.fr1) << std::hex << int(c.op);
        call.ExpectLine(static_cast<std::uint16_t>(0xA500 | c.op), c.line);
    }
    // These operations take a float but answer in the integer register, 1 for true and 0 for
    // false. Infinity fails both questions: it is not finite, and it is not NaN either.
    struct Test {
        std::uint8_t op;
        double d;
        std::int64_t ir1;
        const char16_t* line;
    } tests[] = {
        {0x21, 1.0, 1, u"OPMATH_ISFINITE: Is finite number ? true"},
        {0x21, inf, 0, u"OPMATH_ISFINITE: Is finite number ? false"},
        {0x21, nan, 0, u"OPMATH_ISFINITE: Is finite number ? false"},
        {0x22, nan, 1, u"OPMATH_ISNAN: Is not a number ? true"},
        {0x22, inf, 0, u"OPMATH_ISNAN: Is not a number ? false"},
    };
    for (const auto& t : tests) {
        FamilyCall call(MathHandler);
        call.Float(8) = t.d;
        call.Run(t.op);
        EXPECT_EQ(call.Int(1), t.ir1);
        call.ExpectLine(static_cast<std::uint16_t>(0xA500 | t.op), t.line);
    }
    FamilyCall call(MathHandler);
    call.Float(8) = -0.5;
    call.Run(0x1F);
    // The integral part of -0.5 is negative zero. A plain double comparison would also accept 0.0,
    // so the sign is checked through the bits.
    EXPECT_EQ(DoubleBits(call.Float(1)), DoubleBits(-0.0));
}

// Positions count from 0 in the order of popping, not pushing. With 5, 9, 9, 2 popped, the largest
// value is first met at index 1 and the equal 9 at index 2 does not replace it; the smallest is at
// index 3.
TEST(MathFamily, StackExtremes) {
    const struct {
        std::uint8_t op;
        std::int64_t count;
        std::int64_t ir1;
        const char16_t* line;
    } cases[] = {
        {0x31, 4, 9, u"OPMATH_MAXINTVAL: Get max value. Value is 9"},
        {0x32, 4, 1, u"OPMATH_MAXINTPOS: Get max index. Index is 1"},
        {0x33, 4, 2, u"OPMATH_MININTVAL: Get min value. Value is 2"},
        {0x34, 4, 3, u"OPMATH_MININTPOS: Get min index. Index is 3"},
        // A count of 0 still pops one value.
        {0x31, 0, 5, u"OPMATH_MAXINTVAL: Get max value. Value is 5"},
        {0x34, -7, 0, u"OPMATH_MININTPOS: Get min index. Index is 0"},
    };
    for (const auto& c : cases) {
        FamilyCall call(MathHandler);
        for (std::int64_t v : {2, 9, 9, 5}) // popped as 5, 9, 9, 2
            call.Push(v);
        call.Int(8) = c.count;
        call.Run(c.op);
        EXPECT_EQ(call.Int(1), c.ir1) << std::hex << int(c.op) << " " << c.count;
        call.ExpectLine(static_cast<std::uint16_t>(0xA500 | c.op), c.line);
        // A count of 4 empties the stack. Counts of 0 and -7 both take a single value, the 5 on
        // top, and leave three.
        EXPECT_EQ(call.Rsp(), c.count > 1 ? 0 : 3);
    }
    FamilyCall call(MathHandler);
    for (double v : {0.5, -1.0, 3.5})
        call.Push(v);
    call.Int(8) = 3;
    call.Run(0x35);
    EXPECT_EQ(call.Float(1), 3.5);
    call.ExpectLine(0xA535, u"OPMATH_MAXFLTVAL: Get max value. Value is 3.5");
    // The run before emptied the stack, while ir8 still holds the count of 3. Popped as 3.5, -1.0,
    // 0.5, the values have their minimum at index 1.
    for (double v : {0.5, -1.0, 3.5})
        call.Push(v);
    call.Run(0x38);
    EXPECT_EQ(call.Int(1), 1);
    call.ExpectLine(0xA538, u"OPMATH_MINFLTPOS: Get min index. Index is 1");
    // Integers are not doubles, and a missing value is missing: both end as
    // runtime errors with their own codes.
    call.Push(std::int64_t{1});
    call.Int(8) = 1;
    try {
        call.Run(0x37);
        ADD_FAILURE() << "an integer taken as a double";
    } catch (const script_runtime_exception& e) {
        EXPECT_EQ(e.GetCode(), ScriptError::GetFloat);
    }
    try {
        // This run only fails if the stack is empty, so it also shows that the refused integer was
        // popped before the first exception was thrown.
        call.Run(0x31);
        ADD_FAILURE() << "a value popped from an empty stack";
    } catch (const script_runtime_exception& e) {
        EXPECT_EQ(e.GetCode(), ScriptError::General);
    }
}

// The third length operand comes from the stack, since only two registers serve as inputs: √(4 + 9
// + 36) is 7. The factorial as text goes to the string register, and a negative argument gives "0"
// rather than an error.
TEST(MathFamily, LengthOfThreeAndFactorialText) {
    FamilyCall call(MathHandler);
    call.Float(8) = 2;
    call.Float(7) = 3;
    call.Push(6.0);
    call.Run(0x42);
    EXPECT_EQ(call.Float(1), 7.0);
    call.ExpectLine(0xA542, u"OPMATH_LENGTH3DFLT: length(2,3,6) = 7");
    call.Int(8) = 10;
    call.Run(0x44);
    EXPECT_EQ(call.String(1), u"3628800");
    call.ExpectLine(0xA544, u"OPMATH_BCFACTORIAL: 10! = 3628800");
    call.Int(8) = -3;
    call.Run(0x44);
    EXPECT_EQ(call.String(1), u"0");
}

TEST(MathFamily, RandomDrawsFollowTheSeed) {
    // Makes one fixed sequence of draws after seeding and returns all results as doubles, so two
    // runs can be compared as vectors. Adding, dropping or reordering a draw shifts every later
    // one, but both seeds still go through the same sequence.
    auto draws = [](std::int64_t seed) {
        FamilyCall call(MathHandler);
        call.Int(8) = seed;
        call.Run(0x39);
        call.ExpectLine(0xA539, u"OPMATH_SRAND: Set random seed value. seed:" + Format(u"%lld", seed));
        std::vector<double> out;
        // Only the low 32 bits of the bound count, read as unsigned. So -1 acts as 4294967295 and
        // 4294967301 acts as 5, and no bound here may produce a negative draw.
        for (std::int64_t bound : {std::int64_t{10}, std::int64_t{-1}, std::int64_t{4294967296 + 5},
                                   std::numeric_limits<std::int64_t>::max()}) {
            call.Int(8) = bound;
            call.Run(0x3A);
            out.push_back(static_cast<double>(call.Int(1)));
            if (bound == 10) {
                EXPECT_GE(call.Int(1), 0);
                EXPECT_LT(call.Int(1), 10);
                call.ExpectLine(0xA53A, u"OPMATH_RANDINT: Get random value. value min:0 max:10 is " +
                                            Format(u"%lld", call.Int(1)) + u".");
            } else if (bound == -1) {
                EXPECT_LT(call.Int(1), 4294967295);
            }
            EXPECT_GE(call.Int(1), 0);
        }
        call.Float(8) = 2.0;
        call.Run(0x3B);
        // The two float draws differ at their upper end: 0x3B must stay below the bound, while
        // 0x3C may reach it.
        EXPECT_LT(call.Float(1), 2.0);
        out.push_back(call.Float(1));
        call.Run(0x3C);
        EXPECT_LE(call.Float(1), 2.0);
        out.push_back(call.Float(1));
        for (std::int64_t v : {10, 20, 30})
            call.Push(v);
        call.Int(8) = 3;
        call.Run(0x3D);
        EXPECT_TRUE(call.Int(1) == 10 || call.Int(1) == 20 || call.Int(1) == 30);
        // The choice removes all the counted values from the stack, not just the one it picked.
        EXPECT_EQ(call.Rsp(), 0);
        out.push_back(static_cast<double>(call.Int(1)));
        call.Push(u"a");
        call.Push(u"b");
        call.Int(8) = 2;
        call.Run(0x3F);
        EXPECT_TRUE(call.String(1) == u"a" || call.String(1) == u"b");
        // The chosen string is stored as a number so that it fits in the vector with the other
        // draws.
        out.push_back(call.String(1) == u"a" ? 1 : 2);
        return out;
    };
    const std::vector<double> a = draws(1234);
    EXPECT_EQ(draws(1234), a);
    EXPECT_NE(draws(99), a);
}

// The rows are bounds or counts that leave nothing to choose from. 4294967296 and -4294967296
// belong here because their low 32 bits are 0. Such a run must clear its result and leave the
// random sequence where it was.
TEST(MathFamily, DrawsWithoutAValueMakeNoDraw) {
    const struct {
        std::uint8_t op;
        std::int64_t x;
    } cases[] = {{0x3A, 0}, {0x3A, 4294967296}, {0x3A, -4294967296}, {0x3D, 0}, {0x3E, -1}, {0x3F, 0}};
    for (const auto& c : cases) {
        FamilyCall call(MathHandler);
        // The probe gets the same seed as the process's generator. If the operation consumed even
        // one number, the two would be out of step when their next values are compared at the end.
        CMersenneTwister probe;
        probe.Seed64(5);
        call.process.GetRandom().GetSource()->Seed64(5);
        // Each result register starts with a recognisable value, so a result that was left alone
        // cannot pass for a cleared one.
        call.Int(1) = 77;
        call.Float(1) = 7.7;
        call.String(1) = u"x";
        call.Int(8) = c.x;
        call.Run(c.op);
        // This has to stop the test on failure, because the next check indexes the first line.
        ASSERT_EQ(call.Lines().size(), 2u);
        EXPECT_NE(call.Lines()[0].find(u": no value to draw"), std::u16string::npos);
        if (c.op == 0x3A || c.op == 0x3D) {
            EXPECT_EQ(call.Int(1), 0);
        } else if (c.op == 0x3E) {
            EXPECT_EQ(call.Float(1), 0.0);
        } else {
            EXPECT_EQ(call.String(1), u"");
        }
        EXPECT_EQ(call.process.GetRandom().GetSource()->Next32(), probe.Next32());
    }
}

// 0x0F and 0x47 lie directly on either side of the codes 0x10 to 0x46, so a range check that is
// off by one shows up here.
TEST(MathFamily, UnknownOperationsWriteALevelFourLine) {
    FamilyCall call(MathHandler);
    call.process.SetTraceLevel(4);
    call.Run(0x47);
    EXPECT_EQ(call.LastLine(), u"OPMATH_UNKNOWN: 0x47 is not math operand code.");
    call.Run(0x0F);
    EXPECT_EQ(call.LastLine(), u"OPMATH_UNKNOWN: 0x0f is not math operand code.");
    // Level 7 lines are below this trace level.
    call.Run(0x10);
    EXPECT_TRUE(call.Lines().empty());
}

TEST(ConstantFamily, LoadsEveryConstant) {
    FamilyCall call(ConstHandler);
    call.Run(0x10);
    EXPECT_EQ(call.Int(1), kInt64Min);
    call.ExpectLine(0xA610, u"OPCONST_LOAD_INTMIN: Get integer constant value. value is -9223372036854775808.");
    call.Run(0x11);
    EXPECT_EQ(call.Int(1), std::numeric_limits<std::int64_t>::max());
    // Without this the register might already hold zero, and a load that wrote nothing would pass.
    call.Float(1) = -1;
    call.Run(0x16);
    EXPECT_EQ(DoubleBits(call.Float(1)), 0u);
    call.ExpectLine(0xA616, u"OPCONST_LOAD_FLTZERO: Get float constant value. value is 0.000000");
    call.Run(0x17);
    EXPECT_EQ(DoubleBits(call.Float(1)), 0x400921FB54442D18u);
    call.ExpectLine(0xA617, u"OPCONST_LOAD_PI: Get float constant value. value is 3.141593");
    call.Run(0x1C);
    EXPECT_EQ(DoubleBits(call.Float(1)), 0x3FE6A09E667F3BCDu);
    // 0x20 is the last constant, so 0x21 is the first code past the end.
    call.Run(0x21);
    EXPECT_EQ(call.LastLine(), u"OPCONST_UNKNOWN: 0x21 is not constant value operand code.");
}
