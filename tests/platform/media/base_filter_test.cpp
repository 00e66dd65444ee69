// Base pins and filters: the connection protocol and its refusals, state
// changes activating pins, delivery, flushing, segments and events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/reference_clock.h"

using namespace platform::media;

namespace {

CMediaType Type(const GUID& major, const GUID& sub, const GUID& format = FORMAT_None) {
    CMediaType t(major);
    t.SetSubtype(sub);
    t.SetFormatType(format);
    return t;
}

const CMediaType kRgb32 = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo);
const CMediaType kRgb24 = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo);
const CMediaType kPcm = Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx);
// Differs from kRgb32 in the format type alone, so a refusal between the two proves that this
// field is compared.
const CMediaType kRgb32Wave = Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_WaveFormatEx);

// What a test pin offers and takes.
struct PinRules {
    // The two lists are independent: a pin may offer a type it would not accept, or accept one it
    // never offers, and the tests use both.
    std::vector<CMediaType> offers;
    std::vector<CMediaType> accepts;
};

// Looks for an exact match in the accept list, so an empty list refuses each type.
HRESULT Accepts(const PinRules& rules, const CMediaType* type) {
    for (const CMediaType& t : rules.accepts) {
        if (t == *type)
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

// Answers the type at a position. With two offers, positions 0 and 1 give S_OK and 2 gives
// VFW_S_NO_MORE_ITEMS, which is a success code, so a caller must compare with S_OK to know that it
// got a type.
HRESULT Offer(const PinRules& rules, int position, CMediaType* type) {
    if (position < 0)
        return E_INVALIDARG;
    if (position >= static_cast<int>(rules.offers.size()))
        return VFW_S_NO_MORE_ITEMS;
    *type = rules.offers[static_cast<std::size_t>(position)];
    return S_OK;
}

// An output pin driven by its rules, which also counts BreakConnect calls and can be told to fail
// the last step of a connection.
class TestOutputPin final : public CBaseOutputPin {
public:
    TestOutputPin(CBaseFilter* filter, CCritSec* lock)
        : CBaseOutputPin("TestOutputPin", filter, lock, nullptr, u"Out") {}

    HRESULT CheckMediaType(const CMediaType* type) override { return Accepts(rules, type); }
    HRESULT GetMediaType(int position, CMediaType* type) override { return Offer(rules, position, type); }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // The default of two buffers matters to the state test, which takes both so that a third
        // request has to wait.
        request->cBuffers = buffers;
        request->cbBuffer = 64;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    HRESULT BreakConnect() override {
        ++breaks;
        return CBaseOutputPin::BreakConnect();
    }
    // Runs after the input pin has already accepted, so failing here makes the output undo a
    // connection that the other end believes in.
    HRESULT CompleteConnect(IPin* receivePin) override {
        if (failComplete)
            return E_FAIL;
        return CBaseOutputPin::CompleteConnect(receivePin);
    }

    PinRules rules;
    std::int32_t buffers = 2;
    int breaks = 0;
    bool failComplete = false;
};

// An input pin that counts the calls it gets and passes each on to the base, so the base behaviour
// stays under test.
class TestInputPin final : public CBaseInputPin {
public:
    TestInputPin(CBaseFilter* filter, CCritSec* lock) : CBaseInputPin("TestInputPin", filter, lock, nullptr, u"In") {}

    HRESULT CheckMediaType(const CMediaType* type) override { return Accepts(rules, type); }
    HRESULT GetMediaType(int position, CMediaType* type) override { return Offer(rules, position, type); }
    HRESULT BreakConnect() override {
        ++breaks;
        return CBaseInputPin::BreakConnect();
    }
    HRESULT Active() override {
        ++actives;
        return CBaseInputPin::Active();
    }
    HRESULT Inactive() override {
        ++inactives;
        return CBaseInputPin::Inactive();
    }
    HRESULT Receive(IMediaSample* sample) override {
        // The base decides first whether the sample may come in: it refuses one while stopped and
        // answers S_FALSE while flushing. Only a sample it takes with S_OK is noted, by its start
        // time.
        const HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        REFERENCE_TIME start = 0, end = 0;
        sample->GetTime(&start, &end);
        received.push_back(start);
        return S_OK;
    }
    HRESULT EndOfStream() override {
        ++endOfStreams;
        return CBaseInputPin::EndOfStream();
    }

    PinRules rules;
    int breaks = 0;
    int actives = 0;
    int inactives = 0;
    int endOfStreams = 0;
    std::vector<REFERENCE_TIME> received;
};

constexpr CLSID kSourceClass = {0x5E5E0001, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr CLSID kSinkClass = {0x5E5E0002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

class TestSource final : public CBaseFilter {
public:
    TestSource() : CBaseFilter("TestSource", &m_filterLock, kSourceClass), out(this, &m_filterLock) {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &out : nullptr; }

    // Declared before the pin, so the lock is constructed before the pin that is given it and
    // destroyed after it.
    CCritSec m_filterLock;
    TestOutputPin out;
};

// A sink with an unconnected spare output, to see that only connected pins
// are activated.
class TestSink final : public CBaseFilter {
public:
    TestSink()
        : CBaseFilter("TestSink", &m_filterLock, kSinkClass), in(this, &m_filterLock), spare(this, &m_filterLock) {}
    // The count and GetPin must agree: with the spare switched off, position 1 is neither counted
    // nor answered.
    int GetPinCount() override { return withSpare ? 2 : 1; }
    CBasePin* GetPin(int n) override {
        if (n == 0)
            return &in;
        return n == 1 && withSpare ? &spare : nullptr;
    }

    CCritSec m_filterLock;
    TestInputPin in;
    TestOutputPin spare;
    bool withSpare = false;
};

// Holds one reference to a filter for the test's length.
template <class F> struct Held {
    F* f;
    // A new filter has no references yet; this one brings the count to the 1 that
    // ExpectUnconnected looks for.
    Held() : f(new F()) { f->AddRef(); }
    ~Held() { f->Release(); }
    F* operator->() const { return f; }
};

// A graph that only records events.
class EventGraph final : public IFilterGraph, public IMediaEventSink {
public:
    // Both bases derive from IUnknown, so IUnknown is answered through IFilterGraph each time to
    // give the object one identity.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMediaEventSink)
            return platform::com::AnswerInterface<IMediaEventSink>(object, true, this);
        return platform::com::AnswerInterface<IFilterGraph>(object, iid == IID_IUnknown || iid == IID_IFilterGraph,
                                                            this);
    }
    ULONG AddRef() override { return ++m_refs; }
    // Counts without deleting, since the tests keep this graph on the stack. The count starts at 1
    // so that a test can see whether a filter took a reference.
    ULONG Release() override { return --m_refs; }
    HRESULT AddFilter(IBaseFilter*, const char16_t*) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(const char16_t*, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
    HRESULT Notify(std::int32_t code, LONG_PTR p1, LONG_PTR p2) override {
        events.push_back({code, p1, p2});
        return S_OK;
    }

    struct Event {
        std::int32_t code;
        LONG_PTR p1, p2;
    };
    std::vector<Event> events;
    ULONG m_refs = 1;
};

// Checks both ends after a refused connection or a disconnect: neither pin has a peer, and the
// output has given up its allocator and its pointer to the input.
void ExpectUnconnected(TestSource* source, TestSink* sink) {
    EXPECT_FALSE(source->out.IsConnected());
    EXPECT_FALSE(sink->in.IsConnected());
    EXPECT_EQ(source->out.Allocator(), nullptr);
    EXPECT_EQ(source->out.InputPin(), nullptr);
    // Only the tests' own references remain: nothing half-connected holds any.
    EXPECT_EQ(source->RefCount(), 1u);
    EXPECT_EQ(sink->RefCount(), 1u);
}

} // namespace

TEST(BasePin, OutputTypesAreTriedBeforeInputTypes) {
    Held<TestSource> source;
    Held<TestSink> sink;
    // The input offers RGB32 first, but the output's first offer, RGB24, is accepted by both ends
    // and so decides the connection.
    source->out.rules = {{kRgb24, kRgb32}, {kRgb24, kRgb32}};
    sink->in.rules = {{kRgb32}, {kRgb32, kRgb24}};
    ASSERT_EQ(source->out.Connect(&sink->in, nullptr), S_OK);
    EXPECT_TRUE(source->out.CurrentMediaType() == kRgb24);
    EXPECT_TRUE(sink->in.CurrentMediaType() == kRgb24);
    EXPECT_NE(source->out.Allocator(), nullptr);

    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(sink->in.ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
    // The type came back as a copy whose format block belongs to the caller.
    FreeMediaType(mt);
    IPin* peer = nullptr;
    ASSERT_EQ(sink->in.ConnectedTo(&peer), S_OK);
    EXPECT_EQ(peer, static_cast<IPin*>(&source->out));
    // ConnectedTo hands out a reference, which has to go back before the counts are checked below.
    peer->Release();

    EXPECT_EQ(source->out.Connect(&sink->in, nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(sink->in.ReceiveConnection(&source->out, &kRgb24), VFW_E_ALREADY_CONNECTED);

    EXPECT_EQ(source->out.Disconnect(), S_OK);
    // Each end is disconnected by itself: the input still counts as connected after the output let
    // go, and only its second call answers S_FALSE.
    EXPECT_EQ(sink->in.Disconnect(), S_OK);
    EXPECT_EQ(sink->in.Disconnect(), S_FALSE);
    EXPECT_EQ(sink->in.ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    // The pointer still held the old peer, so null here shows that the failed call cleared it.
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(sink->in.ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    ExpectUnconnected(source.f, sink.f);

    // When the output's own types are all refused, the input's are tried.
    source->out.rules = {{kRgb24}, {kRgb24, kRgb32}};
    // The input refuses RGB24, the only offer of the output; the input's own offer, RGB32, is then
    // accepted by the output.
    sink->in.rules = {{kRgb32}, {kRgb32}};
    ASSERT_EQ(source->out.Connect(&sink->in, nullptr), S_OK);
    EXPECT_TRUE(source->out.CurrentMediaType() == kRgb32);
    source->out.Disconnect();
    sink->in.Disconnect();
}

TEST(BasePin, RefusedConnectionsLeaveNothingBehind) {
    struct Case {
        const char* name;
        PinRules out;
        PinRules in;
        // Tells whether the type below is passed to Connect at all; without it both pins choose
        // freely from their offers.
        bool withType;
        CMediaType type;
        HRESULT expected;
    };
    const CMediaType anyAudio(MEDIATYPE_Audio);
    // The two errors tell different stories. A type that was proposed and refused gives
    // VFW_E_TYPE_NOT_ACCEPTED. When no type was proposed the answer is VFW_E_NO_ACCEPTABLE_TYPES:
    // either the pins offer nothing, or the partial audio type rules out the RGB32 that both of
    // them offer.
    const Case cases[] = {
        {"major type", {{kRgb32}, {kRgb32}}, {{}, {kPcm}}, false, {}, VFW_E_TYPE_NOT_ACCEPTED},
        {"subtype", {{kRgb32}, {kRgb32}}, {{}, {kRgb24}}, false, {}, VFW_E_TYPE_NOT_ACCEPTED},
        {"format type", {{kRgb32}, {kRgb32}}, {{}, {kRgb32Wave}}, false, {}, VFW_E_TYPE_NOT_ACCEPTED},
        {"output refuses input's offer", {{}, {kRgb32}}, {{kPcm}, {kPcm}}, false, {}, VFW_E_TYPE_NOT_ACCEPTED},
        {"nothing offered", {{}, {kRgb32}}, {{}, {kRgb32}}, false, {}, VFW_E_NO_ACCEPTABLE_TYPES},
        {"full type refused", {{kRgb32}, {kRgb32, kRgb24}}, {{}, {kRgb32}}, true, kRgb24, VFW_E_TYPE_NOT_ACCEPTED},
        {"partial type matches nothing",
         {{kRgb32}, {kRgb32}},
         {{kRgb32}, {kRgb32}},
         true,
         anyAudio,
         VFW_E_NO_ACCEPTABLE_TYPES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New filters for each case, so that leftovers of one refusal cannot change the next.
        Held<TestSource> source;
        Held<TestSink> sink;
        source->out.rules = c.out;
        sink->in.rules = c.in;
        EXPECT_EQ(source->out.Connect(&sink->in, c.withType ? &c.type : nullptr), c.expected);
        ExpectUnconnected(source.f, sink.f);
    }
}

TEST(BasePin, FailuresLateInTheProtocolBreakBothEnds) {
    Held<TestSource> source;
    Held<TestSink> sink;
    source->out.rules = {{kRgb32}, {kRgb32}};
    sink->in.rules = {{}, {kRgb32}};
    source->out.failComplete = true;
    EXPECT_EQ(source->out.Connect(&sink->in, nullptr), E_FAIL);
    // At least one call is asked for, not an exact number, because the clean-up may pass through
    // BreakConnect more than once.
    EXPECT_GE(source->out.breaks, 1);
    EXPECT_GE(sink->in.breaks, 1); // the input had accepted and was disconnected again
    ExpectUnconnected(source.f, sink.f);

    // An output connected to an output is the wrong direction.
    Held<TestSource> other;
    other->out.rules = {{kRgb32}, {kRgb32}};
    source->out.failComplete = false;
    // Both pins are outputs; the direction is refused although the offered and accepted types
    // would fit.
    EXPECT_EQ(source->out.Connect(&other->out, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_FALSE(source->out.IsConnected());

    // Connections change only while stopped.
    source->Pause();
    // One end that is not stopped is enough to refuse, so each filter is paused in turn while the
    // other is stopped.
    EXPECT_EQ(source->out.Connect(&sink->in, nullptr), VFW_E_NOT_STOPPED);
    source->Stop();
    sink->Pause();
    EXPECT_EQ(source->out.Connect(&sink->in, nullptr), VFW_E_NOT_STOPPED);
    sink->Stop();
    ExpectUnconnected(source.f, sink.f);
}

TEST(BasePin, EnumerationFollowsGetMediaTypeAndItsVersion) {
    Held<TestSource> source;
    source->out.rules = {{kRgb32, kRgb24, kPcm}, {}};
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(source->out.EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* got[4] = {};
    std::uint32_t fetched = 0;
    EXPECT_EQ(types->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_TRUE(got[0]->subtype == MEDIASUBTYPE_RGB32);
    EXPECT_TRUE(got[1]->subtype == MEDIASUBTYPE_RGB24);
    DeleteMediaType(got[0]);
    DeleteMediaType(got[1]);
    // Two were asked for and one was left: S_FALSE with a count of 1. The one entry delivered is
    // valid and has to be deleted like the others.
    EXPECT_EQ(types->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_TRUE(got[0]->majortype == MEDIATYPE_Audio);
    DeleteMediaType(got[0]);
    // Without the fetched count a caller could not know how many of the two entries are valid, so
    // null is refused when more than one is asked for.
    EXPECT_EQ(types->Next(2, got, nullptr), E_INVALIDARG);

    // A new version makes the enumerator useless until Reset, which takes over the new version and
    // goes back to the start. Skipping two of the three types then leaves one for Next.
    source->out.IncrementTypeVersion();
    EXPECT_EQ(types->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(2), S_OK);
    EXPECT_EQ(types->Next(1, got, &fetched), S_OK);
    DeleteMediaType(got[0]);
    // The enumerator keeps the filter alive, so it must go before the count is back at 1.
    types->Release();
    EXPECT_EQ(source->RefCount(), 1u);

    EXPECT_EQ(source->out.QueryAccept(&kRgb32), S_FALSE); // it accepts nothing
    PIN_INFO info{};
    ASSERT_EQ(source->out.QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::u16string(info.achName), u"Out");
    // The filter pointer in the pin information carries a reference of its own.
    info.pFilter->Release();
}

TEST(BaseFilter, StatesActivateConnectedPinsOnly) {
    Held<TestSource> source;
    Held<TestSink> sink;
    sink->withSpare = true;
    source->out.rules = {{kRgb32}, {kRgb32}};
    sink->in.rules = {{}, {kRgb32}};
    ASSERT_EQ(source->out.Connect(&sink->in, nullptr), S_OK);

    IMediaSample* sample = nullptr;
    // Before the source is paused its allocator is not committed, so the request fails at once and
    // does not wait.
    EXPECT_EQ(source->out.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);

    EXPECT_EQ(sink->Pause(), S_OK); // the spare output is not connected: no allocator error
    EXPECT_EQ(sink->in.actives, 1);
    // Pausing the source activates its output, which commits the allocator; from here on buffers
    // can be had.
    ASSERT_EQ(source->Pause(), S_OK);
    FILTER_STATE state = State_Running;
    source->GetState(0, &state);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(source->out.GetDeliveryBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->Release();

    // Paused to running and back activates nothing again.
    EXPECT_EQ(sink->Run(0), S_OK);
    EXPECT_EQ(sink->Pause(), S_OK);
    EXPECT_EQ(sink->in.actives, 1);
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(sink->in.inactives, 1);
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(sink->in.inactives, 1);
    // A run from stopped has to activate the pins, so it passes through paused and the count goes
    // from 1 to 2.
    EXPECT_EQ(sink->Run(5), S_OK); // from stopped: through paused
    EXPECT_EQ(sink->in.actives, 2);
    EXPECT_EQ(sink->StartTime(), 5);
    sink->Stop();

    // Stopping the source decommits: a delivery buffer waited for fails.
    IMediaSample* held[2] = {};
    // These are the two buffers the output asked for, so the request in the thread below finds
    // none free.
    ASSERT_EQ(source->out.GetDeliveryBuffer(&held[0], nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(source->out.GetDeliveryBuffer(&held[1], nullptr, nullptr, 0), S_OK);
    HRESULT waited = S_OK;
    std::thread waiter([&] { waited = source->out.GetDeliveryBuffer(&sample, nullptr, nullptr, 0); });
    // Gives the thread time to start waiting. Should it come later than the stop, it finds the
    // allocator decommitted and gets the same answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source->Stop();
    waiter.join();
    EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
    held[0]->Release();
    held[1]->Release();

    // Both ends are disconnected before the filters go, as a connection holds references that
    // would keep them alive.
    source->out.Disconnect();
    sink->in.Disconnect();
}

TEST(BaseFilter, DeliveryFlushSegmentsAndEndOfStream) {
    Held<TestSource> source;
    Held<TestSink> sink;
    source->out.rules = {{kRgb32}, {kRgb32}};
    sink->in.rules = {{}, {kRgb32}};
    ASSERT_EQ(source->out.Connect(&sink->in, nullptr), S_OK);
    EXPECT_EQ(sink->in.ReceiveCanBlock(), S_OK); // a sink without connected outputs may block

    // Sends one empty sample that starts at t and lasts one unit, and returns what the sink
    // answered. The start time is what the sink notes, so it serves as the sample's name.
    auto deliver = [&](REFERENCE_TIME t) {
        IMediaSample* s = nullptr;
        EXPECT_EQ(source->out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
        // The lambda returns a value, so ASSERT cannot be used in it; the null buffer is caught by
        // hand.
        if (s == nullptr)
            return E_FAIL;
        const REFERENCE_TIME end = t + 1;
        s->SetTime(&t, &end);
        const HRESULT hr = source->out.Deliver(s);
        s->Release();
        return hr;
    };

    source->Pause();
    EXPECT_EQ(deliver(1), VFW_E_WRONG_STATE); // the sink is still stopped
    sink->Pause();
    EXPECT_EQ(deliver(2), S_OK);
    EXPECT_EQ(source->out.DeliverBeginFlush(), S_OK);
    EXPECT_TRUE(sink->in.IsFlushing());
    EXPECT_EQ(deliver(3), S_FALSE);
    EXPECT_EQ(source->out.DeliverEndFlush(), S_OK);
    EXPECT_EQ(deliver(4), S_OK);
    // Sample 1 met a stopped sink and 3 was dropped by the flush, so only 2 and 4 arrived.
    EXPECT_EQ(sink->in.received, (std::vector<REFERENCE_TIME>{2, 4}));

    EXPECT_EQ(source->out.DeliverNewSegment(100, 200, 1.5), S_OK);
    EXPECT_EQ(sink->in.CurrentStartTime(), 100);
    EXPECT_EQ(sink->in.CurrentStopTime(), 200);
    EXPECT_EQ(sink->in.CurrentRate(), 1.5);
    EXPECT_EQ(source->out.DeliverEndOfStream(), S_OK);
    EXPECT_EQ(sink->in.endOfStreams, 1);
    // End of stream travels from an output to an input; a call on the output itself is a mistake
    // of the caller.
    EXPECT_EQ(source->out.EndOfStream(), E_UNEXPECTED);

    // A sample switching to a type the sink refuses ends the stream with an error.
    EventGraph graph;
    // The sink needs a graph here, because the error event is sent through it.
    sink->JoinFilterGraph(&graph, u"sink");
    IMediaSample* s = nullptr;
    ASSERT_EQ(source->out.GetDeliveryBuffer(&s, nullptr, nullptr, 0), S_OK);
    s->SetMediaType(&kPcm);
    EXPECT_EQ(source->out.Deliver(s), VFW_E_INVALIDMEDIATYPE);
    s->Release();
    ASSERT_EQ(graph.events.size(), 1u);
    EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
    // After the refused type the sink stays in error: even a plain sample is turned away until the
    // filter is stopped.
    EXPECT_EQ(deliver(5), VFW_E_RUNTIME_ERROR);
    sink->Stop();
    sink->Pause();
    EXPECT_EQ(deliver(6), S_OK); // stopping clears the error

    source->Stop();
    sink->Stop();
    // The filter keeps the graph pointer without a reference, so it must leave before the graph on
    // the stack goes away.
    sink->JoinFilterGraph(nullptr, nullptr);
    source->out.Disconnect();
    sink->in.Disconnect();
    // The missing connection is noticed before the sample, which is null here, is touched.
    EXPECT_EQ(source->out.Deliver(nullptr), VFW_E_NOT_CONNECTED);
}

TEST(BaseFilter, ClockStreamTimeEventsAndPins) {
    Held<TestSink> sink;
    REFERENCE_TIME t = 0;
    EXPECT_EQ(sink->StreamTime(&t), VFW_E_NO_CLOCK);
    // This clock moves only when stepped, so the stream times below are exact.
    CReferenceClock* clock = CReferenceClock::CreateStepped(1000);
    ASSERT_EQ(sink->SetSyncSource(clock), S_OK);
    IReferenceClock* got = nullptr;
    ASSERT_EQ(sink->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, static_cast<IReferenceClock*>(clock));
    got->Release();
    sink->Run(400);
    clock->Step(250);
    ASSERT_EQ(sink->StreamTime(&t), S_OK);
    // The clock stands at 1000 + 250 = 1250 and the run began at 400, which leaves a stream time
    // of 850.
    EXPECT_EQ(t, 850);
    sink->Stop();
    sink->SetSyncSource(nullptr);
    clock->Release();

    // Without a graph there is no one to tell, and the filter says so with E_NOTIMPL.
    EXPECT_EQ(sink->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
    EventGraph graph;
    sink->JoinFilterGraph(&graph, u"The sink");
    EXPECT_EQ(graph.m_refs, 1u); // the filter does not hold its graph
    EXPECT_EQ(sink->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    ASSERT_EQ(graph.events.size(), 1u);
    // The event was sent with 0 as its second parameter; the filter puts itself there, as
    // IBaseFilter, so that the graph knows which renderer ended.
    EXPECT_EQ(graph.events[0].p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.f)));
    FILTER_INFO info{};
    ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"The sink");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo, unlike joining, does count a reference on the graph.
    info.pGraph->Release();
    sink->JoinFilterGraph(nullptr, nullptr);

    IPin* pin = nullptr;
    ASSERT_EQ(sink->FindPin(u"In", &pin), S_OK);
    EXPECT_EQ(pin, static_cast<IPin*>(&sink->in));
    pin->Release();
    EXPECT_EQ(sink->FindPin(u"Nope", &pin), VFW_E_NOT_FOUND);

    sink->withSpare = true;
    IEnumPins* pins = nullptr;
    ASSERT_EQ(sink->EnumPins(&pins), S_OK);
    IPin* both[3] = {};
    std::uint32_t fetched = 0;
    // Three pins were asked for and two exist, so the call answers S_FALSE but still hands out two
    // references.
    EXPECT_EQ(pins->Next(3, both, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 2u);
    both[0]->Release();
    both[1]->Release();
    sink->IncrementPinVersion();
    EXPECT_EQ(pins->Next(1, both, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    pins->Reset();
    // Reset brings the enumerator up to date again; skipping five of two pins then runs past the
    // end.
    EXPECT_EQ(pins->Skip(5), S_FALSE);
    pins->Release();

    CLSID clsid{};
    sink->GetClassID(&clsid);
    EXPECT_TRUE(clsid == kSinkClass);
    EXPECT_EQ(sink->RefCount(), 1u);
}
