// Opcode rows of the character commands of family 0xB2.

#include "commands/opcodes/family_b2_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Each of the 27 character commands has one row, from 0x10 to 0x2A in ascending order. The family
// comes from kFamilyCharacter in every row, so a row copied from another family's table needs its
// first argument changed too; the opcode alone would still compile, because all the families use
// plain std::uint8_t constants.
const OpcodeRow kB2OpcodeRows[] = {
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_ADDITEM, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_DELETEITEM, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_ISEXISTSNO, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_ISEXISTSID, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETCHARACTER, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETNAME, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETNAMEPLATE, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETSTATUS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETTEXTCOLOR, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETTEXTCOLOREX, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETVOICEPOS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETVOICEPAN, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETVOICEVOLUME, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETISMUTEVOICE, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_SETENABLEVOICEPOS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETID, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETNAME, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETNAMEPLATE, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETSTATUS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETTEXTCOLOR, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETTEXTCOLOREX, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETVOICEPOS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETVOICEPAN, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETVOICEVOLUME, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETISMUTEVOICE, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETENABLEVOICEPOS, {}),
    OPCODE_ROW(kFamilyCharacter, OPCHARACTER_GETENABLEVOICEPAN, {}),
};

} // namespace

// Pairs the address of the first row with the row count, 27. The array has static storage
// duration, so the address stays valid for the whole run of the program and nobody has to free it.
// The division must stay in this file, where the array type and its bound are known.
const OpcodeRows kFamilyB2Rows = {kB2OpcodeRows, sizeof(kB2OpcodeRows) / sizeof(kB2OpcodeRows[0])};
