#pragma once
// The timing shared by the curve-driven 2D effects (destination size, source
// rectangle, alpha fade, rotation): a normalised curve with its parameter,
// the start time and the duration, and the status part the effect writes.
// A curve of kCurveInvalid marks the effect as finished.

#include <cstdint>

#include "core/math/curve.h"

class CDrawStatus2D;
class IDrawable;

// The target's 2D draw status, null when it has none (or there is no target).
CDrawStatus2D* QueryDrawStatus2D(IDrawable* target);

// Milliseconds from start to now; 0 when the clock reads earlier than the
// start, so a timer set back never looks like an effect that is long over.
inline std::uint64_t ElapsedSince(std::uint64_t start, std::uint64_t now) {
    return now >= start ? now - start : 0;
}

// start × (1 − p) + end × p in single precision.
float Interpolate(float start, float end, float p);

struct Effect2DTiming {
    // Normalises the curve in the progress family (which may replace the
    // parameter by the curve's default).
    Effect2DTiming(std::uint32_t curveCode, float parameter, std::uint64_t duration);

    bool IsFinished() const { return curve == static_cast<std::uint32_t>(kCurveInvalid); }
    void MarkFinished() { curve = static_cast<std::uint32_t>(kCurveInvalid); }
    // Compared as an elapsed time, so a duration near the top of the range
    // does not wrap round and end the effect at once.
    bool IsOver(std::uint64_t now) const { return ElapsedSince(startTime, now) >= duration; }
    float Progress(std::uint64_t now) const;

    std::uint32_t curve;
    float parameter;
    std::uint64_t startTime = 0;
    std::uint64_t duration;
};
