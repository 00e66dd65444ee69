/*
 * Checks how processor identity registers turn into feature flags, and that the copy routine
 * matches memcpy without writing outside its target. The flag cases run on made-up identities, so
 * their results do not depend on the machine; one last check asks the real processor. The copy
 * check refills a guarded buffer for each mix of source offset, target offset and size.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/system/cpu.h"

namespace {

CpuIdentity Identity(const char* vendor, std::uint32_t ecx1, std::uint32_t extMax, std::uint32_t extEcx,
                     std::uint32_t extEdx) {
    CpuIdentity id{};
    // At most 12 bytes are copied; a shorter name leaves the rest zero from the initialisation
    // above.
    std::memcpy(id.vendor, vendor, std::strlen(vendor) < 12 ? std::strlen(vendor) : 12);
    id.function1Ecx = ecx1;
    id.extendedMaximum = extMax;
    id.extendedEcx = extEcx;
    id.extendedEdx = extEdx;
    return id;
}

TEST(CpuFeatures, VendorRules) {
    const std::uint32_t all = 0xFFFFFFFFu;
    // In the fourth row ecx1 bits 0 and 20 give Intel 0x40 and 0x200. The fifth row sets bit 20
    // too, but AMD gets no 0x200 for it. An unknown vendor keeps just 0x33 even with all bits set.
    struct Case {
        CpuIdentity id;
        std::uint32_t expected;
    } cases[] = {
        {Identity("GenuineIntel", all, 0x80000008u, all, all), 0x33 | 0x40 | 0x80 | 0x100 | 0x200},
        {Identity("AuthenticAMD", all, 0x80000008u, all, all),
         0x33 | 0x40 | 0x80 | 0x100 | 0x04 | 0x08 | 0x400 | 0x800},
        // Without the extended function its registers count as 0.
        {Identity("AuthenticAMD", all, 0x80000000u, all, all), 0x33 | 0x40 | 0x80 | 0x100},
        {Identity("GenuineIntel", (1u << 0) | (1u << 20), 0, 0, 0), 0x33 | 0x40 | 0x200},
        {Identity("AuthenticAMD", 1u << 20, 0x80000001u, 1u << 5, 1u << 31), 0x33 | 0x400 | 0x08},
        {Identity("SomeOtherCPU", all, 0x80000008u, all, all), 0x33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CpuFeaturesOf(c.id), c.expected) << c.id.vendor;
    // Masked, because the other flags vary with the machine.
    EXPECT_EQ(GetCpuFeatures() & 0x33u, 0x33u);
}

TEST(FastCopy, MatchesMemcpyForEveryAlignmentAndSize) {
    constexpr std::size_t kGuard = 32;
    std::vector<unsigned char> src(16 + 4200), dst(16 + 4200 + 2 * kGuard);
    // 131 is odd, so the pattern repeats after 256 bytes and a block taken from a slightly shifted
    // place fails the comparison.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 131 + 7);
    auto* srcBase =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(src.data()) + 15) & ~std::uintptr_t{15});
    auto* dstBase =
        reinterpret_cast<unsigned char*>((reinterpret_cast<std::uintptr_t>(dst.data()) + 15) & ~std::uintptr_t{15});
    std::vector<std::size_t> sizes = {0, 1, 15, 16, 17, 63, 64, 65, 111, 112, 113, 127, 128, 129, 4096, 4097};
    for (std::size_t n = 112; n <= 400; ++n)
        sizes.push_back(n);
    for (std::size_t srcOff = 0; srcOff < 16; ++srcOff) {
        for (std::size_t dstOff = 0; dstOff < 16; ++dstOff) {
            for (std::size_t n : sizes) {
                // The largest case, 15 + 4097 = 4112, stays below the limit of 4200, so no listed
                // size is skipped.
                if (srcOff + n > src.size() - 16)
                    continue;
                unsigned char* out = dstBase + kGuard - 16 + dstOff;
                // Guard bytes on both sides: no store may reach them (a stray
                // vector store would land within 16 bytes).
                std::memset(out - 16, 0xEE, n + 2 * kGuard);
                ASSERT_EQ(FastCopy(out, srcBase + srcOff, n), out);
                ASSERT_EQ(std::memcmp(out, srcBase + srcOff, n), 0) << srcOff << " " << dstOff << " " << n;
                for (unsigned char* p = out - 16; p < out; ++p)
                    ASSERT_EQ(*p, 0xEE) << "written before, n=" << n;
                // The fill began 16 bytes before out and was n + 64 bytes long, so 48 guard bytes
                // follow the copy.
                for (unsigned char* p = out + n; p < out + n + 2 * kGuard - 16; ++p)
                    ASSERT_EQ(*p, 0xEE) << "written after, n=" << n << " src " << srcOff << " dst " << dstOff;
            }
        }
    }
}

} // namespace
