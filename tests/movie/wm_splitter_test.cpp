// CWmReader and CWindowsMediaSplitter over a fake Windows Media runtime
// served through a test loader table, and without any runtime: opening,
// the streams' types and attributes, moving samples, seeks and the pins.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "bytes_source.h"
#include "movie/filters/async_reader_stream.h"
#include "movie/splitters/windows_media_splitter.h"
#include "movie/splitters/wm_reader.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "source_filter_test_support.h"
#include "splitter_test_rig.h"

namespace {

using platform::media::CMediaSample;

// These GUIDs differ only in their first field. Each one marks a different spot in the fake's
// answers, so a value the reader reports can be traced back to the stream field or record field it
// was taken from.
inline constexpr GUID kWmFakeVideoSubtype = {
    0x5E57AB10, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
inline constexpr GUID kWmFakeAudioSubtype = {
    0x5E57AB11, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
inline constexpr GUID kWmFakeFormat = {0x5E57AB12, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};
inline constexpr GUID kWmFakeScript = {0x5E57AB13, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x77}};

// One stream as the fake describes it. WmFakeStreamConfig serves the kind and format from a copy,
// while WmFakeReader looks up attributes and the largest sample size in the runtime's list by
// stream number.
struct WmFakeStream {
    WORD number = 0;
    GUID kind{};
    GUID subtype{};
    std::vector<std::uint8_t> format;
    // A nonzero value also makes GetMediaType report fixed-size samples; 0 means the size varies.
    std::uint32_t sampleSize = 0;
    DWORD maxSampleBytes = 0;
    // When false, the attribute query fails with E_FAIL instead of answering 0, which is how a
    // test tells a missing duration from a zero one. hasFrames does the same for the frame count.
    bool hasDuration = true;
    QWORD duration = 0;
    bool hasFrames = false;
    QWORD frames = 0;
    // Added to the block's size as the record states it, beyond what it fills.
    std::uint32_t formatOverstated = 0;
};

// One block the fake hands out. The duration is a length, not an end time: a sample at 100 lasting
// 200000 ends at 200100.
struct WmFakeSample {
    WORD stream = 0;
    std::vector<std::uint8_t> data;
    QWORD time = 0;
    QWORD duration = 0;
    DWORD flags = 0;
};

// One recorded seek. With byFrame set, start and length count frames of the given stream;
// otherwise they are times in 100 ns units and stream is 0. A length of 0 means up to the end.
struct WmRangeCall {
    bool byFrame;
    WORD stream;
    QWORD start;
    std::int64_t length;
};

// What the fake runtime serves and what was asked of it.
struct WmFakeRuntime {
    bool exportsCreate = true;
    HRESULT createResult = S_OK;
    HRESULT openResult = S_OK;
    HRESULT selectResult = S_OK;
    bool fileDuration = false;
    QWORD fileDurationValue = 0;
    std::vector<WmFakeStream> streams;
    std::vector<WmFakeSample> samples;

    // Raised and lowered by WmFakeObject's constructor and destructor, so 0 means that every
    // reader, stream config and buffer handed out has had its last reference released.
    std::atomic<int> live{0}; // objects of the runtime still referenced
    int loads = 0;
    int frees = 0;
    int closes = 0;
    std::vector<WORD> selected;
    std::vector<WORD> compressed;
    std::vector<WmRangeCall> ranges;
    std::string streamHead; // the first bytes read through the IStream
    // Index of the sample GetNextSample serves next. The range calls are only recorded and do not
    // move it, so a seek does not rewind the fake.
    std::size_t next = 0;
};

// The loader table holds plain function pointers with no context argument, so the fake reaches its
// state through this global. It must be set whenever a fake object is created, used or destroyed.
WmFakeRuntime* g_wmFake = nullptr;
// Only its address matters: it serves as the module handle, and the lookup and free functions
// compare against it.
char g_wmFakeModule;

// Reference counting shared by the fake objects.
class WmFakeObject {
public:
    WmFakeObject() { ++g_wmFake->live; }
    virtual ~WmFakeObject() { --g_wmFake->live; }
    ULONG AddRefObject() { return ++m_refs; }
    // The count is copied before the delete because m_refs no longer exists afterwards. The
    // virtual destructor lets this base class destroy the whole derived object.
    ULONG ReleaseObject() {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    // Starts at 1, so a new object already carries the reference its receiver must release. The
    // methods that store a new object in an out parameter therefore do not call AddRef.
    ULONG m_refs = 1;
};

class WmFakeBuffer final : public INSSBuffer, public WmFakeObject {
public:
    explicit WmFakeBuffer(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_INSSBuffer) {
            AddRef();
            *object = static_cast<INSSBuffer*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }
    HRESULT GetLength(DWORD* length) override {
        *length = static_cast<DWORD>(m_data.size());
        return S_OK;
    }
    HRESULT SetLength(DWORD) override { return E_NOTIMPL; }
    // The capacity equals the filled length, so a fake buffer has no spare room behind its data.
    HRESULT GetMaxSize(DWORD* size) override { return GetLength(size); }
    // The pointer leads into m_data and stays valid only while the buffer is referenced. For an
    // empty sample it may be null, so a caller has to go by the length.
    HRESULT GetBuffer(BYTE** buffer) override {
        *buffer = m_data.data();
        return S_OK;
    }
    HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) override {
        *buffer = m_data.data();
        return GetLength(length);
    }

private:
    std::vector<std::uint8_t> m_data;
};

// Both interfaces derive from IUnknown, so a cast to IUnknown would be ambiguous. QueryInterface
// answers IID_IUnknown with the IWMStreamConfig part, which gives the object one stable identity
// pointer, as COM requires.
class WmFakeStreamConfig final : public IWMStreamConfig, public IWMMediaProps, public WmFakeObject {
public:
    explicit WmFakeStreamConfig(const WmFakeStream& stream) : m_stream(stream) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IWMStreamConfig) {
            AddRef();
            *object = static_cast<IWMStreamConfig*>(this);
            return S_OK;
        }
        if (iid == IID_IWMMediaProps) {
            AddRef();
            *object = static_cast<IWMMediaProps*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }
    HRESULT GetStreamType(GUID* type) override {
        *type = m_stream.kind;
        return S_OK;
    }
    HRESULT GetStreamNumber(WORD* number) override {
        *number = m_stream.number;
        return S_OK;
    }
    HRESULT GetType(GUID* type) override { return GetStreamType(type); }
    // Meant to be called twice. With a null type it only reports the bytes needed, which is the
    // record plus the format block, so sizeof(WM_MEDIA_TYPE) + 18 for the audio stream. The second
    // call fills memory of at least that size.
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* bytes) override {
        const auto needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + m_stream.format.size());
        if (type == nullptr) {
            *bytes = needed;
            return S_OK;
        }
        if (*bytes < needed)
            return E_INVALIDARG;
        // Fields the reader must not take over: the major type.
        type->majortype = kWmFakeScript;
        type->subtype = m_stream.subtype;
        type->bFixedSizeSamples = m_stream.sampleSize != 0;
        type->bTemporalCompression = m_stream.kind == MEDIATYPE_Video;
        type->lSampleSize = m_stream.sampleSize;
        type->formattype = kWmFakeFormat;
        type->pUnk = nullptr;
        // An overstated size is written here but left out of the bytes needed above. With 18
        // format bytes and 4096 added, the record claims 4114 while only 18 follow it, and the
        // reader has to notice that.
        type->cbFormat = static_cast<std::uint32_t>(m_stream.format.size()) + m_stream.formatOverstated;
        // The format block lies directly behind the record in the caller's own memory, so this
        // pointer is valid only as long as that memory is.
        type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
        // A stream without a format, such as the script stream in the tests, may have a null data
        // pointer, which must not be passed to memcpy even for zero bytes.
        if (!m_stream.format.empty())
            std::memcpy(type->pbFormat, m_stream.format.data(), m_stream.format.size());
        return S_OK;
    }
    HRESULT SetMediaType(WM_MEDIA_TYPE*) override { return E_NOTIMPL; }

private:
    WmFakeStream m_stream;
};

// One object plays the reader, the profile and the header info, with a single reference count for
// all three. It holds no state of its own: answers come from g_wmFake and calls are recorded
// there.
class WmFakeReader final : public IWMSyncReader, public IWMProfile, public IWMHeaderInfo, public WmFakeObject {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IWMSyncReader) {
            AddRef();
            *object = static_cast<IWMSyncReader*>(this);
            return S_OK;
        }
        if (iid == IID_IWMProfile) {
            AddRef();
            *object = static_cast<IWMProfile*>(this);
            return S_OK;
        }
        if (iid == IID_IWMHeaderInfo) {
            AddRef();
            *object = static_cast<IWMHeaderInfo*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return AddRefObject(); }
    ULONG Release() override { return ReleaseObject(); }

    HRESULT Close() override {
        ++g_wmFake->closes;
        return S_OK;
    }
    HRESULT SetRange(QWORD start, std::int64_t duration) override {
        g_wmFake->ranges.push_back({false, 0, start, duration});
        return S_OK;
    }
    HRESULT SetRangeByFrame(WORD stream, QWORD frame, std::int64_t frames) override {
        g_wmFake->ranges.push_back({true, stream, frame, frames});
        return S_OK;
    }
    // Samples come in list order whatever stream is asked for or selected, so a test can feed the
    // reader a stream it did not choose. Each successful call uses up one entry, even if the
    // reader then rejects the sample.
    HRESULT GetNextSample(WORD, INSSBuffer** sample, QWORD* time, QWORD* duration, DWORD* flags, DWORD* output,
                          WORD* stream) override {
        if (g_wmFake->next >= g_wmFake->samples.size())
            return NS_E_NO_MORE_SAMPLES;
        const WmFakeSample& s = g_wmFake->samples[g_wmFake->next++];
        *sample = new WmFakeBuffer(s.data);
        *time = s.time;
        *duration = s.duration;
        *flags = s.flags;
        *output = 0;
        *stream = s.stream;
        return S_OK;
    }
    // Accepts exactly one stream per call, and only to switch it on. The number is recorded before
    // the result is returned, so a selection that is set to fail is recorded too.
    HRESULT SetStreamsSelected(WORD count, WORD* numbers, WMT_STREAM_SELECTION* selections) override {
        if (count != 1 || selections[0] != WMT_ON)
            return E_INVALIDARG;
        g_wmFake->selected.push_back(numbers[0]);
        return g_wmFake->selectResult;
    }
    // Only requests for compressed samples are recorded, so the list shows which streams the
    // reader asked to receive undecoded.
    HRESULT SetReadStreamSamples(WORD stream, BOOL compressed) override {
        if (compressed)
            g_wmFake->compressed.push_back(stream);
        return S_OK;
    }
    HRESULT GetMaxStreamSampleSize(WORD stream, DWORD* bytes) override {
        const WmFakeStream* s = Find(stream);
        if (s == nullptr)
            return E_INVALIDARG;
        *bytes = s->maxSampleBytes;
        return S_OK;
    }
    // Reads four bytes to show that the IStream passed in really delivers the source's data. The
    // read takes place even when the open is set to fail, and streamHead stays empty unless Read
    // returns S_OK.
    HRESULT OpenStream(IStream* stream) override {
        char head[4] = {};
        std::uint32_t read = 0;
        if (stream->Read(head, sizeof head, &read) == S_OK)
            g_wmFake->streamHead.assign(head, read);
        return g_wmFake->openResult;
    }

    HRESULT GetStreamCount(DWORD* count) override {
        *count = static_cast<DWORD>(g_wmFake->streams.size());
        return S_OK;
    }
    // The index is a position in the list counted from 0, not a stream number: in the audio-only
    // reader test, index 0 yields stream 3.
    HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
        if (index >= g_wmFake->streams.size())
            return E_INVALIDARG;
        *config = new WmFakeStreamConfig(g_wmFake->streams[index]);
        return S_OK;
    }

    // Stream number 0 asks about the whole file, which knows only a duration; any other number is
    // looked up among the streams. An unknown stream, an unknown name or an attribute switched off
    // all give E_FAIL.
    HRESULT GetAttributeByName(WORD* stream, const char16_t* name, WMT_ATTR_DATATYPE* type, BYTE* value,
                               WORD* length) override {
        QWORD answer = 0;
        const std::u16string wanted(name);
        if (*stream == 0) {
            if (wanted != u"Duration" || !g_wmFake->fileDuration)
                return E_FAIL;
            answer = g_wmFake->fileDurationValue;
        } else {
            const WmFakeStream* s = Find(*stream);
            if (s == nullptr)
                return E_FAIL;
            if (wanted == u"Duration" && s->hasDuration)
                answer = s->duration;
            else if (wanted == u"NumberOfFrames" && s->hasFrames)
                answer = s->frames;
            else
                return E_FAIL;
        }
        // The length is the caller's room on entry and the size written on return. Both attributes
        // are 64-bit values, so less than 8 bytes of room is refused before anything is stored.
        if (*length < 8)
            return E_INVALIDARG;
        *type = WMT_TYPE_QWORD;
        // Stores the value lowest byte first, independent of how the host orders bytes: 725 is
        // 0x2D5 and becomes D5 02 followed by six zeros.
        for (int i = 0; i < 8; ++i)
            value[i] = static_cast<BYTE>(answer >> (8 * i));
        *length = 8;
        return S_OK;
    }

private:
    static const WmFakeStream* Find(WORD number) {
        for (const WmFakeStream& s : g_wmFake->streams)
            if (s.number == number)
                return &s;
        return nullptr;
    }
};

// Refuses a certificate or any rights other than playback, so a reader that passes different
// arguments cannot open. The new reader's initial reference goes to the caller.
HRESULT WmFakeCreate(IUnknown* certificate, DWORD rights, IWMSyncReader** reader) {
    if (certificate != nullptr || rights != WMT_RIGHT_PLAYBACK)
        return E_INVALIDARG;
    *reader = nullptr;
    if (FAILED(g_wmFake->createResult))
        return g_wmFake->createResult;
    *reader = new WmFakeReader;
    return S_OK;
}

// Counts only loads that succeed. The tests compare this count with the number of frees to show
// that the library is given back.
HMODULE WmFakeLoad(const char16_t* name) {
    if (std::u16string(name) != u"wmvcore.dll")
        return nullptr;
    ++g_wmFake->loads;
    return reinterpret_cast<HMODULE>(&g_wmFakeModule);
}

// With exportsCreate off, the library still loads but has no factory. That is a separate failure
// from a missing library, and opening then gives E_NOTIMPL rather than E_FAIL.
FARPROC WmFakeProc(HMODULE module, const char* name) {
    if (module != reinterpret_cast<HMODULE>(&g_wmFakeModule) || !g_wmFake->exportsCreate ||
        std::string(name) != "WMCreateSyncReader")
        return nullptr;
    return reinterpret_cast<FARPROC>(&WmFakeCreate);
}

int WmFakeFree(HMODULE module) {
    if (module != reinterpret_cast<HMODULE>(&g_wmFakeModule))
        return 0;
    ++g_wmFake->frees;
    return 1;
}

constexpr DllApiTable kWmFakeApi = {&WmFakeLoad, &WmFakeProc, &WmFakeFree};

// Installs the fake for one test.
class WmFakeScope {
public:
    // Declare the scope before the readers and rigs that use it. Locals are destroyed in reverse
    // order, and the fake objects still lower the live count through g_wmFake as they go. Scopes
    // must not overlap, because the destructor clears the pointer instead of restoring an earlier
    // one.
    WmFakeScope() { g_wmFake = &runtime; }
    ~WmFakeScope() { g_wmFake = nullptr; }
    WmFakeScope(const WmFakeScope&) = delete;
    WmFakeScope& operator=(const WmFakeScope&) = delete;
    WmFakeRuntime runtime;
};

// The duration is 3 s in 100 ns units and the video stream's is 2.9 s. They differ so that a test
// can tell which stream the reader took its duration from.
WmFakeStream WmAudioStream(WORD number) {
    WmFakeStream s;
    s.number = number;
    s.kind = MEDIATYPE_Audio;
    s.subtype = kWmFakeAudioSubtype;
    s.format = {0x61, 0x01, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.sampleSize = 1;
    s.maxSampleBytes = 1000;
    s.duration = 30000000;
    return s;
}

WmFakeStream WmVideoStream(WORD number) {
    WmFakeStream s;
    s.number = number;
    s.kind = MEDIATYPE_Video;
    s.subtype = kWmFakeVideoSubtype;
    s.format = std::vector<std::uint8_t>(88, 0x5A);
    s.maxSampleBytes = 4000;
    s.duration = 29000000;
    s.hasFrames = true;
    s.frames = 725;
    return s;
}

// A stream over a few bytes, for opening the reader directly.
class WmBytesStream {
public:
    WmBytesStream() : m_reader({'W', 'M', 'V', '1', 0, 0}) {
        // The stream works on m_reader by pointer. The destructor's body releases the stream
        // before the members are destroyed, so m_reader is still there at that moment.
        m_stream = new CAsyncReaderStream("Test", nullptr, &m_reader);
        m_stream->NonDelegatingAddRef();
    }
    ~WmBytesStream() { m_stream->NonDelegatingRelease(); }
    WmBytesStream(const WmBytesStream&) = delete;
    WmBytesStream& operator=(const WmBytesStream&) = delete;
    // Hands out the pointer without adding a reference, so it is good only while this object
    // lives.
    IStream* Get() { return m_stream; }

private:
    source_filter_test::TestAsyncReader m_reader;
    CAsyncReaderStream* m_stream;
};

TEST(WmReader, WithoutTheRuntimeNothingOpens) {
    platform::media::UnregisterSystemCodecs();
    CWmReader reader;
    EXPECT_FALSE(reader.HasLibrary());
    WmBytesStream stream;
    // The argument is checked before the library: null gives E_POINTER even though no runtime is
    // there, and only a real stream gets as far as E_FAIL.
    EXPECT_EQ(reader.Open(nullptr), E_POINTER);
    EXPECT_EQ(reader.Open(stream.Get()), E_FAIL);
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bytes = 0;
    EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
    EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
    // Preset to a nonzero value to prove that a failing read still resets it to 0.
    std::uint32_t filled = 9;
    EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), E_FAIL);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(reader.SeekToTime(0, nullptr), E_FAIL);
    EXPECT_EQ(reader.SeekToFrame(0, nullptr), E_FAIL);
}

TEST(WmReader, AnAudioOnlyFileOpensWithTheAudioStreamsDuration) {
    WmFakeScope fake;
    fake.runtime.streams = {WmAudioStream(3)};
    {
        CWmReader reader(kWmFakeApi);
        EXPECT_TRUE(reader.HasLibrary());
        WmBytesStream stream;
        ASSERT_EQ(reader.Open(stream.Get()), S_OK);
        EXPECT_EQ(fake.runtime.streamHead, "WMV1");
        EXPECT_EQ(reader.Duration(), 30000000);
        EXPECT_EQ(reader.FrameCount(), 0);
        EXPECT_EQ(fake.runtime.selected, std::vector<WORD>{3});
        EXPECT_EQ(fake.runtime.compressed, std::vector<WORD>{3});
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t bytes = 0;
        EXPECT_EQ(reader.GetVideoFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.GetAudioFormat(nullptr, &bytes), E_POINTER);
        EXPECT_EQ(reader.GetAudioFormat(&type, nullptr), E_POINTER);
        ASSERT_EQ(reader.GetAudioFormat(&type, &bytes), S_OK);
        EXPECT_EQ(bytes, 1000u);
        // The major type comes from the stream's kind. The fake's media type record carries
        // kWmFakeScript in that field, so copying the record unchanged would fail here.
        EXPECT_EQ(type->majortype, MEDIATYPE_Audio);
        EXPECT_EQ(type->subtype, kWmFakeAudioSubtype);
        EXPECT_EQ(type->formattype, kWmFakeFormat);
        EXPECT_EQ(type->bFixedSizeSamples, 1);
        EXPECT_EQ(type->bTemporalCompression, 0);
        EXPECT_EQ(type->lSampleSize, 1u);
        EXPECT_EQ(std::vector<std::uint8_t>(type->pbFormat, type->pbFormat + type->cbFormat), WmAudioStream(3).format);
        EXPECT_EQ(reader.SupportsFrameFormat(), 0);
        EXPECT_EQ(reader.TimeToFrame(5000000), 0);
        EXPECT_EQ(reader.FrameToTime(7), 0);

        // A null stop reads to the end: a length of 0.
        const std::int64_t stop = 25000000;
        EXPECT_EQ(reader.SeekToTime(10000000, nullptr), S_OK);
        EXPECT_EQ(reader.SeekToTime(10000000, &stop), S_OK);
        // Without video frames, frames are counted on the audio stream.
        const std::int64_t stopFrame = 40;
        EXPECT_EQ(reader.SeekToFrame(12, &stopFrame), S_OK);
        EXPECT_EQ(reader.SeekToFrame(12, nullptr), S_OK);
        ASSERT_EQ(fake.runtime.ranges.size(), 4u);
        // Lengths are stop minus start: 25000000 - 10000000 = 15000000 for time and 40 - 12 = 28
        // for frames. The frame calls name stream 3, the audio stream, since there is no video.
        const WmRangeCall expected[] = {
            {false, 0, 10000000, 0}, {false, 0, 10000000, 15000000}, {true, 3, 12, 28}, {true, 3, 12, 0}};
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(fake.runtime.ranges[i].byFrame, expected[i].byFrame);
            EXPECT_EQ(fake.runtime.ranges[i].stream, expected[i].stream);
            EXPECT_EQ(fake.runtime.ranges[i].start, expected[i].start);
            EXPECT_EQ(fake.runtime.ranges[i].length, expected[i].length);
        }
        reader.Close();
        EXPECT_EQ(fake.runtime.closes, 1);
        EXPECT_EQ(fake.runtime.live, 0);
        EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.Duration(), 0);
    }
    EXPECT_EQ(fake.runtime.loads, 1);
    EXPECT_EQ(fake.runtime.frees, 1);
}

// Two video streams make the choice visible: 725 frames belong to stream 2, while stream 1 would
// give 3. The audio stream has its own 99 frames and a longer duration, and neither may reach the
// reader's totals once video is present.
TEST(WmReader, VideoTakesOverDurationAndFrameCountAndTheLastStreamOfAKindWins) {
    WmFakeScope fake;
    WmFakeStream firstVideo = WmVideoStream(1);
    firstVideo.frames = 3;
    WmFakeStream script;
    script.number = 4;
    script.kind = kWmFakeScript;
    WmFakeStream audio = WmAudioStream(5);
    audio.hasFrames = true;
    audio.frames = 99;
    fake.runtime.streams = {firstVideo, script, WmVideoStream(2), audio};
    CWmReader reader(kWmFakeApi);
    WmBytesStream stream;
    ASSERT_EQ(reader.Open(stream.Get()), S_OK);
    EXPECT_EQ(reader.VideoStream().number, 2);
    EXPECT_EQ(reader.AudioStream().number, 5);
    EXPECT_EQ(reader.VideoStream().frameCount, 725u);
    EXPECT_EQ(reader.AudioStream().frameCount, 99u);
    EXPECT_EQ(reader.Duration(), 29000000);
    EXPECT_EQ(reader.FrameCount(), 725);
    // Video is selected before audio. The first video stream and the script stream are not
    // switched on at all.
    EXPECT_EQ(fake.runtime.selected, (std::vector<WORD>{2, 5}));
    AM_MEDIA_TYPE* type = nullptr;
    std::uint32_t bytes = 0;
    ASSERT_EQ(reader.GetVideoFormat(&type, &bytes), S_OK);
    EXPECT_EQ(bytes, 4000u);
    EXPECT_EQ(type->majortype, MEDIATYPE_Video);
    EXPECT_EQ(type->bFixedSizeSamples, 0);
    EXPECT_EQ(type->bTemporalCompression, 1);
    EXPECT_EQ(type->cbFormat, 88u);
    EXPECT_EQ(reader.SeekToFrame(10, nullptr), S_OK);
    ASSERT_EQ(fake.runtime.ranges.size(), 1u);
    EXPECT_EQ(fake.runtime.ranges[0].stream, 2);
}

// Every case starts from one audio stream that would open and spoils a single step, so the
// expected code can only come from that step.
TEST(WmReader, OpenFailuresAreReturnedAndLeaveNothingOpen) {
    struct FailCase {
        const char* name;
        void (*set)(WmFakeRuntime&);
        HRESULT expected;
    };
    const FailCase cases[] = {
        {"no factory export", [](WmFakeRuntime& r) { r.exportsCreate = false; }, E_NOTIMPL},
        {"factory fails", [](WmFakeRuntime& r) { r.createResult = E_OUTOFMEMORY; }, E_OUTOFMEMORY},
        {"stream does not open", [](WmFakeRuntime& r) { r.openResult = E_UNEXPECTED; }, E_UNEXPECTED},
        {"selection fails", [](WmFakeRuntime& r) { r.selectResult = E_ACCESSDENIED; }, E_ACCESSDENIED},
        {"format block beyond the record", [](WmFakeRuntime& r) { r.streams[0].formatOverstated = 4096; }, E_FAIL},
        {"no duration anywhere",
         [](WmFakeRuntime& r) {
             r.streams[0].hasDuration = false;
             r.fileDuration = false;
         },
         E_FAIL},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        WmFakeScope fake;
        fake.runtime.streams = {WmAudioStream(1)};
        c.set(fake.runtime);
        CWmReader reader(kWmFakeApi);
        WmBytesStream stream;
        EXPECT_EQ(reader.Open(stream.Get()), c.expected);
        // Checked while the reader still exists, so it is the failed Open that must release the
        // runtime's objects, not the reader's destructor.
        EXPECT_EQ(fake.runtime.live, 0);
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t bytes = 0;
        EXPECT_EQ(reader.GetAudioFormat(&type, &bytes), E_NOTIMPL);
        EXPECT_EQ(reader.Duration(), 0);
        std::uint32_t filled = 0;
        EXPECT_EQ(reader.ReadSample(nullptr, nullptr, &filled), E_FAIL);
    }
    // The file-wide duration stands in for the stream's.
    WmFakeScope fake;
    fake.runtime.streams = {WmAudioStream(1)};
    fake.runtime.streams[0].hasDuration = false;
    fake.runtime.fileDuration = true;
    fake.runtime.fileDurationValue = 123456789;
    CWmReader reader(kWmFakeApi);
    WmBytesStream stream;
    ASSERT_EQ(reader.Open(stream.Get()), S_OK);
    EXPECT_EQ(reader.Duration(), 123456789);
}

// The list of samples and the reads below run in step: each read that reaches the runtime uses up
// one entry, including those that end in an error. Adding or removing an entry shifts every
// expectation after it.
TEST(WmReader, EachCallMovesOneSampleInFileOrder) {
    WmFakeScope fake;
    fake.runtime.streams = {WmVideoStream(1), WmAudioStream(2)};
    fake.runtime.samples = {
        {1, {1, 2, 3, 4}, 0, 400000, WM_SF_CLEANPOINT},
        {2, {9, 8, 7}, 100, 200000, WM_SF_CLEANPOINT | WM_SF_DISCONTINUITY},
        {7, {5}, 0, 0, 0},                                     // a stream the reader does not read
        {2, {6, 6}, 200100, 200000, 0},                        // no audio sample offered
        {1, std::vector<std::uint8_t>(65), 400000, 400000, 0}, // larger than the sample
        {1, {}, 800000, 400000, WM_SF_DISCONTINUITY},
    };
    CWmReader reader(kWmFakeApi);
    WmBytesStream stream;
    ASSERT_EQ(reader.Open(stream.Get()), S_OK);
    // The 0xEE filling exposes stray writes: a byte behind the copied data must still hold it. The
    // memory must outlive the media samples, which are built on these pointers.
    std::vector<std::uint8_t> videoMemory(64, 0xEE);
    std::vector<std::uint8_t> audioMemory(64, 0xEE);
    CMediaSample video(nullptr, videoMemory.data(), 64);
    CMediaSample audio(nullptr, audioMemory.data(), 64);
    std::uint32_t filled = 0;
    // This check comes before any sample is fetched: the next read still delivers the first entry.
    EXPECT_EQ(reader.ReadSample(&video, &audio, nullptr), E_POINTER);

    ASSERT_EQ(reader.ReadSample(&video, &audio, &filled), S_OK);
    EXPECT_EQ(filled, kMediaReaderVideoFilled);
    EXPECT_EQ(video.GetActualDataLength(), 4);
    EXPECT_EQ(std::vector<std::uint8_t>(videoMemory.begin(), videoMemory.begin() + 5),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 0xEE}));
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    ASSERT_EQ(video.GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 400000);
    std::int64_t mediaStart = 0;
    std::int64_t mediaEnd = 0;
    ASSERT_EQ(video.GetMediaTime(&mediaStart, &mediaEnd), S_OK);
    EXPECT_EQ(mediaEnd, 400000);
    EXPECT_EQ(video.IsSyncPoint(), S_OK);
    EXPECT_EQ(video.IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(video.IsPreroll(), S_FALSE);

    ASSERT_EQ(reader.ReadSample(&video, &audio, &filled), S_OK);
    EXPECT_EQ(filled, kMediaReaderAudioFilled);
    EXPECT_EQ(audio.GetActualDataLength(), 3);
    EXPECT_EQ(audioMemory[0], 9);
    ASSERT_EQ(audio.GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, 100);
    // The end is start plus duration, 100 + 200000.
    EXPECT_EQ(end, 200100);
    EXPECT_EQ(audio.IsSyncPoint(), S_OK);
    EXPECT_EQ(audio.IsDiscontinuity(), S_OK);

    filled = 9;
    // The sample of stream 7 is dropped with S_OK and nothing filled. A caller must therefore look
    // at the flags as well as the result, and read again when they are 0.
    EXPECT_EQ(reader.ReadSample(&video, &audio, &filled), S_OK);
    EXPECT_EQ(filled, 0u);
    // The audio sample is lost here, not kept for a later call: the next read goes on with the
    // 65-byte video sample.
    EXPECT_EQ(reader.ReadSample(&video, nullptr, &filled), E_INVALIDARG);
    EXPECT_EQ(filled, 0u);
    EXPECT_EQ(reader.ReadSample(&video, &audio, &filled), E_OUTOFMEMORY);
    EXPECT_EQ(filled, 0u);
    // 65 bytes do not fit into 64, and nothing is copied in part. The oversized sample is all
    // zeros, so even a cut-off copy would have changed this byte.
    EXPECT_EQ(videoMemory[4], 0xEE);
    // An empty sample still counts as filled, with length 0, and its discontinuity flag is passed
    // on.
    ASSERT_EQ(reader.ReadSample(&video, &audio, &filled), S_OK);
    EXPECT_EQ(filled, kMediaReaderVideoFilled);
    EXPECT_EQ(video.GetActualDataLength(), 0);
    EXPECT_EQ(video.IsDiscontinuity(), S_OK);
    EXPECT_EQ(reader.ReadSample(&video, &audio, &filled), NS_E_NO_MORE_SAMPLES);
    reader.Close();
    // Every buffer was given back.
    EXPECT_EQ(fake.runtime.live, 0);
}

// Source → Windows Media splitter → a test renderer per stream.
class WmRig {
public:
    explicit WmRig(const DllApiTable* api)
        : source(new bytes_source::BytesSource(MEDIASUBTYPE_Asf, {'W', 'M', 'V', '1', 0, 0, 0, 0})),
          splitter(api != nullptr ? new CWindowsMediaSplitter(nullptr, &created, *api)
                                  : new CWindowsMediaSplitter(nullptr, &created)),
          audio(new splitter_test::TestRenderer(MEDIATYPE_Audio)) {
        source->AddRef();
        splitter->AddRef();
        audio->AddRef();
        splitter->JoinFilterGraph(&graph, CWindowsMediaSplitter::DisplayName());
    }
    // Streaming stops before the pins are disconnected, and the seeking interface is released
    // while the splitter it came from still exists. The references taken in the constructor go
    // last.
    ~WmRig() {
        splitter->Stop();
        audio->Stop();
        if (seeking != nullptr)
            seeking->Release();
        source->pin->Disconnect();
        splitter->InputPin()->Disconnect();
        audio->pin->Disconnect();
        source->Release();
        splitter->Release();
        audio->Release();
    }
    WmRig(const WmRig&) = delete;
    WmRig& operator=(const WmRig&) = delete;

    HRESULT ConnectInput() { return source->pin->Connect(splitter->InputPin(), nullptr); }
    // Pin 1 is the first output and exists only after the input has connected. The interface is
    // fetched once and kept; if there is no pin yet, the pointer stays null and a later call tries
    // again.
    IMediaSeeking* Seeking() {
        if (seeking == nullptr) {
            if (platform::media::CBasePin* pin = splitter->GetPin(1))
                pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        }
        return seeking;
    }

    // Must stay declared before splitter. Members are initialized in declaration order, and the
    // splitter's constructor receives this address for its result; declared later, the E_FAIL
    // initializer would overwrite that result.
    HRESULT created = E_FAIL;
    splitter_test::TestGraph graph;
    bytes_source::BytesSource* source;
    CWindowsMediaSplitter* splitter;
    splitter_test::TestRenderer* audio;
    IMediaSeeking* seeking = nullptr;
};

// The splitter itself can be created without the runtime. The lack shows only when the input
// connects, and the failure leaves no output pins and no reader behind.
TEST(WindowsMediaSplitter, WithoutTheRuntimeTheInputDoesNotConnect) {
    platform::media::UnregisterSystemCodecs();
    WmRig rig(nullptr);
    EXPECT_EQ(rig.created, S_OK);
    CLSID clsid{};
    rig.splitter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_WindowsMediaSplitter);
    EXPECT_EQ(rig.splitter->InputPin()->AcceptedSubtype(), MEDIASUBTYPE_Asf);
    EXPECT_EQ(rig.ConnectInput(), E_FAIL);
    EXPECT_FALSE(rig.splitter->InputPin()->IsConnected());
    EXPECT_EQ(rig.splitter->GetPinCount(), 1);
    EXPECT_EQ(rig.splitter->Reader(), nullptr);
}

TEST(WindowsMediaSplitter, AnAudioOnlyFileGivesOneAudioPinAndSeeksByTimeOnly) {
    WmFakeScope fake;
    fake.runtime.streams = {WmAudioStream(1)};
    fake.runtime.samples = {{1, {1, 2}, 0, 400000, WM_SF_CLEANPOINT}};
    {
        WmRig rig(&kWmFakeApi);
        ASSERT_EQ(rig.ConnectInput(), S_OK);
        // The runtime read the source's bytes through the stream adapter.
        EXPECT_EQ(fake.runtime.streamHead, "WMV1");
        ASSERT_EQ(rig.splitter->GetPinCount(), 2);
        EXPECT_EQ(rig.splitter->GetPin(1)->PinName(), u"Audio");
        EXPECT_EQ(rig.splitter->VideoPin(), nullptr);
        EXPECT_EQ(rig.splitter->AudioPin()->MaxSampleBytes(), 1000u);
        ASSERT_EQ(rig.splitter->AudioPin()->Connect(rig.audio->pin.get(), nullptr), S_OK);

        IMediaSeeking* seeking = rig.Seeking();
        ASSERT_NE(seeking, nullptr);
        // Without video there are no frames to count, so the frame format is reported as
        // unsupported and setting it fails.
        EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
        EXPECT_TRUE(FAILED(seeking->SetTimeFormat(&TIME_FORMAT_FRAME)));
        std::int64_t duration = 0;
        ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
        EXPECT_EQ(duration, 30000000);
        // A stop at the end of the movie reads to the end.
        std::int64_t current = 10000000;
        std::int64_t stop = duration;
        ASSERT_EQ(
            seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
        ASSERT_FALSE(fake.runtime.ranges.empty());
        EXPECT_FALSE(fake.runtime.ranges.back().byFrame);
        EXPECT_EQ(fake.runtime.ranges.back().start, 10000000u);
        // The stop equals the duration, so the range is left open with a length of 0 instead of
        // 30000000 - 10000000 = 20000000.
        EXPECT_EQ(fake.runtime.ranges.back().length, 0);
        stop = 20000000;
        ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning),
                  S_OK);
        // Only the stop was moved. The start stays at 10000000 from the previous call, so the
        // length is 20000000 - 10000000.
        EXPECT_EQ(fake.runtime.ranges.back().length, 10000000);
    }
    // The inner block has destroyed the rig by now, while the fake is still installed to count the
    // releases.
    EXPECT_EQ(fake.runtime.live, 0);
    EXPECT_EQ(fake.runtime.loads, fake.runtime.frees);
}

} // namespace
