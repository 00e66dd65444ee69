// Opcode rows of the layer commands (family 0xB8, 0x10-0x42).

#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Lists the 0xB8 commands in ascending order, so index i holds opcode 0x10 + i. The three blocks
// of the family follow one another in this single table: indexes 0 to 31 are the layer commands,
// 32 to 37 the plane commands and 38 to 50 the multi commands. For example,
// OPLAYER_PLANE_FILLCOLOR has index 0x30 - 0x10 = 32. The constants all have the same type, so the
// compiler accepts a repeated row or one from another family's header; the pairing of kFamilyLayer
// with OPLAYER names has to be kept by hand.
const OpcodeRow kLayerRows[] = {
    OPCODE_ROW(kFamilyLayer, OPLAYER_CREATESURFACE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_CREATEPLANE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_CREATEMULTI, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_CREATETOMULTI, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_DELETE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_DELETEMULTI, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_DELETEALL, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETGUIMANAGER, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETFILLCOLOR, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETMASKTOMANAGER, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETMASKTOSURFACE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_ISEXISTS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_ISACTIVE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_ISVISIBLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_ISVALID, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETACTIVE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETVISIBLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETVALID, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETZPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETALPHA, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETANGLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_GETPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_GETALPHA, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_GETANGLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_GETSIZE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETDESTSIZE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETSRCRECT, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETCOLORFILTER, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETBLTFILTER, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETCOLORKEY, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_SETCOLORKEYPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_FILLCOLOR, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_BLTSURFACE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_BLTSURFACEEX, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_TEXTOUT, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_TEXTOUTEX, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_PLANE_TEXTOUTRAW, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_ISEXISTS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_ISVISIBLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETVISIBLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETZPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETALPHA, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETANGLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_GETPOS, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_GETALPHA, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_GETANGLE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_GETSIZE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETDESTSIZE, {}),
    OPCODE_ROW(kFamilyLayer, OPLAYER_MULTI_SETSRCRECT, {}),
};

} // namespace

// The count comes out as 0x42 - 0x10 + 1 = 51 and follows the array on each build. The array comes
// first and the count second, which is the order used by the other families' OpcodeRows objects
// too. This object is defined outside the unnamed namespace, unlike the rows it refers to.
const OpcodeRows kFamilyB8Rows = {kLayerRows, sizeof(kLayerRows) / sizeof(kLayerRows[0])};
