// CDrawStatus3D: angle wrapping, the quaternions of the three angle
// setters checked by turning unit vectors, and the plain stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "scene/drawables/draw_status_3d.h"

namespace {

// Right-handed turns of a point, written out independently of the platform.
vec3 TurnAboutZ(vec3 v, float a) {
    // Computed in double and narrowed once at the end, which keeps the reference more exact than
    // the float results it judges. A quarter turn takes (1, 0, 0) to (0, 1, 0).
    const double c = std::cos(a), s = std::sin(a);
    return vec3{static_cast<float>(c * v.x - s * v.y), static_cast<float>(s * v.x + c * v.y), v.z};
}
vec3 TurnAboutX(vec3 v, float a) {
    const double c = std::cos(a), s = std::sin(a);
    return vec3{v.x, static_cast<float>(c * v.y - s * v.z), static_cast<float>(s * v.y + c * v.z)};
}
vec3 TurnAboutY(vec3 v, float a) {
    // The minus sign sits on the other sine than in the Z and X turns, because a positive turn
    // about Y carries z toward x: (0, 0, 1) becomes (sin a, 0, cos a).
    const double c = std::cos(a), s = std::sin(a);
    return vec3{static_cast<float>(c * v.x + s * v.z), v.y, static_cast<float>(-s * v.x + c * v.z)};
}

// q v q* for a unit quaternion (x, y, z, w).
vec3 TurnByQuaternion(const float* q, vec3 v) {
    // The scalar part is the last element. The short formula below holds only for unit length; any
    // other length would not give a pure turn.
    const double ux = q[0], uy = q[1], uz = q[2], w = q[3];
    // t = 2 (u x v); v' = v + w t + u x t
    const double tx = 2 * (uy * v.z - uz * v.y);
    const double ty = 2 * (uz * v.x - ux * v.z);
    const double tz = 2 * (ux * v.y - uy * v.x);
    return vec3{static_cast<float>(v.x + w * tx + (uy * tz - uz * ty)),
                static_cast<float>(v.y + w * ty + (uz * tx - ux * tz)),
                static_cast<float>(v.z + w * tz + (ux * ty - uy * tx))};
}

void ExpectNear(vec3 a, vec3 b, const char* what) {
    // Compares each component within 1e-5, since the quaternion and the sine and cosine reference
    // round differently.
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

// A turn is linear, so where it takes these three vectors fixes it completely. Comparing turned
// vectors also accepts q and -q alike, which stand for the same turn.
const vec3 kUnitVectors[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

TEST(DrawStatus3D, StartsUnturnedAtUnitScale) {
    CDrawStatus3D status;
    EXPECT_EQ(status.GetQuaternion()[3], 1.0f);
    EXPECT_EQ(status.GetScale().x, 1.0f);
    EXPECT_EQ(status.GetScale().z, 1.0f);
    EXPECT_EQ(status.GetAlphaColor(), 0xFFFFFFFFu);
    EXPECT_EQ(status.GetSortDepth(), 0.0f);
}

TEST(DrawStatus3D, WrapAngleKeepsAnglesInAHalfOpenTurn) {
    // Expected values from python3: the multiple of 2 pi in double, rounded
    // to float, subtracted in float.
    struct Case {
        float in;
        float out;
    };
    // The range includes -pi and excludes pi. For example, 100 is nearest to 16 turns, about
    // 100.531, which leaves -0.531, while -3 is already inside and comes back unchanged.
    const Case cases[] = {
        {0.0f, 0.0f},
        {4.0f, -2.2831854820251465f},
        {std::numbers::pi_v<float>, -std::numbers::pi_v<float>},
        {-4.0f, 2.2831854820251465f},
        {7.0f, 0.7168145179748535f},
        {-3.0f, -3.0f},
        {100.0f, -0.5309677124023438f},
        {1e30f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDrawStatus3D::WrapAngle(c.in), c.out) << c.in;
    // Neither NaN nor infinity has a remainder, so both give NaN. It needs isnan because NaN
    // compares unequal even to itself.
    EXPECT_TRUE(std::isnan(CDrawStatus3D::WrapAngle(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(CDrawStatus3D::WrapAngle(std::numeric_limits<float>::infinity())));
}

TEST(DrawStatus3D, SetAnglesStoresWrappedAnglesAndTheirQuaternion) {
    // The order is yaw, pitch, roll. The first three rows turn about one axis each, so a swapped
    // axis shows up alone; the next two mix the axes, and in the last row each angle lies outside
    // the half-open turn and must be wrapped.
    const float sets[][3] = {{0.3f, 0.0f, 0.0f},  {0.0f, 0.4f, 0.0f},   {0.0f, 0.0f, 0.5f},
                             {0.7f, -1.1f, 2.9f}, {-2.0f, 1.3f, -0.6f}, {4.0f, 5.0f, -6.5f}};
    for (const auto& angles : sets) {
        CDrawStatus3D status;
        ASSERT_EQ(status.SetAngles(angles), 1u);
        const float yaw = CDrawStatus3D::WrapAngle(angles[0]);
        const float pitch = CDrawStatus3D::WrapAngle(angles[1]);
        const float roll = CDrawStatus3D::WrapAngle(angles[2]);
        EXPECT_EQ(status.GetYaw(), yaw);
        EXPECT_EQ(status.GetPitch(), pitch);
        EXPECT_EQ(status.GetRoll(), roll);
        for (const vec3& v : kUnitVectors) {
            // Turns do not commute, so the nesting fixes the order: roll about Z first, then pitch
            // about X, then yaw about Y. Changing the order in which the quaternion is composed
            // breaks the mixed rows, though the single-axis rows would still pass.
            const vec3 expected = TurnAboutY(TurnAboutX(TurnAboutZ(v, roll), pitch), yaw);
            ExpectNear(TurnByQuaternion(status.GetQuaternion(), v), expected, "yaw pitch roll");
        }
    }
}

TEST(DrawStatus3D, SetAnglesYawFourAndPi) {
    CDrawStatus3D status;
    const float four[3] = {4.0f, 0.0f, 0.0f};
    status.SetAngles(four);
    // The turn is rounded to float before the subtraction, as in WrapAngle; subtracting in double
    // could differ in the last bit and fail the exact comparison.
    EXPECT_EQ(status.GetYaw(), 4.0f - static_cast<float>(2 * std::numbers::pi));
    const float pi[3] = {std::numbers::pi_v<float>, 0.0f, 0.0f};
    status.SetAngles(pi);
    EXPECT_EQ(status.GetYaw(), -std::numbers::pi_v<float>);
}

TEST(DrawStatus3D, SetAngleTurnsAboutZOnlyAndClearsYawAndPitch) {
    CDrawStatus3D status;
    // Gives yaw and pitch nonzero values, so that the zeros below prove SetAngle cleared them.
    const float angles[3] = {1.0f, 1.0f, 1.0f};
    status.SetAngles(angles);
    ASSERT_EQ(status.SetAngle(8.0f), 1u);
    EXPECT_EQ(status.GetYaw(), 0.0f);
    EXPECT_EQ(status.GetPitch(), 0.0f);
    EXPECT_EQ(status.GetRoll(), CDrawStatus3D::WrapAngle(8.0f));
    for (const vec3& v : kUnitVectors)
        ExpectNear(TurnByQuaternion(status.GetQuaternion(), v), TurnAboutZ(v, status.GetRoll()), "roll");
}

TEST(DrawStatus3D, HugeAndNaNAnglesAreStoredWithoutFault) {
    CDrawStatus3D status;
    // Large but finite angles must still give a usable quaternion. They are wrapped before any
    // sine or cosine; 1e30, for one, wraps to 0.
    const float huge[3] = {1e30f, -1e30f, 3e38f};
    status.SetAngles(huge);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(status.GetQuaternion()[i]));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float nans[3] = {nan, nan, nan};
    status.SetAngles(nans);
    EXPECT_TRUE(std::isnan(status.GetYaw()));
    status.SetAngle(nan);
    EXPECT_TRUE(std::isnan(status.GetRoll()));
}

TEST(DrawStatus3D, SetAxisAngleTurnsAboutTheNormalisedAxisAndKeepsTheAngles) {
    CDrawStatus3D status;
    const float angles[3] = {0.25f, 0.5f, 0.75f};
    status.SetAngles(angles);
    // The axis has length 2 on purpose: unless it is normalised, the quaternion is not of unit
    // length and the quarter turn from x to y comes out wrong.
    const vec3 axis{0.0f, 0.0f, 2.0f};
    ASSERT_EQ(status.SetAxisAngle(&axis, std::numbers::pi_v<float> / 2), 1u);
    ExpectNear(TurnByQuaternion(status.GetQuaternion(), vec3{1, 0, 0}), vec3{0, 1, 0}, "axis z");
    // The stored angles now no longer describe the quaternion. After SetAxisAngle or SetQuaternion
    // the angle getters still answer what the last angle setter left.
    EXPECT_EQ(status.GetYaw(), 0.25f);
    EXPECT_EQ(status.GetPitch(), 0.5f);
    EXPECT_EQ(status.GetRoll(), 0.75f);

    const vec3 diagonal{1.0f, 1.0f, 1.0f};
    status.SetAxisAngle(&diagonal, 2 * std::numbers::pi_v<float> / 3);
    // A third of a turn about (1, 1, 1) cycles the axes.
    ExpectNear(TurnByQuaternion(status.GetQuaternion(), vec3{1, 0, 0}), vec3{0, 1, 0}, "diagonal");
    EXPECT_EQ(status.SetAxisAngle(nullptr, 1.0f), 0u);
}

TEST(DrawStatus3D, SetQuaternionCopiesAndKeepsTheAngles) {
    CDrawStatus3D status;
    status.SetAngle(0.5f);
    // The squares add up to 0.95, so this is not a unit quaternion; the exact comparison below
    // shows that it is stored as given, without normalising.
    const float q[4] = {0.1f, 0.2f, 0.3f, 0.9f};
    ASSERT_EQ(status.SetQuaternion(q), 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(status.GetQuaternion()[i], q[i]);
    EXPECT_EQ(status.GetRoll(), 0.5f);
    EXPECT_EQ(status.SetQuaternion(nullptr), 0u);
}

TEST(DrawStatus3D, PositionSetsTheSortDepthAndScaleFormsTouchOnlyTheirAxes) {
    CDrawStatus3D status;
    status.SetPosition(1.0f, 2.0f, 3.0f);
    // The sort depth follows z in both forms of SetPosition, the one with three floats and the one
    // with a vector.
    EXPECT_EQ(status.GetSortDepth(), 3.0f);
    const vec3 p{4.0f, 5.0f, -6.0f};
    status.SetPosition(&p);
    EXPECT_EQ(status.GetPosition().y, 5.0f);
    EXPECT_EQ(status.GetSortDepth(), -6.0f);

    status.SetScale(2.0f);
    const float y = 7.0f;
    // A null pointer means that the axis keeps its value, so x and z stay at the 2 set by the
    // uniform form.
    status.SetScale(nullptr, &y, nullptr);
    EXPECT_EQ(status.GetScale().x, 2.0f);
    EXPECT_EQ(status.GetScale().y, 7.0f);
    EXPECT_EQ(status.GetScale().z, 2.0f);
    const vec3 s{0.5f, 0.25f, 0.125f};
    status.SetScale(&s);
    EXPECT_EQ(status.GetScale().z, 0.125f);
    // Scaling leaves the sort depth at the z of the last position.
    EXPECT_EQ(status.GetSortDepth(), -6.0f);
}

TEST(DrawStatus3D, RectanglesAndAlphaColourAreStored) {
    CDrawStatus3D status;
    // The two rectangles differ in each element, so storing both in one place or swapping them
    // would be noticed.
    const std::int32_t dest[4] = {1, 2, 3, 4};
    const std::int32_t source[4] = {-5, -6, 7, 8};
    EXPECT_EQ(status.SetDestRect(dest), 1u);
    EXPECT_EQ(status.SetSourceRect(source), 1u);
    EXPECT_EQ(status.SetAlphaColor(0x80FF0000u), 1u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(status.GetDestRect()[i], dest[i]);
        EXPECT_EQ(status.GetSourceRect()[i], source[i]);
    }
    EXPECT_EQ(status.GetAlphaColor(), 0x80FF0000u);
    EXPECT_EQ(status.SetDestRect(nullptr), 0u);
}

} // namespace
