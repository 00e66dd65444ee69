#pragma once
// Millisecond time sources, the multimedia timer's resolution and sleeping,
// all over CLOCK_MONOTONIC. The timer capabilities can be overridden and the
// period calls are recorded so that callers' choices can be checked.

#include <cstdint>
#include <vector>

namespace platform::time {

// Milliseconds since an arbitrary start; the 32-bit readings wrap.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();
std::uint32_t TimeGetTime();

void Sleep(std::uint32_t milliseconds);

struct TimerCaps {
    std::uint32_t periodMin;
    std::uint32_t periodMax;
};

// False when no capabilities are available.
bool GetTimerCaps(TimerCaps* caps);
// Linux timers need no raised resolution: the calls are only recorded.
bool TimeBeginPeriod(std::uint32_t milliseconds);
bool TimeEndPeriod(std::uint32_t milliseconds);

// The run-time lookup of a system time function by its export name; only
// "GetTickCount64" is known. Null when absent.
using TickCount64Function = std::uint64_t (*)();
TickCount64Function LookupSystemTimeFunction(const char* name);

// Controls for tests.
struct PeriodCall {
    bool begin;
    std::uint32_t milliseconds;
    bool operator==(const PeriodCall&) const = default;
};
// Null restores the real capabilities; available false makes GetTimerCaps fail.
void OverrideTimerCaps(const TimerCaps* caps, bool available = true);
void HideSystemTimeFunction(bool hidden);
std::vector<PeriodCall> TakePeriodCalls();

} // namespace platform::time
