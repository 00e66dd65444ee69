/*
 * Runs short assembly scripts through the script interpreter and checks the registers, flags,
 * thread state and trace lines they leave behind. RunMain hands back a process whose script has
 * already finished, RunMainError gives the error number of one that fails, and StartMain leaves
 * the script waiting, so a test can add scripts or handlers before it steps with Update or
 * RunToEnd. The table tests close each snippet with Program and find its trace line through
 * TagOfLastOp. Every table case gets a process of its own, so a register the snippet doesn't set
 * reads as zero, and several cases rely on that.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "tests/script/vm/interp/vm_harness.h"

namespace {

using vm_test::AsmProcess;
using vm_test::LastTagged;
using vm_test::Narrow;
using vm_test::RunMain;
using vm_test::RunMainError;
using vm_test::StartMain;

// The whole output is compared, so an extra or missing line fails too. The first line comes from
// the start buffer, which jumps to main.spt before the script's own code runs. OP_END reports a
// return value of 0 although ir1 holds 6: it does not pass ir1 on, as OP_RETURN does in the call
// test below.
TEST(Interpreter, RunsFromTheStartBufferToTheEnd) {
    auto p = RunMain("OP_MOV_SRCVAR ir1, 5\n"
                     "OP_CALC_INC ir1\n"
                     "OP_END\n");
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 6);
    const std::vector<std::u16string> expected = {
        u"(main.spt)[0] > OP_JUMP_FILE: Jump to file [main.spt](no label).",
        u"(main.spt)[0] > OP_MOV_SRCVAR: 5 to ir1.",
        u"(main.spt)[0] > OP_CALC_INC: Increment ir1.",
        u"(main.spt)[0] > OP_END: end script. return value is 0.",
    };
    EXPECT_EQ(p->output->lines, expected);
}

// A line is written when the process's level is at least the line's own. Level 2 lets the debug
// message through but not the move or the end, and level 5 lets the end through but not OP_NOP or
// the opening jump.
TEST(Interpreter, TraceLevelGatesTheLines) {
    // At the default level only the script's debug message is written.
    auto p = RunMain("OP_MOV_SRCVAR sr8, \"hello\"\n"
                     "OPDEBUG_DEBUGMSG\n"
                     "OP_END\n",
                     2);
    const std::vector<std::u16string> expected = {u"(main.spt)[0] > OPDEBUG_DEBUGMSG: hello"};
    EXPECT_EQ(p->output->lines, expected);
    // Level 5 adds the end of the script, not the instructions.
    auto q = RunMain("OP_NOP\nOP_END\n", 5);
    const std::vector<std::u16string> notice = {u"(main.spt)[0] > OP_END: end script. return value is 0."};
    EXPECT_EQ(q->output->lines, notice);
}

// One integer case: run the snippet, then compare ir1 and, if given, the trace text.
struct IntCase {
    // Has neither OP_END nor a trailing newline. Program adds both, and a trailing newline here
    // would make TagOfLastOp return an empty tag.
    const char* program;
    std::int64_t ir1;
    const char16_t* trace; // of the last instruction, or null
};

// Closes the snippet with OP_END, because running off the end of the code is an error and does not
// end the thread.
std::string Program(const char* body) {
    return std::string(body) + "\nOP_END\n";
}

// Takes the text between the last newline and the next space, so "OP_MOV_SRCVAR ir1,
// 12\nOP_CALC_NOT ir1" gives "OP_CALC_NOT". Pass the snippet itself, not the result of Program,
// whose last instruction is OP_END.
std::u16string TagOfLastOp(const char* program) {
    std::string text(program);
    std::size_t start = text.rfind('\n');
    // A one-line snippet has no newline and starts at 0. The case must be split off, since npos +
    // 1 is meant for no one to rely on here.
    start = start == std::string::npos ? 0 : start + 1;
    const std::size_t end = text.find(' ', start);
    std::u16string tag;
    // An operation without operands leaves end at npos, so the size check is what stops the loop.
    // The cast suffices because mnemonics are plain ASCII.
    for (std::size_t i = start; i < text.size() && i < end; ++i)
        tag += static_cast<char16_t>(text[i]);
    return tag;
}

TEST(Arithmetic, IntegerBanks) {
    // Results wrap to 64 bits: 0x100000000 * 0x100000001 is 2^64 + 2^32, of which 2^32 stays.
    // Division truncates toward zero and modulo takes the dividend's sign, so -7 and 2 give -3 and
    // -1. The lowest value divided by -1 has no 64-bit result; the machine must give the lowest
    // value back, with remainder 0. Shift counts use their low six bits: 64 acts as 0, 65 as 1,
    // and -1 as 63, which moves 1 into the sign bit.
    const IntCase cases[] = {
        {"OP_MOV_SRCVAR ir1, 0x7FFFFFFFFFFFFFFF\nOP_MOV_SRCVAR ir2, 1\nOP_CALC_ADD ir1, ir2",
         std::numeric_limits<std::int64_t>::min(), u"add ir1 and ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 3\nOP_MOV_SRCVAR ir2, 10\nOP_CALC_SUB ir1, ir2", -7, u"subtract ir2 from ir1 to ir1."},
        {"OP_MOV_SRCVAR ir1, 0x100000000\nOP_MOV_SRCVAR ir2, 0x100000001\nOP_CALC_MUL ir1, ir2", 0x100000000,
         u"multiply ir1 by ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, -7\nOP_MOV_SRCVAR ir2, 2\nOP_CALC_DIV ir1, ir2", -3, u"divide ir1 by ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, -7\nOP_MOV_SRCVAR ir2, 2\nOP_CALC_MOD ir1, ir2", -1, u"ir1 modulo ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 7\nOP_MOV_SRCVAR ir2, -2\nOP_CALC_MOD ir1, ir2", 1, nullptr},
        // A zero divisor leaves the registers alone; the line is still written.
        {"OP_MOV_SRCVAR ir1, 9\nOP_CALC_DIV ir1, ir2", 9, u"divide ir1 by ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 9\nOP_CALC_MOD ir1, ir2", 9, u"ir1 modulo ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, -0x8000000000000000\nOP_MOV_SRCVAR ir2, -1\nOP_CALC_DIV ir1, ir2",
         std::numeric_limits<std::int64_t>::min(), nullptr},
        {"OP_MOV_SRCVAR ir1, -0x8000000000000000\nOP_MOV_SRCVAR ir2, -1\nOP_CALC_MOD ir1, ir2", 0, nullptr},
        {"OP_MOV_SRCVAR ir1, -0x8000000000000000\nOP_CALC_NEG ir1", std::numeric_limits<std::int64_t>::min(),
         u"Negate ir1."},
        {"OP_MOV_SRCVAR ir1, 0x7FFFFFFFFFFFFFFF\nOP_CALC_INC ir1", std::numeric_limits<std::int64_t>::min(),
         u"Increment ir1."},
        {"OP_MOV_SRCVAR ir1, -0x8000000000000000\nOP_CALC_DEC ir1", std::numeric_limits<std::int64_t>::max(),
         u"Decrement ir1."},
        {"OP_MOV_SRCVAR ir1, 12\nOP_MOV_SRCVAR ir2, 10\nOP_CALC_AND ir1, ir2", 8, u"ir1 and ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 12\nOP_MOV_SRCVAR ir2, 10\nOP_CALC_OR ir1, ir2", 14, u"ir1 or ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 12\nOP_CALC_NOT ir1", -13, u"not ir1."},
        {"OP_MOV_SRCVAR ir1, 12\nOP_MOV_SRCVAR ir2, 10\nOP_CALC_XOR ir1, ir2", 6, u"ir1 exclusive or ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 12\nOP_CALC_XOR ir1, ir1", 0, u"clear ir1."},
        {"OP_MOV_SRCVAR ir1, -1\nOP_MOV_SRCVAR ir2, 60\nOP_CALC_SHR ir1, ir2", 15,
         u"Logical shift right ir1 count ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, -16\nOP_MOV_SRCVAR ir2, 2\nOP_CALC_SAR ir1, ir2", -4,
         u"Shift right ir1 count ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 3\nOP_MOV_SRCVAR ir2, 64\nOP_CALC_SHL ir1, ir2", 3,
         u"Logical shift left ir1 count ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 3\nOP_MOV_SRCVAR ir2, 65\nOP_CALC_SHL ir1, ir2", 6, nullptr},
        {"OP_MOV_SRCVAR ir1, 3\nOP_MOV_SRCVAR ir2, 66\nOP_CALC_SAL ir1, ir2", 12, u"Shift left ir1 count ir2 to ir1."},
        {"OP_MOV_SRCVAR ir1, 1\nOP_MOV_SRCVAR ir2, -1\nOP_CALC_SHL ir1, ir2", std::numeric_limits<std::int64_t>::min(),
         nullptr},
        // The system bank computes the same way.
        {"OP_MOV_SRCVAR rsi, 40\nOP_MOV_SRCVAR rdi, 2\nOP_CALC_ADD rsi, rdi\nOP_MOV_REGFROMSYS rsi, ir1", 42, nullptr},
    };
    for (const IntCase& c : cases) {
        auto p = RunMain(Program(c.program));
        EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), c.ir1) << c.program;
        // Null means that only the register is checked, not that no line was written.
        if (c.trace != nullptr) {
            EXPECT_EQ(LastTagged(*p, TagOfLastOp(c.program)), c.trace) << c.program;
        }
    }
}

// One float case. There is no trace column; the wording for floats is checked once, after the
// loop.
struct FloatCase {
    const char* program;
    double fr1;
};

// Float(0) is fr1: the float and string accessors count from zero, while Integer takes a register
// number such as SCRIPT_REG_IR1.
TEST(Arithmetic, FloatBank) {
    const double inf = std::numeric_limits<double>::infinity();
    // The values are exact in binary, so plain equality is enough. Unlike the integer bank,
    // division by an unset fr2 goes ahead and gives an infinity with the dividend's sign. Modulo
    // also keeps that sign: -7.5 is -3 * 2 - 1.5. XOR clears a register only when both operands
    // are the same one; fr1 with fr2 leaves 2.5 in place.
    const FloatCase cases[] = {
        {"OP_MOV_SRCVAR fr1, 1.5\nOP_MOV_SRCVAR fr2, 2.25\nOP_CALC_ADD fr1, fr2", 3.75},
        {"OP_MOV_SRCVAR fr1, 1.5\nOP_MOV_SRCVAR fr2, 2.25\nOP_CALC_SUB fr1, fr2", -0.75},
        {"OP_MOV_SRCVAR fr1, 1.5\nOP_MOV_SRCVAR fr2, -2\nOP_CALC_MUL fr1, fr2", -3.0},
        {"OP_MOV_SRCVAR fr1, 1\nOP_CALC_DIV fr1, fr2", inf},
        {"OP_MOV_SRCVAR fr1, -1\nOP_CALC_DIV fr1, fr2", -inf},
        {"OP_MOV_SRCVAR fr1, -7.5\nOP_MOV_SRCVAR fr2, 2\nOP_CALC_MOD fr1, fr2", -1.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_CALC_INC fr1", 3.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_CALC_DEC fr1", 1.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_CALC_NEG fr1", -2.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_CALC_XOR fr1, fr1", 0.0},
        // Operations without meaning for floats change nothing.
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_MOV_SRCVAR fr2, 1\nOP_CALC_AND fr1, fr2", 2.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_MOV_SRCVAR fr2, 1\nOP_CALC_XOR fr1, fr2", 2.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_MOV_SRCVAR fr2, 1\nOP_CALC_SHL fr1, fr2", 2.5},
        {"OP_MOV_SRCVAR fr1, 2.5\nOP_CALC_NOT fr1", 2.5},
    };
    for (const FloatCase& c : cases) {
        auto p = RunMain(Program(c.program));
        EXPECT_EQ(p->Context().Float(0), c.fr1) << c.program;
    }
    // Zero divided by zero gives NaN, which equals nothing, itself included, so it can't go in the
    // table.
    auto nan = RunMain(Program("OP_CALC_DIV fr1, fr2"));
    EXPECT_TRUE(std::isnan(nan->Context().Float(0)));
    // Negating zero must give -0.0. Since -0.0 == 0.0, the table's equality check could not tell
    // them apart, hence the look at the sign bit.
    auto negZero = RunMain(Program("OP_CALC_NEG fr1"));
    EXPECT_TRUE(std::signbit(negZero->Context().Float(0)));
    EXPECT_EQ(LastTagged(*negZero, u"OP_CALC_NEG"), u"Negate fr1.");
}

// Only addition and XOR of a register with itself change a string. Subtraction, increment and XOR
// of two registers leave "ab" as it is, yet still write the same kind of line as for numbers.
// Adding sr1 to itself must read the source whole before it grows: "ab" becomes "abab".
TEST(Arithmetic, StringBank) {
    const struct {
        const char* program;
        const char16_t* sr1;
        const char16_t* trace;
    } cases[] = {
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_MOV_SRCVAR sr2, \"cd\"\nOP_CALC_ADD sr1, sr2", u"abcd",
         u"add sr1 and sr2 to sr1."},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_CALC_ADD sr1, sr1", u"abab", nullptr},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_MOV_SRCVAR sr2, \"cd\"\nOP_CALC_SUB sr1, sr2", u"ab",
         u"subtract sr2 from sr1 to sr1."},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_CALC_XOR sr1, sr1", u"", u"clear sr1."},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_MOV_SRCVAR sr2, \"cd\"\nOP_CALC_XOR sr1, sr2", u"ab",
         u"sr1 exclusive or sr2 to sr1."},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_CALC_INC sr1", u"ab", u"Increment sr1."},
    };
    for (const auto& c : cases) {
        auto p = RunMain(Program(c.program));
        EXPECT_EQ(p->Context().String(0), c.sr1) << c.program;
        if (c.trace != nullptr) {
            EXPECT_EQ(LastTagged(*p, TagOfLastOp(c.program)), c.trace) << c.program;
        }
    }
}

// Checks the flag left by each relation. Any comparison with NaN is false except "not equal". What
// counts as null depends on the register: -1 for rhp, where 0 is a valid value, but 0 for ir3 and
// fr3, and the empty string for sr3. NaN is not null.
TEST(Comparison, EveryRelationPerBank) {
    const struct {
        // Kept apart from the comparison so that op alone can be handed to TagOfLastOp; the two
        // are joined with a newline before the run.
        const char* setup;
        const char* op; // "OP_COMP_xx dst, src"
        std::uint32_t flag;
        const char16_t* trace;
    } cases[] = {
        {"OP_MOV_SRCVAR ir1, -1\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_LT ir1, ir2", 1, u"ir1 < ir2 ? true"},
        {"OP_MOV_SRCVAR ir1, -1\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_GT ir1, ir2", 0, u"ir1 > ir2 ? false"},
        {"OP_MOV_SRCVAR ir1, 1\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_LE ir1, ir2", 1, u"ir1 <= ir2 ? true"},
        {"OP_MOV_SRCVAR ir1, 0\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_GE ir1, ir2", 0, u"ir1 >= ir2 ? false"},
        {"OP_MOV_SRCVAR ir1, 1\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_EQ ir1, ir2", 1, u"ir1 = ir2 ? true"},
        {"OP_MOV_SRCVAR ir1, 1\nOP_MOV_SRCVAR ir2, 1", "OP_COMP_NE ir1, ir2", 0, u"ir1 != ir2 ? false"},
        {"OP_MOV_SRCVAR rsi, -1\nOP_MOV_SRCVAR rdi, 0", "OP_COMP_LT rsi, rdi", 1, nullptr},
        {"OP_MOV_SRCVAR fr1, 1.5\nOP_MOV_SRCVAR fr2, 2", "OP_COMP_LT fr1, fr2", 1, u"fr1 < fr2 ? true"},
        {"OP_MOV_SRCVAR fr1, 2\nOP_MOV_SRCVAR fr2, 2", "OP_COMP_GE fr1, fr2", 1, nullptr},
        {"OP_MOV_SRCVAR fr1, nan\nOP_MOV_SRCVAR fr2, nan", "OP_COMP_EQ fr1, fr2", 0, nullptr},
        {"OP_MOV_SRCVAR fr1, nan\nOP_MOV_SRCVAR fr2, nan", "OP_COMP_NE fr1, fr2", 1, nullptr},
        {"OP_MOV_SRCVAR fr1, nan\nOP_MOV_SRCVAR fr2, 1", "OP_COMP_LE fr1, fr2", 0, nullptr},
        {"OP_MOV_SRCVAR fr1, 1\nOP_MOV_SRCVAR fr2, nan", "OP_COMP_GT fr1, fr2", 0, nullptr},
        {"OP_MOV_SRCVAR sr1, \"abc\"\nOP_MOV_SRCVAR sr2, \"abd\"", "OP_COMP_LT sr1, sr2", 1, u"sr1 < sr2 ? true"},
        {"OP_MOV_SRCVAR sr1, \"ab\"\nOP_MOV_SRCVAR sr2, \"abc\"", "OP_COMP_LT sr1, sr2", 1, nullptr},
        {"OP_MOV_SRCVAR sr1, \"abc\"\nOP_MOV_SRCVAR sr2, \"ABC\"", "OP_COMP_LT sr1, sr2", 0, nullptr},
        {"OP_MOV_SRCVAR sr1, \"abc\"\nOP_MOV_SRCVAR sr2, \"abc\"", "OP_COMP_EQ sr1, sr2", 1, nullptr},
        // Units compare unsigned: U+FF01 orders after "a".
        {"OP_MOV_SRCVAR sr1, \"\\uFF01\"\nOP_MOV_SRCVAR sr2, \"a\"", "OP_COMP_GT sr1, sr2", 1, nullptr},
        {"OP_MOV_SRCVAR rhp, -1", "OP_COMP_NULL rhp", 1, u"rhp is null ? true"},
        {"OP_MOV_SRCVAR rhp, 0", "OP_COMP_NULL rhp", 0, nullptr},
        {"OP_MOV_SRCVAR ir3, 0", "OP_COMP_NULL ir3", 1, nullptr},
        {"OP_MOV_SRCVAR ir3, -1", "OP_COMP_NOTNULL ir3", 1, u"ir3 is not null ? true"},
        {"OP_MOV_SRCVAR fr3, 0", "OP_COMP_NULL fr3", 1, nullptr},
        {"OP_MOV_SRCVAR fr3, nan", "OP_COMP_NULL fr3", 0, nullptr},
        {"OP_MOV_SRCVAR fr3, nan", "OP_COMP_NOTNULL fr3", 1, nullptr},
        {"OP_MOV_SRCVAR sr3, \"\"", "OP_COMP_NULL sr3", 1, nullptr},
        {"OP_MOV_SRCVAR sr3, \"x\"", "OP_COMP_NULL sr3", 0, u"sr3 is null ? false"},
    };
    for (const auto& c : cases) {
        const std::string body = std::string(c.setup) + "\n" + c.op;
        // Program copies the text into a new string, so the pointer from body need only last for
        // this call.
        auto p = RunMain(Program(body.c_str()));
        EXPECT_EQ(p->Context().GetFlags(), c.flag) << body;
        if (c.trace != nullptr) {
            EXPECT_EQ(LastTagged(*p, TagOfLastOp(c.op)), c.trace) << body;
        }
    }
}

// The flag is 1 after the comparison, and both ir3 and rsi receive it. A float register can't: fr1
// keeps its 5 and the line says false, although the flag is true. OP_COMP_SETFLAGS only writes its
// line, so the flag is still 1 at the end.
TEST(Comparison, FlagIntoRegisters) {
    auto p = RunMain("OP_MOV_SRCVAR ir1, 1\n"
                     "OP_MOV_SRCVAR ir2, 2\n"
                     "OP_MOV_SRCVAR fr1, 5\n"
                     "OP_COMP_LT ir1, ir2\n"
                     "OP_COMP_GETFLAG ir3\n"
                     "OP_COMP_GETFLAGS rsi\n"
                     "OP_COMP_GETFLAG fr1\n"
                     "OP_COMP_SETFLAGS ir4, ir5\n"
                     "OP_END\n");
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 2), 1);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSI), 1);
    EXPECT_EQ(p->Context().Float(0), 5.0);
    EXPECT_EQ(p->Context().GetFlags(), 1u);
    const std::vector<std::u16string> getFlag = {u"Compare flag [true] to ir3.", u"Compare flag [false] to fr1."};
    // Tagged matches the whole name, so the OP_COMP_GETFLAGS line is not among these two.
    EXPECT_EQ(p->Tagged(u"OP_COMP_GETFLAG"), getFlag);
    EXPECT_EQ(LastTagged(*p, u"OP_COMP_GETFLAGS"), u"Get compare flag to rsi");
    EXPECT_EQ(LastTagged(*p, u"OP_COMP_SETFLAGS"), u"Set compare flag ir5 and ir4. (not implement)");
}

// The loop runs three times, with ir1 at 2, 1 and then 0, so its jump is taken twice and passed
// once. The jump to "done" must skip the move of 99, and the second jump to "done" must not be
// taken, or the script would never end.
TEST(ControlFlow, ConditionalJumpsFollowTheFlag) {
    // Counts ir1 down from 3; ir2 counts the loops.
    auto p = RunMain("  OP_MOV_SRCVAR ir1, 3\n"
                     "  OP_MOV_SRCVAR ir3, 0\n"
                     "loop:\n"
                     "  OP_CALC_INC ir2\n"
                     "  OP_CALC_DEC ir1\n"
                     "  OP_COMP_GT ir1, ir3\n"
                     "  OP_JUMP_FLAGST loop\n"
                     "  OP_COMP_EQ ir1, ir3\n"
                     "  OP_JUMP_FLAG done\n"
                     "  OP_MOV_SRCVAR ir2, 99\n"
                     "done:\n"
                     "  OP_COMP_NE ir1, ir3\n"
                     "  OP_JUMP_FLAG done\n"
                     "  OP_JUMP_CODEST 0\n"
                     "  OP_END\n");
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 0);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 3);
    // The loop's jump sits at 26 and ends at 31; the target "loop" is 20.
    const std::vector<std::u16string> relative = {u"Jump to code[0x1f + 0xfffffff5 = 0x14].",
                                                  u"Jump to code[0x1f + 0xfffffff5 = 0x14].", u"Pass jump code."};
    EXPECT_EQ(p->Tagged(u"OP_JUMP_FLAGST"), relative);
    // An absolute jump shows only its target. The instruction after the loop's jump starts at 31;
    // the comparison takes 2 bytes, the jump 5 and the move 10, which puts "done" at 48, or 0x30.
    const std::vector<std::u16string> absolute = {u"Jump to code[0x30].", u"Pass jump code."};
    EXPECT_EQ(p->Tagged(u"OP_JUMP_FLAG"), absolute);
    // Offset 0 lands on the next instruction, so this jump changes nothing: it ends at 60, or
    // 0x3c, where OP_END sits.
    EXPECT_EQ(LastTagged(*p, u"OP_JUMP_CODEST"), u"Jump to address[0x3c + 0x0 = 0x3c].");
}

TEST(ControlFlow, JumpsPastTheEndFailAtTheNextFetch) {
    std::unique_ptr<AsmProcess> p;
    // The jump takes 5 bytes and OP_END takes 1, so the code is 6 bytes long and 0x1000 lies far
    // outside it. The jump itself succeeds; the error comes when the next opcode is fetched.
    EXPECT_EQ(RunMainError("OP_JUMP_CODE 0x1000\nOP_END\n", &p), 2u);
    // The pointer stopped at the code's length (6 bytes after the file's
    // header), not the whole buffer's; the failed fetch moved it one on.
    const smart_ptr<unsigned char>& code = p->Context().GetCodeBuffer();
    // Stops the test here if the code does not start behind a header, since the length check below
    // rests on that index.
    ASSERT_GT(code.GetIndex(), 0);
    EXPECT_EQ(code.GetCount() - code.GetIndex(), 6);
    // The failed fetch was at 6, which the read mark still shows, while the instruction pointer
    // has already stepped to 7.
    EXPECT_EQ(p->Context().GetInstructionPointer(), 7u);
    EXPECT_EQ(p->Context().GetReadMark(), 6u);
    EXPECT_EQ(LastTagged(*p, u"OP_JUMP_CODE"), u"Jump to address[0x1000].");
    // Running off the end without OP_END does not end the thread.
    EXPECT_EQ(RunMainError("OP_NOP\n", &p), 2u);
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_RUNNING));
    // A relative jump to its own opcode byte loops; a break lets the test out.
    auto q = StartMain("self: OP_BREAK\nOP_JUMP_CODEST self\n");
    // Each Update runs up to the next break, so three turns give three break lines.
    for (int i = 0; i < 3; ++i)
        q->Update();
    EXPECT_EQ(q->Tagged(u"OP_BREAK").size(), 3u);
}

// A string operand is an offset into the code, and a plain number can stand in for it. It has to
// be checked before the instruction takes effect, so the old string survives a bad offset.
TEST(ControlFlow, StringOperandOutsideTheCodeFailsFirst) {
    std::unique_ptr<AsmProcess> p;
    EXPECT_EQ(RunMainError("OP_MOV_SRCVAR sr1, \"keep\"\nOP_MOV_SRCVAR sr1, 0x7FFF\nOP_END\n", &p), 2u);
    EXPECT_EQ(p->Context().String(0), u"keep");
    // A string whose terminator lies past the end is refused too.
    EXPECT_EQ(RunMainError("OP_PUSH_STR 6\nOP_END\n.byte 0x41\n", &p), 2u);
    // The stack pointer has not moved, so the push failed before it changed the stack.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSP), 0);
}

// Unknown bytes are reported and skipped, and the script goes on to set ir1.
TEST(ControlFlow, NopTryThrowAndUnknownOpcodes) {
    auto p = RunMain("OP_NOP\n"
                     "OP_TRY\n"
                     "OP_THROW\n"
                     ".byte 0x07\n"
                     ".byte 0xFF\n"
                     ".byte 0xA1, 0x10\n"
                     "OP_MOV_SRCVAR ir1, 1\n"
                     "OP_END\n",
                     8);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 1);
    EXPECT_EQ(LastTagged(*p, u"OP_NOP"), u"No operation.");
    EXPECT_EQ(LastTagged(*p, u"OP_TRY"), u"try execute.(not implement)");
    EXPECT_EQ(LastTagged(*p, u"OP_THROW"), u"throw exception.(not implement)");
    // The number in brackets is the position just after the offending byte. 0x07 sits at offset 3
    // and gives 0x4; the pair 0xA1, 0x10 sits at 5 and 6 and gives 0x7, with the second byte
    // reported, not the prefix.
    const std::vector<std::u16string> unknown = {u"0x07 is not operand code.[0x4]", u"0xff is not operand code.[0x5]",
                                                 u"0x10 is not operand code.[0x7]"};
    EXPECT_EQ(p->Tagged(u"OP_UNKNOWN"), unknown);
    // The unknown lines are level 4.
    auto q = RunMain(".byte 0x07\nOP_END\n", 4);
    EXPECT_EQ(q->Tagged(u"OP_UNKNOWN").size(), 1u);
    auto r = RunMain(".byte 0x07\nOP_END\n", 3);
    EXPECT_TRUE(r->output->lines.empty());
}

// Handlers can be installed after StartMain because nothing has run yet.
TEST(ControlFlow, InstalledFamilyHandlerTakesItsPrefix) {
    auto p = StartMain(".byte 0xA4, 0x10\nOP_MOV_SRCVAR ir1, 1\n.byte 0xA2, 0x55\nOP_MOV_SRCVAR ir1, 2\nOP_END\n");
    // The machine consumes only the prefix. The handler must fetch the operation byte itself, or
    // 0x10 would be read as the next opcode. Leaving the second argument alone lets the turn go
    // on.
    p->SetFamilyHandler(0xA4, [](CScriptProcess& process, std::int32_t*) {
        process.GetCurrentContext().FetchByte();
        process.GetCurrentContext().Integer(SCRIPT_REG_IR1 + 7) = 44;
    });
    // Writing 0 through the second argument ends the turn once the handler returns, much as a
    // break does.
    p->SetFamilyHandler(0xA2, [](CScriptProcess& process, std::int32_t* cont) {
        process.GetCurrentContext().FetchByte();
        *cont = 0;
    });
    p->Update();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 7), 44);
    // The first turn stopped at the 0xA2 handler, before the second move. RunToEnd then picks up
    // right after that handler's bytes.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 1);
    EXPECT_TRUE(p->Tagged(u"OP_UNKNOWN").empty());
    p->RunToEnd();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 2);
}

// Three turns: the first ends at the plain break with ir1 at 1; the second passes 2, ignores the
// break in system mode and ends at OP_SYSEXIT with 3; the third reaches 4 and the end.
TEST(ControlFlow, BreakAndSystemMode) {
    auto p = StartMain("OP_MOV_SRCVAR ir1, 1\n"
                       "OP_BREAK\n"
                       "OP_MOV_SRCVAR ir1, 2\n"
                       "OP_SYSENTER\n"
                       "OP_BREAK\n"
                       "OP_MOV_SRCVAR ir1, 3\n"
                       "OP_SYSEXIT\n"
                       "OP_MOV_SRCVAR ir1, 4\n"
                       "OP_END\n");
    p->Update();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 1);
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_RUNNING));
    p->Update();
    // The break in system mode goes on; the exit ends the turn.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 3);
    // System mode must be off again by the end of the turn, or later breaks would be ignored.
    EXPECT_EQ(p->GetEventQueue().IsSystemMode(), 0u);
    p->Update();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 4);
    const std::vector<std::u16string> breaks = {u"Break execute loop.", u"Can't break loop on system mode."};
    EXPECT_EQ(p->Tagged(u"OP_BREAK"), breaks);
    EXPECT_EQ(LastTagged(*p, u"OP_SYSENTER"), u"Enter to system mode.");
    EXPECT_EQ(LastTagged(*p, u"OP_SYSEXIT"), u"Exit from system mode. code[3]");
}

// Both calls reach "sub", once by absolute and once by relative address. OP_END inside a call
// returns to the caller; OP_RETURN with no call open ends the script and hands ir1 to the thread
// as its result, here 9.
TEST(ControlFlow, CallsAndReturnsWithinTheScript) {
    auto p = RunMain("  OP_MOV_SRCVAR rsi, 5\n"
                     "  OP_CALL_CODE sub\n"
                     "  OP_CALL_CODEST sub\n"
                     "  OP_MOV_SRCVAR ir2, 1\n"
                     "  OP_MOV_SRCVAR ir1, 9\n"
                     "  OP_RETURN\n"
                     "sub:\n"
                     "  OP_CALC_INC ir3\n"
                     "  OP_MOV_SRCVAR rsi, 77\n"
                     "  OP_END\n");
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p->Thread().GetParameter(), 9u);
    // Integer registers are shared between caller and callee, so ir3 counts both calls. Only rsi
    // is put back on return.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 2), 2);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 1);
    // The return restored rsi; the stack is back at its base.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSI), 5);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_RSP), 0);
    // Returning to main.spt must not load the file a second time.
    EXPECT_EQ(p->loads[u"main.spt"], 1);
    const std::vector<std::u16string> returns = {u"return to [main.spt](0).", u"return to [main.spt](0)."};
    EXPECT_EQ(p->Tagged(u"OP_END"), returns);
    EXPECT_EQ(LastTagged(*p, u"OP_RETURN"), u"end script. return value is 9.");
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_CODE"), u"Call to address[0x29].");
    // The relative call ends at 0x14, and 20 + 21 is 41, or 0x29, the same address as the absolute
    // call.
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_CODEST"), u"Call to address[0x14 + 0x15 = 0x29].");
}

// Covers file calls with names in the instruction and names in registers, where sr8 holds the file
// and sr7 the label; an empty label starts the file at offset 0. The forms with a return label
// come back to that label, not to the next instruction, so the moves of 99 and 98 into ir2 are
// skipped. The final jump leaves nothing to return to, so OP_END in sub.spt ends the thread.
TEST(ControlFlow, CallsIntoOtherFiles) {
    auto p = StartMain("  OP_CALL_FILENAME \"sub.spt\", \"entry\"\n"
                       "  OP_MOV_SRCVAR sr8, \"sub.spt\"\n"
                       "  OP_MOV_SRCVAR sr7, \"\"\n"
                       "  OP_CALL_FILENAMESTR\n"
                       "  OP_CALL_FILERETLABEL \"back\", \"sub.spt\", \"entry\"\n"
                       "  OP_MOV_SRCVAR ir2, 99\n"
                       "back:\n"
                       "  OP_MOV_SRCVAR ir4, 12\n"
                       "  OP_MOV_SRCVAR sr7, \"entry\"\n"
                       "  OP_CALL_FILERETLABELSTR \"last\"\n"
                       "  OP_MOV_SRCVAR ir2, 98\n"
                       "last:\n"
                       "  OP_JUMP_FILE \"sub.spt\", \"tail\"\n");
    // Added before the first turn, as the script's first instruction already calls into this file.
    p->AddScript(u"sub.spt", "  OP_CALC_INC ir1\n"
                             "  OP_RETURN\n"
                             "entry:\n"
                             "  OP_CALC_INC ir3\n"
                             "  OP_RETURN\n"
                             "tail:\n"
                             "  OP_MOV_SRCVAR ir5, 1\n"
                             "  OP_END\n");
    p->RunToEnd();
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 1);     // the label-less call ran from offset 0
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 2), 3); // three calls at "entry"
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 0); // both return labels were taken
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 3), 12);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 4), 1);
    // The jump replaced the running script, and no return brought main.spt back.
    EXPECT_EQ(p->Context().GetScriptName(), u"sub.spt");
    const std::vector<std::u16string> calls = {u"Call to file [sub.spt](entry)."};
    EXPECT_EQ(p->Tagged(u"OP_CALL_FILENAME"), calls);
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_FILENAMESTR"), u"Call to file [sub.spt](no label).");
    EXPECT_EQ(LastTagged(*p, u"OP_JUMP_FILE"), u"Jump to file [sub.spt](tail).");
}

// The object number is cut to its low 32 bits: 0x100000007 reaches the callee's rop as 7. The
// callee then overwrites sr7, but the line must still name "method", the value at the time of the
// call.
TEST(ControlFlow, CallObjectSetsRopForTheCallee) {
    auto p = StartMain("OP_MOV_SRCVAR ir1, 0x100000007\n"
                       "OP_MOV_SRCVAR sr8, \"obj.spt\"\n"
                       "OP_MOV_SRCVAR sr7, \"method\"\n"
                       "OP_CALL_OBJECT ir1\n"
                       "OP_END\n");
    p->AddScript(u"obj.spt", "method:\n"
                             "  OP_MOV_REGFROMSYS rop, ir2\n"
                             "  OP_MOV_SRCVAR sr7, \"changed\"\n"
                             "  OP_RETURN\n");
    p->SetTraceLevel(8);
    p->RunToEnd();
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 7);
    EXPECT_EQ(LastTagged(*p, u"OP_CALL_OBJECT"), u"Call object [7] method (method)[obj.spt]");
}

// The full list shows which operations stay silent even at level 8: setting the line number or
// script name, the breakpoint and the unknown operation 0x99. The line number is cut to 32 bits,
// giving 7, and appears in brackets on every later line. Setting the script name does not alter
// the name in the prefix.
TEST(DebugFamily, MessagesLineNumbersAndBreakpoints) {
    auto p = RunMain("OP_MOV_SRCVAR sr8, \"note\"\n"
                     "OPDEBUG_SETLINENUM 0x100000007\n"
                     "OPDEBUG_SETSCRIPTNAME 0x12345678\n"
                     "OPDEBUG_BRAKEPOINT\n"
                     ".byte 0xA0, 0x99\n"
                     "OPDEBUG_DEBUGMSG\n"
                     "OP_NOP\n"
                     "OP_END\n",
                     8);
    EXPECT_EQ(p->Context().GetLineNumber(), 7u);
    const std::vector<std::u16string> expected = {
        u"(main.spt)[0] > OP_JUMP_FILE: Jump to file [main.spt](no label).",
        u"(main.spt)[0] > OP_MOV_SRCVAR: \"note\" to sr8.",
        u"(main.spt)[7] > OPDEBUG_DEBUGMSG: note",
        u"(main.spt)[7] > OP_NOP: No operation.",
        u"(main.spt)[7] > OP_END: end script. return value is 0.",
    };
    EXPECT_EQ(p->output->lines, expected);
}

// With no handler installed for text instructions, they only write their operands and the script
// goes on. ir8 is shown in hexadecimal for OPTEXT_WAITTEXT and in decimal for OPTEXT_WAITTIME, and
// sr8 is the text.
TEST(TextFallback, UntakenTextInstructionsAreTraced) {
    auto p = RunMain("OP_MOV_SRCVAR ir8, 255\n"
                     "OP_MOV_SRCVAR sr8, \"hello\"\n"
                     "OPTEXT_UPDATE\n"
                     "OPTEXT_WAITTEXT\n"
                     "OPTEXT_WAITTIME\n"
                     "OPTEXT_SETTEXT\n"
                     "OPTEXT_BEGIN\n"
                     ".byte 0xA7, 0x40\n"
                     "OP_END\n",
                     6);
    EXPECT_EQ(LastTagged(*p, u"OPTEXT_UPDATE"), u"");
    EXPECT_EQ(LastTagged(*p, u"OPTEXT_WAITTEXT"), u"[000000ff]");
    EXPECT_EQ(LastTagged(*p, u"OPTEXT_WAITTIME"), u"[255]");
    EXPECT_EQ(LastTagged(*p, u"OPTEXT_SETTEXT"), u"[hello]");
    // OPTEXT_BEGIN has a name, yet it lands here as 0x10, next to 0x40, which has none.
    const std::vector<std::u16string> unknown = {u"0x10 is not text operand code.", u"0x40 is not text operand code."};
    EXPECT_EQ(p->Tagged(u"OPTEXT_UNKNOWN"), unknown);
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
}

// The high byte of a code is the family and the low byte the operation; a high byte of zero means
// a one-byte instruction. Names can be asked for without starting a script.
TEST(OpcodeNames, ProcessNames) {
    AsmProcess p;
    const struct {
        std::uint16_t code;
        const char16_t* name;
    } cases[] = {
        {0x0007, u"OP_UNKNOWN"},         {0x00FC, u"OP_RETURN"},          {0x00FF, u"OP_UNKNOWN"},
        {0xA0FF, u"OPDEBUG_BRAKEPOINT"}, {0xA000, u"OPDEBUG_BRAKEPOINT"}, {0xA730, u"OP_UNKNOWN"},
        {0xB010, u"OP_UNKNOWN"},         {0xA715, u"OPTEXT_SETTEXT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(p.GetOpcodeName(c.code)), c.name) << std::hex << c.code;
}

// Adds names for operations the base process reports as OP_UNKNOWN, one in family 0xA7 and the
// whole of family 0xB0.
class NamingProcess : public AsmProcess {
public:
    // GetOpcodeName passes the two halves of the code, so 0xA730 arrives as 0xA7 and 0x30.
    // Returning null declines the code, and the caller then gets OP_UNKNOWN, as for 0xA1FF.
    const char16_t* GetExtendedOpcodeName(std::uint8_t family, std::uint8_t operation) override {
        if (family == 0xA7 && operation == 0x30)
            return u"OPTEXT_SCENE";
        if (family == 0xB0)
            return u"OPSCENE_X";
        return nullptr;
    }
};

TEST(OpcodeNames, DerivedProcessNamesItsFamilies) {
    NamingProcess p;
    EXPECT_EQ(std::u16string(p.GetOpcodeName(0xA730)), u"OPTEXT_SCENE");
    EXPECT_EQ(std::u16string(p.GetOpcodeName(0xB010)), u"OPSCENE_X");
    // The machine's own names are not asked for.
    EXPECT_EQ(std::u16string(p.GetOpcodeName(0xA710)), u"OPTEXT_BEGIN");
    EXPECT_EQ(std::u16string(p.GetOpcodeName(0xA1FF)), u"OP_UNKNOWN");
}

} // namespace

namespace {

// A family handler that gives the thread a new context: the next
// instruction comes from it.
TEST(ControlFlow, AHandlerThatReplacesTheContextIsFollowed) {
    auto p = StartMain(".byte 0xA2, 0x10\nOP_MOV_SRCVAR ir1, 1\nOP_END\n");
    p->SetFamilyHandler(0xA2, [](CScriptProcess& process, std::int32_t*) {
        // Read from the old context, before the swap below makes another one current.
        process.GetCurrentContext().FetchByte();
        const ScriptAsmOutput other = AssembleScript("OP_MOV_SRCVAR ir2, 42\nOP_END\n");
        smart_ptr<unsigned char> code;
        // The bytes are copied because the assembler's output is a local that ends with this
        // handler, while the new context goes on running the code.
        code.Allocate(static_cast<std::int64_t>(other.code.size()));
        for (std::size_t i = 0; i < other.code.size(); ++i)
            code.At(static_cast<std::int64_t>(i)) = other.code[i];
        smart_ptr<register_script> context(new register_script());
        context->SetCode(u"", code);
        process.GetCurrentThread()->SetContext(context);
    });
    p->RunToEnd();
    EXPECT_EQ(p->Thread().GetState(), static_cast<std::uint32_t>(THREAD_ENDED));
    // Context now gives the new context, so ir2 holds 42. Its ir1 is still 0: the move that
    // followed the prefix in the old script is not executed.
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1 + 1), 42);
    EXPECT_EQ(p->Context().Integer(SCRIPT_REG_IR1), 0);
}

} // namespace
