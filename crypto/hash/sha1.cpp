/*
 * Computes SHA-1 on top of CHash, which is handed the object's own word and buffer arrays.
 * Transform folds the 64 bytes in m_buffer into m_words, through either the processor's SHA
 * instructions or the portable rounds, and GetDigest writes the words out. Init restores the
 * starting words so that one object can hash again.
 */
#include "crypto/hash/sha1.h"

#include "crypto/hash/bytes.h"
#include "crypto/hash/cpu_accel.h"

using namespace crypto_bytes;

namespace {
const std::uint32_t kSha1Init[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
} // namespace

namespace sha1_detail {

// Updates only e and b in place. The callers rotate the argument order instead of moving five
// values along after each round.
#define SHA1_STEP(f, k, a, b, c, d, e, i)                                                                              \
    do {                                                                                                               \
        e += Rotl32(a, 5) + (f) + (k) + w[i];                                                                          \
        b = Rotl32(b, 30);                                                                                             \
    } while (0)

// After five steps each variable is back in its own role, which is why the round loops advance i
// by 5.
#define SHA1_FIVE(f, k, i)                                                                                             \
    SHA1_STEP(f(b, c, d), k, a, b, c, d, e, i);                                                                        \
    SHA1_STEP(f(a, b, c), k, e, a, b, c, d, i + 1);                                                                    \
    SHA1_STEP(f(e, a, b), k, d, e, a, b, c, i + 2);                                                                    \
    SHA1_STEP(f(d, e, a), k, c, d, e, a, b, i + 3);                                                                    \
    SHA1_STEP(f(c, d, e), k, b, c, d, e, a, i + 4)

static inline std::uint32_t F1(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Takes the bit of y where x is 1 and the bit of z where x is 0, without needing a NOT.
    return z ^ (x & (y ^ z));
}
static inline std::uint32_t F2(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}
static inline std::uint32_t F3(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // Gives the majority bit of the three inputs.
    return (x & y) | (z & (x | y));
}

void TransformPortable(std::uint32_t state[5], const std::uint8_t block[64]) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBE32(block + 4 * i);
    }
    // The fourth word depends on w[i], written three lines earlier in the same pass, so these four
    // statements must stay in order.
    for (int i = 16; i < 80; i += 4) {
        w[i] = Rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        w[i + 1] = Rotl32(w[i - 2] ^ w[i - 7] ^ w[i - 13] ^ w[i - 15], 1);
        w[i + 2] = Rotl32(w[i - 1] ^ w[i - 6] ^ w[i - 12] ^ w[i - 14], 1);
        w[i + 3] = Rotl32(w[i] ^ w[i - 5] ^ w[i - 11] ^ w[i - 13], 1);
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 20; i += 5) {
        SHA1_FIVE(F1, 0x5a827999u, i);
    }
    for (int i = 20; i < 40; i += 5) {
        SHA1_FIVE(F2, 0x6ed9eba1u, i);
    }
    for (int i = 40; i < 60; i += 5) {
        SHA1_FIVE(F3, 0x8f1bbcdcu, i);
    }
    for (int i = 60; i < 80; i += 5) {
        SHA1_FIVE(F2, 0xca62c1d6u, i);
    }
    // Adding the old state makes the block function hard to invert; storing a to e alone would
    // give a different hash.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef SHA1_FIVE
#undef SHA1_STEP

} // namespace sha1_detail

CSHA1::CSHA1() : CHash(m_words, sizeof(m_words), m_buffer, sizeof(m_buffer)) {
    // The base constructor runs before the arrays hold anything, so it can take only their
    // addresses; this call fills in the starting words.
    CHash::Reset(kSha1Init);
}

void CSHA1::Init() {
    Reset(kSha1Init);
}

void CSHA1::Final() {
    FinalLengthBE64();
}

void CSHA1::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < 5; ++i) {
        // Big-endian storing makes the digest the same on every host; the caller must provide 20
        // bytes.
        StoreBE32(dst + 4 * i, m_words[i]);
    }
}

void CSHA1::Transform() {
    // Both branches give the same words, so the choice affects speed only.
    if (crypto_accel::UseSha()) {
        sha1_detail::TransformSha(m_words, m_buffer);
    } else {
        sha1_detail::TransformPortable(m_words, m_buffer);
    }
}
