// The text commands run from scripts in the scene: the road of a line from
// the speaker's name to the backlog, with its events, auto-save and the
// frame's pixels; the style commands against the prepared record; the
// window frames and their refusals; the message log commands.

#include <string>
#include <vector>

#include "commands/events/event_monitor.h"
#include "files/loader/file_loader.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "scene/layers/layer_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/serializer/serializer.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/command_images.h"
#include "tests/commands/support/event_scripts.h"
#include "tests/commands/support/script_output.h"
#include "tests/commands/support/test_family.h"

namespace {

using commandtest::CommandHarness;

// Puts the text in quotes without escaping anything, so it must not contain quotes or backslashes
// itself.
std::string TextAsmString(const std::string& text) {
    return "\"" + text + "\"";
}

// Pixels of the frame brighter than the clear colour's dark grey.
int BrightPixels(const platform::window::headless::FrameRecord& frame) {
    int count = 0;
    for (std::uint32_t pixel : frame.pixels) {
        const std::uint32_t r = (pixel >> 16) & 0xFF;
        const std::uint32_t g = (pixel >> 8) & 0xFF;
        const std::uint32_t b = pixel & 0xFF;
        // The limit is 384, an average of 128 per channel. The dark frame colour 0x202020 sums to
        // 96 and stays below it; white sums to 765. Alpha is ignored.
        count += (r + g + b) > 0x180 ? 1 : 0;
    }
    return count;
}

class TextCommandsTest : public CommandHarness {
protected:
    // Sounds and voices load through the file loader, as in the engine.
    void BeforeScene() override {
        // The loader has to be in the hub first, because both managers take their sound loader
        // from it when they are constructed.
        m_hub->m_fileLoader.Reset(new CFileLoader());
        m_hub->m_soundEffectManager.Reset(new CSoundEffectManager(smart_ptr<ISoundLoader>(m_hub->m_fileLoader)));
        m_hub->m_voiceManager.Reset(new CVoiceManager(smart_ptr<ISoundLoader>(m_hub->m_fileLoader)));
    }
    CTextWindow& Window() { return *Scene().GetTextWindow(); }
    // Steps the scene and returns the code of the exception that stopped it, or 0 if it ran
    // through. It serves tests in which the failure is the expected result.
    std::uint32_t RunForCode(std::uint32_t frames = 1) {
        try {
            Step(frames);
        } catch (const IException& e) {
            return e.GetCode();
        }
        return 0;
    }
    // Press and release are sent in separate steps, so the scene meets them in different frames as
    // it would with a real button.
    void Click() {
        SendMouse(platform::window::WM_LBUTTONDOWN, 5, 5, platform::window::MK_LBUTTON);
        Step();
        SendMouse(platform::window::WM_LBUTTONUP, 5, 5);
        Step();
    }
};

TEST_F(TextCommandsTest, ALineTravelsFromTheSpeakerToTheBacklog) {
    bool snapshotBeforeBegin = false;
    bool snapshotWhenHandled = false;
    // Called for the 0xBB bytes in the script; sub is the byte after 0xBB. Value 1 stands just
    // before OPTEXT_BEGIN and value 2 at the start of the event handler, so the two flags show on
    // which side of the begin the snapshot was stored.
    commandtest::ScopedTestFamily probe([&](CSceneScriptProcess&, std::int32_t*, std::uint8_t sub) {
        const bool stored = !m_hub->m_serializer->GetLocalStore().GetSnapshot().IsEmpty();
        if (sub == 1)
            snapshotBeforeBegin = stored;
        else
            snapshotWhenHandled = snapshotWhenHandled || stored;
    });
    // The handler probes the snapshot first, then writes the event.
    const std::string handler = std::string("EventProc:\n  .byte 0xBB, 2\n") + (commandtest::kEventProcHandler + 11);
    // A dark frame: the window repaints it over the old text when cleared.
    const std::string frame = commandtest::Narrow(commandtest::WriteCommandPng(m_dir, "dark.png", 64, 48, 0xFF202020));
    // The pushed points are packed with y in the high half: 46 << 32 | 62 is 197568495678.
    // "Stranger" is not registered as a character, "Alice" is. The sleep loop at the end keeps the
    // thread from running on into the handler's code, which is appended behind it.
    StartScene("  OP_PUSH_INT 0\n  OP_MOV_SRCVAR sr8, \"EventProc\"\n  OP_MOV_SRCVAR ir8, 0xEE\n"
               "  OPTHREAD_REGISTEVENTHANDLER\n"
               "  OP_MOV_SRCVAR ir8, 1\n  OP_MOV_SRCVAR sr8, \"Alice\"\n  OP_MOV_SRCVAR sr7, \"alice\"\n"
               "  OPCHARACTER_ADDITEM\n"
               "  OP_PUSH_INT " +
               std::to_string((46LL << 32) | 62) + "\n  OP_PUSH_INT " + std::to_string((2LL << 32) | 2) +
               "\n  OPTEXTEX_SETTEXTRECT\n  OP_MOV_SRCVAR ir8, 1\n  OPTEXTEX_SETVISIBLE\n"
               "  OP_MOV_SRCVAR ir8, 0xFF000000\n  OP_MOV_SRCVAR sr8, \"" +
               frame +
               "\"\n  OP_MOV_SRCVAR sr7, \"\"\n  OPTEXTEX_SETTEXTWINDOW\n"
               "  OP_MOV_SRCVAR ir8, 0xFFFFFFFF\n  OPTEXT_SETCOLOR\n"
               "  OP_MOV_SRCVAR ir8, 16\n  OPTEXT_SETSIZE\n  OP_MOV_SRCVAR ir8, 10\n  OPTEXT_SETCHARTIME\n"
               "  .byte 0xBB, 1\n  OPTEXT_BEGIN\n"
               "  OP_MOV_SRCVAR sr8, \"Stranger\"\n  OPTEXT_SETCHARANAMEEX\n"
               "  OPTEXTEX_GETNOWNAME\n" +
               commandtest::kPrintSr1 +
               "  OP_MOV_SRCVAR sr8, \"Alice\"\n  OPTEXT_SETCHARANAMEEX\n"
               "  OP_MOV_SRCVAR sr8, \"alice_001.ogg\"\n  OPTEXT_PLAYVOICE\n"
               "  OP_MOV_SRCVAR sr8, \"Hello\"\n  OPTEXT_SETTEXT\n"
               "  OPTEXT_UPDATE\n  OP_MOV_SRCVAR ir8, 0\n  OPTEXT_WAITTEXT\n"
               "  OP_MOV_SRCVAR sr8, \"after the wait\"\n  OPDEBUG_DEBUGMSG\n"
               "  OPTEXT_CLEAR\n"
               "sleep_on:\n  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE sleep_on\n" +
               handler);
    // Installed after StartScene and before the first step, so the probe is in place when the
    // script reaches its first 0xBB byte.
    InstallFamily(kFamilyDraw2D, &commandtest::RunTestFamily);
    // Auto-save at the start of a text is what makes the snapshot appear between the first probe
    // and the event handler.
    Scene().GetEventMonitor()->m_autoSaveMode = AutoSaveMode::TextStart;
    // The GUI commands would show the window on a layer.
    ASSERT_FALSE(
        Scene().GetLayerManager()->CreateGuiLayer(10, smart_ptr<CGuiObject>(Scene().GetTextWindowHolder())).IsEmpty());
    StepOrFail();
    EXPECT_FALSE(snapshotBeforeBegin);
    EXPECT_FALSE(HasLine(u"after the wait")) << "the wait ends the turn";
    // Sixty frames are ample for five letters, yet the script is still waiting: a fully revealed
    // text does not end the wait, the click below does.
    StepOrFail(60); // revealed
    EXPECT_FALSE(HasLine(u"after the wait")) << DumpLines();
    const int shown = BrightPixels(LastFrame());
    EXPECT_GT(shown, 10) << "glyphs in the text rectangle";
    Click();
    StepOrFail(3);
    EXPECT_TRUE(HasLine(u"after the wait")) << DumpLines();
    // The repainted frame is too dark to count, so a bright pixel left here would belong to a
    // glyph that was not cleared.
    EXPECT_EQ(BrightPixels(LastFrame()), 0) << "nothing after the clear";
    EXPECT_TRUE(snapshotWhenHandled);
    EXPECT_TRUE(HasLine(u"EventProc: code[8730] name[] parameter[1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"EventProc: code[8731] name[] parameter[1]"));
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], u"Stranger") << "an unknown name is shown as given";
    CLogItem newest;
    ASSERT_TRUE(m_hub->m_logManager->GetItem(0, newest));
    // Two names were set before the text. The backlog keeps the one that was current when the text
    // was given, together with the voice played before it.
    EXPECT_EQ(newest.GetName(), u"Alice");
    EXPECT_EQ(newest.GetText(), u"Hello");
    EXPECT_EQ(newest.GetVoice(), u"alice_001.ogg");
    EXPECT_TRUE(HasLine(u"Wait text. wait mode[0x0000]."));
}

TEST_F(TextCommandsTest, ANameOfCharacterMinusOneSelectsThatCharacter) {
    // -1 is a number like any other: the name selects it, it is not shown
    // as a stranger's.
    StartScene("  OP_MOV_SRCVAR ir8, -1\n  OP_MOV_SRCVAR sr8, \"Minus\"\n  OP_MOV_SRCVAR sr7, \"minus\"\n"
               "  OPCHARACTER_ADDITEM\n"
               "  OP_MOV_SRCVAR sr8, \"Minus\"\n  OPTEXT_SETCHARANAMEEX\n"
               "  OP_MOV_SRCVAR ir8, -1\n  OPCHARACTER_GETSTATUS\n" +
               std::string(commandtest::kPrintIr1) + "  OP_END\n");
    StepOrFail();
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_EQ(said.size(), 1u) << DumpLines();
    // 1048576 is 0x100000, a single bit. The whole status is compared, so another bit set for this
    // character would fail the test too.
    EXPECT_EQ(said[0], u"1048576") << "the focus bit of character -1";
}

TEST_F(TextCommandsTest, StyleCommandsChangeThePreparedRecord) {
    // Several commands are run twice or overridden on purpose: the size 30 is followed by -4, the
    // plain colour by a gradient, and the alignment of 5 is applied twice. The two raw 0xA7 codes
    // at the end are unknown ones, which must be reported without stopping the script.
    StartScene("  OP_MOV_SRCVAR ir8, 0x80112233\n  OPTEXT_SETCOLOR\n"
               "  OP_MOV_SRCVAR ir8, 30\n  OPTEXT_SETSIZE\n  OP_MOV_SRCVAR ir8, -4\n  OPTEXT_SETSIZE\n"
               "  OP_MOV_SRCVAR ir8, 45\n  OPTEXT_SETCHARTIME\n"
               "  OP_MOV_SRCVAR ir8, 5\n  OPTEXT_SETSIZEALIGN\n  OPTEXT_SETSIZEALIGN\n"
               "  OP_MOV_SRCVAR ir8, 0xFF445566\n  OPTEXT_SETSHADOWCOLOR\n"
               "  OP_MOV_SRCVAR sr8, \"IPAGothic\"\n  OPTEXT_SETFONTNAME\n"
               "  OP_MOV_SRCVAR ir8, 70\n  OP_MOV_SRCVAR ir7, 20\n  OPTEXTEX_SETSTATUS\n"
               "  OP_MOV_SRCVAR ir8, 0xFF0000FF\n  OP_MOV_SRCVAR ir7, 0xFF00FF00\n  OPTEXTEX_SETTEXTCOLOREX\n"
               "  OPTEXTEX_UPDATESTATUS\n"
               "  OPTEXTEX_GETTEXTCURSOR\n" +
               std::string(commandtest::kPrintIr1) + "  OP_PUSH_INT " + std::to_string((9LL << 32) | 7) +
               "\n  OPTEXTEX_SETTEXTCURSOR\n  OPTEXTEX_GETTEXTCURSOR\n" + commandtest::kPrintIr1 +
               "  OP_MOV_SRCVAR ir8, 2\n  OPTEXTEX_RESETWINDOW\n"
               "  .byte 0xA7, 0x22\n  .byte 0xA7, 0x45\n  OP_END\n");
    StepOrFail();
    // Two records are compared: the working text, which the style commands change, and the
    // template text further down, which OPTEXTEX_SETSTATUS fills.
    CTextWindowText* prepared = Window().GetWorkingText();
    ASSERT_NE(prepared, nullptr);
    CTextImage& image = *prepared->textImage.Get();
    EXPECT_EQ(image.GetTextColorBottom(), 0xFF00FF00u) << "the gradient came last";
    EXPECT_EQ(image.GetTextColor(), 0xFF0000FFu);
    std::int32_t size = 0;
    std::int32_t kana = 0;
    image.GetTextSize(&size, &kana);
    EXPECT_EQ(size, 30) << "a negative size changes nothing";
    // The template receives 20 as its character time, but the prepared record keeps the 45 it was
    // given before.
    EXPECT_EQ(prepared->charTime, 45u);
    EXPECT_EQ(image.GetShadowColor(), 0xFF445566u);
    CTextWindowText* area = Window().GetTemplateText();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->fadeTime, 70u);
    EXPECT_EQ(area->charTime, 20u);
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_EQ(said.size(), 2u) << DumpLines();
    // The two alignments of 5 add up to y = 10 with x = 0, and 10 << 32 is 42949672960.
    EXPECT_EQ(said[0], u"42949672960") << "the caret's y moved by 10";
    EXPECT_EQ(said[1], std::u16string(u"38654705671")) << "9 << 32 | 7";
    EXPECT_TRUE(HasLine(u"Set text font. font[IPAGothic]"));
    // The value 2 resets the name and leaves the text, so the prepared text read above is not
    // affected by the reset.
    EXPECT_TRUE(HasLine(u"Reset text window. text[false] name[true]"));
    EXPECT_TRUE(HasLine(u"OPTEXT_UNKNOWN: 0x22 is not text operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OPTEXT_UNKNOWN: 0x45 is not text operand code."));
}

TEST_F(TextCommandsTest, FramesTakeBothImagesOrNoneAndAMissingMaskLeavesTheFrame) {
    const std::u16string frame = commandtest::WriteCommandPng(m_dir, "frame.png", 64, 32, 0xFF203040);
    const std::string framePath = commandtest::Narrow(frame);
    // The sleep of 1 splits the script: the first step ends with the good frame in place, so its
    // image can be noted before the second command fails on the missing mask.
    StartScene("  OP_MOV_SRCVAR ir8, 0x80FFFFFF\n  OP_MOV_SRCVAR sr8, " + TextAsmString(framePath) +
               "\n  OP_MOV_SRCVAR sr7, \"\"\n  OPTEXTEX_SETTEXTWINDOW\n"
               "  OP_MOV_SRCVAR ir8, 1\n  OPTHREAD_SLEEP\n"
               "  OP_MOV_SRCVAR ir8, 0x80FFFFFF\n  OP_MOV_SRCVAR sr8, " +
               TextAsmString(framePath) +
               "\n  OP_MOV_SRCVAR sr7, \"nomask.png\"\n  OPTEXTEX_SETTEXTWINDOW\n  OP_END\n");
    StepOrFail();
    EXPECT_TRUE(HasLine(u"Set text window. window[" + commandtest::Widen(framePath) + u"] mask[] color[0x80ffffff]"))
        << DumpLines();
    const CImage* composed = Window().GetWindowImage().Get();
    ASSERT_NE(composed, nullptr);
    // Up to three frames are allowed for the sleep to run out and the second command to raise its
    // code.
    EXPECT_EQ(RunForCode(3), 0x8F000333u);
    EXPECT_TRUE(HasLine(u"nomask.png")) << DumpLines();
    // Comparing the pointers shows that the window still holds the same image object, not one that
    // was composed again.
    EXPECT_EQ(Window().GetWindowImage().Get(), composed) << "the frame stays as it was";
}

TEST_F(TextCommandsTest, EmptyNamesSetNoImagesWithTheColour) {
    // Both commands share the registers set at the start. An empty name means that no image is
    // wanted, so nothing is loaded and no exception is raised, unlike with a name that cannot be
    // found.
    StartScene("  OP_MOV_SRCVAR ir8, 0xFF000000\n  OP_MOV_SRCVAR sr8, \"\"\n  OP_MOV_SRCVAR sr7, \"\"\n"
               "  OPTEXTEX_SETNAMEWINDOW\n  OPTEXTEX_SETTEXTWINDOW\n  OPTEXTEX_RESETWAITOBJECT\n  OP_END\n");
    StepOrFail();
    EXPECT_TRUE(HasLine(u"Set name window. window[] mask[] color[0xff000000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set text window. window[] mask[] color[0xff000000]"));
    EXPECT_TRUE(Window().GetWindowImage().IsEmpty());
    EXPECT_TRUE(HasLine(u"Reset wait item."));
}

// Adds the instruction's name as a parameter to the text fixture, so the sound and file loaders
// are set up in the same way.
class TextPictureRefusedTest : public TextCommandsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TextPictureRefusedTest, APictureThatCannotLoadStopsTheScript) {
    // Both instructions get the same operands, so the parameter is the only difference between the
    // two runs. The message after the instruction would show that the script had gone on.
    StartScene(std::string("  OP_PUSH_INT 500\n  OP_PUSH_INT 0\n  OP_PUSH_INT 0\n"
                           "  OP_MOV_SRCVAR sr8, \"absent_picture.png\"\n  ") +
               GetParam() + "\n  OP_MOV_SRCVAR sr8, \"went on\"\n  OPDEBUG_DEBUGMSG\n  OP_END\n");
    EXPECT_EQ(RunForCode(), 0x8F000333u);
    EXPECT_TRUE(HasLine(u"absent_picture.png")) << DumpLines();
    EXPECT_FALSE(HasLine(u"went on"));
}

INSTANTIATE_TEST_SUITE_P(Pictures, TextPictureRefusedTest,
                         ::testing::Values("OPTEXT_SETCHARAPLATE", "OPTEXTEX_SETWAITOBJECT"));

TEST_F(TextCommandsTest, TheMessageLogCommands) {
    std::vector<std::int32_t> slots;
    std::vector<std::int32_t> untouched;
    // Pushes five references to fresh heap values and keeps their slot numbers, so the values can
    // be read after the script has stopped. The starting values differ from what the log returns,
    // which makes an untouched slot recognisable.
    commandtest::ScopedTestFamily pushes([&](CSceneScriptProcess& p, std::int32_t*, std::uint8_t sub) {
        const std::vector<variable> values = {variable(std::int64_t{99}), variable(u"n"), variable(u"v"),
                                              variable(u"t"), variable(u"x")};
        (sub == 1 ? slots : untouched) = commandtest::PushHeapReferences(p, values);
    });
    // OPTEXTEX_ADDLOG expects the name on top of the stack, then the voice, then the text. The
    // last call has the number 1 where the text should be, and raises the code that ends the
    // script.
    StartScene("  OPTEXTEX_CLEARLOG\n  OP_MOV_SRCVAR sr8, \"early\"\n  OPTEXTEX_SETNOTE\n" +
               std::string(commandtest::kPrintIr1) +
               "  OP_PUSH_STR \"the text\"\n  OP_PUSH_STR \"voice.ogg\"\n  OP_PUSH_STR \"Bob\"\n  OPTEXTEX_ADDLOG\n" +
               commandtest::kPrintIr1 + "  OPTEXTEX_GETLOGCOUNT\n" + commandtest::kPrintIr1 +
               "  .byte 0xBB, 1\n  OP_MOV_SRCVAR ir8, 0\n  OPTEXTEX_GETLOGITEM\n" + commandtest::kPrintIr1 +
               "  .byte 0xBB, 2\n  OP_MOV_SRCVAR ir8, 1\n  OPTEXTEX_GETLOGITEM\n" + commandtest::kPrintIr1 +
               "  OP_MOV_SRCVAR sr8, \"late\"\n  OPTEXTEX_SETNOTE\n" + commandtest::kPrintIr1 +
               "  OP_MOV_SRCVAR ir8, 3\n  OPTEXTEX_DELLOG\n" + commandtest::kPrintIr1 +
               "  OP_MOV_SRCVAR ir8, 0\n  OPTEXTEX_DELLOG\n" + commandtest::kPrintIr1 +
               "  OP_PUSH_INT 1\n  OP_PUSH_STR \"v\"\n  OP_PUSH_STR \"n\"\n  OPTEXTEX_ADDLOG\n  OP_END\n");
    InstallFamily(kFamilyDraw2D, &commandtest::RunTestFamily);
    std::uint32_t code = 0;
    try {
        Step();
    } catch (const IException& e) {
        code = e.GetCode();
    }
    EXPECT_EQ(code, 0x8EFF0213u) << "a popped value that is no string";
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    // In order: the note on an empty log is refused (0), the entry is added (1), the count is 1,
    // entry 0 is found (1), entry 1 is not (0), the late note is taken (1), deleting entry 3 fails
    // (0) and deleting entry 0 works (1).
    EXPECT_EQ(said, (std::vector<std::u16string>{u"0", u"1", u"1", u"1", u"0", u"1", u"0", u"1"})) << DumpLines();
    CScriptHeap& heap = Process().GetHeap();
    ASSERT_EQ(slots.size(), 5u);
    EXPECT_EQ(heap.GetValue(slots[0], std::nothrow)->GetInteger(), -1);
    EXPECT_EQ(heap.GetValue(slots[1], std::nothrow)->GetString(), u"Bob");
    EXPECT_EQ(heap.GetValue(slots[2], std::nothrow)->GetString(), u"voice.ogg");
    EXPECT_EQ(heap.GetValue(slots[3], std::nothrow)->GetString(), u"the text");
    // The note is empty because "early" was refused and "late" was set only after this entry had
    // been read.
    EXPECT_EQ(heap.GetValue(slots[4], std::nothrow)->GetString(), u"");
    ASSERT_EQ(untouched.size(), 5u);
    EXPECT_EQ(heap.GetValue(untouched[0], std::nothrow)->GetInteger(), 99) << "entry = count leaves them";
    EXPECT_EQ(heap.GetValue(untouched[1], std::nothrow)->GetString(), u"n");
    // The one entry was deleted, and the add that failed on its last operand left no half-filled
    // entry behind.
    EXPECT_EQ(m_hub->m_logManager->GetCount(), 0u);
}

} // namespace
