#pragma once

#include <cstdint>

#include "crypto/cipher/block_cipher.h"

// RC4 with separate enciphering and deciphering states, so one object
// deciphers what it enciphered when both sides see the same amount of data.
class CRC4 : public IBlockCipher {
public:
    CRC4();
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    std::uint32_t SetParameters(std::uint32_t) override { return 0; }
    std::uint32_t GetBlockSize() override { return 1; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

    struct State {
        std::uint32_t i;
        std::uint32_t j;
        std::uint32_t s[256];
    };

private:
    State m_encrypt;
    State m_decrypt;
};
