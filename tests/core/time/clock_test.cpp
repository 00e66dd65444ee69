/*
 * Checks how 32-bit millisecond readings become a 64-bit count, which time function is chosen
 * while time sources live, and how plain, frame-sampled and linked stopwatches measure. The time
 * function and the simulated timer capabilities are process-wide, so the tests lean on scopes and
 * a fixture to put them back. The stopwatch tests declare the fake clock first, so that each
 * stopwatch starts at its 100000 ms and sees just the steps written in the test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/time/clock.h"
#include "platform/time/time.h"
#include "tests/core/time/fake_clock.h"

namespace {

using platform::time::PeriodCall;
using test_clock::FakeClock;

TEST(Clock, WideningCountsEachWrapOnce) {
    std::atomic<std::uint64_t> word{0};
    // A word of zero takes the first reading as it stands, even one in the upper half of the
    // 32-bit range.
    EXPECT_EQ(WidenTime32(word, 0xFFFFFFF0u), 0xFFFFFFF0u);
    EXPECT_EQ(WidenTime32(word, 0x10u), (1ull << 32) + 0x10);
    EXPECT_EQ(WidenTime32(word, 0x10u), (1ull << 32) + 0x10); // equal: no wrap
    EXPECT_EQ(WidenTime32(word, 0x20u), (1ull << 32) + 0x20);
    // The way to 0xFFFFFFF0 is split into two steps, each under half the range. Straight from 0x20
    // it would look like a reading 0x30 ms late, not one far ahead.
    EXPECT_EQ(WidenTime32(word, 0x7FFFFFFFu), (1ull << 32) + 0x7FFFFFFF);
    EXPECT_EQ(WidenTime32(word, 0xFFFFFFF0u), (1ull << 32) + 0xFFFFFFF0);
    EXPECT_EQ(WidenTime32(word, 0x5u), (2ull << 32) + 0x5);

    // Threads that read the same wrapped value at once count it once.
    for (int round = 0; round < 50; ++round) {
        // Each round starts just short of the wrap again; counting it twice would give (2 << 32) +
        // 0x10.
        std::atomic<std::uint64_t> shared{0xFFFFFFF0u};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                EXPECT_EQ(WidenTime32(shared, 0x10u), (1ull << 32) + 0x10);
            });
        go = true;
        for (auto& t : threads)
            t.join();
    }
}

// A reading taken before another thread's later one, but stored after it, is
// late, not a wrap: the clock neither jumps a wrap ahead nor goes back.
TEST(Clock, WideningTakesALateReadingForNoWrap) {
    struct Case {
        std::uint32_t first, second, late, next;
        std::uint64_t afterLate, afterNext;
    };
    // The second row crosses 0x80000000: ordering the raw readings as signed numbers would put
    // 0x80000010 before 0x7FFFFFF0, though the latter is 0x20 ms older.
    const Case cases[] = {
        {1000, 1001, 1000, 1002, 1001, 1002},
        {0x7FFFFF00u, 0x80000010u, 0x7FFFFFF0u, 0x80000011u, 0x80000010u, 0x80000011u},
        // Across a wrap: the late reading is from before it.
        {0xFFFFFFE0u, 0x10u, 0xFFFFFFF5u, 0x11u, (1ull << 32) + 0x10, (1ull << 32) + 0x11},
    };
    for (const Case& c : cases) {
        std::atomic<std::uint64_t> word{0};
        WidenTime32(word, c.first);
        const std::uint64_t second = WidenTime32(word, c.second);
        EXPECT_EQ(WidenTime32(word, c.late), c.afterLate) << c.late;
        EXPECT_EQ(WidenTime32(word, c.next), c.afterNext) << c.next;
        EXPECT_GE(c.afterLate, second);
    }
}

TEST(Clock, RealSourcesRise) {
    for (TimeFunction f : {&TickCountTime, &MultimediaTime, &TickCount64Time}) {
        const std::uint64_t a = f();
        const std::uint64_t b = f();
        EXPECT_LE(a, b);
    }
    EXPECT_EQ(GetTimeFunction(), &TickCountTime); // before any time source
    const std::uint64_t a = GetTimeMs();
    platform::time::Sleep(2);
    EXPECT_GE(GetTimeMs(), a + 2);
}

// Taking the period calls also empties their record, so a test sees just its own. The overrides
// would outlast a test if they were not undone here.
class TimeSourceTest : public ::testing::Test {
protected:
    void SetUp() override { platform::time::TakePeriodCalls(); }
    void TearDown() override {
        platform::time::OverrideTimerCaps(nullptr);
        platform::time::HideSystemTimeFunction(false);
        platform::time::TakePeriodCalls();
    }
};

TEST_F(TimeSourceTest, FineTimerRaisesResolutionUntilLastInstanceGoes) {
    const platform::time::TimerCaps caps{1, 1000000};
    platform::time::OverrideTimerCaps(&caps);
    {
        CTimeSource first;
        EXPECT_TRUE(CTimeSource::IsResolutionRaised());
        EXPECT_EQ(CTimeSource::GetRaisedPeriod(), 2u);
        EXPECT_EQ(GetTimeFunction(), &MultimediaTime);
        {
            CTimeSource second; // changes nothing
            EXPECT_EQ(CTimeSource::GetInstanceCount(), 2);
        }
        EXPECT_EQ(GetTimeFunction(), &MultimediaTime);
        EXPECT_EQ(platform::time::TakePeriodCalls(), (std::vector<PeriodCall>{{true, 2}}));
    }
    // The last instance to go ends the period with the same value it was begun with, since begin
    // and end calls must match.
    EXPECT_EQ(platform::time::TakePeriodCalls(), (std::vector<PeriodCall>{{false, 2}}));
    EXPECT_FALSE(CTimeSource::IsResolutionRaised());
    EXPECT_EQ(CTimeSource::GetInstanceCount(), 0);
    EXPECT_EQ(GetTimeFunction(), &TickCountTime);
}

TEST_F(TimeSourceTest, RealCapabilitiesOfThisMachineRaiseTheResolution) {
    CTimeSource source;
    platform::time::TimerCaps caps{};
    ASSERT_TRUE(platform::time::GetTimerCaps(&caps));
    // The expected value depends on the machine: a smallest period of up to 5 ms counts as fine,
    // while 6 is already too coarse.
    EXPECT_EQ(CTimeSource::IsResolutionRaised(), caps.periodMin < 6);
}

TEST_F(TimeSourceTest, CoarseOrMissingTimerFallsBackToTickCounts) {
    const platform::time::TimerCaps coarse{6, 1000000};
    platform::time::OverrideTimerCaps(&coarse);
    {
        CTimeSource source;
        EXPECT_FALSE(CTimeSource::IsResolutionRaised());
        EXPECT_EQ(GetTimeFunction(), &TickCount64Time);
    }
    // The added false makes the timer count as missing, whereas the plain null in TearDown brings
    // the real one back. Hiding the system function rules out the 64-bit tick count too, which
    // leaves the 32-bit one.
    platform::time::OverrideTimerCaps(nullptr, false);
    platform::time::HideSystemTimeFunction(true);
    {
        CTimeSource source;
        EXPECT_EQ(GetTimeFunction(), &TickCountTime);
    }
    EXPECT_TRUE(platform::time::TakePeriodCalls().empty());
}

TEST_F(TimeSourceTest, SkipFlagCountsButChangesNothing) {
    const platform::time::TimerCaps caps{1, 1000000};
    platform::time::OverrideTimerCaps(&caps);
    {
        // The skipping instance still takes the place of the first, so the one after it does not
        // raise the resolution, although a 1 ms timer would allow it.
        CTimeSource skipped(true);
        EXPECT_EQ(CTimeSource::GetInstanceCount(), 1);
        CTimeSource second; // not the first: changes nothing either
        EXPECT_FALSE(CTimeSource::IsResolutionRaised());
        EXPECT_EQ(GetTimeFunction(), &TickCountTime);
    }
    EXPECT_TRUE(platform::time::TakePeriodCalls().empty());
}

TEST(Stopwatch, PauseResumeAndSetElapsed) {
    FakeClock clock;
    CStopwatch w;
    clock.Advance(100);
    EXPECT_EQ(w.GetElapsed(), 100u);
    w.Pause();
    clock.Advance(300);
    w.Pause(); // keeps the first paused-at time
    clock.Advance(200);
    EXPECT_EQ(w.GetElapsed(), 100u);
    // In effect this moves the start from 100000 to 100500, so at 100650 the reading is 150.
    w.Resume();
    clock.Advance(50);
    EXPECT_EQ(w.GetElapsed(), 150u); // 500 ms paused are not counted
    w.Resume();                      // running: nothing
    EXPECT_EQ(w.GetElapsed(), 150u);
    EXPECT_EQ(w.SetElapsed(1000), clock.Now() - 1000);
    EXPECT_EQ(w.GetElapsed(), 1000u);
    EXPECT_EQ(w.Restart(), clock.Now());
    EXPECT_EQ(w.GetElapsed(), 0u);
}

TEST(Stopwatch, FrameStopwatchOnlyAdvancesOnUpdate) {
    FakeClock clock;
    CFrameStopwatch w;
    clock.Advance(40);
    EXPECT_EQ(w.GetElapsed(), 0u);
    EXPECT_EQ(w.Update(), clock.Now());
    clock.Advance(7);
    EXPECT_EQ(w.GetElapsed(), 40u);
    EXPECT_EQ(w.GetElapsed(), 40u);
    // The sample is 100040, so the start becomes 100035; pausing at 100047 then reads 12 without
    // an Update.
    w.SetElapsed(5); // against the sampled time
    EXPECT_EQ(w.GetElapsed(), 5u);
    w.Pause(); // paused-at is the clock's time, 7 ms after the sample
    EXPECT_EQ(w.GetElapsed(), 12u);
    clock.Advance(100);
    w.Resume();
    w.Update();
    EXPECT_EQ(w.GetElapsed(), 12u);
    EXPECT_EQ(w.Restart(), clock.Now());
    EXPECT_EQ(w.GetElapsed(), 0u);
}

TEST(Stopwatch, FrameStopwatchResumedBeforeItsNextUpdateDoesNotRunBackwards) {
    FakeClock clock;
    CFrameStopwatch w;
    clock.Advance(50);
    w.Pause(); // within the frame: the sample is still the start
    EXPECT_EQ(w.GetElapsed(), 50u);
    clock.Advance(150);
    // The 150 ms pause moves the start to 100150, past the sample still taken at 100000.
    // Subtracting the two unsigned values would wrap to a huge elapsed time.
    w.Resume();
    // Readers of the rest of this frame see the time it was paused at, not a
    // sample older than the moved start.
    EXPECT_EQ(w.GetElapsed(), 50u);
    clock.Advance(10);
    EXPECT_EQ(w.GetElapsed(), 50u);
    w.Update();
    EXPECT_EQ(w.GetElapsed(), 60u);
}

// Set while paused, a stopwatch reads the time set, and goes on from there
// once resumed.
TEST(Stopwatch, SetWhilePausedReadsTheTimeSet) {
    FakeClock clock;
    CStopwatch plain;
    CFrameStopwatch frame;
    CStopwatch source;
    CLinkedStopwatch linked(&source);
    ITimer* const timers[] = {&plain, &frame, &linked};
    for (ITimer* t : timers) {
        clock.Advance(20);
        frame.Update();
        t->Pause();
        clock.Advance(500);
        frame.Update();
        // The set time has to count from the moment of pausing: a start of now - 100 against a
        // paused time of now - 500 would give a difference below zero.
        t->SetElapsed(100);
        EXPECT_EQ(t->GetElapsed(), 100u);
        t->Resume();
        clock.Advance(50);
        frame.Update();
        EXPECT_EQ(t->GetElapsed(), 150u);
    }
}

TEST(Stopwatch, LinkedStopwatchFollowsItsSource) {
    FakeClock clock;
    // Declared before the linked stopwatch, which keeps a pointer to it, and so destroyed after
    // it.
    CStopwatch source;
    CLinkedStopwatch linked(&source);
    CLinkedStopwatch onClock(nullptr);
    EXPECT_EQ(linked.GetSource(), &source);
    EXPECT_EQ(onClock.GetSource(), nullptr);
    clock.Advance(30);
    EXPECT_EQ(linked.GetElapsed(), 30u);
    source.Pause();
    clock.Advance(500);
    EXPECT_EQ(linked.GetElapsed(), 30u); // a paused source does not advance
    EXPECT_EQ(onClock.GetElapsed(), 530u);
    source.Resume();
    clock.Advance(10);
    EXPECT_EQ(linked.GetElapsed(), 40u);
    // The source runs on from 40 to 50 during this pause, and those 10 ms are left out of the
    // linked reading.
    linked.Pause();
    clock.Advance(10);
    linked.Resume();
    EXPECT_EQ(linked.GetElapsed(), 40u);
}

} // namespace
