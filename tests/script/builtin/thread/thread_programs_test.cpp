// Assembled programs that use the thread family across several turns, run by
// the real interpreter with the built-in families installed.
#include <gtest/gtest.h>

#include "files/archive/memory_archive.h"
#include "script/builtin/builtin_families.h"
#include "tests/script/vm/interp/vm_harness.h"

namespace {

using vm_test::AsmProcess;

// Builds a process with thread 1 placed at the start of main.spt and no frame run yet, so a test
// can still replace a family handler or change the trace level before calling Frames. The caller
// owns the process. An empty worker text means that no second script is added.
std::unique_ptr<AsmProcess> Start(const std::string& main, const std::string& worker = "") {
    auto p = std::make_unique<AsmProcess>();
    RegisterBuiltinFamilies(*p);
    // The tests read most of their results from trace lines, so the level must be raised before
    // anything runs.
    p->SetTraceLevel(5);
    p->AddScript(u"main.spt", main);
    if (!worker.empty())
        p->AddScript(u"worker.spt", worker);
    EXPECT_TRUE(p->StartThread(u"main.spt", u""));
    return p;
}

// Frames run until thread 1 ended, at most the bound.
int Frames(AsmProcess& p, int bound = 20) {
    // A program that hangs stops at the bound and does not block the test run. Reaching the bound
    // raises no error here, which is why the tests go on to check that thread 1 is THREAD_ENDED.
    return p.RunToEnd(bound);
}

std::vector<std::u16string> Notices(const AsmProcess& p, const char16_t* tag) {
    // Gives the texts written under one tag, without the tag itself and in the order written, so
    // comparing the whole list also catches an extra or repeated line.
    return p.Tagged(tag);
}

} // namespace

TEST(ThreadPrograms, CreatedThreadGetsItsArgumentsAndReturnsAnExitCode) {
    // 0x200F2 asks for form 0xF2 with 2 arguments, so 10 and 20 move to the worker's stack. The
    // new thread's number arrives in ir1 and is copied to ir8 for the wait and to ir6 for
    // safekeeping, since later calls overwrite ir1. The worker finds 20 at rbp - 2 and 10 at rbp -
    // 3, computes 20 - 10 = 10 in ir1, and that becomes its exit code when it returns. ISALIVE
    // overwrites ir1 in turn, so its answer is kept in ir2, where the test looks for it.
    auto p = Start("  OP_MOV_SRCVAR sr8, \"worker.spt\"\n"
                   "  OP_MOV_SRCVAR sr7, \"start\"\n"
                   "  OP_PUSH_INT 10\n"
                   "  OP_PUSH_INT 20\n"
                   "  OP_MOV_SRCVAR ir8, 0x200F2\n"
                   "  OPTHREAD_CREATE\n"
                   "  OP_MOV_REG ir8, ir1\n"
                   "  OP_MOV_REG ir6, ir1\n"
                   "  OPTHREAD_WAITFORTHREAD\n"
                   "  OP_MOV_REG ir8, ir6\n"
                   "  OPTHREAD_GETEXITCODE\n"
                   "  OPTHREAD_ISALIVE\n"
                   "  OP_MOV_REG ir2, ir1\n"
                   "  OP_END\n",
                   "start:\n"
                   "  OP_MOV_SRCLOCAL rbp, ir1, -2\n" // 20
                   "  OP_MOV_SRCLOCAL rbp, ir2, -3\n" // 10
                   "  OP_CALC_SUB ir1, ir2\n"
                   "  OP_RETURN\n");
    const int frames = Frames(*p);
    // The wait ends main's turn before the worker is done, so the program cannot finish in a
    // single frame.
    EXPECT_GE(frames, 2);
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // Registers are addressed by offset from ir1, so + 1 is ir2; the later tests count in the same
    // way.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 0); // no longer alive
    const auto created = Notices(*p, u"OPTHREAD_CREATE");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], u"Create thread [2]. Script[worker.spt](start)");
    EXPECT_EQ(Notices(*p, u"OPTHREAD_WAITFORTHREAD"), std::vector<std::u16string>{u"Wait for thread [2]."});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_GETEXITCODE"), std::vector<std::u16string>{u"Get thread [2] exit code[10]."});
    EXPECT_EQ(p->Context().GetStackBase(), 0u);
}

TEST(ThreadPrograms, SuspendResumeSleepAndPriorities) {
    // The worker is created and suspended within one turn of main, before it can run. Its number
    // is kept in ir6, because ir1 is reused by each query and ir8 is needed for the sleep time. A
    // sleep of 0 does nothing but give up the turn: the worker, two instructions long, would have
    // ended by then had it been free to run. The exit code read afterwards, -1, goes to ir4 and
    // proves that it was held back. After the resume, main waits for it and reads 77 into ir1.
    auto p = Start("  OP_MOV_SRCVAR sr8, \"worker.spt\"\n"
                   "  OP_MOV_SRCVAR sr7, \"start\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xF2\n"
                   "  OPTHREAD_CREATE\n"
                   "  OP_MOV_REG ir6, ir1\n"
                   "  OP_MOV_REG ir8, ir6\n"
                   "  OP_MOV_SRCVAR ir7, -3\n"
                   "  OPTHREAD_SETPRIORITY\n"
                   "  OPTHREAD_GETPRIORITY\n"
                   "  OP_MOV_REG ir5, ir1\n"
                   "  OPTHREAD_SUSPEND\n"
                   "  OP_MOV_SRCVAR ir8, 0\n"
                   "  OPTHREAD_SLEEP\n" // a turn passes; the worker stays suspended
                   "  OP_MOV_REG ir8, ir6\n"
                   "  OPTHREAD_GETEXITCODE\n"
                   "  OP_MOV_REG ir4, ir1\n"
                   "  OPTHREAD_RESUME\n"
                   "  OPTHREAD_WAITFORTHREAD\n"
                   "  OPTHREAD_GETEXITCODE\n"
                   "  OP_END\n",
                   "start:\n"
                   "  OP_MOV_SRCVAR ir1, 77\n"
                   "  OP_RETURN\n");
    Frames(*p);
    ASSERT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // The priority as read back in ir5; -3 shows that the sign survives the trip through the
    // thread.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 4), -3);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 3), -1); // not ended while suspended
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 77);
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SUSPEND"),
              std::vector<std::u16string>{u"Suspend thread [2]. LastSuspendCount[0]"});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SLEEP"), std::vector<std::u16string>{u"Sleep thread. time[0ms]"});
}

TEST(ThreadPrograms, AWorkerWakesTheSleeperAndDeletesItself) {
    // Main sleeps with -1, so nothing but the worker's wake signal lets it continue; if the signal
    // were lost, the run would stop at the frame bound with thread 1 still asleep. The worker
    // addresses main as thread 1 and then deletes itself, so the instructions after its
    // OPTHREAD_DELETE should have no effect. Main then asks whether the number in ir6 is still
    // alive and keeps the answer in ir2. Its own delete is ignored, and it goes on to OP_END.
    auto p = Start("  OP_MOV_SRCVAR sr8, \"worker.spt\"\n"
                   "  OP_MOV_SRCVAR sr7, \"start\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xF2\n"
                   "  OPTHREAD_CREATE\n"
                   "  OP_MOV_REG ir6, ir1\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_SLEEP\n" // until the worker wakes it
                   "  OP_MOV_REG ir8, ir6\n"
                   "  OPTHREAD_ISALIVE\n"
                   "  OP_MOV_REG ir2, ir1\n"
                   "  OPTHREAD_DELETE\n" // the main thread only notes it
                   "  OP_END\n",
                   "start:\n"
                   "  OP_MOV_SRCVAR ir8, 1\n"
                   "  OPTHREAD_AWAKE\n"
                   "  OPTHREAD_DELETE\n"
                   "  OP_MOV_SRCVAR ir1, 99\n"
                   "  OP_RETURN\n");
    const int frames = Frames(*p);
    EXPECT_GE(frames, 2);
    ASSERT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 0);
    // A deleted thread is first just marked; by the end of the run it has also left the table.
    EXPECT_EQ(p->GetThreadTable().FindThread(2), nullptr);
    EXPECT_EQ(Notices(*p, u"OPTHREAD_AWAKE"), std::vector<std::u16string>{u"Send thread [1] awake signal."});
    // The order matters: the worker's line comes first, because main reaches its own delete after
    // it has been woken.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_DELETE"),
              (std::vector<std::u16string>{u"Delete this thread.",
                                           u"This thread is main thread. so this operation is ignored."}));
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SLEEP"), std::vector<std::u16string>{u"Sleep thread. sleep infinite"});
}

TEST(ThreadPrograms, AnEventHandlerAnswersAPostedEvent) {
    // Main registers a handler, posts event 0x30 to it and waits without limit. The handler runs
    // on the event thread, not on main, so it has to name thread 1 in ir8 to send its answer, and
    // that answer, code 0x55, is what ends main's wait. The values main pushes before GETEVENTCODE
    // are plain ones and not references, so the test reads the event from the trace line and not
    // from variables. The second registration, made inside the handler, must count for thread 1
    // and not for the event thread.
    auto p = Start("  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr8, \"handler\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xEE\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 7\n"
                   "  OP_PUSH_STR \"ev\"\n"
                   "  OP_MOV_SRCVAR ir8, 0x30\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_WAITFOREVENT\n"
                   "  OP_PUSH_INT 0\n"
                   "  OP_PUSH_STR \"\"\n"
                   "  OP_PUSH_INT 0\n"
                   "  OPTHREAD_GETEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_UNREGISTEVENTHANDLER\n"
                   "  OP_END\n"
                   "handler:\n"
                   "  OPTHREAD_GETTHREADNO\n"
                   "  OP_MOV_REG ir3, ir1\n"
                   "  OP_MOV_SRCVAR ir8, 1\n"
                   "  OP_MOV_SRCVAR ir7, 0x55\n"
                   "  OP_PUSH_INT 9\n"
                   "  OP_PUSH_STR \"answer\"\n"
                   "  OPTHREAD_SETEVENTCODE\n"
                   // Registered from the event thread: for the thread it serves.
                   "  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr8, \"main.spt\"\n"
                   "  OP_MOV_SRCVAR sr7, \"handler\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xF2\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_MOV_SRCVAR ir1, 0\n"
                   "  OP_RETURN\n");
    // Caught here so that a script error is reported with its code, its message and the whole
    // trace; an exception that escaped would end the test without showing how far the program got.
    try {
        Frames(*p);
    } catch (const IException& e) {
        ADD_FAILURE() << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
        for (const auto& line : p->output->lines)
            ADD_FAILURE() << vm_test::Narrow(line);
    }
    ASSERT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // Both lines must name thread 1: the first registration was made by main itself, the second
    // from within the handler with the other call form.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_REGISTEVENTHANDLER"),
              std::vector<std::u16string>(2, u"Regist event handler [1]. Script[main.spt](handler)"));
    EXPECT_EQ(Notices(*p, u"OPTHREAD_POSTEVENTCODE"),
              std::vector<std::u16string>{u"Post event. code[0x00000030:\"ev\",7]"});
    // The event thread has number 0, which shows that the handler was not run on main.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_GETTHREADNO"), std::vector<std::u16string>{u"Get current thread [0] number."});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SETEVENTCODE"),
              std::vector<std::u16string>{u"Set event to thread [1]. code[0x00000055:\"answer\",9]"});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_WAITFOREVENT"), std::vector<std::u16string>{u"Wait for thread event infinite."});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_GETEVENTCODE"),
              std::vector<std::u16string>{u"Get thread event. code[0x00000055:\"answer\",9]"});
    EXPECT_EQ(Notices(*p, u"OPTHREAD_UNREGISTEVENTHANDLER"),
              std::vector<std::u16string>{u"Unregist event handler [1]"});
}

namespace {

// Saves the process in the middle of a turn, as the text family's automatic
// save does; the sub-operation byte is read as every family reads it.
void SaveNowFamily(CScriptProcess& process, std::int32_t*) {
    process.GetCurrentContext().FetchByte();
    // The archive is thrown away. What matters is what saving does to the live process, above all
    // to the event thread's stack.
    CMemoryArchive archive;
    process.Save(archive);
}

} // namespace

// Saving puts the handlers' values on the event thread's stack for the
// archive; a handler that is running at that moment must go on with the
// stack it was given.
TEST(ThreadPrograms, ASaveInsideAnEventHandlerLeavesTheHandlerItsStack) {
    // The handler pushes 5, has the process saved, pops the value into ir4 and sends it back to
    // main as the value of its answer. The 5 thus makes a full trip: if saving left other values
    // on the event thread's stack or removed the handler's own, the number in the SETEVENTCODE
    // line would no longer be 5, or the pop would fail.
    auto p = Start("  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr8, \"handler\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xEE\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 7\n"
                   "  OP_PUSH_STR \"ev\"\n"
                   "  OP_MOV_SRCVAR ir8, 0x30\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_WAITFOREVENT\n"
                   "  OP_END\n"
                   "handler:\n"
                   "  OP_PUSH_INT 5\n"
                   "  OPCONST_LOAD_PI\n" // saves the process
                   "  OP_POP ir4\n"
                   "  OP_MOV_SRCVAR ir8, 1\n"
                   "  OP_MOV_SRCVAR ir7, 0x55\n"
                   "  OP_PUSH_REG ir4\n"
                   "  OP_PUSH_STR \"answer\"\n"
                   "  OPTHREAD_SETEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir1, 0\n"
                   "  OP_RETURN\n");
    // Must follow Start, which installs the built-in families; set earlier, this handler would be
    // replaced. From here on the handler's OPCONST_LOAD_PI saves the process instead of loading a
    // constant.
    p->SetFamilyHandler(kFamilyConstant, &SaveNowFamily);
    try {
        Frames(*p);
    } catch (const IException& e) {
        ADD_FAILURE() << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
    }
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // The 5 at the end is the number pushed before the save and popped after it.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SETEVENTCODE"),
              std::vector<std::u16string>{u"Set event to thread [1]. code[0x00000055:\"answer\",5]"});
    // The handler's pushes and the call's four values are gone again.
    EXPECT_EQ(p->Thread().GetStackObject().Count(), 0u);
}

TEST(ThreadPrograms, AHandlerWithAnEmptyLabelRegistersNothing) {
    // The first registration is refused; the second, with a label, is kept
    // and a later refused one leaves it in place.
    auto p = Start("  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr8, \"main.spt\"\n"
                   "  OP_MOV_SRCVAR sr7, \"\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xF2\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 1\n"
                   "  OP_PUSH_STR \"lost\"\n"
                   "  OP_MOV_SRCVAR ir8, 0x31\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr7, \"handler\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xF2\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr7, \"\"\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 2\n"
                   "  OP_PUSH_STR \"kept\"\n"
                   "  OP_MOV_SRCVAR ir8, 0x32\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir8, -1\n"
                   "  OPTHREAD_WAITFOREVENT\n"
                   "  OP_END\n"
                   "handler:\n"
                   "  OP_MOV_SRCVAR ir8, 1\n"
                   "  OP_MOV_SRCVAR ir7, 0x77\n"
                   "  OP_PUSH_INT 0\n"
                   "  OP_PUSH_STR \"seen\"\n"
                   "  OPTHREAD_SETEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir1, 0\n"
                   "  OP_RETURN\n");
    p->SetTraceLevel(5);
    try {
        Frames(*p);
    } catch (const IException& e) {
        ADD_FAILURE() << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
    }
    ASSERT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // An empty label appears as "no label" in the message, so the refusal can be matched as fixed
    // text.
    const std::u16string refused = u"ジャンプラベル[no label]がスクリプト中に見つかりません。";
    // One line for each attempt, in order. The third does not load ir8 or sr8 again but relies on
    // the values left by the second, so its label in sr7 is all that differs.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_REGISTEVENTHANDLER"),
              (std::vector<std::u16string>{refused, u"Regist event handler [1]. Script[main.spt](handler)", refused}));
    // The first post comes before a handler exists and is dropped with a notice; event 0x31 is not
    // kept for the handler registered later.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_POSTEVENTCODE"),
              (std::vector<std::u16string>{u"Event procedure not found.", u"Post event. code[0x00000032:\"kept\",2]"}));
    // A single answer, from event 0x32, shows that the handler survived the refused attempt after
    // it and ran once.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SETEVENTCODE"),
              std::vector<std::u16string>{u"Set event to thread [1]. code[0x00000077:\"seen\",0]"});
    // The code message is a level-1 line: written at the default level too.
    auto quiet = Start("  OP_PUSH_INT 0\n"
                       "  OP_MOV_SRCVAR sr8, \"main.spt\"\n"
                       "  OP_MOV_SRCVAR sr7, \"\"\n"
                       "  OP_MOV_SRCVAR ir8, 0xF2\n"
                       "  OPTHREAD_REGISTEVENTHANDLER\n"
                       "  OP_END\n");
    // Start has set level 5, so it is lowered here before the first frame runs.
    quiet->SetTraceLevel(1);
    Frames(*quiet);
    EXPECT_EQ(Notices(*quiet, u"OPTHREAD_REGISTEVENTHANDLER"), std::vector<std::u16string>{refused});
    // The trace shows the refusal; this checks that no half-made entry stayed behind in the queue.
    EXPECT_FALSE(quiet->GetEventQueue().HasHandlers());
}

// A handler whose turn ends before it returns is not taken up again: the
// next event starts the next handler from its beginning. What it left on
// the registering thread's stack must not reach that thread, and system
// mode must not outlast it.
TEST(ThreadPrograms, AHandlerThatSleepsLeavesTheOwnersStackAndSystemModeAsTheyWere) {
    // Main leaves 111 on its stack below the operands of the post and sleeps for 0 ms, which gives
    // the handler its turn. The handler pushes 5 and then sleeps itself, so it stops with that 5
    // still in place. Main sleeps once more, to give a wrongly resumed handler a chance to show
    // itself, and pops into ir2. If the handler's leftovers had reached main's stack, the pop
    // would bring up 5 or another of its values instead of 111.
    auto p = Start("  OP_PUSH_INT 0\n"
                   "  OP_MOV_SRCVAR sr8, \"handler\"\n"
                   "  OP_MOV_SRCVAR ir8, 0xEE\n"
                   "  OPTHREAD_REGISTEVENTHANDLER\n"
                   "  OP_PUSH_INT 111\n"
                   "  OP_PUSH_INT 7\n"
                   "  OP_PUSH_STR \"ev\"\n"
                   "  OP_MOV_SRCVAR ir8, 0x30\n"
                   "  OPTHREAD_POSTEVENTCODE\n"
                   "  OP_MOV_SRCVAR ir8, 0\n"
                   "  OPTHREAD_SLEEP\n" // the handler runs and sleeps
                   "  OP_MOV_SRCVAR ir8, 0\n"
                   "  OPTHREAD_SLEEP\n"
                   "  OP_POP ir2\n"
                   "  OP_END\n"
                   "handler:\n"
                   "  OP_PUSH_INT 5\n"
                   "  OP_MOV_SRCVAR ir8, 0\n"
                   "  OPTHREAD_SLEEP\n"
                   "  OP_POP ir4\n"
                   "  OP_MOV_SRCVAR ir1, 0\n"
                   "  OP_RETURN\n");
    try {
        Frames(*p);
    } catch (const IException& e) {
        ADD_FAILURE() << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
    }
    ASSERT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // Two sleeps come from main and one from the handler; a fourth would mean that the handler had
    // been started again. Without this count the checks below could pass with a handler that did
    // not run at all.
    EXPECT_EQ(Notices(*p, u"OPTHREAD_SLEEP").size(), 3u); // the handler did sleep
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 111);
    // After main's pop of 111 nothing may remain, so values hidden beneath it would be noticed as
    // well.
    EXPECT_EQ(p->Thread().GetStackObject().Count(), 0u);
    // The handler did not reach its OP_RETURN, so system mode has to be ended by some path other
    // than a normal return.
    EXPECT_EQ(p->GetEventQueue().IsSystemMode(), 0u);
}
