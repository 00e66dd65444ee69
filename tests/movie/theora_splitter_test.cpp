// CTheoraReader and CTheoraSplitter over generated Ogg files: the media
// types and sizes the reader gives, its frame and time answers, the pins
// per stream, wider rows, and files that fail to open.
#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes_source.h"
#include "image/surface/dib.h"
#include "movie/splitters/theora_reader.h"
#include "movie/splitters/theora_splitter.h"
#include "ogg_decode_oracle.h"
#include "ogg_fixture_writer.h"
#include "ogg_test_support.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "source_filter_test_support.h"
#include "splitter_test_rig.h"
#include "tests/common/temp_dir.h"

namespace {

using platform::media::CBasePin;

// The frame count, rate, channels and key frame interval stay at the fixture's defaults. Tests
// that don't set them count on 12 pictures of 400000 units (40 ms) and, where there is sound, on
// 44.1 kHz stereo.
ogg_fixture::Options TheoraOptions(bool audio, std::uint32_t w, std::uint32_t h) {
    ogg_fixture::Options o;
    o.audio = audio;
    o.width = w;
    o.height = h;
    return o;
}

// The odd size and the picture offset (3, 5) are there to catch a reader that reports the coded
// frame instead of the picture, or that lets the offset through into the media type.
TEST(TheoraReader, TypesSizesAndTimesOfAnOddPictureWithAudio) {
    ogg_fixture::Options o = TheoraOptions(true, 45, 29);
    o.picX = 3;
    o.picY = 5;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    source_filter_test::TestAsyncReader source(fixture.bytes);
    CTheoraReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    EXPECT_EQ(reader.FrameCount(), 12);
    // Durations are in units of 100 ns, so the fixture's seconds are multiplied by ten million and
    // cut to a whole number.
    EXPECT_EQ(reader.Duration(), static_cast<std::int64_t>(fixture.expectedSeconds * 10000000.0));

    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bytes = 0;
    // Both out pointers are checked: a null in either place gives E_POINTER even though the other
    // one is good.
    EXPECT_EQ(reader.GetVideoFormat(nullptr, &bytes), E_POINTER);
    EXPECT_EQ(reader.GetVideoFormat(&type, nullptr), E_POINTER);
    ASSERT_EQ(reader.GetVideoFormat(&type, &bytes), S_OK);
    // 45 pixels of 4 bytes make 180, already a multiple of four, so the row has no padding. The
    // whole picture is 180 * 29 = 5220 bytes.
    const std::uint64_t stride = DibStride(45, 32);
    EXPECT_EQ(stride, 180u);
    EXPECT_EQ(bytes, stride * 29);
    EXPECT_EQ(reader.RowStride(), stride);
    EXPECT_EQ(type->majortype, MEDIATYPE_Video);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB32);
    EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
    EXPECT_EQ(type->bFixedSizeSamples, 1);
    EXPECT_EQ(type->bTemporalCompression, 0);
    EXPECT_EQ(type->lSampleSize, bytes);
    EXPECT_EQ(type->cbFormat, platform::media::kVideoInfoHeaderSize);
    VIDEOINFOHEADER info{};
    ASSERT_TRUE(platform::media::VideoInfoOf(*type, &info));
    // The source rectangle starts at 0, 0 although the picture lies at 3, 5 in the coded frame:
    // the cropping is done before a renderer sees the rows.
    EXPECT_EQ(info.rcSource.left, 0);
    EXPECT_EQ(info.rcSource.top, 0);
    EXPECT_EQ(info.rcSource.right, 45);
    EXPECT_EQ(info.rcSource.bottom, 29);
    EXPECT_EQ(info.AvgTimePerFrame, 400000);
    EXPECT_EQ(info.bmiHeader.biSize, 40u);
    EXPECT_EQ(info.bmiHeader.biWidth, 45);
    // A negative height marks rows stored top-down. A positive 29 would make a renderer show the
    // picture upside down.
    EXPECT_EQ(info.bmiHeader.biHeight, -29);
    EXPECT_EQ(info.bmiHeader.biPlanes, 1);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    EXPECT_EQ(info.bmiHeader.biCompression, 0u);
    EXPECT_EQ(info.bmiHeader.biSizeImage, bytes);

    ASSERT_EQ(reader.GetAudioFormat(&type, &bytes), S_OK);
    // 44.1 kHz stereo: (4410 + 255) down to 4608, plus 3, times 4.
    EXPECT_EQ(bytes, 18444u);
    EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
    EXPECT_EQ(type->subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(type->formattype, FORMAT_WaveFormatEx);
    EXPECT_EQ(type->lSampleSize, 18444u);
    ASSERT_EQ(type->cbFormat, kWaveFormatFixedSize);
    // The wave format is compared as serialized bytes, field for field in stored order, so the
    // layout of the structure in memory plays no part.
    std::uint8_t expected[kWaveFormatFixedSize];
    WriteWaveFormat(MakePcmFormat(2, 44100, 16), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(type->pbFormat, type->pbFormat + kWaveFormatFixedSize),
              std::vector<std::uint8_t>(expected, expected + kWaveFormatFixedSize));

    EXPECT_EQ(reader.SupportsFrameFormat(), 1);
    struct TimeCase {
        std::int64_t in;
        std::int64_t frame; // TimeToFrame
    };
    // The times sit on both sides of the borders: 399999 is still frame 0 and 400000 is frame 1.
    // The last unit before the end is frame 11, while the end itself and times past it give 12,
    // one past the last frame. Negative times give 0.
    for (const TimeCase& c :
         {TimeCase{-1, 0}, TimeCase{0, 0}, TimeCase{399999, 0}, TimeCase{400000, 1},
          TimeCase{reader.Duration() - 1, 11}, TimeCase{reader.Duration(), 12}, TimeCase{reader.Duration() * 5, 12}}) {
        EXPECT_EQ(reader.TimeToFrame(c.in), c.frame) << c.in;
    }
    // The way back is clamped too: -1 gives 0, frame 3 gives 3 * 400000 = 1200000, and frames from
    // 12 on give the duration.
    EXPECT_EQ(reader.FrameToTime(-1), 0);
    EXPECT_EQ(reader.FrameToTime(3), 1200000);
    EXPECT_EQ(reader.FrameToTime(12), reader.Duration());
    EXPECT_EQ(reader.FrameToTime(1000), reader.Duration());

    // Preset to 99 so that the 0 below proves the reader wrote it. With no sample to fill the call
    // still succeeds, and the audio position stays at 0.
    std::uint32_t filled = 99;
    EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), S_OK);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(reader.AudioPosition(), 0u);
    reader.Close();
    // A closed reader fails its reads and offers no types. The time that was frame 1 above is now
    // frame 0, as there is no movie left to count in.
    EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), E_FAIL);
    EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
    EXPECT_EQ(reader.TimeToFrame(400000), 0);
    // The count is back at 0 after Close, so each reference the reader took on the source has been
    // given back.
    EXPECT_EQ(source.refs, 0);
}

// One reader goes through all the cases, so it must open again after a Close and after a failed
// Open, and keep nothing from the file before.
TEST(TheoraReader, StreamsThatAreNotThereAndFilesThatFail) {
    CTheoraReader reader;
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bytes = 0;
    {
        source_filter_test::TestAsyncReader source(ogg_fixture::Write(TheoraOptions(false, 32, 16)).bytes);
        ASSERT_EQ(reader.Open(&source), S_OK);
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), S_OK);
        EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
        // Close comes while the source is still alive: the source ends with this block, but the
        // reader is used again below.
        reader.Close();
    }
    ogg_fixture::Options vorbisOnly;
    vorbisOnly.video = false;
    vorbisOnly.audio = true;
    // Three ways to fail: sound without a picture stream, an empty file, and 300 times the letter
    // O, which starts like the "OggS" page mark but never completes it.
    const std::vector<std::uint8_t> failing[] = {
        ogg_fixture::Write(vorbisOnly).bytes,
        {},
        std::vector<std::uint8_t>(300, 0x4F),
    };
    for (const auto& bytesOfFile : failing) {
        source_filter_test::TestAsyncReader source(bytesOfFile);
        EXPECT_EQ(reader.Open(&source), E_FAIL);
        // The reader gave a video type for the file before, so E_NOTIMPL here shows that a failed
        // Open leaves no old stream behind. The source's count must be 0 as well, without a call
        // to Close.
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.FrameCount(), 0);
        EXPECT_EQ(source.refs, 0);
    }
    EXPECT_EQ(reader.Open(nullptr), E_POINTER);
}

// Three channels at a Vorbis rate near 2^32 make an audio buffer size that 32 bits cannot
// hold: the file is refused, as a picture that large is.
TEST(TheoraReader, AnAudioBufferPast32BitsFails) {
    ogg_fixture::Options options = TheoraOptions(true, 32, 16);
    options.channels = 3;
    std::vector<std::uint8_t> bytes = ogg_fixture::Write(options).bytes;
    // A Vorbis identification packet starts with the type byte 1 and the word "vorbis". Finding it
    // gives the packet's offset in the file, from which the rate field is reached.
    const std::uint8_t id[7] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
    ASSERT_NE(at, bytes.end());
    const std::size_t packet = static_cast<std::size_t>(at - bytes.begin());
    // Walks back from the packet to the "OggS" mark of the page that holds it. The start of the
    // page is needed because its check sum covers header and body together.
    std::size_t page = packet;
    while (page > 0 &&
           !(bytes[page] == 'O' && bytes[page + 1] == 'g' && bytes[page + 2] == 'g' && bytes[page + 3] == 'S'))
        --page;
    // Rate at byte 12 of the identification packet.
    for (int i = 0; i < 4; ++i)
        bytes[packet + 12 + i] = i == 3 ? 0xF0 : 0;
    // The rate is now the little-endian bytes 0, 0, 0, 0xF0, that is 0xF0000000 or 4026531840, and
    // the page no longer matches its check sum. An ogg_page over the same bytes lets libogg
    // compute a new one in place.
    ogg_page og{};
    // Byte 26 of a page header holds the number of segments, and the table of their lengths
    // follows the 27 fixed bytes. One segment of 30 bytes gives a header of 28 bytes and a body of
    // 30.
    const std::size_t segments = bytes[page + 26];
    og.header = bytes.data() + page;
    og.header_len = static_cast<long>(27 + segments);
    long body = 0;
    for (std::size_t i = 0; i < segments; ++i)
        body += bytes[page + 27 + i];
    og.body = bytes.data() + page + og.header_len;
    og.body_len = body;
    // Without a matching check sum libogg would drop the page, and Open would fail for a missing
    // header instead of the buffer size this test is about.
    ogg_page_checksum_set(&og);
    CTheoraReader reader;
    source_filter_test::TestAsyncReader source(bytes);
    EXPECT_EQ(reader.Open(&source), E_FAIL);
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t maxBytes = 0;
    EXPECT_EQ(reader.GetAudioFormat(&type, &maxBytes), E_NOTIMPL);
}

// Source → Theora splitter → a test renderer per stream.
class TheoraRig {
public:
    // The rig holds one reference on each filter until its destructor gives it back. The splitter
    // joins the test graph here, before any pin is connected.
    explicit TheoraRig(std::vector<std::uint8_t> bytes)
        : source(new bytes_source::BytesSource(MEDIASUBTYPE_TheoraStream, std::move(bytes))),
          splitter(new CTheoraSplitter(nullptr, &created)), video(new splitter_test::TestRenderer(MEDIATYPE_Video)),
          audio(new splitter_test::TestRenderer(MEDIATYPE_Audio)) {
        source->AddRef();
        splitter->AddRef();
        video->AddRef();
        audio->AddRef();
        splitter->JoinFilterGraph(&graph, CTheoraSplitter::DisplayName());
    }
    // The filters stop before their pins come apart, so nothing is delivered over a link that is
    // being undone. The seeking interface, got from a splitter pin, is released before the
    // splitter, and the filters' own references go last.
    ~TheoraRig() {
        splitter->Stop();
        video->Stop();
        audio->Stop();
        if (seeking != nullptr)
            seeking->Release();
        source->pin->Disconnect();
        splitter->InputPin()->Disconnect();
        video->pin->Disconnect();
        audio->pin->Disconnect();
        source->Release();
        splitter->Release();
        video->Release();
        audio->Release();
    }
    // Connecting the input is what opens the file: a file that can't be opened fails this call.
    // The output pins are there only after it has succeeded.
    HRESULT ConnectInput() { return source->pin->Connect(splitter->InputPin(), nullptr); }
    // Renderers pause and run before the splitter does, so they are ready when its first samples
    // arrive. A failed Pause of the splitter is returned before anything runs.
    HRESULT Run() {
        video->Pause();
        audio->Pause();
        HRESULT hr = splitter->Pause();
        if (FAILED(hr))
            return hr;
        video->Run(0);
        audio->Run(0);
        return splitter->Run(0);
    }
    // Asks the first output pin once and keeps the answer; the destructor releases it, so callers
    // must not. Before the input is connected there is no pin 1 and the result is null, and a
    // later call tries again.
    IMediaSeeking* Seeking() {
        if (seeking == nullptr) {
            if (CBasePin* pin = splitter->GetPin(1))
                pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        }
        return seeking;
    }
    // Needs ConnectInput first, since the pins depend on the streams found. A stream the file
    // lacks has no pin, its renderer stays unconnected, and that is no error.
    HRESULT ConnectOutputs() {
        if (CSplitterOutputPin* pin = splitter->VideoPin()) {
            const HRESULT hr = pin->Connect(video->pin.get(), nullptr);
            if (FAILED(hr))
                return hr;
        }
        if (CSplitterOutputPin* pin = splitter->AudioPin())
            return pin->Connect(audio->pin.get(), nullptr);
        return S_OK;
    }

    // Must stay declared before the splitter. Members are initialized in the order of declaration,
    // so a later place would let this E_FAIL overwrite the result the splitter's constructor
    // wrote.
    HRESULT created = E_FAIL;
    splitter_test::TestGraph graph;
    bytes_source::BytesSource* source;
    CTheoraSplitter* splitter;
    splitter_test::TestRenderer* video;
    splitter_test::TestRenderer* audio;
    IMediaSeeking* seeking = nullptr;
};

TEST(TheoraSplitter, PinsFollowTheStreamsOfTheFile) {
    const ogg_fixture::Movie withAudio = ogg_fixture::Write(TheoraOptions(true, 32, 16));
    // Takes out the Vorbis pages with a sequence number above 1. The stream still announces itself
    // with its headers but has no sound, and the splitter must then make no audio pin, just as for
    // a file without Vorbis.
    const auto audioHeadersOnly = ogg_test::WithoutPages(withAudio.bytes, [&](const ogg_test::WalkedPage& p) {
        return p.serial == withAudio.vorbisSerial && p.sequence > 1;
    });
    struct PinCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // The input pin is counted too: 3 means input, video and audio, 2 means input and video.
        // The outputs therefore start at index 1.
        int pins;
    };
    const PinCase cases[] = {
        {"theora and vorbis", withAudio.bytes, 3},
        {"theora only", ogg_fixture::Write(TheoraOptions(false, 32, 16)).bytes, 2},
        {"vorbis without pages", audioHeadersOnly, 2},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name);
        TheoraRig rig(c.bytes);
        EXPECT_EQ(rig.created, S_OK);
        CLSID clsid{};
        rig.splitter->GetClassID(&clsid);
        EXPECT_EQ(clsid, CLSID_TheoraSplitter);
        EXPECT_EQ(rig.splitter->InputPin()->AcceptedSubtype(), MEDIASUBTYPE_TheoraStream);
        ASSERT_EQ(rig.ConnectInput(), S_OK);
        ASSERT_EQ(rig.splitter->GetPinCount(), c.pins);
        EXPECT_EQ(rig.splitter->GetPin(1)->PinName(), u"Video");
        if (c.pins == 3) {
            EXPECT_EQ(rig.splitter->GetPin(2)->PinName(), u"Audio");
        } else {
            EXPECT_EQ(rig.splitter->AudioPin(), nullptr);
        }
        // 32 pixels of 4 bytes make rows of 128 bytes, and 16 rows make 2048.
        EXPECT_EQ(rig.splitter->VideoPin()->MaxSampleBytes(), DibStride(32, 32) * 16);
        // Succeeds with two pins as well, because ConnectOutputs passes over the missing audio
        // pin. The audio renderer's connection state below tells the two cases apart.
        EXPECT_EQ(rig.ConnectOutputs(), S_OK);
        EXPECT_TRUE(rig.video->pin->IsConnected());
        EXPECT_EQ(rig.audio->pin->IsConnected(), c.pins == 3);
        EXPECT_EQ(rig.splitter->Reader()->FrameCount(), 12);
    }
}

TEST(TheoraSplitter, FilesThatFailToOpenLeaveOnlyTheInput) {
    const ogg_fixture::Movie movie = ogg_fixture::Write(TheoraOptions(true, 32, 16));
    ogg_fixture::Options vorbisOnly;
    vorbisOnly.video = false;
    vorbisOnly.audio = true;
    std::vector<std::vector<std::uint8_t>> files = {ogg_fixture::Write(vorbisOnly).bytes};
    // Files cut off early: nothing at all, then 27 bytes, which is the fixed part of one Ogg page
    // header without its segment table, then two longer pieces. Each must fail to open.
    for (std::size_t cut : {std::size_t{0}, std::size_t{27}, std::size_t{200}, std::size_t{3000}})
        files.emplace_back(movie.bytes.begin(), movie.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const auto& bytes : files) {
        SCOPED_TRACE(bytes.size());
        TheoraRig rig(bytes);
        // Any failure code will do here. What counts is the state after it: the input pin alone,
        // no reader, and no connection left on the input.
        EXPECT_TRUE(FAILED(rig.ConnectInput()));
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        EXPECT_EQ(rig.splitter->Reader(), nullptr);
        EXPECT_FALSE(rig.splitter->InputPin()->IsConnected());
    }
}

TEST(TheoraSplitter, ARendererWithWiderRowsSetsTheReadersStride) {
    TheoraRig rig(ogg_fixture::Write(TheoraOptions(false, 45, 29)).bytes);
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    // The renderer asks for rows 64 pixels wide for a picture of 45. The reader must then write 64
    // * 4 = 256 bytes per row instead of 180, or the rows would come out slanted.
    rig.video->pin->offered = splitter_test::MakeVideoType(64, -29);
    rig.video->pin->requiredWidth = 64;
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    EXPECT_EQ(rig.splitter->Reader()->RowStride(), 256u);
    // At least 256 * 29 = 7424 bytes. Buffers still sized for rows of 180 bytes would hold 5220
    // and be overrun by the wider rows.
    EXPECT_GE(rig.splitter->VideoPin()->BufferBytesNeeded(), 256u * 29);
}

// The first bytes of the first rows of a frame, as the test renderer keeps them.
std::vector<std::uint8_t> HeadOf(const std::vector<std::uint32_t>& frame, std::uint32_t width) {
    std::vector<std::uint8_t> head;
    for (std::uint32_t r = 0; r < 3 && r * width < frame.size(); ++r)
        head.push_back(static_cast<std::uint8_t>(frame[r * width] & 0xFF));
    return head;
}

TEST(TheoraSplitter, PlaysDecodedFramesAndAudioToTheEndOfBothStreams) {
    // Both kinds of file must reach their end: a splitter that waited for sound in a file without
    // any would never signal the end of the video.
    for (const bool withAudio : {true, false}) {
        SCOPED_TRACE(withAudio ? "theora and vorbis" : "theora only");
        ogg_fixture::Options o = TheoraOptions(withAudio, 64, 48);
        o.frames = 20;
        const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
        // The expected pictures come from a separate decode of the same file, not from the
        // pictures that were encoded, because Theora is lossy and the source would not match.
        const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
        TheoraRig rig(fixture.bytes);
        // Tells the renderer how far apart rows are, 256 bytes here, so that the heads it keeps
        // line up with HeadOf. It has to be set before the first sample arrives.
        rig.video->pin->headRowBytes = static_cast<std::int32_t>(DibStride(64, 32));
        ASSERT_EQ(rig.ConnectInput(), S_OK);
        ASSERT_EQ(rig.ConnectOutputs(), S_OK);
        EXPECT_EQ(rig.splitter->AudioPin() != nullptr, withAudio);
        ASSERT_EQ(rig.Run(), S_OK);
        ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
        if (withAudio) {
            ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
        }
        const auto video = rig.video->pin->Samples();
        ASSERT_EQ(video.size(), 20u);
        for (std::size_t i = 0; i < video.size(); ++i) {
            EXPECT_TRUE(video[i].timed);
            // Each picture ends where the next one starts, with no rounding drift: picture 19 runs
            // from 7600000 to 8000000.
            EXPECT_EQ(video[i].start, static_cast<REFERENCE_TIME>(i) * 400000) << i;
            EXPECT_EQ(video[i].end, static_cast<REFERENCE_TIME>(i + 1) * 400000) << i;
            EXPECT_EQ(video[i].length, static_cast<std::int32_t>(DibStride(64, 32) * 48));
            EXPECT_EQ(video[i].head, HeadOf(oracle.frames[i], 64)) << i;
        }
        const auto audio = rig.audio->pin->Samples();
        if (!withAudio) {
            EXPECT_TRUE(audio.empty());
            continue;
        }
        ASSERT_FALSE(audio.empty());
        EXPECT_EQ(audio[0].start, 0);
        for (std::size_t i = 0; i < audio.size(); ++i) {
            EXPECT_GT(audio[i].length, 0);
            // Stereo 16-bit sound has 4 bytes per sample frame, so a length that is no multiple of
            // 4 would cut a frame in two and could swap the channels after it.
            EXPECT_EQ(audio[i].length % 4, 0);
            // Sound buffers must join without gap or overlap: the start of one is exactly the end
            // of the one before.
            if (i > 0) {
                EXPECT_EQ(audio[i].start, audio[i - 1].end) << i;
            }
        }
    }
}

// Frame 21 is no multiple of the key frame interval of 8, so the reader has to decode up to it
// from an earlier picture, and none of the pictures on the way may reach the renderer.
TEST(TheoraSplitter, ASeekStartsAtTheTargetFrameMarkedAsADiscontinuity) {
    ogg_fixture::Options o = TheoraOptions(true, 64, 48);
    o.frames = 40;
    o.keyframeInterval = 8;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const ogg_oracle::Video oracle = ogg_oracle::DecodeVideo(fixture.bytes, fixture.theoraSerial);
    TheoraRig rig(fixture.bytes);
    rig.video->pin->headRowBytes = static_cast<std::int32_t>(DibStride(64, 32));
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    // Slows the renderer by 2 ms a picture, so that the movie is still playing when the seek comes
    // after the third sample.
    rig.video->pin->delay = std::chrono::milliseconds(2);
    ASSERT_EQ(rig.Run(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForSamples(3));
    ASSERT_NE(rig.Seeking(), nullptr);
    // 21 * 400000 = 8400000, or 0.84 seconds. The stop position is given as null with no flags,
    // which leaves it as it was.
    std::int64_t current = 21 * 400000;
    ASSERT_EQ(rig.Seeking()->SetPositions(&current, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    const auto video = rig.video->pin->Samples();
    // 40 - 21 = 19 pictures. The ones received before the seek are not in the list, so the
    // renderer's samples start afresh with the new segment.
    ASSERT_EQ(video.size(), 19u);
    EXPECT_TRUE(video[0].discontinuity);
    EXPECT_FALSE(video[1].discontinuity);
    EXPECT_EQ(video[0].start, 0); // the new segment counts from the position
    // Sample 0 must show the decoded frame 21 and sample 18 the last one, frame 39. Times alone
    // would not prove that, as they start at 0 again.
    for (std::size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i].head, HeadOf(oracle.frames[21 + i], 64)) << i;
    const auto audio = rig.audio->pin->Samples();
    ASSERT_FALSE(audio.empty());
    // The null check comes before the check for the end: even with both streams played out, a null
    // count pointer gives E_POINTER and not the end code.
    EXPECT_EQ(rig.splitter->Reader()->ReadSample(nullptr, nullptr, nullptr), E_POINTER);
    std::uint32_t filled = 0;
    EXPECT_EQ(rig.splitter->Reader()->ReadSample(nullptr, nullptr, &filled), NS_E_NO_MORE_SAMPLES);
}

} // namespace

namespace {

TEST(TheoraReader, SeeksSetTheAudioPositionAndTheEnd) {
    ogg_fixture::Options o = TheoraOptions(true, 32, 16);
    o.frames = 30;
    o.rate = 22050;
    o.channels = 1;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    source_filter_test::TestAsyncReader source(fixture.bytes);
    CTheoraReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    // Frame 7 is 280 ms: 6174 sample frames, down to a multiple of the
    // block alignment of 2.
    EXPECT_EQ(reader.SeekToFrame(7, nullptr), S_OK);
    EXPECT_EQ(reader.AudioPosition(), 6174u);
    EXPECT_EQ(reader.Movie()->CurrentFrame(), 7u);
    // Five units into frame 13 still means frame 13. The sound starts with the frame and not at
    // the time asked for: 0.52 s * 22050 = 11466 sample frames.
    EXPECT_EQ(reader.SeekToTime(13 * 400000 + 5, nullptr), S_OK);
    EXPECT_EQ(reader.Movie()->CurrentFrame(), 13u);
    EXPECT_EQ(reader.AudioPosition(), 11466u);
    // A frame past the end is clamped to 30, the frame count. That is one past the last picture,
    // so the next read reports the end at once.
    EXPECT_EQ(reader.SeekToFrame(1000, nullptr), S_OK);
    EXPECT_EQ(reader.Movie()->CurrentFrame(), 30u);
    std::uint32_t filled = 0;
    EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), NS_E_NO_MORE_SAMPLES);
    reader.Close();
    EXPECT_EQ(reader.SeekToFrame(3, nullptr), E_FAIL);
}

} // namespace

namespace {

// One flipped byte in a Theora data page: the page fails its check and its
// pictures never come, so the frame count the index promised is never
// reached. The reader ends at the end of the data all the same, after the
// sound that is there.
TEST(TheoraReader, AMovieWithALostPageEndsAtTheEndOfItsData) {
    ogg_fixture::Options o = TheoraOptions(true, 64, 48);
    o.frames = 40;
    // Noise compresses badly, which spreads the pictures over many pages. The test needs pages
    // before and after the one it damages.
    o.noise = true;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    // Collects the Theora pages after sequence number 2. Headers and the first picture page are
    // left out, so the movie still opens and starts as usual.
    std::vector<ogg_test::WalkedPage> video;
    for (const ogg_test::WalkedPage& p : ogg_test::WalkPages(fixture.bytes))
        if (p.serial == fixture.theoraSerial && p.sequence > 2)
            video.push_back(p);
    ASSERT_GT(video.size(), 4u);
    std::vector<std::uint8_t> damaged = fixture.bytes;
    const ogg_test::WalkedPage& page = video[video.size() / 2];
    // Flips one bit in the last byte of the page, which is picture data, and leaves the check sum
    // as it was. libogg then drops the whole page. The offsets from the undamaged file still hold,
    // as no byte is added or removed.
    damaged[page.offset + page.size - 1] ^= 0x40;
    source_filter_test::TestAsyncReader source(damaged);
    CTheoraReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t videoBytes = 0, audioBytes = 0;
    ASSERT_EQ(reader.GetVideoFormat(&type, &videoBytes), S_OK);
    ASSERT_EQ(reader.GetAudioFormat(&type, &audioBytes), S_OK);
    // The buffers have the sizes the reader asked for. The samples wrap this memory without an
    // allocator, so the vectors must outlive them.
    std::vector<std::uint8_t> videoMemory(videoBytes), audioMemory(audioBytes);
    platform::media::CMediaSample videoSample(nullptr, videoMemory.data(), static_cast<std::int32_t>(videoBytes));
    platform::media::CMediaSample audioSample(nullptr, audioMemory.data(), static_cast<std::int32_t>(audioBytes));
    int pictures = 0;
    std::uint64_t sound = 0;
    HRESULT hr = S_OK;
    // A reader still waiting for the lost pictures would loop here forever. The limit of 20
    // seconds turns that into a failed check below.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (hr == S_OK && std::chrono::steady_clock::now() < until) {
        std::uint32_t filled = 0;
        hr = reader.ReadSample(&videoSample, &audioSample, &filled);
        // One read may fill either sample, both or neither, so the flags decide what is counted,
        // not the return code.
        if ((filled & kMediaReaderVideoFilled) != 0)
            ++pictures;
        if ((filled & kMediaReaderAudioFilled) != 0)
            sound += static_cast<std::uint64_t>(audioSample.GetActualDataLength());
    }
    EXPECT_EQ(hr, NS_E_NO_MORE_SAMPLES) << "still playing after " << pictures << " pictures";
    // Fewer than 40 because the lost page held pictures, more than 20 because playing must go on
    // after the gap in the middle.
    EXPECT_LT(pictures, 40);
    EXPECT_GT(pictures, 20);
    // A lost page of pictures takes no sound away.
    int channels = 0;
    // The expected sound is decoded from the undamaged file. The oracle gives one float per
    // channel and sample, and the reader 2 bytes for each, hence the factor 2.
    EXPECT_EQ(sound, ogg_oracle::DecodeAudio(fixture.bytes, fixture.vorbisSerial, &channels).size() * 2);
}


// The file with its first picture packet marked as a header, the page's
// check sum made right again: the page arrives whole, and the decoder
// refuses that one packet while nothing is queued yet.
std::vector<std::uint8_t> WithTheFirstPicturePacketRefused(const ogg_fixture::Movie& fixture) {
    std::vector<std::uint8_t> bytes = fixture.bytes;
    for (const ogg_test::WalkedPage& p : ogg_test::WalkPages(fixture.bytes)) {
        // Sequence numbers 0 and 1 of the Theora stream are its header pages, so the first page
        // that gets past this test is the first with pictures.
        if (p.serial != fixture.theoraSerial || p.sequence < 2)
            continue;
        ogg_page page{};
        page.header = bytes.data() + p.offset;
        page.header_len = 27 + page.header[26];
        page.body = page.header + page.header_len;
        page.body_len = static_cast<long>(p.size) - page.header_len;
        // Bit 0 of header byte 5 says that the page begins with the rest of an earlier packet. If
        // it were set, the first body byte would not be the start of a picture packet, and the
        // change below would hit picture data instead.
        EXPECT_EQ(page.header[5] & 0x01, 0) << "the first picture page continues a packet";
        // In a Theora packet the top bit of the first byte is set for headers and clear for
        // pictures.
        page.body[0] |= 0x80;
        ogg_page_checksum_set(&page);
        return bytes;
    }
    // Reached only when no page matched. The test is marked as failed, and the unchanged bytes go
    // back so that the caller can finish.
    ADD_FAILURE() << "no picture page";
    return bytes;
}

// A picture packet the decoder refuses, with the file read to its end: the
// packets after it still decode (from a grey picture), and the reader ends
// one picture short.
TEST(TheoraReader, AMovieWithARefusedPicturePacketEndsOnePictureShort) {
    ogg_fixture::Options o = TheoraOptions(false, 64, 48);
    o.frames = 12;
    const ogg_fixture::Movie fixture = ogg_fixture::Write(o);
    const std::vector<std::uint8_t> damaged = WithTheFirstPicturePacketRefused(fixture);
    source_filter_test::TestAsyncReader source(damaged);
    CTheoraReader reader;
    ASSERT_EQ(reader.Open(&source), S_OK);
    // The count still says 12 after the change, so the reader can't use it to tell that the last
    // picture has come.
    ASSERT_EQ(reader.FrameCount(), 12);
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t videoBytes = 0;
    ASSERT_EQ(reader.GetVideoFormat(&type, &videoBytes), S_OK);
    std::vector<std::uint8_t> videoMemory(videoBytes);
    platform::media::CMediaSample videoSample(nullptr, videoMemory.data(), static_cast<std::int32_t>(videoBytes));
    // An idle read waits 10 ms for the decoder: 500 reads are seconds of
    // waiting, far more than twelve small pictures need.
    int pictures = 0;
    int reads = 0;
    HRESULT hr = S_OK;
    while (hr == S_OK && reads < 500) {
        std::uint32_t filled = 0;
        // The movie has no sound, so null goes in place of the audio sample.
        hr = reader.ReadSample(&videoSample, nullptr, &filled);
        ++reads;
        if ((filled & kMediaReaderVideoFilled) != 0)
            ++pictures;
    }
    EXPECT_EQ(hr, NS_E_NO_MORE_SAMPLES) << "still playing after " << pictures << " pictures";
    EXPECT_EQ(pictures, 11);
}

} // namespace

namespace {

// An Ogg movie by ffmpeg: 64 x 48 pictures at 25 fps and stereo noise at
// 44.1 kHz of the same length, with pages of `pageMicroseconds`.
std::vector<std::uint8_t> FfmpegOgg(const std::string& name, int frames, int pageMicroseconds) {
    const std::filesystem::path folder = testcommon::ProcessTempDir("theora_splitter_");
    {
        // Both streams are closed at the end of this block, which writes out their buffers. ffmpeg
        // would otherwise read files that are cut short.
        std::ofstream video(folder / (name + ".rgb"), std::ios::binary);
        // Grey steps of 300 bytes that get brighter by 5 with each picture, so neighbouring
        // pictures differ. One picture is 64 * 48 * 3 = 9216 bytes.
        for (int n = 0; n < frames; ++n)
            for (int p = 0; p < 64 * 48 * 3; ++p)
                video.put(static_cast<char>((n * 5 + p / 300) & 0xFF));
        std::ofstream sound(folder / (name + ".raw"), std::ios::binary);
        // The fixed seed gives the same noise on each run. For 75 pictures the loop writes 44100 *
        // 75 / 25 * 2 = 264600 values, three seconds of stereo.
        std::uint32_t seed = 1;
        for (int i = 0; i < 44100 * frames / 25 * 2; ++i) {
            seed = seed * 1103515245u + 12345u;
            // Values run from -8000 to 8000, far below the 16-bit limits, which leaves room for
            // the error of the lossy codec without clipping.
            const auto v = static_cast<std::int16_t>(((seed >> 16) % 16001) - 8000);
            sound.put(static_cast<char>(v & 0xFF));
            sound.put(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    const std::filesystem::path out = folder / (name + ".ogv");
    // Needs an ffmpeg on the path with libtheora and libvorbis. Key frames are at most 10 pictures
    // apart, so most seek targets lie between two of them, and the page length is handed on in
    // microseconds.
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s 64x48 -r 25 -i '" +
        (folder / (name + ".rgb")).string() + "' -f s16le -ar 44100 -ac 2 -i '" + (folder / (name + ".raw")).string() +
        "' -threads 1 -c:v libtheora -q:v 6 -g 10 -c:a libvorbis -q:a 4 -page_duration " +
        std::to_string(pageMicroseconds) + " '" + out.string() + "'";
    // ASSERT_EQ can't be used in a function that returns a value. After a failed command the read
    // below goes on, and a missing output file gives an empty vector.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The Vorbis stream's serial: the one whose first packet says "vorbis".
std::uint32_t VorbisSerialOf(const std::vector<std::uint8_t>& bytes) {
    static const char kVorbisId[] = "\x01vorbis";
    for (const ogg_test::WalkedPage& p : ogg_test::WalkPages(bytes)) {
        // A stream names its codec in its first page, sequence number 0, so later pages are passed
        // over and sound data can't match by chance.
        if (p.sequence != 0)
            continue;
        const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(p.offset);
        const auto end = begin + static_cast<std::ptrdiff_t>(p.size);
        // Searches the page because the packet sits behind a header of varying length. The 7
        // leaves out the string's closing zero, which is not in the file. A file without Vorbis
        // gives 0.
        if (std::search(begin, end, kVorbisId, kVorbisId + 7) != end)
            return p.serial;
    }
    return 0;
}

// The sound of a movie after a seek is the sound from the seek point on, to
// the sample, for long pages and short ones and at seek points in and
// between them; its first buffer starts at the audio position.
TEST(TheoraReader, AfterASeekTheSoundIsTheSourceFromTheSeekPointToItsEnd) {
    // Pages of one second and of a tenth of a second: in the first a seek point lies deep inside a
    // page, in the second close to a page border.
    for (const int page : {1000000, 100000}) {
        SCOPED_TRACE(page);
        const std::vector<std::uint8_t> bytes = FfmpegOgg("seek" + std::to_string(page), 75, page);
        int channels = 0;
        const std::vector<float> oracle = ogg_oracle::DecodeAudio(bytes, VorbisSerialOf(bytes), &channels);
        ASSERT_EQ(channels, 2);
        ASSERT_GT(oracle.size(), 44100u * 2 * 2);
        // At 25 pictures a second these are 0.52, 0.84, 1.6 and 2.48 seconds of a movie of three.
        // A new source and reader for each keep one seek from helping the next.
        for (const std::uint32_t frame : {13u, 21u, 40u, 62u}) {
            SCOPED_TRACE(frame);
            source_filter_test::TestAsyncReader source(bytes);
            CTheoraReader reader;
            ASSERT_EQ(reader.Open(&source), S_OK);
            ASSERT_EQ(reader.SeekToFrame(frame, nullptr), S_OK);
            // The position after the seek, in sample frames, is where the expected sound begins.
            // It is taken before the first read.
            const std::uint64_t position = reader.AudioPosition();
            AM_MEDIA_TYPE* type = nullptr;
            std::uint32_t videoBytes = 0, audioBytes = 0;
            ASSERT_EQ(reader.GetVideoFormat(&type, &videoBytes), S_OK);
            ASSERT_EQ(reader.GetAudioFormat(&type, &audioBytes), S_OK);
            std::vector<std::uint8_t> videoMemory(videoBytes), audioMemory(audioBytes);
            platform::media::CMediaSample video(nullptr, videoMemory.data(), static_cast<std::int32_t>(videoBytes));
            platform::media::CMediaSample audio(nullptr, audioMemory.data(), static_cast<std::int32_t>(audioBytes));
            std::vector<std::int16_t> sound;
            REFERENCE_TIME first = -1;
            HRESULT hr = S_OK;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (hr == S_OK && std::chrono::steady_clock::now() < until) {
                std::uint32_t filled = 0;
                hr = reader.ReadSample(&video, &audio, &filled);
                // A read that brought only a picture, or nothing, has no sound to add. The loop
                // still tests its result, so the end is not missed.
                if ((filled & kMediaReaderAudioFilled) == 0)
                    continue;
                if (first < 0) {
                    REFERENCE_TIME end = 0;
                    audio.GetTime(&first, &end);
                }
                // The same memory is filled again by the next read, so the samples are copied out
                // now. The length is in bytes, two for each 16-bit value.
                const auto* samples = reinterpret_cast<const std::int16_t*>(audioMemory.data());
                sound.insert(sound.end(), samples, samples + audio.GetActualDataLength() / 2);
            }
            ASSERT_EQ(hr, NS_E_NO_MORE_SAMPLES);
            // The time is the position rounded up to whole milliseconds, then turned into units of
            // 100 ns. Position 22932 gives (22932000 + 44099) / 44100 = 520 ms, or 5200000.
            EXPECT_EQ(first, static_cast<REFERENCE_TIME>((position * 1000 + 44099) / 44100 * 10000));
            // The oracle holds left and right in turn, so a position in sample frames is doubled
            // to get its index.
            const std::size_t from = static_cast<std::size_t>(position) * 2;
            ASSERT_LE(from, oracle.size());
            EXPECT_EQ(sound.size(), oracle.size() - from);
            // The oracle's floats are scaled to 16 bits, and a difference of up to 2 steps passes
            // as rounding. The smaller of the two lengths bounds the loop, so a wrong length fails
            // above without a read past the end.
            std::size_t differ = 0;
            for (std::size_t i = 0; i < std::min(sound.size(), oracle.size() - from); ++i)
                differ += std::abs(sound[i] - oracle[from + i] * 32767.0f) > 2.0f ? 1 : 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

// The demultiplexer does without an audio buffer that is not free: here
// the audio renderer holds every one of them until the last picture has
// reached the video renderer. The sound after it still plays to its end.
TEST(TheoraSplitter, SoundHeldUpUntilTheLastPictureStillPlaysToItsEnd) {
    const std::vector<std::uint8_t> bytes = FfmpegOgg("held", 50, 100000);
    int channels = 0;
    const std::size_t sound = ogg_oracle::DecodeAudio(bytes, VorbisSerialOf(bytes), &channels).size() / 2;
    ASSERT_GT(sound, 44100u);
    TheoraRig rig(bytes);
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    ASSERT_EQ(rig.ConnectOutputs(), S_OK);
    ASSERT_NE(rig.splitter->AudioPin(), nullptr);
    // The gate closes before the rig runs, so no audio buffer comes back while the pictures play.
    rig.audio->pin->CloseGate();
    ASSERT_EQ(rig.Run(), S_OK);
    // All 50 pictures must arrive with the sound stuck. A splitter that waited for a free audio
    // buffer would stop delivering pictures, and this wait would fail.
    ASSERT_TRUE(rig.video->pin->WaitForSamples(50));
    rig.audio->pin->OpenGate();
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    // Counts sample frames, 4 bytes each in 16-bit stereo, to match the oracle's size halved
    // above. Sound dropped while the gate was closed would make the sum too small.
    std::size_t heard = 0;
    for (const splitter_test::ReceivedSample& s : rig.audio->pin->Samples())
        heard += static_cast<std::size_t>(s.length) / 4;
    EXPECT_EQ(heard, sound);
    EXPECT_EQ(rig.video->pin->Samples().size(), 50u);
}

} // namespace
