// The endless rotations' shared angle rule.

#include "scene/effects/endless_turn.h"

#include <cmath>

namespace {

// Computes a rotation's angle from elapsed milliseconds and picks its timing; the running angle
// and base time are rebased together, so no turn is counted twice.
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.28318548f;

// Truncation keeps the sign, so the result lies between -2π and 2π: 7 becomes about 0.72, while 4
// stays 4.
float ReduceTurns(float a) {
    return a - std::trunc(a / kTwoPi) * kTwoPi;
}

} // namespace

float EndlessTurn::Advance(std::uint64_t now, float ratePerSecond) {
    const float elapsed = static_cast<float>(ElapsedSince(baseTime, now));
    float a = elapsed * ratePerSecond / 1000.0f + runningAngle;
    if (a > kPi || a < -kPi) {
        a = ReduceTurns(a);
        runningAngle = a;
        baseTime = now;
    }
    return a;
}

Effect2DTiming RotationTiming(std::uint32_t curveCode, float parameter, std::uint64_t duration) {
    Effect2DTiming timing(curveCode, parameter, duration);
    if (duration == kEndlessDuration) {
        timing.curve = kCurveDelayedLinear;
        timing.parameter = parameter;
    }
    return timing;
}
