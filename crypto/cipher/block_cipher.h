#pragma once
// Every symmetric cipher of the engine sits behind this interface and is
// driven through one of the chaining modes of cipher_mode.h.

#include <cstddef>
#include <cstdint>

// Cipher ids: the cipher field (mask 0xF0000) of a pack entry's method word.
inline constexpr std::uint32_t CIPHER_ID_MASK = 0xF0000u;
inline constexpr std::uint32_t CIPHER_ID_ADD_XOR = 0x10000u;
inline constexpr std::uint32_t CIPHER_ID_ROTATE_XOR = 0x20000u;
inline constexpr std::uint32_t CIPHER_ID_MULTI_ROUND = 0x30000u;
inline constexpr std::uint32_t CIPHER_ID_RC4 = 0x50000u;
inline constexpr std::uint32_t CIPHER_ID_RC6 = 0x60000u;
inline constexpr std::uint32_t CIPHER_ID_CAMELLIA = 0x80000u;
inline constexpr std::uint32_t CIPHER_ID_RIJNDAEL = 0xA0000u;

class IBlockCipher {
public:
    virtual ~IBlockCipher() = default;
    // 1 when the key was accepted, 0 when refused.
    virtual std::uint32_t SetKey(const void* key, std::size_t length) = 0;
    // Low 16 bits: block size in bytes; the bits above are the cipher's own.
    virtual std::uint32_t SetParameters(std::uint32_t parameters) = 0;
    virtual std::uint32_t GetBlockSize() = 0;
    // Output first; output may equal input.
    virtual std::uint32_t EncryptBlocks(void* out, const void* in, std::size_t count) = 0;
    virtual std::uint32_t DecryptBlocks(void* out, const void* in, std::size_t count) = 0;
};
