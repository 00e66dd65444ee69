// The pack layout: records, the zero record, blobs after the 384-byte
// directory, and entries that do not fit refused.

#include <gtest/gtest.h>

#include "tools/shader_asm/pack_layout.h"

namespace {

using shader_asm::PackEntry;

// Reads a little-endian word; at + 3 must lie inside b. The top byte is widened to unsigned before
// the shift, because as a promoted int a value from 0x80 up would reach the sign bit.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Two code words make a blob of 8 bytes and three one of 12, so the blobs begin at 384 and 392 and
// the pack ends at 404.
TEST(PackLayout, RecordsThenBlobs) {
    const std::vector<PackEntry> entries = {
        {"a.bin", 33, shader_asm::kNoRegister, {0xFFFF0101, 0x0000FFFF}},
        {"fifteen_chars.b", 41, 9, {0xFFFF0200, 0x00000000, 0x0000FFFF}},
    };
    std::vector<unsigned char> pack;
    std::string error;
    ASSERT_TRUE(shader_asm::LayOutPack(entries, pack, error)) << error;
    ASSERT_EQ(pack.size(), 384u + 8 + 12);
    // One 32-byte record: the name padded to 16 bytes, the first code word at 16, the entry's
    // number at 20, the register at 22 (0xFFFF for kNoRegister), the blob's offset at 24 (0x180 is
    // 384) and its size at 28.
    const unsigned char first[32] = {'a',  '.',  'b',  'i',  'n', 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0,
                                     0x01, 0x01, 0xFF, 0xFF, 33,  0, 0xFF, 0xFF, 0x80, 0x01, 0, 0, 8, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(pack.begin(), pack.begin() + 32),
              std::vector<unsigned char>(first, first + 32));
    // Fifteen characters are the longest name: they fill bytes 32 to 46 and leave byte 47 for the
    // terminating zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&pack[32]), 15), "fifteen_chars.b");
    EXPECT_EQ(pack[47], 0);
    EXPECT_EQ(U32(pack, 48), 0xFFFF0200u);
    EXPECT_EQ(pack[52], 41);
    EXPECT_EQ(pack[54], 9);
    EXPECT_EQ(pack[55], 0);
    EXPECT_EQ(U32(pack, 56), 392u);
    EXPECT_EQ(U32(pack, 60), 12u);
    for (std::size_t i = 64; i < 384; ++i)
        ASSERT_EQ(pack[i], 0) << i;
    EXPECT_EQ(U32(pack, 384), 0xFFFF0101u);
    // The second blob's third word, at 392 + 8.
    EXPECT_EQ(U32(pack, 400), 0x0000FFFFu);
}

// The directory has room for 384 / 32 = 12 records and the last must stay zero, so twelve entries
// are one too many and eleven pass.
TEST(PackLayout, EntriesThatDoNotFit) {
    const std::vector<std::uint32_t> code = {0xFFFF0101, 0x0000FFFF};
    const struct {
        const char* name;
        std::vector<PackEntry> entries;
        const char* error;
    } cases[] = {
        {"twelve entries", std::vector<PackEntry>(12, PackEntry{"x.bin", 1, 0, code}),
         "too many entries for the pack directory"},
        {"empty name", {PackEntry{"", 1, 0, code}}, "entry name '' must have 1 to 15 characters"},
        {"sixteen characters",
         {PackEntry{"sixteen_chars.bi", 1, 0, code}},
         "entry name 'sixteen_chars.bi' must have 1 to 15 characters"},
        {"no code", {PackEntry{"x.bin", 1, 0, {}}}, "entry 'x.bin' has no code"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> pack;
        std::string error;
        EXPECT_FALSE(shader_asm::LayOutPack(c.entries, pack, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    std::vector<unsigned char> pack;
    std::string error;
    EXPECT_TRUE(shader_asm::LayOutPack(std::vector<PackEntry>(11, PackEntry{"x.bin", 1, 0, code}), pack, error))
        << "eleven records and the zero record fill the directory";
}

} // namespace
