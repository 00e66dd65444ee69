#pragma once
// The angle of an endless rotation: a rate in radians per second added to a
// running angle since a base time. Whenever the angle leaves [-pi, pi] it is
// reduced by whole turns and becomes the new running angle from now on, so
// the elapsed time and the angle stay small however long the rotation runs.
// Every endless rotation (layers, polygons, the camera's roll) turns by it.

#include <cstdint>

#include "scene/effects/effect_2d_timing.h"

// The duration that makes a rotation (or a shake) endless.
inline constexpr std::uint64_t kEndlessDuration = ~std::uint64_t{0};

struct EndlessTurn {
    // The angle for now; rebases the running angle and base time when the
    // angle has left [-pi, pi].
    float Advance(std::uint64_t now, float ratePerSecond);

    float runningAngle = 0.0f;
    std::uint64_t baseTime = 0;
};

// The timing of a rotation: an endless one keeps curve 257 and its parameter
// as given (the curve is not used).
Effect2DTiming RotationTiming(std::uint32_t curveCode, float parameter, std::uint64_t duration);
