// CMoviePlayer: building the graph, playback control, placement and the
// graph notices.
#include "movie/player/movie_player.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <set>

#include "core/math/saturating_truncate.h"
#include "graphics/device/direct3d_device.h"
#include "movie/filters/file_stream_filter.h"
#include "movie/filters/graph_builders.h"
#include "movie/filters/sound_renderer.h"
#include "movie/filters/video_renderers.h"
#include "platform/com/class_registry.h"
#include "platform/com/com_ptr.h"
#include "platform/time/time.h"
#include "sound/buffer/sound_buffer_base.h"

using platform::com::ComPtr;

namespace {

// A child window that clips its siblings.
constexpr std::int32_t kVideoWindowStyle = 0x44000000;
// The pause between the end of a looping movie and its restart.
constexpr std::uint32_t kLoopRestartDelay = 33;
// The graph's positions are in units of 100 ns, since BuildGraph sets TIME_FORMAT_MEDIA_TIME, so 1
// ms is 10000 units and 1500 ms is 15,000,000.
constexpr std::int64_t kUnitsPerMillisecond = 10000;

// Turns an HRESULT into the 1 or 0 that the control calls answer with. Only S_OK counts: another
// success code such as S_FALSE gives 0, unlike with the SUCCEEDED macro.
std::int32_t Succeeded(HRESULT hr) {
    return hr == S_OK ? 1 : 0;
}

// The first output pin of a filter, or null.
ComPtr<IPin> FirstOutputPin(IBaseFilter* filter) {
    // Walks the pins one at a time until one reports the output direction. A failed enumeration
    // and a filter with input pins only both end in null, which BuildGraph answers with
    // VFW_E_CANNOT_RENDER.
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) || !pins)
        return {};
    for (;;) {
        IPin* pin = nullptr;
        std::uint32_t fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr)
            return {};
        // Next hands over a counted pin. Attach takes that reference without adding one, so a pin
        // that is passed over is released at the end of its turn.
        ComPtr<IPin> held = ComPtr<IPin>::Attach(pin);
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (SUCCEEDED(held->QueryDirection(&direction)) && direction == PINDIR_OUTPUT)
            return held;
    }
}

// Holds one counted reference to a filter and gives it back when BuildGraph returns, on its early
// returns too. Pass it by reference only: a copy would release the same reference a second time.
template <class Filter> struct OwnFilter {
    Filter* filter = nullptr;
    ~OwnFilter() {
        if (filter != nullptr)
            filter->Release();
    }
    IBaseFilter* Base() const { return static_cast<IBaseFilter*>(filter); }
};

// Constructs one of the engine's filters and adds it under its name; the
// holder keeps a reference until the build ends.
template <class Filter, class Argument>
HRESULT AddOwn(IGraphBuilder* graph, OwnFilter<Filter>& out, Argument argument, const char16_t* name) {
    HRESULT created = S_OK;
    auto* filter = new (std::nothrow) Filter(nullptr, &created, argument);
    if (filter == nullptr)
        return E_OUTOFMEMORY;
    if (FAILED(created)) {
        // No reference has been taken yet, so a filter whose constructor reported a failure is
        // deleted directly and not released.
        delete filter;
        return created;
    }
    // The holder's reference is taken before the graph sees the filter, so references the graph
    // takes and drops inside AddFilter cannot bring the count to zero. If adding fails, the
    // Release below gives this reference back and the holder stays empty.
    filter->AddRef();
    const HRESULT added = graph->AddFilter(static_cast<IBaseFilter*>(filter), name);
    if (FAILED(added)) {
        filter->Release();
        return added;
    }
    out.filter = filter;
    return S_OK;
}

// Players alive now. A graph notice may still wait in the window queue when
// its player goes; the notice then finds no player and does nothing. The
// lock also keeps a player from going while its notice is handled.
std::mutex& LivePlayersLock() {
    // The lock stands apart from the players because it has to be taken before anyone knows
    // whether the player named by a notice still exists.
    static std::mutex lock;
    return lock;
}
std::set<const CMoviePlayer*>& LivePlayers() {
    static std::set<const CMoviePlayer*> players;
    return players;
}

// Returns a reference so that SetLoopDelayForTest can swap the function in place. No lock guards
// the pointer, so swap it while no looping movie is about to restart.
CMoviePlayer::LoopDelay& LoopDelayFunction() {
    static CMoviePlayer::LoopDelay delay = &platform::time::Sleep;
    return delay;
}

// The member is nulled before the Release, so code reached from that Release already finds it
// empty, and a second teardown skips it.
template <class T> void ReleaseInterface(T*& p) {
    if (p != nullptr) {
        T* held = p;
        p = nullptr;
        held->Release();
    }
}

} // namespace

CMoviePlayer::CMoviePlayer(CMovieManager* manager, platform::window::HWND owner)
    : m_manager(manager), m_ownerWindow(owner) {
    std::lock_guard<std::mutex> guard(LivePlayersLock());
    LivePlayers().insert(this);
}

CMoviePlayer::~CMoviePlayer() {
    {
        // Leaving the set comes first: after this no graph notice can reach the player, and one
        // being handled has ended, before the graph is taken apart.
        std::lock_guard<std::mutex> guard(LivePlayersLock());
        LivePlayers().erase(this);
    }
    // For a player that went through Close with a manager, the posted teardown has already nulled
    // the members, so this second pass finds nothing to release. The render target goes
    // afterwards, when the sink has been detached from it.
    ReleaseGraph();
    ReleaseInterface(m_renderTarget);
}

HRESULT CMoviePlayer::QueryInterface(std::uint32_t id, void** out) {
    if (out == nullptr)
        return E_POINTER;
    // The three ids all answer with the same pointer, counted once more for the caller; other ids
    // go to the base class.
    if (id == InterfaceId::MoviePlayer || id == InterfaceId::MovieVideo || id == InterfaceId::MovieBase) {
        AddRef();
        *out = this;
        return S_OK;
    }
    return CRefObject::QueryInterface(id, out);
}

std::int32_t CMoviePlayer::Destroy() {
    return Close();
}

std::int32_t CMoviePlayer::Close() {
    // Without a manager nobody would keep the player until its teardown has run, so it is deleted
    // here and the destructor waits for the graph. With one, the object lives on after this call
    // and the manager deletes it later.
    CMovieManager* manager = m_manager;
    if (manager == nullptr) {
        delete this;
        return 1;
    }
    manager->Remove(this);
    {
        // A notice from now on finds no player; one being handled ends first.
        std::lock_guard<std::mutex> guard(LivePlayersLock());
        LivePlayers().erase(this);
    }
    {
        // A rewind still due must be dropped before the teardown is posted. Posted behind it, the
        // rewind would call through m_control after the teardown had nulled it.
        std::lock_guard<std::mutex> guard(m_controlLock);
        m_rewindDue = false;
    }
    // The stop waits for the graph's threads to park: the graph thread does
    // it, after what the player posted before.
    m_work.Post([this] { TearDownGraph(); });
    // Handed over only after the teardown is posted, so HasPendingGraphWork already reports that
    // work when the manager looks at the player.
    manager->AddClosed(this);
    return 1;
}

HRESULT CMoviePlayer::BuildGraph(const char16_t* name, const MovieOpenParams& params) {
    if (name == nullptr)
        return E_POINTER;
    // Clears the bits first; kOpen is set again only at the very end, so until then Play, the
    // seeks and the volume calls refuse. A failed step returns with what was built so far still in
    // the members, where TearDownGraph finds it.
    m_state.store(0);
    HRESULT hr = platform::com::CoCreateInstance(CLSID_FilterGraph, nullptr, 1, IID_IGraphBuilder,
                                                 reinterpret_cast<void**>(&m_graph));
    if (FAILED(hr)) {
        m_graph = nullptr;
        return hr;
    }
    const std::u16string fileName(name);

    // These holders last until the function returns. After that only the graph's own references
    // keep the filters alive, which is why m_videoSink must not outlive m_graph.
    OwnFilter<CSurfaceRenderer> surface;
    OwnFilter<CTextureRenderer> texture;
    OwnFilter<CSoundRenderer> sound;
    OwnFilter<CFileStreamFilter> source;
    IUnknown* device = params.d3dDevice;
    if ((params.flags & MovieOpenFlags::SurfaceRenderer) != 0 &&
        FAILED(hr = AddOwn(m_graph, surface, device, u"SurfaceRenderer")))
        return hr;
    if ((params.flags & MovieOpenFlags::TextureRenderer) != 0 &&
        FAILED(hr = AddOwn(m_graph, texture, device, u"TextureRenderer")))
        return hr;
    if ((params.flags & MovieOpenFlags::SoundRenderer) != 0 &&
        FAILED(hr = AddOwn(m_graph, sound, static_cast<IUnknown*>(params.directSound), u"SoundRenderer")))
        return hr;
    if ((params.flags & MovieOpenFlags::FileSource) != 0 &&
        FAILED(hr = AddOwn(m_graph, source, params.callbacks, u"FileStreamFilter")))
        return hr;

    // The formats are configured before Render or RenderFile connects any pin, as the connections
    // settle which format is used. The factory is null when no graphics device was given.
    CResourceFactory* factory =
        params.graphicsDevice != nullptr ? params.graphicsDevice->GetResourceFactory() : nullptr;
    if (surface.filter != nullptr)
        surface.filter->ConfigureFormats(factory);
    if (texture.filter != nullptr)
        texture.filter->ConfigureFormats(factory);

    // With the engine's own source filter the file is loaded there, the rest of the graph is
    // prepared for its stream, and its first output pin is rendered. Otherwise RenderFile lets the
    // graph choose a source for the name itself.
    if (source.filter != nullptr) {
        if (FAILED(hr = source.filter->Load(fileName.c_str(), nullptr)))
            return hr;
        if (FAILED(hr = BuildGraphForStream(source.Base(), m_graph)))
            return hr;
        ComPtr<IPin> output = FirstOutputPin(source.Base());
        if (!output)
            return VFW_E_CANNOT_RENDER;
        if (FAILED(hr = m_graph->Render(output.Get())))
            return hr;
    } else if (FAILED(hr = m_graph->RenderFile(fileName.c_str(), nullptr))) {
        return hr;
    }

    if (FAILED(hr = m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control))) ||
        FAILED(hr = m_graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&m_events))) ||
        FAILED(hr = m_graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_seeking))))
        return hr;

    // The first own video renderer that got a connection is the sink; an
    // unused one leaves the graph.
    auto chooseSink = [&](CVideoSinkRenderer* renderer) {
        if (renderer == nullptr)
            return;
        if (m_videoSink == nullptr && renderer->IsConnected() != 0)
            m_videoSink = renderer;
        else
            m_graph->RemoveFilter(static_cast<IBaseFilter*>(renderer));
    };
    // The order gives the surface renderer precedence: if both got a connection, the surface
    // renderer becomes the sink and the texture renderer is removed.
    chooseSink(surface.filter);
    chooseSink(texture.filter);
    // The graph's own video interfaces are fetched only when no sink was chosen, so m_videoWindow
    // and m_videoSink are never both set after a build. Later calls test one of them to tell which
    // way the picture goes.
    if (m_videoSink == nullptr) {
        if (FAILED(hr = m_graph->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(&m_basicVideo))) ||
            FAILED(hr = m_graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&m_videoWindow))))
            return hr;
    }

    // Missing audio control does not fail the build: the player goes on without kHasAudio, and the
    // sound renderer leaves the graph.
    if (FAILED(m_graph->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_basicAudio)))) {
        m_basicAudio = nullptr;
        if (sound.filter != nullptr)
            m_graph->RemoveFilter(sound.Base());
    }
    // Setting full volume (0) doubles as the test for sound, as it succeeds only when the graph
    // can take a volume. The bit therefore implies that m_basicAudio is not null, and SetPan and
    // SetVolume rely on that.
    if (m_basicAudio != nullptr && m_basicAudio->put_Volume(0) == S_OK)
        SetBits(kHasAudio);
    // Only the success of get_Visible matters, not the value: the call fails when the graph has no
    // video renderer with a window.
    std::int32_t visible = 0;
    if (m_videoSink != nullptr || (m_videoWindow != nullptr && m_videoWindow->get_Visible(&visible) == S_OK))
        SetBits(kHasVideo);

    // The two restrictions run in this order. If both flags were passed, the first would clear
    // kHasVideo and the second would then fail with E_INVALIDARG.
    if ((params.flags & MovieOpenFlags::SoundOnly) != 0) {
        if (!Is(kHasAudio))
            return E_INVALIDARG;
        if (m_videoWindow != nullptr) {
            m_videoWindow->put_AutoShow(OAFALSE);
            m_videoWindow->put_Visible(OAFALSE);
        }
        ClearBits(kHasVideo);
    }
    if ((params.flags & MovieOpenFlags::VideoOnly) != 0) {
        if (!Is(kHasVideo))
            return E_INVALIDARG;
        // -10000 silences the sound, and clearing kHasAudio makes the later volume and pan calls
        // refuse, so nothing turns it up again.
        if (m_basicAudio != nullptr) {
            m_basicAudio->put_Balance(0);
            m_basicAudio->put_Volume(-10000);
        }
        ClearBits(kHasAudio);
    }

    if (Is(kHasVideo)) {
        // Without a window there is a sink, because kHasVideo was set from one of the two. A
        // window becomes a child of the owner and sends its mouse and keyboard messages there; a
        // sink is given the graphics device's lock instead.
        if (m_videoWindow != nullptr) {
            const auto owner = reinterpret_cast<OAHWND>(m_ownerWindow);
            m_videoWindow->put_Owner(owner);
            m_videoWindow->put_MessageDrain(owner);
            if (FAILED(hr = m_videoWindow->put_WindowStyle(kVideoWindowStyle)))
                return hr;
            if (FAILED(hr = m_basicVideo->GetVideoSize(&m_videoWidth, &m_videoHeight)))
                return hr;
            if (m_videoWidth < 1 || m_videoHeight < 1)
                return E_FAIL;
        } else {
            std::uint32_t width = 0, height = 0;
            m_videoSink->GetVideoSize(&width, &height);
            m_videoWidth = static_cast<std::int32_t>(width);
            m_videoHeight = static_cast<std::int32_t>(height);
            if (params.graphicsDevice != nullptr)
                m_videoSink->SetDeviceLock(params.graphicsDevice->GetLock());
        }
    }

    // The player's address travels with each notice as its lParam, and OnGraphEvent looks it up
    // among the live players before using it.
    m_events->SetNotifyWindow(reinterpret_cast<OAHWND>(m_ownerWindow),
                              static_cast<std::int32_t>(kMovieGraphNotifyMessage), reinterpret_cast<LONG_PTR>(this));
    // The time format is set before the length is read, so m_length comes in 100 ns units. If the
    // length cannot be read, the build still succeeds.
    m_seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
    m_seeking->GetDuration(&m_length);
    if (m_ownerWindow != nullptr) {
        platform::window::SetForegroundWindow(m_ownerWindow);
        platform::window::UpdateWindow(m_ownerWindow);
    }
    // Set last, when the control, event and seeking interfaces all exist; methods that test kOpen
    // use them without a null check.
    SetBits(kOpen);
    return S_OK;
}

// Waits for the posted calls, then tears down on the calling thread, whereas Close leaves the
// teardown to the graph thread.
void CMoviePlayer::ReleaseGraph() {
    {
        // A rewind not yet posted is of no use to a graph that goes.
        std::lock_guard<std::mutex> guard(m_controlLock);
        m_rewindDue = false;
    }
    m_work.Wait();
    TearDownGraph();
}

void CMoviePlayer::TearDownGraph() {
    // The graph is stopped before anything is released. The video window is then hidden and parted
    // from its owner, so it sends no more messages to a window that may go away.
    if (m_control != nullptr)
        m_control->Stop();
    if (m_videoWindow != nullptr) {
        m_videoWindow->put_Visible(OAFALSE);
        m_videoWindow->put_MessageDrain(0);
        m_videoWindow->put_Owner(0);
    }
    if (m_events != nullptr)
        m_events->SetNotifyWindow(0, 0, 0);
    // Must come before m_graph is released: the sink is not counted, and only the graph keeps it
    // alive.
    if (m_videoSink != nullptr) {
        m_videoSink->Detach();
        m_videoSink = nullptr;
    }
    ReleaseInterface(m_basicAudio);
    ReleaseInterface(m_basicVideo);
    ReleaseInterface(m_videoWindow);
    ReleaseInterface(m_seeking);
    ReleaseInterface(m_events);
    ReleaseInterface(m_control);
    ReleaseInterface(m_graph);
    m_state.store(0);
}

std::int32_t CMoviePlayer::OnGraphEvent(platform::window::HWND, std::uint32_t message, platform::window::WPARAM,
                                        platform::window::LPARAM lParam) {
    if (message != kMovieGraphNotifyMessage)
        return 0;
    // The value is only compared as an address until the set confirms it. The lock is held through
    // DrainEvents, so neither Close nor the destructor can get past its own erase meanwhile.
    auto* player = reinterpret_cast<CMoviePlayer*>(lParam);
    std::lock_guard<std::mutex> guard(LivePlayersLock());
    if (LivePlayers().count(player) != 0)
        player->DrainEvents();
    return 1;
}

void CMoviePlayer::DrainEvents() {
    if (m_events == nullptr)
        return;
    bool complete = false;
    std::int32_t code = 0;
    LONG_PTR first = 0, second = 0;
    // One notice can stand for several events, so the queue is read until it is empty; the timeout
    // of 0 makes GetEvent return at once. Each event fetched has its parameters freed, and the end
    // of the movie is acted on only after the loop.
    while (SUCCEEDED(m_events->GetEvent(&code, &first, &second, 0))) {
        m_events->FreeEventParams(code, first, second);
        if (code == EC_COMPLETE)
            complete = true;
    }
    if (!complete || m_control == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_controlLock);
    // A Stop that came first has cued the movie; it stays so.
    if (!Is(kPlaying))
        return;
    if (!Is(kLoop)) {
        ControlGraph([this] { m_control->Stop(); });
        ClearBits(kPlaying);
        return;
    }
    // This notice comes on the window thread: the pause and the restart run
    // on the graph thread, so the window's frames and input go on meanwhile.
    m_work.Post([this] {
        m_control->Stop();
        LoopDelayFunction()(kLoopRestartDelay);
        // The game thread's Stop or Pause during the delay is its last word;
        // one after this check is posted behind this call and comes after it.
        bool run = false;
        {
            std::lock_guard<std::mutex> guard(m_controlLock);
            if (!Is(kPlaying))
                return;
            // A pause during the delay still lets the movie rewind but not run. For example,
            // TogglePause sets kPaused and posts its Pause behind this call: here the graph stops
            // and seeks to 0, then that Pause cues the first frame.
            run = !Is(kPaused);
        }
        SeekGraphTo(0);
        if (run)
            m_control->Run();
    });
}

// Keeps the calls in order without a detour when the graph thread is idle. If Play has just posted
// Run, a Pause made directly could reach the graph first, and the Run would then undo it.
void CMoviePlayer::ControlGraph(std::function<void()> call) {
    if (m_work.Busy())
        m_work.Post(std::move(call));
    else
        call();
}

// The caller already holds m_controlLock, which cannot be taken twice by one thread. The flag is
// cleared before posting, so one stop brings one rewind; the Pause after the seek makes the graph
// cue the first frame.
void CMoviePlayer::PostDueRewindLocked() {
    if (!m_rewindDue)
        return;
    m_rewindDue = false;
    m_work.Post([this] {
        SeekGraphTo(0);
        m_control->Pause();
    });
}

void CMoviePlayer::PostDueRewind() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    PostDueRewindLocked();
}

// PostDueRewind gives the lock back before the wait begins, so posted work that takes it can
// finish.
void CMoviePlayer::FinishGraphWork() {
    PostDueRewind();
    m_work.Wait();
}

void CMoviePlayer::SetLoopDelayForTest(LoopDelay delay) {
    LoopDelayFunction() = delay != nullptr ? delay : &platform::time::Sleep;
}

std::int32_t CMoviePlayer::Play(std::uint32_t loop) {
    if (!Is(kOpen))
        return 0;
    std::lock_guard<std::mutex> guard(m_controlLock);
    // A paused movie is left as it is, and the loop argument is not taken in; TogglePause is what
    // resumes it.
    if (Is(kPaused))
        return 1;
    // The due rewind goes in front of the Run. After Stop and then Play the graph thread sees
    // Stop, seek to 0, Pause, Run, so the movie starts from its beginning.
    PostDueRewindLocked();
    // Starting the graph's threads would hold the frame: the movie starts
    // on the graph thread.
    m_work.Post([this] { m_control->Run(); });
    if (loop != 0)
        SetBits(kLoop);
    ClearBits(kPaused);
    SetBits(kPlaying);
    return 1;
}

std::int32_t CMoviePlayer::Stop() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (!Is(kPlaying))
        return 1;
    // The bits change at once, so IsPlaying answers 0 and a looping restart waiting out its delay
    // gives up, though the graph itself stops later. The rewind is only noted here and posted by
    // the next frame step, Play or seek.
    ClearBits(kPlaying | kPaused);
    m_work.Post([this] { m_control->Stop(); });
    m_rewindDue = true;
    return 1;
}

std::int32_t CMoviePlayer::IsPlaying() {
    return Is(kPlaying) ? 1 : 0;
}

// kPaused is set beside kPlaying, not instead of it, so a paused movie still counts as playing.
// With neither bit set nothing happens, and the answer is still 1.
std::int32_t CMoviePlayer::TogglePause() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    if (Is(kPaused)) {
        ControlGraph([this] { m_control->Run(); });
        ClearBits(kPaused);
    } else if (Is(kPlaying)) {
        ControlGraph([this] { m_control->Pause(); });
        SetBits(kPaused);
    }
    return 1;
}

std::int32_t CMoviePlayer::SeekForward(std::uint32_t milliseconds) {
    // Widened before multiplying: 500000 ms is 5,000,000,000 units, more than 32 bits hold.
    return SeekRelative(static_cast<std::int64_t>(milliseconds) * kUnitsPerMillisecond);
}

std::int32_t CMoviePlayer::SeekBackward(std::uint32_t milliseconds) {
    // The negation comes after the widening, as negating the unsigned value would wrap. 2000 ms
    // gives -20,000,000.
    return SeekRelative(-static_cast<std::int64_t>(milliseconds) * kUnitsPerMillisecond);
}

std::int32_t CMoviePlayer::Seek(std::uint32_t milliseconds) {
    return SeekAbsolute(static_cast<std::int64_t>(milliseconds) * kUnitsPerMillisecond);
}

std::int32_t CMoviePlayer::SetPan(std::int32_t pan) {
    if (!Is(kOpen | kHasAudio) || pan < -1000 || pan > 1000)
        return 0;
    // The louder side stays at full level and the other is lowered, with the sign choosing the
    // side. A pan of -400 gives VolumeToDecibels(600) and 400 gives the same value negated, so
    // both directions mirror each other.
    const std::int32_t balance = pan < 0 ? VolumeToDecibels(pan + 1000) : -VolumeToDecibels(1000 - pan);
    return Succeeded(m_basicAudio->put_Balance(balance));
}

std::int32_t CMoviePlayer::SetVolume(std::uint32_t volume) {
    // The argument is unsigned, so a negative number passed by a caller arrives as a huge one and
    // is refused too.
    if (!Is(kOpen | kHasAudio) || volume > 1000)
        return 0;
    return Succeeded(m_basicAudio->put_Volume(VolumeToDecibels(static_cast<std::int32_t>(volume))));
}

std::uint32_t CMoviePlayer::GetLength() {
    // The division drops a part of a millisecond: 25,009,999 units give 2500.
    return static_cast<std::uint32_t>(m_length / kUnitsPerMillisecond);
}

std::int64_t CMoviePlayer::GetLength100ns() {
    return m_length;
}

std::int32_t CMoviePlayer::GetVideoSize(std::uint32_t* width, std::uint32_t* height) {
    // Either pointer may be null. A player without video reports 0 by 0, since BuildGraph reads
    // the size only when kHasVideo is set.
    if (width != nullptr)
        *width = static_cast<std::uint32_t>(m_videoWidth);
    if (height != nullptr)
        *height = static_cast<std::uint32_t>(m_videoHeight);
    return 1;
}

std::int32_t CMoviePlayer::HasVideo() {
    return Is(kHasVideo) ? 1 : 0;
}

std::int32_t CMoviePlayer::HasAudio() {
    return Is(kHasAudio) ? 1 : 0;
}

std::int32_t CMoviePlayer::SetWindowRect(std::uint32_t fill, const POINT* position, const SIZE* size) {
    if (!Is(kOpen | kHasVideo))
        return 0;
    // In full screen the call answers 1 but neither stores nor applies the rectangle.
    if (Is(kFullScreen) || (m_videoWindow == nullptr && m_videoSink == nullptr))
        return 1;
    const std::int32_t x = position != nullptr ? position->x : 0;
    const std::int32_t y = position != nullptr ? position->y : 0;
    // A missing size means the movie's own, and a missing position the corner at 0, 0. With x 100
    // and w 640 the stored right edge is 740, and the window gets back 740 - 100 = 640 as its
    // width.
    const std::int32_t w = size != nullptr ? size->cx : m_videoWidth;
    const std::int32_t h = size != nullptr ? size->cy : m_videoHeight;
    if (fill != 0) {
        // Filling ignores the position and size passed in. Without a manager the screen size is
        // unknown and the rectangle is empty.
        const auto width = m_manager != nullptr ? static_cast<std::int32_t>(m_manager->GetScreenWidth()) : 0;
        const auto height = m_manager != nullptr ? static_cast<std::int32_t>(m_manager->GetScreenHeight()) : 0;
        m_windowRect = RECT{0, 0, width, height};
    } else {
        // Far places and sizes saturate instead of wrapping.
        m_windowRect = RECT{x, y, SaturatingSum(x, w), SaturatingSum(y, h)};
    }
    if (m_videoSink != nullptr)
        m_videoSink->SetWindowRect(&m_windowRect);
    else
        m_videoWindow->SetWindowPosition(m_windowRect.left, m_windowRect.top, m_windowRect.right - m_windowRect.left,
                                         m_windowRect.bottom - m_windowRect.top);
    return 1;
}

std::int32_t CMoviePlayer::SetFullScreen(std::uint32_t on) {
    // Full screen belongs to the graph's own video window; a player that draws through a sink
    // answers 0.
    if (!Is(kOpen | kHasVideo) || m_videoWindow == nullptr)
        return 0;
    std::int32_t mode = OAFALSE;
    if (FAILED(m_videoWindow->get_FullScreenMode(&mode)))
        return 0;
    if (on != 0) {
        if (mode == OATRUE)
            return 1;
        // The old message drain is saved before it is replaced and put back when full screen ends.
        // A repeated request returns above, so it cannot overwrite the saved value with the owner
        // window.
        m_videoWindow->get_MessageDrain(&m_savedDrain);
        m_videoWindow->put_MessageDrain(reinterpret_cast<OAHWND>(m_ownerWindow));
        if (FAILED(m_videoWindow->put_FullScreenMode(OATRUE)))
            return 0;
        SetBits(kFullScreen);
        return 1;
    }
    if (mode == OAFALSE)
        return 1;
    if (FAILED(m_videoWindow->put_FullScreenMode(OAFALSE)))
        return 0;
    m_videoWindow->put_MessageDrain(m_savedDrain);
    m_videoWindow->SetWindowForeground(OATRUE);
    ClearBits(kFullScreen);
    return 1;
}

std::uint32_t CMoviePlayer::GetPixelFormat() {
    return m_videoSink != nullptr ? m_videoSink->GetPixelFormat() : 0;
}

std::int32_t CMoviePlayer::SetRenderTarget(CRefObject* target) {
    if (m_videoSink == nullptr)
        return 0;
    const HRESULT hr = m_videoSink->SetTarget(target);
    if (hr == S_OK && m_renderTarget == nullptr) {
        target->AddRef();
        m_renderTarget = target;
    }
    return hr;
}

std::uint32_t CMoviePlayer::WaitFrame(std::uint32_t milliseconds) {
    // Without a sink there is no frame to wait for, so the call returns at once with 0xFFFFFFFF.
    return m_videoSink != nullptr ? m_videoSink->WaitFrame(milliseconds) : 0xFFFFFFFFu;
}

std::int32_t CMoviePlayer::IsFrameReady() {
    return m_videoSink != nullptr ? m_videoSink->IsFrameReady() : 0;
}

void CMoviePlayer::AcknowledgeFrame() {
    if (m_videoSink != nullptr)
        m_videoSink->AcknowledgeFrame();
}

std::int32_t CMoviePlayer::SeekRelative(std::int64_t delta) {
    if (!Is(kOpen))
        return 0;
    std::lock_guard<std::mutex> guard(m_controlLock);
    PostDueRewindLocked();
    m_work.Wait();
    std::int64_t current = 0, stop = 0;
    m_seeking->GetPositions(&current, &stop);
    // Only the current position moves; NoPositioning leaves the stop position alone. From
    // 30,000,000 a delta of -20,000,000 leads to 10,000,000, one second into the movie.
    current += delta;
    return Succeeded(
        m_seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning));
}

std::int32_t CMoviePlayer::SeekAbsolute(std::int64_t position) {
    if (!Is(kOpen))
        return 0;
    std::lock_guard<std::mutex> guard(m_controlLock);
    // A rewind left due would be posted after this seek and take the movie back to its start.
    PostDueRewindLocked();
    m_work.Wait();
    return SeekGraphTo(position);
}

// Takes no lock and does not wait, because the rewind and the looping restart call it on the graph
// thread itself, where waiting for that thread's work would never end.
std::int32_t CMoviePlayer::SeekGraphTo(std::int64_t position) {
    if (!Is(kOpen))
        return 0;
    return Succeeded(
        m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
}

std::int32_t CMoviePlayer::SetRate(double rate) {
    if (rate <= 0.0 || !Is(kOpen))
        return 0;
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_work.Wait();
    return Succeeded(m_seeking->SetRate(rate));
}

std::int32_t CMoviePlayer::SetBalanceRaw(std::int32_t balance) {
    // The value goes to the graph unconverted, in hundredths of a decibel: 2000 lowers the left
    // channel by 20 dB, and -2000 the right.
    if (!Is(kOpen | kHasAudio) || balance < -10000 || balance > 10000)
        return 0;
    return Succeeded(m_basicAudio->put_Balance(balance));
}

std::int32_t CMoviePlayer::SetVolumeRaw(std::int32_t volume) {
    // Also in hundredths of a decibel, from -10000 for silence to 0 for full volume, so -600 is 6
    // dB down.
    if (!Is(kOpen | kHasAudio) || volume < -10000 || volume > 0)
        return 0;
    return Succeeded(m_basicAudio->put_Volume(volume));
}

// Stops the graph but leaves kPlaying and kPaused as they are, because Resume reads them to
// restore what was going on.
std::int32_t CMoviePlayer::Suspend() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_work.Wait();
    if (Is(kPlaying) && m_control != nullptr)
        m_control->Stop();
    return 1;
}

std::int32_t CMoviePlayer::Resume() {
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_work.Wait();
    if (Is(kPlaying) && m_control != nullptr) {
        // A movie that was paused before Suspend is run and then paused again, so the graph
        // matches the kPaused bit that is still set.
        m_control->Run();
        if (Is(kPaused))
            m_control->Pause();
    }
    return 1;
}
