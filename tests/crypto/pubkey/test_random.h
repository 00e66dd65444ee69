#pragma once
// Deterministic random sources for the key tests.

#include <cstdint>
#include <vector>

#include "core/random/random.h"

// SplitMix64: a seeded stream, so generated keys repeat from run to run.
class TestRandom : public IRandom {
public:
    explicit TestRandom(std::uint64_t seed) : m_state(seed) {}
    std::uint32_t Next32() override {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 16);
    }
    void Seed(std::uint32_t s) override { m_state = s; }
    void Seed64(std::uint64_t s) override { m_state = s; }
    void SeedArray(const std::uint32_t*, std::uint64_t) override {}
    bool LoadState(const void*, std::uint64_t) override { return false; }
    bool SaveState(void*, std::uint64_t) override { return false; }
    std::uint64_t GetStateSize() override { return 0; }

private:
    std::uint64_t m_state;
};

// Answers a fixed list of values, then zeros; counts the draws.
class ScriptedRandom : public TestRandom {
public:
    explicit ScriptedRandom(std::vector<std::uint32_t> values) : TestRandom(0), m_values(std::move(values)) {}
    std::uint32_t Next32() override {
        ++draws;
        return m_next < m_values.size() ? m_values[m_next++] : 0;
    }
    int draws = 0;

private:
    std::vector<std::uint32_t> m_values;
    std::size_t m_next = 0;
};
