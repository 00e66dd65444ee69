/*
 * Computes the Whirlpool hash on top of CHash, with its S-box, lookup table and round constants
 * all built at compile time. Transform runs a ten-round block cipher keyed by the current hash
 * words over the buffered block, and both the key and the data go through Rho. GetDigest writes
 * the eight words big-endian.
 */
#include "crypto/hash/whirlpool.h"

#include <array>

#include "crypto/hash/bytes.h"

using namespace crypto_bytes;

namespace {

// The S-box is built from the three 4-bit mini-boxes of the final version.
constexpr std::uint8_t kMiniE[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3, 0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
constexpr std::uint8_t kMiniR[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF, 0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

// Builds the 256 entries from the small boxes. For u = 0, a is 1, b is 15, c is kMiniR[14] = 1,
// and the entry becomes 0x18.
constexpr std::array<std::uint8_t, 256> MakeSbox() {
    std::uint8_t inv[16] = {};
    for (int i = 0; i < 16; ++i) {
        inv[kMiniE[i]] = static_cast<std::uint8_t>(i);
    }
    std::array<std::uint8_t, 256> s{};
    for (int u = 0; u < 256; ++u) {
        const std::uint8_t a = kMiniE[u >> 4];
        const std::uint8_t b = inv[u & 15];
        const std::uint8_t c = kMiniR[a ^ b];
        s[u] = static_cast<std::uint8_t>((kMiniE[a ^ c] << 4) | inv[b ^ c]);
    }
    return s;
}

// Multiplies in GF(2^8): addition is XOR, and a bit shifted out at the top is folded back as 0x1D.
// Mul(0x80, 2) therefore gives 0x1D.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b != 0) {
        if (b & 1) {
            r ^= a;
        }
        a = static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
        b >>= 1;
    }
    return r;
}

constexpr std::array<std::uint8_t, 256> kSbox = MakeSbox();

// One entry per input byte: the 8-byte row of the first table, least
// significant byte first, stored twice. The row of the k-th table is the
// 8 bytes at offset k, which saves seven of the eight usual tables.
struct Table {
    std::uint8_t e[256][16];
};

constexpr Table MakeTable() {
    constexpr std::uint8_t kRow[8] = {1, 1, 4, 1, 8, 5, 2, 9};
    Table t{};
    for (int x = 0; x < 256; ++x) {
        for (int j = 0; j < 16; ++j) {
            t.e[x][j] = Mul(kSbox[x], kRow[7 - (j % 8)]);
        }
    }
    return t;
}

constexpr Table kTable = MakeTable();

// Entry 0 stays zero because rounds count from 1. Round 1 packs S-box entries 0 to 7, the first in
// the top byte.
constexpr std::array<std::uint64_t, 11> MakeRoundConstants() {
    std::array<std::uint64_t, 11> rc{};
    for (int r = 1; r <= 10; ++r) {
        std::uint64_t v = 0;
        for (int j = 0; j < 8; ++j) {
            v = (v << 8) | kSbox[8 * (r - 1) + j];
        }
        rc[r] = v;
    }
    return rc;
}

constexpr std::array<std::uint64_t, 11> kRound = MakeRoundConstants();

// Starting k bytes later equals rotating the row right by 8k bits; k up to 7 stays within the 16
// stored bytes.
inline std::uint64_t C(int k, std::uint64_t x) {
    return LoadLE64(&kTable.e[x & 0xff][k]);
}

// Each output word draws one byte from all eight inputs, so out must not be the same array as in.
// The & 7 wraps the index: for i = 0, i - 1 becomes 7.
inline void Rho(std::uint64_t out[8], const std::uint64_t in[8]) {
    for (int i = 0; i < 8; ++i) {
        out[i] = C(0, in[i] >> 56) ^ C(1, in[(i - 1) & 7] >> 48) ^ C(2, in[(i - 2) & 7] >> 40) ^
                 C(3, in[(i - 3) & 7] >> 32) ^ C(4, in[(i - 4) & 7] >> 24) ^ C(5, in[(i - 5) & 7] >> 16) ^
                 C(6, in[(i - 6) & 7] >> 8) ^ C(7, in[(i - 7) & 7]);
    }
}

} // namespace

CWhirlpool::CWhirlpool() : CHash(m_words, sizeof(m_words), m_buffer, sizeof(m_buffer)) {
    CHash::Reset(nullptr);
}

void CWhirlpool::Init() {
    Reset(nullptr);
}

void CWhirlpool::Final() {
    FinalLengthBE256();
}

void CWhirlpool::GetDigest(void* out) {
    auto* dst = static_cast<std::uint8_t*>(out);
    for (int i = 0; i < 8; ++i) {
        StoreBE64(dst + 8 * i, m_words[i]);
    }
}

void CWhirlpool::Transform() {
    std::uint64_t block[8], key[8], state[8], next[8];
    for (int i = 0; i < 8; ++i) {
        block[i] = LoadBE64(m_buffer + 8 * i);
        key[i] = m_words[i];
        state[i] = block[i] ^ key[i];
    }
    for (int r = 1; r <= 10; ++r) {
        // The round key must advance first, as the data step below mixes in the new key.
        Rho(next, key);
        next[0] ^= kRound[r];
        for (int i = 0; i < 8; ++i) {
            key[i] = next[i];
        }
        Rho(next, state);
        for (int i = 0; i < 8; ++i) {
            state[i] = next[i] ^ key[i];
        }
    }
    // XORs cipher output, message block and old hash words, so the next block depends on all
    // three.
    for (int i = 0; i < 8; ++i) {
        m_words[i] ^= state[i] ^ block[i];
    }
}
