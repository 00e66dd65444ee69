// Script events: the queue road to the event handler and the thread road,
// the coalesced codes, callbacks for threads that are gone, posts from other
// threads and the cap on pending events.

#include <thread>
#include <vector>

#include "commands/events/script_event_code.h"
#include "script/vm/script_thread.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/event_scripts.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::CommandHarness;

// Runs small scripts in the command harness and checks how events get from C++ to them.
// MakeEventCallback yields either a callback that puts an event into the process's queue or one
// that wakes a waiting thread. Queued events stay pending until a step lets the registered handler
// take them, so tests compare Pending before and after StepOrFail. The handler has to be
// registered by a first step, which StartWithHandler does.
class EventsTest : public CommandHarness {
protected:
    // A main thread with the event handler registered.
    void StartWithHandler() {
        StartScene(std::string(commandtest::kEventProcMain) + commandtest::kEventProcHandler);
        StepOrFail();
    }
    // The cast is to a reference, so a queue of another type throws instead of giving a wrong
    // count.
    std::size_t Pending() { return dynamic_cast<CScriptEventQueue&>(Process().GetEventQueue()).GetPendingCount(); }

    // toQueue picks the kind: 1 gives a CQueueEventCallback, 0 a CThreadEventCallback. The check
    // is an EXPECT because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns something.
    smart_ptr<IEffectCallback> Callback(std::uint32_t thread, std::uint64_t code, const char16_t* name,
                                        std::uint64_t parameter, std::uint32_t toQueue) {
        smart_ptr<IEffectCallback> holder;
        Process().MakeEventCallback(holder, thread, code, name, parameter, toQueue);
        EXPECT_FALSE(holder.IsEmpty());
        return holder;
    }
};

TEST_F(EventsTest, AQueueCallbackReachesTheEventHandler) {
    StartScene(std::string(commandtest::kEventProcMain) + commandtest::kEventProcHandler);
    StepOrFail(); // the handler is registered
    // The thread number of a queue callback is ignored.
    smart_ptr<IEffectCallback> callback = Callback(5, 4372, u"tick", 9, 1);
    auto* queue = dynamic_cast<CQueueEventCallback*>(callback.GetPointer());
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->GetCode(), 4372u);
    EXPECT_EQ(queue->GetName(), u"tick");
    callback->Invoke();
    // Invoke just queues the event. The handler's line appears after the steps, with code, name
    // and parameter as they were passed in.
    EXPECT_EQ(Pending(), 1u);
    StepOrFail(2);
    EXPECT_TRUE(HasLine(u"EventProc: code[4372] name[tick] parameter[9]")) << DumpLines();
    EXPECT_EQ(Pending(), 0u);
}

// The test family ends the thread's turn with a wait, so the message behind it can be printed only
// after something wakes the thread. The first step brings it to the wait, the callback wakes it,
// and the second step prints.
TEST_F(EventsTest, AThreadCallbackWakesItsThreadAndLeavesTheQueueEmpty) {
    commandtest::ScopedTestFamily body([](CSceneScriptProcess& p, std::int32_t* cont, std::uint8_t sub) {
        EndTurnForWait(p, cont, kFamilyTimerInput, sub);
    });
    StartScene("  .byte 0xB3, 0x10\n"
               "  OP_MOV_SRCVAR sr8, \"woken by the callback\"\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    InstallFamily(kFamilyTimerInput, &commandtest::RunTestFamily);
    StepOrFail();
    smart_ptr<IEffectCallback> callback = Callback(1, 8724, nullptr, 0, 0);
    ASSERT_NE(dynamic_cast<CThreadEventCallback*>(callback.GetPointer()), nullptr);
    callback->Invoke();
    // Waking a thread takes no event, so nothing may be left for a handler.
    EXPECT_EQ(Pending(), 0u);
    StepOrFail();
    EXPECT_TRUE(HasLine(u"woken by the callback")) << DumpLines();
}

// Covers a thread that has ended and number 77, which was never started. Neither call may queue
// anything in place of the wake-up, and the process must still be able to step.
TEST_F(EventsTest, ACallbackForAnEndedThreadIsDropped) {
    StartScene("  OP_END\n");
    StepOrFail(); // thread 1 ends
    smart_ptr<IEffectCallback> callback = Callback(1, 8720, u"late", 0, 0);
    callback->Invoke();
    Callback(77, 8720, nullptr, 0, 0)->Invoke();
    EXPECT_EQ(Pending(), 0u);
    StepOrFail();
}

TEST_F(EventsTest, CoalescedCodesQueueOnceWhilePending) {
    StartWithHandler();
    // How many of two identical invocations end up in the queue: 1 for a code that is merged while
    // pending, 2 for the others.
    struct Case {
        std::uint64_t code;
        std::size_t queued;
    };
    for (const Case& c : {Case{2328, 1}, Case{2329, 1}, Case{2840, 1}, Case{2841, 1}, Case{6424, 1}, Case{6677, 1},
                          Case{6928, 1}, Case{2584, 1}, Case{3088, 1}, Case{6426, 2}, Case{4372, 2}}) {
        SCOPED_TRACE(c.code);
        // Nothing is taken out between the rows, so the count keeps growing and each row is
        // measured against its own start.
        const std::size_t before = Pending();
        smart_ptr<IEffectCallback> callback = Callback(0, c.code, nullptr, 1, 1);
        callback->Invoke();
        callback->Invoke();
        EXPECT_EQ(Pending() - before, c.queued);
    }
    // Posted directly, a coalesced code is never dropped; 2328 is pending.
    const std::size_t before = Pending();
    EXPECT_TRUE(Process().PostEventCode(2328, nullptr, 1));
    EXPECT_TRUE(Process().PostEventCode(2328, nullptr, 1));
    EXPECT_EQ(Pending() - before, 2u);
    // Once the handler took the pending one, a callback queues it again.
    StepOrFail(40);
    EXPECT_EQ(Pending(), 0u);
    // The merging looks at what is pending, not at what was ever posted, so an emptied queue
    // accepts the code again.
    Callback(0, 2328, nullptr, 1, 1)->Invoke();
    EXPECT_EQ(Pending(), 1u);
}

// One thread invokes the callback while this one posts directly. No step runs meanwhile, so
// nothing is taken out, and a lost or doubled event shows in the total of 4000, which is far below
// the cap.
TEST_F(EventsTest, CallbacksMayPostFromOtherThreads) {
    StartWithHandler();
    smart_ptr<IEffectCallback> callback = Callback(0, 6426, u"step", 3, 1);
    constexpr int kPosts = 2000;
    std::thread other([&] {
        for (int i = 0; i < kPosts; ++i)
            callback->Invoke();
    });
    for (int i = 0; i < kPosts; ++i)
        Process().PostEventCode(282, nullptr, 0);
    // The count may be read only after the join, when the other thread has made its last post; the
    // callback it uses by reference also has to live until then.
    other.join();
    EXPECT_EQ(Pending(), 2u * kPosts);
}

TEST_F(EventsTest, TheQueueStopsAtItsCapWithOneLine) {
    StartWithHandler();
    CSceneScriptProcess& p = Process();
    for (std::size_t i = 0; i < CSceneScriptProcess::kMaxPendingEvents; ++i)
        ASSERT_TRUE(p.PostEventCode(6426, nullptr, i));
    // With the queue full, every way in is tried once: by code, with a string, as a whole event
    // and through a callback. The three direct posts report false, the callback has no result to
    // give, and together they add no second log line.
    EXPECT_FALSE(p.PostEventCode(6426, nullptr, 0));
    EXPECT_FALSE(p.PostEventCodeString(6426, u"x", 0));
    EXPECT_FALSE(p.PostEvent(CScriptEvent{6426, 0, u""}));
    Callback(0, 4372, nullptr, 0, 1)->Invoke();
    EXPECT_EQ(Pending(), CSceneScriptProcess::kMaxPendingEvents);
    EXPECT_EQ(CountLines(u"PostEventCode"), 1) << DumpLines();

    // Room again re-arms the line; from another thread it waits for the
    // game thread's next update.
    StepOrFail();
    EXPECT_LT(Pending(), CSceneScriptProcess::kMaxPendingEvents);
    while (Pending() < CSceneScriptProcess::kMaxPendingEvents)
        ASSERT_TRUE(p.PostEventCode(6426, nullptr, 0));
    // Starts as true, so the false expected below must have been written by the other thread.
    bool posted = true;
    std::thread other([&] { posted = p.PostEventCode(6426, nullptr, 0); });
    other.join();
    EXPECT_FALSE(posted);
    EXPECT_EQ(CountLines(u"PostEventCode"), 1);
    // The refused post left the line count at 1, since the other thread does not write to the log
    // itself. Update on the game thread brings it to 2.
    p.Update();
    EXPECT_EQ(CountLines(u"PostEventCode"), 2) << DumpLines();
}

// Every way in meets the same cap: here a script posting through the
// machine's own thread family, past the cap, in one turn.
TEST_F(EventsTest, PostsThroughTheThreadFamilyMeetTheCapToo) {
    const std::size_t cap = CSceneScriptProcess::kMaxPendingEvents;
    std::size_t pendingAfterPosts = 0;
    // The count is taken inside the script's own turn, right after the last post. Read after the
    // step, it could already be lower because of events the handler has taken.
    commandtest::ScopedTestFamily probe(
        [&](CSceneScriptProcess&, std::int32_t*, std::uint8_t) { pendingAfterPosts = Pending(); });
    commandtest::HarnessOptions options;
    options.traceLevel = 1;
    // The loop posts, decrements ir4 and repeats while it is above 0, so it runs cap + 100 times:
    // 65636 posts for 65536 places. The sleeping loop behind the probe keeps the main thread
    // alive.
    StartScene(std::string("  OP_PUSH_INT 0\n"
                           "  OP_MOV_SRCVAR sr8, \"EventProc\"\n"
                           "  OP_MOV_SRCVAR ir8, 0xEE\n"
                           "  OPTHREAD_REGISTEVENTHANDLER\n"
                           "  OP_MOV_SRCVAR ir4, ") +
                   std::to_string(cap + 100) +
                   "\n"
                   "  OP_MOV_SRCVAR ir3, 0\n"
                   "post:\n"
                   "  OP_PUSH_INT 7\n"
                   "  OP_PUSH_STR \"x\"\n"
                   "  OP_MOV_SRCVAR ir8, 6426\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_CALC_DEC ir4\n"
                   "  OP_COMP_GT ir4, ir3\n"
                   "  OP_JUMP_FLAGST post\n"
                   "  .byte 0xBB, 1\n"
                   "sleep_on:\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_SLEEP\n"
                   "  OP_JUMP_CODE sleep_on\n"
                   "EventProc:\n"
                   "  OP_MOV_SRCVAR ir1, 0\n"
                   "  OP_RETURN\n",
               options);
    // The family must be in place before the first step, because that step runs through the whole
    // loop and on to the probe.
    InstallFamily(kFamilyDraw2D, &commandtest::RunTestFamily);
    StepOrFail();
    EXPECT_EQ(pendingAfterPosts, cap);
    // The 100 posts that were refused share one line.
    EXPECT_EQ(CountLines(u"The event queue holds 65536 events; later events are dropped."), 1) << DumpLines();
}

// Both kinds wrap an event callback and pass their own call on to it, so the same callback invoked
// through each of them queues two events.
TEST_F(EventsTest, TheOtherCallbackKindsInvokeTheEventCallback) {
    StartWithHandler();
    smart_ptr<IEffectCallback> callback = Callback(0, 8730, nullptr, 1, 1);
    CTextFinishEventCallback textEnd(callback);
    CTimedEventCallback timed(callback);
    textEnd.Notify();
    timed.Invoke();
    EXPECT_EQ(Pending(), 2u);
    // An empty callback is allowed and Notify then does nothing. The braces are needed: with round
    // brackets the line would declare a function.
    CTextFinishEventCallback none{smart_ptr<IEffectCallback>()};
    none.Notify();
    EXPECT_EQ(Pending(), 2u);
}

// Scripts get these codes as plain numbers, so a changed value breaks them without a compile
// error. The hexadecimal rows match the decimal codes used in tests: 0x1114 is 4372, 0x918 is
// 2328.
TEST_F(EventsTest, EveryCodeHasItsValue) {
    struct Case {
        ScriptEventCode code;
        std::uint64_t value;
    };
    for (const Case& c :
         {Case{ScriptEventCode::MessageBoxClosed, 272}, Case{ScriptEventCode::ExitRequested, 273},
          Case{ScriptEventCode::GlobalStatusStored, 274}, Case{ScriptEventCode::LocalStatusRestored, 275},
          Case{ScriptEventCode::ExecuteStatusChanged, 282}, Case{ScriptEventCode::ScreenChanged, 284},
          Case{ScriptEventCode::KeyPushed, 0x918}, Case{ScriptEventCode::MouseKeyPushedUp, 0xB19},
          Case{ScriptEventCode::TimerFired, 0x1114}, Case{ScriptEventCode::SoundStopped, 0x1210},
          Case{ScriptEventCode::MovieEnded, 0x1310}, Case{ScriptEventCode::FocusGroupAction, 6170},
          Case{ScriptEventCode::WaitEffectEnded, 0x2110}, Case{ScriptEventCode::WaitTextEnded, 0x2210},
          Case{ScriptEventCode::WaitTimeEnded, 0x2214}, Case{ScriptEventCode::TextBegin, 0x221A},
          Case{ScriptEventCode::TextCleared, 0x221B}})
        EXPECT_EQ(EventCodeValue(c.code), c.value);
}

} // namespace
