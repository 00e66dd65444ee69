// The 2D drawing family's waits (0x11-0x15): the thread waits in the event
// monitor until the effects of a runner, of one target or of a list of
// targets have ended.

#include <vector>

#include "app/errors/system_error.h"
#include "commands/events/event_monitor.h"
#include "commands/families/draw2d_commands.h"
#include "commands/families/effect_waits.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "commands/process/command_conventions.h"
#include "scene/drawables/drawable_2d.h"
#include "scene/layers/layer_manager.h"
#include "script/vm/script_thread.h"
#include "state/scene/game_scene_interface.h"

namespace {

// The object kinds in the low half of the ended wait's parameter.
constexpr std::uint32_t kLayerEffectWait = 2;
constexpr std::uint32_t kGuiObjectEffectWait = 4;

// Serves the layer and the GUI form of the list wait; gui selects the resolver, the wait kind and
// the trace text together. The script reads the outcome from integer register 1: 0 when the popped
// reference names no integer array, 1 when WaitForTargets left the result to this function.
std::uint32_t WaitMulti(const Draw2DCommandContext& c, bool gui) {
    CSceneScriptProcess& process = c.process;
    const char16_t* text = gui ? u"Wait for multi gui object drawing effect." : u"Wait for multi layer drawing effect.";
    std::vector<std::int32_t> numbers;
    // Not an error: the script gets 0 and the thread goes on without a wait.
    if (!PopIntegerArray(process, numbers)) {
        CommandIr(process, 1) = 0;
        process.TraceCommand(c.tag, text);
        return 1;
    }
    // Turns a number into the object and runner that WaitForTargets works with, and passes a
    // resolver's refusal on as false. It holds c by reference, so it must not be kept beyond this
    // call.
    const auto resolve = [&c, gui](std::int32_t number, EffectWaitTarget& out) {
        Draw2DTarget target;
        if (!(gui ? ResolveGuiObject(c, number, target) : ResolveLayerItem(c, number, target)))
            return false;
        out.object = target.object;
        out.runner = target.runner;
        return true;
    };
    // Carries the same continue flag, family and sub-opcode that the single waits below give to
    // EndTurnForWait.
    const EffectWaitKind kind{gui ? kGuiObjectEffectWait : kLayerEffectWait,
                              static_cast<std::uint32_t>(SYSERR_MIXED_EFFECT_MANAGERS),
                              c.tag,
                              c.continueFlag,
                              kFamilyDraw2D,
                              c.subOpcode};
    // An answer is returned as it is; register 1 and the trace below are then left alone.
    if (const std::optional<std::uint32_t> answer = WaitForTargets(process, numbers, resolve, kind))
        return *answer;
    CommandIr(process, 1) = 1;
    process.TraceCommand(c.tag, text);
    return 1;
}

} // namespace

// The two single forms first enter the wait in the event monitor and then end the thread's turn.
// They answer 1, or 0 when the target does not resolve, in which case no wait is entered and the
// turn goes on.
std::uint32_t ExecuteDraw2DWaitCommand(const Draw2DCommandContext& c) {
    CSceneScriptProcess& process = c.process;
    switch (c.subOpcode) {
    case OPDRAW2D_WAITFORLAYEREFFECT: {
        // This covers the one runner of the current layer manager. Effects in the runner of
        // another manager do not hold the thread.
        CEffectRunner* runner = process.CurrentLayerManager()->GetEffectRunner();
        SceneEventMonitor(process).AddWaitAllEffects(CurrentThreadNumber(process), runner, kLayerEffectWait);
        EndTurnForWait(process, c.continueFlag, kFamilyDraw2D, c.subOpcode);
        process.TraceCommand(c.tag, u"Wait for layer drawing effect.");
        return 1;
    }
    case OPDRAW2D_WAITFORLAYERSINGLEITEM:
    case OPDRAW2D_WAITFORGUISINGLEOBJECT: {
        const bool gui = c.subOpcode == OPDRAW2D_WAITFORGUISINGLEOBJECT;
        Draw2DTarget target;
        if (!(gui ? ResolveGuiObject(c, c.n, target) : ResolveLayerItem(c, c.n, target)))
            return 0;
        // The wait is tied to this object in its own runner, and c.n goes along as the number of
        // the target.
        SceneEventMonitor(process).AddWaitEffect(CurrentThreadNumber(process), target.object, target.runner,
                                                 gui ? kGuiObjectEffectWait : kLayerEffectWait, c.n);
        EndTurnForWait(process, c.continueFlag, kFamilyDraw2D, c.subOpcode);
        if (gui)
            process.TraceCommand(c.tag, u"Wait for gui object [%d] drawing effect.", c.n);
        else
            process.TraceCommand(c.tag, u"Wait for layer [%d] drawing effect.", c.n);
        return 1;
    }
    case OPDRAW2D_WAITFORLAYERMULTIITEM:
        return WaitMulti(c, false);
    // The GUI list form.
    default:
        return WaitMulti(c, true);
    }
}
