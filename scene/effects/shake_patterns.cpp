// The random and swing shake patterns.

#include "scene/effects/shake_patterns.h"

#include <algorithm>
#include <cmath>

#include "core/math/curve.h"
#include "core/random/mersenne_twister.h"
#include "scene/effects/effect_2d_timing.h"
#include "scene/effects/endless_turn.h"

namespace {

// The setting keeps the rate within 15..120; a caller that gives 0 gets a
// one-second frame instead of a division by zero.
std::uint64_t FrameMilliseconds(std::uint32_t frameRate) {
    // Whole milliseconds, rounded down: 60 frames per second give 16, and a rate above 1000 gives
    // 0.
    return 1000u / std::max<std::uint32_t>(frameRate, 1u);
}

// Reads four values, so callers must pass that many; null leaves out unchanged.
void CopyWidths(const float* widths, float* out) {
    if (widths != nullptr)
        for (int i = 0; i < 4; ++i)
            out[i] = widths[i];
}

} // namespace

CShakePattern::CShakePattern(std::uint32_t curveCode, float parameter, float floor, std::uint64_t duration)
    : m_curve(0), m_parameter(parameter), m_floor(floor), m_duration(duration) {
    // Done in the body because the call takes the address of m_parameter, which must already hold
    // the given value.
    m_curve = static_cast<std::uint32_t>(NormalizeCurveCode(curveCode, kCurveFamilyPeriodic, &m_parameter));
}

std::uint32_t CShakePattern::IsDone(std::uint64_t now) {
    return IsFinite() != 0 && ElapsedSince(m_startTime, now) >= m_duration ? 1 : 0;
}

std::uint32_t CShakePattern::IsFinite() {
    return m_duration != kEndlessDuration ? 1 : 0;
}

float CShakePattern::Amplitude(std::uint64_t now) const {
    // Maps a curve value of 0 to the floor and 1 to full strength: floor 0.2 with curve 0.5 gives
    // 0.6.
    return EvaluateCurve(m_curve, m_parameter, ElapsedSince(m_startTime, now), m_duration) * (1.0f - m_floor) + m_floor;
}

CRandomShakePattern::CRandomShakePattern(CRandomDistribution* random, const float* widths, std::uint32_t curveCode,
                                         float parameter, float floor, std::uint64_t period, std::uint64_t duration)
    : CShakePattern(curveCode, parameter, floor, duration), m_random(random), m_period(period) {
    CopyWidths(widths, m_widths);
    // The sign is dropped so that -c..c is an ordered range when the offsets are drawn.
    for (float& width : m_widths)
        width = std::fabs(width);
}

std::uint32_t CRandomShakePattern::Start(std::uint64_t now, std::uint32_t frameRate) {
    m_period = std::max(m_period, FrameMilliseconds(frameRate));
    m_startTime = now;
    // Counted from the start time, so the first offsets are drawn one full period in.
    m_nextChange = m_period;
    return 1;
}

std::uint32_t CRandomShakePattern::Update(std::uint64_t now) {
    if (IsDone(now))
        return 0;
    if (ElapsedSince(m_startTime, now) < m_nextChange)
        return 1;
    const float a = Amplitude(now);
    for (int i = 0; i < 4; ++i) {
        const float c = m_widths[i] * a;
        // A zero range takes no number from the random source.
        m_offset[i] = c == 0.0f || m_random == nullptr ? 0.0f : static_cast<float>(m_random->NextDoubleInRange(-c, c));
    }
    // Advances by one period and not to now, so after a long frame the next updates each draw anew
    // until it has caught up.
    m_nextChange += m_period;
    return 1;
}

CSwingShakePattern::CSwingShakePattern(const float* widths, std::uint32_t curveCode, float parameter, float floor,
                                       std::uint64_t period, std::uint64_t duration)
    : CShakePattern(curveCode, parameter, floor, duration), m_period(period), m_halfPeriod(period >> 1) {
    // The swing widths keep their sign, which sets the side the first swing goes to.
    CopyWidths(widths, m_swingWidths);
    for (int i = 0; i < 4; ++i)
        m_widths[i] = std::fabs(m_swingWidths[i]);
}

std::uint32_t CSwingShakePattern::Start(std::uint64_t now, std::uint32_t frameRate) {
    // At least 1 ms, which only a rate above 1000 frames per second could
    // take away: the swing divides by it.
    const std::uint64_t frame = std::max<std::uint64_t>(FrameMilliseconds(frameRate), 1u);
    if (m_halfPeriod < frame) {
        m_halfPeriod = frame;
        m_period = 2 * frame;
    }
    m_startTime = now;
    // Centring the window on now starts the swing in the middle: a half period of 200 gives t =
    // 0.5, s = 0.5 and offset 0. Should now - q wrap below zero, the unsigned difference in Update
    // still comes out right.
    const std::uint64_t q = m_halfPeriod >> 1;
    m_windowStart = now - q;
    m_windowEnd = now + q;
    return 1;
}

std::uint32_t CSwingShakePattern::Update(std::uint64_t now) {
    if (IsDone(now))
        return 0;
    if (now > m_windowEnd) {
        // Every half swing that has passed at once, however long the frame
        // was: k half periods bring the window over now, and an odd k leaves
        // the swing on the other side.
        const std::uint64_t k = (now - m_windowEnd - 1) / m_halfPeriod + 1;
        // With a half period of 200, an end of 1100 and now at 1450, k is 2 and the window becomes
        // 1300..1500 with the signs kept.
        m_windowStart = m_windowEnd + (k - 1) * m_halfPeriod;
        m_windowEnd = m_windowStart + m_halfPeriod;
        if ((k & 1u) != 0)
            for (float& width : m_swingWidths)
                width = -width;
    }
    const float t = static_cast<float>(now - m_windowStart) / static_cast<float>(m_halfPeriod);
    float s;
    // Eases in and out around a linear middle. The pieces meet in value and slope, at s = 1/6 for
    // t = 0.25 and 5/6 for t = 0.75.
    if (t < 0.25f)
        s = t * t / 0.375f;
    else if (t > 0.75f)
        s = ((1.0f - t * 0.5f) * t - 0.3125f) / 0.1875f;
    else
        s = (t - 0.125f) / 0.75f;
    const float a = Amplitude(now);
    for (int i = 0; i < 4; ++i)
        m_offset[i] = a * (s - 0.5f) * 2.0f * m_swingWidths[i];
    return 1;
}
