#pragma once
// The timer and input commands (family 0xB3): stopwatches, timed script
// events, key and mouse state, and the event monitor's input masks.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteTimerInputCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// The scheduler id of a script timer: the id's low 24 bits with bit 30 set,
// apart from the engine's own ids.
inline constexpr std::uint64_t ScriptTimerSchedulerId(std::int64_t id) {
    return (static_cast<std::uint64_t>(id) & 0xFFFFFFu) | 0x40000000u;
}
