// The movie commands of family 0xB4 in a running scene: window movies and
// their wait, the end event of once-played movies, layer and texture movies
// with their frames on the screen, taken numbers, and numbers never loaded.
// Movies play on the system clock, so frames here also take real time.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/startup/game_scene.h"
#include "commands/events/event_monitor.h"
#include "graphics/device/direct3d_device.h"
#include "movie/player/movie_player.h"
#include "movie/splitters/splitter_classes.h"
#include "movie/table/movie_table.h"
#include "tests/commands/sound/movie_scene_fixture.h"
#include "tests/movie/ogg_fixture_writer.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

using soundscene::SoundSceneOptions;
using soundscene::SoundSceneTest;

// Both writers use this clip size, so every test movie is 32 x 16. The async window test packs the
// same numbers by hand and has to follow a change here.
constexpr std::uint32_t kClipWidth = 32;
constexpr std::uint32_t kClipHeight = 16;

// Ends the main flow of each script: the thread sleeps with ir8 at -1 before OP_END, so the test
// can play further frames. These fragments are plain char pointers, so one side of a + has to be a
// std::string when they are joined.
const char* const kMovieSleep = "  OP_MOV_SRCVAR ir8, -1\n  OPTHREAD_SLEEP\n  OP_END\n";
// Registers the label "handler" for 0xEE. The label is in kMovieHandlerBody, so a script that
// starts with this fragment has to carry that one too.
const char* const kMovieHandler = "  OP_PUSH_INT 0\n"
                                  "  OP_MOV_SRCVAR sr8, \"handler\"\n"
                                  "  OP_MOV_SRCVAR ir8, 0xEE\n"
                                  "  OPTHREAD_REGISTEVENTHANDLER\n";
// Goes after kMovieSleep, whose OP_END keeps the main flow from running into the label. Each call
// logs one "movie event" line, so counting those lines counts the events handled.
const char* const kMovieHandlerBody = "handler:\n"
                                      "  OP_MOV_SRCVAR sr8, \"movie event\"\n"
                                      "  OPDEBUG_DEBUGMSG\n"
                                      "  OP_MOV_SRCVAR ir1, 0\n"
                                      "  OP_RETURN\n";

// A lossless MBC movie of bright grey pictures, 25 frames a second.
std::vector<std::uint8_t> BrightMbc(std::uint32_t frames) {
    // Takes at least one picture, because the plan's first letter is written without a check.
    mbc_writer::MbcVideoOptions options;
    options.width = kClipWidth;
    options.height = kClipHeight;
    options.rate = 25;
    options.format = 16 | 0x1000 | 0x10000;
    std::vector<mbc_writer::MbcPicture> pictures;
    for (std::uint32_t f = 0; f < frames; ++f) {
        // Four bytes a pixel: 32 x 16 x 4 = 2048 bytes a picture.
        mbc_writer::MbcPicture picture(std::size_t{kClipWidth} * kClipHeight * 4);
        // Bytes 0, 1 and 2 of a pixel get 0xC0 and byte 3 gets 0xFF. The layer test looks for this
        // 0xC0 on the screen.
        for (std::size_t i = 0; i < picture.size(); ++i)
            picture[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 0xFF : 0xC0);
        pictures.push_back(std::move(picture));
    }
    // One letter for each picture: three frames give "IPP".
    std::string plan(frames, 'P');
    plan[0] = 'I';
    std::vector<std::uint8_t> file;
    std::string error;
    // EXPECT rather than ASSERT, since a function that returns a value can't use ASSERT. After a
    // failure the test goes on with whatever is in the file buffer.
    EXPECT_TRUE(mbc_writer::WriteMbcMovie(options, pictures, plan, mbc_writer::MbcAudio{}, &file, nullptr, &error))
        << error;
    return file;
}

class MovieCommandsTest : public soundscene::MovieSceneTest {
protected:
    // Returns the full path, ready to be put into a script's sr8.
    std::string WriteTheora(const std::string& name, std::uint32_t frames) {
        ogg_fixture::Options o;
        o.width = kClipWidth;
        o.height = kClipHeight;
        o.frames = frames;
        return WriteMovieFile(name, ogg_fixture::Write(o).bytes);
    }

    // Gives only a piece of script; the caller adds what follows the movie and the ending. The
    // position is packed with x in the low 32 bits and y in the high 32 bits, so
    // 0x0000000200000004 is logged as pos(4,2). The zero pushed before it is logged as size(0,0).
    static std::string PlayWindow(std::int32_t number, const std::string& file, std::int32_t flags) {
        // Size first, then the position, the flags last.
        return "  OP_PUSH_INT 0\n  OP_PUSH_INT 0x0000000200000004\n  OP_PUSH_INT " + std::to_string(flags) +
               "\n  OP_MOV_SRCVAR ir8, " + std::to_string(number) + "\n  OP_MOV_SRCVAR sr8, \"" + file +
               "\"\n  OPMOVIE_PLAYWINDOW\n";
    }
};

TEST_F(MovieCommandsTest, AClickEndsAWindowMovieWithFlagsZeroAndTheScriptGoesOn) {
    const std::string file = WriteMovieFile("long.mbc", BrightMbc(250)); // ten seconds
    StartSoundScene(PlayWindow(1, file, 0) + "  OP_MOV_SRCVAR sr8, \"after the movie\"\n  OPDEBUG_DEBUGMSG\n" +
                    kMovieSleep);
    // Five frames take at least 80 ms, a small part of the ten seconds, so the movie is still
    // running when the click comes.
    Play(5);
    EXPECT_FALSE(HasLine(u"after the movie"));
    EXPECT_EQ(Movies().IsMoviePlaying(1), 1);
    EXPECT_TRUE(HasLine(u"Play window movie. no[1] file[" + startuptest::StartupWide(file) + u"] pos(4,2) size(0,0)"))
        << DumpLines();
    SendMouse(platform::window::WM_LBUTTONDOWN, 10, 10, platform::window::MK_LBUTTON);
    // A frame runs between press and release, so the scene gets a turn while the button is down.
    Play(1);
    SendMouse(platform::window::WM_LBUTTONUP, 10, 10);
    EXPECT_TRUE(PlayUntil([&] { return HasLine(u"after the movie"); })) << DumpLines();
    // The wait released the movie; its event went to the thread, not the queue.
    EXPECT_EQ(Movies().FindItem(1), nullptr);
}

TEST_F(MovieCommandsTest, WithFlagsTwoOnlyTheEndOfTheMovieEndsTheWait) {
    // Twelve pictures at 25 a second last 0.48 s. The six frames up to the check after the click
    // sleep about 96 ms in all, which leaves the movie running at that point.
    const std::string file = WriteMovieFile("short.mbc", BrightMbc(12));
    StartSoundScene(kMovieHandler + PlayWindow(1, file, 2) +
                    "  OP_MOV_SRCVAR sr8, \"after the movie\"\n  OPDEBUG_DEBUGMSG\n" + kMovieSleep + kMovieHandlerBody);
    Play(3);
    SendMouse(platform::window::WM_LBUTTONDOWN, 10, 10, platform::window::MK_LBUTTON);
    Play(1);
    SendMouse(platform::window::WM_LBUTTONUP, 10, 10);
    Play(2);
    EXPECT_FALSE(HasLine(u"after the movie"));
    EXPECT_TRUE(PlayUntil([&] { return HasLine(u"after the movie"); })) << DumpLines();
    // Further frames give a queued end event time to reach the handler. The count stays at 0
    // because the end of this movie went to the waiting thread.
    Play(5);
    EXPECT_EQ(CountLines(u"movie event"), 0);
}

TEST_F(MovieCommandsTest, AFileThatDoesNotOpenIsAnErrorAndAddsNoWait) {
    // The path is in the test's folder but no file is written there. CaughtCode gives the code of
    // the exception that leaves Play, or 0 if none does.
    StartSoundScene(PlayWindow(1, (m_dir / "missing.mbc").string(), 0) + kMovieSleep);
    EXPECT_EQ(CaughtCode(1), 0x8F000332u);
    // The empty list shows that the error came without leaving a wait behind, which would
    // otherwise hold the thread.
    EXPECT_EQ(Scene().GetEventMonitor()->GetWaitList().size(), 0u);
    EXPECT_EQ(Movies().FindItem(1), nullptr);
}

TEST_F(MovieCommandsTest, AOnceMovieRaisesOneEndEventUnlessStopped) {
    const std::string file = WriteTheora("clip.ogv", 6);
    // Movie 3 goes to layer 40. The fragment leaves ir8 at 3, so the play and stop commands after
    // it act on the same movie.
    const std::string load = "  OP_MOV_SRCVAR ir8, 3\n  OP_MOV_SRCVAR ir7, 40\n  OP_MOV_SRCVAR sr8, \"" + file +
                             "\"\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n";
    StartSoundScene(kMovieHandler + load + "  OPMOVIE_PLAYONCE\n" + kMovieSleep + kMovieHandlerBody);
    EXPECT_TRUE(PlayUntil([&] { return CountLines(u"movie event") > 0; })) << DumpLines();
    // Twenty more frames, at least 320 ms, would let a second event show up.
    Play(20);
    EXPECT_EQ(CountLines(u"movie event"), 1);
    EXPECT_TRUE(HasLine(u"Play movie. no[3]")) << DumpLines();

    // Starts a fresh scene within the same test, so the lines counted below belong to the stopped
    // movie. The load fragment still holds the first path, so the clip is written again under the
    // same name.
    TearDown();
    SetUp();
    WriteTheora("clip.ogv", 6);
    // Play, stop and the query follow one another in the script with no sleep between them, so the
    // movie is stopped before it can play to its end.
    StartSoundScene(kMovieHandler + load + "  OPMOVIE_PLAYONCE\n  OPMOVIE_STOP\n  OPMOVIE_ISPLAY\n" + kMovieSleep +
                    kMovieHandlerBody);
    Play(40);
    EXPECT_EQ(CountLines(u"movie event"), 0);
    EXPECT_EQ(Movies().FindItem(3), nullptr);
    EXPECT_TRUE(HasLine(u"Stop movie no[3].")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Is play movie no[3] ? false")) << DumpLines();
}

TEST_F(MovieCommandsTest, LayerAndTextureMoviesAreRegisteredAndDrawn) {
    const std::string clip = WriteMovieFile("bright.mbc", BrightMbc(250));
    // Movie 1 loops on layer 40, while movie 2 is only loaded, to polygon 41. OPMOVIE_ISPLAY comes
    // last, with ir8 at 2, so ir1 holds the answer for the texture movie.
    StartSoundScene("  OP_MOV_SRCVAR ir8, 1\n  OP_MOV_SRCVAR ir7, 40\n  OP_MOV_SRCVAR sr8, \"" + clip +
                    "\"\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n  OPMOVIE_PLAYLOOP\n"
                    "  OP_MOV_SRCVAR ir8, 2\n  OP_MOV_SRCVAR ir7, 41\n  OP_MOV_SRCVAR fr8, 0.5\n"
                    "  OP_MOV_SRCVAR sr8, \"" +
                    clip + "\"\n  OPMOVIE_LOADTEXTURE\n  OPMOVIE_ISPLAY\n" + kMovieSleep);
    Play(2);
    EXPECT_TRUE(Process().IsLayerRegistered(40));
    EXPECT_TRUE(Process().IsPolygonRegistered(41));
    EXPECT_EQ(ThreadIr(1), 0); // the texture movie is not started
    EXPECT_TRUE(HasLine(u"Load movie [" + startuptest::StartupWide(clip) + u"](1) to layer [40]")) << DumpLines();
    EXPECT_TRUE(HasLine(u"Load movie [" + startuptest::StartupWide(clip) + u"](2) to polygon [41]")) << DumpLines();
    // The layer shows the movie's grey at the top left.
    const bool drawn = PlayUntil([&] {
        // The first picture may take some frames to arrive. The mask drops the top byte, so an
        // opaque black pixel still counts as not drawn.
        const auto frame = LastFrame();
        return !frame.pixels.empty() && (frame.pixels[0] & 0x00FFFFFF) != 0;
    });
    EXPECT_TRUE(drawn);
    const auto frame = LastFrame();
    ASSERT_FALSE(frame.pixels.empty());
    // The pixel at x 2, y 2, inside the 32 x 16 clip.
    const std::uint32_t pixel = frame.pixels[std::size_t{2} * frame.width + 2];
    // Compares the middle colour byte only and accepts 184 to 200 around 0xC0 (192), so a small
    // rounding difference in the colours does not fail the test.
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 0xC0, 8);
}

TEST_F(MovieCommandsTest, ATakenNumberIsTestedAfterTheLoadAndCreatesNothing) {
    const std::string clip = WriteTheora("clip.ogv", 6);
    // Registers keep their values between commands: the second load changes ir8 alone and so aims
    // movie 2 at layer 40 again. Movies 3 and 4 meet in the same way on polygon 41.
    const std::string twice = "  OP_MOV_SRCVAR ir8, 1\n  OP_MOV_SRCVAR ir7, 40\n  OP_MOV_SRCVAR sr8, \"" + clip +
                              "\"\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n"
                              "  OP_MOV_SRCVAR ir8, 2\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n"
                              "  OP_MOV_SRCVAR ir8, 3\n  OP_MOV_SRCVAR ir7, 41\n  OPMOVIE_LOADTEXTURE\n"
                              "  OP_MOV_SRCVAR ir8, 4\n  OPMOVIE_LOADTEXTURE\n"
                              "  OP_MOV_SRCVAR sr8, \"went on\"\n  OPDEBUG_DEBUGMSG\n";
    SoundSceneOptions low;
    // At trace level 2 the script runs on past both taken numbers; the cases below raise the level
    // to 3, where the same loads end in an exception.
    low.harness.traceLevel = 2;
    StartSoundScene(twice + kMovieSleep, low);
    Play(1);
    EXPECT_TRUE(HasLine(u"went on")) << DumpLines();
    // The second movies stay loaded; the registry keeps the first objects.
    EXPECT_NE(Movies().FindItem(2), nullptr);
    EXPECT_NE(Movies().FindItem(4), nullptr);
    // Four movies are loaded but only one layer and one polygon exist: 40 from movie 1 and 41 from
    // movie 3.
    EXPECT_EQ(Process().GetLayerRegistry().size(), 1u);
    EXPECT_EQ(Process().GetPolygonRegistry().size(), 1u);

    struct Case {
        std::string source;
        std::uint32_t code;
    };
    // One taken number to a script, since the first exception ends the run: the layer case expects
    // 0x8F00033A, the texture case 0x8F000339.
    const Case cases[] = {
        {"  OP_MOV_SRCVAR ir8, 1\n  OP_MOV_SRCVAR ir7, 40\n  OP_MOV_SRCVAR sr8, \"" + clip +
             "\"\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n  OP_MOV_SRCVAR ir8, 2\n  OP_PUSH_INT 0\n  OPMOVIE_LOADLAYER\n",
         0x8F00033Au},
        {"  OP_MOV_SRCVAR ir8, 3\n  OP_MOV_SRCVAR ir7, 41\n  OP_MOV_SRCVAR sr8, \"" + clip +
             "\"\n  OPMOVIE_LOADTEXTURE\n  OP_MOV_SRCVAR ir8, 4\n  OPMOVIE_LOADTEXTURE\n",
         0x8F000339u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Each case needs its own scene, as numbers registered by the one before would be taken
        // already. The clip is written again because the sources hold its path.
        TearDown();
        SetUp();
        WriteTheora("clip.ogv", 6);
        SoundSceneOptions high;
        high.harness.traceLevel = 3;
        StartSoundScene(c.source + kMovieSleep, high);
        EXPECT_EQ(CaughtCode(1), c.code);
        // Movie 2 belongs to the layer case and movie 4 to the texture case. Either one found
        // shows that the load was done before the number was tested.
        EXPECT_TRUE(Movies().FindItem(2) != nullptr || Movies().FindItem(4) != nullptr);
    }
}

TEST_F(MovieCommandsTest, AnAsyncWindowMovieLetsTheScriptGoOnAndQueuesOneEndEvent) {
    const std::string file = WriteMovieFile("short.mbc", BrightMbc(12));
    // Size first, then the position.
    StartSoundScene(kMovieHandler +
                    std::string("  OP_PUSH_INT 0x0000001000000020\n  OP_PUSH_INT 0\n"
                                "  OP_MOV_SRCVAR ir8, 5\n  OP_MOV_SRCVAR sr8, \"") +
                    file + "\"\n  OPMOVIE_PLAYASYNC\n  OP_MOV_SRCVAR sr8, \"went on\"\n  OPDEBUG_DEBUGMSG\n" +
                    kMovieSleep + kMovieHandlerBody);
    // One frame is enough for the line after the play command, so the script did not wait for the
    // 0.48 s movie.
    Play(1);
    EXPECT_TRUE(HasLine(u"went on")) << DumpLines();
    EXPECT_EQ(Movies().IsMoviePlaying(5), 1);
    ASSERT_NE(Movies().FindItem(5), nullptr);
    // The size is packed like a position, width low and height high: 0x0000001000000020 gives 32
    // and 16.
    EXPECT_EQ(Movies().FindItem(5)->width, 32);
    EXPECT_EQ(Movies().FindItem(5)->height, 16);
    EXPECT_TRUE(
        HasLine(u"Play window movie async. no[5] file[" + startuptest::StartupWide(file) + u"] pos(0,0) size(32,16)"))
        << DumpLines();
    EXPECT_TRUE(PlayUntil([&] { return CountLines(u"movie event") > 0; })) << DumpLines();
    // Ten more frames leave room for a repeated event before the count is taken.
    Play(10);
    EXPECT_EQ(CountLines(u"movie event"), 1);
}

TEST_F(MovieCommandsTest, ANumberNeverLoadedIsNotPlaying) {
    // The time is copied from ir1 to ir3 at once, so the later commands can't disturb the value
    // checked. The line from OPMOVIE_STOPALL, the last movie command, shows that pause and seek on
    // number 9 did not stop the script.
    StartSoundScene("  OP_MOV_SRCVAR ir8, 9\n  OPMOVIE_ISPLAY\n  OPMOVIE_GETTIME\n  OP_MOV_REG ir3, ir1\n"
                    "  OPMOVIE_PAUSE\n  OP_MOV_SRCVAR ir7, 10\n  OPMOVIE_SEEK\n  OPMOVIE_STOPALL\n" +
                    std::string(kMovieSleep));
    Play(1);
    EXPECT_TRUE(HasLine(u"Is play movie no[9] ? false")) << DumpLines();
    EXPECT_EQ(ThreadIr(3), 0);
    EXPECT_TRUE(HasLine(u"Stop all movie.")) << DumpLines();
}

} // namespace
