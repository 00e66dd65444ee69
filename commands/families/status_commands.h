#pragma once
// The status command family (0xB1): the event monitor's execute status and
// waits, the local and global status snapshots and their backup, resetting
// the scene, screen captures, status files with their information block,
// and plain user files in the save folder.

#include <cstdint>

#include "platform/time/local_time.h"

class CSceneScriptProcess;

std::uint32_t ExecuteStatusCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// A stored save time as seconds since 1970 by the process's local-time
// conversion with daylight saving off.
std::int64_t StatusTimeToSeconds(const platform::time::SystemTime& time);
