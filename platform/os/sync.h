#pragma once
// Synchronisation primitives with the semantics the engine's Windows-shaped
// core expects: recursive locks that any thread may force-release, events with
// manual or automatic reset, counting semaphores with a maximum, waits in
// milliseconds with an infinite value, and a wait on either of two events.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Set in ThreadSanitizer builds, where the engine's own locks tell the
// sanitizer when they are held (it sees only the brief inner mutex otherwise).
#if defined(__SANITIZE_THREAD__)
#define ENGINE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ENGINE_TSAN 1
#endif
#endif

namespace platform::os {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// Nonzero id of the calling thread, unique among live threads of the process.
std::uint32_t CurrentThreadId();

// A recursive mutex that tracks its owner and depth itself, so that leaving it
// a given number of times is defined even from a thread that is not the owner
// (a destroyed lock is left as often as it was entered).
class RecursiveMutex {
public:
#ifdef ENGINE_TSAN
    RecursiveMutex();
    ~RecursiveMutex();
#else
    RecursiveMutex() = default;
#endif
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    bool TryLock();
    // Leaves once; false when the mutex was not entered.
    bool Unlock();
    // Whether a thread is blocked in Lock, waiting for another's hold to end.
    bool HasWaiters() const {
        return m_waiting.load() != 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Written under m_mutex; the owner reads it without to know itself.
    std::atomic<std::uint32_t> m_owner{0};
    std::uint32_t m_depth = 0;
    std::atomic<std::uint32_t> m_waiting{0};
#ifdef ENGINE_TSAN
    void TsanDetach();
    // The address the sanitizer knows this lock by, and how many of the
    // current hold's entries it was told of. A leave by another thread ends
    // the hold for the sanitizer: the lock then gets a new address.
    std::atomic<char*> m_tsanId{nullptr};
    std::atomic<std::uint32_t> m_tsanDepth{0};
#endif
};

class Event;

// Wakes threads waiting on several events at once.
struct EventWaiter {
    std::mutex m;
    std::condition_variable cv;
    bool notified = false;
};

class Event {
public:
    explicit Event(bool manualReset);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time (auto-reset events are
    // consumed by a successful wait).
    bool Wait(std::uint32_t milliseconds);

private:
    friend int WaitForEither(Event& first, Event& second, std::uint32_t milliseconds);
    bool TryConsumeLocked();
    void AddWaiter(EventWaiter* w);
    void RemoveWaiter(EventWaiter* w);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_manual;
    bool m_signalled = false;
    std::vector<EventWaiter*> m_waiters;
};

// Waits until either event is signalled: 0 for the first, 1 for the second,
// -1 on time-out. When both are signalled the first wins.
int WaitForEither(Event& first, Event& second, std::uint32_t milliseconds);

class Semaphore {
public:
    Semaphore(std::int32_t maximumCount, std::int32_t initialCount);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds count; false (and no change) when that would pass the maximum or
    // count is not positive.
    bool Release(std::int32_t count);
    bool Wait(std::uint32_t milliseconds);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::int64_t m_count;
    std::int64_t m_maximum;
};

} // namespace platform::os
