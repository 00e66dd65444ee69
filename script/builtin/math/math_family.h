#pragma once
// The maths family (prefix 0xA5) and the constant family (prefix 0xA6):
// operands in ir7, ir8, fr7, fr8 and on the stack, results in ir1, fr1, sr1.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

class CScriptProcess;

inline constexpr std::uint8_t kMathFamilyPrefix = kFamilyMath;
inline constexpr std::uint8_t kConstantFamilyPrefix = kFamilyConstant;

bool ExecuteMathOperation(CScriptProcess& process, std::int32_t* continueFlag);
bool ExecuteConstantOperation(CScriptProcess& process, std::int32_t* continueFlag);
