/*
 * Gives the math family's instructions their names and operand forms as constant data. The opcode
 * table's constructor walks the list once and stores a pointer to each row in the slot of its
 * operation byte, so gaps in the numbering need no filler row. For the unnamed 0x1F, code 0xA51F
 * splits into family 0xA5 and operation 0x1F, the slot is still null, and FindOpcodeName answers
 * null since only the debug family has a fall-back name. Integer and float variants are separate
 * rows, because an empty form has no place to record a register bank.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Operands come from registers and the stack. 0x1F (integral part) and 0x20
// (fractional part) execute but have no name: they trace as "OP_UNKNOWN".
constexpr OpcodeRow kMathRows[] = {
    OPCODE_ROW(kFamilyMath, OPMATH_ABSI, {}),        OPCODE_ROW(kFamilyMath, OPMATH_ABSF, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_SQRTI, {}),       OPCODE_ROW(kFamilyMath, OPMATH_SQRTF, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_EXPI, {}),        OPCODE_ROW(kFamilyMath, OPMATH_EXPF, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_POWI, {}),        OPCODE_ROW(kFamilyMath, OPMATH_POWF, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_LOGI, {}),        OPCODE_ROW(kFamilyMath, OPMATH_LOGF, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_LOG10I, {}),      OPCODE_ROW(kFamilyMath, OPMATH_LOG10F, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_FLOOR, {}),       OPCODE_ROW(kFamilyMath, OPMATH_ROUND, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_CEIL, {}),        OPCODE_ROW(kFamilyMath, OPMATH_ISFINITE, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_ISNAN, {}),       OPCODE_ROW(kFamilyMath, OPMATH_RADTODEG, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_DEGTORAD, {}),    OPCODE_ROW(kFamilyMath, OPMATH_SIN, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_COS, {}),         OPCODE_ROW(kFamilyMath, OPMATH_TAN, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_SINDEG, {}),      OPCODE_ROW(kFamilyMath, OPMATH_COSDEG, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_TANDEG, {}),      OPCODE_ROW(kFamilyMath, OPMATH_ASIN, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_ACOS, {}),        OPCODE_ROW(kFamilyMath, OPMATH_ATAN, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_ATAN2I, {}),      OPCODE_ROW(kFamilyMath, OPMATH_ATAN2F, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_ATAN2FDEG, {}),   OPCODE_ROW(kFamilyMath, OPMATH_MAXINTVAL, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_MAXINTPOS, {}),   OPCODE_ROW(kFamilyMath, OPMATH_MININTVAL, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_MININTPOS, {}),   OPCODE_ROW(kFamilyMath, OPMATH_MAXFLTVAL, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_MAXFLTPOS, {}),   OPCODE_ROW(kFamilyMath, OPMATH_MINFLTVAL, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_MINFLTPOS, {}),   OPCODE_ROW(kFamilyMath, OPMATH_SRAND, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_RANDINT, {}),     OPCODE_ROW(kFamilyMath, OPMATH_RANDFLT, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_RANDFLTONE, {}),  OPCODE_ROW(kFamilyMath, OPMATH_RANDVALINT, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_RANDVALFLT, {}),  OPCODE_ROW(kFamilyMath, OPMATH_RANDVALSTR, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_LENGTH2DINT, {}), OPCODE_ROW(kFamilyMath, OPMATH_LENGTH2DFLT, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_LENGTH3DFLT, {}), OPCODE_ROW(kFamilyMath, OPMATH_FACTORIAL, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_BCFACTORIAL, {}), OPCODE_ROW(kFamilyMath, OPMATH_PARMUTATION, {}),
    OPCODE_ROW(kFamilyMath, OPMATH_COMBINATION, {}),
};

} // namespace

// Both members are constant expressions, so the list is filled in before any run-time initializer
// starts. A table built while other globals are still being constructed thus sees all its rows.
// Giving the array contents computed at run time would lose that and make the result depend on
// initialization order.
const OpcodeRows kMathOpcodeRows{kMathRows, std::size(kMathRows)};
