// The view camera commands (*camera N*) and the state of one polygon, run
// as assembled scripts in the headless scene.

#include <cmath>
#include <functional>
#include <numbers>

#include "graphics/resources/render_state.h"
#include "graphics/resources/texture.h"
#include "scene/polygons/render_texture_polygon.h"
#include "scene/polygons/view_camera.h"
#include "tests/commands/polygon/polygon_test_support.h"

namespace {

using polycmdtest::PolygonCommandTest;

// Scripts set camera and polygon state, and the tests read it back in two ways: through the
// script's own get commands, which answer in registers or in heap floats, and straight from the
// engine objects. Camera number 0 means the scene's polygon manager, and other numbers mean a
// polygon that must have a camera of its own. Each script starts on a fresh scene, so pictures are
// written again after every SetUp. The path returned the first time is reused.
class PolygonCameraStateTest : public PolygonCommandTest {
public:
    // The file is named by the caller and must exist by the time the script runs.
    std::string Texture(std::int32_t n, const std::string& file) {
        return PushInt(1) + Ir(8, n) + Sr(8, file) + Op("OPPOLYGON_CREATETEXTURE");
    }
    // A polygon of 16 by 16 that carries its own camera, which lets it serve both as a camera
    // number and as a render target.
    std::string RenderTexture(std::int32_t n) {
        return PushInt(1) + PushPoint(16, 16) + Ir(8, n) + Op("OPPOLYGON_CREATERENDERTEXTURE");
    }
    // Returns null both for a number that is not registered and for a polygon without a camera. A
    // negative result from QueryInterface means the interface is not there. The pointer belongs to
    // the polygon and must not be used after the polygon or the scene is gone.
    CViewCamera* CameraOf(std::int32_t n) {
        void* part = nullptr;
        if (Polygon(n) == nullptr || Polygon(n)->QueryInterface(InterfaceId::ViewCamera, &part) < 0)
            return nullptr;
        return static_cast<CViewCamera*>(part);
    }
};

// Four numbers and their outcomes: 0 reaches the manager, 4 a render texture's camera, 7 a texture
// without a camera and 8 nothing at all. The last two raise different codes.
TEST_F(PolygonCameraStateTest, CameraNAddressesTheManagerARenderTextureOrRaises) {
    Run(RenderTexture(4) + PushVector(1, 2, 3) + Ir(8, 0) + Op("OPPOLYGON_SETVIEWPOS") + PushVector(4, 5, 6) +
        Ir(8, 4) + Op("OPPOLYGON_SETVIEWPOS"));
    vec3 position;
    // Read after camera 4 was set to (4,5,6), so finding 1 and 3 here also shows that the two
    // cameras do not share a position.
    SceneManager().GetPosition(&position);
    EXPECT_EQ(position.x, 1.0f);
    EXPECT_EQ(position.z, 3.0f);
    ASSERT_NE(CameraOf(4), nullptr);
    CameraOf(4)->GetPosition(&position);
    EXPECT_EQ(position.y, 5.0f);
    EXPECT_TRUE(HasLine(u"Set view camera position. no[4] pos(4,5,6)")) << DumpLines();
    TearDown();
    SetUp();
    const std::string file = Picture("t.png", 8, 8, 0xFFFFFFFF);
    RunFailing(Texture(7, file) + PushVector(1, 2, 3) + Ir(8, 7) + Op("OPPOLYGON_SETVIEWPOS"), 0x8F000340);
    TearDown();
    SetUp();
    RunFailing(PushVector(1, 2, 3) + Ir(8, 8) + Op("OPPOLYGON_SETVIEWPOS"), 0x8F00033C);
    EXPECT_TRUE(HasLine(u"[8]")) << DumpLines();
}

// A camera without rotation has no direction to turn about, and the answer is then an all-zero
// axis with angle 0 instead of an arbitrary unit vector.
TEST_F(PolygonCameraStateTest, ZeroAnglesReadBackAsTheZeroAxisAndAngle) {
    Run(PushVector(0, 0, 0) + Ir(8, 0) + Op("OPPOLYGON_SETVIEWANGLE") + PushFloatRefs(4) + Ir(8, 0) +
        Op("OPPOLYGON_GETVIEWAXIS"));
    // The last pushed reference takes x, then y and z, then the angle.
    EXPECT_EQ(HeapFloat(3), 0.0);
    EXPECT_EQ(HeapFloat(2), 0.0);
    EXPECT_EQ(HeapFloat(1), 0.0);
    EXPECT_EQ(HeapFloat(0), 0.0);
    EXPECT_TRUE(HasLine(u"Get view camera direction. no[0] dir(0,0,0) angle[0.000000]")) << DumpLines();
}

// The angle is pushed before the axis because it is popped after it. Each value is set and read
// back within the same script.
TEST_F(PolygonCameraStateTest, AxisFovPositionReadBack) {
    Run(PushFloat(0.5) + PushVector(0, 1, 0) + Ir(8, 0) + Op("OPPOLYGON_SETVIEWAXIS") + Fr(8, 0.75) + Ir(8, 0) +
        Op("OPPOLYGON_SETVIEWFOV") + Ir(8, 0) + Op("OPPOLYGON_GETVIEWFOV") + PushVector(7, 8, 9) + Ir(8, 0) +
        Op("OPPOLYGON_SETVIEWPOS") + PushFloatRefs(3) + Ir(8, 0) + Op("OPPOLYGON_GETVIEWPOS"));
    // The view angle comes back in a register, and the commands after it do not disturb that
    // register.
    EXPECT_NEAR(Fr1(), 0.75, 1e-6);
    // Three references were pushed, for slots 0 to 2, and the last is popped first: x = 7 lands in
    // slot 2 and z = 9 in slot 0.
    EXPECT_EQ(HeapFloat(2), 7.0);
    EXPECT_EQ(HeapFloat(1), 8.0);
    EXPECT_EQ(HeapFloat(0), 9.0);
    vec3 axis;
    float angle = 0.0f;
    SceneManager().GetDirection(&axis, &angle);
    EXPECT_EQ(axis.y, 1.0f);
    EXPECT_EQ(angle, 0.5f);
    EXPECT_TRUE(HasLine(u"Set view camera direction. no[0] dir(0,1,0) angle[0.500000]")) << DumpLines();
}

// Setting the parameters of a light or fog and switching it on are separate commands. The first
// script sets parameters while both are off, the second while both are on, and neither may change
// the flags.
TEST_F(PolygonCameraStateTest, ClearLightAndFogKeepTheirEnabledFlags) {
    Run(Fr(8, 0.5) + Ir(7, 0xFF102030) + Ir(8, 0) + Op("OPPOLYGON_SETCLEARPARAM") + PushInt(0xFF806040) +
        PushVector(0, 0, 1) + Ir(8, 0) + Op("OPPOLYGON_SETDIRLIGHT") + Fr(8, 10.0) + Fr(7, 50.0) + Ir(7, 0xFF808080) +
        Ir(8, 0) + Op("OPPOLYGON_SETFOGLINEAR"));
    CPolygonManager& camera = SceneManager();
    EXPECT_EQ(camera.GetClearColor(), 0xFF102030u);
    EXPECT_EQ(camera.GetClearDepth(), 0.5f);
    EXPECT_EQ(camera.IsLightOn(), 0u);
    EXPECT_EQ(camera.GetLightType(), CViewCamera::kDirectionalLight);
    // The colour is packed as 0xAARRGGBB and stored as fractions: red is 0x80, so 128 / 255, about
    // 0.502.
    EXPECT_NEAR(camera.GetLightDiffuse()[0], 0x80 / 255.0, 1e-6);
    EXPECT_EQ(camera.IsFogOn(), 0u);
    EXPECT_EQ(camera.GetFogMode(), CViewCamera::kFogLinear);
    EXPECT_EQ(camera.GetFogEnd(), 50.0f);
    // The clear trace has no number.
    EXPECT_TRUE(HasLine(u"Set render clear parameter. color[0xff102030] depth[0.500000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set fog linear mode. no[0] color[0xff808080] range([10.000000]-[50.000000])"));
    TearDown();
    SetUp();
    // Both are switched on first, so the flags checked below have to survive the two commands that
    // follow. The light's operands are popped as position, colour, range and attenuation.
    Run(Ir(7, 1) + Ir(8, 0) + Op("OPPOLYGON_ENABLELIGHT") + Ir(7, 1) + Ir(8, 0) + Op("OPPOLYGON_ENABLEFOGMODE") +
        PushFloat(0.25) + PushFloat(100.0) + PushInt(0xFFFFFFFF) + PushVector(1, 2, 3) + Ir(8, 0) +
        Op("OPPOLYGON_SETPOINTLIGHT") + Fr(8, 0.125) + Ir(7, 0xFF000000) + Ir(8, 0) + Op("OPPOLYGON_SETFOGEXP"));
    EXPECT_EQ(SceneManager().IsLightOn(), 1u);
    EXPECT_EQ(SceneManager().IsFogOn(), 1u);
    EXPECT_EQ(SceneManager().GetLightType(), CViewCamera::kPointLight);
    EXPECT_EQ(SceneManager().GetPointLightRange(), 100.0f);
    EXPECT_EQ(SceneManager().GetPointLightAttenuation(), 0.25f);
    EXPECT_EQ(SceneManager().GetFogMode(), CViewCamera::kFogExp);
    EXPECT_EQ(SceneManager().GetFogDensityOrStart(), 0.125f);
    EXPECT_TRUE(HasLine(u"Set fog linear mode. no[0] color[0xff000000] destiny[0.125000]")) << DumpLines();
}

// The polygon number goes in through register 8 and the target through register 7. Target 0 takes
// the polygon out of its render texture again, and a target that cannot be used leaves the earlier
// one in force.
TEST_F(PolygonCameraStateTest, RenderTargetsAttachDetachAndARefusedTargetKeepsTheOld) {
    const std::string file = Picture("t.png", 8, 8, 0xFFFFFFFF);
    Run(RenderTexture(4) + Texture(1, file) + Ir(8, 1) + Ir(7, 4) + Op("OPPOLYGON_SETRENDERTARGET"));
    // The parent is the target's camera, not the target polygon itself.
    EXPECT_EQ(Base(1)->GetParent(), CameraOf(4));
    EXPECT_TRUE(HasLine(u"Set polygon render target. no[1] target[4]"));
    TearDown();
    SetUp();
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    Run(RenderTexture(4) + Texture(1, file) + Ir(8, 1) + Ir(7, 4) + Op("OPPOLYGON_SETRENDERTARGET") + Ir(8, 1) +
        Ir(7, 0) + Op("OPPOLYGON_SETRENDERTARGET"));
    EXPECT_EQ(Base(1)->GetParent(), nullptr);
    TearDown();
    SetUp();
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    // A render texture cannot go into itself: it stays where it was.
    Run(RenderTexture(4) + RenderTexture(5) + Ir(8, 4) + Ir(7, 5) + Op("OPPOLYGON_SETRENDERTARGET") + Ir(8, 4) +
        Ir(7, 4) + Op("OPPOLYGON_SETRENDERTARGET"));
    EXPECT_EQ(Base(4)->GetParent(), CameraOf(5));
    TearDown();
    SetUp();
    Picture("t.png", 8, 8, 0xFFFFFFFF);
    // Polygon 2 is an ordinary texture and has no camera to draw into. This raises, unlike the
    // self-target above, but polygon 1 still keeps its old target.
    RunFailing(RenderTexture(4) + Texture(1, file) + Texture(2, file) + Ir(8, 1) + Ir(7, 4) +
                   Op("OPPOLYGON_SETRENDERTARGET") + Ir(8, 1) + Ir(7, 2) + Op("OPPOLYGON_SETRENDERTARGET"),
               0x8F000340);
    EXPECT_EQ(Base(1)->GetParent(), CameraOf(4));
}

// Asking whether a number exists is allowed for any number, while asking whether it is visible
// needs a registered polygon and raises otherwise.
TEST_F(PolygonCameraStateTest, ExistsVisibleValidAndOrder) {
    const std::string file = Picture("t.png", 8, 8, 0xFFFFFFFF);
    // Each question answers in ir1 and would overwrite the answer before it, so the first two are
    // moved to ir2 and ir3.
    Run(Texture(1, file) + Ir(8, 2) + Op("OPPOLYGON_ISEXISTS") + Op("OP_MOV_REG ir2, ir1") + Ir(8, 1) + Ir(7, 0) +
        Op("OPPOLYGON_SETVALID") + Ir(8, 1) + Op("OPPOLYGON_ISVISIBLE") + Op("OP_MOV_REG ir3, ir1") + Ir(8, 1) +
        Ir(7, 9) + Op("OPPOLYGON_SETZPOS") + Ir(8, 1) + Op("OPPOLYGON_ISEXISTS"));
    EXPECT_EQ(IrAt(2), 0);
    EXPECT_EQ(IrAt(3), 0);
    EXPECT_EQ(Ir1(), 1);
    EXPECT_EQ(Base(1)->GetOrder(), 9);
    // Changing the order only marks the manager's list as needing a sort. The flag is still set
    // when the script has finished.
    EXPECT_EQ(SceneManager().IsSortNeeded(), 1u);
    EXPECT_TRUE(HasLine(u"Is exist polygon [2] ? false"));
    EXPECT_TRUE(HasLine(u"Is visible polygon [1] ? false"));
    TearDown();
    SetUp();
    RunFailing(Ir(8, 2) + Op("OPPOLYGON_ISVISIBLE"), 0x8F00033C);
}

// Each case is a script fragment that runs after texture polygon 1 was created, followed by a
// check on the result.
TEST_F(PolygonCameraStateTest, StateEdgeCases) {
    // Written here for its path, which the table's runs use. The loop writes the file again for
    // each case.
    const std::string file = Picture("s.png", 300, 200, 0xFFFFFFFF);
    // Used only to build a script. The check functions capture nothing, so they name the library
    // constant themselves.
    const double pi = std::numbers::pi;
    struct Case {
        std::string name;
        std::string script;
        // Takes the fixture as a parameter, because the table's functions have no captured this.
        std::function<void(PolygonCameraStateTest&)> check;
    };
    // Angles are brought into the range from -pi up to but not including pi. Alpha answers as an
    // unsigned value, so 0xFF808080 reads 4286611584 and not a negative number. The size is packed
    // with the height in the upper 32 bits and the width in the lower: 200 * 2^32 + 300.
    const std::vector<Case> cases = {
        {"roll 4.0 wraps",
         Fr(8, 4.0) + Ir(8, 1) + Op("OPPOLYGON_SETANGLE") + PushFloatRefs(3) + Ir(8, 1) + Op("OPPOLYGON_GETANGLE"),
         [](PolygonCameraStateTest& t) {
             // The plain angle command sets only the roll, so yaw in slot 2 and pitch in slot 1
             // stay 0. The roll of 4.0 is above pi and comes back one full turn lower, as about
             // -2.283.
             EXPECT_EQ(t.HeapFloat(2), 0.0);
             EXPECT_EQ(t.HeapFloat(1), 0.0);
             EXPECT_NEAR(t.HeapFloat(0), 4.0 - 2 * std::numbers::pi, 1e-5);
         }},
        {"yaw pi wraps to -pi",
         PushVector(pi, 0, 0) + Ir(8, 1) + Op("OPPOLYGON_SETANGLEEX") + PushFloatRefs(3) + Ir(8, 1) +
             Op("OPPOLYGON_GETANGLE"),
         [](PolygonCameraStateTest& t) { EXPECT_NEAR(t.HeapFloat(2), -std::numbers::pi, 1e-5); }},
        {"axis of a turn about z",
         PushFloat(1.0) + PushVector(0, 0, 1) + Ir(8, 1) + Op("OPPOLYGON_SETAXIS") + PushFloatRefs(4) + Ir(8, 1) +
             Op("OPPOLYGON_GETAXIS"),
         [](PolygonCameraStateTest& t) {
             // The axis comes back as the vector part of the quaternion and not as a unit vector.
             // For a turn of 1.0 about z that is (0, 0, sin 0.5), about 0.479, while the angle
             // itself reads 1.0.
             EXPECT_NEAR(t.HeapFloat(3), 0.0, 1e-6);
             EXPECT_NEAR(t.HeapFloat(2), 0.0, 1e-6);
             EXPECT_NEAR(t.HeapFloat(1), std::sin(0.5), 1e-5);
             EXPECT_NEAR(t.HeapFloat(0), 1.0, 1e-5);
         }},
        {"axis keeps the angles",
         PushVector(0.5, 0.25, 0) + Ir(8, 1) + Op("OPPOLYGON_SETANGLEEX") + PushFloat(1.0) + PushVector(0, 0, 1) +
             Ir(8, 1) + Op("OPPOLYGON_SETAXIS") + PushFloatRefs(3) + Ir(8, 1) + Op("OPPOLYGON_GETANGLE"),
         [](PolygonCameraStateTest& t) {
             // Setting an axis changes the quaternion but not the stored angles, so both can be
             // read and need not describe the same rotation.
             EXPECT_NEAR(t.HeapFloat(2), 0.5, 1e-6);
             EXPECT_NEAR(t.HeapFloat(1), 0.25, 1e-6);
             EXPECT_NEAR(t.Base(1)->GetQuaternion()[2], std::sin(0.5), 1e-5);
         }},
        {"alpha is unsigned",
         Ir(7, 0xFF808080) + Ir(8, 1) + Op("OPPOLYGON_SETALPHA") + Ir(8, 1) + Op("OPPOLYGON_GETALPHA"),
         [](PolygonCameraStateTest& t) { EXPECT_EQ(t.Ir1(), 4286611584); }},
        {"size packed", Ir(8, 1) + Op("OPPOLYGON_GETSIZE"),
         [](PolygonCameraStateTest& t) { EXPECT_EQ(t.Ir1(), (std::int64_t{200} << 32) | 300); }},
        {"depth option", PushPoint(1, 4) + Ir(8, 1) + Op("OPPOLYGON_SETZWRITECMP"),
         [](PolygonCameraStateTest& t) {
             // The point's first half is the write flag and its second half the comparison option,
             // which has to arrive unchanged in the texture's render state.
             EXPECT_EQ(t.Item(1)->GetTexture()->GetRenderState().GetWord(kZFuncWord), 4u);
             EXPECT_TRUE(t.HasLine(u"Set polygon [1] z write enable and compare option. write[true] option[4]"));
         }},
        {"rectangle from two points", PushPoint(300, 200) + PushPoint(10, 20) + Ir(8, 1) + Op("OPPOLYGON_SETDESTRECT"),
         [](PolygonCameraStateTest& t) {
             const std::int32_t* r = t.Base(1)->GetDestRect();
             // The corner pushed last is popped first and becomes left and top. The one pushed
             // first becomes right and bottom.
             EXPECT_EQ(r[0], 10);
             EXPECT_EQ(r[1], 20);
             EXPECT_EQ(r[2], 300);
             EXPECT_EQ(r[3], 200);
             EXPECT_TRUE(t.HasLine(u"Set polygon [1] destination rect. rect[(10,20)-(300,200)]"));
         }},
        {"scale read back",
         Fr(8, 2.0) + Ir(8, 1) + Op("OPPOLYGON_SETSCALING") + PushVector(1, 2, 3) + Ir(8, 1) + Op("OPPOLYGON_SETPOS") +
             PushFloatRefs(3) + Ir(8, 1) + Op("OPPOLYGON_GETSCALING") + PushFloatRefs(3) + Ir(8, 1) +
             Op("OPPOLYGON_GETPOS"),
         [](PolygonCameraStateTest& t) {
             // One factor sets every axis. The second group of references continues in slots 3 to
             // 5, so the position's x = 1 is in slot 5 and its z = 3 in slot 3.
             EXPECT_EQ(t.HeapFloat(2), 2.0);
             EXPECT_EQ(t.HeapFloat(0), 2.0);
             EXPECT_EQ(t.HeapFloat(5), 1.0);
             EXPECT_EQ(t.HeapFloat(3), 3.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture("s.png", 300, 200, 0xFFFFFFFF);
        Run(Texture(1, file) + c.script);
        // Stops the whole test when the polygon is missing, because the checks use it without
        // testing.
        ASSERT_NE(Base(1), nullptr);
        c.check(*this);
        TearDown();
        SetUp();
    }
}

// A mesh answers questions about its textures, and a plain texture polygon raises when asked. The
// mesh file names skin.png, so that picture is written before each load.
TEST_F(PolygonCameraStateTest, MeshQuestionsNeedAMesh) {
    Picture("skin.png", 4, 4, 0xFFFFFFFF);
    const std::string mesh = QuadMesh("quad.x");
    Run(Ir(8, 9) + Sr(8, mesh) + Op("OPPOLYGON_LOADMESHFROMX") + Ir(8, 9) + Ir(7, 0) + Op("OPPOLYGON_GETTEXNAME") +
        Ir(8, 9) + Op("OPPOLYGON_GETSIZE"));
    EXPECT_EQ(Sr1(), u"skin.png");
    // A mesh has no picture size, so the size command answers 0 instead of raising.
    EXPECT_EQ(Ir1(), 0);
    TearDown();
    SetUp();
    // A texture for the mesh's material 0, and one that cannot be loaded.
    Picture("skin.png", 4, 4, 0xFFFFFFFF);
    const std::string other = Picture("other.png", 8, 8, 0xFF00FF00);
    // Register 7 chooses the material whose texture is replaced.
    Run(Ir(8, 9) + Sr(8, QuadMesh("quad.x")) + Op("OPPOLYGON_LOADMESHFROMX") + Ir(8, 9) + Ir(7, 0) + Sr(8, other) +
        Op("OPPOLYGON_LOADMESHTEXTURE"));
    EXPECT_TRUE(HasLine(u"Load texture to mesh. no[9] meshno[0] file[")) << DumpLines();
    TearDown();
    SetUp();
    Picture("skin.png", 4, 4, 0xFFFFFFFF);
    // The mesh itself loads, and only the replacement texture is missing. The code is the one
    // raised when a texture polygon's picture is missing.
    RunFailing(Ir(8, 9) + Sr(8, QuadMesh("quad.x")) + Op("OPPOLYGON_LOADMESHFROMX") + Ir(8, 9) + Ir(7, 0) +
                   Sr(8, (m_dir / "none.png").string()) + Op("OPPOLYGON_LOADMESHTEXTURE"),
               0x8F000334);
    TearDown();
    SetUp();
    const std::string file = Picture("t.png", 8, 8, 0xFFFFFFFF);
    RunFailing(Texture(1, file) + Ir(8, 1) + Op("OPPOLYGON_GETTEXCOUNT"), 0x8F000340);
}

} // namespace
