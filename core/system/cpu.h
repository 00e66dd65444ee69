#pragma once
// Processor features for choosing vector code paths, and a block copy with
// non-temporal stores for large buffers that are not read again soon.

#include <cstddef>
#include <cstdint>

namespace CpuFeature {
inline constexpr std::uint32_t Baseline = 0x33; // 0x01, 0x02, 0x10 and 0x20 (SSE2)
inline constexpr std::uint32_t Sse2 = 0x20;
inline constexpr std::uint32_t AmdExtended30 = 0x04;
inline constexpr std::uint32_t AmdExtended31 = 0x08;
inline constexpr std::uint32_t Sse3 = 0x40;
inline constexpr std::uint32_t Ssse3 = 0x80;
inline constexpr std::uint32_t Sse41 = 0x100;
inline constexpr std::uint32_t Sse42 = 0x200;
inline constexpr std::uint32_t AmdExtendedEcx5 = 0x400;
inline constexpr std::uint32_t AmdExtendedEcx10 = 0x800;
} // namespace CpuFeature

// What CPUID reported, as GetCpuFeatures reads it.
struct CpuIdentity {
    char vendor[13];               // function 0: EBX, EDX, ECX
    std::uint32_t function1Ecx;    // function 1
    std::uint32_t extendedMaximum; // function 0x80000000
    std::uint32_t extendedEcx;     // function 0x80000001, 0 when not offered
    std::uint32_t extendedEdx;
    std::uint32_t basicMaximum; // function 0: EAX
    std::uint32_t function1Eax; // function 1: version information
    std::uint32_t function1Edx; // function 1: basic features
    char brand[49];             // functions 0x80000002 to 0x80000004, empty when not offered
};

CpuIdentity ReadCpuIdentity();
// The feature bits for an identity; GetCpuFeatures is this over ReadCpuIdentity.
std::uint32_t CpuFeaturesOf(const CpuIdentity& identity);
std::uint32_t GetCpuFeatures();

// Copies n bytes between blocks that must not overlap; returns destination.
void* FastCopy(void* destination, const void* source, std::size_t n);
