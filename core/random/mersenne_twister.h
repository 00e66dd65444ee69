#pragma once
// The engine's random sources over MT19937: the plain generator, a locked
// source for sharing between threads, a distribution helper, and the
// process-wide generator.

#include <atomic>
#include <cstdint>

#include "core/random/random.h"
#include "core/threads/lock.h"

// The one default seed of the constructor, SeedArray's starting state and the
// unseeded process-wide generator.
inline constexpr std::uint32_t kDefaultRandomSeed = 5489;

class CMersenneTwister : public IRandom {
public:
    static constexpr std::uint64_t kStateSize = 2504;

    CMersenneTwister();

    std::uint32_t Next32() override;
    void Seed(std::uint32_t seed) override;
    void Seed64(std::uint64_t seed) override;
    void SeedArray(const std::uint32_t* key, std::uint64_t count) override;
    // Refuses a state whose index lies beyond the 624 words, changing nothing.
    bool LoadState(const void* buffer, std::uint64_t size) override;
    bool SaveState(void* buffer, std::uint64_t size) override;
    std::uint64_t GetStateSize() override;

private:
    std::uint64_t m_index = 624;
    std::uint32_t m_state[625] = {};
};

class CLockedRandom : public IRandom {
public:
    static constexpr std::uint64_t kStateSize = CMersenneTwister::kStateSize + 1028;

    CLockedRandom();

    std::uint32_t Next32() override;
    // Seeding takes no lock: seed a shared source before other threads use it.
    void Seed(std::uint32_t seed) override;
    void Seed64(std::uint64_t seed) override;
    void SeedArray(const std::uint32_t* key, std::uint64_t count) override;
    bool LoadState(const void* buffer, std::uint64_t size) override;
    bool SaveState(void* buffer, std::uint64_t size) override;
    std::uint64_t GetStateSize() override;

private:
    bool TakeCached(std::uint32_t& value);

    CMersenneTwister m_generator;
    CCriticalSection m_lock;
    std::atomic<std::uint32_t> m_cache[256] = {};
    std::atomic<std::uint32_t> m_cacheIndex{256};
};

class CRandomDistribution {
public:
    // The source is not owned; null uses the distribution's own generator.
    explicit CRandomDistribution(IRandom* source = nullptr);
    CRandomDistribution(const CRandomDistribution&) = delete;
    CRandomDistribution& operator=(const CRandomDistribution&) = delete;
    virtual ~CRandomDistribution() = default;

    // Uniform below n, by rejection for large bounds.
    std::uint32_t NextBelow(std::uint32_t n);
    double NextDoubleInclusive(); // [0, 1]
    double NextDouble();          // [0, 1)
    double NextDoubleInRange(double lo, double hi);

    IRandom* GetSource() const { return m_source; }

private:
    std::uint64_t Next53();

    IRandom* m_source;
    CMersenneTwister m_own;
};

// The process-wide generator; not locked.
void SeedGlobalRandom(std::uint32_t seed);
std::uint32_t GlobalRandom();
