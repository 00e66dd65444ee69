/*
 * Declares the SHA-1 hash class and its two interchangeable block functions, which work on plain
 * arrays so that they can live in separate source files.
 */
#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

class CSHA1 : public CHash {
public:
    CSHA1();
    ~CSHA1() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

private:
    std::uint32_t m_words[5];
    std::uint8_t m_buffer[64];
};

namespace sha1_detail {
void TransformPortable(std::uint32_t state[5], const std::uint8_t block[64]);
void TransformSha(std::uint32_t state[5], const std::uint8_t block[64]);
} // namespace sha1_detail
