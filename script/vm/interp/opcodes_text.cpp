/*
 * Gives the kFamilyText operations their names as constant rows and exports them as one pointer
 * and count. The rows leave the operand layout empty, so the table describes no operand bytes for
 * this family.
 */
#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Names only: the text commands are carried out by the game scene's process.
constexpr OpcodeRow kTextRows[] = {
    OPCODE_ROW(kFamilyText, OPTEXT_BEGIN, {}),          OPCODE_ROW(kFamilyText, OPTEXT_UPDATE, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_CLEAR, {}),          OPCODE_ROW(kFamilyText, OPTEXT_WAITTEXT, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_WAITTIME, {}),       OPCODE_ROW(kFamilyText, OPTEXT_SETTEXT, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_SETCOLOR, {}),       OPCODE_ROW(kFamilyText, OPTEXT_SETSIZE, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_SETCHARTIME, {}),    OPCODE_ROW(kFamilyText, OPTEXT_SETSIZEALIGN, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_SETSHADOWCOLOR, {}), OPCODE_ROW(kFamilyText, OPTEXT_SETFONTNAME, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_PLAYSOUND, {}),      OPCODE_ROW(kFamilyText, OPTEXT_PLAYVOICE, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_SETCHARANAME, {}),   OPCODE_ROW(kFamilyText, OPTEXT_SETCHARANAMEEX, {}),
    OPCODE_ROW(kFamilyText, OPTEXT_SETCHARAPLATE, {}),  OPCODE_ROW(kFamilyText, OPTEXT_SETCHARACTER, {}),
};

} // namespace

// std::size fixes the count when compiling, so it follows the array when rows change.
const OpcodeRows kTextOpcodeRows{kTextRows, std::size(kTextRows)};
