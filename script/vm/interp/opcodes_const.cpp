/*
 * Lists the constant-loading instructions for the opcode table. Each has its own operation byte,
 * so the choice of constant lies in the opcode itself and the rows carry an empty operand form.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Each loads one constant into ir1 or fr1.
constexpr OpcodeRow kConstRows[] = {
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_INTMIN, {}),   OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_INTMAX, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_FLTMIN, {}),   OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_FLTMAX, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_FLTEPS, {}),   OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_FLTONE, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_FLTZERO, {}),  OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_PI, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_EXP, {}),      OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_SQRT2, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_INVPI, {}),    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_INVEXP, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_INVSQRT2, {}), OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_LOGN2, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_LOGN10, {}),   OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_LOG2E, {}),
    OPCODE_ROW(kFamilyConstant, OPCONST_LOAD_LOG10E, {}),
};

} // namespace

// The count comes from the array, so a row added above is picked up without another edit, and Add
// never reads past the end.
const OpcodeRows kConstantOpcodeRows{kConstRows, std::size(kConstRows)};
