#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/os/pixel_memory.h"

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

} // namespace
