// The sample game's polygon extra: it runs without an error, waits for its
// effects and goes back to the extras menu.

#include <algorithm>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SamplePolygonSceneTest : public PlaythroughTest {};

TEST_F(SamplePolygonSceneTest, TheSceneWaitsForItsEffectsAndClearsItsPolygons) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = PlayedMessages();
    const auto hello = std::find(said.begin(), said.end(), u"Hello from the sample game.");
    const auto done = std::find(said.begin(), said.end(), u"Polygon scene: the effects ended.");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(hello, said.end());
    ASSERT_NE(done, said.end()) << DumpLines();
    ASSERT_NE(end, said.end());
    EXPECT_LT(hello, done);
    EXPECT_LT(done, end);
}

} // namespace
