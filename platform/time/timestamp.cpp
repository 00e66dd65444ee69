// The time-stamp counter.
#include "platform/time/timestamp.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace platform::time {

// The unit depends on the build: processor ticks on x86, the steady clock's periods elsewhere. Do
// not treat it as time.
std::uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

} // namespace platform::time
