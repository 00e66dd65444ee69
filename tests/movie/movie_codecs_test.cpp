// The system splitters and decoders over FFmpeg, end to end: fixtures made
// at test time with the ffmpeg command from pictures and a tone the test
// generates, read through the engine's file source, built by the engine's
// builders and the graph's own search, and captured at two renderers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "bytes_source.h"
#include "core/system/library.h"
#include "files/file/file_callbacks.h"
#include "movie/filters/async_reader_stream.h"
#include "movie/filters/file_stream_filter.h"
#include "movie/filters/graph_builders.h"
#include "movie/splitters/splitter_classes.h"
#include "movie_codecs_fixture.h"
#include "platform/com/com_ptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/media_guids.h"
#include "platform/module/module.h"
#include "platform/wmformat/wm_runtime.h"
#include "tests/common/temp_dir.h"

using platform::com::ComPtr;
using platform::media::CBaseFilter;
using platform::media::CBaseInputPin;
using platform::media::CBasePin;
using platform::media::CCritSec;
using platform::media::CMediaType;

namespace {

using movie_codecs::CodecPixel;
using movie_codecs::EncodeCodecFixture;
using movie_codecs::FrameDifference;
using movie_codecs::HasEncoder;
using movie_codecs::kCodecFrames;
using movie_codecs::kCodecHeight;
using movie_codecs::kCodecRate;
using movie_codecs::kCodecSecond;
using movie_codecs::kCodecWidth;
using movie_codecs::kToneHz;
using movie_codecs::MakeCodecSources;
using movie_codecs::ToneFrequency;

// One picture as it reached the video pin. The bytes are a copy, because the sample's buffer
// belongs to its allocator and may be filled again once Receive has returned.
struct CapturedFrame {
    REFERENCE_TIME start;
    std::vector<std::uint8_t> bytes;
};

// A renderer's input that keeps everything: whole RGB32 pictures, or the
// PCM bytes and the start of the first sample.
class CapturePin final : public CBaseInputPin {
public:
    // The video flag is fixed here and decides both which media type the pin takes and which of
    // the two records Receive fills.
    CapturePin(CBaseFilter* filter, CCritSec* lock, bool video)
        : CBaseInputPin(nullptr, filter, lock, nullptr, u"In"), m_video(video) {}

    // Accepting just RGB32 or PCM forces the graph's search to put a decoder in front of the pin,
    // so the tests compare decoded data. Sample size and channel count are not checked here; the
    // tests that divide the PCM size by 4 count on 16-bit stereo.
    HRESULT CheckMediaType(const CMediaType* type) override {
        if (m_video)
            return type->majortype == MEDIATYPE_Video && type->subtype == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                             : VFW_E_TYPE_NOT_ACCEPTED;
        return type->majortype == MEDIATYPE_Audio && type->subtype == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Called on a streaming thread. The base class judges the sample first, and any result but
    // S_OK, success codes such as S_FALSE included, goes back to the caller with nothing recorded,
    // so data the base turns away during a flush stays out of the record.
    HRESULT Receive(IMediaSample* sample) override {
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        sample->GetTime(&start, &end);
        std::uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // Guards the record against WaitEnded and EndFlush on other threads. The tests read the
        // vectors without it, but after PlayToEnd has stopped the graph.
        std::lock_guard<std::mutex> guard(m_recordLock);
        if (m_video) {
            frames.push_back({start, std::vector<std::uint8_t>(data, data + sample->GetActualDataLength())});
        } else {
            // The first sample is recognised by the empty buffer, so after a flush has cleared the
            // buffer the next sample sets the start time anew.
            if (pcm.empty())
                firstAudio = start;
            pcm.insert(pcm.end(), data, data + sample->GetActualDataLength());
        }
        return S_OK;
    }
    // Marks the stream as finished and wakes WaitEnded. The flag is set under the lock, so a
    // waiter cannot miss it between its test and its sleep; the lock is released before the
    // notify, so the woken thread can take it at once.
    HRESULT EndOfStream() override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            ended = true;
        }
        m_changed.notify_all();
        return CBaseInputPin::EndOfStream();
    }
    // Drops what was recorded before a flush, so that after a seek the record holds just the data
    // from the new position. The end mark goes too, or WaitEnded would return at once on the end
    // of the earlier run.
    HRESULT EndFlush() override {
        {
            std::lock_guard<std::mutex> guard(m_recordLock);
            frames.clear();
            pcm.clear();
            ended = false;
        }
        return CBaseInputPin::EndFlush();
    }
    // Waits for EndOfStream and returns false if 60 s pass without it, which turns a hung graph
    // into a failed expectation instead of a stuck test. An end that came before the call is seen
    // at once, as the condition is tested before sleeping; an unconnected pin counts as ended.
    bool WaitEnded() {
        std::unique_lock<std::mutex> guard(m_recordLock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return ended || !IsConnected(); });
    }

    // Separate from the filter's own lock, which is handed to the base pin; this one covers the
    // record below it.
    std::mutex m_recordLock;
    std::condition_variable m_changed;
    std::vector<CapturedFrame> frames;
    std::vector<std::uint8_t> pcm;
    // Start time of the sample that began the current PCM record, in REFERENCE_TIME units of 100
    // ns.
    REFERENCE_TIME firstAudio = 0;
    bool ended = false;

private:
    bool m_video;
};

// A sink filter with a single CapturePin. The pin is a plain member, so it lives exactly as long
// as the filter, and a test must hold a reference to the filter while it reads the pin's record.
class CaptureRenderer final : public CBaseFilter {
public:
    explicit CaptureRenderer(bool video) : CBaseFilter(nullptr, &m_lock, GUID_NULL), pin(this, &m_lock, video) {}
    int GetPinCount() override { return 1; }
    // Pin 0 is the one input; any other index gives null, which tells a caller that walks the pins
    // to stop.
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }

    // Declared before the pin because the pin is given its address: members are destroyed in
    // reverse order, so the lock outlives the pin.
    CCritSec m_lock;
    CapturePin pin;
};

// One file to encode and check. A null video or audio leaves that stream out of the encode, and
// CheckPlayback then skips its checks.
struct CodecCase {
    const char* file;
    const char* video; // ffmpeg arguments, null for none
    const char* audio;
    // Measured by FrameDifference against the generated picture; not read for a case without
    // video, where the table holds 0.0.
    double frameBound; // mean absolute difference allowed
    // A raw picture stream without rate says nothing of its length.
    bool durationKnown = true;
};

// Builds a fresh filter graph for each file and plays it into two capture renderers. A test
// encodes a file, calls Open, seeks if it wants to, calls PlayToEnd and then reads the records of
// the two pins. Tests that go through several files call TearDown and SetUp themselves between
// them, so that no filter or record carries over.
class MovieCodecsTest : public ::testing::Test {
protected:
    // Runs once per suite, before its first test, so the pictures and the tone are generated once
    // and shared by its tests. The derived WmRuntimeTest is a suite of its own and runs it again.
    static void SetUpTestSuite() { s_folder = MakeCodecSources(testcommon::ProcessTempDir("movie_codecs_")); }
    // The classes and codecs are registered before the graph is created, so that its search can
    // find them. Since TearDown unregisters the codecs, each SetUp has to register them again.
    void SetUp() override {
        platform::media::RegisterFilterGraphClasses();
        platform::media::RegisterSystemCodecs();
        RegisterMovieSplitterClasses();
        ASSERT_TRUE(GetWin32ReadCallbacks(&m_disk));
        m_graph = ComPtr<IGraphBuilder>::Attach(platform::media::CreateFilterGraph());
        ASSERT_TRUE(m_graph);
    }
    // Stops the graph before letting go of it, so that no stream is still running during the
    // release, and unregisters the codecs last. The test on m_graph covers a SetUp that failed
    // before it had a graph.
    void TearDown() override {
        if (m_graph) {
            ComPtr<IMediaControl> control;
            if (SUCCEEDED(m_graph->QueryInterface(IID_IMediaControl,
                                                  reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()))))
                control->Stop();
        }
        m_graph.Reset();
        platform::media::UnregisterSystemCodecs();
    }

    // Loads the file into the engine's source, runs the builder and
    // renders the source's pin onto the two capture renderers.
    HRESULT Open(const std::filesystem::path& path) {
        // Starts as a failure, so a constructor that does not report success through the pointer
        // counts as failed.
        HRESULT result = E_UNEXPECTED;
        auto* filter = new CFileStreamFilter(nullptr, &result, &m_disk);
        // The new object starts with a count of zero, so this adds the reference that Attach takes
        // over without counting. The two renderers below follow the same pattern.
        filter->AddRef();
        m_source = ComPtr<IBaseFilter>::Attach(filter);
        if (FAILED(result))
            return result;
        if (FAILED(filter->Load(path.u16string().c_str(), nullptr)))
            return E_FAIL;
        // Both renderers are made and added for every file, before Render, so that the graph's
        // search can end at them. A file without sound or without pictures leaves one unconnected,
        // which is why the later steps ask IsConnected first.
        m_video = ComPtr<CaptureRenderer>::Attach(new CaptureRenderer(true));
        m_video->AddRef();
        m_audio = ComPtr<CaptureRenderer>::Attach(new CaptureRenderer(false));
        m_audio->AddRef();
        m_graph->AddFilter(m_video.Get(), u"Video Capture");
        m_graph->AddFilter(m_audio.Get(), u"Audio Capture");
        m_graph->AddFilter(m_source.Get(), u"FileStreamFilter");
        // The builder sees the source and the graph first and may add the filters it knows for the
        // stream; Render then connects whatever is still open.
        const HRESULT built = BuildGraphForStream(m_source.Get(), m_graph.Get());
        if (FAILED(built))
            return built;
        ComPtr<IPin> out;
        m_source->FindPin(u"SourceOutput", out.ReleaseAndGetAddressOf());
        if (!out)
            return E_FAIL;
        // Returned unchanged, so a caller that demands S_OK also rejects success codes that report
        // a partly rendered file.
        return m_graph->Render(out.Get());
    }

    // Runs to the end of every connected stream.
    void PlayToEnd() {
        // A fatal assertion here leaves just this method, not the test that called it; the caller
        // goes on with whatever was captured.
        ComPtr<IMediaControl> control;
        ASSERT_EQ(
            m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf())),
            S_OK);
        // Run may answer S_FALSE while the filters are still changing state, so any success code
        // will do.
        ASSERT_TRUE(SUCCEEDED(control->Run()));
        // Each connected stream is waited for on its own, as sound and pictures may end at
        // different times. An unconnected pin has no end to wait for.
        if (m_video->pin.IsConnected()) {
            EXPECT_TRUE(m_video->pin.WaitEnded());
        }
        if (m_audio->pin.IsConnected()) {
            EXPECT_TRUE(m_audio->pin.WaitEnded());
        }
        // With the graph stopped no more samples are delivered, so the callers can read the pins'
        // vectors without the record lock.
        control->Stop();
    }

    // Moves the start position alone; the stop position stays where it was. The position is in the
    // units of kCodecSecond. Called between Open and PlayToEnd, so that playback begins at the new
    // place.
    HRESULT SeekTo(REFERENCE_TIME position) {
        ComPtr<IMediaSeeking> seeking;
        const HRESULT hr =
            m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf()));
        if (FAILED(hr))
            return hr;
        return seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    }

    // Gives 0 when the graph has no seeking interface or reports no length, and that fails the
    // caller's check for about 2 s.
    REFERENCE_TIME Duration() {
        ComPtr<IMediaSeeking> seeking;
        m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf()));
        std::int64_t duration = 0;
        if (seeking)
            seeking->GetDuration(&duration);
        return duration;
    }

    // Plays the opened file and compares the capture with the generated sources: the first
    // picture, one from about the middle, the amount and pitch of the sound, and the length the
    // graph reports.
    void CheckPlayback(const CodecCase& c) {
        SCOPED_TRACE(c.file);
        PlayToEnd();
        if (c.video != nullptr) {
            ASSERT_TRUE(m_video->pin.IsConnected());
            const auto& frames = m_video->pin.frames;
            // Allows two pictures to be lost, because the renderer runs on a real clock and a late
            // one may be dropped.
            ASSERT_GE(frames.size(), static_cast<std::size_t>(kCodecFrames - 2));
            // Containers may start the pictures a little after the sound.
            EXPECT_GE(frames.front().start, 0);
            EXPECT_LT(frames.front().start, kCodecSecond / 10);
            EXPECT_LT(FrameDifference(frames.front().bytes, 0), c.frameBound);
            // Takes the first picture stamped 1 s or later instead of counting to the 25th, so
            // dropped pictures before it do not shift the comparison.
            const auto middle = std::find_if(frames.begin(), frames.end(),
                                             [](const CapturedFrame& f) { return f.start >= kCodecSecond; });
            ASSERT_NE(middle, frames.end());
            // A busy machine may drop the picture at exactly 1 s; the one
            // shown must still be the picture its time stamp names.
            const int index = static_cast<int>(std::lround(middle->start * 25.0 / kCodecSecond));
            // At 25 pictures a second a stamp of 1.04 s gives 1.04 * 25 = 26, so the picture is
            // compared with source picture 26. A stamp of 1.12 s would give 28 and fail here.
            EXPECT_NEAR(index, 25, 1);
            EXPECT_LT(FrameDifference(middle->bytes, index), c.frameBound);
        }
        if (c.audio != nullptr) {
            ASSERT_TRUE(m_audio->pin.IsConnected());
            // A stereo frame of 16-bit samples takes 4 bytes, so two seconds of sound are 2 *
            // kCodecRate * 4 bytes.
            const double seconds = static_cast<double>(m_audio->pin.pcm.size()) / 4 / kCodecRate;
            EXPECT_NEAR(seconds, 2.0, 0.1);
            EXPECT_NEAR(ToneFrequency(m_audio->pin.pcm), kToneHz, 5.0);
        }
        if (c.durationKnown) {
            EXPECT_NEAR(static_cast<double>(Duration()) / kCodecSecond, 2.0, 0.1);
        }
    }

    // Static because SetUpTestSuite fills it before the first fixture object exists.
    static std::filesystem::path s_folder;
    // The file source is given a pointer to these callbacks. Standing before m_source, they are
    // destroyed after it.
    FileIoCallbacks m_disk{};
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IBaseFilter> m_source;
    // The fixture's own references keep the two renderers, and with them the captured data, alive
    // apart from the graph. Open replaces them.
    ComPtr<CaptureRenderer> m_video;
    ComPtr<CaptureRenderer> m_audio;
};

std::filesystem::path MovieCodecsTest::s_folder;

// The rows vary container, picture codec and sound codec. Three have sound alone, and the raw
// picture stream has neither sound nor a known length. The flv and wmv2 rows get a wider picture
// bound than the others.
const CodecCase kCodecCases[] = {
    {"movie.mpg", "-c:v mpeg1video -q:v 2", "-c:a mp2 -b:a 192k", 6.0},
    {"movie.avi", "-c:v mpeg4 -q:v 2", "-c:a pcm_s16le", 6.0},
    {"movie.mkv", "-c:v mpeg4 -q:v 2", "-c:a mp2 -b:a 192k", 6.0},
    {"movie.flv", "-c:v flv -q:v 2", "-c:a pcm_s16le", 8.0},
    {"movie.wmv", "-c:v wmv2 -b:v 3M", "-c:a wmav2 -b:a 192k", 8.0},
    {"movie.wma", nullptr, "-c:a wmav2 -b:a 192k", 0.0},
    {"movie.wav", nullptr, "-c:a pcm_s16le", 0.0},
    {"movie.mpa", nullptr, "-c:a mp2 -b:a 192k", 0.0},
    {"movie.m1v", "-c:v mpeg1video -q:v 2", nullptr, 6.0, false},
};

// An assertion that fails in CheckPlayback ends that file's checks, while one in the loop ends the
// whole test. Each round ends with SetUp, so the TearDown that the test framework runs at the end
// again finds a live graph.
TEST_F(MovieCodecsTest, EveryFormatPlaysItsPicturesAndTone) {
    for (const CodecCase& c : kCodecCases) {
        SCOPED_TRACE(c.file);
        // The encode call takes an empty string, not null, for a stream to leave out.
        ASSERT_TRUE(EncodeCodecFixture(s_folder, c.file, c.video ? c.video : "", c.audio ? c.audio : ""));
        ASSERT_EQ(Open(s_folder / c.file), S_OK);
        CheckPlayback(c);
        TearDown();
        SetUp();
    }
}

// Without the H.264 encoder the file carries MPEG-4 video instead, so the MP4 container and the
// AAC sound are tested either way.
TEST_F(MovieCodecsTest, Mp4PlaysWithH264WhenThereIsAnEncoder) {
    const bool h264 = HasEncoder("libx264");
    const CodecCase c{"movie.mp4", h264 ? "-c:v libx264 -pix_fmt yuv420p -crf 12" : "-c:v mpeg4 -q:v 2",
                      "-c:a aac -b:a 192k", 6.0};
    ASSERT_TRUE(EncodeCodecFixture(s_folder, c.file, c.video, c.audio));
    ASSERT_EQ(Open(s_folder / c.file), S_OK);
    CheckPlayback(c);
}

TEST_F(MovieCodecsTest, TheMpegBuilderPutsTheThreeSystemFiltersIntoTheGraph) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "builder.mpg", "-c:v mpeg1video", "-c:a mp2"));
    ASSERT_EQ(Open(s_folder / "builder.mpg"), S_OK);
    // The filters are looked up by the names they were added to the graph under, so a change to
    // one of these names in the builder fails here.
    for (const char16_t* name : {u"MPEG-I Stream Splitter", u"MPEG Video Decoder", u"MPEG Audio Decoder"}) {
        ComPtr<IBaseFilter> found;
        EXPECT_EQ(m_graph->FindFilterByName(name, found.ReleaseAndGetAddressOf()), S_OK);
    }
}

// MPEG system streams stamp in 90 kHz ticks; the sound begins a little
// before the pictures. Every sample of it is heard, from the first: the
// PCM equals the ffmpeg command's own decode of the file's sound.
TEST_F(MovieCodecsTest, AnMpegSystemStreamKeepsItsFirstAudioSample) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "first.mpg", "-c:v mpeg1video -q:v 2", "-c:a mp2 -b:a 192k"));
    const std::filesystem::path raw = s_folder / "first.pcm";
    // Decodes to raw 16-bit stereo, the layout of the captured PCM, so the two can be compared
    // byte for byte. The pictures are left out with -vn.
    const std::string decode = "ffmpeg -hide_banner -loglevel error -y -i '" + (s_folder / "first.mpg").string() +
                               "' -vn -f s16le -ac 2 -ar 44100 '" + raw.string() + "'";
    ASSERT_EQ(std::system(decode.c_str()), 0);
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 1152 samples of 4 bytes are 4608 bytes, one MPEG Layer II audio frame. The reference has to
    // be longer than that, so a missing first frame would show and an empty decode cannot pass.
    ASSERT_GT(expected.size(), 1152u * 4);
    ASSERT_EQ(Open(s_folder / "first.mpg"), S_OK);
    PlayToEnd();
    const std::vector<std::uint8_t>& pcm = m_audio->pin.pcm;
    EXPECT_EQ(m_audio->pin.firstAudio, 0);
    // Has to be fatal: std::equal below walks the length of pcm and would read past the end of a
    // shorter reference.
    ASSERT_EQ(pcm.size(), expected.size());
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), expected.begin()));
}

// MPEG system streams stamp most pictures with their decoding time alone,
// a frame before they are shown: each picture must still carry the time it
// is shown at, as the ffmpeg command's own probe of the file gives it.
TEST_F(MovieCodecsTest, PicturesCarryTheTimeTheyAreShownAt) {
    // MPEG and AVI files are both checked, without sound, so that the picture times stand alone.
    for (const char* file : {"shown.mpg", "shown.avi"}) {
        SCOPED_TRACE(file);
        const bool mpeg = std::string(file).ends_with(".mpg");
        ASSERT_TRUE(EncodeCodecFixture(s_folder, file, mpeg ? "-c:v mpeg1video -q:v 2" : "-c:v mpeg4 -q:v 2", ""));
        const std::filesystem::path times = s_folder / "shown.txt";
        // Prints one time in seconds per line, with neither key nor section header, so each line
        // can be read as a bare number.
        const std::string probe = "ffprobe -v error -select_streams v -show_frames -show_entries "
                                  "frame=best_effort_timestamp_time -of default=nw=1:nk=1 '" +
                                  (s_folder / file).string() + "' > '" + times.string() + "'";
        ASSERT_EQ(std::system(probe.c_str()), 0);
        std::vector<double> expected;
        std::ifstream in(times);
        // Lines that hold anything but digits and dots are skipped, which also keeps std::stod
        // from throwing on a time the probe could not tell.
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.find_first_not_of("0123456789.") == std::string::npos)
                expected.push_back(std::stod(line));
        // The probe leaves the time of the picture the decoder gives out at
        // the very end unsaid.
        ASSERT_GE(expected.size() + 1, static_cast<std::size_t>(kCodecFrames));
        ASSERT_EQ(Open(s_folder / file), S_OK);
        PlayToEnd();
        const auto& frames = m_video->pin.frames;
        // Unlike CheckPlayback this allows no dropped picture, because entry n of the capture is
        // compared with entry n of the probe.
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(kCodecFrames));
        // Times are taken relative to the first picture, which cancels the container's start
        // offset. The tolerance of 0.1 ms is far below the 40 ms between pictures, so a picture
        // stamped one frame off fails. The loop runs over the probe's list, which may be one entry
        // shorter.
        for (std::size_t n = 0; n < expected.size(); ++n)
            EXPECT_NEAR(static_cast<double>(frames[n].start - frames[0].start) / kCodecSecond,
                        expected[n] - expected[0], 1e-4)
                << n;
        TearDown();
        SetUp();
    }
}

// Seeks to 1 s before the graph runs, in four containers. Pictures decoded on the way from the key
// frame must not reach the renderer: they would show up as a wrong first picture or as too many
// pictures.
TEST_F(MovieCodecsTest, ASeekLandsOnTheFrameAskedForAfterDecodingFromTheKeyFrame) {
    for (const char* file : {"seek.mpg", "seek.avi", "seek.mkv", "seek.wmv"}) {
        SCOPED_TRACE(file);
        const std::string name(file);
        const bool wm = name.ends_with(".wmv");
        const std::string video = name.ends_with(".mpg") ? "-c:v mpeg1video -q:v 2"
                                  : wm                   ? "-c:v wmv2 -b:v 3M"
                                                         : "-c:v mpeg4 -q:v 2";
        ASSERT_TRUE(EncodeCodecFixture(s_folder, name, video, wm ? "-c:a wmav2" : "-c:a mp2"));
        ASSERT_EQ(Open(s_folder / name), S_OK);
        ASSERT_EQ(SeekTo(kCodecSecond), S_OK);
        PlayToEnd();
        const auto& frames = m_video->pin.frames;
        ASSERT_FALSE(frames.empty());
        // Times start again at the position; the first picture is the one
        // shown at 1 s, within the frame the container's own start offset
        // (up to 0.11 s here) and its time stamps allow.
        EXPECT_GE(frames.front().start, 0);
        // Two frames at 25 a second, or 0.08 s.
        EXPECT_LT(frames.front().start, 2 * kCodecSecond / 25);
        // The first picture may be source picture 24, 25 or 26. The best match counts, starting
        // from 255, the largest difference bytes can have.
        double nearest = 255.0;
        for (int n = 24; n <= 26; ++n)
            nearest = std::min(nearest, FrameDifference(frames.front().bytes, n));
        EXPECT_LT(nearest, wm ? 8.0 : 6.0);
        // Two seconds at 25 pictures a second make 50; from picture 25 on, 25 are left. One more
        // or less is allowed for the container's offset.
        EXPECT_NEAR(static_cast<double>(frames.size()), 25.0, 1.0);
        // Half of the two seconds of sound remains after the seek.
        const double seconds = static_cast<double>(m_audio->pin.pcm.size()) / 4 / kCodecRate;
        EXPECT_NEAR(seconds, 1.0, 0.1);
        TearDown();
        SetUp();
    }
}

// A damaged file either fails the open or plays to a clean end.
TEST_F(MovieCodecsTest, TruncatedAndCorruptedFilesFailOrEndCleanly) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "whole.mpg", "-c:v mpeg1video", "-c:a mp2"));
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "whole.avi", "-c:v mpeg4", "-c:a pcm_s16le"));
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "whole.mkv", "-c:v mpeg4", "-c:a mp2"));
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "whole.wmv", "-c:v wmv2", "-c:a wmav2"));
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "whole.mp4", "-c:v mpeg4", "-c:a aac"));
    for (const char* ext : {".mpg", ".avi", ".mkv", ".wmv", ".mp4"}) {
        std::ifstream in(s_folder / (std::string("whole") + ext), std::ios::binary);
        const std::vector<char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<char> flipped = whole;
        // Alters bytes 64, 161, 258 and so on, and leaves the first 64 alone, so the damage is
        // spread through the file while its beginning stays recognisable.
        for (std::size_t i = 64; i < flipped.size(); i += 97)
            flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
        // Three kinds of damage: the first half of the file, the whole file with altered bytes,
        // and the first 100 bytes alone.
        const std::vector<std::vector<char>> damaged = {
            std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
            flipped,
            std::vector<char>(whole.begin(), whole.begin() + 100),
        };
        int n = 0;
        for (const auto& bytes : damaged) {
            const auto path = s_folder / ("damaged" + std::to_string(n++) + ext);
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            SCOPED_TRACE(path.string());
            // Either outcome of Open is accepted. Once a file opens with a connected renderer,
            // though, PlayToEnd expects each connected stream to reach its end within the time
            // limit.
            if (Open(path) == S_OK && (m_video->pin.IsConnected() || m_audio->pin.IsConnected()))
                PlayToEnd();
            // Also clears away a graph that a failed Open left half built.
            TearDown();
            SetUp();
        }
    }
}

// Builds the source by hand instead of through Open, because just the builder's own result matters
// and no renderers are needed. With the codecs unregistered the class it asks for is missing, and
// that error has to come back unchanged.
TEST_F(MovieCodecsTest, WithoutTheWrapperTheWindowsMediaBuilderStillFails) {
    platform::media::UnregisterSystemCodecs();
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "nowrapper.wmv", "-c:v wmv2", "-c:a wmav2"));
    HRESULT result = E_UNEXPECTED;
    auto* filter = new CFileStreamFilter(nullptr, &result, &m_disk);
    filter->AddRef();
    m_source = ComPtr<IBaseFilter>::Attach(filter);
    ASSERT_EQ(filter->Load((s_folder / "nowrapper.wmv").u16string().c_str(), nullptr), S_OK);
    m_graph->AddFilter(m_source.Get(), u"FileStreamFilter");
    EXPECT_EQ(BuildGraphForStream(m_source.Get(), m_graph.Get()), REGDB_E_CLASSNOTREG);
}

// The sync reader of the built-in "wmvcore.dll", as the engine's reader
// loads it.
class WmRuntimeTest : public MovieCodecsTest {
protected:
    // Returns null if the module or the reader cannot be had. A stream that fails to open still
    // gives a reader, with the error in m_openResult, so a test has to check both. What was made
    // before a failure stays in the members for CloseReader to release.
    IWMSyncReader* OpenReader(const std::string& name) {
        std::ifstream in(s_folder / name, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Counted: the stream holds the source's pin.
        m_bytes = new bytes_source::BytesSource(MEDIASUBTYPE_Asf, std::move(bytes));
        // The fixture's own reference, matched by NonDelegatingRelease in CloseReader; the stream
        // below gets one in the same way.
        m_bytes->NonDelegatingAddRef();
        m_stream = new CAsyncReaderStream("WmRuntimeTest", nullptr, m_bytes->pin.get());
        m_stream->NonDelegatingAddRef();
        m_module = platform::module::LoadLibraryW(u"wmvcore.dll");
        if (m_module == nullptr)
            return nullptr;
        const auto create = reinterpret_cast<WMCreateSyncReaderFunction>(
            platform::module::GetProcAddress(m_module, "WMCreateSyncReader"));
        if (create == nullptr || FAILED(create(nullptr, WMT_RIGHT_PLAYBACK, &m_reader)))
            return nullptr;
        IStream* stream = m_stream;
        m_openResult = m_reader->OpenStream(stream);
        return m_reader;
    }
    // Releases in the reverse order of creation: the reader uses the stream, the stream uses the
    // source's pin, and the module goes last because the reader came from it. The null checks cope
    // with an OpenReader that stopped early, and clearing the pointers makes a second call do
    // nothing.
    void CloseReader() {
        if (m_reader != nullptr)
            m_reader->Release();
        if (m_stream != nullptr)
            m_stream->NonDelegatingRelease();
        if (m_bytes != nullptr)
            m_bytes->NonDelegatingRelease();
        if (m_module != nullptr)
            platform::module::FreeLibrary(m_module);
        m_reader = nullptr;
        m_stream = nullptr;
        m_bytes = nullptr;
        m_module = nullptr;
    }
    // The reader has to go before the base class unregisters the system codecs that provide its
    // module.
    void TearDown() override {
        CloseReader();
        MovieCodecsTest::TearDown();
    }

    bytes_source::BytesSource* m_bytes = nullptr;
    CAsyncReaderStream* m_stream = nullptr;
    platform::module::HMODULE m_module = nullptr;
    IWMSyncReader* m_reader = nullptr;
    HRESULT m_openResult = E_UNEXPECTED;
};

// Reads an eight-byte attribute and puts it together from the little-endian bytes, highest first.
// The bytes 00 2D 31 01 followed by four zeros give 0x01312D00, or 20,000,000, which is 2 s in
// units of 100 ns. The call's result goes out through hr, and the caller has to look at it before
// using the value.
std::uint64_t WmQword(IWMHeaderInfo* header, WORD stream, const char16_t* name, HRESULT* hr) {
    BYTE value[8] = {};
    WORD length = sizeof value;
    WMT_ATTR_DATATYPE type{};
    *hr = header->GetAttributeByName(&stream, name, &type, value, &length);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | value[i];
    return v;
}

TEST_F(WmRuntimeTest, TheReaderDescribesTheStreamsAndServesStoredSamples) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "runtime.wmv", "-c:v wmv2", "-c:a wmav2"));
    IWMSyncReader* reader = OpenReader("runtime.wmv");
    ASSERT_NE(reader, nullptr);
    ASSERT_EQ(m_openResult, S_OK);

    ComPtr<IWMProfile> profile;
    ASSERT_EQ(reader->QueryInterface(IID_IWMProfile, reinterpret_cast<void**>(profile.ReleaseAndGetAddressOf())), S_OK);
    DWORD count = 0;
    ASSERT_EQ(profile->GetStreamCount(&count), S_OK);
    ASSERT_EQ(count, 2u);
    WORD videoNumber = 0;
    // GetStream counts from 0, while the other calls use the stream's own number, so the number is
    // read from each configuration.
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IWMStreamConfig> config;
        ASSERT_EQ(profile->GetStream(i, config.ReleaseAndGetAddressOf()), S_OK);
        GUID kind{};
        WORD number = 0;
        config->GetStreamType(&kind);
        config->GetStreamNumber(&number);
        ComPtr<IWMMediaProps> props;
        ASSERT_EQ(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.ReleaseAndGetAddressOf())),
                  S_OK);
        DWORD bytes = 0;
        // The first call, without a buffer, asks for the size of the type including its format
        // block.
        ASSERT_EQ(props->GetMediaType(nullptr, &bytes), S_OK);
        // Elements of max_align_t give the storage an alignment fit for WM_MEDIA_TYPE. The
        // division rounds down and the 1 makes up for it: with 16-byte elements, 100 bytes give 6
        // + 1 = 7 elements, or 112 bytes.
        std::vector<std::max_align_t> buffer(bytes / sizeof(std::max_align_t) + 1);
        auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(buffer.data());
        // Room for the bare structure without its format block has to be refused, not filled in
        // part.
        DWORD small = sizeof(WM_MEDIA_TYPE);
        EXPECT_EQ(props->GetMediaType(type, &small), platform::wmformat::kWmBufferTooSmall);
        ASSERT_EQ(props->GetMediaType(type, &bytes), S_OK);
        // Copied into a CMediaType because the helpers that read the video and wave headers take
        // that type.
        CMediaType media;
        media.SetType(type->majortype);
        media.SetSubtype(type->subtype);
        media.SetFormatType(type->formattype);
        media.SetFormat(type->pbFormat, type->cbFormat);
        if (kind == MEDIATYPE_Video) {
            videoNumber = number;
            EXPECT_EQ(type->subtype, MediaFourccGuid(MediaFourcc('W', 'M', 'V', '2')));
            VIDEOINFOHEADER info{};
            ASSERT_TRUE(platform::media::VideoInfoOf(media, &info));
            EXPECT_EQ(info.bmiHeader.biWidth, kCodecWidth);
            EXPECT_EQ(info.bmiHeader.biHeight, kCodecHeight);
        } else {
            EXPECT_EQ(kind, MEDIATYPE_Audio);
            EXPECT_EQ(type->subtype, MediaFourccGuid(0x161));
            WAVEFORMATEX wave{};
            ASSERT_TRUE(platform::media::WaveFormatOf(media, &wave));
            EXPECT_EQ(wave.nSamplesPerSec, static_cast<std::uint32_t>(kCodecRate));
            EXPECT_EQ(wave.nChannels, 2);
            EXPECT_EQ(type->cbFormat, kWaveFormatFixedSize + wave.cbSize);
        }
        // Asks for the stored, still compressed samples of this stream. It is set for every
        // stream, as the reads below take samples from either.
        EXPECT_EQ(reader->SetReadStreamSamples(number, 1), S_OK);
    }
    // Still 0 if no stream was video, since stream numbers begin at 1.
    ASSERT_NE(videoNumber, 0);

    ComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(reader->QueryInterface(IID_IWMHeaderInfo, reinterpret_cast<void**>(header.ReleaseAndGetAddressOf())),
              S_OK);
    HRESULT hr = E_FAIL;
    // Stream number 0 addresses the attributes of the file as a whole.
    EXPECT_NEAR(static_cast<double>(WmQword(header.Get(), 0, u"Duration", &hr)) / kCodecSecond, 2.0, 0.1);
    EXPECT_EQ(hr, S_OK);
    WmQword(header.Get(), 0, u"NoSuchThing", &hr);
    EXPECT_EQ(hr, platform::wmformat::kWmAttributeNotFound);

    // A range from 1 s: the first picture is a clean point at or before it.
    ASSERT_EQ(reader->SetRange(static_cast<QWORD>(kCodecSecond), 0), S_OK);
    bool sawVideo = false;
    // Sound samples may come before the first picture, so up to 50 samples are read to find it.
    for (int n = 0; n < 50 && !sawVideo; ++n) {
        INSSBuffer* sample = nullptr;
        QWORD time = 0;
        QWORD duration = 0;
        DWORD flags = 0;
        DWORD output = 0;
        WORD number = 0;
        // Stream number 0 takes the next sample of whichever stream comes first; the stream it
        // belongs to comes back in number.
        ASSERT_EQ(reader->GetNextSample(0, &sample, &time, &duration, &flags, &output, &number), S_OK);
        DWORD length = 0;
        BYTE* data = nullptr;
        EXPECT_EQ(sample->GetBufferAndLength(&data, &length), S_OK);
        EXPECT_GT(length, 0u);
        sample->Release();
        // The first sample after a change of range has to be marked as a break, so that a decoder
        // does not join it to earlier data.
        if (n == 0) {
            EXPECT_NE(flags & WM_SF_DISCONTINUITY, 0u);
        }
        if (number == videoNumber) {
            sawVideo = true;
            EXPECT_NE(flags & WM_SF_CLEANPOINT, 0u);
            EXPECT_LE(time, static_cast<QWORD>(kCodecSecond));
            // The clean point also has to lie near the range's start; a reader that went back to
            // the beginning of the file would fail here.
            EXPECT_GT(time, static_cast<QWORD>(kCodecSecond / 2));
        }
    }
    EXPECT_TRUE(sawVideo);
    // A range that ends at 1.5 s ends the samples there.
    ASSERT_EQ(reader->SetRange(static_cast<QWORD>(kCodecSecond), kCodecSecond / 2), S_OK);
    HRESULT last = S_OK;
    QWORD latest = 0;
    // The limit keeps a reader that never reports the end from looping forever; the check on last
    // then fails.
    for (int n = 0; n < 1000 && last == S_OK; ++n) {
        INSSBuffer* sample = nullptr;
        QWORD time = 0;
        last = reader->GetNextSample(0, &sample, &time, nullptr, nullptr, nullptr, nullptr);
        if (sample != nullptr)
            sample->Release();
        if (last == S_OK)
            latest = std::max(latest, time);
    }
    EXPECT_EQ(last, platform::wmformat::NS_E_NO_MORE_SAMPLES);
    EXPECT_LT(latest, static_cast<QWORD>(kCodecSecond * 3 / 2));
}

// The reader itself is created, so OpenReader does not return null; the refusal shows in
// m_openResult. Reading from a reader without an open stream has to fail as well and not crash.
TEST_F(WmRuntimeTest, AFileThatIsNotWindowsMediaFailsToOpen) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "notwm.avi", "-c:v mpeg4", "-c:a pcm_s16le"));
    ASSERT_NE(OpenReader("notwm.avi"), nullptr);
    EXPECT_EQ(m_openResult, platform::wmformat::kWmInvalidFile);
    INSSBuffer* sample = nullptr;
    EXPECT_EQ(m_reader->GetNextSample(0, &sample, nullptr, nullptr, nullptr, nullptr, nullptr), E_UNEXPECTED);
}

TEST_F(WmRuntimeTest, TheRuntimeIsThereOnlyWhileTheSystemCodecsAre) {
    platform::module::HMODULE module = platform::module::LoadLibraryW(u"wmvcore.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(platform::module::GetProcAddress(module, "WMCreateSyncReader"), nullptr);
    // Let go before the codecs are unregistered, so that the load that follows does not find the
    // module still held by this test.
    platform::module::FreeLibrary(module);
    platform::media::UnregisterSystemCodecs();
    EXPECT_EQ(platform::module::LoadLibraryW(u"wmvcore.dll"), nullptr);
    // Puts back the state SetUp made, which TearDown expects to undo.
    platform::media::RegisterSystemCodecs();
}

// The bitmap header of an ASF video stream gives the size the decoder
// decodes at; a damaged one that is not the stream's own encoded size is
// refused, as the decoder would otherwise work on a picture hundreds of
// times too big.
TEST_F(WmRuntimeTest, AVideoHeaderWhosePictureSizeIsNotTheStreamsIsRefused) {
    ASSERT_TRUE(EncodeCodecFixture(s_folder, "sizes.wmv", "-c:v wmv2", "-c:a wmav2"));
    std::ifstream in(s_folder / "sizes.wmv", std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream's encoded width and height, a flag byte and the format
    // size, then the bitmap header: its size, width and height.
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    // 0 stands for not found, and the first match ends the search.
    std::size_t at = 0;
    // The pattern spans 23 bytes: width at 0, height at 4, the flag byte at 8, the two-byte format
    // size at 9, the header's own size at 11, then its width at 15 and height at 19. Asking for
    // both pairs at these distances makes a chance match unlikely.
    for (std::size_t i = 0; i + 23 <= bytes.size() && at == 0; ++i)
        if (le32(i) == static_cast<std::uint32_t>(kCodecWidth) &&
            le32(i + 4) == static_cast<std::uint32_t>(kCodecHeight) &&
            le32(i + 15) == static_cast<std::uint32_t>(kCodecWidth) &&
            le32(i + 19) == static_cast<std::uint32_t>(kCodecHeight))
            at = i;
    ASSERT_NE(at, 0u) << "no video stream properties";
    // One four-byte value to overwrite, with its offset counted from the start of the file.
    struct Damage {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
    };
    // Each case changes one value on one side of the pair, so the two sizes disagree whether the
    // bitmap header or the encoded size is the damaged one.
    for (const Damage& d : {Damage{"bitmap height", at + 19, 23632}, Damage{"bitmap width", at + 15, 1120},
                            Damage{"encoded height", at + 4, 8}}) {
        SCOPED_TRACE(d.what);
        std::vector<std::uint8_t> damaged = bytes;
        // Written low byte first, as the file stores it: 1120 is 0x460 and becomes 60 04 00 00.
        for (int b = 0; b < 4; ++b)
            damaged[d.offset + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(d.value >> (8 * b));
        // Named by the offset within the pattern, which gives 19, 15 and 4, so each case has its
        // own file.
        const std::string name = std::string("damaged-") + std::to_string(d.offset - at) + ".wmv";
        std::ofstream(s_folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
        ASSERT_NE(OpenReader(name), nullptr);
        EXPECT_EQ(m_openResult, platform::wmformat::kWmInvalidFile);
        // Needed in each round, because OpenReader overwrites the members without releasing what
        // they held.
        CloseReader();
    }
}

} // namespace
