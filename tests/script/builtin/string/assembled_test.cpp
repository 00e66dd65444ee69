// The string and assorted-service families inside assembled programs run by
// the interpreter, registered as the engine registers them.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "script/builtin/builtin_families.h"
#include "tests/script/vm/interp/vm_harness.h"

namespace {

// Registers the families after the thread has started but before any instruction runs. An
// exception is recorded as a failure and the process is still returned, so the caller's checks
// also run and show how far the program got.
std::unique_ptr<vm_test::AsmProcess> RunWithBuiltins(const std::string& source) {
    auto p = vm_test::StartMain(source, 8);
    RegisterBuiltinFamilies(*p);
    try {
        p->RunToEnd();
    } catch (const IException& e) {
        ADD_FAILURE() << "exception " << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
    }
    return p;
}

// Writes source, assembled and built as a UTF-8 file, as main.spt into a new
// folder of the test's temporary folder, and answers the folder.
std::string WriteUtf8MainScript(const std::string& name, const char* source) {
    ScriptAsmOptions asmOptions;
    // The assembler encodes the string operands and the builder marks the file's encoding
    // separately; both must say UTF-8, or the strings would be decoded wrongly when read back.
    asmOptions.encoding = TEXT_ENCODING_UTF8;
    const ScriptAsmOutput assembled = AssembleScript(source, asmOptions);
    ScriptBuildInput input;
    input.code.assign(assembled.code.begin(), assembled.code.end());
    ScriptBuildOptions options;
    options.encoding = SCRIPT_TEXT_UTF8;
    std::vector<unsigned char> file;
    std::string error;
    // A fatal ASSERT cannot be used here, since it returns without a value and this function
    // returns a string.
    EXPECT_TRUE(BuildScriptFile(input, options, file, error)) << error;
    const std::string folder = ::testing::TempDir() + name;
    std::filesystem::create_directories(folder);
    // The stream is closed when the function returns, so the file is complete before a caller
    // starts a process on it.
    std::ofstream out(folder + "/main.spt", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return folder;
}

} // namespace

// Adding sr1 to an empty sr2 or sr3 saves each result before the next operation reuses sr1. The
// format arguments are pushed in reverse, "two" and then 2, so that %d takes the 2 and %s the
// string.
TEST(AssembledStringPrograms, ExpansionFormatAndBigNumbers) {
    auto p = RunWithBuiltins("OP_MOV_SRCVAR ir1, 5\n"
                             "OP_VAR_ALLOCLOCAL ir1, \"x\"\n"
                             "OP_MOV_SRCVAR sr8, \"x=#{x|%03d}, #{missing}!\"\n"
                             "OPSTRING_EXPANDSTRING\n"
                             "OP_MOV_SRCVAR sr2, \"\"\n"
                             "OP_CALC_ADD sr2, sr1\n"
                             "OP_PUSH_STR \"two\"\n"
                             "OP_PUSH_INT 2\n"
                             "OP_MOV_SRCVAR sr8, \"%d:%s\"\n"
                             "OP_MOV_SRCVAR ir8, 2\n"
                             "OPSTRING_STRINGPRINTFORMAT\n"
                             "OP_MOV_SRCVAR sr3, \"\"\n"
                             "OP_CALC_ADD sr3, sr1\n"
                             "OP_MOV_SRCVAR sr8, \"10\"\n"
                             "OP_MOV_SRCVAR sr7, \"25\"\n"
                             "OPSUBCODE_BCSUB\n"
                             "OP_MOV_SRCVAR fr2, -2.7\n"
                             "OPSUBCODE_INTVAL fr2, ir1\n"
                             "OPSUBCODE_ENCRYPTSTRING\n"
                             "OP_VAR_RELEASE 1\n"
                             "OP_END\n");
    register_script& c = p->Context();
    // x is 5, so the %03d format gives 005, and the undefined name expands to nothing. String
    // indexes start at 0, so this reads sr2.
    EXPECT_EQ(c.String(1), u"x=005, !");
    EXPECT_EQ(c.String(2), u"2:two");
    EXPECT_EQ(c.String(0), u"-15");
    // The conversion to an integer drops the fraction, so -2.7 becomes -2 and not -3.
    EXPECT_EQ(c.Integer(SCRIPT_REG_IR1), -2);
    EXPECT_EQ(p->Tagged(u"OPSTRING_EXPANDSTRING"),
              (std::vector<std::u16string>{u"Expand string [x=#{x|%03d}, #{missing}!]."}));
    EXPECT_EQ(p->Tagged(u"OPSUBCODE_BCSUB"), (std::vector<std::u16string>{u"Substruct 25 from 10 is -15."}));
    // The assembler knows the mnemonic OPSUBCODE_ENCRYPTSTRING, but the running family reports its
    // code 0x2e as unknown and the program continues.
    EXPECT_EQ(p->Tagged(u"OPSUBCODE_UNKNOWN"), (std::vector<std::u16string>{u"0x2e is not sub operand code."}));
}

// The table maps "key" to sub.spt, so the call must find that label in another script, run it and
// return. The 7 left in ir2 proves the jump happened. Both files only have to exist before
// RunToEnd, because the table is loaded by an instruction.
TEST(AssembledStringPrograms, LoadLabelTable) {
    auto p = vm_test::StartMain("OP_MOV_SRCVAR sr8, \"labels.spt\"\n"
                                "OPSUBCODE_LOADLABELTABLE\n"
                                "OP_CALL_LABELTABLE \"key\"\n"
                                "OP_END\n");
    RegisterBuiltinFamilies(*p);
    p->AddScript(u"sub.spt", "key:\n  OP_MOV_SRCVAR ir2, 7\n  OP_RETURN\n");
    p->files[u"labels.spt"] = vm_test::BuildLabelTable({{u"key", u"sub.spt"}});
    p->RunToEnd();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 7);
    EXPECT_EQ(p->Tagged(u"OPSUBCODE_LOADLABELTABLE"),
              (std::vector<std::u16string>{u"Load label jump table. file[labels.spt]"}));
    EXPECT_EQ(p->GetLibrary().GetLabelTableName(), u"labels.spt");
}

TEST(AssembledStringPrograms, AFailedLabelTableLoadIsARuntimeErrorAndKeepsTheTable) {
    auto p = vm_test::StartMain("OP_MOV_SRCVAR sr8, \"missing.spt\"\n"
                                "OPSUBCODE_LOADLABELTABLE\n"
                                "OP_END\n");
    RegisterBuiltinFamilies(*p);
    p->files[u"labels.spt"] = vm_test::BuildLabelTable({{u"key", u"sub.spt"}});
    // A good table is loaded first, so that there is something for the failed load to keep.
    ASSERT_EQ(p->GetLibrary().LoadLabelTable(u"labels.spt"), 1u);
    // Starting from 0 means a run that throws nothing fails the comparison below, with no separate
    // check needed.
    std::uint32_t code = 0;
    try {
        p->RunToEnd();
    } catch (const IException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 0x8EFF0306u);
    bool named = false;
    // The error text may be part of a longer line, so each line is searched for the message that
    // names the missing file.
    for (const std::u16string& line : p->output->lines)
        named =
            named || line.find(u"ラベル定義スクリプト[missing.spt]の読み込みに失敗しました。") != std::u16string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(p->GetLibrary().GetLabelTableName(), u"labels.spt");
    // The operation's usual trace line belongs to a successful load and must not appear after a
    // failed one.
    EXPECT_TRUE(p->Tagged(u"OPSUBCODE_LOADLABELTABLE").empty());
}

// The big-number arithmetic refuses a zero divisor with an exception outside
// the engine's family, which no frame handler catches: the run must end with
// a runtime error instead, for the division and the remainder alike.
TEST(AssembledStringPrograms, ABigNumberDivisionByZeroIsARuntimeError) {
    for (const char* op : {"OPSUBCODE_BCDIV", "OPSUBCODE_BCMOD"}) {
        auto p = vm_test::StartMain(std::string("OP_MOV_SRCVAR sr8, \"12\"\n"
                                                "OP_MOV_SRCVAR sr7, \"0\"\n") +
                                        op + "\nOP_END\n",
                                    8);
        RegisterBuiltinFamilies(*p);
        std::uint32_t code = 0;
        try {
            p->RunToEnd();
        } catch (const IException& e) {
            code = e.GetCode();
        }
        EXPECT_EQ(code, 0x8EFF0001u) << op;
        // The code alone could come from anywhere; these lines show that the failure went through
        // the engine's own error report, including the register dump of the thread.
        EXPECT_TRUE(vm_test::HasLineWith(*p, u"Error! ")) << op;
        EXPECT_TRUE(vm_test::HasLineWith(*p, u"thread 1 register status")) << op;
    }
}

// Only the first label is in the history, so the two checks must answer 1 and then 0. The first
// answer is copied to ir3 because ir1 is overwritten by the second check and again by the string
// length.
TEST(AssembledStringPrograms, StringOperandsOfAUtf8File) {
    const char* source = "OPSUBCODE_ISPASSLABEL \"場面１\"\n"
                         "OP_MOV_SRCVAR ir3, 0\n"
                         "OP_CALC_ADD ir3, ir1\n"
                         "OPSUBCODE_ISPASSLABEL \"場面２\"\n"
                         "OP_MOV_SRCVAR sr8, \"日本語\"\n"
                         "OPSTRING_STRLEN\n"
                         "OP_END\n";
    ScriptAsmOptions asmOptions;
    asmOptions.encoding = TEXT_ENCODING_UTF8;
    const ScriptAsmOutput assembled = AssembleScript(source, asmOptions);
    ScriptBuildInput input;
    input.code.assign(assembled.code.begin(), assembled.code.end());
    ScriptBuildOptions options;
    options.encoding = SCRIPT_TEXT_UTF8;
    std::vector<unsigned char> file;
    std::string error;
    ASSERT_TRUE(BuildScriptFile(input, options, file, error)) << error;

    // From the script folder, the file's strings come through the library's
    // fetch hook, decoded.
    const std::string folder = ::testing::TempDir() + "utf8_strings";
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(folder + "/main.spt", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    auto p = std::make_unique<vm_test::AsmProcess>();
    p->SetTraceLevel(8);
    // Each char of the path is widened by itself, which gives the right name only while the
    // temporary folder's path is ASCII.
    p->SetScriptDirectory(std::u16string(folder.begin(), folder.end()));
    ASSERT_TRUE(p->StartThread(u"main.spt", u""));
    RegisterBuiltinFamilies(*p);
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    history->AddLabel(u"場面１");
    p->SetReadHistory(history);
    try {
        p->RunToEnd();
    } catch (const IException& e) {
        // The trace lines are reported before FAIL, because FAIL leaves the test at once.
        for (const auto& l : p->output->lines)
            ADD_FAILURE() << vm_test::Narrow(l);
        FAIL() << std::hex << e.GetCode() << " " << vm_test::Narrow(e.GetMessage());
    }
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 2), 1);
    // The length counts characters after decoding: 日本語 is 3, although it takes 9 bytes in the
    // UTF-8 file.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 3);
    EXPECT_EQ(p->Tagged(u"OPSUBCODE_ISPASSLABEL"),
              (std::vector<std::u16string>{u"Is passed label [場面１] ? true.", u"Is passed label [場面２] ? false."}));
}

// A string offset is a code offset: through the fetch hook of a file whose
// strings are converted, too, one outside the code is the range error, and
// 0xFFFFFF80 does not name the bytes of the file's header before the code.
TEST(AssembledStringPrograms, AStringOffsetOutsideTheCodeOfAUtf8FileFails) {
    // Read as a signed 32-bit number, 0xFFFFFF80 is -128, which would point before the start of
    // the code. The first move sets sr1 to a known value for the check at the end.
    const std::string folder = WriteUtf8MainScript("utf8_outside", "OP_MOV_SRCVAR sr1, \"keep\"\n"
                                                                   "OP_MOV_SRCVAR sr1, 0xFFFFFF80\n"
                                                                   "OP_END\n");
    auto p = std::make_unique<vm_test::AsmProcess>();
    p->SetScriptDirectory(std::u16string(folder.begin(), folder.end()));
    ASSERT_TRUE(p->StartThread(u"main.spt", u""));
    std::uint32_t code = 0;
    try {
        p->RunToEnd();
    } catch (const IException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 2u);
    // The failing move must leave the register as it was, so sr1 still holds the string from the
    // move before it.
    EXPECT_EQ(p->Context().String(0), u"keep");
}
