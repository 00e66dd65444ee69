#pragma once
// The layer family (0xB8): creating, deleting and setting up the scene's 2D
// layers, drawing into plane surfaces and driving the items of
// multi-surface layers.
//
// layer_commands.cpp holds the handler and the layer commands (0x10-0x2F),
// layer_plane_commands.cpp the plane and multi-item commands (0x30-0x42).

#include <cstdint>

class CSceneScriptProcess;

std::uint32_t ExecuteLayerCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// What one instruction of the family read before its command runs.
struct LayerCommandContext {
    CSceneScriptProcess& process;
    std::uint8_t subOpcode;
    std::uint16_t tag;
    std::int32_t n; // ir8, the layer number
    std::int32_t v; // ir7
};

std::uint32_t ExecuteLayerPlaneCommand(const LayerCommandContext& command);

// The stored 16-bit angle in radians, computed in single precision.
double LayerAngleToRadians(std::int32_t angle);
