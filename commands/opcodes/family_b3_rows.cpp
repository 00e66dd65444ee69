// Opcode rows of the timer and input commands of family 0xB3.

#include "commands/opcodes/family_b3_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Both the OPTIMER and the OPINPUT commands are listed under the single family kFamilyTimerInput,
// since the prefix is a matter of naming and not of dispatch family. The 27 rows follow the header
// from 0x10 to 0x2A, with the change of prefix falling between the sixth and the seventh row.
const OpcodeRow kB3OpcodeRows[] = {
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_RESET, {}),
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_GET, {}),
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_RESETGLOBAL, {}),
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_GETGLOBAL, {}),
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_SETEVENT, {}),
    OPCODE_ROW(kFamilyTimerInput, OPTIMER_KILLEVENT, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_LOADKEY, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISVKEYPUSH, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISVKEYPUSHUP, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISVKEYPRESS, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISPKEYPUSH, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISPKEYPUSHUP, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISPKEYPRESS, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISANYKEYPUSH, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISANYKEYPUSHUP, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISLBUTTONDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISMBUTTONDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISRBUTTONDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISX1BUTTONDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISX2BUTTONDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISWHEELUP, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISWHEELDOWN, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISMOUSEMOVE, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_ISMOUSEEVENT, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_SETKEYMASK, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_SETKEYEXMASK, {}),
    OPCODE_ROW(kFamilyTimerInput, OPINPUT_SETMOUSEMASK, {}),
};

} // namespace

// The row count, 27, is worked out at compile time from the array itself. A command that is added
// to the header but gets no row above is therefore not counted here, and the compiler does not
// report it, because nothing compares the two lists.
const OpcodeRows kFamilyB3Rows = {kB3OpcodeRows, sizeof(kB3OpcodeRows) / sizeof(kB3OpcodeRows[0])};
