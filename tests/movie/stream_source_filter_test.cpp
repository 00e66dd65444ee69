// The stream source filter's pin: connection only with a pulling peer, the
// offered and accepted types, requests cut at the end of the data (and
// refused when they cannot fit their sample), waits, synchronous reads,
// the allocator it offers, and ending the filter with reads pending.
#include "movie/filters/stream_source_filter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "source_filter_test_support.h"

namespace {

using platform::media::CMediaType;
using source_filter_test::Held;
using source_filter_test::PatternBytes;
using source_filter_test::SampleBytes;
using source_filter_test::TestByteStream;
using source_filter_test::TestSamples;
using source_filter_test::TestSinkFilter;

CMediaType StreamType(const GUID& major, const GUID& sub) {
    CMediaType type(major);
    type.SetSubtype(sub);
    return type;
}

// Differs from both MEDIASUBTYPE_Avi and MEDIASUBTYPE_NULL, so the type tests can tell an exact
// match from a wildcard one.
constexpr GUID kSourceTestSubtype = {0x11112222, 0x3333, 0x4444, {1, 2, 3, 4, 5, 6, 7, 8}};

// A source filter over a test stream, with one reference held.
struct SourceUnderTest {
    // The filter is given the addresses of result and stream, so both have to be constructed
    // before it.
    explicit SourceUnderTest(std::size_t size, std::uint32_t alignment = 1)
        : stream(PatternBytes(size), alignment), filter(new CStreamSourceFilter("Test", nullptr, &result, &stream)) {
        *filter->LoadType() = CMediaType(MEDIATYPE_Stream);
    }
    // The pointer is borrowed: callers use it while the filter lives and never release it.
    CStreamSourceOutputPin* Pin() const { return filter->OutputPin(); }

    // Declaration order matters here. The filter comes last, so it is built after the stream and
    // result it points to, and it lets go of its reference before the stream is destroyed.
    TestByteStream stream;
    HRESULT result = S_OK;
    Held<CStreamSourceFilter> filter;
};

// Index lookup and name lookup must lead to the same pin. An index on either side of the single
// valid one, 0, gives null rather than an error code.
TEST(StreamSourceFilter, HasOneOutputPinNamedSourceOutput) {
    SourceUnderTest source(16);
    EXPECT_EQ(source.result, S_OK);
    EXPECT_EQ(source.filter->GetPinCount(), 1);
    EXPECT_EQ(source.filter->GetPin(0), source.Pin());
    EXPECT_EQ(source.filter->GetPin(1), nullptr);
    EXPECT_EQ(source.filter->GetPin(-1), nullptr);
    IPin* found = nullptr;
    ASSERT_EQ(source.filter->FindPin(u"SourceOutput", &found), S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(source.Pin()));
    // FindPin hands out a counted reference, unlike GetPin, whose results above are compared and
    // never released.
    found->Release();
    CLSID clsid{};
    ASSERT_EQ(source.filter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_StreamSourceFilter);
    // Starts as the opposite direction, so the check passes only if QueryDirection really writes
    // its answer.
    PIN_DIRECTION direction = PINDIR_INPUT;
    source.Pin()->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
}

// The constructor reports failure through the HRESULT pointer and writes it only on failure, so a
// caller has to set it to S_OK beforehand. The object exists either way and still has to be
// released.
TEST(StreamSourceFilter, ConstructionErrorsAreReported) {
    HRESULT result = S_OK;
    Held<CStreamSourceFilter> streamless(new CStreamSourceFilter("Test", nullptr, &result, nullptr));
    EXPECT_EQ(result, E_POINTER);
    std::int64_t total = 0;
    // Even without a stream the filter has its pin. Calls that need the data answer E_UNEXPECTED
    // instead of reaching through a null stream.
    EXPECT_EQ(streamless->OutputPin()->Length(&total, nullptr), E_UNEXPECTED);
    TestSamples samples(1, 10);
    IMediaSample* sample = samples.Get(0, 10);
    EXPECT_EQ(streamless->OutputPin()->Request(sample, 0), E_UNEXPECTED);
    // A refused request leaves the sample's reference with the caller.
    sample->Release();

    TestByteStream stream(PatternBytes(10));
    Held<CStreamSourceFilter> plain(new CStreamSourceFilter("Test", nullptr, &result, &stream));
    EXPECT_EQ(result, E_POINTER); // left as it was: nothing went wrong
    result = S_OK;
    // A non-null second argument asks for aggregation, which the filter refuses although the
    // stream itself is valid. Any existing object serves as the outer one.
    Held<CStreamSourceFilter> outer(new CStreamSourceFilter("Test", streamless.get(), &result, &stream));
    EXPECT_EQ(result, CLASS_E_NOAGGREGATION);
}

// A connection stands only if the peer asks for the reader interface while connecting. A peer that
// does not is turned away with VFW_E_NO_TRANSPORT, and both ends must then be left unconnected.
TEST(StreamSourceFilter, ConnectsOnlyToAPinThatAsksForTheReader) {
    for (const bool pull : {true, false}) {
        SCOPED_TRACE(pull);
        SourceUnderTest source(16);
        Held<TestSinkFilter> sink(new TestSinkFilter());
        sink->pin.pull = pull;
        const HRESULT hr = source.Pin()->Connect(&sink->pin, nullptr);
        if (pull) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_TRUE(source.Pin()->IsConnected());
            EXPECT_TRUE(sink->pin.IsConnected());
            // Records that the peer asked for the reader during this connection; it is what
            // separates the two outcomes of this test.
            EXPECT_TRUE(source.Pin()->ReaderQueried());
            ASSERT_NE(sink->pin.reader, nullptr);
            std::int64_t total = 0;
            EXPECT_EQ(sink->pin.reader->Length(&total, nullptr), S_OK);
            EXPECT_EQ(total, 16);
            // Breaking the connection forgets the query.
            EXPECT_EQ(source.Pin()->Disconnect(), S_OK);
            EXPECT_FALSE(source.Pin()->ReaderQueried());
            // Each end is disconnected on its own: the call on the source pin does not do it for
            // the sink.
            sink->pin.Disconnect();
        } else {
            EXPECT_EQ(hr, VFW_E_NO_TRANSPORT);
            EXPECT_FALSE(source.Pin()->IsConnected());
            EXPECT_FALSE(sink->pin.IsConnected());
        }
    }
}

// The type is whatever the caller stored through LoadType. A negative position is an error, while
// one past the end is VFW_S_NO_MORE_ITEMS, a success code that ends an enumeration, so callers
// have to compare with S_OK.
TEST(StreamSourceFilter, OffersTheLoadTypeAtPositionZeroOnly) {
    SourceUnderTest source(16);
    *source.filter->LoadType() = StreamType(MEDIATYPE_Stream, kSourceTestSubtype);
    CMediaType type;
    EXPECT_EQ(source.Pin()->GetMediaType(-1, &type), E_INVALIDARG);
    EXPECT_EQ(source.Pin()->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(source.Pin()->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_EQ(source.Pin()->GetMediaType(0, &type), S_OK);
    EXPECT_TRUE(type == StreamType(MEDIATYPE_Stream, kSourceTestSubtype));
}

// The wildcard works one way only. A null subtype on the filter accepts any subtype, but a null
// subtype asked of a filter with a set one is refused. The major type has to match in both cases.
TEST(StreamSourceFilter, AcceptsItsMajorTypeWithItsSubtypeOrAnyUnderANullOne) {
    struct Case {
        const char* name;
        // What the filter is loaded with; the next two fields are what the peer proposes.
        GUID loadSubtype;
        GUID major;
        GUID subtype;
        HRESULT result;
    };
    const Case cases[] = {
        {"same", kSourceTestSubtype, MEDIATYPE_Stream, kSourceTestSubtype, S_OK},
        {"other subtype", kSourceTestSubtype, MEDIATYPE_Stream, MEDIASUBTYPE_Avi, VFW_E_TYPE_NOT_ACCEPTED},
        {"null asked of a set one", kSourceTestSubtype, MEDIATYPE_Stream, MEDIASUBTYPE_NULL, VFW_E_TYPE_NOT_ACCEPTED},
        {"wildcard", MEDIASUBTYPE_NULL, MEDIATYPE_Stream, MEDIASUBTYPE_Avi, S_OK},
        {"other major", MEDIASUBTYPE_NULL, MEDIATYPE_Video, MEDIASUBTYPE_NULL, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceUnderTest source(16);
        *source.filter->LoadType() = StreamType(MEDIATYPE_Stream, c.loadSubtype);
        const CMediaType asked = StreamType(c.major, c.subtype);
        EXPECT_EQ(source.Pin()->CheckMediaType(&asked), c.result);
    }
}

// Sample times carry byte positions multiplied by kStreamBytePeriod. Here the sample asks for
// bytes 1000 to 2000 of a 1500-byte stream, so the stop moves back to 1500 and 500 bytes are read.
TEST(StreamSourceFilter, RequestPastTheEndIsCutThere) {
    SourceUnderTest source(1500);
    TestSamples samples(1, 1000);
    IMediaSample* sample = samples.Get(1000, 1000);
    ASSERT_EQ(source.Pin()->Request(sample, 42), S_OK);
    REFERENCE_TIME start = 0, stop = 0;
    // The cut is written back into the sample by Request itself, so it is visible before the read
    // is waited for.
    sample->GetTime(&start, &stop);
    EXPECT_EQ(start, 1000 * kStreamBytePeriod);
    EXPECT_EQ(stop, 1500 * kStreamBytePeriod);

    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done, sample);
    // The caller's value comes back unchanged with its sample, which lets a caller match answers
    // to requests.
    EXPECT_EQ(user, 42u);
    EXPECT_EQ(done->GetActualDataLength(), 500);
    const auto all = PatternBytes(1500);
    EXPECT_EQ(SampleBytes(done), std::vector<std::uint8_t>(all.begin() + 1000, all.end()));
    // An accepted request carries the sample's reference with it and WaitForNext hands it back, so
    // one Release is due, on the returned sample.
    done->Release();
}

// The size check has to come after the cut. Bytes 1450 to 1600 are 150, more than the 100-byte
// sample holds, but cut at 1500 only 50 remain, and those fit.
TEST(StreamSourceFilter, ARangeWiderThanTheSampleIsTakenWhenItsCutFits) {
    SourceUnderTest source(1500);
    TestSamples samples(1, 100);
    IMediaSample* sample = samples.Get(1450, 150);
    ASSERT_EQ(source.Pin()->Request(sample, 0), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done->GetActualDataLength(), 50);
    done->Release();
}

// Starting at or beyond the end is not an error: the request is queued and completes with zero
// bytes.
TEST(StreamSourceFilter, RequestAtOrPastTheEndReadsNothing) {
    for (const std::int64_t first : {1500, 1501, 4000}) {
        SCOPED_TRACE(first);
        SourceUnderTest source(1500);
        TestSamples samples(1, 100);
        IMediaSample* sample = samples.Get(first, 100);
        ASSERT_EQ(source.Pin()->Request(sample, 0), S_OK);
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        EXPECT_EQ(start, first * kStreamBytePeriod);
        // The stop falls back to the start, not to the end of the data. For a start of 4000 a stop
        // of 1500 would make the range negative.
        EXPECT_EQ(stop, start);
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        ASSERT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
        EXPECT_EQ(done->GetActualDataLength(), 0);
        // Not a byte was written.
        std::uint8_t* data = nullptr;
        done->GetPointer(&data);
        // The buffer must still hold the 0xEE fill it had before the request.
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + 100), std::vector<std::uint8_t>(100, 0xEE));
        done->Release();
    }
}

// Queued and synchronous reads apply the same checks and give the same codes. In the second case
// bytes 1300 to 1600 are cut to 1300 to 1500, and the remaining 200 still exceed the 100-byte
// sample.
TEST(StreamSourceFilter, RequestsThatCannotBeMadeAreRefusedBeforeQueueing) {
    struct Case {
        const char* name;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        bool setTimes;
        HRESULT result;
    };
    const Case cases[] = {
        {"longer than the sample", 0, 200 * kStreamBytePeriod, true, VFW_E_BUFFER_OVERFLOW},
        {"longer than the sample after the cut", 1300 * kStreamBytePeriod, 1600 * kStreamBytePeriod, true,
         VFW_E_BUFFER_OVERFLOW},
        {"negative start", -10 * kStreamBytePeriod, 10 * kStreamBytePeriod, true, E_INVALIDARG},
        {"stop before start", 50 * kStreamBytePeriod, 10 * kStreamBytePeriod, true, E_INVALIDARG},
        {"no times", 0, 0, false, VFW_E_SAMPLE_TIME_NOT_SET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceUnderTest source(1500);
        TestSamples samples(1, 100);
        IMediaSample* sample = samples.Get(0, 0);
        if (c.setTimes)
            sample->SetTime(&c.start, &c.stop);
        else
            sample->SetTime(nullptr, nullptr);
        EXPECT_EQ(source.Pin()->Request(sample, 0), c.result);
        EXPECT_EQ(source.Pin()->SyncReadAligned(sample), c.result);
        REFERENCE_TIME start = 0, stop = 0;
        if (c.setTimes) {
            sample->GetTime(&start, &stop);
            // A refusal leaves the times as the caller set them: in the second case the stop stays
            // at 1600, not at the cut 1500.
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(stop, c.stop);
        }
        IMediaSample* done = nullptr;
        DWORD_PTR user = 0;
        // With a zero timeout the wait polls once. VFW_E_TIMEOUT shows that the refused request
        // left nothing behind in the queue.
        EXPECT_EQ(source.Pin()->WaitForNext(0, &done, &user), VFW_E_TIMEOUT);
        EXPECT_EQ(done, nullptr);
        // Covers both calls above: neither the request nor the synchronous read got as far as the
        // stream.
        EXPECT_EQ(source.stream.reads.load(), 0);
        sample->Release();
    }
    SourceUnderTest source(10);
    EXPECT_EQ(source.Pin()->Request(nullptr, 0), E_POINTER);
    EXPECT_EQ(source.Pin()->SyncReadAligned(nullptr), E_POINTER);
}

TEST(StreamSourceFilter, EndIsRoundedUpToTheAlignment) {
    // 1498 bytes aligned to 4 end at 1500 for requests; the read stops at
    // the data's true end and still counts as whole.
    SourceUnderTest source(1498, 4);
    TestSamples samples(2, 16, 4);
    // Bytes 1496 to 1504, cut at the rounded end 1500. That leaves a 4-byte request of which only
    // 2 bytes exist, so the length reported below is 2.
    IMediaSample* sample = samples.Get(1496, 8);
    ASSERT_EQ(source.Pin()->Request(sample, 0), S_OK);
    REFERENCE_TIME start = 0, stop = 0;
    sample->GetTime(&start, &stop);
    EXPECT_EQ(stop, 1500 * kStreamBytePeriod);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done->GetActualDataLength(), 2);
    done->Release();

    // 1490 is not a multiple of 4. Only the end of the data is rounded; a misaligned start is
    // refused.
    IMediaSample* unaligned = samples.Get(1490, 4);
    EXPECT_EQ(source.Pin()->Request(unaligned, 0), VFW_E_BADALIGN);
    unaligned->Release();
}

// SyncReadAligned takes its range from the sample and cuts it like a queued request, here from
// 80–120 to 80–100. SyncRead takes a plain position, length and buffer, and does not count a short
// read as whole.
TEST(StreamSourceFilter, SynchronousReads) {
    SourceUnderTest source(100);
    TestSamples samples(1, 64);
    IMediaSample* sample = samples.Get(80, 40);
    // Cut at the end first, so the read is whole.
    ASSERT_EQ(source.Pin()->SyncReadAligned(sample), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 20);
    const auto all = PatternBytes(100);
    EXPECT_EQ(SampleBytes(sample), std::vector<std::uint8_t>(all.begin() + 80, all.end()));
    sample->Release();

    std::uint8_t buffer[16] = {};
    EXPECT_EQ(source.Pin()->SyncRead(5, 16, buffer), S_OK);
    EXPECT_EQ(buffer[0], all[5]);
    // Only 10 bytes remain after position 90, so 16 cannot be filled. S_FALSE is a success code,
    // so a test for failure alone would miss the short read.
    EXPECT_EQ(source.Pin()->SyncRead(90, 16, buffer), S_FALSE);
    EXPECT_EQ(source.Pin()->SyncRead(0, -1, buffer), E_INVALIDARG);
    EXPECT_EQ(source.Pin()->SyncRead(0, 4, nullptr), E_POINTER);
    // An error from the stream reaches the caller with its own code.
    source.stream.failRead = E_FAIL;
    EXPECT_EQ(source.Pin()->SyncRead(0, 4, buffer), E_FAIL);
}

// OLE_S_FIRST from the stream is a success code. The waiter still gets plain S_OK, and the
// information is passed on as the sample's discontinuity flag.
TEST(StreamSourceFilter, FirstReadMarksADiscontinuity) {
    SourceUnderTest source(100);
    source.stream.readResult = OLE_S_FIRST;
    TestSamples samples(1, 10);
    IMediaSample* sample = samples.Get(0, 10);
    ASSERT_EQ(source.Pin()->Request(sample, 0), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    ASSERT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done->IsDiscontinuity(), S_OK);
    done->Release();
}

// The total is required, while the available count may be left out by passing null.
TEST(StreamSourceFilter, LengthAndItsFailures) {
    SourceUnderTest source(321);
    std::int64_t total = 0, available = 0;
    EXPECT_EQ(source.Pin()->Length(nullptr, &available), E_POINTER);
    ASSERT_EQ(source.Pin()->Length(&total, &available), S_OK);
    EXPECT_EQ(total, 321);
    EXPECT_EQ(available, 321);
    source.stream.failSize = true;
    EXPECT_EQ(source.Pin()->Length(&total, nullptr), E_FAIL);
    TestSamples samples(1, 10);
    IMediaSample* sample = samples.Get(0, 10);
    // Cutting a request needs the stream's length, so a failing size query fails the request with
    // the same code, before any waiting.
    EXPECT_EQ(source.Pin()->Request(sample, 0), E_FAIL);
    sample->Release();
}

TEST(StreamSourceFilter, FlushThroughThePinRefusesRequests) {
    SourceUnderTest source(100);
    TestSamples samples(1, 10);
    IMediaSample* sample = samples.Get(0, 10);
    // Flushing is called through IPin because IAsyncReader declares BeginFlush and EndFlush too,
    // and this test is about the pin's.
    IPin* pin = source.Pin();
    ASSERT_EQ(pin->BeginFlush(), S_OK);
    EXPECT_EQ(source.Pin()->Request(sample, 0), VFW_E_WRONG_STATE);
    ASSERT_EQ(pin->EndFlush(), S_OK);
    // The refusal left the sample with the caller, so the same one can be requested again once the
    // flush has ended.
    EXPECT_EQ(source.Pin()->Request(sample, 0), S_OK);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(source.Pin()->WaitForNext(INFINITE, &done, &user), S_OK);
    done->Release();
    EXPECT_EQ(source.Pin()->WaitForNext(0, nullptr, &user), E_POINTER);
}

// The caller's preferred allocator is tried first, and the pin falls back to its own if that one
// refuses the sizes. Whichever is answered comes with a reference the caller has to release.
TEST(StreamSourceFilter, RequestAllocatorTakesAFittingPreferredOneElseItsOwn) {
    SourceUnderTest source(100, 4);
    ALLOCATOR_PROPERTIES props{2, 64, 0, 0};
    IMemAllocator* actual = nullptr;
    EXPECT_EQ(source.Pin()->RequestAllocator(nullptr, nullptr, &actual), E_POINTER);
    EXPECT_EQ(source.Pin()->RequestAllocator(nullptr, &props, nullptr), E_POINTER);

    // No preferred one: our own, aligned to the stream.
    ASSERT_EQ(source.Pin()->RequestAllocator(nullptr, &props, &actual), S_OK);
    ALLOCATOR_PROPERTIES got{};
    actual->GetProperties(&got);
    // The caller asked for alignment 0, and the stream's 4 takes its place.
    EXPECT_EQ(got.cbAlign, 4);
    EXPECT_EQ(got.cBuffers, 2);
    actual->Release();

    // A preferred one that takes the sizes is the one answered.
    IMemAllocator* preferred = platform::media::CMemAllocator::Create();
    // An alignment of 6 is not a multiple of the stream's 4, so the allocator ends up with 4
    // rather than 6.
    ALLOCATOR_PROPERTIES odd{2, 64, 6, 0};
    ASSERT_EQ(source.Pin()->RequestAllocator(preferred, &odd, &actual), S_OK);
    EXPECT_EQ(actual, preferred);
    actual->GetProperties(&got);
    EXPECT_EQ(got.cbAlign, 4);
    actual->Release();

    // A committed one refuses new sizes: our own is answered instead.
    ASSERT_EQ(preferred->Commit(), S_OK);
    ASSERT_EQ(source.Pin()->RequestAllocator(preferred, &props, &actual), S_OK);
    EXPECT_NE(actual, preferred);
    actual->Release();
    preferred->Decommit();
    preferred->Release();

    // Sizes no allocator takes are the error answered.
    ALLOCATOR_PROPERTIES bad{-1, 64, 0, 0};
    // Still holds the address of the allocator released above. Clearing it makes the null check
    // below show that a failed call hands nothing out.
    actual = nullptr;
    EXPECT_EQ(source.Pin()->RequestAllocator(nullptr, &bad, &actual), E_INVALIDARG);
    EXPECT_EQ(actual, nullptr);
}

// Ending the filter must finish with the read in progress and give up the queued ones without
// releasing their samples. The samples are declared outside the block so that they outlive both
// filter and stream.
TEST(StreamSourceFilter, EndsWhileRequestsArePending) {
    TestSamples samples(6, 100);
    std::vector<IMediaSample*> lent;
    {
        auto* stream = new TestByteStream(PatternBytes(1000));
        HRESULT result = S_OK;
        auto* filter = new CStreamSourceFilter("Test", nullptr, &result, stream);
        // This is the test's only reference, so the Release further down decides the moment the
        // filter ends.
        filter->AddRef();
        *filter->LoadType() = CMediaType(MEDIATYPE_Stream);
        Held<TestSinkFilter> sink(new TestSinkFilter());
        ASSERT_EQ(filter->OutputPin()->Connect(&sink->pin, nullptr), S_OK);
        // A closed gate holds reads inside the stream. It has to be closed before the first
        // request, or requests could complete before the filter ends.
        stream->gate.Close();
        for (int i = 0; i < 6; ++i) {
            lent.push_back(samples.Get(i * 100, 100));
            ASSERT_EQ(sink->pin.reader->Request(lent.back(), static_cast<DWORD_PTR>(i)), S_OK);
        }
        // Waits until a read is really held in the stream, so the filter is ended with a read in
        // progress and not just with a filled queue.
        ASSERT_TRUE(stream->gate.WaitEntered(1));
        // Both ends are disconnected first, so that no connection keeps the filter alive past the
        // Release below.
        sink->pin.Disconnect();
        filter->OutputPin()->Disconnect();
        CAsyncReadQueue* queue = filter->ReadQueue();
        // Release runs on this thread while a read is held, so another thread has to open the
        // gate. It waits for the queue to start flushing first; opened earlier, the gate could let
        // the pending requests complete normally.
        std::thread opener([&] {
            while (!queue->IsFlushing())
                std::this_thread::yield();
            stream->gate.Open();
        });
        filter->Release();
        opener.join();
        // Deleted straight after the filter has ended, so no read may still be using the stream
        // once Release has returned.
        delete stream;
    }
    // None of the six samples was collected through WaitForNext, so their references are still the
    // test's to give back.
    for (IMediaSample* sample : lent)
        sample->Release();
}

} // namespace
