/*
 * Provides three ciphers over little-endian 32-bit words with blocks of 4, 8, 12 or 16 bytes. In
 * each, SetParameters takes the block size from the low 16 bits, SetKey scrambles the key into key
 * words and any rotation counts, and DecryptBlocks undoes the steps of EncryptBlocks in reverse
 * order. The first two treat each word on its own; CMultiRoundCipher works in rounds and mixes
 * neighbouring words. No schedule depends on the block size or round count, so SetKey and
 * SetParameters may come in either order.
 */
#include "crypto/cipher/word_ciphers.h"

#include <bit>
#include <cstring>

#include "crypto/cipher/word_tables.h"
#include "crypto/hash/bytes.h"

using namespace crypto_bytes;
using namespace word_tables;

namespace {

bool ValidBlockSize(std::uint32_t size) {
    return size == 4 || size == 8 || size == 12 || size == 16;
}

std::uint32_t Sub(std::uint32_t x) {
    return std::uint32_t(kKeySubstitution[0][x & 0xff]) | (std::uint32_t(kKeySubstitution[1][(x >> 8) & 0xff]) << 8) |
           (std::uint32_t(kKeySubstitution[2][(x >> 16) & 0xff]) << 16) |
           (std::uint32_t(kKeySubstitution[3][x >> 24]) << 24);
}

// Substitutes byte p through the bank table named by entry[p].
std::uint32_t BankSub(std::uint32_t x, const std::uint8_t* entry) {
    return std::uint32_t(kBank[entry[0]][x & 0xff]) | (std::uint32_t(kBank[entry[1]][(x >> 8) & 0xff]) << 8) |
           (std::uint32_t(kBank[entry[2]][(x >> 16) & 0xff]) << 16) | (std::uint32_t(kBank[entry[3]][x >> 24]) << 24);
}

// Copies the key into the key words, shorter keys padded with zero bytes.
void LoadKeyWords(std::uint32_t* words, std::size_t count, const void* key, std::size_t length) {
    // Holds the largest request, 8 words; a key longer than count * 4 bytes is cut off there.
    std::uint8_t bytes[32] = {};
    const std::size_t take = length < count * 4 ? length : count * 4;
    // With length 0 the key pointer is not touched and the words become zero.
    if (take != 0) {
        std::memcpy(bytes, key, take);
    }
    for (std::size_t i = 0; i < count; ++i) {
        words[i] = LoadLE32(bytes + 4 * i);
    }
}

// Goes over the four key words four times. x is carried from step to step unsubstituted, while the
// key word receives the substituted value, so later words depend on earlier ones. offset picks the
// first constant: with offset 3, step 6 uses constant 1 and key[2].
void Schedule16(std::uint32_t key[4], unsigned offset) {
    std::uint32_t x = 0;
    for (unsigned k = 0; k < 16; ++k) {
        x = (kStepConstants[(k + offset) % 8] + x) ^ key[k % 4];
        key[k % 4] = Sub(x);
    }
}

} // namespace

CAddXorCipher::CAddXorCipher() : m_blockSize(4), m_key{} {}

std::uint32_t CAddXorCipher::SetParameters(std::uint32_t parameters) {
    const std::uint32_t size = parameters & 0xFFFFu;
    if (!ValidBlockSize(size)) {
        return 0;
    }
    m_blockSize = size;
    return 1;
}

std::uint32_t CAddXorCipher::SetKey(const void* key, std::size_t length) {
    LoadKeyWords(m_key, 4, key, length);
    Schedule16(m_key, 0);
    return 1;
}

std::uint32_t CAddXorCipher::EncryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::size_t words = count * (m_blockSize / 4);
    const std::uint32_t perBlock = m_blockSize / 4;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t i = static_cast<std::uint32_t>(w % perBlock);
        const std::uint32_t v = LoadLE32(p + 4 * w);
        // The position in the block picks the first key word, and the index wraps past 3: position
        // 1 computes (((v + m_key[1]) ^ m_key[2]) + m_key[3]) ^ m_key[0]. With 4-byte blocks each
        // word counts as position 0.
        StoreLE32(o + 4 * w, (((v + m_key[i % 4]) ^ m_key[(i + 1) % 4]) + m_key[(i + 2) % 4]) ^ m_key[(i + 3) % 4]);
    }
    return 1;
}

std::uint32_t CAddXorCipher::DecryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::size_t words = count * (m_blockSize / 4);
    const std::uint32_t perBlock = m_blockSize / 4;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t i = static_cast<std::uint32_t>(w % perBlock);
        const std::uint32_t v = LoadLE32(p + 4 * w);
        // Takes the same key words from last to first, with subtraction in place of addition; XOR
        // undoes itself.
        StoreLE32(o + 4 * w, (((v ^ m_key[(i + 3) % 4]) - m_key[(i + 2) % 4]) ^ m_key[(i + 1) % 4]) - m_key[i % 4]);
    }
    return 1;
}

CRotateXorCipher::CRotateXorCipher() : m_blockSize(4), m_rotate{}, m_key{} {}

std::uint32_t CRotateXorCipher::SetParameters(std::uint32_t parameters) {
    const std::uint32_t size = parameters & 0xFFFFu;
    if (!ValidBlockSize(size)) {
        return 0;
    }
    m_blockSize = size;
    return 1;
}

std::uint32_t CRotateXorCipher::SetKey(const void* key, std::size_t length) {
    LoadKeyWords(m_key, 4, key, length);
    Schedule16(m_key, 3);
    for (std::uint32_t j = 0; j < 4; ++j) {
        // The count of set bits runs from 0 to 32, so the sum can reach 35; the remainder keeps it
        // below 32. A word with all bits set at j = 1 gives 33 % 32 = 1.
        m_rotate[j] = (static_cast<std::uint32_t>(std::popcount(m_key[j])) + j) % 32;
    }
    return 1;
}

std::uint32_t CRotateXorCipher::EncryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::size_t words = count * (m_blockSize / 4);
    const std::uint32_t perBlock = m_blockSize / 4;
    const std::uint32_t* A = m_rotate;
    const std::uint32_t* K = m_key;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t a = static_cast<std::uint32_t>(w % perBlock) % 4;
        const std::uint32_t b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        const std::uint32_t v = LoadLE32(p + 4 * w);
        const std::uint32_t t = (Rotl32(v, A[a]) ^ K[a]) + K[b];
        const std::uint32_t u = Rotl32(Rotl32(t, A[b]), A[c]);
        StoreLE32(o + 4 * w, Rotl32((u ^ K[c]) - K[d], A[d]));
    }
    return 1;
}

std::uint32_t CRotateXorCipher::DecryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::size_t words = count * (m_blockSize / 4);
    const std::uint32_t perBlock = m_blockSize / 4;
    const std::uint32_t* A = m_rotate;
    const std::uint32_t* K = m_key;
    for (std::size_t w = 0; w < words; ++w) {
        const std::uint32_t a = static_cast<std::uint32_t>(w % perBlock) % 4;
        const std::uint32_t b = (a + 1) % 4, c = (a + 2) % 4, d = (a + 3) % 4;
        // The rotation applied last is removed first; the two middle rotations come off after K[d]
        // and K[c].
        const std::uint32_t v = Rotr32(LoadLE32(p + 4 * w), A[d]);
        const std::uint32_t u = (v + K[d]) ^ K[c];
        const std::uint32_t t = Rotr32(Rotr32(u, A[c]), A[b]);
        StoreLE32(o + 4 * w, Rotr32((t - K[b]) ^ K[a], A[a]));
    }
    return 1;
}

CMultiRoundCipher::CMultiRoundCipher() : m_blockSize(4), m_rounds(kDefaultRounds), m_rotate{}, m_selector{}, m_key{} {}

std::uint32_t CMultiRoundCipher::SetParameters(std::uint32_t parameters) {
    const std::uint32_t size = parameters & 0xFFFFu;
    const std::uint32_t rounds = parameters >> 16;
    if (!ValidBlockSize(size) || rounds > kMaxRounds) {
        return 0;
    }
    m_blockSize = size;
    // Fewer rounds than the default are raised to it: a parameter word of 8 means 8-byte blocks
    // and kDefaultRounds.
    m_rounds = rounds > kDefaultRounds ? rounds : kDefaultRounds;
    return 1;
}

std::uint32_t CMultiRoundCipher::SetKey(const void* key, std::size_t length) {
    LoadKeyWords(m_key, 8, key, length);
    std::uint32_t x = 0;
    for (unsigned k = 0; k < 32; ++k) {
        x = (kStepConstants[(k + 5) % 8] + x) ^ m_key[k % 8];
        // Each of the four selectors is written eight times, and steps 28 to 31 decide the final
        // values. The bits come from x before substitution, and the mask gives an index from 0 to
        // 15.
        m_selector[k % 4] = (x >> 7) & 15;
        m_key[k % 8] = Sub(x);
    }
    for (std::uint32_t j = 0; j < 8; ++j) {
        m_rotate[j] = (static_cast<std::uint32_t>(std::popcount(m_key[j])) + j) % 32;
    }
    return 1;
}

std::uint32_t CMultiRoundCipher::EncryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::uint32_t n = m_blockSize / 4;
    const std::uint32_t* K = m_key;
    const std::uint32_t* R = m_rotate;
    for (std::size_t blk = 0; blk < count; ++blk, o += m_blockSize, p += m_blockSize) {
        // The rounds then work in place on o, so in may be the same buffer as out.
        std::memmove(o, p, m_blockSize);
        for (std::uint32_t r = 0; r < m_rounds; ++r) {
            const std::uint32_t j = r % 4;
            const std::uint8_t* entry = kSelector[m_selector[j]];
            for (std::uint32_t w = 0; w < n; ++w) {
                const std::uint32_t y = BankSub(LoadLE32(o + 4 * w) + K[j], entry);
                StoreLE32(o + 4 * w, Rotl32(y, R[j]) ^ K[4 + j]);
            }
            for (std::uint32_t m = 0; m + 1 < n; ++m) {
                // These windows straddle word borders and so carry changes between neighbours. A
                // 16-byte block has them at bytes 2, 6 and 10, a 4-byte block has none. They do
                // not overlap each other.
                std::uint8_t* at = o + 2 + 4 * m;
                StoreLE32(at, Rotr32(LoadLE32(at) ^ K[j], R[4 + j]) - K[4 + j]);
            }
        }
    }
    return 1;
}

std::uint32_t CMultiRoundCipher::DecryptBlocks(void* out, const void* in, std::size_t count) {
    auto* o = static_cast<std::uint8_t*>(out);
    const auto* p = static_cast<const std::uint8_t*>(in);
    const std::uint32_t n = m_blockSize / 4;
    const std::uint32_t* K = m_key;
    const std::uint32_t* R = m_rotate;
    for (std::size_t blk = 0; blk < count; ++blk, o += m_blockSize, p += m_blockSize) {
        std::memmove(o, p, m_blockSize);
        for (std::uint32_t t = 0; t < m_rounds; ++t) {
            // Rounds run backwards: with m_rounds at 10, t = 0 stands for round 9 and gives j = 1,
            // the same keys that round used in enciphering.
            const std::uint32_t j = (m_rounds - 1 - t) % 4;
            // Entries 4 to 7 of a selector row must name the inverses of the tables in entries 0
            // to 3, or the substitution would not be undone.
            const std::uint8_t* entry = kSelector[m_selector[j]] + 4;
            // The windows were changed last in the round, so they are undone before the words. For
            // n = 1 the loop body does not run.
            for (std::uint32_t m = n - 1; m-- > 0;) {
                std::uint8_t* at = o + 2 + 4 * m;
                StoreLE32(at, Rotl32(LoadLE32(at) + K[4 + j], R[4 + j]) ^ K[j]);
            }
            for (std::uint32_t w = n; w-- > 0;) {
                const std::uint32_t x = Rotr32(LoadLE32(o + 4 * w) ^ K[4 + j], R[j]);
                StoreLE32(o + 4 * w, BankSub(x, entry) - K[j]);
            }
        }
    }
    return 1;
}
