// The GUI object family: creation with key codes and taken numbers, the
// managers and GUI layers objects go into, deletion, object state, help
// items and the focus.

#include "commands/events/event_callbacks.h"
#include "gui/button/button.h"
#include "gui/focus/focus_manager.h"
#include "gui/manager/gui_object_manager.h"
#include "gui/manager/help_item_presenter.h"
#include "scene/drawables/interface_id.h"
#include "tests/commands/gui/gui_test_support.h"

namespace {

using namespace guitest;

// Runs short scripts built from command strings and checks what they leave behind. A test joins
// the strings, puts Probe() after the steps of interest, hands the result to StartLayers and steps
// the process. Results are then read from ir1 in g_probes, from the objects in the process's
// registry and from the trace lines. Commands find the number they act on in ir8, often a value in
// ir7, and further arguments among the pushes, so the order inside a string matters. Tests that
// run several scripts call TearDown and SetUp between them to start again with a fresh harness.
class GuiObjectCommandsTest : public GuiHarness {};

TEST_F(GuiObjectCommandsTest, KeyCodesAreReducedToOneByteWithTheirSign) {
    // number goes to ir8 and key to ir7; reduced is the key code the button must hold afterwards.
    struct Case {
        std::int32_t number;
        std::int64_t key;
        std::int32_t reduced;
    };
    // These keys end as the remainder of a division by 256 that keeps the sign: 300 leaves 44,
    // -300 leaves -44 and not the 212 an unsigned byte would give, 256 leaves 0, and 65 stays as
    // it is.
    const Case cases[] = {{1, 300, 44}, {2, -300, -44}, {3, 256, 0}, {4, 65, 65}};
    std::string source;
    for (const Case& c : cases)
        source += On(c.number, c.key, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + Probe();
    source += On(5, 300, GuiOp(OPGUIOBJECT_CREATETEXTBUTTON)) + Probe();
    // The slider takes its two keys from the pushes, not from ir7. The last one pushed is the left
    // key, so 0 and then 37 is traced as left[37] right[0].
    source += PushInt(0) + PushInt(37) + On(6, 0, GuiOp(OPGUIOBJECT_CREATESLIDER)) + Probe() + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    // Four buttons, one text button and one slider make six probes. A script that stopped early
    // fails here and prints its trace.
    ASSERT_EQ(g_probes.size(), 6u) << DumpLines();
    for (const RegisterProbe& probe : g_probes)
        EXPECT_EQ(probe.ir1, 1);
    for (const Case& c : cases) {
        auto* button = ObjectAs<CButton>(c.number, InterfaceId::Button);
        ASSERT_NE(button, nullptr) << c.number;
        EXPECT_EQ(button->GetKeyCode(), c.reduced) << c.number;
        // Adding the number to u'0' yields one digit, so case numbers have to stay between 0 and
        // 9. The text ends before the key value; the keys of cases 2 and 3 are compared below.
        EXPECT_TRUE(HasLine(u"Create button object. no[" + std::u16string(1, u'0' + c.number) + u"] key["))
            << DumpLines();
    }
    EXPECT_TRUE(HasLine(u"Create button object. no[2] key[-44]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Create button object. no[3] key[0]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Create text button object. no[5] key[44]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Create slider object. no[6] left[37] right[0]")) << DumpLines();
    // ObjectAs<void> tests whether the object answers to the interface, without needing the
    // slider's class.
    EXPECT_NE(ObjectAs<void>(6, InterfaceId::Slider), nullptr);
}

TEST_F(GuiObjectCommandsTest, ATakenNumberKeepsTheFirstObject) {
    // Both commands use number 1, with different kinds of object, so the role found afterwards
    // tells which of the two kept the number.
    const std::string source = On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + Probe() +
                               On(1, 0, GuiOp(OPGUIOBJECT_CREATEMENUBAR)) + Probe() + "  OP_END\n";
    // At trace level 0 the second creation reports 0 in ir1 and the script runs on to its second
    // probe. Level 3 turns the same case into an error, as the next test shows.
    StartLayers(source, 0);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 2u);
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 0);
    EXPECT_NE(ObjectAs<void>(1, InterfaceId::PushButton), nullptr);
    EXPECT_EQ(ObjectAs<void>(1, InterfaceId::MenuBar), nullptr);
}

TEST_F(GuiObjectCommandsTest, ATakenNumberIsAnErrorFromTraceLevelThree) {
    const std::string source =
        On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(1, 0, GuiOp(OPGUIOBJECT_CREATELINEEDITOR)) + "  OP_END\n";
    StartLayers(source, 3);
    // The script ends at the second creation. The button made before it stays registered under
    // number 1, so the failure does not undo earlier commands.
    EXPECT_EQ(StepForError(), 0x8F00033Bu);
    EXPECT_NE(ObjectAs<void>(1, InterfaceId::PushButton), nullptr);
}

TEST_F(GuiObjectCommandsTest, ATakenLayerNumberMakesNoManager) {
    const std::string red = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    // The picture layer takes number 3 first, and the manager is then asked for under the same
    // number.
    const std::string source = SetIr(8, 3) + SetSr(8, red) + PushPoint(0, 0) + Command(kFamilyLayer, 0x10) +
                               SetIr(8, 3) + GuiOp(OPGUIOBJECT_CREATEMANAGER) + Probe() + "  OP_END\n";
    StartLayers(source, 0);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 1u);
    EXPECT_EQ(g_probes[0].ir1, 0);
    void* role = nullptr;
    ASSERT_NE(Layer(3), nullptr);
    // The layer is still there but does not answer as a GUI layer, which shows that the manager
    // did not replace the picture.
    EXPECT_TRUE(FAILED(Layer(3)->QueryInterface(InterfaceId::GuiLayer, &role)));
    // gtest calls this pair once around the test body, so a second script needs its own call, in
    // this order. The harness opened by the last SetUp is closed by gtest's final TearDown.
    TearDown();
    SetUp();
    const std::string again = SolidPicture("red.png", 8, 8, 0xFFFF0000);
    StartLayers(SetIr(8, 3) + SetSr(8, again) + PushPoint(0, 0) + Command(kFamilyLayer, 0x10) + SetIr(8, 3) +
                    GuiOp(OPGUIOBJECT_CREATEMANAGER) + "  OP_END\n",
                3);
    // A taken layer number has its own code, one below the 0x8F00033B of a taken object number.
    EXPECT_EQ(StepForError(), 0x8F00033Au);
}

TEST_F(GuiObjectCommandsTest, ObjectsGoIntoTheCurrentManagerElseOntoGuiLayersOfTheirOwn) {
    // The place of each creation decides its owner: button 10 comes before ManagerLines makes a
    // manager current, while 11 and 12 come after it. Moving ManagerLines to the front would put
    // all three into the manager and leave the partial delete-all something to delete.
    std::string source = On(10, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + SetIr(7, 0) + GuiOp(OPGUIOBJECT_DELETEALL) +
                         Probe() + ManagerLines(5) + Probe() + On(11, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) +
                         On(12, 0, GuiOp(OPGUIOBJECT_CREATEMENUBAR)) + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
    // No current manager: a partial delete-all has nothing to delete.
    EXPECT_EQ(g_probes[0].ir1, 0);
    // Button 10 outlives the partial delete-all, since it belongs to no manager.
    EXPECT_NE(Object(10), nullptr);
    EXPECT_FALSE(HasManager(10));
    EXPECT_TRUE(HasManager(11));
    EXPECT_TRUE(HasManager(12));
    ASSERT_NE(Layer(5), nullptr);
    void* role = nullptr;
    // Layer 5 answers to the same interface that the picture layer in the test above refuses.
    EXPECT_FALSE(FAILED(Layer(5)->QueryInterface(InterfaceId::GuiLayer, &role)));
    EXPECT_TRUE(HasLine(u"Create gui object manager. no[5]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Delete all gui object. full[false]")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, DeleteAndDeleteAllFullAndPartial) {
    // ir7 chooses the kind of delete-all: 0 is partial and 1 is full. Button 10 is made before the
    // manager and so lies outside it, while 11 and 12 lie inside, which is what lets the probes
    // tell the two kinds apart.
    std::string source =
        On(10, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + ManagerLines(5) + On(11, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) +
        On(12, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + SetIr(8, 12) + GuiOp(OPGUIOBJECT_DELETE) + Probe() + SetIr(8, 12) +
        GuiOp(OPGUIOBJECT_DELETE) + Probe() + SetIr(8, 12) + GuiOp(OPGUIOBJECT_ISEXISTS) + Probe() + SetIr(7, 0) +
        GuiOp(OPGUIOBJECT_DELETEALL) + Probe() + SetIr(8, 10) + GuiOp(OPGUIOBJECT_ISEXISTS) + Probe() + SetIr(8, 11) +
        GuiOp(OPGUIOBJECT_ISEXISTS) + Probe() + SetIr(7, 1) + GuiOp(OPGUIOBJECT_DELETEALL) + Probe() + SetIr(8, 10) +
        GuiOp(OPGUIOBJECT_ISEXISTS) + Probe() + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 8u) << DumpLines();
    // In script order: deleting 12 gives 1, deleting it again gives 0, and 12 no longer exists.
    // The partial delete-all gives 1, after which 10 still exists and 11 does not. The full one
    // gives 1 and takes 10 as well.
    const std::int64_t expected[] = {1, 0, 0, 1, 1, 0, 1, 0};
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(g_probes[i].ir1, expected[i]) << i;
    EXPECT_TRUE(HasLine(u"Is exist gui object [12] ? [false]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Delete all gui object. full[true]")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, FlagsPositionAlphaAndExcludeRectangle) {
    std::string source = On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON));
    // On() puts 1 into ir8 and 0 into ir7, so the flag is switched off. The query that follows
    // sets no register itself and relies on ir8 still holding 1.
    source += On(1, 0, GuiOp(OPGUIOBJECT_SETACTIVE)) + GuiOp(OPGUIOBJECT_ISACTIVE) + Probe();
    source += On(1, 0, GuiOp(OPGUIOBJECT_SETVISIBLE)) + GuiOp(OPGUIOBJECT_ISVISIBLE) + Probe();
    // The position commands also depend on the 1 left in ir8 by the lines above. Placing a command
    // that changes ir8 before them would aim them at another object.
    source += PushPoint(-5, 7) + GuiOp(OPGUIOBJECT_SETPOS) + GuiOp(OPGUIOBJECT_GETPOS) + Probe();
    // 300 is above the range and reads back as 255; the 40 in the next line is inside it and reads
    // back unchanged.
    source += On(1, 300, GuiOp(OPGUIOBJECT_SETALPHA)) + GuiOp(OPGUIOBJECT_GETALPHA) + Probe();
    source += On(1, 40, GuiOp(OPGUIOBJECT_SETALPHA)) + GuiOp(OPGUIOBJECT_GETALPHA) + Probe();
    source += PushRect(1, 2, 3, 4) + GuiOp(OPGUIOBJECT_SETEXCLUDE) + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 5u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 0);
    EXPECT_EQ(g_probes[1].ir1, 0);
    // Both coordinates come back in one register. The negative x checks that its sign does not
    // spill into y when the two are packed.
    EXPECT_EQ(g_probes[2].ir1, Pack(-5, 7));
    EXPECT_EQ(g_probes[3].ir1, 255);
    EXPECT_EQ(g_probes[4].ir1, 40);
    const RECT& exclude = Object(1)->GetExcludeRect();
    EXPECT_EQ(exclude.left, 1);
    EXPECT_EQ(exclude.bottom, 4);
    EXPECT_TRUE(HasLine(u"Set gui object [1] postion. pos(-5,7)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get gui object [1] position. pos(-5,7)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set gui object [1] exclude rect. rect[(1,2)-(3,4)]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is active gui object [1] ? [false]")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, AMissingObjectIsAnError) {
    // The list mixes object commands with focus commands, because both look up the object and must
    // fail with the same code. Number 9 is not created in any of these scripts.
    for (const std::uint8_t sub : {OPGUIOBJECT_ISACTIVE, OPGUIOBJECT_SETPOS, OPGUIOBJECT_GETALPHA, OPGUIFOCUS_SETFOCUS,
                                   OPGUIFOCUS_ADDGROUPITEM}) {
        // The pushed point serves OPGUIOBJECT_SETPOS; the script text is shared by the whole list.
        // An error ends the script, so the loop opens a new harness for the next command.
        StartLayers(PushPoint(0, 0) + On(9, 0, GuiOp(sub)) + "  OP_END\n");
        EXPECT_EQ(StepForError(), 0x8F00033Fu) << int(sub);
        TearDown();
        SetUp();
    }
}

TEST_F(GuiObjectCommandsTest, HelpItemsNeedAManagerAndAPicture) {
    const std::string help = SolidPicture("help.png", 6, 6, 0xFF00FF00);
    // The relative flag is pushed before the point, and ir8 names the object the help belongs to.
    // The trace below reads these back as rel[true], pos(3,4) and object 2.
    const std::string add =
        SetSr(8, help) + PushInt(1) + PushPoint(3, 4) + SetIr(8, 2) + GuiOp(OPGUIOBJECT_ADDHELPITEM);
    // With a manager, and its time.
    StartLayers(ManagerLines(5) + On(2, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + add + SetIr(8, 1500) +
                ".byte 0xB9, 0x26\n" + SetIr(8, 2) + GuiOp(OPGUIOBJECT_DELETEHELPITEM) + "  OP_END\n");
    StepOrFail();
    // The match starts at the file name, so the folder of the picture does not matter.
    EXPECT_TRUE(HasLine(u"help.png] pos(3,4) rel[true]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set help item time. time[1500]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Delete help item for gui object [2].")) << DumpLines();
    void* manager = nullptr;
    ASSERT_FALSE(FAILED(Layer(5)->QueryInterface(InterfaceId::GuiLayer, &manager)));
    TearDown();
    SetUp();

    // On its own GUI layer: no manager.
    StartLayers(On(2, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + add + "  OP_END\n");
    // Object 2 exists here, so the code differs from the 0x8F00033F of a missing object: what is
    // lacking is a manager to take the help item.
    EXPECT_EQ(StepForError(), 0x8F000342u);
    TearDown();
    SetUp();

    // A picture that does not load: nothing below trace level 3, the error from 3.
    const std::string missing = SetSr(8, (m_dir / "none.png").string()) + PushInt(0) + PushPoint(0, 0) + SetIr(8, 2) +
                                GuiOp(OPGUIOBJECT_ADDHELPITEM);
    StartLayers(ManagerLines(5) + On(2, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + missing + Probe() + "  OP_END\n", 0);
    StepOrFail();
    // The one probe stands after the failed command and proves that the script went past it.
    EXPECT_EQ(g_probes.size(), 1u);
    TearDown();
    SetUp();
    StartLayers(ManagerLines(5) + On(2, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + missing + "  OP_END\n", 3);
    EXPECT_EQ(StepForError(), 0x8F000333u);
}

TEST_F(GuiObjectCommandsTest, HelpTimeWithoutAManagerOnlyTraces) {
    // The command is given as raw bytes with the time in ir8. No manager has been made current,
    // yet the time is traced and the probe behind it is reached.
    StartLayers(SetIr(8, 700) + ".byte 0xB9, 0x26\n" + Probe() + "  OP_END\n");
    StepOrFail();
    EXPECT_EQ(g_probes.size(), 1u);
    EXPECT_TRUE(HasLine(u"Set help item time. time[700]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OP_UNKNOWN")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, FocusGroupsRectanglesAndMoves) {
    // The first probe reads the focus before any object exists and gets -1; the second reads back
    // the 2 just set. Both buttons join group 7 before the group's rectangle and neighbours are
    // set.
    std::string source = GuiOp(OPGUIFOCUS_GETFOCUS) + Probe() + ManagerLines(5) +
                         On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(2, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) +
                         On(1, 7, GuiOp(OPGUIFOCUS_ADDGROUPITEM)) + On(2, 7, GuiOp(OPGUIFOCUS_ADDGROUPITEM)) +
                         SetIr(8, 2) + GuiOp(OPGUIFOCUS_SETFOCUS) + GuiOp(OPGUIFOCUS_GETFOCUS) + Probe() + SetIr(8, 7) +
                         PushRect(0, 0, 0, 0) + GuiOp(OPGUIFOCUS_SETGROUPRECT) + Probe() + SetIr(8, 8) +
                         GuiOp(OPGUIFOCUS_RESETGROUPRECT) + PushRect(37, 39, 38, 40) + GuiOp(OPGUIFOCUS_SETMOVEKEY) +
                         SetIr(8, 1) + PushRect(-1, 2, -1, -1) + GuiOp(OPGUIFOCUS_SETMOVEITEM) + SetIr(8, 7) +
                         PushInt(9) + PushInt(8) + GuiOp(OPGUIFOCUS_SETMOVEGROUP) + SetIr(8, 2) +
                         GuiOp(OPGUIFOCUS_DELETEGROUPITEM) + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    ASSERT_EQ(g_probes.size(), 3u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, -1);
    EXPECT_EQ(g_probes[1].ir1, 2);
    CFocusManager* focus = Scene().GetFocusManager();
    const CFocusManager::GroupRecord* group = focus->FindGroupRecord(7);
    ASSERT_NE(group, nullptr);
    // (0,0)-(0,0) is passed as no rectangle; the reset as an emptied one.
    EXPECT_TRUE(group->anyPosition);
    // The last value pushed is the previous group: 9 and then 8 gives previous 8 and next 9.
    EXPECT_EQ(group->previous, 8);
    EXPECT_EQ(group->next, 9);
    // No item was added to group 8, so a record for it may or may not exist after the reset. Both
    // outcomes pass, and the flag is checked just when there is a record.
    const CFocusManager::GroupRecord* reset = focus->FindGroupRecord(8);
    if (reset != nullptr) {
        EXPECT_FALSE(reset->anyPosition);
    }
    // PushRect serves here as a way to push four numbers. They are read as left, right, up, down
    // and not in the order of a rectangle, so 37, 39, 38, 40 makes 39 the right key.
    EXPECT_TRUE(HasLine(u"Set focus move key. left[37] right[39] up[38] down[40]")) << DumpLines();
    // By the same order, item 1 gets item 2 as its right neighbour and -1 in the other three
    // directions.
    EXPECT_TRUE(HasLine(u"Set focus move item. no[1] left[-1] right[2] up[-1] down[-1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set focus move group. group[7] prev[8] next[9]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Delete focus from group. no[2]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set focus rectangle. group[7] rect[(0,0)-(0,0)]")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, AGroupActionRaisesItsEventQueuedOrToTheThread) {
    // The value goes to OPGUIFOCUS_SETGROUPACTION in ir7: 1 asks for a queued event, 0 for one
    // sent to the thread.
    for (const int queued : {1, 0}) {
        const std::string face = SolidPicture("face.png", 10, 10, 0xFF0000FF);
        const std::string faces = PushStr(face) + PushStr(face) + PushStr(face);
        std::string setup = ManagerLines(5) + On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + faces +
                            ControlOp(OPBUTTON_SETSURFACE) + On(1, 7, GuiOp(OPGUIFOCUS_ADDGROUPITEM)) + PushStr("go") +
                            On(7, queued, GuiOp(OPGUIFOCUS_SETGROUPACTION)) + SetIr(8, 1) + GuiOp(OPGUIFOCUS_SETFOCUS);
        StartLayers(WithEventProc(setup));
        StepOrFail();
        // The focus manager fires the group's action as one of its items gains the focus.
        const CFocusManager::GroupRecord* group = Scene().GetFocusManager()->FindGroupRecord(7);
        ASSERT_NE(group, nullptr);
        ASSERT_TRUE(group->action);
        // A smart pointer of its own holds the action while it is invoked, independent of the
        // group record.
        const smart_ptr<IEffectCallback> action = group->action;
        // Unqueued, it goes to the thread that bound it.
        EXPECT_EQ(dynamic_cast<CThreadEventCallback*>(action.GetPointer()) != nullptr, queued == 0);
        // Invoking the action directly tests the event without depending on when the focus manager
        // would fire it. The two steps after it give the script time to handle the event.
        action->Invoke();
        StepOrFail(2);
        if (queued != 0) {
            // The event carries the pushed name and, as its parameter, the group number 7 rather
            // than the number of the focused item.
            EXPECT_TRUE(HasLine(u"EventProc: code[6170] name[go] parameter[7]")) << DumpLines();
        }
        EXPECT_TRUE(HasLine(queued ? u"postmsg[true] val[go]" : u"postmsg[false] val[go]")) << DumpLines();
        TearDown();
        SetUp();
    }
    // Reset: the focus raises nothing.
    const std::string face = SolidPicture("face.png", 10, 10, 0xFF0000FF);
    // The action is set and then reset before the focus reaches item 1, so there is nothing left
    // to fire at that moment.
    StartLayers(WithEventProc(ManagerLines(5) + On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + PushStr(face) +
                              PushStr(face) + PushStr(face) + ControlOp(OPBUTTON_SETSURFACE) +
                              On(1, 7, GuiOp(OPGUIFOCUS_ADDGROUPITEM)) + PushStr("go") +
                              On(7, 1, GuiOp(OPGUIFOCUS_SETGROUPACTION)) + SetIr(8, 7) +
                              GuiOp(OPGUIFOCUS_RESETGROUPACTION) + SetIr(8, 1) + GuiOp(OPGUIFOCUS_SETFOCUS)));
    StepOrFail(3);
    const CFocusManager::GroupRecord* group = Scene().GetFocusManager()->FindGroupRecord(7);
    // The reset empties the action but keeps the group's record, so the lookup must still succeed.
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->action);
    EXPECT_TRUE(HasLine(u"Reset group focus action. group[7]")) << DumpLines();
}

TEST_F(GuiObjectCommandsTest, UnknownSubOpcodesTraceAndGoOn) {
    // Neither code belongs to the family. Each leaves one trace line, hence the count of 2, and
    // the probe behind them is still reached.
    StartLayers(GuiOp(0x33) + GuiOp(0x0F) + Probe() + "  OP_END\n");
    StepOrFail();
    EXPECT_EQ(g_probes.size(), 1u);
    EXPECT_EQ(CountLines(u"is not gui object operand code."), 2) << DumpLines();
}

} // namespace

namespace {

using namespace guitest;

class GuiTextWindowCommandsTest : public GuiHarness {};

TEST_F(GuiTextWindowCommandsTest, ANewTextWindowAndTheScenesOwn) {
    // Number 20 gets a newly made text window, while 21 registers the one the scene already owns.
    // The repeat of 21 is there to fail.
    StartLayers(SetIr(8, 20) + GuiOp(OPGUIOBJECT_CREATETEXTWINDOW) + Probe() + SetIr(8, 21) +
                GuiOp(OPGUIOBJECT_SETTEXTWINDOW) + Probe() + SetIr(8, 21) + GuiOp(OPGUIOBJECT_SETTEXTWINDOW) + Probe() +
                "  OP_END\n");
    // A second share under a taken number is an error at this trace level.
    EXPECT_EQ(StepForError(), 0x8F00033Bu);
    // The third probe stands behind the failing command and is not reached.
    ASSERT_EQ(g_probes.size(), 2u) << DumpLines();
    EXPECT_EQ(g_probes[0].ir1, 1);
    EXPECT_EQ(g_probes[1].ir1, 1);
    auto* made = ObjectAs<void>(20, InterfaceId::TextWindow);
    ASSERT_NE(made, nullptr);
    EXPECT_NE(Object(20), Object(21));
    // Casting to void* compares plain addresses with no adjustment between base classes. The check
    // therefore needs the CGuiObject part to lie at the very address that GetTextWindow returns.
    EXPECT_EQ(static_cast<void*>(Object(21)), static_cast<void*>(Scene().GetTextWindow()));
    EXPECT_TRUE(HasLine(u"Create text window object. no[20]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set text window object. no[21]")) << DumpLines();
}

} // namespace
