// The 3D sound commands of family 0xB5 on the headless device: commits and
// what they send to the mix, listener settings and readers, motions that
// end each other by key, fades, numbers without a 3D sound, and a device
// whose 3D part failed at start-up.

#include <string>
#include <vector>

#include "script/vm/script_heap.h"
#include "script/vm/variable.h"
#include "tests/commands/sound/sound_scene_fixture.h"
#include "tests/commands/support/test_family.h"

namespace {

using soundscene::SoundSceneOptions;
using soundscene::SoundSceneTest;

// The endless sleep parks the thread before OP_END, so ThreadIr can still read its registers after
// the frames have run.
const char* const k3DSleep = "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n";

// ".byte 0xBB, 0x10" pushes ir5 references to float heap values (the
// first popped pushed last); their slots are kept in pop order.
std::vector<std::int32_t> g_refSlots;

// Runs when the script reaches the bytes PushRefs writes. It takes the count from ir5, makes that
// many heap slots and pushes a reference to each one for the command under test to write through.
void PushFloatReferences(CSceneScriptProcess& p, std::int32_t*, std::uint8_t) {
    const auto count = static_cast<int>(CommandIr(p, 5));
    CScriptHeap& heap = p.GetHeap();
    std::vector<std::int32_t> slots(static_cast<std::size_t>(count), -1);
    // The start value 7.0 is none of the results the tests expect, so a slot that a command left
    // unwritten fails the comparison instead of passing as a zero.
    for (std::int32_t& slot : slots)
        ASSERT_TRUE(heap.Allocate(nullptr, &slot, variable(7.0)));
    // The stack turns the order round. With a count of 3 the references to slots 2, 1 and 0 are
    // pushed, so the command pops slot 0 first and Stored() lists the values as the command wrote
    // them, such as x, y, z.
    for (int i = count - 1; i >= 0; --i) {
        smart_ptr<variable> ref(new variable(VariableType_Reference, &heap));
        // Each pushed reference adds a count to its slot. Stored() still reads the slot after the
        // command has popped the reference.
        heap.AddRef(slots[static_cast<std::size_t>(i)]);
        ref->SetReference(slots[static_cast<std::size_t>(i)]);
        ref->SetSubType(VariableType_Float);
        p.PushValue(ref);
    }
    // Each call replaces the list, so Stored() sees the slots of the latest PushRefs only. The
    // list is global and outlives a scene.
    g_refSlots = slots;
}

// Overwrites ir5 with the count. Put it directly before the reader command, so that nothing lies
// above the references on the stack.
std::string PushRefs(int count) {
    return "  OP_MOV_SRCVAR ir5, " + std::to_string(count) + "\n  .byte 0xBB, 0x10\n";
}

// The parts are pushed last to first: PushVector(1, 2, 3) pushes 3, 2, 1 and the command pops x =
// 1 first. When a command takes two vectors, the one it pops first must stand last in the script.
std::string PushVector(float x, float y, float z) {
    return "  OP_PUSH_FLT " + std::to_string(z) + "\n  OP_PUSH_FLT " + std::to_string(y) + "\n  OP_PUSH_FLT " +
           std::to_string(x) + "\n";
}

// Curve code, parameter and duration are popped after the vector.
std::string PushTiming(std::int32_t duration, std::int32_t curve = 0) {
    // The stack hands these back in reverse, curve first and duration last. As they are popped
    // after the vector, PushTiming has to stand before PushVector in the script.
    return "  OP_PUSH_INT " + std::to_string(duration) + "\n  OP_PUSH_FLT 0.0\n  OP_PUSH_INT " + std::to_string(curve) +
           "\n";
}

// Leaves the number in ir8, so commands placed right after it act on the same sound without
// setting the register again.
std::string Load3D(std::int32_t number, const std::string& file) {
    return "  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR sr8, \"" + file +
           "\"\n  OPSOUND3D_LOAD\n";
}

class Sound3DCommandsTest : public SoundSceneTest {
protected:
    // The handler for the 0xBB bytes is installed on the built scene and before the first Run,
    // since the script only starts to execute there. Scripts that use PushRefs must start through
    // this method.
    void StartWithRefs(const std::string& source, const SoundSceneOptions& options = {}) {
        StartSoundScene(source, options);
        InstallFamily(kFamilyDraw2D, &commandtest::RunTestFamily);
    }
    // Gives the values in the order the command popped their references. Call it after the Run in
    // which PushRefs was executed; before that the list is still that of an earlier scene.
    std::vector<double> Stored() {
        std::vector<double> out;
        for (std::int32_t slot : g_refSlots)
            out.push_back(Process().GetHeap().GetValue(slot, std::nothrow)->GetFloat());
        return out;
    }
    // Ties PushFloatReferences to the test family for as long as the fixture object lives, so it
    // stays in place when a test builds a second scene.
    commandtest::ScopedTestFamily m_refs{&PushFloatReferences};
};

// The script runs in two halves split by an 8 ms sleep. The first commits with nothing changed,
// the second sets three factors and commits them, and ir3 and ir4 keep the two answers apart.
TEST_F(Sound3DCommandsTest, ACommitWithNothingPendingAnswersOneAndAFactorIsCommitted) {
    StartSoundScene("  OPSOUND3D_COMMITSETTINGS\n  OP_MOV_REG ir3, ir1\n"
                    "  OP_MOV_SRCVAR ir8, 8\n  OPTHREAD_SLEEP\n"
                    "  OP_MOV_SRCVAR fr8, 2.5\n  OPSOUND3D_SETDISTANCEFACTOR\n"
                    "  OP_MOV_SRCVAR fr8, 0.5\n  OPSOUND3D_SETROLLOFFFACTOR\n"
                    "  OP_MOV_SRCVAR fr8, 1.5\n  OPSOUND3D_SETDOPPLERFACTOR\n"
                    "  OPSOUND3D_COMMITSETTINGS\n  OP_MOV_REG ir4, ir1\n" +
                    std::string(k3DSleep));
    // Taken once the scene is built, so the comparisons below count the script's own commits and
    // nothing from the start-up.
    const std::uint32_t before = platform::audio::headless::CommitCount();
    Run(1);
    EXPECT_EQ(ThreadIr(3), 1);
    // The command answers 1 although nothing was pending, but no commit reaches the device.
    EXPECT_EQ(platform::audio::headless::CommitCount(), before);
    Run(2);
    EXPECT_EQ(ThreadIr(4), 1);
    EXPECT_GT(platform::audio::headless::CommitCount(), before);
    const auto committed = platform::audio::headless::CommittedListener();
    EXPECT_FLOAT_EQ(committed.flDistanceFactor, 2.5f);
    EXPECT_FLOAT_EQ(committed.flRolloffFactor, 0.5f);
    EXPECT_FLOAT_EQ(committed.flDopplerFactor, 1.5f);
    EXPECT_TRUE(HasLine(u"Set 3D sound distance factor. factor[2.50]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Commit 3D sound status.")) << DumpLines();
}

// The top vector is pushed before the front one because the command pops front first. The reader
// fills its six references in the same order, front x, y, z and then top x, y, z.
TEST_F(Sound3DCommandsTest, ListenerVectorsRoundTrip) {
    StartWithRefs(PushVector(0.0f, 1.0f, 0.0f) + PushVector(0.6f, 0.0f, 0.8f) + "  OPSOUND3D_SETLISTENERVECTOR\n" +
                  PushVector(1.0f, 2.0f, 3.0f) + "  OPSOUND3D_SETLISTENERPOS\n" + PushVector(-1.0f, 0.0f, 0.5f) +
                  "  OPSOUND3D_SETLISTENERVELOCITY\n  OPSOUND3D_COMMITSETTINGS\n" + PushRefs(6) +
                  "  OPSOUND3D_GETLISTENERVECTOR\n" + k3DSleep);
    Run(1);
    // The values pass through floats, so the expected ones are float literals widened to double:
    // 0.6f becomes about 0.60000002, which is not equal to the double 0.6.
    EXPECT_EQ(Stored(), (std::vector<double>{0.6f, 0.0, 0.8f, 0.0, 1.0, 0.0}));
    const auto committed = platform::audio::headless::CommittedListener();
    EXPECT_FLOAT_EQ(committed.vPosition.z, 3.0f);
    EXPECT_FLOAT_EQ(committed.vVelocity.x, -1.0f);
    EXPECT_TRUE(HasLine(u"Set 3D listener direction. front(0.60,0.00,0.80) top(0.00,1.00,0.00)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Get 3D listener vector. front(0.60,0.00,0.80) top(0.00,1.00,0.00)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set 3D listener position. pos(1.00,2.00,3.00)")) << DumpLines();

    // A second scene in one test needs the full pair by hand: TearDown drops the scene and resets
    // the headless audio, and SetUp leaves the fixture ready for the TearDown that the test
    // framework calls itself.
    TearDown();
    SetUp();
    // There is no commit in this script, so the reader has to answer with the position just set,
    // even while it is pending.
    StartWithRefs(PushVector(1.0f, 2.0f, 3.0f) + "  OPSOUND3D_SETLISTENERPOS\n" + PushRefs(3) +
                  "  OPSOUND3D_GETLISTENERPOS\n" + k3DSleep);
    Run(1);
    EXPECT_EQ(Stored(), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(Sound3DCommandsTest, AListenerMotionFinishesTheRunningVelocityEffect) {
    StartSoundScene(PushTiming(10000) + PushVector(10.0f, 0.0f, 0.0f) + "  OPSOUND3D_VELOCITYLISTENERLINE\n" +
                    "  OP_MOV_SRCVAR ir8, 100\n  OPTHREAD_SLEEP\n" + PushTiming(1000) + PushVector(5.0f, 0.0f, 0.0f) +
                    "  OPSOUND3D_MOVELISTENERLINE\n" + k3DSleep);
    // Three frames are 48 ms, so the script is still in its 100 ms sleep and only the velocity
    // effect runs. It has done 48 of its 10000 ms, hence a speed above 0 but far below 10.
    Run(3);
    D3DVECTOR velocity{};
    Sound3D().GetListenerVelocity(&velocity);
    EXPECT_GT(velocity.x, 0.0f);
    EXPECT_LT(velocity.x, 1.0f);
    // Ten frames make 160 ms, past the sleep.
    Run(7); // the move starts
    EXPECT_EQ(Sound3D().IsEffectListEmpty(), 0u);
    // A second later the list is empty: the ten-second velocity effect went
    // when the move was added.
    Run(80);
    D3DVECTOR position{};
    Sound3D().GetListenerPosition(&position);
    // 1440 ms have passed since the start and the move needed 1000, so it rests exactly on its
    // target. The velocity effect alone would have had more than eight seconds left.
    EXPECT_FLOAT_EQ(position.x, 5.0f);
    EXPECT_EQ(Sound3D().IsEffectListEmpty(), 1u);
    EXPECT_TRUE(HasLine(u"Move listener. pos(5,0,0)->(")) << DumpLines();
}

TEST_F(Sound3DCommandsTest, AFadeEndsTheMotionOfItsSoundOnlyAndAFadeToZeroEndsSilent) {
    const std::string file = WriteWave("tone.wav", 3000, 8000);
    // Both sounds start the same ten-second move to x = 100. After 100 ms sound 3 gets a fade,
    // whose values are popped as start 1000, end 0 and time 2000, while sound 4 is left alone as
    // the control.
    StartSoundScene(Load3D(3, file) + Load3D(4, file) + "  OP_MOV_SRCVAR ir8, 3\n" + PushTiming(10000) +
                    PushVector(100.0f, 0.0f, 0.0f) + "  OPSOUND3D_MOVESOUNDLINE\n  OP_MOV_SRCVAR ir8, 4\n" +
                    PushTiming(10000) + PushVector(100.0f, 0.0f, 0.0f) +
                    "  OPSOUND3D_MOVESOUNDLINE\n"
                    "  OP_MOV_SRCVAR ir8, 100\n  OPTHREAD_SLEEP\n"
                    "  OP_MOV_SRCVAR ir8, 3\n  OP_PUSH_INT 2000\n  OP_PUSH_INT 0\n  OP_PUSH_INT 1000\n"
                    "  OPSOUND3D_FADEVOLUME\n" +
                    k3DSleep);
    Run(10);
    D3DVECTOR three{};
    D3DVECTOR four{};
    Sound3D().GetSoundPosition(3, &three);
    Sound3D().GetSoundPosition(4, &four);
    // Only 160 ms have passed, yet sound 3 is at the end of its ten-second path: ending a motion
    // puts the sound on its target and does not leave it where it was.
    EXPECT_FLOAT_EQ(three.x, 100.0f);
    EXPECT_GT(four.x, 0.0f);
    EXPECT_LT(four.x, 50.0f);
    // At 320 ms sound 4 must still be on its way, which shows that the fade did not reach it later
    // either.
    Run(10);
    Sound3D().GetSoundPosition(4, &four);
    EXPECT_GT(four.x, 0.0f);
    EXPECT_LT(four.x, 50.0f);
    EXPECT_TRUE(HasLine(u"Fade sound item [3] volume. start[1000]->end[0] time[2000]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Move sound. no[3] pos(100,0,0)->(")) << DumpLines();
    EXPECT_EQ(CountLines(u") time[10000]"), 2) << DumpLines();

    // A plain sound faded from 1000 to 0 over two seconds is silent after.
    TearDown();
    SetUp();
    // The wave is written again for the new scene. The script below still uses the path in file,
    // so this relies on SetUp giving the same folder.
    WriteWave("tone.wav", 3000, 8000);
    StartSoundScene("  OP_MOV_SRCVAR ir8, 5\n  OP_MOV_SRCVAR sr8, \"" + file +
                    "\"\n  OPSOUND_SOUNDLOAD\n  OP_PUSH_INT 1000\n  OPSOUND_SOUNDPLAY\n"
                    "  OP_PUSH_INT 2000\n  OP_PUSH_INT 0\n  OP_PUSH_INT 1000\n  OPSOUND3D_FADEVOLUME\n" +
                    k3DSleep);
    // 50 frames of 50 ms are 2500 ms, after the two-second fade but before the 3000 ms wave ends.
    // The silence at the end therefore comes from the fade, and the sound still counts as playing.
    Run(50, 50);
    EXPECT_EQ(Effects().IsSoundPlaying(5), 1u);
    const auto capture = CapturedSound();
    const double start = MeanFrom(capture, kOutputRate / 10, kOutputRate / 10);
    const double middle = MeanFrom(capture, kOutputRate, kOutputRate / 10);
    // The window runs from 2.1 to 2.3 s, inside the 2.5 s captured. That matters because MeanFrom
    // also gives 0.0 for a window without samples.
    const double end = MeanFrom(capture, kOutputRate * 21 / 10, kOutputRate / 5);
    EXPECT_GT(start, 1000.0);
    EXPECT_LT(middle, start);
    EXPECT_GT(middle, 0.0);
    EXPECT_EQ(end, 0.0);
    EXPECT_EQ(Sound3D().IsEffectListEmpty(), 1u);
}

TEST_F(Sound3DCommandsTest, NumbersWithoutASoundAddNothingAndReadZeros) {
    const std::string file = WriteWave("tone.wav", 500, 8000);
    // Number 9 has nothing loaded and number 5 is loaded by the plain command, so it has no 3D
    // side. Number 6 is loaded for 3D last, to show the channel reader giving a real answer.
    StartWithRefs("  OP_MOV_SRCVAR ir8, 9\n  OP_PUSH_INT 2000\n  OP_PUSH_INT 0\n  OP_PUSH_INT 1000\n"
                  "  OPSOUND3D_FADEVOLUME\n"
                  "  OP_MOV_SRCVAR ir8, 5\n  OP_MOV_SRCVAR sr8, \"" +
                  file + "\"\n  OPSOUND_SOUNDLOAD\n" + PushRefs(2) +
                  "  OPSOUND3D_GETSOUNDDISTANCE\n"
                  "  OPSOUND3D_GETCHANNELS\n  OP_MOV_REG ir3, ir1\n" +
                  PushTiming(1000) + PushVector(1.0f, 0.0f, 0.0f) + "  OPSOUND3D_MOVESOUNDLINE\n" + Load3D(6, file) +
                  "  OPSOUND3D_GETCHANNELS\n" + k3DSleep);
    Run(1);
    // After one frame of 16 ms a 2000 ms fade or a 1000 ms move would still be listed, so an empty
    // list means neither was added.
    EXPECT_EQ(Sound3D().IsEffectListEmpty(), 1u);
    EXPECT_TRUE(HasLine(u"Fade sound item [9] volume. start[1000]->end[0] time[2000]")) << DumpLines();
    EXPECT_EQ(Stored(), (std::vector<double>{0.0, 0.0}));
    EXPECT_TRUE(HasLine(u"Get 3D sound distance factor. no[5] min[0.00] max[0.00]")) << DumpLines();
    // ir3 holds the copied answer for the plain sound 5; ir1 holds the last answer, 1 for the mono
    // wave loaded as 3D sound 6.
    EXPECT_EQ(ThreadIr(3), 0);
    EXPECT_EQ(ThreadIr(1), 1);

    // The position readers store zeros for it too.
    TearDown();
    SetUp();
    StartWithRefs("  OP_MOV_SRCVAR ir8, 9\n" + PushRefs(3) + "  OPSOUND3D_GETSOUNDPOS\n" + k3DSleep);
    Run(1);
    EXPECT_EQ(Stored(), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST_F(Sound3DCommandsTest, SoundDistancesAreSetDeferredAndReadBack) {
    const std::string file = WriteWave("tone.wav", 500, 8000);
    // Load3D leaves 6 in ir8 for all the commands that follow. The nearest distance goes in fr8
    // and the farthest in fr7, and nothing is committed before they are read back.
    StartWithRefs(Load3D(6, file) +
                  "  OP_MOV_SRCVAR fr8, 2.0\n  OP_MOV_SRCVAR fr7, 40.0\n  OPSOUND3D_SETSOUNDDISTANCE\n" +
                  PushVector(1.0f, 2.0f, 3.0f) + "  OPSOUND3D_SETSOUNDPOS\n" + PushRefs(2) +
                  "  OPSOUND3D_GETSOUNDDISTANCE\n" + k3DSleep);
    Run(1);
    EXPECT_EQ(Stored(), (std::vector<double>{2.0, 40.0}));
    EXPECT_TRUE(HasLine(u"Set 3D sound distance factor. no[6] min[2.00] max[40.00]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Set 3D sound position. no[6] pos(1.00,2.00,3.00)")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Load sound file for 3D. no[6] file[")) << DumpLines();
}

TEST_F(Sound3DCommandsTest, WithoutAListenerTheListenerCommandsChangeNothingAndTheGameGoesOn) {
    SoundSceneOptions options;
    // Must be set before the scene starts, because the device is configured while StartSoundScene
    // builds it.
    options.noListener = true;
    StartWithRefs("  OPSOUND3D_IS3DSOUND\n  OP_MOV_REG ir3, ir1\n" + PushVector(1.0f, 2.0f, 3.0f) +
                      "  OPSOUND3D_SETLISTENERPOS\n  OP_MOV_SRCVAR fr8, 2.0\n  OPSOUND3D_SETDISTANCEFACTOR\n" +
                      PushTiming(1000) + PushVector(5.0f, 0.0f, 0.0f) + "  OPSOUND3D_MOVELISTENERLINE\n" + PushRefs(3) +
                      "  OPSOUND3D_GETLISTENERPOS\n  OP_MOV_SRCVAR sr8, \"went on\"\n"
                      "  OPDEBUG_DEBUGMSG\n" +
                      k3DSleep,
                  options);
    Run(2);
    EXPECT_EQ(ThreadIr(3), 0);
    EXPECT_TRUE(HasLine(u"went on")) << DumpLines();
    // The reader still pops its references and writes zeros over the 7.0 they started with.
    EXPECT_EQ(Stored(), (std::vector<double>{0.0, 0.0, 0.0}));
    // One line each from setting the position, setting the distance factor, starting the move and
    // reading the position. The question whether 3D sound is enabled writes its own line instead.
    EXPECT_EQ(CountLines(u"3Dサウンドは初期化されていません。"), 4) << DumpLines();
    EXPECT_EQ(Sound3D().IsEffectListEmpty(), 1u);
    EXPECT_TRUE(HasLine(u"Is enable 3d sound ? false")) << DumpLines();
}

TEST_F(Sound3DCommandsTest, AnUnknownSubOpcodeWritesTheFamilyLine) {
    // Raw bytes give the family and a sub-opcode it does not have. The std::string is needed
    // because a literal and a char pointer cannot be joined with +.
    StartSoundScene("  .byte 0xB5, 0x32\n" + std::string(k3DSleep));
    Run(1);
    EXPECT_TRUE(HasLine(u"OPSOUND3D_UNKNOWN: 0x32 is not 3D sound operand code.")) << DumpLines();
}

} // namespace
