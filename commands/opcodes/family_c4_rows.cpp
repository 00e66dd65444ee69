// Opcode rows of the numbered text window commands of family 0xC4.

#include "commands/opcodes/family_c4_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// One row for each of the 23 constants, in ascending order, so OPTEXTWINDOW_CLEARNOLOG, 0x12, is
// at index 2. The family byte is repeated in each row through kFamilyTextWindow, since a code such
// as 0x12 also exists in other families and doesn't identify a command by itself.
const OpcodeRow kC4OpcodeRows[] = {
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_UPDATE, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_CLEAR, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_CLEARNOLOG, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETTEXT, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETCOLOR, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETCOLOREX, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETSIZE, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETKANASIZE, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETHEIGHT, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETWEIGHT, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETCHARTIME, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETXOFFSET, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETYOFFSET, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETSHADOWCOLOR, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETFONTNAME, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_UPDATESTATUS, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETSTATUS, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETTEXTWINDOW, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_RESETWINDOW, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_RESETLOGMANAGER, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETTEXTRECT, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_SETTEXTCURSOR, {}),
    OPCODE_ROW(kFamilyTextWindow, OPTEXTWINDOW_GETTEXTCURSOR, {}),
};

} // namespace

// Evaluates to 23 rows, matching 0x26 - 0x10 + 1. Both sizeof operands name the same array, so if
// the array is renamed, change all three uses together; dividing by another table's row array
// would still compile.
const OpcodeRows kFamilyC4Rows = {kC4OpcodeRows, sizeof(kC4OpcodeRows) / sizeof(kC4OpcodeRows[0])};
