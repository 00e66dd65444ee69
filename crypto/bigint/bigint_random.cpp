#include "crypto/bigint/bigint_random.h"

#include <array>
#include <vector>

#include "core/random/random.h"
#include "crypto/bigint/bigint_mod.h"

namespace _bigint {

namespace {

constexpr std::array<std::uint32_t, kSmallPrimeCount> MakeSmallPrimes() {
    std::array<std::uint32_t, kSmallPrimeCount> primes{};
    primes[0] = 2;
    int count = 1;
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

static_assert(MakeSmallPrimes()[kSmallPrimeCount - 1] == 17863);

std::uint32_t RotateRight(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

bool IsOne(const bigint& x) {
    return x.Used() == 1 && x.Digits()[0] == 1 && !x.IsNegative();
}

} // namespace

const std::array<std::uint32_t, kSmallPrimeCount> kSmallPrimes = MakeSmallPrimes();

std::uint32_t IRandomNext32(void* random) {
    return static_cast<IRandom*>(random)->Next32();
}

void RandomBits(RandomFunction random, void* context, bigint& r, std::int32_t bits, int top, int odd) {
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
    for (; i + 4 <= count; i += 4) {
        const std::uint32_t x = random(context);
        const std::uint32_t y = random(context);
        const std::uint32_t word = RotateRight(x, 11) ^ RotateRight(y, 19);
        for (int k = 0; k < 4; ++k) {
            bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
        }
    }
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
    if (&r == &bound) {
        const bigint copy(bound);
        RandomBelow(random, context, r, copy);
        return;
    }
    const std::int32_t n = static_cast<std::int32_t>(bound.BitLength());
    if (n == 1) {
        r.Clear();
        return;
    }
    if (!bound.IsBitSet(n - 2) && !bound.IsBitSet(n - 3)) {
        // Three times the bound fits in n + 1 bits: draw those and fold.
        do {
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
    while (!A1.IsBitSet(k)) {
        ++k;
    }
    bigint A1odd;
    RightShift(A1odd, A1, k);
    MontgomeryContext montgomery;
    montgomery.Set(A);
    bigint w;
    for (int i = 0; i < rounds; ++i) {
        RandomBelow(random, context, w, A1);
        AddWord(w, 1);
        ModExpMontgomery(w, w, A1odd, A, &montgomery);
        bool passed = IsOne(w) || Compare(w, A1) == 0;
        for (std::int32_t s = 1; !passed && s < k; ++s) {
            ModMul(w, w, w, A);
            if (IsOne(w)) {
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

bool SievePasses(const bigint& value, bool alsoHalf) {
    for (int i = 1; i < kSmallPrimeCount; ++i) {
        if (ModWord(value, kSmallPrimes[i]) <= (alsoHalf ? 0u : 1u)) {
            return false;
        }
    }
    return true;
}

// Odd r of `bits` bits, top two set, with no table prime dividing r or r − 1.
void PlainCandidate(RandomFunction random, void* context, bigint& r, std::int32_t bits) {
    std::vector<std::uint32_t> mods(kSmallPrimeCount);
    for (;;) {
        RandomBits(random, context, r, bits, 1, 1);
        for (int i = 1; i < kSmallPrimeCount; ++i) {
            mods[i] = ModWord(r, kSmallPrimes[i]);
        }
        std::uint32_t delta = 0;
        bool found = false;
        for (;;) {
            bool clean = true;
            for (int i = 1; i < kSmallPrimeCount; ++i) {
                if ((static_cast<std::uint64_t>(mods[i]) + delta) % kSmallPrimes[i] <= 1) {
                    clean = false;
                    break;
                }
            }
            if (clean) {
                found = true;
                break;
            }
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

// r ≡ rem (mod add) with `bits` bits, r and r − 1 free of table primes.
void ResidueCandidate(RandomFunction random, void* context, bigint& r, std::int32_t bits, const bigint& add,
                      const bigint& rem) {
    bigint t;
    for (;;) {
        RandomBits(random, context, r, bits, 0, 1);
        NonNegativeMod(t, r, add);
        Sub(r, r, t);
        Add(r, r, rem);
        while (!SievePasses(r, false)) {
            Add(r, r, add);
        }
        if (r.BitLength() == static_cast<std::uint32_t>(bits)) {
            return;
        }
    }
}

// p = 2q + 1 with q ≡ rem / 2 (mod add / 2), p of bits + 1 bits, neither p
// nor q divisible by a table prime.
void SafeCandidate(RandomFunction random, void* context, bigint& p, std::int32_t bits, const bigint& add,
                   const bigint* rem) {
    bigint qadd;
    RightShift1(qadd, add);
    bigint qrem(1);
    if (rem != nullptr) {
        RightShift1(qrem, *rem);
    }
    bigint q;
    bigint t;
    for (;;) {
        RandomBits(random, context, q, bits, 0, 1);
        NonNegativeMod(t, q, qadd);
        Sub(q, q, t);
        Add(q, q, qrem);
        LeftShift1(p, q);
        AddWord(p, 1);
        while (!SievePasses(p, true) || !SievePasses(q, true)) {
            Add(p, p, add);
            Add(q, q, qadd);
        }
        if (q.BitLength() == static_cast<std::uint32_t>(bits)) {
            return;
        }
    }
}

// Refuses a residue class that leaves no room to move in, or one whose
// candidates a table prime always rules out (the search would never end).
void CheckResidueClass(std::int32_t bits, bool safe, const bigint& add, const bigint* rem) {
    const bigint residue = rem != nullptr ? *rem : bigint(1);
    if (add.IsNegative() || add.IsZero() || add.BitLength() + 2 > static_cast<std::uint32_t>(bits) ||
        residue.IsNegative() || CompareMagnitudes(residue, add) >= 0 || (safe && add.IsBitSet(0))) {
        throw bigint_exception();
    }
    bigint qadd;
    RightShift1(qadd, add);
    bigint qrem(1);
    if (rem != nullptr) {
        RightShift1(qrem, *rem);
    }
    for (int i = 1; i < kSmallPrimeCount; ++i) {
        const std::uint32_t prime = kSmallPrimes[i];
        if (!safe) {
            if (ModWord(add, prime) == 0 && ModWord(residue, prime) <= 1) {
                throw bigint_exception();
            }
        } else if (ModWord(qadd, prime) == 0) {
            const std::uint64_t q = ModWord(qrem, prime);
            if (q == 0 || (2 * q + 1) % prime == 0) {
                throw bigint_exception();
            }
        }
    }
}

} // namespace

bool GeneratePrime(RandomFunction random, void* context, bigint& r, std::int32_t bits, int safe, const bigint* add,
                   const bigint* rem, PrimeCallback callback, void* argument) {
    if (bits < kMinPrimeBits || random == nullptr) {
        throw bigint_exception();
    }
    if (add != nullptr) {
        CheckResidueClass(bits, safe != 0, *add, rem);
    }
    const int rounds = PrimeTestRounds(static_cast<std::uint32_t>(bits));
    bigint candidate;
    bigint half;
    int counter = 0;
    for (;;) {
        if (add == nullptr) {
            PlainCandidate(random, context, candidate, bits);
        } else if (safe != 0) {
            SafeCandidate(random, context, candidate, bits, *add, rem);
        } else {
            ResidueCandidate(random, context, candidate, bits, *add, rem != nullptr ? *rem : bigint(1));
        }
        if (callback != nullptr) {
            callback(0, counter, argument);
        }
        ++counter;
        if (safe == 0) {
            const int result = IsProbablePrime(random, context, candidate, rounds, callback, argument, false);
            if (result < 0) {
                return false;
            }
            if (result == 1) {
                r = candidate;
                return true;
            }
            continue;
        }
        RightShift1(half, candidate);
        bool rejected = false;
        for (int i = 0; i < rounds && !rejected; ++i) {
            for (const bigint* number : {&candidate, &half}) {
                const int result = IsProbablePrime(random, context, *number, 1, nullptr, nullptr, false);
                if (result < 0) {
                    return false;
                }
                if (result == 0) {
                    rejected = true;
                    break;
                }
            }
            if (!rejected && callback != nullptr) {
                callback(2, counter - 1, argument);
            }
        }
        if (!rejected) {
            r = candidate;
            return true;
        }
    }
}

} // namespace _bigint
