// The view camera's effects.

#include "scene/effects/view_effects.h"

#include "core/math/curve.h"
#include "scene/effects/effect_3d_targets.h"
#include "scene/polygons/view_camera.h"

namespace {

// Drives the view camera's position, direction, roll and field of view from the values read at
// Start towards their ends. Each Start finds the camera through the target and answers 0 without
// one; Update computes the value for now and writes it to the camera; ApplyFinal marks the effect
// finished and writes the closing value. Position and direction follow a linear path built here,
// while roll and field of view use a timing object. The camera takes direction and roll in a
// single call, so the effects on either one read the other back before writing.
smart_ptr<CMovePath> LinearPathTo(const vec3* end, std::uint32_t curveCode, float parameter, std::uint64_t duration) {
    // Done in its own statement because it takes the parameter by address and can replace it; the
    // path below must receive the parameter as it stands afterwards.
    const auto curve = static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyProgress, &parameter));
    const vec3 to = end != nullptr ? *end : vec3(0.0f, 0.0f, 0.0f);
    return smart_ptr<CMovePath>(new CLinearMovePath(to, curve, parameter, duration));
}

} // namespace

// Position.

CViewMoveEffect::CViewMoveEffect(IDrawable* target, const vec3* end, std::uint32_t curveCode, float parameter,
                                 std::uint64_t duration)
    : CDrawingEffect(target), m_path(LinearPathTo(end, curveCode, parameter, duration)), m_duration(duration) {}

std::uint32_t CViewMoveEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_camera = QueryViewCamera(m_target);
    if (m_camera == nullptr)
        return 0;
    vec3 start(0.0f, 0.0f, 0.0f);
    m_camera->GetPosition(&start);
    // The path learns its start only now, and needs it before Prepare, whose answer becomes the
    // answer of Start.
    m_path->SetStart(&start);
    return m_path->Prepare();
}

std::uint32_t CViewMoveEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
    // Compared as an elapsed time, so start + duration is never formed and cannot wrap around for
    // a very long duration.
    if (elapsed >= m_duration)
        return Finish();
    vec3 point(0.0f, 0.0f, 0.0f);
    m_path->Evaluate(&point, elapsed);
    m_camera->SetPosition(&point);
    return 1;
}

std::uint32_t CViewMoveEffect::IsFinished() {
    return m_duration == 0 ? 1 : 0;
}

std::uint32_t CViewMoveEffect::GetTypeId() {
    return kEffectTypeViewMove;
}

std::uint32_t CViewMoveEffect::ApplyFinal() {
    // Zero is the finished mark that IsFinished tests. It is set before the null check so that the
    // effect also ends without a camera; the path received its own duration at construction and
    // does not depend on this member.
    m_duration = 0;
    if (m_camera == nullptr)
        return 0;
    m_camera->SetPosition(&m_path->GetEnd());
    return 1;
}

// Direction.

CViewMoveDirEffect::CViewMoveDirEffect(IDrawable* target, const vec3* end, std::uint32_t curveCode, float parameter,
                                       std::uint64_t duration)
    : CDrawingEffect(target), m_path(LinearPathTo(end, curveCode, parameter, duration)), m_duration(duration) {}

std::uint32_t CViewMoveDirEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_camera = QueryViewCamera(m_target);
    if (m_camera == nullptr)
        return 0;
    vec3 start(0.0f, 0.0f, 0.0f);
    // The roll stored here only seeds the local in CurrentRoll, which then asks the camera for the
    // present one.
    m_camera->GetDirection(&start, &m_roll);
    m_path->SetStart(&start);
    return m_path->Prepare();
}

std::uint32_t CViewMoveDirEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
    if (elapsed >= m_duration)
        return Finish();
    vec3 direction(0.0f, 0.0f, 0.0f);
    m_path->Evaluate(&direction, elapsed);
    // The vector goes to the camera at whatever length the path gives: midway from (0, 0, 1) to
    // (1, 0, 0) it is (0.5, 0, 0.5), about 0.71 long.
    m_camera->SetDirection(&direction, CurrentRoll());
    return 1;
}

float CViewMoveDirEffect::CurrentRoll() {
    // The roll as it is now, not as it was at the start: a rotation updated
    // before this move in the frame has turned it, and keeps turning it.
    float roll = m_roll;
    m_camera->GetDirection(nullptr, &roll);
    return roll;
}

std::uint32_t CViewMoveDirEffect::IsFinished() {
    return m_duration == 0 ? 1 : 0;
}

std::uint32_t CViewMoveDirEffect::GetTypeId() {
    return kEffectTypeViewMoveDir;
}

std::uint32_t CViewMoveDirEffect::ApplyFinal() {
    m_duration = 0;
    if (m_camera == nullptr)
        return 0;
    // The closing write also takes the present roll, so ending the move does not undo a rotation
    // that ran beside it.
    m_camera->SetDirection(&m_path->GetEnd(), CurrentRoll());
    return 1;
}

// Roll.

CViewRotateEffect::CViewRotateEffect(IDrawable* target, float rotation, std::uint32_t curveCode, float parameter,
                                     std::uint64_t duration)
    : CDrawingEffect(target), m_rotation(rotation), m_timing(RotationTiming(curveCode, parameter, duration)) {}

std::uint32_t CViewRotateEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_camera = QueryViewCamera(m_target);
    if (m_camera == nullptr)
        return 0;
    m_camera->GetDirection(&m_startDirection, &m_startRoll);
    // Used by the endless case alone: the turn begins at the start roll and at this time.
    m_turn = EndlessTurn{m_startRoll, now};
    return 1;
}

// Changes the roll and leaves the direction as the camera has it now. The camera must not be null:
// ApplyFinal checks this itself, Update relies on a successful Start.
void CViewRotateEffect::SetRoll(float roll) {
    vec3 direction(0.0f, 0.0f, 0.0f);
    m_camera->GetDirection(&direction, nullptr);
    m_camera->SetDirection(&direction, roll);
}

std::uint32_t CViewRotateEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // Decided before the timing is consulted, because m_rotation means something else here: a rate
    // for Advance, not the total angle used below.
    if (IsEndless()) {
        SetRoll(m_turn.Advance(now, m_rotation));
        return 1;
    }
    if (m_timing.IsOver(now))
        return Finish();
    // With a start roll of 0.5, a rotation of 2 and a progress of 0.25 the roll is 0.25 × 2 + 0.5
    // = 1.
    SetRoll(m_timing.Progress(now) * m_rotation + m_startRoll);
    return 1;
}

std::uint32_t CViewRotateEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CViewRotateEffect::AcceptsCallback() {
    return IsEndless() ? 0 : 1;
}

std::uint32_t CViewRotateEffect::GetTypeId() {
    return kEffectTypeViewRotate;
}

std::uint32_t CViewRotateEffect::ApplyFinal() {
    // IsEndless reads the duration in m_timing, so the answer is taken before MarkFinished can
    // change that timing.
    const bool endless = IsEndless();
    m_timing.MarkFinished();
    if (m_camera == nullptr)
        return 0;
    SetRoll(endless ? m_startRoll : m_startRoll + m_rotation);
    return 1;
}

// Field of view.

CViewFovEffect::CViewFovEffect(IDrawable* target, float endFov, std::uint32_t curveCode, float parameter,
                               std::uint64_t duration)
    : CDrawingEffect(target), m_endFov(endFov), m_timing(curveCode, parameter, duration) {}

std::uint32_t CViewFovEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_camera = QueryViewCamera(m_target);
    if (m_camera == nullptr)
        return 0;
    m_camera->GetFov(&m_startFov);
    return 1;
}

std::uint32_t CViewFovEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    // A weighted mean of both ends: from 1.0 to 0.5 at p = 0.25 it gives 0.125 + 0.75 = 0.875.
    m_camera->SetFov(m_endFov * p + m_startFov * (1.0f - p));
    return 1;
}

std::uint32_t CViewFovEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CViewFovEffect::GetTypeId() {
    return kEffectTypeViewFov;
}

std::uint32_t CViewFovEffect::ApplyFinal() {
    m_timing.MarkFinished();
    if (m_camera == nullptr)
        return 0;
    m_camera->SetFov(m_endFov);
    return 1;
}
