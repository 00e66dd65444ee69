/*
 * Declares the SHA-2 classes in two families, one on 32-bit and one on 64-bit words, where each
 * shorter hash derives from the longer one and inherits its padding and block transform.
 */
#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

class CSHA256 : public CHash {
public:
    CSHA256();
    ~CSHA256() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

protected:
    // Protected, because CSHA224 reads the words in its own GetDigest.
    std::uint32_t m_words[8];
    std::uint8_t m_buffer[64];
};

class CSHA224 : public CSHA256 {
public:
    CSHA224();
    void Init() override;
    void GetDigest(void* out) override;
    // Reports the shortened length, since the state itself is still 32 bytes.
    std::uint64_t GetDigestSize() override { return 28; }
};

class CSHA512 : public CHash {
public:
    CSHA512();
    ~CSHA512() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

protected:
    // CSHA384 reads these words too.
    std::uint64_t m_words[8];
    std::uint8_t m_buffer[128];
};

class CSHA384 : public CSHA512 {
public:
    CSHA384();
    void Init() override;
    void GetDigest(void* out) override;
    std::uint64_t GetDigestSize() override { return 48; }
};

// Block transforms, shared with the accelerated paths.
namespace sha2_detail {
extern const std::uint32_t kK256[64];
void Transform256Portable(std::uint32_t state[8], const std::uint8_t block[64]);
void Transform256Sha(std::uint32_t state[8], const std::uint8_t block[64]);
} // namespace sha2_detail
