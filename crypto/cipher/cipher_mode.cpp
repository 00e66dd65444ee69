/*
 * Runs a block cipher over data of arbitrary length in ECB, CBC, CFB or OFB mode. Encrypt and
 * Decrypt hand the data to Buffer along with a lambda that processes whole blocks; in the chained
 * modes that lambda calls the mode's EncryptChained or DecryptChained. Each direction has its own
 * byte count, partial block and chaining value, all kept in one work buffer except the counts.
 * SetIV starts a new message, and the Finish methods fill up a last partial block with zeros.
 */
#include "crypto/cipher/cipher_mode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// out = a ^ b over length bytes, a whole 64-bit word at a time where it can.
void XorRange(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b, std::size_t length) {
    std::size_t off = 0;
#if defined(__SSE2__)
    for (; off + 16 <= length; off += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + off));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + off));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + off), _mm_xor_si128(x, y));
    }
#endif
    // Takes what the 16-byte loop left, or the whole range without SSE2. memcpy allows unaligned
    // addresses.
    for (; off + 8 <= length; off += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + off, 8);
        std::memcpy(&y, b + off, 8);
        x ^= y;
        std::memcpy(out + off, &x, 8);
    }
    for (; off < length; ++off) {
        out[off] = static_cast<std::uint8_t>(a[off] ^ b[off]);
    }
}

} // namespace

// The cipher must already report its final block size, because every buffer size is fixed here.
// Several initialisers read m_blockSize, and members are initialised in the order the class
// declares them, so it must be declared before them. The work buffer starts zeroed, and its last
// block must stay zero because it serves as padding.
CCipherMode::CCipherMode(IBlockCipher* cipher, std::size_t workBlocks)
    : m_encryptBuffered(0), m_decryptBuffered(0), m_blockSize(cipher->GetBlockSize()), m_cipher(cipher),
      m_work(new std::uint8_t[workBlocks * m_blockSize]()), m_zeroBlock(m_work.get() + (workBlocks - 1) * m_blockSize),
      m_blockWords(m_blockSize / 8), m_blockTail(static_cast<std::uint32_t>(m_blockSize % 8)) {}

CCipherMode::~CCipherMode() = default;

// Supplies just enough zeros to complete the block: with 16-byte blocks and 5 bytes waiting, 11
// are added. The padding carries no length, so the caller has to remember where the data ended.
std::uint32_t CCipherMode::FinishEncrypt(void* out, std::size_t* produced) {
    if (m_encryptBuffered != 0) {
        return Encrypt(out, produced, m_zeroBlock, m_blockSize - m_encryptBuffered);
    }
    *produced = 0;
    return 1;
}

// Completes a partial ciphertext block with zeros in the same way, and produces nothing when no
// bytes are waiting.
std::uint32_t CCipherMode::FinishDecrypt(void* out, std::size_t* produced) {
    if (m_decryptBuffered != 0) {
        return Decrypt(out, produced, m_zeroBlock, m_blockSize - m_decryptBuffered);
    }
    *produced = 0;
    return 1;
}

// Each word is loaded from both inputs before it is stored, so out may be the same block as a or
// b. A 20-byte block takes two words and a tail of 4 bytes.
void CCipherMode::XorBlock(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b) const {
    std::size_t off = 0;
    for (std::size_t w = 0; w < m_blockWords; ++w, off += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + off, 8);
        std::memcpy(&y, b + off, 8);
        x ^= y;
        std::memcpy(out + off, &x, 8);
    }
    for (std::uint32_t i = 0; i < m_blockTail; ++i, ++off) {
        out[off] = static_cast<std::uint8_t>(a[off] ^ b[off]);
    }
}

// ECB work buffer: two blocks of room for each partial block, then the zero block.
CEcbMode::CEcbMode(IBlockCipher* cipher)
    : CCipherMode(cipher, 5), m_encryptPartial(Work(0)), m_decryptPartial(Work(2)) {}

std::uint32_t CEcbMode::Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    Buffer(static_cast<std::uint8_t*>(out), produced, static_cast<const std::uint8_t*>(in), length, m_encryptBuffered,
           m_encryptPartial,
           [this](std::uint8_t* o, const std::uint8_t* i, std::size_t n) { m_cipher->EncryptBlocks(o, i, n); });
    return 1;
}

std::uint32_t CEcbMode::Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    Buffer(static_cast<std::uint8_t*>(out), produced, static_cast<const std::uint8_t*>(in), length, m_decryptBuffered,
           m_decryptPartial,
           [this](std::uint8_t* o, const std::uint8_t* i, std::size_t n) { m_cipher->DecryptBlocks(o, i, n); });
    return 1;
}

// ECB has no chaining value, so both arguments are ignored; the call only discards bytes still
// waiting in either direction.
std::uint32_t CEcbMode::SetIV(const void*, const void*) {
    m_encryptBuffered = 0;
    m_decryptBuffered = 0;
    return 1;
}

// Chained work buffer: chaining value and scratch, partial block (2 blocks),
// the same for deciphering, then the zero block.
CChainedMode::CChainedMode(IBlockCipher* cipher)
    : CCipherMode(cipher, 9), m_encryptChain(Work(0)), m_encryptPartial(Work(2)), m_decryptChain(Work(4)),
      m_decryptPartial(Work(6)) {}

// The chaining value lives in the work buffer and is updated by EncryptChained, so the next call
// continues the same chain.
std::uint32_t CChainedMode::Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    Buffer(static_cast<std::uint8_t*>(out), produced, static_cast<const std::uint8_t*>(in), length, m_encryptBuffered,
           m_encryptPartial,
           [this](std::uint8_t* o, const std::uint8_t* i, std::size_t n) { EncryptChained(m_encryptChain, o, i, n); });
    return 1;
}

std::uint32_t CChainedMode::Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) {
    Buffer(static_cast<std::uint8_t*>(out), produced, static_cast<const std::uint8_t*>(in), length, m_decryptBuffered,
           m_decryptPartial,
           [this](std::uint8_t* o, const std::uint8_t* i, std::size_t n) { DecryptChained(m_decryptChain, o, i, n); });
    return 1;
}

// A null IV keeps that direction's current chaining value, but waiting bytes are dropped in both
// directions regardless. Call the Finish methods first if those bytes matter. Each IV given must
// hold a full block.
std::uint32_t CChainedMode::SetIV(const void* encryptIV, const void* decryptIV) {
    if (encryptIV != nullptr) {
        std::memcpy(m_encryptChain, encryptIV, m_blockSize);
    }
    if (decryptIV != nullptr) {
        std::memcpy(m_decryptChain, decryptIV, m_blockSize);
    }
    m_encryptBuffered = 0;
    m_decryptBuffered = 0;
    return 1;
}

// CBC: each plaintext block is XORed with the previous ciphertext block, then enciphered. The XOR
// goes to scratch, so the input is not modified and out may equal in.
void CCbcMode::EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    // The block right after the chaining value is reserved as scratch by the work buffer layout.
    std::uint8_t* scratch = chain + m_blockSize;
    for (std::size_t k = 0; k < count; ++k) {
        XorBlock(scratch, in, chain);
        m_cipher->EncryptBlocks(out, scratch, 1);
        std::memcpy(chain, out, m_blockSize);
        in += m_blockSize;
        out += m_blockSize;
    }
}

// CBC deciphering: each block is deciphered, then XORed with the ciphertext block before it. Since
// that needs only ciphertext, separate buffers can be deciphered in one call.
void CCbcMode::DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    // With no blocks, bytes - m_blockSize and count - 1 below would wrap around to huge values.
    if (count == 0) {
        return;
    }
    const std::size_t bytes = count * m_blockSize;
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    const auto i = reinterpret_cast<std::uintptr_t>(in);
    // Buffers that merely touch count as separate: 48 bytes at 0x1000 and input at 0x1030 pass the
    // test.
    if (o + bytes <= i || i + bytes <= o) {
        // Separate buffers: decipher every block at once, then chain from the
        // ciphertext that is still intact in the input.
        m_cipher->DecryptBlocks(out, in, count);
        // Only the first block uses the stored chaining value; output block k then takes input
        // block k - 1, so the input is read one block behind.
        XorBlock(out, out, chain);
        XorRange(out + m_blockSize, out + m_blockSize, in, bytes - m_blockSize);
        std::memcpy(chain, in + (count - 1) * m_blockSize, m_blockSize);
        return;
    }
    // Overlapping buffers: keep each ciphertext block before its output
    // overwrites it, so in-place deciphering chains correctly.
    std::uint8_t* scratch = chain + m_blockSize;
    // Going forward one block at a time requires out to equal in or lie below it; otherwise a
    // write could reach ciphertext not yet read.
    for (std::size_t k = 0; k < count; ++k) {
        std::memcpy(scratch, in, m_blockSize);
        m_cipher->DecryptBlocks(out, scratch, 1);
        XorBlock(out, out, chain);
        std::memcpy(chain, scratch, m_blockSize);
        in += m_blockSize;
        out += m_blockSize;
    }
}

// CFB: the enciphered chaining value is XORed with the data, and the resulting ciphertext becomes
// the next chaining value.
void CCfbMode::EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    std::uint8_t* scratch = chain + m_blockSize;
    for (std::size_t k = 0; k < count; ++k) {
        m_cipher->EncryptBlocks(scratch, chain, 1);
        XorBlock(out, in, scratch);
        std::memcpy(chain, out, m_blockSize);
        in += m_blockSize;
        out += m_blockSize;
    }
}

// CFB deciphering also uses the cipher's enciphering direction, since it must rebuild the same key
// stream.
void CCfbMode::DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    std::uint8_t* scratch = chain + m_blockSize;
    for (std::size_t k = 0; k < count; ++k) {
        m_cipher->EncryptBlocks(scratch, chain, 1);
        // The ciphertext must be saved before the XOR, which overwrites it when out equals in.
        std::memcpy(chain, in, m_blockSize);
        XorBlock(out, in, scratch);
        in += m_blockSize;
        out += m_blockSize;
    }
}

// OFB: the chaining value is the cipher's own output, fed back without the data, so the key stream
// depends only on key and IV.
void COfbMode::EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    std::uint8_t* scratch = chain + m_blockSize;
    for (std::size_t k = 0; k < count; ++k) {
        m_cipher->EncryptBlocks(scratch, chain, 1);
        XorBlock(out, in, scratch);
        std::memcpy(chain, scratch, m_blockSize);
        in += m_blockSize;
        out += m_blockSize;
    }
}

// XORing the same key stream twice restores the data, so deciphering is the same operation, here
// run on the chain passed in.
void COfbMode::DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) {
    EncryptChained(chain, out, in, count);
}
