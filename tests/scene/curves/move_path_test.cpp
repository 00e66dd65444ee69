// Move paths: straight, arc and Hermite, and the paths that cannot be followed.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/math/curve.h"
#include "core/math/move_path.h"

namespace {

constexpr float kPathHalfPi = std::numbers::pi_v<float> / 2.0f;

// The default tolerance covers expected coordinates written with three decimals, such as 20.711.
// Each axis is checked on its own, so one failure does not hide the others.
void ExpectPathPoint(const D3DXVECTOR3& got, float x, float y, float z, float tolerance = 2e-3f) {
    EXPECT_NEAR(got.x, x, tolerance);
    EXPECT_NEAR(got.y, y, tolerance);
    EXPECT_NEAR(got.z, z, tolerance);
}

// Call after a successful Prepare. The far-off initial value makes an Evaluate that reports
// success without writing its output show up in the coordinate checks.
D3DXVECTOR3 PathAt(CMovePath& path, std::uint64_t elapsed) {
    D3DXVECTOR3 out(-999.0f, -999.0f, -999.0f);
    EXPECT_EQ(path.Evaluate(&out, elapsed), 1u);
    return out;
}

// The position is start + (end - start) times the curve value. With parameter 1 the curve is t²,
// so at 500 x is 20 + 80 * 0.25 = 40, y is 10 - 50 * 0.25 = -2.5 and z is 8 * 0.25 = 2.
TEST(MovePath, LinearFollowsTheCurve) {
    CLinearMovePath path({100.0f, -40.0f, 8.0f}, kCurveAccelerate, 1.0f, 1000);
    const D3DXVECTOR3 start(20.0f, 10.0f, 0.0f);
    path.SetStart(&start);
    ASSERT_EQ(path.Prepare(), 1u);
    ExpectPathPoint(PathAt(path, 0), 20.0f, 10.0f, 0.0f);
    ExpectPathPoint(PathAt(path, 500), 40.0f, -2.5f, 2.0f); // t² = 0.25
    ExpectPathPoint(PathAt(path, 1000), 100.0f, -40.0f, 8.0f);
    const D3DXVECTOR3 end(0.0f, 0.0f, 0.0f);
    // The end is replaced after Prepare, and the next Evaluate must already use it without a
    // second Prepare.
    path.SetEnd(&end);
    ExpectPathPoint(PathAt(path, 1000), 0.0f, 0.0f, 0.0f);
}

// For a chord of 100 and a quarter turn the radius is 50 / sin(45°) = 70.711 and the centre lies
// 50 from the chord, so the arc's middle stands 20.711 off it. With phi = 0 the bulge is towards
// -y for a chord along +x and towards +x for one along +y; phi = -pi puts it on the opposite side.
TEST(MovePath, ArcPassesThroughTheKnownPoints) {
    struct Case {
        D3DXVECTOR3 end;
        float phi;
        float x, y;
    };
    const Case cases[] = {
        {{100.0f, 0.0f, 0.0f}, 0.0f, 50.0f, -20.711f},
        {{100.0f, 0.0f, 0.0f}, -std::numbers::pi_v<float>, 50.0f, 20.711f},
        {{0.0f, 100.0f, 0.0f}, 0.0f, 20.711f, 50.0f},
    };
    for (const Case& c : cases) {
        // A linear curve makes progress equal to time, so 500 samples the middle of the arc.
        CArcMovePath path(c.end, kCurveDelayedLinear, 0.0f, 1000, kPathHalfPi, c.phi);
        const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
        path.SetStart(&origin);
        ASSERT_EQ(path.Prepare(), 1u);
        ExpectPathPoint(PathAt(path, 0), 0.0f, 0.0f, 0.0f);
        ExpectPathPoint(PathAt(path, 500), c.x, c.y, 0.0f);
        ExpectPathPoint(PathAt(path, 1000), c.end.x, c.end.y, c.end.z);
    }
}

// In 3D every point lies on the circle of radius L / sin(theta / 2) whose
// centre is d = cos(theta / 2) r from the chord's middle, and phi turns the
// arc about the chord.
TEST(MovePath, ArcIn3DStaysOnItsCircle) {
    const D3DXVECTOR3 start(10.0f, -20.0f, 30.0f), end(70.0f, 25.0f, -15.0f);
    const float theta = 2.0f, phi = 0.8f;
    CArcMovePath path(end, kCurveDelayedLinear, 0.0f, 1000, theta, phi);
    path.SetStart(&start);
    ASSERT_EQ(path.Prepare(), 1u);
    const D3DXVECTOR3 mid((start.x + end.x) / 2, (start.y + end.y) / 2, (start.z + end.z) / 2);
    // The chord is (60, 45, -45); the sign drops out when squared. Its length is about 87.464,
    // which gives a half chord of 43.732, a radius of 51.971 and a sagitta of 23.891.
    const float halfChord = std::sqrt(60.0f * 60.0f + 45.0f * 45.0f + 45.0f * 45.0f) / 2.0f;
    const float r = halfChord / std::sin(theta / 2.0f);
    const float sagitta = r - std::cos(theta / 2.0f) * r;
    ExpectPathPoint(PathAt(path, 0), start.x, start.y, start.z, 1e-3f);
    ExpectPathPoint(PathAt(path, 1000), end.x, end.y, end.z, 1e-3f);
    // The midpoint of the arc lies sagitta away from the chord's middle, at
    // right angles to the chord.
    const D3DXVECTOR3 top = PathAt(path, 500);
    const D3DXVECTOR3 off(top.x - mid.x, top.y - mid.y, top.z - mid.z);
    EXPECT_NEAR(std::sqrt(off.x * off.x + off.y * off.y + off.z * off.z), sagitta, 1e-3f);
    // Dot product of the offset with the chord, zero when they are perpendicular. The tolerance is
    // wider because the products summed here are far larger than the coordinates themselves.
    EXPECT_NEAR(off.x * 60.0f + off.y * 45.0f + off.z * -45.0f, 0.0f, 1e-2f);
    // A half turn of phi puts the arc on the other side of the chord.
    CArcMovePath flipped(end, kCurveDelayedLinear, 0.0f, 1000, theta, phi + std::numbers::pi_v<float>);
    flipped.SetStart(&start);
    ASSERT_EQ(flipped.Prepare(), 1u);
    const D3DXVECTOR3 other = PathAt(flipped, 500);
    // Turning an offset perpendicular to the chord by half a circle negates it, so the new middle
    // is the old one reflected through the chord's midpoint: 2 * mid - top.
    ExpectPathPoint(other, 2.0f * mid.x - top.x, 2.0f * mid.y - top.y, 2.0f * mid.z - top.z, 1e-3f);
}

TEST(MovePath, DegenerateArcsFailToPrepare) {
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    // With a zero angle the radius, half chord / sin(theta / 2), has no finite value. Prepare
    // reports this by returning 0.
    CArcMovePath noAngle({100.0f, 0.0f, 0.0f}, kCurveDelayedLinear, 0.0f, 1000, 0.0f, 0.0f);
    noAngle.SetStart(&origin);
    EXPECT_EQ(noAngle.Prepare(), 0u);
    // Start and end coincide, so there is no chord direction for phi to turn the arc about.
    CArcMovePath noChord({5.0f, 5.0f, 5.0f}, kCurveDelayedLinear, 0.0f, 1000, kPathHalfPi, 0.0f);
    const D3DXVECTOR3 same(5.0f, 5.0f, 5.0f);
    noChord.SetStart(&same);
    EXPECT_EQ(noChord.Prepare(), 0u);
}

// A zero vector counts as a missing tangent, and Prepare derives it from the other one. Both given
// tangents here are perpendicular to the chord, where mirroring simply negates them: (0, 100, 0)
// yields (0, -100, 0). The middle of the path is then x = 100 / 2 = 50 and y = (100 + 100) / 8 =
// 25.
TEST(MovePath, HermiteMirrorsAMissingTangent) {
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    CHermiteMovePath path({100.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 100.0f, 0.0f}, kCurveDelayedLinear, 0.0f,
                          1000);
    path.SetStart(&origin);
    ASSERT_EQ(path.Prepare(), 1u);
    ExpectPathPoint(path.GetPreparedEndTangent(), 0.0f, -100.0f, 0.0f, 1e-4f);
    ExpectPathPoint(PathAt(path, 0), 0.0f, 0.0f, 0.0f);
    ExpectPathPoint(PathAt(path, 1000), 100.0f, 0.0f, 0.0f);
    // Symmetric about the chord's perpendicular bisector.
    for (std::uint64_t e = 0; e <= 500; e += 50) {
        // Samples equally far from both ends are paired: their x values add up to the chord length
        // and their y values agree. At 500 both are the same point.
        const D3DXVECTOR3 a = PathAt(path, e), b = PathAt(path, 1000 - e);
        EXPECT_NEAR(a.x, 100.0f - b.x, 1e-3f) << e;
        EXPECT_NEAR(a.y, b.y, 1e-3f) << e;
    }
    // The basis at the middle: (start + end) / 2 + (t0 - t1) / 8.
    ExpectPathPoint(PathAt(path, 500), 50.0f, 25.0f, 0.0f);

    // A missing start tangent mirrors the end tangent the same way.
    CHermiteMovePath back({100.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 60.0f}, {0.0f, 0.0f, 0.0f}, kCurveDelayedLinear, 0.0f,
                          1000);
    back.SetStart(&origin);
    ASSERT_EQ(back.Prepare(), 1u);
    ExpectPathPoint(back.GetPreparedStartTangent(), 0.0f, 0.0f, -60.0f, 1e-4f);
    // Zero tolerance: a tangent that was supplied must come through Prepare unchanged.
    ExpectPathPoint(back.GetPreparedEndTangent(), 0.0f, 0.0f, 60.0f, 0.0f);
}

TEST(MovePath, DegenerateHermitePathsFailToPrepare) {
    const D3DXVECTOR3 origin(0.0f, 0.0f, 0.0f);
    CHermiteMovePath noTangents({10.0f, 0.0f, 0.0f}, {}, {}, kCurveDelayedLinear, 0.0f, 1000);
    noTangents.SetStart(&origin);
    EXPECT_EQ(noTangents.Prepare(), 0u);
    // Both tangents are supplied here, so the coinciding start and end are what makes Prepare
    // return 0.
    CHermiteMovePath noChord({0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, kCurveDelayedLinear, 0.0f,
                             1000);
    noChord.SetStart(&origin);
    EXPECT_EQ(noChord.Prepare(), 0u);
}

} // namespace
