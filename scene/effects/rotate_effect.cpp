// The rotation of 2D drawables, finite and endless.

#include "scene/effects/rotate_effect.h"

#include <cmath>

#include "scene/drawables/draw_status_2d.h"

namespace {

constexpr float kPi = 3.14159274f;

// The status angle in radians, nudged by a few ulps where needed so that
// writing it back gives the same 16-bit angle: finishing an endless rotation
// must put the object back exactly where it was.
float AngleToRadians(std::int32_t angle) {
    float radians = static_cast<float>(angle) * (1.0f / 32768.0f) * kPi;
    const float away = angle < 0 ? -INFINITY : INFINITY;
    for (int i = 0; i < 8 && RadiansToAngle16(radians) != angle; ++i)
        radians = std::nextafter(radians, away);
    return radians;
}

} // namespace

CRotateEffect::CRotateEffect(IDrawable* target, float rotation, std::uint32_t curveCode, float parameter,
                             std::uint64_t duration)
    : CDrawingEffect(target), m_rotation(rotation), m_timing(RotationTiming(curveCode, parameter, duration)) {}

std::uint32_t CRotateEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus2D(m_target);
    if (m_status == nullptr)
        return 0;
    m_startAngle = AngleToRadians(m_status->GetAngle());
    m_turn.runningAngle = m_startAngle;
    m_turn.baseTime = now;
    return 1;
}

std::uint32_t CRotateEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (IsEndless()) {
        m_status->SetAngle(m_turn.Advance(now, m_rotation));
        return 1;
    }
    if (m_timing.IsOver(now))
        return Finish();
    m_status->SetAngle(m_timing.Progress(now) * m_rotation + m_startAngle);
    return 1;
}

std::uint32_t CRotateEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CRotateEffect::AcceptsCallback() {
    return IsEndless() ? 0 : 1;
}

std::uint32_t CRotateEffect::GetTypeId() {
    return kEffectTypeRotate;
}

std::uint32_t CRotateEffect::ApplyFinal() {
    const bool endless = IsEndless();
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_status->SetAngle(endless ? m_startAngle : m_startAngle + m_rotation);
    return 1;
}
