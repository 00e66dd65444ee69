// The sample game played through once with injected clicks, drags and keys:
// every scene's end line comes, the game reaches its end and the Quit push,
// no engine error escapes, and the save made on the way loads back.

#include <algorithm>
#include <filesystem>
#include <string>

#include "sound/manager/bgm_manager.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_info.h"
#include "tests/commands/support/playthrough.h"

namespace {

using commandtest::PlaythroughTest;

class PlaythroughOnceTest : public PlaythroughTest {};

TEST_F(PlaythroughOnceTest, EveryScenePlaysAndTheSaveLoadsBack) {
    StartGame();
    const commandtest::PlaythroughResult result = RunPlaythrough(*this);
    EXPECT_EQ(result.failure, "") << DumpLines();
    EXPECT_GT(result.frames, 0u);
    for (const commandtest::PlaythroughSceneRecord& scene : result.scenes) {
        EXPECT_TRUE(scene.started) << scene.name;
        EXPECT_TRUE(scene.ended) << scene.name;
        EXPECT_FALSE(scene.frameMs.empty()) << scene.name;
    }
    EXPECT_TRUE(result.errorLines.empty()) << commandtest::PlaythroughNarrow(result.errorLines.front());

    // The backlog saw what was played: both of Alice's pages before it was
    // opened, newest first.
    const std::vector<std::u16string> said = MessagesOf(Lines());
    const auto pages = std::find(said.begin(), said.end(), u"Backlog scene: pages: 2");
    ASSERT_NE(pages, said.end()) << DumpLines();
    ASSERT_GE(said.end() - pages, 3);
    EXPECT_EQ(pages[1], u"Backlog: Alice: こんにちは。今日はいい天気ですね。");
    EXPECT_EQ(pages[2], u"Backlog: Alice: Good morning. This is the sample game speaking.");
    // Each answer once, each with its own line, then the same ending twice.
    EXPECT_EQ(CountLines(u"Story: Right was chosen."), 1);
    EXPECT_EQ(CountLines(u"Story: Left was chosen."), 1);
    EXPECT_EQ(CountLines(u"Story: line 4 was read."), 1);
    EXPECT_EQ(CountLines(u"Story: line 5 was read."), 1);
    EXPECT_EQ(CountLines(u"Story: THE END."), 2);
    EXPECT_FALSE(Process().IsGuiObjectRegistered(241));
    // Back at the title the music is off.
    EXPECT_EQ(m_hub->m_bgmManager->GetFileName(), u"");

    // The slot the story saved reads back through the save folder's
    // manager, title and data.
    CStatusFileManager& saves = *m_context->m_statusFileManager;
    EXPECT_EQ(saves.IsValidFile(u"slot01.dat"), 0); // no fault found
    CStatusInfo info;
    ASSERT_EQ(saves.ReadStatusInfo(u"slot01.dat", info), 1);
    EXPECT_EQ(info.m_title, u"Sample save");
    smart_ptr<unsigned char> data;
    EXPECT_EQ(saves.LoadStatus(u"slot01.dat", data), 1);
    EXPECT_FALSE(data.IsEmpty());
}

} // namespace
