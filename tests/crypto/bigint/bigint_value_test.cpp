// The value itself: representation, storage, comparison, bytes and the
// cases of the basic arithmetic that the oracle table does not show.

#include <gtest/gtest.h>

#include <cstdint>

#include "core/errors/exception.h"
#include "crypto/bigint/bigint.h"
#include "tests/crypto/bigint/bigint_test_util.h"

namespace {

using _bigint::bigint;
using bigint_test::FromHex;
using bigint_test::ToHex;

// Zero keeps one stored digit, yet its bit and byte lengths are 0. ToBytes therefore succeeds
// without touching the 0xAA marker.
TEST(BigintValue, ZeroIsOneNonNegativeDigit) {
    const bigint zero;
    EXPECT_EQ(zero.Used(), 1u);
    EXPECT_EQ(zero.Digits()[0], 0u);
    EXPECT_FALSE(zero.IsNegative());
    EXPECT_TRUE(zero.IsZero());
    EXPECT_EQ(zero.BitLength(), 0u);
    std::uint8_t byte = 0xAA;
    std::uint32_t length = 1;
    EXPECT_TRUE(zero.ToBytes(&byte, length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(byte, 0xAA);

    bigint v(5);
    v.SetNegative(true);
    _bigint::AddWord(v, 5); // −5 + 5
    EXPECT_TRUE(v.IsZero());
    EXPECT_FALSE(v.IsNegative());
    v.SetNegative(true); // zero never takes a sign
    EXPECT_FALSE(v.IsNegative());
    EXPECT_FALSE((-v).IsNegative());
}

TEST(BigintValue, IntegerConstructors) {
    // The magnitude 2^31 does not fit a 32-bit signed integer, so plain negation of the argument
    // would overflow. INT64_MIN has the same edge at 2^63.
    const bigint minInt32(INT32_MIN);
    EXPECT_EQ(ToHex(minInt32), "-80000000");
    const bigint minInt64(INT64_MIN);
    EXPECT_EQ(ToHex(minInt64), "-8000000000000000");
    EXPECT_EQ(minInt64.Used(), 2u);
    // As a 64-bit value this is 4294967295, which fills one digit exactly and must not be taken
    // for -1.
    const bigint oneDigit(static_cast<std::int64_t>(0xFFFFFFFF));
    EXPECT_EQ(oneDigit.Used(), 1u);
    EXPECT_FALSE(oneDigit.IsNegative());
    EXPECT_EQ(bigint(static_cast<std::int64_t>(-7)), bigint(-7));
}

TEST(BigintValue, StorageGrowsExactlyAndIsKept) {
    bigint v = FromHex("ffffffffffffffffffffffffffffffff"); // 4 digits
    EXPECT_TRUE(v.IsInline());
    EXPECT_EQ(v.Capacity(), 0u);
    // Digits have 32 bits, so four of them hold bits 0 to 127. Bit 128 opens a fifth and moves the
    // value to the heap with room for exactly five; a capacity of 0 stands for inline storage.
    v.SetBit(128);
    EXPECT_FALSE(v.IsInline());
    EXPECT_EQ(v.Capacity(), 5u);
    EXPECT_EQ(v.Used(), 5u);
    EXPECT_EQ(ToHex(v), "1ffffffffffffffffffffffffffffffff");

    v.Clear();
    EXPECT_TRUE(v.IsZero());
    EXPECT_EQ(v.Capacity(), 5u); // heap digits stay
    v = 12;
    EXPECT_EQ(v.Capacity(), 5u);
    v.Reserve(4); // at most the capacity: nothing
    v.Reserve(5);
    EXPECT_EQ(v.Capacity(), 5u);
    // 193 = 6 * 32 + 1, so a seventh digit is needed. The value must survive the move to the
    // larger storage.
    v.ReserveBits(193); // 7 digits
    EXPECT_EQ(v.Capacity(), 7u);
    EXPECT_EQ(v, bigint(12));

    // Copies allocate only for more than four digits, and only what they need.
    const bigint small(42);
    bigint copy(small);
    EXPECT_TRUE(copy.IsInline());
    const bigint big = FromHex("1000000000000000000000000000000000000000000000000"); // 7 digits
    bigint target;
    target = big;
    EXPECT_EQ(target.Capacity(), 7u);
    EXPECT_EQ(target, big);
    target = small; // a smaller value keeps the storage
    EXPECT_EQ(target.Capacity(), 7u);
    EXPECT_EQ(target, small);
    const bigint& alias = target;
    target = alias; // self-assignment keeps the value
    EXPECT_EQ(target, small);
}

TEST(BigintValue, CompareBySignedValueAndMagnitude) {
    const bigint two64 = FromHex("10000000000000000");
    const bigint one(1);
    EXPECT_GT(_bigint::CompareMagnitudes(two64, one), 0);
    // 2^64 takes three digits and 1 takes one; the result here equals that difference, 3 - 1.
    // Callers should test the sign of the result, not compare it with 1 or -1.
    EXPECT_EQ(_bigint::CompareMagnitudes(two64, one), 2);
    EXPECT_EQ(_bigint::CompareMagnitudes(one, two64), -2);
    EXPECT_EQ(_bigint::CompareMagnitudes(bigint(-5), bigint(5)), 0);

    struct Case {
        std::int64_t a, b;
        int expected;
    };
    // Between two negative values the larger magnitude is the smaller value: -5 < -3.
    const Case cases[] = {{-5, 3, -1}, {3, -5, 1}, {-5, -3, -1}, {-3, -5, 1}, {0, -1, 1}, {7, 7, 0}, {-7, -7, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(_bigint::Compare(bigint(c.a), bigint(c.b)), c.expected) << c.a << " vs " << c.b;
    }
    EXPECT_TRUE(bigint(-1) < bigint(0));
    EXPECT_TRUE(bigint(2) > bigint(-3));
    EXPECT_TRUE(bigint(2) >= bigint(2));
    EXPECT_TRUE(bigint(2) != bigint(-2));
}

TEST(BigintValue, BitsAndBytes) {
    bigint v;
    v.SetBit(0);
    // Bit 70 lies in the third digit (70 = 2 * 32 + 6), so the digit between must be filled with
    // zeros.
    v.SetBit(70);
    EXPECT_EQ(v.BitLength(), 71u);
    EXPECT_TRUE(v.IsBitSet(70));
    EXPECT_FALSE(v.IsBitSet(69));
    EXPECT_FALSE(v.IsBitSet(1000)); // beyond the used digits
    EXPECT_FALSE(v.IsBitSet(-1));

    const bigint two24(1 << 24);
    std::uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    std::uint32_t length = 3;
    // 2^24 has 25 bits and needs 4 bytes. The refusal still stores that length, so a caller can
    // enlarge its buffer and try again.
    EXPECT_FALSE(two24.ToBytes(out, length));
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(out[0], 0xAA); // nothing written
    length = 0;
    EXPECT_TRUE(two24.ToBytes(nullptr, length));
    EXPECT_EQ(length, 4u);
    length = 8;
    EXPECT_TRUE(two24.ToBytes(out, length));
    EXPECT_EQ(length, 4u);
    // The lowest byte comes first, so the single set bit ends up in the last of the four bytes.
    EXPECT_EQ(out[3], 1);
    EXPECT_EQ(out[4], 0xAA);

    const std::uint8_t bytes[] = {0x01, 0x00, 0x00, 0x00, 0x01};
    // Starting at -9 shows that FromBytes replaces the sign as well as the digits. The fifth byte
    // goes into a second digit: 2^32 + 1.
    bigint read(-9);
    EXPECT_TRUE(read.FromBytes(bytes, 5));
    EXPECT_EQ(ToHex(read), "100000001");
    // Six bytes span two digits; the upper zero digit has to be dropped for Used() to be 1.
    const std::uint8_t zeros[] = {0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(read.FromBytes(zeros, 6));
    EXPECT_TRUE(read.IsZero());
    EXPECT_EQ(read.Used(), 1u);
    EXPECT_TRUE(read.FromBytes(nullptr, 0));
    EXPECT_TRUE(read.IsZero());
}

TEST(BigintValue, SignedArithmeticCases) {
    struct Case {
        char op;
        std::int64_t a, b, expected;
    };
    // Unlike signs turn an addition into a subtraction of magnitudes, with the sign of the larger:
    // -5 + 3 gives -(5 - 3). The rows also cover results that cross zero or land on it.
    const Case cases[] = {{'+', -5, 3, -2}, {'+', -5, 5, 0},   {'-', 5, 7, -2},  {'-', -5, -7, 2}, {'*', -3, 4, -12},
                          {'*', 0, -4, 0},  {'-', -5, 7, -12}, {'-', 5, -7, 12}, {'+', 5, -7, -2}, {'*', -3, -4, 12}};
    for (const auto& c : cases) {
        bigint r;
        const bigint a(c.a), b(c.b);
        if (c.op == '+') {
            _bigint::Add(r, a, b);
        } else if (c.op == '-') {
            _bigint::Sub(r, a, b);
        } else {
            _bigint::Mul(r, a, b);
        }
        EXPECT_EQ(r, bigint(c.expected)) << c.a << c.op << c.b;
        EXPECT_FALSE(r.IsZero() && r.IsNegative());
    }
    // Word operations with the sign handled.
    bigint v(-5);
    _bigint::AddWord(v, 7);
    EXPECT_EQ(v, bigint(2));
    v = -5;
    _bigint::AddWord(v, 3);
    EXPECT_EQ(v, bigint(-2));
    v = 3;
    _bigint::SubWord(v, 5);
    EXPECT_EQ(v, bigint(-2));
    v = 0;
    _bigint::SubWord(v, 5);
    EXPECT_EQ(v, bigint(-5));
    v = -5;
    _bigint::SubWord(v, 5);
    EXPECT_EQ(v, bigint(-10));
    v = FromHex("100000000");
    // The borrow runs through the low digit and empties the upper one, which must then be dropped.
    _bigint::SubWord(v, 1);
    EXPECT_EQ(v.Used(), 1u);
    EXPECT_EQ(ToHex(v), "ffffffff");
    _bigint::MulWord(v, 0);
    EXPECT_TRUE(v.IsZero());
}

TEST(BigintValue, MultiplyWithTheResultAsBothOperands) {
    bigint a = FromHex("123456789abcdef0fedcba9876543210ffffffff");
    const bigint expected =
        FromHex("123456789abcdef0fedcba9876543210ffffffff") * FromHex("123456789abcdef0fedcba9876543210ffffffff");
    // The result shares its storage with both operands, so writing digits early would destroy
    // input still to be read. The expected value comes from separate objects.
    _bigint::Mul(a, a, a);
    EXPECT_EQ(a, expected);
    bigint s = FromHex("-ffffffffffffffffffff");
    // (2^80 - 1)^2 = 2^160 - 2^81 + 1, which gives the long run of zeros before the final 1.
    _bigint::Square(s, s);
    EXPECT_FALSE(s.IsNegative());
    EXPECT_EQ(ToHex(s), "fffffffffffffffffffe00000000000000000001");
}

TEST(BigintValue, ShiftEdges) {
    bigint hundred;
    hundred.SetBit(99);
    // 77 would remain visible if a shift past the top bit left r alone.
    bigint r(77);
    _bigint::RightShift(r, hundred, 200);
    EXPECT_TRUE(r.IsZero());
    bigint a = FromHex("-123456789abcdef");
    bigint left, right;
    _bigint::LeftShift(left, a, -3);
    _bigint::RightShift(right, a, 3);
    EXPECT_EQ(left, right);
    EXPECT_TRUE(left.IsNegative());
    _bigint::RightShift(r, bigint(-1), 1); // the magnitude shifts to zero, which has no sign
    EXPECT_TRUE(r.IsZero());
    EXPECT_FALSE(r.IsNegative());
    _bigint::LeftShift1(r, bigint(-3));
    EXPECT_EQ(r, bigint(-6));
    _bigint::RightShift1(r, r);
    EXPECT_EQ(r, bigint(-3));
}

TEST(BigintValue, SubMagnitudesRefusesASmallerFirstOperand) {
    bigint r;
    EXPECT_THROW(_bigint::SubMagnitudes(r, bigint(5), FromHex("10000000000000000")), _bigint::bigint_exception);
    // Same length but smaller: refused too instead of wrapping around.
    EXPECT_THROW(_bigint::SubMagnitudes(r, bigint(5), bigint(7)), _bigint::bigint_exception);
    // Only magnitudes count: |-7| - |5| = 2, with a positive result.
    _bigint::SubMagnitudes(r, bigint(-7), bigint(5));
    EXPECT_EQ(r, bigint(2));
    // Not part of the engine's exception family.
    bool caughtAsIException = false;
    // The inner handler would match if bigint_exception derived from IException. The flag also
    // stays false when nothing is thrown, but the throw itself is checked above.
    try {
        try {
            _bigint::SubMagnitudes(r, bigint(1), bigint(2));
        } catch (const IException&) {
            caughtAsIException = true;
        }
    } catch (const _bigint::bigint_exception&) {
    }
    EXPECT_FALSE(caughtAsIException);
}

TEST(BigintValue, Operators) {
    bigint a(10);
    a += bigint(5);
    EXPECT_EQ(a, bigint(15));
    a -= bigint(20);
    EXPECT_EQ(a, bigint(-5));
    a *= bigint(-3);
    EXPECT_EQ(a, bigint(15));
    --a;
    EXPECT_EQ(a, bigint(14));
    EXPECT_EQ(-a, bigint(-14));
    EXPECT_EQ(a - bigint(20), bigint(-6));
    EXPECT_EQ(a * bigint(2), bigint(28));
    EXPECT_EQ(a % bigint(5), bigint(4));
    a /= bigint(4);
    EXPECT_EQ(a, bigint(3));
    a %= bigint(2);
    EXPECT_EQ(a, bigint(1));
    bigint zero;
    // Decrementing zero must change the sign rather than wrap the digit around.
    --zero;
    EXPECT_EQ(zero, bigint(-1));
}

} // namespace
