#pragma once
// The wait of the drawing families for the effects of a list of numbered
// targets, which must all belong to one effect runner.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class CEffectRunner;
class CSceneScriptProcess;
class IDrawable;

// A target of a multi wait.
struct EffectWaitTarget {
    IDrawable* object = nullptr;
    CEffectRunner* runner = nullptr;
};

// Looks a number up; false when it is missing (its error already raised).
using EffectWaitResolver = std::function<bool(std::int32_t number, EffectWaitTarget& out)>;

// What a multi wait tells the event monitor and the wait hook.
struct EffectWaitKind {
    std::uint32_t low = 0;       // the object kind in the ended wait's parameter
    std::uint32_t errorCode = 0; // raised when the runners differ
    std::uint16_t tag = 0;       // the command's tag
    std::int32_t* continueFlag = nullptr;
    std::uint8_t family = 0;
    std::uint8_t subOpcode = 0;
};

// Resolves the numbers in order; the first fixes the runner and any later one
// with another runner raises kind.errorCode. Then one wait over the list is
// added for the current thread and the turn ends. Answers nothing when the
// wait was added, else what the command answers at once (0 for a missing
// number, the raise's answer for differing runners).
std::optional<std::uint32_t> WaitForTargets(CSceneScriptProcess& process, const std::vector<std::int32_t>& numbers,
                                            const EffectWaitResolver& resolve, const EffectWaitKind& kind);
