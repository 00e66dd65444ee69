// The curve-driven 2D effects' shared timing and status query.

#include "scene/effects/effect_2d_timing.h"

#include "scene/drawables/draw_status_2d.h"
#include "scene/drawables/drawable.h"

// Finds the status part that 2D effects write to and turns elapsed time into a position on a
// curve. The curve is normalised once, on construction; Progress then measures from startTime,
// which the effect's Start has to set first.
CDrawStatus2D* QueryDrawStatus2D(IDrawable* target) {
    if (target == nullptr)
        return nullptr;
    void* part = nullptr;
    if (target->QueryInterface(InterfaceId::DrawStatus2D, &part) != S_OK)
        return nullptr;
    return static_cast<CDrawStatus2D*>(part);
}

float Interpolate(float start, float end, float p) {
    return start * (1.0f - p) + end * p;
}

Effect2DTiming::Effect2DTiming(std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : curve(0), parameter(parameter), duration(duration) {
    // Runs in the body because the call may rewrite the stored parameter, which must hold the
    // caller's value by then. The this-> picks the member over the argument of the same name.
    curve = static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyProgress, &this->parameter));
}

float Effect2DTiming::Progress(std::uint64_t now) const {
    return EvaluateCurve(curve, parameter, ElapsedSince(startTime, now), duration);
}
