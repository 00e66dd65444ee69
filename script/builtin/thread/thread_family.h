#pragma once
// The script-thread family (prefix 0xA2): threads started, waited for,
// woken, suspended and ended by scripts, their priorities, attributes and
// events, and the event handlers they register.

#include <cstdint>

class CScriptProcess;

inline constexpr std::uint8_t kThreadFamilyPrefix = 0xA2;

bool ExecuteThreadOperation(CScriptProcess& process, std::int32_t* continueFlag);
