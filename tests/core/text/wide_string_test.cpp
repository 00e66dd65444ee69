/*
 * Checks the UTF-16 text helpers with fixed inputs, comparing both the return value and what lands
 * in the caller's buffer. Output sizes count the terminating zero, so a buffer of 4 units holds at
 * most 3 characters. Tokenizers return the position where the next call continues, or null once
 * the text is used up, which lets the tests chain calls. The helpers differ in how they treat
 * blanks, signs and text that does not fit, and the tests pin down those differences. No state
 * passes from one test to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/text/wide_string.h"

namespace {

using Str = std::u16string;

TEST(WideString, ExtractTokenAndNonEmptyToken) {
    char16_t out[16];
    // The returned pointer stands just past the delimiter. Two commas in a row therefore enclose
    // an empty token, and the last token returns null because no delimiter follows it.
    const char16_t* rest = ExtractToken(u"a,,b", u",", out, 16);
    EXPECT_EQ(Str(out), u"a");
    rest = ExtractToken(rest, u",", out, 16);
    EXPECT_EQ(Str(out), u"");
    rest = ExtractToken(rest, u",", out, 16);
    EXPECT_EQ(Str(out), u"b");
    EXPECT_EQ(rest, nullptr);

    // This variant passes over the empty field, so the second call already gives "b".
    rest = ExtractNonEmptyToken(u"a,,b", u",", out, 16);
    EXPECT_EQ(Str(out), u"a");
    rest = ExtractNonEmptyToken(rest, u",", out, 16);
    EXPECT_EQ(Str(out), u"b");
    EXPECT_EQ(rest, nullptr);

    EXPECT_EQ(ExtractToken(u"", u",", out, 16), nullptr);
    EXPECT_EQ(Str(out), u"");
    // With no delimiter to look for, the whole text is one token.
    EXPECT_EQ(ExtractToken(u"x,y", u"", out, 16), nullptr);
    EXPECT_EQ(Str(out), u"x,y");
    EXPECT_EQ(ExtractNonEmptyToken(u",,,", u",", out, 16), nullptr);
    EXPECT_EQ(Str(out), u"");
}

TEST(WideString, TokensAreCutToTheOutputButConsumedWhole) {
    char16_t out[4];
    const char16_t* text = u"abcdefg]rest";
    const char16_t* rest = ExtractToken(text, u"]", out, 4);
    EXPECT_EQ(Str(out), u"abc");
    // Seven letters and the bracket are consumed although only three letters fit, so the next call
    // does not start in the middle of a token.
    EXPECT_EQ(rest, text + 8);
    // A line of 1024 characters into a 256-character buffer.
    const Str line(1024, u'x');
    char16_t token[256];
    EXPECT_EQ(ExtractWord(line.c_str(), token, 256), nullptr);
    EXPECT_EQ(Str(token), Str(255, u'x'));
}

TEST(WideString, WordsListItemsAndBlanks) {
    char16_t out[16];
    EXPECT_EQ(ExtractWord(u"  word", out, 16), nullptr);
    EXPECT_EQ(Str(out), u"word");
    const char16_t* rest = ExtractWord(u"one two", out, 16);
    EXPECT_EQ(Str(out), u"one");
    EXPECT_EQ(Str(rest), u"two");
    // CR is not a delimiter of either.
    rest = ExtractWord(u"a\rb c", out, 16);
    EXPECT_EQ(Str(out), u"a\rb");
    // The comma ends the first item and the space after it stays. That space is itself a delimiter
    // for the next call, which therefore gives an empty item, whereas ExtractWord skips leading
    // spaces.
    rest = ExtractListItem(u"1, 2\t3", out, 16);
    EXPECT_EQ(Str(out), u"1");
    EXPECT_EQ(Str(rest), u" 2\t3");
    rest = ExtractListItem(rest, out, 16);
    EXPECT_EQ(Str(out), u"");

    const char16_t* text = u" \t\r\nx ";
    EXPECT_EQ(SkipBlanks(text), text + 4);
    // Text that holds nothing but blanks gives null, not a pointer to its terminator, so a caller
    // must test the result before reading it.
    EXPECT_EQ(SkipBlanks(u" \t\r\n"), nullptr);
    EXPECT_EQ(SkipBlanks(u""), nullptr);
}

TEST(WideString, FindSubstring) {
    const char16_t* text = u"abcabc";
    EXPECT_EQ(FindSubstring(text, u"ca"), text + 2);
    EXPECT_EQ(FindSubstring(text, u"abcabcd"), nullptr);
    // An empty search text counts as not found, unlike strstr, which would return the start of the
    // text.
    EXPECT_EQ(FindSubstring(text, u""), nullptr);
    EXPECT_EQ(FindSubstring(u"", u"a"), nullptr);
}

TEST(WideString, IntegerParsing) {
    // Signs may stand before and after the prefix and each minus flips the result: "-0x-10" flips
    // twice and gives 16. Blanks after a sign or prefix are skipped. Overflow wraps: 4294967297 is
    // 2^32 + 1, which leaves 1.
    const struct {
        const char16_t* text;
        std::int32_t value;
    } cases[] = {
        {u" 0x1F", 31},
        {u"-0x10", -16},
        {u"0x-10", -16},
        {u"-0x-10", 16},
        {u"12abc", 12},
        {u"abc", 0},
        {u"--5", 5},
        {u"- 5", -5},
        {u"+-5", -5},
        {u"\t 42", 42},
        {u"0X ff", 255},
        {u"4294967297", 1},
        {u"-2147483648", INT32_MIN},
        {u"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseInt32(c.text), c.value)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(ParseInt64(u"0x7fffffffffffffff"), INT64_MAX);
    EXPECT_EQ(ParseInt64(u"-9223372036854775808"), INT64_MIN);
    // This is 2^64 + 1, and only the low 64 bits are kept.
    EXPECT_EQ(ParseInt64(u"0x10000000000000001"), 1);
    // The single-base readers take one sign and no prefix.
    EXPECT_EQ(ParseInt32Decimal(u" -12x"), -12);
    // The second minus is not a digit, so reading ends before any digit and gives 0. ParseInt32
    // reads the same text as 5.
    EXPECT_EQ(ParseInt32Decimal(u"--5"), 0);
    EXPECT_EQ(ParseInt32Decimal(u"0x10"), 0);
    EXPECT_EQ(ParseInt32Decimal(u"０"), 0);
    EXPECT_EQ(ParseInt32Hex(u" -ff"), -255);
    EXPECT_EQ(ParseInt32Hex(u"0x10"), 0);
    EXPECT_EQ(ParseInt64Decimal(u"9223372036854775807"), INT64_MAX);
    // Sixteen F digits set all 64 bits, which is -1 as a signed value.
    EXPECT_EQ(ParseInt64Hex(u"FFFFFFFFFFFFFFFF"), -1);
}

TEST(WideString, ParseDouble) {
    EXPECT_DOUBLE_EQ(ParseDouble(u"  -1.25e2"), -125.0);
    // Only spaces are skipped before a double. A tab ends the reading at once, unlike in
    // ParseInt32.
    EXPECT_EQ(ParseDouble(u"\t5"), 0.0);
    // D marks an exponent just as E does, so this is 3.5 times 10^-1, and the x ends the number.
    EXPECT_DOUBLE_EQ(ParseDouble(u"3.5D-1x"), 0.35);
    EXPECT_DOUBLE_EQ(ParseDouble(u"+.5"), 0.5);
    EXPECT_DOUBLE_EQ(ParseDouble(u"2e"), 2.0);
    EXPECT_DOUBLE_EQ(ParseDouble(u"7E+2"), 700.0);
    EXPECT_EQ(ParseDouble(u"abc"), 0.0);
}

// A number is a number however many digits it is written with: a fraction of
// more digits than a double's range, or a zero with a large exponent, reads as
// its value, not as NaN.
TEST(WideString, ParseDoubleOfLongOrLargeFormsStaysANumber) {
    // The digits are worth about 1/9. Their scale, 10^400, lies beyond a double's limit of about
    // 1.8e308, so dividing a plain digit sum by it would be infinity over infinity.
    const std::u16string longFraction = u"0." + std::u16string(400, u'1');
    EXPECT_NEAR(ParseDouble(longFraction.c_str()), 1.0 / 9.0, 1e-12);
    const std::u16string longZeros = u"2." + std::u16string(400, u'0');
    EXPECT_DOUBLE_EQ(ParseDouble(longZeros.c_str()), 2.0);
    // Zero times an overflowed power of ten would be NaN, so a zero mantissa needs care of its
    // own.
    EXPECT_EQ(ParseDouble(u"0e400"), 0.0);
    EXPECT_EQ(ParseDouble(u"-0.0E999"), 0.0);
    EXPECT_TRUE(std::isinf(ParseDouble(u"1e400")));
    EXPECT_EQ(ParseDouble(u"1e-400"), 0.0);
}

TEST(WideString, IntegerFormatting) {
    char16_t out[32];
    // Text that does not fit keeps its leading characters: 12345 in 3 units is "12", -5 in 2 units
    // is only the sign, and one unit holds just the terminator.
    const struct {
        std::int64_t value;
        std::size_t size;
        const char16_t* text;
    } cases[] = {
        {0, 32, u"0"},     {-42, 32, u"-42"}, {INT32_MIN, 32, u"-2147483648"},
        {12345, 3, u"12"}, {-5, 2, u"-"},     {7, 1, u""},
    };
    for (const auto& c : cases) {
        Int32ToText(static_cast<std::int32_t>(c.value), out, c.size);
        EXPECT_EQ(Str(out), c.text) << c.value << " size " << c.size;
    }
    // The magnitude of INT64_MIN does not fit in an int64, so simply negating the value before
    // taking its digits would overflow.
    Int64ToText(INT64_MIN, out, 32);
    EXPECT_EQ(Str(out), u"-9223372036854775808");
    EXPECT_EQ(IntToFullWidthText(-7, out, 32), 1);
    EXPECT_EQ(Str(out), u"－７");
    IntToFullWidthText(0, out, 32);
    EXPECT_EQ(Str(out), u"０");
    IntToFullWidthText(1234, out, 4);
    EXPECT_EQ(Str(out), u"１２３");
    // Six significant digits are written and trailing zeros are kept, in the manner of the printf
    // format %#g.
    DoubleToText(1.0, out, 32);
    EXPECT_EQ(Str(out), u"1.00000");
    DoubleToText(1.5e-7, out, 32);
    EXPECT_EQ(Str(out), u"1.50000e-07");
}

TEST(WideString, HexTexts) {
    // The 0xAA fill makes a byte that was not written tell itself apart from one written as zero.
    std::uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(HexTextToBytes(u"01fFz9", bytes, 4), 3);
    EXPECT_EQ(bytes[0], 0x01);
    EXPECT_EQ(bytes[1], 0xFF);
    EXPECT_EQ(bytes[2], 0x09); // z counts as 0
    std::memset(bytes, 0xAA, 4);
    EXPECT_EQ(HexTextToBytes(u"123", bytes, 4), 1);
    EXPECT_EQ(bytes[1], 0x30); // the lone digit, not counted
    std::memset(bytes, 0xAA, 4);
    EXPECT_EQ(HexTextToBytes(u"0102030405", bytes, 2), 2);
    // Five pairs were given for two bytes of room, and the byte after them must keep its fill.
    EXPECT_EQ(bytes[2], 0xAA);
    EXPECT_EQ(HexTextToBytes(u"01", bytes, 0), 0);

    const std::uint8_t data[3] = {0x01, 0xAB, 0xFF};
    char16_t out[8];
    // Three bytes need 7 units. With 6, the third byte is dropped whole, since half a pair would
    // read as another value.
    BytesToHexText(data, 3, out, 6);
    EXPECT_EQ(Str(out), u"01ab");
    BytesToHexText(data, 3, out, 7);
    EXPECT_EQ(Str(out), u"01abff");
    BytesToHexText(data, 0, out, 8);
    EXPECT_EQ(Str(out), u"");
}

TEST(WideString, GuidTexts) {
    const GUID g{0x01234567u, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    char16_t out[37];
    EXPECT_EQ(GuidToText(out, &g), 1);
    EXPECT_EQ(Str(out), u"01234567-89ab-cdef-0123-456789abcdef");
    GUID back{};
    EXPECT_EQ(TextToGuid(&back, out), 1);
    // Comparing raw memory works because the fields of a GUID, 4 + 2 + 2 + 8 bytes, leave no
    // padding.
    EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
    EXPECT_EQ(TextToGuid(&back, u"01234567-89AB-CDEF-0123-456789ABCDEF"), 1);
    EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);

    GUID untouched{1, 2, 3, {4}};
    const GUID before = untouched;
    // Each text breaks the form in one way, such as a wrong length, braces, a missing hyphen or a
    // non-hex letter. The target must stay as it was, so fields may not be stored before the whole
    // text is accepted.
    for (const char16_t* bad : {u"01234567-89ab-cdef-0123-456789abcdef-", u"01234567-89ab-cdef-0123-456789abcde",
                                u"{01234567-89ab-cdef-0123-456789abcdef}", u"01234567-89ab-cdef-0123 456789abcdef",
                                u"0123456g-89ab-cdef-0123-456789abcdef", u""}) {
        EXPECT_EQ(TextToGuid(&untouched, bad), 0);
        EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
    }
    EXPECT_EQ(GuidToText(nullptr, &g), 0);
    EXPECT_EQ(TextToGuid(nullptr, out), 0);
    EXPECT_EQ(TextToGuid(&back, nullptr), 0);
}

TEST(WideString, LineBreakSets) {
    for (char16_t c : Str(u"ェ。♪-),.?>]}ンんー々ヾ－")) {
        EXPECT_TRUE(IsLineStartForbidden(&c)) << static_cast<int>(c);
        EXPECT_FALSE(IsLineEndForbidden(&c)) << static_cast<int>(c);
    }
    for (char16_t c : Str(u"（「([{<【＜")) {
        EXPECT_TRUE(IsLineEndForbidden(&c)) << static_cast<int>(c);
        EXPECT_FALSE(IsLineStartForbidden(&c)) << static_cast<int>(c);
    }
    // Membership goes by the exact unit: ASCII ')' and '.' may not start a line, but their
    // full-width forms are in neither set.
    for (char16_t c : Str(u"）．！!aあ")) {
        EXPECT_FALSE(IsLineStartForbidden(&c)) << static_cast<int>(c);
        EXPECT_FALSE(IsLineEndForbidden(&c)) << static_cast<int>(c);
    }
    // A set kept as terminated text must not count its own terminator as a member.
    const char16_t zero = 0;
    EXPECT_FALSE(IsLineStartForbidden(&zero));
    // Whole units: no ideograph shares a forbidden ASCII character's low byte.
    int ideographs = 0;
    for (char32_t u = 0x4E00; u <= 0x9FFF; ++u) {
        const auto c = static_cast<char16_t>(u);
        ideographs += IsLineStartForbidden(&c) || IsLineEndForbidden(&c) ? 1 : 0;
    }
    EXPECT_EQ(ideographs, 0);
    // A byte set compares low bytes only: U+0129 has the low byte of ')'.
    const char16_t c = 0x0129;
    EXPECT_TRUE(IsCharInSet(&c, ")", 1));
    EXPECT_FALSE(IsCharInSet(&c, u")", 2));
}

TEST(WideString, LengthsAndBoundedCopy) {
    EXPECT_EQ(WideStringLength(u"abc"), 3u);
    EXPECT_EQ(WideStringByteLength(u"abc"), 6u);
    EXPECT_EQ(WideStringLength(u""), 0u);
    char16_t out[4];
    EXPECT_EQ(CopyWideStringBounded(out, u"abcdef", 4), out);
    EXPECT_EQ(Str(out), u"abc");
    CopyWideStringBounded(out, u"ab", 4);
    EXPECT_EQ(Str(out), u"ab");
    CopyWideStringBounded(out, u"ab", 1);
    EXPECT_EQ(Str(out), u"");
}

TEST(WideString, AnsiConversions) {
    char narrow[16];
    // In the Japanese code page あ takes two bytes, 82 A0, and half-width ｱ takes one, B1, so three
    // characters become four bytes.
    EXPECT_EQ(WideToAnsi(narrow, u"aあｱ", 16), narrow);
    EXPECT_STREQ(narrow, "a\x82\xa0\xb1");
    // Exactly fits with the terminator; one byte less fails.
    EXPECT_NE(WideToAnsi(narrow, u"aあ", 4), nullptr);
    // A failed conversion leaves an empty string, not a cut one, which could end in half a
    // character.
    EXPECT_EQ(WideToAnsi(narrow, u"aあ", 3), nullptr);
    EXPECT_STREQ(narrow, "");
    // A character without a counterpart becomes '?' and is no failure. The emoji is two surrogate
    // units but gives a single mark.
    EXPECT_NE(WideToAnsi(narrow, u"x\U0001F600\u00E9", 16), nullptr);
    EXPECT_STREQ(narrow, "x??");

    char16_t wide[8];
    EXPECT_EQ(AnsiToWide(wide, "a\x82\xa0\xb1", 8), wide);
    EXPECT_EQ(Str(wide), u"aあｱ");
    EXPECT_EQ(AnsiToWide(wide, "abc", 3), nullptr);
    EXPECT_EQ(Str(wide), u"");
    EXPECT_NE(AnsiToWide(wide, "abc", 4), nullptr);
    // A lead byte cut short by the terminator, and a pair with no character.
    EXPECT_NE(AnsiToWide(wide, "a\x82", 8), nullptr);
    EXPECT_EQ(Str(wide), u"a\u30FB");
    // Only the lead byte is replaced. The second byte is read again on its own as '@', so no
    // ordinary character is swallowed.
    EXPECT_NE(AnsiToWide(wide, "\x85\x40z", 8), nullptr);
    EXPECT_EQ(Str(wide), u"\u30FB@z");
    EXPECT_EQ(AnsiToWide(wide, "a", 0), nullptr);
}

TEST(WideString, ReplaceAll) {
    char16_t buf[16] = u"aaa";
    // Matches are taken from the left and do not overlap: the first two letters become b and the
    // third stays.
    EXPECT_EQ(ReplaceAll(buf, 16, u"aa", u"b"), buf);
    EXPECT_EQ(Str(buf), u"ba");

    char16_t grow[16] = u"a-b-c";
    // The replacement contains the search text, so replaced text must not be searched again, or
    // the work would never end.
    EXPECT_EQ(ReplaceAll(grow, 16, u"-", u"<->"), grow);
    EXPECT_EQ(Str(grow), u"a<->b<->c");

    char16_t same[8] = u"abc";
    EXPECT_EQ(ReplaceAll(same, 8, u"", u"x"), nullptr);
    EXPECT_EQ(ReplaceAll(same, 8, u"zz", u"x"), nullptr);
    EXPECT_EQ(Str(same), u"abc");
    char16_t empty[4] = u"";
    EXPECT_EQ(ReplaceAll(empty, 4, u"a", u"b"), nullptr);

    // The result with its terminator needs 7 units.
    char16_t tight[7] = u"abab";
    EXPECT_EQ(ReplaceAll(tight, 7, u"b", u"cc"), tight);
    EXPECT_EQ(Str(tight), u"accacc");
    char16_t small[6] = u"abab";
    // Null here means the result did not fit, and the text is lost. When nothing matches the
    // result is also null but the text stays, so only the buffer tells the two apart.
    EXPECT_EQ(ReplaceAll(small, 6, u"b", u"cc"), nullptr);
    EXPECT_EQ(Str(small), u"");
}

} // namespace
