/*
 * Supplies the table rows for the array family as static data; nothing here runs an instruction.
 * The OpcodeTable constructor reads the exported list and files each row by its operation byte.
 * Row order therefore decides only the order of Rows() and of the name search, not which code a
 * name belongs to.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Operands come from rap, ir7, ir8 and the stack; nothing follows in the code.
constexpr OpcodeRow kArrayRows[] = {
    OPCODE_ROW(kFamilyArray, OPARRAY_COUNT, {}),     OPCODE_ROW(kFamilyArray, OPARRAY_COPY, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_RESIZE, {}),    OPCODE_ROW(kFamilyArray, OPARRAY_SET, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_SETEX, {}),     OPCODE_ROW(kFamilyArray, OPARRAY_PUSH, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_POP, {}),       OPCODE_ROW(kFamilyArray, OPARRAY_SHIFT, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_UNSHIFT, {}),   OPCODE_ROW(kFamilyArray, OPARRAY_FILL, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_RANGE, {}),     OPCODE_ROW(kFamilyArray, OPARRAY_REVERSE, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_SEARCH, {}),    OPCODE_ROW(kFamilyArray, OPARRAY_SUMVALUE, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_MAXVALUE, {}),  OPCODE_ROW(kFamilyArray, OPARRAY_MAXINDEX, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_MINVALUE, {}),  OPCODE_ROW(kFamilyArray, OPARRAY_MININDEX, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_RAND, {}),      OPCODE_ROW(kFamilyArray, OPARRAY_SHUFFLE, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_SORT, {}),      OPCODE_ROW(kFamilyArray, OPARRAY_RSORT, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_CLONE, {}),     OPCODE_ROW(kFamilyArray, OPARRAY_JOIN, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_MERGE, {}),     OPCODE_ROW(kFamilyArray, OPARRAY_EXCLUDE, {}),
    OPCODE_ROW(kFamilyArray, OPARRAY_INTERSECT, {}),
};

} // namespace

// A namespace-level const has internal linkage unless declared extern first, so the include of
// opcode_table.h is what lets the table's constructor link to this list.
const OpcodeRows kArrayOpcodeRows{kArrayRows, std::size(kArrayRows)};
