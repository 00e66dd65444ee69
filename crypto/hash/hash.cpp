/*
 * Implements the block buffering, padding and digest comparison shared by the hash classes. Update
 * fills the block and calls the derived Transform whenever it is full; a Final goes through one of
 * the FinalLength methods, which add the padding and length. Call Final before reading or
 * comparing a digest, and reset before hashing another message.
 */
#include "crypto/hash/hash.h"

#include <cstring>

#include "crypto/hash/bytes.h"

// A length above the digest size leaves the extra bytes zero. Folding 16 bytes to 4 XORs bytes 0,
// 4, 8 and 12 into position 0.
void IHash::FoldDigest(void* out, std::uint64_t length) {
    if (length == 0) {
        return;
    }
    auto* dst = static_cast<std::uint8_t*>(out);
    std::memset(dst, 0, length);
    std::uint8_t digest[64] = {};
    GetDigest(digest);
    const std::uint64_t n = GetDigestSize();
    for (std::uint64_t i = 0; i < n; ++i) {
        dst[i % length] ^= digest[i];
    }
}

bool IHash::Compare(const void* value) {
    std::uint8_t digest[64] = {};
    GetDigest(digest);
    return std::memcmp(digest, value, GetDigestSize()) == 0;
}

bool IHash::CompareFolded(const void* value, std::uint64_t length) {
    // The scratch buffer holds the largest digest; longer folds cannot match.
    if (length == 0 || length > 64) {
        return false;
    }
    std::uint8_t folded[64] = {};
    FoldDigest(folded, length);
    return std::memcmp(folded, value, length) == 0;
}

// Only stores the pointers; the buffers belong to the derived object and are not yet initialised
// here.
CHash::CHash(void* state, std::uint64_t stateSize, std::uint8_t* block, std::uint64_t blockSize)
    : m_state(state), m_block(block), m_stateSize(stateSize), m_blockSize(blockSize), m_buffered(0), m_total(0) {}

void CHash::Reset(const void* initialState) {
    if (initialState != nullptr) {
        std::memcpy(m_state, initialState, m_stateSize);
    } else {
        std::memset(m_state, 0, m_stateSize);
    }
    m_buffered = 0;
    m_total = 0;
}

void CHash::Update(const void* data, std::uint64_t length) {
    if (length == 0) {
        return;
    }
    m_total += length;
    const auto* src = static_cast<const std::uint8_t*>(data);
    while (length != 0) {
        std::uint64_t take = m_blockSize - m_buffered;
        if (take > length) {
            take = length;
        }
        std::memcpy(m_block + m_buffered, src, take);
        m_buffered += take;
        src += take;
        length -= take;
        // A full block is processed at once, so m_buffered stays below m_blockSize between calls.
        if (m_buffered == m_blockSize) {
            Transform();
            m_buffered = 0;
        }
    }
}

void CHash::PadAndAppend(const std::uint8_t* lengthField, std::size_t width) {
    const std::uint8_t marker = 0x80;
    Update(&marker, 1);
    const std::uint64_t p = m_blockSize - width;
    // No room left for the field, so the padding runs into another block. With 64-byte blocks and
    // an 8-byte field p is 56: a 55-byte message fits in one block, a 56-byte one needs two.
    if (m_buffered > p) {
        std::memset(m_block + m_buffered, 0, m_blockSize - m_buffered);
        Transform();
        m_buffered = 0;
    }
    std::memset(m_block + m_buffered, 0, p - m_buffered);
    m_buffered = p;
    // Fills the block exactly, which triggers the last Transform.
    Update(lengthField, width);
}

void CHash::FinalLengthBE64() {
    std::uint8_t field[8];
    crypto_bytes::StoreBE64(field, m_total * 8);
    PadAndAppend(field, sizeof(field));
}

void CHash::FinalLengthLE64() {
    std::uint8_t field[8];
    crypto_bytes::StoreLE64(field, m_total * 8);
    PadAndAppend(field, sizeof(field));
}

void CHash::FinalLengthBE128() {
    std::uint8_t field[16];
    // Multiplying by 8 drops the top three bits of the byte count; they go in the upper half.
    crypto_bytes::StoreBE64(field, m_total >> 61);
    crypto_bytes::StoreBE64(field + 8, m_total * 8);
    PadAndAppend(field, sizeof(field));
}

void CHash::FinalLengthBE256() {
    std::uint8_t field[32] = {};
    crypto_bytes::StoreBE64(field + 16, m_total >> 61);
    crypto_bytes::StoreBE64(field + 24, m_total * 8);
    PadAndAppend(field, sizeof(field));
}
