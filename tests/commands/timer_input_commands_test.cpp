// The timer and input commands run from scripts on stepped frames: timed
// events by count, id and destination, the stopwatches, keys and buttons
// pushed, released and held, and the event masks that reach the monitor.

#include <string>
#include <vector>

#include "commands/events/event_monitor.h"
#include "commands/families/timer_input_commands.h"
#include "core/time/frame_rate.h"
#include "platform/window/window.h"
#include "tests/commands/support/command_harness.h"
#include "tests/commands/support/event_scripts.h"
#include "tests/commands/support/script_output.h"

namespace {

using commandtest::CommandHarness;

// The point (queue flag, count) as one pushed integer, then the name below it.
std::string TimerEvent(long long id, long long time, std::int32_t queue, std::int32_t count, const char* name) {
    // Each half goes through uint32 first, so a negative queue value could not spread its sign
    // into the count. Queue 1 with count -1 gives 0xFFFFFFFF00000001, which is written to the
    // script as the signed number -4294967295.
    const std::uint64_t point =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) << 32) | static_cast<std::uint32_t>(queue);
    return std::string("  OP_PUSH_STR \"") + name + "\"\n  OP_PUSH_INT " +
           std::to_string(static_cast<std::int64_t>(point)) + "\n  OP_MOV_SRCVAR ir8, " + std::to_string(id) +
           "\n  OP_MOV_SRCVAR ir7, " + std::to_string(time) + "\n  OPTIMER_SETEVENT\n";
}

// Registers the handler, runs the body, then sleeps in a loop so that the thread stays alive while
// events arrive. The jump also keeps the main flow from running into the handler code appended
// after it.
std::string TimerScript(const std::string& body) {
    return "  OP_PUSH_INT 0\n  OP_MOV_SRCVAR sr8, \"EventProc\"\n  OP_MOV_SRCVAR ir8, 0xEE\n"
           "  OPTHREAD_REGISTEVENTHANDLER\n" +
           body + "sleep_on:\n  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE sleep_on\n" +
           commandtest::kEventProcHandler;
}

class TimerInputCommandsTest : public CommandHarness {
protected:
    // Counts the handler's lines for timer events, code 4372, with this name and id. The total
    // covers the log so far, so a test that asks whether a timer still runs must compare two
    // readings.
    int Fired(const std::string& name, long long parameter) {
        return CountLines(u"EventProc: code[4372] name[" + std::u16string(name.begin(), name.end()) + u"] parameter[" +
                          Wide(std::to_string(parameter)) + u"]");
    }
    // Widens char by char, which is right only for ASCII such as the digits and names used here.
    static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
};

TEST_F(TimerInputCommandsTest, CountsZeroOneAndForever) {
    // The three timers differ in count: 0 must never fire, 1 fires a single time and -1 repeats
    // without end.
    StartScene(TimerScript(TimerEvent(1, 100, 1, 0, "never") + TimerEvent(2, 100, 1, 1, "once") +
                           TimerEvent(3, 64, 1, -1, "always")));
    StepOrFail();
    CTimerScheduler* scheduler = Scene().GetTimerScheduler();
    ASSERT_NE(scheduler, nullptr);
    StepOrFail(3); // 48 ms: nothing is due yet
    EXPECT_EQ(Fired("once", 2), 0);
    EXPECT_EQ(Fired("always", 3), 0);
    StepOrFail(30); // 528 ms
    EXPECT_EQ(Fired("never", 1), 0);
    EXPECT_EQ(Fired("once", 2), 1) << DumpLines();
    // 528 ms hold eight full periods of 64 ms; the bounds leave room for firings that fall on
    // frame edges.
    const int forever = Fired("always", 3);
    EXPECT_GE(forever, 6);
    EXPECT_LE(forever, 9);
    EXPECT_TRUE(HasLine(u"Set timer event. id[3] time[64] cnt[-1] param[always]"));
}

TEST_F(TimerInputCommandsTest, KillDropsTheFirstTimerOfAnIdAndIdsMatchBelowBit24) {
    // 0x1000005 and 5 are one scheduler id; the events keep the script's ids.
    StartScene(TimerScript(TimerEvent(0x1000005, 32, 1, -1, "first") + TimerEvent(5, 32, 1, -1, "second") +
                           "  OP_MOV_SRCVAR ir8, 9\n  OPTIMER_KILLEVENT\n" + commandtest::kPrintIr1 +
                           "  OP_MOV_SRCVAR ir8, 60\n  OPTHREAD_SLEEP\n"
                           "  OP_MOV_SRCVAR ir8, 5\n  OPTIMER_KILLEVENT\n" +
                           commandtest::kPrintIr1));
    // The first step sets the timers and the next two bring 32 ms, one period, so both have fired
    // while the script still sleeps its 60 ms before the second kill.
    StepOrFail(3);
    EXPECT_GE(Fired("first", 0x1000005), 1) << DumpLines();
    EXPECT_GE(Fired("second", 5), 1);
    // Long enough for the sleep to end and the kill to run, so the counts read next are taken
    // after it.
    StepOrFail(10);
    const int firstAfterKill = Fired("first", 0x1000005);
    const int secondBefore = Fired("second", 5);
    StepOrFail(10);
    EXPECT_EQ(Fired("first", 0x1000005), firstAfterKill) << "the first timer was killed";
    EXPECT_GT(Fired("second", 5), secondBefore) << "the second timer runs on";
    std::vector<std::u16string> kills;
    // Handler lines are debug messages too and can land between the two kill results, so they are
    // filtered out by their prefix. Searching backwards from position 0 tests the start of the
    // string only.
    for (const std::u16string& said : commandtest::DebugMessages(Lines()))
        if (said.rfind(u"EventProc", 0) != 0)
            kills.push_back(said);
    // Id 9 matches no timer and gives 0. Id 5 gives 1 and hits the timer set first, although that
    // one was set as 0x1000005.
    EXPECT_EQ(kills, (std::vector<std::u16string>{u"0", u"1"}));
    EXPECT_EQ(ScriptTimerSchedulerId(0x1000005), ScriptTimerSchedulerId(5));
    // The low 24 bits of the script's id are kept and 0x40000000 is added, so 0x1000005 also
    // becomes 0x40000005.
    EXPECT_EQ(ScriptTimerSchedulerId(5), 0x40000005u);
}

TEST_F(TimerInputCommandsTest, AKilledTimerNoLongerCountsForItsIdInTheSameFrame) {
    // Killed, set again and killed again before the scheduler's next pass:
    // the second kill finds the new timer, and a third finds none.
    StartScene(TimerScript(TimerEvent(5, 32, 1, -1, "old") + "  OP_MOV_SRCVAR ir8, 5\n  OPTIMER_KILLEVENT\n" +
                           TimerEvent(5, 32, 1, -1, "new") + "  OP_MOV_SRCVAR ir8, 5\n  OPTIMER_KILLEVENT\n" +
                           commandtest::kPrintIr1 + "  OP_MOV_SRCVAR ir8, 5\n  OPTIMER_KILLEVENT\n" +
                           commandtest::kPrintIr1));
    // About 300 ms, some nine periods of 32 ms, so a timer that had survived its kill would have
    // shown up.
    StepOrFail(20);
    EXPECT_EQ(Fired("old", 5), 0);
    EXPECT_EQ(Fired("new", 5), 0) << "the second kill dropped the new timer";
    std::vector<std::u16string> kills;
    for (const std::u16string& said : commandtest::DebugMessages(Lines()))
        if (said.rfind(u"EventProc", 0) != 0)
            kills.push_back(said);
    // The first kill is not printed; these are the results of the second and the third.
    EXPECT_EQ(kills, (std::vector<std::u16string>{u"1", u"0"}));
}

TEST_F(TimerInputCommandsTest, AThreadBoundTimerWakesItsThreadWithoutTheQueue) {
    // Queue flag 0 binds the event to the thread that set it, and that thread then waits for an
    // event without a time limit.
    StartScene(TimerScript(TimerEvent(7, 50, 0, 1, "mine") + "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_WAITFOREVENT\n"
                                                             "  OP_MOV_SRCVAR sr8, \"woke\"\n  OPDEBUG_DEBUGMSG\n"));
    // At most 32 ms have passed, less than the period of 50, so the thread must still be waiting.
    StepOrFail(2);
    EXPECT_FALSE(HasLine(u"woke"));
    StepOrFail(6);
    EXPECT_TRUE(HasLine(u"woke")) << DumpLines();
    // The handler is registered here as well, so no line from it means that the event went to the
    // waiting thread alone.
    EXPECT_EQ(CountLines(u"EventProc: code[4372]"), 0);
}

TEST_F(TimerInputCommandsTest, PeriodZeroFiresOncePerPass) {
    StartScene(TimerScript(TimerEvent(8, 0, 1, -1, "zero")));
    StepOrFail(5);
    CTimerScheduler* scheduler = Scene().GetTimerScheduler();
    ASSERT_NE(scheduler, nullptr);
    // With a period of 0 the timer is due again at once, so the upper bound of five steps shows
    // that a pass does not fire it repeatedly.
    const int fired = Fired("zero", 8);
    EXPECT_GE(fired, 3);
    EXPECT_LE(fired, 5) << "one event per scheduler pass";
}

TEST_F(TimerInputCommandsTest, StopwatchesReadSteppedTime) {
    StartScene("  OP_MOV_SRCVAR ir8, 100\n  OPTHREAD_SLEEP\n  OPTIMER_GET\n" + std::string(commandtest::kPrintIr1) +
               "  OPTIMER_RESET\n  OPTIMER_GET\n" + commandtest::kPrintIr1 +
               "  OP_MOV_SRCVAR ir8, 50\n  OPTHREAD_SLEEP\n  OPTIMER_GET\n" + commandtest::kPrintIr1 +
               "  OPTIMER_RESETGLOBAL\n  OPTIMER_GETGLOBAL\n" + commandtest::kPrintIr1 + "  OP_END\n");
    // The two sleeps need about 176 ms in whole frames, so twenty steps reach the end of the
    // script with room to spare.
    StepOrFail(20);
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_EQ(said.size(), 4u) << DumpLines();
    const long long first = std::stoll(std::string(said[0].begin(), said[0].end()));
    const long long third = std::stoll(std::string(said[2].begin(), said[2].end()));
    // A sleep ends on a frame, not on the exact millisecond: with 16 ms frames 100 becomes 112 and
    // 50 becomes 64. The lower bounds are strict, the upper ones allow a frame or so more.
    EXPECT_GE(first, 100);
    EXPECT_LE(first, 140);
    // Reset and read happen in the same frame, and stepped time does not move within a frame, so
    // the result is exactly 0.
    EXPECT_EQ(said[1], u"0");
    EXPECT_GE(third, 50);
    EXPECT_LE(third, 80);
    EXPECT_EQ(said[3], u"0");
}

TEST_F(TimerInputCommandsTest, KeysAndButtonsOverFrames) {
    // Each frame's line: virtual push, push-up, press of action 7 (given as
    // 0x107), left button down (push), left release event, any key push.
    const std::string report = "  OP_MOV_SRCVAR ir8, 0x107\n  OPINPUT_ISVKEYPUSH\n  OP_MOV_REG ir2, ir1\n"
                               "  OPINPUT_ISVKEYPUSHUP\n  OP_MOV_REG ir3, ir1\n"
                               "  OPINPUT_ISVKEYPRESS\n  OP_MOV_REG ir4, ir1\n"
                               "  OPINPUT_ISLBUTTONDOWN\n  OP_MOV_REG ir5, ir1\n"
                               "  OP_MOV_SRCVAR ir8, 2\n  OPINPUT_ISMOUSEEVENT\n  OP_MOV_REG ir6, ir1\n"
                               "  OPINPUT_ISANYKEYPUSH\n  OP_MOV_REG ir7, ir1\n"
                               "  OP_PUSH_REG ir7\n  OP_PUSH_REG ir6\n  OP_PUSH_REG ir5\n  OP_PUSH_REG ir4\n"
                               "  OP_PUSH_REG ir3\n  OP_PUSH_REG ir2\n"
                               "  OP_MOV_SRCVAR sr8, \"%d%d%d %d%d %d\"\n  OP_MOV_SRCVAR ir8, 6\n"
                               "  OPSTRING_STRINGPRINTFORMAT\n  OP_MOV_REG sr8, sr1\n  OPDEBUG_DEBUGMSG\n";
    // The sleep of 0 ends the thread's turn until the next frame, so each step prints one report.
    StartScene("frame:\n" + report + "  OP_MOV_SRCVAR ir8, 0\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE frame\n");
    BindAction(7, 0x41);
    StepOrFail(); // nothing held
    // Key and button change between the same two steps, so one report shows both edges.
    HoldKeys({0x41});
    SendMouse(platform::window::WM_LBUTTONDOWN, 10, 10, platform::window::MK_LBUTTON);
    StepOrFail(); // pushed
    StepOrFail(); // held
    HoldKeys({});
    SendMouse(platform::window::WM_LBUTTONUP, 10, 10);
    StepOrFail(); // released
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_GE(said.size(), 4u) << DumpLines();
    // Only the last four reports are compared, one for each step of this test; the size check
    // above keeps end() - 4 valid.
    const std::vector<std::u16string> last(said.end() - 4, said.end());
    // In "101 10 1" the action is pushed and pressed, the button went down and some key was
    // pushed. One frame later only the press digit stays, because the others report the change and
    // not the state. On release, push-up and the left release event are set for that frame.
    EXPECT_EQ(last, (std::vector<std::u16string>{u"000 00 0", u"101 10 1", u"001 00 0", u"010 01 0"})) << DumpLines();
    // The script passed 0x107, but the log names action 7.
    EXPECT_TRUE(HasLine(u"Is virtual key 7 pushed on ? true"));
}

TEST_F(TimerInputCommandsTest, MouseEventMaskIsTestedInItsOrder) {
    // Two masks are tested in each frame, so every step adds two results, and the last four cover
    // the move frame and the wheel frame.
    StartScene("frame:\n  OP_MOV_SRCVAR ir8, 0x01000002\n  OPINPUT_ISMOUSEEVENT\n" +
               std::string(commandtest::kPrintIr1) + "  OP_MOV_SRCVAR ir8, 0x00030000\n  OPINPUT_ISMOUSEEVENT\n" +
               commandtest::kPrintIr1 + "  OP_MOV_SRCVAR ir8, 0\n  OPTHREAD_SLEEP\n  OP_JUMP_CODE frame\n");
    StepOrFail();
    SendMouse(platform::window::WM_MOUSEMOVE, 40, 30);
    StepOrFail(); // moved: the first mask holds the move bit
    // WM_MOUSEWHEEL carries its signed delta in the high word, here 0xFF88 for -120, one notch
    // down. The cast to unsigned comes first so that no negative value is shifted.
    SendMouse(platform::window::WM_MOUSEWHEEL, 40, 30, static_cast<std::uintptr_t>(-120) << 16);
    StepOrFail(); // wheel down
    const std::vector<std::u16string> said = commandtest::DebugMessages(Lines());
    ASSERT_GE(said.size(), 4u) << DumpLines();
    const std::vector<std::u16string> last(said.end() - 4, said.end());
    // The move sets the first mask's result and the wheel the second's. The move result is back to
    // 0 in the wheel frame, so mouse events last for one frame.
    EXPECT_EQ(last, (std::vector<std::u16string>{u"1", u"0", u"0", u"1"})) << DumpLines();
}

TEST_F(TimerInputCommandsTest, MasksReachTheEventMonitorAndReplaceEachOther) {
    StartScene("  OP_MOV_SRCVAR ir8, 6\n  OPINPUT_SETKEYMASK\n  OP_MOV_SRCVAR ir8, 2\n  OPINPUT_SETKEYMASK\n"
               "  OP_MOV_SRCVAR ir8, 0x10\n  OPINPUT_SETKEYEXMASK\n  OP_MOV_SRCVAR ir8, 1\n  OPINPUT_SETMOUSEMASK\n"
               "  OPINPUT_LOADKEY\n  .byte 0xB3, 0x2B\n  OP_END\n");
    StepOrFail();
    // Mask 6 was set before 2. Had the two been combined, 6 | 2 would still be 6, so a logged 2
    // proves the replacement.
    EXPECT_TRUE(HasLine(u"Set key event mask. mask[0x00000002]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set user key event mask. mask[0x00000010]"));
    EXPECT_TRUE(HasLine(u"Set mouse event mask. mask[0x00000001]"));
    EXPECT_TRUE(HasLine(u"Load key settings."));
    EXPECT_TRUE(HasLine(u"OPTIMERINPUT_UNKNOWN: 0x2b is not input or timer operand code."));
}

TEST_F(TimerInputCommandsTest, KeyEventMaskRaisesOnlyTheMaskedActions) {
    // Action n belongs to bit n: 6 covers actions 1 and 2, while the 2 that replaces it leaves
    // only action 1.
    StartScene(TimerScript("  OP_MOV_SRCVAR ir8, 6\n  OPINPUT_SETKEYMASK\n"
                           "  OP_MOV_SRCVAR ir8, 2\n  OPINPUT_SETKEYMASK\n"));
    BindAction(1, 0x41);
    BindAction(2, 0x42);
    // The masks must be in place before the keys go down, so the script runs one step with nothing
    // held.
    StepOrFail();
    // Both keys are held in the same frames, so the mask is the only thing that can tell the two
    // actions apart.
    HoldKeys({0x41, 0x42});
    StepOrFail(3);
    HoldKeys({});
    StepOrFail(3);
    // Key events reach the handler as code 2328 with an empty name and the action's number as
    // parameter.
    EXPECT_GE(CountLines(u"EventProc: code[2328] name[] parameter[1]"), 1) << DumpLines();
    EXPECT_EQ(CountLines(u"EventProc: code[2328] name[] parameter[2]"), 0);
}

} // namespace
