// The polygon items' effects through the runner: moves on the three paths,
// scaling, the rectangles, the colour fade and both rotations, finite and
// endless, and the refusal of targets without a 3D draw status.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "scene/effects/polygon_effects.h"
#include "tests/scene/effects/effect_3d_items.h"

namespace {

using fx3d::Fx3D;
using fx3d::kFx3DLinear;
using fx3d::kFx3DNoParameter;
using fx3d::kFx3DPi;

// A tolerance of zero, the default, asks for bit-exact equality. The tests use that for end points
// and for halves such as 1.5 that a float holds exactly; a point that comes out of sines or a
// rounded literal needs a tolerance.
void ExpectPolyVec(const vec3& got, float x, float y, float z, float tolerance = 0.0f) {
    if (tolerance == 0.0f) {
        EXPECT_EQ(got.x, x);
        EXPECT_EQ(got.y, y);
        EXPECT_EQ(got.z, z);
    } else {
        EXPECT_NEAR(got.x, x, tolerance);
        EXPECT_NEAR(got.y, y, tolerance);
        EXPECT_NEAR(got.z, z, tolerance);
    }
}

// Compares sign as well as size. A quaternion and its negative are the same rotation, yet fail
// here, so a wanted value must be built from the same angle the effect uses, whole turns included.
// got must point at four floats in the order x, y, z, w.
void ExpectPolyQuaternion(const float* got, const D3DXQUATERNION& want) {
    EXPECT_NEAR(got[0], want.x, 1e-5f);
    EXPECT_NEAR(got[1], want.y, 1e-5f);
    EXPECT_NEAR(got[2], want.z, 1e-5f);
    EXPECT_NEAR(got[3], want.w, 1e-5f);
}

class PolygonEffectsTest : public fx3d::Scene3DTest {};

TEST_F(PolygonEffectsTest, AlphaFadeTruncatesEachByteOnItsOwn) {
    CTexturePolygon& item = Item();
    // The end colour comes before the start colour: at 0 ms the item shows 0xFF000000, at 1000 ms
    // 0x80FFFFFF. Alpha falls while the colour bytes rise, so a fade of the packed number as a
    // whole would carry from one byte into the next.
    auto fade = Fx3D<CPolygonAlphaFadeEffect>(&item, 0x80FFFFFFu, 0xFF000000u, kFx3DLinear, kFx3DNoParameter, 1000);
    fade->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(fade), 1u);
    EXPECT_EQ(fade->GetTypeId(), 0x37u);
    struct Step {
        std::uint64_t now;
        std::uint32_t argb;
    };
    // 191.5 and 127.5 truncate down; at 250 ms: 223.25 and 63.75.
    for (const Step s : {Step{0, 0xFF000000u}, Step{250, 0xDF3F3F3Fu}, Step{500, 0xBF7F7F7Fu}}) {
        m_stage.At(s.now);
        EXPECT_EQ(item.GetAlphaColor(), s.argb) << s.now;
    }
    // The end colour is reached without truncation loss, and the same update makes the one
    // callback and takes the effect off the runner.
    m_stage.At(1000);
    EXPECT_EQ(item.GetAlphaColor(), 0x80FFFFFFu);
    EXPECT_EQ(m_stage.Calls(), 1);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

TEST_F(PolygonEffectsTest, RectanglesOfNoDurationAreListedWhileMovesLandInsideAdd) {
    CTexturePolygon& item = Item();
    const std::int32_t start[4] = {1, 2, 3, 4};
    item.SetDestRect(start);
    const std::int32_t end[4] = {10, 20, 30, 40};
    // Duration 0 does not finish a rectangle effect inside Add. It stays listed with the item's
    // rectangle untouched and no callback made, until the first update.
    auto rect = Fx3D<CPolygonDestRectEffect>(&item, end, kFx3DLinear, kFx3DNoParameter, 0);
    rect->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(rect), 1u);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 0u);
    EXPECT_EQ(item.GetDestRect()[0], 1);
    EXPECT_EQ(m_stage.Calls(), 0);
    // The clock has not moved since Add; one update at the same time is enough to set the end
    // rectangle and finish.
    m_stage.At(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetDestRect()[i], end[i]);
    EXPECT_EQ(m_stage.Calls(), 1);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);

    auto move = Fx3D<CPolygonMoveEffect>(&item, vec3(5.0f, 6.0f, 7.0f), kFx3DLinear, kFx3DNoParameter, 0);
    move->SetCallback(m_stage.Callback());
    // A move of duration 0 differs from the rectangle: position, callback and removal are all done
    // when Add returns, with no update after it. The count of 2 includes the rectangle's callback.
    ASSERT_EQ(m_stage.runner.Add(move), 1u);
    ExpectPolyVec(item.GetPosition(), 5.0f, 6.0f, 7.0f);
    EXPECT_EQ(m_stage.Calls(), 2);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

TEST_F(PolygonEffectsTest, SourceRectangleEdgesTruncateTowardZero) {
    CTexturePolygon& item = Item();
    const std::int32_t zero[4] = {0, 0, 0, 0};
    item.SetSourceRect(zero);
    // With the start at zero, the halves are -2.5, 2.5, 50.5 and -50.5, expected as -2, 2, 50 and
    // -50. The negative edges tell truncation from rounding down, which would give -3 and -51.
    const std::int32_t end[4] = {-5, 5, 101, -101};
    auto rect = Fx3D<CPolygonSourceRectEffect>(&item, end, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(rect), 1u);
    EXPECT_EQ(rect->GetTypeId(), 0x35u);
    m_stage.At(500);
    const std::int32_t half[4] = {-2, 2, 50, -50};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetSourceRect()[i], half[i]) << i;
    m_stage.At(1000);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(item.GetSourceRect()[i], end[i]) << i;
}

TEST_F(PolygonEffectsTest, MovesFollowTheirPathsAndEndExactlyOnTheEndPoint) {
    struct Case {
        const char* name;
        std::uint32_t typeId;
        vec3 half; // the point at p = 0.5
    };
    // For the arcs, a chord of 100 and an angle of pi/2 give a radius of 50 / sin(pi/4) = 70.7107.
    // The middle of the arc lies 70.7107 - 50 = 20.7107 off the chord, below it or above it
    // depending on the second angle.
    const vec3 tangent(0.0f, 100.0f, 0.0f);
    const vec3 end(100.0f, 0.0f, 0.0f);
    // The arc's angles go to the path unchanged: thd = -pi bends the arc to
    // the other side, where the 2D arc would take that from theta's sign.
    // The Hermite curve's end tangent mirrors the start tangent, (0, -100, 0):
    // at p = 0.5, y = 0.125 × 100 - 0.125 × -100 = 25.
    const Case cases[] = {
        {"linear", 0x31, vec3(50.0f, 0.0f, 0.0f)},
        {"arc", 0x32, vec3(50.0f, -20.7107f, 0.0f)},
        {"arc turned", 0x32, vec3(50.0f, 20.7107f, 0.0f)},
        {"hermite", 0x33, vec3(50.0f, 25.0f, 0.0f)},
    };
    // The half points hold for a start at the origin, so each case puts the item there before Add.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTexturePolygon& item = Item();
        item.SetPosition(0.0f, 0.0f, 0.0f);
        smart_ptr<CDrawingEffect> move;
        const std::string name = c.name;
        if (name == "linear")
            move = Fx3D<CPolygonMoveEffect>(&item, end, kFx3DLinear, kFx3DNoParameter, 1000);
        else if (name == "arc")
            move = Fx3D<CPolygonMoveThetaEffect>(&item, end, kFx3DPi / 2, 0.0f, kFx3DLinear, kFx3DNoParameter, 1000);
        else if (name == "arc turned")
            move =
                Fx3D<CPolygonMoveThetaEffect>(&item, end, kFx3DPi / 2, -kFx3DPi, kFx3DLinear, kFx3DNoParameter, 1000);
        else
            move = Fx3D<CPolygonMoveVecEffect>(&item, end, &tangent, kFx3DLinear, kFx3DNoParameter, 1000);
        // The case before ran the clock to 1000. It goes back to 0 before Add so that the times
        // given to At are also the times since the start.
        m_stage.timer.m_now = 0;
        ASSERT_EQ(m_stage.runner.Add(move), 1u);
        EXPECT_EQ(move->GetTypeId(), c.typeId);
        m_stage.At(500);
        // The wanted arc points are rounded to four decimals, hence the tolerance. The end point
        // below is compared exactly, since an effect must not leave path rounding in the final
        // position.
        ExpectPolyVec(item.GetPosition(), c.half.x, c.half.y, c.half.z, 1e-3f);
        m_stage.At(1000);
        ExpectPolyVec(item.GetPosition(), 100.0f, 0.0f, 0.0f);
        EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
    }
}

TEST_F(PolygonEffectsTest, PathsThatCannotBeFollowedAreRefused) {
    CTexturePolygon& item = Item();
    item.SetPosition(3.0f, 4.0f, 5.0f);
    // The same point as the item's position. The arc then has a chord of no length, which fixes no
    // circle to follow.
    const vec3 here(3.0f, 4.0f, 5.0f);
    const vec3 zero(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(
        m_stage.runner.Add(Fx3D<CPolygonMoveThetaEffect>(&item, here, 1.0f, 0.0f, kFx3DLinear, kFx3DNoParameter, 1000)),
        0u);
    // Here the end point differs from the start, so distance is not the reason: a start tangent of
    // zero length is refused by itself.
    EXPECT_EQ(m_stage.runner.Add(Fx3D<CPolygonMoveVecEffect>(&item, vec3(9.0f, 9.0f, 9.0f), &zero, kFx3DLinear,
                                                             kFx3DNoParameter, 1000)),
              0u);
    // A refusal leaves nothing behind: no listed effect and, compared exactly, no change to the
    // position.
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
    ExpectPolyVec(item.GetPosition(), 3.0f, 4.0f, 5.0f);
}

TEST_F(PolygonEffectsTest, ScalingByOneFactorScalesEveryAxis) {
    CTexturePolygon& item = Item();
    item.SetScale(1.0f);
    // The effect takes an end scale for each axis, not a factor, so one factor for all axes has to
    // be multiplied into the current scale first. From 1 to 2, the halfway value is 1 + 0.5 × 1 =
    // 1.5.
    const vec3 end(item.GetScale().x * 2.0f, item.GetScale().y * 2.0f, item.GetScale().z * 2.0f);
    auto scale = Fx3D<CPolygonScalingEffect>(&item, end, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(scale), 1u);
    EXPECT_EQ(scale->GetTypeId(), 0x36u);
    m_stage.At(500);
    ExpectPolyVec(item.GetScale(), 1.5f, 1.5f, 1.5f);
    m_stage.At(1000);
    ExpectPolyVec(item.GetScale(), 2.0f, 2.0f, 2.0f);
}

TEST_F(PolygonEffectsTest, EndlessYawPitchRollTurnsOnlyTheAxesWithARate) {
    CTexturePolygon& item = Item();
    const float start[3] = {0.25f, -0.5f, 1.0f};
    item.SetAngles(start);
    // With an endless duration these are radians per second, in the order yaw, pitch, roll. After
    // 500 ms the yaw is 0.25 + 1 × 0.5 = 0.75.
    const float rates[3] = {1.0f, 0.0f, 0.0f};
    auto turn = Fx3D<CPolygonRotateEffect>(&item, rates, kFx3DLinear, kFx3DNoParameter, kEndlessDuration);
    ASSERT_EQ(m_stage.runner.Add(turn), 1u);
    EXPECT_EQ(turn->GetTypeId(), 0x38u);
    // An endless turn has no end to report, so it takes no callback, and setting one through the
    // target finds no effect that accepts it.
    EXPECT_EQ(turn->AcceptsCallback(), 0u);
    EXPECT_EQ(m_stage.runner.SetCallbackByTarget(&item, m_stage.Callback()), 0u);
    m_stage.At(500);
    EXPECT_NEAR(item.GetYaw(), 0.75f, 1e-5f);
    // Exact on purpose: an axis with rate 0 must keep its start value and pick up no rounding,
    // however many updates pass.
    EXPECT_EQ(item.GetPitch(), -0.5f);
    EXPECT_EQ(item.GetRoll(), 1.0f);
    // Ten minutes on the yaw stays within a turn.
    for (std::uint64_t now = 1000; now <= 600000; now += 7000) {
        // Each step adds 7 radians, more than a whole turn, so a single late update must still
        // bring the yaw back into the range from -pi to pi.
        m_stage.At(now);
        ASSERT_LE(std::fabs(item.GetYaw()), kFx3DPi) << now;
        ASSERT_EQ(item.GetPitch(), -0.5f);
        ASSERT_EQ(item.GetRoll(), 1.0f);
    }
    EXPECT_EQ(m_stage.runner.IsEmpty(), 0u);
    // Finishing an endless turn restores the start angles exactly, not the angle reached so far.
    // The effect has to keep them apart from the running yaw.
    m_stage.runner.FinishByTarget(&item, 0x38);
    EXPECT_EQ(item.GetYaw(), 0.25f);
    EXPECT_EQ(item.GetPitch(), -0.5f);
    EXPECT_EQ(item.GetRoll(), 1.0f);
}

TEST_F(PolygonEffectsTest, FiniteYawPitchRollEndsAtStartPlusRotation) {
    CTexturePolygon& item = Item();
    const float amounts[3] = {0.5f, -1.0f, 2.0f};
    // With a finite duration the same argument holds whole amounts instead of rates. The item
    // starts at zero angles, so 500 of 1000 ms gives half of each amount.
    auto turn = Fx3D<CPolygonRotateEffect>(&item, amounts, kFx3DLinear, kFx3DNoParameter, 1000);
    turn->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(turn), 1u);
    EXPECT_EQ(turn->AcceptsCallback(), 1u);
    m_stage.At(500);
    EXPECT_NEAR(item.GetYaw(), 0.25f, 1e-6f);
    EXPECT_NEAR(item.GetPitch(), -0.5f, 1e-6f);
    EXPECT_NEAR(item.GetRoll(), 1.0f, 1e-6f);
    // The last update has to land on start plus amount without rounding, so the comparison is
    // exact here.
    m_stage.At(1000);
    EXPECT_EQ(item.GetYaw(), 0.5f);
    EXPECT_EQ(item.GetPitch(), -1.0f);
    EXPECT_EQ(item.GetRoll(), 2.0f);
    EXPECT_EQ(m_stage.Calls(), 1);
}

TEST_F(PolygonEffectsTest, EndlessAxisRotationSpinsAboutTheAxisItHadAtStart) {
    CTexturePolygon& item = Item();
    const vec3 z(0.0f, 0.0f, 1.0f);
    item.SetAxisAngle(&z, 0.5f);
    // The endless kind does not use the axis passed in; it keeps turning about the one the item
    // already has. A different axis here would show up at once in the quaternion.
    const vec3 ignored(1.0f, 0.0f, 0.0f);
    auto spin = Fx3D<CPolygonAxisRotateEffect>(&item, &ignored, 1.0f, kFx3DLinear, kFx3DNoParameter, kEndlessDuration);
    ASSERT_EQ(m_stage.runner.Add(spin), 1u);
    EXPECT_EQ(spin->GetTypeId(), 0x39u);
    EXPECT_EQ(spin->AcceptsCallback(), 0u);
    D3DXQUATERNION want;
    m_stage.At(1000);
    // Start angle 0.5 plus one second at 1 radian per second.
    D3DXQuaternionRotationAxis(&want, &z, 1.5f);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
    m_stage.At(3000); // 3.5 rad: past pi, rebased (less than a whole turn to take off)
    // The angle must still be 3.5, not 3.5 - 2 pi: taking off a turn flips the quaternion's sign,
    // and the comparison would fail.
    D3DXQuaternionRotationAxis(&want, &z, 3.5f);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
    m_stage.At(9000); // 3.5 + 6 rad: one whole turn off
    D3DXQuaternionRotationAxis(&want, &z, 9.5f - 2.0f * kFx3DPi);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
    // As with the endless yaw, finishing goes back to the start angle, 0.5, and not to the angle
    // reached.
    m_stage.runner.FinishAll();
    D3DXQuaternionRotationAxis(&want, &z, 0.5f);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
}

TEST_F(PolygonEffectsTest, FiniteAxisRotationBlendsTheAxisAndEndsOnIt) {
    CTexturePolygon& item = Item();
    const vec3 z(0.0f, 0.0f, 1.0f);
    item.SetAxisAngle(&z, 0.5f);
    const vec3 y(0.0f, 1.0f, 0.0f);
    auto turn = Fx3D<CPolygonAxisRotateEffect>(&item, &y, 1.0f, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(turn), 1u);
    m_stage.At(500);
    // Start axis (0, 0, sin 0.25) blended halfway with (0, 1, 0).
    const vec3 halfway(0.0f, 0.5f, 0.5f * std::sin(0.25f));
    // The angle runs from 0.5 to 1.5, so it is 1.0 halfway. The blended axis is shorter than 1,
    // which does no harm because D3DXQuaternionRotationAxis normalises it.
    D3DXQUATERNION want;
    D3DXQuaternionRotationAxis(&want, &halfway, 1.0f);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
    m_stage.At(1000);
    // At the end nothing of the start axis is left: the rotation is about y alone, by the start
    // angle 0.5 plus the amount 1.
    D3DXQuaternionRotationAxis(&want, &y, 1.5f);
    ExpectPolyQuaternion(item.GetQuaternion(), want);
}

TEST_F(PolygonEffectsTest, AnItemNeverTurnedStaysFiniteUnderBothAxisRotations) {
    const vec3 x(1.0f, 0.0f, 0.0f);
    for (const std::uint64_t duration : {std::uint64_t{1000}, kEndlessDuration}) {
        SCOPED_TRACE(duration);
        CTexturePolygon& item = Item();
        // The identity rotation has a zero vector part, so the item has no start axis. Normalising
        // that vector without a check would divide by zero and spread NaN through the quaternion.
        ASSERT_EQ(item.GetQuaternion()[3], 1.0f);
        m_stage.timer.m_now = 0;
        auto turn = Fx3D<CPolygonAxisRotateEffect>(&item, &x, 2.0f, kFx3DLinear, kFx3DNoParameter, duration);
        ASSERT_EQ(m_stage.runner.Add(turn), 1u);
        // At 0 ms the finite blend is still the zero vector and at 1 ms it is very short, the two
        // hardest moments to normalise. 999 is the last step before the end.
        for (const std::uint64_t now : {0, 1, 250, 999}) {
            m_stage.At(now);
            const float* q = item.GetQuaternion();
            ASSERT_TRUE(fx3d::Fx3DFinite(q, 4)) << now;
            EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-5f) << now;
        }
        // The endless kind turns about the zero axis: no rotation at all.
        if (duration == kEndlessDuration)
            ExpectPolyQuaternion(item.GetQuaternion(), D3DXQUATERNION(0.0f, 0.0f, 0.0f, 1.0f));
        m_stage.runner.FinishAll();
        ASSERT_TRUE(fx3d::Fx3DFinite(item.GetQuaternion(), 4));
        // Only the finite kind adopts the given axis. The start angle is 0, so it ends at 2
        // radians about x.
        if (duration != kEndlessDuration) {
            D3DXQUATERNION want;
            D3DXQuaternionRotationAxis(&want, &x, 2.0f);
            ExpectPolyQuaternion(item.GetQuaternion(), want);
        }
    }
}

TEST_F(PolygonEffectsTest, EveryKindRefusesATargetWithoutA3DStatus) {
    fx2d::Item layer;
    const vec3 v(1.0f, 2.0f, 3.0f);
    const std::int32_t rect[4] = {0, 0, 1, 1};
    const float angles[3] = {1.0f, 0.0f, 0.0f};
    // Building the effects on such a target succeeds; the refusal comes from Add. The tangent and
    // the rotation axis are non-zero, so neither can be the reason for it.
    const smart_ptr<CDrawingEffect> kinds[] = {
        Fx3D<CPolygonMoveEffect>(&layer, v, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonMoveThetaEffect>(&layer, v, 1.0f, 0.0f, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonMoveVecEffect>(&layer, v, &v, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonDestRectEffect>(&layer, rect, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonSourceRectEffect>(&layer, rect, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonScalingEffect>(&layer, v, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonAlphaFadeEffect>(&layer, 0u, 0xFFFFFFFFu, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CPolygonRotateEffect>(&layer, angles, kFx3DLinear, kFx3DNoParameter, kEndlessDuration),
        Fx3D<CPolygonAxisRotateEffect>(&layer, &v, 1.0f, kFx3DLinear, kFx3DNoParameter, 100),
    };
    for (const auto& effect : kinds)
        EXPECT_EQ(m_stage.runner.Add(effect), 0u) << effect->GetTypeId();
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

} // namespace
