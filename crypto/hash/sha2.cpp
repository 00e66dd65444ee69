/*
 * Computes SHA-256 and SHA-512 and their shortened forms, SHA-224 and SHA-384, on top of CHash.
 * Each Transform expands one buffered block into a message schedule, runs the rounds on eight
 * working variables and adds the result to m_words. The shortened forms reuse the whole machinery
 * of their parent and differ in the starting words and in how many words GetDigest writes. Only
 * the 32-bit family can switch to the processor's SHA instructions.
 */
#include "crypto/hash/sha2.h"

#include "crypto/hash/bytes.h"
#include "crypto/hash/cpu_accel.h"

using namespace crypto_bytes;

namespace sha2_detail {

// The extern declaration in the header gives this const table external linkage, so that the
// accelerated transform can load it four entries at a time.
const std::uint32_t kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u};

} // namespace sha2_detail

namespace {

// The upper halves of the first 64 entries are the entries of kK256, but the 64-bit rounds need
// the full values and 16 further ones.
const std::uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull, 0x3956c25bf348b538ull,
    0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull, 0xd807aa98a3030242ull, 0x12835b0145706fbeull,
    0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull, 0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull,
    0xc19bf174cf692694ull, 0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull, 0x983e5152ee66dfabull,
    0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull, 0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull,
    0x06ca6351e003826full, 0x142929670a0e6e70ull, 0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull,
    0x53380d139d95b3dfull, 0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull, 0xd192e819d6ef5218ull,
    0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull, 0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull,
    0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull, 0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull,
    0x682e6ff3d6b2b8a3ull, 0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull, 0xca273eceea26619cull,
    0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull, 0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull,
    0x113f9804bef90daeull, 0x1b710b35131c471bull, 0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull,
    0x431d67c49c100d4cull, 0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull};

// These are the upper halves of the kInit512 words.
const std::uint32_t kInit256[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                   0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
// These are the lower halves of the kInit384 words, not a cut of kInit256, so a SHA-224 digest is
// not a prefix of the SHA-256 digest.
const std::uint32_t kInit224[8] = {0xc1059ed8u, 0x367cd507u, 0x3070dd17u, 0xf70e5939u,
                                   0xffc00b31u, 0x68581511u, 0x64f98fa7u, 0xbefa4fa4u};
const std::uint64_t kInit512[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                                   0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                                   0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
const std::uint64_t kInit384[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull,
                                   0x152fecd8f70e5939ull, 0x67332667ffc00b31ull, 0x8eb44a8768581511ull,
                                   0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};

// S0 and S1 mix the working variables a and e within a round. All three terms are rotations, so no
// bit is lost.
inline std::uint32_t S0(std::uint32_t x) {
    return Rotr32(x, 2) ^ Rotr32(x, 13) ^ Rotr32(x, 22);
}
inline std::uint32_t S1(std::uint32_t x) {
    return Rotr32(x, 6) ^ Rotr32(x, 11) ^ Rotr32(x, 25);
}
// Differs from S0 in name only by case, but belongs to the message schedule: its last term is a
// plain shift, which drops the low bits instead of wrapping them round. Swapping the two still
// compiles and gives wrong digests.
inline std::uint32_t s0(std::uint32_t x) {
    return Rotr32(x, 7) ^ Rotr32(x, 18) ^ (x >> 3);
}
inline std::uint32_t s1(std::uint32_t x) {
    return Rotr32(x, 17) ^ Rotr32(x, 19) ^ (x >> 10);
}
// Bitwise choice: where x has a 1 the result takes y, elsewhere z. With x = 1100, y = 1010 and z =
// 0110 the result is 1010.
inline std::uint32_t Ch(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
}
// Bitwise majority: a result bit is 1 when at least two of the inputs have it set.
inline std::uint32_t Maj(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (z & (x | y));
}

// B0 and B1 play the part of S0 and S1 for 64-bit words, with their own rotation counts.
inline std::uint64_t B0(std::uint64_t x) {
    return Rotr64(x, 28) ^ Rotr64(x, 34) ^ Rotr64(x, 39);
}
inline std::uint64_t B1(std::uint64_t x) {
    return Rotr64(x, 14) ^ Rotr64(x, 18) ^ Rotr64(x, 41);
}
// Schedule counterpart of s0; as there, the last term shifts and does not rotate.
inline std::uint64_t b0(std::uint64_t x) {
    return Rotr64(x, 1) ^ Rotr64(x, 8) ^ (x >> 7);
}
inline std::uint64_t b1(std::uint64_t x) {
    return Rotr64(x, 19) ^ Rotr64(x, 61) ^ (x >> 6);
}
inline std::uint64_t Ch64(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    return z ^ (x & (y ^ z));
}
inline std::uint64_t Maj64(std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    return (x & y) | (z & (x | y));
}

} // namespace

namespace sha2_detail {

// One round with the working variables renamed instead of shifted.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                                        \
    do {                                                                                                               \
        const std::uint32_t t1 = h + S1(e) + Ch(e, f, g) + kK256[i] + w[i];                                            \
        d += t1;                                                                                                       \
        h = t1 + S0(a) + Maj(a, b, c);                                                                                 \
    } while (0)

// Processes one block into state. A round writes only the variables in the d and h positions; the
// other six merely change role, which the rotated argument lists express without any copying.
void Transform256Portable(std::uint32_t state[8], const std::uint8_t block[64]) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBE32(block + 4 * i);
    }
    // Computes four schedule words per pass. The third needs w[i] and the fourth w[i + 1], both
    // written in this same pass, so the statements cannot be reordered.
    for (int i = 16; i < 64; i += 4) {
        w[i] = s1(w[i - 2]) + w[i - 7] + s0(w[i - 15]) + w[i - 16];
        w[i + 1] = s1(w[i - 1]) + w[i - 6] + s0(w[i - 14]) + w[i - 15];
        w[i + 2] = s1(w[i]) + w[i - 5] + s0(w[i - 13]) + w[i - 14];
        w[i + 3] = s1(w[i + 1]) + w[i - 4] + s0(w[i - 12]) + w[i - 13];
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // Each call shifts the names one place to the right, so h, just computed, acts as a in the
    // next round. After eight calls the names fit their roles again, hence the step of 8.
    for (int i = 0; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, h, i);
        SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    // The state from before the block is added back in, which chains the blocks together and keeps
    // the rounds from being simply run backwards.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#undef SHA256_ROUND

} // namespace sha2_detail

// CHash receives the addresses and byte sizes of arrays that belong to this object, so the base
// works directly on the storage that Transform reads.
CSHA256::CSHA256() : CHash(m_words, sizeof(m_words), m_buffer, sizeof(m_buffer)) {
    CHash::Reset(kInit256);
}

void CSHA256::Init() {
    Reset(kInit256);
}

void CSHA256::Final() {
    FinalLengthBE64();
}

void CSHA256::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    // The size comes from a virtual call, so the number of words follows the dynamic type; a size
    // of 32 gives 8 words.
    const std::uint64_t words = GetDigestSize() / 4;
    for (std::uint64_t i = 0; i < words; ++i) {
        StoreBE32(dst + 4 * i, m_words[i]);
    }
}

// The processor check is made for each block, and both paths leave identical words, so mixing them
// within one message is harmless.
void CSHA256::Transform() {
    if (crypto_accel::UseSha()) {
        sha2_detail::Transform256Sha(m_words, m_buffer);
    } else {
        sha2_detail::Transform256Portable(m_words, m_buffer);
    }
}

// The CSHA256 constructor has already loaded its own starting words; this second reset replaces
// them.
CSHA224::CSHA224() {
    CHash::Reset(kInit224);
}

// Without this override a reused object would start from the SHA-256 words and give a wrong
// digest.
void CSHA224::Init() {
    Reset(kInit224);
}

void CSHA224::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    // Writes 28 bytes. The eighth word takes part in all rounds and is simply left out here.
    for (int i = 0; i < 7; ++i) {
        StoreBE32(dst + 4 * i, m_words[i]);
    }
}

CSHA512::CSHA512() : CHash(m_words, sizeof(m_words), m_buffer, sizeof(m_buffer)) {
    CHash::Reset(kInit512);
}

void CSHA512::Init() {
    Reset(kInit512);
}

// Uses the 128-bit length form, which goes with the 128-byte block; the 64-bit one used by CSHA256
// would pad differently.
void CSHA512::Final() {
    FinalLengthBE128();
}

void CSHA512::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    // Words are 8 bytes here, so a size of 64 gives 8 of them.
    const std::uint64_t words = GetDigestSize() / 8;
    for (std::uint64_t i = 0; i < words; ++i) {
        StoreBE64(dst + 8 * i, m_words[i]);
    }
}

// Same renaming scheme as the 32-bit round: only d and h are written, and t1 is needed by both.
#define SHA512_ROUND(a, b, c, d, e, f, g, h, i)                                                                        \
    do {                                                                                                               \
        const std::uint64_t t1 = h + B1(e) + Ch64(e, f, g) + kK512[i] + w[i];                                          \
        d += t1;                                                                                                       \
        h = t1 + B0(a) + Maj64(a, b, c);                                                                               \
    } while (0)

// Works directly on m_buffer and m_words, as there is no second implementation to share a
// signature with.
void CSHA512::Transform() {
    std::uint64_t w[80];
    for (int i = 0; i < 16; ++i) {
        w[i] = LoadBE64(m_buffer + 8 * i);
    }
    // Each word needs the ones 2, 7, 15 and 16 places back, so the schedule must be filled in
    // rising order.
    for (int i = 16; i < 80; ++i) {
        w[i] = b1(w[i - 2]) + w[i - 7] + b0(w[i - 15]) + w[i - 16];
    }
    std::uint64_t a = m_words[0], b = m_words[1], c = m_words[2], d = m_words[3];
    std::uint64_t e = m_words[4], f = m_words[5], g = m_words[6], h = m_words[7];
    // Ten passes of eight rounds; the names are back in their roles at the end of each pass.
    for (int i = 0; i < 80; i += 8) {
        SHA512_ROUND(a, b, c, d, e, f, g, h, i);
        SHA512_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA512_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA512_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA512_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA512_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA512_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA512_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    // Adds the working variables to the previous state, word by word and modulo 2^64.
    m_words[0] += a;
    m_words[1] += b;
    m_words[2] += c;
    m_words[3] += d;
    m_words[4] += e;
    m_words[5] += f;
    m_words[6] += g;
    m_words[7] += h;
}

#undef SHA512_ROUND

// Replaces the SHA-512 starting words that the parent constructor has just set.
CSHA384::CSHA384() {
    CHash::Reset(kInit384);
}

// Keeps a reused object on the SHA-384 words, since the inherited version would load those of
// SHA-512.
void CSHA384::Init() {
    Reset(kInit384);
}

void CSHA384::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    // Writes 48 bytes, the first six of the eight words.
    for (int i = 0; i < 6; ++i) {
        StoreBE64(dst + 8 * i, m_words[i]);
    }
}
