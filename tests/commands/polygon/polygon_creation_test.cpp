// The polygon family's creation, deletion and layer-manager commands, run
// as assembled scripts in the headless scene.

#include "graphics/resources/texture.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/polygons/layer_surface_polygon.h"
#include "scene/polygons/mesh_polygon.h"
#include "scene/polygons/render_texture_polygon.h"
#include "tests/commands/polygon/polygon_test_support.h"

namespace {

using polycmdtest::PolygonCommandTest;

// Creation commands answer in ir1 and enter a polygon in two places, the process's registry and
// the manager that owns it, and the tests compare both. The helpers build the command text, Run
// executes it, and the created objects are then inspected directly. Deleting must clear both
// places and must also move the current layer manager back to the scene's when a surface goes.
// Error cases use RunFailing with the expected code.
class PolygonCreationTest : public PolygonCommandTest {
protected:
    std::string CreateTexture(std::int32_t n, const std::string& file, bool whole = true) {
        return PushInt(whole ? 1 : 0) + Ir(8, n) + Sr(8, file) + Op("OPPOLYGON_CREATETEXTURE");
    }
    // The size is pushed after the sharing flag, so it is popped before it. A side of zero or less
    // stands for the screen's.
    std::string CreateSurface(std::int32_t n, std::int32_t w, std::int32_t h, bool shared) {
        return PushInt(1) + PushInt(shared ? 1 : 0) + PushPoint(w, h) + Ir(8, n) + Op("OPPOLYGON_CREATESURFACE");
    }
    // Needs an existing polygon with a texture, so the tests assert the item first where creation
    // itself is in question.
    std::uint32_t TextureWidth(std::int32_t n) {
        std::uint32_t w = 0, h = 0;
        Item(n)->GetTexture()->GetImageSize(&w, &h);
        return w;
    }
    // The size call fills both values at once, and the width is dropped here.
    std::uint32_t TextureHeight(std::int32_t n) {
        std::uint32_t w = 0, h = 0;
        Item(n)->GetTexture()->GetImageSize(&w, &h);
        return h;
    }
};

// The registry entry must name the scene's manager, and that manager must hold the very same
// polygon under the same number.
TEST_F(PolygonCreationTest, ATexturePolygonFromAPictureIsRegisteredWithTheSceneManager) {
    const std::string file = Picture("red.png", 30, 20, 0xFFFF0000);
    Run(CreateTexture(5, file));
    ASSERT_NE(Item(5), nullptr) << DumpLines();
    EXPECT_EQ(Ir1(), 1);
    EXPECT_EQ(Process().GetPolygonRegistry().at(5).manager, &SceneManager());
    EXPECT_EQ(SceneManager().GetPolygon(5), Polygon(5));
    EXPECT_TRUE(HasLine(u"Load texture on no[5]. file[")) << DumpLines();
    EXPECT_EQ(TextureWidth(5), 30u);
}

// The load fails before anything is entered, so the number stays free after the error.
TEST_F(PolygonCreationTest, AMissingPictureRaisesAndRegistersNothing) {
    RunFailing(CreateTexture(5, (m_dir / "none.png").string()), 0x8F000334);
    EXPECT_EQ(Polygon(5), nullptr);
    EXPECT_TRUE(HasLine(u"none.png")) << DumpLines();
}

// The same script creates number 5 twice. At level 2 the second attempt only answers 0, while at
// level 3 it raises. In both cases the first polygon stays the only one.
TEST_F(PolygonCreationTest, ATakenNumberAnswersZeroBelowLevelThreeAndRaisesFromThree) {
    const std::string script =
        CreateTexture(5, (m_dir / "a.png").string()) + CreateTexture(5, (m_dir / "a.png").string());
    Picture("a.png", 8, 8, 0xFF00FF00);
    Run(script, 2);
    EXPECT_EQ(Ir1(), 0);
    IDrawable* first = Polygon(5);
    // The registered polygon is still the manager's: nothing replaced it.
    EXPECT_EQ(SceneManager().GetPolygon(5), first);
    EXPECT_EQ(SceneManager().GetPolygonCount(), 1u);
    TearDown();
    SetUp();
    Picture("a.png", 8, 8, 0xFF00FF00);
    RunFailing(script, 0x8F000339, 3);
    EXPECT_EQ(SceneManager().GetPolygonCount(), 1u);
}

// Each side is judged separately: a request of 40 by 0 gives a width of 40 and the screen's
// height. Negative sides count as missing too.
TEST_F(PolygonCreationTest, LayerSurfacesTakeTheScreenSizeForMissingSides) {
    struct Case {
        std::int32_t w, h;
        std::uint32_t wantW, wantH;
    };
    for (const Case& c :
         {Case{0, 0, kWidth, kHeight}, Case{40, 0, 40, kHeight}, Case{-1, -1, kWidth, kHeight}, Case{20, 10, 20, 10}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Run(CreateSurface(3, c.w, c.h, true));
        ASSERT_NE(Item(3), nullptr) << DumpLines();
        EXPECT_EQ(TextureWidth(3), c.wantW);
        EXPECT_EQ(TextureHeight(3), c.wantH);
        // The trace shows the size as requested, for example 0,0, and not the size that was
        // chosen.
        EXPECT_TRUE(HasLine(u"Create texture surface layer on no[3]. size(" + Format(u"%d,%d", c.w, c.h) + u")"));
        TearDown();
        SetUp();
    }
}

// With the sharing flag set, the surface's layers run their effects on the manager's runner.
// Without it they get a separate runner with the same frame rate.
TEST_F(PolygonCreationTest, ASharedSurfaceUsesTheManagersRunnerAndAnOwnOneItsOwn) {
    Run(CreateSurface(3, 16, 16, true) + CreateSurface(4, 16, 16, false));
    auto layers = [&](std::int32_t n) {
        void* part = nullptr;
        // A check that does not stop the test, because the stopping kind cannot be used in a
        // function that returns a value.
        EXPECT_EQ(Polygon(n)->QueryInterface(InterfaceId::LayerSurfaceHost, &part), 0);
        return static_cast<CLayerSurfaceHost*>(part)->GetLayerManager();
    };
    ASSERT_NE(layers(3), nullptr);
    ASSERT_NE(layers(4), nullptr);
    EXPECT_EQ(layers(3)->GetEffectRunner(), SceneManager().GetEffectRunner());
    EXPECT_NE(layers(4)->GetEffectRunner(), SceneManager().GetEffectRunner());
    EXPECT_EQ(layers(4)->GetEffectRunner()->GetFrameRate(), SceneManager().GetEffectRunner()->GetFrameRate());
}

TEST_F(PolygonCreationTest, ARenderTextureHasItsOwnCamera) {
    Run(PushInt(1) + PushPoint(32, 16) + Ir(8, 7) + Op("OPPOLYGON_CREATERENDERTEXTURE"));
    ASSERT_NE(Polygon(7), nullptr) << DumpLines();
    void* camera = nullptr;
    EXPECT_EQ(Polygon(7)->QueryInterface(InterfaceId::ViewCamera, &camera), 0);
    // The manager is a view camera too. The cast yields the address of that base part, which is
    // what an interface pointer has to be compared with.
    EXPECT_NE(camera, static_cast<CViewCamera*>(&SceneManager()));
    EXPECT_EQ(TextureWidth(7), 32u);
    EXPECT_TRUE(HasLine(u"Create render texture no[7]. size(32,16)"));
}

// The quad has one texture, so the count answers 1. A missing mesh file raises a different code
// from a missing picture.
TEST_F(PolygonCreationTest, AMeshFromTheFixtureAndAMissingOne) {
    Picture("skin.png", 4, 4, 0xFFFFFFFF);
    const std::string mesh = QuadMesh("quad.x");
    Run(Ir(8, 9) + Sr(8, mesh) + Op("OPPOLYGON_LOADMESHFROMX") + Ir(8, 9) + Op("OPPOLYGON_GETTEXCOUNT"));
    void* part = nullptr;
    ASSERT_NE(Polygon(9), nullptr) << DumpLines();
    EXPECT_EQ(Polygon(9)->QueryInterface(InterfaceId::MeshPolygon, &part), 0);
    EXPECT_EQ(Ir1(), 1);
    TearDown();
    SetUp();
    RunFailing(Ir(8, 9) + Sr(8, (m_dir / "none.x").string()) + Op("OPPOLYGON_LOADMESHFROMX"), 0x8F000337);
}

// Register 8 names the new polygon and register 7 the source. The copy has a texture object of its
// own, so the two pointers differ while the size is the same.
TEST_F(PolygonCreationTest, DuplicateCopiesTheTextureIntoANewPolygon) {
    const std::string file = Picture("b.png", 12, 6, 0xFF0000FF);
    Run(CreateTexture(1, file) + Ir(8, 2) + Ir(7, 1) + Op("OPPOLYGON_DUPLICATETEXTURE"));
    ASSERT_NE(Item(2), nullptr) << DumpLines();
    EXPECT_EQ(Ir1(), 1);
    EXPECT_NE(Item(2)->GetTexture(), Item(1)->GetTexture());
    EXPECT_EQ(TextureWidth(2), 12u);
    EXPECT_TRUE(HasLine(u"Duplicate texture no[2] from no[1]."));
    TearDown();
    SetUp();
    // In the fresh scene number 1 does not exist, so the source lookup raises.
    RunFailing(Ir(8, 2) + Ir(7, 1) + Op("OPPOLYGON_DUPLICATETEXTURE"), 0x8F00033C);
}

// The first script shows that the surface's layer manager really becomes current. The second
// deletes that surface, after which the process must not keep pointing at layers that are gone.
TEST_F(PolygonCreationTest, DeletingASurfaceForgetsItsLayersAndFallsBackToTheScenesLayerManager) {
    Run(CreateSurface(3, 16, 16, true) + Ir(8, 3) + Op("OPPOLYGON_SETLAYERMANAGER"));
    ASSERT_NE(Polygon(3), nullptr);
    void* part = nullptr;
    Polygon(3)->QueryInterface(InterfaceId::LayerSurfaceHost, &part);
    EXPECT_EQ(Process().GetCurrentLayerManagerPointer(), static_cast<CLayerSurfaceHost*>(part)->GetLayerManager());
    TearDown();
    SetUp();
    // The answer of the first delete is saved in ir2 before the second overwrites ir1. Deleting a
    // number that is no longer registered answers 0 and does not raise.
    Run(CreateSurface(3, 16, 16, true) + Ir(8, 3) + Op("OPPOLYGON_SETLAYERMANAGER") + Ir(8, 3) +
        Op("OPPOLYGON_DELETE") + Op("OP_MOV_REG ir2, ir1") + Ir(8, 3) + Op("OPPOLYGON_DELETE"));
    EXPECT_EQ(Polygon(3), nullptr);
    EXPECT_EQ(SceneManager().GetPolygon(3), nullptr);
    EXPECT_EQ(IrAt(2), 1);
    EXPECT_EQ(Ir1(), 0);
    EXPECT_EQ(Process().CurrentLayerManager(), Scene().GetLayerManager());
    EXPECT_TRUE(HasLine(u"Delete polygon [3]."));
}

// Register 7 carries the V of the command: 1 deletes everything, 0 only what belongs to the
// current manager.
TEST_F(PolygonCreationTest, DeleteAllWithAndWithoutAll) {
    const std::string file = Picture("c.png", 8, 8, 0xFF00FF00);
    // Without a current manager (after a reset) V = 0 answers 0 and deletes
    // nothing; the creations use the scene's manager.
    m_withoutCurrentManager = true;
    Run(CreateTexture(1, file) + CreateSurface(2, 8, 8, true) + Ir(8, 2) + Op("OPPOLYGON_SETLAYERMANAGER") + Ir(7, 0) +
        Op("OPPOLYGON_DELETEALL"));
    EXPECT_EQ(Ir1(), 0);
    EXPECT_NE(Polygon(1), nullptr);
    // Although no polygon was deleted, the surface's layer manager is no longer current.
    EXPECT_EQ(Process().GetCurrentLayerManagerPointer(), Scene().GetLayerManager());
    EXPECT_TRUE(HasLine(u"Delete all polygon. all[false]"));
    TearDown();
    SetUp();
    Picture("c.png", 8, 8, 0xFF00FF00);
    Run(CreateTexture(1, file) + CreateSurface(2, 8, 8, true) + Ir(7, 1) + Op("OPPOLYGON_DELETEALL"));
    EXPECT_EQ(Ir1(), 1);
    EXPECT_TRUE(Process().GetPolygonRegistry().empty());
    EXPECT_EQ(SceneManager().GetPolygonCount(), 0u);
    TearDown();
    SetUp();
    Picture("c.png", 8, 8, 0xFF00FF00);
    // Here V = 0 does find something to delete: it answers 1 and leaves both the registry and the
    // manager empty.
    Run(Op("OPDRAW3D_DELETEALL") + CreateTexture(1, file) + Ir(7, 0) + Op("OPPOLYGON_DELETEALL"));
    EXPECT_EQ(Ir1(), 1);
    EXPECT_TRUE(Process().GetPolygonRegistry().empty());
    EXPECT_EQ(SceneManager().GetPolygonCount(), 0u);
}

// A texture polygon has no layers, so the command writes its trace and leaves the current manager
// alone. Number 0 selects the scene's own manager, and only a missing number raises.
TEST_F(PolygonCreationTest, SetLayerManagerOnOtherPolygonsChangesNothing) {
    const std::string file = Picture("d.png", 8, 8, 0xFF00FF00);
    Run(CreateTexture(1, file) + Ir(8, 1) + Op("OPPOLYGON_SETLAYERMANAGER") + Ir(8, 0) +
        Op("OPPOLYGON_SETLAYERMANAGER"));
    EXPECT_EQ(Process().GetCurrentLayerManagerPointer(), Scene().GetLayerManager());
    EXPECT_TRUE(HasLine(u"Set layer manager. no[1]"));
    EXPECT_TRUE(HasLine(u"Set layer manager to default manager."));
    TearDown();
    SetUp();
    RunFailing(Ir(8, 4) + Op("OPPOLYGON_SETLAYERMANAGER"), 0x8F00033C);
}

// These commands take no polygon number and act on the scene's own layer manager.
TEST_F(PolygonCreationTest, BackLayersActiveAndVisible) {
    Run(Ir(7, 0) + Op("OPPOLYGON_SETBACKVISIBLE") + Ir(7, 0) + Op("OPPOLYGON_SETBACKACTIVE"));
    EXPECT_EQ(Scene().GetLayerManager()->IsVisible(), 0u);
    EXPECT_EQ(Scene().GetLayerManager()->IsActive(), 0u);
    EXPECT_TRUE(HasLine(u"Set polygon back draw is visible. visible[false]"));
    EXPECT_TRUE(HasLine(u"Set polygon back draw is active. active[false]"));
}

// Only the two code bytes are consumed, so the command behind them is still read from its proper
// start.
TEST_F(PolygonCreationTest, AnUnknownSubOpcodeWritesItsLineAndGoesOn) {
    Run(Op(".byte 0xB6, 0x42") + Sr(8, "went on") + Op("OPDEBUG_DEBUGMSG"));
    EXPECT_TRUE(HasLine(u"0x42 is not polygon operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"went on"));
}

} // namespace
