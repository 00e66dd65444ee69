/*
 * Checks the code page 932 codec in both directions against a table of what Python decodes. The
 * table is read once for the suite into a shared map from code to UTF-16 unit. The decoding test
 * walks that map; the encoding test turns it round and walks the units from 1 up. In the map, 0
 * under a nonzero code means that the code does not decode. The last two tests need no table and
 * fix single characters and invalid input.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "platform/text/cp932.h"

namespace {

using platform::text::DecodeCp932Char;
using platform::text::EncodeCp932Char;

// What Python's cp932 codec decodes every code to (see the generator script
// next to the table).
class Cp932Table : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::ifstream in(CP932_TABLE_PATH, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 256 single bytes, then 60 lead bytes (31 from 0x81 to 0x9F, 29 from 0xE0 to 0xFC) with
        // 189 trail bytes each, two file bytes per entry. The check must come first, as unit()
        // does not test its index.
        ASSERT_EQ(bytes.size(), 2u * (256 + 60 * 189)) << CP932_TABLE_PATH;
        auto unit = [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); };
        // The index runs on through both loops, so they must visit the codes in the order of the
        // file.
        std::size_t i = 0;
        for (unsigned b = 0; b < 256; ++b, ++i)
            expected[b] = unit(i);
        // Bytes 0xA0 to 0xDF are not lead bytes, so the loop jumps over them.
        for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
            if (lead == 0xA0)
                lead = 0xE0;
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail, ++i)
                expected[(lead << 8) | trail] = unit(i);
        }
    }
    static std::map<unsigned, char16_t> expected;
};

std::map<unsigned, char16_t> Cp932Table::expected;

TEST_F(Cp932Table, DecodesEveryCodeAsPythonDoes) {
    int mismatches = 0;
    for (const auto& [code, want] : expected) {
        unsigned char in[2];
        std::size_t n = 1;
        if (code < 0x100) {
            in[0] = static_cast<unsigned char>(code);
        } else {
            in[0] = static_cast<unsigned char>(code >> 8);
            in[1] = static_cast<unsigned char>(code & 0xFF);
            n = 2;
        }
        char16_t got = 0xFFFF;
        const int used = DecodeCp932Char(in, n, &got);
        // A lead byte alone is half a code. If the table gives it a character, the result is not
        // compared.
        const bool lead = code < 0x100 && platform::text::IsCp932LeadByte(static_cast<unsigned char>(code));
        if (want == 0 && code != 0) {
            // Counting goes on after the tenth mismatch, but only the first nine are printed; the
            // final check shows the total.
            if (used != 0 && ++mismatches < 10)
                ADD_FAILURE() << std::hex << "code " << code << " should not decode, got " << int(got);
        } else if (!lead && (used != static_cast<int>(n) || got != want)) {
            if (++mismatches < 10)
                ADD_FAILURE() << std::hex << "code " << code << " want " << int(want) << " got " << int(got);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(Cp932Table, EncodesEveryCharacterBackToACodeOfIt) {
    std::map<char16_t, std::vector<unsigned>> codes;
    for (const auto& [code, u] : expected)
        if (u != 0)
            codes[u].push_back(code);
    int mismatches = 0;
    // Starts at 1 because 0 marks the holes in the table. Surrogate halves are included and must
    // encode to nothing.
    for (unsigned u = 1; u < 0x10000; ++u) {
        unsigned char out[2] = {0, 0};
        const int n = EncodeCp932Char(static_cast<char16_t>(u), out);
        const auto it = codes.find(static_cast<char16_t>(u));
        if (it == codes.end()) {
            if (n != 0 && ++mismatches < 10)
                ADD_FAILURE() << std::hex << "U+" << u << " has no code but encoded";
            continue;
        }
        // Joined lead byte first, like the map's keys. A failed encode gives 0, which is in no
        // list because entries with unit 0 were left out, so it counts as a mismatch.
        const unsigned got = n == 1 ? out[0] : n == 2 ? (out[0] << 8) | out[1] : 0;
        bool known = false;
        for (unsigned c : it->second)
            known = known || c == got;
        // A character with one code gets that code; one with several (NEC and
        // IBM copies) gets one of them.
        if (!known && ++mismatches < 10)
            ADD_FAILURE() << std::hex << "U+" << u << " encoded to " << got;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Cp932, NamedCharacters) {
    const struct {
        std::vector<unsigned char> bytes;
        char16_t unit;
    } cases[] = {
        {{0x5C}, u'\\'},       {{0x7E}, u'~'},       {{0xB1}, u'ｱ'},       {{0xDF}, u'ﾟ'},        {{0x82, 0xA0}, u'あ'},
        {{0x81, 0x40}, u'　'}, {{0x87, 0x40}, u'①'}, {{0xFA, 0x40}, u'ⅰ'}, {{0xED, 0x40}, u'纊'}, {{0x81, 0x5F}, u'＼'},
        {{0x81, 0x60}, u'～'}, {{0x80}, u'\u0080'},  {{0xA0}, u'\uF8F0'},
    };
    for (const auto& c : cases) {
        char16_t got = 0;
        // The result is the number of bytes consumed, so each sequence must be used up whole.
        EXPECT_EQ(DecodeCp932Char(c.bytes.data(), c.bytes.size(), &got), static_cast<int>(c.bytes.size()));
        EXPECT_EQ(got, c.unit);
    }
    // Windows writes the IBM copies of the IBM extension characters.
    unsigned char out[2];
    // The table test accepts any code of this character; only this check fixes which one is
    // chosen.
    ASSERT_EQ(EncodeCp932Char(u'ⅰ', out), 2);
    EXPECT_EQ(out[0], 0xFA);
    EXPECT_EQ(out[1], 0x40);
    // No one-way best-fit forms: the yen sign and the overline have no code.
    EXPECT_EQ(EncodeCp932Char(u'\u00A5', out), 0);
    EXPECT_EQ(EncodeCp932Char(u'\u203E', out), 0);
    EXPECT_EQ(EncodeCp932Char(0xD800, out), 0);
}

TEST(Cp932, CutAndInvalidSequences) {
    char16_t u = 0;
    const unsigned char lead[2] = {0x82, 0xA0};
    EXPECT_EQ(DecodeCp932Char(lead, 1, &u), 0); // second byte not available
    EXPECT_EQ(DecodeCp932Char(lead, 0, &u), 0);
    // 0x20 is below 0x40, the lowest trail byte.
    const unsigned char badTrail[2] = {0x82, 0x20};
    EXPECT_EQ(DecodeCp932Char(badTrail, 2, &u), 0);
    // Both bytes are in range here, but the pair has no character.
    const unsigned char unassigned[2] = {0x85, 0x40};
    EXPECT_EQ(DecodeCp932Char(unassigned, 2, &u), 0);
    const unsigned char nul[1] = {0};
    // A zero byte is an ordinary character of length 1. Only the return value tells it from a
    // failure.
    EXPECT_EQ(DecodeCp932Char(nul, 1, &u), 1);
    EXPECT_EQ(u, 0);
}

} // namespace
