#pragma once
// The parts of the system command family and what they share. Each Run*
// answers false for a sub-opcode that is not its own.

#include <cstdint>
#include <string>

#include "commands/families/system_commands.h"
#include "commands/opcodes/family_b0_opcodes.h"
#include "commands/process/command_conventions.h"

class CUserSettings;

struct SystemCommand {
    CSceneScriptProcess& process;
    std::int32_t* continueFlag;
    std::uint8_t sub;
    std::uint16_t tag;
};

bool RunApplicationCommand(const SystemCommand& command);
bool RunFileCommand(const SystemCommand& command);
bool RunDisplayCommand(const SystemCommand& command);
bool RunSettingsCommand(const SystemCommand& command);

// The hub's user settings; smart_ptr_exception 1 when it or they are missing.
CUserSettings& SettingsOf();
