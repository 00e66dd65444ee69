#include "platform/os/sync.h"

#include <algorithm>
#include <chrono>

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::os {

namespace {

using Clock = std::chrono::steady_clock;

// Waits on cv until pred holds or the time runs out; returns pred().
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint32_t milliseconds, Pred pred) {
    if (milliseconds == kInfinite) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(milliseconds), pred);
}

} // namespace

std::uint32_t CurrentThreadId() {
    thread_local const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
    return id;
}

void RecursiveMutex::Lock() {
    const std::uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_depth != 0 && m_owner == self) {
        ++m_depth;
        return;
    }
    m_cv.wait(lock, [this] { return m_depth == 0; });
    m_owner = self;
    m_depth = 1;
}

bool RecursiveMutex::TryLock() {
    const std::uint32_t self = CurrentThreadId();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth != 0 && m_owner != self)
        return false;
    m_owner = self;
    ++m_depth;
    return true;
}

bool RecursiveMutex::Unlock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth == 0)
        return false;
    if (--m_depth == 0) {
        m_owner = 0;
        m_cv.notify_one();
    }
    return true;
}

Event::Event(bool manualReset) : m_manual(manualReset) {}

void Event::Set() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    m_cv.notify_all();
    // Waiters unregister under m_mutex, so they stay alive while we notify them.
    for (EventWaiter* w : m_waiters) {
        std::lock_guard<std::mutex> wl(w->m);
        w->notified = true;
        w->cv.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool Event::TryConsumeLocked() {
    if (!m_signalled)
        return false;
    if (!m_manual)
        m_signalled = false;
    return true;
}

bool Event::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitFor(m_cv, lock, milliseconds, [this] { return m_signalled; }))
        return false;
    return TryConsumeLocked();
}

void Event::AddWaiter(EventWaiter* w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.push_back(w);
}

void Event::RemoveWaiter(EventWaiter* w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_waiters.erase(std::remove(m_waiters.begin(), m_waiters.end(), w), m_waiters.end());
}

int WaitForEither(Event& first, Event& second, std::uint32_t milliseconds) {
    EventWaiter waiter;
    first.AddWaiter(&waiter);
    second.AddWaiter(&waiter);
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int result = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(first.m_mutex);
            if (first.TryConsumeLocked()) {
                result = 0;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(second.m_mutex);
            if (second.TryConsumeLocked()) {
                result = 1;
                break;
            }
        }
        std::unique_lock<std::mutex> wl(waiter.m);
        if (milliseconds == kInfinite) {
            waiter.cv.wait(wl, [&] { return waiter.notified; });
        } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.notified; })) {
            break;
        }
        waiter.notified = false;
    }
    first.RemoveWaiter(&waiter);
    second.RemoveWaiter(&waiter);
    return result;
}

Semaphore::Semaphore(std::int32_t maximumCount, std::int32_t initialCount)
    : m_count(initialCount), m_maximum(maximumCount) {}

bool Semaphore::Release(std::int32_t count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (count <= 0 || m_count + count > m_maximum)
        return false;
    m_count += count;
    if (count == 1)
        m_cv.notify_one();
    else
        m_cv.notify_all();
    return true;
}

bool Semaphore::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitFor(m_cv, lock, milliseconds, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

} // namespace platform::os
