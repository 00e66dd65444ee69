#pragma once
// CWaveAnimator: the amplitude and phase of the wave shave and the ripple.
// The amplitude follows a curve of the periodic family between a floor and
// the full amplitude; the phase grows by a rate in radians per second.

#include <cstdint>

class CWaveAnimator {
public:
    static constexpr std::uint64_t kEndless = ~std::uint64_t{0};

    // The curve is normalised in the periodic family, which may replace the
    // parameter by the curve's default. floor: the smallest share of the
    // amplitude the envelope leaves.
    CWaveAnimator(std::uint32_t curveCode, float parameter, float floor, float rate, float amplitude, float fixedAngle,
                  float startAngle, std::uint64_t duration);
    CWaveAnimator(const CWaveAnimator&) = delete;
    CWaveAnimator& operator=(const CWaveAnimator&) = delete;
    virtual ~CWaveAnimator() = default;

    virtual std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate);
    virtual std::uint32_t Update(std::uint64_t now);
    // Never for an endless wave.
    virtual std::uint32_t IsDone(std::uint64_t now);
    virtual std::uint32_t IsFinite();

    std::uint32_t GetCurve() const { return m_curve; }
    float GetParameter() const { return m_parameter; }
    float GetFixedAngle() const { return m_fixedAngle; }
    float GetCurrentAmplitude() const { return m_currentAmplitude; }
    float GetCurrentAngle() const { return m_currentAngle; }

private:
    float Envelope(std::uint64_t elapsed) const;

    std::uint32_t m_curve;
    float m_parameter;
    float m_floor;
    float m_rate;
    float m_amplitude;
    float m_fixedAngle;
    float m_startAngle;
    float m_currentAmplitude;
    float m_currentAngle;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration;
};

// Radians to 16-bit angle units (65536 a turn), truncated; values beyond
// the int32 range stop at its ends.
std::int32_t WaveAngleUnits(float radians);
// Pixels to 16.16 fixed point, truncated and held to the int32 range.
std::int32_t WaveFixed16(float pixels);
