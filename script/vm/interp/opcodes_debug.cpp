#include <iterator>

#include "script/vm/interp/opcode_table.h"
#include "script/vm/interp/opcodes.h"

namespace {

// Every operation without a row of its own is a breakpoint; 0x00 is the one
// the assembler writes for it.
constexpr OpcodeRow kDebugRows[] = {
    OPCODE_ROW(kFamilyDebug, OPDEBUG_BRAKEPOINT, {}),
    OPCODE_ROW(kFamilyDebug, OPDEBUG_DEBUGMSG, {}),
    OPCODE_ROW(kFamilyDebug, OPDEBUG_SETSCRIPTNAME, {RegisterForm::None, {OperandKind::U32}}),
    OPCODE_ROW(kFamilyDebug, OPDEBUG_SETLINENUM, {RegisterForm::None, {OperandKind::I64}}),
};

} // namespace

const OpcodeRows kDebugOpcodeRows{kDebugRows, std::size(kDebugRows)};
