/*
 * Takes one reading of the real-time clock and splits it into local calendar fields. Seconds and
 * milliseconds come from that same reading, so they cannot disagree across a second boundary.
 * Either system call failing returns the zeroed record.
 */
#include "platform/time/local_time.h"

#include <ctime>

namespace platform::time {

SystemTime GetLocalTime() {
    SystemTime out{};
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return out;
    std::tm local{};
    if (::localtime_r(&now.tv_sec, &local) == nullptr)
        return out;
    out.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    out.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    out.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    out.day = static_cast<std::uint16_t>(local.tm_mday);
    out.hour = static_cast<std::uint16_t>(local.tm_hour);
    out.minute = static_cast<std::uint16_t>(local.tm_min);
    // A leap second shows as 59, as SYSTEMTIME has no 60.
    out.second = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    // Cut, not rounded: 999,999,999 ns gives 999, never 1000.
    out.milliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return out;
}

} // namespace platform::time
