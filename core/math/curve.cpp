// Curve codes: normalisation and evaluation. Single-precision steps stay in
// float on purpose: the results must match the games' own rounding.

#include "core/math/curve.h"

#include <cmath>

#include "core/random/mersenne_twister.h"

namespace {

constexpr double kPi = 3.141592653589793;

float DelayedLinear(float t, float p) {
    if (p >= t)
        return 0.0f;
    return (t - p) / (1.0f - p);
}

// Starts at slope 2 and slows linearly to the cruising speed v, reached at
// t = p, then keeps it; continuous and monotone for 0 <= p <= 1.
float Decelerate(float t, float p) {
    if (p == 1.0f)
        return (2.0f - t) * t;
    // Chosen so that the curve ends at 1: p = 0.5 gives v = 2/3, the slowing part reaches 2/3 at t
    // = 0.5, and cruising adds the last 1/3.
    const float v = (1.0f - p) / (1.0f - p * 0.5f);
    // The strict comparison also keeps p = 0 away from the division by 2p.
    if (t < p)
        return 2.0f * t - (2.0f - v) * t * t / (2.0f * p);
    return p * (2.0f + v) * 0.5f + v * (t - p);
}

// The parameter is a frequency in cycles per second and the result is in milliseconds, like
// elapsed: 4 gives 250.
double Period(float parameter) {
    return 1000.0 / static_cast<double>(parameter);
}

void ResetIf(float* parameter, bool reset, float value) {
    if (reset)
        *parameter = value;
}

} // namespace

CurveCode NormalizeCurveCode(std::uint32_t code, std::int32_t familyDefault, float* parameter) {
    std::int32_t result;
    // The default selects the family as well as the fallback: short code 3 becomes 259 with
    // default 257, but 515 with default 513. A code that is already full counts as out of range
    // here, so 259 with default 257 comes back as 257.
    if (familyDefault < 271) {
        result = (code >= 1 && code <= 14) ? static_cast<std::int32_t>(256 + code) : familyDefault;
    } else if (familyDefault <= 512) {
        return kCurveInvalid;
    } else {
        result = (code >= 1 && code <= 9) ? static_cast<std::int32_t>(512 + code) : familyDefault;
    }
    if (parameter == nullptr)
        return static_cast<CurveCode>(result);

    // Plain float comparisons: a NaN parameter is never reset.
    const float p = *parameter;
    const bool unset = p == kCurveParameterUnset;
    // 0 is kept and 1 is rejected, since the delayed curves divide by 1 - p.
    const bool outsideHalfOpen = unset || p < 0.0f || p >= 1.0f;
    switch (result) {
    case kCurveDelayedLinear:
    case kCurveSquare:
    case kCurveCube:
    case kCurveFourthPower:
    case kCurveExponential:
    case kCurveSquareRoot:
    case kCurveSine:
    case kCurveRise:
    case kCurveFall:
        ResetIf(parameter, outsideHalfOpen, 0.0f);
        break;
    case kCurveAccelerate:
    case kCurveDecelerate:
        // A parameter of exactly 1 is also reset, but to the same value; EvaluateCurve has a
        // branch of its own for it.
        ResetIf(parameter, outsideHalfOpen, 1.0f);
        break;
    case kCurveAccelerateDecelerate:
        // Both ends are excluded because the evaluation divides by p and by 1 - p.
        ResetIf(parameter, unset || p <= 0.0f || p >= 1.0f, 0.25f);
        break;
    case kCurveSineS:
    case kCurveRiseFall:
    case kCurveFallRise:
        ResetIf(parameter, outsideHalfOpen, 0.5f);
        break;
    case kCurveSmoothOscillation:
    case kCurveTriangleOscillation:
        // The unset marker is itself negative, so it must be tested before the sign; otherwise a
        // missing parameter would become 0 instead of 1.
        if (unset)
            *parameter = 1.0f;
        else if (p < 0.0f)
            *parameter = 0.0f;
        break;
    case kCurveStaircase:
        if (unset)
            *parameter = 4.0f;
        else if (p <= 0.0f)
            *parameter = 1.0f;
        break;
    case kCurveSquareWave:
    case kCurveSineWave:
    case kCurveTriangleWave:
        // Period divides by the parameter, so 0 is replaced; a negative frequency is kept.
        ResetIf(parameter, unset || p == 0.0f, 1.0f);
        break;
    default:
        break;
    }
    return static_cast<CurveCode>(result);
}

float EvaluateCurve(std::uint32_t code, float parameter, std::uint64_t elapsed, std::uint64_t duration) {
    // The cast turns a kCurveInvalid that was stored as unsigned back into -1, which ends in the
    // default case.
    const std::int32_t curve = static_cast<std::int32_t>(code);
    // 0 / 0 would be NaN; a change without duration is at its end. The
    // periodic codes read only the elapsed time and keep it.
    const bool usesElapsedOnly = curve >= kCurveSquareWave && curve <= kCurveTriangleWave;
    if (duration == 0 && !usesElapsedOnly) {
        elapsed = 1;
        duration = 1;
    }
    // Not capped: t exceeds 1 once elapsed passes the duration. For the three wave codes with
    // duration 0 it is infinite or NaN, but their cases do not read it.
    const float t = static_cast<float>(elapsed) / static_cast<float>(duration);
    const float p = parameter;

    switch (curve) {
    case kCurveDelayedLinear:
    case kCurveRise:
        return DelayedLinear(t, p);
    case kCurveAccelerate: {
        if (p == 1.0f)
            return t * t;
        // Speeds up until t = p, then keeps its speed. With p = 0.5, c is 0.75 and both formulas
        // give 1/3 at t = 0.5, so the pieces join; the second reaches 1 at t = 1.
        const float c = 1.0f - p / 2.0f;
        if (t < p)
            return t * t / (2.0f * p * c);
        return t / c + 1.0f - 1.0f / c;
    }
    case kCurveDecelerate:
        return Decelerate(t, p);
    case kCurveAccelerateDecelerate: {
        // Three pieces: speeding up until p, steady until 1 - p, slowing to the end. With p = 0.25
        // they meet at 1/6 (t = 0.25) and 5/6 (t = 0.75).
        const float c = 1.0f - p;
        if (t < p)
            return t * t / (2.0f * p * c);
        if (t <= c)
            return (t - p / 2.0f) / c;
        return ((1.0f - t / 2.0f) * t - ((p - 1.0f) * 2.0f * p + 1.0f) / 2.0f) / (c * p);
    }
    case kCurveSquare: {
        const float d = DelayedLinear(t, p);
        return d * d;
    }
    case kCurveCube: {
        const float d = DelayedLinear(t, p);
        return d * d * d;
    }
    case kCurveFourthPower: {
        const float d = DelayedLinear(t, p);
        return (d * d) * (d * d);
    }
    case kCurveExponential:
        // The divisor is e - 1, which scales the result to reach 1 when the delayed progress does.
        return static_cast<float>((std::exp(static_cast<double>(DelayedLinear(t, p))) - 1.0) / 1.718281828459045);
    case kCurveSquareRoot:
        return static_cast<float>(std::sqrt(static_cast<double>(DelayedLinear(t, p))));
    case kCurveSine:
        return static_cast<float>(std::sin(static_cast<double>(DelayedLinear(t, p)) * kPi * 0.5));
    case kCurveSineS:
        // The first part climbs from 0 to 0.5 at t = p and the second from there to 1, so p is the
        // moment of half progress.
        if (t < p)
            return static_cast<float>((std::sin(static_cast<double>(t / p - 1.0f) * kPi * 0.5) + 1.0) * 0.5);
        return static_cast<float>(std::sin(static_cast<double>(DelayedLinear(t, p)) * kPi * 0.5) * 0.5 + 0.5);
    case kCurveSmoothOscillation: {
        // The extra half cycle makes the oscillation finish at 1 instead of back at 0: p = 1 and a
        // duration of 900 give a period of 600, and at 900 the phase is 0.5, the peak.
        const double period = static_cast<double>(duration) / (std::floor(static_cast<double>(p)) + 0.5);
        const double f = std::fmod(static_cast<double>(elapsed), period) / period;
        return static_cast<float>((1.0 - std::cos(f * 2.0 * kPi)) * 0.5);
    }
    case kCurveTriangleOscillation: {
        const double period = static_cast<double>(duration) / (std::floor(static_cast<double>(p)) + 0.5);
        // Shifting the phase to -0.5 … 0.5 puts the peak at x = 0, with equal slopes on both
        // sides.
        const double x = std::fmod(static_cast<double>(elapsed), period) / period - 0.5;
        return static_cast<float>(x < 0.0 ? 2.0 * x + 1.0 : 1.0 - 2.0 * x);
    }
    case kCurveStaircase: {
        float n = std::trunc(p);
        // Fewer than one step has no value of its own: one step.
        if (n == 0.0f)
            n = 1.0f;
        // Rounds down to the last finished step: n = 4 and t = 0.6 give floor(2.4) / 4 = 0.5.
        return std::floor(t * n) / n;
    }
    case kCurveConstant:
        return 1.0f;
    case kCurveRandom: {
        // Two draws per evaluation are joined into 53 bits, 27 from the first and 26 from the
        // second, then scaled below 1; narrowing to float can still round up to 1. Keeping the
        // draws in separate statements fixes their order.
        const std::uint32_t a = GlobalRandom();
        const std::uint32_t b = GlobalRandom();
        const double high = static_cast<double>(a >> 5) * 67108864.0;
        return static_cast<float>((high + static_cast<double>(b >> 6)) * 0x1p-53);
    }
    case kCurveSquareWave: {
        const double period = Period(p);
        // Swings between 1 and -1, whereas the sine and triangle waves stay within 0 … 1.
        return std::fmod(static_cast<double>(elapsed), period) / period < 0.5 ? 1.0f : -1.0f;
    }
    case kCurveSineWave: {
        const double period = Period(p);
        const double f = std::fmod(static_cast<double>(elapsed), period) / period;
        return static_cast<float>((std::sin(f * kPi * 2.0) + 1.0) * 0.5);
    }
    case kCurveTriangleWave: {
        const double period = Period(p);
        // x runs from 0 to 2 over a period. The wave starts at 0.5, peaks at x = 0.5 and bottoms
        // out at x = 1.5: with frequency 1, that is 1 at 250 ms and 0 at 750 ms.
        const double x = std::fmod(static_cast<double>(elapsed), period) / period * 2.0;
        if (x >= 1.5)
            return static_cast<float>(x - 1.5);
        if (x >= 0.5)
            return static_cast<float>(1.5 - x);
        return static_cast<float>(x + 0.5);
    }
    case kCurveFall:
        return 1.0f - DelayedLinear(t, p);
    case kCurveRiseFall:
        // t is not negative, so passing this test means p is above 0 and the division is defined.
        if (t < p)
            return t / p;
        return 1.0f - (t - p) / (1.0f - p);
    case kCurveFallRise:
        if (t < p)
            return 1.0f - t / p;
        return (t - p) / (1.0f - p);
    default:
        // Unknown codes and kCurveInvalid progress linearly, without a cap at 1.
        return t > 0.0f ? t : 0.0f;
    }
}
