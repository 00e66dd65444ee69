#pragma once
// The numbers of one RSA key and the raw RSA operations on them. The private
// operation uses d directly; p and q serve only generation and checking.

#include <cstdint>

#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_random.h"

struct RsaKeyRecord {
    _bigint::bigint n;
    _bigint::bigint e;
    _bigint::bigint d;
    _bigint::bigint p; // the larger prime
    _bigint::bigint q; // the smaller prime

    // The smallest modulus Generate makes: each prime needs kMinPrimeBits.
    static constexpr std::uint32_t kMinGenerateBits = 2 * _bigint::kMinPrimeBits;

    void SetPublic(const _bigint::bigint& modulus, const _bigint::bigint& exponent);
    void SetPrivate(const _bigint::bigint* modulus, const _bigint::bigint* exponent, const _bigint::bigint& privateExp,
                    const _bigint::bigint* prime1, const _bigint::bigint* prime2);
    void GetComponents(_bigint::bigint* modulus, _bigint::bigint* exponent, _bigint::bigint& privateExp,
                       _bigint::bigint* prime1, _bigint::bigint* prime2) const;
    bool IsValid() const;
    // out = m^k mod n for the little-endian integer m of the bytes; false when
    // the exponent is 0 or m >= n.
    bool Process(_bigint::bigint& out, const unsigned char* bytes, std::uint32_t count, bool usePublic) const;
    // c^k mod n as little-endian bytes; count: room in, bytes (or needed) out.
    bool ProcessToBytes(unsigned char* out, std::uint32_t* count, const _bigint::bigint& c, bool usePublic) const;
    // False for fewer than kMinGenerateBits bits, which no prime pair meets.
    bool Generate(_bigint::RandomFunction random, void* context, std::uint32_t bits, std::uint32_t exponent);
};
