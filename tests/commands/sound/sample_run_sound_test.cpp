// A player's run through the sample's sound extras: the 3D hum plays and
// stops, the window movie ends on a click, the clip plays, the story's
// music and voice load, and no line reports an error.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

// Where the first line holding the part is in the lines; -1 if none.
std::ptrdiff_t FindSoundLine(const std::vector<std::u16string>& lines, const std::u16string& part) {
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::u16string& line) { return line.find(part) != std::u16string::npos; });
    return at == lines.end() ? -1 : at - lines.begin();
}

class SampleRunSoundTest : public PlaythroughTest {};

TEST_F(SampleRunSoundTest, ThePlayedRunReachesTheSoundsAndMoviesInTurn) {
    const auto& run = PlayedRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::ptrdiff_t hum = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: 3D sound: the hum plays.");
    const std::ptrdiff_t humDone = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: 3D sound: done.");
    const std::ptrdiff_t movie = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: Movies: starts.");
    const std::ptrdiff_t movieEnded = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: The window movie ended.");
    const std::ptrdiff_t clip = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: Movies: the clip plays.");
    const std::ptrdiff_t story = FindSoundLine(run.lines, u"OPDEBUG_DEBUGMSG: Story: Alice is in.");
    ASSERT_GE(hum, 0) << DumpLines();
    ASSERT_GE(movie, 0) << DumpLines();
    EXPECT_LT(hum, humDone);
    EXPECT_LT(movie, movieEnded);
    EXPECT_LT(movieEnded, clip);
    EXPECT_LT(clip, story);
    EXPECT_EQ(FindSoundLine(run.lines, u"Error"), -1) << DumpLines();
}

} // namespace
