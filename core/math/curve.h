#pragma once
// Value curves: the codes that map the time elapsed since a change began onto
// its progress (257-270) or onto a periodic or envelope value (513-521), the
// normalisation of the short codes scripts give, and their evaluation.

#include <cstdint>

enum CurveCode : std::int32_t {
    kCurveInvalid = -1, // evaluates as plain linear progress

    // Progress curves: 0 at the start, 1 at the end.
    kCurveDelayedLinear = 257,
    kCurveAccelerate = 258,
    kCurveDecelerate = 259,
    kCurveAccelerateDecelerate = 260,
    kCurveSquare = 261,
    kCurveCube = 262,
    kCurveFourthPower = 263,
    kCurveExponential = 264,
    kCurveSquareRoot = 265,
    kCurveSine = 266,
    kCurveSineS = 267,
    kCurveSmoothOscillation = 268,
    kCurveTriangleOscillation = 269,
    kCurveStaircase = 270,

    // Periodic and envelope curves (shakes, waves).
    kCurveConstant = 513,
    kCurveRandom = 514,
    kCurveSquareWave = 515,
    kCurveSineWave = 516,
    kCurveTriangleWave = 517,
    kCurveRise = 518,
    kCurveFall = 519,
    kCurveRiseFall = 520,
    kCurveFallRise = 521,
};

// The family defaults callers pass to NormalizeCurveCode.
constexpr std::int32_t kCurveFamilyProgress = kCurveDelayedLinear;
constexpr std::int32_t kCurveFamilyPeriodic = kCurveConstant;

// The parameter a script left out; always replaced by the curve's default.
constexpr float kCurveParameterUnset = -65536.0f;

// Turns a script's short code into a full code of the family whose default is
// given (short codes outside the family fall back to that default; a default
// between the families gives kCurveInvalid), then resets a missing or
// out-of-range parameter to the curve's default. A null parameter is only
// not reset.
CurveCode NormalizeCurveCode(std::uint32_t code, std::int32_t familyDefault, float* parameter);

// The curve's value elapsed milliseconds into a change of the given duration.
// A duration of 0 gives the value at the end of the change.
float EvaluateCurve(std::uint32_t code, float parameter, std::uint64_t elapsed, std::uint64_t duration);
