// The sample game's settings and saves: the settings screen keeps the volume
// and the name the player set, the story saves to a slot whose title reads
// back, the save screen loads it, and QUIT asks before the game ends.

#include <algorithm>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SampleSettingsTest : public PlaythroughTest {};

TEST_F(SampleSettingsTest, TheSettingsAreKeptAndTheSaveLoadsBack) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = PlayedMessages();
    const auto kept = std::find(said.begin(), said.end(), u"Settings: kept: volume 40, name PlayerAnn");
    const auto saved = std::find(said.begin(), said.end(), u"Saved: 1");
    const auto title = std::find(said.begin(), said.end(), u"Saved title: Sample save");
    const auto loaded = std::find(said.begin(), said.end(), u"Loaded: 1");
    const auto resumed = std::find(said.begin(), said.end(), u"Story: the story goes on from the save.");
    const auto asked = std::find(said.begin(), said.end(), u"Title: quit? is asked.");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(kept, said.end()) << DumpLines();
    ASSERT_NE(saved, said.end()) << DumpLines();
    ASSERT_NE(title, said.end()) << DumpLines();
    ASSERT_NE(loaded, said.end()) << DumpLines();
    ASSERT_NE(resumed, said.end()) << DumpLines();
    ASSERT_NE(asked, said.end());
    ASSERT_NE(end, said.end());
    EXPECT_LT(kept, saved);
    EXPECT_LT(saved, title);
    EXPECT_LT(title, loaded);
    EXPECT_LT(loaded, resumed);
    EXPECT_LT(resumed, asked);
    EXPECT_LT(asked, end);
    // The settings screen came up by its key during the story too, and kept
    // what was set from the title.
    EXPECT_EQ(std::count(said.begin(), said.end(), *kept), 2);
}

} // namespace
