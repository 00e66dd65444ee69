// docs/commands.md is written from the opcode table the assembler reads: a
// table that changed without the document failing here. Run with
// COMMANDS_MD_UPDATE=1 to write it anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "commands/opcodes/scene_opcode_table.h"

namespace {

std::string ReferenceUtf8(const char16_t* text) {
    std::string out;
    for (const char16_t* p = text; *p != 0; ++p)
        out.push_back(static_cast<char>(*p));
    return out;
}

std::string ReferenceHex(unsigned value) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 15] + digits[value & 15];
}

const char* RegisterFormText(RegisterForm form) {
    switch (form) {
    case RegisterForm::None:
        return "";
    case RegisterForm::Pair:
        return "dst register, src register";
    case RegisterForm::Dst:
        return "register";
    case RegisterForm::Src:
        return "register";
    case RegisterForm::ValASysB:
        return "register, system register";
    case RegisterForm::SysAValB:
        return "system register, register";
    case RegisterForm::SysASysB:
        return "system register, system register";
    case RegisterForm::SysB:
        return "system register";
    case RegisterForm::IntASysB:
        return "integer register, system register";
    case RegisterForm::SysAIntB:
        return "system register, integer register";
    case RegisterForm::ValAIntB:
        return "register, integer register";
    case RegisterForm::ValAFltB:
        return "register, float register";
    case RegisterForm::ValAStrB:
        return "register, string register";
    }
    return "";
}

const char* OperandKindText(OperandKind kind) {
    switch (kind) {
    case OperandKind::None:
        return "";
    case OperandKind::I64:
        return "integer";
    case OperandKind::F64:
        return "float";
    case OperandKind::N64:
        return "count";
    case OperandKind::S32:
        return "string";
    case OperandKind::A32:
        return "label";
    case OperandKind::J32:
        return "label";
    case OperandKind::D32:
        return "displacement";
    case OperandKind::U32:
        return "word";
    case OperandKind::ImmByBank:
        return "value of the register's type";
    }
    return "";
}

std::string OnItsLine(const OpcodeRow& row) {
    std::string text = RegisterFormText(row.form.reg);
    for (OperandKind kind : row.form.operands) {
        if (kind == OperandKind::None)
            continue;
        if (!text.empty())
            text += ", ";
        text += OperandKindText(kind);
    }
    return text.empty() ? "nothing" : text;
}

std::string BuildCommandReference() {
    std::string out = "# Script commands\n\n"
                      "Written from the engine's opcode table by the test `CommandReference` "
                      "(`COMMANDS_MD_UPDATE=1` writes it anew); do not edit by hand.\n\n"
                      "Each command is written on a line of its own with what its row takes on that line. "
                      "The scene commands (families 0xA7 from 0x30 and 0xB0 to 0xC8) take their operands from "
                      "registers and the stack: numbers from ir8, then ir7, floats from fr8 then fr7, texts from "
                      "sr8 then sr7; further operands are popped from the stack, the first popped being the one "
                      "pushed last. A point is one integer `y << 32 | x`; a rectangle two points, top-left then "
                      "bottom-right. Results come back in ir1, fr1 and sr1.\n";
    std::map<unsigned, std::vector<const OpcodeRow*>> families;
    for (const OpcodeRow* row : GetSceneOpcodeTable().Rows())
        families[row->family].push_back(row);
    for (const auto& [family, rows] : families) {
        out += "\n## " + (family == 0 ? std::string("Base instructions") : "Family " + ReferenceHex(family)) +
               "\n\n| command | code | on its line |\n|---|---|---|\n";
        for (const OpcodeRow* row : rows) {
            const std::string code =
                family == 0 ? ReferenceHex(row->operation) : ReferenceHex(family) + " " + ReferenceHex(row->operation);
            out += "| `" + ReferenceUtf8(row->name) + "` | " + code + " | " + OnItsLine(*row) + " |\n";
        }
    }
    return out;
}

TEST(CommandReference, DocsCommandsMdIsTheOneTheOpcodeTableWrites) {
    const std::string expected = BuildCommandReference();
    if (std::getenv("COMMANDS_MD_UPDATE") != nullptr) {
        std::ofstream(COMMANDS_MD_PATH, std::ios::binary) << expected;
        GTEST_SKIP() << "written";
    }
    std::ifstream in(COMMANDS_MD_PATH, std::ios::binary);
    const std::string actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(actual == expected) << "docs/commands.md is stale: run this test with COMMANDS_MD_UPDATE=1";
    // Every row the table holds, every family the scene dispatches.
    for (const OpcodeRow* row : GetSceneOpcodeTable().Rows())
        EXPECT_NE(actual.find("| `" + ReferenceUtf8(row->name) + "` |"), std::string::npos) << ReferenceUtf8(row->name);
}

} // namespace
