// Opcode rows of the status commands (family 0xB1, 0x10-0x33).

#include "commands/opcodes/family_b1_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Holds the 36 rows in the order of the header, from 0x10 to 0x33, so a missing or doubled command
// shows up when the two lists are read side by side. The array bound is left open and the compiler
// takes it from the number of rows. Each row passes empty braces as its third argument, so the
// family and the opcode are all that a row states for itself.
const OpcodeRow kStatusRows[] = {
    OPCODE_ROW(kFamilyStatus, OPSTATUS_GETEXECSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SETEXECSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISAUTOMODE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISSKIPMODE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SETSAVEMODE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SUSPENDEVENT, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_RESUMEEVENT, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_STOPONEFRAMEEVENT, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_RESETEVENT, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_STORELOCALSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_STOREGLOBALSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISSTORESTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_EXPIRESTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISBACKUPSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_BACKUPSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_RESTORESTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_RESETSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_CAPTURESCREEN, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_CAPTURETEXTURE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_WRITESCREEN, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISEXISTSFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_ISVALIDFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_LOADSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_READSTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SAVESTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_WRITESTATUS, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SETSTATUSNOTE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_SETSTATUSATTR, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_MOVEFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_COPYFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_EXCHANGEFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_DELETEFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_MOVEUSERFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_COPYUSERFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_DELETEUSERFILE, {}),
    OPCODE_ROW(kFamilyStatus, OPSTATUS_MAKEFILENAME, {}),
};

} // namespace

// Makes the table reachable from outside, since the unnamed namespace hides the array's own name
// from other source files. A const at namespace scope has internal linkage in C++ unless an extern
// declaration comes first, so other files can link to this name only when an included header
// declares it that way.
const OpcodeRows kFamilyB1Rows = {kStatusRows, sizeof(kStatusRows) / sizeof(kStatusRows[0])};
