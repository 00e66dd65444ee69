// The list of the scene families' row lists, one line per family.

#include "commands/opcodes/scene_opcode_table.h"

const OpcodeTable& GetSceneOpcodeTable() {
    static const OpcodeTable table({
        kFamilyA7ExRows,
        kFamilyB6Rows,
        kFamilyB7Rows,
        kFamilyBARows,
        kFamilyB4Rows,
        kFamilyB5Rows,
        kFamilyB2Rows,
        kFamilyB3Rows,
        kFamilyC4Rows,
        kFamilyC8Rows,
        kFamilyB0Rows,
        kFamilyB1Rows,
        kFamilyB8Rows,
        kFamilyB9Rows,
        kFamilyBBRows,
        kFamilyC5Rows,
        kFamilyC6Rows,
        kFamilyC7Rows,
    });
    return table;
}

const char16_t* FindSceneOpcodeName(std::uint8_t family, std::uint8_t operation) {
    const OpcodeRow* row = GetSceneOpcodeTable().Find(family, operation);
    // A row the machine's table also holds is the machine's to name.
    if (row == nullptr || GetOpcodeTable().Find(family, operation) == row)
        return nullptr;
    return row->name;
}
