#pragma once
// Random big integers from a caller's random source, the Miller-Rabin
// probable-prime test and prime generation. The library owns no generator:
// every operation takes a function that returns 32 random bits and the
// context it is called with.

#include <array>
#include <cstdint>

#include "crypto/bigint/bigint.h"

class IRandom;

namespace _bigint {

using RandomFunction = std::uint32_t (*)(void* context);
// kind 0: a candidate was drawn; 1: a Miller-Rabin round passed (−1 after the
// trial division).
using PrimeCallback = void (*)(int kind, int counter, void* argument);

// The random function for an IRandom passed as the context.
std::uint32_t IRandomNext32(void* random);

// top −1: no constraint; 0: bit bits−1 set; 1: the two top bits set.
void RandomBits(RandomFunction random, void* context, bigint& r, std::int32_t bits, int top, int odd);
void RandomBelow(RandomFunction random, void* context, bigint& r, const bigint& bound);

// 1 probable prime, 0 composite, −1 internal failure. rounds 0: by size.
int IsProbablePrime(RandomFunction random, void* context, const bigint& a, int rounds, PrimeCallback callback,
                    void* argument, bool trialDivision);

// The smallest bit count prime generation handles: below 16 bits no number
// with its two top bits set passes the sieve (neither r nor r − 1 divisible
// by a table prime), so the search would never end.
constexpr std::int32_t kMinPrimeBits = 16;

// A probable prime of exactly `bits` bits with its two top bits set. The
// residue-class (add, rem) and safe-prime variants are not offered: they must
// be 0 and null. Throws for fewer than kMinPrimeBits bits.
bool GeneratePrime(RandomFunction random, void* context, bigint& r, std::int32_t bits, int safe, const bigint* add,
                   const bigint* rem, PrimeCallback callback, void* argument);

// Miller-Rabin rounds used for a number of that many bits.
int PrimeTestRounds(std::uint32_t bits);

// The small-prime table: 2048 primes from 2 to 17863.
constexpr int kSmallPrimeCount = 2048;
extern const std::array<std::uint32_t, kSmallPrimeCount> kSmallPrimes;

} // namespace _bigint
