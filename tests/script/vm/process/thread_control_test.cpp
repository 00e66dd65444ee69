/*
 * Follows script threads from their start on a small generated buffer through loading, jumps,
 * calls, returns and their end, and through saving and restoring in the middle of a call. The
 * fixture keeps two scripts in memory and attaches them to a ProbeProcess; StartMain brings thread
 * 1 into main.spt by carrying out the start instruction itself. A call pushes a byte record onto
 * the value stack and ReturnScript consumes it, so some tests compare that record byte by byte and
 * others build their own. The history checks rest on the read mark, which shows where the stretch
 * not yet reported begins.
 */
#include <gtest/gtest.h>

#include "core/errors/exception.h"
#include "files/archive/memory_archive.h"
#include "script/vm/error_texts.h"
#include "tests/script/vm/process/process_test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the content, so that two buffers are compared by their bytes and not by their addresses.
Bytes BufferBytes(const smart_ptr<unsigned char>& buffer) {
    return Bytes(buffer.GetPointer(), buffer.GetPointer() + buffer.GetCount());
}

// The lowest byte comes first: 27 is written as 1B 00 00 00.
void AppendU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

void AppendU64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Writes UTF-16 units, low byte first, and a two-byte zero at the end. A text of n units takes 2 *
// n + 2 bytes, so main.spt takes 18.
void AppendText(Bytes& out, const std::u16string& text) {
    for (char16_t c : text) {
        out.push_back(static_cast<unsigned char>(c));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
}

// What the interpreter does with a new thread's only instruction.
void RunStartInstruction(CScriptProcess& p) {
    register_script& c = p.GetCurrentContext();
    // The fetches advance the instruction pointer, so the opcode, the file name's offset and the
    // label's offset have to be read in this order.
    ASSERT_EQ(c.FetchByte(), 0xED);
    const std::uint32_t fileAt = c.FetchDword();
    const std::uint32_t labelAt = c.FetchDword();
    const auto text = [&](std::uint32_t at) {
        std::u16string s;
        for (;; at += 2) {
            // The offsets count from the start of the buffer, and each unit is joined from two
            // bytes with the low one first.
            const auto unit = static_cast<char16_t>(*c.GetCode(static_cast<std::int32_t>(at)) |
                                                    (*c.GetCode(static_cast<std::int32_t>(at + 1)) << 8));
            if (unit == 0)
                return s;
            s.push_back(unit);
        }
    };
    // Both texts have been copied into strings by now, which matters because loading replaces the
    // buffer they were read from.
    p.LoadScript(text(fileAt), text(labelAt));
}

class ThreadControl : public ::testing::Test {
protected:
    void SetUp() override {
        // Each label pairs a name with a code offset. As each code byte equals its offset, the
        // byte at label back is 40.
        files.AddScript(u"main.spt", 64, {{u"start", 16}, {u"back", 40}});
        files.AddScript(u"sub\\sub.spt", 32, {{u"entry", 8}});
        files.Attach(process);
    }
    // Starts thread 1 on main.spt and gives it its first turn.
    void StartMain(const std::u16string& label = u"") {
        ASSERT_TRUE(process.StartThread(u"main.spt", label));
        // Until this turn the thread is still on its start buffer and has no script name.
        process.RunTurn(&RunStartInstruction);
    }
    register_script& Context(std::int32_t number = 1) {
        // The number must belong to an existing thread, because the result of the lookup is used
        // directly.
        return process.GetThreadTable().FindThread(number)->GetContext();
    }
    // Runs code on thread 1 and answers the exception it threw.
    CException ExpectError(const std::function<void(ProbeProcess&)>& code) {
        try {
            process.RunTurn(code);
        } catch (const CException& e) {
            // Returned as a copy, so the caller can examine code and message after the handler has
            // ended.
            return e;
        }
        ADD_FAILURE() << "no runtime error";
        // Reached only when nothing was thrown; the failure is already recorded, and code 0 lets
        // the caller's comparisons run on.
        return CException(u"", 0);
    }

    // Declared before process and therefore destroyed after it, so the file functions have their
    // owner for as long as the process exists.
    MemoryScriptFiles files;
    ProbeProcess process;
};

TEST(ScriptStartBuffer, HoldsOneJumpFileInstruction) {
    Bytes expected = {0xED};
    // One opcode byte and two 4-byte offsets make 9, where the file name starts. Its 18 bytes put
    // the label at 27, and the empty label's terminator brings the total to 29.
    AppendU32(expected, 9);
    AppendU32(expected, 27);
    AppendText(expected, u"main.spt");
    AppendText(expected, u"");
    ASSERT_EQ(expected.size(), 29u);
    EXPECT_EQ(BufferBytes(CScriptProcess::BuildStartBuffer(u"main.spt", u"")), expected);

    Bytes labelled = {0xED};
    AppendU32(labelled, 9);
    // A file name of n units puts the label at 9 + 2 * n + 2. This name has five units, which
    // gives 21.
    AppendU32(labelled, 2 * 5 + 11);
    AppendText(labelled, u"a\\b.s");
    AppendText(labelled, u"start");
    EXPECT_EQ(BufferBytes(CScriptProcess::BuildStartBuffer(u"a\\b.s", u"start")), labelled);
}

TEST_F(ThreadControl, StartThreadMakesARunningThreadOnTheStartBuffer) {
    ASSERT_TRUE(process.StartThread(u"main.spt", u""));
    // The event thread holds number 0, so the first script thread is number 1.
    CScriptThread* thread = process.GetThreadTable().FindThread(1);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetState(), THREAD_RUNNING);
    EXPECT_EQ(thread->GetParameter(), 0u);
    EXPECT_TRUE(thread->GetContext().GetScriptName().empty());
    EXPECT_EQ(thread->GetContext().GetCodeBuffer().GetCount(), 29);
    EXPECT_EQ(thread->GetContext().GetInstructionPointer(), 0u);

    // The first turn loads the file and starts at its code offset 0.
    process.RunTurn(&RunStartInstruction);
    register_script& c = Context();
    EXPECT_EQ(c.GetScriptName(), u"main.spt");
    EXPECT_EQ(c.GetInstructionPointer(), 0u);
    EXPECT_EQ(c.GetReadMark(), 0u);
    // Offset 5 holds 5, so the buffer is the script's code alone and offsets count from the start
    // of that code.
    EXPECT_EQ(*c.GetCode(5), 5);
    EXPECT_EQ(process.GetLibrary().GetCurrentFolder(), u".\\");
}

TEST_F(ThreadControl, StartAtALabel) {
    StartMain(u"back");
    EXPECT_EQ(Context().GetInstructionPointer(), 40u);
    // The mark starts at the label too; otherwise the 40 bytes skipped before it would be reported
    // as read.
    EXPECT_EQ(Context().GetReadMark(), 40u);
    EXPECT_EQ(*Context().GetCode(static_cast<std::int32_t>(Context().GetInstructionPointer())), 40);
}

TEST_F(ThreadControl, NoThreadNumberLeft) {
    // A negative number means that the table is full, so the loop ends with no number left to give
    // out.
    while (process.GetThreadTable().CreateThread() >= 0) {
    }
    const std::size_t count = process.GetThreadTable().GetThreadCount();
    smart_ptr<CScriptStack> stack;
    EXPECT_EQ(process.CreateScriptThread(u"main.spt", u"", stack), -1);
    // The failed call must not leave a stack with the caller, nor, as the count below shows, a
    // half-made thread in the table.
    EXPECT_TRUE(stack.IsEmpty());
    EXPECT_FALSE(process.StartThread(u"main.spt", u""));
    EXPECT_EQ(process.GetThreadTable().GetThreadCount(), count);
}

TEST_F(ThreadControl, ThreadOnASharedStackEndsAtItsBase) {
    // The five values stand for what another user of the stack has already put there.
    smart_ptr<CScriptStack> stack(new CScriptStack(&process.GetHeap()));
    for (int i = 0; i < 5; ++i)
        stack->Push(IntValue(i));
    const std::int32_t number = process.CreateScriptThread(u"main.spt", u"", stack);
    ASSERT_GT(number, 0);
    CScriptThread* thread = process.GetThreadTable().FindThread(number);
    // CreateScriptThread leaves the thread suspended, whereas StartThread makes it running at
    // once.
    EXPECT_EQ(thread->GetState(), THREAD_SUSPENDED);
    EXPECT_EQ(&thread->GetStackObject(), stack.GetPointer());
    register_script& c = thread->GetContext();
    // Both registers start at the current depth, so the new thread works above the five values and
    // regards 5 as its bottom.
    EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), 5);
    EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 5);
    EXPECT_EQ(c.GetStackBase(), 5u);
    EXPECT_TRUE(c.IsStackAtBase());
    // The pointer is now 6 with the base at 5, so the thread has something of its own on the
    // stack.
    c.AdjustStackPointer(1);
    EXPECT_FALSE(c.IsStackAtBase());
}

TEST_F(ThreadControl, LoadErrorsAreRuntimeErrors) {
    StartMain();
    // LoadScript works on the current thread, so it has to be called inside a turn, which
    // StartMain has made possible.
    CException missing = ExpectError([](ProbeProcess& p) { p.LoadScript(u"none.spt", u""); });
    EXPECT_EQ(missing.GetCode(), 0x8EFF0103u);
    EXPECT_EQ(std::u16string(missing.GetMessage()),
              u"LoadScript: Error! スクリプト[none.spt]のロード時にエラーが発生しました。");

    // The file exists and loads; only the search for the label fails, and that has an error code
    // of its own.
    CException label = ExpectError([](ProbeProcess& p) { p.LoadScript(u"main.spt", u"nowhere"); });
    EXPECT_EQ(label.GetCode(), 0x8EFF0121u);
    EXPECT_EQ(std::u16string(label.GetMessage()),
              u"LoadScript: Error! ジャンプラベル[nowhere]がスクリプト中に見つかりません。");
    // Where the script was looked for comes first, as a code message, then
    // the error's own lines.
    ASSERT_GE(process.output->lines.size(), 2u);
    EXPECT_EQ(process.output->lines[0], u"(main.spt)[0] > script [none.spt] not found: looked for [none.spt]");
    EXPECT_EQ(process.output->lines[1], u"LoadScript: Error! スクリプト[none.spt]のロード時にエラーが発生しました。");
}

TEST_F(ThreadControl, JumpsReportTheStretchReadAndStayInsideTheCode) {
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    // Set before the thread runs, because only stretches reported while a history is present can
    // be found in it.
    process.SetReadHistory(history);
    StartMain();
    process.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        c.Jump(12, false); // as if 12 bytes were executed
        // JumpCode reports the stretch from 0 to 12 before moving, then sets both the pointer and
        // the read mark to 4.
        EXPECT_EQ(p.JumpCode(4, false), 1u);
        EXPECT_EQ(c.GetInstructionPointer(), 4u);
        EXPECT_EQ(c.GetReadMark(), 4u);
        // With true the offset is a distance: 4 + 8 is 12, and 2 more is 14. That reports 4 to 12,
        // and EndThread later reports 14 to 30, so offsets 12 and 13 stay unread.
        c.Jump(8, true);
        p.JumpCode(2, true);
        EXPECT_EQ(c.GetInstructionPointer(), 14u);
        c.Jump(30, false);
        EXPECT_EQ(p.EndThread(-3), 1u);
    });
    EXPECT_TRUE(history->IsPassed(u"main.spt", 0));
    EXPECT_TRUE(history->IsPassed(u"main.spt", 11));
    EXPECT_FALSE(history->IsPassed(u"main.spt", 12));
    EXPECT_TRUE(history->IsPassed(u"main.spt", 29));
    EXPECT_FALSE(history->IsPassed(u"main.spt", 30));
    CScriptThread* thread = process.GetThreadTable().FindThread(1);
    EXPECT_EQ(thread->GetState(), THREAD_ENDED);
    // The signed result is kept as a 64-bit pattern, so -3 is stored as FFFFFFFFFFFFFFFD.
    EXPECT_EQ(thread->GetParameter(), static_cast<std::uint64_t>(-3));

    // Past the end of the buffer the pointer stops at its length.
    ASSERT_TRUE(process.StartThread(u"main.spt", u""));
    process.RunTurn([](ProbeProcess& p) {
        // The numbers below hold for the new thread only, which is still on its 29-byte start
        // buffer.
        if (p.GetCurrentThread()->GetNumber() != 2)
            return;
        p.GetCurrentContext().Jump(5, false);
        // The distance is unsigned and leads forward: 5 + FFFFFFF0 is FFFFFFF5, far past the end,
        // so the pointer stops at 29.
        p.JumpCode(0xFFFFFFF0u, true);
        EXPECT_EQ(p.GetCurrentContext().GetInstructionPointer(), 29u);
    });
}

TEST_F(ThreadControl, CallWithinTheScriptPushesTheReturnRecord) {
    StartMain();
    process.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        // Kept to show after the return that the code buffer is still the same one.
        const unsigned char* code = c.GetCodeBuffer().GetPointer();
        c.Jump(10, false);
        c.SetLineNumber(7);
        // Each register gets a different value, so a swapped or missing one shows up in the
        // record.
        c.Integer(SCRIPT_REG_RHP) = 0x1122334455667788;
        c.Integer(SCRIPT_REG_ROP) = -2;
        c.Integer(SCRIPT_REG_RSI) = 3;
        c.Integer(SCRIPT_REG_RDI) = 4;
        c.Integer(SCRIPT_REG_RAI) = 5;
        c.Integer(SCRIPT_REG_RAP) = 6;
        EXPECT_EQ(p.CallCode(30, false), 1u);
        EXPECT_EQ(c.GetInstructionPointer(), 30u);
        // The record is the one value pushed, and the base pointer moves up to it, so the callee
        // starts with an empty frame.
        EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 1);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), 1);

        Bytes expected;
        // The first word is the byte length of the script name with its terminator, 2 * 8 + 2 =
        // 18. The whole record is 16 bytes of words, 48 of registers, 8 for position and line, and
        // 18 of name, 90 in all.
        AppendU32(expected, 18);
        AppendU32(expected, 0);
        AppendU32(expected, 0);
        AppendU32(expected, 0);
        // After a leading 0 come the values set for RHP, ROP, RSI, RDI and RAI, where ~1 is the
        // bit pattern of -2. The 6 in RAP is not recorded, which is why a return cannot restore
        // it.
        for (std::uint64_t v : {0ull, 0x1122334455667788ull, ~1ull, 3ull, 4ull, 5ull})
            AppendU64(expected, v);
        // The position to return to and the line number, both as they were at the call.
        AppendU32(expected, 10);
        AppendU32(expected, 7);
        AppendText(expected, u"main.spt");
        const smart_ptr<variable> record = p.GetCurrentStack().GetValue(0);
        ASSERT_EQ(record->GetType(), VariableType_Bytes);
        std::uint32_t length = 0;
        const unsigned char* bytes = record->GetBytes(&length);
        EXPECT_EQ(Bytes(bytes, bytes + length), expected);

        // The callee changes registers; the return puts them back.
        c.Integer(SCRIPT_REG_RHP) = 99;
        c.Integer(SCRIPT_REG_RAP) = 77;
        c.SetLineNumber(50);
        c.Jump(36, false);
        // The answer 0 means that the turn may go on after the return.
        EXPECT_EQ(p.ReturnScript(), 0u);
        EXPECT_EQ(c.GetInstructionPointer(), 10u);
        EXPECT_EQ(c.GetReadMark(), 10u);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), 0);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RHP), 0x1122334455667788);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RAP), 77); // rap keeps what the callee left
        EXPECT_EQ(c.GetLineNumber(), 7u);
        EXPECT_EQ(c.GetCodeBuffer().GetPointer(), code); // not reloaded
    });
}

TEST_F(ThreadControl, CallsAndReturnsWithinTheScriptReportTheStretchesRead) {
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    process.SetReadHistory(history);
    StartMain();
    process.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        c.Jump(10, false); // as if the caller ran up to 10
        // The call reports 0 to 10 and moves the mark to 30; without the move, the next report
        // would start from the wrong place.
        EXPECT_EQ(p.CallCode(30, false), 1u);
        EXPECT_EQ(c.GetReadMark(), 30u);
        c.Jump(36, false); // and the callee from 30 up to 36
        EXPECT_EQ(p.ReturnScript(), 0u);
        EXPECT_EQ(c.GetInstructionPointer(), 10u);
        EXPECT_EQ(c.GetReadMark(), 10u);
        c.Jump(12, false);
        p.EndThread(0);
    });
    // These are edges of the reported stretches 0 to 10, 30 to 36 and 10 to 12, each without its
    // end. Of the offsets below, 12 and 29 bound the gap that was jumped over and 36 is where the
    // callee stopped.
    for (std::uint32_t at : {0u, 9u, 10u, 11u, 30u, 35u})
        EXPECT_TRUE(history->IsPassed(u"main.spt", at)) << at;
    for (std::uint32_t at : {12u, 29u, 36u})
        EXPECT_FALSE(history->IsPassed(u"main.spt", at)) << at;
}

TEST_F(ThreadControl, CallIntoAnotherScriptReturnsByReloadingTheCaller) {
    StartMain();
    process.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        c.Jump(20, false);
        // The null stands for no return label, so the caller goes on at offset 20; the last
        // argument is the stop flag that ReturnScript answers with.
        EXPECT_EQ(p.CallScript(u"sub\\sub.spt", u"entry", nullptr, 1), 1u);
        EXPECT_EQ(c.GetScriptName(), u"sub\\sub.spt");
        EXPECT_EQ(c.GetInstructionPointer(), 8u);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 1);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RBP), 1);
        EXPECT_EQ(p.GetLibrary().GetCurrentFolder(), u"sub\\");
        const ScriptValueSlot* slot = p.GetCurrentStack().GetSlot(0);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->name, u"CallScript From:main.spt");
        // The slot carries this name, yet a search by name does not find it, so the record is not
        // taken for a named value.
        EXPECT_EQ(p.GetCurrentStack().FindByName(u"CallScript From:main.spt", true), -1);

        // A stop flag of 1 makes the return end the turn.
        EXPECT_EQ(p.ReturnScript(), 1u);
        // The thread holds the code of sub.spt at this point, so the caller's script has to be
        // loaded again by the name in the record.
        EXPECT_EQ(c.GetScriptName(), u"main.spt");
        EXPECT_EQ(c.GetInstructionPointer(), 20u);
        EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
    });
}

TEST_F(ThreadControl, ReturnLabelsChooseWhereTheCallerGoesOn) {
    StartMain();
    // CallScript takes the return label by pointer, so it needs a string that lives through the
    // call.
    const std::u16string back = u"back";
    process.RunTurn([&](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        c.Jump(3, false);
        // Into another file and back to a label of the caller's file.
        p.CallScript(u"sub\\sub.spt", u"", &back, 0);
        EXPECT_EQ(c.GetInstructionPointer(), 0u);
        EXPECT_EQ(p.ReturnScript(), 0u);
        EXPECT_EQ(c.GetScriptName(), u"main.spt");
        // The return label wins over the recorded position, which was 3.
        EXPECT_EQ(c.GetInstructionPointer(), 40u);

        // Within the same file: the label is found in the current code.
        c.Jump(3, false);
        p.CallScript(u"main.spt", u"start", &back, 0);
        // Taken after the call, so the comparison below covers the return alone and says nothing
        // about whether the call loaded the file again.
        const unsigned char* code = c.GetCodeBuffer().GetPointer();
        EXPECT_EQ(c.GetInstructionPointer(), 16u);
        EXPECT_EQ(p.ReturnScript(), 0u);
        EXPECT_EQ(c.GetInstructionPointer(), 40u);
        EXPECT_EQ(c.GetCodeBuffer().GetPointer(), code);
    });
}

TEST_F(ThreadControl, ReturnToALabelTheCallerLacksIsAnError) {
    StartMain();
    const std::u16string missing = u"gone";
    CException e = ExpectError([&](ProbeProcess& p) {
        // The call succeeds although the label is missing: the return label is looked up only by
        // ReturnScript, which is also named in the message.
        p.CallScript(u"main.spt", u"", &missing, 0);
        p.ReturnScript();
    });
    EXPECT_EQ(e.GetCode(), 0x8EFF0121u);
    EXPECT_EQ(std::u16string(e.GetMessage()),
              u"ReturnScript: Error! ジャンプラベル[gone]がスクリプト中に見つかりません。");
}

TEST_F(ThreadControl, BrokenReturnRecordsAreRuntimeErrors) {
    StartMain();
    const auto bytesValue = [](Bytes bytes) {
        smart_ptr<unsigned char> buffer;
        buffer.Allocate(static_cast<std::int64_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), buffer.GetPointer());
        return CreateValue(buffer);
    };
    Bytes consistent;
    AppendU32(consistent, 4);
    AppendU32(consistent, 0);
    // The fixed part takes 72 bytes: 16 of lengths and flags, 48 of registers and 8 for position
    // and line. The text adds the 4 bytes given in the first word, so a consistent record has 76.
    consistent.resize(72, 0);
    AppendText(consistent, u"x");
    Bytes longer = consistent;
    longer.push_back(0);
    Bytes overflowing = consistent;
    // The second length becomes FFFFFFFC, and adding the first one, 4, gives 0 in 32 bits.
    overflowing[4] = 0xFC; // N + M wraps in 32 bits
    overflowing[5] = overflowing[6] = overflowing[7] = 0xFF;
    // In order: nothing on the stack, a value that is not bytes, a record one byte short of the
    // fixed part, one byte more than the lengths add up to, and lengths that overflow.
    const std::vector<smart_ptr<variable>> records = {
        smart_ptr<variable>(), IntValue(1), bytesValue(Bytes(71, 0)), bytesValue(longer), bytesValue(overflowing),
    };
    for (const auto& record : records) {
        CException e = ExpectError([&](ProbeProcess& p) {
            // The empty holder stands for a stack with no record, so nothing is pushed for it.
            if (!record.IsEmpty())
                p.PushValue(record);
            p.ReturnScript();
        });
        EXPECT_EQ(e.GetCode(), 0x8EFF0122u);
        EXPECT_EQ(std::u16string(e.GetMessage()),
                  u"ReturnScript: Error! スクリプト呼び出し情報が不正な状態です。スクリプトの復帰処理ができません。");
        // The same thread serves all the cases, so the next one must start from an empty stack
        // whatever the failed return left.
        Context().Integer(SCRIPT_REG_RSP) = 0;
    }
}

// A return goes on in the script in hand only when the record names it,
// up to the record's first NUL; any other name is loaded (here: missing).
TEST_F(ThreadControl, AReturnStaysInTheScriptOnlyForTheNameItRecords) {
    struct Case {
        std::u16string context;
        std::u16string record; // may hold NULs of its own
        // True when the return goes on in the code in hand; false when the recorded name has to be
        // loaded.
        bool stays;
    };
    // Made by count, because a string built from a literal would end at the NUL and be empty.
    const std::u16string nul(1, u'\0');
    // The refused names differ by one unit at the start, inside or at the end, or in length. In
    // the last two cases the script's own name contains a NUL: the record is read as ma, which is
    // not the whole four-unit name.
    const Case cases[] = {
        {u"main.spt", u"main.spt", true},
        {u"main.spt", u"main.spt" + nul + u"junk", true},
        {u"main.spt", u"main.sp", false},
        {u"main.spt", u"main.sptx", false},
        {u"main.spt", u"xain.spt", false},
        {u"main.spt", u"main.spx", false},
        {u"main.spt", u"", false},
        {u"sub\\sub.spt", u"sub\\sub.spt", true},
        {u"sub\\sub.spt", u"sub\\sub.spx", false},
        {u"sub\\sub.spt", u"sub\\sux.spt", false},
        {u"sub\\sub.spt", u"sub\\sub.sp", false},
        {u"ma" + nul + u"n", u"ma", false},
        {u"ma" + nul + u"n", u"ma" + nul + u"n", false},
    };
    StartMain();
    for (const Case& test : cases) {
        Bytes record;
        // The length covers NULs inside the text: main.spt, a NUL and junk are 13 units, which
        // makes 28 bytes.
        AppendU32(record, static_cast<std::uint32_t>(2 * test.record.size() + 2));
        AppendU32(record, 0);
        // Leaves the remaining words and the six registers at zero, so that the return position
        // follows at byte 64.
        record.resize(64, 0);
        AppendU32(record, 5);
        AppendU32(record, 0);
        AppendText(record, test.record);
        smart_ptr<unsigned char> buffer;
        buffer.Allocate(static_cast<std::int64_t>(record.size()));
        std::copy(record.begin(), record.end(), buffer.GetPointer());
        bool threw = false;
        process.RunTurn([&](ProbeProcess& p) {
            register_script& c = p.GetCurrentContext();
            const smart_ptr<unsigned char> code = c.GetCodeBuffer();
            // Keeps the code and changes only the name it goes by, so the name alone decides the
            // outcome.
            c.SetCode(test.context, code);
            // Position 20 differs from the recorded 5, so arriving at 5 proves that the return
            // moved the pointer.
            c.Jump(20, false);
            p.PushValue(CreateValue(buffer));
            try {
                p.ReturnScript();
            } catch (const CException& e) {
                threw = true;
                // None of the names that do not match exists among the files, so an attempt to
                // load one shows up as this load error.
                EXPECT_EQ(e.GetCode(), 0x8EFF0103u);
            }
            if (!threw) {
                EXPECT_EQ(c.GetInstructionPointer(), 5u);
                EXPECT_EQ(c.GetScriptName(), test.context);
            }
            // The thread is used again for the next case, which must find an empty stack.
            c.Integer(SCRIPT_REG_RSP) = 0;
        });
        EXPECT_EQ(!threw, test.stays) << std::string(test.record.begin(), test.record.end());
    }
}

TEST_F(ThreadControl, CallIntoAMissingFileRaisesTheLoadError) {
    StartMain();
    CException e = ExpectError([](ProbeProcess& p) { p.CallScript(u"none.spt", u"", nullptr, 0); });
    // The call fails with the load's own error, whose message names LoadScript and not CallScript.
    EXPECT_EQ(e.GetCode(), 0x8EFF0103u);
    EXPECT_EQ(std::u16string(e.GetMessage()),
              u"LoadScript: Error! スクリプト[none.spt]のロード時にエラーが発生しました。");
}

TEST_F(ThreadControl, SavedProcessRestoresThreadsInMidCall) {
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    process.SetReadHistory(history);
    StartMain();
    ASSERT_TRUE(process.StartThread(u"main.spt", u"start"));
    process.RunTurn([](ProbeProcess& p) {
        // Both threads are running and get this function; thread 1 has already left its start
        // buffer, so only thread 2 may carry out the instruction.
        if (p.GetCurrentThread()->GetNumber() == 2)
            RunStartInstruction(p);
    });
    process.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        if (p.GetCurrentThread()->GetNumber() == 1) {
            c.Jump(20, false);
            c.SetLineNumber(4);
            // This value lies under the call record and must still be there after restoring and
            // returning.
            p.PushValue(IntValue(123));
            p.CallScript(u"sub\\sub.spt", u"entry", nullptr, 0);
            c.Jump(12, false);
        } else {
            c.Jump(24, false);
            // Thread 2 calls within its own script, so the save holds one call of each kind:
            // thread 1 stands at 12 in sub.spt, thread 2 at 52 in main.spt.
            p.CallCode(50, false);
            c.Jump(52, false);
        }
    });
    process.GetClock().SetElapsed(777);

    CMemoryArchive archive;
    process.Save(archive);
    // Every thread's stretch so far was reported on saving.
    EXPECT_TRUE(history->IsPassed(u"sub\\sub.spt", 8));
    // Thread 1 had read 8 to 12 in sub.spt and thread 2 had read 50 to 52 here. No jump or return
    // had closed these stretches, so saving has to report them.
    EXPECT_TRUE(history->IsPassed(u"main.spt", 51));
    archive.SetMode(0);

    ProbeProcess restored;
    files.Attach(restored);
    // Forgets the opens made so far, so the count below covers the load alone.
    files.opened.clear();
    restored.Load(archive);
    // The restored clock goes on running, so only a lower limit can be checked.
    EXPECT_GE(restored.GetClock().GetElapsed(), 777u);
    // Named scripts are reloaded from their files, not from the save.
    EXPECT_EQ(std::count(files.opened.begin(), files.opened.end(), u"sub\\sub.spt"), 1);
    // The event thread and the two script threads.
    ASSERT_EQ(restored.GetThreadTable().GetThreadCount(), 3u);
    for (std::int32_t number : {1, 2}) {
        register_script& was = Context(number);
        register_script& now = restored.GetThreadTable().FindThread(number)->GetContext();
        EXPECT_EQ(now.GetScriptName(), was.GetScriptName());
        EXPECT_EQ(now.GetInstructionPointer(), was.GetInstructionPointer());
        EXPECT_EQ(now.Integer(SCRIPT_REG_RSP), was.Integer(SCRIPT_REG_RSP));
        EXPECT_EQ(now.Integer(SCRIPT_REG_RBP), was.Integer(SCRIPT_REG_RBP));
        // Equal bytes at the pointer show that the reloaded code is that of the right script.
        EXPECT_EQ(*now.GetCode(static_cast<std::int32_t>(now.GetInstructionPointer())),
                  *was.GetCode(static_cast<std::int32_t>(was.GetInstructionPointer())));
        EXPECT_EQ(restored.GetThreadTable().FindThread(number)->GetState(), THREAD_RUNNING);
    }

    // Both threads return where they were called from.
    restored.RunTurn([](ProbeProcess& p) {
        register_script& c = p.GetCurrentContext();
        // Thread 1 needs main.spt loaded for this return while thread 2 stays in its code; both
        // answer 0, as neither call set a stop flag.
        EXPECT_EQ(p.ReturnScript(), 0u);
        EXPECT_EQ(c.GetScriptName(), u"main.spt");
        if (p.GetCurrentThread()->GetNumber() == 1) {
            EXPECT_EQ(c.GetInstructionPointer(), 20u);
            EXPECT_EQ(c.GetLineNumber(), 4u);
            std::int64_t value = 0;
            p.PopInt64(value);
            EXPECT_EQ(value, 123);
        } else {
            EXPECT_EQ(c.GetInstructionPointer(), 24u);
        }
        // Thread 1 reaches 0 only after popping its 123; for thread 2 the return alone empties the
        // stack.
        EXPECT_EQ(c.Integer(SCRIPT_REG_RSP), 0);
    });
}

TEST_F(ThreadControl, RestoringAThreadWhoseScriptIsGoneIsARuntimeError) {
    StartMain();
    CMemoryArchive archive;
    process.Save(archive);
    archive.SetMode(0);
    // Removed after saving, so the save itself is complete and only the reload can fail.
    files.files.erase(u"main.spt");
    ProbeProcess restored;
    files.Attach(restored);
    try {
        restored.Load(archive);
        ADD_FAILURE();
    } catch (const CException& e) {
        // The code is the same as for a failed LoadScript; only the message tells that it arose
        // while restoring.
        EXPECT_EQ(e.GetCode(), 0x8EFF0103u);
        EXPECT_EQ(std::u16string(e.GetMessage()),
                  u"DeSerialize: Error! スクリプト[main.spt]のロード時にエラーが発生しました。");
    }
}

TEST(ScriptProcessRun, FirstTurnOfTheInterpreterEntersTheFile) {
    MemoryScriptFiles files;
    // Code offset 0 is OP_END: the script ends at once.
    files.AddScript(u"main.spt", 1, {});
    // The plain process is used here, so the real interpreter carries out the start instruction.
    CScriptProcess process;
    files.Attach(process);
    smart_ptr<CScriptHistory> history(new CScriptHistory());
    process.SetReadHistory(history);
    ASSERT_TRUE(process.StartThread(u"main.spt", u""));
    // One Update is enough to load the file, enter it and run its end instruction.
    EXPECT_EQ(process.Update(), 1);
    CScriptThread* thread = process.GetThreadTable().FindThread(1);
    EXPECT_EQ(thread->GetContext().GetScriptName(), u"main.spt");
    EXPECT_EQ(thread->GetState(), THREAD_ENDED);
    EXPECT_EQ(thread->GetParameter(), 0u);
    // The end instruction itself counts as read, although the script stops on it.
    EXPECT_TRUE(history->IsPassed(u"main.spt", 0));
}

TEST_F(ThreadControl, EventProcNameNeverReachesTheFiles) {
    files.AddScript(u"*EventProc", 16, {});
    IScriptEventQueue& queue = process.GetEventQueue();
    // A handler has to be registered before the post, or nothing would be queued, and an event has
    // to be queued before a handler can be selected.
    ASSERT_TRUE(queue.RegisterHandler(u"main.spt", u"start", 0, smart_ptr<variable>()));
    ASSERT_TRUE(queue.PostEventCode(1, u"e", 0));
    ASSERT_TRUE(queue.SelectNextHandler());
    smart_ptr<unsigned char> expected;
    ASSERT_TRUE(queue.GetHandlerCode(expected));

    smart_ptr<unsigned char> code;
    // Starts out set, so finding null afterwards proves that the load cleared it.
    ScriptTextDecoder decoder = &DecodeUtf8Text;
    EXPECT_EQ(process.GetLibrary().LoadFile(u"*EventProc", code, &decoder, 0x80000000u), 0u);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_EQ(BufferBytes(code), BufferBytes(expected));
    // A file of this very name exists in memory, so a lookup there would have succeeded and left
    // an entry.
    EXPECT_TRUE(files.opened.empty());
    // Any other name is the library's to load.
    EXPECT_EQ(process.GetLibrary().LoadFile(u"main.spt", code, &decoder, 0x80000000u), 0u);
    // The ordinary name does leave an entry, which shows that the empty list above means
    // something.
    EXPECT_EQ(files.opened.size(), 1u);
}

} // namespace
