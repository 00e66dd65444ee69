#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Operands come from rap, ir7, ir8 and the stack; nothing follows in the code.
constexpr OpcodeRow kRows[] = {
    {0xA4, 0x10, u"OPARRAY_COUNT", {}},     {0xA4, 0x11, u"OPARRAY_COPY", {}},
    {0xA4, 0x12, u"OPARRAY_RESIZE", {}},    {0xA4, 0x13, u"OPARRAY_SET", {}},
    {0xA4, 0x14, u"OPARRAY_SETEX", {}},     {0xA4, 0x15, u"OPARRAY_PUSH", {}},
    {0xA4, 0x16, u"OPARRAY_POP", {}},       {0xA4, 0x17, u"OPARRAY_SHIFT", {}},
    {0xA4, 0x18, u"OPARRAY_UNSHIFT", {}},   {0xA4, 0x19, u"OPARRAY_FILL", {}},
    {0xA4, 0x1A, u"OPARRAY_RANGE", {}},     {0xA4, 0x1B, u"OPARRAY_REVERSE", {}},
    {0xA4, 0x1C, u"OPARRAY_SEARCH", {}},    {0xA4, 0x1D, u"OPARRAY_SUMVALUE", {}},
    {0xA4, 0x1E, u"OPARRAY_MAXVALUE", {}},  {0xA4, 0x1F, u"OPARRAY_MAXINDEX", {}},
    {0xA4, 0x20, u"OPARRAY_MINVALUE", {}},  {0xA4, 0x21, u"OPARRAY_MININDEX", {}},
    {0xA4, 0x22, u"OPARRAY_RAND", {}},      {0xA4, 0x23, u"OPARRAY_SHUFFLE", {}},
    {0xA4, 0x24, u"OPARRAY_SORT", {}},      {0xA4, 0x25, u"OPARRAY_RSORT", {}},
    {0xA4, 0x26, u"OPARRAY_CLONE", {}},     {0xA4, 0x27, u"OPARRAY_JOIN", {}},
    {0xA4, 0x28, u"OPARRAY_MERGE", {}},     {0xA4, 0x29, u"OPARRAY_EXCLUDE", {}},
    {0xA4, 0x2A, u"OPARRAY_INTERSECT", {}},
};

} // namespace

const OpcodeRows kArrayOpcodeRows{kRows, std::size(kRows)};
