/*
 * Checks the printf-style Format functions, wide and narrow, by comparing finished strings with
 * expected ones. Integer lengths and pointers follow Windows rules, and strings are formatted by
 * the type of the argument, not by the letter. An argument that is missing or does not suit its
 * conversion leaves a marker in the text. FormatTo writes into a caller's buffer and cuts the text
 * to fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/text/format.h"

namespace {

// Used for failure messages only: a unit outside ASCII becomes '#', so two different texts can
// look alike there.
std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '#';
    return out;
}

struct Case {
    std::u16string got;
    std::u16string want;
};

// A failure is reported at the line of this loop and not at the table, so the row number is needed
// to find the case.
void ExpectAll(const std::initializer_list<Case>& cases) {
    int row = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.want) << "row " << row << ": " << Narrow(c.got) << " vs " << Narrow(c.want);
        ++row;
    }
}

TEST(Format, IntegersWithWindowsLengths) {
    // Negative as a signed value, so a widening to 64 bits would show up as extra leading f digits
    // in the %08lx row.
    const std::int32_t hr = static_cast<std::int32_t>(0x80004005u);
    // In the short forms the value is cut first: 70000 - 65536 = 4464, and 200 - 256 = -56. A
    // negative width taken from an argument aligns to the left, so -3 prints "3  ".
    ExpectAll({
        {Format(u"%d|%i", 42, -42), u"42|-42"},
        {Format(u"[%5d][%-5d][%05d]", 42, 42, -42), u"[   42][42   ][-0042]"},
        {Format(u"[%+d][% d][%+d]", 5, 5, -5), u"[+5][ 5][-5]"},
        {Format(u"[%.3d][%8.3d][%.0d]", 7, -7, 0), u"[007][    -007][]"},
        {Format(u"%u", -1), u"4294967295"},
        {Format(u"%x %X %#x %#X %#x", 255, 255, 255, 255, 0), u"ff FF 0xff 0XFF 0"},
        {Format(u"%o %#o %#o", 8, 8, 0), u"10 010 0"},
        // l is 32 bits as on Windows, even for a 64-bit Linux long.
        {Format(u"%08lx,%08lx", hr, 0x1234L), u"80004005,00001234"},
        {Format(u"%ld", 0x100000001L), u"1"},
        {Format(u"%08llx", std::uint64_t{0xABCDEF}), u"00abcdef"},
        {Format(u"%016llx", std::uint64_t{0x0123456789ABCDEFull}), u"0123456789abcdef"},
        {Format(u"%lld", std::int64_t{-9223372036854775807LL - 1}), u"-9223372036854775808"},
        {Format(u"%I64d %I64u", std::int64_t{-5}, std::uint64_t{18446744073709551615ull}), u"-5 18446744073709551615"},
        {Format(u"%I32d", -3), u"-3"},
        {Format(u"%llu", -1), u"18446744073709551615"},    // sign-extended, as the argument's value
        {Format(u"%d", std::int64_t{0x1FFFFFFFF}), u"-1"}, // cut to 32 bits
        {Format(u"%hd %hu %hhd %hhx", 70000, -1, 200, 0x1FF), u"4464 65535 -56 ff"},
        {Format(u"%d %d", true, 'A'), u"1 65"},
        {Format(u"%-6x|", 0xab), u"ab    |"},
        {Format(u"%*d|%-*d|%*d", 4, 1, 3, 2, -3, 3), u"   1|2  |3  "},
        {Format(u"%.*d", 4, 9), u"0009"},
    });
}

TEST(Format, StringsAndCharacters) {
    const std::u16string wide = u"wide";
    const std::string narrow = "narrow";
    // Typed null pointers, so that each one is still formatted as a string.
    const char16_t* nullWide = nullptr;
    const char* nullNarrow = nullptr;
    // Narrow text is decoded as code page 932: 82 A0 is one character and B1 another. The view
    // ends after 3 units although its text goes on.
    ExpectAll({
        {Format(u"%s code[0x%08lx,0x%08lx]", u"fail", 0x8F000101u, 2), u"fail code[0x8f000101,0x00000002]"},
        {Format(u"%s|%S|%hs|%ls", wide, "n", narrow, u"w"), u"wide|n|narrow|w"},
        // Each string is formatted by its own type whatever the letter says.
        {Format(u"%s|%S", "narrow", u"wide"), u"narrow|wide"},
        {Format(u"[%6s][%-6s][%.2s][%6.2s]", u"abc", u"abc", u"abc", u"abc"), u"[   abc][abc   ][ab][    ab]"},
        {Format(u"%s %S", nullWide, nullNarrow), u"(null) (null)"},
        {Format(u"%S", "\x82\xa0\xb1"), u"あｱ"},
        {Format(u"%s", std::u16string_view(u"abcdef", 3)), u"abc"},
        {Format(u"%c%c%c", u'あ', 'x', 0x41), u"あxA"},
        {Format(u"[%3c][%-3c]", u'a', u'b'), u"[  a][b  ]"},
        {Format(u"100%%"), u"100%"},
        {Format(u"あ%sい", u"う"), u"あうい"},
    });
    // A precision bounds the read: the array has no terminator.
    const char16_t unterminated[3] = {u'x', u'y', u'z'};
    EXPECT_EQ(Format(u"%.3s", static_cast<const char16_t*>(unterminated)), u"xyz");
}

TEST(Format, FloatingPoint) {
    // 9.25 lies exactly between two results with one decimal and comes out as 9.2, the even digit.
    // In [%08.2f] the sign counts towards the width of 8.
    ExpectAll({
        {Format(u"%f %.2f %e %E", 1.5, 3.14159, 12345.678, 0.00012), u"1.500000 3.14 1.234568e+04 1.200000E-04"},
        {Format(u"%g %g %g %G", 100000.0, 1000000.0, 0.0001, 1e-5), u"100000 1e+06 0.0001 1E-05"},
        {Format(u"%#g %#g", 1.0, 123456789.0), u"1.00000 1.23457e+08"},
        {Format(u"[%8.3f][%-8.1f][%+.1f][%08.2f]", 2.5, 2.5, 2.5, -2.5), u"[   2.500][2.5     ][+2.5][-0002.50]"},
        {Format(u"%f", 2.5f), u"2.500000"},
        {Format(u"%*.*f", 6, 1, 9.25), u"   9.2"},
    });
}

TEST(Format, PointersAsOnWindows64) {
    const void* p = reinterpret_cast<const void*>(std::uintptr_t{0xABCDEF12});
    // A null of a pointer type and a bare nullptr must both print sixteen zeros.
    int* nullInt = nullptr;
    ExpectAll({
        {Format(u"%p", p), u"00000000ABCDEF12"},
        {Format(u"%p", nullInt), u"0000000000000000"},
        {Format(u"%p", nullptr), u"0000000000000000"},
        {Format(u"[%18p]", p), u"[  00000000ABCDEF12]"},
    });
}

TEST(Format, MarkersInsteadOfUndefinedBehaviour) {
    // A width given as * uses up an argument, so "%*d" with only 5 has no value left. An
    // unsupported letter uses none, so the %d after %y still gets the 7. Surplus arguments are
    // ignored.
    ExpectAll({
        {Format(u"%d", u"text"), u"%!d(mismatch)"},
        {Format(u"%s", 5), u"%!s(mismatch)"},
        {Format(u"%f", 5), u"%!f(mismatch)"},
        {Format(u"%x", 1.0), u"%!x(mismatch)"},
        {Format(u"%c", u"x"), u"%!c(mismatch)"},
        {Format(u"%p", 2.0), u"%!p(mismatch)"},
        {Format(u"%*d", u"w", 1), u"%!d(mismatch)"},
        {Format(u"a %d b %s"), u"a %!d(missing) b %!s(missing)"},
        {Format(u"%d %d", 1), u"1 %!d(missing)"},
        {Format(u"%*d", 5), u"%!d(missing)"},
        {Format(u"x%n", 1), u"x%!n(unsupported)"},
        {Format(u"%y|%d", 7), u"%!y(unsupported)|7"},
        {Format(u"end%"), u"end%!(unsupported)"},
        {Format(u"%d", 1, 2, 3), u"1"},
    });
    // A hostile width is bounded instead of exhausting memory.
    EXPECT_LE(Format(u"%999999999d", 1).size(), 70000u);
    EXPECT_EQ(Format(static_cast<const char16_t*>(nullptr), 1), u"");
}

TEST(Format, NarrowTwin) {
    // Wide arguments are encoded as code page 932 in the narrow form.
    EXPECT_EQ(Format("%s=%S %d", "key", u"あ", 3), "key=\x82\xa0 3");
    EXPECT_EQ(Format("%hs|%ls|%c|%c", "a", u"b", 'c', u'ｱ'), "a|b|c|\xb1");
    // A wide character without a code page 932 form.
    EXPECT_EQ(Format("%S", u"a\U0001F600b\u00A5"), "a?b?");
    // The precision counts bytes of output: one for the letter and two for the pair.
    EXPECT_EQ(Format("%.3S", u"aあb"), "a\x82\xa0");
    EXPECT_EQ(Format("%.2S", u"aあb"), "a"); // never half a character
    EXPECT_EQ(Format("%08llx %p", std::uint64_t{0xFF}, nullptr), "000000ff 0000000000000000");
}

TEST(Format, BoundedBuffer) {
    char16_t buf[6];
    // Returns the length of the whole text, 6 for "12-abc", although the buffer holds only five
    // units and the terminator. A result not below the size therefore means that the text was cut.
    EXPECT_EQ(FormatTo(buf, 6, u"%d-%s", 12, u"abc"), 6u);
    EXPECT_EQ(std::u16string(buf), u"12-ab");
    EXPECT_EQ(FormatTo(buf, 6, u"%d", 7), 1u);
    EXPECT_EQ(std::u16string(buf), u"7");
    buf[0] = u'z';
    // With size 0 nothing is written, not even a terminator; with size 1 only the terminator is.
    EXPECT_EQ(FormatTo(buf, 0, u"abc"), 3u);
    EXPECT_EQ(buf[0], u'z');
    EXPECT_EQ(FormatTo(buf, 1, u"abc"), 3u);
    EXPECT_EQ(buf[0], 0);
    char nb[4];
    EXPECT_EQ(FormatTo(nb, sizeof nb, "%s", "hello"), 5u);
    EXPECT_EQ(std::string(nb), "hel");
}

} // namespace
