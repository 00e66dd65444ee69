/*
 * Describes the string family's instructions to the opcode table: a name and an empty operand form
 * for each operation. With that form, a reader of the code has just the prefix and the operation
 * byte to step over. A new operation needs a row here to be found by code or by name; without one
 * its slot stays null and FindOpcodeName returns null. An operation byte must be used once within
 * the family, since Add keeps the first row for a slot and drops a later one from the name search
 * as well.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Every operation reads its operands from registers and the stack.
constexpr OpcodeRow kStringRows[] = {
    OPCODE_ROW(kFamilyString, OPSTRING_STRLEN, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRCHR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRRCHR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRSTR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRCMP, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRNCMP, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRTOKEN, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_SUBSTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_REPLACESTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_SPLITSTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_EXPANDSTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_EXPANDSTRINGEX, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_STRINGPRINTFORMAT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_NUMBERFORMAT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_TRIMRIGHT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_TRIMLEFT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_TRIMBOTH, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_MBSTRLEN, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_MBSTRCHR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_MBSTRSTR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_MBSUBSTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_CHARTOCODE, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_CODETOCHAR, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_TOLOWER, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_TOUPPER, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISALPHA, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISDIGIT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISGRAPH, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISALPHANUM, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIBYTE, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIALPHA, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIDIGIT, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIGRAPH, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIALPHANUM, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISHIRAGANA, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISKATAKANA, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISKANJI, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISJAPANESE, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISSINGLEBYTESTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISMULTIBYTESTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISHIRAGANASTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISKATAKANASTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISKANJISTRING, {}),
    OPCODE_ROW(kFamilyString, OPSTRING_ISJAPANESESTRING, {}),
};

} // namespace

// Holds a pointer to the array above, not a copy, and the table in turn keeps the address of each
// row. The array has static storage, so those addresses stay valid for the whole run; a list built
// in a local variable would leave the table with dangling rows.
const OpcodeRows kStringOpcodeRows{kStringRows, std::size(kStringRows)};
