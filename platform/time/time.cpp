/*
 * Reads the monotonic clock in milliseconds, sleeps, and answers questions about timer resolution.
 * The three tick readings share one helper, so they count from the same start. Overrides, the
 * hidden flag and the recorded period calls live in one process-wide record, and each access to it
 * holds its mutex.
 */
#include "platform/time/time.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <time.h>

namespace platform::time {

namespace {

std::uint64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

struct Controls {
    std::mutex m;
    bool capsOverridden = false;
    bool capsAvailable = true;
    TimerCaps caps{};
    bool hidden = false;
    std::vector<PeriodCall> calls;
};

// Built on first use, so calls made during static initialisation elsewhere find it ready.
Controls& GetControls() {
    static Controls c;
    return c;
}

} // namespace

std::uint32_t GetTickCount() {
    // The cast keeps the low 32 bits, which wrap after 4,294,967,296 ms, about 49.7 days. Unsigned
    // subtraction of two readings stays right across one wrap.
    return static_cast<std::uint32_t>(MonotonicMs());
}

std::uint64_t GetTickCount64() {
    return MonotonicMs();
}

std::uint32_t TimeGetTime() {
    return static_cast<std::uint32_t>(MonotonicMs());
}

void Sleep(std::uint32_t milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000u), static_cast<long>(milliseconds % 1000u) * 1000000L};
    // An interrupted nanosleep writes the time still left into ts, so the retry sleeps only the
    // remainder.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool GetTimerCaps(TimerCaps* caps) {
    if (caps == nullptr)
        return false;
    Controls& c = GetControls();
    {
        std::lock_guard<std::mutex> lock(c.m);
        // The override is answered before the clock is asked; on failure the caller's record is
        // left untouched.
        if (c.capsOverridden) {
            if (!c.capsAvailable)
                return false;
            *caps = c.caps;
            return true;
        }
    }
    timespec res{};
    if (::clock_getres(CLOCK_MONOTONIC, &res) != 0)
        return false;
    const std::uint64_t ns =
        static_cast<std::uint64_t>(res.tv_sec) * 1000000000u + static_cast<std::uint64_t>(res.tv_nsec);
    // Rounds up to whole milliseconds: 1 ns gives 1, and 4,000,000 ns gives 4.
    const std::uint64_t ms = (ns + 999999u) / 1000000u;
    caps->periodMin = ms == 0 ? 1u : static_cast<std::uint32_t>(ms);
    caps->periodMax = 1000000u;
    return true;
}

bool TimeBeginPeriod(std::uint32_t milliseconds) {
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    c.calls.push_back({true, milliseconds});
    return true;
}

bool TimeEndPeriod(std::uint32_t milliseconds) {
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    c.calls.push_back({false, milliseconds});
    return true;
}

TickCount64Function LookupSystemTimeFunction(const char* name) {
    if (name == nullptr || std::strcmp(name, "GetTickCount64") != 0)
        return nullptr;
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    return c.hidden ? nullptr : &GetTickCount64;
}

void OverrideTimerCaps(const TimerCaps* caps, bool available) {
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    // Null caps with available false still counts as an override, one that makes GetTimerCaps fail
    // before it reads the stored caps.
    c.capsOverridden = caps != nullptr || !available;
    c.capsAvailable = available;
    if (caps != nullptr)
        c.caps = *caps;
}

void HideSystemTimeFunction(bool hidden) {
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    c.hidden = hidden;
}

std::vector<PeriodCall> TakePeriodCalls() {
    Controls& c = GetControls();
    std::lock_guard<std::mutex> lock(c.m);
    std::vector<PeriodCall> out;
    // The swap empties the record under the lock, so each call is handed out once.
    out.swap(c.calls);
    return out;
}

} // namespace platform::time
