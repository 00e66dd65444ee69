/*
 * Declares a 16-byte block cipher whose 44-word schedule is filled by SetKey and shared by both
 * directions, so SetKey must succeed before blocks are passed.
 */
#pragma once

#include <cstdint>

#include "crypto/cipher/block_cipher.h"

// RC6-32/20; the key is taken as whole little-endian words.
class CRC6 : public IBlockCipher {
public:
    CRC6();
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    std::uint32_t SetParameters(std::uint32_t) override { return 0; }
    std::uint32_t GetBlockSize() override { return 16; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

private:
    std::uint32_t m_s[44];
};
