// docs/commands.md is written from the opcode table the assembler reads: a
// table that changed without the document failing here. Run with
// COMMANDS_MD_UPDATE=1 to write it anew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "commands/opcodes/family_b2_opcodes.h"
#include "commands/opcodes/family_b4_opcodes.h"
#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"
#include "commands/opcodes/scene_operands.h"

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

std::string RegisterList(const OperandRegister* registers, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count && registers[i].bank != 0; ++i)
        text +=
            (text.empty() ? "" : ", ") + std::string(1, registers[i].bank) + "r" + std::to_string(registers[i].number);
    return text;
}

std::vector<std::string> SortedItems(const std::string& list) {
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t comma = list.find(", ", at);
        items.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? list.size() : comma + 2;
    }
    std::sort(items.begin(), items.end());
    return items;
}

std::string PopList(const CommandOperands& operands) {
    std::string text;
    for (OperandType type : operands.pops) {
        if (type == OperandType::None)
            break;
        text += (text.empty() ? "" : ", ") + std::string(OperandTypeName(type));
    }
    return text;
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
                      "bottom-right. Results come back in ir1, fr1 and sr1.\n\n"
                      "The registers, stack values, results and events of each command are read from its "
                      "handler's code (tools/command_reference/extract_operands.py writes the tables, a test "
                      "checks them against the handlers). Where one handler serves several commands, a value "
                      "that only some of them take may be listed for all. A command marked * has no case of its "
                      "own in a handler: it takes what its line gives.\n";
    std::map<unsigned, std::vector<const OpcodeRow*>> families;
    for (const OpcodeRow* row : GetSceneOpcodeTable().Rows())
        families[row->family].push_back(row);
    for (const auto& [family, rows] : families) {
        out += "\n## " + (family == 0 ? std::string("Base instructions") : "Family " + ReferenceHex(family)) +
               "\n\n| command | code | on its line | reads | pops | result | events |\n"
               "|---|---|---|---|---|---|---|\n";
        for (const OpcodeRow* row : rows) {
            const std::string code =
                family == 0 ? ReferenceHex(row->operation) : ReferenceHex(family) + " " + ReferenceHex(row->operation);
            const CommandOperands* operands = GetSceneOperandIndex().Find(row->family, row->operation);
            std::string reads, pops, results, events, mark;
            if (operands != nullptr) {
                reads = RegisterList(operands->reads, 8);
                pops = PopList(*operands);
                results = RegisterList(operands->results, 4);
                events = operands->events;
                mark = operands->known ? "" : " *";
            }
            out += "| `" + ReferenceUtf8(row->name) + "`" + mark + " | " + code + " | " + OnItsLine(*row) + " | " +
                   reads + " | " + pops + " | " + results + " | " + events + " |\n";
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
}

// Every command the interpreter and the scene dispatch has its operand row,
// under its own family and byte; and every operand row names a command.
TEST(CommandReference, EveryDispatchedCommandHasItsOperands) {
    const CommandOperandIndex& index = GetSceneOperandIndex();
    for (const OpcodeRow* row : GetSceneOpcodeTable().Rows()) {
        const CommandOperands* operands = index.Find(row->family, row->operation);
        ASSERT_NE(operands, nullptr) << ReferenceUtf8(row->name);
        EXPECT_EQ(std::u16string(operands->name), std::u16string(row->name));
    }
    for (const CommandOperands* operands : index.Rows()) {
        const OpcodeRow* row = GetSceneOpcodeTable().Find(operands->family, operands->operation);
        ASSERT_NE(row, nullptr) << ReferenceUtf8(operands->name);
        // Registers are of the three banks, 1-8; results only where a
        // command writes one.
        for (const OperandRegister& r : operands->reads)
            EXPECT_TRUE(r.bank == 0 ||
                        ((r.bank == 'i' || r.bank == 'f' || r.bank == 's') && r.number >= 2 && r.number <= 8))
                << ReferenceUtf8(operands->name);
    }
    // Spot checks against what the handlers take.
    struct Spot {
        std::uint8_t family, operation;
        const char* reads;
        const char* pops;
        const char* results;
        const char* events;
    };
    const Spot spots[] = {
        {kFamilyLayer, OPLAYER_SETGUIMANAGER, "ir8", "", "", ""},
        {kFamilyLayer, OPLAYER_CREATESURFACE, "sr8, ir8", "point", "ir1", ""},
        {kFamilyLayer, OPLAYER_CREATEPLANE, "ir8", "point, point, bool", "ir1", ""},
        {kFamilySoundMovie, OPSOUND_SOUNDPLAYEVENT, "ir8", "integer, string", "", "SoundStopped"},
        {kFamilyCharacter, OPCHARACTER_ADDITEM, "sr8, ir8, sr7", "", "", ""},
        {kFamilyMath, OPMATH_POWI, "ir8, ir7", "", "ir1", ""},
        {kFamilyThread, OPTHREAD_SLEEP, "ir8", "", "", ""},
    };
    for (const Spot& spot : spots) {
        const CommandOperands* operands = index.Find(spot.family, spot.operation);
        ASSERT_NE(operands, nullptr);
        SCOPED_TRACE(ReferenceUtf8(operands->name));
        // Registers in any order; the stack in pop order.
        EXPECT_EQ(SortedItems(RegisterList(operands->reads, 8)), SortedItems(spot.reads));
        EXPECT_EQ(PopList(*operands), spot.pops);
        EXPECT_EQ(RegisterList(operands->results, 4), spot.results);
        EXPECT_STREQ(operands->events, spot.events);
    }
}

} // namespace
