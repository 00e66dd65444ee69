/*
 * Checks row conversion between numbered pixel formats in three ways: against a fixture file of
 * stored results, by comparing the plain converters with the vector ones on random rows, and on a
 * few pixels worked out by hand. The conversion calls take no argument that picks an
 * implementation. They use whichever set was last selected through SelectRowConvertersFor, which
 * is state shared by the whole test program. Tests that change the selection therefore call
 * SelectRowConverters afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/surface/image.h"
#include "image/surface/pixel_convert.h"

namespace {

// Takes two digits per byte, so "0F10" gives {0x0F, 0x10}. A last unpaired digit is dropped, and a
// single-character field yields an empty vector.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The key matters only when keyed is set, and expected stays empty when refused is set.
struct Case {
    bool keyed;
    std::uint32_t source, dest, key, count;
    std::vector<std::uint8_t> input;
    bool refused;
    std::vector<std::uint8_t> expected;
};

// A file that cannot be opened gives an empty list rather than an error, so the caller has to
// check the number of cases.
std::vector<Case> LoadCases() {
    std::ifstream in(IMAGE_FIXTURE_DIR "/convert_cases.txt");
    std::vector<Case> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string kind, input, result;
        Case c{};
        fields >> kind >> c.source >> c.dest;
        c.keyed = kind == "image";
        // Only "image" lines carry a key field. It is hexadecimal, and the stream must go back to
        // decimal before count is read.
        if (c.keyed)
            fields >> std::hex >> c.key >> std::dec;
        fields >> c.count >> input >> result;
        c.input = FromHex(input);
        c.refused = result == "refused";
        if (!c.refused)
            c.expected = FromHex(result);
        cases.push_back(std::move(c));
    }
    return cases;
}

// The parameter picks the converter set, true for the vector one. TearDown undoes the choice so
// that later tests do not inherit it.
class ConvertTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { SelectRowConvertersFor(GetParam()); }
    void TearDown() override { SelectRowConverters(); }
};

TEST_P(ConvertTest, EveryPairMatchesTheOracle) {
    const std::vector<Case> cases = LoadCases();
    // This makes 3042 cases, so a missing or shortened fixture stops the test here.
    ASSERT_EQ(cases.size(), 13u * 13u * 9u * 2u);
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.keyed ? "image " : "pixel ") << c.source << " -> " << c.dest << " count " << c.count);
        // One byte of offset puts the rows off their natural alignment.
        std::vector<std::uint8_t> src(c.input.size() + 1);
        std::copy(c.input.begin(), c.input.end(), src.begin() + 1);
        // Four bytes per pixel is the widest output. The eight extra bytes leave one guard byte in
        // front and at least seven behind.
        std::vector<std::uint8_t> dst(c.count * 4 + 8, 0xCD);
        const std::int32_t result =
            c.keyed ? ConvertImageRow(dst.data() + 1, c.dest, src.data() + 1, c.source, c.key, c.count)
                    : ConvertPixelRow(dst.data() + 1, c.dest, src.data() + 1, c.source, c.count);
        if (c.refused) {
            EXPECT_EQ(result, 0);
            // A refusal must leave the whole destination untouched, not just return 0.
            EXPECT_EQ(dst, std::vector<std::uint8_t>(c.count * 4 + 8, 0xCD));
            continue;
        }
        ++served;
        ASSERT_EQ(result, 1);
        EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 1, dst.begin() + 1 + c.expected.size()), c.expected);
        EXPECT_EQ(dst[0], 0xCD);
        // The first byte after the expected output catches a converter that writes past the row's
        // end.
        EXPECT_EQ(dst[1 + c.expected.size()], 0xCD);
    }
    // 450 of the 3042 cases must convert, so a fixture that marks too many as refused fails too.
    EXPECT_EQ(served, (25 + 25) * 9);
}

INSTANTIATE_TEST_SUITE_P(Slots, ConvertTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Sse2" : "Plain"; });

TEST(ConvertSlotsTest, VectorAndPlainSlotsGiveTheSameBytesOnLongRows) {
    std::mt19937 rng(7);
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{1, 1}, {2, 2}, {3, 3}, {6, 6}, {8, 8},
                                                             {8, 9}, {9, 8}, {9, 9}, {6, 9}, {8, 6}};
    for (auto [from, to] : pairs) {
        for (std::uint32_t count : {3u, 27u, 28u, 29u, 64u, 301u}) {
            // The destination starts at 0 to 3 and the source at 0, 3, 6 or 9, so the two rows are
            // mostly misaligned relative to each other.
            for (int offset = 0; offset < 4; ++offset) {
                std::vector<std::uint8_t> src(count * 4 + 16);
                for (auto& b : src)
                    b = static_cast<std::uint8_t>(rng());
                // Both buffers start as zeros and are compared whole, so a stray write outside the
                // row by just one of the sets shows up, unless it writes a zero.
                std::vector<std::uint8_t> plain(count * 4 + 16, 0), vector(count * 4 + 16, 0);
                SelectRowConvertersFor(false);
                ASSERT_EQ(ConvertPixelRow(plain.data() + offset, to, src.data() + (offset * 3) % 16, from, count), 1);
                SelectRowConvertersFor(true);
                ASSERT_EQ(ConvertPixelRow(vector.data() + offset, to, src.data() + (offset * 3) % 16, from, count), 1);
                EXPECT_EQ(plain, vector) << from << " -> " << to << " count " << count << " offset " << offset;
            }
        }
    }
    SelectRowConverters();
}

TEST(ConvertKnownTest, KnownPixels) {
    struct Row {
        std::uint32_t from, to, in, out;
    };
    // Narrowing drops low bits: 0x0821 holds 1 in each channel and becomes 0xF000. Widening shifts
    // without repeating bits: the nibbles of 0x8421 become 0x80402010, and a full five-bit red
    // becomes 0xF8, not 0xFF.
    const Row rows[] = {
        {3, 5, 0xFFFF, 0xFFFF},     {3, 5, 0x0821, 0xF000},         {5, 3, 0x0F00, 0xF000},
        {5, 3, 0x000F, 0x001E},     {8, 9, 0x00123456, 0xFF123456}, {9, 8, 0x12345678, 0x12345678},
        {3, 9, 0xF800, 0xFFF80000}, {5, 9, 0x8421, 0x80402010},
    };
    for (const Row& r : rows) {
        std::uint8_t in[4] = {static_cast<std::uint8_t>(r.in), static_cast<std::uint8_t>(r.in >> 8),
                              static_cast<std::uint8_t>(r.in >> 16), static_cast<std::uint8_t>(r.in >> 24)};
        // Zeroed so that the unused upper bytes of a 16-bit result read as 0 in the comparison
        // below.
        std::uint8_t out[4] = {};
        ASSERT_EQ(ConvertPixelRow(out, r.to, in, r.from, 1), 1);
        const std::uint32_t v = out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24;
        EXPECT_EQ(v, r.out) << r.from << " -> " << r.to;
    }
    // R5G6B5 into A8R8G8B8 keyed on opaque green: green pixels keep colour, lose alpha.
    const std::uint8_t row[4] = {0xE0, 0x07, 0xE1, 0x07};
    std::uint32_t out[2] = {};
    ASSERT_EQ(ConvertImageRow(out, 9, row, 3, 0xFF00FF00, 2), 1);
    // Full six-bit green widens to 63 << 2 = 0xFC, yet it still matches the key's 0xFF. The second
    // pixel has blue 1, which widens to 8, so it misses the key and stays opaque.
    EXPECT_EQ(out[0], 0x0000FC00u);
    EXPECT_EQ(out[1], 0xFF00FC08u);
}

} // namespace
