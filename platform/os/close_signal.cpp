/*
 * Turns the termination signals into a flag that other code polls and one byte sent down a pipe. A
 * detached thread sleeps on that pipe and starts the grace clock when the byte arrives. Calling
 * EndCloseSignalWatch, before a signal or within the grace time, lets that thread leave quietly;
 * otherwise it ends the process.
 */
#include "platform/os/close_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace platform::os {

namespace {

std::atomic<bool> g_closeRequested{false};
std::atomic<int> g_signal{0};
// Stays at -1 when no pipe could be made; the handler then still sets the flag but wakes nobody.
int g_wakePipe[2] = {-1, -1};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free number");

struct Watch {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
};

Watch& TheWatch() {
    static Watch* watch = new Watch; // outlives every static destructor
    return *watch;
}

void OnCloseSignal(int signal) {
    g_closeRequested.store(true);
    int expected = 0;
    // Succeeds for the first signal alone, so the exit code names that one and the watch wakes
    // once.
    if (g_signal.compare_exchange_strong(expected, signal) && g_wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(g_wakePipe[1], &byte, 1);
    }
}

// Waits for the first signal, then for the orderly end; exits the process
// when that does not come within the grace time.
void WatchCloseSignals() {
    char byte = 0;
    while (::read(g_wakePipe[0], &byte, 1) != 1) {
    }
    Watch& w = TheWatch();
    std::unique_lock<std::mutex> guard(w.lock);
    // The predicate is tested before waiting, so an end announced before the signal returns at
    // once.
    if (w.ended.wait_for(guard, std::chrono::milliseconds(kCloseSignalGraceMs), [&] { return w.done; }))
        return;
    const int signal = g_signal.load();
    std::fprintf(stderr,
                 "The engine did not end in order within %u ms of signal %d: it exits now. Saves are kept whole.\n",
                 kCloseSignalGraceMs, signal);
    // _exit runs no exit handlers or static destructors; SIGTERM, number 15, gives exit code 143.
    std::fflush(stderr);
    ::_exit(128 + signal);
}

} // namespace

void InstallCloseSignals() {
    if (g_wakePipe[0] < 0 && ::pipe2(g_wakePipe, O_CLOEXEC) == 0)
        std::thread(WatchCloseSignals).detach();
    struct sigaction action {};
    action.sa_handler = OnCloseSignal;
    // Calls that the signal interrupts go on; the request is seen between
    // messages.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool IsCloseSignalPending() {
    return g_closeRequested.load();
}

bool TakeCloseSignal() {
    // Reads and clears in one step, so two callers cannot both take the same request.
    return g_closeRequested.exchange(false);
}

void EndCloseSignalWatch() {
    Watch& w = TheWatch();
    std::lock_guard<std::mutex> guard(w.lock);
    w.done = true;
    w.ended.notify_all();
}

} // namespace platform::os
