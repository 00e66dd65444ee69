#pragma once
// Shake patterns: the offset generators behind every shake effect. The
// random pattern ("Rumble") jumps to a new random offset once per period;
// the swing pattern ("Shake") swings smoothly from one side to the other
// every half period. Both scale their amplitude over the shake's life by a
// periodic-family curve above a floor: floor + (1 - floor) × curve.

#include <cstdint>

#include "scene/effects/endless_turn.h"

class CRandomDistribution;

class CShakePattern {
public:
    // The curve is normalised in the periodic family (which may replace the
    // parameter by the curve's default). kEndlessDuration never ends.
    CShakePattern(std::uint32_t curveCode, float parameter, float floor, std::uint64_t duration);
    CShakePattern(const CShakePattern&) = delete;
    CShakePattern& operator=(const CShakePattern&) = delete;
    virtual ~CShakePattern() = default;

    // A frame rate of 0 counts as 1.
    virtual std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) = 0;
    // 0 once the pattern is done, else 1 with the offset for now.
    virtual std::uint32_t Update(std::uint64_t now) = 0;
    virtual std::uint32_t IsDone(std::uint64_t now);
    virtual std::uint32_t IsFinite();

    // x, y, z and a fourth component no effect reads.
    const float* GetOffset() const { return m_offset; }
    std::uint32_t GetCurve() const { return m_curve; }
    float GetParameter() const { return m_parameter; }

protected:
    // The share of the full width for now.
    float Amplitude(std::uint64_t now) const;

    float m_offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint32_t m_curve;
    float m_parameter;
    float m_floor;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_duration;
};

class CRandomShakePattern : public CShakePattern {
public:
    // widths: four values (null: none), kept as absolute values. The source
    // is borrowed; without one the offsets stay 0.
    CRandomShakePattern(CRandomDistribution* random, const float* widths, std::uint32_t curveCode, float parameter,
                        float floor, std::uint64_t period, std::uint64_t duration);

    // A period shorter than a frame becomes one frame.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    // At most one new offset per call: after a long frame the changes catch
    // up one per update.
    std::uint32_t Update(std::uint64_t now) override;

    std::uint64_t GetPeriod() const { return m_period; }

private:
    CRandomDistribution* m_random;
    float m_widths[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint64_t m_period;
    std::uint64_t m_nextChange = 0; // after the start time
};

class CSwingShakePattern : public CShakePattern {
public:
    // widths: four values (null: none); their signs give the first swing's
    // direction.
    CSwingShakePattern(const float* widths, std::uint32_t curveCode, float parameter, float floor, std::uint64_t period,
                       std::uint64_t duration);

    // A half period shorter than a frame becomes one frame. The swing starts
    // in the middle of a half swing, at offset 0.
    std::uint32_t Start(std::uint64_t now, std::uint32_t frameRate) override;
    std::uint32_t Update(std::uint64_t now) override;

    std::uint64_t GetPeriod() const { return m_period; }
    std::uint64_t GetHalfPeriod() const { return m_halfPeriod; }

private:
    float m_widths[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float m_swingWidths[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint64_t m_period;
    std::uint64_t m_halfPeriod;
    // The current half swing; window times are kept modulo 2^64, so a start
    // before the half swing's middle (now < a quarter period) still works.
    std::uint64_t m_windowStart = 0;
    std::uint64_t m_windowEnd = 0;
};
