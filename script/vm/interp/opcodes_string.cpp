#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Every operation reads its operands from registers and the stack.
constexpr OpcodeRow kRows[] = {
    {0xA3, 0x10, u"OPSTRING_STRLEN", {}},
    {0xA3, 0x11, u"OPSTRING_STRCHR", {}},
    {0xA3, 0x12, u"OPSTRING_STRRCHR", {}},
    {0xA3, 0x13, u"OPSTRING_STRSTR", {}},
    {0xA3, 0x14, u"OPSTRING_STRCMP", {}},
    {0xA3, 0x15, u"OPSTRING_STRNCMP", {}},
    {0xA3, 0x16, u"OPSTRING_STRTOKEN", {}},
    {0xA3, 0x17, u"OPSTRING_SUBSTRING", {}},
    {0xA3, 0x18, u"OPSTRING_REPLACESTRING", {}},
    {0xA3, 0x19, u"OPSTRING_SPLITSTRING", {}},
    {0xA3, 0x1A, u"OPSTRING_EXPANDSTRING", {}},
    {0xA3, 0x1B, u"OPSTRING_EXPANDSTRINGEX", {}},
    {0xA3, 0x1C, u"OPSTRING_STRINGPRINTFORMAT", {}},
    {0xA3, 0x1D, u"OPSTRING_NUMBERFORMAT", {}},
    {0xA3, 0x1E, u"OPSTRING_TRIMRIGHT", {}},
    {0xA3, 0x1F, u"OPSTRING_TRIMLEFT", {}},
    {0xA3, 0x20, u"OPSTRING_TRIMBOTH", {}},
    {0xA3, 0x21, u"OPSTRING_MBSTRLEN", {}},
    {0xA3, 0x22, u"OPSTRING_MBSTRCHR", {}},
    {0xA3, 0x23, u"OPSTRING_MBSTRSTR", {}},
    {0xA3, 0x24, u"OPSTRING_MBSUBSTRING", {}},
    {0xA3, 0x25, u"OPSTRING_CHARTOCODE", {}},
    {0xA3, 0x26, u"OPSTRING_CODETOCHAR", {}},
    {0xA3, 0x27, u"OPSTRING_TOLOWER", {}},
    {0xA3, 0x28, u"OPSTRING_TOUPPER", {}},
    {0xA3, 0x29, u"OPSTRING_ISALPHA", {}},
    {0xA3, 0x2A, u"OPSTRING_ISDIGIT", {}},
    {0xA3, 0x2B, u"OPSTRING_ISGRAPH", {}},
    {0xA3, 0x2C, u"OPSTRING_ISALPHANUM", {}},
    {0xA3, 0x2D, u"OPSTRING_ISMULTIBYTE", {}},
    {0xA3, 0x2E, u"OPSTRING_ISMULTIALPHA", {}},
    {0xA3, 0x2F, u"OPSTRING_ISMULTIDIGIT", {}},
    {0xA3, 0x30, u"OPSTRING_ISMULTIGRAPH", {}},
    {0xA3, 0x31, u"OPSTRING_ISMULTIALPHANUM", {}},
    {0xA3, 0x32, u"OPSTRING_ISHIRAGANA", {}},
    {0xA3, 0x33, u"OPSTRING_ISKATAKANA", {}},
    {0xA3, 0x34, u"OPSTRING_ISKANJI", {}},
    {0xA3, 0x35, u"OPSTRING_ISJAPANESE", {}},
    {0xA3, 0x36, u"OPSTRING_ISSINGLEBYTESTRING", {}},
    {0xA3, 0x37, u"OPSTRING_ISMULTIBYTESTRING", {}},
    {0xA3, 0x38, u"OPSTRING_ISHIRAGANASTRING", {}},
    {0xA3, 0x39, u"OPSTRING_ISKATAKANASTRING", {}},
    {0xA3, 0x3A, u"OPSTRING_ISKANJISTRING", {}},
    {0xA3, 0x3B, u"OPSTRING_ISJAPANESESTRING", {}},
};

} // namespace

const OpcodeRows kStringOpcodeRows{kRows, std::size(kRows)};
