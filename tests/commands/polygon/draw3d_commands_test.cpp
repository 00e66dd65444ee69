// The 3D drawing effect family on the headless clock: moves, scaling,
// rotations, shakes, view effects, waits and early ends.

#include <cmath>

#include "commands/events/event_monitor.h"
#include "scene/effects/effect_runner.h"
#include "scene/polygons/view_camera.h"
#include "tests/commands/polygon/polygon_test_support.h"

namespace {

using polycmdtest::PolygonCommandTest;

// Each test assembles a script as text, runs it on a stepped clock and reads the polygons, the
// effect runner and the trace lines afterwards. The helpers build operand pushes in reverse, since
// the last value pushed is the first one popped. A script is run first, then Step advances the
// frames in which the effects move. Where a test needs a second script on a fresh scene, it calls
// TearDown and SetUp by hand between the two runs.
class Draw3DCommandTest : public PolygonCommandTest {
public:
    // The curve operand the timing helper uses by default, which makes position proportional to
    // elapsed time.
    static constexpr std::int32_t kLinear = 257;

    // The path is taken from m_dir when the string is built, but the picture is read only when the
    // script runs, so it has to be written in between. Start does that.
    std::string Texture(std::int32_t n) {
        return PushInt(1) + Ir(8, n) + Sr(8, (m_dir / "t.png").string()) + Op("OPPOLYGON_CREATETEXTURE");
    }
    // curve, parameter (unset), duration: popped in that order.
    static std::string Timing(std::int64_t duration, std::int32_t curve = kLinear) {
        // The duration is pushed first because it is popped last.
        return PushInt(duration) + PushFloat(-65536.0) + PushInt(curve);
    }
    // follow, curve, parameter, floor, period, duration: popped in that order.
    static std::string ShakeTiming(std::int64_t period, std::int64_t duration) {
        // Six values in all: follow and curve are the integers 0 and 513, the parameter is left
        // unset and the floor is 0.
        return PushInt(duration) + PushInt(period) + PushFloat(0.0) + PushFloat(-65536.0) + PushInt(513) + PushInt(0);
    }
    // Builds one complete move command. The target vector lies on top of the timing values, so it
    // is popped before them, and the polygon number goes in through Ir(8, n).
    static std::string Move(std::int32_t n, double x, double y, double z, std::int64_t duration) {
        return Timing(duration) + PushVector(x, y, z) + Ir(8, n) + Op("OPDRAWPOLYGON_MOVEPOINT");
    }
    // Writes the picture before running, because a script that creates a texture polygon raises
    // when its file is missing.
    void Start(const std::string& script) {
        Picture("t.png", 8, 8, 0xFFFFFFFF);
        Run(script);
    }
    // Needs a registered polygon, since the result of Base is dereferenced without a test.
    const vec3& PositionOf(std::int32_t n) { return Base(n)->GetPosition(); }
};

// 160 units in 320 ms is 0.5 units per ms. Ten steps reach about 80, so a frame is about 16 ms and
// moves the polygon about 8 units, which is the tolerance used here.
TEST_F(Draw3DCommandTest, ALinearMoveAtItsStartMiddleAndEnd) {
    Start(Texture(1) + Move(1, 160, 0, 0, 320));
    EXPECT_NEAR(PositionOf(1).x, 0.0f, 8.0f);
    // A texture polygon starts at z = 1.
    EXPECT_TRUE(HasLine(u"Move polygon item [1] position. pos(0,0,1)->(160,0,0) time[320]")) << DumpLines();
    Step(10);
    EXPECT_NEAR(PositionOf(1).x, 80.0f, 8.0f);
    // 25 steps are about 400 ms, past the 320 ms duration. The end value must be hit exactly and
    // the finished effect must have left the runner.
    Step(15);
    EXPECT_EQ(PositionOf(1).x, 160.0f);
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 0u);
}

// Effects of the same kind on one polygon replace each other, while different kinds run side by
// side.
TEST_F(Draw3DCommandTest, ASecondMoveReplacesTheFirstAndARotationRunsBeside) {
    Start(Texture(1) + Move(1, 160, 0, 0, 320) + Timing(320) + PushFloat(1.0) + Ir(8, 1) +
          Op("OPDRAWPOLYGON_ROTATION") + Move(1, 0, 160, 0, 320));
    // Three effects were started, but the second move took the place of the first, which leaves
    // one move and one rotation.
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 2u);
    Step(25);
    EXPECT_EQ(PositionOf(1).y, 160.0f);
    // The replaced move ended where it was: at its start.
    EXPECT_NEAR(PositionOf(1).x, 0.0f, 8.0f);
    EXPECT_NEAR(Base(1)->GetRoll(), 1.0f, 1e-5f);
}

// The operand is a factor on the scale the polygon has when the effect starts, not a target value:
// (2,1,1) times 1.5 ends at (3,1.5,1.5).
TEST_F(Draw3DCommandTest, ScalingByAFactorOfTheCurrentScale) {
    Start(Texture(1) + PushVector(2, 1, 1) + Ir(8, 1) + Op("OPPOLYGON_SETSCALINGEX") + Timing(160) + PushFloat(1.5) +
          Ir(8, 1) + Op("OPDRAWPOLYGON_SCALING"));
    Step(15);
    EXPECT_FLOAT_EQ(Base(1)->GetScale().x, 3.0f);
    EXPECT_FLOAT_EQ(Base(1)->GetScale().y, 1.5f);
    EXPECT_FLOAT_EQ(Base(1)->GetScale().z, 1.5f);
    EXPECT_TRUE(HasLine(u"Scaling polygon item [1]. scale[1.5] time[160]")) << DumpLines();
}

// The first script turns only the roll and must leave the yaw and pitch set before it alone. The
// second gives all three angles, so the earlier 0.5 and 0.25 are replaced.
TEST_F(Draw3DCommandTest, RotationKeepsYawAndPitchAndTheAnglesFormSetsAll) {
    Start(Texture(1) + PushVector(0.5, 0.25, 0) + Ir(8, 1) + Op("OPPOLYGON_SETANGLEEX") + Timing(160) + PushFloat(1.0) +
          Ir(8, 1) + Op("OPDRAWPOLYGON_ROTATION"));
    Step(15);
    EXPECT_NEAR(Base(1)->GetYaw(), 0.5f, 1e-5f);
    EXPECT_NEAR(Base(1)->GetPitch(), 0.25f, 1e-5f);
    EXPECT_NEAR(Base(1)->GetRoll(), 1.0f, 1e-5f);
    // A fresh scene, so that the second script does not start from the angles the first one left.
    TearDown();
    SetUp();
    Start(Texture(1) + PushVector(0.5, 0.25, 0) + Ir(8, 1) + Op("OPPOLYGON_SETANGLEEX") + Timing(160) +
          PushVector(0.1, 0.2, 0.3) + Ir(8, 1) + Op(".byte 0xBA, 0x26"));
    Step(15);
    EXPECT_NEAR(Base(1)->GetYaw(), 0.1f, 1e-5f);
    EXPECT_NEAR(Base(1)->GetPitch(), 0.2f, 1e-5f);
    EXPECT_NEAR(Base(1)->GetRoll(), 0.3f, 1e-5f);
    EXPECT_TRUE(HasLine(u"OP_UNKNOWN: Rotate on polygon item [1]. yaw[0.100000] pitch[0.200000] roll[0.300000]"))
        << DumpLines();
}

// The shake swings around the position set before it, so y stays between 2 - 8 and 2 + 8 while x
// and z must not change by even a rounding error.
TEST_F(Draw3DCommandTest, AShakeWithAYWidthMovesOnlyY) {
    Start(Texture(1) + PushVector(1, 2, 3) + Ir(8, 1) + Op("OPPOLYGON_SETPOS") + ShakeTiming(100, 640) +
          PushVector(0, 8, 0) + Ir(8, 1) + Op("OPDRAWPOLYGON_SHAKE"));
    bool moved = false;
    // 20 frames are about 320 ms, half of the 640 ms duration, so the shake is still running in
    // every pass.
    for (int i = 0; i < 20; ++i) {
        Step();
        EXPECT_EQ(PositionOf(1).x, 1.0f);
        EXPECT_EQ(PositionOf(1).z, 3.0f);
        // The small addition allows for float rounding at the full width.
        EXPECT_LE(std::fabs(PositionOf(1).y - 2.0f), 8.0f + 1e-4f);
        // Remembers whether y ever left its rest value. Without this flag a polygon that never
        // moved would meet the limits above as well.
        moved = moved || PositionOf(1).y != 2.0f;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(HasLine(u"Shake on polygon item [1]. width(0,8,0) [per 100ms] time[640]")) << DumpLines();
}

// The second shake starts after a sleep of 70 ms, when the first has probably displaced the
// polygon. If it took that displaced position as its centre, the polygon would end away from y =
// 2.
TEST_F(Draw3DCommandTest, AShakeStartedDuringAnotherLeavesThePolygonWhereItRests) {
    Start(Texture(1) + PushVector(1, 2, 3) + Ir(8, 1) + Op("OPPOLYGON_SETPOS") + ShakeTiming(100, 640) +
          PushVector(0, 8, 0) + Ir(8, 1) + Op("OPDRAWPOLYGON_SHAKE") + Ir(8, 70) + Op("OPTHREAD_SLEEP") +
          ShakeTiming(100, 200) + PushVector(0, 8, 0) + Ir(8, 1) + Op("OPDRAWPOLYGON_SHAKE"));
    // About 1280 ms, well past the end of both shakes.
    Step(80);
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 0u);
    EXPECT_EQ(PositionOf(1).y, 2.0f);
}

// Number 0 addresses the scene's polygon manager, which has a camera. Polygon 1 is a plain texture
// without one, so its move is dropped without raising.
TEST_F(Draw3DCommandTest, ViewEffectsOnTheManagerAndDroppedOnAPolygonWithoutCamera) {
    Start(Texture(1) + Timing(160) + PushVector(0, 0, -10) + Ir(8, 0) + Op("OPDRAW3DVIEW_MOVEPOINT") + Timing(160) +
          PushVector(0, 0, -10) + Ir(8, 1) + Op("OPDRAW3DVIEW_MOVEPOINT") + Fr(8, 0.5) + Timing(160) + Ir(8, 0) +
          Op("OPDRAW3DVIEW_ZOOM"));
    // The move and the zoom on the manager. The trace line is still written for the dropped move,
    // which is why it is counted twice below.
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 2u);
    EXPECT_EQ(CountLines(u"Move view position. pos(0,0,-10) time[160]"), 2) << DumpLines();
    Step(15);
    vec3 position;
    SceneManager().GetPosition(&position);
    EXPECT_EQ(position.z, -10.0f);
    float fov = 0.0f;
    SceneManager().GetFov(&fov);
    EXPECT_FLOAT_EQ(fov, 0.5f);
}

// The same kind of shake on a camera that belongs to a polygon instead of the manager.
TEST_F(Draw3DCommandTest, AViewShakeOnARenderTexturesCamera) {
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    Run(PushInt(1) + PushPoint(16, 16) + Ir(8, 4) + Op("OPPOLYGON_CREATERENDERTEXTURE") + ShakeTiming(32, 320) +
        PushVector(0, 8, 0) + Ir(8, 4) + Op("OPDRAW3DVIEW_RUMBLE"));
    void* part = nullptr;
    ASSERT_EQ(Polygon(4)->QueryInterface(InterfaceId::ViewCamera, &part), 0);
    // The interface is handed out as a void pointer, so the cast has to name exactly the type that
    // was asked for.
    auto* camera = static_cast<CViewCamera*>(part);
    bool moved = false;
    // Ten frames are about 160 of the 320 ms, so the camera is still shaking when the loop ends.
    for (int i = 0; i < 10; ++i) {
        Step();
        vec3 p;
        camera->GetPosition(&p);
        EXPECT_EQ(p.x, 0.0f);
        moved = moved || p.y != 0.0f;
    }
    EXPECT_TRUE(moved);
    EXPECT_TRUE(HasLine(u"Rumble view camera. width(0,8,0) [per 32ms] time[320]")) << DumpLines();
}

// Both forms of wait, on one polygon and on all polygon effects, must let the thread go on exactly
// one frame after the move arrives.
TEST_F(Draw3DCommandTest, WaitsResumeTheThreadTheFrameAfterTheEffectsEnd) {
    for (const std::string& wait :
         {Ir(8, 1) + Op("OPDRAW3D_WAITFORPOLYGONSINGLEITEM"), Op("OPDRAW3D_WAITFORPOLYGONEFFECT")}) {
        SCOPED_TRACE(wait);
        Start(Texture(1) + Move(1, 160, 0, 0, 160) + wait + Snap());
        // One wait for the script's thread, kind 1 (polygons) in the low half
        // of its event's parameter.
        auto& waits = Scene().GetEventMonitor()->GetWaitList();
        // An assertion that stops the test, because front() on an empty list is undefined.
        ASSERT_EQ(waits.size(), 1u);
        EXPECT_EQ(waits.front()->parameter & 0xFFFFFFFFu, 1u);
        EXPECT_GT(waits.front()->thread, 0);
        int frames = 0;
        int ended = -1;
        // The limit of 40 frames turns a wait that never ends into a failed comparison instead of
        // an endless loop.
        while (polycmdtest::Snapshots().size() < 2 && frames < 40) {
            Step();
            ++frames;
            // Keeps only the first frame in which the move stood at its end. A 160 ms move arrives
            // after about 10 frames, and the script then has to go on in the frame after.
            if (ended < 0 && PositionOf(1).x == 160.0f)
                ended = frames;
        }
        ASSERT_GT(ended, 0);
        EXPECT_EQ(frames, ended + 1);
        TearDown();
        SetUp();
    }
}

// Three array operands in turn: an empty one, one that is not an array, and one that names a
// missing polygon. ArrayValues is shared state read by the pushed reference, so it is filled
// before each run that uses it.
TEST_F(Draw3DCommandTest, MultiWaitsAndEarlyEnds) {
    // An empty array still waits, and ends its turn.
    polycmdtest::ArrayValues() = {};
    Start(PushRef(polycmdtest::kPushIntegerArrayRef) + Op("OPDRAW3D_WAITFORPOLYGONMULTIITEM") + Snap());
    // The snapshot command stands behind the wait, so having no snapshot yet shows that the thread
    // stopped there.
    EXPECT_EQ(polycmdtest::Snapshots().size(), 0u);
    Step(3);
    EXPECT_GE(polycmdtest::Snapshots().size(), 1u);
    TearDown();
    SetUp();
    // Not an array: no wait, ir1 = 0.
    Start(PushRef(polycmdtest::kPushFloatRef) + Op("OPDRAW3D_WAITFORPOLYGONMULTIITEM"));
    EXPECT_EQ(Ir1(), 0);
    EXPECT_TRUE(HasLine(u"Wait for multi polygon drawing effect."));
    TearDown();
    SetUp();
    // A number that is not registered raises, and nothing waits.
    polycmdtest::ArrayValues() = {1, 3};
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    RunFailing(Texture(1) + PushRef(polycmdtest::kPushIntegerArrayRef) + Op("OPDRAW3D_WAITFORPOLYGONMULTIITEM"),
               0x8F00033C);
}

// The list is worked through in order, and what was done before the bad number is not undone: 1 is
// finished, 99 raises and 2 is never reached.
TEST_F(Draw3DCommandTest, EndingTheEffectsOfAListStopsAtAMissingNumber) {
    polycmdtest::ArrayValues() = {1, 99, 2};
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    RunFailing(Texture(1) + Texture(2) + Move(1, 160, 0, 0, 320) + Move(2, 160, 0, 0, 320) +
                   PushRef(polycmdtest::kPushIntegerArrayRef) + Op("OPDRAW3D_DELETEPOLYGONMULTIITEM"),
               0x8F00033C);
    // 1 was finished at its end; 2 still runs.
    EXPECT_EQ(PositionOf(1).x, 160.0f);
    EXPECT_NE(PositionOf(2).x, 160.0f);
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 1u);
    EXPECT_TRUE(HasLine(u"[99]")) << DumpLines();
}

// Ending an effect early puts the polygon at the effect's target at once instead of leaving it
// halfway, so x is 160 without any further step.
TEST_F(Draw3DCommandTest, EndingOneAndAllAndTheMissingPolygon) {
    Start(Texture(1) + Texture(2) + Move(1, 160, 0, 0, 320) + Move(2, 160, 0, 0, 320) + Ir(8, 1) +
          Op("OPDRAW3D_DELETEPOLYGONSINGLEITEM"));
    EXPECT_EQ(PositionOf(1).x, 160.0f);
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 1u);
    TearDown();
    SetUp();
    // The form without a number ends the effects of every polygon.
    Start(Texture(1) + Move(1, 160, 0, 0, 320) + Op("OPDRAW3D_DELETEPOLYGONEFFECT"));
    EXPECT_EQ(PositionOf(1).x, 160.0f);
    EXPECT_EQ(SceneManager().GetEffectRunner()->GetCount(), 0u);
    TearDown();
    SetUp();
    // The operands were popped before the lookup failed.
    RunFailing(Move(7, 1, 1, 1, 100), 0x8F00033C);
    TearDown();
    SetUp();
    // 0x2C is an unknown code within this family. It writes its line and execution goes on with
    // the next command, as the debug message shows.
    Run(Op(".byte 0xBA, 0x2C") + Sr(8, "went on") + Op("OPDEBUG_DEBUGMSG"));
    EXPECT_TRUE(HasLine(u"0x2c is not draw3d object operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"went on"));
}

// A wait follows a single effect runner, so a list whose polygons belong to different managers
// raises. The script sleeps between the two creations, which gives the test time to switch the
// current manager.
TEST_F(Draw3DCommandTest, RunnersOfTwoManagersCannotBeWaitedForTogether) {
    // Polygon 2 is made while a second manager is current.
    polycmdtest::ArrayValues() = {1, 2};
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    StartScene(Texture(1) + Ir(8, 20) + Op("OPTHREAD_SLEEP") + Texture(2) + PushRef(polycmdtest::kPushIntegerArrayRef) +
               Op("OPDRAW3D_WAITFORPOLYGONMULTIITEM") + Snap() + "  OP_END\n");
    // This test starts the scene itself to gain control between frames, so the handler for the
    // pushed references is installed here, before the script is stepped to them.
    InstallFamily(polycmdtest::kRefFamily, &polycmdtest::PushReferenceFamily);
    Step();
    // A local object that the process refers to by plain pointer, so that reference must be gone
    // before the test body ends.
    CPolygonManager other(60, SceneManager().GetMouse());
    Process().SetCurrentPolygonManager(&other);
    bool raised = false;
    try {
        Step(3);
    } catch (const CException& e) {
        raised = true;
        EXPECT_EQ(static_cast<std::uint32_t>(e.GetCode()), 0x8F000341u);
    }
    // The checks from here on do not stop the test, so the cleanup below is reached even when one
    // of them fails.
    EXPECT_TRUE(raised) << DumpLines();
    // Shows that polygon 2 really went to the second manager, without which the error would prove
    // nothing.
    EXPECT_EQ(other.GetPolygonCount(), 1u);
    EXPECT_TRUE(polycmdtest::Snapshots().empty());
    // Both calls must come while the second manager still exists. It is destroyed at the end of
    // this body, before TearDown runs.
    Process().SetCurrentPolygonManager(nullptr);
    Process().DeleteAllPolygons();
}

} // namespace
