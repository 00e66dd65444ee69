/*
 * Counts paired starts and ends in process-wide atomics; the count reaching 1 raises the flag and
 * the start tally.
 */
#include "core/system/com_initializer.h"

#include <atomic>

namespace {

std::atomic<std::int32_t> g_count{0};
std::atomic<std::uint32_t> g_starts{0};
std::atomic<bool> g_initialized{false};

} // namespace

void InitializeCom(std::int32_t) {
    if (++g_count == 1) {
        g_initialized = true;
        ++g_starts;
    }
}

void UninitializeCom() {
    if (--g_count < 1) {
        g_initialized = false;
        // An unpaired call would leave -1, and the next InitializeCom would not reach 1.
        g_count = 0;
    }
}

std::int32_t GetComInitializerCount() {
    return g_count;
}

std::uint32_t GetComStartCount() {
    return g_starts;
}

bool IsComInitialized() {
    return g_initialized;
}
