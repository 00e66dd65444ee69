// CMbcMovie over movies made by the MBC writer: lossless playback through
// every frame kind and output format, stepping and seeking, audio, and bad
// records that must be used up instead of stalling the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/io/file_io_callbacks.h"
#include "movie/mbc/mbc_movie.h"
#include "tools/mbc/mbc_container_writer.h"
#include "tools/mbc/mbc_video_writer.h"

namespace {

using mbc_writer::MbcPicture;

// Pictures coded this way come back bit for bit, so tests can compare whole buffers with EXPECT_EQ
// instead of allowing an error. The alpha case of the first test adds 0x40 to this value.
constexpr std::uint32_t kLossless = 16 | 0x1000 | 0x10000; // RGB, differences, no post filter

// A texture moving right by half a pixel per frame: odd frames are the exact
// half-pixel average of the frame before, so the search finds them.
std::vector<MbcPicture> MovingPictures(std::uint32_t w, std::uint32_t h, std::uint32_t count, bool smooth = false) {
    // The extra columns leave room for the shift. The last column read is (w - 1) + (count - 1) /
    // 2 + 1; with w = 40 and count = 12 that is 45, inside a base width of 52.
    const std::uint32_t baseWidth = w + count;
    std::vector<std::uint8_t> base(std::size_t{baseWidth} * h * 4);
    // A fixed seed makes the texture the same on each run and for each call with equal arguments,
    // so a failure can be reproduced.
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < baseWidth; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The noise
                // is taken from bit 16 upwards, since the low bits of such a generator repeat
                // after short periods.
                seed = seed * 1103515245u + 12345u;
                // The ramp differs by column, row and channel, so a swapped channel or shifted row
                // shows up as a mismatch. Up to 23 of noise is added and the sum wraps at 256.
                const std::uint32_t ramp = (x * 7 + y * 3 + c * 50) & 0xFF;
                // The smooth variant stays between 38 and 218, so the cast to a byte cannot
                // overflow. It has no sharp jumps, which suits the lossy test.
                const double wave = 128 + 90 * std::sin(x / 5.0 + c) * std::cos(y / 7.0 + c);
                base[(std::size_t{y} * baseWidth + x) * 4 + c] =
                    smooth ? static_cast<std::uint8_t>(wave)
                           : static_cast<std::uint8_t>((ramp + ((seed >> 16) % 24)) & 0xFF);
            }
    std::vector<MbcPicture> pictures;
    for (std::uint32_t t = 0; t < count; ++t) {
        MbcPicture p(std::size_t{w} * h * 4);
        // Two frames share each whole-pixel shift: frames 4 and 5 both start at column 2, and
        // frame 5 then averages columns 2 and 3.
        const std::uint32_t s = t / 2;
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const std::uint32_t a = base[(std::size_t{y} * baseWidth + x + s) * 4 + c];
                    const std::uint32_t b = base[(std::size_t{y} * baseWidth + x + s + 1) * 4 + c];
                    // The average rounds halves up: 10 and 13 give (10 + 13 + 1) >> 1 = 12. Even
                    // frames copy the texture unchanged.
                    p[(std::size_t{y} * w + x) * 4 + c] = static_cast<std::uint8_t>(t % 2 == 0 ? a : (a + b + 1) >> 1);
                }
        pictures.push_back(std::move(p));
    }
    return pictures;
}

// A repeat frame shows the picture before it.
std::vector<MbcPicture> PicturesForPlan(std::uint32_t w, std::uint32_t h, const std::string& plan,
                                        bool smooth = false) {
    // One picture is made per letter of the plan, repeats included, so after a repeat the texture
    // jumps on by the movement that was not shown.
    auto pictures = MovingPictures(w, h, static_cast<std::uint32_t>(plan.size()), smooth);
    // Going forward matters for runs of repeats: in "PRR" the second R copies the first, which
    // already holds the P picture. Frame 0 is skipped because nothing comes before it.
    for (std::size_t f = 1; f < plan.size(); ++f)
        if (plan[f] == 'R')
            pictures[f] = pictures[f - 1];
    return pictures;
}

// The picture as the movie's converter should deliver it.
std::vector<std::uint8_t> ExpectedRows(const MbcPicture& p, std::uint32_t w, std::uint32_t h, std::uint32_t output,
                                       bool keepAlpha) {
    // Output 1 has three bytes a pixel with rows rounded up to a multiple of 4: 40 pixels give 120
    // bytes, while 17 would give 51 rounded to 52. The other outputs use four bytes a pixel.
    const std::uint32_t rowSize = output == 1 ? (3 * w + 3) & ~3u : 4 * w;
    // Starting from zeros means that any padding at the end of a row is expected to be zero too,
    // because the whole buffers are compared.
    std::vector<std::uint8_t> out(std::size_t{rowSize} * h, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = &p[(std::size_t{y} * w + x) * 4];
            std::uint8_t* d = &out[std::size_t{y} * rowSize + x * (output == 1 ? 3 : 4)];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            // Without kept alpha the fourth byte is expected to be opaque 0xFF, whatever the
            // source picture holds there.
            if (output != 1)
                d[3] = keepAlpha ? s[3] : 0xFF;
        }
    return out;
}

// Keeps the file bytes, the stream over them and the movie together. Members are destroyed in
// reverse order, so the movie goes first while the stream and the bytes it may still be reading
// exist. Keep movie as the last member.
struct MemoryMovie {
    std::vector<std::uint8_t> file;
    MemoryStream stream{};
    CMbcMovie movie;

    // The file must be complete before this is called, because the stream is given the vector's
    // current address and size. Tests that patch header fields do so before loading; resizing the
    // vector later would leave the stream pointing at freed memory.
    bool Load() {
        FileIoCallbacks callbacks{};
        GetMemoryReadCallbacks(&callbacks);
        if (!movie.SetFileCallbacks(&callbacks))
            return false;
        InitMemoryStream(&stream, file.data(), file.size());
        return movie.Load(&stream);
    }
};

// Polls until the current frame can be copied; the decoder runs on its own.
bool CopyWhenReady(CMbcMovie& movie, std::vector<std::uint8_t>* out, int milliseconds = 10000) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The caller sizes the buffer with OutputBytes beforehand; a pitch of 0 stands for tightly
    // sized rows. At the end of the movie no copy ever succeeds, so calling this there waits out
    // the full time and returns false.
    while (!movie.CopyCurrentFrame(out->data(), 0)) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Has to use the same row rule as ExpectedRows, since the two buffers are compared by size as well
// as content. For 40 by 24 it gives 2880 bytes for output 1 and 3840 for the others.
std::size_t OutputBytes(std::uint32_t w, std::uint32_t h, std::uint32_t output) {
    return std::size_t{output == 1 ? (3 * w + 3) & ~3u : 4 * w} * h;
}

// Encodes and loads; fails the test on the way.
void MakeMovie(MemoryMovie* m, const mbc_writer::MbcVideoOptions& options, const std::vector<MbcPicture>& pictures,
               const std::string& plan, const mbc_writer::MbcAudio& audio = {}) {
    std::string error;
    // A failed ASSERT returns from this helper only. The calling test runs on unless it checks for
    // fatal failures itself.
    ASSERT_TRUE(mbc_writer::WriteMbcMovie(options, pictures, plan, audio, &m->file, nullptr, &error)) << error;
    ASSERT_TRUE(m->Load());
}

TEST(MbcMovieTest, LosslessLayoutReproducesEveryFrameKindInEachOutputFormat) {
    constexpr std::uint32_t w = 40, h = 24, n = 12;
    // Mixes key, predicted, bidirectional and repeat frames, with a repeat straight after a B
    // frame and a second group starting at frame 9. Later the letter at each index also tells
    // whether a key frame is expected.
    const std::string plan = "IBBPRPBRPIPR";
    const auto pictures = PicturesForPlan(w, h, plan);
    struct Case {
        std::uint32_t output;
        bool alpha;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << "output " << c.output << " alpha " << c.alpha);
        mbc_writer::MbcVideoOptions options;
        options.width = w;
        options.height = h;
        options.format = kLossless | (c.alpha ? 0x40 : 0);
        mbc_writer::MbcEncodedVideo video;
        // This first encoding serves only to read the statistics; MakeMovie encodes the same input
        // again for playback.
        ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, plan, &video));
        // Guards the test itself: if the search stopped picking half-pixel vectors, the frames
        // could still match while half-pixel prediction went untested.
        EXPECT_GT(video.halfPixelMacroblocks, 0u);
        MemoryMovie m;
        MakeMovie(&m, options, pictures, plan);
        // The output format goes into the top four bits of the flags, so output 2 becomes
        // 0x20000000.
        ASSERT_TRUE(m.movie.Open(c.output << 28));
        EXPECT_EQ(m.movie.GetFrameCount(), n);
        std::vector<std::uint8_t> out(OutputBytes(w, h, c.output));
        for (std::uint32_t f = 0; f < n; ++f) {
            SCOPED_TRACE(f);
            // Polling is needed here because playback goes past the frames prepared at the start,
            // and the decoder may not have reached this one yet.
            ASSERT_TRUE(CopyWhenReady(m.movie, &out));
            EXPECT_EQ(out, ExpectedRows(pictures[f], w, h, c.output, c.alpha));
            EXPECT_EQ(m.movie.IsCurrentKeyFrame(), plan[f] == 'I');
            // Advance reports whether a frame remains to be shown: from frame 10 it returns true,
            // from frame 11 false, though it still moves on.
            EXPECT_EQ(m.movie.Advance(1), f + 1 < n);
        }
        // The end is a position of its own, one past the last frame, where there is nothing to
        // copy.
        EXPECT_EQ(m.movie.GetCurrentFrame(), n);
        EXPECT_FALSE(m.movie.CopyCurrentFrame(out.data(), 0));
    }
}

TEST(MbcMovieTest, DctMethodStaysCloseToTheSource) {
    constexpr std::uint32_t w = 48, h = 32, n = 8;
    const auto pictures = PicturesForPlan(w, h, "IPBPBPRP", true);
    for (const std::uint32_t format : {0x2003u, 0x2002u, 0x2001u, 0x2010u}) {
        // The same bit is set in the stored format and in the flags given to Open, so the writer
        // and the player are switched together.
        for (const std::uint32_t floating : {0u, 0x200000u}) {
            SCOPED_TRACE(testing::Message() << std::hex << format << " " << floating);
            mbc_writer::MbcVideoOptions options;
            options.width = w;
            options.height = h;
            options.format = format | floating;
            options.quantScale = 2;
            MemoryMovie m;
            MakeMovie(&m, options, pictures, "IPBPBPRP");
            ASSERT_TRUE(m.movie.Open((2u << 28) | floating));
            std::vector<std::uint8_t> out(OutputBytes(w, h, 2));
            for (std::uint32_t f = 0; f < n; ++f) {
                ASSERT_TRUE(CopyWhenReady(m.movie, &out));
                // This method loses detail, so the expected picture serves as the reference for an
                // error measure and not for an exact match.
                const auto expected = ExpectedRows(pictures[f], w, h, 2, false);
                // Sums the squared error over the three colour bytes. Each fourth byte is left
                // out: it is a constant 0xFF and would make the average look better than the
                // picture is.
                double squared = 0;
                for (std::size_t i = 0; i < out.size(); ++i)
                    if (i % 4 != 3)
                        squared += (double(out[i]) - expected[i]) * (double(out[i]) - expected[i]);
                // The divisor counts colour bytes only: 48 * 32 * 4 = 6144 bytes in the buffer, of
                // which 4608 are compared.
                const double mse = squared / (double(out.size()) * 3 / 4);
                EXPECT_LT(mse, 40.0) << "frame " << f; // better than about 32 dB
                // The result is ignored because the call after the last frame rightly returns
                // false.
                m.movie.Advance(1);
            }
        }
    }
}

// Opens a fresh 14-frame movie for each test, with groups starting at frames 0 and 8. Both groups
// hold B frames, whose decoding order differs from their display order, so a seek has to get past
// that reordering.
class MbcMovieSeekTest : public testing::Test {
protected:
    static constexpr std::uint32_t w = 32, h = 32, n = 14;
    // A fatal failure here, also one inside MakeMovie, makes the framework skip the test body, so
    // the tests may take an open movie for granted.
    void SetUp() override {
        pictures = PicturesForPlan(w, h, plan);
        mbc_writer::MbcVideoOptions options;
        options.width = w;
        options.height = h;
        options.format = kLossless;
        MakeMovie(&m, options, pictures, plan);
        ASSERT_TRUE(m.movie.Open(2u << 28));
    }
    // Copies once without polling, so it may be used only for frames that a seek has made ready:
    // the target and up to three after it. Other frames need CopyWhenReady.
    void ExpectFrame(std::uint32_t f) {
        std::vector<std::uint8_t> out(OutputBytes(w, h, 2));
        // Right away: the seek decoded it already.
        ASSERT_TRUE(m.movie.CopyCurrentFrame(out.data(), 0)) << f;
        EXPECT_EQ(out, ExpectedRows(pictures[f], w, h, 2, false)) << f;
    }
    const std::string plan = "IBBPBBPRIPBPPP";
    std::vector<MbcPicture> pictures;
    MemoryMovie m;
};

TEST_F(MbcMovieSeekTest, SeekIntoAGroupHasFourFramesReadyAtOnce) {
    // The order jumps backwards and forwards between the two groups and lands on B frames (5, 1,
    // 10), a P frame, the very first frame and the last one.
    for (const std::uint32_t target : {5u, 1u, 10u, 12u, 0u, 13u}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(m.movie.Seek(target));
        EXPECT_EQ(m.movie.GetCurrentFrame(), target);
        // Near the end fewer frames are left: target 12 has 2 ready and target 13 has 1.
        const std::uint32_t ready = std::min<std::uint32_t>(4, n - target);
        for (std::uint32_t i = 0; i < ready; ++i) {
            ExpectFrame(target + i);
            // No step follows the last ready frame; for targets 12 and 13 it would run into the
            // end and return false.
            if (i + 1 < ready) {
                ASSERT_TRUE(m.movie.Advance(1));
            }
        }
    }
}

TEST_F(MbcMovieSeekTest, AdvanceZeroStepsOneAndTheEndStops) {
    ASSERT_TRUE(m.movie.Seek(2));
    // A step of 0 counts as 1, so the movie moves from frame 2 to frame 3.
    EXPECT_TRUE(m.movie.Advance(0));
    EXPECT_EQ(m.movie.GetCurrentFrame(), 3u);
    ExpectFrame(3);
    // Moves from 3 to 6. The seek to 2 readied frames 2 to 5, so frame 6 has to be waited for,
    // unlike the frames checked with ExpectFrame.
    EXPECT_TRUE(m.movie.Advance(3)); // over frames not shown
    std::vector<std::uint8_t> out(OutputBytes(w, h, 2));
    ASSERT_TRUE(CopyWhenReady(m.movie, &out));
    EXPECT_EQ(out, ExpectedRows(pictures[6], w, h, 2, false));
    ASSERT_TRUE(m.movie.Seek(n - 1));
    ExpectFrame(n - 1);
    EXPECT_FALSE(m.movie.Advance(1));
    EXPECT_EQ(m.movie.GetCurrentFrame(), n);
    EXPECT_FALSE(m.movie.CopyCurrentFrame(out.data(), 0));
    // Playing again after the end.
    ASSERT_TRUE(m.movie.Seek(0));
    ExpectFrame(0);
}

TEST_F(MbcMovieSeekTest, SeekPastTheEndLeavesTheMovieAtItsEnd) {
    std::vector<std::uint8_t> out(OutputBytes(w, h, 2));
    // Covers the first position past the last frame, one further on, and the largest value, which
    // would wrap to a small number if anything were added to it.
    for (const std::uint32_t target : {n, n + 5, 0xFFFFFFFFu}) {
        // Seeking past the end counts as success and is cut back to position n. A target that lies
        // in a hole between groups fails instead, as AFailedSeekStaysWhereTheMovieWas checks.
        EXPECT_TRUE(m.movie.Seek(target));
        EXPECT_EQ(m.movie.GetCurrentFrame(), n);
        EXPECT_FALSE(m.movie.CopyCurrentFrame(out.data(), 0));
        EXPECT_FALSE(m.movie.Advance(1));
    }
}

TEST(MbcMovieTest, TimesAndFormatQueries) {
    const auto pictures = MovingPictures(16, 16, 3);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    // A rate of 30000 over a scale of 1001 gives about 29.97 frames a second, so results that drop
    // the scale or round wrongly show up.
    options.rate = 30000;
    options.scale = 1001;
    MemoryMovie m;
    MakeMovie(&m, options, pictures, "IPP");
    // Durations count units of 100 nanoseconds: 3 * 1001 * 10000000 / 30000 = 1001000, about a
    // tenth of a second. The product is above 32 bits, hence the ull.
    EXPECT_EQ(m.movie.GetDuration(), 3ull * 1001 * 10000000 / 30000);
    // 30 frames last 30 * 1001 * 1000 / 30000 = 1001 milliseconds.
    EXPECT_EQ(m.movie.FrameToMilliseconds(30), 1001u);
    // One second is 29.97 frames, and the result is rounded down to the frame being shown at that
    // time.
    EXPECT_EQ(m.movie.TimeToFrame(10000000), 29u);
    EXPECT_EQ(m.movie.GetTiming()[0], 3u);
    EXPECT_EQ(m.movie.GetTiming()[2], 30000u);
    EXPECT_EQ(m.movie.GetVideoFormat()[0], 16u);
    EXPECT_EQ(m.movie.GetAudioSize(), 0u);
    // A file is attached: other callbacks are refused.
    EXPECT_FALSE(m.movie.SetFileCallbacks(nullptr));
    EXPECT_FALSE(m.movie.Load(nullptr));
}

// A pitch shorter than a row of the output would write one row over the
// next and the last one past the buffer.
TEST(MbcMovieTest, APitchShorterThanARowCopiesNothing) {
    const auto pictures = MovingPictures(40, 16, 2);
    mbc_writer::MbcVideoOptions options;
    options.width = 40;
    options.format = kLossless;
    struct Case {
        std::uint32_t output;
        std::int32_t pitch;
        bool copies;
    };
    // A row of 40 pixels needs 160 bytes in outputs 2 and 3 and 120 in output 1. The refused
    // pitches fall just short of that, and the accepted ones are the exact size or 0, which picks
    // the row size by itself.
    const Case cases[] = {{2, 156, false}, {2, -156, false}, {2, 160, true}, {2, 0, true},
                          {1, 119, false}, {1, 120, true},   {3, 159, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output << " " << c.pitch);
        MemoryMovie m;
        MakeMovie(&m, options, pictures, "IP");
        ASSERT_TRUE(m.movie.Open(c.output << 28));
        std::vector<std::uint8_t> out(OutputBytes(40, 16, c.output) + 64);
        // Waits until the frame is decoded, so that a refusal further down can only come from the
        // pitch.
        ASSERT_TRUE(CopyWhenReady(m.movie, &out));
        // Filled with a marker byte so that even a partial write by a refused copy is noticed.
        std::vector<std::uint8_t> buffer(std::size_t{160} * 16 + 64, 0xCD);
        // With a negative pitch the rows go upwards in memory, so the start is row 15, at byte
        // 2400. Even a copy that wrongly went ahead would then stay inside the buffer.
        std::uint8_t* start = c.pitch < 0 ? buffer.data() + std::size_t{160} * 15 : buffer.data();
        EXPECT_EQ(m.movie.CopyCurrentFrame(start, c.pitch), c.copies);
        if (!c.copies) {
            EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xCD; }));
        }
    }
}

TEST(MbcMovieTest, AudioIsQueuedUnlessOpenedWithoutIt) {
    constexpr std::uint32_t n = 12;
    const auto pictures = MovingPictures(16, 16, n);
    // 1470 samples for each of the 12 frames plus 100 spare gives 17740, so the sound does not run
    // out before the picture.
    std::vector<std::int16_t> samples(44100 / 30 * n + 100);
    // The pattern runs through values from -1000 to 999. The subtraction is unsigned and wraps for
    // remainders below 1000; the cast to 16 bits brings the negative value back.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 397) % 2000 - 1000);
    wbcf_writer::WbcfEncodeOptions wbcf;
    wbcf.channels = 1;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    ASSERT_FALSE(audio.wbcf.empty());
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    for (const bool silent : {false, true}) {
        MemoryMovie m;
        MakeMovie(&m, options, pictures, "IPPPPPPPPPPP", audio);
        // The flag shares the word with the output format in the top bits, and without it the
        // sound is queued.
        ASSERT_TRUE(m.movie.Open((2u << 28) | (silent ? CMbcMovie::kNoAudio : 0)));
        EXPECT_EQ(m.movie.HasAudioQueue(), !silent);
        void* buffer = nullptr;
        std::uint64_t bytes = 0;
        if (silent) {
            EXPECT_FALSE(m.movie.ReadAudio(&buffer, &bytes));
            continue;
        }
        // The seek to 0 filled four frames of sound.
        ASSERT_TRUE(m.movie.ReadAudio(&buffer, &bytes));
        // Four frames hold 4 * 44100 / 30 = 5880 samples, which at two bytes each is 11760 bytes
        // in a single buffer.
        EXPECT_EQ(bytes, 4u * 44100 / 30 * 2);
        // The sound must come back exactly, sample for sample, starting with the very first one.
        EXPECT_EQ(std::memcmp(buffer, samples.data(), static_cast<std::size_t>(bytes)), 0);
        EXPECT_TRUE(m.movie.ReleaseAudio(buffer));
    }
}

// A two-group movie whose first group carries one damaged record; the second
// group must still come out exactly.
struct BadRecordCase {
    const char* name;
    // Changes the records before the file is put together. A plain function pointer is enough
    // because the lambdas in the table capture nothing.
    void (*damage)(mbc_writer::MbcGroup& group);
    bool patchSize; // the payload size field of the damaged record is made huge
};

// Frames before goodFrom only have to arrive, since the damage may spoil their pictures. From
// goodFrom on each must match exactly.
void ExpectPlaysThrough(const std::vector<std::uint8_t>& file, const std::vector<MbcPicture>& pictures,
                        std::uint32_t goodFrom) {
    MemoryMovie m;
    m.file = file;
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    const std::uint32_t n = static_cast<std::uint32_t>(pictures.size());
    std::vector<std::uint8_t> out(OutputBytes(32, 16, 2));
    for (std::uint32_t f = 0; f < n; ++f) {
        SCOPED_TRACE(f);
        // A frame that has not come after five seconds counts as a stall, and the ASSERT ends the
        // run so that later frames do not each wait as long.
        ASSERT_TRUE(CopyWhenReady(m.movie, &out, 5000));
        if (f >= goodFrom) {
            EXPECT_EQ(out, ExpectedRows(pictures[f], 32, 16, 2, false));
        }
        m.movie.Advance(1);
    }
    // And a seek back into the damaged group.
    ASSERT_TRUE(m.movie.Seek(1));
    ASSERT_TRUE(CopyWhenReady(m.movie, &out, 5000));
}

TEST(MbcMovieTest, BadRecordsAreUsedUpWithoutStallingTheMovie) {
    const auto pictures = MovingPictures(32, 16, 7);
    mbc_writer::MbcVideoOptions options;
    options.width = 32;
    options.height = 16;
    options.format = kLossless;
    // Decoding order: I0 P2 B1 P3 | I4 P5 P6.
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, "IBPPIPP", &video));
    ASSERT_EQ(video.groups.size(), 2u);
    // Most cases damage record 1, which is P2; the forward reference cases use record 2, which is
    // B1. In the frame word the low 12 bits hold the frame within the group, the next 4 the type,
    // the 6 from bit 16 the backward reference and the top 4 the forward one. ORing 0x7F0 into
    // frame 2 thus gives frame 2034, and clearing the low 12 bits names frame 0 a second time.
    const BadRecordCase cases[] = {
        {"unknown type",
         [](mbc_writer::MbcGroup& g) { g.records[1].frameWord = (g.records[1].frameWord & ~0xF000u) | 0x3000; }, false},
        {"invalid table",
         [](mbc_writer::MbcGroup& g) { std::fill(g.records[1].payload.begin(), g.records[1].payload.end(), 0); },
         false},
        {"empty payload", [](mbc_writer::MbcGroup& g) { g.records[1].payload.clear(); }, false},
        {"frame outside group", [](mbc_writer::MbcGroup& g) { g.records[1].frameWord |= 0x7F0; }, false},
        {"frame repeated", [](mbc_writer::MbcGroup& g) { g.records[1].frameWord &= ~0xFFFu; }, false},
        {"reference too old", [](mbc_writer::MbcGroup& g) { g.records[1].frameWord |= 0x3F0000; }, false},
        {"forward reference never there", [](mbc_writer::MbcGroup& g) { g.records[2].frameWord |= 0xF0000000u; },
         false},
        {"forward reference a gap",
         [](mbc_writer::MbcGroup& g) { g.records[2].frameWord = (g.records[2].frameWord & 0x0FFFFFFFu) | (2u << 28); },
         false},
        {"payload past the region", [](mbc_writer::MbcGroup&) {}, true},
        {"all zero record",
         [](mbc_writer::MbcGroup& g) {
             // A zero word names frame 0, which record 0 has already delivered, and the cleared
             // payload leaves no data to move past.
             g.records[1].frameWord = 0;
             g.records[1].payload.clear();
         },
         false},
    };
    for (const BadRecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so one case cannot carry over into the next and the
        // encoding is done once.
        std::vector<mbc_writer::MbcGroup> groups = video.groups;
        c.damage(groups[0]);
        mbc_writer::MbcMovieFields fields;
        fields.frameCount = 7;
        fields.width = 32;
        fields.height = 16;
        fields.format = kLossless;
        mbc_writer::MbcLayout layout;
        // The layout returns where each record ended up in the file, which the size patch below
        // needs.
        std::vector<std::uint8_t> file = mbc_writer::AssembleMbc(fields, groups, {}, &layout);
        // The size field lies four bytes into the record, after the frame word. It is changed in
        // the finished bytes, because damage works on groups that are not yet laid out.
        if (c.patchSize)
            mbc_writer::PutLe32(file, layout.recordOffsets[0][1] + 4, 0x7FFFFFF0u);
        // Frame 4 is the key frame that starts the second group. It refers to nothing earlier, so
        // the damage must not reach it.
        ExpectPlaysThrough(file, pictures, 4);
    }
}

} // namespace

namespace {

TEST(MbcMovieTest, WithoutGroupsOnlyAnEmptyMovieOpens) {
    for (const std::uint32_t frames : {0u, 3u}) {
        SCOPED_TRACE(frames);
        mbc_writer::MbcMovieFields fields;
        fields.frameCount = frames;
        fields.format = kLossless;
        MemoryMovie m;
        m.file = mbc_writer::AssembleMbc(fields, {});
        // The frame count in the header is set to 3 with no group to supply frames. Load still
        // succeeds, and it is Open that has to refuse.
        if (frames != 0)
            mbc_writer::PutLe32(m.file, 104, frames); // the writer counts the groups' records
        ASSERT_TRUE(m.Load());
        EXPECT_EQ(m.movie.Open(2u << 28), frames == 0);
        if (frames == 0) {
            // An empty movie is at its start and its end at once, so there is no frame to step to.
            EXPECT_EQ(m.movie.GetCurrentFrame(), 0u);
            EXPECT_FALSE(m.movie.Advance(1));
        }
    }
}

TEST(MbcMovieTest, HostileDepthAndSlowRatesStayBounded) {
    constexpr std::uint32_t n = 6;
    const auto pictures = MovingPictures(16, 16, n);
    std::vector<std::int16_t> samples(2000, 100);
    wbcf_writer::WbcfEncodeOptions wbcf;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    // Ten seconds a frame: six frames of sound per buffer overflow 32 bits.
    options.rate = 1;
    options.scale = 10;
    MemoryMovie m;
    // The writer is called directly instead of through MakeMovie, because the header must be
    // patched between writing and loading.
    ASSERT_TRUE(mbc_writer::WriteMbcMovie(options, pictures, "IPPPPP", audio, &m.file));
    // The largest possible value must be limited by the movie and not used as it stands for
    // allocating buffers.
    mbc_writer::PutLe32(m.file, 120, 0xFFFFFFFFu); // buffer depth
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    void* buffer = nullptr;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(m.movie.ReadAudio(&buffer, &bytes));
    // The first buffer still covers four frames: 4 * 441000 samples at two bytes each, or 3528000
    // bytes.
    EXPECT_EQ(bytes, 4ull * 44100 * 10 * 2);
    // The end of the sound is followed by silence.
    const auto* pcm = static_cast<const std::int16_t*>(buffer);
    EXPECT_EQ(pcm[0], 100);
    EXPECT_EQ(pcm[bytes / 2 - 1], 0);
    std::vector<std::uint8_t> out(OutputBytes(16, 16, 2));
    // The sound buffer is still held while the frames play, so the picture must keep coming
    // without its release.
    for (std::uint32_t f = 0; f < n; ++f) {
        ASSERT_TRUE(CopyWhenReady(m.movie, &out)) << f;
        m.movie.Advance(1);
    }
}

// Frame times at either end of the header's range: a sound buffer is neither
// sized past what a movie can use nor smaller than one block of sound.
TEST(MbcMovieTest, SoundBuffersStayWithinBoundsForExtremeFrameTimes) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t scale;
    };
    // The first two make a frame last for years, where a size worked out from the frame time would
    // be enormous. The third gives 44100 / 100000 = 0.441 samples a frame, which rounds down to
    // nothing.
    const Case cases[] = {{1, 0xFFFFFFFFu}, {1, 0x10000000u}, {100000, 1}};
    const auto pictures = MovingPictures(16, 16, 4);
    std::vector<std::int16_t> samples(2000, 100);
    wbcf_writer::WbcfEncodeOptions wbcf;
    const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << "/" << c.scale);
        mbc_writer::MbcVideoOptions options;
        options.format = kLossless;
        options.rate = c.rate;
        options.scale = c.scale;
        MemoryMovie m;
        ASSERT_TRUE(mbc_writer::WriteMbcMovie(options, pictures, "IPPP", audio, &m.file));
        ASSERT_TRUE(m.Load());
        ASSERT_TRUE(m.movie.Open(2u << 28));
        void* buffer = nullptr;
        std::uint64_t bytes = 0;
        ASSERT_TRUE(m.movie.ReadAudio(&buffer, &bytes));
        EXPECT_GE(bytes, 2u); // one block of mono 16-bit sound
        // The upper bound is the movie's own constant, so the test follows if that limit is
        // changed.
        EXPECT_LE(bytes, CMbcMovie::kMaxAudioBufferBytes);
        // The last byte handed out is readable: the sanitizer build checks it.
        const volatile std::uint8_t last = static_cast<const std::uint8_t*>(buffer)[bytes - 1];
        static_cast<void>(last);
        EXPECT_TRUE(m.movie.ReleaseAudio(buffer));
    }
}

} // namespace

namespace {

TEST(MbcMovieTest, AnUnknownRecordTypeRepeatsThePreviousFrame) {
    const auto pictures = MovingPictures(32, 16, 4);
    mbc_writer::MbcVideoOptions options;
    options.width = 32;
    options.height = 16;
    options.format = kLossless;
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, "IPPP", &video));
    // Frame 1 gets type 3; frame 2 then predicts from the repeat of frame 0.
    auto& word = video.groups[0].records[1].frameWord;
    word = (word & ~0xF000u) | 0x3000;
    mbc_writer::MbcMovieFields fields;
    fields.width = 32;
    fields.height = 16;
    fields.format = kLossless;
    MemoryMovie m;
    m.file = mbc_writer::AssembleMbc(fields, video.groups);
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    std::vector<std::uint8_t> out(OutputBytes(32, 16, 2));
    // The seek readies frames 0 to 3, which is why the copies below need no polling.
    ASSERT_TRUE(m.movie.Seek(0));
    ASSERT_TRUE(m.movie.Advance(1));
    ASSERT_TRUE(m.movie.CopyCurrentFrame(out.data(), 0));
    // Frame 1 shows picture 0, not its own, because its record was used up without being decoded.
    EXPECT_EQ(out, ExpectedRows(pictures[0], 32, 16, 2, false));
    EXPECT_FALSE(m.movie.IsCurrentKeyFrame());
    ASSERT_TRUE(m.movie.Advance(1));
    // Only the arrival of frame 2 is checked. It adds its differences to a repeat of frame 0
    // instead of the real frame 1, so its picture cannot be exact.
    ASSERT_TRUE(m.movie.CopyCurrentFrame(out.data(), 0));
}

} // namespace

namespace {

TEST(MbcMovieTest, WriterRefusesPlansTheFormatCannotHold) {
    const auto pictures = MovingPictures(16, 16, 4);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    // In turn: no key frame at the start, a B frame with nothing after it, a B frame directly
    // before a key frame, letters that are no frame kind, three letters for four pictures, and a
    // repeat with nothing to repeat.
    for (const char* plan : {"PPPP", "IPPB", "IBIP", "IPX P", "IPP", "RPPP"}) {
        SCOPED_TRACE(plan);
        mbc_writer::MbcEncodedVideo video;
        std::string error;
        EXPECT_FALSE(mbc_writer::EncodeMbcVideo(options, pictures, plan, &video, &error));
        // A refusal also has to give a reason, so callers can report something useful.
        EXPECT_FALSE(error.empty());
    }
    // From here on the plan is a good one, so a refusal can only come from the option under test.
    options.quantScale = 64;
    mbc_writer::MbcEncodedVideo video;
    EXPECT_FALSE(mbc_writer::EncodeMbcVideo(options, pictures, "IPPP", &video));
    // Put back to a usable value first; otherwise the next call would be refused for the scale and
    // say nothing about the method.
    options.quantScale = 4;
    options.format = 0x3003; // method 3 does not exist
    EXPECT_FALSE(mbc_writer::EncodeMbcVideo(options, pictures, "IPPP", &video));
}

} // namespace

namespace {

// Plays every frame in order up to the end the movie finds for itself (at
// most the frame count); a frame that never comes within the generous wait
// is a hang, not a slow machine.
void ExpectReachesTheEnd(CMbcMovie& movie, std::uint32_t w, std::uint32_t h,
                         std::vector<std::vector<std::uint8_t>>* shown = nullptr) {
    const std::uint32_t n = movie.GetFrameCount();
    std::vector<std::uint8_t> out(OutputBytes(w, h, 2));
    for (std::uint32_t f = 0; f < n; ++f) {
        // The wait may also fail because the decoder found that no more data comes, and that is a
        // proper end. Only a failed wait without the end is a stall.
        ASSERT_TRUE(movie.WaitForCurrentFrame(20000) || movie.IsAtEnd()) << "stalled at frame " << f;
        if (movie.IsAtEnd())
            break;
        ASSERT_TRUE(movie.CopyCurrentFrame(out.data(), 0));
        if (shown != nullptr)
            shown->push_back(out);
        // Compared with the end frame and not with the header's count: a movie whose data stops
        // after frame 100 must return false there even if the header promises 120 frames.
        EXPECT_EQ(movie.Advance(1), f + 1 < movie.GetEndFrame());
    }
    EXPECT_EQ(movie.GetCurrentFrame(), movie.GetEndFrame());
    EXPECT_LE(movie.GetEndFrame(), n);
}

// The frame count is left out here; tests that want a false one patch it into the assembled file.
mbc_writer::MbcMovieFields StallFields(std::uint32_t w, std::uint32_t h) {
    mbc_writer::MbcMovieFields fields;
    fields.width = w;
    fields.height = h;
    fields.format = kLossless;
    return fields;
}

TEST(MbcMovieStallTest, AFrameNumberTheRingCanNeverHoldIsUsedUpAndTheGapFilled) {
    const auto pictures = MovingPictures(32, 16, 8);
    mbc_writer::MbcVideoOptions options;
    options.width = 32;
    options.height = 16;
    options.format = kLossless;
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, "IPPPPPPP", &video));
    // Record 3 names frame 100 of a group said to hold 120 frames: far past
    // what a ring of 16 entries can take, and 112 frames have no record.
    auto& word = video.groups[0].records[3].frameWord;
    // Only the low 12 bits change, so the record keeps its type and references and merely claims
    // to be frame 100 instead of 3.
    word = (word & ~0xFFFu) | 100;
    MemoryMovie m;
    m.file = mbc_writer::AssembleMbc(StallFields(32, 16), video.groups);
    // Both counts must agree on 120, the header's and the one in the group's index entry, or frame
    // 100 would already be outside the group.
    mbc_writer::PutLe32(m.file, 104, 120);
    mbc_writer::PutLe32(m.file, mbc_writer::kIndexOffset + 4, 120);
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    std::vector<std::vector<std::uint8_t>> shown;
    ExpectReachesTheEnd(m.movie, 32, 16, &shown);
    // The data ends with the record that named frame 100.
    ASSERT_EQ(shown.size(), 101u);
    // Frame 3 lost its record, so the frames predicted after it build on the wrong picture. Exact
    // matches can be expected for frames 0 to 2 only.
    for (std::uint32_t f = 0; f < 3; ++f)
        EXPECT_EQ(shown[f], ExpectedRows(pictures[f], 32, 16, 2, false)) << f;
    // Frames without a record show the last picture before them.
    EXPECT_EQ(shown[100], shown[7]);
    // A seek deep into the filled part works as well.
    ASSERT_TRUE(m.movie.Seek(90));
    std::vector<std::uint8_t> out(OutputBytes(32, 16, 2));
    ASSERT_TRUE(CopyWhenReady(m.movie, &out, 20000));
}

TEST(MbcMovieStallTest, LongRunsOfRepeatsPlayThrough) {
    // Longer than the frame ring, in a sound file and with a key frame after.
    const std::string plan = "IP" + std::string(40, 'R') + "PIRRRRRRRRRRRRRRRRRRRRP";
    const auto pictures = PicturesForPlan(16, 16, plan);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    MemoryMovie m;
    MakeMovie(&m, options, pictures, plan);
    ASSERT_TRUE(m.movie.Open(2u << 28));
    std::vector<std::vector<std::uint8_t>> shown;
    ExpectReachesTheEnd(m.movie, 16, 16, &shown);
    ASSERT_EQ(shown.size(), plan.size());
    // Nothing is damaged here, so each frame has to match exactly, repeats included.
    for (std::size_t f = 0; f < plan.size(); ++f)
        EXPECT_EQ(shown[f], ExpectedRows(pictures[f], 16, 16, 2, false)) << f;
}

TEST(MbcMovieStallTest, GroupsWithManyFramesWithoutRecordsPlayThrough) {
    // Each group claims far more frames than it has records; groups of
    // B frames lose their records so gaps sit inside the ring too.
    const std::string plan = "IBBPBBPIPPIBP";
    const auto pictures = PicturesForPlan(16, 16, plan);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, plan, &video));
    ASSERT_EQ(video.groups.size(), 3u);
    std::vector<mbc_writer::MbcGroup> groups = video.groups;
    // Drop the B records of the first group: its P frames leave undecoded
    // entries behind them.
    auto& first = groups[0].records;
    first.erase(std::remove_if(first.begin(), first.end(),
                               [](const mbc_writer::MbcRecord& r) { return ((r.frameWord >> 12) & 0xF) == 8; }),
                first.end());
    // Renumber the groups 100 frames apart, each claiming 100 frames.
    for (std::size_t g = 0; g < groups.size(); ++g)
        groups[g].firstFrame = static_cast<std::uint32_t>(100 * g);
    MemoryMovie m;
    m.file = mbc_writer::AssembleMbc(StallFields(16, 16), groups);
    mbc_writer::PutLe32(m.file, 104, 300);
    // Index entries are 24 bytes apart with the frame count four bytes in, so the entry of group 2
    // is patched at 52 bytes past the index start.
    for (std::uint32_t g = 0; g < 3; ++g)
        mbc_writer::PutLe32(m.file, mbc_writer::kIndexOffset + 24 * g + 4, 100);
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    // Only reaching the end matters here, so no pictures are collected or compared.
    ExpectReachesTheEnd(m.movie, 16, 16);
}

} // namespace

namespace {

TEST(MbcMovieStallTest, AReferenceAcrossARunLongerThanTheRingIsUsedUp) {
    // Another writer may refer back past the repeats to the last coded frame.
    const std::string plan = "IP" + std::string(40, 'R') + "PP";
    const auto pictures = PicturesForPlan(16, 16, plan);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, plan, &video));
    auto& word = video.groups[0].records[42].frameWord;
    // Frame 42 now refers 41 frames back, to frame 1, the P before the repeats. The value fits the
    // 6-bit field but reaches further than the 16 entries of the ring.
    word = (word & ~(0x3Fu << 16)) | (41u << 16);
    MemoryMovie m;
    m.file = mbc_writer::AssembleMbc(StallFields(16, 16), video.groups);
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    std::vector<std::vector<std::uint8_t>> shown;
    ExpectReachesTheEnd(m.movie, 16, 16, &shown);
    ASSERT_EQ(shown.size(), plan.size());
    // Frame 41 is the last repeat and must still be right. Frames 42 and 43 only have to come,
    // because the reference of the first cannot be met.
    EXPECT_EQ(shown[41], ExpectedRows(pictures[41], 16, 16, 2, false));
}

// Groups 0-3 and 8-11 of a movie said to hold 14 frames: a hole between the
// groups, and two frames after the last that no data holds.
struct HoledMovie {
    std::vector<MbcPicture> pictures = PicturesForPlan(16, 16, "IPPPIPPP");
    MemoryMovie m;
    void Build() {
        mbc_writer::MbcVideoOptions options;
        options.format = kLossless;
        mbc_writer::MbcEncodedVideo video;
        ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, "IPPPIPPP", &video));
        ASSERT_EQ(video.groups.size(), 2u);
        // Leaves frames 4 to 7 without a group. The pictures keep their own numbering, so movie
        // frames 8 to 11 show pictures 4 to 7.
        video.groups[1].firstFrame = 8;
        m.file = mbc_writer::AssembleMbc(StallFields(16, 16), video.groups);
        // The header now claims 14 frames although the last group ends with frame 11.
        mbc_writer::PutLe32(m.file, 104, 14);
        ASSERT_TRUE(m.Load());
        ASSERT_TRUE(m.movie.Open(2u << 28));
    }
};

TEST(MbcMovieStallTest, HolesBetweenGroupsShowTheFrameBeforeAndTheMovieEndsWithTheLastGroup) {
    HoledMovie h;
    // Build has ASSERTs of its own that end only Build, so this wrapper is needed to stop the test
    // when one fails.
    ASSERT_NO_FATAL_FAILURE(h.Build());
    // The count is cut to the end of the last group, 8 + 4 = 12, and not taken from the header's
    // 14.
    EXPECT_EQ(h.m.movie.GetFrameCount(), 12u);
    std::vector<std::vector<std::uint8_t>> shown;
    ExpectReachesTheEnd(h.m.movie, 16, 16, &shown);
    ASSERT_EQ(shown.size(), 12u);
    // The hole repeats frame 3, the last picture before it, and playback then goes on into the
    // second group.
    for (std::uint32_t f = 4; f < 8; ++f)
        EXPECT_EQ(shown[f], shown[3]) << f;
    EXPECT_EQ(shown[8], ExpectedRows(h.pictures[4], 16, 16, 2, false));
    EXPECT_EQ(shown[11], ExpectedRows(h.pictures[7], 16, 16, 2, false));
}

TEST(MbcMovieStallTest, AFailedSeekStaysWhereTheMovieWas) {
    HoledMovie h;
    ASSERT_NO_FATAL_FAILURE(h.Build());
    CMbcMovie& movie = h.m.movie;
    std::vector<std::uint8_t> out(OutputBytes(16, 16, 2));
    ASSERT_TRUE(movie.Seek(2));
    for (const std::uint32_t target : {5u, 7u}) {
        SCOPED_TRACE(target);
        EXPECT_FALSE(movie.Seek(target)); // no group holds it
        EXPECT_EQ(movie.GetCurrentFrame(), 2u);
        // Copied without waiting: the failed seek must not throw away the frame that was ready.
        ASSERT_TRUE(movie.CopyCurrentFrame(out.data(), 0));
        EXPECT_EQ(out, ExpectedRows(h.pictures[2], 16, 16, 2, false));
    }
    // Playing on, and seeking again, both work.
    ASSERT_TRUE(movie.Advance(1));
    ASSERT_TRUE(CopyWhenReady(movie, &out, 20000));
    EXPECT_EQ(out, ExpectedRows(h.pictures[3], 16, 16, 2, false));
    // Frame 9 is the second frame of the moved group, hence picture 5.
    ASSERT_TRUE(movie.Seek(9));
    ASSERT_TRUE(movie.CopyCurrentFrame(out.data(), 0));
    EXPECT_EQ(out, ExpectedRows(h.pictures[5], 16, 16, 2, false));
    for (std::uint32_t f = 10; f < 12; ++f) {
        ASSERT_TRUE(movie.Advance(1));
        ASSERT_TRUE(CopyWhenReady(movie, &out, 20000)) << "stalled at frame " << f;
    }
    EXPECT_FALSE(movie.Advance(1));
    // From the end a failed seek stays at the end.
    EXPECT_FALSE(movie.Seek(6));
    EXPECT_EQ(movie.GetCurrentFrame(), 12u);
    EXPECT_FALSE(movie.Advance(1));
}

} // namespace

namespace {

TEST(MbcMovieStallTest, MissingBidirectionalRecordsDoNotBlockTheRing) {
    // I0 P10 (B1-B9 lost) P20 B11-B19 P30 ...: the lost frames hold the ring
    // until something fills them.
    std::string plan = "I";
    // Gives 41 frames, with P frames at 10, 20, 30 and 40 and nine B frames before each.
    for (int i = 0; i < 4; ++i)
        plan += "BBBBBBBBBP";
    const auto pictures = PicturesForPlan(16, 16, plan);
    mbc_writer::MbcVideoOptions options;
    options.format = kLossless;
    mbc_writer::MbcEncodedVideo video;
    ASSERT_TRUE(mbc_writer::EncodeMbcVideo(options, pictures, plan, &video));
    auto& records = video.groups[0].records;
    ASSERT_EQ(records.size(), plan.size());
    // In decoding order record 0 is I0 and record 1 is P10, so records 2 to 10 are B1 to B9.
    records.erase(records.begin() + 2, records.begin() + 11); // the first nine B records
    MemoryMovie m;
    m.file = mbc_writer::AssembleMbc(StallFields(16, 16), video.groups);
    // 32 records are left for 41 frames. Both counts are set back to 41, so that the lost frames
    // are gaps to fill and not a shorter movie.
    mbc_writer::PutLe32(m.file, 104, static_cast<std::uint32_t>(plan.size()));
    mbc_writer::PutLe32(m.file, mbc_writer::kIndexOffset + 4, static_cast<std::uint32_t>(plan.size()));
    ASSERT_TRUE(m.Load());
    ASSERT_TRUE(m.movie.Open(2u << 28));
    std::vector<std::vector<std::uint8_t>> shown;
    ExpectReachesTheEnd(m.movie, 16, 16, &shown);
    ASSERT_EQ(shown.size(), plan.size());
    // P10 builds on I0 alone, so losing the B frames between them must not change it. The same
    // goes for what follows from frame 11 on.
    EXPECT_EQ(shown[10], ExpectedRows(pictures[10], 16, 16, 2, false));
    for (std::size_t f = 11; f < plan.size(); ++f)
        EXPECT_EQ(shown[f], ExpectedRows(pictures[f], 16, 16, 2, false)) << f;
}

} // namespace

namespace {

// After a seek to any frame of movies with bidirectional frames, the sound
// from that frame on is queued whole, to the movie's last frame.
TEST(MbcMovieTest, AfterASeekWithBidirectionalFramesTheSoundReachesTheEnd) {
    constexpr std::uint32_t kGroups = 5;
    constexpr std::uint32_t kPerFrame = 44100 / 30;
    for (const std::string group : {"IPBPBPBP", "IPPPBBPR"}) {
        SCOPED_TRACE(group);
        std::string plan;
        for (std::uint32_t g = 0; g < kGroups; ++g)
            plan += group;
        const auto n = static_cast<std::uint32_t>(plan.size());
        const auto pictures = PicturesForPlan(16, 16, plan);
        // The sound is exactly as long as the picture, so the number of bytes due after a seek can
        // be worked out for each target.
        std::vector<std::int16_t> samples(std::size_t{kPerFrame} * n);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<std::int16_t>((i * 397) % 2000 - 1000);
        wbcf_writer::WbcfEncodeOptions wbcf;
        wbcf.channels = 1;
        const mbc_writer::MbcAudio audio = mbc_writer::EncodeMbcAudio(samples.data(), samples.size(), wbcf);
        mbc_writer::MbcVideoOptions options;
        options.format = kLossless;
        MemoryMovie m;
        MakeMovie(&m, options, pictures, plan, audio);
        ASSERT_TRUE(m.movie.Open(2u << 28));
        std::vector<std::uint8_t> out(OutputBytes(16, 16, 2));
        // All targets use the same open movie, so sound left in the queue by the run before would
        // be counted here and fail the comparison.
        for (std::uint32_t target = 0; target < n; ++target) {
            SCOPED_TRACE(target);
            ASSERT_TRUE(m.movie.Seek(target));
            std::uint64_t heard = 0;
            // Takes whatever is queued at the moment and gives each buffer back at once, so the
            // queue has room for the sound of later frames.
            const auto drain = [&] {
                void* buffer = nullptr;
                std::uint64_t bytes = 0;
                while (m.movie.ReadAudio(&buffer, &bytes)) {
                    heard += bytes;
                    m.movie.ReleaseAudio(buffer);
                }
            };
            for (std::uint32_t f = target; f < n; ++f) {
                ASSERT_TRUE(CopyWhenReady(m.movie, &out, 5000)) << f;
                drain();
                // Stays on the last frame instead of stepping to the end, so the remaining sound
                // is collected while a frame is still current.
                if (f + 1 < n) {
                    ASSERT_TRUE(m.movie.Advance(1));
                }
            }
            // The sound due runs from the target to the last frame: with 40 frames, target 38
            // leaves 2 * 1470 samples, or 5880 bytes.
            const std::uint64_t expected = std::uint64_t{n - target} * kPerFrame * 2;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // The last sound may be queued a little after the last frame can be copied, so
            // collecting goes on for up to two seconds.
            while (heard < expected && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                drain();
            }
            // Sound queued twice fails this as surely as sound that is missing. The ASSERT stops
            // at the first bad target, as each further one could cost another two seconds.
            ASSERT_EQ(heard, expected);
        }
    }
}

} // namespace
