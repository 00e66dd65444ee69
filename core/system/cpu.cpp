/*
 * Reads the processor's identity with CPUID, reduces it to feature bits, and copies memory with
 * SSE2 streaming stores. The feature path runs once and is cached; CpuFeaturesOf depends only on
 * the identity passed in, so it can be given a made-up one. The copy aligns the source first, then
 * picks a kernel by the destination's remaining misalignment and leaves the tail to memcpy.
 */
#include "core/system/cpu.h"

#include <array>
#include <cstring>
#include <utility>

#include <cpuid.h>
#include <emmintrin.h>

CpuIdentity ReadCpuIdentity() {
    CpuIdentity id{};
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    id.basicMaximum = a;
    // The vendor text comes in the register order EBX, EDX, ECX. The terminator written below is
    // needed because CpuFeaturesOf compares it with strcmp.
    std::memcpy(id.vendor + 0, &b, 4);
    std::memcpy(id.vendor + 4, &d, 4);
    std::memcpy(id.vendor + 8, &c, 4);
    id.vendor[12] = 0;
    __cpuid(1, a, b, c, d);
    id.function1Eax = a;
    id.function1Ecx = c;
    id.function1Edx = d;
    __cpuid(0x80000000u, a, b, c, d);
    id.extendedMaximum = a;
    // Leaves above the reported maximum must not be queried, as their answers mean nothing; the
    // fields then keep the zeros of the initialisation.
    if (id.extendedMaximum >= 0x80000001u) {
        __cpuid(0x80000001u, a, b, c, d);
        id.extendedEcx = c;
        id.extendedEdx = d;
    }
    if (id.extendedMaximum >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; ++leaf) {
            __cpuid(0x80000002u + leaf, a, b, c, d);
            const unsigned words[4] = {a, b, c, d};
            std::memcpy(id.brand + 16 * leaf, words, 16);
        }
    }
    id.brand[48] = 0;
    return id;
}

// Processors of other vendors get Baseline alone, whatever their CPUID bits say. An Intel identity
// with ECX bits 0 and 9 set gives 0x33 | 0x40 | 0x80 = 0xF3.
std::uint32_t CpuFeaturesOf(const CpuIdentity& id) {
    using namespace CpuFeature;
    std::uint32_t f = 0;
    const std::uint32_t ecx = id.function1Ecx;
    const bool intel = std::strcmp(id.vendor, "GenuineIntel") == 0;
    const bool amd = std::strcmp(id.vendor, "AuthenticAMD") == 0;
    if (intel || amd) {
        if (ecx & (1u << 0))
            f |= Sse3;
        if (ecx & (1u << 9))
            f |= Ssse3;
        if (ecx & (1u << 19))
            f |= Sse41;
    }
    if (intel && (ecx & (1u << 20)))
        f |= Sse42;
    if (amd) {
        const std::uint32_t extEcx = id.extendedMaximum >= 0x80000001u ? id.extendedEcx : 0;
        const std::uint32_t extEdx = id.extendedMaximum >= 0x80000001u ? id.extendedEdx : 0;
        if (extEdx & (1u << 30))
            f |= AmdExtended30;
        if (extEdx & (1u << 31))
            f |= AmdExtended31;
        if (extEcx & (1u << 5))
            f |= AmdExtendedEcx5;
        if (extEcx & (1u << 10))
            f |= AmdExtendedEcx10;
    }
    return f | Baseline;
}

std::uint32_t GetCpuFeatures() {
    // Read once: CPUID traps to the hypervisor on virtual machines, and every
    // picture and movie decoder asks.
    static const std::uint32_t features = CpuFeaturesOf(ReadCpuIdentity());
    return features;
}

namespace {

// One kernel per destination misalignment m: aligned loads, the bytes shifted
// into place and merged with the carry of the previous block.
template <int M> void CopyShifted(unsigned char*& d, const unsigned char*& s, std::size_t& n) {
    __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(s));
    // Writes 16 bytes unaligned but advances d by only 16 - M, which aligns it. The last M bytes
    // of prev are written again as the carry of the first block.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), prev);
    d += 16 - M;
    s += 16;
    // Needs n of at least 32. The rounding leaves a rest of 16 to 79 bytes, so the full 16-byte
    // carry store below stays inside the destination. For n = 100 there is one block and a rest of
    // 20.
    std::size_t blocks = (n - 32) / 64;
    const std::size_t rest = n - 16 - 64 * blocks;
    for (; blocks != 0; --blocks) {
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(s) + k);
            // The last M bytes of the previous block followed by the first 16 - M of this one.
            const __m128i out = _mm_or_si128(_mm_srli_si128(prev, 16 - M), _mm_slli_si128(x, M));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d) + k, out);
            prev = x;
        }
        s += 64;
        d += 64;
    }
    // The carry; the rest of this store is overwritten by the tail copy.
    _mm_store_si128(reinterpret_cast<__m128i*>(d), _mm_srli_si128(prev, 16 - M));
    d += M;
    n = rest;
}

using Kernel = void (*)(unsigned char*&, const unsigned char*&, std::size_t&);

// The byte shifts need compile-time counts, so there is one instance for each M from 1 to 15,
// stored at position M - 1.
template <int... M> constexpr auto MakeKernels(std::integer_sequence<int, M...>) {
    return std::array<Kernel, sizeof...(M)>{&CopyShifted<M + 1>...};
}

} // namespace

void* FastCopy(void* destination, const void* source, std::size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    // Aligning the source takes at most 15 bytes, so 112 leaves at least 97, enough for the
    // subtraction in CopyShifted and one full block.
    if (n < 112) {
        if (n != 0)
            std::memcpy(d, s, n);
        return destination;
    }
    const std::size_t lead = reinterpret_cast<std::uintptr_t>(s) % 16;
    if (lead != 0) {
        const std::size_t k = 16 - lead;
        std::memcpy(d, s, k);
        d += k;
        s += k;
        n -= k;
    }
    // Taken after the lead copy, which moved d as well. Zero means that both pointers are aligned
    // and no shifting is needed.
    const std::size_t m = reinterpret_cast<std::uintptr_t>(d) % 16;
    if (m == 0) {
        for (; n >= 64; n -= 64, s += 64, d += 64) {
            const __m128i* in = reinterpret_cast<const __m128i*>(s);
            __m128i* out = reinterpret_cast<__m128i*>(d);
            const __m128i a = _mm_load_si128(in), b = _mm_load_si128(in + 1);
            const __m128i c = _mm_load_si128(in + 2), e = _mm_load_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, e);
        }
    } else {
        static constexpr auto kernels = MakeKernels(std::make_integer_sequence<int, 15>());
        kernels[m - 1](d, s, n);
    }
    // Frame buffers cross threads: make the non-temporal stores visible.
    _mm_sfence();
    if (n != 0)
        std::memcpy(d, s, n);
    return destination;
}
