// The splitter base over a scripted reader: pins and types, connection and
// disconnection, buffer sizes for wider rows, the states, a reader failure
// and Stop while samples are in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "splitter_test_rig.h"

namespace {

using namespace splitter_test;

// One row per mix of streams. The count includes the input pin, and pin1 and pin2 are the names
// expected at indexes 1 and 2, with null for no pin there.
struct PinLayoutCase {
    const char* name;
    bool video;
    bool audio;
    int count;
    const char16_t* pin1;
    const char16_t* pin2;
};

TEST(MediaSplitter, PinsFollowTheReadersStreams) {
    // In the audio-only row the count is 2, yet indexes 1 and 2 both lead to a pin named Audio.
    // Index 2 thus stands for audio whether or not there is video, and code that walks the pins
    // has to stop at the count and not at the first null.
    const PinLayoutCase cases[] = {
        {"both", true, true, 3, u"Video", u"Audio"},
        {"video only", true, false, 2, u"Video", nullptr},
        {"audio only", false, true, 2, u"Audio", u"Audio"},
        {"none", false, false, 1, nullptr, nullptr},
    };
    for (const PinLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderConfig config;
        config.video = c.video;
        config.audio = c.audio;
        SplitterRig rig(config);
        // The output pins come from the reader, so before the input is connected there is only the
        // input pin.
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        ASSERT_EQ(rig.ConnectInput(), S_OK);
        EXPECT_EQ(rig.splitter->GetPinCount(), c.count);
        EXPECT_EQ(rig.splitter->GetPin(0), rig.splitter->InputPin());
        EXPECT_EQ(rig.splitter->GetPin(0)->PinName(), u"Input");
        CBasePin* pin1 = rig.splitter->GetPin(1);
        CBasePin* pin2 = rig.splitter->GetPin(2);
        if (c.pin1 == nullptr) {
            EXPECT_EQ(pin1, nullptr);
        } else {
            ASSERT_NE(pin1, nullptr);
            EXPECT_EQ(pin1->PinName(), c.pin1);
        }
        if (c.pin2 == nullptr) {
            EXPECT_EQ(pin2, nullptr);
        } else {
            ASSERT_NE(pin2, nullptr);
            EXPECT_EQ(pin2->PinName(), c.pin2);
        }
        EXPECT_EQ(rig.splitter->GetPin(3), nullptr);
        EXPECT_EQ(rig.splitter->GetPin(-1), nullptr);
        // Holds for the row without streams too: a reader that has neither video nor audio still
        // connects and gets its demuxer.
        EXPECT_NE(rig.splitter->Demuxer(), nullptr);
        // The streams there are connect, and Stop before any Pause is S_FALSE.
        EXPECT_EQ(rig.ConnectOutputs(), S_OK);
        EXPECT_EQ(rig.splitter->Stop(), S_FALSE);
    }
}

// With no reader there is no demuxer to ask, so Stop answers S_OK both before and after a Pause.
// Once an input is connected, a Stop without a Pause gives S_FALSE instead, as the pin layout test
// checks.
TEST(MediaSplitter, StopWithoutAConnectionIsTheBaseAnswer) {
    SplitterRig rig(ReaderConfig{});
    EXPECT_EQ(rig.splitter->Stop(), S_OK);
    EXPECT_EQ(rig.splitter->Pause(), S_OK);
    EXPECT_EQ(rig.splitter->Stop(), S_OK);
}

TEST(MediaSplitter, InputTypesTakeTheSubtypeOrAny) {
    SplitterRig rig(ReaderConfig{});
    CSplitterInputPin* input = rig.splitter->InputPin();
    CMediaType offered;
    // A negative index is an error, while an index past the end gives VFW_S_NO_MORE_ITEMS. That is
    // a success code, so a caller that tests only with SUCCEEDED would take the untouched type for
    // a real one.
    EXPECT_EQ(input->GetMediaType(-1, &offered), E_INVALIDARG);
    EXPECT_EQ(input->GetMediaType(1, &offered), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(input->GetMediaType(0, &offered), S_OK);
    EXPECT_EQ(offered.majortype, MEDIATYPE_Stream);
    EXPECT_EQ(offered.subtype, kTestSubtype);
    EXPECT_EQ(offered.GetSampleSize(), 1u);

    struct TypeCase {
        GUID major;
        GUID subtype;
        HRESULT expected;
    };
    // GUID_NULL as the subtype means the source does not say what it carries, and it is let
    // through. A subtype that names something else is refused, and the right subtype does not help
    // when the major type is not a stream.
    const TypeCase cases[] = {
        {MEDIATYPE_Stream, kTestSubtype, S_OK},
        {MEDIATYPE_Stream, GUID_NULL, S_OK},
        {MEDIATYPE_Stream, kForeignSubtype, VFW_E_TYPE_NOT_ACCEPTED},
        {MEDIATYPE_Stream, MEDIASUBTYPE_Asf, VFW_E_TYPE_NOT_ACCEPTED},
        {MEDIATYPE_Video, kTestSubtype, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const TypeCase& c : cases) {
        CMediaType type(c.major);
        type.SetSubtype(c.subtype);
        EXPECT_EQ(input->CheckMediaType(&type), c.expected);
    }
    EXPECT_EQ(input->CheckMediaType(nullptr), E_POINTER);
}

TEST(MediaSplitter, ASourceOfAForeignSubtypeIsRefused) {
    SplitterRig rig(ReaderConfig{}, false, kForeignSubtype);
    CMediaType foreign(MEDIATYPE_Stream);
    foreign.SetSubtype(kForeignSubtype);
    // The type check has to refuse before the connection gets as far as the reader. The log
    // therefore shows 0 opens, and the pin count stays at 1.
    EXPECT_EQ(rig.source->pin->Connect(rig.splitter->InputPin(), &foreign), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(rig.splitter->InputPin()->IsConnected());
    EXPECT_EQ(rig.splitter->GetPinCount(), 1);
    EXPECT_EQ(rig.splitter->Log().opens, 0);
}

TEST(MediaSplitter, AReaderThatFailsLeavesNothingBehind) {
    struct FailCase {
        const char* name;
        HRESULT open;
        HRESULT videoFormat;
    };
    // The high bit makes this a failure code, and its unusual value lets the test tell that the
    // reader's own result is passed through unchanged and not replaced by a general error.
    const HRESULT kBroken = static_cast<HRESULT>(0x8004DE01u);
    const FailCase cases[] = {
        {"open", kBroken, S_OK},
        {"video format", S_OK, kBroken},
        {"video format S_FALSE", S_OK, S_FALSE},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        ReaderConfig config;
        config.openResult = c.open;
        config.videoFormatResult = c.videoFormat;
        SplitterRig rig(config);
        const HRESULT hr = rig.ConnectInput();
        EXPECT_TRUE(FAILED(hr));
        if (FAILED(c.open) || FAILED(c.videoFormat)) {
            EXPECT_EQ(hr, kBroken);
        }
        // A failure late in the connection has to undo everything done before it: both pins are
        // unconnected, the source reference is gone, and no reader, demuxer or output pin is left.
        EXPECT_FALSE(rig.splitter->InputPin()->IsConnected());
        EXPECT_FALSE(rig.source->pin->IsConnected());
        EXPECT_EQ(rig.splitter->InputPin()->Source(), nullptr);
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        EXPECT_EQ(rig.splitter->Demuxer(), nullptr);
        EXPECT_EQ(rig.splitter->Reader(), nullptr);
    }
}

// A byte stream that only counts its references.
class CountedStream final : public IStream {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IStream) {
            AddRef();
            *object = static_cast<IStream*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes: the object is a member of the pin that owns it. The count starts at 0, so a
    // balanced user brings it back to exactly 0, and that is what the tests look at.
    ULONG Release() override { return --refs; }
    HRESULT Read(void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, std::uint32_t, std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    int refs = 0;
};

// An input pin that wants a stream, over a reader when the source has one.
class StreamInputPin final : public CSplitterInputPin {
public:
    StreamInputPin(TestSplitter* splitter, CCritSec* lock)
        : CSplitterInputPin(nullptr, splitter, lock, nullptr, kTestSubtype) {}
    // Records which reader it was given, then hands out the adapter with one reference added by
    // QueryInterface. ReleaseSource must drop that reference. Setting wrapResult to another code
    // makes the step fail before a stream is stored.
    HRESULT WrapReader(IAsyncReader* reader, IStream** stream) override {
        wrapped = reader;
        if (wrapResult != S_OK)
            return wrapResult;
        return adapter.QueryInterface(IID_IStream, reinterpret_cast<void**>(stream));
    }
    CountedStream adapter;
    HRESULT wrapResult = S_OK;
    IAsyncReader* wrapped = nullptr;
};

// A source pin without a reader that serves its own stream.
class StreamSourcePin final : public CBasePin {
public:
    StreamSourcePin(CBaseFilter* filter, CCritSec* lock)
        : CBasePin(nullptr, filter, lock, nullptr, u"Out", PINDIR_OUTPUT) {}
    // Answers for the stream before the base class is asked, since the base knows nothing of it.
    // Any other interface goes to the base, and a request for a reader ends there in
    // E_NOINTERFACE.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IStream)
            return stream.QueryInterface(iid, object);
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }
    CountedStream stream;
};

TEST(MediaSplitter, AcquireSourceTakesAReaderAndAStream) {
    SplitterRig rig(ReaderConfig{});
    CCritSec lock;
    StreamInputPin input(rig.splitter, &lock);
    // The baseline for the source's references. Each acquire below, whether it works or fails, has
    // to end at this number again after its release, or the source would leak.
    const ULONG sourceRefs = rig.source->RefCount();

    // Reader only.
    ASSERT_EQ(input.AcquireSource(rig.source->pin.get(), false), S_OK);
    // The second argument asks for a stream. With false the reader is enough, so WrapReader is not
    // called and wrapped stays null.
    EXPECT_EQ(input.Source(), static_cast<IAsyncReader*>(rig.source->pin.get()));
    EXPECT_EQ(input.Stream(), nullptr);
    EXPECT_EQ(input.wrapped, nullptr);
    input.ReleaseSource();
    EXPECT_EQ(rig.source->RefCount(), sourceRefs);

    // A stream over the reader.
    ASSERT_EQ(input.AcquireSource(rig.source->pin.get(), true), S_OK);
    EXPECT_EQ(input.wrapped, static_cast<IAsyncReader*>(rig.source->pin.get()));
    EXPECT_EQ(input.Stream(), static_cast<IStream*>(&input.adapter));
    EXPECT_NE(input.Source(), nullptr);
    EXPECT_EQ(input.adapter.refs, 1);
    input.ReleaseSource();
    EXPECT_EQ(input.adapter.refs, 0);
    EXPECT_EQ(rig.source->RefCount(), sourceRefs);

    // No adapter: nothing is kept.
    input.wrapResult = E_OUTOFMEMORY;
    // The reader is already in hand when wrapping fails, so the error path must let go of it
    // without a ReleaseSource call. The equal reference count proves that it did.
    EXPECT_EQ(input.AcquireSource(rig.source->pin.get(), true), E_OUTOFMEMORY);
    EXPECT_EQ(input.Source(), nullptr);
    EXPECT_EQ(input.Stream(), nullptr);
    EXPECT_EQ(rig.source->RefCount(), sourceRefs);

    // A pin without a reader gives its own stream; without it, no reader at all.
    StreamSourcePin streamPin(rig.source, &lock);
    ASSERT_EQ(input.AcquireSource(&streamPin, true), S_OK);
    EXPECT_EQ(input.Source(), nullptr);
    EXPECT_EQ(input.Stream(), static_cast<IStream*>(&streamPin.stream));
    input.ReleaseSource();
    EXPECT_EQ(streamPin.stream.refs, 0);
    EXPECT_EQ(input.AcquireSource(&streamPin, false), E_NOINTERFACE);
    EXPECT_EQ(input.AcquireSource(nullptr, false), E_POINTER);
}

TEST(MediaSplitter, AFailedReconnectDropsTheOldPins) {
    const HRESULT kBroken = static_cast<HRESULT>(0x8004DE03u);
    for (const bool openFails : {true, false}) {
        SCOPED_TRACE(openFails ? "open" : "video format");
        SplitterRig rig(ReaderConfig{});
        ASSERT_EQ(rig.Connect(), S_OK);
        const int version = rig.splitter->GetPinVersion();
        rig.DisconnectInput();
        // Disconnecting the input keeps the output pins, so the count is still 3 here. They go
        // when the next connection starts and fails, which is why the count drops to 1 only after
        // ConnectInput below.
        EXPECT_EQ(rig.splitter->GetPinCount(), 3);
        if (openFails)
            rig.splitter->Config().openResult = kBroken;
        else
            rig.splitter->Config().videoFormatResult = kBroken;
        EXPECT_EQ(rig.ConnectInput(), kBroken);
        EXPECT_EQ(rig.splitter->GetPinCount(), 1);
        // A growing version tells pin enumerators that their list is stale. Removing the pins
        // without raising it would leave them walking pins that are gone.
        EXPECT_GT(rig.splitter->GetPinVersion(), version);
        EXPECT_EQ(rig.splitter->Demuxer(), nullptr);
        EXPECT_EQ(rig.splitter->Reader(), nullptr);
        IMediaSeeking* seeking = nullptr;
        // Seeking works through the demuxer, so it has to disappear with it instead of handing out
        // an object for the earlier movie.
        EXPECT_EQ(rig.splitter->GetSeeking(reinterpret_cast<void**>(&seeking)), E_NOINTERFACE);
    }
}

TEST(MediaSplitter, OutputPinsOfferTheReadersTypeAndCheckFormats) {
    SplitterRig rig(ReaderConfig{});
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    CSplitterOutputPin* video = rig.splitter->VideoPin();
    CSplitterOutputPin* audio = rig.splitter->AudioPin();
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);

    CMediaType type;
    EXPECT_EQ(video->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(video->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    ASSERT_EQ(video->GetMediaType(0, &type), S_OK);
    // The negative height means rows run from the top down. The bottom-up case below differs in
    // nothing but this sign and must be refused.
    EXPECT_TRUE(type == MakeVideoType(64, -16));
    EXPECT_EQ(video->CheckMediaType(nullptr), E_POINTER);

    struct VideoCase {
        const char* name;
        CMediaType type;
        HRESULT expected;
    };
    CMediaType otherSubtype = MakeVideoType(64, -16);
    otherSubtype.SetSubtype(MEDIASUBTYPE_RGB24);
    // Only the format block is dropped here, while the major type and subtype still match. The
    // check must therefore look for the block before it reads a header from it.
    CMediaType noFormat = MakeVideoType(64, -16);
    noFormat.ResetFormatBuffer();
    const VideoCase videoCases[] = {
        {"same", MakeVideoType(64, -16), S_OK},
        {"wider", MakeVideoType(96, -16), VFW_E_TYPE_NOT_ACCEPTED},
        {"bottom-up", MakeVideoType(64, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"other subtype", otherSubtype, VFW_E_TYPE_NOT_ACCEPTED},
        {"audio", MakeAudioType(2, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {"no format block", noFormat, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const VideoCase& c : videoCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video->CheckMediaType(&c.type), c.expected);
    }

    // Each refused row changes one value of the accepted type: the channels, the rate, then the
    // bits per sample.
    const struct {
        CMediaType type;
        HRESULT expected;
    } audioCases[] = {
        {MakeAudioType(2, 44100, 16), S_OK},
        {MakeAudioType(1, 44100, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {MakeAudioType(2, 22050, 16), VFW_E_TYPE_NOT_ACCEPTED},
        {MakeAudioType(2, 44100, 8), VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const auto& c : audioCases)
        EXPECT_EQ(audio->CheckMediaType(&c.type), c.expected);

    // Without an own block anything of the right kind goes.
    VIDEOINFOHEADER any{};
    any.bmiHeader.biWidth = 3;
    EXPECT_EQ(rig.splitter->CheckVideoFormat(&any, nullptr, nullptr), S_OK);
    WAVEFORMATEX wave = MakePcmFormat(6, 8000, 8);
    EXPECT_EQ(rig.splitter->CheckAudioFormat(&wave, nullptr, nullptr), S_OK);
}

TEST(MediaSplitter, BuffersHoldTheReadersSamples) {
    SplitterRig rig(ReaderConfig{});
    ASSERT_EQ(rig.Connect(), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_NE(rig.splitter->VideoPin()->Allocator(), nullptr);
    ASSERT_EQ(rig.splitter->VideoPin()->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 8);
    // One whole frame: 64 pixels of 4 bytes in 16 rows, 4096 bytes.
    EXPECT_EQ(props.cbBuffer, 64 * 4 * 16);
    ASSERT_EQ(rig.splitter->AudioPin()->Allocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 8);
    EXPECT_EQ(props.cbBuffer, static_cast<std::int32_t>(kAudioBytes));
}

// A renderer that wants rows 32 pixels wider than the movie gets them, in
// buffers big enough for the wider frames.
TEST(MediaSplitter, WiderRowsAreAdoptedAndFitTheBuffers) {
    ReaderConfig config;
    config.audio = false;
    SplitterRig rig(config, true);
    // The renderer insists on 96 pixels a row where the movie has 64. The plain type check refuses
    // 96, as the output pin test shows, so the wider rows have to be agreed on while the pins
    // connect.
    rig.video->pin->requiredWidth = 96;
    rig.video->pin->offered = MakeVideoType(96, -16);
    const std::int32_t wideStride = 96 * 4;
    rig.video->pin->headRowBytes = wideStride;
    ASSERT_EQ(rig.Connect(), S_OK);
    // The reader itself must switch to 384-byte rows, because it is the one that writes the
    // frames. Buffers must follow: 384 x 16 is 6144 bytes, against 4096 for the movie's own width.
    EXPECT_EQ(rig.splitter->Reader()->RowStride(), static_cast<std::uint64_t>(wideStride));

    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(rig.splitter->VideoPin()->Allocator()->GetProperties(&props), S_OK);
    EXPECT_GE(props.cbBuffer, wideStride * 16);

    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForSamples(3));
    const std::vector<ReceivedSample> samples = rig.video->pin->Samples();
    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(samples[n].length, wideStride * 16);
        // Row r of frame n starts at r × the wide stride.
        ASSERT_EQ(samples[n].head.size(), 3u);
        for (std::size_t r = 0; r < 3; ++r)
            EXPECT_EQ(samples[n].head[r], static_cast<std::uint8_t>(n + r));
    }
    rig.Stop();
    EXPECT_EQ(rig.splitter->Log().tooSmall, 0);
    EXPECT_TRUE(rig.graph.Events().empty());
}

TEST(MediaSplitter, NarrowerRowsAreRefused) {
    ReaderConfig config;
    config.audio = false;
    SplitterRig rig(config, true);
    rig.video->pin->requiredWidth = 32;
    rig.video->pin->offered = MakeVideoType(32, -16);
    // Connects the input alone, because the video connection is expected to fail and is tried by
    // hand below.
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    CSplitterOutputPin* video = rig.splitter->VideoPin();
    const CMediaType narrow = MakeVideoType(32, -16);
    EXPECT_EQ(video->CheckMediaType(&narrow), VFW_E_TYPE_NOT_ACCEPTED);
    // QueryAccept answers a refusal with S_FALSE, not with the error code CheckMediaType gives for
    // the same type. Callers have to compare with S_OK.
    EXPECT_EQ(video->QueryAccept(&narrow), S_FALSE);
    EXPECT_EQ(video->Connect(rig.video->pin.get(), nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(video->IsConnected());

    // The other tests of that check: no proposed block, other height or depth.
    VIDEOINFOHEADER own{};
    ASSERT_TRUE(platform::media::VideoInfoOf(rig.splitter->Reader()->VideoType(), &own));
    EXPECT_EQ(rig.splitter->CheckVideoFormat(nullptr, &own, nullptr), E_FAIL);
    VIDEOINFOHEADER taller = own;
    // One row more than the movie's 16, still top-down. Starting from a copy of the reader's own
    // block keeps all other fields equal, so the height alone causes the refusal.
    taller.bmiHeader.biHeight = -17;
    EXPECT_EQ(rig.splitter->CheckVideoFormat(&taller, &own, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
    VIDEOINFOHEADER deeper = own;
    deeper.bmiHeader.biBitCount = 24;
    EXPECT_EQ(rig.splitter->CheckVideoFormat(&deeper, &own, nullptr), VFW_E_TYPE_NOT_ACCEPTED);
}

TEST(MediaSplitter, PausedSamplesFlowFromZeroToTheEnd) {
    ReaderConfig config;
    config.frames = 12;
    SplitterRig rig(config);
    ASSERT_EQ(rig.Connect(), S_OK);
    // Pause is enough to start the flow: all 12 samples and the end of the stream arrive before
    // Run is called.
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitForEndOfStream());
    ASSERT_TRUE(rig.audio->pin->WaitForEndOfStream());
    for (TestRenderer* renderer : {rig.video, rig.audio}) {
        const std::vector<ReceivedSample> samples = renderer->pin->Samples();
        ASSERT_EQ(samples.size(), 12u);
        for (std::size_t n = 0; n < samples.size(); ++n) {
            EXPECT_TRUE(samples[n].timed);
            // Each sample ends where the next one starts: sample 3 runs from 3 to 4 frame times.
            // Only sample 0 carries the discontinuity mark, since nothing is skipped after it.
            EXPECT_EQ(samples[n].start, static_cast<REFERENCE_TIME>(n) * kFrameTime);
            EXPECT_EQ(samples[n].end, static_cast<REFERENCE_TIME>(n + 1) * kFrameTime);
            EXPECT_EQ(samples[n].discontinuity, n == 0);
        }
        EXPECT_EQ(renderer->pin->Segments(), std::vector<REFERENCE_TIME>{0});
        // Exactly one segment is announced, from 0 to the end of the movie at 12 frame times. A
        // second entry would mean the stream was restarted along the way.
        EXPECT_EQ(renderer->pin->SegmentStops(), std::vector<REFERENCE_TIME>{12 * kFrameTime});
    }
    // Running after the end sends the end again; Stop ends the thread.
    ASSERT_EQ(rig.Run(), S_OK);
    EXPECT_TRUE(rig.video->pin->WaitForEndOfStream(2));
    EXPECT_EQ(rig.Stop(), S_OK);
    // The end of the stream alone does not release the thread. It is Stop that joins it, so
    // HasThread is checked only afterwards.
    EXPECT_FALSE(rig.splitter->Demuxer()->HasThread());
    EXPECT_TRUE(rig.graph.Events().empty());
}

TEST(MediaSplitter, AnUnconnectedPinDoesNotHoldBackTheOther) {
    SplitterRig rig(ReaderConfig{});
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    // Only audio gets a renderer. Both streams come from one reader, so a demuxer that waited for
    // somebody to take the video would starve audio, and the wait for five samples would run out.
    ASSERT_EQ(rig.splitter->AudioPin()->Connect(rig.audio->pin.get(), nullptr), S_OK);
    ASSERT_EQ(rig.Pause(), S_OK);
    EXPECT_TRUE(rig.audio->pin->WaitForSamples(5));
}

TEST(MediaSplitter, AReaderFailureEndsTheStreamWithErrorAbort) {
    const HRESULT kBroken = static_cast<HRESULT>(0x8004DE02u);
    ReaderConfig config;
    // Samples 0 to 4 come through before the failure, which gives the 5 samples expected below.
    config.failAt = 5;
    config.failCode = kBroken;
    SplitterRig rig(config);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_TRUE(rig.graph.WaitForEvents(1));
    std::vector<GraphEvent> events = rig.graph.Events();
    EXPECT_EQ(events[0].code, EC_ERRORABORT);
    EXPECT_EQ(events[0].param1, kBroken);
    // Both renderers still get an end of stream after the error event. Without it they would go on
    // waiting for data that never comes.
    EXPECT_TRUE(rig.video->pin->WaitForEndOfStream());
    EXPECT_TRUE(rig.audio->pin->WaitForEndOfStream());
    EXPECT_EQ(rig.video->pin->Samples().size(), 5u);

    // The thread ends just after its last delivery; then Stop lets it go,
    // and the next Pause starts anew.
    for (int i = 0; i < 5000 && rig.splitter->Demuxer()->State() != DemuxState_None; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // S_FALSE says the thread had already ended by itself. The wait above is needed for that
    // answer: a Stop that came while the thread was finishing could find it still running.
    EXPECT_EQ(rig.Stop(), S_FALSE);
    EXPECT_FALSE(rig.splitter->Demuxer()->HasThread());
    ASSERT_EQ(rig.Pause(), S_OK);
    // Events pile up over both runs, so the test waits for a total of 2 and looks at index 1. The
    // second Pause meets the same failure, which shows that the earlier one did not stop a new
    // thread from starting.
    ASSERT_TRUE(rig.graph.WaitForEvents(2));
    events = rig.graph.Events();
    EXPECT_EQ(events[1].code, EC_ERRORABORT);
    EXPECT_EQ(events[1].param1, kBroken);
}

// Breaking the input connection also frees the renderers' side, so the
// whole chain connects again.
TEST(MediaSplitter, DisconnectingTheInputFreesTheRenderers) {
    ReaderConfig config;
    config.frames = 6;
    SplitterRig rig(config);
    ASSERT_EQ(rig.Connect(), S_OK);
    ASSERT_TRUE(rig.video->pin->IsConnected());
    rig.DisconnectInput();
    EXPECT_FALSE(rig.video->pin->IsConnected());
    EXPECT_FALSE(rig.audio->pin->IsConnected());
    EXPECT_FALSE(rig.splitter->VideoPin()->IsConnected());
    // One disconnect per output pin, video and audio. The renderers cannot notice the broken input
    // themselves, so the splitter has to have both connections undone.
    EXPECT_EQ(rig.graph.disconnects.load(), 2);

    ASSERT_EQ(rig.Connect(), S_OK);
    // The second connection opens the reader anew. All 6 samples then arrive again, so nothing of
    // the first connection's position is carried over.
    EXPECT_EQ(rig.splitter->Log().opens, 2);
    ASSERT_EQ(rig.Pause(), S_OK);
    EXPECT_TRUE(rig.video->pin->WaitForEndOfStream());
    EXPECT_EQ(rig.video->pin->Samples().size(), 6u);
}

TEST(MediaSplitter, SeekingComesFromTheOutputPins) {
    SplitterRig rig(ReaderConfig{});
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    // The baseline before the seeking object is handed out. That object reaches into the filter,
    // so it must keep the filter alive for as long as a caller holds it, and give the reference
    // back on Release.
    const ULONG before = rig.splitter->RefCount();
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(rig.splitter->AudioPin()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    ASSERT_NE(seeking, nullptr);
    // The seeking object counts on the filter.
    EXPECT_EQ(rig.splitter->RefCount(), before + 1);
    void* other = nullptr;
    // The seeking object does not pass for the filter: asking it for the filter interface fails,
    // although it was reached through one of the filter's pins.
    EXPECT_EQ(seeking->QueryInterface(IID_IBaseFilter, &other), E_NOINTERFACE);
    seeking->Release();
    EXPECT_EQ(rig.splitter->RefCount(), before);

    IQualityControl* quality = nullptr;
    ASSERT_EQ(rig.splitter->VideoPin()->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&quality)), S_OK);
    EXPECT_EQ(quality->Notify(rig.splitter, Quality{}), S_OK);
    quality->Release();
}

TEST(MediaSplitter, InputFlushReachesTheSource) {
    SplitterRig rig(ReaderConfig{});
    CSplitterInputPin* input = rig.splitter->InputPin();
    // Without a connection there is nobody to pass the flush to, so the call fails. Once
    // connected, each call must arrive at the source pin exactly once.
    EXPECT_EQ(input->BeginFlush(), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(rig.ConnectInput(), S_OK);
    EXPECT_EQ(input->BeginFlush(), S_OK);
    EXPECT_EQ(input->EndFlush(), S_OK);
    EXPECT_EQ(rig.source->pin->beginFlushes.load(), 1);
    EXPECT_EQ(rig.source->pin->endFlushes.load(), 1);
}

// Stop while samples are on their way: the delivery that is running ends on
// a queue that still exists, in both delivery modes.
TEST(MediaSplitter, StopDuringDeliveriesEndsCleanly) {
    struct Case {
        const char* name;
        bool canBlock;
        int delayMicroseconds;
        int rounds;
    };
    // Slow renderers keep a delivery running as Stop comes; fast ones make
    // Stop land anywhere in the delivery path.
    const Case cases[] = {
        {"direct, slow", false, 300, 12},
        {"direct, fast", false, 0, 60},
        {"queued, fast", true, 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SplitterRig rig(ReaderConfig{});
        for (TestRenderer* renderer : {rig.video, rig.audio}) {
            renderer->pin->canBlock = c.canBlock;
            renderer->pin->delay = std::chrono::microseconds(c.delayMicroseconds);
        }
        ASSERT_EQ(rig.Connect(), S_OK);
        IMediaSeeking* seeking = rig.Seeking();
        ASSERT_NE(seeking, nullptr);
        for (int round = 0; round < c.rounds; ++round) {
            // Alternates between 0 and one second, so every round begins with a real change of
            // position: round 0 starts at 0, round 1 at one second, round 2 at 0 again.
            std::int64_t start = (round % 2) * kSecond;
            ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
            // Samples add up over the rounds, so the target is two more than were there before
            // this round. A fixed number would be met at once from the second round on.
            const std::size_t seen = rig.video->pin->Samples().size();
            ASSERT_EQ(rig.Pause(), S_OK);
            ASSERT_EQ(rig.Run(), S_OK);
            ASSERT_TRUE(rig.video->pin->WaitForSamples(seen + 2));
            // Stops the splitter while the renderers still run. Were they stopped first, they
            // could turn late samples away themselves and hide a delivery that outlived Stop.
            EXPECT_EQ(rig.splitter->Stop(), S_OK);
            // Nothing is delivered once Stop has returned.
            const std::size_t afterStop = rig.video->pin->Total();
            EXPECT_FALSE(rig.video->pin->inReceive.load());
            // Looks for stragglers in every tenth round only, which keeps the test short: rounds 0
            // and 10 of 12, or six of 60.
            if (round % 10 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                EXPECT_EQ(rig.video->pin->Total(), afterStop);
            }
            rig.video->Stop();
            rig.audio->Stop();
        }
        EXPECT_TRUE(rig.graph.Events().empty());
    }
}

// Stop drops the pin's hold on its queue while a delivery is still inside
// the renderer; that delivery keeps the queue (and the queue's references
// on the renderer) until it returns.
TEST(MediaSplitter, StopLeavesTheQueueToTheDeliveryInFlight) {
    ReaderConfig config;
    config.audio = false;
    SplitterRig rig(config);
    rig.video->pin->canBlock = false; // delivered on the splitter's thread
    ASSERT_EQ(rig.Connect(), S_OK);
    // The gate must be closed before Pause, or the first sample could slip through and no delivery
    // would be caught inside the renderer.
    rig.video->pin->CloseGate();
    ASSERT_EQ(rig.Pause(), S_OK);
    ASSERT_TRUE(rig.video->pin->WaitAtGate());
    ASSERT_TRUE(rig.splitter->VideoPin()->HasQueue());
    // Taken while the queue exists and a delivery is blocked, so the queue's own references on the
    // renderer are part of this number.
    const ULONG held = rig.video->RefCount();

    // Any value but S_OK will do here, so a result that was never written cannot pass the check
    // after the join.
    HRESULT stopped = E_UNEXPECTED;
    // Stop needs its own thread: it cannot finish while the delivery is held at the gate, and the
    // gate is opened by this one. Calling it directly here would block for good.
    std::thread stopper([&] { stopped = rig.splitter->Stop(); });
    const auto deadline = std::chrono::steady_clock::now() + kRigPatience;
    while (rig.splitter->VideoPin()->HasQueue() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Expectations, not assertions, are used until the join. An assertion would leave the function
    // with the thread still joinable, and destroying such a std::thread ends the whole program.
    EXPECT_FALSE(rig.splitter->VideoPin()->HasQueue());
    // The pin has let go of the queue, yet the count has not moved: the running delivery still
    // holds the queue, and the queue holds the renderer. Freed any earlier, the queue would vanish
    // beneath the call that is using it.
    EXPECT_EQ(rig.video->RefCount(), held);

    rig.video->pin->OpenGate();
    // The join also makes it valid to read stopped, which the other thread writes without a lock.
    stopper.join();
    EXPECT_EQ(stopped, S_OK);
    // The queue went with the delivery, and its references with it.
    EXPECT_LT(rig.video->RefCount(), held);
    EXPECT_FALSE(rig.splitter->Demuxer()->HasThread());
}

} // namespace
