#pragma once
// The assorted-services family (prefix 0xA1): one sub-operation byte follows
// the prefix; the conversions carry a register operand byte after it and
// ISPASSLABEL a string operand.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

class CScriptProcess;

inline constexpr std::uint8_t kSubCodeFamilyPrefix = kFamilySubcode;

bool ExecuteSubCodeOperation(CScriptProcess& process);
// Installs the family's handler on the process.
void RegisterSubCodeFamily(CScriptProcess& process);
