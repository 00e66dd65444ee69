#pragma once
// IRandom: the interface of a random source. The interface implements Next64
// and the bounded draws over the source's Next32.

#include <cstdint>

class IRandom {
public:
    virtual ~IRandom() = default;

    virtual std::uint32_t Next32() = 0;
    // Three draws a, b, c give (a << 32) ^ (b << 16) ^ c.
    virtual std::uint64_t Next64() {
        const std::uint64_t a = Next32();
        const std::uint64_t b = Next32();
        const std::uint64_t c = Next32();
        return (a << 32) ^ (b << 16) ^ c;
    }
    // Plain modulo. A bound of 0 answers 0 instead of dividing by zero.
    virtual std::uint32_t NextBelow32(std::uint32_t n) {
        const std::uint32_t v = Next32();
        return n == 0 ? 0 : v % n;
    }
    virtual std::uint64_t NextBelow64(std::uint64_t n) {
        const std::uint64_t v = Next64();
        return n == 0 ? 0 : v % n;
    }
    virtual void Seed(std::uint32_t seed) = 0;
    virtual void Seed64(std::uint64_t seed) = 0;
    virtual void SeedArray(const std::uint32_t* key, std::uint64_t count) = 0;
    virtual bool LoadState(const void* buffer, std::uint64_t size) = 0;
    virtual bool SaveState(void* buffer, std::uint64_t size) = 0;
    virtual std::uint64_t GetStateSize() = 0;
};
