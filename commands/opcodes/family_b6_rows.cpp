// Opcode rows of the polygon commands (family 0xB6, 0x10-0x41).

#include "commands/opcodes/family_b6_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "commands/opcodes/scene_opcode_table.h"

namespace {

// Each row pairs kFamilyPolygon with one polygon command constant. The heading's range 0x10-0x41
// spans 0x41 - 0x10 + 1 = 50 codes, and the table has 50 rows, so a new command needs both a
// constant and a row. The third macro argument is empty in each row. Filling it needs care: the
// preprocessor groups arguments by parentheses and not by braces, so a comma inside the braces
// would split the argument unless OPCODE_ROW is written to accept that.
const OpcodeRow kPolygonRows[] = {
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_CREATETEXTURE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_CREATESURFACE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_CREATERENDERTEXTURE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_LOADMESHFROMX, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_LOADMESHTEXTURE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_DELETE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_DELETEALL, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_DUPLICATETEXTURE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETLAYERMANAGER, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETRENDERTARGET, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETBACKACTIVE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETBACKVISIBLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETCLEARPARAM, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVIEWPOS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVIEWANGLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVIEWAXIS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVIEWFOV, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETVIEWPOS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETVIEWAXIS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETVIEWFOV, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_ENABLELIGHT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETDIRLIGHT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETPOINTLIGHT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_ENABLEFOGMODE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETFOGLINEAR, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETFOGEXP, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_ISEXISTS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_ISVISIBLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_ISVALID, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVISIBLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETVALID, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETZPOS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETZWRITECMP, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETPOS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETSCALING, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETSCALINGEX, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETALPHA, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETANGLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETANGLEEX, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETAXIS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETDESTRECT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_SETSRCRECT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETPOS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETSCALING, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETALPHA, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETANGLE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETAXIS, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETSIZE, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETTEXCOUNT, {}),
    OPCODE_ROW(kFamilyPolygon, OPPOLYGON_GETTEXNAME, {}),
};

} // namespace

// Pairs the array with its row count, here 50. Dividing the size of the whole array by the size of
// one row keeps the count right when rows are added or removed, but it works only while
// kPolygonRows is an array and not a pointer. A const at namespace scope has internal linkage in
// C++ unless an earlier declaration says extern, so other files can link to this name only through
// such a declaration in an included header.
const OpcodeRows kFamilyB6Rows = {kPolygonRows, sizeof(kPolygonRows) / sizeof(kPolygonRows[0])};
