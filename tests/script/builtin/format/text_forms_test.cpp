/*
 * Checks the text builders that need no script process: number grouping and rounding, date text,
 * trimming, and the scanners that find "#{...}" expressions and bracketed parts. Results go into a
 * string the caller passes, which the tests start empty or clear between calls. The date tests
 * depend on the local time zone, so their fixture fixes it while each test runs.
 */
#include "script/builtin/format/text_forms.h"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "tests/script/builtin/time_zone.h"

using namespace script_format;

namespace {

std::u16string Number(const variable& v, std::int64_t n) {
    std::u16string out;
    FormatNumberValue(out, v, n);
    return out;
}

// A plain text literal picks this overload; wrapping it in variable() sends it through
// FormatNumberValue instead.
std::u16string Number(const char16_t* text, std::int64_t n) {
    std::u16string out;
    FormatNumberText(out, text, n);
    return out;
}

// Rounding works on decimal digits, with halves going away from zero: "1.005" at two decimals
// gives 1.01, although the nearest double lies below 1.005. Commas are placed after the carry, so
// 999.96 becomes 1,000.0. Integers ignore the decimal count.
TEST(NumberFormatTest, Table) {
    EXPECT_EQ(Number(variable(1234567.891), 2), u"1,234,567.89");
    EXPECT_EQ(Number(u"1.005", 2), u"1.01");
    EXPECT_EQ(Number(variable(1.05), 2), u"1.05");
    EXPECT_EQ(Number(variable(2.5), 0), u"3");
    EXPECT_EQ(Number(variable(-1.999), 2), u"-2.00");
    EXPECT_EQ(Number(variable(999.96), 1), u"1,000.0");
    EXPECT_EQ(Number(variable(std::int64_t{1234567}), 2), u"1,234,567");
    EXPECT_EQ(Number(variable(std::int64_t{-100}), 0), u"-100");
    EXPECT_EQ(Number(variable(std::int64_t{0}), 3), u"0");
    EXPECT_EQ(Number(variable(123.0), 2), u"123.00");
    EXPECT_EQ(Number(variable(0.05), 1), u"0.1");
    EXPECT_EQ(Number(u"1.5", 4), u"1.5"); // never more decimals than the text has
    EXPECT_EQ(Number(u"12.", 2), u"12");
    EXPECT_EQ(Number(u".5", 0), u"1");
}

TEST(NumberFormatTest, Decisions) {
    // Between -1 and 0 the sign stays.
    EXPECT_EQ(Number(variable(-0.5), 1), u"-0.5");
    // The magnitude is rounded and the sign put back, so -0.25 gives "-0" and not "0".
    EXPECT_EQ(Number(variable(-0.25), 0), u"-0");
    EXPECT_EQ(Number(variable(-0.75), 0), u"-1");
    // Integer parts beyond 32 bits.
    EXPECT_EQ(Number(variable(std::int64_t{INT64_MIN}), 0), u"-9,223,372,036,854,775,808");
    EXPECT_EQ(Number(variable(9876543210.5), 0), u"9,876,543,211");
    EXPECT_EQ(Number(variable(1e20), 1), u"100,000,000,000,000,000,000.0");
    // Fractions beyond nine digits are cut to nine.
    EXPECT_EQ(Number(u"1.1234567894999", 8), u"1.12345679");
    // Digits past the ninth are dropped without rounding, otherwise this would become 1. The text
    // above is first cut to 1.123456789 and then rounded at eight places.
    EXPECT_EQ(Number(u"0.9999999999999", 12), u"0.999999999");
    // A negative count rounds as 0 decimals: adding the rounding half at a
    // place left of the point would turn 1.1 into 2.
    EXPECT_EQ(Number(u"1.5", -3), u"2");
    EXPECT_EQ(Number(variable(1.1), -1), u"1");
    EXPECT_EQ(Number(variable(12.34), -1), u"12");
}

// A string is read from its start up to the first character that cannot belong to the number, so
// "1234.5abc" counts as 1234.5. Text with no leading digits is 0, and a type without a number form
// gives empty text.
TEST(NumberFormatTest, StringsAndOtherTypes) {
    EXPECT_EQ(Number(variable(u"1234.5abc"), 1), u"1,234.5");
    EXPECT_EQ(Number(variable(u"-12"), 0), u"0"); // a sign ends the digits
    EXPECT_EQ(Number(variable(u""), 0), u"0");
    EXPECT_EQ(Number(variable(VariableType_Array, nullptr), 2), u"");
}

class DateFormatTest : public ::testing::Test {
protected:
    static std::u16string Date(const char16_t* format, std::int64_t t) {
        std::u16string out;
        FormatDateText(out, format, t);
        return out;
    }

private:
    // In POSIX notation the offset counts west of Greenwich, so "JST-9" is nine hours ahead of
    // UTC. gtest builds a new fixture object for each test, so the setting lives as long as one
    // test.
    ScopedTimeZone m_zone{"JST-9"};
};

// 2024-03-06 14:05:09 UTC, a Wednesday: 23:05:09 in Japan.
constexpr std::int64_t kWednesday = 1709733909;

TEST_F(DateFormatTest, Directives) {
    EXPECT_EQ(Date(u"Y/m/d H:M:S", kWednesday), u"2024/03/06 23:05:09");
    // The short forms keep four letters, not the usual three.
    EXPECT_EQ(Date(u"A a B b", kWednesday), u"Wednesday Wedn March Marc");
    // e pads the day with a space, and j counts days from zero, so January 2 is 001 and the last
    // day of a leap year is 365.
    EXPECT_EQ(Date(u"C y e j", 1704121200), u"24 24  2 001"); // 2024-01-02 00:00 JST
    EXPECT_EQ(Date(u"l p r w u", kWednesday), u"11 午後 PM 3 3");
    // Midnight is hour 00 on the 12-hour clock, not 12. Sunday is 0 for w but 7 for u.
    EXPECT_EQ(Date(u"l p r w u", 1704553200), u"00 午前 AM 0 7"); // Sunday 2024-01-07 00:00 JST
    // A backslash makes the next character literal, a bare n is a line break, and a lone backslash
    // at the end is kept.
    EXPECT_EQ(Date(u"\\Y\\\\Yn", kWednesday), u"Y\\2024\n");
    EXPECT_EQ(Date(u"x\\", kWednesday), u"x\\");
    EXPECT_EQ(Date(u"", kWednesday), u"");
    EXPECT_EQ(Date(u"j", 1735657199), u"365"); // 2024-12-31 23:59:59 JST, leap year
}

// The fallback is a fixed text that ignores the zone: it shows midnight, while the valid time 0
// shows 09:00 in Japan.
TEST_F(DateFormatTest, TimesOutsideTheYearsFallBack) {
    const char16_t* f = u"Y-m-d H:M:S A j";
    EXPECT_EQ(Date(f, -1), u"1970-01-01 00:00:00 Thursday 000");
    EXPECT_EQ(Date(f, 32535215999 + 1), u"1970-01-01 00:00:00 Thursday 000");
    EXPECT_EQ(Date(f, INT64_MAX), u"1970-01-01 00:00:00 Thursday 000");
    // The last second before the year 3001 in UTC is already 3001 in Japan.
    EXPECT_EQ(Date(f, 32535215999), u"1970-01-01 00:00:00 Thursday 000");
    // Nine hours earlier is the last second of the year 3000 in Japan, the latest time that is
    // still formatted.
    EXPECT_EQ(Date(u"Y", 32535215999 - 9 * 3600), u"3000");
    EXPECT_EQ(Date(f, 0), u"1970-01-01 09:00:00 Thursday 000");
}

TEST(TrimTest, Modes) {
    const std::u16string text = u"  ab  ";
    std::u16string out;
    TrimText(out, text, 1);
    EXPECT_EQ(out, u"ab  ");
    out.clear();
    TrimText(out, text, 2);
    EXPECT_EQ(out, u"  ab");
    out.clear();
    TrimText(out, text, 3);
    EXPECT_EQ(out, u"ab");
    out.clear();
    // Alert and backspace count as white space here, along with the usual characters.
    TrimText(out, u" \t\r\n\v\a\b ", 3);
    EXPECT_EQ(out, u"");
    out.clear();
    TrimText(out, u"   ", 2);
    EXPECT_EQ(out, u"");
    out.clear();
    // The form feed is not in the trimmed set, so trimming at the front stops there and the wide
    // space behind it stays. Only the final plain space goes.
    TrimText(out, u"\f　日本 ", 3);
    EXPECT_EQ(out, u"\f　日本");
}

// Braces are matched by depth, so "#{#{n}}" yields the expression "#{n}". When an outer "#{" never
// closes, it is copied as text and the scan goes on behind it, which is how "#{a#{b}" still finds
// b.
TEST(ExpansionScanTest, CopyUntilExpression) {
    struct {
        const char16_t* text;
        std::vector<std::u16string> expressions;
        const char16_t* copied;
    } cases[] = {
        {u"a#{x}b", {u"x"}, u"ab"},
        {u"#{#{n}}", {u"#{n}"}, u""},
        {u"text #{abc", {}, u"text #{abc"},
        {u"#{a}#{b}", {u"a", u"b"}, u""},
        {u"#{a#{b}", {u"b"}, u"#{a"},
        {u"x}#{}y", {u""}, u"x}y"},
        {u"#", {}, u"#"},
        {u"{#}", {}, u"{#}"},
        {u"", {}, u""},
    };
    for (const auto& c : cases) {
        std::u16string out;
        std::vector<std::u16string> found;
        std::u16string e;
        const std::u16string text = c.text;
        std::size_t pos = 0;
        // Each hit returns the position to resume from, just past the expression. The call that
        // returns npos has already copied the remaining text, so out is complete when the loop
        // ends.
        while ((pos = CopyUntilExpression(out, text, pos, e)) != std::u16string::npos)
            found.push_back(e);
        EXPECT_EQ(found, c.expressions);
        EXPECT_EQ(out, c.copied);
    }
}

TEST(ExpansionScanTest, ExtractBracketed) {
    std::u16string content;
    const std::u16string text = u"a[b[1]][2]";
    // The result is the index after the matching closing bracket: the outer pair spans 1 to 6,
    // giving 7, where the next search starts. A missing or unclosed pair gives npos.
    EXPECT_EQ(ExtractBracketed(text, 0, u'[', u']', content), 7u);
    EXPECT_EQ(content, u"b[1]");
    EXPECT_EQ(ExtractBracketed(text, 7, u'[', u']', content), 10u);
    EXPECT_EQ(content, u"2");
    EXPECT_EQ(ExtractBracketed(u"a[[1]", 0, u'[', u']', content), std::u16string::npos);
    EXPECT_EQ(ExtractBracketed(u"abc", 0, u'[', u']', content), std::u16string::npos);
    EXPECT_EQ(ExtractBracketed(u"[]", 0, u'[', u']', content), 2u);
    EXPECT_EQ(content, u"");
}

} // namespace
