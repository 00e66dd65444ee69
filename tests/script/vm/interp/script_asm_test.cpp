/*
 * Pins down the byte encoding that the assembler produces and checks that the disassembler's text
 * leads back to it. Expected code is put together from small byte builders: Le for little-endian
 * numbers, Utf16 for terminated strings and Cat to join them. The tests move from single
 * instructions to labels, pooled strings and error lines, and then run code through
 * DisassembleScript and AssembleScript in turn. Offsets in the expectations are worked out by hand
 * from instruction lengths, so a changed length shifts the numbers that follow it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "tools/script_asm/script_asm.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, lowest first, and drops the rest, so a negative number can be
// passed in its unsigned form: Le(0xFFFFFFFD, 4) gives FD FF FF FF, which is -3. n may be at most
// 8, since a shift by 64 is undefined.
Bytes Le(std::uint64_t v, int n) {
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Writes two bytes for each code unit, low byte first, then a two-byte zero terminator. "a"
// becomes 61 00 00 00, and an empty string still takes two bytes.
Bytes Utf16(const std::u16string& text) {
    Bytes out;
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

TEST(ScriptAsm, RegisterFormsAndImmediates) {
    // The register byte holds the bank in its top two bits (0x00 for the r.. registers, 0x40 ir,
    // 0x80 fr, 0xC0 sr), A in bits 3 to 5 and B in bits 0 to 2. Numbered registers count from 1 in
    // the text and from 0 in the byte. The two-operand OP_CALC forms put the first operand in B,
    // while the OP_MOV and OP_REF forms with two registers put it in A: "ir3, rsp" gives 0x40 | 2
    // << 3 | 1. Opcodes outside the base family take two bytes, family first.
    const struct {
        const char* line;
        Bytes bytes;
    } cases[] = {
        {"OP_NOP", {0x01}},
        {"OP_CALC_ADD ir1, ir2", {0x48, 0x48}}, // bank 1, A=1 (ir2), B=0 (ir1)
        {"OP_CALC_SUB fr3, fr8", {0x49, 0x80 | 7 << 3 | 2}},
        {"OP_CALC_ADD sr1, sr2", {0x48, 0xC8}},
        {"OP_CALC_NEG rsp", {0x4D, 0x01}},
        {"OP_PUSH_REG fr2", {0x12, 0x80 | 1 << 3}},
        {"OP_MOV_REGTOSYS ir3, rsp", {0x09, 0x40 | 2 << 3 | 1}},
        {"OP_MOV_REGFROMSYS rhp, ir4", {0x0A, 0x40 | 2 << 3 | 3}},
        {"OP_MOV_SRCLOCAL rbp, sr2, -3", Cat({{0x0C, 0xC0 | 0 << 3 | 1}, Le(0xFFFFFFFD, 4)})},
        {"OP_MOV_DESTLOCAL ir2, rbp, 4", Cat({{0x0D, 0x40 | 1 << 3 | 0}, Le(4, 4)})},
        {"OP_REF_ARRAY rap, rai", {0x1B, 7 << 3 | 6}},
        {"OP_VAR_ALLOCARRAY rap, 0", Cat({{0x30, 0x07}, Le(0, 4)})},
        {"OP_MOV_SRCVAR ir1, -2", Cat({{0x0B, 0x40}, Le(static_cast<std::uint64_t>(-2), 8)})},
        {"OP_MOV_SRCVAR rsi, 0xFFFFFFFFFFFFFFFF", Cat({{0x0B, 0x04}, Le(~0ull, 8)})},
        {"OP_MOV_SRCVAR fr1, 1.5", Cat({{0x0B, 0x80}, Le(std::bit_cast<std::uint64_t>(1.5), 8)})},
        {"OP_MOV_SRCVAR fr1, 2", Cat({{0x0B, 0x80}, Le(std::bit_cast<std::uint64_t>(2.0), 8)})},
        {"OP_PUSH_FLT -inf",
         Cat({{0x14}, Le(std::bit_cast<std::uint64_t>(-std::numeric_limits<double>::infinity()), 8)})},
        {"OP_VAR_RELEASE 3", Cat({{0x3E}, Le(3, 8)})},
        {"OP_JUMP_CODEST 0", Cat({{0xEA}, Le(0, 4)})},
        {"OP_JUMP_CODEST -5", Cat({{0xEA}, Le(0xFFFFFFFB, 4)})},
        {"OP_JUMP_CODE 0x1234", Cat({{0xE9}, Le(0x1234, 4)})},
        {"OP_PUSH_STR 0x100", Cat({{0x15}, Le(0x100, 4)})},
        {"OPDEBUG_DEBUGMSG", {0xA0, 0x10}},
        {"OPDEBUG_SETLINENUM 0x100000007", Cat({{0xA0, 0x12}, Le(0x100000007, 8)})},
        {"OPDEBUG_SETSCRIPTNAME 1", Cat({{0xA0, 0x11}, Le(1, 4)})},
        {"OPTEXT_BEGIN", {0xA7, 0x10}},
        {".byte 7, 0xff, -1", {0x07, 0xFF, 0xFF}},
        {".dword 0x01020304", {4, 3, 2, 1}},
        {".qword -1", Le(~0ull, 8)},
        {"  OP_END ; comment, with \"quotes\"", {0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AssembleScript(c.line).code, c.bytes) << c.line;
}

TEST(ScriptAsm, SrcVarLengthDependsOnBank) {
    // One opcode byte, one register byte and an eight-byte value make 10. An integer and a double
    // are equally long; a string operand is a four-byte offset instead.
    EXPECT_EQ(AssembleScript("OP_MOV_SRCVAR ir1, 1").code.size(), 10u);
    EXPECT_EQ(AssembleScript("OP_MOV_SRCVAR fr1, 1").code.size(), 10u);
    // 6 bytes of instruction, then the string after the code.
    const Bytes code = AssembleScript("OP_MOV_SRCVAR sr1, \"a\"").code;
    EXPECT_EQ(code, Cat({{0x0B, 0xC0}, Le(6, 4), Utf16(u"a")}));
}

TEST(ScriptAsm, LabelsJumpsAndTheLabelSection) {
    // A label before an instruction on the same line has the offset at which that instruction
    // begins.
    const ScriptAsmOutput out = AssembleScript("start:\n"
                                               "  OP_NOP\n"
                                               "loop: OP_JUMP_FLAGST done\n" // at 1, ends at 6
                                               "  OP_JUMP_CODEST loop\n"     // at 6, ends at 11
                                               "  OP_CALL_CODE done\n"       // at 11
                                               "done:\n"
                                               "  OP_END\n");
    // Jump operands are relative to the end of the jump instruction: the first is 16 - 6 = 10 and
    // the backward one 1 - 11 = -10, stored as F6 FF FF FF. OP_CALL_CODE takes the absolute offset
    // 16 instead.
    EXPECT_EQ(out.code, Cat({{0x01, 0xEC},
                             Le(16 - 6, 4),
                             {0xEA},
                             Le(static_cast<std::uint32_t>(1 - 11), 4),
                             {0xEE},
                             Le(16, 4),
                             {0x00}}));
    // The label count must be right before the entries are indexed, hence the assertion that ends
    // the test. Labels come out in source order.
    ASSERT_EQ(out.labels.size(), 3u);
    EXPECT_EQ(out.labels[0].name, u"start");
    EXPECT_EQ(out.labels[0].offset, 0u);
    EXPECT_EQ(out.labels[1].name, u"loop");
    EXPECT_EQ(out.labels[1].offset, 1u);
    EXPECT_EQ(out.labels[2].name, u"done");
    EXPECT_EQ(out.labels[2].offset, 16u);
}

TEST(ScriptAsm, StringsArePooledAfterTheCode) {
    // The same literal appears twice to show that it is stored once. The label msg stands for a
    // string placed by hand with .string, which stays at its place in the code and does not go to
    // the pool.
    const ScriptAsmOutput out = AssembleScript("OP_PUSH_STR \"x\\\"y\"\n"
                                               "OP_JUMP_FILE \"main.spt\", \"\"\n"
                                               "OP_PUSH_STR \"x\\\"y\"\n"
                                               "OP_PUSH_STR \"\\u3042\\n\"\n"
                                               "OP_PUSH_STR msg\n"
                                               "OP_END\n"
                                               "msg: .string \"m\"\n");
    // Code: 5 + 9 + 5 + 5 + 5 + 1 = 30 bytes, then "m" (4 bytes) at 30.
    const std::uint32_t pool = 34;
    // Strings follow each other in order of first use, each with its terminator: x"y takes 4 units
    // or 8 bytes, main.spt 9 units or 18 bytes, and the empty string 2 bytes. That gives the
    // offsets 34, 42, 60 and 62.
    const std::uint32_t xy = pool, mainSpt = xy + 8, empty = mainSpt + 18, kana = empty + 2;
    EXPECT_EQ(out.code, Cat({{0x15},
                             Le(xy, 4),
                             {0xED},
                             Le(mainSpt, 4),
                             Le(empty, 4),
                             {0x15},
                             Le(xy, 4),
                             {0x15},
                             Le(kana, 4),
                             {0x15},
                             Le(30, 4),
                             {0x00},
                             Utf16(u"m"),
                             Utf16(u"x\"y"),
                             Utf16(u"main.spt"),
                             Utf16(u""),
                             Utf16(u"\u3042\n")}));
}

TEST(ScriptAsm, OtherStringEncodings) {
    // The source text is UTF-8 whatever the output encoding is. The same character stays three
    // bytes in UTF-8 and becomes two in Shift-JIS, and both end in a single zero byte. The string
    // begins at 5, right after the instruction.
    ScriptAsmOptions utf8;
    utf8.encoding = TEXT_ENCODING_UTF8;
    EXPECT_EQ(AssembleScript("OP_PUSH_STR \"\xE3\x81\x82\"", utf8).code,
              Cat({{0x15}, Le(5, 4), {0xE3, 0x81, 0x82, 0}}));
    ScriptAsmOptions sjis;
    sjis.encoding = TEXT_ENCODING_SHIFT_JIS;
    EXPECT_EQ(AssembleScript("OP_PUSH_STR \"\xE3\x81\x82\"", sjis).code, Cat({{0x15}, Le(5, 4), {0x82, 0xA0, 0}}));
}

TEST(ScriptAsm, FaultsNameTheLine) {
    const struct {
        const char* source;
        int line;
    } cases[] = {
        {"OP_NOP\nOP_NOPE", 2},
        {"OP_CALC_ADD ir1", 1},
        {"OP_CALC_ADD ir1, fr1", 1},
        {"OP_CALC_ADD ir1, 5", 1},
        {"OP_MOV_SRCLOCAL ir1, ir2, 0", 1},
        {"OP_MOV_REGTOSYS fr1, rsp", 1},
        {"\n\nOP_JUMP_CODE nowhere", 3},
        {"a:\na: OP_NOP", 2},
        {"ir1: OP_NOP", 1},
        {"OP_PUSH_INT 99999999999999999999", 1},
        {"OP_PUSH_INT 1.5", 1},
        {"OP_PUSH_STR \"open", 1},
        {"OP_PUSH_STR \"\\q\"", 1},
        {".byte 256", 1},
        {".word 1", 1},
        {"OP_NOP,", 1},
        {"OP_CALC_ADD ir1,, ir2", 1},
        {"OP_MOV_DESTLOCAL ir1, rbp, 0x100000000", 1},
    };
    for (const auto& c : cases) {
        try {
            AssembleScript(c.source);
            // Reached only when no exception was thrown. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const ScriptAsmError& e) {
            EXPECT_EQ(e.Line(), c.line) << c.source << " -> " << e.what();
        }
    }
}

TEST(ScriptAsm, DisassemblyReassemblesToTheSameCode) {
    // The program mixes number, float and string operands, a backward jump, a byte without an
    // opcode (0x07) and a string used twice, so that the disassembler has to tell code, data and
    // pool apart.
    const char* source = "entry:\n"
                         "  OP_MOV_SRCVAR ir1, 10\n"
                         "  OP_MOV_SRCVAR fr2, -0.25\n"
                         "  OP_MOV_SRCVAR sr1, \"text \\\"q\\\"\"\n"
                         "loop:\n"
                         "  OP_CALC_DEC ir1\n"
                         "  OP_COMP_NOTNULL ir1\n"
                         "  OP_JUMP_FLAGST loop\n"
                         "  OP_MOV_SRCLOCAL rbp, ir2, -2\n"
                         "  OP_REF_OBJECT rhp, rsi, \"prop\"\n"
                         "  OP_CALL_FILERETLABEL \"back\", \"other.spt\", \"start\"\n"
                         "  OPDEBUG_SETLINENUM 12\n"
                         "  .byte 0x07, 0xA1, 0x05\n"
                         "  OP_PUSH_STR \"prop\"\n"
                         "  OP_RETURN\n";
    const ScriptAsmOutput first = AssembleScript(source);
    const std::string text = DisassembleScript(first.code, first.labels);
    const ScriptAsmOutput second = AssembleScript(text);
    // Equal code also means an equal string pool, because pool order follows first use in the
    // text.
    EXPECT_EQ(second.code, first.code) << text;
    ASSERT_EQ(second.labels.size(), first.labels.size());
    // Raw numbers or .byte lines could reassemble to the same code as well, so these checks make
    // sure the text shows strings, label names and unknown bytes in readable form.
    EXPECT_NE(text.find("OP_REF_OBJECT rhp, rsi, \"prop\""), std::string::npos) << text;
    EXPECT_NE(text.find("OP_JUMP_FLAGST loop"), std::string::npos) << text;
    EXPECT_NE(text.find(".byte 0x07"), std::string::npos) << text;
}

TEST(ScriptAsm, DisassemblyOfCutInstructionsIsBytes) {
    // A jump whose operand runs past the end, and a string offset outside.
    const Bytes code = Cat({{0x15}, Le(0x1000, 4), {0xE9, 0x01, 0x02}});
    const std::string text = DisassembleScript(code);
    // The offset 0x1000 lies outside the 8 bytes of code, so it is printed as a number. 0xE9 needs
    // four operand bytes and has two, so it alone becomes a .byte and decoding resumes at the next
    // byte, where 0x01 and 0x02 are instructions of their own.
    EXPECT_EQ(text, "    OP_PUSH_STR 0x1000\n    .byte 0xe9\n    OP_NOP\n    OP_BREAK\n");
}

} // namespace

namespace {

// Any bytes disassemble, and the text always assembles again; without string
// operands the bytes come back unchanged.
TEST(ScriptAsm, ArbitraryBytesDisassembleIntoTextThatAssembles) {
    // A fixed seed makes each run produce the same bytes, so a failing round can be repeated. The
    // unsigned multiplication wraps around by definition.
    std::uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(seed >> 16);
    };
    for (int round = 0; round < 300; ++round) {
        // The length runs from 1 to 80 bytes, so empty code is not covered here.
        Bytes code(static_cast<std::size_t>(1 + next() % 80));
        for (auto& b : code)
            b = next();
        const std::string text = DisassembleScript(code);
        // Declared outside the assertion because the macro wraps its statement in a block, and the
        // result is needed below.
        ScriptAsmOutput again;
        ASSERT_NO_THROW(again = AssembleScript(text)) << text;
        // A quote in the text means a string operand. The assembler puts such strings into a pool
        // after the code, which can change offsets and length, so the bytes are compared only
        // without one.
        if (text.find('"') == std::string::npos) {
            EXPECT_EQ(again.code, code) << text;
        }
    }
}

} // namespace
