// The view camera's effects on the polygon manager's camera: position,
// direction, roll (finite and endless) and field of view, and the refusal
// of targets without a camera.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "scene/effects/view_effects.h"
#include "tests/scene/effects/effect_3d_items.h"

namespace {

using fx3d::Fx3D;
using fx3d::kFx3DLinear;
using fx3d::kFx3DNoParameter;
using fx3d::kFx3DPi;

// A tolerance of 0 asks for exact equality. The tests use it at the ends of moves, where the end
// value itself has to arrive and not an interpolation close to it.
void ExpectViewVec(const vec3& got, float x, float y, float z, float tolerance = 1e-5f) {
    EXPECT_NEAR(got.x, x, tolerance);
    EXPECT_NEAR(got.y, y, tolerance);
    EXPECT_NEAR(got.z, z, tolerance);
}

class ViewEffectsTest : public fx3d::Scene3DTest {
protected:
    vec3 Position() {
        vec3 at(0.0f, 0.0f, 0.0f);
        Camera().GetPosition(&at);
        return at;
    }
    // Either output of GetDirection may be null, so the direction and the roll can be read
    // separately or in one call.
    vec3 Direction(float* roll = nullptr) {
        vec3 dir(0.0f, 0.0f, 0.0f);
        Camera().GetDirection(&dir, roll);
        return dir;
    }
    float Roll() {
        float roll = 0.0f;
        Camera().GetDirection(nullptr, &roll);
        return roll;
    }
    float Fov() {
        float fov = 0.0f;
        Camera().GetFov(&fov);
        return fov;
    }
};

// Both effects have a duration of 0 but take different paths. The move sets its end, calls back
// and is gone before Add returns; the field of view waits in the list until the next update.
TEST_F(ViewEffectsTest, FovOfNoDurationIsListedWhileAMoveLandsInsideAdd) {
    Camera().SetFov(1.0f);
    auto fov = Fx3D<CViewFovEffect>(m_manager.get(), 0.5f, kFx3DLinear, kFx3DNoParameter, 0);
    fov->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(fov), 1u);
    EXPECT_EQ(fov->GetTypeId(), 0x15u);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 0u);
    // Listed but not yet run, so the old angle is still in place.
    EXPECT_EQ(Fov(), 1.0f);
    // The clock has not moved since the add; the update alone brings the effect to its end.
    m_stage.At(0);
    EXPECT_EQ(Fov(), 0.5f);
    EXPECT_EQ(m_stage.Calls(), 1);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);

    const vec3 end(1.0f, 2.0f, 3.0f);
    auto move = Fx3D<CViewMoveEffect>(m_manager.get(), &end, kFx3DLinear, kFx3DNoParameter, 0);
    move->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(move), 1u);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
    ExpectViewVec(Position(), 1.0f, 2.0f, 3.0f, 0.0f);
    // The count goes on from the first effect, so the move added one call.
    EXPECT_EQ(m_stage.Calls(), 2);
}

// The field of view takes its end value, while a finite rotation takes the amount to turn by.
// After a quarter of the time the view is at 1 - 0.5 × 0.25 = 0.875 and the roll at 0.25 + 1 ×
// 0.25 = 0.5; the roll ends at 0.25 + 1 = 1.25.
TEST_F(ViewEffectsTest, FovAndFiniteRollFollowTheirCurves) {
    Camera().SetFov(1.0f);
    const vec3 forward(0.0f, 0.0f, 1.0f);
    Camera().SetDirection(&forward, 0.25f);
    ASSERT_EQ(m_stage.runner.Add(Fx3D<CViewFovEffect>(m_manager.get(), 0.5f, kFx3DLinear, kFx3DNoParameter, 1000)), 1u);
    auto roll = Fx3D<CViewRotateEffect>(m_manager.get(), 1.0f, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(roll), 1u);
    EXPECT_EQ(roll->GetTypeId(), 0x13u);
    EXPECT_EQ(roll->AcceptsCallback(), 1u);
    m_stage.At(250);
    EXPECT_FLOAT_EQ(Fov(), 0.875f);
    EXPECT_FLOAT_EQ(Roll(), 0.5f);
    m_stage.At(1000);
    EXPECT_EQ(Fov(), 0.5f);
    EXPECT_EQ(Roll(), 1.25f);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

TEST_F(ViewEffectsTest, EndlessRollBesideADirectionMoveRestoresItsRollOnTheNewDirection) {
    const vec3 forward(0.0f, 0.0f, 1.0f);
    Camera().SetDirection(&forward, 0.5f);
    // The direction move comes first in the list, as the rotation reads the
    // direction back: the move writes its kept roll, the rotation then
    // rewrites the roll on the move's direction of this frame.
    const vec3 right(1.0f, 0.0f, 0.0f);
    auto turn = Fx3D<CViewMoveDirEffect>(m_manager.get(), &right, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(turn), 1u);
    EXPECT_EQ(turn->GetTypeId(), 0x12u);
    // With an endless duration the 2 is a speed in radians per second and no longer a total
    // amount.
    auto spin = Fx3D<CViewRotateEffect>(m_manager.get(), 2.0f, kFx3DLinear, kFx3DNoParameter, kEndlessDuration);
    ASSERT_EQ(m_stage.runner.Add(spin), 1u);
    EXPECT_EQ(spin->AcceptsCallback(), 0u);
    m_stage.At(500);
    // The direction is interpolated component by component and not brought back to length 1.
    ExpectViewVec(Direction(), 0.5f, 0.0f, 0.5f);
    m_stage.At(600);
    // 0.6 s at 2 rad/s past 0.5.
    EXPECT_NEAR(Roll(), 1.7f, 1e-5f);
    ExpectViewVec(Direction(), 0.6f, 0.0f, 0.4f);
    // Reduced by whole turns, the roll never reaches a turn and a frame.
    for (std::uint64_t now = 700; now <= 20000; now += 300) {
        // Steps of 300 ms add 0.6 rad each, which is the margin over a full turn allowed below.
        // Without the reduction the roll would be about 40 at the last step.
        m_stage.At(now);
        ASSERT_LT(std::fabs(Roll()), 2.0f * kFx3DPi + 0.6f) << now;
    }
    // The direction move ended at 1000. The rotation has been rewriting the roll since then and
    // must hand the direction back unchanged each time.
    ExpectViewVec(Direction(), 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 0u);
    // Ends the rotation by its type code. The roll returns to the 0.5 from before the spin, but
    // the direction stays the one the move reached, not the one the rotation started with.
    m_stage.runner.FinishByTarget(m_manager.get(), 0x13);
    float roll = 0.0f;
    ExpectViewVec(Direction(&roll), 1.0f, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(roll, 0.5f);
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

// Adding a second move of the same kind finishes the first. The newer move must read its start
// before that happens, or it would begin at the older one's end.
TEST_F(ViewEffectsTest, AMoveStartedDuringAnotherStartsFromWhereTheCameraIs) {
    const vec3 origin(0.0f, 0.0f, 0.0f);
    Camera().SetPosition(&origin);
    const vec3 first(100.0f, 0.0f, 0.0f);
    auto older = Fx3D<CViewMoveEffect>(m_manager.get(), &first, kFx3DLinear, kFx3DNoParameter, 1000);
    older->SetCallback(m_stage.Callback());
    ASSERT_EQ(m_stage.runner.Add(older), 1u);
    EXPECT_EQ(older->GetTypeId(), 0x11u);
    m_stage.At(500);
    ExpectViewVec(Position(), 50.0f, 0.0f, 0.0f);
    const vec3 second(50.0f, 100.0f, 0.0f);
    ASSERT_EQ(m_stage.runner.Add(Fx3D<CViewMoveEffect>(m_manager.get(), &second, kFx3DLinear, kFx3DNoParameter, 1000)),
              1u);
    // The older move jumped to its end and called back; the newer one runs
    // from (50, 0, 0), where the camera was when it was added.
    EXPECT_EQ(m_stage.Calls(), 1);
    // The camera stands at the older move's end until the newer move gets its first update.
    ExpectViewVec(Position(), 100.0f, 0.0f, 0.0f, 0.0f);
    m_stage.At(1000);
    // Halfway through the newer move x is still 50, since it runs from 50 to 50. Had it started at
    // 100, x would be 75 here.
    ExpectViewVec(Position(), 50.0f, 50.0f, 0.0f);
    m_stage.At(1500);
    ExpectViewVec(Position(), 50.0f, 100.0f, 0.0f, 0.0f);
}

// Turning from +z to -z in a straight line passes through a vector of length 0, from which no view
// can be built. The camera then keeps reporting that vector, but Apply leaves the last view matrix
// in the drawing.
TEST_F(ViewEffectsTest, ADirectionThroughZeroKeepsTheLastUsableView) {
    const vec3 forward(0.0f, 0.0f, 1.0f);
    Camera().SetDirection(&forward, 0.0f);
    const vec3 back(0.0f, 0.0f, -1.0f);
    ASSERT_EQ(m_stage.runner.Add(Fx3D<CViewMoveDirEffect>(m_manager.get(), &back, kFx3DLinear, kFx3DNoParameter, 1000)),
              1u);
    // At 400 the direction is (0, 0, 0.2): short, but still good enough for a view.
    m_stage.At(400);
    Camera().Apply(*Draw());
    D3DXMATRIX good;
    ASSERT_TRUE(Draw()->GetMatrices(nullptr, &good));
    m_stage.At(500);
    ExpectViewVec(Direction(), 0.0f, 0.0f, 0.0f, 0.0f);
    Camera().Apply(*Draw());
    D3DXMATRIX view;
    ASSERT_TRUE(Draw()->GetMatrices(nullptr, &view));
    // Compared exactly, as the matrix should be left alone and not worked out again.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(view(r, c), good(r, c)) << r << "," << c;
}

// The kinds include an endless rotation and a field of view without duration, so the refusal is
// checked on those paths as well.
TEST_F(ViewEffectsTest, EveryKindRefusesATargetWithoutACamera) {
    CTexturePolygon& polygon = Item();
    const vec3 v(1.0f, 2.0f, 3.0f);
    const smart_ptr<CDrawingEffect> kinds[] = {
        Fx3D<CViewMoveEffect>(&polygon, &v, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CViewMoveDirEffect>(&polygon, &v, kFx3DLinear, kFx3DNoParameter, 100),
        Fx3D<CViewRotateEffect>(&polygon, 1.0f, kFx3DLinear, kFx3DNoParameter, kEndlessDuration),
        Fx3D<CViewFovEffect>(&polygon, 1.0f, kFx3DLinear, kFx3DNoParameter, 0),
    };
    for (const auto& effect : kinds)
        EXPECT_EQ(m_stage.runner.Add(effect), 0u) << effect->GetTypeId();
    EXPECT_EQ(m_stage.runner.IsEmpty(), 1u);
}

// The opposite order to the earlier test: here the rotation is added first and the move second. If
// the move kept writing the roll of 0.5 it met when added, the turning would be undone every
// frame.
TEST_F(ViewEffectsTest, ADirectionMoveAddedAfterARotationLeavesTheRollTurning) {
    const vec3 forward(0.0f, 0.0f, 1.0f);
    Camera().SetDirection(&forward, 0.5f);
    auto spin = Fx3D<CViewRotateEffect>(m_manager.get(), 2.0f, kFx3DLinear, kFx3DNoParameter, kEndlessDuration);
    ASSERT_EQ(m_stage.runner.Add(spin), 1u);
    const vec3 right(1.0f, 0.0f, 0.0f);
    auto turn = Fx3D<CViewMoveDirEffect>(m_manager.get(), &right, kFx3DLinear, kFx3DNoParameter, 1000);
    ASSERT_EQ(m_stage.runner.Add(turn), 1u);
    m_stage.At(500);
    ExpectViewVec(Direction(), 0.5f, 0.0f, 0.5f);
    EXPECT_NEAR(Roll(), 1.5f, 1e-5f);
    m_stage.At(600);
    EXPECT_NEAR(Roll(), 1.7f, 1e-5f);
    // The move's end keeps the roll the rotation gave.
    m_stage.At(1000);
    float roll = 0.0f;
    ExpectViewVec(Direction(&roll), 1.0f, 0.0f, 0.0f, 0.0f);
    // A full second at 2 rad/s past 0.5 gives 2.5.
    EXPECT_NEAR(roll, 2.5f, 1e-5f);
}

} // namespace
