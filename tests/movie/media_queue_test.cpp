// The spare ring: how many buffers it keeps, the order it hands them out, and
// the buffer size of picture queues.
#include "movie/queues/media_queue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Stubs the queue's virtuals so the tests can construct it and reach what the base class itself
// does with spare buffers and sizes. The inherited constructors give both forms used below: byte
// size with capacity, and width, height, bits with capacity.
class TestQueue : public CMediaQueue {
public:
    using CMediaQueue::CMediaQueue;
    void Initialize(std::uint32_t) override {}
    std::uint32_t Clear() override { return 1; }
    std::uint32_t Reset(std::uint32_t) override { return 1; }
};

bool Aligned16(const void* p) {
    return (reinterpret_cast<std::uintptr_t>(p) & 15) == 0;
}

TEST(MediaQueue, SpareRingKeepsOneLessThanCapacity) {
    struct Case {
        std::uint64_t capacity;
        int recycled;
        std::uint64_t kept;
    };
    // Capacity 8 keeps 7 buffers whether 7, 8 or 12 are recycled. Capacity 1 therefore keeps none,
    // and capacity 0 must also give 0 instead of wrapping below zero.
    const Case cases[] = {{8, 7, 7}, {8, 8, 7}, {8, 12, 7}, {2, 3, 1}, {1, 2, 0}, {0, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        TestQueue queue(64, c.capacity);
        for (int i = 0; i < c.recycled; ++i)
            queue.RecycleBuffer(std::malloc(64));
        EXPECT_EQ(queue.GetSpareCount(), c.kept);
    }
}

TEST(MediaQueue, HandsOutOldestSpareFirstThenAllocates) {
    TestQueue queue(32, 8);
    void* a = queue.AcquireBuffer();
    void* b = queue.AcquireBuffer();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    queue.RecycleBuffer(a);
    queue.RecycleBuffer(b);
    queue.RecycleBuffer(nullptr); // nothing to keep
    EXPECT_EQ(queue.GetSpareCount(), 2u);
    EXPECT_EQ(queue.AcquireBuffer(), a);
    EXPECT_EQ(queue.AcquireBuffer(), b);
    void* c = queue.AcquireBuffer();
    EXPECT_NE(c, nullptr);
    // The ring is empty by now, so a, b and c belong to the test. They go back through std::free,
    // which ties AcquireBuffer to malloc-compatible memory.
    std::free(a);
    std::free(b);
    std::free(c);
}

TEST(MediaQueue, AlignedBuffersReuseTheRawAllocation) {
    TestQueue queue(16, 16, 32, 4);
    void* raw = nullptr;
    // Two pointers describe one buffer: the return value is the aligned start for pixels, while
    // raw is the allocation itself. Only raw may be recycled or freed.
    void* pixels = queue.AcquireAlignedBuffer(&raw);
    ASSERT_NE(pixels, nullptr);
    EXPECT_TRUE(Aligned16(pixels));
    // The whole buffer is writable from the aligned start.
    std::vector<unsigned char> pattern(queue.GetBufferSize(), 0xAB);
    std::memcpy(pixels, pattern.data(), pattern.size());
    queue.RecycleBuffer(raw);
    void* again = nullptr;
    EXPECT_EQ(queue.AcquireAlignedBuffer(&again), pixels);
    EXPECT_EQ(again, raw);
    // With nowhere to store the raw pointer the caller could never free the buffer, so the answer
    // must be null.
    EXPECT_EQ(queue.AcquireAlignedBuffer(nullptr), nullptr);
    std::free(again);
}

TEST(MediaQueue, FreeSpareBuffersEmptiesTheRing) {
    TestQueue queue(8, 4);
    void* a = queue.AcquireBuffer();
    void* b = queue.AcquireBuffer();
    queue.RecycleBuffer(a);
    queue.RecycleBuffer(b);
    queue.RecycleBuffer(std::malloc(8));
    EXPECT_EQ(queue.GetSpareCount(), 3u);
    queue.FreeSpareBuffers();
    EXPECT_EQ(queue.GetSpareCount(), 0u);
    queue.RecycleBuffer(std::malloc(8)); // the ring works after emptying; freed by the destructor
    EXPECT_EQ(queue.GetSpareCount(), 1u);
}

TEST(MediaQueue, PictureSizesRoundUpToSixteen) {
    struct Case {
        std::uint32_t width, height, bits;
        std::uint32_t width16, height16;
        std::uint64_t bytes;
    };
    // Both sides round up to multiples of 16 and the depth to whole bytes: 17x1 at 24 bits becomes
    // 32x16x3 = 1536 bytes, 1 bit takes one byte a pixel and 12 bits take two.
    const Case cases[] = {
        {17, 1, 24, 32, 16, 32 * 16 * 3},        {16, 16, 32, 16, 16, 16 * 16 * 4}, {0, 0, 32, 0, 0, 0},
        {640, 360, 32, 640, 368, 640 * 368 * 4}, {33, 7, 1, 48, 16, 48 * 16},       {8, 8, 12, 16, 16, 16 * 16 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        TestQueue queue(c.width, c.height, c.bits, 2);
        EXPECT_EQ(queue.GetWidth(), c.width16);
        EXPECT_EQ(queue.GetHeight(), c.height16);
        EXPECT_EQ(queue.GetBufferSize(), c.bytes);
    }
    TestQueue plain(100, 3);
    EXPECT_EQ(plain.GetWidth(), 0u);
    EXPECT_EQ(plain.GetBufferSize(), 100u);
}

TEST(MediaQueue, SizeTooLargeToRepresentAllocatesNothing) {
    // Each side rounds up to 2^32, so the pixel count alone is 2^64 and no longer fits 64 bits.
    // UINT64_MAX marks such a size, and both acquire calls must then fail.
    TestQueue queue(0xFFFFFFFFu, 0xFFFFFFFFu, 32, 2);
    EXPECT_EQ(queue.GetBufferSize(), UINT64_MAX);
    // Starts as a non-null value so that the check below proves the failing call cleared it.
    void* raw = reinterpret_cast<void*>(1);
    EXPECT_EQ(queue.AcquireAlignedBuffer(&raw), nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(queue.AcquireBuffer(), nullptr);
}

} // namespace
