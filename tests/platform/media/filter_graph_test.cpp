// The graph manager: filters and connections, Render's choice of filters,
// state order, the event queue, EC_COMPLETE counting, seeking passed on
// once per seeker, forwarded audio and video control, and the mapper over
// our registry in which system filters are absent.

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/reference_clock.h"
#include "tests/platform/media/graph_test_filters.h"

using namespace graph_test;
using platform::com::ComPtr;

namespace {

constexpr REFERENCE_TIME kGraphMs = kUnitsPerMillisecond;

// Asks for an interface and gives the reference that QueryInterface added to the ComPtr, without
// counting it again. A failure is reported but does not end the test, so callers that go on rely
// on the interface being there.
template <class I> ComPtr<I> Query(IUnknown* object, REFIID iid) {
    I* answer = nullptr;
    EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK);
    return ComPtr<I>::Attach(answer);
}

// A graph on a stepped clock.
struct GraphRig {
    ComPtr<IGraphBuilder> graph = ComPtr<IGraphBuilder>::Attach(CreateFilterGraph());
    ComPtr<IMediaControl> control = Query<IMediaControl>(graph.Get(), IID_IMediaControl);
    ComPtr<IMediaEventEx> events = Query<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    ComPtr<IMediaSeeking> seeking = Query<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
    // A plain pointer to a reference the rig owns and gives back in its destructor.
    CReferenceClock* clock = CReferenceClock::CreateStepped(0);

    // With this clock, time in the graph moves only when a test steps it, so positions and due
    // times can be compared exactly.
    GraphRig() { Query<IMediaFilter>(graph.Get(), IID_IMediaFilter)->SetSyncSource(clock); }
    ~GraphRig() {
        // A test that ends early on a failed ASSERT can leave the graph running, so it is stopped
        // before the rig lets go of the clock.
        control->Stop();
        clock->Release();
    }
    // The next event, or E_ABORT when none waits.
    HRESULT NextEvent(std::int32_t* code, std::int32_t milliseconds = 0) {
        LONG_PTR p1 = 0, p2 = 0;
        const HRESULT hr = events->GetEvent(code, &p1, &p2, milliseconds);
        // Parameters are freed only for an event that was really taken; the caller gets just the
        // code.
        if (SUCCEEDED(hr))
            events->FreeEventParams(*code, p1, p2);
        return hr;
    }
};

// Returns the connected pin without a reference, or null when there is none. The pointer is good
// only as long as the connection stands, which is enough for comparing it.
IPin* ConnectedPeer(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)))
        return nullptr;
    peer->Release();
    return peer;
}

constexpr CLSID kRegisteredRendererClass = {0x47540010, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x10}};
constexpr CLSID kLowRendererClass = {0x47540011, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x11}};
constexpr CLSID kPassRegisteredClass = {0x47540012, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0x12}};

// Builds the registry entry of a video renderer with the given class, name and merit, so that
// tests can register several that differ only in these.
MediaFilterRegistration RendererEntry(REFCLSID clsid, const char16_t* name, std::uint32_t merit) {
    MediaFilterRegistration entry;
    entry.clsid = clsid;
    entry.friendlyName = name;
    entry.merit = merit;
    // The null subtype stands for any subtype, so a search for RGB32 video finds this entry.
    entry.inputTypes = {{MEDIATYPE_Video, GUID_NULL}};
    entry.renders = true;
    // The class id is captured as a copy, because the registry calls this after the function and
    // its reference parameter are gone. The filter is returned with one reference, which belongs
    // to the caller.
    entry.create = [clsid]() -> IBaseFilter* {
        auto* renderer = new GtRenderer(MEDIATYPE_Video, clsid);
        renderer->AddRef();
        return renderer;
    };
    return entry;
}

// Registry entries for one test; removed at its end.
struct RegisteredForTest {
    // The registry is shared by the process, so each id added is remembered and taken out again
    // even when a test ends early.
    std::vector<CLSID> ids;
    void Add(const MediaFilterRegistration& entry) {
        RegisterMediaFilter(entry);
        ids.push_back(entry.clsid);
    }
    ~RegisteredForTest() {
        for (const CLSID& id : ids)
            UnregisterMediaFilter(id);
    }
};

// Finds the class of the filter that a pin belongs to. The pin must not be null; the filter
// reference that came with the pin information is given back.
CLSID ClassOf(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    CLSID clsid{};
    info.pFilter->GetClassID(&clsid);
    info.pFilter->Release();
    return clsid;
}

// Runs with every renderer holding the end of its stream, which is what it
// shows first, so the clock starts at once.
void RunEnded(GraphRig& rig, std::initializer_list<GtOutPin*> ends) {
    // The order counts: the ends are delivered while paused, which gives each renderer something
    // to hold, and so Run answers S_OK at once where it would otherwise answer S_FALSE and wait.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    for (GtOutPin* pin : ends)
        ASSERT_EQ(pin->DeliverEndOfStream(), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
}

// Looks without waiting, so it tells only about this moment. The future must come from a task
// started with launch::async; a deferred one would never report a time-out.
template <class T> bool StillPending(std::future<T>& future) {
    return future.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout;
}

} // namespace

TEST(FilterGraph, AddsConnectsAndRefuses) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtOutPin* audio = source->AddOutput(u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    GtHeld<GtRenderer> renderer;
    GtHeld<GtRenderer> second;

    // Pins outside the graph are refused.
    EXPECT_EQ(rig.graph->ConnectDirect(video, RendererIn(renderer.get()), nullptr), VFW_E_NOT_IN_GRAPH);

    EXPECT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    EXPECT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    // The same filter cannot be in the graph twice, whatever name is given.
    EXPECT_EQ(rig.graph->AddFilter(renderer.get(), u"Again"), E_INVALIDARG);
    // A taken name gets a numbered one.
    EXPECT_EQ(rig.graph->AddFilter(second.get(), u"Renderer"), VFW_S_DUPLICATE_NAME);
    IBaseFilter* found = nullptr;
    // The second filter asked for the name "Renderer" and was stored as "Renderer 0001"; the
    // success code VFW_S_DUPLICATE_NAME told the caller.
    ASSERT_EQ(rig.graph->FindFilterByName(u"Renderer 0001", &found), S_OK);
    EXPECT_EQ(found, static_cast<IBaseFilter*>(second.get()));
    found->Release();
    EXPECT_EQ(rig.graph->FindFilterByName(u"Nobody", &found), VFW_E_NOT_FOUND);

    // Wrong type and wrong direction leave both pins free.
    EXPECT_TRUE(FAILED(rig.graph->ConnectDirect(audio, RendererIn(renderer.get()), nullptr)));
    EXPECT_FALSE(audio->IsConnected());
    EXPECT_FALSE(renderer->InputPin()->IsConnected());
    // ConnectDirect wants the output first, so an input in that place is refused for its
    // direction.
    EXPECT_EQ(rig.graph->ConnectDirect(RendererIn(renderer.get()), video, nullptr), VFW_E_INVALID_DIRECTION);
    // Connect may put other filters between the two pins, so its failure means that no path was
    // found, which has its own error code.
    EXPECT_EQ(rig.graph->Connect(audio, RendererIn(second.get())), VFW_E_CANNOT_CONNECT);

    EXPECT_EQ(rig.graph->Connect(video, RendererIn(renderer.get())), S_OK);
    EXPECT_EQ(ConnectedPeer(video), RendererIn(renderer.get()));
    EXPECT_EQ(rig.graph->ConnectDirect(video, RendererIn(second.get()), nullptr), VFW_E_ALREADY_CONNECTED);

    // Not while running; removing a filter breaks its connections.
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    // The filter cannot leave even though the run may still be waiting for its first sample: the
    // graph only has to be out of Stopped.
    EXPECT_EQ(rig.graph->RemoveFilter(renderer.get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    // Reconnect takes the connection apart and makes it again, so the pin is connected afterwards
    // as before.
    EXPECT_EQ(rig.graph->Reconnect(video), S_OK);
    EXPECT_TRUE(video->IsConnected());
    EXPECT_EQ(rig.graph->RemoveFilter(renderer.get()), S_OK);
    EXPECT_FALSE(video->IsConnected());
    EXPECT_EQ(rig.graph->RemoveFilter(renderer.get()), VFW_E_NOT_FOUND);
    FILTER_INFO info{};
    renderer->QueryFilterInfo(&info);
    // A filter that was removed no longer knows the graph, so there is no graph reference to
    // release here.
    EXPECT_EQ(info.pGraph, nullptr);

    // No system file source to open files with.
    EXPECT_EQ(rig.graph->RenderFile(u"movie.mpg", nullptr), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
    IBaseFilter* added = nullptr;
    EXPECT_EQ(rig.graph->AddSourceFilter(u"movie.mpg", u"Source", &added), VFW_E_CANNOT_LOAD_SOURCE_FILTER);
    EXPECT_EQ(added, nullptr);
}

TEST(FilterGraph, ConnectGoesThroughAFilterInTheGraph) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    // Video in, audio out: the renderer takes only what the filter makes.
    GtHeld<GtPass> pass(MEDIATYPE_Video, MEDIATYPE_Audio);
    GtHeld<GtRenderer> renderer(MEDIATYPE_Audio);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    // Video cannot go straight into an audio renderer and nothing in the graph converts it. The
    // same call succeeds below once the converting filter has been added.
    EXPECT_EQ(rig.graph->Connect(video, RendererIn(renderer.get())), VFW_E_CANNOT_CONNECT);
    EXPECT_FALSE(video->IsConnected());
    ASSERT_EQ(rig.graph->AddFilter(pass.get(), u"Pass"), S_OK);
    EXPECT_EQ(rig.graph->Connect(video, RendererIn(renderer.get())), S_OK);
    // Both halves are checked: source to converter and converter to renderer.
    EXPECT_EQ(ConnectedPeer(video), static_cast<IPin*>(&pass->in));
    EXPECT_EQ(ConnectedPeer(&pass->out), RendererIn(renderer.get()));
}

TEST(FilterGraph, ConnectAddsARegisteredFilterBetween) {
    RegisteredForTest registered;
    MediaFilterRegistration converter;
    converter.clsid = kPassRegisteredClass;
    converter.friendlyName = u"Converter";
    converter.merit = MERIT_NORMAL;
    converter.inputTypes = {{MEDIATYPE_Video, GUID_NULL}};
    converter.outputTypes = {{MEDIATYPE_Audio, GUID_NULL}};
    converter.renders = false;
    // As with the renderers, the filter is handed over with one reference.
    converter.create = []() -> IBaseFilter* {
        auto* pass = new GtPass(MEDIATYPE_Video, MEDIATYPE_Audio);
        pass->AddRef();
        return pass;
    };
    // Registered before the graph is used, because the graph looks for converters in the registry
    // while it connects.
    registered.Add(converter);

    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> renderer(MEDIATYPE_Audio);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    EXPECT_EQ(rig.graph->Connect(video, RendererIn(renderer.get())), S_OK);
    IBaseFilter* added = nullptr;
    // Nobody in the test added this filter; the graph did, under the friendly name of its entry.
    ASSERT_EQ(rig.graph->FindFilterByName(u"Converter", &added), S_OK);
    added->Release();
    IPin* middle = ConnectedPeer(video);
    ASSERT_NE(middle, nullptr);
    // The filter between the pins is the converter made by the entry, and the renderer at the far
    // end is connected as well.
    EXPECT_EQ(ClassOf(middle), kGtPassClass);
    EXPECT_NE(ConnectedPeer(RendererIn(renderer.get())), nullptr);
}

TEST(FilterGraph, RenderPrefersAFilterInTheGraphThenRegisteredOnesByMerit) {
    RegisteredForTest registered;
    // The entry of low merit is registered first, so that the choice of the other one cannot come
    // from the order of registration.
    registered.Add(RendererEntry(kLowRendererClass, u"Low Renderer", MERIT_UNLIKELY));
    registered.Add(RendererEntry(kRegisteredRendererClass, u"Registered Renderer", MERIT_PREFERRED));

    {
        // In the graph already: taken, nothing registered is added.
        GraphRig rig;
        GtHeld<GtSource> source;
        GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
        GtHeld<GtRenderer> own;
        ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(rig.graph->AddFilter(own.get(), u"SurfaceRenderer"), S_OK);
        EXPECT_EQ(rig.graph->Render(video), S_OK);
        EXPECT_EQ(ConnectedPeer(video), RendererIn(own.get()));
        IBaseFilter* other = nullptr;
        // The registered renderer would have taken the video too; that it is missing shows the
        // graph looked at its own filters first.
        EXPECT_EQ(rig.graph->FindFilterByName(u"Registered Renderer", &other), VFW_E_NOT_FOUND);
        // A pin that is already connected is not rendered a second time.
        EXPECT_EQ(rig.graph->Render(video), VFW_E_ALREADY_CONNECTED);
    }
    {
        // Through a filter in the graph to the registered renderer of highest
        // merit, added under its friendly name.
        GraphRig rig;
        GtHeld<GtSource> source;
        GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
        GtHeld<GtPass> pass(MEDIATYPE_Video);
        ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
        ASSERT_EQ(rig.graph->AddFilter(pass.get(), u"Pass"), S_OK);
        EXPECT_EQ(rig.graph->Render(video), S_OK);
        EXPECT_EQ(ConnectedPeer(video), static_cast<IPin*>(&pass->in));
        // Render followed the data through the filter: its output was rendered as well, not only
        // the pin that was asked for.
        IPin* end = ConnectedPeer(&pass->out);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(ClassOf(end), kRegisteredRendererClass);
        IBaseFilter* added = nullptr;
        ASSERT_EQ(rig.graph->FindFilterByName(u"Registered Renderer", &added), S_OK);
        added->Release();
    }
    {
        // Nothing takes audio: the render fails and leaves nothing behind.
        GraphRig rig;
        GtHeld<GtSource> source;
        GtOutPin* audio = source->AddOutput(u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
        GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
        ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
        EXPECT_EQ(rig.graph->Render(audio), VFW_E_CANNOT_RENDER);
        // The attempts must be undone entirely: the pin is free, and no registered filter that was
        // tried stays behind in the graph.
        EXPECT_FALSE(audio->IsConnected());
        IBaseFilter* other = nullptr;
        EXPECT_EQ(rig.graph->FindFilterByName(u"Registered Renderer", &other), VFW_E_NOT_FOUND);
        EXPECT_EQ(rig.graph->FindFilterByName(u"Low Renderer", &other), VFW_E_NOT_FOUND);
        // The video pin still renders through the registered renderer.
        EXPECT_EQ(rig.graph->Render(video), S_OK);
        EXPECT_EQ(ClassOf(ConnectedPeer(video)), kRegisteredRendererClass);
    }
    {
        // A stream split into video and audio where only video can end: the
        // render is partial and the audio pin stays free.
        GraphRig rig;
        GtHeld<GtSource> source;
        GtOutPin* stream = source->AddOutput(u"Output", MakeType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System));
        GtHeld<GtSplit> split;
        ASSERT_EQ(rig.graph->AddFilter(source.get(), u"FileStreamFilter"), S_OK);
        ASSERT_EQ(rig.graph->AddFilter(split.get(), u"Splitter"), S_OK);
        // This is a success code, so a caller that only tests for failure would not notice that
        // the audio is missing.
        EXPECT_EQ(rig.graph->Render(stream), VFW_S_PARTIAL_RENDER);
        EXPECT_EQ(ConnectedPeer(stream), static_cast<IPin*>(&split->in));
        // The video branch ends in the renderer of higher merit and is kept although the audio
        // branch failed.
        EXPECT_EQ(ClassOf(ConnectedPeer(&split->video)), kRegisteredRendererClass);
        EXPECT_FALSE(split->audio.IsConnected());
    }
}

TEST(FilterGraph, StatesChangeDownstreamFirst) {
    GraphRig rig;
    StateLog log;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtPass> pass(MEDIATYPE_Video);
    GtHeld<GtRenderer> renderer;
    // One log for all three filters, because the order between them is what is tested.
    source->log = pass->log = renderer->log = &log;
    source->label = "source";
    pass->label = "pass";
    renderer->label = "renderer";
    // Added upstream first, so the order cannot come from the list.
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(pass.get(), u"Pass"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(video, &pass->in, nullptr), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(&pass->out, RendererIn(renderer.get()), nullptr), S_OK);

    ASSERT_EQ(rig.control->Pause(), S_OK);
    // Paused, the renderer has no sample yet to show.
    OAFilterState state = -1;
    EXPECT_EQ(rig.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);
    // So the run waits for it.
    EXPECT_EQ(rig.control->Run(), S_FALSE);
    EXPECT_EQ(rig.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Running);
    // Sent from the middle filter straight into the renderer: an end of stream counts as something
    // to show, and the waiting run can go on.
    ASSERT_EQ(pass->out.DeliverEndOfStream(), S_OK);
    // The run may finish a little later than the call that freed it, so up to five seconds are
    // allowed.
    EXPECT_EQ(rig.control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(rig.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    // The renderer's own Run pauses first when it is stopped; here the graph
    // has already paused it.
    const std::vector<std::string> expected = {"renderer pause", "pass pause", "source pause",
                                               "renderer run",   "pass run",   "source run",
                                               "renderer stop",  "pass stop",  "source stop"};
    // Downstream first means that a filter is ready to receive before the one that feeds it starts
    // to send.
    EXPECT_EQ(log.entries, expected);
}

TEST(FilterGraph, StopFreesARendererWaitingInTheGraph) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> renderer;
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(rig.graph->Render(video), S_OK);
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    // The sample is due an hour into the stream and nobody steps the clock, so the renderer can be
    // freed only by Stop. It is delivered from another thread because the call does not return
    // while the renderer waits.
    auto delivery = std::async(std::launch::async, [&] { return video->DeliverAt(3600 * kUnitsPerSecond, 1); });
    // The renderer has now asked the clock to wake it, so Stop surely meets one that waits and not
    // one that has not got there yet.
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    EXPECT_EQ(rig.control->Stop(), S_OK);
    // Being stopped is no error to the source: the delivery ends with S_OK, but the sample was not
    // shown.
    EXPECT_EQ(delivery.get(), S_OK);
    EXPECT_EQ(renderer->Rendered(), 0u);
}

namespace {

struct HookRecord {
    // The hook is called on whichever thread sends an event, so the list is filled under a lock.
    std::mutex lock;
    std::vector<std::array<LONG_PTR, 4>> calls;
};
// Global because the hook is a plain function without a context of its own.
HookRecord g_hookRecord;

void RecordHook(OAHWND window, std::int32_t message, LONG_PTR wParam, LONG_PTR lParam) {
    std::lock_guard<std::mutex> guard(g_hookRecord.lock);
    g_hookRecord.calls.push_back({window, message, wParam, lParam});
}

} // namespace

TEST(FilterGraph, EventsWaitWithTimeOutAndAreAnnouncedThroughTheHook) {
    GraphRig rig;
    auto sink = Query<IMediaEventSink>(rig.graph.Get(), IID_IMediaEventSink);
    std::int32_t code = 0;
    EXPECT_EQ(rig.NextEvent(&code), E_ABORT);
    EXPECT_EQ(rig.NextEvent(&code, 5), E_ABORT);

    OAEVENT handle = 0;
    ASSERT_EQ(rig.events->GetEventHandle(&handle), S_OK);
    // The handle is a pointer to an Event that belongs to the graph; the test only looks at it and
    // must not free it.
    auto* ready = reinterpret_cast<platform::os::Event*>(handle);
    // Waiting for zero milliseconds just asks whether the event is set; with an empty queue it is
    // not.
    EXPECT_FALSE(ready->Wait(0));

    // An event sent while GetEvent waits without limit ends the wait.
    auto waiter = std::async(std::launch::async, [&] {
        std::int32_t got = 0;
        LONG_PTR p1 = 0, p2 = 0;
        const HRESULT hr = rig.events->GetEvent(&got, &p1, &p2, -1);
        return std::make_pair(hr, std::make_pair(got, p1));
    });
    // If this comes before the thread has begun to wait, the event stays in the queue and GetEvent
    // finds it there, so the outcome is the same.
    sink->Notify(EC_ERRORABORT, E_FAIL, 0);
    const auto answer = waiter.get();
    EXPECT_EQ(answer.first, S_OK);
    EXPECT_EQ(answer.second.first, EC_ERRORABORT);
    EXPECT_EQ(answer.second.second, E_FAIL);

    SetGraphNotifyHook(&RecordHook);
    // The record outlives a single test, so it is emptied before anything is counted.
    g_hookRecord.calls.clear();
    ASSERT_EQ(rig.events->SetNotifyWindow(0x1234, 0x1401, 77), S_OK);
    sink->Notify(EC_USERABORT, 0, 0);
    EXPECT_TRUE(ready->Wait(0));
    ASSERT_EQ(g_hookRecord.calls.size(), 1u);
    // The window, the message and the 77 come back as they were set, with 0 between them; the
    // event itself is not in the message and has to be fetched from the queue.
    EXPECT_EQ(g_hookRecord.calls[0], (std::array<LONG_PTR, 4>{0x1234, 0x1401, 0, 77}));
    // This flag stops only the announcement. The event still goes into the queue, as the loop
    // below shows.
    ASSERT_EQ(rig.events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    sink->Notify(EC_USERABORT, 1, 0);
    EXPECT_EQ(g_hookRecord.calls.size(), 1u);
    ASSERT_EQ(rig.events->SetNotifyFlags(0), S_OK);
    // A zero window also ends the announcements; the flag was cleared just before so that this is
    // what keeps the hook quiet.
    ASSERT_EQ(rig.events->SetNotifyWindow(0, 0, 0), S_OK);
    sink->Notify(EC_USERABORT, 2, 0);
    EXPECT_EQ(g_hookRecord.calls.size(), 1u);
    // The hook is shared by all graphs, so it is taken away before the next test.
    SetGraphNotifyHook(nullptr);

    // All three wait, in order; the handle clears with the last.
    LONG_PTR p1 = 0, p2 = 0;
    // The first parameters 0, 1 and 2 number the events, so both the silent ones and their order
    // are checked.
    for (LONG_PTR expected = 0; expected < 3; ++expected) {
        ASSERT_EQ(rig.events->GetEvent(&code, &p1, &p2, 0), S_OK);
        EXPECT_EQ(code, EC_USERABORT);
        EXPECT_EQ(p1, expected);
    }
    EXPECT_FALSE(ready->Wait(0));
    EXPECT_EQ(rig.events->GetEvent(nullptr, &p1, &p2, 0), E_POINTER);
}

TEST(FilterGraph, CompleteOnceAllRenderersEnded) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtOutPin* audio = source->AddOutput(u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    GtHeld<GtRenderer> videoRenderer(MEDIATYPE_Video);
    GtHeld<GtRenderer> audioRenderer(MEDIATYPE_Audio);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(videoRenderer.get(), u"Video"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(audioRenderer.get(), u"Audio"), S_OK);
    ASSERT_EQ(rig.graph->Render(video), S_OK);
    ASSERT_EQ(rig.graph->Render(audio), S_OK);

    std::int32_t code = 0;
    // Two rounds, since the count of ended renderers must start again with each run; kept from the
    // first, it would complete the second too early or not at all.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
        // Audio ends before the video is delivered, so that the video sample is the last thing the
        // run waits for. The other way round, DeliverAt would hold this thread while the audio
        // renderer still had nothing.
        EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
        EXPECT_EQ(video->DeliverAt(0, 10 * kGraphMs), S_OK);
        // Every renderer runs, the one that ended too.
        OAFilterState state = -1;
        ASSERT_EQ(rig.control->GetState(5000, &state), S_OK);
        // One of two renderers has ended, so nothing is announced yet.
        EXPECT_EQ(rig.NextEvent(&code), E_ABORT);
        EXPECT_EQ(video->DeliverEndOfStream(), S_OK);
        ASSERT_EQ(rig.NextEvent(&code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // The two ends give a single event, not one for each renderer.
        EXPECT_EQ(rig.NextEvent(&code), E_ABORT);
        // A second end of the same stream changes nothing.
        EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
        EXPECT_EQ(rig.NextEvent(&code), E_ABORT);
        ASSERT_EQ(rig.control->Stop(), S_OK);
    }

    // Ended while paused: announced on Run.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(video->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
    // Both renderers have ended, but a paused graph keeps the news until it runs.
    EXPECT_EQ(rig.NextEvent(&code), E_ABORT);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_EQ(rig.NextEvent(&code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(rig.control->Stop(), S_OK);

    // Without default handling each renderer's own event comes through.
    ASSERT_EQ(rig.events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
    EXPECT_EQ(video->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
    OAFilterState state = -1;
    ASSERT_EQ(rig.control->GetState(5000, &state), S_OK);
    LONG_PTR p1 = 0, p2 = 0;
    std::vector<LONG_PTR> senders;
    while (rig.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        EXPECT_EQ(code, EC_COMPLETE);
        // The second parameter is the filter that sent the event.
        senders.push_back(p2);
    }
    // The events stand in the order in which the streams ended: video first, then audio.
    EXPECT_EQ(senders,
              (std::vector<LONG_PTR>{reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(videoRenderer.get())),
                                     reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(audioRenderer.get()))}));
}

TEST(FilterGraph, SeekingGoesOnceToEachSeekerAndPositionFollowsStreamTime) {
    GraphRig rig;
    std::int64_t position = 0;
    // With no seeker in the graph there is no position to tell.
    EXPECT_EQ(rig.seeking->GetCurrentPosition(&position), E_NOTIMPL);

    // One splitter-like source with two pins and one seeker, one more source
    // with a seeker of its own.
    GtHeld<GtSource> splitter;
    // Both pins of this source lead to the same seeker, so a graph that asked pin by pin would
    // call it twice; the call counts below catch that.
    GtSeeker* shared = splitter->MakeSeekable();
    GtOutPin* video = splitter->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtOutPin* audio = splitter->AddOutput(u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    GtHeld<GtSource> other;
    GtSeeker* own = other->MakeSeekable();
    // A length different from the first source's shows which seeker the graph's answer comes from.
    own->duration = 120 * kUnitsPerSecond;
    GtOutPin* otherVideo = other->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> r1(MEDIATYPE_Video), r2(MEDIATYPE_Audio), r3(MEDIATYPE_Video);
    for (IBaseFilter* f :
         std::initializer_list<IBaseFilter*>{splitter.get(), other.get(), r1.get(), r2.get(), r3.get()})
        ASSERT_TRUE(SUCCEEDED(rig.graph->AddFilter(f, u"F")));
    ASSERT_EQ(rig.graph->ConnectDirect(video, RendererIn(r1.get()), nullptr), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(audio, RendererIn(r2.get()), nullptr), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(otherVideo, RendererIn(r3.get()), nullptr), S_OK);

    ASSERT_EQ(rig.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(shared->timeFormatCalls, 1);
    EXPECT_EQ(own->timeFormatCalls, 1);
    std::int64_t duration = 0;
    ASSERT_EQ(rig.seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 120 * kUnitsPerSecond);
    std::int64_t target = 30 * kUnitsPerSecond;
    // The seek gives the current position only and leaves the stop position alone.
    ASSERT_EQ(rig.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(shared->setPositionsCalls, 1);
    EXPECT_EQ(own->setPositionsCalls, 1);
    EXPECT_EQ(own->current, 30 * kUnitsPerSecond);
    // The seekers refuse this rate, and their answer comes back to the caller after each was asked
    // once.
    EXPECT_EQ(rig.seeking->SetRate(2.0), VFW_E_UNSUPPORTED_RATE);
    EXPECT_EQ(shared->setRateCalls, 1);
    EXPECT_EQ(own->setRateCalls, 1);
    std::uint32_t caps = 0;
    ASSERT_EQ(rig.seeking->GetCapabilities(&caps), S_OK);
    // Telling the current position is added by the graph, which works it out from stream time; the
    // rest is what the seekers can do.
    EXPECT_EQ(caps, shared->capabilities | AM_SEEKING_CanGetCurrentPos);

    // Stopped: the position of the seek. Running: plus stream time.
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 30 * kUnitsPerSecond);
    RunEnded(rig, {video, audio, otherVideo});
    rig.clock->Step(2 * kUnitsPerSecond);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    // The seek went to 30 seconds and the clock moved 2, which makes 32.
    EXPECT_EQ(position, 32 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Pause(), S_OK);
    rig.clock->Step(5 * kUnitsPerSecond);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    // The clock moved 5 seconds while paused, but stream time stood still, so the position stays
    // at 32.
    EXPECT_EQ(position, 32 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Run(), S_OK);
    rig.clock->Step(kUnitsPerSecond);
    std::int64_t stop = 0;
    ASSERT_EQ(rig.seeking->GetPositions(&position, &stop), S_OK);
    // One more second of running after the pause: 32 + 1 = 33. The five paused seconds are not
    // made up for.
    EXPECT_EQ(position, 33 * kUnitsPerSecond);
    EXPECT_EQ(stop, 100 * kUnitsPerSecond);

    // A seek while running starts stream time again at the new position;
    // ReturnTime answers where the seekers went (clamped by them).
    target = 500 * kUnitsPerSecond;
    ASSERT_EQ(rig.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, nullptr,
                                        AM_SEEKING_NoPositioning),
              S_OK);
    // 500 seconds were asked for; the value is overwritten with the 100 that was reached.
    EXPECT_EQ(target, 100 * kUnitsPerSecond);
    target = 10 * kUnitsPerSecond;
    ASSERT_EQ(rig.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    // One seek before the run and two during it.
    EXPECT_EQ(shared->setPositionsCalls, 3);
    rig.clock->Step(kUnitsPerSecond);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    // The seek went to 10 and the clock moved 1 second since, so the time run before the seek no
    // longer counts.
    EXPECT_EQ(position, 11 * kUnitsPerSecond);

    // Stopping keeps the position reached, and a Run goes on from it: the
    // seekers go there as the graph leaves Stopped.
    ASSERT_EQ(rig.control->Stop(), S_OK);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 11 * kUnitsPerSecond);
    RunEnded(rig, {video, audio, otherVideo});
    // The fourth call is the graph's own: it sends the seekers to the 11 seconds at which it was
    // stopped, before the streams start again.
    EXPECT_EQ(shared->setPositionsCalls, 4);
    EXPECT_EQ(own->current, 11 * kUnitsPerSecond);
    rig.clock->Step(kUnitsPerSecond);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 12 * kUnitsPerSecond);
    // A seek while stopped starts elsewhere, and the seekers go only there
    // (each seek of a movie decodes pictures).
    ASSERT_EQ(rig.control->Stop(), S_OK);
    target = 0;
    ASSERT_EQ(rig.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 0);
    ASSERT_EQ(rig.control->Pause(), S_OK);
    // Only the seek to 0 was added to the four calls before. The position of the last stop, 12
    // seconds, was dropped by that seek and never reached the seekers.
    EXPECT_EQ(shared->setPositionsCalls, 5);
    EXPECT_EQ(own->current, 0);
    // A graph stopped and let go seeks nothing; a stop that a new stop
    // position follows still goes to where it was.
    RunEnded(rig, {video, audio, otherVideo});
    rig.clock->Step(2 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    // The stop by itself moves no seeker; the graph just remembers that it ended at 2 seconds.
    EXPECT_EQ(shared->setPositionsCalls, 5);
    std::int64_t end = 90 * kUnitsPerSecond;
    // Only the stop position is new, so nothing replaces the remembered 2 seconds, and the seekers
    // are sent there along with it.
    ASSERT_EQ(rig.seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &end, AM_SEEKING_AbsolutePositioning), S_OK);
    EXPECT_EQ(own->current, 2 * kUnitsPerSecond);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 2 * kUnitsPerSecond);

    // A source added to a stopped graph does not take the position the
    // others' stop left: theirs goes to them before the graph changes.
    RunEnded(rig, {video, audio, otherVideo});
    rig.clock->Step(kUnitsPerSecond);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    GtHeld<GtSource> added;
    GtSeeker* late = added->MakeSeekable();
    // The graph was stopped at 2 + 1 = 3 seconds. Adding a filter first sends the old seekers
    // there, so that the new one is not moved to a position it never played.
    ASSERT_TRUE(SUCCEEDED(rig.graph->AddFilter(added.get(), u"Added")));
    EXPECT_EQ(own->current, 3 * kUnitsPerSecond);
    EXPECT_EQ(late->setPositionsCalls, 0);
    ASSERT_EQ(rig.control->Pause(), S_OK);
    // Leaving Stopped has nothing more to pass on, so the new source still starts where it stood.
    EXPECT_EQ(late->setPositionsCalls, 0);
    ASSERT_EQ(rig.control->Stop(), S_OK);
}

// A run starts the clock only once every renderer holds what it shows
// first: until then the graph is on its way to running, its position stands
// still, and stream time 0 is where the last renderer got its sample.
TEST(FilterGraph, ARunStartsTheClockOnceEveryRendererHoldsItsFirstSample) {
    GraphRig rig;
    GtHeld<GtSource> source;
    source->MakeSeekable();
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtOutPin* audio = source->AddOutput(u"Audio", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
    GtHeld<GtRenderer> videoRenderer(MEDIATYPE_Video);
    GtHeld<GtRenderer> audioRenderer(MEDIATYPE_Audio);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(videoRenderer.get(), u"Video"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(audioRenderer.get(), u"Audio"), S_OK);
    ASSERT_EQ(rig.graph->Render(video), S_OK);
    ASSERT_EQ(rig.graph->Render(audio), S_OK);

    EXPECT_EQ(rig.control->Run(), S_FALSE);
    OAFilterState state = -1;
    EXPECT_EQ(rig.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Running);
    // The call returns only when the picture has been shown, so it needs a thread of its own.
    auto videoFirst = std::async(std::launch::async, [&] { return video->DeliverAt(0, 40 * kGraphMs); });
    // The renderer must hold the picture before the clock moves, or the step to 50 ms would prove
    // nothing.
    ASSERT_TRUE(videoRenderer->WaitFirstSamples(1));
    rig.clock->StepTo(50 * kGraphMs);
    EXPECT_EQ(rig.control->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    std::int64_t position = -1;
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    // The clock stands at 50 ms, but the run has not begun, so none of that counts.
    EXPECT_EQ(position, 0);
    EXPECT_TRUE(StillPending(videoFirst));
    // The end of the audio is the last thing missing: stream time 0 is now at 50 ms on the clock.
    EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(rig.control->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(videoFirst.get(), S_OK);
    ASSERT_EQ(videoRenderer->Rendered(), 1u);
    // The picture was due at stream time 0, so it is shown at the 50 ms where the run began, not
    // at 0.
    EXPECT_EQ(videoRenderer->renderedAt[0], 50 * kGraphMs);
    // The next picture is due 40 ms after the run began.
    auto videoNext = std::async(std::launch::async, [&] { return video->DeliverAt(40 * kGraphMs, 80 * kGraphMs); });
    // The step below must not come before the renderer has asked to be woken at its time.
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    // Due at 50 + 40 = 90 ms: one millisecond earlier the picture still waits.
    rig.clock->StepTo(89 * kGraphMs);
    EXPECT_TRUE(StillPending(videoNext));
    rig.clock->StepTo(90 * kGraphMs);
    EXPECT_EQ(videoNext.get(), S_OK);
    ASSERT_EQ(videoRenderer->Rendered(), 2u);
    EXPECT_EQ(videoRenderer->renderedAt[1], 90 * kGraphMs);

    // A pause or a stop calls a waiting run off.
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(rig.control->Run(), S_FALSE);
    // The pause takes back the run that was waiting, so the two ends that follow complete the
    // pause and do not start the clock.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(video->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(audio->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(rig.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(rig.control->Run(), S_FALSE);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(rig.control->GetState(0, &state), S_OK);
    // The stopped graph reports its state without a wait, so nothing of the second run is left
    // over.
    EXPECT_EQ(state, State_Stopped);
    // Paused with every renderer cued, the run is at once.
    RunEnded(rig, {video, audio});
    EXPECT_EQ(rig.control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    // The later runs brought only ends of stream, so the count of shown pictures has not moved.
    EXPECT_EQ(videoRenderer->Rendered(), 2u);
}

// A renderer that gets nothing to show holds a run up to a limit, not for
// ever: the graph then runs without it.
TEST(FilterGraph, ARunWaitsForARendererWithNothingNoLongerThanTheLimit) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> renderer(MEDIATYPE_Video);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(rig.graph->Render(video), S_OK);
    // Taken before the run, so the time measured below cannot come out shorter than the graph's
    // wait.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.control->Run(), S_FALSE);
    OAFilterState state = -1;
    // Ten seconds more than the limit, so that a slow machine does not fail the test; a graph that
    // waited for ever still would.
    EXPECT_EQ(rig.control->GetState(kGraphCueLimitMs + 10000, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(kGraphCueLimitMs));
    // The graph runs without the renderer, and a late sample is timed by the clock like any other.
    auto delivery = std::async(std::launch::async, [&] { return video->DeliverAt(100 * kGraphMs, 110 * kGraphMs); });
    // A wait at the clock shows that the stream time is really moving on; Stop then frees the
    // delivery.
    ASSERT_TRUE(rig.clock->WaitForPendingAdvises(1, 5000));
    ASSERT_EQ(rig.control->Stop(), S_OK);
    EXPECT_EQ(delivery.get(), S_OK);
}

// On a clock that runs by itself a stream starts a little after the run,
// so that no filter is told to run after its stream began; the position
// stays at the start until then. A paused stream goes on at once, and a
// stepped clock starts it at once.
TEST(FilterGraph, ARunOnARunningClockStartsTheStreamAheadOfIt) {
    GraphRig rig;
    auto* system = CReferenceClock::CreateSystem();
    // Takes the place of the rig's stepped clock, so from here on time passes by itself and only
    // bounds can be checked.
    Query<IMediaFilter>(rig.graph.Get(), IID_IMediaFilter)->SetSyncSource(system);
    GtHeld<GtSource> source;
    source->MakeSeekable();
    GtOutPin* video = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> renderer(MEDIATYPE_Video);
    ASSERT_EQ(rig.graph->AddFilter(source.get(), u"Source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"Renderer"), S_OK);
    ASSERT_EQ(rig.graph->Render(video), S_OK);
    REFERENCE_TIME before = 0;
    // Read before and after the run, the clock gives the longest time that can have passed in
    // between.
    system->GetTime(&before);
    RunEnded(rig, {video});
    REFERENCE_TIME streamTime = 0;
    ASSERT_TRUE(renderer->StreamTimeNow(&streamTime));
    std::int64_t position = -1;
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    REFERENCE_TIME after = 0;
    system->GetTime(&after);
    // The stream is set to start kGraphRunLead after the run, so stream time begins at minus that
    // lead and has grown by no more than the time measured around it.
    EXPECT_GE(streamTime, -kGraphRunLead);
    EXPECT_LE(streamTime, after - before - kGraphRunLead);
    // Only when less than the lead has passed is the stream sure not to have started; on a slow
    // machine the position may already have moved.
    if (after - before < kGraphRunLead) {
        EXPECT_EQ(position, 0);
    }
    // A paused stream goes on where it stopped.
    while (SUCCEEDED(rig.seeking->GetCurrentPosition(&position)) && position < 5 * kGraphMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop before let the position get at least 5 ms from the start, so that a run which
    // wrongly began again at 0 would be seen.
    ASSERT_EQ(rig.control->Pause(), S_OK);
    std::int64_t paused = -1;
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&paused), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    // The stream goes on without a new lead, so the position can only be the same or later.
    EXPECT_GE(position, paused);
    ASSERT_EQ(rig.control->Stop(), S_OK);

    // The graph is stopped at this point, and the rig's own clock comes back for the last check.
    Query<IMediaFilter>(rig.graph.Get(), IID_IMediaFilter)->SetSyncSource(rig.clock);
    RunEnded(rig, {video});
    ASSERT_TRUE(renderer->StreamTimeNow(&streamTime));
    // A stepped clock does not move during the run, so with no lead the stream time is exactly 0.
    EXPECT_EQ(streamTime, 0);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    // The test still owned the reference that came with creating this clock.
    system->Release();
}

// A seek while stopped that fails leaves the streams where the stop left
// them, as the graph's position says.
TEST(FilterGraph, AFailedSeekWhileStoppedKeepsThePositionTheStopReached) {
    GraphRig rig;
    GtHeld<GtSource> source;
    GtSeeker* seeker = source->MakeSeekable();
    GtOutPin* out = source->AddOutput(u"Video", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_RGB32));
    GtHeld<GtRenderer> renderer(MEDIATYPE_Video);
    ASSERT_TRUE(SUCCEEDED(rig.graph->AddFilter(source.get(), u"Source")));
    ASSERT_TRUE(SUCCEEDED(rig.graph->AddFilter(renderer.get(), u"Renderer")));
    ASSERT_EQ(rig.graph->ConnectDirect(out, RendererIn(renderer.get()), nullptr), S_OK);
    RunEnded(rig, {out});
    // Gives the stop a position other than 0, so that the failed seek to 0 and the remembered
    // place can be told apart.
    rig.clock->Step(3 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    // Makes the seeker refuse the next call. It is set back below, because the graph has to reach
    // it again on leaving Stopped.
    seeker->setPositionsResult = E_FAIL;
    std::int64_t target = 0;
    EXPECT_EQ(rig.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              E_FAIL);
    seeker->setPositionsResult = S_OK;
    std::int64_t position = -1;
    ASSERT_EQ(rig.seeking->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 3 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Pause(), S_OK);
    // The pause sent the seeker to the 3 seconds of the stop, so the failed seek did not discard
    // them.
    EXPECT_EQ(seeker->current, 3 * kUnitsPerSecond);
    ASSERT_EQ(rig.control->Stop(), S_OK);
}

namespace {

// Keeps whatever volume and balance it is given, so a test can see that a call on the graph
// reached this object.
class GtVolume final : public CBasicAudio {
public:
    GtVolume() : CBasicAudio("GtVolume", nullptr) {}
    HRESULT put_Volume(std::int32_t v) override {
        volume = v;
        return S_OK;
    }
    HRESULT get_Volume(std::int32_t* v) override {
        *v = volume;
        return S_OK;
    }
    HRESULT put_Balance(std::int32_t b) override {
        balance = b;
        return S_OK;
    }
    HRESULT get_Balance(std::int32_t* b) override {
        *b = balance;
        return S_OK;
    }
    std::int32_t volume = 0;
    std::int32_t balance = 0;
};

// An audio renderer that answers IBasicAudio with its volume object.
class GtAudioRenderer final : public GtRendererBase {
public:
    GtAudioRenderer() : GtRendererBase(MEDIATYPE_Audio) {
        m_volume = new GtVolume();
        // The renderer owns the volume object through this one reference and gives it back in its
        // destructor.
        m_volume->NonDelegatingAddRef();
    }
    ~GtAudioRenderer() override { m_volume->NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // The pointer handed out is the volume object's own interface, so the renderer and the
        // object that does the work are separate.
        if (iid == IID_IBasicAudio)
            return m_volume->NonDelegatingQueryInterface(iid, object);
        return GtRendererBase::NonDelegatingQueryInterface(iid, object);
    }
    GtVolume* m_volume;
};

// A video renderer that reports its size.
class GtSizedRenderer final : public GtRendererBase, public IBasicVideo {
public:
    GtSizedRenderer() : GtRendererBase(MEDIATYPE_Video) {}
    // The renderer base and IBasicVideo each bring the three IUnknown methods. Overriding them
    // here makes both lead to the same count and the same answers.
    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        // Asked before the base, since this class is what adds the interface.
        if (iid == IID_IBasicVideo)
            return GetInterface(static_cast<IBasicVideo*>(this), object);
        return GtRendererBase::NonDelegatingQueryInterface(iid, object);
    }
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override {
        *width = 320;
        *height = 240;
        return S_OK;
    }
};

} // namespace

TEST(FilterGraph, AudioAndVideoControlAreAlwaysAnsweredAndForwarded) {
    GraphRig rig;
    auto audio = Query<IBasicAudio>(rig.graph.Get(), IID_IBasicAudio);
    auto window = Query<IVideoWindow>(rig.graph.Get(), IID_IVideoWindow);
    auto video = Query<IBasicVideo>(rig.graph.Get(), IID_IBasicVideo);
    ASSERT_TRUE(audio && window && video);
    // Nobody serves them yet.
    EXPECT_EQ(audio->put_Volume(0), E_NOTIMPL);
    std::int32_t visible = 0;
    // The window and the video size answer E_NOINTERFACE when no filter serves them, while the
    // audio above answers E_NOTIMPL; callers have to expect both.
    EXPECT_EQ(window->get_Visible(&visible), E_NOINTERFACE);
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(video->GetVideoSize(&w, &h), E_NOINTERFACE);

    GtHeld<GtAudioRenderer> renderer;
    ASSERT_EQ(rig.graph->AddFilter(renderer.get(), u"SoundRenderer"), S_OK);
    EXPECT_EQ(audio->put_Volume(-500), S_OK);
    EXPECT_EQ(audio->put_Balance(300), S_OK);
    // The renderer is not connected to anything: being in the graph is enough for it to be found.
    EXPECT_EQ(renderer->m_volume->volume, -500);
    std::int32_t balance = 0;
    EXPECT_EQ(audio->get_Balance(&balance), S_OK);
    EXPECT_EQ(balance, 300);

    GtHeld<GtSizedRenderer> sized;
    ASSERT_EQ(rig.graph->AddFilter(sized.get(), u"VideoRenderer"), S_OK);
    ASSERT_EQ(video->GetVideoSize(&w, &h), S_OK);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // A filter that serves IBasicVideo does not thereby serve IVideoWindow; each interface is
    // looked for by itself.
    EXPECT_EQ(window->get_Visible(&visible), E_NOINTERFACE);
}

TEST(FilterMapper, RegistryHoldsNoSystemFilters) {
    // Makes the graph and the mapper known by class id; the two creations below depend on it.
    RegisterFilterGraphClasses();
    IGraphBuilder* made = nullptr;
    ASSERT_EQ(platform::com::CoCreateInstance(CLSID_FilterGraph, nullptr, 1, IID_IGraphBuilder,
                                              reinterpret_cast<void**>(&made)),
              S_OK);
    auto graph = ComPtr<IGraphBuilder>::Attach(made);
    IFilterMapper2* mapperMade = nullptr;
    ASSERT_EQ(platform::com::CoCreateInstance(CLSID_FilterMapper2, nullptr, 1, IID_IFilterMapper2,
                                              reinterpret_cast<void**>(&mapperMade)),
              S_OK);
    auto mapper = ComPtr<IFilterMapper2>::Attach(mapperMade);

    // The DMO wrapper and the MPEG-1 splitter as the graph builders ask for them.
    constexpr CLSID kDmoWrapper = {0x94297043, 0xBD82, 0x4DFD, {0xB0, 0xDE, 0x81, 0x77, 0x73, 0x9C, 0x6D, 0x20}};
    constexpr CLSID kMpeg1Splitter = {0x336475D0, 0x942A, 0x11CE, {0xA8, 0x70, 0x00, 0xAA, 0x00, 0x2F, 0xEA, 0xB5}};
    IBaseFilter* wrapper = nullptr;
    EXPECT_EQ(
        platform::com::CoCreateInstance(kDmoWrapper, nullptr, 1, IID_IBaseFilter, reinterpret_cast<void**>(&wrapper)),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(wrapper, nullptr);
    EXPECT_FALSE(platform::com::IsClassRegistered(kMpeg1Splitter));

    // Asks the mapper for filters that take one pair of major type and subtype. The lowest merit
    // is one above MERIT_DO_NOT_USE, so entries with exactly that merit are left out.
    auto enumerate = [&](const GUID& major, const GUID& minor, BOOL outputNeeded) {
        const GUID types[2] = {major, minor};
        IEnumMoniker* found = nullptr;
        EXPECT_EQ(mapper->EnumMatchingFilters(&found, 0, 0, MERIT_DO_NOT_USE + 1, 1, 1, types, nullptr, nullptr, 0,
                                              outputNeeded, 0, nullptr, nullptr, nullptr),
                  S_OK);
        return ComPtr<IEnumMoniker>::Attach(found);
    };
    IMoniker* moniker = nullptr;
    std::uint32_t fetched = 0;
    // The registry has no splitter for this stream, so the search succeeds but its list is empty.
    EXPECT_EQ(enumerate(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, 1)->Next(1, &moniker, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // What is registered is found with its friendly name and class.
    RegisteredForTest registered;
    registered.Add(RendererEntry(kRegisteredRendererClass, u"Registered Renderer", MERIT_NORMAL));
    // Takes the same type as the entry above and would be found if merit were ignored.
    MediaFilterRegistration unlikely = RendererEntry(kLowRendererClass, u"Do Not Use", MERIT_DO_NOT_USE);
    registered.Add(unlikely);
    // A renderer has no outputs: asking for outputs finds nothing.
    EXPECT_EQ(enumerate(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, 1)->Next(1, &moniker, &fetched), S_FALSE);
    auto videos = enumerate(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, 0);
    ASSERT_EQ(videos->Next(1, &moniker, &fetched), S_OK);
    // Takes over the reference now, because the next call uses the same variable again.
    auto held = ComPtr<IMoniker>::Attach(moniker);
    // A single match: the entry with the merit too low was left out.
    EXPECT_EQ(videos->Next(1, &moniker, &fetched), S_FALSE);

    IPropertyBag* bag = nullptr;
    ASSERT_EQ(held->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)), S_OK);
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(name.bstrVal), u"Registered Renderer");
    // "Registered Renderer" has 10 + 1 + 8 = 19 characters, so the string's stored length fits its
    // text.
    EXPECT_EQ(SysStringLen(name.bstrVal), 19u);
    // Frees the string that Read put into the variant.
    VariantClear(&name);
    EXPECT_EQ(bag->Read(u"CLSID", &name, nullptr), E_INVALIDARG);
    bag->Release();

    IBaseFilter* filter = nullptr;
    // Binding makes the filter through the entry's create function and hands its reference to the
    // caller.
    ASSERT_EQ(held->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    CLSID clsid{};
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, kRegisteredRendererClass);
    filter->Release();
}
