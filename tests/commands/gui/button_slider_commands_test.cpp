// The button and slider family: pictures in the presented frame as the
// mouse hovers and presses, event bindings, check states, roles, text
// buttons and sliders.

#include <limits>

#include "gui/button/push_button.h"
#include "gui/button/text_button.h"
#include "gui/slider/slider.h"
#include "gui/text/text_image.h"
#include "scene/drawables/interface_id.h"
#include "tests/commands/gui/gui_test_support.h"

namespace {

using namespace guitest;

// Builds script text from helper strings, runs it in a layered scene and checks the outcome in
// four places: pixels of the presented frame, log lines, registers saved by Probe in g_probes, and
// the GUI objects themselves. Operands are pushed in reverse, so the last one pushed is the first
// the command takes. The first argument of On is the object's number, the second the value the
// command works with. A test that needs several scenes rebuilds the harness between them with
// TearDown and SetUp.
class ButtonSliderCommandsTest : public GuiHarness {
protected:
    // Button n at (x, y) with 10 x 10 faces: off red, push green, focus blue.
    std::string ButtonLines(std::int32_t n, std::int32_t x, std::int32_t y) {
        // The fade time is set to 0 further down so that the pictures switch at once; with a fade
        // the sampled pixels could be a mix of two colours.
        const std::string off = SolidPicture("off.png", 10, 10, 0xFFFF0000);
        const std::string push = SolidPicture("push.png", 10, 10, 0xFF00FF00);
        const std::string focus = SolidPicture("focus.png", 10, 10, 0xFF0000FF);
        return On(n, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + PushStr(focus) + PushStr(push) + PushStr(off) +
               ControlOp(OPBUTTON_SETSURFACE) + On(n, 0, ControlOp(OPBUTTON_SETFADETIME)) + PushPoint(x, y) +
               GuiOp(OPGUIOBJECT_SETPOS);
    }
};

// The mouse goes from outside to inside, clicks, and leaves again. Entering raises 6426 and
// leaving 6427, both under the name bound with SETSTEPONACTION; the click raises 6424 under the
// push name. The parameter is the button's number, 3.
TEST_F(ButtonSliderCommandsTest, PicturesFollowTheMouseAndBindingsRaiseTheirEvents) {
    const std::string setup = ManagerLines(5) + ButtonLines(3, 10, 10) + PushStr("pushed") +
                              On(3, 1, ControlOp(OPPUSHBUTTON_SETPUSHACTION)) + PushStr("step") +
                              On(3, 1, ControlOp(OPPUSHBUTTON_SETSTEPONACTION));
    StartLayers(WithEventProc(setup));
    MoveMouse(60, 40);
    StepOrFail(2);
    // The button covers (10,10) up to but not including (20,20), so (12,12) shows its picture
    // while the mouse at (60,40) is well outside. FramePixel is compared without the alpha byte.
    EXPECT_EQ(FramePixel(12, 12), 0xFF0000u) << DumpLines();
    MoveMouse(15, 15);
    StepOrFail(2);
    EXPECT_EQ(FramePixel(12, 12), 0x0000FFu);
    EXPECT_TRUE(HasLine(u"EventProc: code[6426] name[step] parameter[3]")) << DumpLines();
    using namespace platform::window;
    SendMouse(WM_LBUTTONDOWN, 15, 15, MK_LBUTTON);
    // Press and release are handled in separate steps, so the button is seen held before it is let
    // go.
    StepOrFail(2);
    SendMouse(WM_LBUTTONUP, 15, 15);
    StepOrFail(3);
    EXPECT_TRUE(HasLine(u"EventProc: code[6424] name[pushed] parameter[3]")) << DumpLines();
    MoveMouse(60, 40);
    StepOrFail(2);
    EXPECT_TRUE(HasLine(u"EventProc: code[6427] name[step] parameter[3]")) << DumpLines();
    EXPECT_EQ(FramePixel(12, 12), 0xFF0000u);
    EXPECT_TRUE(HasLine(u"Set button push action. no[3] postmsg[true] val[pushed]")) << DumpLines();
}

// The first command lacks the focus and off pictures and passes, which the single probe proves.
// The second has the off picture but no push picture and stops the script with 0x8F000333.
TEST_F(ButtonSliderCommandsTest, AMissingPushPictureIsAnErrorAMissingOffPictureIsNot) {
    const std::string push = SolidPicture("push.png", 10, 10, 0xFF00FF00);
    const std::string none = (m_dir / "none.png").string();
    StartLayers(On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + PushStr(none) + PushStr(push) + PushStr(none) +
                ControlOp(OPBUTTON_SETSURFACE) + Probe() + PushStr(none) + PushStr(none) + PushStr(push) +
                ControlOp(OPBUTTON_SETSURFACE) + "  OP_END\n");
    EXPECT_EQ(StepForError(), 0x8F000333u);
    EXPECT_EQ(g_probes.size(), 1u);
}

// A checked button reads 1, then 0 and 1 again after two inversions, and a text button takes the
// same check commands. After that, two wrong targets are tried in scenes of their own.
TEST_F(ButtonSliderCommandsTest, ChecksAndRoles) {
    StartLayers(On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(1, 1, ControlOp(OPPUSHBUTTON_SETCHECK)) +
                ControlOp(OPPUSHBUTTON_ISCHECKED) + Probe() + ControlOp(OPPUSHBUTTON_INVERTCHECK) +
                ControlOp(OPPUSHBUTTON_ISCHECKED) + Probe() + ControlOp(OPPUSHBUTTON_INVERTCHECK) +
                ControlOp(OPPUSHBUTTON_ISCHECKED) + Probe() + On(2, 0, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON)) +
                On(2, 1, ControlOp(OPPUSHBUTTON_SETCHECK)) + ControlOp(OPPUSHBUTTON_ISCHECKED) + Probe() +
                ControlOp(0x30) + Probe() + "  OP_END\n");
    StepOrFail();
    // The fifth probe stands behind the unknown command 0x30: that one is logged and the script
    // goes on.
    ASSERT_EQ(g_probes.size(), 5u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 0);
    EXPECT_EQ(g_probes[2].ir1, 1);
    EXPECT_EQ(g_probes[3].ir1, 1);
    EXPECT_TRUE(HasLine(u"Invert button check status. no[1] check[false]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Invert button check status. no[1] check[true]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x30 is not button or slider operand code.")) << DumpLines();
    // An error ends a scene, so the next part needs a fresh harness. SetUp has to follow each
    // TearDown because gtest calls TearDown once more at the end of the test.
    TearDown();
    SetUp();

    const std::string push = SolidPicture("push.png", 10, 10, 0xFF00FF00);
    StartLayers(On(2, 0, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON)) + PushStr(push) + PushStr(push) + PushStr(push) +
                ControlOp(OPBUTTON_SETSURFACE) + "  OP_END\n");
    // A text button refuses the picture command of an ordinary button, even with valid pictures.
    EXPECT_EQ(StepForError(), 0x8F000340u);
    TearDown();
    SetUp();
    // No object 9 was created, so a slider command on it fails with a code of its own.
    StartLayers(On(9, 0, ControlOp(OPSLIDER_GETVALUE)) + "  OP_END\n");
    EXPECT_EQ(StepForError(), 0x8F00033Fu);
}

TEST_F(ButtonSliderCommandsTest, TextButtonsTakeTextColoursSizesAndTheirRectangle) {
    std::string source = On(2, 0, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON));
    // The number pushed before the rectangle is the anchor. The second command passes -1, which
    // keeps the anchor at 2 while the rectangle is replaced, hence left 3, right 30 and anchor 2
    // below.
    source += PushInt(2) + PushRect(1, 2, 41, 22) + ControlOp(OPTEXTBUTTON_SETRECT);
    source += PushInt(-1) + PushRect(3, 4, 30, 20) + ControlOp(OPTEXTBUTTON_SETRECT);
    // The normal colour is pushed last and so is taken first. With two colours, top and bottom get
    // the same one.
    source += PushInt(0xFF112233) + PushInt(0xFF445566) + ControlOp(OPTEXTBUTTON_SETCOLOR);
    source += ControlOp(OPTEXTBUTTON_UPDATESTATUS) + PushInt(-1) + PushInt(18) + ControlOp(OPTEXTBUTTON_SETFONTSIZE);
    source += SetSr(8, "alpha beta gamma delta") + ControlOp(OPTEXTBUTTON_SETTEXT) + Probe();
    source += ControlOp(OPTEXTBUTTON_MODIFYTEXT) + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    auto* button = ObjectAs<CTextButton>(2, InterfaceId::TextButton);
    ASSERT_NE(button, nullptr);
    CTextButtonFace& face = *button->GetFace();
    EXPECT_EQ(face.textRect.left, 3);
    EXPECT_EQ(face.textRect.right, 30);
    EXPECT_EQ(face.anchor, 2);
    EXPECT_EQ(face.normalTop, 0xFF445566u);
    EXPECT_EQ(face.normalBottom, 0xFF445566u);
    EXPECT_EQ(face.selectTop, 0xFF112233u);
    EXPECT_EQ(std::u16string(face.textImage->GetText()), u"alpha beta gamma delta");
    EXPECT_TRUE(HasLine(u"rect[(3,4)-(30,20)] pos[-1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"set text size to text button. no[2] text[18] kana[-1]")) << DumpLines();
    std::int32_t size = 0;
    std::int32_t kana = 0;
    face.textImage->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 18);

    // Four colours, and the text laid out for the rectangle's width.
    TearDown();
    SetUp();
    // SETCOLOREX takes four colours in the order normal top, normal bottom, select top, select
    // bottom. They are pushed as 4, 3, 2, 1 and arrive as 1, 2, 3, 4.
    StartLayers(On(2, 0, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON)) + PushInt(0) + PushRect(0, 0, 40, 20) +
                ControlOp(OPTEXTBUTTON_SETRECT) + PushInt(4) + PushInt(3) + PushInt(2) + PushInt(1) +
                ControlOp(OPTEXTBUTTON_SETCOLOREX) + SetSr(8, "alpha beta gamma delta") +
                ControlOp(OPTEXTBUTTON_SETTEXTFORMAT) + "  OP_END\n");
    StepOrFail();
    CTextButtonFace& laid = *ObjectAs<CTextButton>(2, InterfaceId::TextButton)->GetFace();
    EXPECT_EQ(laid.normalTop, 1u);
    EXPECT_EQ(laid.normalBottom, 2u);
    EXPECT_EQ(laid.selectTop, 3u);
    EXPECT_EQ(laid.selectBottom, 4u);
    const std::u16string text = laid.textImage->GetText();
    // The rectangle is 40 wide, too narrow for the text on one line, so the layout must have put
    // in a break.
    EXPECT_NE(text.find(u'\n'), std::u16string::npos) << DumpLines();
    // Taking the breaks out again must give the original text: the layout adds breaks but drops no
    // characters, not even the spaces between words.
    std::u16string joined;
    for (char16_t ch : text)
        if (ch != u'\n' && ch != u'\r')
            joined += ch;
    EXPECT_EQ(joined, u"alpha beta gamma delta");
    EXPECT_TRUE(HasLine(u"normal[0x00000001-0x00000002] select[0x00000003-0x00000004]")) << DumpLines();
}

// A rectangle spanning the whole integer range is wider than any text: its
// width must not wrap to a negative one.
TEST_F(ButtonSliderCommandsTest, FormattedTextOnTheWidestRectangleStaysOnOneLine) {
    // The width is 2^32 - 1, which in 32 bits would be -1; the text would then fit nowhere and be
    // broken up.
    constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();
    StartLayers(On(2, 0, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON)) + PushInt(0) + PushRect(kLow, 0, kHigh, 20) +
                ControlOp(OPTEXTBUTTON_SETRECT) + SetSr(8, "alpha beta") + ControlOp(OPTEXTBUTTON_SETTEXTFORMAT) +
                "  OP_END\n");
    StepOrFail();
    auto* button = ObjectAs<CTextButton>(2, InterfaceId::TextButton);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(std::u16string(button->GetFace()->textImage->GetText()), u"alpha beta") << DumpLines();
}

// A position counts steps while a value lies in the range. From 0 to 100 with an interval of 2
// there are 50 steps, so position 10 reads as value 20, position 1000 is held at 100 and -4 at 0.
TEST_F(ButtonSliderCommandsTest, SlidersRangesStepsAndGeometry) {
    const std::string bar = SolidPicture("bar.png", 40, 6, 0xFF808080);
    const std::string knob = SolidPicture("knob.png", 4, 8, 0xFFFFFF00);
    const std::string none = (m_dir / "none.png").string();
    std::string source = ManagerLines(5) + PushInt(0) + PushInt(0) + On(4, 0, GuiOp(OPGUIOBJECT_CREATESLIDER));
    source += PushStr(knob) + PushStr(knob) + PushStr(knob) + PushStr(bar) + ControlOp(OPSLIDER_SETSURFACE);
    source += PushInt(2) + PushInt(100) + PushInt(0) + ControlOp(OPSLIDER_SETRANGE);
    // Pushed as end, start and centre, so the command reads the knob's centre (2,4) first, then
    // the start (2,3) and the end (38,3).
    source += PushPoint(38, 3) + PushPoint(2, 3) + PushPoint(2, 4) + ControlOp(OPSLIDER_SETKNOBPOS);
    source += PushInt(3) + PushInt(2) + ControlOp(OPSLIDER_SETKEYMOVE);
    source += PushInt(1) + PushInt(1) + ControlOp(OPSLIDER_SETWHEELMOVE);
    source += On(4, 10, ControlOp(OPSLIDER_SETPOS)) + ControlOp(OPSLIDER_GETVALUE) + Probe();
    source += On(4, 1000, ControlOp(OPSLIDER_SETPOS)) + ControlOp(OPSLIDER_GETVALUE) + Probe();
    source += On(4, -4, ControlOp(OPSLIDER_SETPOS)) + ControlOp(OPSLIDER_GETVALUE) + Probe();
    // A range with min not below max changes nothing.
    source += On(4, 20, ControlOp(OPSLIDER_SETVALUE)) + PushInt(1) + PushInt(10) + PushInt(10) +
              ControlOp(OPSLIDER_SETRANGE) + ControlOp(OPSLIDER_GETVALUE) + Probe();
    source += PushStr(none) + PushStr(knob) + ControlOp(OPSLIDER_SETDISABLESURFACE);
    // A missing knob picture stops the script with the same code as a missing push picture does
    // for a button. It comes after the fourth probe, so the earlier results can still be read.
    source += PushStr(knob) + PushStr(none) + PushStr(knob) + PushStr(bar) + ControlOp(OPSLIDER_SETSURFACE);
    source += "  OP_END\n";
    StartLayers(source);
    EXPECT_EQ(StepForError(), 0x8F000333u) << DumpLines();
    ASSERT_EQ(g_probes.size(), 4u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 20);
    EXPECT_EQ(g_probes[1].ir1, 100);
    EXPECT_EQ(g_probes[2].ir1, 0);
    EXPECT_EQ(g_probes[3].ir1, 20);
    auto* slider = ObjectAs<CSlider>(4, InterfaceId::Slider);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetSteps(), 50);
    EXPECT_TRUE(HasLine(u"Set slider range. no[4] min[10] max[10] interval[1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"knob center(2,4) start(2,3) end(38,3)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set slider key move distance. no[4] left[2] right[3]")) << DumpLines();
}

// The slider stands at (10,20) and its knob starts at (2,3) within it, which puts the press at
// (12,23) right on the knob. The pointer then goes 28 of the 36 pixels to the end, one step of the
// scene per move.
TEST_F(ButtonSliderCommandsTest, ADragMovesTheKnobAndRaisesTheSliderEvents) {
    const std::string bar = SolidPicture("bar.png", 40, 6, 0xFF808080);
    const std::string knob = SolidPicture("knob.png", 4, 8, 0xFFFFFF00);
    std::string setup = ManagerLines(5) + PushInt(0) + PushInt(0) + On(4, 0, GuiOp(OPGUIOBJECT_CREATESLIDER)) +
                        PushStr(knob) + PushStr(knob) + PushStr(knob) + PushStr(bar) + ControlOp(OPSLIDER_SETSURFACE) +
                        PushInt(1) + PushInt(40) + PushInt(0) + ControlOp(OPSLIDER_SETRANGE) + PushPoint(38, 3) +
                        PushPoint(2, 3) + PushPoint(2, 4) + ControlOp(OPSLIDER_SETKNOBPOS) + PushPoint(10, 20) +
                        GuiOp(OPGUIOBJECT_SETPOS) + PushStr("moved") + On(4, 1, ControlOp(OPSLIDER_SETMOVEACTION)) +
                        PushStr("hold") + On(4, 1, ControlOp(OPSLIDER_SETHOLDACTION));
    StartLayers(WithEventProc(setup));
    StepOrFail();
    using namespace platform::window;
    MoveMouse(12, 23);
    SendMouse(WM_LBUTTONDOWN, 12, 23, MK_LBUTTON);
    StepOrFail();
    for (std::int32_t x = 14; x <= 40; x += 2) {
        // MK_LBUTTON goes with every move, as Windows reports it while the button is held down.
        SendMouse(WM_MOUSEMOVE, x, 23, MK_LBUTTON);
        StepOrFail();
    }
    SendMouse(WM_LBUTTONUP, 40, 23);
    StepOrFail(3);
    auto* slider = ObjectAs<CSlider>(4, InterfaceId::Slider);
    ASSERT_NE(slider, nullptr);
    // Just a lower bound: the drag covers well over half of the way in a range of 0 to 40.
    EXPECT_GT(slider->GetValue(), 10) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[6677] name[moved] parameter[4]")) << DumpLines();
    // One hold binding gives two codes, 6682 and 6683, under the same name; the move binding has
    // 6677.
    EXPECT_TRUE(HasLine(u"EventProc: code[6682] name[hold] parameter[4]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[6683] name[hold] parameter[4]")) << DumpLines();
}

} // namespace

namespace {

using namespace guitest;

class PushButtonPictureCommandsTest : public GuiHarness {};

// The check and disable commands both read the picture's path from sr8, so it is loaded once for
// the two. A mask that does not match the button is no error: ir1 reports 1 for the 10 x 10 mask
// and 0 for the 4 x 4 one, and the script runs on to the fade time.
TEST_F(PushButtonPictureCommandsTest, CheckDisableMaskAndFadeTime) {
    const std::string push = SolidPicture("push.png", 10, 10, 0xFF00FF00);
    const std::string mask = MaskPicture("mask.png", 10, 10, 0xFF);
    const std::string wrong = MaskPicture("wrong.png", 4, 4, 0xFF);
    StartLayers(On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + PushStr(push) + PushStr(push) + PushStr(push) +
                ControlOp(OPBUTTON_SETSURFACE) + SetSr(8, push) + ControlOp(OPBUTTON_SETCHECKSURFACE) +
                ControlOp(OPBUTTON_SETDISABLESURFACE) + SetSr(8, mask) + ControlOp(OPBUTTON_SETAREAMASK) + Probe() +
                SetSr(8, wrong) + ControlOp(OPBUTTON_SETAREAMASK) + Probe() + SetIr(7, 450) +
                ControlOp(OPBUTTON_SETFADETIME) + "  OP_END\n");
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 0);
    EXPECT_TRUE(HasLine(u"Set check button surface. no[1] check[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set disable button surface. no[1] disable[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set button fade time. no[1] time[450]")) << DumpLines();
    EXPECT_EQ(ObjectAs<CPushButton>(1, InterfaceId::PushButton)->GetFadeTime(), 450);
}

TEST_F(PushButtonPictureCommandsTest, FadeTimesBeyondThirtyTwoBitsSaturate) {
    // The button keeps a 32-bit time: a longer one is the longest it can
    // keep, not its low bits (2^31 ms would be no fade at all).
    const struct {
        // The time handed to the script command, in 64 bits, next to the one the button must
        // report afterwards.
        std::int64_t time;
        std::int32_t kept;
    } cases[] = {
        {std::int64_t{1} << 31, INT32_MAX},
        {(std::int64_t{1} << 32) + 5, INT32_MAX},
        {INT64_MAX, INT32_MAX},
        {INT32_MAX, INT32_MAX},
        {-(std::int64_t{1} << 32) + 7, INT32_MIN},
        {-1, -1},
    };
    std::string script;
    // Each row gets a button of its own in one common scene, numbered from 1, which is why the
    // check below looks up i + 1.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i)
        script +=
            On(i + 1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(i + 1, cases[i].time, ControlOp(OPBUTTON_SETFADETIME));
    StartLayers(script + "  OP_END\n");
    StepOrFail();
    // Cutting off the upper bits would give 5 for 2^32 + 5 and 7 for -2^32 + 7, both of which look
    // like valid times. Saturation gives INT32_MAX and INT32_MIN, while -1 and INT32_MAX fit and
    // stay as they are.
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(cases)); ++i)
        EXPECT_EQ(ObjectAs<CPushButton>(i + 1, InterfaceId::PushButton)->GetFadeTime(), cases[i].kept) << cases[i].time;
}

} // namespace
