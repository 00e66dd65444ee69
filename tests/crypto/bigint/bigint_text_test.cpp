// Decimal text (8-bit and wide) and base64 decoding.

#include <gtest/gtest.h>

#include <string>

#include "crypto/bigint/base64.h"
#include "crypto/bigint/bigint.h"
#include "tests/crypto/bigint/bigint_test_util.h"

namespace {

using _bigint::bigint;
using bigint_test::FromHex;
using bigint_test::ToHex;

// Calls ToDecimal twice: the first call only stores an upper bound for the room, the second writes
// the text and replaces the bound with the length used, terminator included. For zero that is 4,
// then 2, so the resize leaves the single character "0".
std::string Decimal(const bigint& v) {
    std::uint64_t length = 0;
    _bigint::ToDecimal(nullptr, v, &length);
    std::string out(length, '\0');
    EXPECT_TRUE(_bigint::ToDecimal(out.data(), v, &length));
    out.resize(length - 1);
    return out;
}

TEST(BigintDecimal, LengthsAndText) {
    std::uint64_t length = 0;
    // A null output returns false here but still stores the bound; ToString returns true for the
    // same request.
    EXPECT_FALSE(_bigint::ToDecimal(nullptr, bigint(0), &length));
    EXPECT_EQ(length, 4u);
    char out[64];
    length = sizeof out;
    ASSERT_TRUE(_bigint::ToDecimal(out, bigint(0), &length));
    EXPECT_STREQ(out, "0");
    EXPECT_EQ(length, 2u);
    length = sizeof out;
    ASSERT_TRUE(_bigint::ToDecimal(out, bigint(-5), &length));
    EXPECT_STREQ(out, "-5");
    EXPECT_EQ(length, 3u);
    const bigint max128 = FromHex("ffffffffffffffffffffffffffffffff");
    length = sizeof out;
    ASSERT_TRUE(_bigint::ToDecimal(out, max128, &length));
    EXPECT_STREQ(out, "340282366920938463463374607431768211455");
    EXPECT_EQ(length, 40u);
    // Limbs with inner zeros keep their nine digits.
    EXPECT_EQ(Decimal(FromHex("de0b6b3a7640000")), "1000000000000000000");
    // The magnitude splits into 1 and 000000001; without the padding the text would read -11.
    EXPECT_EQ(Decimal(FromHex("-3b9aca01")), "-1000000001");

    // The needed length is a bound, not the exact size: 2^64 has 20 digits, 21 characters with the
    // terminator, yet 23 are asked for. A minus sign adds one.
    const struct {
        const char* hex;
        std::uint64_t needed;
    } needs[] = {{"10000000000000000", 23}, {"-10000000000000000", 24}};
    for (const auto& n : needs) {
        length = 1;
        EXPECT_FALSE(_bigint::ToDecimal(out, FromHex(n.hex), &length));
        EXPECT_EQ(length, n.needed) << n.hex;
    }
    bigint b1001;
    b1001.SetBit(1000);
    length = 1;
    out[0] = 'x';
    EXPECT_FALSE(_bigint::ToDecimal(out, b1001, &length));
    EXPECT_EQ(length, 307u);
    EXPECT_EQ(out[0], 'x'); // nothing written
    // Without a length the room is unknown: refused.
    EXPECT_FALSE(_bigint::ToDecimal(out, bigint(5), nullptr));
    EXPECT_EQ(out[0], 'x');
}

TEST(BigintDecimal, FromText) {
    bigint v;
    ASSERT_TRUE(_bigint::FromDecimal(v, "1234567123456789123456789")); // 7 + 9 + 9 digits
    EXPECT_EQ(ToHex(v), "1056e0492e6fe8a8c5f15");
    ASSERT_TRUE(_bigint::FromDecimal(v, "123456789123456789")); // two full groups
    EXPECT_EQ(ToHex(v), "1b69b4bacd05f15");
    ASSERT_TRUE(_bigint::FromDecimal(v, "007"));
    EXPECT_EQ(v, bigint(7));
    ASSERT_TRUE(_bigint::FromDecimal(v, "-123"));
    EXPECT_EQ(v, bigint(-123));
    ASSERT_TRUE(_bigint::FromDecimal(v, "-0"));
    EXPECT_TRUE(v.IsZero());
    EXPECT_FALSE(v.IsNegative());
    ASSERT_TRUE(_bigint::FromDecimal(v, "42abc")); // the digit run is read
    EXPECT_EQ(v, bigint(42));
    // 99 stays in v through the failures below, which shows that refused text leaves the target
    // unchanged. Leading blanks are not skipped, so " 1" is refused too.
    v = 99;
    for (const char* bad : {"", "-", "abc", "-x1", " 1"}) {
        EXPECT_FALSE(_bigint::FromDecimal(v, bad)) << '"' << bad << '"';
        EXPECT_EQ(v, bigint(99)) << '"' << bad << '"';
    }
    EXPECT_FALSE(_bigint::FromDecimal(v, nullptr));
    EXPECT_EQ(v, bigint(99));
}

TEST(BigintDecimal, WideForms) {
    const bigint v(u"-123");
    EXPECT_EQ(v, bigint(-123));
    char16_t out[16];
    std::uint64_t length = 16;
    ASSERT_TRUE(v.ToString(out, &length));
    EXPECT_EQ(std::u16string(out), u"-123");
    EXPECT_EQ(length, 5u);
    // A constructor returns no status, so null text and text without leading digits both end as
    // zero.
    EXPECT_TRUE(bigint(static_cast<const char16_t*>(nullptr)).IsZero());
    EXPECT_EQ(bigint(u"12ab"), bigint(12)); // hexadecimal letters pass the narrowing, not the reading
    EXPECT_TRUE(bigint(u"x12").IsZero());

    // Only the needed length: the bound for a 7-bit negative value.
    length = 0;
    EXPECT_TRUE(v.ToString(nullptr, &length));
    // -123 takes 5 characters with its terminator, but the bound is 7.
    EXPECT_EQ(length, 7u);
    EXPECT_FALSE(v.ToString(nullptr, nullptr));
    // Too little room: nothing written, the needed length stored.
    out[0] = u'x';
    length = 3;
    EXPECT_FALSE(v.ToString(out, &length));
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(out[0], u'x');
    // An output without its size is refused.
    EXPECT_FALSE(v.ToString(out, nullptr));
    EXPECT_EQ(out[0], u'x');

    // Up to the 2048-character buffer (by the needed-length bound) and no further.
    std::u16string nines(2000, u'9');
    const bigint big(nines.c_str());
    std::u16string wide(4096, u'\0');
    length = wide.size();
    ASSERT_TRUE(big.ToString(wide.data(), &length));
    EXPECT_EQ(length, 2001u);
    EXPECT_EQ(std::u16string(wide.c_str()), nines);
    bigint huge;
    huge.SetBit(8000); // about 2409 digits
    length = wide.size();
    // The caller's 4096 characters would hold the text; the refusal comes from the internal
    // buffer.
    EXPECT_FALSE(huge.ToString(wide.data(), &length));
    EXPECT_GT(length, 2048u);
    // Text longer than the buffer is cut to what fits.
    std::u16string long_text(3000, u'1');
    // Of 3000 digits 2047 remain, since one of the 2048 places goes to the terminator.
    const bigint cut(long_text.c_str());
    std::uint64_t digits = 0;
    cut.ToString(nullptr, &digits);
    std::string narrow(digits, '\0');
    ASSERT_TRUE(_bigint::ToDecimal(narrow.data(), cut, &digits));
    EXPECT_EQ(std::string(narrow.c_str()), std::string(2047, '1'));
}

// skip lets the decoder pass over line breaks. result is the number of decoded bytes or
// kBase64Malformed, consumed the number of characters read; decoding may stop before the end of
// the text, so both matter.
struct Base64Case {
    const char* text;
    bool skip;
    std::uint32_t result;
    std::uint32_t consumed;
    const char* bytes;
};

TEST(Base64, DecodesAndReportsWhatItConsumed) {
    const std::uint32_t bad = kBase64Malformed;
    // With skip, "QUJD\r\nRUY=" reads 4 + 2 + 4 = 10 characters and gives 3 + 2 = 5 bytes; without
    // it, decoding ends after the first group with 4 and 3. A line break after the last group is
    // not counted, so "QUJD\r\n" consumes 4. An unfinished group such as "QQ" is malformed, while
    // "QUJD=" merely ends before the stray padding.
    const Base64Case cases[] = {
        {"QUJD", false, 3, 4, "ABC"},
        {"QUI=", false, 2, 4, "AB"},
        {"QQ==", false, 1, 4, "A"},
        {"QQ", false, bad, 0, nullptr},
        {"QUJD=", false, 3, 4, "ABC"},
        {"QQ===", false, bad, 0, nullptr},
        {"QUJD\r\nRUY=", true, 5, 10, "ABCEF"},
        {"QUJD\r\n=AbCd", true, 3, 4, "ABC"},
        {"QUI=\r\n=AbC", true, 2, 4, "AB"},
        {"Q\r\nQ==", true, 1, 6, "A"},
        {"QUJD\r\nRUY=", false, 3, 4, "ABC"},
        {"QUJDRA==xyz", false, 4, 8, "ABCD"},
        {"", false, 0, 0, ""},
        {"Q", false, bad, 0, nullptr},
        {"Q\r\n", true, bad, 0, nullptr},
        {"QUJD\r\n", true, 3, 4, "ABC"},
        {"QQ=x", false, bad, 0, nullptr},
        {"QQ=\r\n=", true, 1, 6, "A"},
        {"QQ=\r\n=", false, bad, 0, nullptr},
        {"QUI==", false, bad, 0, nullptr},
        {"QU!D", false, bad, 0, nullptr},
        {"Q-JD", false, bad, 0, nullptr},
        {"+/+/", false, 3, 4, "\xfb\xff\xbf"},
    };
    for (const auto& c : cases) {
        std::uint8_t out[16] = {};
        // The nonzero start value shows that the empty text really stores 0.
        std::uint32_t consumed = 0xDEAD;
        const std::uint32_t result = DecodeBase64(out, sizeof out, c.text, &consumed, c.skip);
        EXPECT_EQ(result, c.result) << '"' << c.text << '"';
        if (c.result == bad) {
            continue;
        }
        EXPECT_EQ(consumed, c.consumed) << '"' << c.text << '"';
        // c.bytes is read as a C string, so no row may expect a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), result), std::string(c.bytes)) << c.text;
        // Counting only gives the same answer.
        std::uint32_t counted = 0;
        EXPECT_EQ(DecodeBase64(nullptr, 0, c.text, &counted, c.skip), c.result);
        EXPECT_EQ(counted, c.consumed);
    }
    EXPECT_EQ(DecodeBase64(nullptr, 0, nullptr, nullptr, false), bad);
}

TEST(Base64, NeverWritesPastTheOutput) {
    std::uint8_t out[8];
    std::fill(std::begin(out), std::end(out), 0xAA);
    // Three bytes do not fit in two. After a refusal only the first byte beyond the stated room is
    // checked, not those inside it.
    EXPECT_EQ(DecodeBase64(out, 2, "QUJD", nullptr, false), kBase64Malformed);
    EXPECT_EQ(out[2], 0xAA);
    // The first group fits exactly and the second one finds no room.
    EXPECT_EQ(DecodeBase64(out, 3, "QUJDRA==", nullptr, false), kBase64Malformed);
    EXPECT_EQ(out[3], 0xAA);
    EXPECT_EQ(DecodeBase64(out, 4, "QUJDRA==", nullptr, false), 4u);
    EXPECT_EQ(out[4], 0xAA);
}

} // namespace
