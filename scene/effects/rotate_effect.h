#pragma once
// CRotateEffect: turns a 2D drawable by an angle over a duration, or, with
// the endless duration, keeps turning it at an angular speed until it is
// finished, which returns the object to the angle it started at.

#include <cstdint>

#include "scene/effects/drawing_effect.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/endless_turn.h"

class CDrawStatus2D;

class CRotateEffect : public CDrawingEffect {
public:
    // rotation: radians over the duration, or radians per second when the
    // duration is kEndlessDuration (the curve is then not used).
    CRotateEffect(IDrawable* target, float rotation, std::uint32_t curveCode, float parameter, std::uint64_t duration);

    // 0 without a 2D draw status.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;
    std::uint32_t IsFinished() override;
    // An endless rotation never finishes by itself, so no wait may count it.
    std::uint32_t AcceptsCallback() override;
    std::uint32_t GetTypeId() override;
    std::uint32_t ApplyFinal() override;

    bool IsEndless() const { return m_timing.duration == kEndlessDuration; }
    float GetStartAngle() const { return m_startAngle; }
    // The endless rotation's angle at its last rebase.
    float GetRunningAngle() const { return m_turn.runningAngle; }

private:
    CDrawStatus2D* m_status = nullptr;
    float m_startAngle = 0.0f;
    float m_rotation;
    EndlessTurn m_turn;
    Effect2DTiming m_timing;
};
