// The layer family's plane commands (copies with opacity, text) and the
// commands on the items of multi-surface layers.

#include <string>

#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "gui/text/text_image.h"
#include "scene/layers/multi_surface_layer.h"
#include "scene/layers/surface_layer.h"
#include "tests/commands/support/layer_test_support.h"

namespace {

using namespace layertest;

// Builds each script as text from small push, register and opcode helpers, then runs it through
// the layer harness frame by frame. Most commands take the layer number in ir8 and a second value
// in ir7, with points, sizes and opacities on the stack. Results are read back from the composed
// frame, a plane's own drawing target, the logged lines and the ir1 values that Probe() saves in
// g_probes. Probes are told apart by position alone, so adding one in the middle of a script
// shifts the later indices.
std::string PlaneOp(std::uint8_t sub) {
    return Command(kFamilyLayer, sub);
}

// A visible plane n without alpha at (x, y), filled with argb.
std::string FilledPlane(std::int32_t n, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                        std::uint32_t argb) {
    // ir8 is set once and serves all three commands, while ir7 is loaded first with the visible
    // flag and then with the colour. The all-zero rectangle fills the whole plane.
    return PushInt(0) + PushPoint(w, h) + PushPoint(x, y) + SetIr(8, n) + PlaneOp(OPLAYER_CREATEPLANE) + SetIr(7, 1) +
           PlaneOp(OPLAYER_SETVISIBLE) + SetIr(7, argb) + PushRect(0, 0, 0, 0) + PlaneOp(OPLAYER_PLANE_FILLCOLOR);
}

// Copies layer v into plane n at (x, y) with the opacity and size.
std::string Blt(std::int32_t n, std::int32_t v, std::int32_t x, std::int32_t y, std::int32_t alpha, std::int32_t w = 0,
                std::int32_t h = 0) {
    // The stack is last in, first out, so the position pushed last is popped first, then the
    // opacity, then the size. A size of (0, 0) draws the source at its own size.
    return PushPoint(w, h) + PushInt(alpha) + PushPoint(x, y) + SetIr(8, n) + SetIr(7, v) +
           PlaneOp(OPLAYER_PLANE_BLTSURFACE);
}

// Reads a plane's target directly, so planes that cover one another in the frame can still be
// compared one by one.
class LayerPlaneTest : public LayerHarness {
protected:
    // Gives null both for an unknown layer and for one without the surface role. The cast from
    // void* is right only because the same role was asked for by its id.
    CImage* Target(std::int32_t n) {
        void* role = nullptr;
        CLayer* layer = Layer(n);
        if (layer == nullptr || FAILED(layer->QueryInterface(InterfaceId::SurfaceLayer, &role)))
            return nullptr;
        return static_cast<CSurfaceLayer*>(role)->GetDrawingTarget();
    }
    // The pixels of plane n's drawing target.
    std::vector<std::uint32_t> Pixels(std::int32_t n) {
        // A missing target gives an empty list, and two empty lists compare equal. That is why the
        // text test pairs its equality checks with Drawn, which is false for an empty list.
        std::vector<std::uint32_t> out;
        CImage* image = Target(n);
        if (image == nullptr)
            return out;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        image->GetSize(&w, &h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                out.push_back(image->GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)));
        return out;
    }
    // The top byte is masked off, so a background of 0 also matches the opaque black 0xFF000000
    // the planes are filled with.
    static bool Drawn(const std::vector<std::uint32_t>& pixels, std::uint32_t background) {
        for (const std::uint32_t p : pixels)
            if ((p & 0xFFFFFF) != (background & 0xFFFFFF))
                return true;
        return false;
    }
};

TEST_F(LayerPlaneTest, CopiesWithOpacityAtOwnSizeAndScaled) {
    constexpr std::uint32_t kDest = 0xFF2040C0;
    constexpr std::uint32_t kSource = 0xFFE08010;
    const std::string source = SolidPicture("src.png", 8, 8, kSource);
    // Layer 2 sits at (0, 40), below the 16 rows of plane 3, so the sampled pixels come from the
    // copies and not from the source layer itself. The copies start 8 pixels apart, at x 0, 8, 16
    // and 24.
    StartLayers(FilledPlane(3, 0, 0, 48, 16, kDest) + SetIr(8, 2) + SetSr(8, source) + PushPoint(0, 40) +
                PlaneOp(OPLAYER_CREATESURFACE) + Blt(3, 2, 0, 0, 0) + Blt(3, 2, 8, 0, 128) + Blt(3, 2, 16, 0, 255) +
                Blt(3, 2, 24, 0, 255, 4, 4) +
                // A zero size with a source rectangle draws nothing.
                PushInt(0) + PushRect(0, 0, 8, 8) + PushPoint(0, 0) + PushInt(255) + PushPoint(32, 0) + SetIr(8, 3) +
                SetIr(7, 2) + PlaneOp(OPLAYER_PLANE_BLTSURFACEEX) + "  OP_END\n");
    Step(2);
    EXPECT_TRUE(HasLine(u"Blt layer [2] to layer [3]. pos(8,0) alpha(128) size(0,0)")) << DumpLines();
    // Each channel is mixed on its own. For red, 0xE0 over 0x20 at 128 of 255 is (224 * 128 + 32 *
    // 127) / 255, about 128; NearColor leaves room for rounding.
    const std::uint32_t mix = Blend(Channel(kSource, 16), Channel(kDest, 16), 128) << 16 |
                              Blend(Channel(kSource, 8), Channel(kDest, 8), 128) << 8 |
                              Blend(Channel(kSource, 0), Channel(kDest, 0), 128);
    EXPECT_EQ(FramePixel(3, 3), kDest & 0xFFFFFF);
    EXPECT_TRUE(NearColor(FramePixel(11, 3), mix)) << std::hex << FramePixel(11, 3) << " " << mix;
    // (15, 7) is the last pixel of the second copy, so it shows that the copy spans the full 8 by
    // 8.
    EXPECT_EQ(FramePixel(15, 7), FramePixel(11, 3));
    EXPECT_EQ(FramePixel(16, 0), kSource & 0xFFFFFF);
    EXPECT_EQ(FramePixel(23, 7), kSource & 0xFFFFFF);
    // Scaled to 4 by 4 at x 24, the copy covers x 24 to 27 and y 0 to 3. (27, 3) is its last
    // pixel, and the next two checks lie just outside it.
    EXPECT_EQ(FramePixel(27, 3), kSource & 0xFFFFFF);
    EXPECT_EQ(FramePixel(28, 3), kDest & 0xFFFFFF);
    EXPECT_EQ(FramePixel(24, 4), kDest & 0xFFFFFF);
    EXPECT_EQ(FramePixel(33, 1), kDest & 0xFFFFFF);
}

TEST_F(LayerPlaneTest, ALoadedLayerCannotBeDrawnInto) {
    const std::string source = SolidPicture("src.png", 8, 8, 0xFFFF0000);
    // ir1 is loaded with 7 before each refused command, so a probed 0 must have been written by
    // the command. Plane 3 starts at x 20, clear of the pixel sampled at (3, 3).
    StartLayers(FilledPlane(3, 20, 0, 16, 16, 0xFF000000) + SetIr(8, 2) + SetSr(8, source) + PushPoint(0, 0) +
                PlaneOp(OPLAYER_CREATESURFACE) + SetIr(1, 7) + Blt(2, 3, 0, 0, 255) + Probe() + SetIr(1, 7) +
                SetIr(8, 2) + SetIr(7, 0xFF00FF00) + PushRect(0, 0, 0, 0) + PlaneOp(OPLAYER_PLANE_FILLCOLOR) + Probe() +
                "  OP_END\n");
    Step(2);
    ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 0);
    EXPECT_EQ(g_probes[1].ir1, 0);
    EXPECT_TRUE(HasLine(u"Can't draw to surface. dest[2] src[3]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Can't draw to surface. no[2]")) << DumpLines();
    // Still the picture's red: neither the black copy nor the green fill reached the layer.
    EXPECT_EQ(FramePixel(3, 3), 0xFF0000u);
}

TEST_F(LayerPlaneTest, TextTakesTheScenesDefaultsWhereAskedAndIsCutToTheLayoutBuffer) {
    std::string text300(300, 'W');
    std::string text400(400, 'W');
    const std::string setup = FilledPlane(3, 0, 0, 64, 48, 0xFF000000) + FilledPlane(4, 0, 0, 64, 48, 0xFF000000) +
                              FilledPlane(5, 0, 0, 64, 48, 0xFF000000) + FilledPlane(6, 0, 0, 64, 48, 0xFF000000);
    // This scene runs only to learn the default text size. The fixture is then torn down and set
    // up again so the real script starts in a fresh scene.
    StartLayers("  OP_END\n");
    std::int32_t defaultSize = 0;
    std::int32_t defaultKana = 0;
    Scene().GetDefaultTextImage()->GetTextSize(&defaultSize, &defaultKana);
    TearDown();
    SetUp();
    auto textOut = [](std::int32_t n, const std::string& text, std::int32_t size) {
        return PushInt(0xFFFFFFFF) + PushInt(size) + SetIr(8, n) + SetSr(8, text) + PlaneOp(OPLAYER_PLANE_TEXTOUT);
    };
    auto textRaw = [](std::int32_t n, const std::string& text, std::int32_t weight) {
        return PushInt(0xFFFFFFFF) + PushInt(weight) + PushInt(16) + PushStr("") + SetIr(8, n) + SetSr(8, text) +
               PlaneOp(OPLAYER_PLANE_TEXTOUTRAW);
    };
    // Planes 3 and 4 must match because -1 stands for the default size that plane 4 is given
    // outright. Planes 5 and 6 differ only in text length, 300 against 400 characters.
    StartLayers(setup + textOut(3, "Ab", -1) + textOut(4, "Ab", defaultSize) + textOut(5, text300, 12) +
                textOut(6, text400, 12) + "  OP_END\n");
    Step();
    // The log shows the size as the script gave it, -1, not the default that replaces it.
    EXPECT_TRUE(HasLine(u"Output text to layer [3]. text[Ab] size(-1-0) color[0xffffffff]-[0xffffffff]"))
        << DumpLines();
    const auto defaultDrawn = Pixels(3);
    EXPECT_TRUE(Drawn(defaultDrawn, 0));
    EXPECT_EQ(defaultDrawn, Pixels(4));
    EXPECT_TRUE(Drawn(Pixels(5), 0));
    EXPECT_EQ(Pixels(5), Pixels(6));
    TearDown();
    SetUp();
    // Weights above 1000 (or -1 taken unsigned) keep the scene's weight.
    StartLayers(setup + textRaw(3, "Ab", 1001) + textRaw(4, "Ab", -1) + textRaw(5, "Ab", 900) + "  OP_END\n");
    Step();
    EXPECT_TRUE(HasLine(u"Output text to layer [3]. text[Ab] font[\"\"] size[16] weight[1001] color[0xffffffff]"))
        << DumpLines();
    EXPECT_TRUE(Drawn(Pixels(3), 0));
    EXPECT_EQ(Pixels(3), Pixels(4));
    // 900 is within range and must look different; otherwise the match between planes 3 and 4
    // could just mean that weight has no effect.
    EXPECT_NE(Pixels(3), Pixels(5));
}

TEST_F(LayerPlaneTest, MultiSurfaceItems) {
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    const std::string blue = SolidPicture("blue.png", 8, 8, 0xFF0000FF);
    // Every item command needs the layer in ir8 and the item in ir7. One call can serve a setter
    // and the getter after it, since both registers are still set.
    auto item = [](std::int32_t v) { return SetIr(8, 6) + SetIr(7, v); };
    std::string source = PushInt(1) + PushPoint(32, 32) + PushPoint(0, 0) + SetIr(8, 6) + PlaneOp(OPLAYER_CREATEMULTI) +
                         Probe() + item(1) + SetSr(8, red) + PushPoint(0, 0) + PlaneOp(OPLAYER_CREATETOMULTI) +
                         item(2) + SetSr(8, blue) + PushPoint(8, 8) + PlaneOp(OPLAYER_CREATETOMULTI);
    source += item(1) + PlaneOp(OPLAYER_MULTI_ISEXISTS) + Probe() + item(9) + PlaneOp(OPLAYER_MULTI_ISEXISTS) + Probe();
    source += item(2) + PushInt(0) + PlaneOp(OPLAYER_MULTI_SETVISIBLE) + PlaneOp(OPLAYER_MULTI_ISVISIBLE) + Probe();
    source += item(1) + PushPoint(4, 5) + PlaneOp(OPLAYER_MULTI_SETPOS) + PlaneOp(OPLAYER_MULTI_GETPOS) + Probe();
    source +=
        item(1) + PushPoint(16, 12) + PlaneOp(OPLAYER_MULTI_SETDESTSIZE) + PlaneOp(OPLAYER_MULTI_GETSIZE) + Probe();
    source += item(1) + PushInt(300) + PlaneOp(OPLAYER_MULTI_SETALPHA) + PlaneOp(OPLAYER_MULTI_GETALPHA) + Probe();
    source += item(1) + PushInt(40) + PlaneOp(OPLAYER_MULTI_SETZPOS) + item(1) + PushRect(0, 0, 4, 4) +
              PlaneOp(OPLAYER_MULTI_SETSRCRECT);
    // The second delete names the item just removed, so the two probes read 1 and then 0.
    source += item(2) + PlaneOp(OPLAYER_DELETEMULTI) + Probe() + PlaneOp(OPLAYER_DELETEMULTI) + Probe();
    // Asking the visibility of an absent item raises an error, while ISEXISTS just answers 0. It
    // comes last because the script does not go on past it.
    source += item(9) + PlaneOp(OPLAYER_MULTI_ISVISIBLE) + "  OP_END\n";
    StartLayers(source);
    EXPECT_EQ(StepForError(), 0x8F00033Eu);
    ASSERT_EQ(g_probes.size(), 9u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 1);
    EXPECT_EQ(g_probes[2].ir1, 0);
    EXPECT_EQ(g_probes[3].ir1, 0);
    EXPECT_EQ(g_probes[4].ir1, Pack(4, 5));
    // GETSIZE still answers the picture's own 8 by 8 after the destination size was set to 16 by
    // 12.
    EXPECT_EQ(g_probes[5].ir1, Pack(8, 8));
    // The opacity of 300 is held to the top of its range, 255.
    EXPECT_EQ(g_probes[6].ir1, 255);
    EXPECT_EQ(g_probes[7].ir1, 1);
    EXPECT_EQ(g_probes[8].ir1, 0);
    EXPECT_TRUE(HasLine(u"Set [1] order on layer [6]. order[40]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set [1] source rectangle on layer [6]. rectangle[(0,0)-(4,4)]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Create multi surface no[6]. pos(0,0) size(32,32) alpha[true]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"マルチレイヤー[9]はレイヤー[6]内に存在しません。")) << DumpLines();
    void* role = nullptr;
    ASSERT_EQ(Layer(6)->QueryInterface(InterfaceId::MultiSurfaceLayer, &role), S_OK);
    auto* multi = static_cast<CMultiSurfaceLayer*>(role);
    // Two items were created and item 2 was deleted, so item 1 is left.
    EXPECT_EQ(multi->GetChildCount(), 1u);
}

} // namespace
