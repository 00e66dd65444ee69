// The wave animator of the wave shave and the ripple.

#include "scene/effects/wave_animator.h"

#include "core/math/curve.h"
#include "core/math/saturating_truncate.h"
#include "scene/effects/effect_2d_timing.h"

namespace {

// Computes a wave's amplitude and phase over time and converts such values to the integer units of
// the drawing calls. Start sets the clock and both current values; Update derives both from the
// elapsed time alone, so uneven frames add up no error. Update does not look for the end, which
// callers must ask of IsDone.
constexpr double kWavePi = 3.141592653589793;

} // namespace

std::int32_t WaveAngleUnits(float radians) {
    // Half a turn is 32768 units, so pi / 2 gives 16384.
    return SaturatingTruncate<std::int32_t>(static_cast<double>(radians) * 32768.0 / kWavePi);
}

std::int32_t WaveFixed16(float pixels) {
    return SaturatingTruncate<std::int32_t>(static_cast<double>(pixels) * 65536.0);
}

CWaveAnimator::CWaveAnimator(std::uint32_t curveCode, float parameter, float floor, float rate, float amplitude,
                             float fixedAngle, float startAngle, std::uint64_t duration)
    : m_curve(0), m_parameter(parameter), m_floor(floor), m_rate(rate), m_amplitude(amplitude),
      m_fixedAngle(fixedAngle), m_startAngle(startAngle), m_currentAmplitude(amplitude), m_currentAngle(startAngle),
      m_duration(duration) {
    // Set in the body because normalising may rewrite m_parameter, which is declared after m_curve
    // and so holds no value yet when m_curve is initialised.
    m_curve = static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyPeriodic, &m_parameter));
}

float CWaveAnimator::Envelope(std::uint64_t elapsed) const {
    // With floor 0.25, amplitude 8 and a curve value of 0.5: (0.5 × 0.75 + 0.25) × 8 = 5.
    return (EvaluateCurve(m_curve, m_parameter, elapsed, m_duration) * (1.0f - m_floor) + m_floor) * m_amplitude;
}

std::uint32_t CWaveAnimator::Start(std::uint64_t now, std::uint32_t frameRate) {
    static_cast<void>(frameRate);
    m_startTime = now;
    m_currentAmplitude = Envelope(0);
    m_currentAngle = m_startAngle;
    return 1;
}

std::uint32_t CWaveAnimator::Update(std::uint64_t now) {
    const std::uint64_t elapsed = ElapsedSince(m_startTime, now);
    m_currentAmplitude = Envelope(elapsed);
    // Times are in milliseconds and the rate is per second: after 500 ms at rate 4 from angle 1
    // the phase is 3. It is not wrapped to one turn.
    m_currentAngle = static_cast<float>(elapsed) / 1000.0f * m_rate + m_startAngle;
    return 1;
}

std::uint32_t CWaveAnimator::IsDone(std::uint64_t now) {
    // Compared as an elapsed time: start + duration may not fit in 64 bits.
    return IsFinite() != 0 && ElapsedSince(m_startTime, now) >= m_duration ? 1 : 0;
}

std::uint32_t CWaveAnimator::IsFinite() {
    return m_duration != kEndless ? 1 : 0;
}
