// The sample game's waits: nothing starts by itself, the title waits for the
// player; the story's first line holds until OK, which the sample binds to
// the Z key.

#include <algorithm>
#include <string>
#include <vector>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

constexpr std::uint32_t kKeyZ = 0x2C;
const std::u16string kTitleUp = u"Title: the title screen is up.";
const std::u16string kAliceIn = u"Story: Alice is in.";
const std::u16string kLineRead = u"Story: line 1 was read.";

class SampleWaitsTest : public PlaythroughTest {
protected:
    bool Said(const std::u16string& text) { return HasLine(u"OPDEBUG_DEBUGMSG: " + text); }
    // Steps a frame at a time until the line comes; the frames it took, or
    // -1 when it did not come within the limit.
    int FramesUntil(const std::u16string& text, int limit) {
        for (int frame = 1; frame <= limit; ++frame) {
            const std::string failure = StepSample(1);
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

TEST_F(SampleWaitsTest, NothingStartsUntilThePlayerPicksFromTheTitle) {
    StartGame();
    ASSERT_GT(FramesUntil(kTitleUp, 300), 0) << DumpLines();
    ASSERT_EQ(StepSample(600), "");
    const std::vector<std::u16string> said = MessagesOf(Lines());
    EXPECT_EQ(std::count(said.begin(), said.end(), kTitleUp), 1);
    for (const char16_t* screen : {u"Story: Alice is in.", u"Settings: the settings screen is up.",
                                   u"Extras: the extras menu is up.", u"Load: the save screen is up."})
        EXPECT_FALSE(Said(screen)) << commandtest::PlaythroughNarrow(screen);
}

TEST_F(SampleWaitsTest, TheFirstLineHoldsUntilOk) {
    using namespace platform::window;
    StartGame();
    ASSERT_GT(FramesUntil(kTitleUp, 300), 0) << DumpLines();
    // NEW GAME at (520, 150), 240 x 48.
    SendMouse(WM_MOUSEMOVE, 640, 174);
    ASSERT_EQ(StepSample(10), "");
    SendMouse(WM_LBUTTONDOWN, 640, 174, MK_LBUTTON);
    ASSERT_EQ(StepSample(2), "");
    SendMouse(WM_LBUTTONUP, 640, 174);
    ASSERT_GT(FramesUntil(kAliceIn, 120), 0) << DumpLines();
    // Nobody presses: the line holds.
    ASSERT_EQ(StepSample(300), "");
    EXPECT_FALSE(Said(kLineRead));
    InjectKeys({kKeyZ});
    EXPECT_GT(FramesUntil(kLineRead, 5), 0) << DumpLines();
    InjectKeys({});
    ASSERT_EQ(StepSample(2), "");
    const std::vector<std::u16string> said = MessagesOf(Lines());
    EXPECT_EQ(std::count(said.begin(), said.end(), kLineRead), 1);
}

} // namespace
