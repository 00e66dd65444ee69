/*
 * Calls the thread operations one at a time, without an assembled program, and checks what each
 * leaves behind. A test puts operands into the integer and string registers and onto the script
 * stack, picks the calling thread with Select, and runs one operation byte. It then looks at the
 * returned flag, at ir1, at the state of the threads involved and at the trace line. A flag of 1
 * means that the calling thread goes on, 0 that its turn ends. No scheduler runs between calls, so
 * a state set by one operation stays until another operation or the test changes it.
 */
#include "script/builtin/thread/thread_family.h"

#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "tests/script/vm/test_support/family_call.h"

namespace {

void ThreadHandler(CScriptProcess& p, std::int32_t* flag) {
    ExecuteThreadOperation(p, flag);
}

class ThreadFamily : public ::testing::Test {
protected:
    // Assigned in the body because main is declared after call, and its own initialiser of -1
    // would overwrite anything stored earlier.
    ThreadFamily() : call(ThreadHandler) { main = call.Selected(); }

    CScriptThreadTable& Table() { return call.process.GetThreadTable(); }
    // Dereferences the lookup, so it is meant for threads known to exist; a test that expects a
    // thread to be gone asks the table and compares with nullptr.
    CScriptThread& Thread(std::int32_t n) { return *Table().FindThread(n); }
    // ir8 is overwritten on each run, with 0 when no value is given, so a test must pass it here
    // and not set it beforehand. The other registers and the stack carry over from one run to the
    // next.
    std::int32_t Run(std::uint8_t op, std::int64_t ir8 = 0) {
        call.Int(8) = ir8;
        return call.Run(op);
    }
    // The text of a raised error, and its code.
    std::uint32_t ErrorOf(std::uint8_t op, std::int64_t ir8, std::u16string* text = nullptr) {
        // Returns 0 when nothing is thrown, so a comparison with an error code fails if the
        // operation went through.
        try {
            Run(op, ir8);
        } catch (const IException& e) {
            // The message is read from the first trace line of the failed run and not from the
            // exception, so the error must have been written out before it was thrown.
            if (text != nullptr)
                *text = call.Lines().front();
            return static_cast<std::uint32_t>(e.GetCode());
        }
        return 0;
    }
    bool HasHandlerOf(std::int32_t thread) {
        // The cast to a reference throws std::bad_cast if the process holds another kind of queue,
        // so a wrong type cannot pass for "no handler".
        const auto& queue = dynamic_cast<CScriptEventQueue&>(call.process.GetEventQueue());
        for (const auto& handler : queue.GetHandlers())
            if (handler->thread == thread)
                return true;
        return false;
    }
    void Expect(std::uint8_t op, const std::u16string& line) {
        // The line is looked up under the full instruction code, the family byte 0xA2 above the
        // operation byte: 0x10 gives 0xA210.
        call.ExpectLine(static_cast<std::uint16_t>(0xA200 | op), line);
    }

    FamilyCall call;
    std::int32_t main = -1;
};

TEST_F(ThreadFamily, CreateMovesTheArgumentsOntoTheNewStack) {
    // 99 lies below the two arguments and must stay on the caller's stack.
    call.Push(std::int64_t{99});
    const smart_ptr<variable> ten = CreateValue(std::int64_t{10});
    call.Push(ten);
    call.Push(std::int64_t{20});
    call.String(8) = u"sub.spt";
    call.String(7) = u"start";
    // ir8 holds two things: the low 16 bits are the call form and the bits above them the number
    // of arguments. 0x200F2 means form 0xF2, script in sr8 and label in sr7, with 2 arguments.
    EXPECT_EQ(Run(0x10, 0x2'00F2), 1);
    const std::int32_t n = static_cast<std::int32_t>(call.Int(1));
    ASSERT_GT(n, main);
    Expect(0x10, Format(u"OPTHREAD_CREATE: Create thread [%d]. Script[sub.spt](start)", n));
    EXPECT_EQ(call.Rsp(), 1);
    EXPECT_EQ(call.Stack().Count(), 1u);
    CScriptThread& t = Thread(n);
    EXPECT_EQ(t.GetState(), THREAD_RUNNING);
    CScriptStack& stack = t.GetStackObject();
    // The new stack holds the arguments in the order they were pushed, then a 0, and the base is
    // set above all three. The started code therefore finds the last argument at base - 2 (3 - 2 =
    // 1, the 20) and the first at base - 3 (slot 0, the 10).
    ASSERT_EQ(stack.Count(), 3u);
    // Comparing pointers shows that the same variable was moved across, not a copy with an equal
    // value.
    EXPECT_EQ(stack.GetValue(0).GetPointer(), ten.GetPointer());
    EXPECT_EQ(stack.GetValue(1)->GetInteger(), 20);
    EXPECT_EQ(stack.GetValue(2)->GetInteger(), 0);
    EXPECT_EQ(t.GetContext().GetStackBase(), 3u);
    EXPECT_EQ(t.GetContext().GetReadMark(), t.GetContext().GetInstructionPointer());

    // The current script with the label in sr8; no label prints its text.
    call.String(8) = u"";
    // No argument count in the upper bits, so nothing is taken from the caller's stack. An empty
    // label is accepted when creating a thread, though registering an event handler refuses one.
    Run(0x10, 0xEE);
    Expect(0x10, Format(u"OPTHREAD_CREATE: Create thread [%d]. Script[main.spt](no label)", call.Int(1)));
}

TEST_F(ThreadFamily, CreateRefusesUnknownFormsAndMissingScripts) {
    std::u16string text;
    EXPECT_EQ(ErrorOf(0x10, 0x10, &text), 0x8EFF0321u);
    EXPECT_NE(text.find(u"呼び出し形式コード[0x0010]を認識することができません。"), std::u16string::npos);
    call.String(8) = u"nowhere";
    // Form 0xF0 takes a script name alone, from sr8.
    EXPECT_EQ(ErrorOf(0x10, 0xF0, &text), 0x8EFF0322u);
    EXPECT_NE(text.find(u"スクリプト名が不明です。"), std::u16string::npos);
    call.String(8) = u"";
    call.String(7) = u"start";
    EXPECT_EQ(ErrorOf(0x10, 0xF2), 0x8EFF0322u);
    // The handler's value is taken before the form is read: a missing one
    // is a runtime error that says so.
    EXPECT_EQ(ErrorOf(0x11, 0x77), 0x8EFF0001u);
    // Puts the stack back to empty by hand, whatever the failed take did to rsp, so that the next
    // push starts at the bottom.
    call.Context().Integer(SCRIPT_REG_RSP) = 0;
    call.Push(std::int64_t{0});
    EXPECT_EQ(ErrorOf(0x11, 0x77), 0x8EFF0321u);
    // The value is gone although the call failed, because it was taken before the form was
    // rejected.
    EXPECT_EQ(call.Stack().Count(), 0u);
}

TEST_F(ThreadFamily, PrioritiesAndAttributes) {
    const std::int32_t other = call.AddThread();
    call.Int(7) = 0x1'0000'0005; // the low 32 bits are the priority
    Run(0x13, other);
    Expect(0x13, Format(u"OPTHREAD_SETPRIORITY: Set thread [%d] priority. priority[5]", other));
    Run(0x14, other);
    EXPECT_EQ(call.Int(1), 5);
    // Reading from a thread that does not exist is no error but gives 0, so a script cannot tell
    // it from a real priority of 0. Attributes behave alike.
    Run(0x14, 999);
    EXPECT_EQ(call.Int(1), 0);
    Expect(0x14, u"OPTHREAD_GETPRIORITY: Get thread [999] priority. priority[0]");
    call.Int(7) = 0xAB;
    Run(0x15, other);
    // Attributes are padded with blanks to a fixed width, whereas event codes are padded with
    // zeros.
    Expect(0x15, Format(u"OPTHREAD_SETATTRIBUTE: Set thread [%d] attribute. attribute[0x              ab]", other));
    Run(0x16, other);
    EXPECT_EQ(call.Int(1), 0xAB);
    Run(0x16, 999);
    EXPECT_EQ(call.Int(1), 0);
}

TEST_F(ThreadFamily, EventsAreSetReadAndCleared) {
    const std::int32_t other = call.AddThread();
    // The value goes on the stack first and the name on top of it; the code travels in ir7 and the
    // target thread in ir8.
    call.Push(std::int64_t{42});
    call.Push(u"click");
    call.Int(7) = 0x10;
    Run(0x17, other);
    Expect(0x17, Format(u"OPTHREAD_SETEVENTCODE: Set event to thread [%d]. code[0x00000010:\"click\",42]", other));
    // Unknown threads are ignored.
    call.Push(std::int64_t{1});
    call.Push(u"x");
    Run(0x17, 999);
    // Both operands are removed even though no thread receives them; otherwise the caller's stack
    // would grow with each miss.
    EXPECT_EQ(call.Rsp(), 0);

    call.Select(other);
    // A pending event keeps the thread running.
    EXPECT_EQ(Run(0x1B, -1), 1);
    Expect(0x1B, u"OPTHREAD_WAITFOREVENT: Event signal caught.");
    std::int32_t a = -1, b = -1, c = -1;
    CScriptHeap& heap = call.process.GetHeap();
    heap.Allocate(nullptr, &a, variable(std::int64_t{0}));
    heap.Allocate(nullptr, &b, variable(u""));
    heap.Allocate(nullptr, &c, variable(std::int64_t{0}));
    auto reference = [&](std::int32_t slot, VariableType type) {
        smart_ptr<variable> r(new variable(VariableType_Reference, &heap));
        r->SetSubType(type);
        // Counts the reference that r is about to hold, on top of the one from the allocation.
        heap.AddRef(slot);
        r->SetReference(slot);
        return r;
    };
    // Pushed in reverse, so that from the top down the operation meets the slot for the code, then
    // the name, then the value.
    call.Push(reference(c, VariableType_Integer));
    call.Push(reference(b, VariableType_String));
    call.Push(reference(a, VariableType_Integer));
    Run(0x18);
    EXPECT_EQ(call.Int(1), 1);
    EXPECT_EQ(heap.GetValue(a)->GetInteger(), 0x10);
    EXPECT_EQ(heap.GetValue(b)->GetString(), u"click");
    EXPECT_EQ(heap.GetValue(c)->GetInteger(), 42);
    Expect(0x18, u"OPTHREAD_GETEVENTCODE: Get thread event. code[0x00000010:\"click\",42]");
    for (int i = 0; i < 3; ++i)
        call.Push(std::int64_t{0});
    // The first read cleared the event, so this one reports 0. It still takes its three operands,
    // here plain numbers, off the stack.
    Run(0x18);
    EXPECT_EQ(call.Int(1), 0);
    Expect(0x18, u"OPTHREAD_GETEVENTCODE: Not set thread event.");
    EXPECT_EQ(call.Rsp(), 0);

    // Without a pending event the wait ends the turn.
    EXPECT_EQ(Run(0x1B, 250), 0);
    EXPECT_EQ(Thread(other).GetState(), THREAD_WAIT_EVENT);
    EXPECT_EQ(Thread(other).GetParameter(), 250u);
    Expect(0x1B, u"OPTHREAD_WAITFOREVENT: Wait for thread event. time[250ms]");

    call.Select(main);
    EXPECT_EQ(Run(0x1B, -1), 0);
    EXPECT_EQ(Thread(main).GetParameter(), CScriptThread::kInfinite);
    Expect(0x1B, u"OPTHREAD_WAITFOREVENT: Wait for thread event infinite.");
}

TEST_F(ThreadFamily, ResetAndPostEvents) {
    Thread(main).SetEventCode(5, u"n", 1);
    Run(0x1A);
    EXPECT_FALSE(Thread(main).GetEventCode(nullptr, nullptr, nullptr));
    Expect(0x1A, u"OPTHREAD_RESETEVENT: Reset thread event.");
    call.Push(std::int64_t{3});
    call.Push(u"ev");
    Run(0x19, 0x20);
    Expect(0x19, u"OPTHREAD_POSTEVENTCODE: Event procedure not found.");
    // With a handler registered the queue takes it.
    call.Push(std::int64_t{0});
    // The value pushed just before belongs to the handler; registration takes it from the stack.
    // Form 0xEE then uses the current script with the label in sr8.
    call.String(8) = u"handler";
    Run(0x11, 0xEE);
    EXPECT_EQ(call.Int(1), 0);
    Expect(0x11, Format(u"OPTHREAD_REGISTEVENTHANDLER: Regist event handler [%d]. Script[main.spt](handler)", main));
    EXPECT_TRUE(HasHandlerOf(main));
    call.Push(std::int64_t{3});
    call.Push(u"ev");
    Run(0x19, 0x20);
    Expect(0x19, u"OPTHREAD_POSTEVENTCODE: Post event. code[0x00000020:\"ev\",3]");
    // -1 stands for the calling thread; ir1 and the trace line show the number it was resolved to.
    Run(0x12, -1);
    EXPECT_EQ(call.Int(1), main);
    EXPECT_FALSE(HasHandlerOf(main));
    Expect(0x12, Format(u"OPTHREAD_UNREGISTEVENTHANDLER: Unregist event handler [%d]", main));
}

TEST_F(ThreadFamily, WaitingSleepingAndWaking) {
    const std::int32_t other = call.AddThread();
    EXPECT_EQ(Run(0x1C, 999), 1);
    Expect(0x1C, u"OPTHREAD_WAITFORTHREAD: No wait this thread.");
    // An ended thread is still in the table but gives nothing to wait for, so the caller goes on
    // just as with an unknown number.
    Thread(other).SetState(THREAD_ENDED, 0);
    EXPECT_EQ(Run(0x1C, other), 1);
    Thread(other).SetState(THREAD_RUNNING, 0);
    EXPECT_EQ(Run(0x1C, other), 0);
    EXPECT_EQ(Thread(main).GetState(), THREAD_WAIT_THREAD);
    // While a thread waits for another, its parameter holds that thread's number; for sleeping or
    // event waits the same field holds the time.
    EXPECT_EQ(Thread(main).GetParameter(), static_cast<std::uint64_t>(other));
    Expect(0x1C, Format(u"OPTHREAD_WAITFORTHREAD: Wait for thread [%d].", other));

    call.Select(other);
    EXPECT_EQ(Run(0x1D, 100), 0);
    EXPECT_EQ(Thread(other).GetState(), THREAD_SLEEPING);
    EXPECT_EQ(Thread(other).GetParameter(), 100u);
    Expect(0x1D, u"OPTHREAD_SLEEP: Sleep thread. time[100ms]");
    // main was left waiting by the call above and nothing here would release it, so it is set
    // running by hand before it becomes the caller again.
    Thread(main).SetState(THREAD_RUNNING, 0);
    call.Select(main);
    Run(0x1E, other);
    EXPECT_EQ(Thread(other).GetState(), THREAD_RUNNING);
    Expect(0x1E, Format(u"OPTHREAD_AWAKE: Send thread [%d] awake signal.", other));
    EXPECT_EQ(Run(0x1D, -1), 0);
    Expect(0x1D, u"OPTHREAD_SLEEP: Sleep thread. sleep infinite");
}

TEST_F(ThreadFamily, SuspendAndResume) {
    const std::int32_t other = call.AddThread();
    // Suspending another thread lets the caller go on; suspending itself, at the end of this test,
    // ends its turn. ir1 receives the count from before the call, or -1 for an unknown thread.
    EXPECT_EQ(Run(0x1F, other), 1);
    EXPECT_EQ(call.Int(1), 0);
    EXPECT_EQ(Thread(other).GetState(), THREAD_SUSPENDED);
    Expect(0x1F, Format(u"OPTHREAD_SUSPEND: Suspend thread [%d]. LastSuspendCount[0]", other));
    Run(0x20, other);
    EXPECT_EQ(Thread(other).GetState(), THREAD_RUNNING);
    Run(0x1F, 999);
    EXPECT_EQ(call.Int(1), -1);
    Run(0x20, 999);
    EXPECT_EQ(call.Int(1), -1);
    Expect(0x20, u"OPTHREAD_RESUME: Resume thread [999]. LastSuspendCount[-1]");
    EXPECT_EQ(Run(0x1F, main), 0);
    EXPECT_EQ(Thread(main).GetState(), THREAD_SUSPENDED);
}

TEST_F(ThreadFamily, CloseAndDelete) {
    const std::int32_t other = call.AddThread();
    const std::int32_t third = call.AddThread();
    std::u16string text;
    EXPECT_EQ(ErrorOf(0x21, main, &text), 0x8EFF0001u);
    // substr(14) cuts off the tag OPTHREAD_CLOSE, which is 14 characters long, so the match starts
    // at the colon.
    EXPECT_NE(text.find(Format(u"OPTHREAD_CLOSE: Error! Thread [%d] is this thread.", main).substr(14)),
              std::u16string::npos);
    Run(0x21, third);
    EXPECT_EQ(Table().FindThread(third), nullptr);
    Expect(0x21, Format(u"OPTHREAD_CLOSE: Close thread [%d].", third));
    Run(0x21, 999);
    Expect(0x21, u"OPTHREAD_CLOSE: Can't close thread 999.");

    call.Select(other);
    // The main thread cannot be closed from another thread, and the message is the same as for a
    // number that does not exist.
    Run(0x21, main);
    Expect(0x21, Format(u"OPTHREAD_CLOSE: Can't close thread %d.", main));
    call.Push(std::int64_t{0});
    call.String(8) = u"h";
    Run(0x11, 0xEE);
    EXPECT_TRUE(HasHandlerOf(other));
    EXPECT_EQ(Run(0x22), 0);
    // Deleting marks the thread but leaves it in the table for now, so it can still be looked up.
    // Its event handler goes at once.
    EXPECT_EQ(Thread(other).GetState(), THREAD_DELETED);
    EXPECT_FALSE(HasHandlerOf(other));
    Expect(0x22, u"OPTHREAD_DELETE: Delete this thread.");

    call.Select(main);
    EXPECT_EQ(Run(0x22), 1);
    EXPECT_EQ(Thread(main).GetState(), THREAD_RUNNING);
    Expect(0x22, u"OPTHREAD_DELETE: This thread is main thread. so this operation is ignored.");
}

TEST_F(ThreadFamily, QueriesOfThreads) {
    const std::int32_t other = call.AddThread();
    Run(0x23, other);
    EXPECT_EQ(call.Int(1), 1);
    Expect(0x23, Format(u"OPTHREAD_ISALIVE: Is alive thread [%d] ? true", other));
    Run(0x26, other);
    EXPECT_EQ(call.Int(1), -1);
    // A thread that has not ended yields -1 and an extra notice before the usual line. Lines
    // covers the latest run alone, which is why the count drops back to 1 below.
    ASSERT_EQ(call.Lines().size(), 2u);
    EXPECT_NE(call.Lines()[0].find(Format(u"Thread [%d] is not exit.", other)), std::u16string::npos);
    Expect(0x26, Format(u"OPTHREAD_GETEXITCODE: Get thread [%d] exit code[-1].", other));
    // For an ended thread the second argument is its exit code.
    Thread(other).SetState(THREAD_ENDED, 42);
    Run(0x23, other);
    EXPECT_EQ(call.Int(1), 0);
    Run(0x26, other);
    EXPECT_EQ(call.Int(1), 42);
    EXPECT_EQ(call.Lines().size(), 1u);
    Run(0x26, 999);
    EXPECT_EQ(call.Int(1), 0);
    EXPECT_NE(call.Lines()[0].find(u"Thread [999] is not found."), std::u16string::npos);
    Run(0x23, 999);
    EXPECT_EQ(call.Int(1), 0);
    Expect(0x23, u"OPTHREAD_ISALIVE: Is alive thread [999] ? false");
    Run(0x24);
    EXPECT_EQ(call.Int(1), main);
    Expect(0x24, Format(u"OPTHREAD_GETTHREADNO: Get current thread [%d] number.", main));
    Run(0x25);
    EXPECT_EQ(call.String(1), u"main.spt");
    Expect(0x25, u"OPTHREAD_GETSCRIPTNAME: Get current script file name.[main.spt]");
}

TEST_F(ThreadFamily, UnknownOperationGoesOn) {
    EXPECT_EQ(Run(0x27), 1);
    EXPECT_EQ(call.LastLine(), u"OPTHREAD_UNKNOWN: 0x27 is not thread operand code.");
    Run(0x0F);
    EXPECT_EQ(call.LastLine(), u"OPTHREAD_UNKNOWN: 0x0f is not thread operand code.");
}

} // namespace
