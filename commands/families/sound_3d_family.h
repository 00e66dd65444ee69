#pragma once
// Family 0xB5: the 3D listener, 3D sounds, their timed motions and the
// volume and pan fades of numbered sounds.

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteSound3DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);
