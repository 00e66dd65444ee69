#include <iterator>

#include "script/vm/interp/opcode_table.h"

namespace {

// Every operation without a row of its own is a breakpoint; 0x00 is the one
// the assembler writes for it.
constexpr OpcodeRow kRows[] = {
    {kFamilyDebug, 0x00, u"OPDEBUG_BRAKEPOINT", {}},
    {kFamilyDebug, 0x10, u"OPDEBUG_DEBUGMSG", {}},
    {kFamilyDebug, 0x11, u"OPDEBUG_SETSCRIPTNAME", {RegisterForm::None, {OperandKind::U32}}},
    {kFamilyDebug, 0x12, u"OPDEBUG_SETLINENUM", {RegisterForm::None, {OperandKind::I64}}},
};

} // namespace

const OpcodeRows kDebugOpcodeRows{kRows, std::size(kRows)};
