#pragma once
// The array family (prefix 0xA4): one sub-operation byte, operands from rap,
// ir7, ir8 and the stack, results in ir1, fr1 or sr1.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

class CScriptProcess;

inline constexpr std::uint8_t kArrayFamilyPrefix = kFamilyArray;

bool ExecuteArrayOperation(CScriptProcess& process, std::int32_t* continueFlag);
