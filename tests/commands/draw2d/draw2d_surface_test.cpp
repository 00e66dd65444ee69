// The 2D drawing family's surface transitions: cross fades on loaded and
// drawable layers, mask fades, replacement of a running transition, the
// wave distortions and missing pictures, checked on the presented frames.

#include <cstdlib>

#include "commands/opcodes/family_b8_opcodes.h"
#include "commands/opcodes/family_bb_opcodes.h"
#include "commands/opcodes/scene_families.h"
#include "image/surface/image.h"
#include "scene/effects/effect_runner.h"
#include "scene/layers/layer_manager.h"
#include "scene/layers/surface_layer.h"
#include "tests/commands/support/layer_test_support.h"

namespace {

using namespace layertest;

std::string SurfaceOp(std::uint8_t sub) {
    return Command(kFamilyDraw2D, sub);
}

// The layer number goes in integer register 8 and the picture in string register 8. These are
// separate registers, so one does not overwrite the other.
std::string Loaded(std::int32_t n, const std::string& picture, std::int32_t x, std::int32_t y) {
    return SetIr(8, n) + SetSr(8, picture) + PushPoint(x, y) + Command(kFamilyLayer, OPLAYER_CREATESURFACE);
}

// Only the time goes on the stack; layer and picture are passed in the two registers numbered 8.
std::string CrossFade(std::int32_t n, const std::string& picture, std::int64_t time) {
    return PushInt(time) + SetIr(8, n) + SetSr(8, picture) + SurfaceOp(OPDRAWSURFACE_CROSSFADE);
}

// Overwrites integer register 8, so a command after a pause must set its layer number again.
std::string Pause(std::int64_t ms) {
    return SetIr(8, ms) + "  OPTHREAD_SLEEP\n";
}

// Both bounds count as inside.
bool Between(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value >= low && value <= high;
}

// A cross fade part way where no other layer is: the old picture at its
// opacity over the empty target, then the new one at its opacity over that,
// for some progress value of the middle half.
bool IsCrossFadeOverNothing(std::uint32_t pixel, std::uint32_t oldColour, std::uint32_t newColour) {
    for (std::uint32_t v = 64; v <= 192; ++v) {
        const std::uint32_t oldAlpha = ((255 - v) * 255 + 255) >> 8;
        const std::uint32_t newAlpha = (v * 255 + 255) >> 8;
        // One progress value has to fit all three channels, each within 3 steps for rounding.
        // Channels that fit only at different values of v do not count as a match.
        bool matches = true;
        for (const int shift : {0, 8, 16}) {
            const std::uint32_t under = Channel(oldColour, shift) * oldAlpha / 255;
            const std::uint32_t want = (Channel(newColour, shift) * newAlpha + under * (255 - newAlpha)) / 255;
            const int got = static_cast<int>(Channel(pixel, shift));
            matches = matches && std::abs(got - static_cast<int>(want)) <= 3;
        }
        if (matches)
            return true;
    }
    return false;
}

class Draw2DSurfaceTest : public LayerHarness {
protected:
    // Gives null both for a number without a layer and for a layer that does not offer the surface
    // role, such as a multi layer. The null check comes first because the query is made through
    // the pointer.
    CSurfaceLayer* Surface(std::int32_t n) {
        void* role = nullptr;
        CLayer* layer = Layer(n);
        if (layer == nullptr || FAILED(layer->QueryInterface(InterfaceId::SurfaceLayer, &role)))
            return nullptr;
        return static_cast<CSurfaceLayer*>(role);
    }
    // Needs a layer that has the surface role and an image to show. It reads the layer's own
    // image, not the composed frame, and masks the alpha byte away so that only the colour is
    // compared.
    std::uint32_t ShownPixel(std::int32_t n, std::int32_t x, std::int32_t y) {
        interface_ptr<CImage> shown;
        Surface(n)->GetImages(&shown, nullptr, nullptr);
        return shown->GetPixelColor(x, y) & 0xFFFFFF;
    }
    CEffectRunner* Runner() { return Scene().GetLayerManager()->GetEffectRunner(); }
};

TEST_F(Draw2DSurfaceTest, CrossFadeOnALoadedLayerTakesTheNewPicture) {
    const std::string red = SolidPicture("red.png", 16, 16, 0xFFFF0000);
    const std::string blue = SolidPicture("blue.png", 16, 16, 0xFF0000FF);
    StartLayers(Loaded(2, red, 0, 0) + CrossFade(2, blue, 1000) + "  OP_END\n");
    Step();
    EXPECT_TRUE(HasLine(u"Cross fade on layer surface [2]. file[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"blue.png] time[1000]")) << DumpLines();
    // The layer holds the new picture from the first frame on, while the presented frame still
    // mixes the two. That is why the middle of the fade is checked with FramePixel.
    EXPECT_EQ(ShownPixel(2, 3, 3), 0x0000FFu);
    // 30 more frames are about 480 ms, near the middle of the fade. Red is then about 69 and blue
    // about 122, both inside the range of 60 to 195.
    Step(30);
    const std::uint32_t mid = FramePixel(3, 3);
    EXPECT_TRUE(Between(Channel(mid, 16), 60, 195)) << std::hex << mid;
    EXPECT_TRUE(Between(Channel(mid, 0), 60, 195)) << std::hex << mid;
    EXPECT_TRUE(IsCrossFadeOverNothing(mid, 0xFF0000, 0x0000FF)) << std::hex << mid;
    // More than 90 frames in all, about 1.4 seconds, so the fade is over and the new colour must
    // be exact.
    Step(60);
    EXPECT_EQ(FramePixel(3, 3), 0x0000FFu);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
}

TEST_F(Draw2DSurfaceTest, CrossFadeOnADrawableLayerKeepsItsImage) {
    const std::string blue = SolidPicture("blue.png", 16, 16, 0xFF0000FF);
    // The fill rectangle (0,0,0,0) covers the whole plane, as the check of pixel (3, 3) shows. The
    // plane is placed at x = 20 and made visible before the fade begins.
    StartLayers(PushInt(0) + PushPoint(16, 16) + PushPoint(20, 0) + SetIr(8, 3) +
                Command(kFamilyLayer, OPLAYER_CREATEPLANE) + SetIr(7, 1) + Command(kFamilyLayer, OPLAYER_SETVISIBLE) +
                SetIr(7, 0xFF20C040) + PushRect(0, 0, 0, 0) + Command(kFamilyLayer, OPLAYER_PLANE_FILLCOLOR) +
                CrossFade(3, blue, 1000) + "  OP_END\n");
    Step();
    // Kept to be compared after the fade has run: a drawable layer must still have the same image
    // object and colour, where a loaded layer takes the new picture.
    CImage* target = Surface(3)->GetDrawingTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->GetPixelColor(3, 3) & 0xFFFFFF, 0x20C040u);
    Step(30);
    EXPECT_EQ(Surface(3)->GetDrawingTarget(), target);
    EXPECT_EQ(target->GetPixelColor(3, 3) & 0xFFFFFF, 0x20C040u);
    // The layer starts at x = 20, so x = 23 in the frame is column 3 of its picture.
    const std::uint32_t mid = FramePixel(23, 3);
    SCOPED_TRACE(mid);
    EXPECT_TRUE(Between(Channel(mid, 0), 60, 195)) << std::hex << mid;
    EXPECT_TRUE(IsCrossFadeOverNothing(mid, 0x20C040, 0x0000FF)) << std::hex << mid;
}

TEST_F(Draw2DSurfaceTest, AMaskFadeOfRangeZeroRunsAsTheWholeRange) {
    std::vector<std::vector<std::uint32_t>> frames;
    // Range 0 must give the same frame as 255. Range 32 is the control: its frame has to differ,
    // or the equality would prove nothing about the range.
    for (const std::int32_t range : {0, 255, 32}) {
        SCOPED_TRACE(range);
        const std::string red = SolidPicture("red.png", 32, 16, 0xFFFF0000);
        const std::string mask = WritePicture("mask.png", 32, 16, PixelFormat::A8, [](CMemoryImage& image) {
            // Builds a ramp from left to right: column x gets mask value x * 8, from 0 to 248,
            // shifted into the alpha byte. With a mask of one value the range could not show as a
            // difference between columns.
            for (std::int32_t x = 0; x < 32; ++x) {
                const RECT column{x, 0, x + 1, 16};
                image.FillRect(static_cast<std::uint32_t>(x * 8) << 24, &column);
            }
        });
        StartLayers(Loaded(2, red, 0, 0) + SetIr(8, 2) + SetSr(8, mask) +
                    Command(kFamilyLayer, OPLAYER_SETMASKTOSURFACE) + PushInt(1000) + PushInt(range) + SetIr(8, 2) +
                    SurfaceOp(OPDRAWSURFACE_MASKFADE) + "  OP_END\n");
        // The frame is taken after about 480 ms, while the fade is under way. All three ranges are
        // stepped alike, so their frames can be compared pixel by pixel.
        Step(30);
        EXPECT_TRUE(HasLine(u"Mask fade on layer surface [2]. range[" + Format(u"%d", range) + u"] time[1000]"))
            << DumpLines();
        frames.push_back(LastFrame().pixels);
        Step(60);
        EXPECT_EQ(Runner()->IsEmpty(), 1u);
        // A new scene for each range, so that neither the layer nor the clock carries over into
        // the next frame taken.
        TearDown();
        SetUp();
    }
    EXPECT_EQ(frames[0], frames[1]);
    EXPECT_NE(frames[0], frames[2]);
}

TEST_F(Draw2DSurfaceTest, ASecondTransitionCancelsTheFirst) {
    const std::string red = SolidPicture("red.png", 16, 16, 0xFFFF0000);
    const std::string blue = SolidPicture("blue.png", 16, 16, 0xFF0000FF);
    const std::string green = SolidPicture("green.png", 16, 16, 0xFF20C040);
    // The pause of 50 ms ends long before the first fade does, so the second one meets a running
    // transition.
    StartLayers(Loaded(2, red, 0, 0) + CrossFade(2, blue, 1000) + Pause(50) + CrossFade(2, green, 1000) + "  OP_END\n");
    Step(10);
    // One effect is left: the green fade has taken the place of the blue one and does not run
    // beside it.
    EXPECT_EQ(Runner()->GetCount(), 1u);
    EXPECT_EQ(ShownPixel(2, 3, 3), 0x20C040u);
    // 80 frames in all are 1280 ms, past the 50 ms pause and the second fade's full second.
    Step(70);
    EXPECT_EQ(FramePixel(3, 3), 0x20C040u);
}

TEST_F(Draw2DSurfaceTest, WavesChangeThePictureAndLeaveItAsItWas) {
    struct Case {
        const char* name;
        std::string command;
    };
    const Case cases[] = {
        // pops: amplitude, phase step, start phase, rate, (vertical, curve),
        // curve parameter, floor, time.
        {"wave shave", PushInt(300) + PushFloat(1.0) + PushFloat(1.0) + PushPoint(0, 513) + PushFloat(6.0) +
                           PushFloat(0.0) + PushFloat(0.5) + PushFloat(6.0) + SetIr(8, 2) +
                           SurfaceOp(OPDRAWSURFACE_WAVESHAVE)},
        // pops: point, amplitude, phase step, start phase, rate, aspect,
        // (type, curve), curve parameter, floor, time.
        {"ripple", PushInt(300) + PushFloat(1.0) + PushFloat(1.0) + PushPoint(1, 513) + PushFloat(1.333) +
                       PushFloat(6.0) + PushFloat(0.0) + PushFloat(0.5) + PushFloat(6.0) + PushPoint(32, 24) +
                       SetIr(8, 2) + SurfaceOp(OPDRAWSURFACE_RIPPLEWAVE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ripple draws from pictures with alpha.
        const std::string gradient = GradientPicture("gradient.png", kWidth, kHeight, PixelFormat::A8R8G8B8);
        // The pause keeps the wave from starting until an undistorted frame has been taken.
        StartLayers(Loaded(2, gradient, 0, 0) + Pause(50) + c.command + "  OP_END\n");
        // Two frames are 32 ms, still inside the pause.
        Step(2);
        const std::vector<std::uint32_t> before = LastFrame().pixels;
        // Ten frames, about 160 ms, fall in the 300 ms run of the wave that begins after the
        // pause.
        Step(8);
        EXPECT_NE(LastFrame().pixels, before);
        // 40 frames are 640 ms, past the end of the wave. One more frame is then made, and it must
        // equal the first in every pixel.
        Step(30);
        EXPECT_EQ(Runner()->IsEmpty(), 1u);
        Step();
        EXPECT_EQ(LastFrame().pixels, before);
        TearDown();
        SetUp();
    }
}

TEST_F(Draw2DSurfaceTest, AMissingPictureBelowLevelThreeEndsTheCommandQuietly) {
    const std::string red = SolidPicture("red.png", 16, 16, 0xFFFF0000);
    // The last argument is the level named in the test's title. At 0 the missing picture is passed
    // over and the probe is reached; at 3 the same command raises an error.
    StartLayers(Loaded(2, red, 0, 0) + CrossFade(2, "nothing.png", 1000) + Probe() + "  OP_END\n", 0);
    Step(2);
    EXPECT_EQ(g_probes.size(), 1u);
    EXPECT_EQ(Runner()->IsEmpty(), 1u);
    // The layer keeps its old picture when the new one cannot be loaded.
    EXPECT_EQ(ShownPixel(2, 3, 3), 0xFF0000u);
    TearDown();
    SetUp();
    // Writes the picture again for the new set-up. The result is not needed, as the path held in
    // red is used once more.
    SolidPicture("red.png", 16, 16, 0xFFFF0000);
    StartLayers(Loaded(2, red, 0, 0) + CrossFade(2, "nothing.png", 1000) + "  OP_END\n", 3);
    EXPECT_EQ(StepForError(), 0x8F000333u);
}

TEST_F(Draw2DSurfaceTest, TransitionsNeedTheirRole) {
    const std::string blue = SolidPicture("blue.png", 16, 16, 0xFF0000FF);
    // A multi layer is a valid layer but lacks the surface role, so the fade is refused with an
    // error of its own, not the one for a missing number.
    StartLayers(PushInt(1) + PushPoint(16, 16) + PushPoint(0, 0) + SetIr(8, 4) +
                Command(kFamilyLayer, OPLAYER_CREATEMULTI) + CrossFade(4, blue, 100) + "  OP_END\n");
    EXPECT_EQ(StepForError(), 0x8F000340u);
}

} // namespace

namespace {

using namespace layertest;

class Draw2DSurfaceKindsTest : public Draw2DSurfaceTest {};

// Each transition reads its operands, starts on its layer and traces.
TEST_F(Draw2DSurfaceKindsTest, EveryTransitionStartsWithItsOperands) {
    struct Case {
        const char* name;
        std::string command;
        // Text expected in the trace. For commands with a picture it begins after the file path,
        // which depends on where the test's pictures are written.
        std::u16string trace;
    };
    // Operands are popped in reverse: 3 and then 5 are pushed, and the trace reads move(5,3).
    const Case cases[] = {
        {"ring", PushInt(500) + PushInt(3) + PushInt(5) + SetIr(8, 2) + SurfaceOp(OPDRAWSURFACE_RINGSURFACE),
         u"Ring surface on layer surface [2]. rect[(0,0)-(16,16)] move(5,3) time[500]"},
        {"filter colour",
         PushInt(500) + PushInt(1) + PushInt(0xFF000000) + PushInt(0xFF808080) + SetIr(8, 2) +
             SurfaceOp(OPDRAWSURFACE_FILTERCOLOR),
         u"Filter color fade surface [2]. filter[1] fade[0xff000000]=>[0xff808080] time[500]"},
        {"mask mix", PushInt(500) + PushInt(-64) + SetIr(8, 2) + SurfaceOp(OPDRAWSURFACE_MASKMIXDRAW),
         u"Mask mix draw on layer surface [2]. range[-64] time[500]"},
        {"filter cross fade", PushInt(500) + PushInt(1) + SetIr(8, 2) + SurfaceOp(OPDRAWSURFACE_FILTERCROSSFADE),
         u"Filter cross fade on layer surface [2]. fadein[true] time[500]"},
        {"mask cross fade",
         PushInt(500) + PushInt(32) + SetIr(8, 2) + SetSr(8, "PICTURE") + SurfaceOp(OPDRAWSURFACE_MASKCROSSFADE),
         u"range[32] time[500]"},
        {"wave wipe",
         PushInt(500) + PushInt(1) + PushInt(4) + SetIr(8, 2) + SetSr(8, "PICTURE") + SurfaceOp(OPDRAWSURFACE_WAVEWIPE),
         u"width[4] vertical[true] time[500]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string red = SolidPicture("red.png", 16, 16, 0xFFFF0000);
        const std::string blue = SolidPicture("blue.png", 16, 16, 0xFF0000FF);
        const std::string mask = MaskPicture("mask.png", 16, 16, 0x80);
        std::string command = c.command;
        // The path of the blue picture is known only inside the loop, so the commands carry the
        // word PICTURE and it is replaced here. Commands without a picture give npos and stay as
        // they are.
        const std::size_t at = command.find("PICTURE");
        if (at != std::string::npos)
            command.replace(at, 7, blue);
        // Each case gets the mask, whether or not its transition uses one, so that a single set-up
        // serves the whole table.
        StartLayers(Loaded(2, red, 0, 0) + SetIr(8, 2) + SetSr(8, mask) +
                    Command(kFamilyLayer, OPLAYER_SETMASKTOSURFACE) + command + "  OP_END\n");
        Step();
        EXPECT_TRUE(HasLine(c.trace)) << DumpLines();
        EXPECT_EQ(Runner()->GetCount(), 1u);
        // 61 frames are about 976 ms, well past the 500 ms given to each transition.
        Step(60);
        EXPECT_EQ(Runner()->IsEmpty(), 1u);
        TearDown();
        SetUp();
    }
}

} // namespace
