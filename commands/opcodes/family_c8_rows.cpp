// Opcode rows of the mouse extension commands of family 0xC8.

#include "commands/opcodes/family_c8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Sixteen rows in ascending order, so the index equals the opcode minus 0x10:
// OPMOUSEEX_LOADGESTURE, 0x1B, is at index 11. Put a new command at the end to keep this order.
const OpcodeRow kC8OpcodeRows[] = {
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_GETPOS, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETPOS, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_CLICKPOS, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_GETWHEELMOVE, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_MOVECURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETMOVECURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SHOWCURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETUSERCURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETSYSTEMCURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETFILECURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_RESETCURSOR, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_LOADGESTURE, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_CLEARGESTURE, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_SETACTIVEGESTURE, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_GETMOUSEPTNUM, {}),
    OPCODE_ROW(kFamilyMouseEx, OPMOUSEEX_GETMOUSEPOINT, {}),
};

} // namespace

// The count is 16 and comes from the array, so appending a row is enough to include it in what
// this object describes.
const OpcodeRows kFamilyC8Rows = {kC8OpcodeRows, sizeof(kC8OpcodeRows) / sizeof(kC8OpcodeRows[0])};
