#pragma once
// The local time of day with milliseconds, in the Windows SYSTEMTIME layout
// that save files store.

#include <cstdint>

namespace platform::time {

struct SystemTime {
    std::uint16_t year;
    std::uint16_t month;     // 1-12
    std::uint16_t dayOfWeek; // 0 Sunday - 6 Saturday
    std::uint16_t day;       // 1-31
    std::uint16_t hour;
    std::uint16_t minute;
    std::uint16_t second;
    std::uint16_t milliseconds;
    bool operator==(const SystemTime&) const = default;
};

// The current local time (TZ); all zero when the system cannot tell it.
SystemTime GetLocalTime();

} // namespace platform::time
