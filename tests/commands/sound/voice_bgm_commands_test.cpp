// The voice and background-music commands of family 0xB4: voices through the
// speaking character and around it, the music lowered under a voice, the
// same music twice, cross-fades, the curve word, volume rules, stop and the
// loop point.

#include <string>
#include <vector>

#include "app/startup/game_scene.h"
#include "core/math/curve.h"
#include "state/character/character_table.h"
#include "tests/commands/sound/sound_scene_fixture.h"

namespace {

using soundscene::SoundSceneTest;

// Assembles short scripts as text, plays them in a sound scene against waves written on the spot,
// and compares what comes out with what the commands promise. A test passes its script to
// StartSoundScene, advances frames with Run, then looks at thread registers, track fields, logged
// lines or the captured samples. The waves are told apart by the sign of their level, so Mean over
// a time window shows which one is heard. Scripts end with kVoiceSleep, a sleep of -1 placed
// before OP_END. Tests that need several scenes call TearDown and SetUp between them and write
// their wave again.
const char* const kVoiceSleep = "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n";

// Gives the play command its three inputs: the rate on the stack, the fade time in ir8 and the
// file name in sr8. The rate goes in unchecked, which lets a test push -5 and see what the command
// makes of it. The command's answer is left in ir1, so a script that needs it later must copy it
// before the next command.
std::string PlayBgm(const std::string& file, std::int32_t fade, std::int32_t rate) {
    return "  OP_PUSH_INT " + std::to_string(rate) + "\n  OP_MOV_SRCVAR ir8, " + std::to_string(fade) +
           "\n  OP_MOV_SRCVAR sr8, \"" + file + "\"\n  OPSOUND_BGMPLAY\n";
}

// Averages one channel of the capture, read as 16-bit stereo at 22050 frames a second: four bytes
// a frame, channel 0 left and 1 right. A window from 0.05 to 0.45 s covers frames 1102 up to, but
// not including, 9922. A window that holds no frames gives 0.0, the same value as silence.
double Mean(const std::vector<std::uint8_t>& capture, double fromSeconds, double toSeconds, std::uint32_t channel) {
    double sum = 0.0;
    std::size_t n = 0;
    const auto from = static_cast<std::size_t>(fromSeconds * 22050);
    const auto to = static_cast<std::size_t>(toSeconds * 22050);
    // Byte f * 4 + 3 is the last one of the frame, so a window reaching past the capture stops at
    // the last whole frame.
    for (std::size_t f = from; f < to && f * 4 + 3 < capture.size(); ++f) {
        const std::size_t i = f * 4 + channel * 2;
        // Low byte first; the cast brings the sign back. Bytes C0 E0 make 0xE0C0, or 57536, which
        // becomes -8000.
        sum += static_cast<std::int16_t>(capture[i] | (capture[i + 1] << 8));
        ++n;
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

class VoiceBgmCommandsTest : public SoundSceneTest {};

// Runs one wave three ways with the same character settings: pan -1000 and volume 500. The plain
// form must come out louder on the left, the muted one must give silence and no playing voice, and
// the ex form must ignore the pan and sound equally on both sides.
TEST_F(VoiceBgmCommandsTest, TheCharactersSettingsApplyToVoicePlayAndNotToTheExForm) {
    struct Case {
        const char* name;
        bool mute;
        bool ex;
    };
    for (const Case c : {Case{"character", false, false}, Case{"muted", true, false}, Case{"ex", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string file = WriteWave("ann_001.wav", 400, 8000);
        // The ex form takes volume and file in one command, while the plain form loads the file
        // first and then plays with no further input. That is why their log lines differ below.
        const std::string play =
            c.ex ? "  OP_MOV_SRCVAR ir8, 1000\n  OP_MOV_SRCVAR sr8, \"" + file + "\"\n  OPSOUND_VOICEPLAYEX\n"
                 : "  OP_MOV_SRCVAR sr8, \"" + file + "\"\n  OPSOUND_VOICELOAD\n  OPSOUND_VOICEPLAY\n";
        // The first turn waits a frame so the test can set the character up.
        StartSoundScene("  OP_MOV_SRCVAR ir8, 16\n  OPTHREAD_SLEEP\n" + play + kVoiceSleep);
        CCharacterTable& table = *Scene().GetCharacterTable();
        table.Add(1, u"ann", u"Ann");
        table.SetVoiceFlags(true, true);
        table.SetVoiceEnables(1, true, true);
        table.SetVoicePan(1, -1000);
        table.SetVoiceVolume(1, 500);
        table.SetVoiceMute(1, c.mute);
        Run(12);
        const auto capture = CapturedSound();
        const double left = Mean(capture, 0.0, 0.25, 0);
        const double right = Mean(capture, 0.0, 0.25, 1);
        if (c.mute) {
            EXPECT_EQ(left, 0.0);
            EXPECT_EQ(Voices().IsVoicePlaying(), 0u);
        } else if (c.ex) {
            EXPECT_GT(left, 1000.0);
            // Equal sides show that the pan of -1000 was not applied, although the table holds it
            // at this moment.
            EXPECT_NEAR(left, right, 1.0);
            EXPECT_TRUE(HasLine(u"Play voice. file[" + startuptest::StartupWide(file) + u"] vol[1000]")) << DumpLines();
        } else {
            // The margin of 500 asks for a clear shift to the left, not a rounding difference
            // between the channels.
            EXPECT_GT(left, right + 500.0);
            EXPECT_TRUE(HasLine(u"Load voice file. file[" + startuptest::StartupWide(file) + u"]")) << DumpLines();
            EXPECT_TRUE(HasLine(u"Play voice.")) << DumpLines();
        }
        // Each case needs a fresh scene. Ending the pass with SetUp also keeps the calls paired,
        // since the test framework runs one more TearDown after the body.
        TearDown();
        SetUp();
    }
}

TEST_F(VoiceBgmCommandsTest, VoiceQueriesBeforeAndDuringAVoice) {
    const std::string file = WriteWave("line.wav", 400, 8000);
    // The first answer is moved to ir3 because the later query overwrites ir1. The position is
    // pushed as z, y, x, so that x is popped first: -2.0, 0.5, 1.0 is logged as (1.00,0.50,-2.00).
    StartSoundScene("  OPSOUND_VOICEISPLAY\n  OP_MOV_REG ir3, ir1\n"
                    "  OPSOUND_VOICEGETNAME\n"
                    "  OP_PUSH_FLT -2.0\n  OP_PUSH_FLT 0.5\n  OP_PUSH_FLT 1.0\n  OPSOUND_VOICEPOS\n"
                    "  OP_MOV_SRCVAR ir8, 800\n  OP_MOV_SRCVAR sr8, \"" +
                    file +
                    "\"\n  OPSOUND_VOICEPLAYEX\n"
                    "  OPSOUND_VOICEISPLAY\n  OPSOUND_VOICEGETNAME\n" +
                    kVoiceSleep);
    Run(2);
    EXPECT_EQ(ThreadIr(3), 0);
    EXPECT_EQ(ThreadIr(1), 1);
    EXPECT_TRUE(HasLine(u"Is play voice ? false")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is play voice ? true")) << DumpLines();
    // The name query made before the voice starts must log empty brackets; the one after it must
    // show the file.
    EXPECT_TRUE(HasLine(u"Get voice file name. file[]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get voice file name. file[" + startuptest::StartupWide(file) + u"]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set voice position. pos(1.00,0.50,-2.00)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Play voice. file[" + startuptest::StartupWide(file) + u"] vol[800]")) << DumpLines();
}

// Follows the track's fade rate through a voice. The voice starts after a sleep of 300 ms and
// lasts 300 ms, so it sounds from about 0.3 to 0.6 s. The first check comes at 8 * 50 = 400 ms,
// inside the voice, the second at 1000 ms, after it. The music lasts 3000 ms and is still there
// for both.
TEST_F(VoiceBgmCommandsTest, AVoiceLowersTheMusicAndItsEndIsHeard) {
    const std::string music = WriteWave("music.wav", 3000, 4000);
    const std::string line = WriteWave("line.wav", 300, 8000);
    StartSoundScene(PlayBgm(music, 0, 1000) + "  OP_MOV_SRCVAR ir8, 300\n  OPTHREAD_SLEEP\n" +
                    "  OP_MOV_SRCVAR ir8, 1000\n  OP_MOV_SRCVAR sr8, \"" + line + "\"\n  OPSOUND_VOICEPLAYEX\n" +
                    kVoiceSleep);
    // Must be set before the voice begins; the script's 300 ms sleep leaves the time for it.
    Music().SetRateOnVoice(300);
    Run(8, 50);
    ASSERT_TRUE(Music().GetCurrentTrack());
    EXPECT_EQ(Voices().IsVoicePlaying(), 1u);
    EXPECT_NE(Music().GetState() & CBgmManager::kStateVoice, 0u);
    EXPECT_EQ(Music().GetCurrentTrack()->fadeRate, 300u);
    Run(12, 50);
    EXPECT_EQ(Voices().IsVoicePlaying(), 0u);
    // The end brings the music back up.
    EXPECT_EQ(Music().GetCurrentTrack()->fadeRate, 1000u);
}

TEST_F(VoiceBgmCommandsTest, FadesPauseSeekAndTimeReachTheMusic) {
    const std::string music = WriteWave("music.wav", 3000, 8000);
    // For the fade command ir8 is the rate and ir7 the time, as the logged rate[200] time[500]
    // shows. The short sleep before the pause puts the pause in a later turn than the fade and the
    // seek.
    StartSoundScene(PlayBgm(music, 0, 1000) +
                    "  OP_PUSH_INT 0\n  OP_MOV_SRCVAR ir8, 200\n  OP_MOV_SRCVAR ir7, 500\n  OPSOUND_BGMSETFADE\n"
                    "  OP_MOV_SRCVAR ir8, 1000\n  OPSOUND_BGMSEEK\n  OPSOUND_BGMGETTIME\n"
                    "  OP_MOV_SRCVAR ir8, 40\n  OPTHREAD_SLEEP\n  OPSOUND_BGMPAUSE\n  OPSOUND_BGMISPLAY\n" +
                    kVoiceSleep);
    Run(1);
    EXPECT_TRUE(HasLine(u"Set bgm fade. rate[200] time[500]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Seek bgm. time[1000]")) << DumpLines();
    // Matched up to the bracket, because the time itself depends on how far playback has come.
    EXPECT_TRUE(HasLine(u"Get bgm time. time[")) << DumpLines();
    Run(40);
    ASSERT_TRUE(Music().GetCurrentTrack());
    EXPECT_EQ(Music().GetCurrentTrack()->volumeRate, 200u);
    EXPECT_TRUE(HasLine(u"Pause bgm.")) << DumpLines();

    TearDown();
    SetUp();
    // The script below still uses the path returned by the first write, so this second one has to
    // land in the same place.
    WriteWave("music.wav", 3000, 8000);
    StartSoundScene(PlayBgm(music, 0, 1000) +
                    "  OP_MOV_SRCVAR ir8, 500\n  OP_MOV_SRCVAR ir7, 258\n  OPSOUND_BGMSTOPEX\n" + kVoiceSleep);
    Run(2);
    EXPECT_TRUE(HasLine(u"Stop bgm. fadetime[500]")) << DumpLines();
    // With a fade of 500 ms the stop empties the current slot at once. The track lives on in the
    // previous slot while it fades, and the manager already reports no file name.
    EXPECT_FALSE(Music().GetCurrentTrack());
    EXPECT_TRUE(Music().GetPreviousTrack());
    EXPECT_EQ(Music().GetFileName(), u"");
}

TEST_F(VoiceBgmCommandsTest, TheSameMusicAgainAnswersZeroAndDoesNotRestart) {
    // 500 ms at 8000 followed by 2500 ms at -8000: a positive mean is the first part, a negative
    // mean the second.
    const std::string music = WriteWave2("music.wav", 500, 8000, 2500, -8000);
    StartSoundScene(PlayBgm(music, 0, 1000) + "  OP_MOV_REG ir3, ir1\n  OP_MOV_SRCVAR ir8, 40\n  OPTHREAD_SLEEP\n" +
                    PlayBgm(music, 0, 1000) + kVoiceSleep);
    Run(20, 50);
    // ir3 keeps the first play's answer, 1 for music that started; ir1 holds the second's, 0 for
    // music already playing.
    EXPECT_EQ(ThreadIr(3), 1);
    EXPECT_EQ(ThreadIr(1), 0);
    // Had it restarted, its first part would sound again after 0.5 s.
    const auto capture = CapturedSound();
    EXPECT_GT(Mean(capture, 0.05, 0.45, 0), 1000.0);
    EXPECT_LT(Mean(capture, 0.6, 0.95, 0), -1000.0);
    // The command writes its line both times, also when it starts nothing.
    EXPECT_EQ(CountLines(u"Play bgm. file[" + startuptest::StartupWide(music) + u"] fadetime[0] rate[1000]"), 2);
    // The music that plays is no file that failed to load.
    EXPECT_EQ(CountLines(u"サウンドファイル["), 0) << DumpLines();
}

TEST_F(VoiceBgmCommandsTest, MusicThatDoesNotLoadAnswersZeroAndIsLoggedOnce) {
    const std::string music = WriteWave("music.wav", 500, 8000);
    // The failing play comes second, so the test can show that the music already playing keeps its
    // file name.
    StartSoundScene(PlayBgm(music, 0, 1000) + PlayBgm("absent.wav", 0, 1000) + kVoiceSleep);
    Run(4, 50);
    EXPECT_EQ(ThreadIr(1), 0);
    EXPECT_EQ(Music().GetFileName(), startuptest::StartupWide(music));
    EXPECT_EQ(CountLines(u"サウンドファイル[absent.wav]"), 1) << DumpLines();
}

// The second play begins at about 0.3 s and fades for 2 s, so both tracks sound until about 2.3 s.
// The checks fall at 0.2 s, 1.2 s and 3.0 s, before, within and after the fade. The two waves have
// opposite levels, so they work against each other while they overlap.
TEST_F(VoiceBgmCommandsTest, ACrossFadeSoundsBothTracksForItsTime) {
    const std::string first = WriteWave("first.wav", 5000, 8000);
    const std::string second = WriteWave("second.wav", 5000, -8000);
    StartSoundScene(PlayBgm(first, 0, 1000) + "  OP_MOV_SRCVAR ir8, 300\n  OPTHREAD_SLEEP\n" +
                    PlayBgm(second, 2000, 1000) + kVoiceSleep);
    Run(4, 50); // 200 ms
    EXPECT_FALSE(Music().GetPreviousTrack());
    Run(20, 50); // about 1 s into the fade
    ASSERT_TRUE(Music().GetPreviousTrack());
    EXPECT_TRUE(Music().GetCurrentTrack());
    Run(36, 50); // past its end
    // Accepts either an emptied slot or a track still held there that no longer sounds.
    EXPECT_FALSE(Music().GetPreviousTrack() && Music().GetPreviousTrack()->sound->IsPlaying() != 0);
    const auto capture = CapturedSound();
    const double before = Mean(capture, 0.05, 0.25, 0);
    // The middle of the fade, which runs from about 0.3 to 2.3 s.
    const double middle = Mean(capture, 1.25, 1.35, 0);
    const double after = Mean(capture, 2.7, 2.9, 0);
    EXPECT_GT(before, 1000.0);
    EXPECT_LT(after, -1000.0);
    // Both at once: the sum lies well between the two.
    EXPECT_LT(middle, before * 0.8);
    // after is negative, so this is a lower bound. With means of 8000 and -8000 the middle would
    // have to lie between -6400 and 6400.
    EXPECT_GT(middle, after * 0.8);
}

TEST_F(VoiceBgmCommandsTest, TheCurveWordComesFromThePoint) {
    const std::string first = WriteWave("first.wav", 3000, 8000);
    const std::string second = WriteWave("second.wav", 3000, -8000);
    // 0x500000002 is one 64-bit value with 2 in its low half and 5 in its high half. The low half
    // becomes the curve of the incoming track, the high half that of the outgoing one. It is
    // pushed before the rate of 700, so the rate is popped first.
    StartSoundScene(PlayBgm(first, 0, 1000) +
                    "  OP_PUSH_INT 0x500000002\n  OP_PUSH_INT 700\n  OP_MOV_SRCVAR ir8, 2000\n"
                    "  OP_MOV_SRCVAR sr8, \"" +
                    second + "\"\n  OPSOUND_BGMPLAYEX\n" + kVoiceSleep);
    Run(2);
    ASSERT_TRUE(Music().GetCurrentTrack());
    ASSERT_TRUE(Music().GetPreviousTrack());
    // Receives the second result of NormalizeCurveCode; the comparisons use its return value
    // alone.
    float parameter = 0.0f;
    EXPECT_EQ(Music().GetCurrentTrack()->fadeCurve,
              static_cast<std::uint32_t>(NormalizeCurveCode(2, kCurveFamilyProgress, &parameter)));
    EXPECT_EQ(Music().GetPreviousTrack()->fadeCurve,
              static_cast<std::uint32_t>(NormalizeCurveCode(5, kCurveFamilyProgress, &parameter)));
    EXPECT_EQ(Music().GetCurrentTrack()->volumeRate, 700u);
    EXPECT_TRUE(HasLine(u"Play bgm. file[" + startuptest::StartupWide(second) + u"] fadetime[2000] rate[700]"))
        << DumpLines();
}

TEST_F(VoiceBgmCommandsTest, VolumesOutsideTheRangeBecomeTheFullRate) {
    const std::string music = WriteWave("music.wav", 3000, 8000);
    struct Case {
        std::int32_t volume;
        std::uint32_t rate;
    };
    // A volume outside the range is not moved to the nearer end: -1 gives 1000, not 0. The music
    // starts at rate 500, which none of the cases expects, so a volume command that did nothing
    // would be noticed.
    for (const Case c : {Case{1200, 1000}, Case{-1, 1000}, Case{300, 300}}) {
        SCOPED_TRACE(c.volume);
        WriteWave("music.wav", 3000, 8000);
        StartSoundScene(PlayBgm(music, 0, 500) + "  OP_MOV_SRCVAR ir8, " + std::to_string(c.volume) +
                        "\n  OPSOUND_BGMSETVOLUME\n" + kVoiceSleep);
        Run(2);
        ASSERT_TRUE(Music().GetCurrentTrack());
        EXPECT_EQ(Music().GetCurrentTrack()->volumeRate, c.rate);
        TearDown();
        SetUp();
    }
    // A popped play rate follows the command's own rule.
    WriteWave("music.wav", 3000, 8000);
    // The track gets 1000 in place of -5, while the log line keeps the number as the script gave
    // it.
    StartSoundScene(PlayBgm(music, 0, -5) + kVoiceSleep);
    Run(2);
    ASSERT_TRUE(Music().GetCurrentTrack());
    EXPECT_EQ(Music().GetCurrentTrack()->volumeRate, 1000u);
    EXPECT_TRUE(HasLine(u"rate[-5]")) << DumpLines();
}

TEST_F(VoiceBgmCommandsTest, StopForgetsTheNameSoTheSameFileStartsAgain) {
    const std::string music = WriteWave("music.wav", 3000, 8000);
    // Without the stop, the second play of the same file would answer 0, as the test of the same
    // music shows. Here ir3 keeps the "is playing" answer after the stop, ir4 the answer of the
    // second play, and ir1 the last query.
    StartSoundScene(PlayBgm(music, 0, 1000) +
                    "  OP_MOV_SRCVAR ir8, 0\n  OPSOUND_BGMSTOP\n  OPSOUND_BGMISPLAY\n"
                    "  OP_MOV_REG ir3, ir1\n" +
                    PlayBgm(music, 0, 1000) + "  OP_MOV_REG ir4, ir1\n  OPSOUND_BGMISPLAY\n" + kVoiceSleep);
    Run(2);
    EXPECT_EQ(ThreadIr(3), 0);
    EXPECT_EQ(ThreadIr(4), 1);
    EXPECT_EQ(ThreadIr(1), 1);
    EXPECT_TRUE(HasLine(u"Stop bgm. fadetime[0]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is play bgm ? false")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is play bgm ? true")) << DumpLines();
}

TEST_F(VoiceBgmCommandsTest, TheLoopPointIsWhereTheTrackGoesOnAtItsEnd) {
    const std::string music = WriteWave2("music.wav", 500, 8000, 500, -8000);
    // The rate is pushed, ir8 is the loop time and ir7 the fade time. The wave is 500 ms at 8000
    // and 500 ms at -8000, so a loop point of 500 ms lies exactly at the change of sign.
    StartSoundScene("  OP_PUSH_INT 1000\n  OP_MOV_SRCVAR ir8, 500\n  OP_MOV_SRCVAR ir7, 0\n  OP_MOV_SRCVAR sr8, \"" +
                    music + "\"\n  OPSOUND_BGMLOOP\n" + kVoiceSleep);
    Run(50, 50); // 2.5 s
    const auto capture = CapturedSound();
    // The first pass starts at the beginning of the file, not at the loop point. Looping back to
    // the start would make the window from 1.1 to 2.4 s hold 0.8 s of positive and 0.5 s of
    // negative level, and its mean would be positive.
    EXPECT_GT(Mean(capture, 0.05, 0.45, 0), 1000.0);
    // After the first pass only the part after the loop point sounds.
    EXPECT_LT(Mean(capture, 1.1, 2.4, 0), -1000.0);
    EXPECT_TRUE(
        HasLine(u"Play bgm. file[" + startuptest::StartupWide(music) + u"] looptime[500] fadetime[0] rate[1000]"))
        << DumpLines();
}

} // namespace
