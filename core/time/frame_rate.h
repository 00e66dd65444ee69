#pragma once
// CFrameRateController paces the game thread's frames on the clock, carrying
// the fraction of a millisecond in 32.32 fixed point, and reports late frames
// so that drawing can be skipped for a short catch-up. CTimerScheduler fires
// timed callbacks against a stopwatch.
//
// The game thread waits on the controller while the window thread resets it
// after a screen change, so m_lock guards all of the controller's state; the
// wait sleeps without it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/time/clock.h"

class CFrameRateController {
public:
    using SleepFunction = void (*)(void* context, std::uint32_t milliseconds);

    CFrameRateController();
    virtual ~CFrameRateController() = default;

    // 0 turns pacing off and keeps the period.
    virtual void SetFPS(std::uint64_t fps);
    virtual std::uint64_t GetFPS();
    // Frames per second over the last 31 intervals, 32.32 fixed point.
    virtual std::uint64_t MeasuredFPS();
    virtual std::uint64_t Reset();
    virtual std::uint32_t SkipCounter();
    virtual void WaitNextFrame();
    virtual std::uint32_t IsLate();
    // A null function selects the system sleep.
    virtual int SetSleepFunction(SleepFunction function, void* context);

    std::uint64_t GetPeriod() const;
    std::uint64_t GetFractionCarry() const;
    std::uint64_t GetNextDue() const;
    std::uint32_t GetFramesToSkip() const;

private:
    static void SystemSleep(void* context, std::uint32_t milliseconds);
    // Called without m_lock.
    void DoSleep(SleepFunction sleep, void* context, std::uint64_t milliseconds);
    // Called with m_lock held.
    std::uint64_t ResetLocked();
    // One frame's bookkeeping; the milliseconds to sleep, or kNoSleep.
    // Called with m_lock held.
    std::uint64_t Advance();

    mutable std::mutex m_lock;

    std::uint64_t m_period = 0;
    std::uint64_t m_carry = 0;
    std::uint64_t m_nextDue = 0;
    std::uint64_t m_target = 60;
    std::uint64_t m_frameCount = 0;
    std::uint64_t m_frameTimes[32] = {};
    std::uint32_t m_late = 0;
    std::uint32_t m_skipped = 0;
    std::uint32_t m_framesToSkip = 0;
    SleepFunction m_sleep = &SystemSleep;
    void* m_sleepContext = nullptr;
};

class ITimedCallback {
public:
    virtual ~ITimedCallback() = default;
    virtual void Invoke() = 0;
};

class CTimerScheduler {
public:
    static constexpr std::uint64_t kForever = 0xFFFFFFFFFFFFFFFFull;

    explicit CTimerScheduler(ITimer* timer = nullptr);
    CTimerScheduler(const CTimerScheduler&) = delete;
    CTimerScheduler& operator=(const CTimerScheduler&) = delete;
    virtual ~CTimerScheduler();

    // Null selects the scheduler's own stopwatch; due times are kept.
    virtual void SetTimeSource(ITimer* timer);
    // Takes the callback, except when count is 0 (it stays the caller's).
    virtual bool AddAt(std::uint64_t id, std::uint64_t due, std::uint64_t period, std::uint64_t count,
                       ITimedCallback* callback);
    virtual bool AddAfter(std::uint64_t id, std::uint64_t delay, std::uint64_t period, std::uint64_t count,
                          ITimedCallback* callback);
    // Marks the first running entry with the id finished; the next Update
    // removes it.
    virtual bool Cancel(std::uint64_t id);
    virtual void Clear();
    virtual void Update();

    std::size_t GetEntryCount() const { return m_entries.size(); }

private:
    struct Entry {
        std::uint64_t id;
        std::unique_ptr<ITimedCallback> callback;
        std::uint64_t due;
        std::uint64_t period;
        std::uint64_t count;
    };

    CStopwatch m_own;
    ITimer* m_source;
    std::vector<Entry> m_entries;
};
