#pragma once
// The text commands (family 0xA7): the OPTEXT commands that show a line in
// the scene's text window, and the OPTEXTEX commands that configure the
// window and manage the message log.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteTextCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
