/*
 * MD5 as a CHash subclass that keeps its 16-byte state and 64-byte block inside the object.
 */
#pragma once

#include <cstdint>

#include "crypto/hash/hash.h"

class CMD5 : public CHash {
public:
    CMD5();
    ~CMD5() override = default;
    void Init() override;
    void Final() override;
    void GetDigest(void* out) override;
    void Transform() override;

private:
    std::uint32_t m_words[4];
    std::uint8_t m_buffer[64];
};
