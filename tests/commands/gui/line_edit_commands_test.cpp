// The line editor family: text and caret commands with their clamps, the
// font commands, the event mask of the editor's listener with injected
// input, and the errors.

#include "gui/editor/line_editor.h"
#include "gui/text/text_image.h"
#include "input/area/input_area_manager.h"
#include "scene/drawables/interface_id.h"
#include "state/scene/line_edit_forwarder.h"
#include "tests/commands/gui/gui_test_support.h"

namespace {

using namespace guitest;

// Drives a line editor both from scripts and by input injected into its text sink. Scripts create
// editor 6 and send it commands, whose results are read from probes, trace lines and the editor
// object itself. For events, the test calls the sink directly and looks for the lines that the
// script's event handler logs. The fixture also fills the hub's input-area slot before the scene
// is made, which creating an editor depends on; one script leaves the slot empty to check the
// resulting error.
class LineEditCommandsTest : public GuiHarness {
protected:
    // The game's hub holds an input-area manager; the harness's does not.
    void BeforeScene() override {
        // A manager that is already in the hub is kept. The flag is read when this hook runs, so a
        // test has to clear it before StartLayers.
        if (m_hub->m_inputAreaManager.IsEmpty() && m_withInputAreas)
            m_hub->m_inputAreaManager.Reset(new CInputAreaManager(nullptr, m_context->m_mouse.GetPointer()));
    }
    // gtest builds a new fixture for each test, so a test that clears this does not affect the
    // others.
    bool m_withInputAreas = true;
    CLineEditor* Editor(std::int32_t n) { return ObjectAs<CLineEditor>(n, InterfaceId::LineEditor); }
};

TEST_F(LineEditCommandsTest, TextAndCaretCommandsWithTheirClamps) {
    // Aims a command at editor 6 with its argument in ir7; commands that need no argument get 0.
    const auto e = [](std::uint8_t sub, std::int64_t v = 0) { return On(6, v, EditOp(sub)); };
    std::string source = ManagerLines(5) + SetIr(8, 6) + GuiOp(OPGUIOBJECT_CREATELINEEDITOR) + Probe();
    source += e(OPLINEEDIT_GETTEXT) + e(OPLINEEDIT_ISEMPTYTEXT) + Probe();
    source += SetSr(8, "hello") + e(OPLINEEDIT_SETTEXT) + e(OPLINEEDIT_GETTEXT);
    // Positions outside the text are pulled to its ends: with "hello", -3 becomes 0 and 99 becomes
    // 5. Moving by -2 from there gives 3.
    source += e(OPLINEEDIT_SETCARETPOS, -3) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    source += e(OPLINEEDIT_SETCARETPOS, 99) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    source += e(OPLINEEDIT_MOVECARET, -2) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    // Jumping with 1 goes to the start of the text, and the later jump with 0 goes to its end.
    source += e(OPLINEEDIT_JUMPCARET, 1) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    source += SetSr(8, "ab") + e(OPLINEEDIT_INSERTTEXT) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    // Inserting "ab" at the start gave "abhello" with the caret at 2. The two erasures take one
    // character on each side of the caret, b and h, and leave "aello".
    source += e(OPLINEEDIT_ERASETEXT, 1) + e(OPLINEEDIT_ERASETEXT, -1) + e(OPLINEEDIT_GETTEXT);
    source += e(OPLINEEDIT_JUMPCARET, 0) + e(OPLINEEDIT_GETCARETPOS) + Probe();
    source += e(OPLINEEDIT_ISEMPTYTEXT) + Probe() + e(OPLINEEDIT_CLEARTEXT) + e(OPLINEEDIT_ISEMPTYTEXT) + Probe();
    source += e(OPLINEEDIT_SETEDITLENGTH, -1) + e(OPLINEEDIT_SETCARETCOLOR, 0xFF00FF00);
    // The negative weight is ignored, so the 700 set just before it is still there at the end.
    source += e(OPLINEEDIT_SETCOLOR, 0xFF123456) + e(OPLINEEDIT_SETWEIGHT, 700) + e(OPLINEEDIT_SETWEIGHT, -5);
    source += e(OPLINEEDIT_SETTEXTSIZE, 20) + SetSr(8, "Face") + e(OPLINEEDIT_SETFONTNAME);
    source += PushPoint(3, 4) + e(OPLINEEDIT_SETEDITPOS) + PushRect(2, 3, 50, 20) + e(OPLINEEDIT_SETEDITRECT);
    source += e(OPLINEEDIT_GETEVENTMASK) + Probe() + e(OPLINEEDIT_SETEVENTMASK, 6) + e(OPLINEEDIT_GETEVENTMASK) +
              Probe() + e(0x25) + Probe() + "  OP_END\n";
    StartLayers(source);
    StepOrFail();
    // The thirteenth probe follows the unknown code 0x25 and shows that the script goes on. Its
    // ir1 is not compared, which is why the loop stops at twelve.
    ASSERT_EQ(g_probes.size(), 13u) << DumpLines();
    const std::int64_t expected[] = {1, 1, 0, 5, 3, 0, 2, 5, 0, 1, 0, 6};
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(g_probes[i].ir1, expected[i]) << i;
    EXPECT_TRUE(HasLine(u"Get text. no[6] text[]")) << DumpLines();
    // The trace shows the value as passed in, before it is clamped.
    EXPECT_TRUE(HasLine(u"Set caret position. no[6] caret[-3]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get text. no[6] text[aello]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set edit max length. no[6] length[-1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set caret color. no[6] color[0xff00ff00]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set event mask. no[6] mask[0x0006]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set edit rectangle. no[6] rect[(2,3)-(50,20)]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x25 is not line editor operand code.")) << DumpLines();
    CLineEditor* editor = Editor(6);
    ASSERT_NE(editor, nullptr);
    CTextImage* text = editor->GetTextImage();
    EXPECT_EQ(text->GetTextColor(), 0xFF123456u);
    EXPECT_EQ(text->GetWeight(), 700);
    std::int32_t size = 0;
    std::int32_t kana = 0;
    text->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(kana, 0);
}

TEST_F(LineEditCommandsTest, TheEventMaskChoosesWhatInputRaises) {
    // The script starts with mask 2, sleeps, and then sets mask 7, so the same kinds of input can
    // be tried under both masks in one run.
    const std::string setup = ManagerLines(5) + SetIr(8, 6) + GuiOp(OPGUIOBJECT_CREATELINEEDITOR) +
                              On(6, 2, EditOp(OPLINEEDIT_SETEVENTMASK)) + SetIr(8, 300) + "  OPTHREAD_SLEEP\n" +
                              On(6, 7, EditOp(OPLINEEDIT_SETEVENTMASK));
    // The handler is registered first: the set-up then sleeps before 0x7.
    const std::string main = std::string("  OP_PUSH_INT 0\n  OP_MOV_SRCVAR sr8, \"EventProc\"\n") +
                             "  OP_MOV_SRCVAR ir8, 0xEE\n  OPTHREAD_REGISTEVENTHANDLER\n" + setup +
                             "sleep_on:\n  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE sleep_on\n" +
                             commandtest::kEventProcHandler;
    StartLayers(main);
    StepOrFail();
    CLineEditor* editor = Editor(6);
    ASSERT_NE(editor, nullptr);
    auto* forwarder = dynamic_cast<CLineEditEventForwarder*>(editor->GetListener());
    ASSERT_NE(forwarder, nullptr);
    const std::uint64_t parameter = forwarder->GetParameter();
    // The low half of the parameter is the object number. The high half must not be zero, so
    // comparing the whole value with 6 would fail.
    EXPECT_EQ(parameter & 0xFFFFFFFFu, 6u);
    EXPECT_NE(parameter >> 32, 0u);
    // The handler's line shows the low 32 bits.
    const std::u16string tail = u"parameter[6]";
    ITextInputSink& sink = *editor->GetModel().GetSink();
    sink.OnString(u"abc");
    StepOrFail(2);
    EXPECT_TRUE(HasLine(u"EventProc: code[6928] name[abc] " + tail)) << DumpLines();
    // Under mask 2 this shortens the text to "ab" without an event, and activating the sink raises
    // none either.
    sink.OnBackspace();
    sink.SetActive(true);
    StepOrFail(2);
    EXPECT_FALSE(HasLine(u"name[ab]")) << DumpLines();
    EXPECT_FALSE(HasLine(u"code[6938]")) << DumpLines();
    // The script sets 0x7 after its sleep.
    StepOrFail(25);
    // The steps above must outlast the script's sleep. This assert makes sure that the new mask is
    // in force before more input is sent.
    ASSERT_TRUE(HasLine(u"mask[0x0007]")) << DumpLines();
    sink.OnBackspace();
    StepOrFail(2);
    // The name is "a" and not "ab", which proves that the earlier backspace did change the text
    // although it raised nothing.
    EXPECT_TRUE(HasLine(u"EventProc: code[6928] name[a] " + tail)) << DumpLines();
    // The sink has been active since the earlier call, so it is switched off first to make both
    // changes real ones.
    sink.SetActive(false);
    sink.SetActive(true);
    StepOrFail(2);
    EXPECT_TRUE(HasLine(u"EventProc: code[6939] name[] " + tail)) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[6938] name[] " + tail)) << DumpLines();
}

TEST_F(LineEditCommandsTest, ErrorsForMissingObjectsAndOtherRoles) {
    StartLayers(On(6, 0, EditOp(0x25)) + "  OP_END\n");
    // The missing object is reported although 0x25 is also an unknown code, so the object is
    // looked up before the code is judged.
    EXPECT_EQ(StepForError(), 0x8F00033Fu);
    TearDown();
    SetUp();
    StartLayers(On(1, 0, GuiOp(OPGUIOBJECT_CREATEBUTTON)) + On(1, 0, EditOp(OPLINEEDIT_GETTEXT)) + "  OP_END\n");
    // Object 1 exists but is a button, which gives a different code from a missing object.
    EXPECT_EQ(StepForError(), 0x8F000340u);
    TearDown();
    SetUp();
    // Without a text-input device the hub's slot raises its ownership error,
    // as a runtime error that keeps its code.
    m_withInputAreas = false;
    StartLayers(SetIr(8, 6) + GuiOp(OPGUIOBJECT_CREATELINEEDITOR) + "  OP_END\n");
    try {
        Step();
        // Reached just when Step() does not throw, so a silent success counts as a failure.
        ADD_FAILURE() << "a line editor without a text-input device";
    } catch (const script_runtime_exception& e) {
        EXPECT_EQ(e.GetCode(), 1u);
    }
    // The failed creation must leave nothing registered under its number.
    EXPECT_EQ(Object(6), nullptr);
}

} // namespace
