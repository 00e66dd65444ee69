#pragma once
// Division and arithmetic modulo a number: remainders, modular sums,
// products and shifts, gcd, inverse, Kronecker symbol, square roots,
// Montgomery and reciprocal reduction, exponentiation.

#include <cstdint>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_random.h"

namespace _bigint {

// Precomputed values for reducing modulo an odd N; R = 2^ri.
class MontgomeryContext {
public:
    bigint RR; // R² mod N
    bigint N;
    bigint Ni;                // only its low digit is used
    std::uint32_t nprime = 0; // −N⁻¹ mod 2^32
    std::uint32_t ri = 0;     // bit length of N rounded up to whole digits

    // Throws for a modulus that is not odd.
    void Set(const bigint& modulus);
};

// Reduction modulo any N by a reciprocal instead of a division.
class ReciprocalContext {
public:
    bigint N;
    bigint Nr; // ⌊2^shift / N⌋
    std::int32_t bits = 0;
    std::int32_t shift = 0; // 0: Nr not computed yet

    void Set(const bigint& modulus);
};

// q truncated towards zero; r takes a's sign. Either output may be null.
void Divide(bigint* quotient, bigint* remainder, const bigint& a, const bigint& d);
std::uint32_t ModWord(const bigint& a, std::uint32_t w);
void NonNegativeMod(bigint& r, const bigint& a, const bigint& m);
void ModAdd(bigint& r, const bigint& a, const bigint& b, const bigint& m);
void ModAddQuick(bigint& r, const bigint& a, const bigint& b, const bigint& m);
void ModSubQuick(bigint& r, const bigint& a, const bigint& b, const bigint& m);
void ModMul(bigint& r, const bigint& a, const bigint& b, const bigint& m);
void ModSquare(bigint& r, const bigint& a, const bigint& m);
void ModLeftShift(bigint& r, const bigint& a, std::int32_t n, const bigint& m);
void ModLeftShiftQuick(bigint& r, const bigint& a, std::int32_t n, const bigint& m);
void ModLeftShift1Quick(bigint& r, const bigint& a, const bigint& m);
void Gcd(bigint& r, const bigint& a, const bigint& b);
void ModInverse(bigint& r, const bigint& a, const bigint& n);
int Kronecker(const bigint& a, bigint b);
bool ModSqrt(bigint& r, const bigint& a, const bigint& p, RandomFunction random, void* context);

void FromMontgomery(bigint& r, const bigint& a, const MontgomeryContext& context);
void ModMulMontgomery(bigint& r, const bigint& a, const bigint& b, const MontgomeryContext& context);
void DivideByReciprocal(bigint* quotient, bigint& remainder, const bigint& a, ReciprocalContext& context);

void ModExp(bigint& r, const bigint& a, const bigint& p, const bigint& m);
void ModExpMontgomery(bigint& r, const bigint& a, const bigint& p, const bigint& m, const MontgomeryContext* context);
void ModExpMontgomeryWord(bigint& r, std::uint32_t w, const bigint& p, const bigint& m,
                          const MontgomeryContext* context);
void ModExpReciprocal(bigint& r, const bigint& a, const bigint& p, const bigint& m);

// Window width of the sliding-window exponentiations for an exponent of that
// many bits.
int ExpWindowBits(std::uint32_t exponentBits);

bigint Gcd(const bigint& a, const bigint& b);
bigint ModMul(const bigint& a, const bigint& b, const bigint& m);
bigint ModExp(const bigint& a, const bigint& p, const bigint& m);
bigint ModInverse(const bigint& a, const bigint& n);

} // namespace _bigint
