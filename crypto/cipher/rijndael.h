#pragma once

#include <cstdint>

#include "crypto/cipher/block_cipher.h"

// Rijndael with 16-, 24- or 32-byte blocks (AES for 16-byte blocks).
class CRijndael : public IBlockCipher {
public:
    CRijndael();
    std::uint32_t SetKey(const void* key, std::size_t length) override;
    // Low 16 bits: block size 16, 24 or 32; bit 16 prepares enciphering, bit
    // 17 deciphering; a word below 0x10000 prepares both.
    std::uint32_t SetParameters(std::uint32_t parameters) override;
    std::uint32_t GetBlockSize() override { return m_blockSize; }
    std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) override;
    std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) override;

private:
    std::uint32_t m_encryptKey[128];
    std::uint32_t m_decryptKey[128];
    std::uint32_t m_nk;
    std::uint32_t m_nr;
    std::uint32_t m_blockSize;
    std::uint32_t m_nb;
    std::uint32_t m_flags;
};

namespace rijndael_detail {
// Round keys are held as big-endian column words, round r at word r * 4.
void EncryptAesNi(const std::uint32_t* rk, std::uint32_t nr, std::uint8_t* out, const std::uint8_t* in,
                  std::size_t count);
void DecryptAesNi(const std::uint32_t* rk, const std::uint32_t* dk, std::uint32_t nr, std::uint8_t* out,
                  const std::uint8_t* in, std::size_t count);
} // namespace rijndael_detail
