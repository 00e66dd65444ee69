// Ogg movie decoding: frames against an independent libtheora decode in the
// plain and the vector forms, colours against the ffmpeg command's own
// decode, the converters' edge values, PCM against vorbisfile, seeks, and
// damaged files while the decoder runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/system/cpu.h"
#include "movie/splitters/ogg_converters.h"
#include "movie/splitters/ogg_movie.h"
#include "ogg_decode_oracle.h"
#include "ogg_fixture_writer.h"
#include "ogg_test_support.h"
#include "tests/common/temp_dir.h"

namespace {

using ogg_fixture::Chroma;

constexpr auto kDecodePatience = std::chrono::seconds(10); // only reached on a failure
constexpr std::uint32_t kPlain = 0;
constexpr std::uint32_t kVector = CpuFeature::Baseline;

// An opened movie over bytes in memory, its decoder started.
class PlayingMovie {
public:
    PlayingMovie(const std::vector<std::uint8_t>& bytes, std::uint32_t features) : m_bytes(bytes) {
        FileIoCallbacks callbacks{};
        GetMemoryReadCallbacks(&callbacks);
        movie.SetFileCallbacks(&callbacks);
        static const std::uint8_t kNothing = 0;
        InitMemoryStream(&m_stream, m_bytes.empty() ? &kNothing : m_bytes.data(), m_bytes.size());
        opened = movie.Open(&m_stream);
        movie.SetCpuFeatureBits(features);
        if (opened)
            movie.StartDecoder();
        movie.GetPictureSize(&width, &height);
    }

    // The next frame: true with its pixels, false when the current frame
    // moved on without a picture or nothing came in time.
    bool NextFrame(std::vector<std::uint32_t>* pixels, std::chrono::milliseconds patience = kDecodePatience) {
        pixels->assign(static_cast<std::size_t>(width) * height, 0);
        const std::uint32_t before = movie.CurrentFrame();
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (movie.ReadVideoFrame(pixels->data(), 0, pixels->size() * 4))
                return true;
            if (movie.CurrentFrame() != before)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }

    // Takes every PCM buffer that comes within the idle time.
    void DrainAudio(std::vector<std::int16_t>* out, std::chrono::milliseconds idle) {
        std::vector<std::uint8_t> buffer(1 << 20);
        auto last = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - last < idle) {
            std::uint64_t bytes = 0;
            if (movie.TakeAudio(buffer.data(), buffer.size(), &bytes)) {
                const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
                out->insert(out->end(), samples, samples + bytes / 2);
                last = std::chrono::steady_clock::now();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
    }

private:
    // Before the movie, so that they outlive its decoder thread.
    std::vector<std::uint8_t> m_bytes;
    MemoryStream m_stream{};

public:
    COggMovie movie;
    bool opened = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

ogg_fixture::Options DecodeOptions(std::uint32_t w, std::uint32_t h, Chroma chroma, bool audio) {
    ogg_fixture::Options o;
    o.width = w;
    o.height = h;
    o.chroma = chroma;
    o.audio = audio;
    return o;
}

struct FrameCase {
    const char* name;
    ogg_fixture::Options options;
};

std::vector<FrameCase> FrameCases() {
    std::vector<FrameCase> cases = {
        {"4:2:0 with audio", DecodeOptions(64, 48, Chroma::k420, true)},
        {"4:2:2", DecodeOptions(48, 32, Chroma::k422, false)},
        {"4:4:4", DecodeOptions(40, 32, Chroma::k444, false)},
        {"odd size with picture offsets", DecodeOptions(45, 29, Chroma::k420, false)},
        {"odd 4:2:2 with offsets", DecodeOptions(37, 21, Chroma::k422, false)},
        {"duplicated frames", DecodeOptions(32, 32, Chroma::k420, true)},
        {"short keyframe interval", DecodeOptions(32, 16, Chroma::k420, false)},
    };
    cases[3].options.picX = 3;
    cases[3].options.picY = 5;
    cases[4].options.picX = 5;
    cases[4].options.picY = 2;
    cases[5].options.duplicateAt = 3;
    cases[5].options.duplicates = 3;
    cases[6].options.keyframeInterval = 3;
    cases[6].options.frames = 20;
    return cases;
}

TEST(OggMovieDecoding, FramesEqualADirectDecodeInBothForms) {
    for (const FrameCase& c : FrameCases()) {
        const ogg_fixture::Movie fixture = ogg_fixture::Write(c.options);
        const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
        ASSERT_EQ(oracle.width, c.options.width);
        for (const std::uint32_t features : {kPlain, kVector}) {
            SCOPED_TRACE(std::string(c.name) + (features == kPlain ? " plain" : " vector"));
            PlayingMovie play(fixture.bytes, features);
            ASSERT_TRUE(play.opened);
            ASSERT_EQ(play.movie.GetFrameCount(), oracle.frames.size());
            std::vector<std::uint32_t> pixels;
            for (std::size_t f = 0; f < oracle.frames.size(); ++f) {
                ASSERT_TRUE(play.NextFrame(&pixels)) << f;
                ASSERT_EQ(pixels, oracle.frames[f]) << f;
                EXPECT_EQ(play.movie.CurrentFrame(), f + 1);
            }
        }
    }
}

TEST(OggMovieDecoding, DuplicatedFramesRepeatThePictureAndKeepTheCount) {
    ogg_fixture::Options o = DecodeOptions(32, 32, Chroma::k420, false);
    o.frames = 6;
    o.duplicateAt = 2;
    o.duplicates = 2;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    PlayingMovie play(fixture.bytes, kVector);
    ASSERT_TRUE(play.opened);
    ASSERT_EQ(play.movie.GetFrameCount(), 8u);
    std::vector<std::vector<std::uint32_t>> frames(8);
    for (auto& frame : frames)
        ASSERT_TRUE(play.NextFrame(&frame));
    EXPECT_EQ(frames[3], frames[2]);
    EXPECT_EQ(frames[4], frames[2]);
    EXPECT_NE(frames[5], frames[4]);
    EXPECT_EQ(play.movie.CurrentFrame(), 8u);
}

// The decoder marks a keyframe it meets on a page's last packet; it never
// marks another frame.
TEST(OggMovieDecoding, DecodingMarksOnlyKeyFrames) {
    ogg_fixture::Options o = DecodeOptions(320, 240, Chroma::k420, false);
    o.noise = true; // a page or more per frame
    o.frames = 12;
    o.keyframeInterval = 4;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    // Which packets are keyframes, read from the packets themselves.
    std::vector<bool> key;
    {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(fixture.bytes.size()));
        std::memcpy(buffer, fixture.bytes.data(), fixture.bytes.size());
        ogg_sync_wrote(&sync, static_cast<long>(fixture.bytes.size()));
        ogg_stream_state stream;
        ogg_stream_init(&stream, static_cast<int>(fixture.theoraSerial));
        ogg_page page;
        int headers = 0;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                if (headers < 3) {
                    ++headers;
                    continue;
                }
                key.push_back(th_packet_iskeyframe(&packet) == 1);
            }
        }
        ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    ASSERT_EQ(key.size(), 12u);
    PlayingMovie play(fixture.bytes, kVector);
    ASSERT_TRUE(play.opened);
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t f = 0; f < 12; ++f)
        ASSERT_TRUE(play.NextFrame(&pixels));
    int marked = 0;
    for (std::uint32_t f = 0; f < 12; ++f) {
        if (play.movie.IsKeyFrameAt(f)) {
            ++marked;
            EXPECT_TRUE(key[f]) << f;
        }
    }
    EXPECT_TRUE(play.movie.IsKeyFrameAt(0));
    EXPECT_GT(marked, 1);
}

// The picture region comes from the top-left offset: its luma follows the
// generated pattern at the offset, not at the frame's corner.
TEST(OggMovieDecoding, PictureOffsetsCountFromTheTopLeft) {
    ogg_fixture::Options o = DecodeOptions(45, 29, Chroma::k420, false);
    o.picX = 3;
    o.picY = 5;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
    ASSERT_EQ(oracle.firstLuma.size(), 45u * 29u);
    auto error = [&](std::uint32_t dx, std::uint32_t dy) {
        double sum = 0;
        for (std::uint32_t r = 0; r < 29; ++r)
            for (std::uint32_t c = 0; c < 45; ++c)
                sum += std::abs(static_cast<int>(oracle.firstLuma[r * 45 + c]) -
                                static_cast<int>(16 + ((c + dx) * 3 + (r + dy)) % 200));
        return sum / (45 * 29);
    };
    EXPECT_LT(error(3, 5), 4.0);
    EXPECT_GT(error(0, 0), 4.0 * 2);
}

TEST(OggConverters, EdgeValuesAndVectorEqualsPlain) {
    struct PixelCase {
        std::uint8_t y, cb, cr;
        std::uint32_t expected;
    };
    const PixelCase cases[] = {
        {16, 128, 128, 0xFF000000u},  // black
        {235, 128, 128, 0xFFFEFEFEu}, // 254, not 255
        {0, 128, 128, 0xFF000000u},   // below black clamps
        {255, 255, 255, 0xFFFF7DFFu}, // red and blue clamp high
        {0, 0, 0, 0xFF008700u},       // green from negative chroma
    };
    for (const PixelCase& c : cases) {
        EXPECT_EQ(ogg_oracle::Pixel(c.y, c.cb, c.cr), c.expected);
        const std::vector<std::uint8_t> y(16, c.y), cb(16, c.cb), cr(16, c.cr);
        for (auto row : {&OggRowHalvedPlain, &OggRowHalvedSse2, &OggRowFullPlain, &OggRowFullSse2}) {
            std::vector<std::uint32_t> out(16, 0);
            row(out.data(), y.data(), cb.data(), cr.data(), 0, 16);
            EXPECT_EQ(out, std::vector<std::uint32_t>(16, c.expected));
        }
    }
    // Random rows at every start phase and length: the vector forms give
    // the plain forms' pixels.
    std::mt19937 random(99);
    std::vector<std::uint8_t> y(96), cb(96), cr(96);
    for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < y.size(); ++i) {
            y[i] = static_cast<std::uint8_t>(random());
            cb[i] = static_cast<std::uint8_t>(random());
            cr[i] = static_cast<std::uint8_t>(random());
        }
        for (std::uint32_t i0 = 0; i0 < 10; ++i0) {
            for (std::uint32_t n = 0; n + i0 <= 60; n += 7) {
                std::vector<std::uint32_t> plain(64, 1), vector(64, 1), oracle(64, 1);
                OggRowHalvedPlain(plain.data(), y.data(), cb.data(), cr.data(), i0, n);
                OggRowHalvedSse2(vector.data(), y.data(), cb.data(), cr.data(), i0, n);
                for (std::uint32_t k = 0; k < n; ++k)
                    oracle[k] = ogg_oracle::Pixel(y[i0 + k], cb[(i0 + k) / 2], cr[(i0 + k) / 2]);
                ASSERT_EQ(plain, oracle) << i0 << " " << n;
                ASSERT_EQ(vector, oracle) << i0 << " " << n;
                OggRowFullPlain(plain.data(), y.data(), cb.data(), cr.data(), i0, n);
                OggRowFullSse2(vector.data(), y.data(), cb.data(), cr.data(), i0, n);
                for (std::uint32_t k = 0; k < n; ++k)
                    oracle[k] = ogg_oracle::Pixel(y[i0 + k], cb[i0 + k], cr[i0 + k]);
                ASSERT_EQ(plain, oracle) << i0 << " " << n;
                ASSERT_EQ(vector, oracle) << i0 << " " << n;
            }
        }
    }
}

TEST(OggConverters, PcmScalingTruncationAndSaturation) {
    struct SampleCase {
        float in;
        std::int16_t plain;  // × 32767
        std::int16_t vector; // × 32768
    };
    const SampleCase cases[] = {
        {1.0f, 32767, 32767},
        {-1.0f, -32767, -32768},
        {0.5f, 16383, 16384},
        {-0.5f, -16383, -16384},
        {0.0f, 0, 0},
        {3.0f, 32767, 32767},
        {-3.0f, -32768, -32768},
        {1e10f, 32767, 32767},
        {-1e10f, -32768, -32768},
        {0.99999f, 32766, 32767},
        {-0.00004f, -1, -1},
    };
    // Eight mono or four stereo frames of the same value go through the
    // vector step; one frame more takes the plain rule at the tail.
    for (const SampleCase& c : cases) {
        SCOPED_TRACE(c.in);
        std::vector<float> mono(9, c.in);
        const float* monoChannels[] = {mono.data()};
        std::vector<std::int16_t> out(9, 7);
        EXPECT_EQ(OggPcmPlain(out.data(), monoChannels, 1, 0, 9, 100), 9u);
        EXPECT_EQ(out, std::vector<std::int16_t>(9, c.plain));
        EXPECT_EQ(OggPcmMonoSse2(out.data(), monoChannels, 1, 0, 9, 100), 9u);
        EXPECT_EQ(std::vector<std::int16_t>(out.begin(), out.begin() + 8), std::vector<std::int16_t>(8, c.vector));
        EXPECT_EQ(out[8], c.plain);
        std::vector<float> left(5, c.in), right(5, -c.in);
        const float* stereo[] = {left.data(), right.data()};
        std::vector<std::int16_t> pair(10, 7);
        EXPECT_EQ(OggPcmStereoSse2(pair.data(), stereo, 2, 0, 5, 100), 5u);
        const SampleCase* negated = nullptr;
        for (const SampleCase& d : cases)
            if (d.in == -c.in)
                negated = &d;
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(pair[2 * f], c.vector);
            if (negated != nullptr) {
                EXPECT_EQ(pair[2 * f + 1], negated->vector);
            }
        }
        EXPECT_EQ(pair[8], c.plain);
    }
    EXPECT_EQ(OggPcmSamplePlain(std::numeric_limits<float>::quiet_NaN()), 0);
    // The capacity bounds what is taken; `from` skips frames already taken.
    std::vector<float> ramp(20);
    for (int i = 0; i < 20; ++i)
        ramp[i] = static_cast<float>(i) / 32.0f;
    const float* channels[] = {ramp.data()};
    std::vector<std::int16_t> out(20, 7);
    EXPECT_EQ(OggPcmMonoSse2(out.data(), channels, 1, 3, 17, 10), 10u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], static_cast<std::int16_t>((i + 3) * 1024));
    EXPECT_EQ(out[8], OggPcmSamplePlain(ramp[11]));
    EXPECT_EQ(out[10], 7);
}

// The PCM handed out is vorbisfile's decode of the same stream, buffer after
// buffer with nothing lost, converted by the plain rule or, in the vector
// form, by either rule (the tails of each conversion take the plain one).
TEST(OggMovieDecoding, PcmMatchesVorbisfile) {
    struct PcmCase {
        int channels;
        int rate;
    };
    for (const PcmCase& pc : {PcmCase{2, 44100}, PcmCase{1, 22050}, PcmCase{3, 16000}}) {
        ogg_fixture::Options o = DecodeOptions(32, 16, Chroma::k420, true);
        o.channels = pc.channels;
        o.rate = pc.rate;
        o.frames = 75; // 3 s: more than the audio ring holds
        const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
        int channels = 0;
        const std::vector<float> expected = ogg_oracle::DecodeAudio(fixture.bytes, fixture.vorbisSerial, &channels);
        ASSERT_EQ(channels, pc.channels);
        for (const std::uint32_t features : {kPlain, kVector}) {
            SCOPED_TRACE(std::to_string(pc.channels) + (features == kPlain ? " plain" : " vector"));
            PlayingMovie play(fixture.bytes, features);
            ASSERT_TRUE(play.opened);
            // Let both rings fill before anything is taken.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::vector<std::int16_t> got;
            std::vector<std::uint32_t> pixels;
            while (play.movie.CurrentFrame() < play.movie.GetFrameCount()) {
                ASSERT_TRUE(play.NextFrame(&pixels));
                play.DrainAudio(&got, std::chrono::milliseconds(0));
            }
            play.DrainAudio(&got, std::chrono::milliseconds(300));
            // All but the last, partly filled buffer.
            const std::size_t bufferSamples = ((static_cast<std::size_t>(pc.rate) / 10 + 255) / 256 * 256 +
                                               static_cast<std::size_t>(pc.channels) * 2 - 1) *
                                              static_cast<std::size_t>(pc.channels);
            ASSERT_GE(got.size() + bufferSamples, expected.size());
            ASSERT_LE(got.size(), expected.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                const std::int16_t plain = OggPcmSamplePlain(expected[i]);
                if (features == kPlain || pc.channels > 2) {
                    ASSERT_EQ(got[i], plain) << i;
                } else {
                    const float scaled = std::fmax(std::fmin(expected[i] * 32768.0f, 32767.0f), -32768.0f);
                    const auto vector = static_cast<std::int16_t>(static_cast<int>(scaled));
                    ASSERT_TRUE(got[i] == plain || got[i] == vector) << i;
                }
            }
        }
    }
}

// The audio index entry a seek takes, by the movie's own rule.
TEST(OggMovieDecoding, SeeksGiveTheTargetAsADirectDecodeDoes) {
    struct SeekFixture {
        const char* name;
        ogg_fixture::Options options;
    };
    std::vector<SeekFixture> fixtures = {
        {"groups of 8", DecodeOptions(64, 48, Chroma::k420, true)},
        {"frames spanning pages", DecodeOptions(320, 240, Chroma::k420, true)},
    };
    fixtures[0].options.frames = 40;
    fixtures[0].options.keyframeInterval = 8;
    fixtures[1].options.frames = 8;
    fixtures[1].options.keyframeInterval = 3;
    fixtures[1].options.noise = true;
    for (const SeekFixture& sf : fixtures) {
        SCOPED_TRACE(sf.name);
        const ogg_fixture::Movie fixture = ogg_fixture::Write(sf.options);
        const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
        const auto frames = static_cast<std::uint32_t>(oracle.frames.size());
        PlayingMovie play(fixture.bytes, kVector);
        ASSERT_TRUE(play.opened);
        std::vector<std::uint32_t> pixels;
        std::vector<std::uint32_t> targets;
        for (std::uint32_t t = frames; t-- > 0;)
            targets.push_back(t);
        targets.push_back(frames / 2 + 1);
        for (const std::uint32_t target : targets) {
            SCOPED_TRACE(target);
            if (play.movie.CurrentFrame() == target) {
                continue;
            }
            ASSERT_TRUE(play.movie.SeekToFrame(target));
            EXPECT_EQ(play.movie.CurrentFrame(), target);
            ASSERT_TRUE(play.NextFrame(&pixels));
            ASSERT_EQ(pixels, oracle.frames[target]);
            // and the frames after it
            if (target + 1 < frames) {
                ASSERT_TRUE(play.NextFrame(&pixels));
                ASSERT_EQ(pixels, oracle.frames[target + 1]);
            }
        }
    }
}

TEST(OggMovieDecoding, SeekBookkeepingOfAudioAndTheCurrentFrame) {
    ogg_fixture::Options o = DecodeOptions(64, 48, Chroma::k420, true);
    o.frames = 100;
    o.keyframeInterval = 8;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
    PlayingMovie play(fixture.bytes, kVector);
    ASSERT_TRUE(play.opened);
    COggMovie& movie = play.movie;
    const std::uint64_t rate = movie.VorbisRate();
    const std::uint64_t bpf = movie.BytesPerPcmFrame();
    // The decoder reads on only while the video ring has room: frames are
    // taken while the audio is awaited, as the demultiplexer does.
    std::vector<std::uint32_t> scratch(64 * 48);

    // The sound vorbisfile decodes, and what the movie hands out after a
    // seek against it: the first sample frame handed out is the target's.
    int channels = 0;
    const std::vector<float> pcm = ogg_oracle::DecodeAudio(fixture.bytes, fixture.vorbisSerial, &channels);
    ASSERT_EQ(static_cast<std::uint64_t>(channels) * 2, bpf);
    auto startsAt = [&](const std::uint8_t* data, std::uint64_t bytes, std::uint64_t at) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(data);
        const std::uint64_t count = std::min<std::uint64_t>(bytes / 2, 256);
        for (std::uint64_t i = 0; i < count; ++i)
            if (at * channels + i >= pcm.size() || std::abs(samples[i] - pcm[at * channels + i] * 32767.0f) > 2.0f)
                return false;
        return true;
    };
    auto peekFrom = [&](std::uint64_t at) {
        const auto until = std::chrono::steady_clock::now() + kDecodePatience;
        std::uint8_t* data = nullptr;
        std::uint64_t bytes = 0;
        while (!movie.PeekAudio(&data, &bytes) && std::chrono::steady_clock::now() < until) {
            movie.ReadVideoFrame(scratch.data(), 0, scratch.size() * 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return data != nullptr && bytes > 0 && bytes % bpf == 0 && startsAt(data, bytes, at);
    };

    // Before the first audio entry's end, and into the middle of a group:
    // the sound starts at the audio target, the oldest buffer cut to it.
    for (const std::uint32_t frame : {1u, 85u}) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(movie.SeekToFrame(frame));
        const std::uint64_t target = movie.FrameToMs(frame) * rate / 1000;
        EXPECT_EQ(movie.AudioTarget(), target);
        EXPECT_LE(movie.AudioFront(), target);
        EXPECT_TRUE(peekFrom(target));
        EXPECT_EQ(movie.AudioTarget(), movie.AudioFront());
        EXPECT_TRUE(movie.PopAudio());
    }
    ASSERT_GT(movie.AudioIndex().front().granule, static_cast<std::int64_t>(movie.FrameToMs(1) * rate / 1000));
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(movie.SeekToFrame(85));
    ASSERT_TRUE(play.NextFrame(&pixels));
    EXPECT_EQ(pixels, oracle.frames[85]);

    // To the current frame: nothing is reset.
    const std::uint32_t current = movie.CurrentFrame();
    ASSERT_LT(current, 100u);
    const std::uint64_t targetBefore = movie.AudioTarget();
    const std::uint64_t frontBefore = movie.AudioFront();
    ASSERT_TRUE(movie.SeekToFrame(current));
    EXPECT_EQ(movie.AudioTarget(), targetBefore);
    EXPECT_EQ(movie.AudioFront(), frontBefore);
    ASSERT_TRUE(play.NextFrame(&pixels));
    EXPECT_EQ(pixels, oracle.frames[current]);

    // Past the end: clamped to the frame count.
    ASSERT_TRUE(movie.SeekToFrame(5000));
    EXPECT_EQ(movie.CurrentFrame(), 100u);

    // Back to the start after playing.
    ASSERT_TRUE(movie.SeekToFrame(0));
    EXPECT_EQ(movie.AudioTarget(), 0u);
    for (std::uint32_t f = 0; f < 12; ++f) {
        ASSERT_TRUE(play.NextFrame(&pixels));
        EXPECT_EQ(pixels, oracle.frames[f]) << f;
    }
}

TEST(OggMovieDecoding, FramesGoOnlyIntoBuffersThatHoldThem) {
    const ogg_fixture::Movie fixture = ogg_fixture::Write(DecodeOptions(45, 29, Chroma::k420, false));
    const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
    PlayingMovie play(fixture.bytes, kVector);
    ASSERT_TRUE(play.opened);
    std::vector<std::uint8_t> buffer(256 * 29 + 64, 0xAB);
    auto take = [&](std::uint64_t stride, std::uint64_t capacity) {
        const std::uint32_t before = play.movie.CurrentFrame();
        const auto until = std::chrono::steady_clock::now() + kDecodePatience;
        while (std::chrono::steady_clock::now() < until) {
            if (play.movie.ReadVideoFrame(buffer.data(), stride, capacity))
                return true;
            if (play.movie.CurrentFrame() != before)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ADD_FAILURE() << "no frame";
        return false;
    };
    EXPECT_FALSE(take(180, 180 * 29 - 1)); // one byte short
    EXPECT_FALSE(take(176, 180 * 29));     // rows overlap
    EXPECT_EQ(play.movie.CurrentFrame(), 2u);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(buffer.size(), 0xAB));
    // A wider row: each row at its stride, the bytes between untouched.
    ASSERT_TRUE(take(256, 256 * 29));
    for (std::uint32_t r = 0; r < 29; ++r) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(buffer.data() + r * 256);
        EXPECT_EQ(
            std::vector<std::uint32_t>(row, row + 45),
            std::vector<std::uint32_t>(oracle.frames[2].begin() + r * 45, oracle.frames[2].begin() + r * 45 + 45));
        EXPECT_EQ(buffer[r * 256 + 180], 0xAB);
    }
    EXPECT_EQ(buffer[256 * 29], 0xAB);
}

// Damaged files play and seek without reading outside their bytes; the
// decoder stops with the movie.
TEST(OggMovieDecoding, DamagedFilesDecodeWithinTheirBytes) {
    ogg_fixture::Options o = DecodeOptions(160, 120, Chroma::k420, true);
    o.frames = 24;
    o.keyframeInterval = 4;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    std::vector<std::vector<std::uint8_t>> files;
    for (std::size_t cut = fixture.bytes.size() / 2; cut < fixture.bytes.size(); cut += fixture.bytes.size() / 7)
        files.emplace_back(fixture.bytes.begin(), fixture.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::mt19937 random(5);
    for (int round = 0; round < 24; ++round) {
        std::vector<std::uint8_t> damaged = fixture.bytes;
        for (int k = 0; k < 6; ++k)
            damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        files.push_back(std::move(damaged));
    }
    int opened = 0;
    for (const auto& bytes : files) {
        PlayingMovie play(bytes, (opened & 1) != 0 ? kPlain : kVector);
        if (!play.opened)
            continue;
        ++opened;
        std::vector<std::uint32_t> pixels;
        for (int i = 0; i < 4 && play.movie.CurrentFrame() < play.movie.GetFrameCount(); ++i)
            play.NextFrame(&pixels, std::chrono::milliseconds(50));
        play.movie.SeekToFrame(play.movie.GetFrameCount() / 2 + 1);
        for (int i = 0; i < 3 && play.movie.CurrentFrame() < play.movie.GetFrameCount(); ++i)
            play.NextFrame(&pixels, std::chrono::milliseconds(50));
        std::vector<std::int16_t> pcm;
        play.DrainAudio(&pcm, std::chrono::milliseconds(5));
    }
    EXPECT_GE(opened, 5);
}

} // namespace

namespace {

constexpr int kBarWidth = 20;
constexpr int kBarsWide = 8 * kBarWidth;
constexpr int kBarsHigh = 48;

// White, yellow, cyan, green, magenta, red, blue, black as R, G, B.
constexpr std::uint8_t kBarColours[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Colour bars coded by the ffmpeg command's Theora encoder, and the same
// file decoded to BGRA by ffmpeg itself.
bool EncodeBars(std::vector<std::uint8_t>* ogv, std::vector<std::uint8_t>* ffmpegBgra) {
    const std::filesystem::path folder = testcommon::ProcessTempDir("ogg_decoding_");
    {
        std::ofstream raw(folder / "bars.rgb", std::ios::binary);
        for (int frame = 0; frame < 3; ++frame)
            for (int y = 0; y < kBarsHigh; ++y)
                for (int x = 0; x < kBarsWide; ++x)
                    raw.write(reinterpret_cast<const char*>(kBarColours[x / kBarWidth]), 3);
    }
    const std::string in = (folder / "bars.rgb").string();
    const std::string out = (folder / "bars.ogv").string();
    const std::string back = (folder / "bars.bgra").string();
    const std::string encode = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
                               std::to_string(kBarsWide) + "x" + std::to_string(kBarsHigh) + " -r 25 -i '" + in +
                               "' -c:v libtheora -q:v 10 '" + out + "'";
    const std::string decode =
        "ffmpeg -hide_banner -loglevel error -y -i '" + out + "' -f rawvideo -pix_fmt bgra -frames:v 1 '" + back + "'";
    if (std::system(encode.c_str()) != 0 || std::system(decode.c_str()) != 0)
        return false;
    *ogv = ReadWholeFile(out);
    *ffmpegBgra = ReadWholeFile(back);
    return !ogv->empty() && ffmpegBgra->size() == std::size_t{kBarsWide} * kBarsHigh * 4;
}

// Theora streams are coded with the Rec. 601 matrix (the stream header's
// colour space says 470M or 470BG, or nothing): the bars come back as they
// went in, and as ffmpeg's own decoder shows them.
TEST(OggMovieDecoding, ColoursFollowTheStreamsColourSpace) {
    std::vector<std::uint8_t> ogv, ffmpegBgra;
    ASSERT_TRUE(EncodeBars(&ogv, &ffmpegBgra));
    for (const std::uint32_t features : {kPlain, kVector}) {
        SCOPED_TRACE(features);
        PlayingMovie play(ogv, features);
        ASSERT_TRUE(play.opened);
        ASSERT_EQ(play.width, static_cast<std::uint32_t>(kBarsWide));
        std::vector<std::uint32_t> pixels;
        ASSERT_TRUE(play.NextFrame(&pixels));
        double squares = 0;
        double fromFfmpeg = 0;
        for (int y = 0; y < kBarsHigh; ++y)
            for (int x = 0; x < kBarsWide; ++x) {
                const std::uint32_t p = pixels[static_cast<std::size_t>(y) * kBarsWide + x];
                const std::uint8_t* f = &ffmpegBgra[(static_cast<std::size_t>(y) * kBarsWide + x) * 4];
                for (int c = 0; c < 3; ++c) {
                    const int ours = static_cast<int>((p >> (16 - 8 * c)) & 0xFF); // R, G, B
                    const int source = kBarColours[x / kBarWidth][c];
                    squares += (ours - source) * (ours - source);
                    fromFfmpeg += std::abs(ours - f[2 - c]);
                }
            }
        const double count = 3.0 * kBarsWide * kBarsHigh;
        const double psnr = 10 * std::log10(255.0 * 255.0 / (squares / count));
        EXPECT_GT(psnr, 34.0);
        EXPECT_LT(fromFfmpeg / count, 1.5);
        // The middle of the green bar.
        const std::uint32_t green = pixels[static_cast<std::size_t>(kBarsHigh / 2) * kBarsWide + 3 * kBarWidth + 10];
        EXPECT_GE((green >> 8) & 0xFF, 250u);
        EXPECT_LE((green >> 16) & 0xFF, 6u);
        EXPECT_LE(green & 0xFF, 6u);
    }
}

} // namespace

namespace {

// A file in memory whose reads at the end can be held: the decoder thread
// then waits inside its turn, with its lock, while the test works on the
// queues.
struct HeldEndFile {
    std::vector<std::uint8_t> bytes;
    std::uint64_t position = 0;
    std::mutex lock;
    std::condition_variable changed;
    int endReads = 0;
    bool holdEnd = false;
    bool heldNow = false;

    static bool Read(void* h, void* buffer, std::uint32_t n, std::uint32_t* done, void*) {
        auto& f = *static_cast<HeldEndFile*>(h);
        std::unique_lock<std::mutex> guard(f.lock);
        if (f.position >= f.bytes.size()) {
            ++f.endReads;
            f.changed.notify_all();
            if (f.holdEnd) {
                f.heldNow = true;
                f.changed.notify_all();
                f.changed.wait(guard, [&] { return !f.holdEnd; });
                f.heldNow = false;
            }
        }
        const std::uint64_t left = f.position < f.bytes.size() ? f.bytes.size() - f.position : 0;
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, left));
        if (k != 0)
            std::memcpy(buffer, f.bytes.data() + f.position, k);
        f.position += k;
        *done = k;
        return true;
    }
    static bool Seek(void* h, std::int64_t offset, std::int64_t* newPosition, std::uint32_t origin) {
        auto& f = *static_cast<HeldEndFile*>(h);
        std::lock_guard<std::mutex> guard(f.lock);
        const std::int64_t base = origin == 0   ? 0
                                  : origin == 1 ? static_cast<std::int64_t>(f.position)
                                                : static_cast<std::int64_t>(f.bytes.size());
        if (base + offset < 0)
            return false;
        f.position = static_cast<std::uint64_t>(base + offset);
        if (newPosition != nullptr)
            *newPosition = base + offset;
        return true;
    }
    static bool Size(void* h, std::uint64_t* size) {
        *size = static_cast<HeldEndFile*>(h)->bytes.size();
        return true;
    }
    static bool Close(void*) { return true; }

    template <class Condition> bool WaitFor(Condition condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), condition);
    }
    void Hold(bool on) {
        {
            std::lock_guard<std::mutex> guard(lock);
            holdEnd = on;
        }
        changed.notify_all();
    }
};

// Every PCM buffer the queue holds now; none are waited for.
std::size_t TakeQueuedAudio(COggMovie& movie, std::vector<std::int16_t>* out) {
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t taken = 0;
    std::uint64_t bytes = 0;
    while (movie.TakeAudio(buffer.data(), buffer.size(), &bytes)) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(buffer.data());
        out->insert(out->end(), samples, samples + bytes / 2);
        ++taken;
    }
    return taken;
}

// The reader took every picture of a 4 s movie and no sound: the whole
// file is read while Vorbis packets still wait behind the full sound ring.
// Until they are decoded and taken the sound is not drained, and in the end
// every sample comes out, the last part-filled buffer too.
TEST(OggMovieDecoding, SoundIsNotDrainedWhilePacketsWaitBehindAFullRing) {
    ogg_fixture::Options o = DecodeOptions(32, 16, Chroma::k420, true);
    o.frames = 100;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    int channels = 0;
    const std::vector<float> expected = ogg_oracle::DecodeAudio(fixture.bytes, fixture.vorbisSerial, &channels);
    ASSERT_EQ(channels, 2);
    HeldEndFile file;
    file.bytes = fixture.bytes;
    const FileIoCallbacks callbacks{nullptr, &HeldEndFile::Read, &HeldEndFile::Seek, &HeldEndFile::Size,
                                    &HeldEndFile::Close};
    COggMovie movie;
    ASSERT_TRUE(movie.SetFileCallbacks(&callbacks));
    ASSERT_TRUE(movie.Open(&file));
    movie.StartDecoder();
    std::uint32_t width = 0, height = 0;
    movie.GetPictureSize(&width, &height);
    std::vector<std::uint32_t> pixels(std::size_t{width} * height);
    for (std::uint32_t f = 0; f < movie.GetFrameCount(); ++f) {
        const auto until = std::chrono::steady_clock::now() + kDecodePatience;
        while (!movie.ReadVideoFrame(pixels.data(), 0, pixels.size() * 4))
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "frame " << f;
    }
    ASSERT_TRUE(file.WaitFor([&] { return file.endReads > 0; }));
    // The decoder's next look at the end of the file waits; one buffer taken
    // makes it refill the ring and look again.
    file.Hold(true);
    std::vector<std::int16_t> got;
    const auto until = std::chrono::steady_clock::now() + kDecodePatience;
    while (got.empty()) {
        TakeQueuedAudio(movie, &got);
        ASSERT_LT(std::chrono::steady_clock::now(), until);
    }
    ASSERT_TRUE(file.WaitFor([&] { return file.heldNow; }));
    TakeQueuedAudio(movie, &got);
    ASSERT_LT(got.size(), expected.size());
    EXPECT_FALSE(movie.IsAudioDrained()) << got.size() << " of " << expected.size() << " samples taken";
    file.Hold(false);
    const auto end = std::chrono::steady_clock::now() + kDecodePatience;
    while (!movie.IsAudioDrained()) {
        TakeQueuedAudio(movie, &got);
        ASSERT_LT(std::chrono::steady_clock::now(), end);
    }
    TakeQueuedAudio(movie, &got);
    EXPECT_EQ(got.size(), expected.size());
    movie.StopDecoder();
}

} // namespace

namespace {

// The fixture writer pages its tone in pages of many frames: the first
// sound of this movie comes after more pictures than the picture ring holds.
// It is read ahead of them, and the pictures all come afterwards.
TEST(OggMovieDecoding, SoundBehindManyPicturesIsReadAheadOfThem) {
    ogg_fixture::Options o = DecodeOptions(32, 16, Chroma::k420, true);
    o.frames = 40;
    o.noise = true;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    PlayingMovie play(fixture.bytes, kVector);
    ASSERT_TRUE(play.opened);
    std::vector<std::int16_t> pcm;
    const auto until = std::chrono::steady_clock::now() + kDecodePatience;
    while (pcm.empty() && std::chrono::steady_clock::now() < until)
        play.DrainAudio(&pcm, std::chrono::milliseconds(5));
    EXPECT_FALSE(pcm.empty());
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t f = 0; f < play.movie.GetFrameCount(); ++f)
        ASSERT_TRUE(play.NextFrame(&pixels)) << f;
}

} // namespace
