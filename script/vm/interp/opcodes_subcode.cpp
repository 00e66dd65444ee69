/*
 * Lists the kFamilySubcode operations as constant data: a row ties an operation's code to its name
 * and to the layout of the operands that follow it in the script's code. Nothing is executed here.
 * The rows stay private to the unnamed namespace, and the table code gets them through one
 * exported pointer and count. A register byte such as 0x4A splits into bank 1, field A 1 and field
 * B 2, so the three conversions with a register form take their source from A and their
 * destination from B.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// The conversions carry a register byte (source: bank and field A; the
// destination is field B in the bank the operation names), written
// "source, destination"; ISPASSLABEL carries a string. 0x2E-0x30 have names but run as unknown operations.
constexpr OpcodeRow kSubcodeRows[] = {
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_INTVAL, {RegisterForm::ValAIntB}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_FLTVAL, {RegisterForm::ValAFltB}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_STRVAL, {RegisterForm::ValAStrB}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_HEXVAL, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MBSVAL, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCADD, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCSUB, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCMUL, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCDIV, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCMOD, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCCMPEQ, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCCMPLT, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_BCCMPGT, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_NOWTIME, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_FORMATDATE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_DATETOTIME, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_CHECKDATE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MAKEPOINT, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MAKECOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MAKECOLORF, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MAKEACOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_MAKEACOLORF, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_GETACOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_GETRCOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_GETGCOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_GETBCOLOR, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_PACKVALUE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_PACKBINARY, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_UNPACKVALUE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_UNPACKBINARY, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ENCRYPTSTRING, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_DECRYPTSTRING, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_STRINGHASHCODE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_SWAPVALUE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_SERIALIZE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_UNSERIALIZE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_LOADLABELTABLE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_GETVERSION, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_SETREADFILE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ISPASSLABEL, {RegisterForm::None, {OperandKind::S32}}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ISPASSLABELEX, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ISPASSCODE, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ISPASSCODEEX, {}),
    OPCODE_ROW(kFamilySubcode, OPSUBCODE_ISALREADYREADFILE, {}),
};

} // namespace

// The count comes from the array itself, so a row can be added or removed without touching this
// line. The array has static storage, which keeps the pointer good for the life of the program. A
// const object at namespace scope is visible to other files only through an earlier extern
// declaration.
const OpcodeRows kSubcodeOpcodeRows{kSubcodeRows, std::size(kSubcodeRows)};
