#pragma once
// The string family (prefix 0xA3): one sub-operation byte follows the prefix.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

class CScriptProcess;

inline constexpr std::uint8_t kStringFamilyPrefix = kFamilyString;

// Reads the sub-operation and performs it; the continue flag is left alone.
bool ExecuteStringOperation(CScriptProcess& process, std::int32_t* continueFlag);
// Installs the family's handler on the process.
void RegisterStringFamilies(CScriptProcess& process);
