// The polygon items' drawing effects.

#include "scene/effects/polygon_effects.h"

#include <cmath>
#include <utility>

#include "core/math/curve.h"
#include "core/math/saturating_truncate.h"
#include "scene/drawables/draw_status_3d.h"
#include "scene/effects/effect_3d_targets.h"

namespace {

// Can rewrite the parameter through the pointer. The path builders below call it in a separate
// statement before they construct the path, so that the path gets the code and the parameter that
// belong together.
std::uint32_t NormalisedCurve(std::uint32_t curveCode, float* parameter) {
    return static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyProgress, parameter));
}

smart_ptr<CMovePath> LinearPath(const vec3& end, std::uint32_t curveCode, float parameter, std::uint64_t duration) {
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    return smart_ptr<CMovePath>(new CLinearMovePath(end, curve, parameter, duration));
}

// Both angles pass through with their signs. Unlike the 2D arc, nothing here turns a negative
// angle into a turn of the plane.
smart_ptr<CMovePath> ArcPath(const vec3& end, float thr, float thd, std::uint32_t curveCode, float parameter,
                             std::uint64_t duration) {
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    return smart_ptr<CMovePath>(new CArcMovePath(end, curve, parameter, duration, thr, thd));
}

smart_ptr<CMovePath> HermitePath(const vec3& end, const vec3* tangent, std::uint32_t curveCode, float parameter,
                                 std::uint64_t duration) {
    const std::uint32_t curve = NormalisedCurve(curveCode, &parameter);
    // The tangent is copied by value, so the caller's vector is not needed after construction. The
    // zero vector passed below stands in the place of the end tangent, and the start tangent
    // follows it.
    const vec3 startTangent = tangent != nullptr ? *tangent : vec3(0.0f, 0.0f, 0.0f);
    return smart_ptr<CMovePath>(
        new CHermiteMovePath(end, vec3(0.0f, 0.0f, 0.0f), startTangent, curve, parameter, duration));
}

// Each component is interpolated on its own and the result is not normalised. Between two opposite
// axes it can pass through zero, a case that SetAxisAngleOrIdentity handles.
vec3 Blend(const vec3& start, const vec3& end, float p) {
    return vec3(Interpolate(start.x, end.x, p), Interpolate(start.y, end.y, p), Interpolate(start.z, end.z, p));
}

// A zero axis names no rotation: the identity, where the axis-angle form
// would give a quaternion of length cos(angle / 2).
void SetAxisAngleOrIdentity(CDrawStatus3D& status, const vec3& axis, float angle) {
    // The comparison is exact: an axis that is merely very short still goes to SetAxisAngle. For a
    // zero axis the angle is ignored.
    if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f) {
        // The order is x, y, z, w, so the 1 is the scalar part.
        const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        status.SetQuaternion(identity);
        return;
    }
    status.SetAxisAngle(&axis, angle);
}

// These four plain functions give the status's member functions the signatures of RectGetter and
// RectSetter. One base class can then animate either rectangle through a pair of pointers; a
// getter and a setter must name the same rectangle.
const std::int32_t* DestRectOf(const CDrawStatus3D& status) {
    return status.GetDestRect();
}
std::uint32_t SetDestRectOf(CDrawStatus3D& status, const std::int32_t* rect) {
    return status.SetDestRect(rect);
}
const std::int32_t* SourceRectOf(const CDrawStatus3D& status) {
    return status.GetSourceRect();
}
std::uint32_t SetSourceRectOf(CDrawStatus3D& status, const std::int32_t* rect) {
    return status.SetSourceRect(rect);
}

// Byte 0 is the highest one: 0x80FF4020 gives 0x80, 0xFF, 0x40, 0x20. The fade puts its bytes
// together with the same shifts, so the two must change together.
void SplitColor(std::uint32_t argb, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(argb >> (24 - 8 * i));
}

} // namespace

// Moves and scaling.

CPolygonMoveEffectBase::CPolygonMoveEffectBase(IDrawable* target, smart_ptr<CMovePath> path, std::uint64_t duration)
    : CDrawingEffect(target), m_path(std::move(path)), m_duration(duration) {}

// Reads m_status unchecked; Start calls it only after the query has succeeded.
vec3 CPolygonMoveEffectBase::ReadPoint() const {
    return m_status->GetPosition();
}

// Update and ApplyFinal both write through here, so a derived class that overrides this together
// with ReadPoint reuses the whole timing and path logic for another property.
void CPolygonMoveEffectBase::WritePoint(const vec3& point) {
    m_status->SetPosition(&point);
}

// Takes the start point when the effect begins, not when it is built, so whatever moved or scaled
// the item in between is taken into account. m_status stays null on refusal, which ApplyFinal
// checks for.
std::uint32_t CPolygonMoveEffectBase::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_status = QueryDrawStatus3D(m_target);
    if (m_status == nullptr)
        return 0;
    // This is a virtual call: for scaling the path starts at the current scale, for the moves at
    // the position.
    const vec3 start = ReadPoint();
    m_path->SetStart(&start);
    // Prepare comes after SetStart because whether the path can be followed depends on the start
    // as well as the end.
    return m_path->Prepare();
}

// The finished check comes first: after ApplyFinal the duration is 0, and a late call must neither
// finish the effect again nor touch the status.
std::uint32_t CPolygonMoveEffectBase::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
    // The path is evaluated only for times before the duration; from the duration on, the exact
    // end point is written by way of Finish.
    if (elapsed >= m_duration)
        return Finish();
    vec3 point(0.0f, 0.0f, 0.0f);
    m_path->Evaluate(&point, elapsed);
    WritePoint(point);
    return 1;
}

std::uint32_t CPolygonMoveEffectBase::IsFinished() {
    return m_duration == 0 ? 1 : 0;
}

// Clearing the duration first marks the move as finished even if the target had no status. The
// result then only tells whether the end point was written.
std::uint32_t CPolygonMoveEffectBase::ApplyFinal() {
    m_duration = 0;
    if (m_status == nullptr)
        return 0;
    WritePoint(m_path->GetEnd());
    return 1;
}

CPolygonMoveEffect::CPolygonMoveEffect(IDrawable* target, const vec3& end, std::uint32_t curveCode, float parameter,
                                       std::uint64_t duration)
    : CPolygonMoveEffectBase(target, LinearPath(end, curveCode, parameter, duration), duration) {}

std::uint32_t CPolygonMoveEffect::GetTypeId() {
    return kEffectTypePolygonMove;
}

CPolygonMoveThetaEffect::CPolygonMoveThetaEffect(IDrawable* target, const vec3& end, float thr, float thd,
                                                 std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CPolygonMoveEffectBase(target, ArcPath(end, thr, thd, curveCode, parameter, duration), duration) {}

std::uint32_t CPolygonMoveThetaEffect::GetTypeId() {
    return kEffectTypePolygonMoveTheta;
}

CPolygonMoveVecEffect::CPolygonMoveVecEffect(IDrawable* target, const vec3& end, const vec3* tangent,
                                             std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CPolygonMoveEffectBase(target, HermitePath(end, tangent, curveCode, parameter, duration), duration) {}

std::uint32_t CPolygonMoveVecEffect::GetTypeId() {
    return kEffectTypePolygonMoveVec;
}

// Scaling is a straight move through scale space: the end scale takes the place of the end point,
// and the two overrides below redirect reading and writing to the scale.
CPolygonScalingEffect::CPolygonScalingEffect(IDrawable* target, const vec3& endScale, std::uint32_t curveCode,
                                             float parameter, std::uint64_t duration)
    : CPolygonMoveEffectBase(target, LinearPath(endScale, curveCode, parameter, duration), duration) {}

std::uint32_t CPolygonScalingEffect::GetTypeId() {
    return kEffectTypePolygonScaling;
}

vec3 CPolygonScalingEffect::ReadPoint() const {
    return m_status->GetScale();
}

void CPolygonScalingEffect::WritePoint(const vec3& point) {
    m_status->SetScale(&point);
}

// Rectangles.

CPolygonRectEffectBase::CPolygonRectEffectBase(IDrawable* target, RectGetter getter, RectSetter setter,
                                               const std::int32_t* endRect, std::uint32_t curveCode, float parameter,
                                               std::uint64_t duration)
    : CDrawingEffect(target), m_getRect(getter), m_setRect(setter), m_endRect{0, 0, 0, 0},
      m_timing(curveCode, parameter, duration) {
    // The four edges are copied, so the caller's array may go away after construction. With a null
    // pointer the zeros from the initialiser list stay.
    if (endRect != nullptr)
        for (int i = 0; i < 4; ++i)
            m_endRect[i] = endRect[i];
}

std::uint32_t CPolygonRectEffectBase::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus3D(m_target);
    if (m_status == nullptr)
        return 0;
    // The getter returns a pointer, and Update writes the same rectangle over and over. The copy
    // keeps the interpolation anchored to the rectangle as it was at the start.
    const std::int32_t* start = m_getRect(*m_status);
    for (int i = 0; i < 4; ++i)
        m_startRect[i] = start[i];
    return 1;
}

std::uint32_t CPolygonRectEffectBase::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    // Progress is asked for only while the time is not over; the last step goes through Finish.
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    std::int32_t rect[4];
    // Each edge passes through single precision, which is exact for whole numbers only up to
    // 16777216 in magnitude. Beyond that an intermediate edge can be slightly off, but ApplyFinal
    // writes the stored integers unchanged.
    for (int i = 0; i < 4; ++i)
        rect[i] = SaturatingTruncate<std::int32_t>(
            Interpolate(static_cast<float>(m_startRect[i]), static_cast<float>(m_endRect[i]), p));
    m_setRect(*m_status, rect);
    return 1;
}

std::uint32_t CPolygonRectEffectBase::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

// The timing is marked before the null check, so an effect without a status also ends.
std::uint32_t CPolygonRectEffectBase::ApplyFinal() {
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_setRect(*m_status, m_endRect);
    return 1;
}

// The getter and setter given here are what makes this the destination rectangle; the start, the
// interpolation and the end are handled by the base.
CPolygonDestRectEffect::CPolygonDestRectEffect(IDrawable* target, const std::int32_t* endRect, std::uint32_t curveCode,
                                               float parameter, std::uint64_t duration)
    : CPolygonRectEffectBase(target, DestRectOf, SetDestRectOf, endRect, curveCode, parameter, duration) {}

std::uint32_t CPolygonDestRectEffect::GetTypeId() {
    return kEffectTypePolygonDestRect;
}

CPolygonSourceRectEffect::CPolygonSourceRectEffect(IDrawable* target, const std::int32_t* endRect,
                                                   std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CPolygonRectEffectBase(target, SourceRectOf, SetSourceRectOf, endRect, curveCode, parameter, duration) {}

std::uint32_t CPolygonSourceRectEffect::GetTypeId() {
    return kEffectTypePolygonSourceRect;
}

// Colour and alpha.

CPolygonAlphaFadeEffect::CPolygonAlphaFadeEffect(IDrawable* target, std::uint32_t endColor, std::uint32_t startColor,
                                                 std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CDrawingEffect(target), m_endColor(endColor), m_endBytes{}, m_startBytes{},
      m_timing(curveCode, parameter, duration) {
    // The end colour is kept in both forms: the bytes serve the interpolation, the packed value is
    // written unchanged at the end.
    SplitColor(endColor, m_endBytes);
    SplitColor(startColor, m_startBytes);
}

// The item's current colour is not read. The fade begins at the start colour given to the
// constructor, so an item of another colour changes to it at once when the fade is first drawn
// into the status.
std::uint32_t CPolygonAlphaFadeEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus3D(m_target);
    return m_status != nullptr ? 1 : 0;
}

std::uint32_t CPolygonAlphaFadeEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    std::uint32_t color = 0;
    // The channels are blended separately because interpolating the packed number would carry from
    // one channel into the next. Halfway from alpha 0 to 255 gives 127.5, truncated to 127 (0x7F),
    // which lands as 0x7F000000.
    for (int i = 0; i < 4; ++i) {
        const float byte = Interpolate(static_cast<float>(m_startBytes[i]), static_cast<float>(m_endBytes[i]), p);
        // The mask confines the value to its own eight bits, so it cannot disturb the neighbouring
        // channels when it is shifted into place.
        const auto low = static_cast<std::uint32_t>(SaturatingTruncate<std::int32_t>(byte)) & 0xFFu;
        color |= low << (24 - 8 * i);
    }
    m_status->SetAlphaColor(color);
    return 1;
}

std::uint32_t CPolygonAlphaFadeEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CPolygonAlphaFadeEffect::GetTypeId() {
    return kEffectTypePolygonAlphaFade;
}

std::uint32_t CPolygonAlphaFadeEffect::ApplyFinal() {
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    m_status->SetAlphaColor(m_endColor);
    return 1;
}

// Yaw, pitch and roll.

CPolygonRotateEffect::CPolygonRotateEffect(IDrawable* target, const float* rotation, std::uint32_t curveCode,
                                           float parameter, std::uint64_t duration)
    : CDrawingEffect(target), m_rotation{0.0f, 0.0f, 0.0f}, m_timing(RotationTiming(curveCode, parameter, duration)) {
    // A null pointer leaves the three zeros in place; otherwise the amounts are copied. They are
    // total turns for a finite rotation and rates for an endless one.
    if (rotation != nullptr)
        for (int i = 0; i < 3; ++i)
            m_rotation[i] = rotation[i];
}

std::uint32_t CPolygonRotateEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus3D(m_target);
    if (m_status == nullptr)
        return 0;
    // Index 0 is yaw, 1 pitch and 2 roll. The same order holds for m_rotation, m_turns and the
    // array given to SetAngles.
    m_startAngles[0] = m_status->GetYaw();
    m_startAngles[1] = m_status->GetPitch();
    m_startAngles[2] = m_status->GetRoll();
    // The turns are seeded for both kinds, though only the endless branch of Update advances them.
    // Each begins at the item's own angle and at the time of this call.
    for (int i = 0; i < 3; ++i)
        m_turns[i] = EndlessTurn{m_startAngles[i], now};
    return 1;
}

std::uint32_t CPolygonRotateEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    float angles[3];
    // The endless kind is sorted out before the time check, because its duration is a marker and
    // not a length of time to compare against.
    if (IsEndless()) {
        for (int i = 0; i < 3; ++i)
            angles[i] = m_turns[i].Advance(now, m_rotation[i]);
    } else {
        if (m_timing.IsOver(now))
            return Finish();
        const float p = m_timing.Progress(now);
        // Each angle is worked out afresh from the start, so no error builds up between updates.
        // From 1.0 with a rotation of 2.0, a progress of 0.25 gives 1.5.
        for (int i = 0; i < 3; ++i)
            angles[i] = p * m_rotation[i] + m_startAngles[i];
    }
    m_status->SetAngles(angles);
    return 1;
}

std::uint32_t CPolygonRotateEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CPolygonRotateEffect::AcceptsCallback() {
    return IsEndless() ? 0 : 1;
}

std::uint32_t CPolygonRotateEffect::GetTypeId() {
    return kEffectTypePolygonRotate;
}

std::uint32_t CPolygonRotateEffect::ApplyFinal() {
    // IsEndless looks at the duration, which MarkFinished can change, so the kind must be noted
    // before the effect is marked.
    const bool endless = IsEndless();
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    float angles[3];
    // A finite rotation lands on start plus amount, without reduction to a single turn: 6.0 plus
    // 2.0 is written as 8.0. An endless one goes back to the start angles.
    for (int i = 0; i < 3; ++i)
        angles[i] = endless ? m_startAngles[i] : m_startAngles[i] + m_rotation[i];
    m_status->SetAngles(angles);
    return 1;
}

// About an axis.

CPolygonAxisRotateEffect::CPolygonAxisRotateEffect(IDrawable* target, const vec3* axis, float angle,
                                                   std::uint32_t curveCode, float parameter, std::uint64_t duration)
    : CDrawingEffect(target), m_axis(axis != nullptr ? *axis : vec3(0.0f, 0.0f, 0.0f)), m_rotation(angle),
      m_timing(RotationTiming(curveCode, parameter, duration)) {}

// Splits the item's present orientation into an axis and an angle, from which both kinds of
// rotation continue. The given axis is not looked at here.
std::uint32_t CPolygonAxisRotateEffect::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_timing.startTime = now;
    m_status = QueryDrawStatus3D(m_target);
    if (m_status == nullptr)
        return 0;
    const float* q = m_status->GetQuaternion();
    // The four values are x, y, z, w, as D3DXQUATERNION expects them. For a unit quaternion the
    // angle depends on w alone: a w of 0 means half a turn.
    const D3DXQUATERNION orientation(q[0], q[1], q[2], q[3]);
    D3DXQuaternionToAxisAngle(&orientation, &m_startAxis, &m_startAngle);
    // Used by the endless kind, which goes on from the item's own angle so that the first update
    // does not make it jump.
    m_turn = EndlessTurn{m_startAngle, now};
    return 1;
}

std::uint32_t CPolygonAxisRotateEffect::Update(std::uint64_t now) {
    if (IsFinished())
        return 1;
    if (IsEndless()) {
        // Only the angle advances; the axis stays the one read at Start. If that was zero, the
        // helper sets the identity however far the angle has come.
        SetAxisAngleOrIdentity(*m_status, m_startAxis, m_turn.Advance(now, m_rotation));
        return 1;
    }
    if (m_timing.IsOver(now))
        return Finish();
    const float p = m_timing.Progress(now);
    // Axis and angle change together under one progress value. The given angle is added to the
    // start angle and does not replace it: from 0.5 with a rotation of 2.0, half the progress
    // gives 1.5. At full progress this meets the values ApplyFinal writes.
    SetAxisAngleOrIdentity(*m_status, Blend(m_startAxis, m_axis, p), p * m_rotation + m_startAngle);
    return 1;
}

std::uint32_t CPolygonAxisRotateEffect::IsFinished() {
    return m_timing.IsFinished() ? 1 : 0;
}

std::uint32_t CPolygonAxisRotateEffect::AcceptsCallback() {
    return IsEndless() ? 0 : 1;
}

std::uint32_t CPolygonAxisRotateEffect::GetTypeId() {
    return kEffectTypePolygonAxisRotate;
}

std::uint32_t CPolygonAxisRotateEffect::ApplyFinal() {
    // Must be read before MarkFinished; otherwise an endless spin could be taken for a finite one
    // and end on the given axis.
    const bool endless = IsEndless();
    m_timing.MarkFinished();
    if (m_status == nullptr)
        return 0;
    // The endless kind returns to the axis and angle taken at Start, and the finite kind ends
    // exactly on the given axis. Both go through the helper, since either axis may be zero.
    if (endless)
        SetAxisAngleOrIdentity(*m_status, m_startAxis, m_startAngle);
    else
        SetAxisAngleOrIdentity(*m_status, m_axis, m_startAngle + m_rotation);
    return 1;
}
