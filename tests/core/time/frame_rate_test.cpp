#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/time/frame_rate.h"
#include "tests/core/time/fake_clock.h"

namespace {

using test_clock::FakeClock;

// Sleeping steps the fake clock; every sleep is recorded.
struct SleepLog {
    FakeClock* clock;
    std::vector<std::uint32_t> sleeps;
    static void Sleep(void* self, std::uint32_t ms) {
        auto* log = static_cast<SleepLog*>(self);
        log->sleeps.push_back(ms);
        log->clock->Advance(ms);
    }
};

constexpr std::uint64_t kOne = 1ull << 32;

TEST(FrameRate, PeriodIsCutAndCarryKeepsTheFraction) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    EXPECT_EQ(pacer.GetFPS(), 60u);
    EXPECT_EQ(pacer.GetPeriod(), 1000 * kOne / 60);
    const std::uint64_t start = pacer.Reset();
    const std::uint64_t firstDue = pacer.GetNextDue();
    EXPECT_EQ(firstDue, start + 16);
    for (int i = 0; i < 60; ++i) {
        pacer.WaitNextFrame();
        EXPECT_EQ(pacer.IsLate(), 0u);
    }
    EXPECT_EQ(pacer.GetNextDue() - firstDue, 999u);
    EXPECT_GT(pacer.GetFractionCarry(), kOne - kOne / 1000); // just under 1 ms
    EXPECT_LT(pacer.GetFractionCarry(), kOne);
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.GetNextDue() - firstDue, 1016u);
    // The sleeps were 16, then steps of 16 and 17 ms.
    for (std::size_t i = 1; i < log.sleeps.size(); ++i)
        EXPECT_TRUE(log.sleeps[i] == 16 || log.sleeps[i] == 17) << i;
}

TEST(FrameRate, SlightlyBehindSleepsOneMillisecondAndStaysOnSchedule) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    pacer.Reset();
    const std::uint64_t due = pacer.GetNextDue();
    clock.Advance(16 + 10); // 10 ms behind, less than a step
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.IsLate(), 0u);
    EXPECT_EQ(pacer.GetNextDue(), due + 16);
    EXPECT_EQ(log.sleeps, (std::vector<std::uint32_t>{1}));
}

// The window thread resets the pacer after a screen change while the game
// thread may be asleep in its frame wait: the new schedule stands.
TEST(FrameRate, AResetDuringTheFrameSleepKeepsItsSchedule) {
    FakeClock clock;
    struct ResettingSleep {
        FakeClock* clock;
        CFrameRateController* pacer;
        std::uint64_t resetAt = 0;
        static void Sleep(void* self, std::uint32_t ms) {
            auto* s = static_cast<ResettingSleep*>(self);
            s->clock->Advance(ms / 2);
            if (s->resetAt == 0)
                s->resetAt = s->pacer->Reset();
            s->clock->Advance(ms - ms / 2);
        }
    };
    CFrameRateController pacer;
    ResettingSleep sleep{&clock, &pacer};
    pacer.SetSleepFunction(&ResettingSleep::Sleep, &sleep);
    pacer.Reset();
    pacer.WaitNextFrame();
    ASSERT_NE(sleep.resetAt, 0u);
    EXPECT_EQ(pacer.GetNextDue(), sleep.resetAt + 16);
}

TEST(FrameRate, ResetsFromAnotherThreadWhileFramesRun) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> resets{0};
    // The frames go on until many resets came meanwhile, so the two threads
    // overlap however they are scheduled.
    std::thread frames([&] {
        for (int i = 0; i < 2000 || resets.load() < 100; ++i)
            pacer.WaitNextFrame();
        done = true;
    });
    while (!done) {
        pacer.Reset();
        ++resets;
    }
    frames.join();
    EXPECT_GE(resets.load(), 100u);
    const std::uint64_t now = pacer.Reset();
    EXPECT_EQ(pacer.GetNextDue(), now + 16);
    EXPECT_EQ(pacer.GetFramesToSkip(), 0u);
}

TEST(FrameRate, LateFrameSkipsAndReanchors) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    pacer.Reset();
    const std::uint64_t due = pacer.GetNextDue();
    clock.Advance(16 + 40); // 40 ms late
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.IsLate(), 1u);
    EXPECT_EQ(pacer.GetFramesToSkip(), 1u);
    EXPECT_EQ(pacer.GetNextDue(), due); // left where it was
    EXPECT_EQ(log.sleeps, (std::vector<std::uint32_t>{1}));
    clock.Advance(5);
    pacer.WaitNextFrame(); // the skipped frame: no sleep, schedule afresh
    EXPECT_EQ(pacer.IsLate(), 0u);
    EXPECT_EQ(pacer.SkipCounter(), 0u);
    EXPECT_EQ(pacer.GetNextDue(), clock.Now() + 16);
    EXPECT_EQ(pacer.GetFractionCarry(), 0u);
    EXPECT_EQ(log.sleeps.size(), 1u);
}

TEST(FrameRate, LatenessIsCappedAt150Milliseconds) {
    struct Case {
        int framesBefore; // on-time frames first, to choose the late frame's step
        std::uint32_t toSkip;
    };
    // The first step is 16 ms (carry 0.67), the second 17 ms.
    for (const Case c : {Case{0, 8}, Case{1, 7}}) {
        SCOPED_TRACE(c.framesBefore);
        FakeClock clock;
        SleepLog log{&clock, {}};
        CFrameRateController pacer;
        pacer.SetSleepFunction(&SleepLog::Sleep, &log);
        pacer.Reset();
        for (int i = 0; i < c.framesBefore; ++i)
            pacer.WaitNextFrame();
        clock.Advance(1000);
        pacer.WaitNextFrame();
        EXPECT_EQ(pacer.IsLate(), 1u);
        EXPECT_EQ(pacer.GetFramesToSkip(), c.toSkip);
        for (std::uint32_t i = 1; i < c.toSkip; ++i) {
            pacer.WaitNextFrame();
            EXPECT_EQ(pacer.IsLate(), 1u);
            EXPECT_EQ(pacer.SkipCounter(), i);
        }
        const std::size_t sleeps = log.sleeps.size();
        pacer.WaitNextFrame();
        EXPECT_EQ(pacer.IsLate(), 0u);
        EXPECT_EQ(log.sleeps.size(), sleeps); // skipped frames never sleep
    }
}

TEST(FrameRate, SlowRateStillReanchorsAfterAFrameAtTheLimit) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    pacer.SetFPS(10); // 100 ms steps: 150 / 100 − 1 would skip nothing
    clock.Advance(2000);
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.IsLate(), 1u);
    EXPECT_EQ(pacer.GetFramesToSkip(), 1u);
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.IsLate(), 0u);
    pacer.WaitNextFrame(); // back on time
    EXPECT_EQ(pacer.IsLate(), 0u);
    EXPECT_EQ(log.sleeps.back(), 100u);
}

TEST(FrameRate, MeasuredRateOverLast31Intervals) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    pacer.SetFPS(0); // unpaced: frame times are still recorded
    EXPECT_EQ(pacer.GetFPS(), 0u);
    for (int i = 0; i < 31; ++i) {
        pacer.WaitNextFrame();
        EXPECT_EQ(pacer.MeasuredFPS(), 0u);
        clock.Advance(20);
    }
    pacer.WaitNextFrame();
    EXPECT_EQ(pacer.MeasuredFPS(), 50 * kOne);
    EXPECT_TRUE(log.sleeps.empty());
    for (int i = 0; i < 40; ++i) {
        clock.Advance(10);
        pacer.WaitNextFrame();
    }
    EXPECT_EQ(pacer.MeasuredFPS(), 100 * kOne);

    CFrameRateController still;
    still.SetSleepFunction(&SleepLog::Sleep, &log);
    still.SetFPS(0);
    for (int i = 0; i < 32; ++i)
        still.WaitNextFrame(); // the clock stands: no interval
    EXPECT_EQ(still.MeasuredFPS(), 0u);
}

TEST(FrameRate, OutOfRangeTargetsPaceWithinLimits) {
    FakeClock clock;
    SleepLog log{&clock, {}};
    CFrameRateController pacer;
    pacer.SetSleepFunction(&SleepLog::Sleep, &log);
    pacer.SetFPS(5000);
    EXPECT_EQ(pacer.GetFPS(), 5000u);
    EXPECT_EQ(pacer.GetPeriod(), kOne); // 1 ms steps
    clock.Advance(1000);
    pacer.WaitNextFrame(); // late: no division by a zero step
    EXPECT_EQ(pacer.IsLate(), 1u);
    pacer.SetFPS(0);
    pacer.Reset(); // target 0 keeps the period
    EXPECT_EQ(pacer.GetPeriod(), kOne);
    pacer.SetFPS(1);
    EXPECT_EQ(pacer.GetPeriod(), 1000 * kOne / 7);
}

TEST(FrameRate, DefaultSleepFunctionIsRestoredByNull) {
    CFrameRateController pacer;
    EXPECT_EQ(pacer.SetSleepFunction(nullptr, nullptr), 1);
    pacer.SetFPS(1000);
    pacer.WaitNextFrame(); // sleeps at most a couple of milliseconds
    SUCCEED();
}

class Recorder : public ITimedCallback {
public:
    Recorder(std::vector<std::string>& log, std::string name, int* live)
        : m_log(log), m_name(std::move(name)), m_live(live) {
        ++*m_live;
    }
    ~Recorder() override { --*m_live; }
    void Invoke() override {
        m_log.push_back(m_name);
        if (action)
            action();
    }
    std::function<void()> action;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
    int* m_live;
};

TEST(TimerScheduler, FiresInOrderWithPeriodsAndCounts) {
    int live = 0;
    std::vector<std::string> log;
    CStopwatch time;
    {
        FakeClock clock;
        time.Restart();
        CTimerScheduler scheduler(&time);
        EXPECT_TRUE(scheduler.AddAfter(1, 1000, 1000, CTimerScheduler::kForever, new Recorder(log, "sec", &live)));
        EXPECT_TRUE(scheduler.AddAfter(2, 500, 1000, 3, new Recorder(log, "three", &live)));
        EXPECT_TRUE(scheduler.AddAt(3, 0, 0, 1, new Recorder(log, "once", &live)));
        scheduler.Update();
        EXPECT_EQ(log, (std::vector<std::string>{"once"}));
        for (int s = 0; s < 5; ++s) {
            clock.Advance(500);
            scheduler.Update();
            clock.Advance(500);
            scheduler.Update();
        }
        EXPECT_EQ(log,
                  (std::vector<std::string>{"once", "three", "sec", "three", "sec", "three", "sec", "sec", "sec"}));
        EXPECT_EQ(scheduler.GetEntryCount(), 1u); // the finished ones were removed
        EXPECT_EQ(live, 1);

        // Behind by several periods: one firing per update.
        log.clear();
        clock.Advance(3000);
        scheduler.Update();
        scheduler.Update();
        EXPECT_EQ(log.size(), 2u);
    }
    EXPECT_EQ(live, 0); // the destructor deletes what is left
}

TEST(TimerScheduler, RefusedCountZeroAndCancel) {
    int live = 0;
    std::vector<std::string> log;
    FakeClock clock;
    CTimerScheduler scheduler; // its own stopwatch
    Recorder kept(log, "kept", &live);
    EXPECT_FALSE(scheduler.AddAt(1, 0, 0, 0, &kept)); // stays the caller's
    EXPECT_EQ(scheduler.GetEntryCount(), 0u);
    EXPECT_FALSE(scheduler.Cancel(9));
    scheduler.AddAt(5, 0, 10, CTimerScheduler::kForever, new Recorder(log, "a", &live));
    scheduler.AddAt(5, 0, 10, CTimerScheduler::kForever, new Recorder(log, "b", &live));
    EXPECT_TRUE(scheduler.Cancel(5)); // the first with that id
    scheduler.Update();
    EXPECT_EQ(log, (std::vector<std::string>{"b"}));
    EXPECT_EQ(scheduler.GetEntryCount(), 1u);
    scheduler.Clear();
    EXPECT_EQ(scheduler.GetEntryCount(), 0u);
    EXPECT_EQ(live, 1); // only the refused one is left
}

TEST(TimerScheduler, CallbacksMayCancelThemselvesAndAddEntries) {
    int live = 0;
    std::vector<std::string> log;
    FakeClock clock;
    CTimerScheduler scheduler;
    auto* self = new Recorder(log, "self", &live);
    self->action = [&] { scheduler.Cancel(1); };
    scheduler.AddAt(1, 0, 0, CTimerScheduler::kForever, self);
    auto* adder = new Recorder(log, "adder", &live);
    adder->action = [&] {
        for (int i = 0; i < 20; ++i) // grows the list during the walk
            scheduler.AddAt(3, 0, 0, 1, new Recorder(log, "added", &live));
        adder->action = nullptr;
    };
    scheduler.AddAt(2, 0, 0, 1, adder);
    scheduler.Update();
    ASSERT_EQ(log.size(), 22u); // the added entries are visited in the same walk
    EXPECT_EQ(log[0], "self");
    EXPECT_EQ(log[1], "adder");
    scheduler.Update();
    EXPECT_EQ(log.size(), 22u); // the cancelled one did not fire again
    EXPECT_EQ(scheduler.GetEntryCount(), 0u);
    EXPECT_EQ(live, 0);
}

TEST(TimerScheduler, DueTimesBeyondTheEndOfTheClockNeverComeRound) {
    int live = 0;
    std::vector<std::string> log;
    FakeClock clock;
    CStopwatch time;
    time.SetElapsed(10);
    CTimerScheduler scheduler(&time);
    const std::uint64_t kFar = ~std::uint64_t{0} - 5;
    // A delay past the end of the clock must not wrap round to a due time
    // that has already passed.
    scheduler.AddAfter(1, kFar, 1000, CTimerScheduler::kForever, new Recorder(log, "delay", &live));
    // Nor may a period past it bring the next firing back at once.
    scheduler.AddAt(2, 20, kFar, CTimerScheduler::kForever, new Recorder(log, "period", &live));
    for (int frame = 0; frame < 4; ++frame) {
        clock.Advance(10);
        scheduler.Update();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"period"}));
}

TEST(TimerScheduler, SetTimeSourceKeepsDueTimes) {
    int live = 0;
    std::vector<std::string> log;
    FakeClock clock;
    CStopwatch a, b;
    CTimerScheduler scheduler(&a);
    scheduler.AddAfter(1, 100, 100, CTimerScheduler::kForever, new Recorder(log, "x", &live));
    b.SetElapsed(500);
    scheduler.SetTimeSource(&b); // due 100 on b's time: fires at once
    scheduler.Update();
    EXPECT_EQ(log.size(), 1u);
    scheduler.SetTimeSource(nullptr);
    clock.Advance(10000);
    scheduler.Update();
    EXPECT_EQ(log.size(), 2u);
}

} // namespace
