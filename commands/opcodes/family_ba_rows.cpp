// Opcode rows of the 3D drawing effect commands (family 0xBA, 0x10-0x2B; 0x26 has no name).

#include "commands/opcodes/family_ba_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Holds 27 rows for a range of 28 codes, because 0x26 is left out on purpose. The row index
// therefore stops matching the code after OPDRAWPOLYGON_ROTATION: 0x25 is at index 21, but
// OPDRAWPOLYGON_ROTATIONAXIS, 0x27, is at index 22 and not 23. Match on the opcode stored for a
// row, not on its position.
const OpcodeRow kDraw3DRows[] = {
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_DELETEALL, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_WAITFORPOLYGONEFFECT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_WAITFORPOLYGONSINGLEITEM, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_WAITFORPOLYGONMULTIITEM, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_DELETEPOLYGONEFFECT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_DELETEPOLYGONSINGLEITEM, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3D_DELETEPOLYGONMULTIITEM, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_MOVEPOINT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_MOVEAXIS, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_ROTATE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_RUMBLE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_SHAKE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAW3DVIEW_ZOOM, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_MOVEPOINT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_MOVEPOINTARC, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_MOVEPOINTHERMITE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_MOVEDESTRECT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_MOVESRCRECT, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_SCALING, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_SCALINGEX, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_ALPHAFADE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_ROTATION, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_ROTATIONAXIS, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_RUMBLE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_SHAKE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_RUMBLESPRITE, {}),
    OPCODE_ROW(kFamilyDraw3D, OPDRAWPOLYGON_SHAKESPRITE, {}),
};

} // namespace

// The count is 27, the number of rows present, and not the 28 codes that the range 0x10-0x2B
// spans. Deriving it from the last opcode would run one row past the end of the array.
const OpcodeRows kFamilyBARows = {kDraw3DRows, sizeof(kDraw3DRows) / sizeof(kDraw3DRows[0])};
