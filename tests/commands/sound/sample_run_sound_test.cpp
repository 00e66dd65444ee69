// The shared sample run reaches the sound and movie scene once the tick loop
// is over, on a thread of its own beside the settings scene, and nothing
// fails. At the run's trace level the scene's first line is its sleep between
// the two themes. Nobody clicks and the run does not wait for the window
// movie's real-time end.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/commands/support/sample_run.h"

namespace {

using commandtest::SampleRunTest;

// Where the first line holding the part is in the lines; -1 if none.
std::ptrdiff_t Find(const std::vector<std::u16string>& lines, const std::u16string& part) {
    const auto at = std::find_if(lines.begin(), lines.end(),
                                 [&](const std::u16string& line) { return line.find(part) != std::u16string::npos; });
    return at == lines.end() ? -1 : at - lines.begin();
}

class SampleRunSoundTest : public SampleRunTest {};

TEST_F(SampleRunSoundTest, TheSharedRunReachesTheSoundAndMovieScene) {
    const auto& run = SampleRun();
    EXPECT_EQ(run.failure, "") << DumpLines();
    const std::ptrdiff_t lastTick = Find(run.lines, u"OPDEBUG_DEBUGMSG: Seconds passed: 5");
    const std::ptrdiff_t created = Find(run.lines, u"Script[main.spt](SoundMovie)");
    const std::ptrdiff_t sceneFirst =
        Find(run.lines, u"(scene_sound_movie.spt)[0] > OPTHREAD_SLEEP: Sleep thread. time[500ms]");
    ASSERT_GE(lastTick, 0) << DumpLines();
    ASSERT_GE(created, 0) << DumpLines();
    ASSERT_GE(sceneFirst, 0) << DumpLines();
    EXPECT_LT(lastTick, created);
    EXPECT_LT(created, sceneFirst);
    // The main flow does not wait for the scene.
    const std::ptrdiff_t ends = Find(run.lines, u"OPDEBUG_DEBUGMSG: The sample game ends.");
    ASSERT_GE(ends, 0) << DumpLines();
    EXPECT_LT(created, ends);
    EXPECT_EQ(Find(run.lines, u"The window movie ended."), -1);
    EXPECT_EQ(Find(run.lines, u"Error"), -1) << DumpLines();
}

} // namespace
