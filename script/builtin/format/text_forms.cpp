/*
 * Writes numbers, dates and trimmed text for scripts, and finds the expressions embedded in script
 * strings. The writers append to output and keep what it already holds, so a caller can build one
 * string from several calls. Number values become digit text first, and grouping and rounding
 * start from that text. The two scanners return the position to go on from, or npos, and keep no
 * state between calls.
 */
#include "script/builtin/format/text_forms.h"

#include <algorithm>

#include "core/text/format.h"
#include "platform/time/calendar.h"
#include "script/builtin/string/string_ops.h"

namespace script_format {
namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Adds one to a run of decimal digits.
void Increment(std::u16string& digits) {
    // Works leftwards: a 9 becomes 0 and carries on, and the first other digit takes the carry, so
    // "199" becomes "200". A run of nines falls out of the loop as zeros and gets a leading 1.
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != u'9') {
            ++digits[i];
            return;
        }
        digits[i] = u'0';
    }
    digits.insert(digits.begin(), u'1');
}

// Fractions longer than this are cut: the rounding works in 32 bits.
constexpr std::size_t kMaxFraction = 9;

std::int64_t Power10(std::size_t n) {
    std::int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace

// Rounds the fraction as a whole number beside the integer digits. "-1234.5678" with two decimals
// gives f = 5678 of length 4; adding 50 makes 5728, whose first two digits are written, so the
// output is "-1,234.57". Text without integer digits counts as "0".
void FormatNumberText(std::u16string& output, std::u16string_view text, std::int64_t decimals) {
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == u'-';
    if (negative)
        ++i;
    // The integer part is kept as digit text, so no width limits it.
    std::u16string whole;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        whole.push_back(text[i]);
    const std::size_t firstDigit = whole.find_first_not_of(u'0');
    whole = firstDigit == std::u16string::npos ? u"0" : whole.substr(firstDigit);
    std::u16string fraction;
    if (i < text.size() && text[i] == u'.') {
        for (++i; i < text.size() && IsDigit(text[i]); ++i) {
            if (fraction.size() < kMaxFraction)
                fraction.push_back(text[i]);
        }
    }
    const std::size_t length = fraction.size();
    std::int64_t f = 0;
    for (char16_t c : fraction)
        f = f * 10 + (c - u'0');
    const std::size_t n = decimals < 0 ? 0 : static_cast<std::size_t>(std::min<std::int64_t>(decimals, 64));
    if (length > 0 && n < length) {
        // Adds half a unit of the last kept place. The digits after that place stay in f, because
        // the loop at the end writes just the first n. The sign is held apart, so halves go away
        // from zero.
        f += 5 * Power10(length - n - 1);
        // The rounding spilled into the integer part. "9.996" with two decimals gives 996 + 5 =
        // 1001, so f keeps 1 and whole goes from "9" to "10".
        if (f >= Power10(length)) {
            f -= Power10(length);
            Increment(whole);
        }
    }
    if (negative)
        output.push_back(u'-');
    for (std::size_t k = 0; k < whole.size(); ++k) {
        output.push_back(whole[k]);
        const std::size_t left = whole.size() - k - 1;
        if (left > 0 && left % 3 == 0)
            output.push_back(u',');
    }
    if (length > 0 && n > 0) {
        output.push_back(u'.');
        const std::u16string d = Format(u"%lld", f);
        // As a number the fraction lost its leading zeros, so k counts up from the digits f still
        // has to length, writing a zero for each step. In "1.05" f is 5 and length 2, which puts
        // one zero before the 5.
        std::size_t k = d.size();
        std::size_t next = 0;
        for (std::size_t written = 0; written < n; ++written) {
            if (k < length) {
                output.push_back(u'0');
                ++k;
            } else {
                // More decimals were asked for than the text has. Nothing is padded, so "1.5" with
                // four decimals stays "1.5".
                if (next >= d.size())
                    break;
                output.push_back(d[next++]);
            }
        }
    }
}

void FormatNumberValue(std::u16string& output, const variable& value, std::int64_t decimals) {
    switch (value.GetType()) {
    case VariableType_Integer:
        FormatNumberText(output, Format(u"%lld", value.GetInteger()), decimals);
        break;
    case VariableType_Float:
        FormatNumberText(output, Format(u"%f", value.GetFloat()), decimals);
        break;
    case VariableType_String: {
        const std::u16string text = value.GetString();
        std::size_t n = 0;
        // FormatNumberText ends at a second dot, so "1.2.3" is read as 1.2. A string such as "abc"
        // leaves empty text, which is written as "0".
        while (n < text.size() && (IsDigit(text[n]) || text[n] == u'.'))
            ++n;
        FormatNumberText(output, std::u16string_view(text).substr(0, n), decimals);
        break;
    }
    default:
        break;
    }
}

namespace {

const char16_t* const kWeekDays[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                     u"Thursday", u"Friday", u"Saturday"};
const char16_t* const kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                   u"July",    u"August",   u"September", u"October", u"November", u"December"};

// The runtime the scripts were written for took no time before 1970 or after
// the year 3000.
constexpr std::int64_t kLastTime = 32535215999; // 3000-12-31 23:59:59 UTC

platform::time::CalendarTime DateOf(std::int64_t t) {
    platform::time::CalendarTime c{};
    // The year is checked after the conversion too, because local time can leave the range near
    // its ends: second 0 falls in 1969 where the clock is behind UTC.
    if (t >= 0 && t <= kLastTime && platform::time::ToLocalCalendar(t, &c) && c.year >= 1970 && c.year <= 3000)
        return c;
    c = platform::time::CalendarTime{1970, 1, 1, 0, 0, 0, 4, 0};
    return c;
}

} // namespace

// Directives are bare letters with no "%" before them, so "Y/m/d" writes a date, and a literal
// letter that is also a directive needs a backslash. Characters without a case are copied.
void FormatDateText(std::u16string& output, std::u16string_view format, std::int64_t t) {
    const platform::time::CalendarTime c = DateOf(t);
    const std::u16string_view weekDay = kWeekDays[std::clamp(c.weekDay, 0, 6)];
    const std::u16string_view month = kMonths[std::clamp(c.month, 1, 12) - 1];
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t ch = format[i];
        switch (ch) {
        case u'A':
            output += weekDay;
            break;
        case u'a':
            output += weekDay.substr(0, 4);
            break;
        case u'B':
            output += month;
            break;
        case u'b':
            output += month.substr(0, 4);
            break;
        case u'C':
        case u'y':
            output += Format(u"%02d", c.year % 100);
            break;
        case u'Y':
            output += Format(u"%04d", c.year);
            break;
        case u'm':
            output += Format(u"%02d", c.month);
            break;
        case u'd':
            output += Format(u"%02d", c.day);
            break;
        case u'e':
            output += Format(u"%2d", c.day);
            break;
        case u'j':
            output += Format(u"%03d", c.yearDay);
            break;
        case u'H':
            output += Format(u"%02d", c.hour);
            break;
        case u'l':
            output += Format(u"%02d", c.hour % 12);
            break;
        case u'M':
            output += Format(u"%02d", c.minute);
            break;
        case u'S':
            output += Format(u"%02d", c.second);
            break;
        case u'p':
            output += c.hour < 12 ? u"午前" : u"午後";
            break;
        case u'r':
            output += c.hour < 12 ? u"AM" : u"PM";
            break;
        case u'w':
            output += Format(u"%d", c.weekDay);
            break;
        case u'u':
            output += Format(u"%d", c.weekDay == 0 ? 7 : c.weekDay);
            break;
        case u'n':
            output.push_back(u'\n');
            break;
        case u'\\':
            if (i + 1 < format.size())
                ++i;
            output.push_back(format[i]);
            break;
        default:
            output.push_back(ch);
            break;
        }
    }
}

void TrimText(std::u16string& output, std::u16string_view text, std::uint32_t mode) {
    std::size_t start = 0;
    std::size_t end = text.size();
    if ((mode & 1) != 0) {
        while (start < end && script_string::IsTrimBlank(text[start]))
            ++start;
    }
    if ((mode & 2) != 0) {
        while (end > start && script_string::IsTrimBlank(text[end - 1]))
            --end;
    }
    output.append(text.substr(start, end - start));
}

// Meant to be called again with the returned position. On "a#{b}c" the first call writes "a", sets
// expression to "b" and returns 5; the next writes "c" and returns npos. "#{}" also leaves
// expression empty, so the return value tells whether one was found.
std::size_t CopyUntilExpression(std::u16string& output, std::u16string_view text, std::size_t pos,
                                std::u16string& expression) {
    expression.clear();
    while (pos < text.size()) {
        if (text[pos] != u'#' || pos + 1 >= text.size() || text[pos + 1] != u'{') {
            output.push_back(text[pos++]);
            continue;
        }
        // Counts the "#{" nested inside the expression, so "#{a#{b}c}" yields "a#{b}c". A plain
        // "{" is not counted, and the first "}" at depth 0 ends the expression.
        std::size_t depth = 0;
        std::u16string collected;
        std::size_t i = pos + 2;
        for (; i < text.size(); ++i) {
            const char16_t ch = text[i];
            if (ch == u'}' && depth == 0)
                break;
            if (ch == u'#' && i + 1 < text.size() && text[i + 1] == u'{') {
                ++depth;
                collected += u"#{";
                ++i;
                continue;
            }
            if (ch == u'}')
                --depth;
            collected.push_back(ch);
        }
        if (i < text.size()) {
            expression = std::move(collected);
            return i + 1;
        }
        // Unclosed: the "#" is plain text and copying goes on at the "{".
        output.push_back(u'#');
        // Moving on by one character lets a later complete expression still be found: "#{a#{b}"
        // writes "#{a" and then yields "b".
        ++pos;
    }
    return std::u16string_view::npos;
}

// "x(a(b)c)d" with round brackets gives "a(b)c" and returns 8. open and close must differ, because
// the test for open comes first and equal characters would never close. On npos, content can hold
// the part read so far.
std::size_t ExtractBracketed(std::u16string_view text, std::size_t pos, char16_t open, char16_t close,
                             std::u16string& content) {
    content.clear();
    std::size_t depth = 0;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char16_t ch = text[i];
        if (depth == 0) {
            if (ch == open)
                depth = 1;
            continue;
        }
        if (ch == open) {
            ++depth;
        } else if (ch == close) {
            if (depth == 1)
                return i + 1;
            --depth;
        }
        content.push_back(ch);
    }
    return std::u16string_view::npos;
}

} // namespace script_format
