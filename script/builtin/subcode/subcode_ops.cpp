/*
 * Works on plain values passed in by the caller: arithmetic and comparison on decimal text, checks
 * and conversion of dates, and packing of colours and 32-bit halves. The two big-number functions
 * vet both operands with IsDecimalText before FromText builds a bigint, and both helpers cut the
 * text at the same length. No state is kept between calls.
 */
#include "script/builtin/subcode/subcode_ops.h"

#include <vector>

#include "crypto/bigint/bigint.h"
#include "platform/time/calendar.h"

namespace script_subcode {
namespace {

// The big-number constructor reads at most this many characters.
constexpr std::size_t kMaxDecimalText = 2048;

std::u16string_view ReadPart(std::u16string_view text) {
    return text.substr(0, std::min(text.size(), kMaxDecimalText));
}

_bigint::bigint FromText(std::u16string_view text) {
    // The copy supplies the terminating zero that a view need not have.
    const std::u16string copy(ReadPart(text));
    return _bigint::bigint(copy.c_str());
}

} // namespace

// Cuts the text just as FromText does, so the check covers exactly the characters that get
// converted: 2048 digits followed by a letter pass, while an empty text or a lone "-" fails.
bool IsDecimalText(std::u16string_view text) {
    text = ReadPart(text);
    std::size_t i = 0;
    if (i < text.size() && text[i] == u'-')
        ++i;
    if (i >= text.size())
        return false;
    for (; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
    }
    return true;
}

bool BigNumberArithmetic(BigNumberOp op, std::u16string_view a, std::u16string_view b, std::u16string& result) {
    if (!IsDecimalText(a) || !IsDecimalText(b)) {
        result = u"0";
        return false;
    }
    _bigint::bigint x = FromText(a);
    const _bigint::bigint y = FromText(b);
    switch (op) {
    case BigNumberOp::Add:
        x += y;
        break;
    case BigNumberOp::Subtract:
        x -= y;
        break;
    case BigNumberOp::Multiply:
        x *= y;
        break;
    case BigNumberOp::Divide:
        x /= y;
        break;
    case BigNumberOp::Modulo:
        x %= y;
        break;
    }
    // Long results are written whole, through a buffer of the needed size:
    // the wide conversion's own buffer holds 2048 characters, and products of
    // operands that long are twice as long.
    std::uint64_t needed = 0;
    // With no buffer, this call only reports the size to allocate.
    _bigint::ToDecimal(nullptr, x, &needed);
    std::vector<char> buffer(static_cast<std::size_t>(needed));
    std::uint64_t length = buffer.size();
    if (!_bigint::ToDecimal(buffer.data(), x, &length)) {
        result = u"0";
        return false;
    }
    result.clear();
    for (std::size_t i = 0; i < buffer.size() && buffer[i] != '\0'; ++i)
        result.push_back(static_cast<char16_t>(buffer[i]));
    return true;
}

bool BigNumberCompare(std::u16string_view a, std::u16string_view b, int& result) {
    result = 0;
    if (!IsDecimalText(a) || !IsDecimalText(b))
        return false;
    result = _bigint::Compare(FromText(a), FromText(b));
    result = result < 0 ? -1 : result > 0 ? 1 : 0;
    return true;
}

bool IsValidDate(std::int64_t year, std::int64_t month, std::int64_t day) {
    if (year < 1 || year > 4000)
        return false;
    if (month < 1 || month > 12)
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 1900 is divisible by 100 but not by 400, so its February has 28 days; that of 2000 has 29.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int last = month == 2 && leap ? 29 : kDays[month - 1];
    return day >= 1 && day <= last;
}

std::int64_t DateToTime(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                        std::int64_t second) {
    std::int64_t t = -1;
    if (!platform::time::FromLocalCalendar(year, month, day, hour, minute, second, &t))
        return -1;
    // Converting back tests the normalised local year instead of the argument: month 13 of 3000
    // falls in 3001 and gives -1.
    platform::time::CalendarTime c{};
    if (t < 0 || !platform::time::ToLocalCalendar(t, &c) || c.year < 1970 || c.year > 3000)
        return -1;
    return t;
}

std::uint32_t LimitChannel(std::int64_t c) {
    // The cast drops the high half and turns small negatives into large values: -1 ends as 255,
    // and 2^32 + 5 as 5.
    const std::uint32_t u = static_cast<std::uint32_t>(c);
    return u > 255 ? 255 : u;
}

double ClampUnit(double c) {
    if (c < 0.0)
        return 0.0;
    if (c > 1.0)
        return 1.0;
    // NaN compares false both ways; it counts as 0.
    return c == c ? c : 0.0;
}

std::uint32_t ChannelFromFloat(double c) {
    return static_cast<std::uint32_t>(ClampUnit(c) * 255.0);
}

std::int64_t PackColor(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    // Widening a first keeps the result positive when alpha is 128 or more. Each channel must
    // already be at most 255, or its upper bits would run into the next one.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(a) << 24) | (r << 16) | (g << 8) | b);
}

std::int64_t ColorChannel(std::int64_t color, int shift) {
    return static_cast<std::int64_t>((static_cast<std::uint32_t>(color) >> (8 * shift)) & 0xFF);
}

std::int64_t PackHalves(std::int64_t low, std::int64_t high) {
    // Going through 32 unsigned bits keeps a negative low from overwriting the high half: low -1
    // with high 1 gives 0x1FFFFFFFF.
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | static_cast<std::uint32_t>(low));
}

} // namespace script_subcode
