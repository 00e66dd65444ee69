/*
 * Pins the conversions between Shift_JIS, EUC-JP, UTF-8 and UTF-16, from byte order marks and
 * single characters up to ConvertTextEncoding, which picks a route by source and target. The
 * converters return a length without the terminator. Malformed input often just ends the
 * conversion, so a short count can mean that the text was only partly converted. On a buffer that
 * is too small, some return -1 and others cut the text, and the tests fix which does what. Tests
 * on the Encoding fixture set the Japanese locale first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/text/encoding.h"

namespace {

using Bytes = std::string;

class Encoding : public ::testing::Test {
protected:
    // The EUC-JP tests use plain TEST instead, as they are meant to pass without this locale.
    void SetUp() override { SetJapaneseLocale(); }
};

TEST(ByteOrderMark, Detection) {
    const struct {
        Bytes data;
        TextEncoding encoding;
        std::uint32_t skip;
    } cases[] = {
        {"\xEF\xBB\xBF\x41", TEXT_ENCODING_UTF8, 3},
        {"\xEF\xBB\xBF", TEXT_ENCODING_UTF8, 3},
        {"\xFF\xFE", TEXT_ENCODING_UTF16LE, 2},
        {"\xFE\xFF\x00\x41", TEXT_ENCODING_UTF16BE, 2},
        {"\xEF\xBB", TEXT_ENCODING_SHIFT_JIS, 0},
        {"\xFF", TEXT_ENCODING_SHIFT_JIS, 0},
        {"", TEXT_ENCODING_SHIFT_JIS, 0},
        {"ab", TEXT_ENCODING_SHIFT_JIS, 0},
    };
    for (const auto& c : cases) {
        // No mark is 99 bytes long, so an output that was not written is noticed.
        std::uint32_t skip = 99;
        // An incomplete mark counts as none: the answer is then Shift_JIS with nothing to skip.
        EXPECT_EQ(DetectByteOrderMark(c.data.data(), static_cast<std::uint32_t>(c.data.size()), &skip), c.encoding)
            << c.data.size();
        EXPECT_EQ(skip, c.skip);
    }
    // Null arguments give DEFAULT instead of the Shift_JIS fallback, and the skip count is left as
    // it was.
    std::uint32_t skip = 99;
    EXPECT_EQ(DetectByteOrderMark(nullptr, 3, &skip), TEXT_ENCODING_DEFAULT);
    EXPECT_EQ(skip, 99u);
    EXPECT_EQ(DetectByteOrderMark("\xFF\xFE", 2, nullptr), TEXT_ENCODING_DEFAULT);
}

TEST(ByteOrderMark, Marks) {
    const struct {
        TextEncoding encoding;
        Bytes mark;
    } cases[] = {
        {TEXT_ENCODING_DEFAULT, "\xFF\xFE"},  {TEXT_ENCODING_UTF16LE, "\xFF\xFE"}, {TEXT_ENCODING_UTF16BE, "\xFE\xFF"},
        {TEXT_ENCODING_UTF8, "\xEF\xBB\xBF"}, {TEXT_ENCODING_SHIFT_JIS, ""},       {TEXT_ENCODING_ASCII, ""},
        {TEXT_ENCODING_EUC_JP, ""},           {static_cast<TextEncoding>(9), ""},
    };
    for (const auto& c : cases) {
        std::uint32_t length = 99;
        // DEFAULT shares the UTF-16LE mark. Encodings without a mark, and the unknown value 9,
        // give a null pointer and length 0.
        const std::uint8_t* mark = GetByteOrderMark(c.encoding, &length);
        ASSERT_EQ(length, c.mark.size());
        if (c.mark.empty())
            EXPECT_EQ(mark, nullptr);
        else
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(mark), length), c.mark);
    }
}

TEST(Utf8, DecodeChar) {
    // A used count of 0 means that no character could be read. Overlong and out-of-range forms
    // still report their full length with a unit of 0, so a caller can step over them.
    const struct {
        Bytes bytes;
        int used;
        char16_t first, second;
    } cases[] = {
        {"A", 1, u'A', 0},
        {"\xC3\xA9", 2, 0xE9, 0},
        {"\xC0\x80", 0, 0, 0},     // C0 is never a lead byte
        {"\xE0\x80\x80", 3, 0, 0}, // overlong
        {"\xE3\x81\x82", 3, u'あ', 0},
        {"\xED\xA0\x80", 3, 0xD800, 0}, // a surrogate passes through
        {"\xF0\x9F\x98\x80", 4, 0xD83D, 0xDE00},
        {"\xF4\x90\x80\x80", 4, 0, 0}, // beyond U+10FFFF
        {"\xF0\x80\x80\x80", 4, 0, 0}, // overlong
        {"\x80", 0, 0, 0},
        {"\xF8\x88\x80\x80\x80", 0, 0, 0},
        {"\xE3\x81", 0, 0, 0},    // cut short by the terminator
        {"\xC3\x29", 2, 0xE9, 0}, // the continuation's form is not checked
    };
    for (const auto& c : cases) {
        char16_t out[2] = {0xFFFF, 0xFFFF};
        // In the last row the second byte is only masked: C3 29 gives (0x03 << 6) | 0x29 = 0xE9,
        // the same as C3 A9.
        EXPECT_EQ(DecodeUtf8Char(out, c.bytes.c_str()), c.used) << c.bytes;
        EXPECT_EQ(out[0], c.first) << c.bytes;
        // Only four-byte forms produce a second unit. U+1F600 less 0x10000 is 0xF600; its upper
        // ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (c.used == 4) {
            EXPECT_EQ(out[1], c.second) << c.bytes;
        }
    }
    // Counts bytes, not characters: 1 + 3 + 4.
    EXPECT_EQ(Utf8Length("a\xE3\x81\x82\xF0\x9F\x98\x80"), 8);
    EXPECT_EQ(Utf8Length(""), 0);
    EXPECT_EQ(Utf8Length("a\x80"), -1);
    EXPECT_EQ(Utf8Length("a\xE3\x81"), 3); // never past the terminator
}

TEST(Utf8, ToUtf16Limits) {
    char16_t out[8];
    const char* three = "a\xE3\x81\x82z";
    // The size counts units and includes the terminator, so three characters need 4.
    EXPECT_EQ(Utf8ToUtf16(out, three, 4), 3);
    EXPECT_EQ(std::u16string(out), u"aあz");
    // One unit fewer cuts the text, and the result is the shorter count, not -1.
    EXPECT_EQ(Utf8ToUtf16(out, three, 3), 2);
    EXPECT_EQ(std::u16string(out), u"aあ");
    // A surrogate pair is not split. After "ab", size 4 leaves one unit beside the terminator, so
    // the call gives -1 but keeps the text before the pair.
    EXPECT_EQ(Utf8ToUtf16(out, "ab\xF0\x9F\x98\x80", 4), -1);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(Utf8ToUtf16(out, "ab\xF0\x9F\x98\x80", 5), 4);
    EXPECT_EQ(std::u16string(out), u"ab\U0001F600");
    // The literal is split because "\x80cd" would be read as one long hex escape.
    EXPECT_EQ(Utf8ToUtf16(out,
                          "ab\x80"
                          "cd",
                          8),
              2);
    EXPECT_EQ(std::u16string(out), u"ab");
    EXPECT_EQ(Utf8ToUtf16(out, "", 8), 0);
    EXPECT_EQ(out[0], 0);
    out[0] = u'z';
    // With size 0 there is no room even for a terminator, so the buffer stays untouched.
    EXPECT_EQ(Utf8ToUtf16(out, "a", 0), -1);
    EXPECT_EQ(out[0], u'z');
    EXPECT_EQ(Utf8ToUtf16BE(out, "a\xE3\x81\x82", 8), 2);
    // 'a' is 0x0061; with its bytes swapped it reads as 0x6100.
    EXPECT_EQ(out[0], 0x6100);
    EXPECT_EQ(out[1], 0x4230);
    // An out-of-range 4-byte form counts two units.
    EXPECT_EQ(Utf8ToUtf16(out, "\xF4\x90\x80\x80", 8), 2);
}

TEST(Utf8, FromUtf16) {
    char out[16];
    // One, two, three and four bytes: 10 in all.
    EXPECT_EQ(Utf16ToUtf8(out, u"a\u00E9あ\U0001F600", 16), 10);
    EXPECT_STREQ(out, "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
    const char16_t loneLow[] = {0xDC00, u'a', 0};
    // A surrogate without its partner ends the conversion. The result counts the bytes before it,
    // here none and below one.
    EXPECT_EQ(Utf16ToUtf8(out, loneLow, 16), 0);
    EXPECT_STREQ(out, "");
    const char16_t loneHigh[] = {u'a', 0xD800, u'b', 0};
    EXPECT_EQ(Utf16ToUtf8(out, loneHigh, 16), 1);
    const char16_t highAtEnd[] = {u'a', 0xD800, 0};
    EXPECT_EQ(Utf16ToUtf8(out, highAtEnd, 16), 1);
    // The limit is size - 2: size 5 leaves room for 3 bytes.
    EXPECT_EQ(Utf16ToUtf8(out, u"aあ", 5), -1);
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(Utf16ToUtf8(out, u"abc", 5), 3);
    EXPECT_EQ(Utf16ToUtf8(out, u"aあ", 6), 4);
    // A size of 1 leaves no room for text under this limit, so even one letter fails.
    EXPECT_EQ(Utf16ToUtf8(out, u"a", 1), -1);
    const char16_t big[] = {0x6100, 0x4230, 0};
    EXPECT_EQ(Utf16BEToUtf8(out, big, 16), 4);
    EXPECT_STREQ(out, "a\xE3\x81\x82");

    char16_t swapped[4];
    EXPECT_EQ(SwapUtf16Bytes(swapped, u"a\u1234", 4), 2);
    EXPECT_EQ(swapped[0], 0x6100);
    EXPECT_EQ(swapped[1], 0x3412);
    // Size 4 holds three units and the terminator; the rest is cut without an error.
    EXPECT_EQ(SwapUtf16Bytes(swapped, u"abcd", 4), 3);
}

TEST(EucJp, ArithmeticAgainstKnownValues) {
    const struct {
        Bytes sjis, euc;
    } cases[] = {
        {"\x82\xA0", "\xA4\xA2"}, {"\x81\x40", "\xA1\xA1"}, {"\xB1", "\x8E\xB1"},
        {"\x9F\x40", "\xDD\xA1"}, {"\x88\x9F", "\xB0\xA1"}, {"\x8A\xBF\x8E\x9A", "\xB4\xC1\xBB\xFA"},
        {"\xEA\xA4", "\xF4\xA6"}, {"a\\~", "a\\~"},
    };
    char out[16];
    for (const auto& c : cases) {
        // Each row is run both ways. The first character is row 4, cell 2 of the JIS table, and
        // EUC-JP adds 0xA0 to each: A4 A2. Half-width katakana grows from one byte to two, with 8E
        // in front.
        EXPECT_EQ(ShiftJisToEucJp(out, c.sjis.c_str(), 16), static_cast<int>(c.euc.size())) << c.sjis;
        EXPECT_EQ(Bytes(out), c.euc);
        EXPECT_EQ(EucJpToShiftJis(out, c.euc.c_str(), 16), static_cast<int>(c.sjis.size())) << c.sjis;
        EXPECT_EQ(Bytes(out), c.sjis);
    }
    // A lead byte cut short by the terminator stops the conversion.
    EXPECT_EQ(ShiftJisToEucJp(out, "a\x82", 16), 1);
    EXPECT_EQ(EucJpToShiftJis(out, "a\xA4", 16), 1);
    EXPECT_EQ(EucJpToShiftJis(out, "a\x8E", 16), 1);
    // A pair does not fit the last byte.
    EXPECT_EQ(ShiftJisToEucJp(out, "a\x82\xA0", 3), -1);
    EXPECT_STREQ(out, "a");
}

TEST(EucJp, EveryJisPairRoundTrips) {
    char euc[4], back[4];
    // Each lead byte covers two JIS rows: 31 up to 0x9F and 16 from 0xE0 to 0xEF make 47, or 94
    // rows, which is all that EUC-JP can hold.
    for (unsigned s1 = 0x81; s1 <= 0xEF; ++s1) {
        if (s1 == 0xA0)
            s1 = 0xE0;
        // 0x7F is not a trail byte, which leaves 188 values, two rows of 94 cells.
        for (unsigned s2 = 0x40; s2 <= 0xFC; ++s2) {
            if (s2 == 0x7F)
                continue;
            const char sjis[3] = {static_cast<char>(s1), static_cast<char>(s2), 0};
            ASSERT_EQ(ShiftJisToEucJp(euc, sjis, 4), 2);
            // Both bytes must lie above the ASCII range, even where the Shift_JIS trail byte is an
            // ASCII character such as 0x5C.
            ASSERT_GE(static_cast<unsigned char>(euc[0]), 0xA1u);
            ASSERT_GE(static_cast<unsigned char>(euc[1]), 0xA1u);
            ASSERT_EQ(EucJpToShiftJis(back, euc, 4), 2);
            ASSERT_EQ(Bytes(back), Bytes(sjis)) << std::hex << s1 << " " << s2;
        }
    }
}

TEST_F(Encoding, ShiftJisAndUtf8) {
    char out[16];
    // 1 + 3 + 3 + 1 bytes: the half-width katakana also takes three, and 0x5C stays a backslash.
    EXPECT_EQ(ShiftJisToUtf8(out, "a\x82\xA0\xB1\x5C", 16), 8);
    EXPECT_STREQ(out, "a\xE3\x81\x82\xEF\xBD\xB1\\");
    EXPECT_EQ(ShiftJisToUtf8(out, "a\x85\x40z", 16), 1); // unassigned pair
    EXPECT_EQ(ShiftJisToUtf8(out, "a\x82", 16), 1);      // cut short
    EXPECT_EQ(ShiftJisToUtf8(out, "a\x82\xA0", 4), -1);  // 3 bytes do not fit

    EXPECT_EQ(Utf8ToShiftJis(out, "a\xE3\x81\x82\xEF\xBD\xB1", 16), 4);
    EXPECT_STREQ(out, "a\x82\xA0\xB1");
    // A character without a code ends the conversion: the count covers only the "a", and the "z"
    // is not reached.
    EXPECT_EQ(Utf8ToShiftJis(out, "a\xF0\x9F\x98\x80z", 16), 1);
    EXPECT_EQ(Utf8ToShiftJis(out, "a\xC2\xA5z", 16), 1); // the yen sign has no code
    EXPECT_EQ(Utf8ToShiftJis(out, "a\x80z", 16), 1);
    // An overlong form is written as a 0 byte and counted.
    EXPECT_EQ(Utf8ToShiftJis(out, "a\xE0\x80\x80z", 16), 3);
    // Compared by count, since a C string comparison would stop at the embedded 0.
    EXPECT_EQ(Bytes(out, 3), Bytes("a\0z", 3));
}

TEST_F(Encoding, LocaleConversions) {
    char16_t wide[8];
    EXPECT_EQ(MultiByteToWideLocale(wide, "a\x82\xA0\xB1", 8), 3);
    EXPECT_EQ(std::u16string(wide), u"aあｱ");
    // A null destination only counts; the size of 0 is then no limit.
    EXPECT_EQ(MultiByteToWideLocale(nullptr, "a\x82\xA0\xB1", 0), 3);
    EXPECT_EQ(MultiByteToWideLocale(wide, "abcdef", 4), 3);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(MultiByteToWideLocale(wide, "ab\x82", 8), 2);

    char narrow[8];
    EXPECT_EQ(WideToMultiByteLocale(narrow, u"aあ", 8), 3);
    EXPECT_STREQ(narrow, "a\x82\xA0");
    // Utf8ToShiftJis returns 1 for this same text. Here a character without a code gives -1,
    // though the part before it is still written.
    EXPECT_EQ(WideToMultiByteLocale(narrow, u"a\u00A5", 8), -1);
    EXPECT_STREQ(narrow, "a");
    // A pair that no longer fits is left out whole.
    EXPECT_EQ(WideToMultiByteLocale(narrow, u"abあ", 4), 2);
    EXPECT_STREQ(narrow, "ab");

    EXPECT_EQ(ShiftJisToUtf16BE(wide, "a\x82\xA0", 8), 2);
    EXPECT_EQ(wide[0], 0x6100);
    EXPECT_EQ(wide[1], 0x4230);
    EXPECT_EQ(wide[2], 0);
    const char16_t big[] = {0x6100, 0x4230, 0};
    EXPECT_EQ(Utf16BEToShiftJis(narrow, big, 8), 3);
    EXPECT_STREQ(narrow, "a\x82\xA0");
}

TEST_F(Encoding, ConvertTextEncodingTable) {
    char out[32];
    // Views the same buffer as UTF-16, so one size in bytes serves every call below.
    char16_t* wide = reinterpret_cast<char16_t*>(out);
    // EUC-JP has no route to UTF-8 or UTF-16; nothing is written.
    out[0] = 'z';
    // The marker set above must still be there after all five refused calls.
    EXPECT_EQ(ConvertTextEncoding(out, "\xA4\xA2", 32, TEXT_ENCODING_UTF8, TEXT_ENCODING_EUC_JP), -1);
    EXPECT_EQ(ConvertTextEncoding(out, "\xA4\xA2", 32, TEXT_ENCODING_UTF16LE, TEXT_ENCODING_EUC_JP), -1);
    EXPECT_EQ(ConvertTextEncoding(out, u"a", 32, TEXT_ENCODING_EUC_JP, TEXT_ENCODING_UTF16LE), -1);
    EXPECT_EQ(ConvertTextEncoding(out, "a", 32, TEXT_ENCODING_UTF8, static_cast<TextEncoding>(7)), -1);
    EXPECT_EQ(ConvertTextEncoding(out, "a", 32, static_cast<TextEncoding>(-1), TEXT_ENCODING_UTF8), -1);
    EXPECT_EQ(out[0], 'z');

    // UTF-16LE to ASCII writes UTF-8.
    EXPECT_EQ(ConvertTextEncoding(out, u"aあ", 32, TEXT_ENCODING_ASCII, TEXT_ENCODING_UTF16LE), 4);
    EXPECT_STREQ(out, "a\xE3\x81\x82");
    // Target 0 is UTF-16LE; the size is in bytes and halved.
    EXPECT_EQ(ConvertTextEncoding(out, "a\xE3\x81\x82", 32, TEXT_ENCODING_DEFAULT, TEXT_ENCODING_UTF8), 2);
    EXPECT_EQ(std::u16string(wide), u"aあ");
    // 8 bytes are 4 units: three letters and the terminator.
    EXPECT_EQ(ConvertTextEncoding(out, "abcdef", 8, TEXT_ENCODING_UTF16LE, TEXT_ENCODING_ASCII), 3);
    // Source 0 is UTF-16LE too, and the UTF-16 copies count bytes.
    EXPECT_EQ(ConvertTextEncoding(out, u"abc", 32, TEXT_ENCODING_UTF16LE, TEXT_ENCODING_DEFAULT), 6);
    EXPECT_EQ(std::u16string(wide), u"abc");
    // Between the two byte orders the result counts units again, although the plain copy above
    // counted bytes.
    EXPECT_EQ(ConvertTextEncoding(out, u"ab", 32, TEXT_ENCODING_UTF16BE, TEXT_ENCODING_UTF16LE), 2);
    EXPECT_EQ(wide[0], 0x6100);

    // Byte copies: at most size - 1 bytes; UTF-8 copies answer with Utf8Length.
    EXPECT_EQ(ConvertTextEncoding(out, "\x82\xA0xyz", 4, TEXT_ENCODING_ASCII, TEXT_ENCODING_SHIFT_JIS), 3);
    EXPECT_EQ(Bytes(out), "\x82\xA0x");
    // Here -1 does not mean that nothing was written: the copy is complete and only the length
    // count fails on the stray byte.
    EXPECT_EQ(ConvertTextEncoding(out, "a\x80", 32, TEXT_ENCODING_UTF8, TEXT_ENCODING_UTF8), -1);
    EXPECT_EQ(Bytes(out), "a\x80");
    EXPECT_EQ(ConvertTextEncoding(out, "abc", 32, TEXT_ENCODING_SHIFT_JIS, TEXT_ENCODING_ASCII), 3);

    EXPECT_EQ(ConvertTextEncoding(out, "\x82\xA0", 32, TEXT_ENCODING_EUC_JP, TEXT_ENCODING_SHIFT_JIS), 2);
    EXPECT_EQ(Bytes(out), "\xA4\xA2");
    EXPECT_EQ(ConvertTextEncoding(out, "\xA4\xA2", 32, TEXT_ENCODING_SHIFT_JIS, TEXT_ENCODING_EUC_JP), 2);
    EXPECT_EQ(Bytes(out), "\x82\xA0");
    EXPECT_EQ(ConvertTextEncoding(out, "\x82\xA0", 32, TEXT_ENCODING_UTF16LE, TEXT_ENCODING_SHIFT_JIS), 1);
    EXPECT_EQ(wide[0], u'あ');
    EXPECT_EQ(ConvertTextEncoding(out, "\x82\xA0", 32, TEXT_ENCODING_UTF8, TEXT_ENCODING_SHIFT_JIS), 3);
    EXPECT_EQ(ConvertTextEncoding(out, "\xE3\x81\x82", 32, TEXT_ENCODING_SHIFT_JIS, TEXT_ENCODING_UTF8), 2);
    EXPECT_EQ(ConvertTextEncoding(out, u"あ", 32, TEXT_ENCODING_SHIFT_JIS, TEXT_ENCODING_UTF16LE), 2);
    // 0x4230 is U+3042 with its bytes swapped.
    const char16_t big[] = {0x4230, 0};
    EXPECT_EQ(ConvertTextEncoding(out, big, 32, TEXT_ENCODING_SHIFT_JIS, TEXT_ENCODING_UTF16BE), 2);
    EXPECT_EQ(ConvertTextEncoding(out, big, 32, TEXT_ENCODING_UTF8, TEXT_ENCODING_UTF16BE), 3);
    EXPECT_EQ(ConvertTextEncoding(out, big, 32, TEXT_ENCODING_UTF16LE, TEXT_ENCODING_UTF16BE), 1);
    EXPECT_EQ(wide[0], u'あ');
    EXPECT_EQ(ConvertTextEncoding(nullptr, "a", 32, TEXT_ENCODING_UTF8, TEXT_ENCODING_UTF8), -1);
}

} // namespace
