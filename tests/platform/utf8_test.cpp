// UTF-16 and UTF-8 conversion used for names handed to the operating system.
#include "platform/text/utf8.h"

#include <gtest/gtest.h>

namespace {

using platform::text::Utf16ToUtf8;
using platform::text::Utf8ToUtf16;

TEST(Utf8Text, WellFormedTextRoundTrips) {
    // Besides empty and plain text, the cases hold a surrogate pair and both sides of a length
    // change: U+07FF takes two bytes, U+0800 three.
    const std::u16string cases[] = {u"", u"game/save.dat", u"\u3042\u30B2\u30FC\u30E0", u"\U0001F600x",
                                    u"\u00E9\u07FF\u0800"};
    for (const auto& text : cases)
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
    // A round trip alone would hide an error that both directions share, so the bytes are checked
    // too.
    EXPECT_EQ(Utf16ToUtf8(u"\u3042"), "\xE3\x81\x82");
    EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Utf8Text, BrokenInputBecomesReplacementCharacters) {
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"a"), "\xEF\xBF\xBD"
                                                                       "a");
    // Each byte of the cut sequence gives its own replacement character.
    EXPECT_EQ(Utf8ToUtf16("\xE3\x81"), u"\uFFFD\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xE3"
                          "ab"),
              u"\uFFFDab");
    EXPECT_EQ(Utf8ToUtf16("\xFF"), u"\uFFFD");
}

} // namespace
