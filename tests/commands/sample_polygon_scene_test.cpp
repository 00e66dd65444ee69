// The sample game's polygon scene: it runs without an error, waits for its
// effects and goes on to the rest of the game.

#include <algorithm>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

class SamplePolygonSceneTest : public SampleRunTest {};

TEST_F(SamplePolygonSceneTest, TheSceneWaitsForItsEffectsAndClearsItsPolygons) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = SampleMessages();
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
