// The filter graph manager and the registration of the graph and mapper
// classes.

#include "platform/media/filter_graph.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/media/filter_registry.h"
#include "platform/media/reference_clock.h"
#include "platform/media/unknown_base.h"
#include "platform/os/sync.h"

namespace platform::media {
namespace {

using platform::com::ComPtr;

// Connects media filters into a graph and drives them as one. Pins are joined directly or through
// members of the graph and registered filters, and state changes then go to the filters downstream
// first. A run starts at once when every filter is cued; otherwise the filters stay paused until
// the cue thread runs them. The current position is stream time on the shared clock added to the
// media time of the last seek, and seeks go to the seeking pins upstream of the renderers.
// m_eventLock may be taken while m_lock is held, never the other way round.
std::atomic<GraphNotifyHook> g_notifyHook{nullptr};

// Connections are tried this many filters deep before giving up, which also
// ends any loop through filters that accept their own output.
constexpr int kMaxRenderDepth = 8;

// AddFilter cuts names to this length, and the number it adds to a taken name stays inside the
// limit.
constexpr std::size_t kMaxFilterName = 127;

// How long the wait for a run asks each filter at a time, so that a pause,
// a stop or a new run that calls it off is seen soon.
constexpr std::uint32_t kCueSliceMs = 5;

// Collects the pins as counted references, so that a caller can connect and disconnect while it
// walks them. Pins that appear later are not in the list, and a filter that cannot list its pins
// counts as having none.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    IEnumPins* pinEnum = nullptr;
    if (FAILED(filter->EnumPins(&pinEnum)) || pinEnum == nullptr)
        return pins;
    for (;;) {
        IPin* pin = nullptr;
        std::uint32_t fetched = 0;
        if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1)
            break;
        pins.push_back(ComPtr<IPin>::Attach(pin));
    }
    pinEnum->Release();
    return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
    PIN_DIRECTION direction = PINDIR_INPUT;
    pin->QueryDirection(&direction);
    return direction;
}

// Null for a free pin as well as for a failure, so callers use it as the test for a connection.
ComPtr<IPin> PeerOf(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)))
        return nullptr;
    return ComPtr<IPin>::Attach(peer);
}

// The pin's filter; not counted, as the graph holds its filters.
IBaseFilter* FilterOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info)) || info.pFilter == nullptr)
        return nullptr;
    IBaseFilter* filter = info.pFilter;
    // QueryPinInfo counts a reference on the filter for its caller; without this the filter would
    // never end.
    filter->Release();
    return filter;
}

// A renderer ends streams: it has connected inputs and no outputs.
bool IsRenderer(IBaseFilter* filter) {
    bool connectedInput = false;
    // One output pin, connected or not, rules a filter out, and a filter whose inputs are all free
    // is no renderer either.
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.Get()) == PINDIR_OUTPUT)
            return false;
        if (PeerOf(pin.Get()))
            connectedInput = true;
    }
    return connectedInput;
}

// The (major, minor) pairs an output pin offers.
std::vector<std::pair<GUID, GUID>> OfferedTypes(IPin* pin) {
    std::vector<std::pair<GUID, GUID>> types;
    IEnumMediaTypes* typeEnum = nullptr;
    if (FAILED(pin->EnumMediaTypes(&typeEnum)) || typeEnum == nullptr)
        return types;
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t fetched = 0;
        if (typeEnum->Next(1, &type, &fetched) != S_OK || fetched != 1)
            break;
        types.emplace_back(type->majortype, type->subtype);
        DeleteMediaType(type);
    }
    typeEnum->Release();
    return types;
}

// Decides whether a filter is worth trying. A pin that offers no types may still connect, so every
// filter passes then; a null GUID on either side matches any other. An offer of (Video, X) passes
// an entry for (Video, null) but not one for (Audio, null).
bool TakesAnyOf(const MediaFilterRegistration& entry, const std::vector<std::pair<GUID, GUID>>& offered) {
    if (offered.empty())
        return true;
    auto same = [](const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; };
    for (const auto& input : entry.inputTypes) {
        for (const auto& type : offered) {
            if (same(input.first, type.first) && same(input.second, type.second))
                return true;
        }
    }
    return false;
}

// The parameters are passed on untouched and FreeEventParams frees nothing, so a sender must not
// hand over memory in them.
struct QueuedEvent {
    std::int32_t code;
    LONG_PTR param1;
    LONG_PTR param2;
};

// Answers for the whole graph through the interfaces a player uses. Methods ending in Locked
// expect m_lock to be held. Besides the callers, the cue thread enters through CueLoop and filters
// through Notify. The graph holds one reference on each filter and on its clock.
class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaSeeking,
                           public IMediaFilter,
                           public IBasicAudio,
                           public IBasicVideo,
                           public IVideoWindow {
public:
    CFilterGraph() : CUnknown("CFilterGraph") {}
    ~CFilterGraph() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, const char16_t* name) override;
    HRESULT RemoveFilter(IBaseFilter* filter) override;
    HRESULT FindFilterByName(const char16_t* name, IBaseFilter** filter) override;
    HRESULT ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) override;
    HRESULT Reconnect(IPin* pin) override;
    HRESULT Disconnect(IPin* pin) override;
    HRESULT SetDefaultSyncSource() override;

    // IGraphBuilder
    HRESULT Connect(IPin* output, IPin* input) override;
    HRESULT Render(IPin* output) override;
    HRESULT RenderFile(const char16_t* file, const char16_t* playList) override;
    HRESULT AddSourceFilter(const char16_t* file, const char16_t* name, IBaseFilter** filter) override;
    HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
    HRESULT Abort() override { return S_OK; }
    HRESULT ShouldOperationContinue() override { return S_OK; }

    // IMediaControl and IMediaFilter
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(std::int32_t milliseconds, OAFilterState* state) override;
    HRESULT StopWhenReady() override;
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(std::uint32_t milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;

    // IMediaEvent, IMediaEventEx, IMediaEventSink
    HRESULT GetEventHandle(OAEVENT* event) override;
    HRESULT GetEvent(std::int32_t* code, LONG_PTR* param1, LONG_PTR* param2, std::int32_t milliseconds) override;
    HRESULT WaitForCompletion(std::int32_t, std::int32_t* code) override;
    HRESULT CancelDefaultHandling(std::int32_t code) override;
    HRESULT RestoreDefaultHandling(std::int32_t code) override;
    HRESULT FreeEventParams(std::int32_t, LONG_PTR, LONG_PTR) override { return S_OK; }
    HRESULT SetNotifyWindow(OAHWND window, std::int32_t message, LONG_PTR instanceData) override;
    HRESULT SetNotifyFlags(std::int32_t flags) override;
    HRESULT GetNotifyFlags(std::int32_t* flags) override;
    HRESULT Notify(std::int32_t code, LONG_PTR param1, LONG_PTR param2) override;

    // IMediaSeeking
    HRESULT GetCapabilities(std::uint32_t* capabilities) override;
    HRESULT CheckCapabilities(std::uint32_t* capabilities) override;
    HRESULT IsFormatSupported(const GUID* format) override;
    HRESULT QueryPreferredFormat(GUID* format) override;
    HRESULT GetTimeFormat(GUID* format) override;
    HRESULT IsUsingTimeFormat(const GUID* format) override;
    HRESULT SetTimeFormat(const GUID* format) override;
    HRESULT GetDuration(std::int64_t* duration) override;
    HRESULT GetStopPosition(std::int64_t* stop) override;
    HRESULT GetCurrentPosition(std::int64_t* current) override;
    HRESULT ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                              const GUID* sourceFormat) override;
    HRESULT SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                         std::uint32_t stopFlags) override;
    HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) override;
    HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) override;
    HRESULT SetRate(double rate) override;
    HRESULT GetRate(double* rate) override;
    HRESULT GetPreroll(std::int64_t* preroll) override;

    // IBasicAudio
    HRESULT put_Volume(std::int32_t volume) override;
    HRESULT get_Volume(std::int32_t* volume) override;
    HRESULT put_Balance(std::int32_t balance) override;
    HRESULT get_Balance(std::int32_t* balance) override;

    // IBasicVideo
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override;

    // IVideoWindow
    HRESULT put_WindowStyle(std::int32_t style) override;
    HRESULT get_WindowStyle(std::int32_t* style) override;
    HRESULT put_AutoShow(std::int32_t autoShow) override;
    HRESULT get_AutoShow(std::int32_t* autoShow) override;
    HRESULT put_Visible(std::int32_t visible) override;
    HRESULT get_Visible(std::int32_t* visible) override;
    HRESULT put_Owner(OAHWND owner) override;
    HRESULT get_Owner(OAHWND* owner) override;
    HRESULT put_MessageDrain(OAHWND drain) override;
    HRESULT get_MessageDrain(OAHWND* drain) override;
    HRESULT put_FullScreenMode(std::int32_t fullScreen) override;
    HRESULT get_FullScreenMode(std::int32_t* fullScreen) override;
    HRESULT SetWindowForeground(std::int32_t focus) override;
    HRESULT SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) override;
    HRESULT GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                              std::int32_t* height) override;

private:
    struct Member {
        IBaseFilter* filter; // one reference
        std::u16string name;
    };

    bool HasFilterLocked(IBaseFilter* filter) const;
    bool NameTakenLocked(const std::u16string& name) const;
    // Filters ordered so that each comes before every filter upstream of it.
    std::vector<IBaseFilter*> DownstreamFirstLocked() const;
    HRESULT ChangeStateLocked(FILTER_STATE target);
    // Every filter has what it plays first (a paused renderer holds a sample
    // or the end of its stream).
    bool CuedLocked() const;
    // Starts the clock: stream time goes on from where it was paused.
    HRESULT RunFiltersLocked();
    void CallOffRunLocked();
    // The thread that starts a run once the renderers are cued; it ends
    // when no run waits.
    void CueLoop();
    REFERENCE_TIME ClockNowLocked() const;
    REFERENCE_TIME StreamTimeLocked() const;
    void BeginCompletionLocked();

    // The filters in the order of adding, for loops that may add or remove.
    std::vector<IBaseFilter*> MembersLocked() const;
    HRESULT RenderPinLocked(IPin* output, int depth);
    // Connects `output` to a free input of `candidate` and renders what that
    // gives; the first input that succeeds stays connected.
    HRESULT RenderThroughLocked(IPin* output, IBaseFilter* candidate, int depth);
    // Tries each registered filter that takes what `output` offers: it is
    // added, given to `attempt` and removed again unless that succeeds.
    // `attempt`'s success, or `none`.
    template <class Attempt>
    HRESULT TryRegisteredLocked(IPin* output, bool needsOutputs, HRESULT none, Attempt attempt);
    // S_OK when every free output ends in a renderer, VFW_S_PARTIAL_RENDER
    // when some do, VFW_E_CANNOT_RENDER when none does.
    HRESULT RenderOutputsLocked(IBaseFilter* filter, int depth);
    HRESULT ConnectLocked(IPin* output, IPin* input, int depth);
    HRESULT ConnectThroughLocked(IPin* output, IBaseFilter* middle, IPin* input, int depth);
    void DisconnectPairLocked(IPin* output, IPin* input);

    // Each distinct seeking object upstream of the renderers, once.
    std::vector<ComPtr<IMediaSeeking>> SeekersLocked() const;
    void ApplyKeptPositionLocked();
    template <class I> std::vector<ComPtr<I>> ServingLocked(REFIID iid) const;
    // The objects serving `iid`, taken under the lock; the failure to give
    // when there are none.
    template <class I> HRESULT TakeServing(REFIID iid, std::vector<ComPtr<I>>* serving);
    template <class I, class Call> HRESULT ForwardFirst(REFIID iid, Call call);
    template <class I, class Call> HRESULT ForwardAll(REFIID iid, Call call);

    void QueueEvent(const QueuedEvent& event);

    // Recursive, because methods that hold it call public ones that take it again, as
    // TryRegisteredLocked does with AddFilter and RemoveFilter.
    mutable std::recursive_mutex m_lock;
    std::vector<Member> m_filters;
    // Stays State_Paused while a run is pending; only RunFiltersLocked sets State_Running.
    FILTER_STATE m_state = State_Stopped;
    IReferenceClock* m_clock = nullptr;
    // Tells a null clock that was asked for, which is kept, from no choice yet, which gets the
    // default on leaving Stopped.
    bool m_clockChosen = false;
    // The clock time of stream time 0 while running, and the stream time
    // reached when paused.
    REFERENCE_TIME m_start = 0;
    REFERENCE_TIME m_pausedStreamTime = 0;
    // The media time at stream time 0: the position of the last seek.
    REFERENCE_TIME m_basePosition = 0;
    // Where a stop left the streams, handed to the seekers only when the graph
    // leaves Stopped: a seek made before that (a rewind, most often) takes
    // its place, and a graph let go stopped seeks nothing.
    bool m_keptPending = false;
    std::int64_t m_keptPosition = 0;
    // The format of the positions callers give and get. m_basePosition, m_pausedStreamTime and
    // m_keptPosition stay in media time.
    GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;

    // A run asked for while a renderer had nothing yet: the filters are
    // paused until the cue thread runs them. A new run, a pause or a stop
    // moves the generation on, which calls a waiting run off.
    bool m_runPending = false;
    // Atomic because CueLoop compares it while it does not hold m_lock.
    std::atomic<std::uint64_t> m_runGeneration{0};
    std::chrono::steady_clock::time_point m_cueDeadline;
    // Wakes the cue thread, and those waiting in GetState for a run to start.
    std::condition_variable_any m_cueChanged;
    bool m_cueStop = false;
    bool m_cueRunning = false; // m_cueThread is in CueLoop
    std::thread m_cueThread;

    // Guards the event queue and the notify settings apart from m_lock, so that a filter can
    // report while the graph is busy.
    std::mutex m_eventLock;
    std::condition_variable m_eventArrived;
    std::deque<QueuedEvent> m_events;
    platform::os::Event m_eventHandle{true};
    OAHWND m_notifyWindow = 0;
    std::int32_t m_notifyMessage = 0;
    LONG_PTR m_notifyData = 0;
    std::int32_t m_notifyFlags = 0;
    // True: the renderers' EC_COMPLETE events are gathered into one. False: each is queued as it
    // comes.
    bool m_defaultComplete = true;
    // Renderers counted when the graph left Stopped (identities only), and
    // those of them that sent EC_COMPLETE since.
    std::vector<IBaseFilter*> m_renderers;
    std::vector<IBaseFilter*> m_completed;
    // Keeps the gathered EC_COMPLETE from being queued twice until a stop, a seek or a new start
    // clears it.
    bool m_completeSent = false;
    HRESULT m_completeResult = S_OK;
};

// Stops the filters first, then ends the cue thread, and only then takes the connections apart.
// The lock is given up before the join, because CueLoop needs it to finish.
CFilterGraph::~CFilterGraph() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        ChangeStateLocked(State_Stopped);
        m_cueStop = true;
    }
    m_cueChanged.notify_all();
    if (m_cueThread.joinable())
        m_cueThread.join();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Connected pins count references on each other's filters: break every
    // connection so that the filters can end.
    for (const Member& member : m_filters) {
        for (const ComPtr<IPin>& pin : PinsOf(member.filter))
            pin->Disconnect();
    }
    for (const Member& member : m_filters) {
        member.filter->JoinFilterGraph(nullptr, nullptr);
        member.filter->Release();
    }
    m_filters.clear();
    if (m_clock != nullptr)
        m_clock->Release();
}

// Gives each interface from its own base, as each has its own vtable. IUnknown must come out as
// the same pointer each time, because COM tells objects apart by it. Unknown ids go to CUnknown.
HRESULT CFilterGraph::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder || iid == IID_IFilterGraph)
        return GetInterface(static_cast<IGraphBuilder*>(this), object);
    if (iid == IID_IMediaControl)
        return GetInterface(static_cast<IMediaControl*>(this), object);
    if (iid == IID_IMediaEventEx || iid == IID_IMediaEvent)
        return GetInterface(static_cast<IMediaEventEx*>(this), object);
    if (iid == IID_IMediaEventSink)
        return GetInterface(static_cast<IMediaEventSink*>(this), object);
    if (iid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    if (iid == IID_IMediaFilter || iid == IID_IPersist)
        return GetInterface(static_cast<IMediaFilter*>(this), object);
    if (iid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    if (iid == IID_IBasicVideo)
        return GetInterface(static_cast<IBasicVideo*>(this), object);
    if (iid == IID_IVideoWindow)
        return GetInterface(static_cast<IVideoWindow*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

bool CFilterGraph::HasFilterLocked(IBaseFilter* filter) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == filter; });
}

bool CFilterGraph::NameTakenLocked(const std::u16string& name) const {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.name == name; });
}

// Gives the filter a name of its own, joins it to the graph and takes a reference. Nothing is kept
// when the join fails. The answer is VFW_S_DUPLICATE_NAME, a success code, when the name had to be
// changed.
HRESULT CFilterGraph::AddFilter(IBaseFilter* filter, const char16_t* name) {
    if (filter == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (HasFilterLocked(filter))
        return E_INVALIDARG;
    // The streams a stop left go there before the graph changes.
    ApplyKeptPositionLocked();
    std::u16string wanted = name != nullptr && name[0] != u'\0' ? std::u16string(name) : std::u16string(u"Filter");
    if (wanted.size() > kMaxFilterName)
        wanted.resize(kMaxFilterName);
    // A taken name gets a numbered one, as two filters of a kind (two
    // decoders) may well be added under the same name.
    HRESULT result = S_OK;
    std::u16string unique = wanted;
    if (NameTakenLocked(unique)) {
        result = VFW_E_DUPLICATE_NAME;
        // Leaves room for a space and four digits: 122 characters and 5 more make 127. A second
        // "Filter" becomes "Filter 0001".
        const std::u16string stem = wanted.substr(0, kMaxFilterName - 5);
        for (int n = 1; n <= 9999; ++n) {
            std::u16string number;
            // Builds the digits from the right with leading zeros: 42 gives 2, 4, 0, 0, each put
            // in front, so 0042.
            for (int v = n, i = 0; i < 4; ++i, v /= 10)
                number.insert(number.begin(), static_cast<char16_t>(u'0' + v % 10));
            unique = stem + u" " + number;
            if (!NameTakenLocked(unique)) {
                result = VFW_S_DUPLICATE_NAME;
                break;
            }
        }
        if (FAILED(result))
            return result;
    }
    // By the DirectShow rule a filter keeps this pointer uncounted, as a counted one would keep
    // graph and filter alive for ever. RemoveFilter and the destructor therefore clear it with
    // null.
    const HRESULT joined = filter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), unique.c_str());
    if (FAILED(joined))
        return joined;
    filter->AddRef();
    m_filters.push_back({filter, unique});
    // A clock chosen earlier, even the choice of none, also holds for a filter added later. Before
    // any choice, the filter gets its clock when the graph leaves Stopped.
    if (m_clockChosen)
        filter->SetSyncSource(m_clock);
    return result;
}

// Works only on a stopped graph. Both ends of each connection are broken before the filter leaves,
// as connected pins count references on each other's filters. The filter may end at the last
// Release.
HRESULT CFilterGraph::RemoveFilter(IBaseFilter* filter) {
    if (filter == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it =
        std::find_if(m_filters.begin(), m_filters.end(), [&](const Member& m) { return m.filter == filter; });
    if (it == m_filters.end())
        return VFW_E_NOT_FOUND;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    ApplyKeptPositionLocked();
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (ComPtr<IPin> peer = PeerOf(pin.Get())) {
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    filter->JoinFilterGraph(nullptr, nullptr);
    std::erase(m_renderers, filter);
    std::erase(m_completed, filter);
    m_filters.erase(it);
    filter->Release();
    return S_OK;
}

HRESULT CFilterGraph::FindFilterByName(const char16_t* name, IBaseFilter** filter) {
    if (name == nullptr || filter == nullptr)
        return E_POINTER;
    *filter = nullptr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const Member& member : m_filters) {
        if (member.name == name) {
            member.filter->AddRef();
            *filter = member.filter;
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// Every connection the graph makes goes through here. FilterOf gives null for a pin without a
// filter, which HasFilterLocked does not find, so such a pin gets VFW_E_NOT_IN_GRAPH. A null type
// leaves the pins to agree on one.
HRESULT CFilterGraph::ConnectDirect(IPin* output, IPin* input, const AM_MEDIA_TYPE* type) {
    if (output == nullptr || input == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!HasFilterLocked(FilterOf(output)) || !HasFilterLocked(FilterOf(input)))
        return VFW_E_NOT_IN_GRAPH;
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    return output->Connect(input, type);
}

// `pin` may be either end. `peer` keeps the other end counted while the connection is broken and
// made again, and the media type is agreed on anew.
HRESULT CFilterGraph::Reconnect(IPin* pin) {
    if (pin == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer)
        return VFW_E_NOT_CONNECTED;
    const bool isOutput = DirectionOf(pin) == PINDIR_OUTPUT;
    IPin* output = isOutput ? pin : peer.Get();
    IPin* input = isOutput ? peer.Get() : pin;
    DisconnectPairLocked(output, input);
    return ConnectDirect(output, input, nullptr);
}

// Ends only this side; the other pin must be disconnected as well, as DisconnectPairLocked does.
HRESULT CFilterGraph::Disconnect(IPin* pin) {
    if (pin == nullptr)
        return E_POINTER;
    return pin->Disconnect();
}

void CFilterGraph::DisconnectPairLocked(IPin* output, IPin* input) {
    input->Disconnect();
    output->Disconnect();
}

// Asks downstream filters first and takes the first clock offered. SetSyncSource counts a
// reference of its own, so the one from the query or from CreateSystem is given up here.
HRESULT CFilterGraph::SetDefaultSyncSource() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A filter that keeps time (a sound renderer's device) is preferred.
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        IReferenceClock* clock = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(&clock))) && clock) {
            const HRESULT hr = SetSyncSource(clock);
            clock->Release();
            return hr;
        }
    }
    CReferenceClock* system = CReferenceClock::CreateSystem();
    const HRESULT hr = SetSyncSource(system);
    system->Release();
    return hr;
}

// Stream time is measured on one clock, so the clock changes only while stopped and goes to every
// filter. Null is a real choice and also keeps a later start from picking the default clock.
HRESULT CFilterGraph::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    // The new clock is counted before the old one is released, as both may be the same object.
    if (clock != nullptr)
        clock->AddRef();
    if (m_clock != nullptr)
        m_clock->Release();
    m_clock = clock;
    m_clockChosen = true;
    HRESULT result = S_OK;
    for (const Member& member : m_filters) {
        const HRESULT hr = member.filter->SetSyncSource(clock);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

HRESULT CFilterGraph::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *clock = m_clock;
    if (m_clock != nullptr)
        m_clock->AddRef();
    return S_OK;
}

HRESULT CFilterGraph::GetClassID(CLSID* clsid) {
    if (clsid == nullptr)
        return E_POINTER;
    *clsid = CLSID_FilterGraph;
    return S_OK;
}

// Takes, round by round, each filter whose downstream neighbours are all placed. With splitter,
// decoder and renderer added in that order, the first round yields the renderer, the second the
// decoder, the third the splitter. State changes in this order make a receiver ready before its
// sender starts.
std::vector<IBaseFilter*> CFilterGraph::DownstreamFirstLocked() const {
    std::vector<IBaseFilter*> order;
    std::vector<IBaseFilter*> left = MembersLocked();
    auto placed = [&](IBaseFilter* f) { return std::find(order.begin(), order.end(), f) != order.end(); };
    while (!left.empty()) {
        bool progress = false;
        for (auto it = left.begin(); it != left.end();) {
            bool ready = true;
            for (const ComPtr<IPin>& pin : PinsOf(*it)) {
                if (DirectionOf(pin.Get()) != PINDIR_OUTPUT)
                    continue;
                ComPtr<IPin> peer = PeerOf(pin.Get());
                if (!peer)
                    continue;
                IBaseFilter* downstream = FilterOf(peer.Get());
                if (downstream != nullptr && downstream != *it && HasFilterLocked(downstream) && !placed(downstream))
                    ready = false;
            }
            if (ready) {
                order.push_back(*it);
                it = left.erase(it);
                progress = true;
            } else {
                ++it;
            }
        }
        // A loop of connections: the rest keeps the order of adding.
        if (!progress) {
            order.insert(order.end(), left.begin(), left.end());
            break;
        }
    }
    return order;
}

REFERENCE_TIME CFilterGraph::ClockNowLocked() const {
    REFERENCE_TIME now = 0;
    if (m_clock != nullptr)
        m_clock->GetTime(&now);
    return now;
}

// While running this is the clock less m_start, which is below 0 during the lead of a fresh start.
// Otherwise, and without a clock, it stands at m_pausedStreamTime.
REFERENCE_TIME CFilterGraph::StreamTimeLocked() const {
    if (m_state == State_Running && m_clock != nullptr)
        return ClockNowLocked() - m_start;
    return m_pausedStreamTime;
}

// Fixes which renderers Notify has to hear from. The pins are asked before m_eventLock is taken,
// so no filter is called while it is held.
void CFilterGraph::BeginCompletionLocked() {
    std::vector<IBaseFilter*> renderers;
    for (const Member& member : m_filters) {
        if (IsRenderer(member.filter))
            renderers.push_back(member.filter);
    }
    std::lock_guard<std::mutex> events(m_eventLock);
    m_renderers = std::move(renderers);
    m_completed.clear();
    m_completeSent = false;
    m_completeResult = S_OK;
}

// Moves the whole graph to `target`. While a run is pending, another run answers S_FALSE, and a
// pause or stop calls it off first. Leaving Stopped hands over a kept position, picks a clock and
// counts the renderers. A run from Stopped pauses the filters first, so that renderers can gather
// their first sample; S_FALSE from a run means that the cue thread will start it later.
HRESULT CFilterGraph::ChangeStateLocked(FILTER_STATE target) {
    if (m_runPending) {
        if (target == State_Running)
            return S_FALSE;
        // The filters are paused already.
        CallOffRunLocked();
    }
    if (target == m_state)
        return S_OK;
    if (m_state == State_Stopped)
        ApplyKeptPositionLocked();
    const std::vector<IBaseFilter*> order = DownstreamFirstLocked();
    HRESULT result = S_OK;
    if (target == State_Stopped) {
        // Every filter is told to stop even after one fails. The first failure is the answer, and
        // the graph counts as stopped either way.
        for (IBaseFilter* filter : order) {
            const HRESULT hr = filter->Stop();
            if (FAILED(hr) && SUCCEEDED(result))
                result = hr;
        }
        m_state = State_Stopped;
        m_pausedStreamTime = 0;
        std::lock_guard<std::mutex> events(m_eventLock);
        m_completed.clear();
        m_completeSent = false;
        return result;
    }
    if (m_state == State_Stopped) {
        if (!m_clockChosen)
            SetDefaultSyncSource();
        BeginCompletionLocked();
        m_pausedStreamTime = 0;
    }
    if (target == State_Paused || m_state == State_Stopped) {
        // Read while m_state is still State_Running, as StreamTimeLocked would give the old paused
        // time afterwards.
        if (m_state == State_Running)
            m_pausedStreamTime = StreamTimeLocked();
        for (IBaseFilter* filter : order) {
            const HRESULT hr = filter->Pause();
            if (FAILED(hr)) {
                // Half-paused graphs would deliver into stopped filters.
                for (IBaseFilter* f : order)
                    f->Stop();
                m_state = State_Stopped;
                m_pausedStreamTime = 0;
                return hr;
            }
        }
        m_state = State_Paused;
        if (target == State_Paused)
            return S_OK;
    }
    if (CuedLocked())
        return RunFiltersLocked();
    // Some filter still waits for its first data, so all stay paused and the cue thread runs them
    // later. Past the deadline, kGraphCueLimitMs from now, it runs them anyway.
    m_runPending = true;
    ++m_runGeneration;
    m_cueDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGraphCueLimitMs);
    // A thread still in CueLoop picks the new run up by itself, so one is started only when none
    // is running.
    if (!m_cueRunning) {
        // One that ended gave the lock up for good.
        if (m_cueThread.joinable())
            m_cueThread.join();
        m_cueRunning = true;
        m_cueThread = std::thread([this] { CueLoop(); });
    }
    m_cueChanged.notify_all();
    return S_FALSE;
}

// Asks with a zero wait, because m_lock is held. Only VFW_S_STATE_INTERMEDIATE counts as not
// ready; a filter whose GetState fails holds nothing up.
bool CFilterGraph::CuedLocked() const {
    for (const Member& member : m_filters) {
        FILTER_STATE state = State_Stopped;
        if (member.filter->GetState(0, &state) == VFW_S_STATE_INTERMEDIATE)
            return false;
    }
    return true;
}

HRESULT CFilterGraph::RunFiltersLocked() {
    // A clock that runs by itself moves on while the filters are told to
    // run: a stream that starts from its beginning starts a little ahead, so
    // that each of them runs before its first moment. A stepped clock waits;
    // a paused stream goes on where it stopped.
    const auto* own = dynamic_cast<const CReferenceClock*>(m_clock);
    const bool waits = own != nullptr && own->IsStepped();
    const REFERENCE_TIME lead = !waits && m_pausedStreamTime == 0 ? kGraphRunLead : 0;
    // Stream time is the clock less m_start. With the clock at 1000 and 300 already played,
    // m_start is 700 and stream time goes on at 300. A fresh start with a lead of 50 gives 1050,
    // so stream time begins at -50 and reaches 0 after the lead.
    m_start = ClockNowLocked() + lead - m_pausedStreamTime;
    HRESULT result = S_OK;
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        const HRESULT hr = filter->Run(m_start);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    m_state = State_Running;
    m_cueChanged.notify_all();
    return result;
}

// Moving the generation on makes CueLoop leave its unlocked polling and then find that the run it
// waited for is gone.
void CFilterGraph::CallOffRunLocked() {
    m_runPending = false;
    ++m_runGeneration;
    m_cueChanged.notify_all();
}

// The body of m_cueThread. Each round copies the pending run's generation, deadline and filters
// under the lock, polls the filters without it, then takes the lock again and runs them only if
// the same run is still wanted. A run asked for in the meantime is served by the next round.
void CFilterGraph::CueLoop() {
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    // Ends once no run waits: a graph that is not starting holds no thread.
    while (m_runPending && !m_cueStop) {
        const std::uint64_t generation = m_runGeneration.load();
        const auto deadline = m_cueDeadline;
        std::vector<ComPtr<IBaseFilter>> filters;
        // Counted references keep the filters alive while the lock is off, when a caller could
        // stop the graph and remove them.
        for (const Member& member : m_filters)
            filters.emplace_back(member.filter);
        lock.unlock();
        // Asked without the graph lock: a renderer answers as soon as its
        // first sample is there, while the graph stays free to be called.
        for (;;) {
            bool cued = true;
            for (const ComPtr<IBaseFilter>& filter : filters) {
                FILTER_STATE state = State_Stopped;
                if (filter->GetState(kCueSliceMs, &state) == VFW_S_STATE_INTERMEDIATE) {
                    cued = false;
                    break;
                }
            }
            // Past the deadline the run starts although a filter is not cued, so one that never
            // gets data cannot keep the graph paused for good.
            if (cued || m_runGeneration.load() != generation || std::chrono::steady_clock::now() >= deadline)
                break;
        }
        filters.clear();
        lock.lock();
        // The generation shows whether a pause, a stop or a newer run came while the lock was off;
        // in that case this run must not start any more.
        if (!m_cueStop && m_runPending && m_runGeneration.load() == generation) {
            m_runPending = false;
            RunFiltersLocked();
        }
    }
    m_cueRunning = false;
}

HRESULT CFilterGraph::Run() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return ChangeStateLocked(State_Running);
}

// The start time given is not used: RunFiltersLocked works out its own from the graph's clock.
HRESULT CFilterGraph::Run(REFERENCE_TIME) {
    return Run();
}

HRESULT CFilterGraph::Pause() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return ChangeStateLocked(State_Paused);
}

HRESULT CFilterGraph::Stop() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state == State_Stopped)
        return S_OK;
    // The position where the graph stopped is kept: the next Run goes on
    // from there (a player that suspends around a device reset resumes),
    // and a caller that wants the start seeks there itself.
    std::int64_t reached = 0;
    const auto seekers = SeekersLocked();
    // The position must be read before the state changes, as stopping sets m_pausedStreamTime to
    // 0. It is kept only in media time, because m_basePosition takes the same number and is always
    // media time.
    const bool keep =
        !seekers.empty() && m_timeFormat == TIME_FORMAT_MEDIA_TIME && SUCCEEDED(GetCurrentPosition(&reached));
    const HRESULT hr = ChangeStateLocked(State_Stopped);
    if (keep) {
        m_keptPending = true;
        m_keptPosition = reached;
        // With stream time back at 0, this keeps GetCurrentPosition answering the place where the
        // graph stopped: stopped at 5 s, it still says 5 s.
        m_basePosition = reached;
    }
    return hr;
}

// Hands the position kept by Stop to the seekers. AddFilter, RemoveFilter, SetTimeFormat and the
// way out of Stopped call it before they go on, so that the streams stand there before anything
// changes.
void CFilterGraph::ApplyKeptPositionLocked() {
    if (!m_keptPending)
        return;
    // A seeker that refuses it now is asked again at the next turn.
    bool refused = false;
    for (const auto& seeker : SeekersLocked()) {
        std::int64_t position = m_keptPosition;
        refused = FAILED(seeker->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                                              AM_SEEKING_NoPositioning)) ||
                  refused;
    }
    m_keptPending = refused;
}

HRESULT CFilterGraph::StopWhenReady() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const HRESULT hr = ChangeStateLocked(State_Paused);
    if (FAILED(hr))
        return hr;
    return ChangeStateLocked(State_Stopped);
}

// Answers the graph's own state, with VFW_S_STATE_INTERMEDIATE while a run is pending or a filter
// has not finished its change. `milliseconds` is given to the wait for the run and then to each
// filter in turn, so it limits each wait and not the whole call.
HRESULT CFilterGraph::GetState(std::uint32_t milliseconds, FILTER_STATE* state) {
    if (state == nullptr)
        return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> filters;
    {
        std::unique_lock<std::recursive_mutex> lock(m_lock);
        // A run on its way is the state asked for; it may start meanwhile.
        if (m_runPending) {
            const auto started = [this] { return !m_runPending; };
            if (milliseconds == platform::os::kInfinite)
                m_cueChanged.wait(lock, started);
            else
                m_cueChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), started);
        }
        if (m_runPending) {
            *state = State_Running;
            return VFW_S_STATE_INTERMEDIATE;
        }
        *state = m_state;
        for (const Member& member : m_filters)
            filters.emplace_back(member.filter);
    }
    // Asked without the graph lock: a renderer may wait for its first sample.
    HRESULT result = S_OK;
    for (const ComPtr<IBaseFilter>& filter : filters) {
        FILTER_STATE own = State_Stopped;
        const HRESULT hr = filter->GetState(milliseconds, &own);
        if (FAILED(hr))
            return hr;
        if (hr == VFW_S_STATE_INTERMEDIATE)
            result = hr;
    }
    return result;
}

HRESULT CFilterGraph::GetState(std::int32_t milliseconds, OAFilterState* state) {
    if (state == nullptr)
        return E_POINTER;
    FILTER_STATE own = State_Stopped;
    const HRESULT hr = GetState(static_cast<std::uint32_t>(milliseconds), &own);
    *state = static_cast<OAFilterState>(own);
    return hr;
}

// Rendering and connecting.

HRESULT CFilterGraph::Connect(IPin* output, IPin* input) {
    if (output == nullptr || input == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT || DirectionOf(input) != PINDIR_INPUT)
        return VFW_E_INVALID_DIRECTION;
    if (PeerOf(output) || PeerOf(input))
        return VFW_E_ALREADY_CONNECTED;
    return ConnectLocked(output, input, 0);
}

// Tries the two pins directly, then through filters already in the graph, then through registered
// ones. Each filter put between raises `depth` by one, so at kMaxRenderDepth only the direct try
// is left and its failure is the answer.
HRESULT CFilterGraph::ConnectLocked(IPin* output, IPin* input, int depth) {
    const HRESULT direct = ConnectDirect(output, input, nullptr);
    if (SUCCEEDED(direct))
        return direct;
    if (depth >= kMaxRenderDepth)
        return direct;
    IBaseFilter* from = FilterOf(output);
    IBaseFilter* to = FilterOf(input);
    for (IBaseFilter* middle : MembersLocked()) {
        if (middle == from || middle == to)
            continue;
        if (SUCCEEDED(ConnectThroughLocked(output, middle, input, depth)))
            return S_OK;
    }
    return TryRegisteredLocked(output, true, VFW_E_CANNOT_CONNECT,
                               [&](IBaseFilter* middle) { return ConnectThroughLocked(output, middle, input, depth); });
}

std::vector<IBaseFilter*> CFilterGraph::MembersLocked() const {
    std::vector<IBaseFilter*> members;
    for (const Member& member : m_filters)
        members.push_back(member.filter);
    return members;
}

// Walks the registry in the order it comes. AddFilter takes the graph's own reference, so the one
// from create() is given up on each path: after a success the graph keeps the filter, after a
// failure RemoveFilter and the Release let it end.
template <class Attempt>
HRESULT CFilterGraph::TryRegisteredLocked(IPin* output, bool needsOutputs, HRESULT none, Attempt attempt) {
    const std::vector<std::pair<GUID, GUID>> offered = OfferedTypes(output);
    for (const MediaFilterRegistration& entry : RegisteredMediaFilters()) {
        // Passes over filters whose merit bars automatic use, those without a create function,
        // those that take nothing offered and, where a filter must stand between two pins, those
        // registered without outputs.
        if (entry.merit <= MERIT_DO_NOT_USE || (needsOutputs && entry.outputTypes.empty()) || !entry.create ||
            !TakesAnyOf(entry, offered))
            continue;
        IBaseFilter* candidate = entry.create();
        if (candidate == nullptr)
            continue;
        if (SUCCEEDED(AddFilter(candidate, entry.friendlyName.c_str()))) {
            const HRESULT hr = attempt(candidate);
            if (SUCCEEDED(hr)) {
                candidate->Release();
                return hr;
            }
            RemoveFilter(candidate);
        }
        candidate->Release();
    }
    return none;
}

// Connects `output` to a free input of `middle`, then looks for a free output that reaches
// `input`, if need be through still more filters. When none gets there, the first connection is
// undone and the next input is tried.
HRESULT CFilterGraph::ConnectThroughLocked(IPin* output, IBaseFilter* middle, IPin* input, int depth) {
    for (const ComPtr<IPin>& middleIn : PinsOf(middle)) {
        if (DirectionOf(middleIn.Get()) != PINDIR_INPUT || PeerOf(middleIn.Get()))
            continue;
        if (FAILED(ConnectDirect(output, middleIn.Get(), nullptr)))
            continue;
        // Outputs may appear once the input is connected.
        for (const ComPtr<IPin>& middleOut : PinsOf(middle)) {
            if (DirectionOf(middleOut.Get()) != PINDIR_OUTPUT || PeerOf(middleOut.Get()))
                continue;
            if (SUCCEEDED(ConnectLocked(middleOut.Get(), input, depth + 1)))
                return S_OK;
        }
        DisconnectPairLocked(output, middleIn.Get());
    }
    return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::Render(IPin* output) {
    if (output == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_state != State_Stopped)
        return VFW_E_NOT_STOPPED;
    if (DirectionOf(output) != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    if (PeerOf(output))
        return VFW_E_ALREADY_CONNECTED;
    if (!HasFilterLocked(FilterOf(output)))
        return VFW_E_NOT_IN_GRAPH;
    return RenderPinLocked(output, 0);
}

// Finds a filter that takes the pin and whose own outputs can be rendered in turn. With
// RenderThroughLocked and RenderOutputsLocked it forms one recursion: from a file source's pin, a
// splitter, a decoder and a renderer are found at depths 0, 1 and 2.
HRESULT CFilterGraph::RenderPinLocked(IPin* output, int depth) {
    if (depth >= kMaxRenderDepth)
        return VFW_E_CANNOT_RENDER;
    IBaseFilter* from = FilterOf(output);
    // Filters already in the graph come first: the builders put the ones
    // they want there.
    for (IBaseFilter* candidate : MembersLocked()) {
        // The list is a copy whose pointers hold no reference, so membership is checked again
        // before one is used.
        if (candidate == from || !HasFilterLocked(candidate))
            continue;
        const HRESULT hr = RenderThroughLocked(output, candidate, depth);
        if (SUCCEEDED(hr))
            return hr;
    }
    return TryRegisteredLocked(output, false, VFW_E_CANNOT_RENDER,
                               [&](IBaseFilter* candidate) { return RenderThroughLocked(output, candidate, depth); });
}

// A partial render counts as a success here, so a splitter whose video plays stays connected even
// when its sound finds no renderer. With no way on, the pair is taken apart so that the next input
// or filter meets a free pin.
HRESULT CFilterGraph::RenderThroughLocked(IPin* output, IBaseFilter* candidate, int depth) {
    for (const ComPtr<IPin>& input : PinsOf(candidate)) {
        if (DirectionOf(input.Get()) != PINDIR_INPUT || PeerOf(input.Get()))
            continue;
        if (FAILED(ConnectDirect(output, input.Get(), nullptr)))
            continue;
        const HRESULT hr = RenderOutputsLocked(candidate, depth + 1);
        if (SUCCEEDED(hr))
            return hr;
        DisconnectPairLocked(output, input.Get());
    }
    return VFW_E_CANNOT_RENDER;
}

// A filter without free outputs has failed == 0 and gets S_OK, which ends the recursion at a
// renderer. Of two outputs, one rendered and one not gives VFW_S_PARTIAL_RENDER, a success code;
// both failing gives VFW_E_CANNOT_RENDER.
HRESULT CFilterGraph::RenderOutputsLocked(IBaseFilter* filter, int depth) {
    int rendered = 0;
    int failed = 0;
    for (const ComPtr<IPin>& pin : PinsOf(filter)) {
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT || PeerOf(pin.Get()))
            continue;
        if (SUCCEEDED(RenderPinLocked(pin.Get(), depth)))
            ++rendered;
        else
            ++failed;
    }
    if (failed == 0)
        return S_OK;
    return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

HRESULT CFilterGraph::RenderFile(const char16_t* file, const char16_t*) {
    if (file == nullptr)
        return E_POINTER;
    // There is no system file source to open it with.
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
}

HRESULT CFilterGraph::AddSourceFilter(const char16_t* file, const char16_t*, IBaseFilter** filter) {
    if (file == nullptr || filter == nullptr)
        return E_POINTER;
    *filter = nullptr;
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
}

// Events.

void CFilterGraph::QueueEvent(const QueuedEvent& event) {
    OAHWND window = 0;
    std::int32_t message = 0;
    LONG_PTR data = 0;
    {
        // The event is queued and the handle set in one hold of the lock, so GetEvent cannot reset
        // the handle in between. The hook is called after the lock is given up, so it may call
        // back into GetEvent.
        std::lock_guard<std::mutex> events(m_eventLock);
        m_events.push_back(event);
        m_eventHandle.Set();
        if ((m_notifyFlags & AM_MEDIAEVENT_NONOTIFY) == 0) {
            window = m_notifyWindow;
            message = m_notifyMessage;
            data = m_notifyData;
        }
    }
    m_eventArrived.notify_all();
    const GraphNotifyHook hook = g_notifyHook.load();
    if (window != 0 && hook != nullptr)
        hook(window, message, 0, data);
}

// Takes m_eventLock and never m_lock: a filter's streaming thread may report while a stop holds
// m_lock and waits for that very thread. With default handling, EC_COMPLETE is held back until
// each counted renderer has sent its own, and then one is queued for all. Other codes pass
// straight through.
HRESULT CFilterGraph::Notify(std::int32_t code, LONG_PTR param1, LONG_PTR param2) {
    if (code == EC_COMPLETE) {
        std::unique_lock<std::mutex> events(m_eventLock);
        if (m_defaultComplete) {
            auto* sender = reinterpret_cast<IBaseFilter*>(param2);
            // A renderer that reports twice counts once. param2 is compared as an address only, so
            // it must be the same IBaseFilter pointer that AddFilter was given.
            if (std::find(m_completed.begin(), m_completed.end(), sender) == m_completed.end())
                m_completed.push_back(sender);
            if (FAILED(static_cast<HRESULT>(param1)) && SUCCEEDED(m_completeResult))
                m_completeResult = static_cast<HRESULT>(param1);
            const bool all = std::all_of(m_renderers.begin(), m_renderers.end(), [&](IBaseFilter* r) {
                return std::find(m_completed.begin(), m_completed.end(), r) != m_completed.end();
            });
            if (!all || m_completeSent)
                return S_OK;
            m_completeSent = true;
            const QueuedEvent complete{EC_COMPLETE, m_completeResult, 0};
            // QueueEvent takes the same mutex, which is not recursive.
            events.unlock();
            QueueEvent(complete);
            return S_OK;
        }
    }
    QueueEvent({code, param1, param2});
    return S_OK;
}

// What is given out is the address of the graph's own Event object, not an operating-system
// handle, and it is good only as long as the graph lives.
HRESULT CFilterGraph::GetEventHandle(OAEVENT* event) {
    if (event == nullptr)
        return E_POINTER;
    *event = reinterpret_cast<OAEVENT>(&m_eventHandle);
    return S_OK;
}

// A negative wait has no limit, 0 only looks, and a positive one is in milliseconds; E_ABORT means
// that nothing came. The handle is reset when the last event is taken, not before.
HRESULT CFilterGraph::GetEvent(std::int32_t* code, LONG_PTR* param1, LONG_PTR* param2, std::int32_t milliseconds) {
    if (code == nullptr || param1 == nullptr || param2 == nullptr)
        return E_POINTER;
    *code = 0;
    *param1 = 0;
    *param2 = 0;
    std::unique_lock<std::mutex> events(m_eventLock);
    const auto waiting = [&] { return !m_events.empty(); };
    if (milliseconds < 0)
        m_eventArrived.wait(events, waiting);
    else if (milliseconds > 0)
        m_eventArrived.wait_for(events, std::chrono::milliseconds(milliseconds), waiting);
    if (m_events.empty())
        return E_ABORT;
    const QueuedEvent event = m_events.front();
    m_events.pop_front();
    if (m_events.empty())
        m_eventHandle.Reset();
    *code = event.code;
    *param1 = event.param1;
    *param2 = event.param2;
    return S_OK;
}

HRESULT CFilterGraph::WaitForCompletion(std::int32_t, std::int32_t* code) {
    if (code != nullptr)
        *code = 0;
    return E_NOTIMPL;
}

// Afterwards each renderer's own EC_COMPLETE is queued as it comes, instead of a single one for
// the graph.
HRESULT CFilterGraph::CancelDefaultHandling(std::int32_t code) {
    if (code != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> events(m_eventLock);
    m_defaultComplete = false;
    return S_OK;
}

HRESULT CFilterGraph::RestoreDefaultHandling(std::int32_t code) {
    if (code != EC_COMPLETE)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> events(m_eventLock);
    m_defaultComplete = true;
    return S_OK;
}

HRESULT CFilterGraph::SetNotifyWindow(OAHWND window, std::int32_t message, LONG_PTR instanceData) {
    std::lock_guard<std::mutex> events(m_eventLock);
    m_notifyWindow = window;
    m_notifyMessage = message;
    m_notifyData = instanceData;
    return S_OK;
}

// AM_MEDIAEVENT_NONOTIFY only stops the calls of the hook; events are still queued and the handle
// is still set.
HRESULT CFilterGraph::SetNotifyFlags(std::int32_t flags) {
    if ((flags & ~AM_MEDIAEVENT_NONOTIFY) != 0)
        return E_INVALIDARG;
    std::lock_guard<std::mutex> events(m_eventLock);
    m_notifyFlags = flags;
    return S_OK;
}

HRESULT CFilterGraph::GetNotifyFlags(std::int32_t* flags) {
    if (flags == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> events(m_eventLock);
    *flags = m_notifyFlags;
    return S_OK;
}

// Seeking.

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::SeekersLocked() const {
    std::vector<ComPtr<IMediaSeeking>> seekers;
    std::vector<IBaseFilter*> visited;
    // Walks upstream from a filter's inputs to the first output pins that
    // seek; a filter between that does not is passed through.
    auto walk = [&](auto&& self, IBaseFilter* filter, int depth) -> void {
        // `visited` ends a walk that comes round to the same filter through a loop of connections,
        // and the depth limit bounds a long chain.
        if (depth > kMaxRenderDepth || std::find(visited.begin(), visited.end(), filter) != visited.end())
            return;
        visited.push_back(filter);
        for (const ComPtr<IPin>& pin : PinsOf(filter)) {
            if (DirectionOf(pin.Get()) != PINDIR_INPUT)
                continue;
            ComPtr<IPin> peer = PeerOf(pin.Get());
            if (!peer)
                continue;
            IMediaSeeking* seeking = nullptr;
            if (SUCCEEDED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
                // Two renderers fed through one pin reach the same object; it is listed once and
                // the spare reference goes with `held`. Nothing upstream of a pin that seeks is
                // looked at.
                auto held = ComPtr<IMediaSeeking>::Attach(seeking);
                const bool known = std::any_of(seekers.begin(), seekers.end(),
                                               [&](const ComPtr<IMediaSeeking>& s) { return s.Get() == seeking; });
                if (!known)
                    seekers.push_back(held);
                continue;
            }
            if (IBaseFilter* upstream = FilterOf(peer.Get()))
                self(self, upstream, depth + 1);
        }
    };
    for (const Member& member : m_filters) {
        if (IsRenderer(member.filter)) {
            visited.clear();
            walk(walk, member.filter, 0);
        }
    }
    return seekers;
}

// The graph can do what every seeker can: seekers with bits 0111 and 0101 leave 0101. One that
// fails to answer brings this down to 0, and the current position is added at the end.
HRESULT CFilterGraph::GetCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty()) {
        *capabilities = 0;
        return E_NOTIMPL;
    }
    // The graph itself knows the current position from its stream time.
    std::uint32_t all = ~0u;
    for (const auto& seeker : seekers) {
        std::uint32_t own = 0;
        if (SUCCEEDED(seeker->GetCapabilities(&own)))
            all &= own;
        else
            all = 0;
    }
    *capabilities = all | AM_SEEKING_CanGetCurrentPos;
    return S_OK;
}

// S_OK when all the bits asked for are there. Asked for 0110 with 0010 at hand, it writes 0010
// back and answers S_FALSE; with none at hand it writes 0 and answers E_FAIL.
HRESULT CFilterGraph::CheckCapabilities(std::uint32_t* capabilities) {
    if (capabilities == nullptr)
        return E_POINTER;
    std::uint32_t have = 0;
    const HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr))
        return hr;
    const std::uint32_t both = *capabilities & have;
    if (both == *capabilities)
        return S_OK;
    *capabilities = both;
    return both != 0 ? S_FALSE : E_FAIL;
}

HRESULT CFilterGraph::IsFormatSupported(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty())
        return E_NOTIMPL;
    for (const auto& seeker : seekers) {
        if (seeker->IsFormatSupported(format) != S_OK)
            return S_FALSE;
    }
    return S_OK;
}

HRESULT CFilterGraph::QueryPreferredFormat(GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

HRESULT CFilterGraph::GetTimeFormat(GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *format = m_timeFormat;
    return S_OK;
}

HRESULT CFilterGraph::IsUsingTimeFormat(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return *format == m_timeFormat ? S_OK : S_FALSE;
}

// m_timeFormat changes only after each seeker has taken the format, as the graph reads the
// positions it exchanges with them in it.
HRESULT CFilterGraph::SetTimeFormat(const GUID* format) {
    if (format == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty())
        return E_NOTIMPL;
    // The kept position is media time.
    ApplyKeptPositionLocked();
    for (const auto& seeker : seekers) {
        const HRESULT hr = seeker->SetTimeFormat(format);
        if (FAILED(hr))
            return hr;
    }
    m_timeFormat = *format;
    return S_OK;
}

// The lock is held only while the list is made. The counted references then keep the objects alive
// for calls made without it, so a slow filter does not block the graph. A success promises
// ForwardFirst and ForwardAll at least one object.
template <class I> HRESULT CFilterGraph::TakeServing(REFIID iid, std::vector<ComPtr<I>>* serving) {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        *serving = ServingLocked<I>(iid);
    }
    if (serving->empty())
        return iid == IID_IBasicAudio ? E_NOTIMPL : E_NOINTERFACE;
    return S_OK;
}

template <class I, class Call> HRESULT CFilterGraph::ForwardFirst(REFIID iid, Call call) {
    std::vector<ComPtr<I>> serving;
    const HRESULT taken = TakeServing<I>(iid, &serving);
    if (FAILED(taken))
        return taken;
    return call(serving.front().Get());
}

// Every target is called even after a failure; the first failure is what the caller gets.
template <class I, class Call> HRESULT CFilterGraph::ForwardAll(REFIID iid, Call call) {
    std::vector<ComPtr<I>> serving;
    const HRESULT taken = TakeServing<I>(iid, &serving);
    if (FAILED(taken))
        return taken;
    HRESULT result = S_OK;
    for (const ComPtr<I>& target : serving) {
        const HRESULT hr = call(target.Get());
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    return result;
}

// Seeking is served by output pins and not by filters, so IMediaSeeking takes the walk of
// SeekersLocked. Other interfaces are asked of the filters themselves, and the downstream order
// decides which one ForwardFirst calls.
template <class I> std::vector<ComPtr<I>> CFilterGraph::ServingLocked(REFIID iid) const {
    std::vector<ComPtr<I>> serving;
    if constexpr (std::is_same_v<I, IMediaSeeking>) {
        return SeekersLocked();
    }
    for (IBaseFilter* filter : DownstreamFirstLocked()) {
        I* answer = nullptr;
        if (SUCCEEDED(filter->QueryInterface(iid, reinterpret_cast<void**>(&answer))) && answer)
            serving.push_back(ComPtr<I>::Attach(answer));
    }
    return serving;
}

// The first answer replaces the start value and later ones only raise it: 30 s and 32 s give 32 s.
// Seekers that fail are passed over as long as one succeeds; if none does, the last failure is
// answered and the duration is 0.
HRESULT CFilterGraph::GetDuration(std::int64_t* duration) {
    if (duration == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty())
        return E_NOTIMPL;
    // The longest stream decides.
    HRESULT result = E_FAIL;
    std::int64_t longest = 0;
    for (const auto& seeker : seekers) {
        std::int64_t own = 0;
        const HRESULT hr = seeker->GetDuration(&own);
        if (FAILED(hr)) {
            if (FAILED(result))
                result = hr;
            continue;
        }
        longest = SUCCEEDED(result) ? std::max(longest, own) : own;
        result = S_OK;
    }
    *duration = longest;
    return result;
}

HRESULT CFilterGraph::GetStopPosition(std::int64_t* stop) {
    if (stop == nullptr)
        return E_POINTER;
    return ForwardFirst<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}

// Worked out from the graph's clock and not asked of the seekers, so it tells what is being played
// and not how far the source has read. It is reckoned in media time and turned into m_timeFormat
// at the end.
HRESULT CFilterGraph::GetCurrentPosition(std::int64_t* current) {
    if (current == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty())
        return E_NOTIMPL;
    // Stream time is below 0 during the lead of a fresh start, hence the floor. After a seek to 2
    // s and 0.5 s of play this is 2.5 s; a stop position of 2.4 s would then cut it to 2.4 s.
    REFERENCE_TIME position = m_basePosition + std::max<REFERENCE_TIME>(StreamTimeLocked(), 0);
    // Not past the stop position.
    std::int64_t stop = 0;
    if (SUCCEEDED(seekers.front()->GetStopPosition(&stop))) {
        std::int64_t stopTime = stop;
        if (m_timeFormat == TIME_FORMAT_MEDIA_TIME ||
            SUCCEEDED(seekers.front()->ConvertTimeFormat(&stopTime, &TIME_FORMAT_MEDIA_TIME, stop, &m_timeFormat)))
            position = std::min(position, stopTime);
    }
    if (m_timeFormat == TIME_FORMAT_MEDIA_TIME) {
        *current = position;
        return S_OK;
    }
    return seekers.front()->ConvertTimeFormat(current, &m_timeFormat, position, &TIME_FORMAT_MEDIA_TIME);
}

HRESULT CFilterGraph::ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                                        const GUID* sourceFormat) {
    if (target == nullptr)
        return E_POINTER;
    return ForwardFirst<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* s) {
        return s->ConvertTimeFormat(target, targetFormat, source, sourceFormat);
    });
}

// Hands the seek to each seeker and starts stream time again at the media time the first one
// reached. A running graph is paused around it and run again, whether the seek worked or not. A
// pointer may be null only when its flags neither move nor ask for that position.
HRESULT CFilterGraph::SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                                   std::uint32_t stopFlags) {
    const bool moveCurrent = (currentFlags & AM_SEEKING_PositioningBitsMask) != 0;
    const bool moveStop = (stopFlags & AM_SEEKING_PositioningBitsMask) != 0;
    if ((moveCurrent || (currentFlags & AM_SEEKING_ReturnTime) != 0) && current == nullptr)
        return E_POINTER;
    if ((moveStop || (stopFlags & AM_SEEKING_ReturnTime) != 0) && stop == nullptr)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto seekers = SeekersLocked();
    if (seekers.empty())
        return E_NOTIMPL;
    // A new current position replaces the one a stop kept (once it is
    // reached); a new stop alone leaves it to be handed on first.
    if (!moveCurrent)
        ApplyKeptPositionLocked();
    // Running, the filters pause across the seek so that stream time starts
    // again at the new position.
    const bool running = m_state == State_Running || m_runPending;
    if (running)
        ChangeStateLocked(State_Paused);

    HRESULT result = S_OK;
    bool first = true;
    std::int64_t reachedCurrent = 0;
    std::int64_t reachedStop = 0;
    // Each seeker gets its own copy of the positions and answers the media
    // time it reached.
    for (const auto& seeker : seekers) {
        std::int64_t c = current != nullptr ? *current : 0;
        std::int64_t s = stop != nullptr ? *stop : 0;
        // The graph asks for the time reached even when the caller did not, because m_basePosition
        // needs it. The caller's own value is written back only when its flags asked for that.
        const std::uint32_t cf = moveCurrent ? currentFlags | AM_SEEKING_ReturnTime : currentFlags;
        const std::uint32_t sf = moveStop ? stopFlags | AM_SEEKING_ReturnTime : stopFlags;
        const HRESULT hr =
            seeker->SetPositions(current != nullptr ? &c : nullptr, cf, stop != nullptr ? &s : nullptr, sf);
        // The first seeker's answer is the graph's; the others can only turn a success into a
        // failure.
        if (first) {
            result = hr;
            reachedCurrent = c;
            reachedStop = s;
            first = false;
        } else if (FAILED(hr) && SUCCEEDED(result)) {
            result = hr;
        }
    }
    // A failed seek leaves every stream where the stop left it.
    if (FAILED(result) && moveCurrent)
        ApplyKeptPositionLocked();
    if (SUCCEEDED(result) && moveCurrent) {
        // Stream time counts from the new position now. The renderers will play to an end again,
        // so the completions gathered so far are forgotten; otherwise no second EC_COMPLETE would
        // be sent.
        m_keptPending = false;
        m_basePosition = reachedCurrent;
        m_pausedStreamTime = 0;
        std::lock_guard<std::mutex> events(m_eventLock);
        m_completed.clear();
        m_completeSent = false;
    }
    if ((currentFlags & AM_SEEKING_ReturnTime) != 0 && current != nullptr && SUCCEEDED(result))
        *current = reachedCurrent;
    if ((stopFlags & AM_SEEKING_ReturnTime) != 0 && stop != nullptr && SUCCEEDED(result))
        *stop = reachedStop;
    // After a seek that moved the position, the paused stream time is 0 and this counts as a fresh
    // start; otherwise the streams go on from where they were paused.
    if (running)
        ChangeStateLocked(State_Running);
    return result;
}

HRESULT CFilterGraph::GetPositions(std::int64_t* current, std::int64_t* stop) {
    if (current != nullptr) {
        const HRESULT hr = GetCurrentPosition(current);
        if (FAILED(hr))
            return hr;
    }
    if (stop != nullptr)
        return GetStopPosition(stop);
    return S_OK;
}

HRESULT CFilterGraph::GetAvailable(std::int64_t* earliest, std::int64_t* latest) {
    return ForwardFirst<IMediaSeeking>(IID_IMediaSeeking,
                                       [&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}

// The streams would drift apart at different rates, so all seekers are told, while GetRate asks
// just the first.
HRESULT CFilterGraph::SetRate(double rate) {
    return ForwardAll<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* s) { return s->SetRate(rate); });
}

HRESULT CFilterGraph::GetRate(double* rate) {
    if (rate == nullptr)
        return E_POINTER;
    return ForwardFirst<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* s) { return s->GetRate(rate); });
}

HRESULT CFilterGraph::GetPreroll(std::int64_t* preroll) {
    if (preroll == nullptr)
        return E_POINTER;
    return ForwardFirst<IMediaSeeking>(IID_IMediaSeeking, [&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
}

// Audio and video control.

HRESULT CFilterGraph::put_Volume(std::int32_t volume) {
    return ForwardAll<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->put_Volume(volume); });
}

HRESULT CFilterGraph::get_Volume(std::int32_t* volume) {
    if (volume == nullptr)
        return E_POINTER;
    return ForwardFirst<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->get_Volume(volume); });
}

HRESULT CFilterGraph::put_Balance(std::int32_t balance) {
    return ForwardAll<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->put_Balance(balance); });
}

HRESULT CFilterGraph::get_Balance(std::int32_t* balance) {
    if (balance == nullptr)
        return E_POINTER;
    return ForwardFirst<IBasicAudio>(IID_IBasicAudio, [&](IBasicAudio* a) { return a->get_Balance(balance); });
}

HRESULT CFilterGraph::GetVideoSize(std::int32_t* width, std::int32_t* height) {
    if (width == nullptr || height == nullptr)
        return E_POINTER;
    return ForwardFirst<IBasicVideo>(IID_IBasicVideo, [&](IBasicVideo* v) { return v->GetVideoSize(width, height); });
}

// Passes the call to the first filter that serves IVideoWindow, so a graph shows its caller one
// window even with several video renderers. `call` is pasted into a lambda that captures by
// reference, so it may name the method's parameters.
#define FORWARD_VIDEO_WINDOW(call)                                                                                     \
    ForwardFirst<IVideoWindow>(IID_IVideoWindow, [&](IVideoWindow* w) { return w->call; })

HRESULT CFilterGraph::put_WindowStyle(std::int32_t style) {
    return FORWARD_VIDEO_WINDOW(put_WindowStyle(style));
}
HRESULT CFilterGraph::get_WindowStyle(std::int32_t* style) {
    return FORWARD_VIDEO_WINDOW(get_WindowStyle(style));
}
HRESULT CFilterGraph::put_AutoShow(std::int32_t autoShow) {
    return FORWARD_VIDEO_WINDOW(put_AutoShow(autoShow));
}
HRESULT CFilterGraph::get_AutoShow(std::int32_t* autoShow) {
    return FORWARD_VIDEO_WINDOW(get_AutoShow(autoShow));
}
HRESULT CFilterGraph::put_Visible(std::int32_t visible) {
    return FORWARD_VIDEO_WINDOW(put_Visible(visible));
}
HRESULT CFilterGraph::get_Visible(std::int32_t* visible) {
    return FORWARD_VIDEO_WINDOW(get_Visible(visible));
}
HRESULT CFilterGraph::put_Owner(OAHWND owner) {
    return FORWARD_VIDEO_WINDOW(put_Owner(owner));
}
HRESULT CFilterGraph::get_Owner(OAHWND* owner) {
    return FORWARD_VIDEO_WINDOW(get_Owner(owner));
}
HRESULT CFilterGraph::put_MessageDrain(OAHWND drain) {
    return FORWARD_VIDEO_WINDOW(put_MessageDrain(drain));
}
HRESULT CFilterGraph::get_MessageDrain(OAHWND* drain) {
    return FORWARD_VIDEO_WINDOW(get_MessageDrain(drain));
}
HRESULT CFilterGraph::put_FullScreenMode(std::int32_t fullScreen) {
    return FORWARD_VIDEO_WINDOW(put_FullScreenMode(fullScreen));
}
HRESULT CFilterGraph::get_FullScreenMode(std::int32_t* fullScreen) {
    return FORWARD_VIDEO_WINDOW(get_FullScreenMode(fullScreen));
}
HRESULT CFilterGraph::SetWindowForeground(std::int32_t focus) {
    return FORWARD_VIDEO_WINDOW(SetWindowForeground(focus));
}
HRESULT CFilterGraph::SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) {
    return FORWARD_VIDEO_WINDOW(SetWindowPosition(left, top, width, height));
}
HRESULT CFilterGraph::GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                                        std::int32_t* height) {
    return FORWARD_VIDEO_WINDOW(GetWindowPosition(left, top, width, height));
}

#undef FORWARD_VIDEO_WINDOW

// The class factory is given a function that answers IUnknown. CFilterGraph inherits IUnknown
// through several interfaces, so the way goes through IGraphBuilder, the same base that answers
// IID_IUnknown.
IUnknown* NewFilterGraphObject() {
    IGraphBuilder* graph = CreateFilterGraph();
    return graph;
}

IUnknown* NewFilterMapperObject() {
    return CreateFilterMapper();
}

} // namespace

// Null turns the calls off. There is one hook for the whole process, shared by all graphs, and it
// is atomic because events may be queued on any thread.
void SetGraphNotifyHook(GraphNotifyHook hook) {
    g_notifyHook.store(hook);
}

// Counts the caller's reference, which the caller gives up with Release.
IGraphBuilder* CreateFilterGraph() {
    auto* graph = new CFilterGraph();
    graph->NonDelegatingAddRef();
    return graph;
}

// Lets both classes be created by their class ids. The references from the creation are released
// at once, so the registry's own hold keeps the factories alive.
void RegisterFilterGraphClasses() {
    IClassFactory* graphs = com::NewFunctionFactory(&NewFilterGraphObject);
    com::RegisterClassFactory(CLSID_FilterGraph, graphs);
    graphs->Release();
    IClassFactory* mappers = com::NewFunctionFactory(&NewFilterMapperObject);
    com::RegisterClassFactory(CLSID_FilterMapper2, mappers);
    mappers->Release();
}

} // namespace platform::media
