// Arithmetic against answers computed by Python's exact integers
// (tools/bigint_oracle.py).

#include <gtest/gtest.h>

#include <string>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_mod.h"
#include "tests/crypto/bigint/bigint_test_util.h"

namespace {

using _bigint::bigint;
using bigint_test::FromHex;
using bigint_test::LoadCases;
using bigint_test::OracleCase;
using bigint_test::ToHex;

// Reads field i of a row as a hexadecimal number. The tests here take their operands from field 1
// onward, with the expected results after them.
bigint Arg(const OracleCase& c, int i) {
    return FromHex(c.fields[i]);
}

// Parsed as unsigned, so that words from 80000000 to ffffffff fit even where long has 32 bits.
// Text that is not a number throws and fails the test.
std::uint32_t Word(const OracleCase& c, int i) {
    return static_cast<std::uint32_t>(std::stoul(c.fields[i], nullptr, 16));
}

// Accepts a leading minus, as the Kronecker value -1 needs. Counts are hexadecimal too: "20" is a
// shift by 32.
std::int32_t Int(const OracleCase& c, int i) {
    return static_cast<std::int32_t>(std::stol(c.fields[i], nullptr, 16));
}

// Every result is also checked to be normalised: ToHex of a value with a top
// zero digit or a negative zero would still print, so compare the invariant.
void ExpectNormal(const bigint& v, int line) {
    // Zero still occupies one digit, so Used is never 0, and the top-digit check below applies
    // only from two digits on.
    EXPECT_TRUE(v.Used() >= 1) << "line " << line;
    if (v.Used() > 1) {
        EXPECT_NE(v.Digits()[v.Used() - 1], 0u) << "line " << line;
    }
    if (v.IsZero()) {
        EXPECT_FALSE(v.IsNegative()) << "line " << line;
    }
}

// Compares the text and then the stored form. The reference evaluates the expression once and
// keeps a returned temporary alive for both checks. As a macro it reports the line of the calling
// test; ExpectNormal is a function and cannot, so the table line goes into its messages. The
// do-while makes the whole behave as one statement.
#define EXPECT_VALUE(value, expected, c)                                                                               \
    do {                                                                                                               \
        const bigint& v_ = (value);                                                                                    \
        EXPECT_EQ(ToHex(v_), (expected)) << "line " << (c).line;                                                       \
        ExpectNormal(v_, (c).line);                                                                                    \
    } while (0)

// The other tests loop over what LoadCases returns, so with an empty table they would pass without
// checking anything. This test makes a missing table fail.
TEST(BigintOracle, TableIsPresent) {
    EXPECT_GT(LoadCases("add").size(), 100u);
    EXPECT_GT(LoadCases("div").size(), 100u);
}

// Each operation first writes to a separate result and only then over an operand, because the
// second call destroys the input that the first one needs.
TEST(BigintOracle, AddSubMulSquare) {
    for (const auto& c : LoadCases("add")) {
        bigint a = Arg(c, 1), b = Arg(c, 2), r;
        _bigint::Add(r, a, b);
        EXPECT_VALUE(r, c.fields[3], c);
        _bigint::Add(a, a, b); // result aliasing the first operand
        EXPECT_VALUE(a, c.fields[3], c);
    }
    for (const auto& c : LoadCases("sub")) {
        bigint a = Arg(c, 1), b = Arg(c, 2), r;
        _bigint::Sub(r, a, b);
        EXPECT_VALUE(r, c.fields[3], c);
        // Here the number being subtracted is overwritten, the less symmetrical case, since a - b
        // cannot be turned round like a sum.
        _bigint::Sub(b, a, b); // result aliasing the second operand
        EXPECT_VALUE(b, c.fields[3], c);
    }
    for (const auto& c : LoadCases("mul")) {
        bigint a = Arg(c, 1), b = Arg(c, 2), r;
        _bigint::Mul(r, a, b);
        EXPECT_VALUE(r, c.fields[3], c);
        // Each digit of b contributes to several digits of the product, so the product cannot
        // simply be written over b as it grows.
        _bigint::Mul(b, a, b);
        EXPECT_VALUE(b, c.fields[3], c);
    }
    for (const auto& c : LoadCases("sqr")) {
        bigint a = Arg(c, 1), r;
        _bigint::Square(r, a);
        EXPECT_VALUE(r, c.fields[2], c);
        // Passing the same object as both factors must give what Square gives.
        _bigint::Mul(r, a, a);
        EXPECT_VALUE(r, c.fields[2], c);
        _bigint::Square(a, a);
        EXPECT_VALUE(a, c.fields[2], c);
    }
}

// The first three operations change their operand in place, so each row reads a fresh copy.
TEST(BigintOracle, WordOperations) {
    for (const auto& c : LoadCases("addword")) {
        bigint a = Arg(c, 1);
        _bigint::AddWord(a, Word(c, 2));
        EXPECT_VALUE(a, c.fields[3], c);
    }
    for (const auto& c : LoadCases("subword")) {
        bigint a = Arg(c, 1);
        _bigint::SubWord(a, Word(c, 2));
        EXPECT_VALUE(a, c.fields[3], c);
    }
    for (const auto& c : LoadCases("mulword")) {
        bigint a = Arg(c, 1);
        _bigint::MulWord(a, Word(c, 2));
        EXPECT_VALUE(a, c.fields[3], c);
    }
    for (const auto& c : LoadCases("modword")) {
        // ModWord returns a plain word, which has no stored form to check, so EXPECT_VALUE is not
        // used.
        EXPECT_EQ(_bigint::ModWord(Arg(c, 1), Word(c, 2)), Word(c, 3)) << "line " << c.line;
    }
}

// A negative count shifts the other way, so each row is run through both functions: a left shift
// by 5 must equal a right shift by -5. The in-place shift comes last because it destroys a.
TEST(BigintOracle, Shifts) {
    for (const auto& c : LoadCases("shl")) {
        bigint a = Arg(c, 1), r;
        const std::int32_t n = Int(c, 2);
        _bigint::LeftShift(r, a, n);
        EXPECT_VALUE(r, c.fields[3], c);
        _bigint::RightShift(r, a, -n);
        EXPECT_VALUE(r, c.fields[3], c);
        // Shifting in place moves digits within the same storage, so digits must not be
        // overwritten before they have been read.
        _bigint::LeftShift(a, a, n);
        EXPECT_VALUE(a, c.fields[3], c);
    }
    for (const auto& c : LoadCases("shr")) {
        bigint a = Arg(c, 1), r;
        const std::int32_t n = Int(c, 2);
        _bigint::RightShift(r, a, n);
        EXPECT_VALUE(r, c.fields[3], c);
        _bigint::LeftShift(r, a, -n);
        EXPECT_VALUE(r, c.fields[3], c);
        _bigint::RightShift(a, a, n);
        EXPECT_VALUE(a, c.fields[3], c);
    }
}

TEST(BigintOracle, Division) {
    // The "recip" rows have the same layout as the "div" rows, so ordinary division is checked on
    // them too, and DivisionByReciprocal has to reach the same answers.
    for (const char* op : {"div", "recip"}) {
        for (const auto& c : LoadCases(op)) {
            const bigint a = Arg(c, 1), d = Arg(c, 2);
            // Outputs that held other values (with storage and a sign) before.
            bigint q = FromHex("-123456789abcdef0123456789abcdef0123456789"), r = q;
            // Digits or a sign surviving from the old contents would show up in the comparison or
            // in the check of the stored form.
            _bigint::Divide(&q, &r, a, d);
            EXPECT_VALUE(q, c.fields[3], c);
            EXPECT_VALUE(r, c.fields[4], c);
            bigint onlyQ = a, onlyR = a;
            // A null output means that this half is not wanted. The wanted half also overwrites
            // the dividend here, so both conditions are tried together.
            _bigint::Divide(&onlyQ, nullptr, onlyQ, d);
            _bigint::Divide(nullptr, &onlyR, onlyR, d);
            EXPECT_VALUE(onlyQ, c.fields[3], c);
            EXPECT_VALUE(onlyR, c.fields[4], c);
        }
    }
}

// The context is new for each row, so its reciprocal is computed for that dividend and never
// carried over from another row.
TEST(BigintOracle, DivisionByReciprocal) {
    for (const auto& c : LoadCases("recip")) {
        const bigint a = Arg(c, 1);
        _bigint::ReciprocalContext context;
        context.Set(Arg(c, 2));
        bigint q, r;
        _bigint::DivideByReciprocal(&q, r, a, context);
        EXPECT_VALUE(q, c.fields[3], c);
        EXPECT_VALUE(r, c.fields[4], c);
    }
}

TEST(BigintOracle, RemaindersGcdInverse) {
    for (const auto& c : LoadCases("nnmod")) {
        bigint r;
        _bigint::NonNegativeMod(r, Arg(c, 1), Arg(c, 2));
        EXPECT_VALUE(r, c.fields[3], c);
    }
    for (const auto& c : LoadCases("gcd")) {
        EXPECT_VALUE(_bigint::Gcd(Arg(c, 1), Arg(c, 2)), c.fields[3], c);
        // The greatest common divisor does not depend on the order of its operands, though the
        // steps that find it may.
        EXPECT_VALUE(_bigint::Gcd(Arg(c, 2), Arg(c, 1)), c.fields[3], c);
    }
    for (const auto& c : LoadCases("inv")) {
        // "none" marks a pair that is not coprime, for which an exception is the right outcome.
        if (c.fields[3] == "none") {
            EXPECT_THROW(_bigint::ModInverse(Arg(c, 1), Arg(c, 2)), _bigint::bigint_exception) << "line " << c.line;
        } else {
            EXPECT_VALUE(_bigint::ModInverse(Arg(c, 1), Arg(c, 2)), c.fields[3], c);
        }
    }
}

TEST(BigintOracle, Kronecker) {
    for (const auto& c : LoadCases("kron")) {
        EXPECT_EQ(_bigint::Kronecker(Arg(c, 1), Arg(c, 2)), Int(c, 3))
            << "line " << c.line << ": " << c.fields[1] << " / " << c.fields[2];
    }
}

TEST(BigintOracle, SquareRootsModuloPrimes) {
    // One generator serves all rows, so the draws for a row depend on the rows before it. A
    // failure may not repeat if its row is run alone.
    bigint_test::XorShiftRandom random(7);
    for (const auto& c : LoadCases("sqrt")) {
        const bigint a = Arg(c, 1), p = Arg(c, 2);
        bigint r;
        const bool found = _bigint::ModSqrt(r, a, p, _bigint::IRandomNext32, &random);
        if (c.fields[3] == "none") {
            EXPECT_FALSE(found) << "line " << c.line;
            continue;
        }
        // Without a root r means nothing, so the test stops here instead of squaring it.
        ASSERT_TRUE(found) << "line " << c.line;
        bigint square, reduced;
        // r and p - r are both roots and either may be returned, so the squares are compared. The
        // table's a need not lie in 0..p-1, hence its reduction before the comparison.
        _bigint::ModMul(square, r, r, p);
        _bigint::NonNegativeMod(reduced, a, p);
        EXPECT_EQ(ToHex(square), ToHex(reduced)) << "line " << c.line;
    }
}

TEST(BigintOracle, Montgomery) {
    for (const auto& c : LoadCases("mont")) {
        _bigint::MontgomeryContext context;
        context.Set(Arg(c, 2));
        bigint r;
        // The expected value is field 1 times R⁻¹ modulo N. With N = 7 and R = 2^32, for example,
        // R is 4 modulo 7 and its inverse is 2, so 4 would become 1.
        _bigint::FromMontgomery(r, Arg(c, 1), context);
        EXPECT_VALUE(r, c.fields[3], c);
    }
    for (const auto& c : LoadCases("montmul")) {
        _bigint::MontgomeryContext context;
        context.Set(Arg(c, 3));
        const bigint a = Arg(c, 1), b = Arg(c, 2);
        bigint r;
        // a and b are separate objects even when they hold equal values, so the same object is
        // passed twice to make the factors recognisable as one.
        if (c.fields[1] == c.fields[2]) {
            _bigint::ModMulMontgomery(r, a, a, context); // the squaring path
        } else {
            _bigint::ModMulMontgomery(r, a, b, context);
        }
        EXPECT_VALUE(r, c.fields[4], c);
    }
}

TEST(BigintOracle, Exponentiation) {
    for (const auto& c : LoadCases("exp")) {
        const bigint a = Arg(c, 1), p = Arg(c, 2), m = Arg(c, 3);
        // ModExp chooses its method from the operands; the calls after it name a method directly,
        // so each one meets every row it can handle.
        EXPECT_VALUE(_bigint::ModExp(a, p, m), c.fields[4], c);
        // The reciprocal path takes any modulus, so it checks the others.
        bigint r;
        _bigint::ModExpReciprocal(r, a, p, m);
        EXPECT_VALUE(r, c.fields[4], c);
        // Montgomery reduction needs an odd modulus, which bit 0 tells.
        if (m.IsBitSet(0)) {
            // With a null context the function has to prepare one for m itself.
            _bigint::ModExpMontgomery(r, a, p, m, nullptr);
            EXPECT_VALUE(r, c.fields[4], c);
            // The word form takes a bare digit without a sign, so it fits only bases of one digit.
            if (a.Used() == 1) {
                _bigint::ModExpMontgomeryWord(r, a.Digits()[0], p, m, nullptr);
                EXPECT_VALUE(r, c.fields[4], c);
            }
        }
    }
}

TEST(BigintOracle, DecimalRoundTrip) {
    for (const auto& c : LoadCases("dec")) {
        const bigint a = Arg(c, 1);
        const std::string& text = c.fields[2];
        std::uint64_t length = 0;
        // With no buffer the call returns false but still reports the size needed, counting the
        // terminating zero: "-12" needs 4 bytes. That size is then used for the buffer.
        EXPECT_FALSE(_bigint::ToDecimal(nullptr, a, &length));
        // The filler is not zero, so a terminator that was not written would show up in the string
        // comparison.
        std::string out(length, '\xAA');
        ASSERT_TRUE(_bigint::ToDecimal(out.data(), a, &length)) << "line " << c.line;
        EXPECT_EQ(length, text.size() + 1) << "line " << c.line;
        EXPECT_STREQ(out.c_str(), text.c_str()) << "line " << c.line;
        bigint back;
        ASSERT_TRUE(_bigint::FromDecimal(back, text.c_str()));
        // Reading the decimal text back must give the original value, in its normal stored form.
        EXPECT_VALUE(back, c.fields[1], c);
    }
}

} // namespace
