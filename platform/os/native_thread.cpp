/*
 * Runs engine threads on pthreads and lets other threads stop them at agreed points. Create starts
 * the pthread and waits until Trampoline has reported its kernel id; the routine then runs only
 * after Go. Pause raises a request and blocks until the target parks in PassGate, is inside an
 * IdleScope or has ended, and Release lets it continue. The whole exchange goes through one mutex
 * and one condition variable in ThreadState, which Thread and the running thread own jointly.
 */
#include "platform/os/native_thread.h"

#include <algorithm>
#include <atomic>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/os/sync.h"
#include "platform/os/thread_notice.h"

namespace platform::os {

struct ThreadState {
    Thread::Entry entry = nullptr;
    void* argument = nullptr;
    std::uint32_t id = 0;
    // Set by Create and used only by the owning Thread object.
    pthread_t handle{};

    std::mutex m;
    std::condition_variable cv;
    bool idReported = false;
    bool go = false;
    bool pauseRequested = false;
    bool idle = false;
    bool parked = false;
    bool finished = false;

    // Needs m held by the caller; the wait gives it up while blocked, so Release can clear the
    // request. parked is announced first because Pause sleeps until it sees it.
    void WaitWhilePausedLocked(std::unique_lock<std::mutex>& lock) {
        if (!pauseRequested)
            return;
        parked = true;
        cv.notify_all();
        cv.wait(lock, [this] { return !pauseRequested; });
        parked = false;
    }
};

namespace {

thread_local ThreadState* currentThread = nullptr;
std::atomic<int> creationsBeforeFailure{-1};

// Counts a creation down to the injected failure.
bool CreationRefused() {
    // From 2, two creations pass (2 to 1, 1 to 0), the third finds 0 and is refused, and the
    // stored -1 lets later ones through. A failed exchange reloads left, so racing creators each
    // take their own count.
    int left = creationsBeforeFailure.load();
    while (left >= 0) {
        if (creationsBeforeFailure.compare_exchange_weak(left, left - 1))
            return left == 0;
    }
    return false;
}

} // namespace

std::uint32_t ProcessorCount() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1u : static_cast<std::uint32_t>(n);
}

void FailThreadCreationAfter(int creations) {
    creationsBeforeFailure = creations;
}

std::unique_ptr<Thread> Thread::Create(Entry entry, void* argument) {
    if (CreationRefused())
        return nullptr;
    std::unique_ptr<Thread> t(new Thread());
    t->m_state = std::make_shared<ThreadState>();
    t->m_state->entry = entry;
    t->m_state->argument = argument;
    // pthread_create passes one raw pointer, so a heap copy of the shared_ptr carries a reference
    // into the new thread. Trampoline deletes it, or the failure branch does when no thread
    // started.
    auto* keep = new std::shared_ptr<ThreadState>(t->m_state);
    if (::pthread_create(&t->m_state->handle, nullptr, &Thread::Trampoline, keep) != 0) {
        delete keep;
        t->m_joined = true; // nothing to detach
        return nullptr;
    }
    ThreadState& s = *t->m_state;
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return s.idReported; });
    t->m_id = s.id;
    return t;
}

void* Thread::Trampoline(void* state) {
    std::shared_ptr<ThreadState> keep = std::move(*static_cast<std::shared_ptr<ThreadState>*>(state));
    delete static_cast<std::shared_ptr<ThreadState>*>(state);
    ThreadState& s = *keep;
    currentThread = &s;
    {
        std::unique_lock<std::mutex> lock(s.m);
        s.id = CurrentThreadId();
        s.idReported = true;
        s.cv.notify_all();
        s.cv.wait(lock, [&] { return s.go; });
    }
    // Loaded libraries hear of the thread before its routine and after it,
    // while the thread still counts as running.
    NotifyThreadStarted();
    s.entry(s.argument);
    NotifyThreadEnded();
    {
        std::lock_guard<std::mutex> lock(s.m);
        // Lets a Pause of a thread that has ended return instead of waiting for a gate it will not
        // reach.
        s.finished = true;
        s.cv.notify_all();
    }
    currentThread = nullptr;
    return nullptr;
}

Thread::~Thread() {
    if (!m_joined)
        ::pthread_detach(m_state->handle);
}

void Thread::Go() {
    std::lock_guard<std::mutex> lock(m_state->m);
    m_state->go = true;
    m_state->cv.notify_all();
}

void Thread::Join() {
    if (m_joined)
        return;
    ::pthread_join(m_state->handle, nullptr);
    m_joined = true;
}

bool Thread::SetPriority(int priority) {
    priority = std::clamp(priority, -15, 15);
    // A higher engine priority is a lower nice value; the extremes map to the
    // ends of the nice range.
    int nice = -priority * 5;
    if (priority == kThreadPriorityTimeCritical)
        nice = -20;
    else if (priority == kThreadPriorityIdle)
        nice = 19;
    // Level 2 gives -10 and level -1 gives 5; level 5 gives -25, which is cut to -20.
    nice = std::clamp(nice, -20, 19);
    // On Linux, PRIO_PROCESS with a thread id changes that thread alone.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(m_id), nice) == 0;
}

void Thread::Pause() {
    ThreadState& s = *m_state;
    std::unique_lock<std::mutex> lock(s.m);
    s.pauseRequested = true;
    s.cv.wait(lock, [&] { return s.parked || s.idle || s.finished; });
}

void Thread::Release() {
    std::lock_guard<std::mutex> lock(m_state->m);
    m_state->pauseRequested = false;
    m_state->cv.notify_all();
}

bool Thread::IsPaused() {
    ThreadState& s = *m_state;
    std::lock_guard<std::mutex> lock(s.m);
    return s.pauseRequested && (s.parked || s.idle || s.finished);
}

void Thread::PassGate() {
    ThreadState* s = currentThread;
    if (s == nullptr)
        return;
    std::unique_lock<std::mutex> lock(s->m);
    s->WaitWhilePausedLocked(lock);
}

Thread::IdleScope::IdleScope() : m_state(currentThread) {
    if (m_state == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_state->m);
    m_state->idle = true;
    m_state->cv.notify_all();
}

Thread::IdleScope::~IdleScope() {
    if (m_state == nullptr)
        return;
    std::unique_lock<std::mutex> lock(m_state->m);
    // Both steps happen under one hold of the lock, so a pauser that counted this thread as idle
    // next sees it parked, not running in between.
    m_state->idle = false;
    m_state->WaitWhilePausedLocked(lock);
}

// Over the batch scheduling policy, whose wake-ups do not preempt threads of
// the ordinary policy.
bool Thread::SetDeferredWakeup(bool deferred) {
    sched_param param{};
    param.sched_priority = 0;
    return ::pthread_setschedparam(::pthread_self(), deferred ? SCHED_BATCH : SCHED_OTHER, &param) == 0;
}

} // namespace platform::os
