// The system codecs through the engine's movie table and player on the
// headless device and mixer: files the ffmpeg command makes from the
// generated pictures and tone open as image movies, their first and a
// middle picture reach the image, and the mixer plays the tone. One also
// plays as a window movie onto the overlay. The graphs run on a stepped
// clock with the mixer, so what a step shows does not hang on the machine's
// load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/surface/image.h"
#include "movie/table/movie_table.h"
#include "movie_codecs_fixture.h"
#include "movie_playback_fixture.h"
#include "platform/audio/headless_audio.h"
#include "platform/window/window.h"

namespace {

namespace codec_player = movie_codecs;

// What a player run saw: the image at the first frame and at the first
// frame shown from 1 s on, with the graph position it was read at.
struct PlayerRun {
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> middle;
    std::int64_t middlePosition = -1;
    std::vector<std::uint8_t> pcm;
};

struct PlayerCodecCase {
    const char* file;
    const char* video;
    const char* audio; // null for a file without sound
    double frameBound;
};

class MovieCodecsPlayerTest : public movie_playback::MoviePlaybackTest {
protected:
    void SetUp() override {
        movie_playback::MoviePlaybackTest::SetUp();
        codec_player::MakeCodecSources(m_folder);
    }
    void TearDown() override {
        m_table.reset();
        movie_playback::MoviePlaybackTest::TearDown();
    }

    std::u16string Encode(const PlayerCodecCase& c) {
        EXPECT_TRUE(codec_player::EncodeCodecFixture(m_folder, c.file, c.video, c.audio != nullptr ? c.audio : ""));
        return (m_folder / c.file).u16string();
    }

    // An image as RGB32 bytes in the codec fixtures' layout, read under the
    // device's lock so that no frame copy lands halfway.
    std::vector<std::uint8_t> ImageBytes(CImage* image) {
        std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(codec_player::kCodecWidth) *
                                       codec_player::kCodecHeight * 4);
        ILockable* lock = Device().GetLock();
        if (lock != nullptr)
            lock->Lock();
        for (int y = 0; y < codec_player::kCodecHeight; ++y)
            for (int x = 0; x < codec_player::kCodecWidth; ++x) {
                const std::uint32_t argb = image->GetPixelColor(x, y);
                std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * codec_player::kCodecWidth + x) * 4];
                p[0] = static_cast<std::uint8_t>(argb);
                p[1] = static_cast<std::uint8_t>(argb >> 8);
                p[2] = static_cast<std::uint8_t>(argb >> 16);
                p[3] = 0xFF;
            }
        if (lock != nullptr)
            lock->Unlock();
        return bgrx;
    }

    // Plays image movie 1 to its end, taking the image at each frame the
    // player reports.
    PlayerRun PlayImageMovie() {
        PlayerRun run;
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 1, ready, acknowledge);
        EXPECT_FALSE(image.IsEmpty());
        if (image.IsEmpty())
            return run;
        CMoviePlayer* player = m_table->GetPlayer(1);
        movie_playback::SteppedGraph graph(player, u"SurfaceRenderer", codec_player::kCodecRate);
        platform::audio::headless::ClearCapture();
        EXPECT_EQ(m_table->PlayMovie(1, 0), 1);
        bool ended = false;
        while (!ended && graph.Now() < 10 * codec_player::kCodecSecond && graph.Settle()) {
            if (ready->Invoke() != 0) {
                const std::int64_t position = PositionOf(player);
                std::vector<std::uint8_t> bytes = ImageBytes(image.Get());
                acknowledge->Invoke();
                if (run.first.empty())
                    run.first = std::move(bytes);
                else if (run.middle.empty() && position >= codec_player::kCodecSecond) {
                    run.middle = std::move(bytes);
                    run.middlePosition = position;
                }
            }
            CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                       reinterpret_cast<platform::window::LPARAM>(player));
            ended = m_table->IsMoviePlaying(1) == 0;
            if (!ended)
                graph.Step();
        }
        EXPECT_TRUE(ended);
        run.pcm = platform::audio::headless::Capture();
        return run;
    }

    // The least difference from the frames that may be showing at a
    // position: the one due then, or one or two before when the read lagged.
    static double NearestFrameDifference(const std::vector<std::uint8_t>& bgrx, std::int64_t position) {
        const int due = static_cast<int>(position * 25 / codec_player::kCodecSecond);
        double best = 255.0;
        for (int n = std::max(0, due - 2); n <= std::min(codec_player::kCodecFrames - 1, due + 1); ++n)
            best = std::min(best, codec_player::FrameDifference(bgrx, n));
        return best;
    }

    std::unique_ptr<CMovieTable> m_table = std::make_unique<CMovieTable>();
};

// MP4 carries H.264 where the ffmpeg command has an encoder for it.
std::vector<PlayerCodecCase> PlayerCodecCases() {
    const bool h264 = codec_player::HasEncoder("libx264");
    return {
        {"player.mpg", "-c:v mpeg1video -q:v 2", "-c:a mp2 -b:a 192k", 6.0},
        {"player.avi", "-c:v mpeg4 -q:v 2", "-c:a pcm_s16le", 6.0},
        {"player.wmv", "-c:v wmv2 -b:v 3M", "-c:a wmav2 -b:a 192k", 8.0},
        {"player.mp4", h264 ? "-c:v libx264 -pix_fmt yuv420p -crf 12" : "-c:v mpeg4 -q:v 2", "-c:a aac -b:a 192k", 6.0},
        {"silent.avi", "-c:v mpeg4 -q:v 2", nullptr, 6.0},
    };
}

TEST_F(MovieCodecsPlayerTest, EveryFormatPlaysItsPicturesIntoTheImageAndItsToneIntoTheMixer) {
    for (const PlayerCodecCase& c : PlayerCodecCases()) {
        SCOPED_TRACE(c.file);
        const std::u16string name = Encode(c);
        ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
        CMoviePlayer* player = m_table->GetPlayer(1);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->HasVideo(), 1);
        EXPECT_EQ(player->HasAudio(), c.audio != nullptr ? 1 : 0);
        std::uint32_t width = 0, height = 0;
        EXPECT_EQ(player->GetVideoSize(&width, &height), 1);
        EXPECT_EQ(width, static_cast<std::uint32_t>(codec_player::kCodecWidth));
        EXPECT_EQ(height, static_cast<std::uint32_t>(codec_player::kCodecHeight));
        EXPECT_NEAR(m_table->GetMovieTime(1), 2000.0, 100.0);

        const PlayerRun run = PlayImageMovie();
        ASSERT_FALSE(run.first.empty());
        EXPECT_LT(codec_player::FrameDifference(run.first, 0), c.frameBound);
        ASSERT_FALSE(run.middle.empty());
        EXPECT_LT(run.middlePosition, 3 * codec_player::kCodecSecond / 2);
        EXPECT_LT(NearestFrameDifference(run.middle, run.middlePosition), c.frameBound);
        if (c.audio != nullptr) {
            EXPECT_NEAR(codec_player::ToneFrequency(run.pcm), codec_player::kToneHz, 5.0);
        } else {
            EXPECT_EQ(std::count(run.pcm.begin(), run.pcm.end(), 0), static_cast<std::ptrdiff_t>(run.pcm.size()));
        }
        EXPECT_EQ(m_table->ReleaseMovie(1), 1u);
    }
}

TEST_F(MovieCodecsPlayerTest, AWindowMovieShowsItsPicturesOnTheOverlay) {
    const PlayerCodecCase c{"window.mpg", "-c:v mpeg1video -q:v 2", "-c:a mp2 -b:a 192k", 6.0};
    const std::u16string name = Encode(c);
    ASSERT_EQ(m_table->LoadMovie(1, name, CMovieTable::kWindowMovie), 1u);
    CMoviePlayer* player = m_table->GetPlayer(1);
    ASSERT_NE(player, nullptr);
    movie_playback::SteppedGraph graph(player, u"Video Renderer", codec_player::kCodecRate);
    platform::audio::headless::ClearCapture();
    const std::uint64_t before = platform::window::GetVideoOverlay().frames;
    ASSERT_EQ(m_table->PlayMovie(1, 0), 1);
    std::vector<std::uint8_t> first;
    std::vector<std::uint8_t> middle;
    std::int64_t middlePosition = -1;
    std::uint64_t seen = before;
    const auto overlayBytes = [](const platform::window::VideoOverlay& overlay) {
        std::vector<std::uint8_t> bgrx(overlay.pixels.size() * 4);
        for (std::size_t i = 0; i < overlay.pixels.size(); ++i)
            for (int k = 0; k < 4; ++k)
                bgrx[i * 4 + k] = static_cast<std::uint8_t>(overlay.pixels[i] >> (8 * k));
        return bgrx;
    };
    bool ended = false;
    while (!ended && graph.Now() < 10 * codec_player::kCodecSecond && graph.Settle()) {
        const std::int64_t position = PositionOf(player);
        const platform::window::VideoOverlay overlay = platform::window::GetVideoOverlay();
        if (overlay.frames != seen) {
            seen = overlay.frames;
            EXPECT_EQ(overlay.width, static_cast<std::uint32_t>(codec_player::kCodecWidth));
            EXPECT_EQ(overlay.height, static_cast<std::uint32_t>(codec_player::kCodecHeight));
            if (first.empty())
                first = overlayBytes(overlay);
            else if (middle.empty() && position >= codec_player::kCodecSecond) {
                middle = overlayBytes(overlay);
                middlePosition = position;
            }
        }
        CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                   reinterpret_cast<platform::window::LPARAM>(player));
        ended = m_table->IsMoviePlaying(1) == 0;
        if (!ended)
            graph.Step();
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(platform::window::GetVideoOverlay().visible);
    ASSERT_FALSE(first.empty());
    EXPECT_LT(codec_player::FrameDifference(first, 0), c.frameBound);
    ASSERT_FALSE(middle.empty());
    EXPECT_LT(NearestFrameDifference(middle, middlePosition), c.frameBound);
    EXPECT_NEAR(codec_player::ToneFrequency(platform::audio::headless::Capture()), codec_player::kToneHz, 5.0);
}

} // namespace
