/*
 * Checks how a table of script threads hands out numbers, decides who gets a turn, and survives
 * saving and loading. Time comes from one global counter that the fixture installs as the process
 * clock, so a wait ends exactly when a test moves that counter. RunPass drives the scheduling
 * tests by walking the table from BeginRun until Advance answers false. No script code is
 * executed: a turn is merely noted, so a thread that has woken stays running and shows up again in
 * later passes. The save tests write a table into a memory archive, switch it to reading and load
 * a second table from it.
 */
#include "script/vm/script_thread.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <vector>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "script/vm/file/script_library.h"
#include "script/vm/script_stack.h"
#include "script/vm/value_pool.h"
#include "script/vm/variable.h"

namespace {

std::uint64_t g_now = 0;
std::uint64_t FakeNow() {
    return g_now;
}

// Steps the process clock by hand for the duration of a test.
class SteppedClock : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting to 1000 keeps a test independent of how far an earlier one moved the counter.
        g_now = 1000;
        // SetTimeFunction hands back the function it replaces. Keeping it lets TearDown restore
        // the clock, which the whole process shares.
        m_previous = SetTimeFunction(&FakeNow);
    }
    void TearDown() override { SetTimeFunction(m_previous); }
    TimeFunction m_previous = nullptr;
};

using ThreadTable = SteppedClock;
using ThreadSchedule = SteppedClock;

class ThreadStubLibrary : public CScriptLibrary {
public:
    // Notes the requested name and answers 16 bytes that each equal their own offset, so a byte
    // fetched from this code tells where the instruction pointer stood.
    std::uint32_t LoadScriptCode(std::u16string name, smart_ptr<unsigned char>* code, CCallback*) override {
        names.push_back(name);
        code->Allocate(16);
        for (int i = 0; i < 16; ++i)
            code->GetPointer()[i] = static_cast<unsigned char>(i);
        return 0;
    }
    std::vector<std::u16string> names;
};

void Equip(CScriptThread& thread) {
    thread.SetContext(smart_ptr<register_script>(new register_script()));
    thread.SetStack(smart_ptr<CScriptStack>(new CScriptStack(nullptr)));
}

// Runs one pass and answers the numbers in the order they got a turn.
std::vector<std::int32_t> RunPass(CScriptThreadTable& table) {
    std::vector<std::int32_t> ran;
    table.BeginRun();
    for (;;) {
        // False means the thread at this position gets no turn, for instance because it sleeps or
        // is suspended. The walk must still go on to Advance, since later threads may be ready.
        if (table.PrepareCurrentThread())
            ran.push_back(static_cast<std::int32_t>(table.GetCurrentThread()->GetNumber()));
        if (!table.Advance())
            break;
    }
    return ran;
}

TEST_F(ThreadTable, NumbersAreLowestFreeFromOneAndRunOut) {
    CScriptThreadTable table;
    EXPECT_EQ(table.GetThreadCount(), 1u); // the event thread
    CScriptThread* event = table.FindThread(0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->GetPriority(), -256);
    EXPECT_EQ(event->GetState(), THREAD_SUSPENDED);
    EXPECT_EQ(event->GetSuspendCount(), 1u);
    // Number 0 is taken by the event thread the constructor made, so a second one is refused.
    EXPECT_EQ(table.CreateEventThread(), -1);

    for (int i = 1; i <= 40; ++i)
        EXPECT_EQ(table.CreateThread(), i);
    EXPECT_TRUE(table.DeleteThread(3));
    EXPECT_EQ(table.FindThread(3), nullptr);
    // The freed 3 is handed out before the untouched 41, because the search takes the lowest free
    // number.
    EXPECT_EQ(table.CreateThread(), 3);
    for (int i = 41; i < 2048; ++i)
        ASSERT_EQ(table.CreateThread(), i);
    // Numbers 0 to 2047 are now all in use, so creation fails with -1.
    EXPECT_EQ(table.CreateThread(), -1);
    EXPECT_TRUE(table.DeleteThread(2047));
    EXPECT_TRUE(table.DeleteThread(33));
    EXPECT_EQ(table.CreateThread(), 33); // a later word, from bit 0 up
    EXPECT_EQ(table.CreateThread(), 2047);

    table.Clear();
    // Number 0 is free as well at this point, yet CreateThread answers 1: it leaves 0 to
    // CreateEventThread, which can claim it afterwards.
    EXPECT_EQ(table.CreateThread(), 1); // the empty table, without thread 0
    EXPECT_EQ(table.CreateEventThread(), 0);
}

TEST_F(ThreadTable, ByNumberOperationsRefuseBadNumbers) {
    CScriptThreadTable table;
    const std::int32_t n = table.CreateThread();
    // The four cases are below the range, the first number past it, far past it, and within the
    // range but unused.
    for (std::int32_t bad : {-1, 2048, 5000, 7}) {
        // Both outputs start at 9, so reading 0 afterwards proves that a failed getter overwrites
        // its output instead of leaving it alone.
        std::int32_t priority = 9;
        std::uint64_t attribute = 9;
        EXPECT_EQ(table.FindThread(bad), nullptr);
        EXPECT_FALSE(table.DeleteThread(bad));
        EXPECT_FALSE(table.SetPriority(bad, 1));
        EXPECT_FALSE(table.GetPriority(bad, priority));
        EXPECT_EQ(priority, 0);
        EXPECT_FALSE(table.GetAttribute(bad, attribute));
        EXPECT_EQ(attribute, 0u);
        EXPECT_FALSE(table.SetAttribute(bad, 1));
        EXPECT_FALSE(table.SetThreadEventCode(bad, 1, u"x", 2));
        EXPECT_EQ(table.SuspendThread(bad), -1);
        EXPECT_EQ(table.ResumeThread(bad), -1);
        // Failure is 0 here, not the -1 of suspend and resume, where 0 is a valid answer.
        EXPECT_EQ(table.AwakeThread(bad), 0);
    }
    EXPECT_TRUE(table.SetAttribute(n, 0x1234));
    std::uint64_t attribute = 0;
    EXPECT_TRUE(table.GetAttribute(n, attribute));
    EXPECT_EQ(attribute, 0x1234u);
    // The first thread stays, also after it ended.
    table.FindThread(1)->SetState(THREAD_ENDED, 0);
    EXPECT_FALSE(table.DeleteThread(1));
    // n is 1, the thread that has just ended, so this also shows that an ended thread still
    // accepts and keeps an event.
    EXPECT_TRUE(table.SetThreadEventCode(n, 5, std::u16string(u"name"), 6));
    CScriptEvent event;
    EXPECT_TRUE(table.FindThread(n)->GetEvent(event));
    EXPECT_EQ(event.code, 5u);
    EXPECT_EQ(event.name, u"name");
    EXPECT_EQ(event.parameter, 6u);
}

TEST_F(ThreadTable, SuspendResumeCounts) {
    CScriptThreadTable table;
    const std::int32_t fresh = table.CreateThread();
    const std::int32_t running = table.CreateThread();
    table.FindThread(running)->SetState(THREAD_RUNNING, 0);

    // Suspending a running thread twice answers 0 both times and leaves the count at 1, so a
    // single resume sets it running again. The count is therefore not simply the number of suspend
    // calls.
    EXPECT_EQ(table.SuspendThread(running), 0);
    EXPECT_EQ(table.SuspendThread(running), 0);
    EXPECT_EQ(table.FindThread(running)->GetSuspendCount(), 1u);
    EXPECT_EQ(table.ResumeThread(running), 1);
    EXPECT_EQ(table.FindThread(running)->GetState(), THREAD_RUNNING);
    EXPECT_EQ(table.ResumeThread(running), 0); // not suspended

    // A fresh thread is already suspended, and here each call answers the count before it: 0, 1,
    // 2. The resumes then count down 3, 2, 1.
    for (std::int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(table.SuspendThread(fresh), i);
    EXPECT_EQ(table.ResumeThread(fresh), 3);
    EXPECT_EQ(table.ResumeThread(fresh), 2);
    EXPECT_EQ(table.ResumeThread(fresh), 1);
    CScriptThread* t = table.FindThread(fresh);
    // With the count back at 0 the thread is still suspended, because that is the state it was in
    // before the first suspend and the one it returns to.
    EXPECT_EQ(t->GetState(), THREAD_SUSPENDED);
    EXPECT_EQ(t->GetSavedState(), THREAD_SUSPENDED);
    EXPECT_EQ(t->GetSuspendCount(), 0u);
}

TEST_F(ThreadSchedule, SleepsWakeOnTheSteppedClock) {
    CScriptThreadTable table;
    CScriptThread& a = *table.FindThread(table.CreateThread());
    CScriptThread& forever = *table.FindThread(table.CreateThread());
    CScriptThread& held = *table.FindThread(table.CreateThread());
    a.Sleep(100);
    forever.Sleep(CScriptThread::kInfinite);
    held.Sleep(CScriptThread::kInfinite);
    // Suspending on top of an endless sleep stores the sleep as the state to resume to, which the
    // wake-up further down changes.
    EXPECT_EQ(held.Suspend(), 0u);
    // The sleep began at 1000 for 100, so at 1099 nobody is due and at 1100 thread 1 wakes.
    g_now += 99;
    EXPECT_EQ(RunPass(table), std::vector<std::int32_t>{});
    g_now += 1;
    EXPECT_EQ(RunPass(table), std::vector<std::int32_t>{1});
    EXPECT_EQ(a.GetParameter(), 0u);
    // However far the clock moves, the endless sleeper stays asleep. Thread 1 appears because it
    // has been running since the last pass.
    g_now += 1'000'000;
    EXPECT_EQ(RunPass(table), std::vector<std::int32_t>{1});
    // Waking a suspended sleeper changes only what it resumes to.
    EXPECT_EQ(table.AwakeThread(3), 1);
    EXPECT_EQ(held.GetState(), THREAD_SUSPENDED);
    EXPECT_EQ(table.ResumeThread(3), 1);
    EXPECT_EQ(held.GetState(), THREAD_RUNNING);
    EXPECT_EQ(table.AwakeThread(2), 1);
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(ThreadSchedule, WaitsForEventsObjectsAndThreads) {
    CScriptThreadTable table;
    CScriptThread& ev = *table.FindThread(table.CreateThread());
    CScriptThread& obj = *table.FindThread(table.CreateThread());
    CScriptThread& timed = *table.FindThread(table.CreateThread());
    CScriptThread& onThread = *table.FindThread(table.CreateThread());
    CScriptThread& onMissing = *table.FindThread(table.CreateThread());
    CScriptThread& onFar = *table.FindThread(table.CreateThread());
    // A stale event set before the wait must not end it, so the wait has to clear it first.
    ev.SetEventCode(1, u"old", 0);
    ev.WaitForEvent(CScriptThread::kInfinite);
    EXPECT_FALSE(ev.GetEvent(*std::make_unique<CScriptEvent>())); // the wait cleared it
    obj.WaitForCompletion(CScriptThread::kInfinite);
    timed.WaitForEvent(50);
    // For this state the parameter is the number of the awaited thread, here obj.
    onThread.SetState(THREAD_WAIT_THREAD, 2);
    onMissing.SetState(THREAD_WAIT_THREAD, 100);
    onFar.SetState(THREAD_WAIT_THREAD, 5000);

    // Waiting for a thread that does not exist ends at once, whether the number is merely unused
    // (100) or outside the range (5000). Otherwise such a waiter would never wake.
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{5, 6}));
    EXPECT_EQ(onMissing.GetParameter(), 0u);
    table.SetThreadEventCode(1, 7, u"key", 8);
    table.SetThreadEventCode(2, 9, u"text", 1);
    g_now += 50;
    // Threads 1 and 2 wake by their events and 3 by its timeout of 50, while 5 and 6 are still
    // running. Thread 4 keeps waiting because thread 2 has not ended. The parameter tells the
    // cases apart: 1 for an event, 0 for a timeout.
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{1, 2, 3, 5, 6}));
    EXPECT_EQ(ev.GetParameter(), 1u);
    EXPECT_TRUE(ev.GetEvent(*std::make_unique<CScriptEvent>())); // kept for the script
    EXPECT_EQ(obj.GetParameter(), 1u);
    EXPECT_FALSE(obj.GetEvent(*std::make_unique<CScriptEvent>())); // an object wait clears it
    EXPECT_EQ(timed.GetParameter(), 0u);                           // timed out
    EXPECT_EQ(onThread.GetState(), THREAD_WAIT_THREAD);
    // The end of thread 2 releases thread 4 in the next pass, and 2 itself gets no more turns.
    obj.SetState(THREAD_ENDED, 42);
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{1, 3, 4, 5, 6}));
}

TEST_F(ThreadSchedule, PriorityOrderIsStableAndDeletedThreadsLeave) {
    CScriptThreadTable table;
    for (int i = 0; i < 5; ++i)
        table.FindThread(table.CreateThread())->SetState(THREAD_RUNNING, 0);
    EXPECT_TRUE(table.SetPriority(4, -1));
    EXPECT_TRUE(table.SetPriority(2, 3));
    EXPECT_TRUE(table.SetPriority(5, -300));
    EXPECT_TRUE(table.GetResortFlag());
    // Lower values run first: 5 at -300, 4 at -1, then 1 and 3 with equal priority in order of
    // creation, then 2 at 3. The event thread sorts second at -256 but is suspended, so it appears
    // in the order and not among the turns.
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{5, 4, 1, 3, 2}));
    EXPECT_EQ(table.GetOrder(), (std::list<std::int32_t>{5, 0, 4, 1, 3, 2}));
    EXPECT_FALSE(table.GetResortFlag());

    table.FindThread(3)->SetState(THREAD_DELETED, 0);
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{5, 4, 1, 2}));
    EXPECT_FALSE(table.IsInUse(3));
    // Threads 0, 1, 2, 4 and 5 remain; the pass itself removed the one marked deleted.
    EXPECT_EQ(table.GetThreadCount(), 5u);

    // A thread made during a run runs in the same pass, behind the others.
    table.BeginRun();
    std::vector<std::int32_t> ran;
    bool made = false;
    for (;;) {
        if (table.PrepareCurrentThread()) {
            ran.push_back(static_cast<std::int32_t>(table.GetCurrentThread()->GetNumber()));
            EXPECT_FALSE(table.DeleteThread(ran.back())); // never the running one
            if (!made) {
                // Gets number 3, which the earlier deletion freed.
                const std::int32_t n = table.CreateThread();
                table.FindThread(n)->SetState(THREAD_RUNNING, 0);
                // Would sort ahead of all others, but the order of a pass under way is not
                // rearranged, so thread 3 comes last now and first in the next pass.
                table.SetPriority(n, -1000);
                made = true;
            }
        }
        if (!table.Advance())
            break;
    }
    EXPECT_EQ(ran, (std::vector<std::int32_t>{5, 4, 1, 2, 3}));
    EXPECT_EQ(RunPass(table), (std::vector<std::int32_t>{3, 5, 4, 1, 2}));
}

TEST_F(ThreadSchedule, EventThreadIdlesWithoutEvents) {
    CScriptThreadTable table;
    CScriptEventQueue queue;
    table.SetEventQueue(&queue);
    table.FindThread(0)->SetState(THREAD_RUNNING, 0);
    // With an empty queue the event thread gets no turn and is put back to suspended, so it does
    // not stay running with nothing to handle.
    EXPECT_EQ(RunPass(table), std::vector<std::int32_t>{});
    EXPECT_EQ(table.FindThread(0)->GetState(), THREAD_SUSPENDED);
    EXPECT_EQ(table.GetCurrentThread(), nullptr);
}

TEST_F(ThreadSchedule, ReportPositionsNamesEveryLoadedScript) {
    CScriptThreadTable table;
    CScriptThread& a = *table.FindThread(table.CreateThread());
    table.CreateThread(); // no context yet
    Equip(a);
    smart_ptr<unsigned char> code;
    code.Allocate(8);
    a.GetContext().SetCode(u"a.spt", code);
    a.GetContext().Jump(5, false);
    struct Seen {
        // Mark and position are each turned into a single character, so this only reads correctly
        // for values from 0 to 9. Position 5 with mark 0 gives "a.spt:05".
        static std::uint32_t Add(void* out, std::u16string name, std::uint32_t mark, std::uint32_t ip) {
            static_cast<std::vector<std::u16string>*>(out)->push_back(name + u":" + char16_t(u'0' + mark) +
                                                                      char16_t(u'0' + ip));
            return 0;
        }
    };
    std::vector<std::u16string> seen;
    CCallback callback;
    callback.Bind(&seen, &Seen::Add);
    table.ReportPositions(callback);
    EXPECT_EQ(seen, std::vector<std::u16string>{u"a.spt:05"});
}

TEST_F(ThreadTable, SaveLoadKeepsEveryStateAndBindsTheLoader) {
    CScriptThreadTable table;
    ThreadStubLibrary library;
    table.SetLibrary(&library);
    const std::uint32_t states[] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (std::uint32_t s : states) {
        // Numbers are given out from 1, so thread s is the one put into state s, and each value
        // below can be traced back to its thread.
        CScriptThread& t = *table.FindThread(table.CreateThread());
        Equip(t);
        t.SetState(s, 100 + s);
        // Priorities fall as numbers rise, which gives the run order 0, 8, 7 and so on down to 1.
        // One Advance after BeginRun therefore lands on thread 8.
        t.SetPriority(static_cast<std::int32_t>(10 - s));
        t.SetAttribute(0xA0 + s);
        t.GetStackObject().Push(CreateValue(static_cast<std::int64_t>(s)));
        t.GetContext().Integer(SCRIPT_REG_IR1) = s;
    }
    table.FindThread(2)->Suspend();
    table.FindThread(2)->Suspend();
    table.FindThread(3)->SetEventCode(12, u"ev", 34);
    smart_ptr<unsigned char> code;
    code.Allocate(4);
    table.FindThread(4)->GetContext().SetCode(u"named.spt", code);
    table.FindThread(4)->GetContext().Jump(3, false);
    g_now += 500;
    table.FindThread(5)->Sleep(1000);
    g_now += 20;
    table.BeginRun();
    table.Advance(); // the current position on the second thread in run order
    const std::uint32_t current = table.GetCurrentThread()->GetNumber();

    CMemoryArchive archive;
    archive.Serialize(table);
    archive.SetMode(0);
    // Time passing between save and load must not count, so the timers have to be stored as
    // elapsed time and not as starting points.
    g_now += 10'000;
    CScriptThreadTable back;
    back.SetLibrary(&library);
    archive.Serialize(back);
    // Just one thread has a named script, and its code is fetched again by name through the
    // library of the loading table.
    EXPECT_EQ(library.names, std::vector<std::u16string>{u"named.spt"});
    EXPECT_EQ(back.GetOrder(), table.GetOrder());
    EXPECT_TRUE(back.GetResortFlag());
    ASSERT_NE(back.GetCurrentThread(), nullptr);
    EXPECT_EQ(back.GetCurrentThread()->GetNumber(), current);
    for (std::int32_t n = 0; n <= 8; ++n) {
        CScriptThread* a = table.FindThread(n);
        CScriptThread* b = back.FindThread(n);
        ASSERT_NE(b, nullptr) << n;
        EXPECT_EQ(b->GetState(), a->GetState()) << n;
        EXPECT_EQ(b->GetSavedState(), a->GetSavedState()) << n;
        EXPECT_EQ(b->GetSuspendCount(), a->GetSuspendCount()) << n;
        EXPECT_EQ(b->GetParameter(), a->GetParameter()) << n;
        EXPECT_EQ(b->GetPriority(), a->GetPriority()) << n;
        EXPECT_EQ(b->GetAttribute(), a->GetAttribute()) << n;
        EXPECT_EQ(b->GetStackObject().Count(), a->GetStackObject().Count()) << n;
        EXPECT_EQ(b->GetContext().Integer(SCRIPT_REG_IR1), a->GetContext().Integer(SCRIPT_REG_IR1)) << n;
    }
    // Created at 1000 and saved at 1520 gives an age of 520. Thread 5 began its sleep at 1500,
    // which leaves 20.
    EXPECT_EQ(back.FindThread(1)->GetAgeTimer().GetElapsed(), 520u);
    EXPECT_EQ(back.FindThread(5)->GetWaitTimer().GetElapsed(), 20u);
    std::int64_t ec = 0;
    std::u16string name;
    std::uint64_t ep = 0;
    EXPECT_TRUE(back.FindThread(3)->GetEventCode(&ec, &name, &ep));
    EXPECT_EQ(ec, 12);
    EXPECT_EQ(name, u"ev");
    EXPECT_EQ(ep, 34u);
    // The position 3 was restored, and the stub library's byte at offset 3 is 3.
    EXPECT_EQ(back.FindThread(4)->GetContext().FetchByte(), 3);
    EXPECT_EQ(back.FindThread(2)->GetStackObject().GetValue(0)->GetInteger(), 2);
    // The map of used numbers came back too: 0 to 8 are taken, so 9 is next.
    EXPECT_EQ(back.CreateThread(), 9);
}

TEST_F(ThreadTable, DamagedTableLeavesTheOldOne) {
    CScriptThreadTable table;
    Equip(*table.FindThread(table.CreateThread()));
    CMemoryArchive archive;
    archive.Serialize(table);
    // Claim more threads than the archive holds, then more than numbers.
    for (std::uint32_t count : {3u, 5000u}) {
        CMemoryArchive copy;
        // Each round damages its own copy, so the second count is not tested on an archive that
        // was already altered.
        copy.CopyFrom(archive);
        unsigned char* p = copy.GetBuffer().GetPointer();
        // The thread count follows 4 bytes ahead of the number map, the 256 bytes of the map and
        // the 4 bytes of the current position, so it sits at offset 264. It is patched lowest byte
        // first: 5000 becomes 0x88, 0x13, 0, 0.
        const std::uint32_t at = 4 + 256 + 4;
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<unsigned char>(count >> (8 * i));
        copy.SetMode(0);
        CScriptThreadTable back;
        back.CreateThread();
        back.CreateThread();
        EXPECT_ANY_THROW(copy.Serialize(back)) << count;
        // The event thread and the two created above are still there, so a failed load must not
        // touch the table before everything has been read.
        EXPECT_EQ(back.GetThreadCount(), 3u);
    }
}

// Every thread of a saved table has a number of its own; a table that lists
// one twice cannot be one, and loading it would leave a thread that no
// number reaches once its twin is gone.
TEST_F(ThreadTable, ATableListingANumberTwiceIsRefused) {
    CMemoryArchive archive;
    unsigned char map[256] = {};
    // Each number has one bit, lowest first, so bit 3 of byte 0 marks number 3. The map can hold
    // it only once, while the count and the entries list it twice.
    map[0] = 0x08; // number 3
    RawBlock block{map, sizeof map};
    std::uint32_t current = 0xFFFFFFFFu;
    std::uint32_t count = 2;
    // Written by hand in the order a table is read: map, current position, count, then the
    // threads.
    archive.Serialize(block).Serialize(current).Serialize(count);
    for (int i = 0; i < 2; ++i) {
        CScriptThread twin(3);
        Equip(twin);
        archive.Serialize(twin);
    }
    archive.SetMode(0);
    CScriptThreadTable back;
    back.CreateThread();
    EXPECT_THROW(archive.Serialize(back), smart_ptr_exception);
    EXPECT_EQ(back.GetOrder(), (std::list<std::int32_t>{0, 1}));
}

} // namespace
