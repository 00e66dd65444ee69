// Random numbers from a caller's source, the probable-prime test and prime
// generation.

#include <gtest/gtest.h>

#include <vector>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/bigint_random.h"
#include "tests/crypto/bigint/bigint_test_util.h"

namespace {

using _bigint::bigint;
using bigint_test::FromHex;
using bigint_test::ToHex;
using bigint_test::XorShiftRandom;

// 1, 2, 3, … : makes the byte construction visible.
std::uint32_t Counter(void* context) {
    // The state is the caller's integer and is raised before it is returned, so a counter at 0
    // yields 1 first, and its final value tells how many draws were made.
    return ++*static_cast<std::uint32_t*>(context);
}

// Returns 1 for a probable prime, 0 for a composite and -1 on failure. Each call starts a new
// generator with the same seed, so a result does not depend on earlier calls. Zero rounds leaves
// the number to the test and does not mean that none are run.
int IsPrime(const bigint& a, bool trialDivision, int rounds = 0) {
    XorShiftRandom random(11);
    return _bigint::IsProbablePrime(_bigint::IRandomNext32, &random, a, rounds, nullptr, nullptr, trialDivision);
}

TEST(BigintRandom, SmallPrimeTable) {
    // The table is checked at both ends: index 0 holds 2, and index 2047 holds the 2048th prime.
    EXPECT_EQ(_bigint::kSmallPrimes[0], 2u);
    EXPECT_EQ(_bigint::kSmallPrimes[1], 3u);
    EXPECT_EQ(_bigint::kSmallPrimes[2047], 17863u);
}

TEST(BigintRandom, BytesFromTheRandomFunction) {
    // Four bytes from two draws x, y: (x ror 11) ^ (y ror 19); each further
    // byte from one draw z: z' = z ^ (z >> 16), byte = z' ^ (z' >> 8).
    std::uint32_t counter = 0;
    bigint r;
    // Forty bits are five bytes, hence three draws. With x = 1 and y = 2, the rotations give
    // 0x200000 and 0x4000, which combine to 0x00204000 for the low four bytes. The third draw, 3,
    // gives the byte 3 on top. The arguments -1 and 0 leave the top and lowest bits as drawn.
    _bigint::RandomBits(Counter, &counter, r, 40, -1, 0);
    EXPECT_EQ(counter, 3u);
    EXPECT_EQ(ToHex(r), "300204000");
    counter = 0x12345677; // the draw is 0x12345678
    _bigint::RandomBits(Counter, &counter, r, 8, -1, 0);
    // 0x12345678 ^ 0x1234 is 0x1234444C, and the low byte 0x4C ^ 0x44 is 8.
    const std::uint32_t z = 0x12345678 ^ (0x12345678 >> 16);
    EXPECT_EQ(r, bigint(static_cast<std::int32_t>((z ^ (z >> 8)) & 0xFF)));
}

// The argument after the size governs the top: -1 leaves it free, 0 sets the highest bit and 1
// sets the highest two. A last argument of 1 makes the number odd.
TEST(BigintRandom, TopAndOddBits) {
    XorShiftRandom random(5);
    bigint r;
    _bigint::RandomBits(_bigint::IRandomNext32, &random, r, 1, 0, 0);
    EXPECT_EQ(r, bigint(1));
    // A size of 0 gives 0, and the requests for top and odd bits are then ignored instead of
    // failing.
    _bigint::RandomBits(_bigint::IRandomNext32, &random, r, 0, 1, 1);
    EXPECT_TRUE(r.IsZero());
    for (int i = 0; i < 50; ++i) {
        _bigint::RandomBits(_bigint::IRandomNext32, &random, r, 8, 1, 1);
        const std::uint32_t byte = r.Digits()[0];
        // 0xC1 is 1100 0001 in binary: the two highest of eight bits and the lowest one.
        EXPECT_EQ(byte & 0xC1u, 0xC1u);
        EXPECT_LT(byte, 256u);
        // Sizes such as 9, 17 and 33 leave a single bit in the top byte, so the second-highest bit
        // falls into the next byte: for 9 bits, these are bits 8 and 7.
        for (std::int32_t bits : {9, 17, 31, 32, 33, 100}) {
            _bigint::RandomBits(_bigint::IRandomNext32, &random, r, bits, 1, 0);
            EXPECT_EQ(r.BitLength(), static_cast<std::uint32_t>(bits));
            EXPECT_TRUE(r.IsBitSet(bits - 2)); // may lie in the byte below
            _bigint::RandomBits(_bigint::IRandomNext32, &random, r, bits, -1, 0);
            // With a free top the leading bits may come out as 0, so the size is only an upper
            // limit.
            EXPECT_LE(r.BitLength(), static_cast<std::uint32_t>(bits));
        }
    }
    // Two top bits of a one-bit number, or a negative size, cannot be had.
    EXPECT_THROW(_bigint::RandomBits(_bigint::IRandomNext32, &random, r, 1, 1, 0), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::RandomBits(_bigint::IRandomNext32, &random, r, -1, -1, 0), _bigint::bigint_exception);
}

TEST(BigintRandom, BelowABound) {
    XorShiftRandom random(9);
    bigint r(5);
    // 0 is the only number below 1, so no random value is drawn, as the draw count shows.
    _bigint::RandomBelow(_bigint::IRandomNext32, &random, r, bigint(1));
    EXPECT_TRUE(r.IsZero());
    EXPECT_EQ(random.draws, 0u);
    EXPECT_THROW(_bigint::RandomBelow(_bigint::IRandomNext32, &random, r, bigint(0)), _bigint::bigint_exception);
    EXPECT_THROW(_bigint::RandomBelow(_bigint::IRandomNext32, &random, r, bigint(-5)), _bigint::bigint_exception);
    // Bounds of both shapes (100…₂ and others); every value turns up.
    for (std::int32_t bound : {2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 17}) {
        std::vector<int> seen(bound, 0);
        // With 40 draws for each possible value, the chance of missing a given one is below e^-40.
        // The seed is fixed, so the outcome is the same in each run.
        for (int i = 0; i < 40 * bound; ++i) {
            _bigint::RandomBelow(_bigint::IRandomNext32, &random, r, bigint(bound));
            // These assertions end the test at once, because r is used as an index into seen
            // below.
            ASSERT_LT(r, bigint(bound));
            ASSERT_FALSE(r.IsNegative());
            ++seen[r.Digits()[0]];
        }
        for (int v = 0; v < bound; ++v) {
            EXPECT_GT(seen[v], 0) << v << " below " << bound;
        }
    }
    // For a bound of the form 2^k + 1, about half the numbers of the same bit length are too
    // large, so out-of-range draws come up often.
    const bigint big = FromHex("100000000000000000000000000000001");
    for (int i = 0; i < 20; ++i) {
        _bigint::RandomBelow(_bigint::IRandomNext32, &random, r, big);
        EXPECT_LT(r, big);
    }
    bigint self(1000);
    // The bound is also the result, so it must not be lost while draws are still being compared
    // with it.
    _bigint::RandomBelow(_bigint::IRandomNext32, &random, self, self);
    EXPECT_LT(self, bigint(1000));
}

TEST(BigintPrime, SmallNumbersByTheTestsOwnRules) {
    // Even numbers are turned away in both modes, and so is 2, although it is prime. Callers must
    // deal with 2 themselves.
    for (std::int32_t v : {-7, 0, 1, 2, 4, 100, 65536}) {
        EXPECT_EQ(IsPrime(bigint(v), false), 0) << v;
        EXPECT_EQ(IsPrime(bigint(v), true), 0) << v;
    }
    // Trial division reports the table's own primes as composite.
    for (std::int32_t v : {3, 5, 17863}) {
        // A table prime divides itself, so trial division rejects it. Callers testing numbers this
        // small have to turn trial division off.
        EXPECT_EQ(IsPrime(bigint(v), true), 0) << v;
        EXPECT_EQ(IsPrime(bigint(v), false), 1) << v;
    }
    EXPECT_EQ(IsPrime(bigint(17881), true), 1); // the first prime past the table
    // The smaller factor is the last prime of the table, so the search must go to the very end to
    // find it.
    EXPECT_EQ(IsPrime(bigint(17863 * 17881), true), 0);
    EXPECT_EQ(IsPrime(bigint(9), false), 0);
}

TEST(BigintPrime, KnownPrimesAndCarmichaelNumbers) {
    const char* primes[] = {
        "7fffffffffffffffffffffffffffffff",                                 // 2^127 − 1
        "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed", // 2^255 − 19
        "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", // P-256
    };
    for (const char* p : primes) {
        EXPECT_EQ(IsPrime(FromHex(p), true), 1) << p;
        // A real prime passes Miller-Rabin with any witness, so a single round must accept it too.
        EXPECT_EQ(IsPrime(FromHex(p), false, 1), 1) << p;
    }
    bigint m521;
    // Subtracting 1 from 2^521 borrows through all digits and leaves 521 one bits, a Mersenne
    // prime.
    m521.SetBit(521);
    _bigint::SubWord(m521, 1);
    EXPECT_EQ(IsPrime(m521, true), 1);
    // Carmichael numbers fool the Fermat test but not Miller-Rabin.
    for (std::int32_t c : {561, 1105, 1729, 2465, 2821, 6601, 8911, 41041, 825265}) {
        // Trial division is off, since it would find the small factors, such as 3 in 561 =
        // 3·11·17, before any witness was tried.
        EXPECT_EQ(IsPrime(bigint(c), false), 0) << c;
    }
    // A strong pseudoprime to the bases 2 to 23 with factors past the table.
    EXPECT_EQ(IsPrime(bigint(static_cast<std::int64_t>(3825123056546413051)), true), 0);
    bigint product;
    _bigint::Mul(product, FromHex(primes[0]), FromHex(primes[1]));
    // Both factors are large primes, so trial division finds nothing and the witnesses alone must
    // expose the product.
    EXPECT_EQ(IsPrime(product, true), 0);
}

// Larger numbers need fewer rounds, because a random large composite is much less likely to pass
// one. Pairs such as 149 and 150, or 1299 and 1300, show that a limit belongs to the larger size.
TEST(BigintPrime, RoundsBySize) {
    const struct {
        std::uint32_t bits;
        int rounds;
    } cases[] = {{0, 27},  {149, 27}, {150, 18}, {200, 15}, {250, 12}, {300, 9}, {350, 8},
                 {400, 7}, {449, 7},  {450, 6},  {512, 6},  {550, 5},  {650, 4}, {849, 4},
                 {850, 3}, {1024, 3}, {1299, 3}, {1300, 2}, {4096, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(_bigint::PrimeTestRounds(c.bits), c.rounds) << c.bits;
    }
}

// Filled by CountProgress while a prime is being generated. The round count starts again with each
// candidate, so at the end it belongs to the accepted one.
struct Progress {
    int candidates = 0;
    int roundsSinceCandidate = 0;
    int trialDivisions = 0;
};

// Kind 0 announces a candidate, numbered from 0. Kind 1 reports a finished round, also numbered
// from 0, or trial division if the counter is negative. Other kinds are ignored.
void CountProgress(int kind, int counter, void* argument) {
    auto* p = static_cast<Progress*>(argument);
    if (kind == 0) {
        EXPECT_EQ(counter, p->candidates);
        ++p->candidates;
        p->roundsSinceCandidate = 0;
    } else if (kind == 1 && counter < 0) {
        ++p->trialDivisions;
    } else if (kind == 1) {
        EXPECT_EQ(counter, p->roundsSinceCandidate);
        ++p->roundsSinceCandidate;
    }
}

TEST(BigintPrime, GeneratedPrimesHaveTheirSizeAndRounds) {
    const struct {
        std::int32_t bits;
        int rounds;
    } cases[] = {{16, 27}, {64, 27}, {512, 6}, {1024, 3}, {1300, 2}};
    // 16 bits is the smallest size accepted, and the rounds expected are those that
    // PrimeTestRounds gives for each size.
    for (const auto& c : cases) {
        XorShiftRandom random(static_cast<std::uint32_t>(c.bits));
        Progress progress;
        bigint p;
        ASSERT_TRUE(_bigint::GeneratePrime(_bigint::IRandomNext32, &random, p, c.bits, 0, nullptr, nullptr,
                                           CountProgress, &progress));
        EXPECT_EQ(p.BitLength(), static_cast<std::uint32_t>(c.bits));
        // With its two highest bits set a prime is at least 3/4 of 2^bits, so the product of two
        // of them is at least 9/16 of 2^(2·bits) and has the full double length.
        EXPECT_TRUE(p.IsBitSet(c.bits - 2));
        EXPECT_TRUE(p.IsBitSet(0));
        EXPECT_EQ(progress.roundsSinceCandidate, c.rounds) << c.bits;
        EXPECT_EQ(progress.trialDivisions, 0); // the sieve stands in for it
        EXPECT_GE(progress.candidates, 1);
        // Neither p nor p − 1 has an odd factor from the table.
        for (int i = 1; i < _bigint::kSmallPrimeCount; ++i) {
            // A remainder of 0 would mean that the table prime divides p, and 1 that it divides p
            // - 1. The loop starts at index 1 because p is odd, so 2 always divides p - 1.
            EXPECT_GT(_bigint::ModWord(p, _bigint::kSmallPrimes[i]), 1u);
        }
        // Another seed gives witnesses unrelated to those used during generation.
        XorShiftRandom check(99);
        EXPECT_EQ(_bigint::IsProbablePrime(_bigint::IRandomNext32, &check, p, 8, nullptr, nullptr, false), 1);
    }
}

TEST(BigintPrime, GenerationIsReproducibleFromTheSeed) {
    auto generate = [](std::uint32_t seed) {
        XorShiftRandom random(seed);
        bigint p;
        // EXPECT is used because ASSERT returns without a value, which a lambda that returns a
        // bigint does not allow.
        EXPECT_TRUE(
            _bigint::GeneratePrime(_bigint::IRandomNext32, &random, p, 256, 0, nullptr, nullptr, nullptr, nullptr));
        return p;
    };
    const bigint a = generate(1234);
    EXPECT_EQ(a, generate(1234));
    // A different seed must lead elsewhere, or the equality above would also hold for a generator
    // that ignores its seed.
    EXPECT_NE(a, generate(4321));
}

TEST(BigintPrime, GenerationRefusesWhatItCannotDo) {
    XorShiftRandom random(1);
    bigint p;
    for (std::int32_t bits : {-1, 0, 1, 2, 8, 15}) {
        EXPECT_THROW(
            _bigint::GeneratePrime(_bigint::IRandomNext32, &random, p, bits, 0, nullptr, nullptr, nullptr, nullptr),
            _bigint::bigint_exception)
            << bits;
    }
    const bigint add(24), rem(11);
    // Any request beyond a plain random prime is refused with an exception: a nonzero fifth
    // argument here, and a step with a remainder in the next call.
    EXPECT_THROW(_bigint::GeneratePrime(_bigint::IRandomNext32, &random, p, 64, 1, nullptr, nullptr, nullptr, nullptr),
                 _bigint::bigint_exception);
    EXPECT_THROW(_bigint::GeneratePrime(_bigint::IRandomNext32, &random, p, 64, 0, &add, &rem, nullptr, nullptr),
                 _bigint::bigint_exception);
    // Generation without a random source throws, while the primality test below reports the same
    // lack by returning -1.
    EXPECT_THROW(_bigint::GeneratePrime(nullptr, nullptr, p, 64, 0, nullptr, nullptr, nullptr, nullptr),
                 _bigint::bigint_exception);
    // Without a random source the test cannot draw witnesses.
    EXPECT_EQ(_bigint::IsProbablePrime(nullptr, nullptr, bigint(17881), 0, nullptr, nullptr, true), -1);
}

} // namespace
