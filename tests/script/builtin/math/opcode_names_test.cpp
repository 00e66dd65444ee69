/*
 * Checks that the opcode table, the name lookup and the script assembler agree on the families
 * 0xA2, 0xA4, 0xA5 and 0xA6. One test sweeps each family for rows and gaps, one pins chosen codes
 * to their names, and one sends every name through the assembler and back. A new operation
 * therefore needs its range and count updated here.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/vm/interp/opcode_table.h"
#include "tools/script_asm/script_asm.h"

namespace {

// The lookup answers null for a code without a name; substituting the fallback name lets gaps be
// listed in the same table as named codes.
std::u16string NameOf(std::uint16_t code) {
    const char16_t* name = FindOpcodeName(code);
    return name != nullptr ? name : kUnknownOpcodeName;
}

} // namespace

TEST(BuiltinOpcodeNames, FamiliesHaveTheirRowsAndGaps) {
    // Counts follow from the ranges: 0x10 to 0x26 is 23 codes. For 0xA5, 0x10 to 0x46 is 55 codes,
    // less the unnamed 0x1F and 0x20, which leaves 53.
    const struct {
        std::uint8_t family;
        int first, last;
        std::size_t count;
    } families[] = {
        {0xA2, 0x10, 0x26, 23},
        {0xA4, 0x10, 0x2A, 27},
        {0xA5, 0x10, 0x46, 53},
        {0xA6, 0x10, 0x20, 17},
    };
    const OpcodeTable& table = GetOpcodeTable();
    for (const auto& f : families) {
        std::size_t named = 0;
        // All 256 operation bytes are tried, so a stray row outside the range fails too. The
        // counter is an int because an 8-bit one would wrap before reaching 256.
        for (int op = 0; op < 256; ++op) {
            const bool inRange = op >= f.first && op <= f.last && !(f.family == 0xA5 && (op == 0x1F || op == 0x20));
            const OpcodeRow* row = table.Find(f.family, static_cast<std::uint8_t>(op));
            EXPECT_EQ(row != nullptr, inRange) << std::hex << int(f.family) << ":" << op;
            if (row != nullptr) {
                ++named;
                // No row takes a register form or an operand, which is why the assembler test can
                // expect exactly two bytes for each name.
                EXPECT_EQ(row->form.reg, RegisterForm::None);
                EXPECT_EQ(row->form.operands[0], OperandKind::None);
            }
        }
        EXPECT_EQ(named, f.count);
    }
}

// Codes on both sides of a family's ends are included, such as 0xA42A, which is named, and 0xA42B,
// which is not.
TEST(BuiltinOpcodeNames, NamesOfCodes) {
    const struct {
        std::uint16_t code;
        const char16_t* name;
    } cases[] = {
        {0xA409, u"OP_UNKNOWN"},           {0xA410, u"OPARRAY_COUNT"},       {0xA418, u"OPARRAY_UNSHIFT"},
        {0xA42A, u"OPARRAY_INTERSECT"},    {0xA42B, u"OP_UNKNOWN"},          {0xA510, u"OPMATH_ABSI"},
        {0xA51E, u"OPMATH_CEIL"},          {0xA51F, u"OP_UNKNOWN"},          {0xA520, u"OP_UNKNOWN"},
        {0xA521, u"OPMATH_ISFINITE"},      {0xA545, u"OPMATH_PARMUTATION"},  {0xA546, u"OPMATH_COMBINATION"},
        {0xA547, u"OP_UNKNOWN"},           {0xA610, u"OPCONST_LOAD_INTMIN"}, {0xA620, u"OPCONST_LOAD_LOG10E"},
        {0xA621, u"OP_UNKNOWN"},           {0xA210, u"OPTHREAD_CREATE"},     {0xA211, u"OPTHREAD_REGISTEVENTHANDLER"},
        {0xA226, u"OPTHREAD_GETEXITCODE"}, {0xA227, u"OP_UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NameOf(c.code), c.name) << std::hex << c.code;
}

TEST(BuiltinOpcodeNames, TheAssemblerKnowsEveryOperation) {
    for (const OpcodeRows* rows : {&kThreadOpcodeRows, &kArrayOpcodeRows, &kMathOpcodeRows, &kConstantOpcodeRows}) {
        for (std::size_t i = 0; i < rows->count; ++i) {
            const OpcodeRow& row = rows->rows[i];
            // Table names are UTF-16 while the assembler takes narrow text. Converting unit by
            // unit only works for ASCII names.
            const std::string name(row.name, row.name + std::char_traits<char16_t>::length(row.name));
            const ScriptAsmOutput out = AssembleScript(name);
            EXPECT_EQ(out.code, (std::vector<std::uint8_t>{row.family, row.operation})) << name;
            EXPECT_NE(DisassembleScript(out.code).find(name), std::string::npos) << name;
        }
    }
    // The two unnamed maths operations are written as bytes.
    EXPECT_EQ(AssembleScript(".byte 0xA5, 0x1F").code, (std::vector<std::uint8_t>{0xA5, 0x1F}));
}
