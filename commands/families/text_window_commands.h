#pragma once
// The numbered text window commands (family 0xC4): text and style
// operations on a text window registered as a GUI object.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteTextWindowCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
