/*
 * Stores the numbers of an RSA key and computes with them. Generate fills all five at once, while
 * a key that is read arrives through SetPublic and then SetPrivate, after which IsValid tells
 * whether the numbers fit together. Both raw operations pick e or d by a flag and fail if that
 * exponent is zero, which is how a public-only record refuses private use.
 */
#include "crypto/pubkey/rsa_key_record.h"

#include "crypto/bigint/bigint_mod.h"

using _bigint::bigint;

// Clearing d, p and q keeps the secret numbers of an earlier key from being combined with the new
// modulus.
void RsaKeyRecord::SetPublic(const bigint& modulus, const bigint& exponent) {
    n = modulus;
    e = exponent;
    d = 0;
    p = 0;
    q = 0;
}

void RsaKeyRecord::SetPrivate(const bigint* modulus, const bigint* exponent, const bigint& privateExp,
                              const bigint* prime1, const bigint* prime2) {
    if (modulus != nullptr) {
        n = *modulus;
    }
    if (exponent != nullptr) {
        e = *exponent;
    }
    d = privateExp;
    // Primes are taken only as a pair; otherwise the old ones stay. They are copied first because
    // the pointers may refer to this record's own p and q, which the ordering below overwrites.
    if (prime1 != nullptr && prime2 != nullptr) {
        const bigint a(*prime1);
        const bigint b(*prime2);
        if (a < b) {
            p = b;
            q = a;
        } else {
            p = a;
            q = b;
        }
    }
}

void RsaKeyRecord::GetComponents(bigint* modulus, bigint* exponent, bigint& privateExp, bigint* prime1,
                                 bigint* prime2) const {
    if (modulus != nullptr) {
        *modulus = n;
    }
    if (exponent != nullptr) {
        *exponent = e;
    }
    privateExp = d;
    if (prime1 != nullptr) {
        *prime1 = p;
    }
    if (prime2 != nullptr) {
        *prime2 = q;
    }
}

bool RsaKeyRecord::IsValid() const {
    if (n.IsZero() || e.IsZero()) {
        return false;
    }
    if (!(e < n)) {
        return false;
    }
    // A zero d marks a public-only record and is accepted, as are missing primes below.
    if (!d.IsZero() && !(d < n)) {
        return false;
    }
    if (!p.IsZero() && !q.IsZero() && p * q != n) {
        return false;
    }
    return true;
}

// With n = 33, e = 3 and d = 7, the single byte 02 becomes 2^3 = 8 under the public exponent, and
// 8^7 mod 33 gives 2 again under the private one.
bool RsaKeyRecord::Process(bigint& out, const unsigned char* bytes, std::uint32_t count, bool usePublic) const {
    const bigint& k = usePublic ? e : d;
    if (k.IsZero()) {
        return false;
    }
    bigint m;
    m.FromBytes(bytes, count);
    if (m >= n) {
        return false;
    }
    _bigint::ModExp(out, m, k, n);
    return true;
}

// Does not compare c with n; Verify does so before calling.
bool RsaKeyRecord::ProcessToBytes(unsigned char* out, std::uint32_t* count, const bigint& c, bool usePublic) const {
    const bigint& k = usePublic ? e : d;
    if (k.IsZero() || n.IsZero()) {
        return false;
    }
    bigint r;
    _bigint::ModExp(r, c, k, n);
    return r.ToBytes(out, *count) && out != nullptr;
}

bool RsaKeyRecord::Generate(_bigint::RandomFunction random, void* context, std::uint32_t bits, std::uint32_t exponent) {
    // The upper limit matches the 16-bit count of an MPI, which could not state a longer modulus.
    if (bits < kMinGenerateBits || bits > 65535) {
        return false;
    }
    e = bigint(static_cast<std::int64_t>(exponent == 0 ? 65537u : exponent));
    // An odd size gives p the extra bit: 1025 splits into 513 and 512.
    const std::int32_t pBits = static_cast<std::int32_t>((bits + 1) / 2);
    const std::int32_t qBits = static_cast<std::int32_t>(bits) - pBits;
    bigint pm1;
    do {
        _bigint::GeneratePrime(random, context, p, pBits, 0, nullptr, nullptr, nullptr, nullptr);
        pm1 = p - bigint(1);
    } while (_bigint::Gcd(pm1, e) != bigint(1));
    // e has an inverse modulo (p - 1)(q - 1) only if it is coprime to both factors, hence the
    // redraws. Equal primes are redrawn too, since that product would not be the right modulus for
    // d.
    bigint qm1;
    do {
        _bigint::GeneratePrime(random, context, q, qBits, 0, nullptr, nullptr, nullptr, nullptr);
        qm1 = q - bigint(1);
    } while (_bigint::Gcd(qm1, e) != bigint(1) || q == p);
    if (p < q) {
        std::swap(p, q);
        std::swap(pm1, qm1);
    }
    n = p * q;
    d = _bigint::ModInverse(e, pm1 * qm1);
    return true;
}
