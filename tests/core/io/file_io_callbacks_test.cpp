/*
 * Checks a read-only stream over a block of memory, both directly and through a table of file
 * callbacks. The stream is set up over the data first, then passed to the table's open call, whose
 * handle serves the later calls. Reads advance the position that seeks set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/io/file_io_callbacks.h"

namespace {

TEST(MemoryStream, InitRefusesNullData) {
    MemoryStream s;
    const unsigned char byte = 0;
    // Null data is refused even with size 0, while a valid pointer with size 0 makes an empty
    // stream.
    EXPECT_EQ(InitMemoryStream(&s, nullptr, 0), nullptr);
    EXPECT_EQ(InitMemoryStream(nullptr, &byte, 1), nullptr);
    EXPECT_EQ(InitMemoryStream(&s, &byte, 0), &s);
    EXPECT_EQ(s.position, 0u);
}

TEST(MemoryStream, ReadThroughTheTable) {
    const unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MemoryStream s;
    InitMemoryStream(&s, data, sizeof data);
    FileIoCallbacks io{};
    EXPECT_FALSE(GetMemoryReadCallbacks(nullptr));
    ASSERT_TRUE(GetMemoryReadCallbacks(&io));
    // The stream's address travels in the file name parameter and comes back unchanged as the
    // handle.
    void* h = io.Open(reinterpret_cast<const char16_t*>(&s), 0, 0, 0);
    ASSERT_EQ(h, &s);
    unsigned char out[16] = {};
    std::uint32_t done = 99;
    EXPECT_TRUE(io.Transfer(h, out, 4, &done, nullptr));
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(out[3], 3);
    // Four of ten bytes are gone, so a request for 16 yields the last 6 and still succeeds.
    EXPECT_TRUE(io.Transfer(h, out, 16, &done, nullptr));
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(out[0], 4);
    EXPECT_TRUE(io.Transfer(h, out, 16, &done, nullptr)); // at the end: 0 bytes, still true
    EXPECT_EQ(done, 0u);
    std::uint64_t size = 0;
    EXPECT_TRUE(io.SizeOrFlush(h, &size));
    EXPECT_EQ(size, 10u);
    EXPECT_FALSE(io.SizeOrFlush(h, nullptr));
    EXPECT_TRUE(io.Close(h));
    EXPECT_FALSE(io.Close(nullptr));
}

TEST(MemoryStream, SeekClampsToTheStream) {
    const unsigned char data[10] = {};
    MemoryStream s;
    InitMemoryStream(&s, data, sizeof data);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::uint64_t start;
        std::int64_t offset;
        std::uint32_t origin;
        std::int64_t expected;
    } cases[] = {
        {0, 3, 0, 3}, {0, -1, 2, 9},  {5, 100, 1, 10},  {5, -100, 1, 0},
        {5, 2, 1, 7}, {0, 11, 0, 10}, {3, kMax, 1, 10}, {3, kMin, 2, 0},
    };
    // Origin 0 counts from the start, 1 from the position, 2 from the end: offset -1 from the end
    // of 10 gives 9. With position 3 and offset kMax a plain sum would overflow; the result must
    // be 10.
    for (const Case& c : cases) {
        s.position = c.start;
        std::int64_t pos = -7;
        EXPECT_TRUE(MemoryStreamSeek(&s, c.offset, &pos, c.origin));
        EXPECT_EQ(pos, c.expected) << c.start << " " << c.offset << " " << c.origin;
        EXPECT_EQ(s.position, static_cast<std::uint64_t>(c.expected));
    }
    // Origin 3 does not exist. The new position may be left out, as the next call shows.
    EXPECT_FALSE(MemoryStreamSeek(&s, 0, nullptr, 3));
    EXPECT_TRUE(MemoryStreamSeek(&s, 1, nullptr, 0));
}

} // namespace
