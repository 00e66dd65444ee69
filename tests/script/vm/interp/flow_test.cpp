/*
 * Checks how control moves through scripts: label tables, transfers to other files, errors that
 * end a run or only an instruction, saving and restoring, the read history, and calls within one
 * script. Most tests put assembled sources or a built table into an AsmProcess, whose files stand
 * in for the disk, run it, and compare the thread's state, its end parameter and the registers.
 * One test goes through real files with a plain CScriptProcess. The call tests run at trace levels
 * 0 and 8, or at 0 alone, because the two levels take calls by different routes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "files/archive/memory_archive.h"
#include "tests/script/vm/interp/vm_harness.h"

namespace {

using vm_test::AsmProcess;
using vm_test::HasLineWith;
using vm_test::LastTagged;
using vm_test::RunMainError;
using vm_test::StartMain;

// Starting at the top sets ir1, starting at "key" raises ir2, so the registers tell where a call
// entered the file.
const char* kLabelSub = "  OP_MOV_SRCVAR ir1, 1\n"
                        "  OP_RETURN\n"
                        "key:\n"
                        "  OP_CALC_INC ir2\n"
                        "  OP_RETURN\n";

// The key comes from the instruction itself in the first call and from sr8 in the second. Both
// must enter sub.spt at "key": ir2 is raised twice to 2, and ir1 stays 0 because the code at the
// top of the file is passed over.
TEST(LabelTable, CallsGoToTheFileTheTableNames) {
    auto p = StartMain("OP_CALL_LABELTABLE \"key\"\n"
                       "OP_MOV_SRCVAR sr8, \"key\"\n"
                       "OP_CALL_LABELTABLESTR\n"
                       "OP_END\n");
    p->AddScript(u"sub.spt", kLabelSub);
    // The table maps a label to the file that holds it, so the script never has to name sub.spt.
    p->files[u"labels.spt"] = vm_test::BuildLabelTable({{u"key", u"sub.spt"}});
    ASSERT_EQ(p->GetLibrary().LoadLabelTable(u"labels.spt"), 1u);
    p->RunToEnd();
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 2);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 0);
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_LABELTABLE"), u"Call to file [sub.spt](key).");
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_LABELTABLESTR"), u"Call to file [sub.spt](key).");
}

// A table that was never loaded and one that lacks the key are the same failure to a script and
// give the same code.
TEST(LabelTable, MissingKeyIsAnError) {
    std::unique_ptr<AsmProcess> p;
    // No table loaded at all.
    EXPECT_EQ(RunMainError("OP_CALL_LABELTABLE \"lost\"\nOP_END\n", &p), 0x8EFF0303u);
    EXPECT_TRUE(HasLineWith(*p, u"OP_CALL_LABELTABLE: Error! ラベル[lost]がラベルスクリプトから見つかりません。"));
    // A table without the key.
    p = StartMain("OP_MOV_SRCVAR sr8, \"other\"\nOP_CALL_LABELTABLESTR\nOP_END\n");
    p->files[u"labels.spt"] = vm_test::BuildLabelTable({{u"key", u"sub.spt"}});
    ASSERT_EQ(p->GetLibrary().LoadLabelTable(u"labels.spt"), 1u);
    try {
        p->RunToEnd();
        // Reached only if the run ended without throwing, which must not pass unnoticed.
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0303u);
    }
}

// A process whose message lookup has no text for some codes: raising such a
// code returns 0 instead of throwing.
class SilencedProcess : public AsmProcess {
public:
    // Codes in this set lose their text; the rest are answered by the base class. A test may
    // change the set for each process.
    std::set<std::uint32_t> silenced;
    const char16_t* GetErrorMessage(std::uint32_t code) override {
        return silenced.count(code) != 0 ? nullptr : AsmProcess::GetErrorMessage(code);
    }
};

// Loading a missing file can fail at two levels, first in the loader and then in the transfer that
// called it. Taking the text away from one code after the other lets the run get past each level
// in turn.
TEST(FileTransfer, ALoadThatAnswersZeroRaisesTheTransferError) {
    std::unique_ptr<AsmProcess> first;
    // An ordinary run supplies the loader's own code, so the test does not have to fix its number.
    const std::uint32_t loadCode = RunMainError("OP_JUMP_FILE \"missing.spt\", \"\"\nOP_END\n", &first);
    ASSERT_NE(loadCode, 0u);
    // The two codes must differ, or silencing the first would silence the transfer's error as
    // well.
    ASSERT_NE(loadCode, 0x8EFF0304u);
    const std::string source = "OP_JUMP_FILE \"missing.spt\", \"\"\nOP_MOV_SRCVAR ir1, 5\nOP_END\n";
    // Makes a fresh process for each set of silenced codes. The set is in place before the thread
    // starts, so it already holds for the first instruction.
    const auto start = [&](std::set<std::uint32_t> silenced) {
        auto p = std::make_unique<SilencedProcess>();
        p->silenced = std::move(silenced);
        p->AddScript(u"main.spt", source);
        EXPECT_TRUE(p->StartThread(u"main.spt", u""));
        return p;
    };
    // The loader's error has no text, so the load answers 0: the transfer
    // raises its own error with the opcode's name.
    auto p = start({loadCode});
    try {
        p->RunToEnd();
        ADD_FAILURE() << "the run went on";
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0304u);
    }
    EXPECT_TRUE(
        HasLineWith(*p, u"OP_JUMP_FILE: Error! スクリプト[missing.spt]をロードできません。不正なスクリプトです。"));
    // A silenced error leaves no line in the output; only the transfer's message appears.
    EXPECT_FALSE(HasLineWith(*p, u"LoadScript: Error! "));
    // Neither has text: the instruction ends with result 0 and the run goes
    // on in the same script.
    p = start({loadCode, 0x8EFF0304u});
    EXPECT_NO_THROW(p->RunToEnd());
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // The instruction after the failed jump ran, in the script that was current before it.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 5);
    EXPECT_EQ(p->Context().GetScriptName(), u"main.spt");
    EXPECT_FALSE(HasLineWith(*p, u"Error! "));
}

// Two different failures of a transfer: the file is not there, which the loader reports, or the
// file loads but has no such label, which gives 0x8EFF0121.
TEST(FileTransfer, AFileThatCannotBeLoadedEndsTheRun) {
    std::unique_ptr<AsmProcess> p;
    const std::uint32_t code = RunMainError("OP_JUMP_FILE \"missing.spt\", \"\"\nOP_END\n", &p);
    EXPECT_NE(code, 0u);
    EXPECT_TRUE(HasLineWith(*p, u"LoadScript: Error! "));
    // A missing label in a file that loads.
    p = StartMain("OP_CALL_FILENAME \"sub.spt\", \"nowhere\"\nOP_END\n");
    p->AddScript(u"sub.spt", kLabelSub);
    try {
        p->RunToEnd();
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0121u);
    }
}

// The whole path: assembled, built into files on disk, found by the loader
// in the script folder, started from the start buffer and run to its end.
TEST(EndToEnd, MainScriptFromTheScriptFolder) {
    // The random seed goes into the folder name to keep runs with different seeds apart.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("vm_e2e_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(dir / "sub");
    const auto write = [&](const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // ir2 counts down from 10 and the callee adds it to ir1 each time, so ir1 ends at 10 + 9 + ...
    // + 1 = 55. The callee also appends one character to sr3 per call, ten in all. The final
    // OP_RETURN has no caller left and ends the thread with ir1 as its parameter.
    write(dir / "main.spt", vm_test::BuildFile("  OP_MOV_SRCVAR ir1, 0\n"
                                               "  OP_MOV_SRCVAR ir2, 10\n"
                                               "loop:\n"
                                               "  OP_CALL_FILENAME \"sub/sub.spt\", \"add\"\n"
                                               "  OP_CALC_DEC ir2\n"
                                               "  OP_COMP_NOTNULL ir2\n"
                                               "  OP_JUMP_FLAGST loop\n"
                                               "  OP_MOV_SRCVAR sr1, \"done\"\n"
                                               "  OP_MOV_REG ir8, ir1\n"
                                               "  OP_MOV_REG ir1, ir8\n"
                                               "  OP_RETURN\n"));
    // The callee's strings are UTF-8, read through the library's decoder.
    ScriptAsmOptions utf8;
    utf8.encoding = TEXT_ENCODING_UTF8;
    // The three bytes E3 81 82 are the UTF-8 form of U+3042, the character checked in sr3 below.
    const ScriptAsmOutput sub = AssembleScript("add:\n"
                                               "  OP_MOV_SRCVAR sr2, \"\xE3\x81\x82\"\n"
                                               "  OP_CALC_ADD sr3, sr2\n"
                                               "  OP_CALC_ADD ir1, ir2\n"
                                               "  OP_RETURN\n",
                                               utf8);
    const ScriptBuildInput input = ToBuildInput(sub);
    ScriptBuildOptions options;
    options.encoding = 0x20;
    options.encipher = 0x2;
    std::vector<unsigned char> file;
    std::string error;
    ASSERT_TRUE(BuildScriptFile(input, options, file, error)) << error;
    write(dir / "sub" / "sub.spt", file);

    CScriptProcess process;
    // The smart_ptr on the next line takes the new object over, so it is not deleted here.
    auto* output = new vm_test::LineOutput();
    process.SetDebugOutput(smart_ptr<IDebugOutput>(output));
    const std::string folder = dir.string();
    process.SetScriptDirectory(std::u16string(folder.begin(), folder.end()));
    ASSERT_TRUE(process.StartThread(u"main.spt", u""));
    // Ten frames bound the loop, so a script that never ends makes the state check fail instead of
    // hanging the test.
    for (int frame = 0; frame < 10 && process.GetThreadTable().FindThread(1)->GetState() != THREAD_ENDED; ++frame)
        process.Update();
    CScriptThread& thread = *process.GetThreadTable().FindThread(1);
    EXPECT_EQ(thread.GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // OP_RETURN at the bottom level hands ir1 over as the thread's parameter.
    EXPECT_EQ(thread.GetParameter(), 55u);
    register_script& c = thread.GetContext();
    EXPECT_EQ(c.String(0), u"done");
    EXPECT_EQ(c.String(2), std::u16string(10, u'\u3042'));
    std::filesystem::remove_all(dir);
}

// A loop that breaks every round, so a run can be saved between turns.
const char* kCounting = "  OP_MOV_SRCVAR ir1, 0\n"
                        "  OP_MOV_SRCVAR ir3, 7\n"
                        "  OP_MOV_SRCVAR sr1, \"\"\n"
                        "  OP_MOV_SRCVAR sr2, \"x\"\n"
                        "  OP_VAR_ALLOCGLOBAL ir1, \"total\"\n"
                        "loop:\n"
                        "  OP_CALL_CODE step\n"
                        "  OP_BREAK\n"
                        "  OP_CALC_DEC ir3\n"
                        "  OP_COMP_NOTNULL ir3\n"
                        "  OP_JUMP_FLAG loop\n"
                        "  OP_MOV_SRCGLOBAL ir1, \"total\"\n"
                        "  OP_RETURN\n"
                        "step:\n"
                        "  OP_PUSH_REG ir3\n"
                        "  OP_POP ir4\n"
                        "  OP_MOV_SRCGLOBAL ir5, \"total\"\n"
                        "  OP_CALC_ADD ir5, ir4\n"
                        "  OP_MOV_DESTGLOBAL ir5, \"total\"\n"
                        "  OP_CALC_ADD sr1, sr2\n"
                        "  OP_RETURN\n";

// An undisturbed run gives the reference result: ir3 goes from 7 to 1 and its values add up to 28
// in the global "total". A second run is stopped after three turns and continued in another
// process, which must reach the same sum.
TEST(SaveRestore, ARestoredProcessContinuesToTheSameResult) {
    auto straight = StartMain(kCounting, 2);
    straight->RunToEnd();
    ASSERT_EQ(straight->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    const std::uint64_t result = straight->Thread().GetParameter();
    EXPECT_EQ(result, 28u);

    // Each Update runs to the next OP_BREAK. After three of them the global holds 7 + 6 + 5 = 18,
    // sr1 holds "xxx", and ir3 is still 5, since it is lowered only after the break.
    auto first = StartMain(kCounting, 2);
    for (int i = 0; i < 3; ++i)
        first->Update();
    ASSERT_EQ(first->Thread().GetState(), static_cast<std::uint32_t>(THREAD_RUNNING));
    CMemoryArchive archive;
    first->Save(archive);
    // From here on the archive is read instead of written.
    archive.SetMode(0);

    AsmProcess second;
    // The restored process needs the script's file as well, because it loads main.spt again by
    // name.
    second.files = first->files;
    // Globals are shared with the game's state, not saved by the process.
    second.SetGlobalVariables(smart_ptr<CScriptStack>(*first->GetGlobalVariablesHolder()));
    // The globals are set before the thread continues, as "step" reads "total" in every round.
    second.Load(archive);
    EXPECT_EQ(second.Context().GetScriptName(), u"main.spt");
    EXPECT_EQ(second.Context().GetInstructionPointer(), first->Context().GetInstructionPointer());
    second.RunToEnd();
    EXPECT_EQ(second.Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(second.Thread().GetParameter(), result);
    // Three characters came from the first process and four from the second, so the string
    // registers were carried over too.
    EXPECT_EQ(second.Context().String(0), u"xxxxxxx");
    // Restoring loads the script once; the calls within it need no further load.
    EXPECT_EQ(second.loads[u"main.spt"], 1);
}

} // namespace

namespace {

// A process whose missing-variable error has no text: the raise returns.
class SilentProcess : public vm_test::AsmProcess {
public:
    // Only the code for a variable that is not found loses its text; other errors still throw as
    // usual.
    const char16_t* GetErrorMessage(std::uint32_t code) override {
        return code == 0x8EFF0302 ? nullptr : vm_test::AsmProcess::GetErrorMessage(code);
    }
};

// The load asks for local 5 on an empty stack, and the raise returns instead of throwing. The
// instruction must then stop where it is, without a trace line of its own, and the next one must
// run and set ir2.
TEST(Failure, AnErrorWithoutTextEndsOnlyItsInstruction) {
    SilentProcess p;
    p.SetTraceLevel(8);
    p.AddScript(u"main.spt", "OP_MOV_SRCVAR rbp, 5\n"
                             "OP_MOV_SRCLOCAL rbp, ir1, 0\n"
                             "OP_MOV_SRCVAR ir2, 1\n"
                             "OP_END\n");
    ASSERT_TRUE(p.StartThread(u"main.spt", u""));
    p.RunToEnd();
    EXPECT_EQ(p.Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p.Context().Integer(SCRIPT_REG_IR1 + 1), 1);
    EXPECT_TRUE(p.Tagged(u"OP_MOV_SRCLOCAL").empty());
}

} // namespace

namespace {

// The numbers beside the source are byte offsets. The jump goes from 5 straight to 11, so the read
// stretches are 0 to 10 and from 11 on, and the OP_NOP at 10 must not count as read although both
// its neighbours do.
TEST(ReadHistory, PassedLabelsAndTheStretchesRead) {
    auto p = StartMain("  OP_PASS_LABEL \"scene1\"\n" // 0..5
                       "  OP_JUMP_CODE next\n"        // 5..10
                       "  OP_NOP\n"                   // 10, skipped
                       "next:\n"
                       "  OP_NOP\n"   // 11
                       "  OP_END\n"); // 12
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    // The history is set before the first instruction runs, so the label and the stretch from
    // offset 0 are recorded.
    p->SetReadHistory(history);
    p->RunToEnd();
    EXPECT_TRUE(history->IsPassedLabel(u"scene1"));
    EXPECT_FALSE(history->IsPassedLabel(u"scene2"));
    EXPECT_TRUE(history->IsPassed(u"main.spt", 5));
    EXPECT_FALSE(history->IsPassed(u"main.spt", 10));
    EXPECT_TRUE(history->IsPassed(u"main.spt", 12));
    EXPECT_EQ(LastTagged(*p, u"OP_PASS_LABEL"), u"Pass label [scene1].");
    // Without a history the label cannot be recorded.
    std::unique_ptr<AsmProcess> q;
    // A process without a history fails with code 1 rather than passing over the instruction.
    EXPECT_EQ(RunMainError("OP_PASS_LABEL \"x\"\nOP_END\n", &q), 1u);
}

} // namespace

namespace {

// Calls and returns within a script are taken by the interpreter loop itself
// below the verbose trace level, and by the opcode handlers at it: a script
// must see the same either way.
struct CallOutcome {
    // Stays 0 when the run ends without an exception.
    std::uint32_t error = 0;
    std::uint32_t state = 0;
    std::uint64_t parameter = 0;
    // The first 16 registers: the system registers up to rap at index 7, then ir1 to ir8.
    std::vector<std::int64_t> registers; // banks 0 and 1
    std::uint32_t stackCount = 0;
    std::uint32_t instruction = 0;
    std::uint32_t line = 0;
    std::u16string script;
    // Counts how often main.spt was loaded, which shows whether a return had to fetch the caller
    // again.
    int mainLoads = 0;
    // Compares member by member, so a field added later takes part by itself.
    bool operator==(const CallOutcome&) const = default;
};

// Runs one pair of scripts and gathers the state that a script or its host could notice. A thrown
// error does not end the gathering: its code is kept, and the registers, stack and position are
// read as the failure left them.
CallOutcome RunCalls(const std::string& main, const std::string& sub, std::int32_t traceLevel) {
    auto p = StartMain(main, traceLevel);
    // Cases within one script leave sub empty, and then no second file exists.
    if (!sub.empty())
        p->AddScript(u"sub.spt", sub);
    CallOutcome out;
    try {
        p->RunToEnd();
    } catch (const IException& e) {
        out.error = e.GetCode();
    }
    const register_script& c = p->Context();
    for (std::uint8_t r = 0; r < 16; ++r)
        out.registers.push_back(p->Context().Integer(r));
    out.state = p->Thread().GetState();
    out.parameter = p->Thread().GetParameter();
    out.stackCount = p->Thread().GetStackObject().Count();
    out.instruction = c.GetInstructionPointer();
    out.line = c.GetLineNumber();
    out.script = c.GetScriptName();
    out.mainLoads = p->loads[u"main.spt"];
    return out;
}

TEST(CallsWithinAScript, TheLoopAndTheHandlersAgree) {
    struct Case {
        const char* what;
        std::string main;
        std::string sub;
        std::uint32_t error;
    };
    // The checks after the loop pick cases by their index, so a new case belongs at the end. In
    // the fib case the argument lies at rbp - 2 because the call's record takes the slot between:
    // 12 in slot 0, the record in slot 1, and rbp at 2. The string case pushes the script's own
    // name, which must still not pass for a record.
    const Case cases[] = {
        {"saved registers come back, rap and the integers keep the callee's",
         "  OP_MOV_SRCVAR rhp, 2\n  OP_MOV_SRCVAR rop, 3\n  OP_MOV_SRCVAR rsi, 4\n"
         "  OP_MOV_SRCVAR rdi, 5\n  OP_MOV_SRCVAR rai, 6\n  OP_MOV_SRCVAR rap, 7\n"
         "  OPDEBUG_SETLINENUM 11\n"
         "  OP_CALL_CODE sub\n"
         "  OP_MOV_SRCVAR ir2, 1\n  OP_RETURN\n"
         "sub:\n"
         "  OPDEBUG_SETLINENUM 40\n"
         "  OP_MOV_SRCVAR rhp, 20\n  OP_MOV_SRCVAR rop, 30\n  OP_MOV_SRCVAR rsi, 40\n"
         "  OP_MOV_SRCVAR rdi, 50\n  OP_MOV_SRCVAR rai, 60\n  OP_MOV_SRCVAR rap, 70\n"
         "  OP_MOV_SRCVAR ir1, 9\n  OP_CALL_CODEST deeper\n  OP_RETURN\n"
         "deeper:\n  OP_MOV_SRCVAR rbp, 99\n  OP_CALC_INC ir3\n  OP_END\n",
         "", 0},
        {"recursion: fib(12) with its argument below the record",
         "  OP_PUSH_INT 12\n  OP_CALL_CODE fib\n  OP_VAR_RELEASE 1\n  OP_RETURN\n"
         "fib:\n  OP_MOV_SRCLOCAL rbp, ir1, -2\n  OP_MOV_SRCVAR ir2, 2\n  OP_COMP_LT ir1, ir2\n"
         "  OP_JUMP_FLAGST done\n  OP_CALC_DEC ir1\n  OP_PUSH_REG ir1\n  OP_CALL_CODE fib\n"
         "  OP_VAR_RELEASE 1\n  OP_PUSH_REG ir1\n  OP_MOV_SRCLOCAL rbp, ir1, -2\n  OP_MOV_SRCVAR ir2, 2\n"
         "  OP_CALC_SUB ir1, ir2\n  OP_PUSH_REG ir1\n  OP_CALL_CODE fib\n  OP_VAR_RELEASE 1\n"
         "  OP_POP ir2\n  OP_CALC_ADD ir1, ir2\ndone:\n  OP_RETURN\n",
         "", 0},
        {"a value left above the record is no record",
         "  OP_CALL_CODE sub\n  OP_END\nsub:\n  OP_PUSH_INT 1\n  OP_RETURN\n", "", 0x8EFF0122},
        {"a string left above the record is no record either",
         "  OP_CALL_CODE sub\n  OP_END\nsub:\n  OP_MOV_SRCVAR sr1, \"main.spt\"\n  OP_PUSH_REG sr1\n  OP_RETURN\n", "",
         0x8EFF0122},
        {"the record released: the return finds the base and ends the thread",
         "  OP_MOV_SRCVAR ir1, 3\n  OP_CALL_CODE sub\n  OP_MOV_SRCVAR ir1, 4\n  OP_RETURN\n"
         "sub:\n  OP_VAR_RELEASE 1\n  OP_RETURN\n",
         "", 0},
        {"a return with nothing to return to ends the thread", "  OP_MOV_SRCVAR ir1, 8\n  OP_RETURN\n", "", 0},
        {"a call past the end fails at the next fetch", "  OP_CALL_CODE 0x7FFFFFF0\n  OP_END\n", "", 2},
        {"into another script, calls within it, and back by reloading the caller",
         "  OP_CALL_FILENAME \"sub.spt\", \"entry\"\n  OP_CALC_INC ir4\n  OP_RETURN\n",
         "  OP_RETURN\nentry:\n  OP_CALL_CODE inner\n  OP_CALL_CODE inner\n  OP_RETURN\n"
         "inner:\n  OP_CALC_INC ir3\n  OP_RETURN\n",
         0},
        {"pushed integers written in place, read back and popped",
         "  OP_MOV_SRCVAR ir1, 5\n  OP_MOV_SRCVAR ir3, 12\n  OP_PUSH_REG ir1\n  OP_PUSH_REG ir1\n"
         "  OP_PUSH_REG ir1\n  OP_MOV_DESTLOCAL ir3, rsp, -2\n  OP_MOV_SRCLOCAL rsp, ir4, -2\n"
         "  OP_MOV_SRCLOCAL rsp, ir5, -1\n  OP_POP ir7\n  OP_POP ir6\n  OP_VAR_RELEASE 1\n  OP_RETURN\n",
         "", 0},
        {"a return label in the same script is where the caller goes on",
         "  OP_CALL_FILERETLABEL \"back\", \"main.spt\", \"entry\"\n  OP_MOV_SRCVAR ir2, 99\n"
         "back:\n  OP_CALC_INC ir4\n  OP_RETURN\nentry:\n  OP_CALC_INC ir3\n  OP_RETURN\n",
         "", 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Level 0 leaves calls to the loop, level 8 sends them to the handlers.
        const CallOutcome looped = RunCalls(test.main, test.sub, 0);
        const CallOutcome handled = RunCalls(test.main, test.sub, 8);
        EXPECT_EQ(looped.error, test.error);
        EXPECT_TRUE(looped == handled);
        // The whole outcome was compared above; these separate checks make a failure name the
        // field that differs.
        EXPECT_EQ(looped.registers, handled.registers);
        EXPECT_EQ(looped.instruction, handled.instruction);
        EXPECT_EQ(looped.stackCount, handled.stackCount);
    }
    // What the cases themselves leave, beyond agreeing.
    const CallOutcome saved = RunCalls(cases[0].main, "", 0);
    // From index 2 on: rhp to rai are back at 2 to 6, rap keeps the callee's 70, ir1 its 9 and ir3
    // its 1, and ir2 was set after the return. The 99 put into rbp by the deeper call is gone as
    // well, and the OP_END there came back like a return.
    const std::vector<std::int64_t> expected = {0, 0, 2, 3, 4, 5, 6, 70, 9, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(saved.registers, expected);
    EXPECT_EQ(saved.line, 11u);
    EXPECT_EQ(saved.parameter, 9u);
    // fib(n) is n itself below 2 and the sum of the two before it otherwise, so fib(12) = 144.
    EXPECT_EQ(RunCalls(cases[1].main, "", 0).parameter, 144u);
    // With the record gone the return ends the thread at once. ir1 is still 3, as the caller's
    // next instruction, which would make it 4, is not reached.
    EXPECT_EQ(RunCalls(cases[4].main, "", 0).parameter, 3u);
    const CallOutcome across = RunCalls(cases[7].main, cases[7].sub, 0);
    EXPECT_EQ(across.registers[SCRIPT_REG_IR1 + 2], 2);
    EXPECT_EQ(across.registers[SCRIPT_REG_IR1 + 3], 1);
    // One load at the start and one on the return from sub.spt.
    EXPECT_EQ(across.mainLoads, 2);
    const CallOutcome pushed = RunCalls(cases[8].main, "", 0);
    // After three pushes rsp is 3, so rsp - 2 is slot 1, the middle value. Its 12 is read back
    // into ir4 and popped into ir6, while the untouched top value 5 goes to ir5 and ir7.
    EXPECT_EQ(pushed.registers[SCRIPT_REG_IR1 + 3], 12);
    EXPECT_EQ(pushed.registers[SCRIPT_REG_IR1 + 4], 5);
    EXPECT_EQ(pushed.registers[SCRIPT_REG_IR1 + 5], 12);
    EXPECT_EQ(pushed.registers[SCRIPT_REG_IR1 + 6], 5);
    const CallOutcome labelled = RunCalls(cases[9].main, "", 0);
    // The 99 right after the call is skipped, because the return goes to "back".
    EXPECT_EQ(labelled.registers[SCRIPT_REG_IR1 + 1], 0);
    EXPECT_EQ(labelled.registers[SCRIPT_REG_IR1 + 3], 1);
}

// A record whose stop flag is set ends the turn at its return; the thread
// goes on after it in the next one.
TEST(CallsWithinAScript, AStopFlagEndsTheTurnAtTheReturn) {
    // Both routes for a return must respect the flag, so the test runs at each level.
    for (std::int32_t traceLevel : {0, 8}) {
        SCOPED_TRACE(traceLevel);
        auto p = StartMain(".byte 0xA4, 0x10\n"
                           "  OP_MOV_SRCVAR ir2, 5\n"
                           "  OP_END\n"
                           "entry:\n"
                           "  OP_MOV_SRCVAR ir1, 1\n"
                           "  OP_RETURN\n",
                           traceLevel);
        // Takes the bytes that begin with 0xA4 in the script. It fetches the second byte, 0x10,
        // itself, so that the return lands on the instruction behind the pair; the final argument
        // of CallScript, 1, sets the stop flag.
        p->SetFamilyHandler(0xA4, [](CScriptProcess& process, std::int32_t*) {
            process.GetCurrentContext().FetchByte();
            process.CallScript(u"main.spt", u"entry", nullptr, 1);
        });
        p->Update();
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 1);
        // The callee has run and returned, but the caller's next instruction has to wait for
        // another turn.
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 0);
        // The record is already off the stack when the turn ends.
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSP), 0);
        EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_RUNNING));
        p->RunToEnd();
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 5);
        EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    }
}

// Saved while a call is under way (the callee breaks), restored into a new
// process, the thread returns from the call and ends as it would have.
TEST(CallsWithinAScript, SavedInMidCallTheThreadReturnsAfterTheRestore) {
    const char* source = "  OP_MOV_SRCVAR rsi, 4\n"
                         "  OP_PUSH_INT 6\n"
                         "  OP_CALL_CODE sub\n"
                         "  OP_VAR_RELEASE 1\n"
                         "  OP_RETURN\n"
                         "sub:\n"
                         "  OP_MOV_SRCVAR rsi, 40\n"
                         "  OP_BREAK\n"
                         "  OP_MOV_SRCLOCAL rbp, ir1, -2\n"
                         "  OP_RETURN\n";
    auto first = StartMain(source, 0);
    // Runs into the callee and stops at its break, before the argument has been read.
    first->Update();
    ASSERT_EQ(first->Thread().GetState(), static_cast<std::uint32_t>(THREAD_RUNNING));
    // The two slots are the pushed 6 and the record of the call; both have to survive the save.
    ASSERT_EQ(first->Thread().GetStackObject().Count(), 2u);
    CMemoryArchive archive;
    first->Save(archive);
    archive.SetMode(0);
    AsmProcess second;
    second.SetTraceLevel(0);
    second.files = first->files;
    second.SetGlobalVariables(smart_ptr<CScriptStack>(*first->GetGlobalVariablesHolder()));
    second.Load(archive);
    second.RunToEnd();
    EXPECT_EQ(second.Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // The callee reads the 6 at rbp - 2 only after the restore, so rbp and the stack must have
    // come back together.
    EXPECT_EQ(second.Thread().GetParameter(), 6u);
    // The callee left 40 in rsi. The 4 can only come from the record, which the return read in the
    // new process.
    EXPECT_EQ(second.Context().Integer(SCRIPT_REG_RSI), 4);
    EXPECT_EQ(second.Context().Integer(SCRIPT_REG_RSP), 0);
}

} // namespace
