#pragma once
// The engine's own block ciphers on little-endian 32-bit words, with blocks of
// 4 to 16 bytes. Their fixed tables (word_tables.h) are part of the cipher
// definition: data enciphered with other tables does not decipher here.

#include <cstdint>

#include "crypto/cipher/block_cipher.h"

class CAddXorCipher : public IBlockCipher {
public:
    CAddXorCipher();
    // Any length: the first 16 bytes are used, zero padded.
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    // Block size 4, 8, 12 or 16; the upper bits are ignored.
    std::uint32_t SetParameters(std::uint32_t parameters) override;
    std::uint32_t GetBlockSize() override { return m_blockSize; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

private:
    std::uint32_t m_blockSize;
    std::uint32_t m_key[4];
};

class CRotateXorCipher : public IBlockCipher {
public:
    CRotateXorCipher();
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    std::uint32_t SetParameters(std::uint32_t parameters) override;
    std::uint32_t GetBlockSize() override { return m_blockSize; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

private:
    std::uint32_t m_blockSize;
    std::uint32_t m_rotate[4];
    std::uint32_t m_key[4];
};

class CMultiRoundCipher : public IBlockCipher {
public:
    static constexpr std::uint32_t kDefaultRounds = 12;
    static constexpr std::uint32_t kMaxRounds = 32;

    CMultiRoundCipher();
    // Any length: the first 32 bytes are used, zero padded.
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    // Low 16 bits: block size; bits 16 and up: round count (at most 32; a
    // count below the default runs the default).
    std::uint32_t SetParameters(std::uint32_t parameters) override;
    std::uint32_t GetBlockSize() override { return m_blockSize; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

    std::uint32_t GetRounds() const { return m_rounds; }

private:
    std::uint32_t m_blockSize;
    std::uint32_t m_rounds;
    std::uint32_t m_rotate[8];
    std::uint32_t m_selector[4];
    std::uint32_t m_key[8];
};
