#pragma once
// The polygon family's handler is split over two files; this joins them.

#include <cstdint>

class CSceneScriptProcess;

// Sub-operations 0x2A-0x41 with N and V already read.
std::uint32_t ExecutePolygonStateCommand(CSceneScriptProcess& process, std::uint8_t sub, std::int32_t n,
                                         std::int32_t v);
