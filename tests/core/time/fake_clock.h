/*
 * While a guard object lives, clock readings come from one shared atomic counter that the test
 * steps; its destructor puts the earlier function back.
 */
#pragma once
// Replaces the process-wide clock with one that the test steps.

#include <atomic>
#include <cstdint>

#include "core/time/clock.h"

namespace test_clock {

inline std::atomic<std::uint64_t> now{0};
inline std::uint64_t Read() {
    return now;
}

class FakeClock {
public:
    explicit FakeClock(std::uint64_t start = 100000) {
        // Stored before the switch, so no reader gets a previous test's time.
        now = start;
        m_previous = SetTimeFunction(&Read);
    }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ~FakeClock() { SetTimeFunction(m_previous); }

    void Advance(std::uint64_t ms) { now += ms; }
    std::uint64_t Now() const { return now; }

private:
    TimeFunction m_previous;
};

} // namespace test_clock
