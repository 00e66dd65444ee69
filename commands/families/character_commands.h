#pragma once
// The character commands (family 0xB2): the game scene's table of speakers.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteCharacterCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
