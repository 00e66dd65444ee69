#pragma once
// The seeds of the fault runs: a fixed one by default, printed so a failing
// run can be repeated; ENGINE_FAULT_SEED picks another and ENGINE_FAULT_RUNS
// repeats a fault test over that many seeds in a row (a longer local run).

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace faulttest {

inline constexpr std::uint32_t kDefaultFaultSeed = 6901;

inline std::uint32_t FaultEnvNumber(const char* name, std::uint32_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end != nullptr && *end == '\0' ? static_cast<std::uint32_t>(value) : fallback;
}

// The seeds this run uses, each printed as it is handed out.
inline std::vector<std::uint32_t> FaultSeeds(const char* test) {
    const std::uint32_t first = FaultEnvNumber("ENGINE_FAULT_SEED", kDefaultFaultSeed);
    const std::uint32_t runs = FaultEnvNumber("ENGINE_FAULT_RUNS", 1);
    std::vector<std::uint32_t> seeds;
    for (std::uint32_t i = 0; i < (runs == 0 ? 1 : runs); ++i)
        seeds.push_back(first + i);
    for (std::uint32_t seed : seeds)
        std::cout << test << ": fault seed " << seed << "\n";
    return seeds;
}

// A number in [low, high] drawn from the run's generator.
inline std::uint32_t FaultPick(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

} // namespace faulttest
