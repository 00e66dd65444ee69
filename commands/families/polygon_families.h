#pragma once
// The handlers of the polygon (0xB6), texture (0xB7) and 3D drawing effect
// (0xBA) families.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecutePolygonCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
std::uint32_t ExecuteTextureCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
std::uint32_t ExecuteDraw3DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
