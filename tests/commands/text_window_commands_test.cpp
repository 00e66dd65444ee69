// The numbered text window commands run from scripts on windows registered
// as GUI objects: the missing and the wrong object, sizes, pitch, offsets,
// independent carets, the log manager of the scene's own window and an
// unknown sub-opcode.

#include <string>
#include <vector>

#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "state/backlog/log_manager.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/script_output.h"

namespace {

using commandtest::CommandHarness;

// Sets ir8 to the window number and ir7 to the value before the command. ir7 is written even for
// commands that take no value, so an argument left from an earlier call can't leak into this one.
// Text in sr8 and pushed integers are not touched, which lets a test place them before the call.
std::string NumberedCall(const char* command, int number, long long value = 0) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR ir7, " + std::to_string(value) +
           "\n  " + command + "\n";
}

class TextWindowCommandsTest : public CommandHarness {
protected:
    // The window is built on the harness's log manager, so text it logs on a clear can be read
    // back through m_hub. Call this after StartScene and before the step that runs the script, or
    // the script finds no object under the number.
    smart_ptr<CTextWindow> AddWindow(std::int32_t number) {
        smart_ptr<CTextWindow> window(new CTextWindow(smart_ptr<ILogManager>(m_hub->m_logManager), 0));
        EXPECT_TRUE(Process().AddGuiObject(smart_ptr<CGuiObject>(window), number));
        return window;
    }
    // Turns a script error into its code for comparison; 0 means the step ended without an
    // IException. Other exception types pass through and fail the test.
    std::uint32_t RunForCode() {
        try {
            Step();
        } catch (const IException& e) {
            return e.GetCode();
        }
        return 0;
    }
};

TEST_F(TextWindowCommandsTest, AMissingObjectAndOneThatIsNoTextWindowStopTheScript) {
    struct Case {
        const char* script;
        std::uint32_t code;
    };
    // Number 8 is never registered, while 7 holds an object that is no text window. The first
    // script uses the unknown sub-opcode 0x27, yet expects the missing object's code, so the
    // object lookup has to come before the sub-opcode is judged.
    const Case cases[] = {
        {"  OP_MOV_SRCVAR ir8, 8\n  .byte 0xC4, 0x27\n", 0x8F00033Fu},
        {"  OP_MOV_SRCVAR ir8, 7\n  OPTEXTWINDOW_UPDATE\n", 0x8F000340u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        StartScene(std::string(c.script) + "  OP_MOV_SRCVAR sr8, \"went on\"\n  OPDEBUG_DEBUGMSG\n  OP_END\n");
        EXPECT_TRUE(Process().AddGuiObject(smart_ptr<CGuiObject>(new CTextWindowName()), 7));
        EXPECT_EQ(RunForCode(), c.code) << DumpLines();
        EXPECT_FALSE(HasLine(u"went on"));
        // Both cases run inside one test body, so the fixture is rebuilt by hand to keep objects
        // and log lines of one case out of the next. The framework's own TearDown then matches the
        // last SetUp.
        TearDown();
        SetUp();
    }
}

TEST_F(TextWindowCommandsTest, SizesPitchWeightOffsetsAndCarets) {
    StartScene(NumberedCall("OPTEXTWINDOW_SETSIZE", 3, 20) + NumberedCall("OPTEXTWINDOW_SETKANASIZE", 3, 10) +
               NumberedCall("OPTEXTWINDOW_SETHEIGHT", 3, 5) + NumberedCall("OPTEXTWINDOW_SETHEIGHT", 4, 100) +
               NumberedCall("OPTEXTWINDOW_SETHEIGHT", 4, -1) + NumberedCall("OPTEXTWINDOW_SETWEIGHT", 3, 700) +
               NumberedCall("OPTEXTWINDOW_SETWEIGHT", 3, -5) + NumberedCall("OPTEXTWINDOW_SETXOFFSET", 3, 5) +
               NumberedCall("OPTEXTWINDOW_SETXOFFSET", 3, 5) + NumberedCall("OPTEXTWINDOW_GETTEXTCURSOR", 3) +
               commandtest::kPrintIr1 + "  OP_PUSH_INT " + std::to_string((9LL << 32) | 4) + "\n" +
               NumberedCall("OPTEXTWINDOW_SETTEXTCURSOR", 3) + NumberedCall("OPTEXTWINDOW_SETYOFFSET", 3, 2) +
               NumberedCall("OPTEXTWINDOW_GETTEXTCURSOR", 3) + commandtest::kPrintIr1 +
               NumberedCall("OPTEXTWINDOW_GETTEXTCURSOR", 4) + commandtest::kPrintIr1 +
               "  OP_PUSH_INT 0xFF00FF00\n  OP_PUSH_INT 0xFFFF0000\n" + NumberedCall("OPTEXTWINDOW_SETCOLOREX", 4) +
               "  OP_PUSH_INT 25\n  OP_PUSH_INT 300\n" + NumberedCall("OPTEXTWINDOW_SETSTATUS", 4) +
               NumberedCall("OPTEXTWINDOW_SETCHARTIME", 4, 33) +
               NumberedCall("OPTEXTWINDOW_SETSHADOWCOLOR", 4, 0xFF0A0B0C) + "  OP_MOV_SRCVAR sr8, \"IPAMincho\"\n" +
               NumberedCall("OPTEXTWINDOW_SETFONTNAME", 4) + "  .byte 0xC4, 0x27\n  OP_END\n");
    // Both windows must be registered before the single step below, which runs the whole script.
    smart_ptr<CTextWindow> three = AddWindow(3);
    smart_ptr<CTextWindow> four = AddWindow(4);
    StepOrFail();
    CTextImage& image3 = *three->GetWorkingText()->textImage.Get();
    std::int32_t size = 0;
    std::int32_t kana = 0;
    image3.GetTextSize(&size, &kana);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(kana, 10);
    std::int32_t cell = 0;
    std::int32_t kanaCell = 0;
    std::int32_t pitch = 0;
    image3.GetCellSize(&cell, &kanaCell);
    image3.GetLinePitch(&pitch);
    // The script asked for a height of 5, less than the two cells need, so the pitch becomes their
    // sum.
    EXPECT_EQ(pitch, cell + kanaCell) << "raised to both cells together";
    EXPECT_EQ(image3.GetWeight(), 700) << "a negative weight changes nothing";
    std::int32_t pitch4 = 0;
    four->GetWorkingText()->textImage.Get()->GetLinePitch(&pitch4);
    EXPECT_EQ(pitch4, 100) << "-1 changes nothing";
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    // Carets are packed with x in the low 32 bits and y in the high 32. Two x offsets of 5 add up
    // to 10. The caret is then set to x 4, y 9, and a y offset of 2 gives (11 << 32) | 4 =
    // 47244640260. Window 4 still reads 0, so the moves on window 3 did not reach it.
    EXPECT_EQ(said, (std::vector<std::u16string>{u"10", std::u16string(u"47244640260"), u"0"})) << DumpLines();
    CTextImage& image4 = *four->GetWorkingText()->textImage.Get();
    EXPECT_EQ(image4.GetTextColor(), 0xFFFF0000u) << "the top colour is popped first";
    EXPECT_EQ(image4.GetTextColorBottom(), 0xFF00FF00u);
    EXPECT_EQ(image4.GetShadowColor(), 0xFF0A0B0Cu);
    EXPECT_EQ(four->GetTemplateText()->fadeTime, 300u) << "the fade time is popped first";
    EXPECT_EQ(four->GetTemplateText()->charTime, 25u);
    // SETSTATUS wrote 25 to the template; the later SETCHARTIME of 33 shows in the working text
    // and leaves the template's 25 alone.
    EXPECT_EQ(four->GetWorkingText()->charTime, 33u);
    EXPECT_TRUE(HasLine(u"Set text font. no[4] font[IPAMincho]"));
    // ir8 was last set to 4, a registered window, so here the unknown sub-opcode is only logged
    // and the step does not fail.
    EXPECT_TRUE(HasLine(u"OPTEXTWINDOW_UNKNOWN: 0x27 is not text window operand code.")) << DumpLines();
}

TEST_F(TextWindowCommandsTest, TheLogManagerOfTheScenesOwnWindowStays) {
    StartScene("  OP_MOV_SRCVAR sr8, \"kept\"\n" + NumberedCall("OPTEXTWINDOW_SETTEXT", 1) +
               NumberedCall("OPTEXTWINDOW_RESETLOGMANAGER", 1) + NumberedCall("OPTEXTWINDOW_CLEAR", 1) +
               "  OP_MOV_SRCVAR sr8, \"dropped\"\n" + NumberedCall("OPTEXTWINDOW_SETTEXT", 2) +
               NumberedCall("OPTEXTWINDOW_RESETLOGMANAGER", 2) + NumberedCall("OPTEXTWINDOW_CLEAR", 2) +
               "  OP_MOV_SRCVAR sr8, \"not logged\"\n" + NumberedCall("OPTEXTWINDOW_SETTEXT", 1) +
               NumberedCall("OPTEXTWINDOW_CLEARNOLOG", 1) + NumberedCall("OPTEXTWINDOW_RESETWINDOW", 1) + "  OP_END\n");
    // Number 1 is the window the scene itself holds and number 2 an extra one, so the same
    // commands can be compared on both.
    ASSERT_TRUE(Process().AddGuiObject(smart_ptr<CGuiObject>(Scene().GetTextWindowHolder()), 1));
    smart_ptr<CTextWindow> other = AddWindow(2);
    StepOrFail();
    // The line is logged for both windows, so it doesn't show whether the manager was really
    // dropped; the log count below does.
    EXPECT_EQ(CountLines(u"Reset text window log manager. no["), 2) << DumpLines();
    // Only window 1's first clear leaves an entry. "dropped" was cleared after window 2 had lost
    // its manager, and "not logged" went through CLEARNOLOG.
    ASSERT_EQ(m_hub->m_logManager->GetCount(), 1u);
    CLogItem newest;
    ASSERT_TRUE(m_hub->m_logManager->GetItem(0, newest));
    EXPECT_EQ(newest.GetText(), u"kept");
    EXPECT_TRUE(HasLine(u"Clear text window without log text. no[1]"));
    EXPECT_TRUE(HasLine(u"Reset text window. no[1]"));
}

} // namespace
