// CTextImage::LayoutText over the Grid face: kinsoku, escapes, ruby groups,
// cuts and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/wide_string.h"
#include "gui/text/text_image.h"
#include "tests/gui/text/grid_face.h"

namespace {

namespace gdi = platform::gdi;

// Runs LayoutText over a face with known advances and compares the text it returns, where breaks
// are line feeds and ruby groups keep their markup. SetUp registers the face and selects it on the
// fixture's image, tests adjust that image as needed, and Layout makes the call with both
// line-breaking predicates and a guarded buffer. TearDown empties the shared face registry. A
// fresh fixture is built for each test, so size and mode changes do not carry over.
class TextLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi::RegisterScriptedFace(u"Grid", GridTextFace());
        m_image.SetFaceName(u"Grid");
    }
    void TearDown() override { gdi::ClearScriptedFaces(); }

    std::u16string Layout(const std::u16string& text, std::int32_t width, std::int32_t startX = 0,
                          std::uint32_t outChars = 512, std::uint32_t* result = nullptr) {
        // One unit beyond the size passed serves as a guard. The '#' filling also means that an
        // empty result proves a terminator was written.
        std::vector<char16_t> out(outChars + 1, u'#');
        const std::uint32_t r = m_image.LayoutText(out.data(), outChars, text.c_str(), &IsLineStartForbidden,
                                                   &IsLineEndForbidden, width, startX);
        if (result != nullptr)
            *result = r;
        EXPECT_EQ(out[outChars], u'#') << "wrote past the buffer";
        return std::u16string(out.data());
    }

    CTextImage m_image;
};

// Text size 16: wide characters advance 16, ASCII 8; ruby size 8.
TEST_F(TextLayoutTest, LineBreakingRules) {
    struct Case {
        const char* what;
        std::u16string text;
        std::int32_t width;
        std::int32_t startX;
        std::u16string expected;
    };
    // A character breaks when the pen plus its advance reaches the width: in 48 the third wide one
    // gives 32 + 16 = 48 and moves down. With "あい。。" the first full stop carries い; the second
    // again reaches 48 and carries the first, although that may not begin a line either. A break
    // is written even before the first character of a line, hence the leading line feeds at width
    // 4. An escaped < comes out doubled because the result is still markup.
    const Case cases[] = {
        {"fits strictly below the width", u"あいう", 49, 0, u"あいう"},
        {"reaching the width exactly breaks", u"あいう", 48, 0, u"あい\nう"},
        {"narrower than any character", u"ab", 4, 0, u"\na\nb"},
        {"forbidden start carries its predecessor", u"あいう。", 64, 0, u"あい\nう。"},
        {"forbidden end moves down with the next", u"あ「あ", 33, 0, u"あ\n「あ"},
        {"one character is carried at most", u"あい。。", 48, 0, u"あ\nい\n。。"},
        {"start-forbidden ASCII", u"abcd)", 40, 0, u"abc\nd)"},
        {"the start position counts for the first line", u"あい", 40, 30, u"\nあい"},
        {"the carried pair on the narrowest width", u"a。", 4, 0, u"\n\na。"},
        {"line feed and escapes break", u"a\nb\\nc\\rd", 100, 0, u"a\nb\nc\nd"},
        {"a forced break resets the pen", u"あい\nあいう", 49, 0, u"あい\nあいう"},
        {"backslash makes the next character literal", u"a\\\\b\\x", 100, 0, u"a\\bx"},
        {"a trailing backslash ends the text", u"ab\\", 100, 0, u"ab"},
        {"an escaped < is a literal <", u"\\<a", 100, 0, u"<<a"},
        {"surrogate pairs are one character", u"\U0002000B\U0002000B\U0002000B", 48, 0,
         u"\U0002000B\U0002000B\n\U0002000B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Layout(c.text, c.width, c.startX), c.expected) << c.what;
}

TEST_F(TextLayoutTest, RubyGroupsAndMarkup) {
    struct Case {
        const char* what;
        std::u16string text;
        std::int32_t width;
        std::u16string expected;
    };
    // A group is placed whole, by the width of its base. For 字 with かんじ the base takes 16 and the
    // ruby 3 * 8 = 24, so it sticks out 4 on either side and needs a space at the left edge. After
    // あいう the pen is at 48, and 48 + 16 reaches 64, so the group moves down and then gets its
    // space there.
    const Case cases[] = {
        {"a group that fits stays as it is", u"<漢字|かんじ>です", 200, u"<漢字|かんじ>です"},
        {"a forbidden character after a group starts the next line alone", u"<漢字|かんじ>。", 48,
         u"<漢字|かんじ>\n。"},
        {"a ruby over the left edge gets spaces in front", u"<字|かんじ>", 200, u"\u3000<字|かんじ>"},
        {"a group past the line's end starts a new line with its spaces", u"あいう<字|かんじ>", 64,
         u"あいう\n\u3000<字|かんじ>"},
        {"a narrow ruby needs no spaces", u"あいう<漢字|かん>", 64, u"あいう\n<漢字|かん>"},
        {"no | drops everything from the <", u"ab<cd>ef", 200, u"ab"},
        {"no > drops everything from the <", u"ab<cd|ef", 200, u"ab"},
        {"an empty ruby leaves its >", u"a<b|>c", 200, u"a>c"},
        {"an empty base leaves its |", u"a<|b", 200, u"a|b"},
        {"<< is a literal <", u"a<<b", 200, u"a<<b"},
        {"<< right after a group starts a group", u"<字|じ><<字|じ>", 200, u"<字|じ><字|じ>"},
        {"doubled delimiters stay doubled", u"<a||b|c>>d>", 200, u"<a||b|c>>d>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Layout(c.text, c.width), c.expected) << c.what;
}

TEST_F(TextLayoutTest, WithoutRubyTheBaseIsLaidOutAsText) {
    // Here -1 keeps the text size at 16 and 0 turns the ruby off, so the base may be split: う ends
    // at 48, below 49, and え would end at 64.
    m_image.SetTextSize(-1, 0);
    EXPECT_EQ(Layout(u"<漢字|かんじ>です", 200), u"漢字です");
    EXPECT_EQ(Layout(u"あい<うえ|x>お", 49), u"あいう\nえお");
    // A base that holds a group again ends too.
    EXPECT_EQ(Layout(u"<x<y|r>|s>", 200), u"xy");
}

TEST_F(TextLayoutTest, MarkupOffWritesALiteralLessThanOnce) {
    // With markup off the result is plain text, so the doubled < is reduced to one.
    m_image.SetRubyMode(false, false);
    EXPECT_EQ(Layout(u"a<<b", 200), u"a<b");
}

TEST_F(TextLayoutTest, CutsAndFailures) {
    std::uint32_t result = 9;
    // Running out of room is no failure: four units hold three characters and the terminator, and
    // the result is still 1.
    EXPECT_EQ(Layout(u"あいうえお", 1000, 0, 4, &result), u"あいう");
    EXPECT_EQ(result, 1u);
    EXPECT_EQ(Layout(u"あいう", 1000, 0, 1, &result), u"");
    EXPECT_EQ(result, 1u);

    // A start position at or beyond the width fails, unlike a start of 30 in a width of 40, which
    // just breaks first.
    EXPECT_EQ(Layout(u"あいう", 10, 10, 64, &result), u"");
    EXPECT_EQ(result, 0u);
    // One character without a glyph fails the whole layout; the あ before it is not returned.
    EXPECT_EQ(Layout(u"あ\uFFFFい", 100, 0, 64, &result), u"");
    EXPECT_EQ(result, 0u);
    // A character that must be carried again and cannot be measured.
    EXPECT_EQ(Layout(u"<\uFFFF|a>", 100, 0, 64, &result), u"");
    EXPECT_EQ(result, 0u);

    gdi::ScriptedFace refusing = GridTextFace();
    refusing.creationFails = true;
    gdi::RegisterScriptedFace(u"Refusing", refusing);
    m_image.SetFaceName(u"Refusing");
    EXPECT_EQ(Layout(u"あ", 100, 0, 64, &result), u"");
    EXPECT_EQ(result, 0u);

    // With no room even for a terminator the buffer must stay untouched.
    char16_t small[2] = {u'x', u'x'};
    EXPECT_EQ(m_image.LayoutText(small, 0, u"a", nullptr, nullptr, 100, 0), 0u);
    EXPECT_EQ(small[0], u'x');
    EXPECT_EQ(m_image.LayoutText(nullptr, 8, u"a", nullptr, nullptr, 100, 0), 0u);
}

TEST_F(TextLayoutTest, NullTestsAndNullTextAreAccepted) {
    char16_t out[16];
    // Without predicates nothing is forbidden, so the full stop starts the second line by itself;
    // with them う would be carried down.
    ASSERT_EQ(m_image.LayoutText(out, 16, u"あいう。", nullptr, nullptr, 64, 0), 1u);
    EXPECT_EQ(std::u16string(out), u"あいう\n。");
    // Null text counts as empty text and succeeds.
    ASSERT_EQ(m_image.LayoutText(out, 16, nullptr, nullptr, nullptr, 64, 0), 1u);
    EXPECT_EQ(std::u16string(out), u"");
}

TEST_F(TextLayoutTest, VerticalWritingMeasuresTheAtFace) {
    m_image.SetVertical(true);
    EXPECT_EQ(Layout(u"あいう", 48), u"あい\nう");
}

} // namespace
