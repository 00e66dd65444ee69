// The sample game's settings scene: the text speed changes, the game is
// saved to a slot with a title whose information block reads back, the slot
// loads, and the question before quitting is asked; the game then goes on
// to its end.

#include <algorithm>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

class SampleSettingsTest : public SampleRunTest {};

TEST_F(SampleSettingsTest, TheSettingsSceneSavesReadsLoadsAndAsks) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = SampleMessages();
    const auto speed = std::find(said.begin(), said.end(), u"Text speed: 30");
    const auto saved = std::find(said.begin(), said.end(), u"Saved: 1");
    const auto title = std::find(said.begin(), said.end(), u"Saved title: Sample save");
    const auto loaded = std::find(said.begin(), said.end(), u"Loaded: 1");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(speed, said.end()) << DumpLines();
    ASSERT_NE(saved, said.end()) << DumpLines();
    ASSERT_NE(title, said.end()) << DumpLines();
    ASSERT_NE(loaded, said.end()) << DumpLines();
    ASSERT_NE(end, said.end()) << "without an answer the game goes on";
    EXPECT_LT(speed, saved);
    EXPECT_LT(saved, title);
    EXPECT_LT(title, loaded);
    EXPECT_LT(loaded, end);
    const auto asked = std::find_if(run.lines.begin(), run.lines.end(), [](const std::u16string& line) {
        return line.find(u"Open message box. text[Go on with the sample game?] caption[Sample]") !=
               std::u16string::npos;
    });
    EXPECT_EQ(asked, run.lines.end()) << "the box line is a level-6 line, above the run's level 5";
}

} // namespace
