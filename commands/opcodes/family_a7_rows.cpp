// Opcode rows of the text window extension commands (family 0xA7, 0x30-0x44).

#include "commands/opcodes/family_a7_opcodes.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// One row per command in ascending opcode order, read left to right across the two columns: 0x30
// and 0x31 share the first line and the twenty-first row, 0x44, stands alone on the last.
// kFamilyText reaches this file through scene_opcode_table.h, since the opcode header does not
// define it.
const OpcodeRow kRows[] = {
    OPCODE_ROW(kFamilyText, OPTEXTEX_UPDATESTATUS, {}),   OPCODE_ROW(kFamilyText, OPTEXTEX_SETSTATUS, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_SETTEXTCOLOREX, {}), OPCODE_ROW(kFamilyText, OPTEXTEX_SETTEXTWINDOW, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_SETNAMEWINDOW, {}),  OPCODE_ROW(kFamilyText, OPTEXTEX_RESETWINDOW, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_SETTEXTRECT, {}),    OPCODE_ROW(kFamilyText, OPTEXTEX_SETNAMERECT, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_SETWAITOBJECT, {}),  OPCODE_ROW(kFamilyText, OPTEXTEX_RESETWAITOBJECT, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_SETVISIBLE, {}),     OPCODE_ROW(kFamilyText, OPTEXTEX_SETTEXTCURSOR, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_GETTEXTCURSOR, {}),  OPCODE_ROW(kFamilyText, OPTEXTEX_GETNOWTEXT, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_GETNOWNAME, {}),     OPCODE_ROW(kFamilyText, OPTEXTEX_ADDLOG, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_DELLOG, {}),         OPCODE_ROW(kFamilyText, OPTEXTEX_SETNOTE, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_CLEARLOG, {}),       OPCODE_ROW(kFamilyText, OPTEXTEX_GETLOGCOUNT, {}),
    OPCODE_ROW(kFamilyText, OPTEXTEX_GETLOGITEM, {}),
};

} // namespace

// The count is the size of the whole array divided by the size of one row, 21 here, so it follows
// the table when rows are added or removed.
const OpcodeRows kFamilyA7ExRows = {kRows, sizeof(kRows) / sizeof(kRows[0])};
