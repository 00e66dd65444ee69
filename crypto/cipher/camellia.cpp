/*
 * Implements the Camellia cipher on 16-byte blocks held as two 64-bit halves. SetKey expands a
 * 16-, 24- or 32-byte key into one subkey array for enciphering and a reordered copy for
 * deciphering, so both directions run through the same Crypt routine. Crypt alternates groups of
 * six Feistel rounds, built on F, with FL and FLInv layers; F looks its substitutions up in tables
 * computed at compile time. SetKey must succeed before blocks are processed, because the block
 * methods only read what it leaves behind.
 */
#include "crypto/cipher/camellia.h"

#include <array>

#include "crypto/hash/bytes.h"

using namespace crypto_bytes;

namespace {

// The one S-box stored in full; MakeTables derives the other three from it by rotating its output
// or its index.
constexpr std::uint8_t kS1[256] = {
    112, 130, 44,  236, 179, 39,  192, 229, 228, 133, 87,  53,  234, 12,  174, 65,  35,  239, 107, 147, 69,  25,
    165, 33,  237, 14,  79,  78,  29,  101, 146, 189, 134, 184, 175, 143, 124, 235, 31,  206, 62,  48,  220, 95,
    94,  197, 11,  26,  166, 225, 57,  202, 213, 71,  93,  61,  217, 1,   90,  214, 81,  86,  108, 77,  139, 13,
    154, 102, 251, 204, 176, 45,  116, 18,  43,  32,  240, 177, 132, 153, 223, 76,  203, 194, 52,  126, 118, 5,
    109, 183, 169, 49,  209, 23,  4,   215, 20,  88,  58,  97,  222, 27,  17,  28,  50,  15,  156, 22,  83,  24,
    242, 34,  254, 68,  207, 178, 195, 181, 122, 145, 36,  8,   232, 168, 96,  252, 105, 80,  170, 208, 160, 125,
    161, 137, 98,  151, 84,  91,  30,  149, 224, 255, 100, 210, 16,  196, 0,   72,  163, 247, 117, 219, 138, 3,
    230, 218, 9,   63,  221, 148, 135, 92,  131, 2,   205, 74,  144, 51,  115, 103, 246, 243, 157, 127, 191, 226,
    82,  155, 216, 38,  200, 55,  198, 59,  129, 150, 111, 75,  19,  190, 99,  46,  233, 121, 167, 140, 159, 110,
    188, 142, 41,  245, 249, 182, 47,  253, 180, 89,  120, 152, 6,   106, 231, 70,  113, 186, 212, 37,  171, 66,
    136, 162, 141, 250, 114, 7,   185, 85,  248, 238, 172, 10,  54,  73,  42,  104, 60,  56,  241, 164, 64,  40,
    211, 123, 187, 201, 67,  193, 21,  227, 173, 244, 119, 199, 128, 158};

// x is promoted to int, so the cast must cut off the bits pushed above the byte: 0x81 by 1 gives
// 0x103, then 0x03.
constexpr std::uint8_t Rotl8(std::uint8_t x, int n) {
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

struct SpTables {
    std::uint32_t sp1110[256];
    std::uint32_t sp0222[256];
    std::uint32_t sp3033[256];
    std::uint32_t sp4404[256];
};

// The four SP tables combine each S-box with its column of the P function.
constexpr SpTables MakeTables() {
    SpTables t{};
    for (int x = 0; x < 256; ++x) {
        const std::uint32_t s1 = kS1[x];
        const std::uint32_t s2 = Rotl8(kS1[x], 1);
        const std::uint32_t s3 = Rotl8(kS1[x], 7);
        // The fourth S-box rotates the index, not the output: x = 0x80 reads kS1[1].
        const std::uint32_t s4 = kS1[Rotl8(static_cast<std::uint8_t>(x), 1)];
        // Each multiplier copies the byte into three of four positions without carries. For x = 0,
        // s1 is 0x70 and the entry is 0x70707000, while s2 is 0xE0 and gives 0x00E0E0E0.
        t.sp1110[x] = s1 * 0x01010100u;
        t.sp0222[x] = s2 * 0x00010101u;
        t.sp3033[x] = s3 * 0x01000101u;
        t.sp4404[x] = s4 * 0x01010001u;
    }
    return t;
}

constexpr SpTables kSp = MakeTables();

constexpr std::uint64_t kSigma[6] = {0xA09E667F3BCC908Bull, 0xB67AE8584CAA73B2ull, 0xC6EF372FE94F82BEull,
                                     0x54FF53A5F1D36F1Cull, 0x10E527FADE682D1Dull, 0xB05688C2B3E6C1FDull};

// The Feistel round function: adds the subkey by XOR, then does S-boxes and P together in eight
// lookups. It need not be invertible, since Crypt only XORs its result into the other half.
inline std::uint64_t F(std::uint64_t in, std::uint64_t key) {
    const std::uint64_t x = in ^ key;
    const std::uint32_t d = kSp.sp1110[x >> 56] ^ kSp.sp0222[(x >> 48) & 0xff] ^ kSp.sp3033[(x >> 40) & 0xff] ^
                            kSp.sp4404[(x >> 32) & 0xff];
    // The lower half meets the S-boxes in the order 2, 3, 4, 1, which is why its last byte goes to
    // sp1110.
    const std::uint32_t e = kSp.sp1110[x & 0xff] ^ kSp.sp0222[(x >> 24) & 0xff] ^ kSp.sp3033[(x >> 16) & 0xff] ^
                            kSp.sp4404[(x >> 8) & 0xff];
    const std::uint32_t left = d ^ e;
    const std::uint32_t right = left ^ Rotr32(d, 8);
    return (std::uint64_t(left) << 32) | right;
}

// x1 is mixed with the already updated x2, so the order of the two steps matters. With x and k
// both 0x8000000000000000, x2 becomes 1 and x1 becomes 0x80000001.
inline std::uint64_t FL(std::uint64_t x, std::uint64_t k) {
    std::uint32_t x1 = std::uint32_t(x >> 32), x2 = std::uint32_t(x);
    const std::uint32_t k1 = std::uint32_t(k >> 32), k2 = std::uint32_t(k);
    x2 ^= Rotl32(x1 & k1, 1);
    x1 ^= (x2 | k2);
    return (std::uint64_t(x1) << 32) | x2;
}

// Undoes FL under the same k by taking its two steps in reverse order.
inline std::uint64_t FLInv(std::uint64_t y, std::uint64_t k) {
    std::uint32_t y1 = std::uint32_t(y >> 32), y2 = std::uint32_t(y);
    const std::uint32_t k1 = std::uint32_t(k >> 32), k2 = std::uint32_t(k);
    y1 ^= (y2 | k2);
    y2 ^= Rotl32(y1 & k1, 1);
    return (std::uint64_t(y1) << 32) | y2;
}

struct U128 {
    std::uint64_t hi, lo;
};

// Rotates left by n (0 to 127) and returns the high or low half.
inline U128 Rotl128(U128 v, unsigned n) {
    // Swapping the halves is a rotation by 64, so 77 becomes a swap and a rotation by 13.
    if (n >= 64) {
        v = {v.lo, v.hi};
        n -= 64;
    }
    // Without this return the shifts below would be by 64 bits, which is undefined for a 64-bit
    // value.
    if (n == 0) {
        return v;
    }
    return {(v.hi << n) | (v.lo >> (64 - n)), (v.lo << n) | (v.hi >> (64 - n))};
}

// Indices into the subkey array.
constexpr int kKw1 = 0, kKw2 = 1, kK1 = 2, kKe1 = 26, kKw3 = 32, kKw4 = 33;

// Processes one 16-byte block; the direction depends only on which subkey array is passed. Both
// input halves are loaded before anything is stored, so out may equal in.
void Crypt(const std::uint64_t* key, bool longKey, std::uint8_t* out, const std::uint8_t* in) {
    std::uint64_t d1 = LoadBE64(in) ^ key[kKw1];
    std::uint64_t d2 = LoadBE64(in + 8) ^ key[kKw2];
    const int blocks = longKey ? 4 : 3;
    for (int b = 0; b < blocks; ++b) {
        if (b != 0) {
            // Between groups each half gets its own subkey: b = 1 uses entries 26 and 27, b = 3
            // uses 30 and 31.
            d1 = FL(d1, key[kKe1 + 2 * (b - 1)]);
            d2 = FLInv(d2, key[kKe1 + 2 * (b - 1) + 1]);
        }
        const std::uint64_t* k = key + kK1 + 6 * b;
        // The halves take turns as source and target, which saves swapping them after each round.
        d2 ^= F(d1, k[0]);
        d1 ^= F(d2, k[1]);
        d2 ^= F(d1, k[2]);
        d1 ^= F(d2, k[3]);
        d2 ^= F(d1, k[4]);
        d1 ^= F(d2, k[5]);
    }
    // The halves leave in swapped order, d2 first. This lets the same routine undo itself when
    // given the reversed subkeys.
    d2 ^= key[kKw3];
    d1 ^= key[kKw4];
    StoreBE64(out, d2);
    StoreBE64(out + 8, d1);
}

} // namespace

CCamellia::CCamellia() : m_encryptKeys{}, m_decryptKeys{}, m_longKey(false) {}

// Derives the intermediate keys ka and, for longer keys, kb, then fills the subkeys with rotations
// of them and of the key itself. A refused length returns before any member changes, so an earlier
// key stays in force.
std::uint32_t CCamellia::SetKey(const void* key, std::size_t length) {
    if (length != 16 && length != 24 && length != 32) {
        return 0;
    }
    const auto* k = static_cast<const std::uint8_t*>(key);
    const U128 kl{LoadBE64(k), LoadBE64(k + 8)};
    U128 kr{0, 0};
    if (length == 24) {
        kr.hi = LoadBE64(k + 16);
        // A 24-byte key supplies only half of kr; the other half is its complement.
        kr.lo = ~kr.hi;
    } else if (length == 32) {
        kr = {LoadBE64(k + 16), LoadBE64(k + 24)};
    }
    std::uint64_t d1 = kl.hi ^ kr.hi, d2 = kl.lo ^ kr.lo;
    d2 ^= F(d1, kSigma[0]);
    d1 ^= F(d2, kSigma[1]);
    // The left key half is mixed in again midway, between the two pairs of rounds.
    d1 ^= kl.hi;
    d2 ^= kl.lo;
    d2 ^= F(d1, kSigma[2]);
    d1 ^= F(d2, kSigma[3]);
    const U128 ka{d1, d2};

    std::uint64_t* e = m_encryptKeys;
    // A 16-byte key fills only 18 round and 4 FL subkeys; clearing first keeps the rest from
    // holding values of an earlier, longer key.
    for (int i = 0; i < 34; ++i) {
        e[i] = 0;
    }
    // Stores both halves of v rotated by n in two neighbouring subkey slots.
    auto pair = [](std::uint64_t* dst, U128 v, unsigned n) {
        const U128 r = Rotl128(v, n);
        dst[0] = r.hi;
        dst[1] = r.lo;
    };
    const bool longKey = length != 16;
    if (!longKey) {
        pair(e + kKw1, kl, 0);
        pair(e + kK1, ka, 0);
        pair(e + kK1 + 2, kl, 15);
        pair(e + kK1 + 4, ka, 15);
        pair(e + kKe1, ka, 30);
        pair(e + kK1 + 6, kl, 45);
        // The ninth and tenth round subkeys are single halves from different sources, so pair
        // cannot be used here.
        e[kK1 + 8] = Rotl128(ka, 45).hi;
        e[kK1 + 9] = Rotl128(kl, 60).lo;
        pair(e + kK1 + 10, ka, 60);
        pair(e + kKe1 + 2, kl, 77);
        pair(e + kK1 + 12, kl, 94);
        pair(e + kK1 + 14, ka, 94);
        pair(e + kK1 + 16, kl, 111);
        pair(e + kKw3, ka, 111);
    } else {
        d1 = ka.hi ^ kr.hi;
        d2 = ka.lo ^ kr.lo;
        d2 ^= F(d1, kSigma[4]);
        d1 ^= F(d2, kSigma[5]);
        const U128 kb{d1, d2};
        pair(e + kKw1, kl, 0);
        pair(e + kK1, kb, 0);
        pair(e + kK1 + 2, kr, 15);
        pair(e + kK1 + 4, ka, 15);
        pair(e + kKe1, kr, 30);
        pair(e + kK1 + 6, kb, 30);
        pair(e + kK1 + 8, kl, 45);
        pair(e + kK1 + 10, ka, 45);
        pair(e + kKe1 + 2, kl, 60);
        pair(e + kK1 + 12, kr, 60);
        pair(e + kK1 + 14, kb, 60);
        pair(e + kK1 + 16, kl, 77);
        pair(e + kKe1 + 4, ka, 77);
        pair(e + kK1 + 18, kr, 94);
        pair(e + kK1 + 20, ka, 94);
        pair(e + kK1 + 22, kl, 111);
        pair(e + kKw3, kb, 111);
    }
    // Deciphering runs the same routine with the subkeys in reverse order.
    const int rounds = longKey ? 24 : 18;
    const int fls = longKey ? 6 : 4;
    std::uint64_t* d = m_decryptKeys;
    // The outer pairs trade places but keep their inner order, matching the swapped halves that
    // Crypt outputs.
    d[kKw1] = e[kKw3];
    d[kKw2] = e[kKw4];
    d[kKw3] = e[kKw1];
    d[kKw4] = e[kKw2];
    for (int i = 0; i < 24; ++i) {
        // With 18 rounds, d[2] takes e[19] and d[19] takes e[2]; the unused slots become zero.
        d[kK1 + i] = i < rounds ? e[kK1 + rounds - 1 - i] : 0;
    }
    for (int i = 0; i < 6; ++i) {
        // Reversal also swaps the partners within a layer, so FL gets the subkey FLInv had, and
        // each undoes the other.
        d[kKe1 + i] = i < fls ? e[kKe1 + fls - 1 - i] : 0;
    }
    m_longKey = longKey;
    return 1;
}

// count is in blocks, so both buffers need 16 * count bytes.
std::uint32_t CCamellia::EncryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* i = static_cast<const std::uint8_t*>(in);
    for (std::size_t b = 0; b < count; ++b) {
        Crypt(m_encryptKeys, m_longKey, o + 16 * b, i + 16 * b);
    }
    return 1;
}

std::uint32_t CCamellia::DecryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* i = static_cast<const std::uint8_t*>(in);
    for (std::size_t b = 0; b < count; ++b) {
        Crypt(m_decryptKeys, m_longKey, o + 16 * b, i + 16 * b);
    }
    return 1;
}
