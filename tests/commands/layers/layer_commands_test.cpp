// The layer family's layer commands: creation from pictures and as planes,
// order, draw status, picture settings, the manager's fill and mask, and
// the errors, checked on the layer state and on the presented frame.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <thread>
#include <vector>

#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "gui/manager/gui_object_manager.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/surface_layer.h"
#include "tests/commands/support/layer_test_support.h"
#include "tests/common/png_damage.h"

namespace {

using namespace layertest;

// Checks layer commands by running scripts through the process and reading the results from four
// places: ir1 or fr1 as caught by Probe, the log, the layer objects, and pixels of the presented
// frame. Most commands take the layer number from ir8, a value from ir7, a file name from sr8 and
// points or rectangles from the stack, so a script must load these before the command byte pair.
// Registers keep their values between commands, and several scripts rely on that. Later tests add
// a GUI layer from C++ while a script sleeps, and pictures that are cut short or damaged.
std::string LayerOp(std::uint8_t sub) {
    return Command(kFamilyLayer, sub);
}

class LayerCommandsTest : public LayerHarness {};

TEST_F(LayerCommandsTest, SurfacesFromPicturesShowAtTheirPositions) {
    // The background fills the frame, so any pixel the red picture does not cover reads 0x102030.
    const std::string bg = SolidPicture("bg.png", kWidth, kHeight, 0xFF102030);
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    StartLayers(SetIr(8, 1) + SetSr(8, bg) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + Probe() + SetIr(8, 2) +
                SetSr(8, red) + PushPoint(10, 12) + LayerOp(OPLAYER_CREATESURFACE) + Probe() + SetIr(8, 2) +
                LayerOp(OPLAYER_GETSIZE) + Probe() + "  OP_END\n");
    Step(2);
    ASSERT_EQ(g_probes.size(), 3u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 1);
    // The size comes back as one packed value, like the position in the draw status test.
    EXPECT_EQ(g_probes[2].ir1, Pack(8, 8));
    EXPECT_TRUE(HasLine(u"red.png] pos(10,12)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Load surface no[2]. file[")) << DumpLines();
    // The 8 by 8 picture at (10,12) covers x 10 to 17 and y 12 to 19. Two opposite corners must be
    // red, and the three pixels just outside must show the background.
    EXPECT_EQ(FramePixel(10, 12), 0xFF0000u);
    EXPECT_EQ(FramePixel(17, 19), 0xFF0000u);
    EXPECT_EQ(FramePixel(9, 12), 0x102030u);
    EXPECT_EQ(FramePixel(18, 19), 0x102030u);
    EXPECT_EQ(FramePixel(10, 20), 0x102030u);
}

TEST_F(LayerCommandsTest, PlanesFillTheWholeImageOrOnlyTheRectangle) {
    const std::string bg = SolidPicture("bg.png", kWidth, kHeight, 0xFF102030);
    // Each plane is shown explicitly, with 1 in ir7. The fill that follows reloads ir7 with its
    // colour.
    const std::string show = LayerOp(OPLAYER_SETVISIBLE);
    StartLayers(
        SetIr(8, 1) + SetSr(8, bg) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) +
        // Plane 3: alpha, 20 x 10 at (4, 4), filled whole.
        PushInt(1) + PushPoint(20, 10) + PushPoint(4, 4) + SetIr(8, 3) + LayerOp(OPLAYER_CREATEPLANE) + Probe() +
        SetIr(7, 1) + show + SetIr(7, 0xFF00FF00) + PushRect(0, 0, 0, 0) + LayerOp(OPLAYER_PLANE_FILLCOLOR) +
        // Plane 4: alpha, 16 x 16 at (30, 20), only (2,2)-(5,5) filled.
        PushInt(1) + PushPoint(16, 16) + PushPoint(30, 20) + SetIr(8, 4) + LayerOp(OPLAYER_CREATEPLANE) + SetIr(7, 1) +
        show + SetIr(7, 0xFFFF0000) + PushRect(2, 2, 5, 5) + LayerOp(OPLAYER_PLANE_FILLCOLOR) + "  OP_END\n");
    Step(2);
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_TRUE(HasLine(u"Create plane surface no[3]. pos(4,4) size(20,10) alpha[true]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Fill layer [4] color. color[0xffff0000]")) << DumpLines();
    EXPECT_EQ(FramePixel(4, 4), 0x00FF00u);
    // Plane 3 spans x 4 to 23 and y 4 to 13, so (23,13) is its last pixel and (24,13) is already
    // background. The empty rectangle (0,0,0,0) therefore means the whole image.
    EXPECT_EQ(FramePixel(23, 13), 0x00FF00u);
    EXPECT_EQ(FramePixel(24, 13), 0x102030u);
    // The rectangle (2,2)-(5,5) excludes its right and bottom edges. With the plane at (30,20) it
    // fills x 32 to 34 and y 22 to 24.
    EXPECT_EQ(FramePixel(32, 22), 0xFF0000u);
    EXPECT_EQ(FramePixel(34, 24), 0xFF0000u);
    EXPECT_EQ(FramePixel(35, 25), 0x102030u);
    // This pixel is on plane 4 but outside the filled part. The background shows through because
    // the plane was made with alpha.
    EXPECT_EQ(FramePixel(31, 21), 0x102030u);
}

TEST_F(LayerCommandsTest, TheOrderValueDecidesWhichLayerIsOnTop) {
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    const std::string blue = SolidPicture("blue.png", 8, 8, 0xFF0000FF);
    // Both pictures cover the same pixels. The sleep leaves time to look at the frame before the
    // order changes, and since its length goes into ir8, the layer number has to be loaded again
    // after it.
    StartLayers(SetIr(8, 2) + SetSr(8, red) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + SetIr(8, 3) +
                SetSr(8, blue) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + SetIr(8, 100) +
                "  OPTHREAD_SLEEP\n" + SetIr(8, 2) + SetIr(7, 10) + LayerOp(OPLAYER_SETZPOS) + "  OP_END\n");
    Step(2);
    // With no order set yet, blue is on top; it was created second and has the higher number.
    EXPECT_EQ(FramePixel(3, 3), 0x0000FFu);
    Step(10);
    EXPECT_TRUE(HasLine(u"Set layer [2] order. order[10]")) << DumpLines();
    EXPECT_EQ(FramePixel(3, 3), 0xFF0000u);
}

TEST_F(LayerCommandsTest, DrawStatusIsStoredAndReadBack) {
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    const std::string status = SetIr(8, 2) + SetSr(8, red) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE);
    std::string source = status;
    // The values read back are 255, 255 and 128: 300 is limited to the maximum, and -1 also gives
    // 255 rather than 0.
    for (const std::int64_t alpha : {300, -1, 128})
        source += SetIr(7, alpha) + LayerOp(OPLAYER_SETALPHA) + LayerOp(OPLAYER_GETALPHA) + Probe();
    source += SetFr(8, 1.0) + LayerOp(OPLAYER_SETANGLE) + LayerOp(OPLAYER_GETANGLE) + Probe();
    source += PushPoint(-3, 7) + LayerOp(OPLAYER_SETPOS) + LayerOp(OPLAYER_GETPOS) + Probe();
    source += PushPoint(16, 4) + LayerOp(OPLAYER_SETDESTSIZE) + PushRect(1, 2, 6, 7) + LayerOp(OPLAYER_SETSRCRECT);
    // Validity and existence are separate: layer 2 is switched to invalid but still exists, while
    // layer 9 was never made.
    source += SetIr(7, 0) + LayerOp(OPLAYER_SETVALID) + LayerOp(OPLAYER_ISVALID) + Probe() + LayerOp(OPLAYER_ISEXISTS) +
              Probe() + SetIr(8, 9) + LayerOp(OPLAYER_ISEXISTS) + Probe() + "  OP_END\n";
    StartLayers(source);
    Step();
    // Three alphas, the angle, the position, the validity and two existence queries make eight
    // probes, in that order.
    ASSERT_EQ(g_probes.size(), 8u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 255);
    EXPECT_EQ(g_probes[1].ir1, 255);
    EXPECT_EQ(g_probes[2].ir1, 128);
    // One radian is stored as 10430 units of pi / 32768 and read back so.
    EXPECT_NE(g_probes[3].fr1, 1.0);
    // One radian is about 10430.38 units. Dropping the fraction gives roughly 0.999964, and the
    // tolerance of 1e-6 is fine enough to tell that from 1.0.
    EXPECT_NEAR(g_probes[3].fr1, 10430 * std::numbers::pi / 32768, 1e-6);
    EXPECT_EQ(g_probes[4].ir1, Pack(-3, 7));
    EXPECT_TRUE(HasLine(u"Set layer [2] postion. pos(-3,7)")) << DumpLines();
    EXPECT_EQ(g_probes[5].ir1, 0);
    EXPECT_EQ(g_probes[6].ir1, 1);
    EXPECT_EQ(g_probes[7].ir1, 0);
    EXPECT_TRUE(HasLine(u"Set layer [2] source rectangle. rectangle[(1,2)-(6,7)]")) << DumpLines();
    CLayer* layer = Layer(2);
    ASSERT_NE(layer, nullptr);
    // Size and source rectangle are returned as pointers, so each is checked before it is read.
    ASSERT_NE(layer->GetDestSize(), nullptr);
    EXPECT_EQ(layer->GetDestSize()->cx, 16);
    EXPECT_EQ(layer->GetDestSize()->cy, 4);
    ASSERT_NE(layer->GetSourceRect(), nullptr);
    EXPECT_EQ(layer->GetSourceRect()->left, 1);
    EXPECT_EQ(layer->GetSourceRect()->bottom, 7);
}

TEST_F(LayerCommandsTest, TheColourKeyTakesThePixelsColour) {
    const std::string bg = SolidPicture("bg.png", kWidth, kHeight, 0xFF102030);
    // The format carries no alpha, so any transparency seen later must come from the colour key.
    // The left half, x 0 to 3, is magenta and the rest stays blue.
    const std::string twoTone = WritePicture("two.png", 8, 8, PixelFormat::X8R8G8B8, [](CMemoryImage& image) {
        image.FillRect(0xFF0000FF, nullptr);
        const RECT left{0, 0, 4, 8};
        image.FillRect(0xFFFF00FF, &left);
    });
    StartLayers(SetIr(8, 1) + SetSr(8, bg) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + SetIr(8, 2) +
                SetSr(8, twoTone) + PushPoint(10, 10) + LayerOp(OPLAYER_CREATESURFACE) + PushPoint(0, 0) +
                LayerOp(OPLAYER_SETCOLORKEYPOS) + "  OP_END\n");
    Step(2);
    EXPECT_TRUE(HasLine(u"Set layer [2] color key. keypos(0,0)")) << DumpLines();
    // The key is the colour of the picture's pixel (0,0), which is magenta. With the layer at
    // (10,10), screen x 10 to 13 turns transparent, so x 11 shows the background and x 15 stays
    // blue.
    EXPECT_EQ(FramePixel(11, 11), 0x102030u);
    EXPECT_EQ(FramePixel(15, 11), 0x0000FFu);
}

TEST_F(LayerCommandsTest, TheManagerTakesAFillColourAndAnAlphaMask) {
    const std::string mask = MaskPicture("mask.png", 8, 8, 0x80);
    // Here ir8 is the on/off flag of the fill, logged as isfill[true], and not a layer number.
    StartLayers(SetIr(8, 1) + SetIr(7, 0xFF123456) + LayerOp(OPLAYER_SETFILLCOLOR) + SetSr(8, mask) +
                LayerOp(OPLAYER_SETMASKTOMANAGER) + "  OP_END\n");
    Step(2);
    EXPECT_TRUE(HasLine(u"Set layer fill color. isfill[true] clr[ff123456]")) << DumpLines();
    // No layer exists, so the pixel shows the manager's fill colour alone.
    EXPECT_EQ(FramePixel(5, 5), 0x123456u);
    EXPECT_FALSE(Scene().GetLayerManager()->GetMaskHolder().IsEmpty());
}

TEST_F(LayerCommandsTest, CommandErrors) {
    // The game folder is made anew for each case.
    const std::string red = (m_dir / "red.png").string();
    // Leaves 4 in ir8, so a command appended after it acts on the new plane without another SetIr.
    const std::string plane =
        PushInt(0) + PushPoint(8, 8) + PushPoint(0, 0) + SetIr(8, 4) + LayerOp(OPLAYER_CREATEPLANE);
    struct Case {
        const char* name;
        std::string source;
        std::uint32_t code;
    };
    // The codes separate a layer that does not exist (0x8F00033D), one of the wrong kind
    // (0x8F000340), a plane that cannot be made, here with width -1 (0x8F000336), and a picture or
    // mask that cannot be used (0x8F000333). In the last case sr8 is set before the plane is made
    // and must survive that.
    const Case cases[] = {
        {"missing layer", SetIr(8, 7) + PushPoint(1, 1) + LayerOp(OPLAYER_SETPOS), 0x8F00033Du},
        {"missing layer of a query", SetIr(8, 7) + LayerOp(OPLAYER_ISVISIBLE), 0x8F00033Du},
        {"a plane is no multi", plane + SetSr(8, red) + PushPoint(0, 0) + SetIr(7, 1) + LayerOp(OPLAYER_CREATETOMULTI),
         0x8F000340u},
        {"no plane of that size",
         PushInt(0) + PushPoint(-1, 5) + PushPoint(0, 0) + SetIr(8, 5) + LayerOp(OPLAYER_CREATEPLANE), 0x8F000336u},
        {"missing picture", SetIr(8, 5) + SetSr(8, "nothing.png") + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE),
         0x8F000333u},
        {"a colour picture is no mask", SetSr(8, red) + LayerOp(OPLAYER_SETMASKTOMANAGER), 0x8F000333u},
        {"missing mask", SetSr(8, "nothing.png") + plane + LayerOp(OPLAYER_SETMASKTOSURFACE), 0x8F000333u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written inside the loop, since the path built above stays the same but the file goes
        // with the old folder.
        SolidPicture("red.png", 8, 8, 0xFFFF0000);
        StartLayers(c.source + "  OP_END\n");
        EXPECT_EQ(StepForError(), c.code) << DumpLines();
        TearDown();
        SetUp();
    }
}

TEST_F(LayerCommandsTest, ATakenNumberCreatesNothing) {
    const std::string plane =
        PushInt(0) + PushPoint(8, 8) + PushPoint(0, 0) + SetIr(8, 5) + LayerOp(OPLAYER_CREATEPLANE);
    // Below trace level 3 the second creation answers 0 and the first layer stays.
    StartLayers(plane + Probe() + plane + Probe() + "  OP_END\n", 2);
    Step();
    ASSERT_EQ(g_probes.size(), 2u);
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 0);
    // The refused creation must not leave a second layer behind in the manager.
    EXPECT_EQ(Scene().GetLayerManager()->GetLayerCount(), 1u);
    CLayer* first = Layer(5);
    ASSERT_NE(first, nullptr);
    // The process and the manager must both still lead to the first layer under number 5.
    EXPECT_EQ(Scene().GetLayerManager()->FindLayer(5), first);
    TearDown();
    SetUp();
    // At trace level 3 the same duplicate is an error instead of the answer 0, and the first layer
    // again stays alone.
    StartLayers(plane + plane + "  OP_END\n", 3);
    EXPECT_EQ(StepForError(), 0x8F00033Au);
    EXPECT_EQ(Scene().GetLayerManager()->GetLayerCount(), 1u);
}

TEST_F(LayerCommandsTest, DeletionAndUnknownSubOpcodes) {
    const std::string plane =
        PushInt(0) + PushPoint(8, 8) + PushPoint(0, 0) + SetIr(8, 5) + LayerOp(OPLAYER_CREATEPLANE);
    // The plane is made a second time so that a layer exists when the delete-all runs; its answer
    // of 0 then comes from the absent manager and not from an empty one.
    StartLayers(plane + LayerOp(OPLAYER_DELETE) + Probe() + LayerOp(OPLAYER_DELETE) + Probe() + LayerOp(0x43) +
                LayerOp(0x0F) + plane + SetIr(7, 0) + LayerOp(OPLAYER_DELETEALL) + Probe() + "  OP_END\n");
    // As after a reset of the process: no current layer manager.
    Process().SetCurrentLayerManager(nullptr);
    Step();
    ASSERT_EQ(g_probes.size(), 3u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 0);
    // The second delete finds nothing and answers 0, yet it writes its line too, so the line is no
    // proof of a deletion.
    EXPECT_EQ(CountLines(u"Delete layer [5]."), 2);
    EXPECT_TRUE(HasLine(u"0x43 is not layer operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x0f is not layer operand code.")) << DumpLines();
    // No current manager yet: the delete-all of the current one answers 0.
    EXPECT_EQ(g_probes[2].ir1, 0);
    EXPECT_TRUE(HasLine(u"Delete all layer. all[false]")) << DumpLines();
}

} // namespace

namespace {

using namespace layertest;

class LayerGuiManagerTest : public LayerHarness {};

TEST_F(LayerGuiManagerTest, TheCurrentGuiManagerComesFromAGuiLayer) {
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    const std::string op = Command(kFamilyLayer, OPLAYER_SETGUIMANAGER);
    // The script sleeps first so that the test can add layer 5 from outside. It then selects 5,
    // clears with 0, selects 5 again, tries the surface layer 2 and ends on layer 9, which does
    // not exist.
    StartLayers(SetIr(8, 2) + SetSr(8, red) + PushPoint(0, 0) + Command(kFamilyLayer, OPLAYER_CREATESURFACE) +
                SetIr(8, 50) + "  OPTHREAD_SLEEP\n" + SetIr(8, 5) + op + Probe() + SetIr(8, 0) + op + Probe() +
                SetIr(8, 5) + op + SetIr(8, 2) + op + Probe() + SetIr(8, 9) + op + "  OP_END\n");
    // Runs the script as far as its sleep; layer 5 must be registered before it wakes.
    Step();
    smart_ptr<CGuiObjectManager> manager(new CGuiObjectManager(nullptr, Scene().GetLayerManager()->GetEffectRunner()));
    smart_ptr<CLayer> guiLayer = Scene().GetLayerManager()->CreateGuiLayer(5, smart_ptr<CGuiObject>(manager));
    // The command looks the number up through the process, so making the layer in the manager is
    // followed by registering it here.
    ASSERT_TRUE(Process().RegisterLayer(guiLayer));
    // The error is raised for layer 9, which also shows that 0 and the surface layer raised none.
    EXPECT_EQ(StepForError(10), 0x8F00033Du);
    EXPECT_TRUE(HasLine(u"Set gui object manager. item[5]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set gui object manager to null object.")) << DumpLines();
    // A surface layer changes nothing and writes no line: the manager of 5 stays.
    EXPECT_EQ(CountLines(u"Set gui object manager. item["), 2) << DumpLines();
    EXPECT_EQ(Process().CurrentGuiObjectManager(), manager.GetPointer());
    // Removes the layers while the local pointers still hold the manager and its layer.
    Process().DeleteAllLayers();
}

} // namespace

namespace {

class LayerPictureFailureTest : public LayerHarness {};

// A picture that does not load is written to the run log with its name and
// why, at the level of a file that cannot be opened (shown at the default
// trace level 2), before the command's error.
TEST_F(LayerPictureFailureTest, AFailedPictureIsLoggedWithItsNameAndReason) {
    const std::string good = SolidPicture("cut.png", 16, 16, 0xFF00FF00);
    // Half of the file keeps the start of the PNG but loses its end, so it opens and then fails in
    // reading.
    std::filesystem::resize_file(good, std::filesystem::file_size(good) / 2);
    // The cut picture comes first because its file goes with the folder when the harness is
    // rebuilt; the second case needs no file. Both give the same error code, so the logged reason
    // is what tells them apart.
    const struct {
        std::string file;
        const char16_t* reason;
    } cases[] = {{good, u"the PNG data ends early"}, {"nothing.png", u"the file cannot be opened"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        StartLayers(SetIr(8, 5) + SetSr(8, c.file) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + "  OP_END\n",
                    2);
        EXPECT_EQ(StepForError(), 0x8F000333u) << DumpLines();
        // Widens the name character by character, which is right for plain ASCII paths.
        const std::u16string name(c.file.begin(), c.file.end());
        EXPECT_TRUE(HasLine(u"Picture file[" + name + u"] not loaded: " + c.reason + u".")) << DumpLines();
        TearDown();
        SetUp();
    }
}

// A picture whose chunks hold but whose compressed pixels do not: decoded
// after the command, it loads, and the reason reaches the log a frame later,
// even when no frame is drawn to wait for its pixels.
TEST_F(LayerPictureFailureTest, APictureThatFailsAfterItsLoadIsLoggedLater) {
    const std::string file = SolidPicture("body.png", 16, 16, 0xFF00FF00);
    std::vector<std::uint8_t> png;
    {
        // The inner block closes the input stream before the same file is written again.
        std::ifstream in(file, std::ios::binary);
        png.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Without real damage the loop below would wait for a failure that does not come.
    ASSERT_TRUE(testcommon::DamagePngImageData(png));
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the script opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    m_drawFrames = false;
    StartLayers(SetIr(8, 5) + SetSr(8, file) + PushPoint(0, 0) + LayerOp(OPLAYER_CREATESURFACE) + "  OP_END\n", 2);
    const std::u16string name(file.begin(), file.end());
    // The decode runs on a worker: frames go on until its failure is told.
    for (int frame = 0; frame < 200 && !HasLine(u"Picture file[" + name + u"]"); ++frame) {
        // The creation itself must succeed: a script error here would fail the test, since this
        // failure may show up in the log alone.
        StepOrFail(1);
        // Gives the worker time between frames. With at most 200 frames the sleeps add up to about
        // one second before the loop gives up.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Fails with a count of 0 if the loop ran out, and with more than 1 if the same failure was
    // reported twice.
    EXPECT_EQ(CountLines(u"Picture file[" + name + u"] not loaded: damaged PNG data ("), 1) << DumpLines();
}

} // namespace
