/*
 * Checks how a script process writes trace lines, names opcodes and raises runtime errors, and
 * which texts belong to its error codes. Tests that need a running thread add one and pass a
 * lambda to RunTurn, because the script name and line in the prefix come from the current thread.
 * What the process writes lands in a capture object, whose lines and flushes are then compared.
 * Errors leave the turn as exceptions, so those tests catch first and read the captured lines
 * afterwards. The last test looks at the error text table directly.
 */
#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "script/vm/error_texts.h"
#include "tests/script/vm/process/process_test_support.h"

namespace {

// A level is forced into 0 to 10, so -5 becomes 0 and 99 becomes 10. A line is written when its
// own level is not above the process level: at 2, the ten calls give two lines and two flushes, so
// a filtered call must not flush.
TEST(ScriptProcessTrace, LevelIsClampedAndFiltersLines) {
    ProbeProcess process;
    EXPECT_EQ(process.GetTraceLevel(), 2);
    process.SetTraceLevel(-5);
    EXPECT_EQ(process.GetTraceLevel(), 0);
    process.SetTraceLevel(99);
    EXPECT_EQ(process.GetTraceLevel(), 10);

    process.SetTraceLevel(2);
    process.AddThread(u"main.spt", 3);
    process.RunTurn([](ProbeProcess& p) {
        for (std::int32_t level = 1; level <= 10; ++level)
            p.TracePrintf(level, u"TAG", u"level %d", level);
    });
    const std::vector<std::u16string> expected = {u"(main.spt)[3] > TAG: level 1", u"(main.spt)[3] > TAG: level 2"};
    EXPECT_EQ(process.output->lines, expected);
    EXPECT_EQ(process.output->flushes, 2);
}

// Levels 6 and 8 still carry the script name and line in front, while 9 and 10 drop them. A null
// tag removes only the tag and its colon, so level 10 without a tag leaves the bare text.
TEST(ScriptProcessTrace, PrefixDependsOnLevelAndTag) {
    ProbeProcess process;
    process.SetTraceLevel(10);
    process.AddThread(u"main.spt", 12);
    process.RunTurn([](ProbeProcess& p) {
        p.TracePrintf(6, u"OPTEXT_BEGIN", u"%s[%d]", u"text", 7);
        p.TracePrintf(8, nullptr, u"plain");
        p.TracePrintf(9, u"TAG", u"deep");
        p.TracePrintf(10, nullptr, u"deepest");
        // The code's text is the format.
        p.TraceCode(1, 0x8EFF0324, u"THREAD", nullptr, 0);
        // The text of this code holds one %d. With a count of 0 the placeholder is printed as
        // missing; with this one argument it becomes 5.
        const text_format::Arg args[] = {text_format::MakeArg(5)};
        p.TraceCode(1, 0x8EFF0324, u"THREAD", args, 1);
        p.TraceCode(1, 0x8EFF0208, u"THREAD", args, 1); // no text: nothing
    });
    const std::vector<std::u16string> expected = {
        u"(main.spt)[12] > OPTEXT_BEGIN: text[7]",
        u"(main.spt)[12] > plain",
        u"TAG: deep",
        u"deepest",
        u"(main.spt)[12] > THREAD: スレッド[%!d(missing)]が見つかりません。",
        u"(main.spt)[12] > THREAD: スレッド[5]が見つかりません。",
    };
    EXPECT_EQ(process.output->lines, expected);
}

// At level 5 the code, notice and explicit level 3 forms pass and the other three are dropped; at
// 8 all six pass. The dropped forms therefore have levels from 6 to 8.
TEST(ScriptProcessTrace, OpcodeFormsUseTheirLevels) {
    ProbeProcess process;
    process.AddThread(u"a.spt", 1);
    const auto traceAll = [](ProbeProcess& p) {
        p.TraceCommandCode(0xA410, 0x8EFF0324, 9);
        p.TraceCommandNotice(0xA410, u"notice");
        p.TraceCommand(0xA410, u"command");
        p.TraceOpcode(0xA410, u"opcode");
        p.TraceOpcodeVerbose(0x00ED, u"verbose");
        p.TraceOpcodeLevel(0x00ED, 3, u"level three");
    };
    process.SetTraceLevel(5);
    process.RunTurn(traceAll);
    ASSERT_EQ(process.output->lines.size(), 3u);
    // Names come from the opcode table; each line carries its tag.
    const std::u16string name = process.GetOpcodeName(0xA410);
    EXPECT_EQ(process.output->lines[0], u"(a.spt)[1] > " + name + u": スレッド[9]が見つかりません。");
    EXPECT_EQ(process.output->lines[1], u"(a.spt)[1] > " + name + u": notice");
    EXPECT_EQ(process.output->lines[2],
              u"(a.spt)[1] > " + std::u16string(process.GetOpcodeName(0x00ED)) + u": level three");
    // Captured lines pile up over turns, so they are cleared to let the second count stand alone.
    process.output->lines.clear();
    process.SetTraceLevel(8);
    process.RunTurn(traceAll);
    EXPECT_EQ(process.output->lines.size(), 6u);
}

TEST(ScriptProcessTrace, OpcodeNamesComeFromTheTableThenTheProcess) {
    class Named : public CScriptProcess {
    public:
        // The opcode's high byte arrives as the family and its low byte as the operation, so
        // 0xB010 asks for 0xB0 and 0x10. A null answer makes GetOpcodeName fall back to
        // OP_UNKNOWN, as 0xB011 shows.
        const char16_t* GetExtendedOpcodeName(std::uint8_t family, std::uint8_t operation) override {
            return family == 0xB0 && operation == 0x10 ? u"OPSCENE_TEST" : nullptr;
        }
    };
    CScriptProcess base;
    Named named;
    EXPECT_EQ(std::u16string(base.GetOpcodeName(0x00ED)), u"OP_JUMP_FILE");
    EXPECT_EQ(std::u16string(base.GetOpcodeName(0x0007)), u"OP_UNKNOWN");
    EXPECT_EQ(std::u16string(base.GetOpcodeName(0xB010)), u"OP_UNKNOWN");
    EXPECT_EQ(std::u16string(named.GetOpcodeName(0xB010)), u"OPSCENE_TEST");
    EXPECT_EQ(std::u16string(named.GetOpcodeName(0xB011)), u"OP_UNKNOWN");
    // The built-in families never ask the process.
    EXPECT_EQ(std::u16string(named.GetOpcodeName(0xA1FF)), u"OP_UNKNOWN");
}

// The limit covers the whole line, prefix included: the 19 characters of "(main.spt)[1] > T: "
// leave room for 1004 of the 3000.
TEST(ScriptProcessTrace, LongLinesAreCut) {
    ProbeProcess process;
    process.AddThread(u"main.spt", 1);
    const std::u16string longText(3000, u'x');
    process.RunTurn([&](ProbeProcess& p) { p.TracePrintf(1, u"T", u"%s", longText); });
    ASSERT_EQ(process.output->lines.size(), 1u);
    EXPECT_EQ(process.output->lines[0].size(), 1023u);
}

// With no turn running, the name is empty and the line is 0, and the trace is still written
// because level 1 passes the default level of 2.
TEST(ScriptProcessTrace, OutsideARunThePositionIsEmpty) {
    ProbeProcess process;
    process.TracePrintf(1, u"T", u"x");
    const std::vector<std::u16string> expected = {u"()[0] > T: x"};
    EXPECT_EQ(process.output->lines, expected);
}

TEST(ScriptProcessRuntimeError, CodeErrorWritesTextDumpTextAndThrows) {
    ProbeProcess process;
    // Level 0 silences traces from level 1 up, so the lines expected below show that error output
    // ignores the trace level.
    process.SetTraceLevel(0);
    const std::int32_t number = process.AddThread(u"main.spt", 4);
    bool thrown = false;
    try {
        process.RunTurn([](ProbeProcess& p) {
            p.GetCurrentContext().Integer(SCRIPT_REG_IR1) = 42;
            p.RaiseErrorCodeV(u"LoadScript", 0x8EFF0121, u"start");
        });
    } catch (const CException& e) {
        thrown = true;
        EXPECT_EQ(e.GetCode(), 0x8EFF0121u);
        EXPECT_EQ(std::u16string(e.GetMessage()),
                  u"LoadScript: Error! ジャンプラベル[start]がスクリプト中に見つかりません。");
    }
    EXPECT_TRUE(thrown);
    const auto& lines = process.output->lines;
    const std::u16string text = u"LoadScript: Error! ジャンプラベル[start]がスクリプト中に見つかりません。";
    // This has to be an ASSERT: the indexed reads below would run past the end of a shorter
    // vector.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), text);
    EXPECT_EQ(lines[1], u"on thread " + Format(u"%d", number));
    EXPECT_EQ(lines[2], u"thread " + Format(u"%d", number) + u" register status");
    EXPECT_EQ(lines[3].substr(0, 12), u"ir1 : 42 ir2");
    EXPECT_EQ(lines.back(), text);
    // The register dump lies between the two copies of the text.
    CaptureOutput dump;
    // The thread stays in the table after the throw with its registers unchanged, so dumping it
    // again must give the same lines. The 4 added below counts the opening text, the two thread
    // lines and the closing text.
    process.GetThreadTable().FindThread(number)->GetContext().DumpRegisters(dump);
    EXPECT_EQ(lines.size(), 4 + dump.lines.size());
    EXPECT_EQ(std::vector<std::u16string>(lines.begin() + 3, lines.end() - 1), dump.lines);
    EXPECT_GE(process.output->flushes, 1);
}

TEST(ScriptProcessRuntimeError, GeneralErrorAndCodesWithoutText) {
    ProbeProcess process;
    process.AddThread();
    process.RunTurn([](ProbeProcess& p) {
        // No text: nothing is written and the call returns.
        EXPECT_EQ(p.RaiseErrorCodeV(u"X", 0x8EFF0208, 1), 0u);
        EXPECT_EQ(p.RaiseCommandError(0x00ED, 0x12345678), 0u);
    });
    EXPECT_TRUE(process.output->lines.empty());

    // The same process can run another turn after one has thrown. Free text errors carry the
    // general code 0x8EFF0001, and ADD_FAILURE is reached only when nothing was thrown.
    try {
        process.RunTurn([](ProbeProcess& p) { p.RaiseErrorText(u"Tag", u"bad %d", 3); });
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(e.GetCode(), 0x8EFF0001u);
        EXPECT_EQ(std::u16string(e.GetMessage()), u"Tag: Error! bad 3");
    }
    try {
        // A null tag drops the tag and its colon but keeps the "Error! " marker.
        process.RunTurn([](ProbeProcess& p) { p.RaiseError(nullptr, u"plain", nullptr, 0); });
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(std::u16string(e.GetMessage()), u"Error! plain");
    }
    try {
        process.RunTurn([](ProbeProcess& p) { p.RaiseCommandErrorText(0x00ED, u"op"); });
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(std::u16string(e.GetMessage()), std::u16string(process.GetOpcodeName(0x00ED)) + u": Error! op");
    }
}

// Two limits apply to one error: the output line stops at 1023 characters and the exception's
// message at 127. A handler that needs more of a long text has to take it from the output.
TEST(ScriptProcessRuntimeError, LongTextIsCutAndTheExceptionKeeps127) {
    ProbeProcess process;
    process.AddThread();
    const std::u16string name(2000, u'n');
    try {
        process.RunTurn([&](ProbeProcess& p) { p.RaiseErrorCodeV(u"LoadScript", 0x8EFF0103, name); });
        ADD_FAILURE();
    } catch (const CException& e) {
        EXPECT_EQ(std::u16string(e.GetMessage()).size(), 127u);
    }
    EXPECT_EQ(process.output->lines.front().size(), 1023u);
}

TEST(ScriptProcessRuntimeError, EmptiedOutputThrowsSmartPointerError) {
    ProbeProcess process;
    // An empty pointer is not the same as the null output a process starts with. Raising through
    // it gives smart_ptr_exception with code 1 in place of the script error, while the default
    // output lets the CException through.
    process.SetDebugOutput(smart_ptr<IDebugOutput>());
    process.AddThread();
    try {
        process.RunTurn([](ProbeProcess& p) { p.RaiseErrorCodeV(u"X", 0x8EFF0121, u"l"); });
        ADD_FAILURE();
    } catch (const smart_ptr_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    // The null output the process starts with takes everything.
    CScriptProcess plain;
    plain.TracePrintf(1, u"T", u"x");
    EXPECT_THROW(plain.RaiseErrorText(u"T", u"x"), CException);
}

TEST(ScriptErrorTexts, TableHoldsTheMachineCodes) {
    struct Row {
        std::uint32_t code;
        const char16_t* text;
    };
    const Row rows[] = {
        {0x8EFF0001, u"仮想マシン実行中にエラーが発生しました。"},
        {0x8EFF0103, u"スクリプト[%s]のロード時にエラーが発生しました。"},
        {0x8EFF011C, u"スクリプトの署名が誤っています。"},
        {0x8EFF0121, u"ジャンプラベル[%s]がスクリプト中に見つかりません。"},
        {0x8EFF0122, u"スクリプト呼び出し情報が不正な状態です。スクリプトの復帰処理ができません。"},
        {0x8EFF0211, u"変数を整数値に変換できません。"},
        {0x8EFF0321, u"呼び出し形式コード[0x%04x]を認識することができません。"},
        {0x8EFF0383, u"この命令では配列[%d]の型の操作をサポートしていません。"},
        {0x0EFF0301, u"no label"},
    };
    CScriptProcess process;
    for (const Row& row : rows) {
        // Null is ruled out first, because building a std::u16string from a null pointer is
        // undefined. The last check compares addresses, so the process must return the table's own
        // string and not a copy.
        ASSERT_NE(GetScriptErrorMessage(row.code), nullptr) << std::hex << row.code;
        EXPECT_EQ(std::u16string(GetScriptErrorMessage(row.code)), row.text) << std::hex << row.code;
        EXPECT_EQ(process.GetErrorMessage(row.code), GetScriptErrorMessage(row.code));
    }
    // The top bits are part of the key: 0x0EFF0301 has a text above, while 0x8EFF0301 has none.
    for (std::uint32_t code : {0x8EFF0208u, 0x8EFF0000u, 0x8EFF0104u, 0x8EFF0301u, 0x8F000183u, 0u})
        EXPECT_EQ(GetScriptErrorMessage(code), nullptr) << std::hex << code;
    EXPECT_EQ(std::u16string(GetScriptErrorMessage(0x8EFF0213)), GetScriptErrorMessage(0x8EFF0214));
    // Adding or removing a text in either table changes this sum, so the number must follow.
    EXPECT_EQ(kScriptValueErrorTextCount + kScriptMachineErrorTextCount, 56u);
}

} // namespace
