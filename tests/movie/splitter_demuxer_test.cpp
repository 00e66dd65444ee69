// The splitter's seeking object: flags and clamps, repeated positions, time
// formats, rates, and what a seek does to the stream that follows.
#include <gtest/gtest.h>

#include <limits>

#include "splitter_test_rig.h"

namespace {

using namespace splitter_test;

// This has to equal ReaderConfig's default of 500 frames: 500 × 400,000 = 200,000,000 units of 100
// ns. Change one without the other and the clamping expectations fail.
constexpr std::int64_t kDuration = 500 * kFrameTime; // 20 s
constexpr std::uint32_t kAbs = AM_SEEKING_AbsolutePositioning;
constexpr std::uint32_t kRel = AM_SEEKING_RelativePositioning;
constexpr std::uint32_t kInc = AM_SEEKING_IncrementalPositioning;
constexpr std::uint32_t kReturn = AM_SEEKING_ReturnTime;

// A connected splitter and its seeking object.
struct SeekRig {
    // Stores the result of connecting instead of asserting it, because gtest's ASSERT macros
    // return from the function and cannot be used in a constructor. Each test therefore checks
    // connected before it uses seeking.
    explicit SeekRig(const ReaderConfig& config = ReaderConfig{}) : rig(config) {
        connected = rig.Connect();
        seeking = rig.Seeking();
    }
    SplitterRig rig;
    HRESULT connected;
    // Borrowed: the rig holds the reference and releases it in its destructor. It stays null when
    // the splitter has no pin to ask.
    IMediaSeeking* seeking;
};

// Runs each request on a new, stopped rig and compares three things: the returned code, the one
// call that reached the reader, and the positions read back afterwards.
TEST(SplitterDemuxer, SetPositionsFlagsAndClamps) {
    struct Case {
        const char* name;
        std::int64_t current;
        std::uint32_t currentFlags;
        std::int64_t stop;
        std::uint32_t stopFlags;
        HRESULT expected;
        // What reached the reader; -1 for no seek, and toEnd for a null stop.
        std::int64_t seekStart;
        bool toEnd;
        // Compared only when toEnd is false, since the log records 0 in place of a null stop.
        std::int64_t seekStop;
    };
    // Relative values count from the positions of a new rig, 0 and 20 s: a start of +2 s gives 2 s
    // and a stop of -1 s gives 19 s. An incremental stop counts from the new start instead, so 2 s
    // and +1 s give 3 s. A stop clamped to the duration reaches the reader as a null stop. An
    // extra flag is ignored on the current position but refused on the stop.
    const Case cases[] = {
        {"no flags", 3 * kSecond, 0, 4 * kSecond, 0, S_FALSE, -1, false, 0},
        {"absolute", 3 * kSecond, kAbs, 0, 0, S_OK, 3 * kSecond, true, 0},
        {"negative clamps to 0", -5 * kSecond, kAbs, 0, 0, S_OK, 0, true, 0},
        {"past the end clamps", 30 * kSecond, kAbs, 0, 0, S_OK, kDuration, true, 0},
        {"stop inside", kSecond, kAbs, 5 * kSecond, kAbs, S_OK, kSecond, false, 5 * kSecond},
        {"stop at the end", kSecond, kAbs, kDuration, kAbs, S_OK, kSecond, true, 0},
        {"stop past the end", kSecond, kAbs, 25 * kSecond, kAbs, S_OK, kSecond, true, 0},
        {"negative stop", kSecond, kAbs, -kSecond, kAbs, S_OK, kSecond, false, 0},
        {"stop only", 0, 0, 6 * kSecond, kAbs, S_OK, 0, false, 6 * kSecond},
        {"relative", 2 * kSecond, kRel, -kSecond, kRel, S_OK, 2 * kSecond, false, kDuration - kSecond},
        {"incremental stop", 2 * kSecond, kAbs, kSecond, kInc, S_OK, 2 * kSecond, false, 3 * kSecond},
        {"incremental current", kSecond, kInc, 0, 0, E_INVALIDARG, -1, false, 0},
        {"stray stop flag", kSecond, kAbs, kSecond, kAbs | AM_SEEKING_SeekToKeyFrame, E_INVALIDARG, -1, false, 0},
        {"stray current flag", kSecond, kAbs | AM_SEEKING_SeekToKeyFrame, 0, 0, S_OK, kSecond, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps the positions of one case from becoming the base of the
        // next one's relative steps.
        SeekRig s;
        ASSERT_EQ(s.connected, S_OK);
        // The cases are const and SetPositions takes pointers it may write through, so it gets
        // copies.
        std::int64_t current = c.current;
        std::int64_t stop = c.stop;
        EXPECT_EQ(s.seeking->SetPositions(&current, c.currentFlags, &stop, c.stopFlags), c.expected);
        const std::vector<SeekCall> seeks = s.rig.splitter->Log().Seeks();
        // Covers both the request that asks for nothing (S_FALSE) and the refused ones
        // (E_INVALIDARG): neither may reach the reader.
        if (c.seekStart < 0) {
            EXPECT_TRUE(seeks.empty());
            continue;
        }
        // Exactly one call also shows that connecting does not seek by itself.
        ASSERT_EQ(seeks.size(), 1u);
        EXPECT_FALSE(seeks[0].frames);
        EXPECT_EQ(seeks[0].start, c.seekStart);
        EXPECT_EQ(seeks[0].toEnd, c.toEnd);
        if (!c.toEnd) {
            EXPECT_EQ(seeks[0].stop, c.seekStop);
        }
        // No expected position is -1, so an output left unwritten shows up as a failure.
        std::int64_t now = -1;
        std::int64_t end = -1;
        EXPECT_EQ(s.seeking->GetPositions(&now, &end), S_OK);
        EXPECT_EQ(now, c.seekStart);
        // A null stop for the reader still reads back as a real position, the duration.
        EXPECT_EQ(end, c.toEnd ? kDuration : c.seekStop);
    }
}

// A null pointer is refused as soon as its own flags ask for something, be it a position or only
// the returned time. With flags of 0 a null pointer is accepted, as other tests here do for the
// stop.
TEST(SplitterDemuxer, SetPositionsPointerChecksAndReturnTime) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    std::int64_t value = 0;
    EXPECT_EQ(s.seeking->SetPositions(nullptr, kAbs, nullptr, 0), E_POINTER);
    EXPECT_EQ(s.seeking->SetPositions(nullptr, kReturn, nullptr, 0), E_POINTER);
    EXPECT_EQ(s.seeking->SetPositions(&value, 0, nullptr, kAbs), E_POINTER);
    EXPECT_EQ(s.seeking->SetPositions(&value, 0, nullptr, kReturn), E_POINTER);
    // The four refused calls must have been turned down before anything was passed to the reader.
    EXPECT_TRUE(s.rig.splitter->Log().Seeks().empty());

    // With the return flag the caller gets the clamped values, not those asked for: -3 s comes
    // back as 0 and 40 s as 20 s.
    std::int64_t current = -3 * kSecond;
    std::int64_t stop = 40 * kSecond;
    EXPECT_EQ(s.seeking->SetPositions(&current, kAbs | kReturn, &stop, kAbs | kReturn), S_OK);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(stop, kDuration);
    std::int64_t answered = 0;
    EXPECT_EQ(s.seeking->GetStopPosition(&answered), S_OK);
    EXPECT_EQ(answered, kDuration);
    // The seeking object gives the current position through GetPositions, but not through this
    // call.
    EXPECT_EQ(s.seeking->GetCurrentPosition(&answered), E_NOTIMPL);
}

// A step from a position far past either end stops at that end: the sum
// does not wrap to the other side.
TEST(SplitterDemuxer, HugeRelativeStepsClampToTheEnds) {
    // The largest value alone does not overflow; it does once a positive base is added. That is
    // why both halves of the test first move the positions away from 0.
    constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    std::int64_t current = 10 * kSecond;
    std::int64_t stop = 12 * kSecond;
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, &stop, kAbs), S_OK);
    // The bases are now 10 s and 12 s, so a plain 64-bit sum would turn negative and then clamp to
    // 0 instead of to the end.
    current = kHuge;
    stop = kHuge;
    ASSERT_EQ(s.seeking->SetPositions(&current, kRel | kReturn, &stop, kRel | kReturn), S_OK);
    EXPECT_EQ(current, kDuration);
    EXPECT_EQ(stop, kDuration);

    // The first half left the current position at the end. It goes back to 10 s here, as an
    // incremental stop is counted from it.
    current = 10 * kSecond;
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
    stop = kHuge;
    ASSERT_EQ(s.seeking->SetPositions(nullptr, 0, &stop, kInc | kReturn), S_OK);
    EXPECT_EQ(stop, kDuration);
}

// Stopped or paused, the positions of the last seek are not sought again;
// running, every request seeks.
TEST(SplitterDemuxer, RepeatedPositionsSeekOnlyWhenRunning) {
    struct Case {
        const char* name;
        int state; // 0 stopped, 1 paused, 2 running
        std::size_t seeks;
    };
    // Three equal requests follow in each state. Stopped or paused only the first reaches the
    // reader; running, all three do.
    const Case cases[] = {{"stopped", 0, 1}, {"paused", 1, 1}, {"running", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeekRig s;
        ASSERT_EQ(s.connected, S_OK);
        // The states build on each other, so the running case goes through the pause as well.
        if (c.state >= 1) {
            ASSERT_EQ(s.rig.Pause(), S_OK);
        }
        if (c.state == 2) {
            ASSERT_EQ(s.rig.Run(), S_OK);
        }
        for (int i = 0; i < 3; ++i) {
            // Both values are set anew in each turn, so the request is the same whatever the last
            // call left in them.
            std::int64_t current = 2 * kSecond;
            std::int64_t stop = 8 * kSecond;
            EXPECT_EQ(s.seeking->SetPositions(&current, kAbs, &stop, kAbs), S_OK);
        }
        EXPECT_EQ(s.rig.splitter->Log().Seeks().size(), c.seeks);
        // Another position always seeks.
        std::int64_t current = 3 * kSecond;
        // The totals become 2, 2 and 4, which shows that the skipping depends on the position and
        // is not a block on seeking after the first time.
        EXPECT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
        EXPECT_EQ(s.rig.splitter->Log().Seeks().size(), c.seeks + 1);
    }
}

// The same position is asked for before and after a run. Paused without a run in between, the
// second request would be skipped; here it has to seek, because the stream has moved on.
TEST(SplitterDemuxer, RunForgetsTheLastSeek) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    std::int64_t current = 2 * kSecond;
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
    ASSERT_EQ(s.rig.Run(), S_OK);
    // Only the splitter is paused, since the remembered seek is the splitter's state; the
    // renderers keep running.
    ASSERT_EQ(s.rig.splitter->Pause(), S_OK);
    current = 2 * kSecond;
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
    EXPECT_EQ(s.rig.splitter->Log().Seeks().size(), 2u);
}

// After a seek the stream starts over: both first samples are marked, their
// times count from 0 and the new segment starts at the position.
TEST(SplitterDemuxer, ASeekRestartsTheStreamFromZero) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "paused");
        SeekRig s;
        ASSERT_EQ(s.connected, S_OK);
        // At 200 µs or more for each picture, 500 pictures take at least 100 ms, so the seek after
        // three of them most likely meets a stream still under way. Set before the pause, because
        // the streaming thread reads this plain field.
        s.rig.video->pin->delay = std::chrono::microseconds(200);
        ASSERT_EQ(s.rig.Pause(), S_OK);
        if (running) {
            ASSERT_EQ(s.rig.Run(), S_OK);
        }
        // Makes sure that samples from before the seek have been recorded, so that the flush has
        // something to clear.
        ASSERT_TRUE(s.rig.video->pin->WaitForSamples(3));

        std::int64_t current = 10 * kSecond;
        ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
        EXPECT_GE(s.rig.video->pin->EndFlushes(), 1);
        EXPECT_GE(s.rig.audio->pin->EndFlushes(), 1);
        // The flush goes upstream too: the splitter passes it to the source's IAsyncReader.
        EXPECT_GE(s.rig.source->pin->endFlushes.load(), 1);
        for (TestRenderer* renderer : {s.rig.video, s.rig.audio}) {
            // The pin clears its record on EndFlush, so these three samples are counted from the
            // seek and not from the start of the stream.
            ASSERT_TRUE(renderer->pin->WaitForSamples(3));
            const std::vector<ReceivedSample> samples = renderer->pin->Samples();
            EXPECT_TRUE(samples[0].discontinuity);
            EXPECT_FALSE(samples[1].discontinuity);
            // The reader stamps frame 250 with 10 s. The start of the seek is taken off on the
            // way, and the pin receives 0.
            EXPECT_EQ(samples[0].start, 0);
            EXPECT_EQ(samples[0].end, kFrameTime);
            EXPECT_EQ(samples[1].start, kFrameTime);
            // A list of one entry means that a single NewSegment followed the flush; one sent
            // before EndFlush would have been cleared.
            EXPECT_EQ(renderer->pin->Segments(), std::vector<REFERENCE_TIME>{10 * kSecond});
        }
        // The frame at 10 s is frame 250.
        EXPECT_EQ(s.rig.video->pin->Samples()[0].head[0], static_cast<std::uint8_t>(250));
        EXPECT_EQ(s.rig.Stop(), S_OK);
    }
}

// The pictures are held up downstream (a renderer slow to take them, all
// the pin's buffers in its queue): a reader that does without a picture
// sample for a turn still hands out its sound, up to its end.
TEST(SplitterDemuxer, SoundGoesOnWhileThePicturesAreHeldUp) {
    ReaderConfig config;
    config.frames = 40;
    // Any optional stream makes the reader keep a position for each stream, so a read without a
    // picture buffer does not lose the picture.
    config.optional = kMediaReaderVideoFilled | kMediaReaderAudioFilled;
    SplitterRig rig(config);
    ASSERT_EQ(rig.Connect(), S_OK);
    // Forty pictures at 30 ms take at least 1.2 s, while the sound pin takes its samples without
    // delay.
    rig.video->pin->delay = std::chrono::milliseconds(30);
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_EQ(rig.Run(), S_OK);
    // Forty samples are all the sound there is. If the sound could lead by eight buffers at most,
    // 32 pictures would have arrived by now, which is over the limit of 30 below.
    ASSERT_TRUE(rig.audio->pin->WaitForSamples(40));
    // Tied to the pictures, the sound could be no more than the pin's eight
    // buffers ahead of them.
    EXPECT_LT(rig.video->pin->Samples().size(), 30u);
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    const std::vector<ReceivedSample> video = rig.video->pin->Samples();
    const std::vector<ReceivedSample> audio = rig.audio->pin->Samples();
    ASSERT_EQ(video.size(), 40u);
    ASSERT_EQ(audio.size(), 40u);
    // The n-th sample starts at n × 40 ms in both streams, so the turns without a picture neither
    // dropped nor reordered one.
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
        EXPECT_EQ(audio[i].start, static_cast<REFERENCE_TIME>(i) * kFrameTime);
    }
}

// A read waiting for a frame still being made gives up when the splitter
// stops or seeks, instead of holding it until the frame is done; the frame
// is read when the splitter runs again.
TEST(SplitterDemuxer, AStopOrASeekEndsAReadThatWaitsForAFrame) {
    for (const bool seek : {false, true}) {
        SCOPED_TRACE(seek ? "seek" : "stop");
        ReaderConfig config;
        config.frames = 20;
        // Frames 0 to 2 are read as usual; the read of frame 3 waits.
        config.stallAt = 3;
        SeekRig s(config);
        ASSERT_EQ(s.connected, S_OK);
        ReaderLog& log = s.rig.splitter->Log();
        ASSERT_EQ(s.rig.Pause(), S_OK);
        ASSERT_EQ(s.rig.Run(), S_OK);
        // The stop or seek must not come before the read is really waiting, or there would be no
        // wait to end.
        ASSERT_TRUE(log.WaitForStall());
        if (seek) {
            std::int64_t current = 0;
            ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
        } else {
            ASSERT_EQ(s.rig.Stop(), S_OK);
        }
        {
            // The counters are read directly and so need the log's lock. The inner block gives it
            // back before the stream goes on, as the reader takes the same lock. A wait that ran
            // out of time instead would leave cancelledStalls at 0.
            std::lock_guard<std::mutex> guard(log.lock);
            EXPECT_EQ(log.stalls, 1);
            EXPECT_EQ(log.cancelledStalls, 1);
        }
        // After a seek the splitter is still running; after a stop it has to be started again.
        if (!seek) {
            ASSERT_EQ(s.rig.Pause(), S_OK);
            ASSERT_EQ(s.rig.Run(), S_OK);
        }
        // Stopped, the stream goes on at the frame that waited; seeking,
        // it starts again from the first.
        ASSERT_TRUE(s.rig.video->pin->WaitForEndOfStream());
        const std::vector<ReceivedSample> samples = s.rig.video->pin->Samples();
        ASSERT_FALSE(samples.empty());
        // The first byte of a picture is its frame number, so the last of 20 frames shows 19.
        const std::uint8_t last = samples.back().head[0];
        EXPECT_EQ(last, 19u);
        // Frame 3 would be missing if the cancelled read had moved the reader on.
        bool sawTheFrame = false;
        for (const ReceivedSample& sample : samples)
            sawTheFrame = sawTheFrame || sample.head[0] == 3;
        EXPECT_TRUE(sawTheFrame);
    }
}

TEST(SplitterDemuxer, ASeekWhileStoppedShowsAtThePause) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    std::int64_t current = 10 * kSecond;
    std::int64_t stop = 11 * kSecond;
    // The reader turns 10 s and 11 s into frames 250 up to, but not including, 275.
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, &stop, kAbs), S_OK);
    ASSERT_EQ(s.rig.Pause(), S_OK);
    // The recording pin does not hold samples while paused, so the whole second arrives without a
    // run.
    ASSERT_TRUE(s.rig.video->pin->WaitForEndOfStream());
    const std::vector<ReceivedSample> samples = s.rig.video->pin->Samples();
    ASSERT_EQ(samples.size(), 25u); // 1 s of 40 ms frames
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_EQ(samples[0].start, 0);
    // Sample times count from the seek (24 × 40 ms = 0.96 s), while the segment below keeps the
    // position in the whole stream.
    EXPECT_EQ(samples[24].start, 24 * kFrameTime);
    EXPECT_EQ(s.rig.video->pin->Segments(), std::vector<REFERENCE_TIME>{10 * kSecond});
    // The pin keeps segment stops through a flush, so one entry here also means that no earlier
    // segment was sent.
    EXPECT_EQ(s.rig.video->pin->SegmentStops(), std::vector<REFERENCE_TIME>{11 * kSecond});
}

// A positive rate other than 1.0 is understood but unsupported; zero and negative rates are
// invalid arguments.
TEST(SplitterDemuxer, OnlyNormalSpeed) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    const struct {
        double rate;
        HRESULT expected;
    } cases[] = {{1.0, S_OK},
                 {2.0, VFW_E_UNSUPPORTED_RATE},
                 {0.5, VFW_E_UNSUPPORTED_RATE},
                 {0.0, E_INVALIDARG},
                 {-1.0, E_INVALIDARG}};
    for (const auto& c : cases)
        EXPECT_EQ(s.seeking->SetRate(c.rate), c.expected) << c.rate;
    // Read after the refused rates, the last of which was -1.0, to show that none of them was
    // kept.
    double rate = 0;
    EXPECT_EQ(s.seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);
    EXPECT_EQ(s.seeking->GetRate(nullptr), E_POINTER);
    std::int64_t preroll = -1;
    EXPECT_EQ(s.seeking->GetPreroll(&preroll), S_OK);
    EXPECT_EQ(preroll, 0);
}

TEST(SplitterDemuxer, Capabilities) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    std::uint32_t caps = 0;
    EXPECT_EQ(s.seeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x37u);
    // The value is cut down to the supported bits: 0x3F and 0x37 have 0x37 in common, which is a
    // part and gives S_FALSE. Nothing in common gives E_FAIL, but asking for nothing gives S_OK.
    const struct {
        std::uint32_t asked;
        HRESULT expected;
        std::uint32_t answered;
    } cases[] = {
        {0x37, S_OK, 0x37},    {AM_SEEKING_CanSeekAbsolute, S_OK, AM_SEEKING_CanSeekAbsolute},
        {0x3F, S_FALSE, 0x37}, {AM_SEEKING_CanGetCurrentPos, E_FAIL, 0},
        {0, S_OK, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t value = c.asked;
        EXPECT_EQ(s.seeking->CheckCapabilities(&value), c.expected) << c.asked;
        EXPECT_EQ(value, c.answered) << c.asked;
    }
    EXPECT_EQ(s.seeking->GetCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(s.seeking->CheckCapabilities(nullptr), E_POINTER);
}

// The default reader reports no frame support, so frames are refused as a format, for conversion
// and for the positions. Media time stays in use after both refused changes.
TEST(SplitterDemuxer, FrameFormatIsRefusedWithoutReaderSupport) {
    SeekRig s;
    ASSERT_EQ(s.connected, S_OK);
    EXPECT_EQ(s.seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s.seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    EXPECT_EQ(s.seeking->IsFormatSupported(nullptr), E_POINTER);
    EXPECT_EQ(s.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
    EXPECT_EQ(s.seeking->SetTimeFormat(&TIME_FORMAT_NONE), E_INVALIDARG);
    EXPECT_EQ(s.seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(s.seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_FALSE);
    GUID format = GUID_NULL;
    EXPECT_EQ(s.seeking->QueryPreferredFormat(&format), S_OK);
    EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
    std::int64_t value = 0;
    EXPECT_EQ(s.seeking->ConvertTimeFormat(&value, &TIME_FORMAT_FRAME, kSecond, nullptr), E_INVALIDARG);
    // A null format stands for the one in use, media time on both sides here, so the value comes
    // back unchanged.
    EXPECT_EQ(s.seeking->ConvertTimeFormat(&value, nullptr, kSecond, nullptr), S_OK);
    EXPECT_EQ(value, kSecond);
    EXPECT_EQ(s.seeking->ConvertTimeFormat(nullptr, nullptr, kSecond, nullptr), E_POINTER);
    EXPECT_EQ(s.seeking->GetDuration(&value), S_OK);
    EXPECT_EQ(value, kDuration);
    std::int64_t earliest = -1;
    std::int64_t latest = -1;
    EXPECT_EQ(s.seeking->GetAvailable(&earliest, &latest), S_OK);
    EXPECT_EQ(earliest, 0);
    EXPECT_EQ(latest, kDuration);
}

TEST(SplitterDemuxer, FramePositionsGoToTheReaderInFrames) {
    ReaderConfig config;
    config.frameFormat = true;
    SeekRig s(config);
    ASSERT_EQ(s.connected, S_OK);
    // Moves away from 0 while still in media time, so that the change of format has a position to
    // convert: 20,000,000 / 400,000 = frame 50.
    std::int64_t current = 2 * kSecond;
    ASSERT_EQ(s.seeking->SetPositions(&current, kAbs, nullptr, 0), S_OK);
    ASSERT_EQ(s.seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    EXPECT_EQ(s.seeking->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    std::int64_t value = 0;
    EXPECT_EQ(s.seeking->GetDuration(&value), S_OK);
    EXPECT_EQ(value, 500);
    std::int64_t now = 0;
    std::int64_t end = 0;
    ASSERT_EQ(s.seeking->GetPositions(&now, &end), S_OK);
    EXPECT_EQ(now, 50);
    EXPECT_EQ(end, 500);

    // A null format on either side means frames now. So 100 frames give 4 s, and 1 s gives 25
    // frames.
    const struct {
        const GUID* to;
        std::int64_t source;
        const GUID* from;
        std::int64_t expected;
    } conversions[] = {
        {&TIME_FORMAT_MEDIA_TIME, 100, nullptr, 100 * kFrameTime},
        {nullptr, kSecond, &TIME_FORMAT_MEDIA_TIME, 25},
        {&TIME_FORMAT_FRAME, 7, &TIME_FORMAT_FRAME, 7},
    };
    for (const auto& c : conversions) {
        EXPECT_EQ(s.seeking->ConvertTimeFormat(&value, c.to, c.source, c.from), S_OK);
        EXPECT_EQ(value, c.expected);
    }
    EXPECT_EQ(s.seeking->ConvertTimeFormat(&value, &TIME_FORMAT_NONE, 1, nullptr), E_INVALIDARG);

    // Positions are taken in frames. The stop of 600 is clamped to 500, the end, and reaches the
    // reader as a null stop.
    std::int64_t frame = 100;
    std::int64_t stopFrame = 600;
    ASSERT_EQ(s.seeking->SetPositions(&frame, kAbs | kReturn, &stopFrame, kAbs | kReturn), S_OK);
    // Returned positions are media times.
    EXPECT_EQ(frame, 100 * kFrameTime);
    EXPECT_EQ(stopFrame, kDuration);
    const std::vector<SeekCall> seeks = s.rig.splitter->Log().Seeks();
    // The first seek is the one made in media time; the second is the frame request.
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_TRUE(seeks[1].frames);
    EXPECT_EQ(seeks[1].start, 100);
    EXPECT_TRUE(seeks[1].toEnd);
    EXPECT_EQ(s.rig.splitter->Demuxer()->ToMediaTime(100), 100 * kFrameTime);

    ASSERT_EQ(s.rig.Pause(), S_OK);
    ASSERT_TRUE(s.rig.video->pin->WaitForSamples(1));
    EXPECT_EQ(s.rig.video->pin->Samples()[0].start, 0);
    // Downstream sees media time even when the seek was made in frames: frame 100 is 4 s.
    EXPECT_EQ(s.rig.video->pin->Segments(), std::vector<REFERENCE_TIME>{100 * kFrameTime});

    // Back to media time converts the positions again.
    ASSERT_EQ(s.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(s.seeking->GetPositions(&now, &end), S_OK);
    // Frame 100 turns back into 40,000,000 units, so nothing is lost on the way through frames.
    EXPECT_EQ(now, 100 * kFrameTime);
    EXPECT_EQ(end, kDuration);
}

} // namespace
