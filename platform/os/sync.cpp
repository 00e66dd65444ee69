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
    std::unique_lock<std::mutex> lock(m_);
    if (depth_ != 0 && owner_ == self) {
        ++depth_;
        return;
    }
    cv_.wait(lock, [this] { return depth_ == 0; });
    owner_ = self;
    depth_ = 1;
}

bool RecursiveMutex::TryLock() {
    const std::uint32_t self = CurrentThreadId();
    std::lock_guard<std::mutex> lock(m_);
    if (depth_ != 0 && owner_ != self)
        return false;
    owner_ = self;
    ++depth_;
    return true;
}

bool RecursiveMutex::Unlock() {
    std::lock_guard<std::mutex> lock(m_);
    if (depth_ == 0)
        return false;
    if (--depth_ == 0) {
        owner_ = 0;
        cv_.notify_one();
    }
    return true;
}

Event::Event(bool manualReset) : manual_(manualReset) {}

void Event::Set() {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = true;
    cv_.notify_all();
    // Waiters unregister under m_, so they stay alive while we notify them.
    for (EventWaiter* w : waiters_) {
        std::lock_guard<std::mutex> wl(w->m);
        w->notified = true;
        w->cv.notify_all();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(m_);
    signalled_ = false;
}

bool Event::TryConsumeLocked() {
    if (!signalled_)
        return false;
    if (!manual_)
        signalled_ = false;
    return true;
}

bool Event::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_);
    if (!WaitFor(cv_, lock, milliseconds, [this] { return signalled_; }))
        return false;
    return TryConsumeLocked();
}

void Event::AddWaiter(EventWaiter* w) {
    std::lock_guard<std::mutex> lock(m_);
    waiters_.push_back(w);
}

void Event::RemoveWaiter(EventWaiter* w) {
    std::lock_guard<std::mutex> lock(m_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), w), waiters_.end());
}

int WaitForEither(Event& first, Event& second, std::uint32_t milliseconds) {
    EventWaiter waiter;
    first.AddWaiter(&waiter);
    second.AddWaiter(&waiter);
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    int result = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(first.m_);
            if (first.TryConsumeLocked()) {
                result = 0;
                break;
            }
        }
        {
            std::lock_guard<std::mutex> lock(second.m_);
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
    : count_(initialCount), maximum_(maximumCount) {}

bool Semaphore::Release(std::int32_t count) {
    std::lock_guard<std::mutex> lock(m_);
    if (count <= 0 || count_ + count > maximum_)
        return false;
    count_ += count;
    if (count == 1)
        cv_.notify_one();
    else
        cv_.notify_all();
    return true;
}

bool Semaphore::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(m_);
    if (!WaitFor(cv_, lock, milliseconds, [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

} // namespace platform::os
