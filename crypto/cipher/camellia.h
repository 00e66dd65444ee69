/*
 * Declares the Camellia block cipher, which keeps separate subkey arrays for enciphering and
 * deciphering.
 */
#pragma once

#include <cstdint>

#include "crypto/cipher/block_cipher.h"

class CCamellia : public IBlockCipher {
public:
    CCamellia();
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    std::uint32_t SetParameters(std::uint32_t) override { return 0; }
    std::uint32_t GetBlockSize() override { return 16; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

private:
    // Subkeys: kw1 kw2, k1..k24, ke1..ke6, kw3 kw4.
    std::uint64_t m_encryptKeys[34];
    // Same layout as m_encryptKeys, with the order of use reversed.
    std::uint64_t m_decryptKeys[34];
    // Set for 24- and 32-byte keys: 24 rounds instead of 18.
    bool m_longKey;
};
