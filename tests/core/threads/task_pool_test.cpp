/*
 * Checks the task pool, which runs posted tasks on its workers, and the worker pool above it,
 * which sends tasks to a primary or secondary pool or runs them inline on the caller. Tasks are
 * handed over as raw pointers and the pool deletes them. The counting test tasks raise liveTasks
 * when made and lower it when destroyed, so a value of 0 after a wait shows that none of them
 * leaked. That counter is shared by the tests, so a task left over in one would spoil the checks
 * of another. Gate tasks hold a worker busy at a known point, which keeps the timing checks
 * repeatable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/task_pool.h"

namespace {

using namespace std::chrono_literals;

// Counts live tasks so that every handed-over task is seen to be deleted.
std::atomic<int> liveTasks{0};

// Counts its runs and, if asked, notes which thread ran it. A caller that passes a thread set must
// pass a mutex too, since Run locks it without a null check.
class CountTask : public ITask {
public:
    CountTask(std::atomic<int>& runs, std::set<std::uint32_t>* threads = nullptr, std::mutex* m = nullptr)
        : m_runs(runs), m_threads(threads), m_mutex(m) {
        ++liveTasks;
    }
    ~CountTask() override { --liveTasks; }
    void Run() override {
        if (m_threads != nullptr) {
            // Several workers insert into the same std::set, which is not thread-safe by itself.
            std::lock_guard<std::mutex> lock(*m_mutex);
            m_threads->insert(platform::os::CurrentThreadId());
        }
        ++m_runs;
    }

private:
    // Held by reference, so the counter must outlive the task, even one that is deleted without
    // having run.
    std::atomic<int>& m_runs;
    std::set<std::uint32_t>* m_threads;
    std::mutex* m_mutex;
};

// Blocks until opened, so a task can be kept running.
class GateTask : public ITask {
public:
    GateTask(std::atomic<bool>& open, std::atomic<bool>& started) : m_open(open), m_started(started) { ++liveTasks; }
    ~GateTask() override { --liveTasks; }
    void Run() override {
        // Set before the waiting loop, so a test that sees it knows a worker is inside Run and the
        // task is no longer merely queued.
        m_started = true;
        while (!m_open)
            std::this_thread::sleep_for(1ms);
    }

private:
    std::atomic<bool>& m_open;
    std::atomic<bool>& m_started;
};

// Answers only for the render thread count. With present set to false it acts as a missing setting
// and leaves the caller's value alone.
class FixedSettings : public IIntegerSettingReader {
public:
    explicit FixedSettings(std::int32_t count, bool present = true) : m_count(count), m_present(present) {}
    bool GetIntegerItem(std::uint32_t number, std::int32_t& value) override {
        if (!m_present || number != kInitSettingRenderThreadCount)
            return false;
        value = m_count;
        return true;
    }

private:
    std::int32_t m_count;
    bool m_present;
};

TEST(TaskThreadPool, RunsNTasksOnNWorkersAndWaits) {
    constexpr int kTasks = 64;
    std::atomic<int> runs{0};
    std::set<std::uint32_t> threads;
    std::mutex m;
    {
        // The inner scope destroys the pool first, so the set of thread ids can be read below
        // without its mutex.
        CTaskThreadPool pool(4);
        ASSERT_TRUE(pool.Start());
        for (int i = 0; i < kTasks; ++i)
            EXPECT_EQ(pool.PostTask(new CountTask(runs, &threads, &m)), 1);
        EXPECT_TRUE(pool.WaitAll(INFINITE));
        EXPECT_EQ(runs, kTasks);
        EXPECT_EQ(pool.GetPendingCount(), 0u);
        // WaitAll returns only after finished tasks are deleted as well as run, so no extra wait
        // is needed here.
        EXPECT_EQ(liveTasks, 0);
    }
    // A quick worker may take many tasks, so fewer than four ids is a valid outcome. More would
    // mean extra threads.
    EXPECT_LE(threads.size(), 4u);
    EXPECT_EQ(threads.count(platform::os::CurrentThreadId()), 0u);
}

TEST(TaskThreadPool, WaitAllWithTimeout) {
    CTaskThreadPool pool(2);
    ASSERT_TRUE(pool.Start());
    EXPECT_TRUE(pool.WaitAll(0)); // nothing pending
    std::atomic<bool> open{false}, started{false};
    pool.PostTask(new GateTask(open, started));
    // Without this the short waits below might meet a task that is still queued, not one that is
    // running.
    while (!started)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(pool.WaitAll(0));
    EXPECT_FALSE(pool.WaitAll(20)); // expires while the task still runs
    // A task counts as pending until it has ended, not just until a worker takes it.
    EXPECT_EQ(pool.GetPendingCount(), 1u);
    // The gate must open first, since the INFINITE wait below could otherwise never end.
    open = true;
    EXPECT_TRUE(pool.WaitAll(INFINITE));
    EXPECT_EQ(liveTasks, 0);
}

// Whether the thread with that id is blocked (its state in /proc is S).
bool TaskPoolThreadBlocked(std::uint32_t id) {
    std::FILE* f = std::fopen(("/proc/self/task/" + std::to_string(id) + "/stat").c_str(), "r");
    if (f == nullptr)
        return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The thread's name stands in parentheses and may contain some itself, so the last one is
    // searched for. In "12 (a) b) S 1" the state is the letter two places after it.
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

// Two threads wait for the same pool: the last task's end lets both go.
TEST(TaskThreadPool, WaitAllFromTwoThreadsBothReturn) {
    CTaskThreadPool pool(1);
    ASSERT_TRUE(pool.Start());
    std::atomic<bool> open{false}, started{false};
    pool.PostTask(new GateTask(open, started));
    while (!started)
        std::this_thread::sleep_for(1ms);
    // Zero means the waiter has not yet published its id, and -1 that its WaitAll has not yet
    // returned.
    std::atomic<std::uint32_t> ids[2] = {{0}, {0}};
    std::atomic<int> results[2] = {{-1}, {-1}};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&, i] {
            ids[i] = platform::os::CurrentThreadId();
            // The limit of ten seconds turns a lost wake-up into a result of 0 and a failed check,
            // where an endless wait would hang the test.
            results[i] = pool.WaitAll(10000) ? 1 : 0;
        });
    // Both must be in their wait when the task ends.
    for (int i = 0; i < 2; ++i) {
        while (ids[i] == 0)
            std::this_thread::sleep_for(1ms);
        while (!TaskPoolThreadBlocked(ids[i]))
            std::this_thread::sleep_for(1ms);
    }
    open = true;
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(liveTasks, 0);
}

TEST(TaskThreadPool, TasksPostedBeforeStartRunAfterIt) {
    std::atomic<int> runs{0};
    CTaskThreadPool pool(3);
    for (int i = 0; i < 5; ++i)
        pool.PostTask(new CountTask(runs));
    EXPECT_EQ(pool.GetPendingCount(), 5u);
    ASSERT_TRUE(pool.Start());
    EXPECT_TRUE(pool.WaitAll(INFINITE));
    EXPECT_EQ(runs, 5);
    EXPECT_EQ(liveTasks, 0);
}

TEST(TaskThreadPool, DestroyingDeletesQueuedTasksUnrun) {
    std::atomic<int> runs{0};
    {
        CTaskThreadPool pool(2); // never started: nothing runs them
        for (int i = 0; i < 3; ++i)
            pool.PostTask(new CountTask(runs));
        EXPECT_EQ(liveTasks, 3);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(liveTasks, 0);

    // This pool is not started either, so ClearTasks alone must delete the queued task.
    CTaskThreadPool pool(1);
    pool.PostTask(new CountTask(runs));
    pool.LockTasks(); // callers may hold the queue
    pool.UnlockTasks();
    pool.ClearTasks();
    EXPECT_EQ(pool.GetPendingCount(), 0u);
    EXPECT_EQ(liveTasks, 0);
    EXPECT_EQ(pool.RunNextTask(), 1); // empty queue
}

// Expected worker counts for one value of the render thread setting.
struct PoolShape {
    std::int32_t setting;
    std::uint64_t primary;   // 0: none
    std::uint64_t secondary; // 0: none
};

TEST(WorkerPool, PoolSizesFollowRenderThreadCount) {
    // From 2 up the primary pool gets the set number of workers, capped at 8. The secondary
    // appears from 4 with half of that, rounded down: 5 gives 2, and 40 is first cut to 8 and
    // gives 4.
    for (const PoolShape c : {PoolShape{1, 0, 0}, PoolShape{2, 2, 0}, PoolShape{3, 3, 0}, PoolShape{4, 4, 2},
                              PoolShape{5, 5, 2}, PoolShape{6, 6, 3}, PoolShape{8, 8, 4}, PoolShape{40, 8, 4}}) {
        SCOPED_TRACE(c.setting);
        CWorkerPool pool;
        FixedSettings settings(c.setting);
        EXPECT_EQ(pool.Initialize(&settings), 1);
        CTaskThreadPool* p = pool.GetPrimaryPool();
        CTaskThreadPool* s = pool.GetSecondaryPool();
        EXPECT_EQ(p == nullptr ? 0u : p->GetWorkerCount(), c.primary);
        EXPECT_EQ(s == nullptr ? 0u : s->GetWorkerCount(), c.secondary);
        EXPECT_EQ(pool.GetCurrentPool(), p);
    }
}

TEST(WorkerPool, ZeroOrMissingSettingUsesProcessorCount) {
    const std::uint64_t n = std::min<std::uint64_t>(platform::os::ProcessorCount(), 8);
    for (bool present : {true, false}) {
        CWorkerPool pool;
        FixedSettings settings(0, present);
        pool.Initialize(&settings);
        CTaskThreadPool* p = pool.GetPrimaryPool();
        // On a single processor there is no primary pool, and the calling thread stands for the
        // one worker.
        EXPECT_EQ(p == nullptr ? 1u : p->GetWorkerCount(), n);
    }
}

TEST(WorkerPool, OneWorkerRunsEverythingInlineInOrder) {
    CWorkerPool pool;
    FixedSettings settings(1);
    pool.Initialize(&settings);
    // Without a current pool Dispatch runs the task on the calling thread before it returns. That
    // is why the tasks below can append to a plain vector without a lock.
    EXPECT_EQ(pool.GetCurrentPool(), nullptr);
    std::vector<int> order;
    struct OrderTask : ITask {
        OrderTask(std::vector<int>& o, int v) : m_o(o), m_v(v) {}
        void Run() override { m_o.push_back(m_v); }
        std::vector<int>& m_o;
        int m_v;
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pool.Dispatch(new OrderTask(order, i)), 1);
        EXPECT_EQ(order.size(), static_cast<std::size_t>(i + 1)); // ran at once
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(pool.WaitAll());
}

TEST(WorkerPool, SwitchingPoolsAndFields) {
    CWorkerPool pool;
    FixedSettings settings(2); // primary only
    pool.Initialize(&settings);
    CTaskThreadPool* primary = pool.GetPrimaryPool();
    ASSERT_NE(primary, nullptr);
    EXPECT_FALSE(pool.UsePrimary()); // already current
    EXPECT_EQ(pool.GetCurrentPool(), primary);
    // The result tells whether the current pool changed, not whether there is one now: going from
    // the primary to none is a change, and the repeat below is not.
    EXPECT_TRUE(pool.UseSecondary()); // none: the current holder empties
    EXPECT_EQ(pool.GetCurrentPool(), nullptr);
    EXPECT_FALSE(pool.UseSecondary());
    std::atomic<int> runs{0};
    pool.Dispatch(new CountTask(runs));
    EXPECT_EQ(runs, 1); // inline
    EXPECT_TRUE(pool.UsePrimary());

    pool.SetEnabled(0);
    EXPECT_EQ(pool.IsEnabled(), 0u);
    pool.Dispatch(new CountTask(runs));
    EXPECT_EQ(runs, 2); // disabled: inline
    pool.SetEnabled(1);
    pool.SetContext(0x1234);
    EXPECT_EQ(pool.GetContext(), 0x1234u);
    ASSERT_NE(pool.GetLock(), nullptr);
    // The lock stays held through the dispatches and the wait, which must still finish, so workers
    // may not depend on it to run their tasks.
    CScopedLock guard(*pool.GetLock());
    for (int i = 0; i < 10; ++i)
        pool.Dispatch(new CountTask(runs));
    EXPECT_TRUE(pool.WaitAll());
    // Two tasks ran inline above and ten were dispatched here.
    EXPECT_EQ(runs, 12);
    EXPECT_EQ(liveTasks, 0);
}

// A level of the frame preparation that fans out sub-tasks, possibly from
// inside a task of an outer level.
struct FanOut {
    CWorkerPool& pool;
    std::atomic<int>& leaves;
    std::atomic<int>& secondaryLevels;

    void Run(int depth) {
        pool.GetContext();
        const std::uint32_t savedEnabled = pool.IsEnabled();
        const bool switched = pool.UseSecondary();
        // The outermost level switches to the secondary pool and spreads its tasks there. A level
        // inside it finds that pool already current, gets false and turns dispatching off, so its
        // own tasks run inline on the worker it occupies.
        pool.SetEnabled(switched ? 1 : 0);
        if (switched)
            ++secondaryLevels;
        for (int i = 0; i < 4; ++i) {
            if (depth == 0)
                pool.Dispatch(new CountTask(leaves));
            else
                pool.Dispatch(new Level(*this, depth - 1));
        }
        // The sub-tasks must be done before the pool or the flag is put back. They also hold
        // references to this object and its counters, which live on the test's stack.
        pool.WaitAll();
        if (switched)
            pool.UsePrimary();
        else
            pool.SetEnabled(savedEnabled);
    }

    // Carries the next level down as a task. At depth 0 its Run dispatches counting tasks, which
    // ends the recursion.
    struct Level : ITask {
        Level(FanOut& f, int depth) : m_f(f), m_depth(depth) { ++liveTasks; }
        ~Level() override { --liveTasks; }
        void Run() override { m_f.Run(m_depth); }
        FanOut& m_f;
        int m_depth;
    };
};

TEST(WorkerPool, NestedFanOutUsesSecondaryOnceAndWaitsForAll) {
    CWorkerPool pool;
    FixedSettings settings(4);
    pool.Initialize(&settings);
    ASSERT_NE(pool.GetSecondaryPool(), nullptr);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> leaves{0}, secondaryLevels{0};
        FanOut top{pool, leaves, secondaryLevels};
        top.Run(2); // 4 × 4 × 4 leaves
        EXPECT_EQ(leaves, 64);
        EXPECT_EQ(secondaryLevels, 1);
        EXPECT_EQ(pool.GetCurrentPool(), pool.GetPrimaryPool());
        EXPECT_EQ(liveTasks, 0);
        // The top level puts the pool back but not the flag, and inner levels restore whatever
        // they saw, so each round is started from a known value.
        pool.SetEnabled(1);
    }
}

} // namespace

namespace {

TEST(WorkerPool, PoolThatFailsToStartIsDropped) {
    CWorkerPool pool;
    FixedSettings settings(8);
    platform::os::FailThreadCreationAfter(3); // the primary pool's fourth worker fails
    pool.Initialize(&settings);
    // Lifts the limit so that thread creation works again for whatever runs next.
    platform::os::FailThreadCreationAfter(-1);
    EXPECT_EQ(pool.GetPrimaryPool(), nullptr);
    ASSERT_NE(pool.GetSecondaryPool(), nullptr);
    // The secondary pool did start but does not step in by itself. Tasks run inline until
    // UseSecondary makes it current.
    EXPECT_EQ(pool.GetCurrentPool(), nullptr);
    std::atomic<int> runs{0};
    pool.Dispatch(new CountTask(runs));
    EXPECT_EQ(runs, 1); // inline
    EXPECT_TRUE(pool.UseSecondary());
    for (int i = 0; i < 8; ++i)
        pool.Dispatch(new CountTask(runs));
    EXPECT_TRUE(pool.WaitAll());
    EXPECT_EQ(runs, 9);
    EXPECT_EQ(liveTasks, 0);
}

} // namespace
