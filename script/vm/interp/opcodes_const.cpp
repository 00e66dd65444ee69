#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Each loads one constant into ir1 or fr1.
constexpr OpcodeRow kRows[] = {
    {0xA6, 0x10, u"OPCONST_LOAD_INTMIN", {}},   {0xA6, 0x11, u"OPCONST_LOAD_INTMAX", {}},
    {0xA6, 0x12, u"OPCONST_LOAD_FLTMIN", {}},   {0xA6, 0x13, u"OPCONST_LOAD_FLTMAX", {}},
    {0xA6, 0x14, u"OPCONST_LOAD_FLTEPS", {}},   {0xA6, 0x15, u"OPCONST_LOAD_FLTONE", {}},
    {0xA6, 0x16, u"OPCONST_LOAD_FLTZERO", {}},  {0xA6, 0x17, u"OPCONST_LOAD_PI", {}},
    {0xA6, 0x18, u"OPCONST_LOAD_EXP", {}},      {0xA6, 0x19, u"OPCONST_LOAD_SQRT2", {}},
    {0xA6, 0x1A, u"OPCONST_LOAD_INVPI", {}},    {0xA6, 0x1B, u"OPCONST_LOAD_INVEXP", {}},
    {0xA6, 0x1C, u"OPCONST_LOAD_INVSQRT2", {}}, {0xA6, 0x1D, u"OPCONST_LOAD_LOGN2", {}},
    {0xA6, 0x1E, u"OPCONST_LOAD_LOGN10", {}},   {0xA6, 0x1F, u"OPCONST_LOAD_LOG2E", {}},
    {0xA6, 0x20, u"OPCONST_LOAD_LOG10E", {}},
};

} // namespace

const OpcodeRows kConstantOpcodeRows{kRows, std::size(kRows)};
