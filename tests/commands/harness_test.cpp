// The harness itself and the scene script process's dispatch: every scene
// family byte reaches its handler, any other byte gives one "OP_UNKNOWN"
// line and the next instruction runs, and the scene commands are named.

#include <vector>

#include "commands/opcodes/family_a7_opcodes.h"
#include "script/vm/error_texts.h"
#include "tests/commands/support/command_harness.h"

namespace {

using commandtest::CommandHarness;

// Runs short scripts in a scene process and checks how the process dispatches, names and reports
// them. Two small handlers stand in for real command families: one records the byte it was given
// in this shared list, the other computes a result from a register. A handler is installed after
// StartScene, which makes the process, and before the first Step, which runs the script. The list
// outlives a single test, so a test that reads it must clear it first.
std::vector<std::uint8_t> g_dispatched;

// The scripts below give each family its own byte as sub-opcode.
std::uint32_t RecordFamily(CSceneScriptProcess& process, std::int32_t*) {
    // Fetching also moves the script past the byte. If a handler left it there, it would run as
    // the next opcode.
    g_dispatched.push_back(FetchSubOpcode(process));
    return 1;
}

// Takes its operand from ir8 and leaves the answer in ir1, as the scene commands do: 21 in ir8
// gives 42 in ir1. The log line carries the operand, not the product.
std::uint32_t DoubleIr8(CSceneScriptProcess& process, std::int32_t*) {
    const std::uint8_t sub = FetchSubOpcode(process);
    CommandIr(process, 1) = CommandIr(process, 8) * 2;
    process.TraceCommand(CommandTag(kFamilyPolygon, sub), u"doubled [%d]",
                         static_cast<std::int32_t>(CommandIr(process, 8)));
    return 1;
}

class HarnessTest : public CommandHarness {};

TEST_F(HarnessTest, RunsAScriptStepsFramesAndCapturesTheLog) {
    StartScene("  OP_MOV_SRCVAR sr8, \"first frame\"\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_MOV_SRCVAR ir8, 100\n"
               "  OPTHREAD_SLEEP\n"
               "  OP_MOV_SRCVAR sr8, \"after the sleep\"\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    // One step runs the script up to the sleep, so the second message must not be there yet.
    Step();
    EXPECT_TRUE(HasLine(u"first frame")) << DumpLines();
    EXPECT_FALSE(HasLine(u"after the sleep"));
    // Ten steps of 16 add up to 160, which is past the sleep of 100.
    Step(10, 16);
    EXPECT_TRUE(HasLine(u"after the sleep")) << DumpLines();
    const auto frame = LastFrame();
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    EXPECT_EQ(frame.pixels.size(), std::size_t{kWidth} * kHeight);
    // The frames' mixed output, silence here, is captured.
    EXPECT_FALSE(CapturedSound().empty());
}

TEST_F(HarnessTest, KeysAndMouseMessagesAreInjected) {
    StartScene("  OP_END\n");
    constexpr std::uint32_t kAction = 3;
    constexpr std::uint32_t kKeyZ = 0x2C;
    BindAction(kAction, kKeyZ);
    CVirtualKeyboard& keyboard = *m_hub->m_virtualKeyboard;
    // A step with no key held gives the keyboard a released state to compare the next one with.
    Step();
    EXPECT_FALSE(keyboard.IsKeyPress(kAction));
    HoldKeys({kKeyZ});
    Step();
    // A push is reported in the first step with the key down. One step later the key counts as
    // pressed but no longer as pushed.
    EXPECT_TRUE(keyboard.IsKeyPush(kAction));
    Step();
    EXPECT_TRUE(keyboard.IsKeyPress(kAction));
    EXPECT_FALSE(keyboard.IsKeyPush(kAction));
    // The list is the whole set of held keys, so an empty one releases Z, and the next step
    // reports the push-up.
    HoldKeys({});
    Step();
    EXPECT_TRUE(keyboard.IsKeyPushUp(kAction));

    SendMouse(platform::window::WM_LBUTTONDOWN, 20, 10, platform::window::MK_LBUTTON);
    Step();
    // Starting at -1 makes sure that GetPosition really writes both values.
    std::int32_t x = -1, y = -1;
    EXPECT_TRUE(m_context->m_mouse->GetPosition(&x, &y));
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 10);
    EXPECT_TRUE(m_context->m_mouse->IsLeftButtonDown());
}

TEST_F(HarnessTest, ATestFamilyReadsItsOperandAndLeavesItsResult) {
    StartScene("  OP_MOV_SRCVAR ir8, 21\n"
               "  .byte 0xB6, 0x10\n"
               "  OPSUBCODE_STRVAL ir1, sr8\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    InstallFamily(kFamilyPolygon, &DoubleIr8);
    Step();
    EXPECT_TRUE(HasLine(u"doubled [21]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"42")) << DumpLines();
}

TEST_F(HarnessTest, EverySceneFamilyByteReachesItsHandler) {
    const std::vector<std::uint8_t> families = {0xA7, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7,
                                                0xB8, 0xB9, 0xBA, 0xBB, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};
    std::string source;
    for (std::uint8_t family : families)
        source += "  .byte " + std::to_string(family) + ", " + std::to_string(family) + "\n";
    source += "  OP_END\n";
    StartScene(source);
    for (std::uint8_t family : families)
        InstallFamily(family, &RecordFamily);
    // Entries from an earlier run would break the comparison below.
    g_dispatched.clear();
    Step();
    // Comparing whole lists checks the order too, and that each byte was dispatched once.
    EXPECT_EQ(g_dispatched, families);
    EXPECT_EQ(CountLines(u"OP_UNKNOWN"), 0) << DumpLines();
}

TEST_F(HarnessTest, OtherBytesGiveOneUnknownLineAndTheNextInstructionRuns) {
    // These bytes border the family ranges: 0xA8 follows 0xA7, 0xAF precedes 0xB0, 0xBC follows
    // 0xBB, 0xC3 precedes 0xC4 and 0xC9 follows 0xC8.
    for (const std::uint8_t byte : {0xA8, 0xAF, 0xBC, 0xC3, 0xC9}) {
        SCOPED_TRACE(byte);
        // The byte stands alone, without a sub-opcode. If the process skipped a second byte, it
        // would lose the start of the next instruction and "went on" would not appear.
        StartScene("  .byte " + std::to_string(byte) +
                   "\n"
                   "  OP_MOV_SRCVAR sr8, \"went on\"\n"
                   "  OPDEBUG_DEBUGMSG\n"
                   "  OP_END\n");
        // A handler may not sit on a byte outside the scene families.
        EXPECT_FALSE(Process().SetCommandFamily(byte, &RecordFamily));
        Step();
        const std::u16string text = Format(u"0x%02x is not operand code.[0x%x]", static_cast<std::uint32_t>(byte), 1u);
        EXPECT_EQ(CountLines(u"OP_UNKNOWN"), 1) << DumpLines();
        EXPECT_TRUE(HasLine(text)) << DumpLines();
        EXPECT_TRUE(HasLine(u"went on"));
        TearDown();
        SetUp();
    }
}

TEST_F(HarnessTest, AFamilyWithoutHandlerIsUnknownAndTheNextByteRuns) {
    StartScene("  .byte 0xB6\n"
               "  OP_MOV_SRCVAR sr8, \"went on\"\n"
               "  OPDEBUG_DEBUGMSG\n"
               "  OP_END\n");
    // Guards the premise: 0xB6 is a scene family, but nothing is installed for it.
    ASSERT_EQ(Process().GetCommandFamily(kFamilyPolygon), nullptr);
    Step();
    EXPECT_TRUE(HasLine(u"0xb6 is not operand code.[0x1]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"went on"));
}

TEST_F(HarnessTest, SceneCommandsAreNamedFromTheSceneRowsOnly) {
    StartScene("  OP_END\n");
    CSceneScriptProcess& p = Process();
    // A tag holds the family in its high byte and the sub-opcode in its low byte: 0xA710 is family
    // 0xA7, sub-opcode 0x10.
    struct Case {
        std::uint16_t tag;
        const char16_t* name;
    };
    // The last three have no name for different reasons: 0xA750 is a gap in a named family, 0xBC
    // is no scene family, and 0xB6 is one but has no name for 0x10.
    for (const Case& c : {Case{0xA710, u"OPTEXT_BEGIN"}, Case{0xA721, u"OPTEXT_SETCHARACTER"},
                          Case{0xA730, u"OPTEXTEX_UPDATESTATUS"}, Case{0xA744, u"OPTEXTEX_GETLOGITEM"},
                          Case{0xA750, u"OP_UNKNOWN"}, Case{0xBC10, u"OP_UNKNOWN"}, Case{0xB610, u"OP_UNKNOWN"}}) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(std::u16string(p.GetOpcodeName(c.tag)), c.name);
    }
    // The machine's own rows are not the scene's to name.
    EXPECT_EQ(p.GetExtendedOpcodeName(0xA7, 0x10), nullptr);
    // GetExtendedOpcodeName answers null where it has no row, while GetOpcodeName also finds
    // OPTEXT_BEGIN and falls back to "OP_UNKNOWN".
    EXPECT_EQ(std::u16string(p.GetExtendedOpcodeName(0xA7, OPTEXTEX_SETSTATUS)), u"OPTEXTEX_SETSTATUS");
    EXPECT_EQ(p.GetExtendedOpcodeName(0xA8, 0x30), nullptr);
}

TEST_F(HarnessTest, EngineErrorsHaveTextsAfterTheScriptLayers) {
    StartScene("  OP_END\n");
    CSceneScriptProcess& p = Process();
    // A null text would crash the string built from it on the next line.
    ASSERT_NE(p.GetErrorMessage(0x8F000339u), nullptr);
    EXPECT_EQ(std::u16string(p.GetErrorMessage(0x8F000339u)), u"ポリゴン[%d]はすでに存在しています。");
    // Codes of the script layer keep the script's own text; the scene adds its texts without
    // replacing them.
    EXPECT_EQ(std::u16string(p.GetErrorMessage(0x8EFF0211u)), std::u16string(GetScriptErrorMessage(0x8EFF0211u)));
    EXPECT_NE(p.GetErrorMessage(0x8F0003FFu), nullptr);
}

} // namespace
