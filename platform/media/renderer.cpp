// The renderer input pin, CBaseRenderer's scheduling against the clock,
// CBaseVideoRenderer and CBasicAudio.

#include "platform/media/renderer.h"

#include <chrono>
#include <utility>

namespace platform::media {

// Holds one sample at a time until its stream time comes, then hands it to the derived renderer's
// DoRenderSample. The input pin passes stream and connection calls on to the renderer, whose
// Receive blocks the delivering thread on two events: m_RenderEvent, set by the clock, and
// m_ThreadSignal, set when the state changes. Stop, Pause, Run, SetSyncSource and flushes change
// the shared state under m_RendererLock and wake that thread to look again. Where both locks are
// needed, m_InterfaceLock is taken before m_RendererLock. The end of the stream is announced once,
// by whichever of Run, Receive or EndOfStream finds nothing left to wait for.
CRendererInputPin::CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, const char16_t* name)
    : CBaseInputPin("CRendererInputPin", renderer, renderer != nullptr ? renderer->Lock() : nullptr, result, name),
      m_renderer(renderer) {}

HRESULT CRendererInputPin::Receive(IMediaSample* sample) {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also
    // keeps the sample from the renderer.
    if (hr != S_OK)
        return hr;
    return m_renderer->Receive(sample);
}

HRESULT CRendererInputPin::EndOfStream() {
    const HRESULT hr = CBaseInputPin::EndOfStream();
    if (FAILED(hr))
        return hr;
    return m_renderer->EndOfStream();
}

HRESULT CRendererInputPin::BeginFlush() {
    // The base result is not used: the renderer's flush must run in any case, as it frees a
    // Receive that is blocked on the clock.
    CBaseInputPin::BeginFlush();
    return m_renderer->BeginFlush();
}

HRESULT CRendererInputPin::EndFlush() {
    // The reverse order of BeginFlush: the renderer leaves its flushing state before the base pin
    // ends its own.
    const HRESULT hr = m_renderer->EndFlush();
    CBaseInputPin::EndFlush();
    return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* type) {
    return m_renderer->CheckMediaType(type);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* type) {
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr))
        return hr;
    return m_renderer->SetMediaType(type);
}

HRESULT CRendererInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = CBaseInputPin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    return m_renderer->CheckConnect(pin);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBaseInputPin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    return m_renderer->CompleteConnect(receivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
    // The renderer goes first here, unlike when connecting, so its refusal leaves the base pin's
    // connection untouched.
    const HRESULT hr = m_renderer->BreakConnect();
    if (FAILED(hr))
        return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active() {
    const HRESULT hr = CBaseInputPin::Active();
    if (FAILED(hr))
        return hr;
    return m_renderer->Active();
}

HRESULT CRendererInputPin::Inactive() {
    CBaseInputPin::Inactive();
    return m_renderer->Inactive();
}

CBaseRenderer::CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result)
    : CBaseFilter(name, &m_InterfaceLock, clsid) {
    // The object is still built after this, so the caller has to check the result.
    if (outer != nullptr && result != nullptr)
        *result = CLASS_E_NOAGGREGATION;
    m_pInputPin = std::make_unique<CRendererInputPin>(this, result, u"In");
}

CBaseRenderer::~CBaseRenderer() {
    std::lock_guard<std::mutex> guard(m_RendererLock);
    // The clock holds a pointer to m_RenderEvent, which dies with this object, so the advise must
    // be withdrawn first.
    CancelAdviseLocked();
    if (m_pMediaSample != nullptr) {
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
    }
}

int CBaseRenderer::GetPinCount() {
    return 1;
}

CBasePin* CBaseRenderer::GetPin(int n) {
    return n == 0 ? m_pInputPin.get() : nullptr;
}

// The caller holds m_RendererLock. A cookie of 0 means that no advise is outstanding.
void CBaseRenderer::CancelAdviseLocked() {
    if (m_dwAdvise != 0) {
        if (m_clock != nullptr)
            m_clock->Unadvise(m_dwAdvise);
        m_dwAdvise = 0;
    }
    // An advise that fired before it was cancelled must not wake the next one.
    m_RenderEvent.Reset();
}

// There are two kinds of waiter: Receive and EndOfStream sleep on m_ThreadSignal, GetState on
// m_stateChanged.
void CBaseRenderer::WakeReceiveLocked() {
    m_ThreadSignal.Set();
    m_stateChanged.notify_all();
}

// Drops the reference Receive took. The woken Receive sees that m_pMediaSample is no longer its
// sample and returns S_OK without rendering.
void CBaseRenderer::ClearPendingSampleLocked() {
    CancelAdviseLocked();
    if (m_pMediaSample != nullptr) {
        m_pMediaSample->Release();
        m_pMediaSample = nullptr;
    }
    m_bFirstSamplePending = false;
    WakeReceiveLocked();
}

// Returns true once per stream, and only while running with no sample held or being rendered.
// While EndOfStream itself still waits, m_bEOSWaiting keeps Run and Receive from announcing early.
// The caller then calls NotifyComplete after releasing the lock.
bool CBaseRenderer::TakeEndOfStreamLocked() {
    if (!m_bEOS || m_bEOSDelivered || m_renderState != State_Running || m_pMediaSample != nullptr || m_bRendering ||
        m_bEOSWaiting)
        return false;
    m_bEOSDelivered = true;
    return true;
}

void CBaseRenderer::NotifyComplete() {
    NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT CBaseRenderer::Stop() {
    CAutoLock guard(m_InterfaceLock);
    const HRESULT hr = CBaseFilter::Stop();
    bool stopStreaming = false;
    {
        std::lock_guard<std::mutex> lock(m_RendererLock);
        m_renderState = State_Stopped;
        ClearPendingSampleLocked();
        m_bEOS = false;
        m_bEOSDelivered = false;
        m_renderedUntil = -1;
        // Remembers whether streaming was on, so OnStopStreaming runs only after a start and not
        // again on a second Stop.
        stopStreaming = std::exchange(m_bStreaming, false);
    }
    // Called outside m_RendererLock, which is not recursive, so the hook may use IsStreaming and
    // the other locking getters.
    if (stopStreaming)
        OnStopStreaming();
    return hr;
}

HRESULT CBaseRenderer::Pause() {
    CAutoLock guard(m_InterfaceLock);
    // Read before the base class changes the state; only a pause from running has an advise and
    // streaming to end.
    const FILTER_STATE before = m_state.load();
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    bool stopStreaming = false;
    {
        std::lock_guard<std::mutex> lock(m_RendererLock);
        m_renderState = State_Paused;
        if (before == State_Running) {
            // The waiting sample stays; it is scheduled again on Run.
            CancelAdviseLocked();
            stopStreaming = std::exchange(m_bStreaming, false);
        }
        WakeReceiveLocked();
    }
    if (stopStreaming)
        OnStopStreaming();
    return hr;
}

HRESULT CBaseRenderer::Run(REFERENCE_TIME start) {
    CAutoLock guard(m_InterfaceLock);
    // A stopped renderer passes through Pause first. Pause takes m_InterfaceLock again, so that
    // lock must allow re-entry.
    if (m_state.load() == State_Stopped) {
        const HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    bool startStreaming = false;
    {
        std::lock_guard<std::mutex> lock(m_RendererLock);
        // A Run while already streaming moves the start time but does not call OnStartStreaming
        // again.
        startStreaming = !m_bStreaming;
        m_bStreaming = true;
    }
    // Before any sample renders in the running state.
    if (startStreaming) {
        const HRESULT hr = OnStartStreaming();
        if (FAILED(hr)) {
            std::lock_guard<std::mutex> lock(m_RendererLock);
            // Undone so that the next Run tries OnStartStreaming again.
            m_bStreaming = false;
            return hr;
        }
    }
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(m_RendererLock);
        m_renderState = State_Running;
        // The clock time at which stream time 0 falls: with a start of 5000, a sample stamped 300
        // is due at 5300.
        m_renderStart = start;
        // An advise made with the old start would fire at the wrong time; the woken thread makes a
        // new one.
        CancelAdviseLocked();
        // An end of stream that arrived while paused is announced now.
        complete = TakeEndOfStreamLocked();
        WakeReceiveLocked();
    }
    if (complete)
        NotifyComplete();
    return hr;
}

HRESULT CBaseRenderer::GetState(std::uint32_t milliseconds, FILTER_STATE* state) {
    if (state == nullptr)
        return E_POINTER;
    *state = m_state.load();
    // Only a connected, paused renderer has to wait for data; in other cases the state is already
    // final.
    if (*state != State_Paused || !m_pInputPin->IsConnected())
        return S_OK;
    std::unique_lock<std::mutex> lock(m_RendererLock);
    const auto ready = [&] {
        // The pause is complete once a sample is held or a cue exists. A stream end, a flush or a
        // change of state also ends the wait, as no sample may come then.
        return m_renderState != State_Paused || m_pMediaSample != nullptr || m_bEOS || m_bFlushing || HasCueLocked();
    };
    if (milliseconds == platform::os::kInfinite)
        m_stateChanged.wait(lock, ready);
    else
        m_stateChanged.wait_for(lock, std::chrono::milliseconds(milliseconds), ready);
    *state = m_state.load();
    // Tested again because the timed wait may have run out; the intermediate code is a success
    // code, not a failure.
    return ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT CBaseRenderer::SetSyncSource(IReferenceClock* clock) {
    CAutoLock guard(m_InterfaceLock);
    std::lock_guard<std::mutex> lock(m_RendererLock);
    // Must come before the base class swaps m_clock, since the cookie belongs to the old clock.
    // The held sample stays, and Receive schedules it on the new clock.
    CancelAdviseLocked();
    const HRESULT hr = CBaseFilter::SetSyncSource(clock);
    WakeReceiveLocked();
    return hr;
}

// Blocks until the sample is rendered or taken away, which paces the upstream thread. While paused
// it can wait without limit; Run, Stop or a flush lets it go on.
HRESULT CBaseRenderer::Receive(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    std::unique_lock<std::mutex> lock(m_RendererLock);
    if (m_bFlushing)
        return S_FALSE;
    if (m_renderState == State_Stopped)
        return VFW_E_WRONG_STATE;
    if (m_bEOS)
        return VFW_E_SAMPLE_REJECTED_EOS;
    // One sample at a time: a second delivery during the wait or the rendering is refused.
    if (m_pMediaSample != nullptr || m_bRendering)
        return E_UNEXPECTED;
    // This reference belongs to m_pMediaSample; whoever clears that field releases it, or this
    // call does after rendering.
    sample->AddRef();
    m_pMediaSample = sample;
    m_bFirstSamplePending = m_renderState == State_Paused;
    m_stateChanged.notify_all();

    bool due = false;
    for (;;) {
        // A flush, a Stop or a new clock took the sample away.
        if (m_pMediaSample != sample)
            return S_OK;
        if (m_renderState == State_Paused && m_bFirstSamplePending) {
            // Cleared before the hook so it sees the sample once. The lock is free during the
            // hook, so the loop then checks everything again.
            m_bFirstSamplePending = false;
            lock.unlock();
            OnReceiveFirstSample(sample);
            lock.lock();
            continue;
        }
        // A cookie that is not 0 means the sample is already scheduled, so other wake-ups do not
        // add a second advise.
        if (m_renderState == State_Running && m_dwAdvise == 0) {
            REFERENCE_TIME start = 0;
            REFERENCE_TIME end = 0;
            REFERENCE_TIME now = 0;
            // Without a clock or a time the sample is shown at once, and so
            // is a late one.
            if (m_clock == nullptr || FAILED(sample->GetTime(&start, &end)) || FAILED(m_clock->GetTime(&now)))
                due = true;
            else {
                // With a start of 1000 and 200 ahead, the sample is due at stream time 800, or
                // clock time 5800 if the stream began at 5000. RenderAhead runs under
                // m_RendererLock and must not take it.
                start -= RenderAhead();
                if (m_renderStart + start <= now ||
                    FAILED(m_clock->AdviseTime(m_renderStart, start, &m_RenderEvent, &m_dwAdvise)))
                    due = true;
            }
        }
        if (due)
            break;
        // Reset while the lock is held: a state change made after the unlock sets the signal
        // again, so it cannot be lost.
        m_ThreadSignal.Reset();
        lock.unlock();
        const int woken = platform::os::WaitForEither(m_RenderEvent, m_ThreadSignal, platform::os::kInfinite);
        lock.lock();
        // The advise counts only when it is still the one the sample waits for.
        if (woken == 0 && m_dwAdvise != 0 && m_renderState == State_Running && m_pMediaSample == sample) {
            // The advise has fired, so there is nothing to withdraw.
            m_dwAdvise = 0;
            due = true;
        }
    }

    // The renderer's reference passes to this call while it renders.
    m_pMediaSample = nullptr;
    // Stands in for the held sample while the lock is free: it refuses another Receive and holds
    // back the end of the stream.
    m_bRendering = true;
    // Rendering may take long, and without the lock Stop and BeginFlush need not wait for it. They
    // cannot take this sample back any more.
    lock.unlock();
    OnRenderStart(sample);
    const HRESULT hr = DoRenderSample(sample);
    OnRenderEnd(sample);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    // Read before Release, which may give up the last reference.
    const HRESULT timed = sample->GetTime(&start, &end);
    sample->Release();
    lock.lock();
    m_bRendering = false;
    ++m_renderedCount;
    // Other success codes do not promise a real end time, so m_renderedUntil then keeps its value.
    if (timed == S_OK)
        m_renderedUntil = end;
    m_stateChanged.notify_all();
    // The end may have arrived while this sample was rendering; then it is announced from here.
    const bool complete = TakeEndOfStreamLocked();
    lock.unlock();
    if (complete)
        NotifyComplete();
    return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
    REFERENCE_TIME until = 0;
    // Asked without the lock, so the derived renderer may use the locking getters in its answer.
    bool wait = CompletionTime(&until);
    bool complete = false;
    {
        std::unique_lock<std::mutex> lock(m_RendererLock);
        // A stopped or flushing renderer has no stream to end.
        if (m_renderState == State_Stopped || m_bFlushing)
            return S_OK;
        // From here on Receive rejects samples until a flush ends or the renderer stops.
        m_bEOS = true;
        m_stateChanged.notify_all();
        // Keeps a Run during the wait from announcing the end before the last data has played.
        m_bEOSWaiting = true;
        while (wait) {
            if (!WaitForStreamTimeLocked(lock, until)) {
                m_bEOSWaiting = false;
                return S_OK;
            }
            // What the renderer kind still plays may take longer than it
            // said: it names a later time, or the stream is complete.
            lock.unlock();
            REFERENCE_TIME later = 0;
            // If the first answer was 1000 and the next is 1400, it waits again; a further 1400 is
            // not later, so the stream is complete.
            wait = CompletionTime(&later) && later > until;
            lock.lock();
            until = later;
            // A Stop or a flush may have come while the lock was free, and then this end must not
            // be announced.
            if (m_renderState == State_Stopped || m_bFlushing || !m_bEOS) {
                m_bEOSWaiting = false;
                return S_OK;
            }
        }
        m_bEOSWaiting = false;
        complete = TakeEndOfStreamLocked();
    }
    if (complete)
        NotifyComplete();
    return S_OK;
}

// Enters and returns with the lock held, but frees it while waiting. True means the time was
// reached; false means a stop, a flush or a cleared end. A pause cancels the advise, and the next
// Run makes the loop ask for a new one.
bool CBaseRenderer::WaitForStreamTimeLocked(std::unique_lock<std::mutex>& lock, REFERENCE_TIME streamTime) {
    bool reached = false;
    for (;;) {
        if (m_renderState == State_Stopped || m_bFlushing || !m_bEOS)
            break;
        if (m_renderState == State_Running && m_dwAdvise == 0) {
            REFERENCE_TIME now = 0;
            // Without a usable clock there is nothing to wait for, so the time counts as reached.
            if (m_clock == nullptr || FAILED(m_clock->GetTime(&now)) || m_renderStart + streamTime <= now ||
                FAILED(m_clock->AdviseTime(m_renderStart, streamTime, &m_RenderEvent, &m_dwAdvise))) {
                reached = true;
                break;
            }
        }
        m_ThreadSignal.Reset();
        lock.unlock();
        const int woken = platform::os::WaitForEither(m_RenderEvent, m_ThreadSignal, platform::os::kInfinite);
        lock.lock();
        if (woken == 0 && m_dwAdvise != 0 && m_renderState == State_Running) {
            m_dwAdvise = 0;
            reached = true;
            break;
        }
    }
    return reached;
}

HRESULT CBaseRenderer::BeginFlush() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    // Set under the same lock that drops the sample, so no new one can get in between.
    m_bFlushing = true;
    ClearPendingSampleLocked();
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    m_bFlushing = false;
    // The stream starts again: a new end is announced again.
    m_bEOS = false;
    m_bEOSDelivered = false;
    m_renderedUntil = -1;
    m_stateChanged.notify_all();
    return S_OK;
}

bool CBaseRenderer::IsEndOfStream() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    return m_bEOS;
}

bool CBaseRenderer::IsStreaming() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    return m_bStreaming;
}

bool CBaseRenderer::HaveCurrentSample() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    return m_pMediaSample != nullptr;
}

std::uint32_t CBaseRenderer::RenderedCount() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    return m_renderedCount;
}

REFERENCE_TIME CBaseRenderer::RenderedUntil() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    return m_renderedUntil;
}

// These defaults accept every step, so a derived renderer overrides only those it has a say in.
HRESULT CBaseRenderer::SetMediaType(const CMediaType*) {
    return S_OK;
}

HRESULT CBaseRenderer::CheckConnect(IPin*) {
    return S_OK;
}

HRESULT CBaseRenderer::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBaseRenderer::BreakConnect() {
    return S_OK;
}

HRESULT CBaseRenderer::Active() {
    return S_OK;
}

HRESULT CBaseRenderer::Inactive() {
    return S_OK;
}

// A failure here makes Run fail before the base class enters the running state.
HRESULT CBaseRenderer::OnStartStreaming() {
    return S_OK;
}

HRESULT CBaseRenderer::OnStopStreaming() {
    return S_OK;
}

void CBaseRenderer::OnReceiveFirstSample(IMediaSample*) {}

void CBaseRenderer::OnRenderStart(IMediaSample*) {}

// In 100-ns units: a positive value renders samples that much earlier than their start time.
REFERENCE_TIME CBaseRenderer::RenderAhead() {
    return 0;
}

// False means nothing plays on after the last sample, so EndOfStream does not wait.
bool CBaseRenderer::CompletionTime(REFERENCE_TIME*) {
    return false;
}

bool CBaseRenderer::IsWaitingForClock() {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    // True for a held sample as well as for an EndOfStream waiting for its time.
    return m_dwAdvise != 0;
}

// At clock time 5300 with a start of 5000 it gives 300; before the start it is negative. On false
// the output is left as it was.
bool CBaseRenderer::StreamTimeNow(REFERENCE_TIME* time) {
    std::lock_guard<std::mutex> lock(m_RendererLock);
    REFERENCE_TIME now = 0;
    if (time == nullptr || m_renderState != State_Running || m_clock == nullptr || FAILED(m_clock->GetTime(&now)))
        return false;
    *time = now - m_renderStart;
    return true;
}

void CBaseRenderer::OnRenderEnd(IMediaSample*) {}

// Called with m_RendererLock held. An override returning true lets GetState report the pause as
// complete without a held sample.
bool CBaseRenderer::HasCueLocked() {
    return false;
}

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result)
    : CBaseRenderer(clsid, name, outer, result) {}

CBaseVideoRenderer::~CBaseVideoRenderer() = default;

HRESULT CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), object);
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseVideoRenderer::Notify(IBaseFilter*, Quality) {
    // Nothing upstream is told to drop frames.
    return E_NOTIMPL;
}

HRESULT CBaseVideoRenderer::SetSink(IQualityControl* sink) {
    CAutoLock guard(m_InterfaceLock);
    // Not counted, as the sink is the graph or a filter that owns the path.
    m_qualitySink = sink;
    return S_OK;
}

// The outer object is ignored, so this one answers for its own IUnknown.
CBasicAudio::CBasicAudio(const char* name, IUnknown*) : CUnknown(name) {}

HRESULT CBasicAudio::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IBasicAudio)
        return GetInterface(static_cast<IBasicAudio*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

} // namespace platform::media
