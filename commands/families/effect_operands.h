#pragma once
// The operands that the timed-effect commands of several families share: the
// curve code, curve parameter and time after an effect's own operands, the
// shake operands, and how a popped time becomes an effect's duration.

#include <cstdint>

#include "core/memory/smart_ptr.h"

class CDrawingEffect;
class CEffectRunner;
class CSceneScriptProcess;

// The width of an integer operand as a family pops it.
enum class OperandWidth : std::uint8_t { Bits32, Bits64 };

// How a family pops its curve code, curve parameter and time. The parameter is
// narrowed to single precision either way; a double one is popped as such.
struct CurveOperandLayout {
    OperandWidth curve = OperandWidth::Bits32;
    bool doubleParameter = false;
    OperandWidth time = OperandWidth::Bits64;
};

struct CurveTiming {
    std::uint32_t curve = 0; // the low 32 bits of the popped code
    float parameter = 0.0f;
    std::int64_t time = 0; // as popped (milliseconds)

    // The time as the traces show it.
    std::int32_t TraceTime() const { return static_cast<std::int32_t>(time); }
};

CurveTiming PopCurveTiming(CSceneScriptProcess& process, const CurveOperandLayout& layout);

// A negative time or period is none: the effect ends at once rather than
// wrapping to an unsigned duration that never ends.
constexpr std::uint64_t EffectMilliseconds(std::int64_t value) {
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

// For the effects that have an endless mode: -1 keeps all bits set (endless),
// any other negative time is none.
constexpr std::uint64_t EndlessOrMilliseconds(std::int64_t value) {
    return value == -1 ? ~std::uint64_t{0} : EffectMilliseconds(value);
}

// The shake operands after the width: follow flag, curve code (32 bits),
// curve parameter, floor ratio, period and time.
struct ShakeOperands {
    std::int32_t follow = 0;
    std::uint32_t curve = 0;
    float parameter = 0.0f;
    float floor = 0.0f;
    std::int64_t period = 0;
    std::int64_t time = 0;
};

ShakeOperands PopShakeOperands(CSceneScriptProcess& process);

// Adds an effect that takes its start from the target (a path from where the
// target is, a shake around where it rests) after the running effect of the
// same type on that target has ended: the runner would start the new one
// first and finish the old one after, so a second move went on from the first
// one's middle instead of its end, and a second shake brought the target back
// to a point of the first one's swing.
std::uint32_t AddEffectAfterSameType(CEffectRunner& runner, const smart_ptr<CDrawingEffect>& effect);
