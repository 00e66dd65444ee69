// The sample game on the scene script process: its event procedure traces
// the event the events scene posts, and a player's run reaches the end.

#include <algorithm>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class SampleEventsTest : public PlaythroughTest {};

TEST_F(SampleEventsTest, TheEventProcedureTracesTheScenesEvent) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::vector<std::u16string> said = PlayedMessages();
    const auto hello = std::find(said.begin(), said.end(), u"Hello from the sample game.");
    const auto event = std::find(said.begin(), said.end(), u"EventProc: code[48] name[sample] parameter[7]");
    const auto end = std::find(said.begin(), said.end(), u"The sample game ends.");
    ASSERT_NE(hello, said.end());
    ASSERT_NE(event, said.end());
    ASSERT_NE(end, said.end());
    EXPECT_LT(hello, event);
    EXPECT_LT(event, end);
    EXPECT_EQ(std::count(said.begin(), said.end(), *event), 1);
}

} // namespace
