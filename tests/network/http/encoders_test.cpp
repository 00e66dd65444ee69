/*
 * Checks the text helpers behind the HTTP client with tables of input and expected output, and the
 * counted pointer locked_ptr under several threads. The helpers treat their output string
 * differently: percent encoding appends to it and leaves it alone on failure, while the Base64,
 * hex and quoted parameter writers replace what was there. The token reader also moves the
 * caller's read pointer, so its tests check the distance moved as well as the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "network/http/http_encoders.h"
#include "network/http/locked_ptr.h"

namespace {

TEST(HttpEncoders, PercentEncoding) {
    struct Case {
        const char16_t* text;
        const char* expected;
    };
    const Case cases[] = {
        {u"/list.xml", "/list.xml"},
        {u"a b&c=d", "a%20b&c=d"},
        {u"\u3042", "%E3%81%82"},
        {u"?#[]\"<>\\^`{|}", "%3F%23%5B%5D%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {u"-._~!$'()*+,;:@%41", "-._~!$'()*+,;:@%41"}, // already encoded text passes
        {u"\r\n\x7F", "%0D%0A%7F"},
        {u"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        // The string starts with "x" to show that the encoded text is added behind it. A null text
        // counts as empty and succeeds.
        std::string out = "x";
        EXPECT_TRUE(HttpPercentEncode(out, c.text));
        EXPECT_EQ(out, std::string("x") + c.expected);
    }
    // The limit is on the UTF-8 form: 1365 three-byte characters fit, 1366 do not.
    std::string out;
    // 1365 characters make 4095 bytes and 1366 make 4098; with 4096 letters refused below, 4095
    // bytes is the most that passes. Each character becomes nine, as in %E3%81%82.
    EXPECT_TRUE(HttpPercentEncode(out, std::u16string(1365, u'\u3042').c_str()));
    EXPECT_EQ(out.size(), 1365u * 9);
    out.clear();
    EXPECT_FALSE(HttpPercentEncode(out, std::u16string(1366, u'\u3042').c_str()));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(HttpPercentEncode(out, std::u16string(4096, u'a').c_str()));
}

TEST(HttpEncoders, PercentEncodingRefusesTextItCannotConvertWhole) {
    // An unpaired surrogate would end the conversion early: the request
    // would go to a shorter path than asked for.
    const char16_t* texts[] = {u"/a\xD800/b", u"/a\xDC00/b", u"/a\xD800"};
    for (const char16_t* text : texts) {
        std::string out = "x";
        EXPECT_FALSE(HttpPercentEncode(out, text));
        EXPECT_EQ(out, "x");
    }
    std::string out;
    // A proper pair is one character, U+1F600, with four UTF-8 bytes, so it is encoded whole.
    EXPECT_TRUE(HttpPercentEncode(out, u"/\xD83D\xDE00"));
    EXPECT_EQ(out, "/%F0%9F%98%80");
}

TEST(HttpEncoders, PathCharacterClass) {
    // The class gives 0 for '/', although the encoder lets a slash through, so the two do not
    // agree on that character. The percent sign is in the class, which is what lets encoded text
    // pass unchanged.
    for (const char c : std::string("/?#[] \"<>"))
        EXPECT_EQ(IsUriPathChar(static_cast<unsigned char>(c)), 0) << c;
    for (const char c : std::string("%@:~azAZ09-._!$&'()*+,;="))
        EXPECT_EQ(IsUriPathChar(static_cast<unsigned char>(c)), 1) << c;
    for (int c = 0; c < 32; ++c)
        EXPECT_EQ(IsUriPathChar(static_cast<unsigned char>(c)), 0);
    // The cast to unsigned char keeps values above 127 from turning negative where char is signed.
    for (int c = 127; c < 256; ++c)
        EXPECT_EQ(IsUriPathChar(static_cast<unsigned char>(c)), 0);
}

TEST(HttpEncoders, Base64AndHex) {
    // RFC 4648 section 10.
    const char* vectors[][2] = {{"", ""},
                                {"f", "Zg=="},
                                {"fo", "Zm8="},
                                {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="},
                                {"fooba", "Zm9vYmE="},
                                {"foobar", "Zm9vYmFy"},
                                {"abc", "YWJj"},
                                {"a", "YQ=="}};
    for (const auto& v : vectors) {
        std::string out = "stale";
        // The length is passed apart from the text. For "f", the bits 01100110 split into 011001
        // (Z) and 100000 (g), and two '=' fill the group of four.
        HttpBase64Encode(out, v[0], std::char_traits<char>::length(v[0]));
        EXPECT_EQ(out, v[1]);
    }
    // 0x00 and 0x0a check that a small byte still gets two digits.
    const unsigned char bytes[] = {0x00, 0x0a, 0x4f, 0x11, 0x3b, 0xff};
    std::string hex = "stale";
    HttpHexEncode(hex, bytes, sizeof bytes);
    EXPECT_EQ(hex, "000a4f113bff");

    std::string line;
    // The value comes before the name in the arguments, and the last one says whether a comma
    // follows. The second call shows that the line is rewritten, not extended.
    HttpFormatQuotedParam(line, "v", "realm", true);
    EXPECT_EQ(line, "    realm=\"v\",");
    HttpFormatQuotedParam(line, std::string("x y"), "opaque", false);
    EXPECT_EQ(line, "    opaque=\"x y\"");
}

TEST(HttpEncoders, FixedTokens) {
    struct Case {
        const char* text;
        int width;
        char delimiter;
        bool ok;
        const char* token;
        int advanced;
    };
    // A read takes width characters and then one delimiter, so "10:18" gives 10 and moves 3. A
    // failed read moves the pointer too: "1:18" stops behind the early colon after 2, and "2021-"
    // behind the wrong delimiter after 5. A caller cannot simply try again from the same pointer.
    const Case cases[] = {
        {"10:18", 2, ':', true, "10", 3},    {"1:18", 2, ':', false, "1", 2}, // the delimiter inside the field
        {" x", 0, ' ', true, "", 1},         {"x", 0, ' ', false, "", 1},
        {"", 0, ' ', false, "", 0},          {"GMTxyz", 3, 0, true, "GMT", 3}, // no delimiter: what follows is not read
        {"GM", 3, 0, false, "GM", 2},        {"2021", 4, ' ', false, "2021", 4}, // end of text before the delimiter
        {"2021-", 4, ' ', false, "2021", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        const char* p = c.text;
        const char* end = c.text + std::char_traits<char>::length(c.text);
        EXPECT_EQ(HttpReadFixedToken(out, p, end, c.width, c.delimiter), c.ok);
        EXPECT_EQ(out, c.token);
        EXPECT_EQ(p - c.text, c.advanced);
    }
    const char* text = "09-Jun 09 Jun 09:";
    const char* p = text;
    const char* end = text + 17;
    std::string out;
    // With two delimiters given, either one ends the field. The last field is followed by ':',
    // which is neither, so it fails.
    EXPECT_TRUE(HttpReadFixedToken(out, p, end, 2, '-', ' '));
    EXPECT_TRUE(HttpReadFixedToken(out, p, end, 3, '-', ' '));
    EXPECT_TRUE(HttpReadFixedToken(out, p, end, 2, '-', ' '));
    EXPECT_TRUE(HttpReadFixedToken(out, p, end, 3, '-', ' '));
    EXPECT_FALSE(HttpReadFixedToken(out, p, end, 2, '-', ' '));
}

TEST(LockedPtr, SharesAcrossThreadsAndFreesAtTheLastRelease) {
    struct Counted {
        explicit Counted(int* d) : destroyed(d) {}
        ~Counted() { ++*destroyed; }
        int* destroyed;
    };
    int destroyed = 0;
    locked_ptr<Counted> shared(new Counted(&destroyed));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&shared] {
            // Each pass adds two holders and drops both again, so after the joins the count must
            // be exactly 1. An update lost between threads would leave another count or free the
            // object early.
            for (int i = 0; i < 20000; ++i) {
                locked_ptr<Counted> copy(shared);
                locked_ptr<Counted> other;
                other = copy;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.GetUseCount(), 1u);
    EXPECT_EQ(destroyed, 0);
    // The move leaves the source empty without raising the count, so moved is the only holder and
    // its Reset destroys the object.
    locked_ptr<Counted> moved(std::move(shared));
    EXPECT_TRUE(shared.IsEmpty());
    moved.Reset();
    EXPECT_EQ(destroyed, 1);
}

} // namespace
