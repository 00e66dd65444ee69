/*
 * Declares a CHash subclass that keeps five 32-bit chaining words and a 64-byte block buffer
 * inside the object.
 */
#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

class CRIPEMD160 : public CHash {
public:
    CRIPEMD160();
    ~CRIPEMD160() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

private:
    std::uint32_t m_words[5];
    std::uint8_t m_buffer[64];
};
