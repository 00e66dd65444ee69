#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Operands come from registers and the stack. 0x1F (integral part) and 0x20
// (fractional part) execute but have no name: they trace as "OP_UNKNOWN".
constexpr OpcodeRow kRows[] = {
    {0xA5, 0x10, u"OPMATH_ABSI", {}},        {0xA5, 0x11, u"OPMATH_ABSF", {}},
    {0xA5, 0x12, u"OPMATH_SQRTI", {}},       {0xA5, 0x13, u"OPMATH_SQRTF", {}},
    {0xA5, 0x14, u"OPMATH_EXPI", {}},        {0xA5, 0x15, u"OPMATH_EXPF", {}},
    {0xA5, 0x16, u"OPMATH_POWI", {}},        {0xA5, 0x17, u"OPMATH_POWF", {}},
    {0xA5, 0x18, u"OPMATH_LOGI", {}},        {0xA5, 0x19, u"OPMATH_LOGF", {}},
    {0xA5, 0x1A, u"OPMATH_LOG10I", {}},      {0xA5, 0x1B, u"OPMATH_LOG10F", {}},
    {0xA5, 0x1C, u"OPMATH_FLOOR", {}},       {0xA5, 0x1D, u"OPMATH_ROUND", {}},
    {0xA5, 0x1E, u"OPMATH_CEIL", {}},        {0xA5, 0x21, u"OPMATH_ISFINITE", {}},
    {0xA5, 0x22, u"OPMATH_ISNAN", {}},       {0xA5, 0x23, u"OPMATH_RADTODEG", {}},
    {0xA5, 0x24, u"OPMATH_DEGTORAD", {}},    {0xA5, 0x25, u"OPMATH_SIN", {}},
    {0xA5, 0x26, u"OPMATH_COS", {}},         {0xA5, 0x27, u"OPMATH_TAN", {}},
    {0xA5, 0x28, u"OPMATH_SINDEG", {}},      {0xA5, 0x29, u"OPMATH_COSDEG", {}},
    {0xA5, 0x2A, u"OPMATH_TANDEG", {}},      {0xA5, 0x2B, u"OPMATH_ASIN", {}},
    {0xA5, 0x2C, u"OPMATH_ACOS", {}},        {0xA5, 0x2D, u"OPMATH_ATAN", {}},
    {0xA5, 0x2E, u"OPMATH_ATAN2I", {}},      {0xA5, 0x2F, u"OPMATH_ATAN2F", {}},
    {0xA5, 0x30, u"OPMATH_ATAN2FDEG", {}},   {0xA5, 0x31, u"OPMATH_MAXINTVAL", {}},
    {0xA5, 0x32, u"OPMATH_MAXINTPOS", {}},   {0xA5, 0x33, u"OPMATH_MININTVAL", {}},
    {0xA5, 0x34, u"OPMATH_MININTPOS", {}},   {0xA5, 0x35, u"OPMATH_MAXFLTVAL", {}},
    {0xA5, 0x36, u"OPMATH_MAXFLTPOS", {}},   {0xA5, 0x37, u"OPMATH_MINFLTVAL", {}},
    {0xA5, 0x38, u"OPMATH_MINFLTPOS", {}},   {0xA5, 0x39, u"OPMATH_SRAND", {}},
    {0xA5, 0x3A, u"OPMATH_RANDINT", {}},     {0xA5, 0x3B, u"OPMATH_RANDFLT", {}},
    {0xA5, 0x3C, u"OPMATH_RANDFLTONE", {}},  {0xA5, 0x3D, u"OPMATH_RANDVALINT", {}},
    {0xA5, 0x3E, u"OPMATH_RANDVALFLT", {}},  {0xA5, 0x3F, u"OPMATH_RANDVALSTR", {}},
    {0xA5, 0x40, u"OPMATH_LENGTH2DINT", {}}, {0xA5, 0x41, u"OPMATH_LENGTH2DFLT", {}},
    {0xA5, 0x42, u"OPMATH_LENGTH3DFLT", {}}, {0xA5, 0x43, u"OPMATH_FACTORIAL", {}},
    {0xA5, 0x44, u"OPMATH_BCFACTORIAL", {}}, {0xA5, 0x45, u"OPMATH_PARMUTATION", {}},
    {0xA5, 0x46, u"OPMATH_COMBINATION", {}},
};

} // namespace

const OpcodeRows kMathOpcodeRows{kRows, std::size(kRows)};
