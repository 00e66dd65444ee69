#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/pixel_memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace {

// Large blocks let go come back for the next of their size, whatever was
// let go before; no more than 64 MB of them wait, the last let go among them.
TEST(PixelMemory, LargeBlocksLetGoAreReusedWithinABound) {
    const std::size_t frame = std::size_t{1920} * 1080 * 4;
    void* a = platform::os::AllocatePixelMemory(frame);
    static_cast<std::uint8_t*>(a)[frame - 1] = 1;
    platform::os::FreePixelMemory(a, frame);
    const std::size_t kept = platform::os::KeptPixelMemory();
    EXPECT_GE(kept, frame);
    void* b = platform::os::AllocatePixelMemory(frame - 5); // the same whole large pages
    EXPECT_EQ(b, a);
    EXPECT_LE(platform::os::KeptPixelMemory(), kept - frame);
    std::memset(b, 0x33, frame - 5);
    platform::os::FreePixelMemory(b, frame - 5);

    const std::size_t block = std::size_t{2} << 20;
    std::vector<void*> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(platform::os::AllocatePixelMemory(block));
        std::memset(many.back(), i, block);
    }
    for (void* p : many)
        platform::os::FreePixelMemory(p, block);
    EXPECT_LE(platform::os::KeptPixelMemory(), std::size_t{64} << 20);
    EXPECT_GE(platform::os::KeptPixelMemory(), std::size_t{64} << 20);
    void* last = platform::os::AllocatePixelMemory(block);
    EXPECT_EQ(last, many.back());
    platform::os::FreePixelMemory(last, block);
}

// Blocks below a large page but of a picture's size are kept too, in 64 KB
// steps; small blocks are not.
TEST(PixelMemory, PictureSizedBlocksAreKeptInStepsAndSmallOnesAreNot) {
    const std::size_t picture = std::size_t{800} * 600 * 4;
    auto* a = static_cast<std::uint8_t*>(platform::os::AllocatePixelMemory(picture));
    std::memset(a, 0x5A, picture);
    platform::os::FreePixelMemory(a, picture);
    const std::size_t kept = platform::os::KeptPixelMemory();
    EXPECT_GE(kept, picture);
    // 1 920 000 bytes take thirty steps of 64 KB, as do a few bytes less.
    auto* b = static_cast<std::uint8_t*>(platform::os::AllocatePixelMemory(picture - 1000));
    EXPECT_EQ(b, a);
    EXPECT_EQ(platform::os::KeptPixelMemory(), kept - std::size_t{30} * 65536);
    b[picture - 1001] = 1;
    // One step more is another block.
    auto* c = static_cast<std::uint8_t*>(platform::os::AllocatePixelMemory(std::size_t{30} * 65536 + 1));
    EXPECT_NE(c, b);
    c[std::size_t{30} * 65536] = 2;
    platform::os::FreePixelMemory(c, std::size_t{30} * 65536 + 1);
    platform::os::FreePixelMemory(b, picture - 1000);

    const std::size_t before = platform::os::KeptPixelMemory();
    void* small = platform::os::AllocatePixelMemory(std::size_t{100} << 10);
    platform::os::FreePixelMemory(small, std::size_t{100} << 10);
    EXPECT_EQ(platform::os::KeptPixelMemory(), before);
}

#if defined(__linux__)
// A block that just passes a whole number of large pages (a 600 x 900
// character does, by 60 KB) takes no large page for its last few bytes: the
// rest of that page, never written, stays out of memory. The block is past
// the size malloc ever takes from its heap, so it is fresh from the kernel.
TEST(PixelMemory, ALargePageIsNotTakenForAFewBytesPastTheLastWholeOne) {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(setting, modes);
    if (modes.find("[never]") != std::string::npos || modes.empty())
        GTEST_SKIP() << "no large pages here";
    const std::size_t large = std::size_t{2} << 20;
    const std::size_t bytes = 17 * large + (std::size_t{60} << 10);
    auto* p = static_cast<std::uint8_t*>(platform::os::AllocatePixelMemory(bytes));
    std::memset(p, 0x21, bytes);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t tailFrom = (bytes + page - 1) / page * page;
    const std::size_t tailPages = (18 * large - tailFrom) / page;
    std::vector<unsigned char> resident(tailPages);
    ASSERT_EQ(mincore(p + tailFrom, tailPages * page, resident.data()), 0);
    std::size_t in = 0;
    for (unsigned char r : resident)
        in += r & 1;
    EXPECT_EQ(in, 0u) << "of " << tailPages << " pages past the block's end";
    EXPECT_EQ(p[bytes - 1], 0x21);
    platform::os::FreePixelMemory(p, bytes);
}
#endif

} // namespace
