/*
 * Declares the Whirlpool hash, a CHash subclass with eight 64-bit chaining words and a 64-byte
 * block buffer.
 */
#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

class CWhirlpool : public CHash {
public:
    CWhirlpool();
    ~CWhirlpool() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

private:
    std::uint64_t m_words[8];
    std::uint8_t m_buffer[64];
};
