// System commands of the application: quit, reset and exit end the turn and
// post their messages, the exit callback queues its event, other programs
// get argument vectors, and script message boxes cross to the window thread
// and back.

#include <string>
#include <vector>

#include "commands/events/script_event_code.h"
#include "core/errors/exception.h"
#include "platform/shell/launch.h"
#include "platform/window/headless.h"
#include "script/vm/script_event.h"
#include "tests/commands/system_commands_support.h"

namespace {

using systemtest::Int;
using systemtest::kCapture;
using systemtest::Op;
using systemtest::Str;
using systemtest::SystemHarness;
namespace headless = platform::window::headless;

// Runs short scripts of system commands and checks what each leaves in the run log, the posted
// window messages, the headless window and launch records, and the result registers. Run starts a
// scene and steps one frame; the capture family then appends one m_seen entry per capture, so
// entries are matched to commands by their order in the script. Commands that need the window
// thread take a second leg: the test queues an answer, ServeMessageBoxes plays the window side,
// and further steps let the waiting script go on. Tests that need a second scene call TearDown and
// SetUp themselves, which leaves the fixture set up for its own final TearDown.
class SystemApplicationTest : public SystemHarness {};

TEST_F(SystemApplicationTest, QuitResetAndExitPostOrReserveAndEndTheTurn) {
    struct Case {
        const char* op;
        std::uint32_t message; // 0: none posted
    };
    const Case cases[] = {{"OPSYSTEM_POSTQUIT", 0x8090}, {"OPSYSTEM_POSTEXIT", 0x8091}, {"OPSYSTEM_POSTRESET", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // The posted list is compared as a whole below, so one leftover message would fail the
        // case.
        m_posted.clear();
        Run(Op(c.op) + Str("sr8", "after the command") + Op("OPDEBUG_DEBUGMSG"));
        // The debug line follows the command in the same script, so its absence shows that the
        // turn ended there.
        EXPECT_FALSE(HasLine(u"after the command")) << DumpLines();
        const std::vector<std::uint32_t> posted = PostedMessages();
        if (c.message != 0)
            EXPECT_EQ(posted, std::vector<std::uint32_t>{c.message});
        else
            EXPECT_TRUE(posted.empty());
        TearDown();
        SetUp();
    }
}

TEST_F(SystemApplicationTest, PostQuitStopsTheProcessAndResetIsReserved) {
    Run(Op("OPSYSTEM_POSTQUIT"));
    EXPECT_FALSE(Process().IsActive());
    EXPECT_TRUE(HasLine(u"Post quit message to system.")) << DumpLines();
    TearDown();
    SetUp();
    Run(Op("OPSYSTEM_POSTRESET"));
    EXPECT_TRUE(Scene().HasOneShot()) << "the reset waits for the next frame";
}

TEST_F(SystemApplicationTest, ExitCallbackQueuesItsEventAndResetRestoresTheQuestion) {
    // Sub-opcode 0x15 stores the running thread's number in m_mainThread for the check below. The
    // OP_END that Run appends becomes the body of onevent, while the explicit one keeps the main
    // thread from falling into it.
    Run(Str("sr8", "OnExit") + Op("OPSYSTEM_SETEXITEVENT") + "  .byte 0xB6, 0x15\n  OP_END\nonevent:\n");
    ASSERT_TRUE(Process().GetEventQueue().RegisterHandler(u"main.spt", u"onevent", -1,
                                                          smart_ptr<variable>(new variable(std::int64_t{0}))));
    EXPECT_TRUE(HasLine(u"Set exit callback on system. arg[OnExit]")) << DumpLines();
    CMainWindowHandler& handler = *m_hub->m_mainWindowHandler.Deref();
    // Counted beforehand because only a box opened by ConfirmExit matters here.
    const std::size_t boxes = headless::MessageBoxes().size();
    EXPECT_TRUE(handler.ConfirmExit());
    EXPECT_EQ(headless::MessageBoxes().size(), boxes) << "no question while the callback is set";
    // Searched by code alone first, then with name and thread, so a failure tells a missing event
    // from one carrying the wrong details.
    EXPECT_TRUE(Process().GetEventQueue().FindPendingEvent(static_cast<std::uint64_t>(ScriptEventCode::ExitRequested),
                                                           nullptr, nullptr));
    const std::u16string name = u"OnExit";
    const std::uint64_t thread = m_mainThread;
    EXPECT_TRUE(Process().GetEventQueue().FindPendingEvent(static_cast<std::uint64_t>(ScriptEventCode::ExitRequested),
                                                           &name, &thread));

    TearDown();
    SetUp();
    Run(Str("sr8", "OnExit") + Op("OPSYSTEM_SETEXITEVENT") + Op("OPSYSTEM_RESETEXITEVENT"));
    // The answer must be queued before ConfirmExit opens the box. The expected result is true
    // although the button is No, so true must not be read as consent to exit.
    headless::PushMessageBoxAnswer(platform::window::IDNO);
    EXPECT_TRUE(m_hub->m_mainWindowHandler.Deref()->ConfirmExit());
    EXPECT_EQ(headless::MessageBoxes().size(), 1u) << "the question is asked again";
    EXPECT_FALSE(Process().GetEventQueue().HasPendingEvent());
}

TEST_F(SystemApplicationTest, ProgramsStartWithArgumentVectors) {
    struct Case {
        const char* line; // as the script's text
        std::vector<std::u16string> arguments;
    };
    // Two layers of escaping lie over each line: C++ first, then the script string. The second row
    // reaches the script as a\\\"b, becomes a\"b in sr7, and splits into the single argument a"b.
    // In the third, two backslashes before a quote yield one backslash and the quote opens a
    // quoted part, giving a\b c.
    const Case cases[] = {
        {"\\\"a b\\\" c", {u"a b", u"c"}},
        {"a\\\\\\\"b", {u"a\"b"}},
        {"a\\\\\\\\\\\"b c\\\"", {u"a\\b c"}},
        {"", {u"/opt/game/tool"}},
    };
    // All launches share one script, so launch i and capture i belong to case i and the shell
    // launch comes last.
    std::string body;
    for (const Case& c : cases)
        body += Str("sr8", "/opt/game/tool") + Str("sr7", c.line) + Op("OPSYSTEM_CREATEPROCESS") + kCapture;
    body += Str("sr8", "readme.txt") + Op("OPSYSTEM_SHELLEXEC") + kCapture;
    platform::shell::headless::ClearLaunches();
    Run(body);
    const auto launches = platform::shell::headless::Launches();
    ASSERT_EQ(launches.size(), std::size(cases) + 1) << DumpLines();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        EXPECT_EQ(launches[i].program, u"/opt/game/tool");
        EXPECT_EQ(launches[i].arguments, cases[i].arguments);
        EXPECT_EQ(m_seen.at(i).ir1, 1);
    }
    EXPECT_EQ(launches.back().arguments, (std::vector<std::u16string>{u"xdg-open", u"readme.txt"}));
    EXPECT_EQ(m_seen.back().ir1, 1);
    // The log shows the argument text before splitting, its own quotes still inside the pair the
    // log adds.
    EXPECT_TRUE(HasLine(u"Create process. FileName[/opt/game/tool] Argument[\"\"a b\" c\"]")) << DumpLines();
    platform::shell::headless::ClearLaunches();
}

// A message box, then the button and the flag, then both again.
std::string BoxScript(std::int64_t code) {
    // ir8 serves twice: as the style code for the box, then as the selector for the result, where
    // 1 asks for the button and 0 for the flag.
    return Int("ir8", code) + Str("sr8", "Save?") + Str("sr7", "Question") + Op("OPSYSTEM_MESSAGEBOX") + Int("ir8", 1) +
           Op("OPSYSTEM_GETDIALOGRESULT") + kCapture + Int("ir8", 0) + Op("OPSYSTEM_GETDIALOGRESULT") + kCapture +
           Int("ir8", 1) + Op("OPSYSTEM_GETDIALOGRESULT") + kCapture + Int("ir8", 0) + Op("OPSYSTEM_GETDIALOGRESULT") +
           kCapture;
}

TEST_F(SystemApplicationTest, MessageBoxStylesAnswersAndTheWakingEvent) {
    using namespace platform::window;
    struct Case {
        std::int64_t code;
        std::uint32_t style;
        std::int32_t pressed;
        std::int64_t matched;
    };
    // The high digit of the code picks the buttons and the low digit the icon: 0x21 is Yes/No with
    // a question mark, 0x30 is Yes/No/Cancel with no icon. The flag is 1 for OK or Yes and 0 for
    // No or Cancel.
    const Case cases[] = {
        {0x21, MB_YESNO | MB_ICONQUESTION, IDNO, 0},
        {0x21, MB_YESNO | MB_ICONQUESTION, IDYES, 1},
        {0x11, MB_OKCANCEL | MB_ICONQUESTION, IDCANCEL, 0},
        {0x43, MB_OK | MB_ICONEXCLAMATION, IDOK, 1},
        {0x30, MB_YESNOCANCEL, IDCANCEL, 0},
        {0x32, MB_YESNOCANCEL | MB_ICONASTERISK, IDYES, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Run(BoxScript(c.code));
        EXPECT_TRUE(m_seen.empty()) << "the thread waits for the box";
        EXPECT_TRUE(HasLine(u"Open message box. text[Save?] caption[Question]")) << DumpLines();
        // Queued before serving, since the headless box takes its answer from there.
        headless::PushMessageBoxAnswer(c.pressed);
        EXPECT_EQ(ServeMessageBoxes(), 1);
        Step();
        Step();
        ASSERT_EQ(m_seen.size(), 4u) << DumpLines();
        const auto boxes = headless::MessageBoxes();
        ASSERT_FALSE(boxes.empty());
        EXPECT_EQ(boxes.back().type, c.style);
        EXPECT_EQ(boxes.back().text, u"Save?");
        EXPECT_EQ(m_seen[0].ir1, c.pressed);
        EXPECT_EQ(m_seen[1].ir1, c.matched);
        // Reading the button leaves the flag readable, but a second read of either finds nothing
        // and gives -1.
        EXPECT_EQ(m_seen[2].ir1, -1) << "taken once";
        EXPECT_EQ(m_seen[3].ir1, -1);
        TearDown();
        SetUp();
    }
}

TEST_F(SystemApplicationTest, DialogResultBeforeAnyBoxAndForOtherArguments) {
    // Selectors 0 and 1 have no stored answer yet, and 2 selects neither value; the three cases
    // share the result -1.
    Run(Int("ir8", 0) + Op("OPSYSTEM_GETDIALOGRESULT") + kCapture + Int("ir8", 1) + Op("OPSYSTEM_GETDIALOGRESULT") +
        kCapture + Int("ir8", 2) + Op("OPSYSTEM_GETDIALOGRESULT") + kCapture);
    ASSERT_EQ(m_seen.size(), 3u);
    for (const auto& seen : m_seen)
        EXPECT_EQ(seen.ir1, -1);
    EXPECT_TRUE(HasLine(u"Get dialog result. result[-1]"));
}

// Stands for the callback of an earlier box whose thread still waits.
class EarlierBoxNotifier : public IMessageBoxNotifier {
public:
    // The count lives in the test, so it can still be read after the request's owner has destroyed
    // the notifier.
    explicit EarlierBoxNotifier(int& fired) : m_fired(fired) {}
    void Notify() override { ++m_fired; }
    int& m_fired;
};

TEST_F(SystemApplicationTest, ASecondBoxWakesTheRequestWhoseBoxWasNotShown) {
    int earlierFired = 0;
    // Follows the steps of Run by hand, OP_END included, so that the earlier request is in the map
    // before the first frame opens the second box.
    StartScene(Int("ir8", 0x20) + Str("sr8", "second") + Str("sr7", "B") + Op("OPSYSTEM_MESSAGEBOX") + Int("ir8", 1) +
               Op("OPSYSTEM_GETDIALOGRESULT") + kCapture + "  OP_END\n");
    m_hub->m_typedValueMap.Reset(new CTypedValueMap());
    InstallFamily(kFamilyPolygon, &commandtest::RunTestFamily);
    ASSERT_TRUE(StoreMessageBoxRequest(*m_hub->m_typedValueMap.Deref(), u"first", u"A",
                                       std::make_unique<EarlierBoxNotifier>(earlierFired)));
    Step();
    EXPECT_EQ(earlierFired, 1) << "the earlier request is woken, not left waiting";
    headless::PushMessageBoxAnswer(platform::window::IDYES);
    EXPECT_EQ(ServeMessageBoxes(), 1) << "one box for the one request left";
    Step();
    Step();
    ASSERT_EQ(m_seen.size(), 1u) << DumpLines();
    EXPECT_EQ(m_seen[0].ir1, platform::window::IDYES);
    EXPECT_EQ(headless::MessageBoxes().back().text, u"second");
    // Still one: serving the second box must not fire the earlier callback again.
    EXPECT_EQ(earlierFired, 1);
}

TEST_F(SystemApplicationTest, UnknownSubOpcodesWriteTheirLineAndGoOn) {
    // Each unknown code is just its two bytes, with no operands to skip, so the next instruction
    // is read correctly and the final message is reached.
    Run("  .byte 0xB0, 0x4B\n  .byte 0xB0, 0x0F\n  .byte 0xB0, 0x3B\n" + Str("sr8", "went on") +
        Op("OPDEBUG_DEBUGMSG"));
    EXPECT_TRUE(HasLine(u"0x4b is not system operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"0x0f is not system operand code."));
    EXPECT_TRUE(HasLine(u"0x3b is not system operand code."));
    EXPECT_TRUE(HasLine(u"OPSYSTEM_UNKNOWN"));
    EXPECT_TRUE(HasLine(u"went on"));
}

} // namespace
