#pragma once
// The script-thread family (prefix 0xA2): threads started, waited for,
// woken, suspended and ended by scripts, their priorities, attributes and
// events, and the event handlers they register.

#include <cstdint>

#include "script/vm/interp/opcodes.h"

class CScriptProcess;

inline constexpr std::uint8_t kThreadFamilyPrefix = kFamilyThread;

bool ExecuteThreadOperation(CScriptProcess& process, std::int32_t* continueFlag);
