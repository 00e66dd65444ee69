// Sound and pictures after a seek, through the movie table and player on
// the headless device and mixer, for every format the engine plays. The
// pictures flash on known frames; the sound is noise, every stretch of it
// its own, so where in the source the sound heard after a seek came from
// is found by cross-correlating it with the source. The graph runs on a
// stepped clock with the mixer, so every time is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "image/surface/image.h"
#include "movie/table/movie_table.h"
#include "movie_playback_fixture.h"
#include "platform/audio/headless_audio.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

constexpr int kSeekWidth = 160;
constexpr int kSeekHeight = 120;
constexpr int kSeekFps = 25;
constexpr int kSeekFrames = 120; // 4.8 s
constexpr int kSeekRate = 44100;
constexpr int kSeekSoundFrames = kSeekRate * kSeekFrames / kSeekFps;
constexpr double kSeekFrameMs = 1000.0 / kSeekFps;
// The seek points, in frames; the last one plays on to the end.
constexpr int kSeekPoints[] = {30, 63, 95};
constexpr int kSeekToTheEnd = 95;

bool SeekFlashing(int frame) {
    return frame % 15 == 7 || frame % 15 == 8;
}

std::uint8_t SeekLevel(int frame) {
    return SeekFlashing(frame) ? 235 : 40;
}

// Low-passed noise: below a few kHz, so every codec keeps its shape.
std::vector<std::int16_t> SeekNoise() {
    std::vector<std::int16_t> out(kSeekSoundFrames);
    std::uint32_t seed = 2463534242u;
    double a = 0, b = 0;
    for (int i = 0; i < kSeekSoundFrames; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const double x = static_cast<double>(seed % 20001) - 10000.0;
        a += 0.25 * (x - a);
        b += 0.25 * (a - b);
        out[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(std::clamp(b * 2.2, -20000.0, 20000.0));
    }
    return out;
}

void WriteSeekSources(const std::filesystem::path& folder, const std::vector<std::int16_t>& noise) {
    std::ofstream frames(folder / "seek.rgb", std::ios::binary);
    for (int n = 0; n < kSeekFrames; ++n)
        for (int p = 0; p < kSeekWidth * kSeekHeight * 3; ++p)
            frames.put(static_cast<char>(SeekLevel(n)));
    std::ofstream sound(folder / "seek.raw", std::ios::binary);
    for (const std::int16_t v : noise)
        for (int c = 0; c < 2; ++c) {
            sound.put(static_cast<char>(v & 0xFF));
            sound.put(static_cast<char>((v >> 8) & 0xFF));
        }
}

bool EncodeSeekFile(const std::filesystem::path& folder, const std::string& name, const std::string& codecs) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " + std::to_string(kSeekWidth) + "x" +
        std::to_string(kSeekHeight) + " -r " + std::to_string(kSeekFps) + " -i '" + (folder / "seek.rgb").string() +
        "' -f s16le -ar " + std::to_string(kSeekRate) + " -ac 2 -i '" + (folder / "seek.raw").string() +
        "' -threads 1 " + codecs + " '" + (folder / name).string() + "'";
    return std::system(command.c_str()) == 0;
}

bool WriteSeekMbc(const std::filesystem::path& path, const std::string& group, const std::vector<std::int16_t>& noise) {
    mbc_writer::MbcVideoOptions options;
    options.width = kSeekWidth;
    options.height = kSeekHeight;
    options.rate = kSeekFps;
    options.format = 0x2003;
    std::vector<mbc_writer::MbcPicture> pictures;
    std::string plan;
    for (int n = 0; n < kSeekFrames; ++n) {
        pictures.emplace_back(std::size_t{kSeekWidth} * kSeekHeight * 4, SeekLevel(n));
        plan += group[static_cast<std::size_t>(n) % group.size()];
    }
    for (std::size_t f = 1; f < plan.size(); ++f)
        if (plan[f] == 'R')
            pictures[f] = pictures[f - 1];
    std::vector<std::int16_t> samples;
    for (const std::int16_t v : noise)
        samples.insert(samples.end(), 2, v);
    wbcf_writer::WbcfEncodeOptions wbcf;
    wbcf.channels = 2;
    wbcf.sampleRate = kSeekRate;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), kSeekSoundFrames, wbcf);
    std::vector<std::uint8_t> file;
    std::string error;
    if (!mbc_writer::WriteMbcMovie(options, pictures, plan, audio, &file, nullptr, &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

struct SeekSyncCase {
    const char* file;
    const char* codecs; // null: the MBC writer
    const char* plan;   // the MBC writer's group plan
    // How far from the seek point sound and pictures alike may land.
    double landing = kSeekFrameMs;
};

// What one run after a seek saw and heard, in ms of the graph's clock.
struct SeekRun {
    double flash = -1;     // the first flash shown
    double lastSound = -1; // the last sound heard
    std::vector<std::int16_t> heard;
    bool ended = false;
};

// Normalised correlation of `heard` from `at` over `count` samples with
// `source` from `from`, both taken every `step` samples as block means.
double SeekCorrelation(const std::vector<std::int16_t>& heard, std::size_t at, const std::vector<double>& source,
                       std::int64_t from, std::size_t count) {
    double xy = 0, xx = 0, yy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = heard[at + i];
        const double y = source[static_cast<std::size_t>(from) + i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// Where in the source the sound heard from `heardAt` came from, against
// where it should have: positive when the sound is late. NaN when nothing
// matches.
double SoundLatenessMs(const std::vector<std::int16_t>& heard, std::size_t heardAt,
                       const std::vector<std::int16_t>& noise, std::int64_t expected) {
    constexpr std::size_t kWindow = kSeekRate / 8;
    constexpr std::int64_t kReach = kSeekRate * 3 / 2;
    constexpr std::size_t kBlock = 8;
    if (heardAt + kWindow > heard.size())
        return NAN;
    // Coarse: block means of both, every block.
    std::vector<std::int16_t> heardBlocks;
    for (std::size_t i = heardAt; i + kBlock <= heardAt + kWindow; i += kBlock) {
        int sum = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            sum += heard[i + k];
        heardBlocks.push_back(static_cast<std::int16_t>(sum / static_cast<int>(kBlock)));
    }
    std::vector<double> sourceBlocks;
    for (std::size_t i = 0; i + kBlock <= noise.size(); i += kBlock) {
        double sum = 0;
        for (std::size_t k = 0; k < kBlock; ++k)
            sum += noise[i + k];
        sourceBlocks.push_back(sum / kBlock);
    }
    double best = 0;
    std::int64_t bestAt = -1;
    const std::int64_t blocks = static_cast<std::int64_t>(heardBlocks.size());
    for (std::int64_t lag = -kReach; lag <= kReach; lag += static_cast<std::int64_t>(kBlock)) {
        const std::int64_t from = (expected + lag) / static_cast<std::int64_t>(kBlock);
        if (from < 0 || from + blocks > static_cast<std::int64_t>(sourceBlocks.size()))
            continue;
        const double c = SeekCorrelation(heardBlocks, 0, sourceBlocks, from, heardBlocks.size());
        if (c > best) {
            best = c;
            bestAt = from * static_cast<std::int64_t>(kBlock);
        }
    }
    if (bestAt < 0 || best < 0.5)
        return NAN;
    // Fine: every sample around the coarse match.
    const std::vector<double> source(noise.begin(), noise.end());
    double fine = -2;
    std::int64_t fineAt = bestAt;
    for (std::int64_t at = bestAt - 2 * static_cast<std::int64_t>(kBlock);
         at <= bestAt + 2 * static_cast<std::int64_t>(kBlock); ++at) {
        if (at < 0 || at + static_cast<std::int64_t>(kWindow) > static_cast<std::int64_t>(source.size()))
            continue;
        const double c = SeekCorrelation(heard, heardAt, source, at, kWindow);
        if (c > fine) {
            fine = c;
            fineAt = at;
        }
    }
    return static_cast<double>(expected - fineAt) * 1000.0 / kSeekRate;
}

class MovieSeekSyncTest : public movie_playback::MoviePlaybackTest {
protected:
    void SetUp() override {
        movie_playback::MoviePlaybackTest::SetUp();
        m_noise = SeekNoise();
        WriteSeekSources(m_folder, m_noise);
    }
    void TearDown() override {
        m_table.reset();
        movie_playback::MoviePlaybackTest::TearDown();
    }

    static bool Bright(CImage* image, ILockable* lock) {
        if (lock != nullptr)
            lock->Lock();
        double sum = 0;
        int count = 0;
        for (int y = 10; y < kSeekHeight; y += 20)
            for (int x = 10; x < kSeekWidth; x += 20, ++count)
                sum += static_cast<double>((image->GetPixelColor(x, y) >> 8) & 0xFF);
        if (lock != nullptr)
            lock->Unlock();
        return sum / count > 150;
    }

    SeekRun PlayFrom(const std::u16string& name, int frame, bool toTheEnd) {
        SeekRun run;
        EXPECT_EQ(m_table->LoadMovie(1, name, CMovieTable::kImageMovie), 1u);
        interface_ptr<CImage> image;
        smart_ptr<IMovieCall> ready, acknowledge;
        m_table->GetMovieImage(image, 1, ready, acknowledge);
        CMoviePlayer* player = m_table->GetPlayer(1);
        EXPECT_FALSE(image.IsEmpty());
        if (image.IsEmpty() || player == nullptr)
            return run;
        movie_playback::SteppedGraph graph(player, u"SurfaceRenderer", kSeekRate);
        EXPECT_NE(graph.Sound(), nullptr);
        EXPECT_EQ(m_table->SeekMovie(1, static_cast<std::uint32_t>(frame * 1000 / kSeekFps)), 1u);
        platform::audio::headless::ClearCapture();
        EXPECT_EQ(m_table->PlayMovie(1, 0), 1);
        const REFERENCE_TIME limit =
            toTheEnd ? 3 * platform::media::kUnitsPerSecond : 450 * platform::media::kUnitsPerMillisecond;
        while (graph.Now() < limit && graph.Settle()) {
            if (ready->Invoke() != 0) {
                if (run.flash < 0 && Bright(image.Get(), Device().GetLock()))
                    run.flash = static_cast<double>(graph.Now()) / 10000;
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
        for (std::size_t i = 0; i + 4 <= pcm.size(); i += 4) {
            const auto left = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
            run.heard.push_back(left);
            if (std::abs(left) > 1500)
                run.lastSound = static_cast<double>(i / 4) * 1000.0 / kSeekRate;
        }
        EXPECT_EQ(m_table->ReleaseMovie(1), 1u);
        return run;
    }

    std::vector<std::int16_t> m_noise;
    std::unique_ptr<CMovieTable> m_table = std::make_unique<CMovieTable>();
};

std::vector<SeekSyncCase> SeekSyncCases() {
    const bool h264 = std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q ' libx264 '") == 0;
    return {
        // One key frame for the whole movie.
        {"seek.mpg", "-c:v mpeg1video -q:v 2 -g 1000 -sc_threshold 1000000000 -bf 0 -c:a mp2 -b:a 192k", nullptr},
        // The runtime's seek lands one 2048-sample WMA block away, pictures
        // and sound alike.
        {"seek.wmv", "-c:v wmv2 -b:v 3M -g 10 -c:a wmav2 -b:a 192k", nullptr, 2048 * 1000.0 / kSeekRate + 5},
        // B frames: the decoder holds each picture back a frame.
        {"seek.avi", "-c:v mpeg4 -q:v 2 -g 10 -bf 2 -c:a pcm_s16le", nullptr},
        {"seek.mp4",
         h264 ? "-c:v libx264 -pix_fmt yuv420p -crf 12 -g 10 -c:a aac -b:a 192k"
              : "-c:v mpeg4 -q:v 2 -g 10 -c:a aac -b:a 192k",
         nullptr},
        // Long and short Ogg pages.
        {"seek-1s.ogv", "-c:v libtheora -q:v 8 -g 10 -c:a libvorbis -q:a 6 -page_duration 1000000", nullptr},
        {"seek-100ms.ogv", "-c:v libtheora -q:v 8 -g 10 -c:a libvorbis -q:a 6 -page_duration 100000", nullptr},
        {"seek-ipb.mbc", nullptr, "IPBPBPBP"},
        {"seek-ipppbbpr.mbc", nullptr, "IPPPBBPR"},
    };
}

// After a seek the sound heard is the source's from the seek point and the
// pictures are those of their time, each within a video frame, at several
// seek points; from one of them the sound plays on to the movie's end.
TEST_F(MovieSeekSyncTest, AfterASeekSoundAndPicturesStartTogetherAtTheSeekPoint) {
    for (const SeekSyncCase& c : SeekSyncCases()) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path path = m_folder / c.file;
        ASSERT_TRUE(c.codecs != nullptr ? EncodeSeekFile(m_folder, c.file, c.codecs)
                                        : WriteSeekMbc(path, c.plan, m_noise));
        for (const int frame : kSeekPoints) {
            SCOPED_TRACE(frame);
            const bool toTheEnd = frame == kSeekToTheEnd;
            const SeekRun run = PlayFrom(path.u16string(), frame, toTheEnd);
            int flashFrame = frame + 1;
            while (!SeekFlashing(flashFrame))
                ++flashFrame;
            const double pictureLate = run.flash < 0 ? NAN : run.flash - (flashFrame - frame) * kSeekFrameMs;
            // From 200 ms on: the first moments of some decoders are quiet.
            const std::size_t from = kSeekRate / 5;
            const double soundLate = SoundLatenessMs(run.heard, from, m_noise,
                                                     static_cast<std::int64_t>(frame) * kSeekRate / kSeekFps +
                                                         static_cast<std::int64_t>(from));
            std::cout << c.file << " from " << frame * kSeekFrameMs << " ms: sound " << soundLate
                      << " ms late, picture " << pictureLate << " ms late, A/V " << soundLate - pictureLate << " ms\n";
            EXPECT_FALSE(std::isnan(pictureLate)) << "no flash shown";
            EXPECT_FALSE(std::isnan(soundLate)) << "no sound of the source heard";
            EXPECT_LT(std::abs(soundLate), c.landing);
            EXPECT_LT(std::abs(pictureLate), c.landing);
            EXPECT_LT(std::abs(soundLate - pictureLate), kSeekFrameMs);
            if (toTheEnd) {
                EXPECT_TRUE(run.ended);
                const double left = (kSeekFrames - frame) * kSeekFrameMs;
                std::cout << c.file << " from " << frame * kSeekFrameMs << " ms: sound heard until " << run.lastSound
                          << " ms of " << left << " ms\n";
                EXPECT_GT(run.lastSound, left - kSeekFrameMs);
            }
        }
    }
}

} // namespace
