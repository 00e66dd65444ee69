#pragma once
// The 2D drawing effect family (0xBB): waits for effects, deleting them,
// effects on GUI objects and layer items, and the transitions of layer
// surfaces.
//
// draw2d_commands.cpp holds the handler, the deletions and the item effects
// (0x10, 0x16-0x27), draw2d_wait_commands.cpp the waits (0x11-0x15) and
// draw2d_surface_commands.cpp the surface transitions (0x28-0x31).

#include <cstdint>
#include <vector>

class CDrawable2D;
class CEffectRunner;
class CSceneScriptProcess;

std::uint32_t ExecuteDraw2DCommand(CSceneScriptProcess& process, std::int32_t* continueFlag);

// What one instruction of the family read before its command runs.
struct Draw2DCommandContext {
    CSceneScriptProcess& process;
    std::int32_t* continueFlag;
    std::uint8_t subOpcode;
    std::uint16_t tag;
    std::int32_t n; // ir8, the target number
};

// A target of the family's effects and the runner they run in.
struct Draw2DTarget {
    CDrawable2D* object = nullptr;
    CEffectRunner* runner = nullptr;
};

// Each resolver raises the command's error for a missing number, role or
// manager and answers false only if the raise returns.
bool ResolveLayerItem(const Draw2DCommandContext& command, std::int32_t number, Draw2DTarget& out);
bool ResolveGuiObject(const Draw2DCommandContext& command, std::int32_t number, Draw2DTarget& out);

// Pops a reference to an integer array and copies its numbers; false when
// the reference names no array of integers. A value that is no reference
// throws the script's value error.
bool PopIntegerArray(CSceneScriptProcess& process, std::vector<std::int32_t>& out);

// Times in trace lines are printed as 32-bit numbers.
inline std::int32_t Draw2DTimeText(std::int64_t time) {
    return static_cast<std::int32_t>(time);
}

std::uint32_t ExecuteDraw2DWaitCommand(const Draw2DCommandContext& command);
std::uint32_t ExecuteDraw2DSurfaceCommand(const Draw2DCommandContext& command);
