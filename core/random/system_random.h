#pragma once
// CSystemRandom: an IRandom over the operating system's random source. Key
// generation, signing nonces, salts and session keys draw from it; it has no
// state, so seeding does nothing and there is nothing to save or load.

#include <cstdint>

#include "core/random/random.h"

class CSystemRandom : public IRandom {
public:
    // Throws CException when the system source cannot be read: a key made
    // from anything weaker must not come out silently.
    std::uint32_t Next32() override;
    void Seed(std::uint32_t) override {}
    void Seed64(std::uint64_t) override {}
    void SeedArray(const std::uint32_t*, std::uint64_t) override {}
    bool LoadState(const void*, std::uint64_t) override { return false; }
    bool SaveState(void*, std::uint64_t) override { return false; }
    std::uint64_t GetStateSize() override { return 0; }
};
