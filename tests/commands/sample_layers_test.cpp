// The sample game's layers extra: the character fades in and shakes and the
// second background cross-fades in, each after the script waited for it.

#include <algorithm>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SampleLayersTest : public PlaythroughTest {};

TEST_F(SampleLayersTest, TheScriptWaitsForEachEffectInTurn) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = PlayedMessages();
    const auto in = std::find(said.begin(), said.end(), u"Layers scene: the character is in.");
    const auto shook = std::find(said.begin(), said.end(), u"Layers scene: the character shook.");
    const auto faded = std::find(said.begin(), said.end(), u"Layers scene: the second background is in.");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(in, said.end());
    ASSERT_NE(shook, said.end());
    ASSERT_NE(faded, said.end());
    ASSERT_NE(end, said.end());
    EXPECT_LT(in, shook);
    EXPECT_LT(shook, faded);
    EXPECT_LT(faded, end);
}

} // namespace
