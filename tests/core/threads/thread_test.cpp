#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "core/threads/thread.h"

namespace {

using namespace std::chrono_literals;

// Spins on a condition that another thread makes true soon.
template <class Pred> bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

class SleepingThread : public CThread {
public:
    ~SleepingThread() override { Stop(); }
    std::int32_t Run() override {
        while (IsRunning()) {
            const bool timedOut = Sleep(INFINITE);
            ++wakes;
            lastTimedOut = timedOut;
        }
        return 7;
    }
    std::atomic<int> wakes{0};
    std::atomic<bool> lastTimedOut{true};
};

TEST(Thread, StartRunsEntryOnNewThreadAfterHandshake) {
    struct Ctx {
        std::atomic<std::uint32_t> id{0};
        std::atomic<int> runs{0};
    } ctx;
    CThread t;
    t.SetEntry(
        [](void* p) -> std::int32_t {
            auto* c = static_cast<Ctx*>(p);
            c->id = platform::os::CurrentThreadId();
            ++c->runs;
            return 3;
        },
        &ctx);
    ASSERT_TRUE(t.Start());
    EXPECT_NE(t.GetHandle(), nullptr);
    EXPECT_NE(t.GetThreadId(), 0u);
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(ctx.runs, 1);
    EXPECT_NE(ctx.id, platform::os::CurrentThreadId());
    EXPECT_EQ(t.GetHandle(), nullptr);
    EXPECT_EQ(t.GetThreadId(), 0u);
    EXPECT_TRUE(t.Stop()); // nothing to stop
}

TEST(Thread, RestartJoinsOldThreadAndClearsEvents) {
    SleepingThread t;
    EXPECT_TRUE(t.IsRunning()); // before the first start
    ASSERT_TRUE(t.Start());
    const std::uint32_t first = t.GetThreadId();
    t.Wake();
    ASSERT_TRUE(Eventually([&] { return t.wakes >= 1; }));
    ASSERT_TRUE(t.Start()); // asks the old run to stop and joins it
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.TakeWake());
    const int before = t.wakes;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.wakes, before); // the new run sleeps: no stale wake or stop
    EXPECT_NE(t.GetThreadId(), 0u);
    (void)first;
    EXPECT_TRUE(t.Stop());
    EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, SleepEndsOnWakeOrStopAndConsumesEarlyWake) {
    SleepingThread t;
    ASSERT_TRUE(t.Start());
    t.Wake();
    ASSERT_TRUE(Eventually([&] { return t.wakes == 1; }));
    EXPECT_FALSE(t.lastTimedOut);
    EXPECT_FALSE(t.TakeWake()); // the sleep consumed it
    t.RequestStop();
    ASSERT_TRUE(Eventually([&] { return t.wakes == 2; }));
    EXPECT_FALSE(t.lastTimedOut);
    EXPECT_TRUE(t.Stop());
}

TEST(Thread, WakeBeforeSleepEndsItAtOnceAndSleepTimesOut) {
    struct Ctx {
        CThread* self;
        std::atomic<bool> go{false};
        bool first = true, second = true, third = false;
        std::atomic<bool> done{false};
    } ctx;
    CThread t;
    ctx.self = &t;
    t.SetEntry(
        [](void* p) -> std::int32_t {
            auto* c = static_cast<Ctx*>(p);
            while (!c->go)
                std::this_thread::yield();
            c->first = c->self->Sleep(INFINITE); // the pending wake ends it
            c->second = c->self->TakeWake();
            c->third = c->self->Sleep(1); // nothing pending: times out
            c->done = true;
            return 0;
        },
        &ctx);
    ASSERT_TRUE(t.Start());
    t.Wake();
    ctx.go = true;
    ASSERT_TRUE(Eventually([&] { return ctx.done.load(); }));
    ASSERT_TRUE(t.Stop());
    EXPECT_FALSE(ctx.first);
    EXPECT_FALSE(ctx.second);
    EXPECT_TRUE(ctx.third);
}

// The thread is held inside a Sleep whose wait has already run out, as it
// would be by the scheduler; a Wake given then belongs to the next Sleep.
// Suspend may also catch the thread before its wait has looked at the
// events: then the Wake ends that Sleep itself, and the round is repeated.
TEST(Thread, WakeAfterTheTimeRanOutEndsTheNextSleep) {
    struct Ctx {
        CThread* self = nullptr;
        std::atomic<bool> go{false};
        std::atomic<bool> done{false};
        bool heldSleepTimedOut = false;
        bool second = true;
    };
    int conclusive = 0;
    for (int round = 0; round < 200 && conclusive == 0; ++round) {
        Ctx ctx;
        CThread t;
        ctx.self = &t;
        t.SetEntry(
            [](void* p) -> std::int32_t {
                auto* c = static_cast<Ctx*>(p);
                bool timedOut = true;
                while (!c->go)
                    timedOut = c->self->Sleep(0); // times out unless woken
                c->heldSleepTimedOut = timedOut;
                if (timedOut)
                    c->second = c->self->Sleep(INFINITE);
                c->done = true;
                return 0;
            },
            &ctx);
        ASSERT_TRUE(t.Start());
        // Sleep(0) holds the only safe points of the body: the suspended
        // thread stands inside one of them.
        ASSERT_TRUE(t.Suspend());
        // Gives the held wait time to run out, longer in each round; a round
        // where it has not is recognised below and repeated, so this pause
        // decides no verdict.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2 + round, 50)));
        ctx.go = true;
        t.Wake();
        ASSERT_TRUE(t.Resume());
        const bool done = Eventually([&] { return ctx.done.load(); });
        ASSERT_TRUE(t.Stop());
        if (!ctx.heldSleepTimedOut)
            continue;
        ++conclusive;
        EXPECT_TRUE(done) << "the wake was lost";
        EXPECT_FALSE(ctx.second);
    }
    EXPECT_EQ(conclusive, 1);
}

TEST(Thread, SleepFromAnotherThreadFailsAtOnce) {
    SleepingThread t;
    EXPECT_FALSE(t.Sleep(INFINITE)); // no thread
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Sleep(INFINITE)); // not the object's thread
    EXPECT_TRUE(t.Stop());
}

TEST(Thread, StopFromInsideOnlyAsks) {
    struct Ctx {
        CThread* self;
        std::atomic<int> result{-1};
    } ctx;
    CThread t;
    ctx.self = &t;
    t.SetEntry(
        [](void* p) -> std::int32_t {
            auto* c = static_cast<Ctx*>(p);
            c->result = c->self->Stop() ? 1 : 0;
            return 0;
        },
        &ctx);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(Eventually([&] { return ctx.result != -1; }));
    EXPECT_EQ(ctx.result, 0);
    EXPECT_NE(t.GetHandle(), nullptr); // still joinable
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.Stop());
    EXPECT_EQ(t.GetHandle(), nullptr);
}

TEST(Thread, PriorityIsClampedAndStoredWithOrWithoutThread) {
    SleepingThread t;
    struct Case {
        std::int32_t given, stored;
    };
    for (const Case c : {Case{20, 15}, Case{-99, -15}, Case{2, 2}, Case{-1, -1}}) {
        EXPECT_EQ(t.SetPriority(c.given), 1);
        EXPECT_EQ(t.GetPriority(), c.stored);
    }
    ASSERT_TRUE(t.Start()); // a refused priority change does not stop the start
    EXPECT_EQ(t.SetPriority(15), 1);
    EXPECT_EQ(t.GetPriority(), 15);
    EXPECT_TRUE(t.Stop());
}

class CountingThread : public CThread {
public:
    ~CountingThread() override { Stop(); }
    std::int32_t Run() override {
        while (IsRunning()) {
            ++frames;
            SuspendPoint();
        }
        return 0;
    }
    std::atomic<std::uint64_t> frames{0};
};

TEST(Thread, SuspendHoldsThreadAtItsGateUntilResume) {
    CountingThread t;
    EXPECT_FALSE(t.Suspend()); // no thread
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(Eventually([&] { return t.frames > 0; }));
    ASSERT_TRUE(t.Suspend());
    EXPECT_TRUE(t.GetHandle()->IsPaused());
    EXPECT_FALSE(t.Suspend()); // already suspended: a flag, not a count
    const std::uint64_t held = t.frames;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.frames, held);
    EXPECT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    ASSERT_TRUE(Eventually([&] { return t.frames > held; }));
    // Stopping a suspended thread lets it see the request.
    ASSERT_TRUE(t.Suspend());
    EXPECT_TRUE(t.Stop());
}

TEST(Thread, SuspendOfASleepingThreadReturnsAtOnceAndHoldsItAfterWake) {
    SleepingThread t;
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.Suspend()); // sleeping counts as standing at the gate
    t.Wake();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(t.wakes, 0); // woken, but held before going on
    EXPECT_TRUE(t.Resume());
    ASSERT_TRUE(Eventually([&] { return t.wakes == 1; }));
    EXPECT_TRUE(t.Stop());
}

TEST(Thread, SuspendOfAFinishedThreadDoesNotWait) {
    CThread t;
    t.SetEntry([](void*) -> std::int32_t { return 0; }, nullptr);
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.Suspend());
    EXPECT_TRUE(t.Stop());
}

// Stands in for another thread whose Suspend lands after Stop has asked the
// thread to stop but before Stop joins it: the thread is held at its gate,
// and only then may its body end.
class SuspendedWhileStopping : public CThread {
public:
    ~SuspendedWhileStopping() override { Stop(); }
    std::int32_t Run() override {
        while (!quit)
            SuspendPoint();
        return 0;
    }
    int RequestStop() override {
        CThread::RequestStop();
        if (armed.exchange(false)) {
            suspended = Suspend();
            quit = true;
        }
        return 1;
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> quit{false};
    bool suspended = false;
};

TEST(Thread, StopJoinsAThreadSuspendedAfterItsStopRequest) {
    SuspendedWhileStopping t;
    ASSERT_TRUE(t.Start());
    platform::os::Thread* handle = t.GetHandle();
    t.armed = true;
    std::promise<bool> stopped;
    std::future<bool> result = stopped.get_future();
    std::thread stopper([&] { stopped.set_value(t.Stop()); });
    // Only a hang is waited for; a sound Stop returns at once.
    const bool finished = result.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(finished) << "Stop waits for a thread that nothing resumes";
    if (!finished)
        handle->Release(); // free the thread so that the test can end
    stopper.join();
    EXPECT_TRUE(t.suspended);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(t.GetHandle(), nullptr);
}

class CountingPool : public CThreadPool {
public:
    explicit CountingPool(std::uint64_t n) : CThreadPool(n) {}
    ~CountingPool() override { Stop(); }
    std::int32_t Run() override {
        std::lock_guard<std::mutex> lock(m);
        ++runs;
        threads.insert(platform::os::CurrentThreadId());
        return 0;
    }
    std::mutex m;
    int runs = 0;
    std::set<std::uint32_t> threads;
};

TEST(ThreadPool, EachReleaseRunsTheBodyOnce) {
    CountingPool pool(4);
    ASSERT_TRUE(pool.Start());
    pool.ReleaseWorkers(3);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(pool.m);
        return pool.runs == 3;
    }));
    std::this_thread::sleep_for(10ms);
    {
        std::lock_guard<std::mutex> lock(pool.m);
        EXPECT_EQ(pool.runs, 3);
        EXPECT_GE(pool.threads.size(), 1u);
        EXPECT_LE(pool.threads.size(), 3u);
        EXPECT_EQ(pool.threads.count(platform::os::CurrentThreadId()), 0u);
    }
    EXPECT_TRUE(pool.Stop());
    std::lock_guard<std::mutex> lock(pool.m);
    EXPECT_EQ(pool.runs, 3); // stopping runs no body
}

TEST(ThreadPool, WorkerCountRules) {
    CountingPool pool(0);
    EXPECT_EQ(pool.GetWorkerCount(), 1u);
    EXPECT_TRUE(pool.SetWorkerCount(0));
    EXPECT_EQ(pool.GetWorkerCount(), 1u);
    EXPECT_TRUE(pool.SetWorkerCount(3));
    ASSERT_TRUE(pool.Start());
    EXPECT_FALSE(pool.SetWorkerCount(5));
    EXPECT_EQ(pool.GetWorkerCount(), 3u);
    EXPECT_TRUE(pool.Stop());
    EXPECT_TRUE(pool.SetWorkerCount(2));
    // A restarted pool runs again.
    ASSERT_TRUE(pool.Start());
    EXPECT_TRUE(pool.IsRunning());
    pool.WakeOneWorker();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(pool.m);
        return pool.runs == 1;
    }));
    EXPECT_TRUE(pool.Stop());
    EXPECT_TRUE(pool.Stop());
}

TEST(ThreadPool, SuspendHoldsIdleWorkersAndSleepIsForWorkersOnly) {
    CountingPool pool(2);
    EXPECT_FALSE(pool.Suspend());
    EXPECT_FALSE(pool.Resume());
    ASSERT_TRUE(pool.Start());
    EXPECT_FALSE(pool.Sleep(INFINITE));
    ASSERT_TRUE(pool.Suspend());
    pool.ReleaseWorkers(2);
    std::this_thread::sleep_for(10ms);
    {
        std::lock_guard<std::mutex> lock(pool.m);
        EXPECT_EQ(pool.runs, 0);
    }
    ASSERT_TRUE(pool.Resume());
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(pool.m);
        return pool.runs == 2;
    }));
    EXPECT_EQ(pool.SetPriority(-40), 1);
    EXPECT_EQ(pool.GetPriority(), -15);
    ASSERT_TRUE(pool.Suspend());
    EXPECT_TRUE(pool.Stop()); // a suspended pool still stops
}

TEST(ThreadPool, WorkerSleepEndsOnWake) {
    struct Ctx {
        CThreadPool* pool;
        std::atomic<int> result{-1};
    } ctx;
    CThreadPool pool(1);
    ctx.pool = &pool;
    pool.SetEntry(
        [](void* p) -> std::int32_t {
            auto* c = static_cast<Ctx*>(p);
            c->result = c->pool->Sleep(INFINITE) ? 1 : 0;
            return 0;
        },
        &ctx);
    ASSERT_TRUE(pool.Start());
    pool.WakeOneWorker();
    std::this_thread::sleep_for(5ms);
    pool.Wake();
    ASSERT_TRUE(Eventually([&] { return ctx.result != -1; }));
    EXPECT_EQ(ctx.result, 0);
    EXPECT_TRUE(pool.Stop());
}

} // namespace

namespace {

class NoThreadsAfter {
public:
    explicit NoThreadsAfter(int n) { platform::os::FailThreadCreationAfter(n); }
    ~NoThreadsAfter() { platform::os::FailThreadCreationAfter(-1); }
};

TEST(Thread, RefusedCreationFailsTheStart) {
    SleepingThread t;
    {
        NoThreadsAfter refuse(0);
        EXPECT_FALSE(t.Start());
        EXPECT_EQ(t.GetHandle(), nullptr);
    }
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.Stop());
}

TEST(ThreadPool, RefusedWorkerUndoesTheStart) {
    CountingPool pool(4);
    {
        NoThreadsAfter refuse(2); // the third worker cannot be made
        EXPECT_FALSE(pool.Start());
    }
    EXPECT_FALSE(pool.Suspend()); // no workers are left
    EXPECT_TRUE(pool.Stop());
    ASSERT_TRUE(pool.Start()); // a later start works
    pool.ReleaseWorkers(4);
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> lock(pool.m);
        return pool.runs == 4;
    }));
    EXPECT_TRUE(pool.Stop());
}

} // namespace

namespace {

// The window thread and the shell may both stop the game thread: each call
// returns true and the thread is joined once.
TEST(Thread, TwoThreadsStopItAtOnce) {
    for (int round = 0; round < 20; ++round) {
        SleepingThread t;
        ASSERT_TRUE(t.Start());
        std::latch go(2);
        const auto stopper = [&] {
            go.arrive_and_wait();
            EXPECT_TRUE(t.Stop());
        };
        std::thread a(stopper);
        std::thread b(stopper);
        a.join();
        b.join();
        EXPECT_EQ(t.GetHandle(), nullptr);
        EXPECT_EQ(t.GetThreadId(), 0u);
    }
}

} // namespace
