// The stepped and the real reference clock.

#include <gtest/gtest.h>

#include <thread>

#include "platform/media/reference_clock.h"
#include "platform/os/sync.h"

using namespace platform::media;
using platform::os::Event;

namespace {

// Takes over the reference from the create call and releases it at the end of the scope, also when
// an ASSERT leaves the test early.
struct ClockHolder {
    CReferenceClock* clock;
    ~ClockHolder() { clock->Release(); }
};

} // namespace

TEST(ReferenceClock, SteppedClockFiresAdvisesAsStepsReachThem) {
    ClockHolder h{CReferenceClock::CreateStepped(1000)};
    REFERENCE_TIME now = 0;
    ASSERT_EQ(h.clock->GetTime(&now), S_OK);
    EXPECT_EQ(now, 1000);

    Event early(true), late(true), past(true);
    DWORD_PTR c1 = 0, c2 = 0, c3 = 0;
    // The due time is base plus offset: 1500 here, and 3000 for the next one.
    ASSERT_EQ(h.clock->AdviseTime(1000, 500, &early, &c1), S_OK);
    ASSERT_EQ(h.clock->AdviseTime(1000, 2000, &late, &c2), S_OK);
    // A time already reached fires at once and is not pending.
    ASSERT_EQ(h.clock->AdviseTime(0, 1000, &past, &c3), S_OK);
    EXPECT_TRUE(past.Wait(0));
    EXPECT_EQ(h.clock->PendingAdvises(), 2u);
    EXPECT_NE(c1, c2);

    // The clock stands at 1499, one unit short; the next step reaches 1500 exactly, and that is
    // enough to fire.
    h.clock->Step(499);
    EXPECT_FALSE(early.Wait(0));
    h.clock->Step(1);
    EXPECT_TRUE(early.Wait(0));
    EXPECT_FALSE(late.Wait(0));
    h.clock->StepTo(100); // never backwards
    h.clock->GetTime(&now);
    EXPECT_EQ(now, 1500);
    h.clock->StepTo(3000);
    EXPECT_TRUE(late.Wait(0));
    EXPECT_EQ(h.clock->PendingAdvises(), 0u);
    // An advise that has fired is forgotten, so its cookie is no longer found.
    EXPECT_EQ(h.clock->Unadvise(c2), S_FALSE);
}

TEST(ReferenceClock, UnadviseAndBadArguments) {
    ClockHolder h{CReferenceClock::CreateStepped()};
    Event e(true);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(h.clock->AdviseTime(0, 100, &e, &cookie), S_OK);
    EXPECT_EQ(h.clock->Unadvise(cookie), S_OK);
    // Goes past the due time of 100, which would have fired the event without the Unadvise.
    h.clock->Step(200);
    EXPECT_FALSE(e.Wait(0));

    EXPECT_EQ(h.clock->AdviseTime(0, 1, nullptr, &cookie), E_POINTER);
    EXPECT_EQ(h.clock->AdviseTime(0, 1, &e, nullptr), E_POINTER);
    // The base is the largest 64-bit time, so adding 1 would overflow; in the next call the sum is
    // still negative.
    EXPECT_EQ(h.clock->AdviseTime(0x7FFFFFFFFFFFFFFF, 1, &e, &cookie), E_INVALIDARG);
    EXPECT_EQ(h.clock->AdviseTime(-10, 1, &e, &cookie), E_INVALIDARG);
    EXPECT_EQ(h.clock->GetTime(nullptr), E_POINTER);
}

TEST(ReferenceClock, WaiterOnAnotherThreadWakesAtTheStep) {
    ClockHolder h{CReferenceClock::CreateStepped()};
    Event due(false);
    bool woke = false;
    std::thread waiter([&] {
        DWORD_PTR cookie = 0;
        h.clock->AdviseTime(0, 10 * kUnitsPerMillisecond, &due, &cookie);
        woke = due.Wait(platform::os::kInfinite);
    });
    // The step must come after the waiter has registered, so that the step is what wakes it.
    ASSERT_TRUE(h.clock->WaitForPendingAdvises(1, 5000));
    h.clock->Step(10 * kUnitsPerMillisecond);
    // After the join the plain bool can be read without a lock.
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(ReferenceClock, SystemClockIsMonotonicAndFiresAdvises) {
    ClockHolder h{CReferenceClock::CreateSystem()};
    EXPECT_FALSE(h.clock->IsStepped());
    REFERENCE_TIME a = 0, b = 0;
    h.clock->GetTime(&a);
    h.clock->GetTime(&b);
    EXPECT_LE(a, b);
    Event e(true);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(h.clock->AdviseTime(b, 2 * kUnitsPerMillisecond, &e, &cookie), S_OK);
    // Ten seconds is only an upper limit for a slow machine; the advise is due after 2 ms.
    EXPECT_TRUE(e.Wait(10000));
    REFERENCE_TIME c = 0;
    h.clock->GetTime(&c);
    EXPECT_GE(c, b + 2 * kUnitsPerMillisecond);
    // Stepping a real clock does nothing.
    h.clock->Step(kUnitsPerSecond * 100);
    REFERENCE_TIME d = 0;
    h.clock->GetTime(&d);
    // Had the step worked, the clock would be 100 seconds on. Half of that tells the two apart and
    // leaves room for delays.
    EXPECT_LT(d, c + kUnitsPerSecond * 50);
}
