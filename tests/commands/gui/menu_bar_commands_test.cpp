// The menu bar family: plates in the frame, menu and event buttons with
// their key codes, button commands through the bar, a menu button's push
// event, and the errors every sub-opcode can raise.

#include "gui/menu/menu_bar.h"
#include "scene/drawables/interface_id.h"
#include "tests/commands/gui/gui_test_support.h"

namespace {

using namespace guitest;

// Builds small scripts as strings, runs them through the harness and checks four things: the log
// lines, the answers caught by Probe, the state of the CMenuBar object, and pixels or events. Each
// helper call appends instructions, and a command finds its operands on the stack with the last
// pushed read first, so the order of the pieces in a string matters. On names the bar first and
// the item second, and for bar-wide settings the second number is the value itself. Errors stop a
// script, so those tests rebuild the harness between scripts.
class MenuBarCommandsTest : public GuiHarness {
protected:
    // Gives null when number n is not a menu bar, so tests that read several values assert on the
    // pointer first.
    CMenuBar* Bar(std::int32_t n) { return ObjectAs<CMenuBar>(n, InterfaceId::MenuBar); }
};

TEST_F(MenuBarCommandsTest, PlatesButtonsAndTheirKeys) {
    const std::string plate = SolidPicture("plate.png", 30, 20, 0xFF00FFFF);
    const std::string face = SolidPicture("face.png", 8, 8, 0xFFFF00FF);
    std::string source = ManagerLines(5) + SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR);
    // The plate is 30 by 20 at (4,4), so it covers x 4 to 33 and y 4 to 23. The pixel (30,20) read
    // at the end lies inside it, clear of the 8 by 8 button, and would fall outside if the
    // position were ignored.
    source += SetSr(8, plate) + PushInt(1) + PushPoint(4, 4) + On(8, 1, MenuOp(OPMENUBAR_ADDPLATE));
    // The log shows the operand order: plate 1 is pushed last, next 2 before it, the key first.
    // The key is cut to a signed byte: -257 has the low byte 0xFF, which reads back as -1.
    source += PushInt(-257) + PushInt(2) + PushInt(1) + On(8, 10, MenuOp(OPMENUBAR_ADDMENUBUTTON));
    // The same narrowing for an event button: 300 is 0x12C, its low byte is 0x2C, so the key
    // becomes 44.
    source += PushInt(300) + PushInt(1) + On(8, 11, MenuOp(OPMENUBAR_ADDEVENTBUTTON));
    source += PushStr(face) + PushStr(face) + PushStr(face) + On(8, 11, MenuOp(OPMENUBUTTON_SETSURFACE));
    // The raw pair 0xC7, 0x1F sets the check surface, as its log line shows. One SetSr serves both
    // this command and the disable surface after it.
    source += SetSr(8, face) + On(8, 11, ".byte 0xC7, 0x1F\n") + On(8, 11, MenuOp(OPMENUBUTTON_SETDISABLESURFACE));
    source += PushPoint(6, 6) + On(8, 11, MenuOp(OPMENUBUTTON_SETPOS));
    source += PushInt(1) + On(8, 1, MenuOp(OPMENUBAR_SETPLATEFIXED)) + On(8, 1, MenuOp(OPMENUBAR_SETHIDDENCHECK));
    source += On(8, 250, MenuOp(OPMENUBAR_SETFADETIME)) + On(8, 40, MenuOp(OPMENUBAR_SETDELAYTIME));
    // With bar 8 in place, the sub-opcode 0x23 is logged and the script goes on to Probe. Without
    // a bar the same byte is an error, as the error cases show.
    source += On(8, 0, MenuOp(0x23)) + Probe() + "  OP_END\n";
    StartLayers(source);
    StepOrFail(2);
    // One probe proves that the script got past every command before it, the unknown one included.
    ASSERT_EQ(g_probes.size(), 1u) << DumpLines();
    EXPECT_TRUE(HasLine(u"Add menu button to menu bar. no[8] item[10] plate[1] next[2] key[-1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Add event button to menu bar. no[8] item[11] plate[1] key[44]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set check menu button surface. no[8] item[11] check[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set disable menu button surface. no[8] item[11] disable[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OP_UNKNOWN")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x23 is not menu bar operand code.")) << DumpLines();
    CMenuBar* bar = Bar(8);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetPlates().size(), 1u);
    EXPECT_EQ(bar->GetButtonRecords().size(), 2u);
    EXPECT_EQ(bar->GetFadeTime(), 250u);
    EXPECT_EQ(bar->GetDelayTime(), 40u);
    EXPECT_EQ(bar->GetHiddenButtonKeyCheck(), 1u);
    auto* button = bar->GetButton(10);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->GetKeyCode(), -1);
    EXPECT_EQ(bar->GetButton(11)->GetKeyCode(), 44);
    EXPECT_EQ(bar->GetButton(11)->GetX(), 6);
    // Menu buttons are not registered.
    EXPECT_EQ(Object(10), nullptr);
    // The parent plate is shown.
    EXPECT_EQ(FramePixel(30, 20), 0x00FFFFu) << DumpLines();
}

TEST_F(MenuBarCommandsTest, AnEventButtonsPushRaisesItsItemNumber) {
    const std::string plate = SolidPicture("plate.png", 40, 30, 0xFF00FFFF);
    const std::string face = SolidPicture("face.png", 10, 10, 0xFFFF00FF);
    std::string setup = ManagerLines(5) + SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR);
    setup += SetSr(8, plate) + PushInt(1) + PushPoint(0, 0) + On(8, 1, MenuOp(OPMENUBAR_ADDPLATE));
    setup += PushInt(0) + PushInt(1) + On(8, 11, MenuOp(OPMENUBAR_ADDEVENTBUTTON));
    setup += PushStr(face) + PushStr(face) + PushStr(face) + On(8, 11, MenuOp(OPMENUBUTTON_SETSURFACE));
    // The button has a 10 by 10 face at (10,10) on a plate at (0,0), so the click at (14,14) lands
    // inside it.
    setup += PushPoint(10, 10) + On(8, 11, MenuOp(OPMENUBUTTON_SETPOS));
    setup += PushInt(1) + On(8, 11, MenuOp(OPMENUBUTTON_SETVISIBLE)) + PushInt(1) +
             On(8, 11, MenuOp(OPMENUBUTTON_SETACTIVE));
    // The flag is pushed after the text: the log reads them back as postmsg[true] and val[menu].
    setup += PushStr("menu") + PushInt(1) + On(8, 11, MenuOp(OPMENUBUTTON_SETPUSHACTION));
    StartLayers(WithEventProc(setup));
    // The script must have built the bar before the click is sent, and the event procedure gets
    // further frames after it.
    StepOrFail(2);
    Click(14, 14);
    StepOrFail(3);
    EXPECT_TRUE(HasLine(u"Set menu button push action. no[8] item[11] postmsg[true] val[menu]")) << DumpLines();
    // The parameter is the button's item number 11, not the bar's number 8, and the name is the
    // text given with the push action.
    EXPECT_TRUE(HasLine(u"EventProc: code[6424] name[menu] parameter[11]")) << DumpLines();
}

TEST_F(MenuBarCommandsTest, ErrorsForMissingBarsAndButtons) {
    struct Case {
        std::string source;
        std::uint32_t code;
    };
    // Three codes are told apart: 0x8F00033F when object 8 does not exist, 0x8F000340 when it is
    // no menu bar or has no such button, and 0x8F000333 when the plate's picture cannot be loaded.
    // The first case also shows that the bar is looked up before the sub-opcode is judged.
    const Case cases[] = {
        {On(8, 0, MenuOp(0x23)), 0x8F00033Fu},
        {On(8, 0, MenuOp(OPMENUBAR_CLEAR)), 0x8F00033Fu},
        {On(8, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(8, 0, MenuOp(0x23)), 0x8F000340u},
        {SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR) + PushPoint(1, 1) + On(8, -1, MenuOp(OPMENUBUTTON_SETPOS)),
         0x8F000340u},
        {SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR) + PushInt(0) + On(8, 3, MenuOp(OPMENUBUTTON_SETVISIBLE)),
         0x8F000340u},
        {SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR) + SetSr(8, "none.png") + PushInt(0) + PushPoint(0, 0) +
             On(8, 1, MenuOp(OPMENUBAR_ADDPLATE)),
         0x8F000333u},
    };
    for (const Case& c : cases) {
        StartLayers(c.source + "  OP_END\n");
        EXPECT_EQ(StepForError(), c.code) << c.source;
        // Each case ends in a script error, so the next one needs a fresh harness. The closing
        // SetUp also pairs with the TearDown that the test framework runs itself.
        TearDown();
        SetUp();
    }
}

} // namespace

namespace {

using namespace guitest;

class MenuBarItemCommandsTest : public GuiHarness {
protected:
    CMenuBar* Bar(std::int32_t n) { return ObjectAs<CMenuBar>(n, InterfaceId::MenuBar); }
};

TEST_F(MenuBarItemCommandsTest, DeletingItemsMasksAndClearing) {
    const std::string plate = SolidPicture("plate.png", 30, 20, 0xFF00FFFF);
    const std::string mask = MaskPicture("mask.png", 30, 20, 0xFF);
    std::string source = SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR);
    source += SetSr(8, plate) + PushInt(1) + PushPoint(0, 0) + On(8, 1, MenuOp(OPMENUBAR_ADDPLATE));
    source += SetSr(8, plate) + PushInt(0) + PushPoint(0, 20) + On(8, 2, MenuOp(OPMENUBAR_ADDPLATE));
    // Both buttons sit on plate 1, so deleting plate 2 below takes no button with it and the final
    // count of one comes from deleting button 12.
    source += PushInt(0) + PushInt(1) + On(8, 11, MenuOp(OPMENUBAR_ADDEVENTBUTTON));
    source += PushInt(0) + PushInt(1) + On(8, 12, MenuOp(OPMENUBAR_ADDEVENTBUTTON));
    source += SetSr(8, mask) + On(8, 1, MenuOp(OPMENUBAR_SETPLATEMASK)) + Probe();
    // The raw pair 0xC7, 0x21 sets the push area mask of button 11; the log line checked below
    // identifies it.
    source += SetSr(8, mask) + On(8, 11, ".byte 0xC7, 0x21\n");
    source += On(8, 2, MenuOp(OPMENUBAR_DELETEPLATE)) + On(8, 12, MenuOp(OPMENUBAR_DELETEBUTTON)) + Probe();
    StartLayers(source + "  OP_END\n");
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    CMenuBar* bar = Bar(8);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetPlates().size(), 1u);
    EXPECT_EQ(bar->GetButtonRecords().size(), 1u);
    EXPECT_NE(bar->GetButton(11), nullptr);
    EXPECT_EQ(bar->GetButton(12), nullptr);
    EXPECT_TRUE(HasLine(u"Set menu button push area mask. no[8] item[11] mask[")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Delete menu plate. no[8] item[2]")) << DumpLines();
    TearDown();
    SetUp();
    // The picture is written again because the harness was rebuilt and its folder is new.
    const std::string again = SolidPicture("plate.png", 30, 20, 0xFF00FFFF);
    StartLayers(SetIr(8, 8) + GuiOp(OPGUIOBJECT_CREATEMENUBAR) + SetSr(8, again) + PushInt(1) + PushPoint(0, 0) +
                On(8, 1, MenuOp(OPMENUBAR_ADDPLATE)) + PushInt(0) + PushInt(1) +
                On(8, 11, MenuOp(OPMENUBAR_ADDEVENTBUTTON)) + On(8, 0, MenuOp(OPMENUBAR_CLEAR)) + "  OP_END\n");
    StepOrFail();
    // Clearing empties the plates and the buttons, but the bar stays registered: Bar(8) must still
    // find it here.
    EXPECT_TRUE(Bar(8)->GetPlates().empty());
    EXPECT_TRUE(Bar(8)->GetButtonRecords().empty());
    EXPECT_TRUE(HasLine(u"Clear menu bar. no[8]")) << DumpLines();
}

} // namespace
