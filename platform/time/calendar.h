#pragma once
// Calendar conversions of the local time zone (TZ) and the system clock in
// seconds since 1970-01-01 00:00:00 UTC.

#include <cstdint>

namespace platform::time {

struct CalendarTime {
    int year;    // e.g. 2024
    int month;   // 1-12
    int day;     // 1-31
    int hour;    // 0-23
    int minute;  // 0-59
    int second;  // 0-60
    int weekDay; // 0 Sunday - 6 Saturday
    int yearDay; // 0-365
};

// Seconds since 1970 UTC now.
std::int64_t GetUnixTime();
// The local calendar time of t; false when the system cannot convert it.
bool ToLocalCalendar(std::int64_t t, CalendarTime* out);
// The calendar time of t in UTC; false when the system cannot convert it.
bool ToUtcCalendar(std::int64_t t, CalendarTime* out);
// The local calendar fields to seconds, with daylight saving off; fields out
// of range are normalised (month 13 is January of the next year). False when
// the system cannot convert them.
bool FromLocalCalendar(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour, std::int64_t minute,
                       std::int64_t second, std::int64_t* out);

} // namespace platform::time
