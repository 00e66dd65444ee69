/*
 * Splits byte streams of arbitrary length into whole blocks for an IBlockCipher and keeps the
 * leftover bytes until a later call completes them. CCipherMode holds the cipher, the block size
 * and the work memory, and its Buffer template does the splitting; the caller passes in the step
 * that handles whole blocks. CChainedMode adds a chaining value per direction and leaves the block
 * transform to EncryptChained and DecryptChained, which the CBC, CFB and OFB classes override.
 */
#pragma once
// Chaining modes: turn a byte stream of any length into whole cipher blocks,
// keeping an incomplete block for the next call. The enciphering and
// deciphering sides of one object are independent streams.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "crypto/cipher/block_cipher.h"

// Mode ids: the mode field (mask 0x3F00000) of a pack entry's method word.
inline constexpr std::uint32_t MODE_ID_MASK = 0x3F00000u;
// The ids are values of one field, not flags: shifted down by 20 bits they read 1, 2, 16, 3, 4 and
// 32. CFB (3) has the bits of both ECB (1) and CBC (2), so mask the method word and compare for
// equality; a single-bit test would take CFB for ECB.
inline constexpr std::uint32_t MODE_ID_ECB = 0x100000u;
inline constexpr std::uint32_t MODE_ID_CBC = 0x200000u;
inline constexpr std::uint32_t MODE_ID_CBC_ALT = 0x1000000u;
inline constexpr std::uint32_t MODE_ID_CFB = 0x300000u;
inline constexpr std::uint32_t MODE_ID_OFB = 0x400000u;
inline constexpr std::uint32_t MODE_ID_OFB_ALT = 0x2000000u;

class CCipherMode {
public:
    virtual ~CCipherMode();
    virtual std::uint32_t Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) = 0;
    virtual std::uint32_t Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) = 0;
    // Completes a waiting incomplete block with zero bytes and writes it.
    virtual std::uint32_t FinishEncrypt(void* out, std::size_t* produced);
    virtual std::uint32_t FinishDecrypt(void* out, std::size_t* produced);
    // Either pointer may be null; waiting partial input is discarded.
    virtual std::uint32_t SetIV(const void* encryptIV, const void* decryptIV) = 0;

    IBlockCipher* GetCipher() const { return m_cipher; }

    CCipherMode(const CCipherMode&) = delete;
    CCipherMode& operator=(const CCipherMode&) = delete;

protected:
    CCipherMode(IBlockCipher* cipher, std::size_t workBlocks);

    // The shared buffering; process(out, in, n) handles n whole blocks.
    template <class Process>
    void Buffer(std::uint8_t* out, std::size_t* produced, const std::uint8_t* in, std::size_t length,
                std::size_t& buffered, std::uint8_t* partial, Process process);
    void XorBlock(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b) const;
    // The index counts blocks, not bytes: with 16-byte blocks Work(2) starts 32 bytes in. The
    // pointer is valid only while m_work keeps its array.
    std::uint8_t* Work(std::size_t block) const { return m_work.get() + block * m_blockSize; }

    std::size_t m_encryptBuffered;
    std::size_t m_decryptBuffered;
    std::size_t m_blockSize;
    IBlockCipher* m_cipher;
    std::unique_ptr<std::uint8_t[]> m_work;
    std::uint8_t* m_zeroBlock;
    std::size_t m_blockWords;
    std::uint32_t m_blockTail;
};

class CEcbMode : public CCipherMode {
public:
    explicit CEcbMode(IBlockCipher* cipher);
    std::uint32_t Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t SetIV(const void* encryptIV, const void* decryptIV) override;

private:
    std::uint8_t* m_encryptPartial;
    std::uint8_t* m_decryptPartial;
};

class CChainedMode : public CCipherMode {
public:
    std::uint32_t Encrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t Decrypt(void* out, std::size_t* produced, const void* in, std::size_t length) override;
    std::uint32_t SetIV(const void* encryptIV, const void* decryptIV) override;
    // chain: the chaining value followed by one scratch block.
    virtual void EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) = 0;
    virtual void DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) = 0;

protected:
    explicit CChainedMode(IBlockCipher* cipher);

    std::uint8_t* m_encryptChain;
    std::uint8_t* m_encryptPartial;
    std::uint8_t* m_decryptChain;
    std::uint8_t* m_decryptPartial;
};

// Only the two block transforms set this class apart from its siblings; buffering, IVs and chain
// memory come from the base classes.
class CCbcMode : public CChainedMode {
public:
    explicit CCbcMode(IBlockCipher* cipher) : CChainedMode(cipher) {}
    void EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
    void DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
};

class CCfbMode : public CChainedMode {
public:
    explicit CCfbMode(IBlockCipher* cipher) : CChainedMode(cipher) {}
    void EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
    void DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
};

class COfbMode : public CChainedMode {
public:
    explicit COfbMode(IBlockCipher* cipher) : CChainedMode(cipher) {}
    void EncryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
    void DecryptChained(std::uint8_t* chain, std::uint8_t* out, const std::uint8_t* in, std::size_t count) override;
};

template <class Process>
void CCipherMode::Buffer(std::uint8_t* out, std::size_t* produced, const std::uint8_t* in, std::size_t length,
                         std::size_t& buffered, std::uint8_t* partial, Process process) {
    // With 16-byte blocks, 10 bytes waiting and 25 arriving, 6 bytes complete the first block, 16
    // of the other 19 pass straight through, 3 are kept and *produced is 32. Output can therefore
    // exceed the input length, so out needs room for up to buffered + length bytes.
    std::size_t done = 0;
    if (buffered != 0) {
        // Still short of a block: the bytes join the waiting ones and nothing is written. A zero
        // length with bytes waiting ends here too and changes nothing.
        if (buffered + length < m_blockSize) {
            for (std::size_t i = 0; i < length; ++i) {
                partial[buffered + i] = in[i];
            }
            buffered += length;
            *produced = 0;
            return;
        }
        const std::size_t take = m_blockSize - buffered;
        for (std::size_t i = 0; i < take; ++i) {
            partial[buffered + i] = in[i];
        }
        // The waiting block goes first because chained modes depend on block order. Afterwards out
        // moves by a full block but in only by take.
        process(out, partial, 1);
        out += m_blockSize;
        done += m_blockSize;
        buffered = 0;
        in += take;
        length -= take;
    }
    const std::size_t n = length / m_blockSize;
    // Whole blocks are read directly from in, without a copy through partial. n is 0 when less
    // than a block remains, so process must accept an empty run.
    process(out, in, n);
    done += n * m_blockSize;
    in += n * m_blockSize;
    length -= n * m_blockSize;
    for (std::size_t i = 0; i < length; ++i) {
        partial[i] = in[i];
    }
    buffered = length;
    *produced = done;
}
