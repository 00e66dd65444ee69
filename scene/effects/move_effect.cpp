// The 2D move effects.

#include "scene/effects/move_effect.h"

#include <cmath>
#include <utility>

#include "core/math/curve.h"
#include "core/math/saturating_truncate.h"
#include "scene/drawables/draw_status_2d.h"
#include "scene/effects/effect_2d_timing.h"

namespace {

// The bit pattern 0xC0490FDB: the arc's plane turned by half a turn.
constexpr float kMinusPi = -3.14159274f;

D3DXVECTOR3 EndPoint(std::int32_t x, std::int32_t y) {
    return D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), 0.0f);
}

// The parameter is passed by address because normalising a curve code can change it along with the
// code. Callers therefore use the returned code and the updated parameter together.
std::uint32_t NormalisedCurve(std::uint32_t curveCode, float* parameter) {
    return static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyProgress, parameter));
}

// Both coordinates lose their fraction toward zero, so 10.9 becomes 10 and -10.9 becomes -10.
// Values too large for an integer are held at its limit, and z is ignored.
void PlaceAt(CDrawStatus2D& status, const D3DXVECTOR3& point) {
    status.SetPosition(SaturatingTruncate<std::int32_t>(point.x), SaturatingTruncate<std::int32_t>(point.y));
}

smart_ptr<CMovePath> LinearPath(std::int32_t x, std::int32_t y, std::uint32_t curveCode, float parameter,
                                std::uint64_t duration) {
    // This stays a statement of its own: inside the constructor call below, the order of the
    // arguments would be unspecified, and the path could receive the parameter as it was before
    // normalisation.
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    return smart_ptr<CMovePath>(new CLinearMovePath(EndPoint(x, y), curve, parameter, duration));
}

smart_ptr<CMovePath> ArcPath(std::int32_t x, std::int32_t y, float theta, std::uint32_t curveCode, float parameter,
                             std::uint64_t duration) {
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    // The arc takes an angle without sign, so the side of the chord is carried by phi. A theta of
    // -1.5 becomes an angle of 1.5 with phi at minus pi; 1.5 keeps phi at 0, as does a theta of 0.
    const float phi = theta < 0.0f ? kMinusPi : 0.0f;
    return smart_ptr<CMovePath>(new CArcMovePath(EndPoint(x, y), curve, parameter, duration, std::fabs(theta), phi));
}

smart_ptr<CMovePath> HermitePath(std::int32_t x, std::int32_t y, float tangentX, float tangentY,
                                 std::uint32_t curveCode, float parameter, std::uint64_t duration) {
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    // The given tangent leaves the start; the missing end tangent is
    // mirrored from it when the path is prepared.
    const D3DXVECTOR3 startTangent(tangentX, tangentY, 0.0f);
    return smart_ptr<CMovePath>(
        new CHermiteMovePath(EndPoint(x, y), D3DXVECTOR3(0.0f, 0.0f, 0.0f), startTangent, curve, parameter, duration));
}

} // namespace

CMoveEffectBase::CMoveEffectBase(IDrawable* target, smart_ptr<CMovePath> path, std::uint64_t duration)
    : CDrawingEffect(target), m_path(std::move(path)), m_duration(duration) {}

// The path is completed here and not in the constructor, because its start is the target's
// position at this moment. The result is that of Prepare, so a path that cannot be followed
// refuses the effect.
std::uint32_t CMoveEffectBase::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_status = QueryDrawStatus2D(m_target);
    if (m_status == nullptr)
        return 0;
    const D3DXVECTOR3 start(static_cast<float>(m_status->GetX()), static_cast<float>(m_status->GetY()), 0.0f);
    // The start must be set before Prepare, which works out the path from both ends.
    m_path->SetStart(&start);
    return m_path->Prepare();
}

// Needs a successful Start before it, since m_status is used unchecked while the move runs.
std::uint32_t CMoveEffectBase::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
    // The end belongs to Finish and not to the path: with a duration of 500, an elapsed time of
    // 499 is still evaluated, and 500 finishes the move.
    if (elapsed >= m_duration)
        return Finish();
    D3DXVECTOR3 point(0.0f, 0.0f, 0.0f);
    m_path->Evaluate(&point, elapsed);
    PlaceAt(*m_status, point);
    return 1;
}

std::uint32_t CMoveEffectBase::IsFinished() {
    return m_duration == 0 ? 1 : 0;
}

// The duration is cleared before the status is checked, so the move counts as finished even when
// there is nothing to place. The path's own end point is written, which leaves no rounding from
// the curve in the final position.
std::uint32_t CMoveEffectBase::ApplyFinal() {
    m_duration = 0;
    if (m_status == nullptr)
        return 0;
    PlaceAt(*m_status, m_path->GetEnd());
    return 1;
}

// The same duration goes to the path, which spreads the travel over it, and to the base, which
// decides when the move is over. The two must stay equal, or the item would jump at the end or
// stop early.
CMoveEffect::CMoveEffect(IDrawable* target, std::int32_t x, std::int32_t y, std::uint32_t curveCode, float parameter,
                         std::uint64_t duration)
    : CMoveEffectBase(target, LinearPath(x, y, curveCode, parameter, duration), duration) {}

std::uint32_t CMoveEffect::GetTypeId() {
    return kEffectTypeMove;
}

CMoveThetaEffect::CMoveThetaEffect(IDrawable* target, std::int32_t x, std::int32_t y, float theta,
                                   std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CMoveEffectBase(target, ArcPath(x, y, theta, curveCode, parameter, duration), duration) {}

std::uint32_t CMoveThetaEffect::GetTypeId() {
    return kEffectTypeMoveTheta;
}

CMoveTanEffect::CMoveTanEffect(IDrawable* target, std::int32_t x, std::int32_t y, float tangentX, float tangentY,
                               std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CMoveEffectBase(target, HermitePath(x, y, tangentX, tangentY, curveCode, parameter, duration), duration) {}

std::uint32_t CMoveTanEffect::GetTypeId() {
    return kEffectTypeMoveTan;
}
