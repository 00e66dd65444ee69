/*
 * Exercises the recursive lock, its scoped guard, the two kinds of event, the wait on a pair of
 * events and the counting semaphore. Waits with a zero timeout probe state without stalling, while
 * short sleeps give a blocked call time to show that it really blocks. Threads capture locals by
 * reference, so each one is joined before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/threads/lock.h"

namespace {

TEST(CriticalSection, RecursionAndOwner) {
    CCriticalSection cs;
    EXPECT_EQ(cs.Unlock(), 0);  // not held: refused, still usable
    EXPECT_EQ(cs.Lock(), 1);
    EXPECT_EQ(cs.Lock(), 1);
    EXPECT_TRUE(cs.IsOwnedByCurrentThread());
    EXPECT_EQ(cs.Unlock(), 1);
    EXPECT_EQ(cs.GetEntryCount(), 1u);
    EXPECT_FALSE(cs.IsOwnedByCurrentThread());  // the owner is cleared on every Unlock

    std::atomic<bool> acquired{false};
    std::thread other([&] {
        cs.Lock();
        acquired = true;
        cs.Unlock();
    });
    // The delay can only weaken this check, not break it: a thread that starts late has not
    // acquired the lock either.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired.load());  // still held by this thread
    // This second Unlock takes the count from 1 to 0 and lets the other thread in. It succeeds
    // although the owner query already answered false.
    EXPECT_EQ(cs.Unlock(), 1);
    other.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(cs.GetEntryCount(), 0u);
}

TEST(CriticalSection, TryLockFromSecondThreadFailsAtOnce) {
    CCriticalSection cs;
    cs.Lock();
    int result = -1;
    // Joining at once orders the write before the read, so a plain int is enough.
    std::thread([&] { result = cs.TryLock(); }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(cs.TryLock(), 1);  // the owner may enter again
    cs.Unlock();
    cs.Unlock();
}

TEST(CriticalSection, ExcludesOtherThreads) {
    CCriticalSection cs;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CScopedLock guard(cs);
                // Entering again on the same thread must not block; with a non-recursive lock this
                // line would deadlock.
                CScopedLock again(cs);
                // The counter is a plain long on purpose of the check: 4 threads times 20000 gives
                // 80000 only if the lock loses no increment.
                ++counter;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(CriticalSection, DestroyedWhileEnteredTwice) {
    auto* cs = new CCriticalSection;
    cs->Lock();
    cs->Lock();
    delete cs;  // leaves twice; must not hang or trip the sanitizers
}

TEST(Event, AutoResetConsumedByWaitButStillReportsSet) {
    CEvent e(false);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
    // IsSet still answers 1 after the wait took the signal, so it does not tell whether the next
    // Wait will pass.
    EXPECT_EQ(e.IsSet(), 1u);
    e.Reset();
    EXPECT_EQ(e.IsSet(), 0u);
}

TEST(Event, ManualResetStaysSignalled) {
    CEvent e(true);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitsAndCrossThreadWake) {
    CEvent e(false);
    EXPECT_FALSE(e.Wait(20));
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e.Set();
    });
    EXPECT_TRUE(e.Wait(INFINITE));
    setter.join();
}

TEST(Event, WaitForEitherOfTwo) {
    CEvent wake(false), stop(true);
    // The result is -1 on timeout, otherwise the position of the event that ended the wait: 0 or
    // 1.
    EXPECT_EQ(platform::os::WaitForEither(*wake.GetHandle(), *stop.GetHandle(), 0), -1);
    stop.Set();
    EXPECT_EQ(platform::os::WaitForEither(*wake.GetHandle(), *stop.GetHandle(), 0), 1);
    wake.Set();
    EXPECT_EQ(platform::os::WaitForEither(*wake.GetHandle(), *stop.GetHandle(), 0), 0);  // first wins
    EXPECT_EQ(platform::os::WaitForEither(*wake.GetHandle(), *stop.GetHandle(), 0), 1);  // wake was consumed
    // The manual-reset event would end the next wait at once with 1, so it is cleared first.
    stop.Reset();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wake.Set();
    });
    EXPECT_EQ(platform::os::WaitForEither(*wake.GetHandle(), *stop.GetHandle(), INFINITE), 0);
    setter.join();
}

TEST(Semaphore, ReleaseThreeLetsExactlyThreeThrough) {
    CSemaphore s(0x7FFFFFFF, 0);
    EXPECT_FALSE(s.Wait(0));
    EXPECT_TRUE(s.Release(3));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(0));
    EXPECT_FALSE(s.Wait(10));

    CSemaphore small(1, 1);
    // The refused release leaves the count at 1, so one wait passes and the release after it fits
    // again.
    EXPECT_FALSE(small.Release());  // would pass the maximum
    EXPECT_TRUE(small.Wait(0));
    EXPECT_TRUE(small.Release());
}

TEST(ScopedLock, UnlockIfHeld) {
    CCriticalSection cs;
    {
        CScopedLock guard(cs);
        EXPECT_EQ(cs.GetEntryCount(), 1u);
        UnlockIfHeld(guard);
        EXPECT_EQ(cs.GetEntryCount(), 0u);
    }  // the guard's own Unlock finds nothing to leave
    EXPECT_EQ(cs.GetEntryCount(), 0u);
}

} // namespace
