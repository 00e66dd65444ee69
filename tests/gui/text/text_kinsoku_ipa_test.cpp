// Japanese line breaking with the installed IPA faces: ordinary characters
// whose low byte equals that of a forbidden ASCII character ("中" is U+4E2D,
// "-" is 0x2D) break like any other; the forbidden ones still carry.
#include <gtest/gtest.h>

#include <string>

#include "core/text/wide_string.h"
#include "gui/text/text_image.h"

namespace {

// IPA Gothic at 16: full-width characters advance 16, half-width ones 8.
std::u16string KinsokuLayout(const std::u16string& text, std::int32_t width) {
    CTextImage image;
    image.SetFaceName(u"ＭＳ ゴシック");
    image.SetTextSize(16, 8);
    char16_t out[128];
    EXPECT_EQ(image.LayoutText(out, 128, text.c_str(), &IsLineStartForbidden, &IsLineEndForbidden, width, 0), 1u);
    return out;
}

struct KinsokuCase {
    const char* what;
    char16_t ch;
    bool halfWidth;
};

// Three fillers, then ch where it no longer fits: an ordinary ch starts the
// next line alone; one that may not begin a line takes the third filler.
TEST(TextKinsokuIpa, CharactersThatMayBeginALine) {
    const KinsokuCase ordinary[] = {
        {"ideograph, low byte of '-'", u'中', false},
        {"ideograph, low byte of ','", u'本', false},
        {"ideograph, low byte of '>'", u'社', false},
        {"ideograph, low byte of '?'", u'政', false},
        {"ideograph, low byte of ']'", u'九', false},
        {"ideograph, low byte of '-'", u'設', false},
        {"hiragana, low byte of ']'", u'そ', false},
        {"hiragana, low byte of '}'", u'ぽ', false},
        {"full-width Latin, low byte of '-'", u'Ｍ', false},
        {"full-width Latin, low byte of ')'", u'Ｉ', false},
        {"full-width low line, low byte of '?'", u'＿', false},
        {"half-width katakana, low byte of '}'", u'ｽ', true},
    };
    for (const KinsokuCase& c : ordinary) {
        SCOPED_TRACE(c.what);
        const std::u16string fill = c.halfWidth ? u"ｱｲｳ" : u"あいう";
        const std::int32_t width = c.halfWidth ? 32 : 64;
        EXPECT_EQ(KinsokuLayout(fill + c.ch, width), fill + u'\n' + c.ch);
    }
    const KinsokuCase forbidden[] = {
        {"ideographic full stop", u'。', false},
        {"closing corner bracket", u'」', false},
        {"long vowel mark", u'ー', false},
        {"small tsu", u'っ', false},
        {"ASCII ')'", u')', true},
        {"ASCII '-'", u'-', true},
    };
    for (const KinsokuCase& c : forbidden) {
        SCOPED_TRACE(c.what);
        const std::u16string fill = c.halfWidth ? u"abc" : u"あいう";
        const std::int32_t width = c.halfWidth ? 32 : 64;
        EXPECT_EQ(KinsokuLayout(fill + c.ch, width), fill.substr(0, 2) + u'\n' + fill.substr(2) + c.ch);
    }
}

// Two fillers, ch, then a filler that no longer fits: an ordinary ch ends
// its line; one that may not end a line moves down with the filler.
TEST(TextKinsokuIpa, CharactersThatMayEndALine) {
    const KinsokuCase ordinary[] = {
        {"ideograph, low byte of '('", u'木', false},
        {"ideograph, low byte of '['", u'佛', false},
        {"ideograph, low byte of '<'", u'似', false},
        {"ideograph, low byte of '<'", u'証', false},
        {"hiragana, low byte of '['", u'せ', false},
        {"hiragana, low byte of '{'", u'ほ', false},
        {"full-width Latin, low byte of '('", u'Ｈ', false},
        {"full-width reverse solidus, low byte of '<'", u'＼', false},
        {"half-width katakana, low byte of '{'", u'ｻ', true},
    };
    for (const KinsokuCase& c : ordinary) {
        SCOPED_TRACE(c.what);
        const std::u16string fill = c.halfWidth ? u"ｱｲ" : u"あい";
        const char16_t next = c.halfWidth ? u'ｳ' : u'う';
        const std::int32_t width = c.halfWidth ? 32 : 64;
        EXPECT_EQ(KinsokuLayout(fill + c.ch + next, width), fill + c.ch + u'\n' + next);
    }
    const KinsokuCase forbidden[] = {
        {"opening corner bracket", u'「', false},
        {"full-width opening parenthesis", u'（', false},
        {"ASCII '('", u'(', true},
    };
    for (const KinsokuCase& c : forbidden) {
        SCOPED_TRACE(c.what);
        const std::u16string fill = c.halfWidth ? u"ab" : u"あい";
        const char16_t next = c.halfWidth ? u'c' : u'う';
        const std::int32_t width = c.halfWidth ? 32 : 64;
        EXPECT_EQ(KinsokuLayout(fill + c.ch + next, width), fill + u'\n' + c.ch + next);
    }
}

} // namespace
