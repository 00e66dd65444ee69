// Sound and pictures in step, through the movie table and player on the
// headless device and mixer, for every format the engine plays: each file
// has two white flashes with a tone burst at the same time, and sound to
// its very end. The graph runs on a stepped clock, and the mixer is stepped
// with it, so every time below is exact and no test waits on luck.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "image/surface/image.h"
#include "movie/table/movie_table.h"
#include "movie_playback_fixture.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
#include "platform/media/reference_clock.h"
#include "platform/media/renderer.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

constexpr int kSyncWidth = 160;
constexpr int kSyncHeight = 120;
constexpr int kSyncFps = 25;
constexpr int kSyncFrames = 60; // 2.4 s
constexpr int kSyncRate = 44100;
constexpr int kSyncSoundFrames = kSyncRate * kSyncFrames / kSyncFps;
// The flashes and the bursts start on these frames and last five frames;
// the last 200 ms of sound are a tone too, so a cut end shows.
constexpr int kSyncEvents[] = {15, 45};
constexpr int kSyncEventFrames = 5;
constexpr int kSyncTailFrames = kSyncRate / 5;

bool SyncFlashing(int frame) {
    for (const int first : kSyncEvents)
        if (frame >= first && frame < first + kSyncEventFrames)
            return true;
    return false;
}

bool SyncSounding(int sample) {
    if (sample >= kSyncSoundFrames - kSyncTailFrames)
        return true;
    for (const int first : kSyncEvents) {
        const int start = first * kSyncRate / kSyncFps;
        if (sample >= start && sample < start + kSyncEventFrames * kSyncRate / kSyncFps)
            return true;
    }
    return false;
}

std::int16_t SyncSample(int i) {
    return SyncSounding(i) ? static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * 1000.0 * i / kSyncRate)) : 0;
}

std::uint8_t SyncLevel(int frame) {
    return SyncFlashing(frame) ? 235 : 40;
}

void WriteSyncSources(const std::filesystem::path& folder) {
    std::ofstream frames(folder / "sync.rgb", std::ios::binary);
    for (int n = 0; n < kSyncFrames; ++n)
        for (int p = 0; p < kSyncWidth * kSyncHeight * 3; ++p)
            frames.put(static_cast<char>(SyncLevel(n)));
    std::ofstream tone(folder / "sync.raw", std::ios::binary);
    for (int i = 0; i < kSyncSoundFrames; ++i) {
        const std::int16_t v = SyncSample(i);
        for (int c = 0; c < 2; ++c) {
            tone.put(static_cast<char>(v & 0xFF));
            tone.put(static_cast<char>((v >> 8) & 0xFF));
        }
    }
}

// One encoder thread: with more, how the muxer interleaves the pictures and
// the sound depends on the machine's load, and so would every run.
bool EncodeSyncFile(const std::filesystem::path& folder, const std::string& name, const std::string& codecs) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(kSyncWidth) + "x" +
        std::to_string(kSyncHeight) + " -r " + std::to_string(kSyncFps) + " -i '" + (folder / "sync.rgb").string() +
        "' -f s16le -ar " + std::to_string(kSyncRate) + " -ac 2 -i '" + (folder / "sync.raw").string() +
        "' -threads 1 " + codecs + " '" + (folder / name).string() + "'";
    return std::system(command.c_str()) == 0;
}

// The same pictures and sound as an MBC movie from the project's writer.
bool WriteSyncMbc(const std::filesystem::path& path) {
    mbc_writer::MbcVideoOptions options;
    options.width = kSyncWidth;
    options.height = kSyncHeight;
    options.rate = kSyncFps;
    options.format = 0x2003;
    std::vector<mbc_writer::MbcPicture> pictures;
    std::string plan;
    for (int n = 0; n < kSyncFrames; ++n) {
        pictures.emplace_back(std::size_t{kSyncWidth} * kSyncHeight * 4, SyncLevel(n));
        plan += n % 10 == 0 ? 'I' : 'P';
    }
    std::vector<std::int16_t> samples;
    for (int i = 0; i < kSyncSoundFrames; ++i)
        samples.insert(samples.end(), 2, SyncSample(i));
    wbcf_writer::WbcfEncodeOptions wbcf;
    wbcf.channels = 2;
    wbcf.sampleRate = kSyncRate;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), kSyncSoundFrames, wbcf);
    std::vector<std::uint8_t> file;
    if (!mbc_writer::WriteMbcMovie(options, pictures, plan, audio, &file))
        return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

struct SyncCase {
    const char* file;
    const char* codecs; // null: the MBC writer
};

// What one run heard and saw, in milliseconds from the start of the movie.
struct SyncRun {
    std::vector<double> flashes; // when each flash was first shown
    std::vector<double> bursts;  // when each tone burst was first heard
    double lastSound = -1;       // when the sound last went quiet
    bool ended = false;
};

class MovieSyncTest : public movie_playback::MoviePlaybackTest {
protected:
    void SetUp() override {
        movie_playback::MoviePlaybackTest::SetUp();
        WriteSyncSources(m_folder);
    }
    void TearDown() override {
        m_table.reset();
        movie_playback::MoviePlaybackTest::TearDown();
    }

    static double Brightness(CImage* image, ILockable* lock) {
        if (lock != nullptr)
            lock->Lock();
        double sum = 0;
        for (int y = 10; y < kSyncHeight; y += 20)
            for (int x = 10; x < kSyncWidth; x += 20)
                sum += static_cast<double>((image->GetPixelColor(x, y) >> 8) & 0xFF);
        if (lock != nullptr)
            lock->Unlock();
        return sum / ((kSyncHeight / 20) * (kSyncWidth / 20));
    }

    SyncRun Play(const std::u16string& name) {
        SyncRun run;
        EXPECT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 1, ready, acknowledge);
        CMoviePlayer* player = m_table->GetPlayer(1);
        EXPECT_FALSE(image.IsEmpty());
        if (image.IsEmpty() || player == nullptr)
            return run;
        EXPECT_EQ(player->HasAudio(), 1);
        movie_playback::SteppedGraph graph(player, u"SurfaceRenderer", kSyncRate);
        EXPECT_NE(graph.Sound(), nullptr);
        platform::audio::headless::ClearCapture();
        EXPECT_EQ(m_table->PlayMovie(1, 0), 1);
        bool lit = false;
        while (graph.Now() < 10 * platform::media::kUnitsPerSecond && graph.Settle()) {
            if (ready->Invoke() != 0) {
                const bool bright = Brightness(image.Get(), Device().GetLock()) > 150;
                if (bright && !lit)
                    run.flashes.push_back(static_cast<double>(graph.Now()) / 10000);
                lit = bright;
                acknowledge->Invoke();
            }
            CMoviePlayer::OnGraphEvent(nullptr, kMovieGraphNotifyMessage, 0,
                                       reinterpret_cast<platform::window::LPARAM>(player));
            if (m_table->IsMoviePlaying(1) == 0) {
                run.ended = true;
                break;
            }
            graph.Step();
        }
        const std::vector<std::uint8_t> pcm = platform::audio::headless::Capture();
        bool sounding = false;
        for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
            const auto left = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
            const double ms = static_cast<double>(i / 4) * 1000.0 / kSyncRate;
            if (std::abs(left) > 3000) {
                // A burst starts after at least 50 ms of quiet.
                if (!sounding && (run.lastSound < 0 || ms - run.lastSound > 50))
                    run.bursts.push_back(ms);
                sounding = true;
                run.lastSound = ms;
            } else if (sounding && ms - run.lastSound > 5) {
                sounding = false;
            }
        }
        EXPECT_EQ(m_table->ReleaseMovie(1), 1u);
        return run;
    }

    std::unique_ptr<CMovieTable> m_table = std::make_unique<CMovieTable>();
};

std::vector<SyncCase> SyncCases() {
    const bool h264 = std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") == 0;
    return {
        {"sync.mpg", "-c:v mpeg1video -q:v 2 -g 10 -bf 0 -c:a mp2 -b:a 192k"},
        {"sync.wmv", "-c:v wmv2 -b:v 3M -g 10 -c:a wmav2 -b:a 192k"},
        {"sync.avi", "-c:v mpeg4 -q:v 2 -g 10 -bf 0 -c:a pcm_s16le"},
        {"sync.mp4", h264 ? "-c:v libx264 -pix_fmt yuv420p -crf 12 -g 10 -bf 0 -c:a aac -b:a 192k"
                          : "-c:v mpeg4 -q:v 2 -g 10 -bf 0 -c:a aac -b:a 192k"},
        {"sync.ogv", "-c:v libtheora -q:v 8 -g 10 -c:a libvorbis -q:a 6"},
        {"sync.mbc", nullptr},
    };
}

// The sound of each flash is heard within a video frame of the flash, for
// the whole movie, and the sound plays to its end before the movie stops.
TEST_F(MovieSyncTest, SoundStaysWithinAFrameOfThePicturesAndPlaysToItsEnd) {
    for (const SyncCase& c : SyncCases()) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = m_folder / c.file;
        ASSERT_TRUE(c.codecs != nullptr ? EncodeSyncFile(m_folder, c.file, c.codecs) : WriteSyncMbc(path));
        const SyncRun run = Play(path.u16string());
        EXPECT_TRUE(run.ended);
        // One format that fails still lets the others show their offsets.
        EXPECT_EQ(run.flashes.size(), 2u);
        EXPECT_EQ(run.bursts.size(), 3u);
        if (run.flashes.size() != 2u || run.bursts.size() != 3u)
            continue;
        for (std::size_t e = 0; e < 2; ++e) {
            const double offset = run.bursts[e] - run.flashes[e];
            std::cout << c.file << ": flash " << e << " at " << run.flashes[e] << " ms, its sound at " << run.bursts[e]
                      << " ms: " << offset << " ms\n";
            EXPECT_LT(std::abs(offset), 1000.0 / kSyncFps) << "event " << e;
        }
        // The last tone is heard whole before the movie stops.
        const double tail = run.lastSound - run.bursts[2];
        std::cout << c.file << ": the last tone is heard from " << run.bursts[2] << " ms for " << tail << " ms\n";
        EXPECT_GT(tail, 1000.0 * kSyncTailFrames / kSyncRate - 10);
    }
}

} // namespace
