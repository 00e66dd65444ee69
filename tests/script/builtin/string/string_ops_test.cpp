/*
 * Checks the text functions and character classes directly, with plain arguments and no script
 * process. Positions, lengths and comparisons are in UTF-16 code units, so one emoji counts as
 * two. The class numbers passed to TestCharClass and TestStringClass are the same bytes that the
 * string operations use, which ties these tables to the family test. Many cases come in pairs on
 * either side of a limit, so a range that moves by one shows up.
 */
#include "script/builtin/string/string_ops.h"

#include <string>

#include <gtest/gtest.h>

#include "core/text/char_class.h"

using namespace script_string;

namespace {
// The count of 4 keeps the embedded NUL, which a plain literal would cut off together with the c.
const std::u16string kNul(u"ab\0c", 4);
// "日本語" and U+1F600 as a surrogate pair.
const std::u16string kJapanese = u"日本語";
// Four units long: a, 0xD83D, 0xDE00, b.
const std::u16string kEmoji = u"a\U0001F600b";
} // namespace

TEST(StringOpsTest, CStringViewStopsAtNul) {
    EXPECT_EQ(CStringView(kNul).size(), 2u);
    EXPECT_EQ(CStringView(u"").size(), 0u);
    EXPECT_EQ(CStringView(kEmoji).size(), 4u);
}

TEST(StringOpsTest, FindCodeAndString) {
    // The end of the text counts as holding code 0, so the answer is the length. Any other code
    // that is absent gives -1.
    EXPECT_EQ(FindCode(u"abc", 0), 3);
    EXPECT_EQ(FindCode(u"abcb", u'b'), 1);
    EXPECT_EQ(FindLastCode(u"abcb", u'b'), 3);
    EXPECT_EQ(FindCode(u"abc", u'z'), -1);
    EXPECT_EQ(FindLastCode(u"abc", 0), 3);
    EXPECT_EQ(FindCode(u"", u'a'), -1);
    EXPECT_EQ(FindCode(kJapanese, u'語'), 2);
    EXPECT_EQ(FindCode(kEmoji, 0xDE00), 2); // the low surrogate
    // An empty search text matches at the start, even when the searched text is empty as well.
    EXPECT_EQ(FindString(u"abc", u""), 0);
    EXPECT_EQ(FindString(u"a", u"aa"), -1);
    EXPECT_EQ(FindString(u"xabab", u"ab"), 1);
    EXPECT_EQ(FindString(kJapanese, u"本語"), 1);
    EXPECT_EQ(FindString(u"", u""), 0);
}

TEST(StringOpsTest, CompareIsUnsignedUnitByUnit) {
    EXPECT_EQ(CompareStrings(u"abc", u"abc"), 0);
    // Results are exactly -1, 0 or 1, and a text that is the beginning of another sorts before it.
    EXPECT_EQ(CompareStrings(u"ab", u"abc"), -1);
    EXPECT_EQ(CompareStrings(u"abd", u"abc"), 1);
    EXPECT_EQ(CompareStrings(u"", u""), 0);
    EXPECT_EQ(CompareStrings(u"", u"a"), -1);
    // By code unit, not code point: a surrogate pair sorts below U+FF5E.
    EXPECT_EQ(CompareStrings(u"\U0001F600", u"～"), -1);
    // Read as a signed 16-bit number, 0xFFFF would be -1 and sort below a; unsigned it sorts
    // above.
    EXPECT_EQ(CompareStrings(u"\uFFFF", u"a"), 1);
    // The texts first differ at index 3, so a limit of 3 finds them equal and 4 does not.
    EXPECT_EQ(CompareStrings(u"abcx", u"abcy", 3), 0);
    EXPECT_EQ(CompareStrings(u"abcx", u"abcy", 4), -1);
    EXPECT_EQ(CompareStrings(u"a", u"b", 0), 0);
    // A limit beyond both lengths must not hide that one text is shorter.
    EXPECT_EQ(CompareStrings(u"ab", u"abc", UINT64_MAX), -1);
}

TEST(StringOpsTest, TokensWalkAndWrap) {
    // The position is both input and output: each call starts where the last one stopped, and -1
    // marks that the text is used up.
    std::int64_t p = 0;
    EXPECT_EQ(NextToken(u"a,,b", u",", p), u"a");
    EXPECT_EQ(p, 2);
    EXPECT_EQ(NextToken(u"a,,b", u",", p), u"");
    EXPECT_EQ(p, 3);
    EXPECT_EQ(NextToken(u"a,,b", u",", p), u"b");
    EXPECT_EQ(p, -1);
    EXPECT_EQ(NextToken(u"a,,b", u",", p), u"a");
    EXPECT_EQ(p, 2);
    // A position outside the text starts again at 0, just as -1 does.
    p = 99;
    EXPECT_EQ(NextToken(u"x;y", u";", p), u"x");
    p = 0;
    EXPECT_EQ(NextToken(u"", u",", p), u"");
    EXPECT_EQ(p, -1);
    p = 0;
    EXPECT_EQ(NextToken(u"日本、語", u"、", p), u"日本");
    EXPECT_EQ(p, 3);
    // Without delimiters nothing can end a token, so the whole text is returned at once.
    p = 0;
    EXPECT_EQ(NextToken(u"abc", u"", p), u"abc");
    EXPECT_EQ(p, -1);
}

TEST(StringOpsTest, Split) {
    using V = std::vector<std::u16string>;
    // Each delimiter closes one piece and opens another, so two commas give three pieces, empty
    // ones included.
    EXPECT_EQ(SplitTokens(u"a,b,", u","), (V{u"a", u"b", u""}));
    EXPECT_EQ(SplitTokens(u"", u","), (V{u""}));
    // The second argument is a set of single units, not one separator string: blank and comma each
    // split.
    EXPECT_EQ(SplitTokens(u"a b,c", u" ,"), (V{u"a", u"b", u"c"}));
    EXPECT_EQ(SplitTokens(u",,", u","), (V{u"", u"", u""}));
    EXPECT_EQ(SplitTokens(u"あ・い", u"・"), (V{u"あ", u"い"}));
    // The pieces are a, an empty one between the two halves, and b.
    EXPECT_EQ(SplitTokens(kEmoji, u"\U0001F600").size(), 3u); // each surrogate is a delimiter
}

TEST(StringOpsTest, SubStringRules) {
    // Each row holds the input, the expected text and the start and count the function says it
    // used. A negative start is counted from the end and held at 0, and one beyond the end becomes
    // the length. INT32_MIN and INT32_MAX check that this arithmetic does not overflow.
    struct {
        const char16_t* text;
        std::int32_t start, count;
        const char16_t* result;
        // The used count is not cut to what is left: start -2 with count 5 in "abcdef" reports 4
        // and 5 but returns two characters. A count of -1 reports the full length, even from start
        // 1.
        std::int32_t usedStart, usedCount;
    } cases[] = {
        {u"abcdef", -2, 5, u"ef", 4, 5}, {u"abcdef", 10, 1, u"", 6, 1},      {u"abcdef", -10, -1, u"abcdef", 0, 6},
        {u"abcdef", 1, 2, u"bc", 1, 2},  {u"abcdef", -6, 2, u"ab", 0, 2},    {u"abcdef", -5, 2, u"bc", 1, 2},
        {u"", 0, 3, u"", 0, 3},          {u"", -1, -1, u"", 0, 0},           {u"日本語", 1, -1, u"本語", 1, 3},
        {u"abc", 0, 0, u"", 0, 0},       {u"abc", INT32_MIN, 1, u"a", 0, 1}, {u"abc", 2, INT32_MAX, u"c", 2, INT32_MAX},
    };
    for (const auto& c : cases) {
        // No row expects -7, so an output that was never written is noticed.
        std::int32_t s = -7, n = -7;
        EXPECT_EQ(SubString(c.text, c.start, c.count, &s, &n), c.result) << c.start << "," << c.count;
        EXPECT_EQ(s, c.usedStart);
        EXPECT_EQ(n, c.usedCount);
    }
    // A surrogate pair is two units.
    EXPECT_EQ(SubString(kEmoji, 1, 2, nullptr, nullptr), u"\U0001F600");
}

TEST(StringOpsTest, Replace) {
    EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
    // An empty search text leaves the input unchanged instead of matching between characters.
    EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
    EXPECT_EQ(ReplaceAll(u"", u"a", u"x"), u"");
    EXPECT_EQ(ReplaceAll(u"日本の日本", u"日本", u"Japan"), u"JapanのJapan");
    // A result far beyond twice the input still comes out whole.
    const std::u16string many(1000, u'a');
    EXPECT_EQ(ReplaceAll(many, u"a", u"xyz").size(), 3000u);
    EXPECT_EQ(ReplaceAll(u"a.b.c", u".", u""), u"abc");
}

TEST(StringOpsTest, CharToCode) {
    EXPECT_EQ(CharToCode(u"xyz", 7), u'x');
    // An index outside the text, negative or too large, selects the first character.
    EXPECT_EQ(CharToCode(u"xyz", -1), u'x');
    EXPECT_EQ(CharToCode(u"xyz", 2), u'z');
    // Empty text has no first character to fall back on, so the answer is 0.
    EXPECT_EQ(CharToCode(u"", 0), 0);
    EXPECT_EQ(CharToCode(kEmoji, 1), 0xD83D);
}

TEST(CharClassTest, FixedRanges) {
    EXPECT_TRUE(TestCharClass(0x32, 0x30A0));
    EXPECT_FALSE(TestCharClass(0x33, 0x30A0));
    // 0x3040 is refused and 0x3041 accepted, which fixes the lower edge of the hiragana range.
    EXPECT_FALSE(TestCharClass(0x32, 0x3040));
    EXPECT_TRUE(TestCharClass(0x32, 0x3041));
    EXPECT_TRUE(TestCharClass(0x33, 0x30FF));
    EXPECT_TRUE(TestCharClass(0x34, 0xFF21));
    EXPECT_FALSE(TestCharClass(0x34, 0x4DFF));
    EXPECT_FALSE(TestCharClass(0x35, 0x3040));
    EXPECT_TRUE(TestCharClass(0x35, 0x3000));
    EXPECT_TRUE(TestCharClass(0x2D, 0x80));
    EXPECT_FALSE(TestCharClass(0x2D, 0x7F));
    EXPECT_TRUE(TestCharClass(0x2E, 0xFF21));
    EXPECT_TRUE(TestCharClass(0x2E, 0xFF5A));
    // 0xFF3B follows full-width Z and lies between the capital and small letters, so the class
    // cannot be one unbroken range.
    EXPECT_FALSE(TestCharClass(0x2E, 0xFF3B));
    EXPECT_TRUE(TestCharClass(0x2F, 0xFF10));
    EXPECT_FALSE(TestCharClass(0x2F, 0xFF1A));
    EXPECT_TRUE(TestCharClass(0x30, 0xFF1A));
    // 0xFF65 is the last code accepted here; 0xFF66 already falls outside.
    EXPECT_TRUE(TestCharClass(0x30, 0xFF65));
    EXPECT_FALSE(TestCharClass(0x30, 0xFF66));
    EXPECT_TRUE(TestCharClass(0x31, 0xFF19));
    EXPECT_TRUE(TestCharClass(0x31, 0xFF41));
    // 0x28 is the upper-case operation, not a class test, so even a letter gives false.
    EXPECT_FALSE(TestCharClass(0x28, u'a'));
}

TEST(CharClassTest, RuntimeClasses) {
    EXPECT_TRUE(TestCharClass(0x2B, u'!'));
    // Graphic here excludes letters as well as blanks; it is narrower than the usual C isgraph.
    EXPECT_FALSE(TestCharClass(0x2B, u'A'));
    EXPECT_FALSE(TestCharClass(0x2B, u' '));
    EXPECT_TRUE(TestCharClass(0x29, u'A'));
    EXPECT_TRUE(TestCharClass(0x29, 0xE9));  // é
    EXPECT_FALSE(TestCharClass(0x29, 0xD7)); // ×
    EXPECT_TRUE(TestCharClass(0x2B, 0xD7));
    EXPECT_TRUE(TestCharClass(0x2A, u'7'));
    EXPECT_FALSE(TestCharClass(0x2A, 0xB2)); // superscript two: graphic, not a digit
    EXPECT_TRUE(TestCharClass(0x2B, 0xB2));
    EXPECT_TRUE(TestCharClass(0x2A, 0xFF13)); // full-width three
    EXPECT_TRUE(TestCharClass(0x29, u'あ'));
    EXPECT_TRUE(TestCharClass(0x29, u'漢'));
    EXPECT_TRUE(TestCharClass(0x2B, u'。'));
    EXPECT_TRUE(TestCharClass(0x2C, u'9'));
    EXPECT_FALSE(TestCharClass(0x2C, u'-'));
    // The four table-driven classes must all refuse a noncharacter, half a surrogate pair, NUL and
    // the no-break space.
    for (std::uint8_t sub = 0x29; sub <= 0x2C; ++sub) {
        EXPECT_FALSE(TestCharClass(sub, 0xFFFF));
        EXPECT_FALSE(TestCharClass(sub, 0xD83D));
        EXPECT_FALSE(TestCharClass(sub, 0));
        EXPECT_FALSE(TestCharClass(sub, 0xA0)); // no-break space
    }
}

TEST(CharClassTest, CaseMapping) {
    EXPECT_EQ(ScriptToLower(u'A'), u'a');
    EXPECT_EQ(ScriptToUpper(u'z'), u'Z');
    // Mapping goes from one unit to one unit and is not limited to ASCII; a code without such a
    // partner comes back unchanged.
    EXPECT_EQ(ScriptToUpper(0xE9), 0xC9);
    EXPECT_EQ(ScriptToLower(0xFF21), 0xFF41); // full-width A
    EXPECT_EQ(ScriptToUpper(0x3B1), 0x391);   // alpha
    EXPECT_EQ(ScriptToUpper(0xDF), 0xDF);     // sharp s has no one-unit capital
    EXPECT_EQ(ScriptToLower(u'1'), u'1');
    EXPECT_EQ(ScriptToLower(u'あ'), u'あ');
    EXPECT_EQ(ScriptToUpper(0xFFFF), 0xFFFF);
    // Pins the version of the character tables, so regenerating them from other data fails here
    // until the expectation is changed.
    EXPECT_STREQ(GetCharTableUnicodeVersion(), "14.0.0");
}

TEST(CharClassTest, StringClasses) {
    // The whole counted text is checked, past the NUL.
    EXPECT_TRUE(TestStringClass(0x36, kNul));
    // The é behind the NUL makes the test fail, unlike CStringView, which would stop before it.
    EXPECT_FALSE(TestStringClass(0x36, std::u16string(u"ab\0é", 4)));
    EXPECT_TRUE(TestStringClass(0x38, u""));
    EXPECT_TRUE(TestStringClass(0x38, u"ひらがな"));
    // One unit outside the class is enough to fail the whole string.
    EXPECT_FALSE(TestStringClass(0x38, u"ひらカナ"));
    EXPECT_TRUE(TestStringClass(0x39, u"カタカナ"));
    EXPECT_TRUE(TestStringClass(0x3A, u"漢字"));
    EXPECT_TRUE(TestStringClass(0x3B, u"日本語、ひらがな"));
    EXPECT_FALSE(TestStringClass(0x3B, u"日本a"));
    EXPECT_TRUE(TestStringClass(0x37, u"日本"));
    EXPECT_FALSE(TestStringClass(0x37, u"日a"));
    // Both surrogate halves are 0x80 or above, so each unit passes by itself.
    EXPECT_TRUE(TestStringClass(0x37, u"\U0001F600"));
    EXPECT_EQ(std::u16string(StringClassWord(0x37)), u"multi byte");
    EXPECT_EQ(std::u16string(CharClassWord(0x31)), u"multibyte alphabet or numeric");
}

TEST(StringOpsTest, TrimBlanks) {
    for (char16_t c : {u'\n', u'\r', u'\t', u'\v', u'\a', u'\b', u' '})
        EXPECT_TRUE(IsTrimBlank(c));
    // Form feed and the ideographic space stay in the text, although bell and backspace are
    // trimmed.
    EXPECT_FALSE(IsTrimBlank(u'\f'));
    EXPECT_FALSE(IsTrimBlank(0x3000));
}
