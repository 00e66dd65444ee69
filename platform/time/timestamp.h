#pragma once
// The processor's time-stamp counter (__rdtsc), used to seed generators.

#include <cstdint>

namespace platform::time {

// The counter where the processor has one, else the monotonic clock in
// nanoseconds.
std::uint64_t ReadTimeStampCounter();

} // namespace platform::time
