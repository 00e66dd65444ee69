// The operands the timed-effect commands share.

#include "commands/families/effect_operands.h"

#include "commands/process/command_conventions.h"
#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_runner.h"

namespace {

// Pops the operands that timed-effect commands share and hands effects to a runner. A family's
// layout chooses the operand widths, so one routine serves families with 32-bit and 64-bit curve
// codes and times. The pops must keep the order written here, since that order is what assigns
// each operand to its field.
std::int64_t PopOperandOfWidth(CSceneScriptProcess& process, OperandWidth width) {
    if (width == OperandWidth::Bits64) {
        std::int64_t value = 0;
        process.PopInteger64(value);
        return value;
    }
    std::int32_t value = 0;
    process.PopInteger(value);
    return value;
}

} // namespace

CurveTiming PopCurveTiming(CSceneScriptProcess& process, const CurveOperandLayout& layout) {
    CurveTiming timing;
    // The cast keeps only the low half, so a popped -1 becomes 0xFFFFFFFF at either width.
    timing.curve = static_cast<std::uint32_t>(PopOperandOfWidth(process, layout.curve));
    if (layout.doubleParameter) {
        double parameter = 0.0;
        process.PopDouble(parameter);
        timing.parameter = static_cast<float>(parameter);
    } else {
        process.PopFloat(timing.parameter);
    }
    timing.time = PopOperandOfWidth(process, layout.time);
    return timing;
}

ShakeOperands PopShakeOperands(CSceneScriptProcess& process) {
    ShakeOperands shake;
    std::uint32_t follow = 0;
    process.PopBool(follow);
    shake.follow = follow != 0 ? 1 : 0;
    std::int32_t curve = 0;
    process.PopInteger(curve);
    shake.curve = static_cast<std::uint32_t>(curve);
    process.PopFloat(shake.parameter);
    process.PopFloat(shake.floor);
    process.PopInteger64(shake.period);
    process.PopInteger64(shake.time);
    return shake;
}

std::uint32_t AddEffectAfterSameType(CEffectRunner& runner, const smart_ptr<CDrawingEffect>& effect) {
    CDrawingEffect* added = effect.GetPointer();
    // A null effect has no target or type to match, so it answers 0 before anything running is
    // finished.
    if (added == nullptr)
        return 0;
    runner.FinishByTarget(added->GetTarget(), added->GetTypeId());
    return runner.Add(effect, EffectStart::NextPass);
}
