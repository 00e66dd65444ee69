/*
 * Computes RIPEMD-160 through CHash, which buffers 64-byte blocks and calls Transform for each.
 * Transform runs two independent lines of 80 steps from the same starting state, differing in word
 * order, rotations, constants and function order, then merges both into m_words. Final must run
 * before GetDigest, which only writes the five words out little-endian.
 */
#include "crypto/hash/ripemd160.h"

#include "crypto/hash/bytes.h"

using namespace crypto_bytes;

namespace {

const std::uint32_t kRipemdInit[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};

// Message-word selection and rotation amounts of the left and right lines.
const std::uint8_t kWordLeft[80] = {0,  1, 2,  3, 4,  5,  6, 7,  8, 9,  10, 11, 12, 13, 14, 15, 7,  4,  13, 1,
                                    10, 6, 15, 3, 12, 0,  9, 5,  2, 14, 11, 8,  3,  10, 14, 4,  9,  15, 8,  1,
                                    2,  7, 0,  6, 13, 11, 5, 12, 1, 9,  11, 10, 0,  8,  12, 4,  13, 3,  7,  15,
                                    14, 5, 6,  2, 4,  0,  5, 9,  7, 12, 2,  10, 14, 1,  3,  8,  11, 6,  15, 13};
const std::uint8_t kWordRight[80] = {5,  14, 7,  0,  9,  2,  11, 4,  13, 6, 15, 8, 1,  10, 3,  12, 6, 11, 3, 7,
                                     0,  13, 5,  10, 14, 15, 8,  12, 4,  9, 1,  2, 15, 5,  1,  3,  7, 14, 6, 9,
                                     11, 8,  12, 2,  10, 0,  4,  13, 8,  6, 4,  1, 3,  11, 15, 0,  5, 12, 2, 13,
                                     9,  7,  10, 14, 12, 15, 10, 4,  1,  5, 8,  7, 6,  2,  13, 14, 0, 3,  9, 11};
const std::uint8_t kRotLeft[80] = {11, 14, 15, 12, 5, 8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,  7,  6,  8,  13,
                                   11, 9,  7,  15, 7, 12, 15, 9,  11, 7,  13, 12, 11, 13, 6,  7,  14, 9,  13, 15,
                                   14, 8,  13, 6,  5, 12, 7,  5,  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,
                                   8,  6,  5,  12, 9, 15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const std::uint8_t kRotRight[80] = {8,  9,  9,  11, 13, 15, 15, 5, 7,  7,  8,  11, 14, 14, 12, 6,  9,  13, 15, 7,
                                    12, 8,  9,  11, 7,  7,  12, 7, 6,  15, 13, 11, 9,  7,  15, 11, 8,  6,  6,  14,
                                    12, 13, 5,  14, 13, 13, 7,  5, 15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,
                                    12, 5,  15, 8,  8,  5,  12, 9, 12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One additive constant per round of sixteen steps; the left line adds nothing in its first round,
// the right line nothing in its last.
const std::uint32_t kConstLeft[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
const std::uint32_t kConstRight[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

inline std::uint32_t Fn(int round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    switch (round) {
    case 0:
        return x ^ y ^ z;
    case 1:
        return (x & y) | (~x & z);
    case 2:
        return (x | ~y) ^ z;
    case 3:
        return (x & z) | (y & ~z);
    default:
        return x ^ (y | ~z);
    }
}

} // namespace

CRIPEMD160::CRIPEMD160() : CHash(m_words, sizeof(m_words), m_buffer, sizeof(m_buffer)) {
    CHash::Reset(kRipemdInit);
}

void CRIPEMD160::Init() {
    Reset(kRipemdInit);
}

void CRIPEMD160::Final() {
    // Same little-endian bit count as MD5 uses.
    FinalLengthLE64();
}

void CRIPEMD160::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < 5; ++i) {
        StoreLE32(dst + 4 * i, m_words[i]);
    }
}

void CRIPEMD160::Transform() {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLE32(m_buffer + 4 * i);
    }
    std::uint32_t al = m_words[0], bl = m_words[1], cl = m_words[2], dl = m_words[3], el = m_words[4];
    // Both lines start from equal values and do not touch each other until the merge.
    std::uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int j = 0; j < 80; ++j) {
        const int round = j / 16;
        // At j = 16, for example, round is 1: the left line uses function 1, word 7 and rotation
        // 7, the right line function 3, word 6 and rotation 9.
        std::uint32_t t = Rotl32(al + Fn(round, bl, cl, dl) + x[kWordLeft[j]] + kConstLeft[round], kRotLeft[j]) + el;
        al = el;
        el = dl;
        // The third register is also rotated by 10 as it moves along; the others shift unchanged.
        dl = Rotl32(cl, 10);
        cl = bl;
        bl = t;
        // The left line has already stored its t in bl, so the variable can be reused.
        t = Rotl32(ar + Fn(4 - round, br, cr, dr) + x[kWordRight[j]] + kConstRight[round], kRotRight[j]) + er;
        ar = er;
        er = dr;
        dr = Rotl32(cr, 10);
        cr = br;
        br = t;
    }
    // Each new word adds the next old word to one register from each line, with different
    // positions in the two lines. The new first word waits in t, because the old m_words[0] is
    // still needed for m_words[4]; storing it early would corrupt that sum.
    const std::uint32_t t = m_words[1] + cl + dr;
    m_words[1] = m_words[2] + dl + er;
    m_words[2] = m_words[3] + el + ar;
    m_words[3] = m_words[4] + al + br;
    m_words[4] = m_words[0] + bl + cr;
    m_words[0] = t;
}
