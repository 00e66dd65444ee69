// Opcode rows of the texture and vertex commands (family 0xB7, 0x10-0x2E).

#include "commands/opcodes/family_b7_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// The 31 rows follow the numeric order of the constants with no gap, so the row at index i holds
// opcode 0x10 + i: index 21 is OPTEXTURE_GETVERTEXCOUNT, 0x10 + 0x15 = 0x25. Inserting a row out
// of order would break that match. The unnamed namespace keeps the array's name private to this
// source file.
const OpcodeRow kTextureRows[] = {
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_ISDRAWSPRITE, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETDRAWSPRITE, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETRENDERMODE, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETRENDERFILTER, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXSHADER, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETPIXELSHADER, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETCOLORSHADER, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_COPYRENDERSTATUS, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_COPYVERTEXSTATUS, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETENABLEINDEX, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXCOUNT, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETINDEXCOUNT, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEX, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXCLR, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXNORMAL, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETINDEXNUM, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETINDEXARRAY, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXALPHA, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXRECT, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXRECTEX, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETVERTEXRECTFULL, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETVERTEXCOUNT, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETINDEXCOUNT, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETVERTEX, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETVERTEXNORMAL, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETINDEXNUM, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_GETINDEXARRAY, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_MODIFYVERTEX, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETMANUALFOCUSMODE, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_SETAUTOFOCUSMODE, {}),
    OPCODE_ROW(kFamilyTexture, OPTEXTURE_RESETFOCUSMODE, {}),
};

} // namespace

// The second value is the number of rows, 0x2E - 0x10 + 1 = 31, taken from the array's own size so
// that it needs no separate edit. The array has static storage duration, so its address stays good
// until the program ends. At least one row must remain, because an array without a stated bound
// can't be initialised from empty braces.
const OpcodeRows kFamilyB7Rows = {kTextureRows, sizeof(kTextureRows) / sizeof(kTextureRows[0])};
