// The sample game's waits scene: the event monitor holds its thread for
// 300 ms, then until OK, which the sample binds to the Z key; nobody pressing
// it leaves the rest of the game running to its end.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

constexpr std::uint32_t kActionOk = 1;
constexpr std::uint32_t kKeyZ = 0x2C;

const std::u16string kStarts = u"Waits scene: starts.";
const std::u16string kTimeOver = u"Waits scene: 300 ms have passed.";
const std::u16string kOkPushed = u"Waits scene: OK was pushed.";

class SampleWaitsTest : public SampleRunTest {
protected:
    // The log's own lookup: copying the whole log each frame would let the
    // sound scene's window movie, which plays in real time, run out first.
    bool Said(const std::u16string& text) { return HasLine(u"OPDEBUG_DEBUGMSG: " + text); }
    // Steps `chunk` frames at a time until the line comes; the frames it
    // took, or -1 when it did not come within the limit.
    int FramesUntil(const std::u16string& text, int limit, int chunk = 1) {
        for (int frame = chunk; frame <= limit; frame += chunk) {
            const std::string failure = StepSample(static_cast<std::uint32_t>(chunk));
            if (!failure.empty()) {
                ADD_FAILURE() << failure.substr(0, failure.find(' ', 5));
                return -1;
            }
            if (Said(text))
                return frame;
        }
        return -1;
    }
};

TEST_F(SampleWaitsTest, WithoutAKeyTheGameStillEnds) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "");
    const std::vector<std::u16string> said = SampleMessages();
    const auto starts = std::find(said.begin(), said.end(), kStarts);
    const auto time = std::find(said.begin(), said.end(), kTimeOver);
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    const auto lastTick = std::find(said.begin(), said.end(), u"Seconds passed: 5");
    ASSERT_NE(starts, said.end());
    ASSERT_NE(time, said.end());
    ASSERT_NE(end, said.end());
    ASSERT_NE(lastTick, said.end());
    // It starts after the tick loop and never takes the main flow's turn.
    EXPECT_LT(lastTick, starts);
    EXPECT_LT(starts, time);
    EXPECT_EQ(std::find(said.begin(), said.end(), kOkPushed), said.end());
}

TEST_F(SampleWaitsTest, TheTimeWaitThenTheKeyWait) {
    StartSampleScene();
    BindAction(kActionOk, kKeyZ);
    // Frame by frame: a line seen late would shorten the count below.
    ASSERT_GT(FramesUntil(kStarts, 1500), 0) << DumpLines();
    EXPECT_FALSE(Said(kTimeOver));

    // 300 ms at 16 ms a frame: the 19th frame, give or take the turn the
    // scene's lines are written in.
    const int frames = FramesUntil(kTimeOver, 60);
    ASSERT_GT(frames, 0) << DumpLines();
    EXPECT_GE(frames, 17);
    EXPECT_LE(frames, 21);

    // Nobody presses: the key wait holds.
    ASSERT_EQ(StepSample(120), "");
    EXPECT_FALSE(Said(kOkPushed));

    HoldKeys({kKeyZ});
    EXPECT_GT(FramesUntil(kOkPushed, 5), 0) << DumpLines();
    HoldKeys({});
    ASSERT_EQ(StepSample(2), "");
    const std::vector<std::u16string> said = MessagesOf(Lines());
    EXPECT_EQ(std::count(said.begin(), said.end(), kOkPushed), 1);
    EXPECT_LT(std::find(said.begin(), said.end(), kTimeOver), std::find(said.begin(), said.end(), kOkPushed));
}

} // namespace
