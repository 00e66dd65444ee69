/*
 * Tests a script process as a whole: its defaults, what decides whether a thread gets a turn, the
 * objects it shares, event delivery, the read history, and saving and loading. Tests about turns
 * use ProbeProcess, whose counter shows whether Update reached a thread, while tests about plain
 * state mostly use CScriptProcess itself. The tests at the end save a process into a memory
 * archive, switch that same archive with SetMode(0), and read it back either into a second process
 * or over the running one.
 */
#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "tests/script/vm/process/process_test_support.h"

namespace {

// The handlers in this file are compared by address and not called; two different functions show
// which prefix holds which one.
void NoopFamily(CScriptProcess&, std::int32_t*) {}
void OtherFamily(CScriptProcess&, std::int32_t* flag) {
    *flag = 0;
}

TEST(ScriptProcess, ConstructionDefaults) {
    CScriptProcess process;
    EXPECT_EQ(process.GetTraceLevel(), 2);
    EXPECT_EQ(process.IsActive(), 1u);
    // These accessors throw when their holder is empty, so a new process must already own a
    // generator, a heap and global variables. The two histories below, by contrast, start empty
    // and record nothing until they are set.
    EXPECT_NO_THROW(process.GetRandom());
    EXPECT_NO_THROW(process.GetHeap());
    EXPECT_NO_THROW(process.GetGlobalVariables());
    EXPECT_TRUE(process.GetFileHistory().IsEmpty());
    EXPECT_TRUE(process.GetReadHistory().IsEmpty());
    // The table starts with the event thread only.
    EXPECT_EQ(process.GetThreadTable().GetThreadCount(), 1u);
    EXPECT_TRUE(process.GetThreadTable().IsInUse(0));
    // In the plain process the extension points do nothing: they answer 0, true and null for codes
    // they do not know.
    EXPECT_EQ(process.ExecuteExtendedOpcode(nullptr, 0xB0), 0u);
    EXPECT_TRUE(process.ReservedHook(0xA5, 1));
    EXPECT_EQ(process.GetExtendedOpcodeName(0xB0, 0x10), nullptr);
    std::u16string text = u"left over";
    // A false answer also clears the output, so text from an earlier use cannot be mistaken for a
    // result.
    EXPECT_FALSE(process.ResolveSpecialName(text, u"name"));
    EXPECT_TRUE(text.empty());
}

TEST(ScriptProcess, InactiveProcessMovesNoThread) {
    ProbeProcess process;
    process.AddThread();
    process.PostEventCode(1, u"x", 0);
    EXPECT_EQ(process.SetActive(0), 1);
    // Update answers 1 here and again after activation, so its result does not tell whether a
    // thread ran; only the turn counter does.
    EXPECT_EQ(process.Update(), 1);
    EXPECT_EQ(process.turns, 0);
    process.SetActive(1);
    EXPECT_EQ(process.Update(), 1);
    // The thread was kept while the process was inactive and gets its turn as soon as it is active
    // again.
    EXPECT_EQ(process.turns, 1);
}

TEST(ScriptProcess, CanRunThreadGatesTurns) {
    class Gated : public ProbeProcess {
    public:
        // The thread is running and the process active, so this refusal alone has to keep the turn
        // count at 0.
        bool CanRunThread(CScriptThread&) override { return false; }
    };
    Gated process;
    process.AddThread();
    process.Update();
    EXPECT_EQ(process.turns, 0);
}

TEST(ScriptProcess, ResetDropsThreadsAndRestartsTheClock) {
    ProbeProcess process;
    process.AddThread();
    process.AddThread();
    // A large value makes a restart visible: the test itself takes far less than this to run.
    process.GetClock().SetElapsed(5000);
    std::int32_t slot = -1;
    ASSERT_TRUE(process.GetHeap().Allocate(u"h", &slot, variable(std::int64_t{1})));
    EXPECT_EQ(process.Reset(), 1);
    // There were three threads, the event thread and the two added here; the event thread is the
    // one that remains.
    EXPECT_EQ(process.GetThreadTable().GetThreadCount(), 1u);
    EXPECT_EQ(process.GetHeap().GetSlotCount(), 0u);
    // The clock runs on after the reset, so the test checks an upper limit and not zero.
    EXPECT_LT(process.GetClock().GetElapsed(), 5000u);
}

TEST(ScriptProcess, SettersShareTheirObjects) {
    CScriptProcess process;
    smart_ptr<CScriptStack> globals(new CScriptStack(nullptr));
    process.SetGlobalVariables(globals);
    // Equal addresses prove that the process holds the very object it was given, so changes made
    // through either side are seen by both.
    EXPECT_EQ(&process.GetGlobalVariables(), globals.GetPointer());
    EXPECT_EQ(process.GetGlobalVariablesHolder()->GetPointer(), globals.GetPointer());
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    process.SetReadHistory(history);
    EXPECT_EQ(process.GetReadHistory().GetPointer(), history.GetPointer());
    smart_ptr<CFileHistory> files(new CFileHistory());
    process.SetFileHistory(files);
    EXPECT_EQ(process.GetFileHistory().GetPointer(), files.GetPointer());
    smart_ptr<CRandomDistribution> random(new CRandomDistribution());
    process.SetRandom(random);
    EXPECT_EQ(&process.GetRandom(), random.GetPointer());
}

TEST(ScriptProcess, FamilyHandlersCoverA1ToA6) {
    CScriptProcess process;
    for (std::uint8_t prefix = 0xA1; prefix <= 0xA6; ++prefix)
        EXPECT_EQ(process.GetFamilyHandler(prefix), nullptr);
    process.SetFamilyHandler(0xA1, &NoopFamily);
    process.SetFamilyHandler(0xA6, &OtherFamily);
    // A0 and A7 lie just outside the range on either side: setting them is ignored without an
    // error, and reading them gives null.
    process.SetFamilyHandler(0xA0, &NoopFamily);
    process.SetFamilyHandler(0xA7, &NoopFamily);
    EXPECT_EQ(process.GetFamilyHandler(0xA1), &NoopFamily);
    EXPECT_EQ(process.GetFamilyHandler(0xA6), &OtherFamily);
    EXPECT_EQ(process.GetFamilyHandler(0xA0), nullptr);
    EXPECT_EQ(process.GetFamilyHandler(0xA7), nullptr);
    // Null is a valid argument and removes the handler.
    process.SetFamilyHandler(0xA1, nullptr);
    EXPECT_EQ(process.GetFamilyHandler(0xA1), nullptr);
}

TEST(ScriptProcess, EventsGoToTheQueueOrToOneThread) {
    ProbeProcess process;
    const std::int32_t number = process.AddThread();
    // Without a handler nothing is queued.
    EXPECT_FALSE(process.PostEventCode(7, u"name", 3));
    // The same event code and name that were refused above are accepted once a handler exists for
    // any thread to run.
    ASSERT_TRUE(process.GetEventQueue().RegisterHandler(u"ev.spt", u"on", number, smart_ptr<variable>()));
    EXPECT_TRUE(process.PostEventCode(7, u"name", 3));
    EXPECT_TRUE(process.PostEventCodeString(8, u"other", 4));
    CScriptEvent event;
    event.code = 9;
    EXPECT_TRUE(process.PostEvent(event));
    // Code 8 was posted second of three, so it is found without being the oldest event.
    EXPECT_TRUE(process.GetEventQueue().FindPendingEvent(8, nullptr, nullptr));

    // This way leads past the queue to one thread, whose own GetEvent hands the event back.
    process.SetEventCode(number, 11, u"set", 5);
    CScriptEvent got;
    ASSERT_TRUE(process.GetThreadTable().FindThread(number)->GetEvent(got));
    EXPECT_EQ(got.code, 11u);
    EXPECT_EQ(got.name, u"set");
    event.code = 12;
    process.SetEvent(number, event);
    ASSERT_TRUE(process.GetThreadTable().FindThread(number)->GetEvent(got));
    EXPECT_EQ(got.code, 12u);
    // A number not in use is ignored.
    EXPECT_NO_THROW(process.SetEventCode(2000, 1, u"", 0));
    // Number 2000 has no thread, and the event is dropped without an exception.
    EXPECT_NO_THROW(process.SetEvent(2000, event));
}

TEST(ScriptProcess, RunReportsTheStretchReadInEachTurn) {
    ProbeProcess process;
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    process.SetReadHistory(history);
    process.AddThread(u"main.spt", 0, 64);
    // Jump only moves the instruction pointer. When the turn is over, Run reports the stretch from
    // the read mark, 0, to the pointer, 20, with the end left out: 19 counts as read and 20 does
    // not.
    process.RunTurn([](ProbeProcess& p) { p.GetCurrentContext().Jump(20, false); });
    EXPECT_TRUE(history->IsPassed(u"main.spt", 0));
    EXPECT_TRUE(history->IsPassed(u"main.spt", 19));
    EXPECT_FALSE(history->IsPassed(u"main.spt", 20));
}

TEST(ScriptProcess, EventProcNameLoadsTheHandlerCode) {
    CScriptProcess process;
    smart_ptr<unsigned char> code;
    ScriptTextDecoder decoder = nullptr;
    EXPECT_FALSE(process.LoadSpecialScript(u"main.spt", &code, &decoder));
    // The special name is compared with regard to case, so this spelling is treated as an ordinary
    // script name.
    EXPECT_FALSE(process.LoadSpecialScript(u"*eventproc", &code, &decoder));
    // No handler is registered in this process, and the name is still accepted.
    EXPECT_TRUE(process.LoadSpecialScript(u"*EventProc", &code, &decoder));
    EXPECT_EQ(decoder, nullptr);
}

// Has every script and gives none, with a code no table has a text for.
class RefusingScriptSource : public IScriptSource {
public:
    // The value has its top bit set and is negative as a signed result, so the test casts it back
    // before comparing it with the exception's unsigned code.
    static constexpr std::int32_t kCode = static_cast<std::int32_t>(0x80004005u);
    // Accepting every name makes the loader turn to this source, so the failure comes from
    // LoadFile and not from a search that found nothing.
    std::uint32_t Accepts(const std::u16string&) override { return 1; }
    std::int32_t GetResult() override { return 1; }
    std::int32_t GetLoadState(const std::u16string&) override { return 1; }
    std::int32_t GetStatus() override { return 1; }
    std::int32_t RequestFile(const std::u16string&) override { return 1; }
    std::int32_t LoadFile(const std::u16string&, smart_ptr<unsigned char>&) override { return kCode; }
    std::uint32_t Release(const std::u16string&) override { return 1; }
};

// A saved thread whose script cannot be loaded again stops the load inside
// the thread's record. A code without a text raises no runtime error, but
// what follows in the archive is not the rest of the process: the load
// fails with the loader's code rather than read on from there.
TEST(ScriptProcess, AThreadWhoseScriptIsGoneFailsTheLoadWithTheLoadersCode) {
    ProbeProcess saved;
    const std::int32_t number = saved.AddThread(u"gone.spt", 3);
    saved.GetThreadTable().FindThread(number)->GetStackObject().Push(IntValue(9));
    CMemoryArchive archive;
    saved.Save(archive);
    // From here on the archive is read and not written.
    archive.SetMode(0);

    CScriptProcess loading;
    // The source has to be in place before the load, because the thread's script is requested by
    // name while its record is being read.
    loading.GetLibrary().GetLoader().AddSource(smart_ptr<IScriptSource>(new RefusingScriptSource()));
    std::uint32_t code = 0;
    try {
        loading.DeSerialize(archive);
    } catch (const IException& e) {
        // If nothing is thrown, code stays 0 and the comparison below fails.
        code = e.GetCode();
    }
    EXPECT_EQ(code, static_cast<std::uint32_t>(RefusingScriptSource::kCode));
    // Only the event thread is there: the thread whose record broke off is not left in the table.
    EXPECT_EQ(loading.GetThreadTable().GetThreadCount(), 1u);
}

// Loading a saved game over a running one: the values of the threads it
// replaces let go of their heap numbers in the heap they were made in, not
// in the heap just read from the save, whose counts already stand.
TEST(ScriptProcess, LoadingOverRunningThreadsKeepsTheLoadedHeapCounts) {
    ProbeProcess process;
    const std::int32_t number = process.AddThread(u"");
    CScriptHeap& heap = process.GetHeap();
    std::int32_t slot = -1;
    ASSERT_TRUE(heap.Allocate(u"", &slot, variable(std::int64_t{5})));
    smart_ptr<variable> reference = CreateValue(VariableType_Reference, static_cast<IScriptHeap*>(&heap));
    // SetReference only stores the number, so the count that the value will give back later has to
    // be taken first.
    ASSERT_TRUE(heap.AddRef(slot));
    reference->SetReference(slot);
    process.GetThreadTable().FindThread(number)->GetStackObject().Push(reference);
    // An event handler's value holds a second reference.
    smart_ptr<variable> handlerValue = CreateValue(VariableType_Reference, static_cast<IScriptHeap*>(&heap));
    ASSERT_TRUE(heap.AddRef(slot));
    handlerValue->SetReference(slot);
    ASSERT_TRUE(process.GetEventQueue().RegisterHandler(u"h.spt", u"on", number, handlerValue));
    // The stack and the event queue must be the last owners. If these locals kept the values
    // alive, the load could not destroy them and the case under test would not arise.
    reference.Release();
    handlerValue.Release();
    // One count each for the allocation, the value on the stack and the handler's value.
    ASSERT_EQ(heap.GetReferenceCount(slot), 3);

    CMemoryArchive archive;
    process.Save(archive);
    archive.SetMode(0);
    process.DeSerialize(archive);

    // The heap is asked for again, since the load may have put another in its place. Had the two
    // replaced values lowered the loaded counts, this would be 1.
    EXPECT_EQ(process.GetHeap().GetReferenceCount(slot), 3);
    CScriptThread* loaded = process.GetThreadTable().FindThread(number);
    ASSERT_NE(loaded, nullptr);
    // Dropping the loaded value must lower the count from 3 to 2, which shows that loaded
    // references belong to the loaded heap.
    loaded->GetStackObject().Drop();
    EXPECT_EQ(process.GetHeap().GetReferenceCount(slot), 2);
    ASSERT_NE(process.GetHeap().GetValue(slot), nullptr);
    EXPECT_EQ(process.GetHeap().GetValue(slot)->GetInteger(), 5);
}

} // namespace
