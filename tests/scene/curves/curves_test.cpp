// Value curves: a reference table over every code, the known values, the
// normalisation of short codes, and the cases the program left open.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/math/curve.h"
#include "core/random/mersenne_twister.h"

namespace {

// Distance in representable floats; equal signed zeros are 0 apart.
std::int64_t CurveUlps(float a, float b) {
    // Maps a float to an integer whose order matches the float order, so neighbouring floats
    // differ by exactly 1. The bits of a positive float already ascend as an int32. Those of a
    // negative float run the other way, so they are subtracted from INT32_MIN: -0.0 holds exactly
    // that pattern and maps to 0, and the next float below it maps to -1.
    auto ordered = [](float v) {
        std::int32_t i;
        std::memcpy(&i, &v, sizeof i);
        return i < 0 ? static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min()) - i
                     : static_cast<std::int64_t>(i);
    };
    // The difference needs 64 bits: two large floats of opposite sign lie about 2^32 apart, which
    // would overflow an int32.
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// One parsed row of the table. The untouched line is kept in text so that a failing comparison can
// print the row it came from.
struct CurveCase {
    std::int32_t code;
    float parameter;
    std::uint64_t elapsed;
    std::uint64_t duration;
    float value;
    std::string text;
};

// A file that does not open gives no lines and hence an empty vector, not an error. The caller has
// to check the row count.
std::vector<CurveCase> ReadCurveCases() {
    std::vector<CurveCase> cases;
    std::ifstream in(CURVE_CASES_PATH);
    std::string line;
    while (std::getline(in, line)) {
        // Skipped before parsing, since otherwise a blank or comment line would become a bogus
        // case made of zeros.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        // Both floats are taken as text and converted with strtof, which also accepts hexadecimal
        // floats, inf and nan, forms that stream extraction into a float does not reliably read.
        std::string parameter, value;
        CurveCase c{};
        fields >> c.code >> parameter >> c.elapsed >> c.duration >> value;
        c.parameter = std::strtof(parameter.c_str(), nullptr);
        c.value = std::strtof(value.c_str(), nullptr);
        c.text = line;
        cases.push_back(c);
    }
    return cases;
}

TEST(Curves, MatchTheReferenceTableWithinAFewUlps) {
    const std::vector<CurveCase> cases = ReadCurveCases();
    // Without this floor, a missing or truncated table would let the loop below pass while
    // checking little or nothing.
    ASSERT_GT(cases.size(), 1500u);
    bool seeded = false;
    for (const CurveCase& c : cases) {
        // Seeding happens once, at the first random row. Seeding again on later rows would restart
        // the sequence and return its first value each time, so the random rows must also stay in
        // file order.
        if (c.code == kCurveRandom && !seeded) {
            // The table continues the generator from this seed row by row.
            SeedGlobalRandom(kDefaultRandomSeed);
            seeded = true;
        }
        const float got = EvaluateCurve(static_cast<std::uint32_t>(c.code), c.parameter, c.elapsed, c.duration);
        // Four steps are about 4.8e-7 just above 1.0, but shrink with the magnitude. Where the
        // table holds 0, only zero and the four smallest denormals on either side pass.
        EXPECT_LE(CurveUlps(got, c.value), 4) << c.text << " got " << got;
    }
    // Fails if the table held no random row, in which case the generator sequence would have gone
    // unchecked.
    EXPECT_TRUE(seeded);
}

// With the default duration of 1000, elapsed reads as thousandths of the progress: 250 is t =
// 0.25.
float EvalCurve(std::int32_t code, float p, std::uint64_t elapsed, std::uint64_t duration = 1000) {
    return EvaluateCurve(static_cast<std::uint32_t>(code), p, elapsed, duration);
}

TEST(Curves, KnownValues) {
    // Both values fit a quadratic start up to t = p followed by a straight line. At t = 0.25, t² /
    // (p(2 - p)) = 0.0625 / 0.75 = 0.083333; at t = 0.75, (2t - p) / (2 - p) = 1 / 1.5 = 0.666667.
    EXPECT_NEAR(EvalCurve(kCurveAccelerate, 0.5f, 250), 0.083333f, 1e-5f);
    EXPECT_NEAR(EvalCurve(kCurveAccelerate, 0.5f, 750), 0.666667f, 1e-5f);
    for (const std::uint64_t e : {0u, 100u, 500u, 900u})
        EXPECT_FLOAT_EQ(EvalCurve(kCurveAccelerate, 1.0f, e), (e / 1000.0f) * (e / 1000.0f));
    // The curve is still exactly 0 at t equal to the parameter, not just before it.
    EXPECT_EQ(EvalCurve(kCurveCube, 0.4f, 400), 0.0f);
    EXPECT_EQ(EvalCurve(kCurveCube, 0.4f, 100), 0.0f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveExponential, 0.0f, 1000), 1.0f);
    EXPECT_EQ(EvalCurve(kCurveSineS, 0.5f, 0), 0.0f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveSineS, 0.5f, 500), 0.5f);
    EXPECT_NEAR(EvalCurve(kCurveSmoothOscillation, 1.0f, 0), 0.0f, 1e-6f);
    // 333 and 667 miss the exact thirds by a third of a unit. The curve turns there and is nearly
    // flat, so the error stays far inside 1e-4.
    EXPECT_NEAR(EvalCurve(kCurveSmoothOscillation, 1.0f, 333), 1.0f, 1e-4f);
    EXPECT_NEAR(EvalCurve(kCurveSmoothOscillation, 1.0f, 667), 0.0f, 1e-4f);
    const float quarters[] = {0.0f, 0.25f, 0.5f, 0.75f};
    // Samples sit exactly on the step edges, so each step must already have been taken at its own
    // boundary. Quarters are exact in binary, which permits strict equality.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(EvalCurve(kCurveStaircase, 4.0f, static_cast<std::uint64_t>(250 * i)), quarters[i]) << i;
    // The square wave ignores the duration.
    for (const std::uint64_t duration : {1u, 1000u, 77777u}) {
        // Parameter 2 gives a period of 500: +1 for 0 to 249, -1 for 250 to 499. 1750 leaves 250
        // after three periods, hence -1.
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 0, duration), 1.0f);
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 249, duration), 1.0f);
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 250, duration), -1.0f);
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 499, duration), -1.0f);
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 500, duration), 1.0f);
        EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 1750, duration), -1.0f);
    }
    // The wave starts halfway up, peaks a quarter period in and reaches its bottom at three
    // quarters.
    EXPECT_FLOAT_EQ(EvalCurve(kCurveTriangleWave, 1.0f, 0), 0.5f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveTriangleWave, 1.0f, 250), 1.0f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveTriangleWave, 1.0f, 750), 0.0f);
    // The linear default is not clamped above; nothing below 0.
    EXPECT_FLOAT_EQ(EvalCurve(kCurveInvalid, 0.0f, 1500), 1.5f);
    // An unknown code takes the same linear path as kCurveInvalid: 250 / 1000 = 0.25.
    EXPECT_FLOAT_EQ(EvalCurve(12345, 0.0f, 250), 0.25f);
}

TEST(Curves, RandomStaysInTheUnitRange) {
    // A fixed seed makes the run repeatable and independent of where earlier tests left the shared
    // generator.
    SeedGlobalRandom(12345);
    for (int i = 0; i < 1000; ++i) {
        const float v = EvalCurve(kCurveRandom, 0.0f, 0);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

// Short codes count from 1, so the full code is family + code - 1: family 257 with code 14 gives
// 270, while 15 is past the end and falls back to 257. Code 0 returns the family value itself,
// even for 600, whereas a nonzero code with the unknown family 300 gives -1. The parameter is then
// checked against the range of the resulting curve and replaced when it falls outside.
TEST(Curves, NormalizeShortCodes) {
    constexpr float kUnset = kCurveParameterUnset;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint32_t code;
        std::int32_t family;
        float in;
        std::int32_t result;
        float out;
    };
    const Case cases[] = {
        {0, 257, kUnset, 257, 0.0f},
        {4, 257, kUnset, 260, 0.25f},
        {14, 257, 2.5f, 270, 2.5f},
        {15, 257, 0.3f, 257, 0.3f},
        {9, 513, kUnset, 521, 0.5f},
        {10, 513, 0.2f, 513, 0.2f},
        {3, 300, 0.2f, -1, 0.2f},
        {3, 300, kUnset, -1, kUnset},
        // A full code is not a short code: the family default.
        {260, 257, 0.5f, 257, 0.5f},
        {2, 257, 1.0f, 258, 1.0f},
        {2, 257, 1.5f, 258, 1.0f},
        {3, 257, -0.1f, 259, 1.0f},
        {4, 257, 0.0f, 260, 0.25f},
        {4, 257, 0.6f, 260, 0.6f},
        {1, 257, 1.0f, 257, 0.0f},
        {5, 257, 0.99f, 261, 0.99f},
        {11, 257, 1.0f, 267, 0.5f},
        {12, 257, kUnset, 268, 1.0f},
        {12, 257, -3.0f, 268, 0.0f},
        {13, 257, 7.5f, 269, 7.5f},
        {14, 257, kUnset, 270, 4.0f},
        {14, 257, 0.0f, 270, 1.0f},
        {14, 257, 0.5f, 270, 0.5f},
        {1, 513, 5.0f, 513, 5.0f},
        {2, 513, kUnset, 514, kUnset},
        {3, 513, 0.0f, 515, 1.0f},
        {4, 513, kUnset, 516, 1.0f},
        {5, 513, -2.0f, 517, -2.0f},
        {6, 513, 1.0f, 518, 0.0f},
        {7, 513, 0.5f, 519, 0.5f},
        {8, 513, -0.5f, 520, 0.5f},
        {0, 513, kUnset, 513, kUnset},
        {0, 600, kUnset, 600, kUnset},
    };
    for (const Case& c : cases) {
        // The function writes through the pointer, so it gets a copy and the table entry stays
        // usable in the messages.
        float p = c.in;
        EXPECT_EQ(NormalizeCurveCode(c.code, c.family, &p), c.result) << c.code << " " << c.family << " " << c.in;
        EXPECT_EQ(p, c.out) << c.code << " " << c.family << " " << c.in;
    }
    // NaN fails every comparison, so it is never reset.
    for (const std::uint32_t code : {1u, 2u, 4u, 12u, 14u}) {
        float p = nan;
        NormalizeCurveCode(code, kCurveFamilyProgress, &p);
        EXPECT_TRUE(std::isnan(p)) << code;
    }
    // A null parameter pointer is accepted; the code is still translated.
    EXPECT_EQ(NormalizeCurveCode(4, kCurveFamilyProgress, nullptr), kCurveAccelerateDecelerate);
}

// A change without duration is at its end: no NaN reaches the callers.
TEST(Curves, ZeroDurationGivesTheEndValue) {
    for (std::int32_t code = kCurveDelayedLinear; code <= kCurveStaircase; ++code) {
        float p = kCurveParameterUnset;
        // Subtracting 256 turns a full code back into its short one, 258 into 2, so that
        // normalising replaces the unset marker with the curve's own default. The loop relies on
        // the progress codes being contiguous.
        NormalizeCurveCode(static_cast<std::uint32_t>(code - 256), kCurveFamilyProgress, &p);
        for (const std::uint64_t elapsed : {0u, 1u, 5000u})
            EXPECT_NEAR(EvalCurve(code, p, elapsed, 0), 1.0f, 1e-6f) << code << " at " << elapsed;
    }
    EXPECT_FLOAT_EQ(EvalCurve(kCurveSmoothOscillation, 3.0f, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveTriangleOscillation, 2.0f, 0, 0), 1.0f);
    // This curve ends at 0, unlike the progress curves above, so its end value is checked
    // separately.
    EXPECT_EQ(EvalCurve(kCurveFall, 0.0f, 0, 0), 0.0f);
    EXPECT_EQ(EvalCurve(kCurveInvalid, 0.0f, 0, 0), 1.0f);
    // The waves read the elapsed time only, duration or not.
    EXPECT_EQ(EvalCurve(kCurveSquareWave, 2.0f, 300, 0), -1.0f);
    EXPECT_FLOAT_EQ(EvalCurve(kCurveTriangleWave, 1.0f, 250, 0), 1.0f);
}

// Decelerating start: continuous, monotone, from 0 to 1, and the two
// documented ends of the parameter.
TEST(Curves, DecelerateIsAContinuousProgress) {
    // Also used as the duration, so one elapsed unit is one sample and the last sample lands
    // exactly on t = 1.
    constexpr std::uint64_t kSteps = 2000;
    for (const float p : {0.0f, 0.05f, 0.25f, 0.5f, 0.75f, 0.99f, 1.0f}) {
        float previous = EvalCurve(kCurveDecelerate, p, 0, kSteps);
        EXPECT_EQ(previous, 0.0f) << p;
        for (std::uint64_t e = 1; e <= kSteps; ++e) {
            const float v = EvalCurve(kCurveDecelerate, p, e, kSteps);
            EXPECT_GE(v, previous - 1e-6f) << p << " at " << e;
            // Slope at most 2: no jump between neighbouring samples.
            EXPECT_LE(v - previous, 2.0f / kSteps + 1e-5f) << p << " at " << e;
            // After the loop this holds the value at e = kSteps, which the end check below relies
            // on.
            previous = v;
        }
        EXPECT_NEAR(previous, 1.0f, 1e-6f) << p;
    }
    for (std::uint64_t e = 0; e <= 100; e += 5) {
        const float t = static_cast<float>(e) / 100.0f;
        // With parameter 1 the whole run decelerates, with 0 it is linear: at t = 0.5 the two give
        // 0.75 and 0.5.
        EXPECT_FLOAT_EQ(EvalCurve(kCurveDecelerate, 1.0f, e, 100), (2.0f - t) * t);
        EXPECT_FLOAT_EQ(EvalCurve(kCurveDecelerate, 0.0f, e, 100), t);
    }
}

// Parameters below 1 act as a single step: the value stays 0 until the last moment and jumps to 1
// at full duration.
TEST(Curves, StaircaseBelowOneStepIsOneStep) {
    for (const float p : {0.5f, 0.0f, -0.5f}) {
        EXPECT_EQ(EvalCurve(kCurveStaircase, p, 999), 0.0f) << p;
        EXPECT_EQ(EvalCurve(kCurveStaircase, p, 1000), 1.0f) << p;
    }
}

TEST(Curves, NonFiniteParametersDoNotTrap) {
    // The two 1e30 entries are finite but far outside the 64-bit integer range, where converting a
    // float to an integer is undefined behaviour. The loop checks no values, it only has to
    // complete. Codes 257 to 521 also take in the unassigned numbers between the two families.
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f, -1e30f};
    for (const float p : odd)
        for (std::int32_t code = 257; code <= 521; ++code)
            static_cast<void>(EvalCurve(code, p, 400, 1000));
}

} // namespace
