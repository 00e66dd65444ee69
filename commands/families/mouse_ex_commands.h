#pragma once
// The mouse extension commands (family 0xC8): the scene's cursor, its look
// and its mouse-gesture recogniser.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteMouseExCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
