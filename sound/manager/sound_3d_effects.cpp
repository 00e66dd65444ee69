// The 3D sound effects: fades, the motion shared by the listener and the
// sounds, and the paths each motion kind builds.
#include "sound/manager/sound_3d_effects.h"

#include <utility>

#include "core/math/curve.h"
#include "core/math/saturating_truncate.h"

using platform::audio::DS3D_DEFERRED;
using platform::audio::IDirectSound3DBuffer;
using platform::audio::IDirectSound3DListener;

namespace {

// The velocity the motion kinds end with measures the last 4 ms of the path.
constexpr std::uint64_t kEndVelocityMs = 4;

std::uint32_t NormalizeProgressCurve(std::uint32_t code, float* parameter) {
    return static_cast<std::uint32_t>(NormalizeCurveCode(code, kCurveFamilyProgress, parameter));
}

smart_ptr<CMovePath> LinePath(const D3DVECTOR& end, std::uint32_t curve, float parameter, std::uint64_t duration) {
    // A statement of its own, because it may rewrite `parameter`: inside the constructor call the
    // order of evaluation is not fixed, and the old value could be passed on.
    const std::uint32_t code = NormalizeProgressCurve(curve, &parameter);
    return smart_ptr<CMovePath>(new CLinearMovePath(D3DXVECTOR3(end), code, parameter, duration));
}

smart_ptr<CMovePath> ArcPath(const D3DVECTOR& end, float thr, float thd, std::uint32_t curve, float parameter,
                             std::uint64_t duration) {
    const std::uint32_t code = NormalizeProgressCurve(curve, &parameter);
    return smart_ptr<CMovePath>(new CArcMovePath(D3DXVECTOR3(end), code, parameter, duration, thr, thd));
}

// The given tangent is the one at the start; the path mirrors it for the end.
smart_ptr<CMovePath> HermitePath(const D3DVECTOR& end, const D3DVECTOR& tangent, std::uint32_t curve, float parameter,
                                 std::uint64_t duration) {
    const std::uint32_t code = NormalizeProgressCurve(curve, &parameter);
    return smart_ptr<CMovePath>(
        new CHermiteMovePath(D3DXVECTOR3(end), D3DXVECTOR3(), D3DXVECTOR3(tangent), code, parameter, duration));
}

// The address of the channel 0 buffer serves as the sound's target number; with no sound it is 0,
// the number the listener motions pass.
std::uint64_t TargetOf(const CSound3DBuffer* sound) {
    return sound != nullptr ? reinterpret_cast<std::uintptr_t>(sound->GetChannel3DBuffer(0)) : 0;
}

// (to - from) x scale / span per component: units per second.
D3DVECTOR Rate(const D3DVECTOR& to, const D3DVECTOR& from, float scale, float span) {
    // With scale 1000 and a span in ms, 0.5 units in 16 ms give 0.5 x 1000 / 16 = 31.25 units per
    // second. The span must be above 0.
    return {(to.x - from.x) * scale / span, (to.y - from.y) * scale / span, (to.z - from.z) * scale / span};
}

// Takes a reference of its own on a borrowed pointer, so the effect does not depend on the
// caller's; null gives an empty holder.
template <class T> interface_ptr<T> Hold(T* object) {
    interface_ptr<T> held;
    if (object != nullptr) {
        object->AddRef();
        held.Attach(object);
    }
    return held;
}

} // namespace

// Fades.

CSoundFadeEffect::CSoundFadeEffect(std::uint32_t number, CSoundSource* sound, std::int32_t startValue,
                                   std::int32_t endValue, std::uint64_t duration, std::uint32_t curveCode)
    : CSound3DEffect(static_cast<std::int32_t>(number), 0), m_sound(Hold(sound)), m_duration(duration), m_curveCode(0),
      m_parameter(kCurveParameterUnset), m_endValue(endValue), m_startValue(startValue) {
    // Called in the body, once m_parameter holds the unset mark: it is given the parameter's
    // address to write to, and an initializer running afterwards would overwrite the result.
    m_curveCode = NormalizeProgressCurve(curveCode, &m_parameter);
}

// Returns 0 without a sound. Update uses the sound unchecked until the end time, so an effect
// whose Start gave 0 must not be updated.
std::uint32_t CSoundFadeEffect::Start(std::uint64_t now, std::uint32_t) {
    m_startTime = now;
    return m_sound ? 1 : 0;
}

std::uint32_t CSoundFadeEffect::Update(std::uint64_t now) {
    if (IsFinished() != 0)
        return 1;
    // The end is reached through Finish and not the curve, so the exact end value is set however
    // late the frame comes, and a duration of 0 never gets to EvaluateCurve.
    if (now >= m_startTime + m_duration)
        return Finish();
    const float p = EvaluateCurve(m_curveCode, m_parameter, now - m_startTime, m_duration);
    // From 200 to 800 at p = 0.25 this is 0.75 x 200 + 0.25 x 800 = 350. A curve that overshoots
    // gives values beyond the two ends.
    const float value = (1.0f - p) * static_cast<float>(m_startValue) + p * static_cast<float>(m_endValue);
    Apply(*m_sound.Get(), SaturatingTruncate<std::int32_t>(value));
    return 1;
}

// Can also be called early, and then jumps to the end value. The finished mark replaces the curve
// code, so the fade cannot go on afterwards.
std::uint32_t CSoundFadeEffect::Finish() {
    if (m_sound)
        Apply(*m_sound.Get(), m_endValue);
    m_curveCode = kFinished;
    return 1;
}

// Values outside the sound's range are the sound's to refuse.
void CSoundVolumeFadeEffect::Apply(CSoundSource& sound, std::int32_t value) {
    // A negative value turns into a huge unsigned one: -5 arrives as 4294967291.
    sound.SetVolume(static_cast<std::uint32_t>(value));
}

void CSoundPanFadeEffect::Apply(CSoundSource& sound, std::int32_t value) {
    sound.SetPan(value);
}

// Motions.

CSound3DMotionEffect::CSound3DMotionEffect(std::int32_t key, std::uint64_t target, smart_ptr<CMovePath> path,
                                           std::uint32_t velocity, std::uint64_t duration)
    : CSound3DEffect(key, target), m_path(std::move(path)), m_velocity(velocity), m_duration(duration) {}

// The path starts where the object is at this moment, not where it was when the effect was made.
// Without a readable position the result is 0 and the path never gets its start, so Update must
// not follow.
std::uint32_t CSound3DMotionEffect::Start(std::uint64_t now, std::uint32_t) {
    m_startTime = m_previousTime = now;
    D3DVECTOR position{};
    if (!GetObjectPosition(&position))
        return 0;
    m_previousPosition = position;
    const D3DXVECTOR3 start(position);
    m_path->SetStart(&start);
    return m_path->Prepare();
}

std::uint32_t CSound3DMotionEffect::Update(std::uint64_t now) {
    if (IsFinished() != 0)
        return 1;
    if (now >= m_startTime + m_duration)
        return Finish();
    D3DXVECTOR3 position;
    m_path->Evaluate(&position, now - m_startTime);
    SetObjectPosition(position);
    // With no time since the last update (the first update runs in the frame
    // the motion was added) there is no velocity to measure: the object keeps
    // the one it has.
    if (m_velocity != 0 && now > m_previousTime)
        SetObjectVelocity(Rate(position, m_previousPosition, 1000.0f, static_cast<float>(now - m_previousTime)));
    // Moved on only after the velocity is measured, which needs the old values.
    m_previousTime = now;
    m_previousPosition = position;
    return 1;
}

std::uint32_t CSound3DMotionEffect::Finish() {
    // A second call has to stop here: with m_duration already 0, the short branch below would
    // divide by it.
    if (IsFinished() != 0)
        return 1;
    const D3DXVECTOR3& end = m_path->GetEnd();
    SetObjectPosition(end);
    if (m_velocity != 0) {
        if (m_duration >= kEndVelocityMs) {
            D3DXVECTOR3 from;
            // Sampled on the path and not from the last frame, so the result does not depend on
            // the frame rate. A way of 0.1 units in those 4 ms gives 0.1 x 250 = 25 units per
            // second.
            m_path->Evaluate(&from, m_duration - kEndVelocityMs);
            SetObjectVelocity(Rate(end, from, 1000.0f / static_cast<float>(kEndVelocityMs), 1.0f));
        } else {
            // Too short to look 4 ms back: the mean velocity of the whole way.
            SetObjectVelocity(Rate(end, m_path->GetStart(), 1000.0f, static_cast<float>(m_duration)));
        }
    }
    // Set last, because the steps above still need the duration.
    m_duration = 0;
    return 1;
}

CListenerMotionEffect::CListenerMotionEffect(IDirectSound3DListener* listener, smart_ptr<CMovePath> path,
                                             std::uint32_t velocity, std::uint64_t duration)
    : CSound3DMotionEffect(kListenerKey, 0, std::move(path), velocity, duration), m_listener(listener) {}

bool CListenerMotionEffect::GetObjectPosition(D3DVECTOR* out) {
    return m_listener != nullptr && SUCCEEDED(m_listener->GetPosition(out));
}

// DirectSound holds deferred settings back until CommitDeferredSettings is called on the listener,
// so the moves of one frame, listener and sounds alike, can take effect together.
void CListenerMotionEffect::SetObjectPosition(const D3DVECTOR& p) {
    if (m_listener != nullptr)
        m_listener->SetPosition(p.x, p.y, p.z, DS3D_DEFERRED);
}

// DirectSound uses the velocity for the Doppler effect and moves nothing by it, so the position
// has to be set as well.
void CListenerMotionEffect::SetObjectVelocity(const D3DVECTOR& v) {
    if (m_listener != nullptr)
        m_listener->SetVelocity(v.x, v.y, v.z, DS3D_DEFERRED);
}

CSoundMotionEffect::CSoundMotionEffect(std::uint32_t number, CSound3DBuffer* sound, smart_ptr<CMovePath> path,
                                       std::uint32_t velocity, std::uint64_t duration)
    : CSound3DMotionEffect(static_cast<std::int32_t>(number), TargetOf(sound), std::move(path), velocity, duration),
      m_sound(Hold(sound)) {}

// Looked up on each use rather than kept. Motions read and write channel 0 only; with no sound or
// no such buffer the setters do nothing and Start returns 0.
IDirectSound3DBuffer* CSoundMotionEffect::Channel0() const {
    return m_sound ? m_sound->GetChannel3DBuffer(0) : nullptr;
}

bool CSoundMotionEffect::GetObjectPosition(D3DVECTOR* out) {
    IDirectSound3DBuffer* buffer = Channel0();
    return buffer != nullptr && SUCCEEDED(buffer->GetPosition(out));
}

void CSoundMotionEffect::SetObjectPosition(const D3DVECTOR& p) {
    if (IDirectSound3DBuffer* buffer = Channel0())
        buffer->SetPosition(p.x, p.y, p.z, DS3D_DEFERRED);
}

void CSoundMotionEffect::SetObjectVelocity(const D3DVECTOR& v) {
    if (IDirectSound3DBuffer* buffer = Channel0())
        buffer->SetVelocity(v.x, v.y, v.z, DS3D_DEFERRED);
}

// The kinds.

CListenerMoveLineEffect::CListenerMoveLineEffect(IDirectSound3DListener* listener, const D3DVECTOR& end,
                                                 std::uint32_t curve, float parameter, std::uint64_t duration)
    : CListenerMotionEffect(listener, LinePath(end, curve, parameter, duration), 0, duration) {}

// The duration is given twice, to the path and to the effect, and the two must agree: Update ends
// by the effect's, and Finish asks the path for the point 4 ms before it.
CListenerMoveArcEffect::CListenerMoveArcEffect(IDirectSound3DListener* listener, const D3DVECTOR& end, float thr,
                                               float thd, std::uint32_t curve, float parameter, std::uint64_t duration)
    : CListenerMotionEffect(listener, ArcPath(end, thr, thd, curve, parameter, duration), 0, duration) {}

CListenerMoveHermiteEffect::CListenerMoveHermiteEffect(IDirectSound3DListener* listener, const D3DVECTOR& end,
                                                       const D3DVECTOR& tangent, std::uint32_t curve, float parameter,
                                                       std::uint64_t duration)
    : CListenerMotionEffect(listener, HermitePath(end, tangent, curve, parameter, duration), 0, duration) {}

// The 1 sets the velocity kinds apart from the move kinds, which pass 0: the positions are the
// same, but Update and Finish also set the velocity measured along the path.
CListenerVelocityLineEffect::CListenerVelocityLineEffect(IDirectSound3DListener* listener, const D3DVECTOR& end,
                                                         std::uint32_t curve, float parameter, std::uint64_t duration)
    : CListenerMotionEffect(listener, LinePath(end, curve, parameter, duration), 1, duration) {}

CListenerVelocityArcEffect::CListenerVelocityArcEffect(IDirectSound3DListener* listener, const D3DVECTOR& end,
                                                       float thr, float thd, std::uint32_t curve, float parameter,
                                                       std::uint64_t duration)
    : CListenerMotionEffect(listener, ArcPath(end, thr, thd, curve, parameter, duration), 1, duration) {}

CListenerVelocityHermiteEffect::CListenerVelocityHermiteEffect(IDirectSound3DListener* listener, const D3DVECTOR& end,
                                                               const D3DVECTOR& tangent, std::uint32_t curve,
                                                               float parameter, std::uint64_t duration)
    : CListenerMotionEffect(listener, HermitePath(end, tangent, curve, parameter, duration), 1, duration) {}

// The sound's number becomes the effect's key. Only the end point is given here; the start is read
// from channel 0 when the motion starts.
CSoundMoveLineEffect::CSoundMoveLineEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end,
                                           std::uint32_t curve, float parameter, std::uint64_t duration)
    : CSoundMotionEffect(number, sound, LinePath(end, curve, parameter, duration), 0, duration) {}

CSoundMoveArcEffect::CSoundMoveArcEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end, float thr,
                                         float thd, std::uint32_t curve, float parameter, std::uint64_t duration)
    : CSoundMotionEffect(number, sound, ArcPath(end, thr, thd, curve, parameter, duration), 0, duration) {}

CSoundMoveHermiteEffect::CSoundMoveHermiteEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end,
                                                 const D3DVECTOR& tangent, std::uint32_t curve, float parameter,
                                                 std::uint64_t duration)
    : CSoundMotionEffect(number, sound, HermitePath(end, tangent, curve, parameter, duration), 0, duration) {}

CSoundVelocityLineEffect::CSoundVelocityLineEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end,
                                                   std::uint32_t curve, float parameter, std::uint64_t duration)
    : CSoundMotionEffect(number, sound, LinePath(end, curve, parameter, duration), 1, duration) {}

CSoundVelocityArcEffect::CSoundVelocityArcEffect(std::uint32_t number, CSound3DBuffer* sound, const D3DVECTOR& end,
                                                 float thr, float thd, std::uint32_t curve, float parameter,
                                                 std::uint64_t duration)
    : CSoundMotionEffect(number, sound, ArcPath(end, thr, thd, curve, parameter, duration), 1, duration) {}

// As with the other velocity kinds, a motion of 1000 ms takes its final velocity from the stretch
// between 996 and 1000 ms, while one of 3 ms takes the mean of the whole way.
CSoundVelocityHermiteEffect::CSoundVelocityHermiteEffect(std::uint32_t number, CSound3DBuffer* sound,
                                                         const D3DVECTOR& end, const D3DVECTOR& tangent,
                                                         std::uint32_t curve, float parameter, std::uint64_t duration)
    : CSoundMotionEffect(number, sound, HermitePath(end, tangent, curve, parameter, duration), 1, duration) {}
