// The sound-effect commands of family 0xB4 on the headless mixer: the rate
// rule, absolute volumes, replays, the stop event and what drops it, pan,
// missing files, pause, seek, time and release.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/vm/register_script.h"
#include "tests/commands/sound/sound_scene_fixture.h"

namespace {

using soundscene::SoundSceneTest;

// The loudest sample of the left channel in the capture.
int PeakOf(const std::vector<std::uint8_t>& capture) {
    // A frame is four bytes, left sample then right, low byte first, so stepping by 4 stays on the
    // left channel. Bytes 0x40 0x1F join to 0x1F40 = 8000, and the cast to 16 bits brings back the
    // sign. An empty capture gives 0.
    int peak = 0;
    for (std::size_t i = 0; i + 1 < capture.size(); i += 4)
        peak =
            std::max(peak, std::abs(static_cast<int>(static_cast<std::int16_t>(capture[i] | (capture[i + 1] << 8)))));
    return peak;
}

// Output frames with sound in them.
std::size_t SoundingFrames(const std::vector<std::uint8_t>& capture) {
    // Looks at the left channel only, so a sound heard only on the right would count as silence.
    // Divided by kOutputRate the result is seconds of sound: 2205 frames are 0.1 s.
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < capture.size(); i += 4)
        if ((capture[i] | capture[i + 1]) != 0)
            ++n;
    return n;
}

// Leaves the number in ir8 for the commands that follow, and the load's answer in ir1 until
// another command overwrites it.
std::string Load(std::int32_t number, const std::string& file) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR sr8, \"" + file +
           "\"\n  OPSOUND_SOUNDLOAD\n";
}

// The script's thread stays alive so registers and handlers can be read.
const char* const kSleep = "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n";

// Registers "handler" for queued events; each event writes one line.
const char* const kHandler = "  OP_PUSH_INT 0\n"
                             "  OP_MOV_SRCVAR sr8, \"handler\"\n"
                             "  OP_MOV_SRCVAR ir8, 0xEE\n"
                             "  OPTHREAD_REGISTEVENTHANDLER\n";
// Goes after kSleep in a script: the endless sleep keeps the main thread from running on into the
// handler, which is entered only through its label.
const char* const kHandlerBody = "handler:\n"
                                 "  OP_MOV_SRCVAR sr8, \"stop event\"\n"
                                 "  OPDEBUG_DEBUGMSG\n"
                                 "  OP_MOV_SRCVAR ir1, 0\n"
                                 "  OP_RETURN\n";

// Most tests build several scenes and compare what was captured from each. Between two scenes
// TearDown and SetUp must be called, as they reset the headless audio and so keep one scene's
// sound out of the next capture.
class SoundEffectCommandsTest : public SoundSceneTest {
protected:
    // Gives -1 when the thread is gone, which cannot be mistaken for the 0, 1 or time in
    // milliseconds that the tests expect.
    std::int64_t Ir1() {
        CScriptThread* thread = Process().GetThreadTable().FindThread(1);
        return thread == nullptr ? -1 : thread->GetContext().Integer(SCRIPT_REG_IR1);
    }
    // The peak level one play command gives a 200 ms constant sound.
    int PlayedPeak(const std::string& play, std::int32_t effectVolume = 1000) {
        const std::string file = WriteWave("level.wav", 200, 8000);
        StartSoundScene(Load(1, file) + play + kSleep);
        // The script has not run yet at this point, so the setting is in force before its play
        // command.
        Effects().SetVolume(effectVolume);
        // Ten frames are 160 ms, inside the 200 ms wave.
        Run(10);
        return PeakOf(CapturedSound());
    }
};

// A rate of 500 must be quieter than 1000, while 1500 and -5 both play at the full level. The
// trace still shows the number as it was popped, not the one used.
TEST_F(SoundEffectCommandsTest, TheRateRuleAppliesBeforeThePlayAndTheTraceShowsThePoppedValue) {
    const int full = PlayedPeak("  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n");
    // Makes sure there is a real level to compare with; otherwise the equalities below could hold
    // between two silent captures.
    ASSERT_GT(full, 1000);
    TearDown();
    SetUp();
    const int half = PlayedPeak("  OP_PUSH_INT 500\n  OPSOUND_SOUNDPLAY\n");
    EXPECT_LT(half, full);
    struct Case {
        std::int32_t popped;
    };
    for (const Case c : {Case{1500}, Case{-5}}) {
        SCOPED_TRACE(c.popped);
        TearDown();
        SetUp();
        // Exact equality is possible because both scenes play the same constant wave, so the same
        // rate gives the same peak.
        EXPECT_EQ(PlayedPeak("  OP_PUSH_INT " + std::to_string(c.popped) + "\n  OPSOUND_SOUNDPLAY\n"), full);
        EXPECT_TRUE(HasLine(u"Play sound. no[1] rate[" + startuptest::StartupWide(std::to_string(c.popped)) + u"]"))
            << DumpLines();
    }
}

// The same absolute volume of 300 is played with the effect setting at 1000 and at 400 and must
// give one level. The relative play then shows that the setting of 400 does lower other sounds.
TEST_F(SoundEffectCommandsTest, AnAbsoluteVolumeIgnoresTheEffectVolumeSetting) {
    const int quiet = PlayedPeak("  OP_PUSH_INT 300\n  OPSOUND_SOUNDPLAYVOLUME\n", 1000);
    TearDown();
    SetUp();
    EXPECT_EQ(PlayedPeak("  OP_PUSH_INT 300\n  OPSOUND_SOUNDPLAYVOLUME\n", 400), quiet);
    EXPECT_TRUE(HasLine(u"Play sound with volume. no[1] volume[300]")) << DumpLines();
    TearDown();
    SetUp();
    // A relative play at the same setting is quieter than the full one.
    const int relative = PlayedPeak("  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n", 400);
    TearDown();
    SetUp();
    EXPECT_LT(relative, PlayedPeak("  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n", 1000));
}

TEST_F(SoundEffectCommandsTest, ALoopCountOfTwoPlaysThreeTimesAndMinusOneUntilStopped) {
    const std::string file = WriteWave("short.wav", 100, 8000);
    // The count in ir7 is the number of repeats after the first play, so 2 gives three plays of
    // 100 ms, 300 ms in all.
    StartSoundScene(Load(1, file) +
                    "  OP_MOV_SRCVAR ir7, 2\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAYLOOP\n"
                    "  OPSOUND_SOUNDISPLAY\n" +
                    kSleep);
    bool alwaysPlaying = true;
    // 16 frames are 256 ms. Asking after each one also catches a gap between two plays, which a
    // single check at the end would miss.
    for (int frame = 0; frame < 16; ++frame) { // well inside the three plays
        Run(1);
        alwaysPlaying = alwaysPlaying && Effects().IsSoundPlaying(1) != 0;
    }
    EXPECT_TRUE(alwaysPlaying);
    Run(40);
    EXPECT_EQ(Effects().IsSoundPlaying(1), 0u);
    // One play is 22050 * 0.1 = 2205 sounding frames, so three are about 6615. The tolerance below
    // is well under one play, so two or four plays would fail.
    const double plays = static_cast<double>(SoundingFrames(CapturedSound())) / (kOutputRate * 0.1);
    EXPECT_NEAR(plays, 3.0, 0.35);
    EXPECT_TRUE(HasLine(u"Play sound. no[1] loop[2] rate[1000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is play sound [1] ? true")) << DumpLines();

    TearDown();
    SetUp();
    WriteWave("short.wav", 100, 8000);
    StartSoundScene(Load(1, file) + "  OP_MOV_SRCVAR ir7, -1\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAYLOOP\n" + kSleep);
    // 60 frames are 960 ms, time for about nine plays; more than five are asked for, far beyond a
    // single one.
    Run(60);
    EXPECT_EQ(Effects().IsSoundPlaying(1), 1u);
    EXPECT_GT(SoundingFrames(CapturedSound()), kOutputRate * 0.1 * 5);
    Effects().StopSound(1);
    Run(2);
    EXPECT_EQ(Effects().IsSoundPlaying(1), 0u);
}

TEST_F(SoundEffectCommandsTest, TheStopEventFollowsOnlyANaturalEnd) {
    const std::string file = WriteWave("short.wav", 100, 8000);
    // The event's text is pushed first because the command pops the rate before it.
    const std::string play = "  OP_PUSH_STR \"done\"\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAYEVENT\n";
    struct Case {
        const char* name;
        std::string after; // what follows the play in the same turn
        int events;
    };
    // The first row is the control: it shows that the handler does run, which gives the zeros of
    // the others their meaning. The reload row loads the same number again while it plays.
    const Case cases[] = {
        {"natural end", "", 1},
        {"sound stop", "  OPSOUND_SOUNDSTOP\n", 0},
        {"stop all", "  OPSOUND_STOPALL\n", 0},
        {"stop all items", "  OPSOUND_SOUNDSTOPALL\n", 0},
        {"release", "  OPSOUND_SOUNDRELEASE\n", 0},
        {"reload", Load(1, file), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartSoundScene(kHandler + Load(1, file) + play + c.after + kSleep + kHandlerBody);
        // 480 ms leave ample time for the 100 ms sound to end and for its event to be handled, so
        // a count of 0 is not just an event still to come.
        Run(30);
        EXPECT_EQ(CountLines(u"stop event"), c.events) << DumpLines();
        TearDown();
        SetUp();
        // Prepares the next pass, and after the last one the scene below the loop, which play the
        // same path again.
        WriteWave("short.wav", 100, 8000);
    }
    StartSoundScene(kHandler + Load(1, file) + play + kSleep + kHandlerBody);
    Run(2);
    EXPECT_TRUE(HasLine(u"Play sound with stop callback. no[1] rate[1000] param[done]")) << DumpLines();
}

TEST_F(SoundEffectCommandsTest, TheVolumeStopEventPopsTheVolumeFirstAndPlaysAbsolute) {
    const std::string file = WriteWave("short.wav", 100, 8000);
    // The volume 300 is pushed last and popped first; the text for the event lies under it.
    StartSoundScene(kHandler + Load(1, file) +
                    "  OP_PUSH_STR \"quiet\"\n  OP_PUSH_INT 300\n  OPSOUND_SOUNDPLAYVOLUMEEVENT\n" + kSleep +
                    kHandlerBody);
    Effects().SetVolume(100);
    Run(30);
    EXPECT_TRUE(HasLine(u"Play sound with volume and stop callback. no[1] volume[300] param[quiet]")) << DumpLines();
    EXPECT_EQ(CountLines(u"stop event"), 1);
    EXPECT_GT(PeakOf(CapturedSound()), 0);
}

TEST_F(SoundEffectCommandsTest, AnEventNameThatIsNoTextIsAValueError) {
    const std::string file = WriteWave("short.wav", 100, 8000);
    // The integer 7 stands where the event's text belongs. The rate above it is valid, so the text
    // is the only wrong value.
    StartSoundScene(Load(1, file) + "  OP_PUSH_INT 7\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAYEVENT\n" + kSleep);
    // 0 stands for nothing thrown. The exception leaves through Run, so the code is kept here and
    // checked after the catch.
    std::uint32_t code = 0;
    try {
        Run(1);
    } catch (const IException& e) {
        code = e.GetCode();
    }
    EXPECT_NE(code, 0u);
    EXPECT_EQ(Effects().IsSoundPlaying(1), 0u);
}

TEST_F(SoundEffectCommandsTest, APanOutsideTheRangeIsRefused) {
    const std::string file = WriteWave("level.wav", 300, 8000);
    // The pan is set before the play, so the whole capture is made with it. 1001 is just past the
    // range, and the trace line is written even though the value is refused.
    StartSoundScene(Load(1, file) +
                    "  OP_MOV_SRCVAR ir7, 1001\n  OPSOUND_SOUNDSETPAN\n"
                    "  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n" +
                    kSleep);
    Run(8);
    const auto centred = CapturedSound();
    EXPECT_TRUE(HasLine(u"Set sound pan. no[1] pan[1001]")) << DumpLines();
    // Both channels still sound alike.
    EXPECT_NEAR(MeanFrom(centred, 0, centred.size() / 4, 0), MeanFrom(centred, 0, centred.size() / 4, 1), 1.0);
    TearDown();
    SetUp();
    WriteWave("level.wav", 300, 8000);
    StartSoundScene(Load(1, file) +
                    "  OP_MOV_SRCVAR ir7, -1000\n  OPSOUND_SOUNDSETPAN\n"
                    "  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n" +
                    kSleep);
    Run(8);
    const auto left = CapturedSound();
    // At -1000 the left side must be clearly louder, which also shows that the equal channels
    // above come from the refusal and not from a pan without effect.
    EXPECT_GT(MeanFrom(left, 0, left.size() / 4, 0), MeanFrom(left, 0, left.size() / 4, 1) + 100.0);
}

TEST_F(SoundEffectCommandsTest, AMissingFileAnswersZeroAndLeavesNoItem) {
    const std::string file = WriteWave("level.wav", 300, 8000);
    // The load's answer is copied to ir2 at once, because the later question whether the sound
    // plays puts its own answer in ir1.
    StartSoundScene(Load(1, file) + Load(2, (m_dir / "missing.wav").string()) +
                    "  OP_MOV_REG ir2, ir1\n"
                    "  OP_MOV_SRCVAR ir8, 2\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n"
                    "  OPSOUND_SOUNDISPLAY\n" +
                    kSleep);
    Run(6);
    CScriptThread* thread = Process().GetThreadTable().FindThread(1);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->GetContext().Integer(SCRIPT_REG_IR1 + 1), 0); // the load's answer
    EXPECT_EQ(Ir1(), 0);                                            // is playing
    EXPECT_EQ(Effects().GetSound(2), nullptr);
    EXPECT_NE(Effects().GetSound(1), nullptr);
    // Sound 1 is loaded but never played, so any sound here would have come from playing the
    // number without an item.
    EXPECT_EQ(PeakOf(CapturedSound()), 0);
    EXPECT_TRUE(HasLine(u"Is play sound [2] ? false")) << DumpLines();
}

TEST_F(SoundEffectCommandsTest, PauseSeekTimeAndRelease) {
    std::string file = WriteWave("long.wav", 1000, 8000);
    // The time is the sound's own reading: its length.
    StartSoundScene(Load(1, file) +
                    "  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n"
                    "  OP_MOV_SRCVAR ir7, 600\n  OPSOUND_SOUNDSEEK\n"
                    "  OPSOUND_SOUNDGETTIME\n" +
                    kSleep);
    // 1280 ms is longer than the whole 1000 ms wave, so the sound has ended and its full length
    // after the seek is in the capture.
    Run(80);
    EXPECT_TRUE(HasLine(u"Seek sound. no[1] time[600]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get sound time. no[1] time[1000]")) << DumpLines();
    EXPECT_EQ(Ir1(), 1000);
    // Only the 400 ms after the seek point sound.
    EXPECT_NEAR(static_cast<double>(SoundingFrames(CapturedSound())) / kOutputRate, 0.4, 0.06);

    TearDown();
    SetUp();
    file = WriteWave("long.wav", 1000, 8000);
    StartSoundScene(Load(1, file) + "  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n  OPSOUND_SOUNDPAUSE\n" + kSleep);
    Run(20);
    EXPECT_TRUE(HasLine(u"Pause sound. no[1]")) << DumpLines();
    // The limit is 50 ms of sound in 320 ms of frames, which allows a short start before the pause
    // takes hold.
    EXPECT_LT(SoundingFrames(CapturedSound()), kOutputRate / 20);
    Effects().PauseSound(1); // resumes
    Run(20);
    // More than 200 ms must sound in the next 320 ms, so the second call to PauseSound really set
    // it going again.
    EXPECT_GT(SoundingFrames(CapturedSound()), kOutputRate / 5);

    TearDown();
    SetUp();
    file = WriteWave("long.wav", 1000, 8000);
    StartSoundScene(Load(1, file) + "  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n  OPSOUND_SOUNDRELEASE\n" + kSleep);
    Run(3);
    EXPECT_EQ(Effects().GetSound(1), nullptr);
    EXPECT_TRUE(HasLine(u"Release sound from memory. no[1]")) << DumpLines();
}

TEST_F(SoundEffectCommandsTest, SetVolumeChangesAPlayingSoundAtOnce) {
    const int full = PlayedPeak("  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n");
    TearDown();
    SetUp();
    // Play and volume change run in the same turn. PeakOf takes the loudest sample of the whole
    // capture, so even a short stretch at the old level would make the test fail.
    const int lowered = PlayedPeak("  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n"
                                   "  OP_MOV_SRCVAR ir7, 300\n  OPSOUND_SOUNDSETVOLUME\n");
    EXPECT_LT(lowered, full);
    EXPECT_GT(lowered, 0);
    EXPECT_TRUE(HasLine(u"Set sound volume. no[1] volume[300]")) << DumpLines();
}

TEST_F(SoundEffectCommandsTest, AnUnknownSubOpcodeWritesTheFamilyLine) {
    // Two unknown codes stand in a row: the line for the second shows that the script went on
    // after the first. The code is written as two lowercase hex digits, 0x0f for 0x0F.
    StartSoundScene("  .byte 0xB4, 0x43\n  .byte 0xB4, 0x0F\n" + std::string(kSleep));
    Run(1);
    EXPECT_TRUE(HasLine(u"OPSOUNDMOVIE_UNKNOWN: 0x43 is not sound or movie operand code.")) << DumpLines();
    EXPECT_TRUE(HasLine(u"OPSOUNDMOVIE_UNKNOWN: 0x0f is not sound or movie operand code.")) << DumpLines();
}

} // namespace
