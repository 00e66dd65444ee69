// The sample game's layers scene: the character fades in and shakes and the
// second background cross-fades in, each after the script waited for it.

#include <algorithm>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

class SampleLayersTest : public SampleRunTest {};

TEST_F(SampleLayersTest, TheScriptWaitsForEachEffectInTurn) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = SampleMessages();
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
