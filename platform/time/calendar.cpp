/*
 * Converts between seconds since 1970 and broken-down calendar fields through the C library's time
 * functions. Each conversion first checks that its input fits the library's narrower types, then
 * calls the library on a local std::tm. The output is written only on success, so a caller's
 * record keeps its old contents when false comes back.
 */
#include "platform/time/calendar.h"

#include <cerrno>
#include <ctime>
#include <limits>

namespace platform::time {
namespace {

// std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
void FromTm(const std::tm& tm, CalendarTime* out) {
    out->year = tm.tm_year + 1900;
    out->month = tm.tm_mon + 1;
    out->day = tm.tm_mday;
    out->hour = tm.tm_hour;
    out->minute = tm.tm_min;
    out->second = tm.tm_sec;
    out->weekDay = tm.tm_wday;
    out->yearDay = tm.tm_yday;
}

// Matters where time_t has 32 bits: the cast would otherwise change the value without notice.
bool FitsTimeT(std::int64_t t) {
    return t >= std::numeric_limits<time_t>::min() && t <= std::numeric_limits<time_t>::max();
}

} // namespace

std::int64_t GetUnixTime() {
    return static_cast<std::int64_t>(::time(nullptr));
}

bool ToLocalCalendar(std::int64_t t, CalendarTime* out) {
    if (!FitsTimeT(t))
        return false;
    const time_t value = static_cast<time_t>(t);
    std::tm tm{};
    if (::localtime_r(&value, &tm) == nullptr)
        return false;
    FromTm(tm, out);
    return true;
}

bool ToUtcCalendar(std::int64_t t, CalendarTime* out) {
    if (!FitsTimeT(t))
        return false;
    const time_t value = static_cast<time_t>(t);
    std::tm tm{};
    if (::gmtime_r(&value, &tm) == nullptr)
        return false;
    FromTm(tm, out);
    return true;
}

bool FromLocalCalendar(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                       std::int64_t second, std::int64_t* out) {
    // Keeps the two subtractions below from overflowing at the low end of the 64-bit range.
    if (year < std::numeric_limits<std::int64_t>::min() + 1900 || month < std::numeric_limits<std::int64_t>::min() + 1)
        return false;
    const std::int64_t fields[] = {year - 1900, month - 1, day, hour, minute, second};
    for (std::int64_t f : fields) {
        if (f < std::numeric_limits<int>::min() || f > std::numeric_limits<int>::max())
            return false;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(fields[0]);
    tm.tm_mon = static_cast<int>(fields[1]);
    tm.tm_mday = static_cast<int>(fields[2]);
    tm.tm_hour = static_cast<int>(fields[3]);
    tm.tm_min = static_cast<int>(fields[4]);
    tm.tm_sec = static_cast<int>(fields[5]);
    tm.tm_isdst = 0;
    // mktime need not clear errno when it succeeds, so a value left by an earlier call would turn
    // a genuine -1 into a failure.
    errno = 0;
    const time_t t = ::mktime(&tm);
    // -1 is also 1969-12-31 23:59:59 UTC; only errno tells them apart.
    if (t == static_cast<time_t>(-1) && errno != 0)
        return false;
    *out = static_cast<std::int64_t>(t);
    return true;
}

} // namespace platform::time
