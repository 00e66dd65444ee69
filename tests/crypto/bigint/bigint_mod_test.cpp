// Division, modular arithmetic and exponentiation: the cases the oracle
// table does not show (signs by hand, failures, windows, contexts).

#include <gtest/gtest.h>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_mod.h"
#include "tests/crypto/bigint/bigint_test_util.h"

namespace {

using _bigint::bigint;
using bigint_test::FromHex;
using bigint_test::ToHex;

// Division truncates toward zero: the quotient is rounded toward 0 and the remainder takes the
// sign of the dividend, so a = q·d + r holds in every row. For -17 and 5 that gives q = -3 and r =
// -2, since -3·5 - 2 = -17.
TEST(BigintDivide, SignsOfQuotientAndRemainder) {
    struct Case {
        std::int64_t a, d, q, r;
    };
    const Case cases[] = {{-17, 5, -3, -2}, {17, -5, -3, 2}, {-17, -5, 3, -2},
                          {17, 5, 3, 2},    {-15, 5, -3, 0}, {0, -5, 0, 0}};
    for (const auto& c : cases) {
        bigint q, r;
        _bigint::Divide(&q, &r, bigint(c.a), bigint(c.d));
        EXPECT_EQ(q, bigint(c.q)) << c.a << " / " << c.d;
        EXPECT_EQ(r, bigint(c.r)) << c.a << " % " << c.d;
        // An exact division of a negative number, such as -15 / 5, must not leave a remainder of
        // "minus zero".
        EXPECT_FALSE(r.IsZero() && r.IsNegative());
    }
    bigint big;
    big.SetBit(100);
    // The divisor 2^100 is far longer than the dividend 3, so the quotient is 0 and the remainder
    // is the dividend. Both outputs start at 9 so that one left unwritten would show.
    bigint q(9), r(9);
    _bigint::Divide(&q, &r, bigint(3), big);
    EXPECT_TRUE(q.IsZero());
    EXPECT_EQ(r, bigint(3));
    // The operands may be the outputs.
    bigint a(-17), d(5);
    // Each output overwrites an operand, so neither may be stored while the other operand is still
    // needed.
    _bigint::Divide(&a, &d, a, d);
    EXPECT_EQ(a, bigint(-3));
    EXPECT_EQ(d, bigint(-2));
}

TEST(BigintDivide, ByZeroThrows) {
    bigint q, r;
    EXPECT_THROW(_bigint::Divide(&q, &r, bigint(5), bigint(0)), _bigint::bigint_exception);
    // A zero divisor must be noticed even when no output is wanted and the dividend is 0 as well.
    EXPECT_THROW(_bigint::Divide(nullptr, nullptr, bigint(0), bigint(0)), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModWord(bigint(5), 0), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::NonNegativeMod(r, bigint(5), bigint(0)), _bigint::bigint_exception);
    bigint a(5);
    EXPECT_THROW(a %= bigint(0), _bigint::bigint_exception);
    EXPECT_THROW(a /= bigint(0), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModExp(bigint(2), bigint(3), bigint(0)), _bigint::bigint_exception);
    // x^0 is an obvious shortcut to 1, but the zero modulus has to be refused before it is taken.
    EXPECT_THROW(_bigint::ModExp(bigint(2), bigint(0), bigint(0)), _bigint::bigint_exception);
    // Set accepts 0 without throwing; the error comes only when the context is used for a
    // division. Set stands outside EXPECT_THROW, so an exception from it would fail the test.
    _bigint::ReciprocalContext context;
    context.Set(bigint(0));
    EXPECT_THROW(_bigint::DivideByReciprocal(nullptr, r, bigint(5), context), _bigint::bigint_exception);
}

// The plain forms take operands of either sign and any size. The quick forms are given operands
// already in 0..m-1, where a single subtraction or addition of m is enough to bring the result
// back into range.
TEST(BigintModular, RemaindersAndQuickForms) {
    bigint r;
    // The truncated remainder of -17 by 5 is -2; adding the modulus gives 3. With -5 below, the
    // magnitude of the modulus is what gets added, so the result is 3 again.
    _bigint::NonNegativeMod(r, bigint(-17), bigint(5));
    EXPECT_EQ(r, bigint(3));
    _bigint::NonNegativeMod(r, bigint(-17), bigint(-5));
    EXPECT_EQ(r, bigint(3));
    // The sum is -18, whose truncated remainder by 7 is -4, and -4 + 7 = 3.
    _bigint::ModAdd(r, bigint(-20), bigint(2), bigint(7));
    EXPECT_EQ(r, bigint(3));
    // 5 + 4 = 9 passes the modulus, so 7 is taken off once. The next call stays at 6 and must not
    // be reduced.
    _bigint::ModAddQuick(r, bigint(5), bigint(4), bigint(7));
    EXPECT_EQ(r, bigint(2));
    _bigint::ModAddQuick(r, bigint(2), bigint(4), bigint(7));
    EXPECT_EQ(r, bigint(6));
    // 2 - 4 = -2 is negative, so 7 is added back to give 5. Equal operands below must give 0, not
    // 7.
    _bigint::ModSubQuick(r, bigint(2), bigint(4), bigint(7));
    EXPECT_EQ(r, bigint(5));
    _bigint::ModSubQuick(r, bigint(4), bigint(4), bigint(7));
    EXPECT_TRUE(r.IsZero());
    bigint m(7);
    // The sum 9 must not replace the 7 in m before the 7 has been subtracted.
    _bigint::ModAddQuick(m, bigint(5), bigint(4), m); // result is the modulus
    EXPECT_EQ(m, bigint(2));
    _bigint::ModMul(r, bigint(6), bigint(5), bigint(7));
    EXPECT_EQ(r, bigint(2));
    _bigint::ModSquare(r, bigint(6), bigint(7));
    EXPECT_EQ(r, bigint(1));
}

// The expected value is found the slow way, by shifting in full and then reducing once, and each
// modular shift has to agree with it. The counts lie on and around the 32-bit digit boundary, and
// reach 300, far longer than the 68-bit modulus.
TEST(BigintModular, LeftShifts) {
    const bigint m = FromHex("f123456789abcdef1");
    const bigint a = FromHex("123456789abcdef");
    for (std::int32_t n : {0, 1, 5, 31, 32, 33, 64, 100, 300}) {
        bigint expected;
        bigint shifted;
        _bigint::LeftShift(shifted, a, n);
        _bigint::NonNegativeMod(expected, shifted, m);
        bigint r;
        // The quick form needs 0 <= a < m, which holds for this 57-bit a and 68-bit m.
        _bigint::ModLeftShiftQuick(r, a, n, m);
        EXPECT_EQ(r, expected) << n;
        _bigint::ModLeftShift(r, a, n, -m); // any a and a negative modulus
        EXPECT_EQ(r, expected) << n;
        bigint negative;
        // Subtracting m twice gives a - 2m, which is negative and beyond one modulus in size but
        // congruent to a, so the expected value does not change.
        _bigint::Sub(negative, a, m);
        _bigint::Sub(negative, negative, m);
        _bigint::ModLeftShift(r, negative, n, m);
        EXPECT_EQ(r, expected) << n;
    }
    bigint r;
    // 2·5 = 10 needs one subtraction of 7, while 2·3 = 6 needs none.
    _bigint::ModLeftShift1Quick(r, bigint(5), bigint(7));
    EXPECT_EQ(r, bigint(3));
    _bigint::ModLeftShift1Quick(r, bigint(3), bigint(7));
    EXPECT_EQ(r, bigint(6));
}

TEST(BigintModular, GcdAndInverse) {
    EXPECT_EQ(_bigint::Gcd(bigint(12), bigint(18)), bigint(6));
    // A zero operand gives the other operand, and two zeros give 0.
    EXPECT_EQ(_bigint::Gcd(bigint(0), bigint(5)), bigint(5));
    EXPECT_EQ(_bigint::Gcd(bigint(5), bigint(0)), bigint(5));
    EXPECT_TRUE(_bigint::Gcd(bigint(0), bigint(0)).IsZero());
    // 3·5 = 15 = 2·7 + 1. In the next line the operand exceeds the modulus: 7 is 1 modulo 3, and 1
    // is its own inverse.
    EXPECT_EQ(_bigint::ModInverse(bigint(3), bigint(7)), bigint(5));
    EXPECT_EQ(_bigint::ModInverse(bigint(7), bigint(3)), bigint(1));
    // 17·2753 = 46801 = 15·3120 + 1.
    EXPECT_EQ(_bigint::ModInverse(bigint(17), bigint(3120)), bigint(2753));
    // gcd(6, 9) = 3, so no inverse exists, and this is reported by an exception rather than by a
    // special value. The same goes for operand 0 and modulus 0 below.
    EXPECT_THROW(_bigint::ModInverse(bigint(6), bigint(9)), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModInverse(bigint(0), bigint(9)), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModInverse(bigint(3), bigint(0)), _bigint::bigint_exception);
    // Negative operands: gcd by magnitudes, the inverse of the residue.
    EXPECT_EQ(_bigint::Gcd(bigint(-4), bigint(-6)), bigint(2));
    EXPECT_EQ(_bigint::Gcd(bigint(-12), bigint(18)), bigint(6));
    // -3 is 4 modulo 7, and 4·2 = 8 leaves 1.
    EXPECT_EQ(_bigint::ModInverse(bigint(-3), bigint(7)), bigint(2));
    bigint r(3);
    _bigint::ModInverse(r, r, bigint(7)); // result aliasing the operand
    EXPECT_EQ(r, bigint(5));
}

// The Kronecker symbol extends the Jacobi symbol to even, zero and negative b, so the rows cover
// those shapes as well as odd b.
TEST(BigintModular, KroneckerCases) {
    struct Case {
        int a, b, expected;
    };
    // (a/0) is 1 for a = 1 or -1 and otherwise 0, a common factor gives 0, and (a/-1) is -1 for
    // negative a. So (-3/-5) is (-3/-1)·(-3/5) = (-1)·(-1) = 1, and (3/8) is (3/2) cubed, which is
    // -1.
    const Case cases[] = {{2, 7, 1},  {3, 7, -1}, {6, 9, 0},    {-1, 7, -1}, {7, 0, 0},
                          {1, 0, 1},  {3, 8, -1}, {5, 12, -1},  {-3, -5, 1}, {-2, 15, -1},
                          {-1, 0, 1}, {4, 6, 0},  {-1, -1, -1}, {0, 1, 1},   {0, 3, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(_bigint::Kronecker(bigint(c.a), bigint(c.b)), c.expected) << "(" << c.a << "/" << c.b << ")";
    }
}

TEST(BigintModular, SquareRoots) {
    bigint_test::XorShiftRandom random(3);
    bigint r;
    EXPECT_TRUE(_bigint::ModSqrt(r, bigint(4), bigint(7), _bigint::IRandomNext32, &random));
    // 5 is also a root of 4 modulo 7; this line fixes which of the two is returned.
    EXPECT_EQ(r, bigint(2));
    // The nonzero squares modulo 7 are 1, 2 and 4. A non-square is an ordinary answer, given as
    // false, whereas an unusable modulus throws.
    EXPECT_FALSE(_bigint::ModSqrt(r, bigint(3), bigint(7), _bigint::IRandomNext32, &random));
    // 17 ≡ 1 (mod 8): Tonelli and Shanks; 3 is not a square modulo 17.
    EXPECT_FALSE(_bigint::ModSqrt(r, bigint(3), bigint(17), _bigint::IRandomNext32, &random));
    EXPECT_TRUE(_bigint::ModSqrt(r, bigint(2), bigint(17), _bigint::IRandomNext32, &random));
    // Both 6 and 11 square to 2 modulo 17, so the root is checked by squaring and either one
    // passes.
    EXPECT_EQ(_bigint::ModMul(r, r, bigint(17)), bigint(2));
    // 0 and 1 are their own roots, whatever p is.
    EXPECT_TRUE(_bigint::ModSqrt(r, bigint(1), bigint(15), _bigint::IRandomNext32, &random));
    EXPECT_EQ(r, bigint(1));
    // For operands other than 0 and 1 the modulus must be usable as a prime: 8 is even and 1 is
    // too small.
    EXPECT_THROW(_bigint::ModSqrt(r, bigint(2), bigint(8), _bigint::IRandomNext32, &random), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModSqrt(r, bigint(2), bigint(1), _bigint::IRandomNext32, &random), _bigint::bigint_exception);
    // 33 ≡ 1 (mod 8) is composite: the search meets (3/33) = 0.
    EXPECT_THROW(_bigint::ModSqrt(r, bigint(2), bigint(33), _bigint::IRandomNext32, &random),
                 _bigint::bigint_exception);
    // p = 2 is the one even modulus that works here. The operand 3 is reduced to 1, which is its
    // own root.
    EXPECT_TRUE(_bigint::ModSqrt(r, bigint(3), bigint(2), _bigint::IRandomNext32, &random));
    EXPECT_EQ(r, bigint(1));
}

TEST(BigintExp, SmallCasesOnEveryPath) {
    // The base is 2^64 + 5, longer than the modulus, and must be reduced first. 2^64 is 61 modulo
    // 97, so the base is 66; 66 squared is 88 and 88·66 is 85.
    EXPECT_EQ(_bigint::ModExp(FromHex("10000000000000005"), bigint(3), bigint(97)), bigint(85));
    EXPECT_EQ(_bigint::ModExp(bigint(5), bigint(3), bigint(8)), bigint(5)); // reciprocal
    const bigint many = FromHex("123456789abcdef0123");
    // The moduli are a one-digit odd, an even and a many-digit odd number, so that the edge cases
    // below do not depend on which method ModExp picks.
    for (const bigint& m : {bigint(97), bigint(8), FromHex("fffffffffffffffffffffffffffffff1")}) {
        // 0^0 counts as 1, so the test for a zero exponent has to win over the one for a zero
        // base.
        EXPECT_EQ(_bigint::ModExp(bigint(0), bigint(0), m), bigint(1));
        EXPECT_EQ(_bigint::ModExp(many, bigint(0), m), bigint(1));
        EXPECT_TRUE(_bigint::ModExp(bigint(0), bigint(5), m).IsZero());
        bigint zeroMany = many;
        _bigint::MulWord(zeroMany, 0);
        bigint r;
        bigint multiple;
        _bigint::Mul(multiple, m, many); // a many-digit base that is 0 modulo m
        EXPECT_TRUE(_bigint::ModExp(multiple, bigint(5), m).IsZero());
    }
    // Everything is 0 modulo 1, even x^0.
    EXPECT_TRUE(_bigint::ModExp(bigint(5), bigint(0), bigint(1)).IsZero());
    EXPECT_TRUE(_bigint::ModExp(many, bigint(3), bigint(1)).IsZero());
    // A negative base is reduced first.
    EXPECT_EQ(_bigint::ModExp(bigint(-2), bigint(3), bigint(7)), bigint(6));
    // -2 becomes 6 modulo 8, and 6^3 = 216 = 27·8.
    EXPECT_EQ(_bigint::ModExp(bigint(-2), bigint(3), bigint(8)), bigint(0));
    // A negative exponent is refused even here, where 2 does have an inverse modulo 7.
    EXPECT_THROW(_bigint::ModExp(bigint(2), bigint(-3), bigint(7)), _bigint::bigint_exception);
}

TEST(BigintExp, NegativeModulusIsRefusedOnEveryPath) {
    const bigint many = FromHex("123456789abcdef0123");
    // Odd and even moduli, one-digit and many-digit bases, negative bases, and
    // -1 (which would otherwise give 0 before any check).
    for (const bigint& m :
         {bigint(-7), bigint(-8), bigint(-1), bigint(-2), FromHex("-fffffffffffffffffffffffffffffff1"),
          FromHex("-fffffffffffffffffffffffffffffff0")}) {
        // The trace adds the modulus to any failure inside this loop body, which the assertions
        // themselves do not print.
        SCOPED_TRACE(ToHex(m));
        // Base 0 and exponent 0 both invite an early answer, so they show that the sign of the
        // modulus is checked before such shortcuts.
        for (const bigint& a : {bigint(3), bigint(-3), many, bigint(0)}) {
            EXPECT_THROW(_bigint::ModExp(a, bigint(5), m), _bigint::bigint_exception);
            EXPECT_THROW(_bigint::ModExp(a, bigint(0), m), _bigint::bigint_exception);
            bigint r;
            // These functions can be called directly, so they must refuse the modulus themselves
            // and not rely on ModExp having done it.
            EXPECT_THROW(_bigint::ModExpReciprocal(r, a, bigint(5), m), _bigint::bigint_exception);
            EXPECT_THROW(_bigint::ModExpMontgomery(r, a, bigint(5), m, nullptr), _bigint::bigint_exception);
        }
        bigint r;
        // This form takes its base as a machine word, so it cannot vary with the bases above and
        // runs once for each modulus.
        EXPECT_THROW(_bigint::ModExpMontgomeryWord(r, 3, bigint(5), m, nullptr), _bigint::bigint_exception);
    }
}

// The rows sit on both sides of each step, at 24, 80, 240 and 675 bits. The width goes from 1
// straight to 3. A wider window saves multiplications but needs a larger table of powers, which
// pays only for longer exponents.
TEST(BigintExp, WindowWidths) {
    const struct {
        std::uint32_t bits;
        int window;
    } cases[] = {{0, 1}, {23, 1}, {24, 3}, {79, 3}, {80, 4}, {239, 4}, {240, 5}, {674, 5}, {675, 6}, {4096, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(_bigint::ExpWindowBits(c.bits), c.window) << c.bits;
    }
}

TEST(BigintExp, MontgomeryContext) {
    _bigint::MontgomeryContext context;
    // A context that was never set is recognisable by its zero fields.
    EXPECT_TRUE(context.N.IsZero());
    EXPECT_EQ(context.nprime, 0u);
    EXPECT_EQ(context.ri, 0u);
    const bigint N = FromHex("fffffffffffffffffffffffffffffffeffffffffffffffff"); // P-192 prime
    context.Set(N);
    // R is 2^ri with ri a whole number of 32-bit digits; this modulus fills exactly six.
    EXPECT_EQ(context.ri, 192u);
    // This property lets the reduction clear the lowest digit of a value by adding a multiple of
    // N. The lowest digit of N here is -1 modulo 2^32, so nprime is 1.
    EXPECT_EQ(static_cast<std::uint32_t>(context.nprime * N.Digits()[0]), 0xFFFFFFFFu); // −N⁻¹ mod 2^32
    bigint R;
    R.SetBit(192);
    bigint rr;
    _bigint::ModMul(rr, R, R, N);
    // RR is R² mod N, kept so that entering Montgomery form costs one Montgomery multiplication
    // and no division.
    EXPECT_EQ(context.RR, rr);
    // Into Montgomery form with RR and back out again.
    const bigint x = FromHex("123456789abcdef0123456789abcdef");
    bigint mont, back;
    // Montgomery multiplication yields a·b·R⁻¹, so x·R²·R⁻¹ leaves x·R. FromMontgomery then
    // removes the last R.
    _bigint::ModMulMontgomery(mont, x, context.RR, context);
    EXPECT_EQ(mont, _bigint::ModMul(x, R, N));
    _bigint::FromMontgomery(back, mont, context);
    EXPECT_EQ(back, x);
    // N ≡ 1 (mod 2^32): the inverse of 2^32 modulo 1 is 0.
    _bigint::MontgomeryContext one;
    one.Set(FromHex("100000001"));
    EXPECT_EQ(one.nprime, 0xFFFFFFFFu);
    // An even or zero modulus is refused.
    _bigint::MontgomeryContext bad;
    // An even N has no inverse modulo 2^32, so nprime could not exist.
    EXPECT_THROW(bad.Set(bigint(10)), _bigint::bigint_exception);
    EXPECT_THROW(bad.Set(bigint(0)), _bigint::bigint_exception);
    bigint r(5);
    _bigint::FromMontgomery(r, bigint(9), bad); // unset: r unchanged
    EXPECT_EQ(r, bigint(5));
    EXPECT_THROW(_bigint::ModExpMontgomery(r, bigint(2), bigint(3), bigint(10), nullptr), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::ModExpMontgomeryWord(r, 2, bigint(3), bigint(10), nullptr), _bigint::bigint_exception);
    // A value too long for the context is refused, not read past.
    bigint huge;
    huge.SetBit(1000);
    // The context is for a 192-bit modulus, while 2^1000 is far longer even than a product of two
    // reduced values, which has at most 384 bits.
    EXPECT_THROW(_bigint::FromMontgomery(r, huge, context), _bigint::bigint_exception);
}

// A context passed in must have been set for the same modulus, and one context serves several
// calls. The expected values come from ModExp, so this test shows that the routes agree with each
// other, not that they are right by themselves.
TEST(BigintExp, SharedContextAndAliasing) {
    const bigint m = FromHex("c90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd");
    _bigint::MontgomeryContext context;
    context.Set(m);
    const bigint a = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    const bigint p = FromHex("10001");
    const bigint expected = _bigint::ModExp(a, p, m);
    bigint r;
    _bigint::ModExpMontgomery(r, a, p, m, &context);
    EXPECT_EQ(r, expected);
    // The second use of the context also shows that the first exponentiation left it usable.
    _bigint::ModExpMontgomeryWord(r, 3, p, m, &context);
    EXPECT_EQ(r, _bigint::ModExp(bigint(3), p, m));
    bigint base = a;
    _bigint::ModExp(base, base, p, m); // result aliasing the base
    EXPECT_EQ(base, expected);
    bigint mod = m;
    // The modulus is needed until the last reduction, so the result may replace it only at the
    // end.
    _bigint::ModExp(mod, a, p, mod); // and the modulus
    EXPECT_EQ(mod, expected);
}

TEST(BigintReciprocal, ComputesTheReciprocalOnlyWhenThePowerChanges) {
    _bigint::ReciprocalContext context;
    const bigint N = FromHex("fedcba9876543210f");
    context.Set(N);
    EXPECT_EQ(context.bits, 68);
    // Set records N and its length but computes no reciprocal; a shift of 0 marks that.
    EXPECT_EQ(context.shift, 0);
    bigint q, r;
    _bigint::DivideByReciprocal(&q, r, FromHex("-123456789abcdef0123456789"), context);
    // The shift is the larger of the dividend's bit length and twice that of N. The dividend has
    // 97 bits and N has 68, so it is 136.
    EXPECT_EQ(context.shift, 136);
    bigint eq, er;
    _bigint::Divide(&eq, &er, FromHex("-123456789abcdef0123456789"), N);
    EXPECT_EQ(q, eq);
    EXPECT_EQ(r, er);
    bigint power;
    power.SetBit(136);
    bigint nr;
    _bigint::Divide(&nr, nullptr, power, N);
    // Nr is the quotient of 2^shift by N, rounded down.
    EXPECT_EQ(context.Nr, nr);
    _bigint::DivideByReciprocal(nullptr, r, bigint(5), context); // below N
    EXPECT_EQ(r, bigint(5));
    // A dividend below N is its own remainder, and the stored reciprocal stays as it was.
    EXPECT_EQ(context.shift, 136);
    bigint longer;
    longer.SetBit(300);
    _bigint::DivideByReciprocal(&q, r, longer, context);
    // 2^300 has 301 bits, more than 136, so a new reciprocal for the longer power is needed.
    EXPECT_EQ(context.shift, 301);
    _bigint::Divide(&eq, &er, longer, N);
    EXPECT_EQ(q, eq);
    EXPECT_EQ(r, er);
    // A reciprocal that does not belong to N needs more than three corrections.
    context.Nr = 1;
    // The shift is set to the one this dividend needs, so the false Nr is used instead of being
    // computed afresh. Its quotient estimate is far too small, and the division must give up with
    // an exception rather than subtract N almost without end.
    context.shift = 301;
    EXPECT_THROW(_bigint::DivideByReciprocal(&q, r, longer, context), _bigint::bigint_exception);
}

} // namespace
