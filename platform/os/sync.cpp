#include "platform/os/sync.h"

#include <algorithm>
#include <chrono>

#include <sys/syscall.h>
#include <unistd.h>

#ifdef ENGINE_TSAN
#include <sanitizer/tsan_interface.h>
#endif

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

#ifdef ENGINE_TSAN

RecursiveMutex::RecursiveMutex() : m_tsanId(new char) {
    __tsan_mutex_create(m_tsanId.load(), __tsan_mutex_write_reentrant);
}

RecursiveMutex::~RecursiveMutex() {
    char* id = m_tsanId.load();
    const std::uint32_t held = m_tsanDepth.load();
    if (held != 0 && m_owner.load() == CurrentThreadId()) {
        // Destroyed while its owner still holds it: left as often as entered.
        __tsan_mutex_pre_unlock(id, __tsan_mutex_recursive_unlock);
        __tsan_mutex_post_unlock(id, __tsan_mutex_recursive_unlock);
        __tsan_mutex_destroy(id, 0);
    } else if (held == 0) {
        __tsan_mutex_destroy(id, 0);
    }
    // A hold of another thread is dropped with the memory, without a report.
    delete id;
}

// Called under m_mutex by a thread that leaves the lock for its owner: the
// sanitizer cannot move a hold between threads, so the old address keeps the
// owner's hold and the lock goes on under a new one, released by this thread
// so that the next holder sees what it did.
void RecursiveMutex::TsanDetach() {
    char* fresh = new char;
    __tsan_mutex_create(fresh, __tsan_mutex_write_reentrant);
    __tsan_release(fresh);
    m_tsanDepth = 0;
    // The old address is never freed while a thread may still name it.
    m_tsanId.store(fresh);
}

#endif

void RecursiveMutex::Lock() {
    const std::uint32_t self = CurrentThreadId();
#ifdef ENGINE_TSAN
    __tsan_mutex_pre_lock(m_tsanId.load(), 0);
    char* id = nullptr;
#endif
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_depth != 0 && m_owner == self) {
            ++m_depth;
        } else {
            if (m_depth != 0) {
                ++m_waiting;
                m_cv.wait(lock, [this] { return m_depth == 0; });
                --m_waiting;
            }
            m_owner = self;
            m_depth = 1;
        }
#ifdef ENGINE_TSAN
        id = m_tsanId.load();
        ++m_tsanDepth;
#endif
    }
#ifdef ENGINE_TSAN
    __tsan_mutex_post_lock(id, 0, 0);
#endif
}

bool RecursiveMutex::TryLock() {
    const std::uint32_t self = CurrentThreadId();
#ifdef ENGINE_TSAN
    char* id = m_tsanId.load();
    __tsan_mutex_pre_lock(id, __tsan_mutex_try_lock);
#endif
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth == 0 || m_owner == self) {
            m_owner = self;
            ++m_depth;
            taken = true;
        }
#ifdef ENGINE_TSAN
        if (taken) {
            id = m_tsanId.load();
            ++m_tsanDepth;
        }
#endif
    }
#ifdef ENGINE_TSAN
    __tsan_mutex_post_lock(id, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed, 0);
#endif
    return taken;
}

bool RecursiveMutex::Unlock() {
#ifdef ENGINE_TSAN
    // Only the owner's own leaves of entries the sanitizer was told of are
    // annotated; a leave for the owner detaches (see TsanDetach).
    char* id = m_tsanId.load();
    const bool own = m_owner.load() == CurrentThreadId() && m_tsanDepth.load() != 0;
    if (own)
        __tsan_mutex_pre_unlock(id, 0);
#endif
    bool left = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth != 0) {
            left = true;
#ifdef ENGINE_TSAN
            if (own)
                --m_tsanDepth;
            else if (m_tsanDepth.load() != 0)
                TsanDetach();
#endif
            if (--m_depth == 0) {
                m_owner = 0;
                m_cv.notify_one();
            }
        }
    }
#ifdef ENGINE_TSAN
    if (own)
        __tsan_mutex_post_unlock(id, 0);
#endif
    return left;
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
