// The multi-target effect wait of the drawing families.

#include "commands/families/effect_waits.h"

#include "commands/events/event_monitor.h"
#include "commands/process/command_conventions.h"

// Turns a list of target numbers into one wait on the event monitor, then ends the turn. The loop
// only gathers, so a missing number or a differing runner returns before any wait is added. An
// empty list still adds a wait, with no targets and a null runner.
std::optional<std::uint32_t> WaitForTargets(CSceneScriptProcess& process, const std::vector<std::int32_t>& numbers,
                                            const EffectWaitResolver& resolve, const EffectWaitKind& kind) {
    std::vector<IDrawable*> targets;
    CEffectRunner* runner = nullptr;
    for (const std::int32_t number : numbers) {
        EffectWaitTarget target;
        if (!resolve(number, target))
            return 0u;
        if (targets.empty())
            runner = target.runner;
        else if (target.runner != runner)
            return process.RaiseCommandError(kind.tag, kind.errorCode);
        targets.push_back(target.object);
    }
    SceneEventMonitor(process).AddWaitEffects(CurrentThreadNumber(process), targets, runner, kind.low);
    EndTurnForWait(process, kind.continueFlag, kind.family, kind.subOpcode);
    return std::nullopt;
}
