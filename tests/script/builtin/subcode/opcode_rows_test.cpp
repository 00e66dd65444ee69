/*
 * Checks the names and operand layouts of the 0xA1 and 0xA3 operations as the opcode table, the
 * assembler and the disassembler see them. The first test reads table rows; the second turns
 * source into bytes, lists those bytes as text and assembles that text again. No script is run
 * here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/vm/interp/opcode_table.h"
#include "tools/script_asm/script_asm.h"

TEST(StringAndSubCodeRows, EveryOperationIsNamed) {
    for (std::uint8_t family : {std::uint8_t{0xA1}, std::uint8_t{0xA3}}) {
        // The counter is an int because an 8-bit one would wrap at 255 and never end the loop.
        for (int op = 0; op < 256; ++op) {
            const OpcodeRow* row = GetOpcodeTable().Find(family, static_cast<std::uint8_t>(op));
            // Comparing both sides as booleans catches a missing row as well as an extra one.
            EXPECT_EQ(row != nullptr, op >= 0x10 && op <= 0x3B) << int(family) << " " << op;
        }
    }
    // The family is the high byte and the operation the low byte. The result of Find is used
    // unchecked, so pass only codes that have a row.
    auto name = [](std::uint16_t code) { return std::u16string(GetOpcodeTable().Find(code)->name); };
    EXPECT_EQ(name(0xA310), u"OPSTRING_STRLEN");
    EXPECT_EQ(name(0xA324), u"OPSTRING_MBSUBSTRING");
    EXPECT_EQ(name(0xA33B), u"OPSTRING_ISJAPANESESTRING");
    EXPECT_EQ(name(0xA110), u"OPSUBCODE_INTVAL");
    // A row gives a name only: executing 0x2E in this family is reported as unknown.
    EXPECT_EQ(name(0xA12E), u"OPSUBCODE_ENCRYPTSTRING");
    EXPECT_EQ(name(0xA130), u"OPSUBCODE_STRINGHASHCODE");
    EXPECT_EQ(name(0xA13B), u"OPSUBCODE_ISALREADYREADFILE");
}

TEST(StringAndSubCodeRows, AssembleAndDisassemble) {
    const char* source = "  OPSUBCODE_INTVAL fr2, ir1\n"
                         "  OPSUBCODE_STRVAL ir8, sr3\n"
                         "  OPSUBCODE_FLTVAL sr1, fr8\n"
                         "  OPSUBCODE_ISPASSLABEL \"scene\"\n"
                         "  OPSUBCODE_BCADD\n"
                         "  OPSTRING_SPLITSTRING\n"
                         "  OPSTRING_ISKANJISTRING\n"
                         "  OP_RETURN\n";
    const ScriptAsmOutput out = AssembleScript(source);
    // Must come before the copy below, which would read past the end of a shorter result.
    ASSERT_GE(out.code.size(), 15u);
    // Eight bytes cover two complete conversions and the opcode of the third. The operand 0x88 is
    // 2 << 6 | 1 << 3 | 0, and 0x7A is 1 << 6 | 7 << 3 | 2.
    const std::vector<std::uint8_t> head(out.code.begin(), out.code.begin() + 8);
    // fr2 is bank 2, field A 1; ir8 is bank 1, field A 7, its destination field B 2.
    EXPECT_EQ(head, (std::vector<std::uint8_t>{0xA1, 0x10, 0x88, 0xA1, 0x12, 0x7A, 0xA1, 0x11}));
    const std::string text = DisassembleScript(out.code, out.labels);
    EXPECT_NE(text.find("OPSUBCODE_INTVAL fr2, ir1"), std::string::npos) << text;
    EXPECT_NE(text.find("OPSUBCODE_STRVAL ir8, sr3"), std::string::npos) << text;
    EXPECT_NE(text.find("OPSUBCODE_FLTVAL sr1, fr8"), std::string::npos) << text;
    EXPECT_NE(text.find("OPSUBCODE_ISPASSLABEL \"scene\""), std::string::npos) << text;
    EXPECT_NE(text.find("OPSTRING_ISKANJISTRING"), std::string::npos) << text;
    // The listing must assemble to the same bytes, which also covers the label string and the
    // lines not searched for above.
    EXPECT_EQ(AssembleScript(text).code, out.code);
    // The destination must be of the bank the operation names.
    EXPECT_THROW(AssembleScript("OPSUBCODE_INTVAL fr2, fr1\n"), ScriptAsmError);
    // A missing destination is an error too, not a silent default.
    EXPECT_THROW(AssembleScript("OPSUBCODE_STRVAL ir1\n"), ScriptAsmError);
}
