/*
 * Draws random big numbers from a caller-supplied function and builds primality testing and prime
 * generation on them. RandomBits packs the draws into bytes and shapes the top and bottom bits;
 * RandomBelow rejects draws that would make the result uneven. GeneratePrime takes candidates
 * sieved against the small-prime table and passes them to IsProbablePrime until one survives its
 * rounds. The context pointer goes to the random function untouched, so the two must belong
 * together.
 */
#include "crypto/bigint/bigint_random.h"

#include <array>
#include <vector>

#include "core/random/random.h"
#include "crypto/bigint/bigint_mod.h"

namespace _bigint {

namespace {

std::array<std::uint32_t, kSmallPrimeCount> MakeSmallPrimes() {
    std::array<std::uint32_t, kSmallPrimeCount> primes{};
    primes[0] = 2;
    int count = 1;
    // Only odd candidates are tried, so the division by 2 is skipped and i starts at 1. Testing
    // stops once a prime's square exceeds the candidate.
    for (std::uint32_t candidate = 3; count < kSmallPrimeCount; candidate += 2) {
        bool prime = true;
        for (int i = 1; i < count && primes[i] * primes[i] <= candidate; ++i) {
            if (candidate % primes[i] == 0) {
                prime = false;
                break;
            }
        }
        if (prime) {
            primes[count++] = candidate;
        }
    }
    return primes;
}

std::uint32_t RotateRight(std::uint32_t x, int n) {
    // n must be from 1 to 31, since a count of 0 would shift left by 32.
    return (x >> n) | (x << (32 - n));
}

bool EqualsOne(const bigint& x) {
    return x.Used() == 1 && x.Digits()[0] == 1 && !x.IsNegative();
}

} // namespace

// Filled during static initialisation, so initialisers in other source files must not rely on it.
const std::array<std::uint32_t, kSmallPrimeCount> kSmallPrimes = MakeSmallPrimes();

std::uint32_t IRandomNext32(void* random) {
    // Adapts the random interface to a plain function pointer; the context passed along with it
    // must point to an IRandom.
    return static_cast<IRandom*>(random)->Next32();
}

void RandomBits(RandomFunction random, void* context, bigint& r, std::int32_t bits, int top, int odd) {
    // top is below 0 to leave the top bit to chance, 0 to set it, and above 0 to set the top two,
    // which takes at least two bits.
    if (bits < 0 || (bits == 1 && top > 0)) {
        throw bigint_exception(); // no room for the top bits asked for
    }
    if (bits == 0) {
        r.Clear();
        return;
    }
    if (random == nullptr) {
        throw bigint_exception();
    }
    const std::uint32_t count = (static_cast<std::uint32_t>(bits) + 7) / 8;
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t i = 0;
    // Each full group of four bytes mixes two draws, rotated by different amounts.
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t x = random(context);
        const std::uint32_t y = random(context);
        const std::uint32_t word = RotateRight(x, 11) ^ RotateRight(y, 19);
        for (int k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
    // The one to three bytes left over take one draw each, with all four of its bytes folded
    // together.
    for (; i < count; ++i) {
        std::uint32_t z = random(context);
        z ^= z >> 16;
        bytes[i] = static_cast<std::uint8_t>(z ^ (z >> 8));
    }
    const std::uint32_t topBit = static_cast<std::uint32_t>(bits) - 1;
    auto setBit = [&](std::uint32_t n) { bytes[n / 8] |= static_cast<std::uint8_t>(1u << (n % 8)); };
    if (top >= 0) {
        setBit(topBit);
        if (top > 0) {
            setBit(topBit - 1);
        }
    }
    // Clears the bits above the requested length. For 13 bits there are 2 bytes, topBit is 12 and
    // the mask is 0x1F, which leaves 8 + 5 bits.
    bytes[count - 1] &= static_cast<std::uint8_t>(0xFFu >> (7 - topBit % 8));
    if (odd != 0) {
        bytes[0] |= 1;
    }
    r.FromBytes(bytes.data(), count);
}

void RandomBelow(RandomFunction random, void* context, bigint& r, const bigint& bound) {
    if (bound.IsZero() || bound.IsNegative()) {
        throw bigint_exception();
    }
    // The first draw would overwrite the bound that the loops compare against.
    if (&r == &bound) {
        const bigint copy(bound);
        RandomBelow(random, context, r, copy);
        return;
    }
    const std::int32_t n = static_cast<std::int32_t>(bound.BitLength());
    // A one-bit bound is 1, and 0 is the only value below it.
    if (n == 1) {
        r.Clear();
        return;
    }
    if (!bound.IsBitSet(n - 2) && !bound.IsBitSet(n - 3)) {
        // Three times the bound fits in n + 1 bits: draw those and fold.
        do {
            // A bound starting with binary 100 would reject almost half of the n-bit draws. For a
            // bound of 8 the draws are 0 to 31; 0 to 23 are kept and fold to 0 to 7, each value
            // three times, so the result stays uniform.
            RandomBits(random, context, r, n + 1, -1, 0);
            if (CompareMagnitudes(r, bound) >= 0) {
                SubMagnitudes(r, r, bound);
                if (CompareMagnitudes(r, bound) >= 0) {
                    SubMagnitudes(r, r, bound);
                }
            }
        } while (CompareMagnitudes(r, bound) >= 0);
    } else {
        do {
            RandomBits(random, context, r, n, -1, 0);
        } while (CompareMagnitudes(r, bound) >= 0);
    }
}

// Larger random numbers need fewer rounds, because a random composite passes a round less often as
// the size grows. 512 bits get 6 rounds and 1024 bits get 3.
int PrimeTestRounds(std::uint32_t bits) {
    if (bits >= 1300) {
        return 2;
    }
    if (bits >= 850) {
        return 3;
    }
    if (bits >= 650) {
        return 4;
    }
    if (bits >= 550) {
        return 5;
    }
    if (bits >= 450) {
        return 6;
    }
    if (bits >= 400) {
        return 7;
    }
    if (bits >= 350) {
        return 8;
    }
    if (bits >= 300) {
        return 9;
    }
    if (bits >= 250) {
        return 12;
    }
    if (bits >= 200) {
        return 15;
    }
    if (bits >= 150) {
        return 18;
    }
    return 27;
}

// Miller-Rabin test. Returns 1 for probably prime, 0 for rejected and −1 when no random source is
// given to decide.
int IsProbablePrime(RandomFunction random, void* context, const bigint& a, int rounds, PrimeCallback callback,
                    void* argument, bool trialDivision) {
    const bigint one(1);
    if (Compare(a, one) <= 0) {
        return 0;
    }
    if (rounds <= 0) {
        rounds = PrimeTestRounds(a.BitLength());
    }
    if (!a.IsBitSet(0)) {
        return 0; // 2 included
    }
    if (trialDivision) {
        for (int i = 1; i < kSmallPrimeCount; ++i) {
            if (ModWord(a, kSmallPrimes[i]) == 0) {
                return 0; // the table's own primes included
            }
        }
        if (callback != nullptr) {
            callback(1, -1, argument);
        }
    }
    if (random == nullptr) {
        return -1;
    }
    bigint A(a);
    A.SetNegative(false);
    bigint A1(A);
    SubWord(A1, 1);
    std::int32_t k = 1;
    // Splits A − 1 into 2^k times an odd number. A is odd and at least 3, so bit 0 is clear and a
    // set bit is found.
    while (!A1.IsBitSet(k)) {
        ++k;
    }
    bigint A1odd;
    RightShift(A1odd, A1, k);
    MontgomeryContext montgomery;
    // Set up once and shared by all rounds, since the modulus does not change.
    montgomery.Set(A);
    bigint w;
    for (int i = 0; i < rounds; ++i) {
        // The draw is in [0, A − 1), so adding 1 gives a base from 1 to A − 1.
        RandomBelow(random, context, w, A1);
        AddWord(w, 1);
        ModExpMontgomery(w, w, A1odd, A, &montgomery);
        bool passed = EqualsOne(w) || Compare(w, A1) == 0;
        // Squares at most k − 1 times, looking for −1. For A = 13, k is 2 and the odd part 3; base
        // 2 gives 8, and 64 mod 13 = 12 passes.
        for (std::int32_t s = 1; !passed && s < k; ++s) {
            ModMul(w, w, w, A);
            // Reaching 1 without passing −1 exposes a square root of 1 other than ±1, which a
            // prime modulus does not have.
            if (EqualsOne(w)) {
                return 0;
            }
            passed = Compare(w, A1) == 0;
        }
        if (!passed) {
            return 0;
        }
        if (callback != nullptr) {
            callback(1, i, argument);
        }
    }
    return 1;
}

namespace {

// Odd r of `bits` bits, top two set, with no table prime dividing r or r − 1.
void PlainCandidate(RandomFunction random, void* context, bigint& r, std::int32_t bits) {
    std::vector<std::uint32_t> mods(kSmallPrimeCount);
    for (;;) {
        RandomBits(random, context, r, bits, 1, 1);
        for (int i = 1; i < kSmallPrimeCount; ++i) {
            // The residues are taken once per draw, so trying another offset costs only
            // small-number arithmetic.
            mods[i] = ModWord(r, kSmallPrimes[i]);
        }
        std::uint32_t delta = 0;
        bool found = false;
        for (;;) {
            bool clean = true;
            for (int i = 1; i < kSmallPrimeCount; ++i) {
                // A residue of 0 means the prime divides r + delta, and 1 means it divides r +
                // delta − 1. With a residue of 5 modulo 7, delta 2 gives 0 and is refused, while 4
                // gives 2 and is accepted.
                if ((static_cast<std::uint64_t>(mods[i]) + delta) % kSmallPrimes[i] <= 1) {
                    clean = false;
                    break;
                }
            }
            if (clean) {
                found = true;
                break;
            }
            // Steps of two keep the candidate odd.
            delta += 2;
            if (delta == 0) {
                break; // wrapped around: draw anew
            }
        }
        if (!found) {
            continue;
        }
        AddWord(r, delta);
        if (r.BitLength() == static_cast<std::uint32_t>(bits)) {
            return;
        }
        // The offset carried past the top bit: draw anew rather than return a
        // longer number.
    }
}

} // namespace

bool GeneratePrime(RandomFunction random, void* context, bigint& r, std::int32_t bits, int safe, const bigint* add,
                   const bigint* rem, PrimeCallback callback, void* argument) {
    // The residue-class and safe-prime variants are not offered.
    if (safe != 0 || add != nullptr || rem != nullptr || bits < kMinPrimeBits || random == nullptr) {
        throw bigint_exception();
    }
    const int rounds = PrimeTestRounds(static_cast<std::uint32_t>(bits));
    bigint candidate;
    for (int counter = 0;; ++counter) {
        PlainCandidate(random, context, candidate, bits);
        if (callback != nullptr) {
            callback(0, counter, argument);
        }
        // Trial division is off because the candidate was already sieved with the same table.
        const int result = IsProbablePrime(random, context, candidate, rounds, callback, argument, false);
        if (result < 0) {
            return false;
        }
        if (result == 1) {
            // r is written only on success, so a failed call leaves it unchanged.
            r = candidate;
            return true;
        }
    }
}

} // namespace _bigint
