// CGraphWork's shared thread: it waits for calls without taking the core
// from the thread that posts, and runs them, and the threads they start, as
// ordinary threads.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "movie/player/graph_work.h"

namespace {

TEST(GraphWorkTest, TheThreadWaitsDeferredAndRunsItsCallsAsAnOrdinaryThread) {
    CGraphWork work;
    pid_t worker = 0;
    int inCall = -1, started = -1;
    work.Post([&] {
        worker = ::gettid();
        inCall = ::sched_getscheduler(0);
        std::thread([&] { started = ::sched_getscheduler(0); }).join();
    });
    work.Wait();
    EXPECT_EQ(inCall, SCHED_OTHER);
    EXPECT_EQ(started, SCHED_OTHER) << "a graph thread started by a call";
    // Idle again, it waits deferred.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int waiting = ::sched_getscheduler(worker);
    while (waiting != SCHED_BATCH && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waiting = ::sched_getscheduler(worker);
    }
    EXPECT_EQ(waiting, SCHED_BATCH);
}

} // namespace
