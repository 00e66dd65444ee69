// The sample game's movies extra, as built, on the scene with real sound and
// movies: its chime, the window movie it waits for and the movie on its
// layer. The scene's files
// are named relative to the game folder, where the game runs.

#include <filesystem>
#include <string>

#include "tests/commands/sound/movie_scene_fixture.h"

namespace {

class SampleSoundMovieTest : public soundscene::MovieSceneTest {
protected:
    // The game's own screen, where the clip lies right of the character.
    SampleSoundMovieTest() {
        m_screenWidth = 800;
        m_screenHeight = 600;
    }
    void SetUp() override {
        soundscene::MovieSceneTest::SetUp();
        ConfigureAdapter([this](platform::gfx::headless::AdapterConfig& config) {
            config.modes.push_back({m_screenWidth, m_screenHeight, 60, D3DFMT_X8R8G8B8});
        });
    }
    void TearDown() override {
        soundscene::MovieSceneTest::TearDown();
        if (!m_previousFolder.empty())
            std::filesystem::current_path(m_previousFolder);
    }
    std::filesystem::path m_previousFolder;
};

TEST_F(SampleSoundMovieTest, TheScenePlaysItsChimeAndMoviesInTurn) {
    const std::filesystem::path game(SAMPLE_GAME_DIR);
    const std::filesystem::path scene = game.parent_path() / "stage" / "script" / "scene_movies.spt";
    ASSERT_TRUE(std::filesystem::exists(scene)) << scene;
    std::filesystem::copy_file(scene, m_dir / "scene_movies.spt");
    m_previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(game);

    StartSoundScene("  OP_CALL_FILENAME \"scene_movies.spt\", \"\"\n"
                    "  OP_MOV_SRCVAR sr8, \"scene done\"\n  OPDEBUG_DEBUGMSG\n"
                    "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n");
    Play(2);
    EXPECT_EQ(Effects().IsSoundPlaying(1), 1u);
    EXPECT_EQ(Movies().IsMoviePlaying(1), 1);
    EXPECT_FALSE(HasLine(u"The window movie ended."));
    ASSERT_TRUE(PlayUntil([&] { return HasLine(u"Movies: the clip plays."); })) << DumpLines();
    EXPECT_TRUE(HasLine(u"The window movie ended."));
    EXPECT_EQ(Movies().FindItem(1), nullptr);
    EXPECT_TRUE(Process().IsLayerRegistered(110));
    EXPECT_EQ(Movies().IsMoviePlaying(2), 1);
    // The clip's pictures reach the screen.
    EXPECT_TRUE(PlayUntil([&] {
        const auto frame = LastFrame();
        for (std::uint32_t pixel : frame.pixels)
            if ((pixel & 0x00FFFFFF) != 0)
                return true;
        return false;
    }));
    // Stopped and its layer gone at the end.
    ASSERT_TRUE(PlayUntil([&] { return HasLine(u"scene done"); })) << DumpLines();
    EXPECT_FALSE(Process().IsLayerRegistered(110));
    EXPECT_FALSE(HasLine(u"Error")) << DumpLines();
}

} // namespace
