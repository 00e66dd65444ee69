#include "platform/os/close_signal.h"

#include <signal.h>

#include <atomic>

namespace platform::os {

namespace {

std::atomic<bool> g_closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void OnCloseSignal(int) {
    g_closeRequested.store(true);
}

} // namespace

void InstallCloseSignals() {
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    // Calls that the signal interrupts go on; the request is seen between
    // messages.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool IsCloseSignalPending() {
    return g_closeRequested.load();
}

bool TakeCloseSignal() {
    return g_closeRequested.exchange(false);
}

} // namespace platform::os
