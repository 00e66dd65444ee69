#pragma once
// Renderer bases: one input pin whose samples are shown at their start
// time on the graph's clock (or a renderer kind's RenderAhead before it).
// Receive blocks the streaming thread until the sample is due; a late
// sample is rendered at once (there is no quality management that would
// drop it). While paused, the first sample goes to OnReceiveFirstSample and
// then waits for Run. A flush, a Stop or a Pause that comes while a sample
// waits frees it. Once the stream has ended and the last sample is
// rendered, the renderer sends EC_COMPLETE (deferred to Run when it ends
// while paused); a renderer kind that still plays what it was given names
// the stream time to wait for, and EndOfStream waits for it as Receive
// waits for a sample.
//
// renderer.cpp holds the pin, CBaseRenderer, CBaseVideoRenderer and
// CBasicAudio.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/media/base_filter.h"
#include "platform/media/graph_interfaces.h"
#include "platform/os/sync.h"

namespace platform::media {

class CBaseRenderer;

class CRendererInputPin final : public CBaseInputPin {
public:
    CRendererInputPin(CBaseRenderer* renderer, HRESULT* result, const char16_t* name);

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

private:
    CBaseRenderer* m_renderer;
};

class CBaseRenderer : public CBaseFilter {
public:
    // Nothing aggregates: `outer` must be null, else `result` gets
    // CLASS_E_NOAGGREGATION.
    CBaseRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result);
    ~CBaseRenderer() override;

    // IMediaFilter
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // Paused and connected without a sample, the end of the stream or a
    // renderer kind's cue: waits up to the time for one, then
    // VFW_S_STATE_INTERMEDIATE.
    HRESULT GetState(std::uint32_t milliseconds, FILTER_STATE* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // What a renderer kind decides.
    virtual HRESULT CheckMediaType(const CMediaType* type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;

    virtual HRESULT SetMediaType(const CMediaType* type);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    // Running starts and leaves streaming.
    virtual HRESULT OnStartStreaming();
    virtual HRESULT OnStopStreaming();
    // A sample that arrives while paused, before it waits for Run.
    virtual void OnReceiveFirstSample(IMediaSample* sample);
    virtual void OnRenderStart(IMediaSample* sample);
    virtual void OnRenderEnd(IMediaSample* sample);
    // How long before its start time a sample is rendered: a sound renderer
    // writes its samples ahead of what it plays. 0 here.
    virtual REFERENCE_TIME RenderAhead();
    // Called once the stream ended: the stream time by which all that was
    // rendered has been played, for EC_COMPLETE to wait for; false (here)
    // completes at once. Asked again when that time comes: a later time
    // waits on, anything else completes.
    virtual bool CompletionTime(REFERENCE_TIME* streamTime);

    // The input pin's calls.
    virtual HRESULT Receive(IMediaSample* sample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    CRendererInputPin* InputPin() const { return m_pInputPin.get(); }
    bool IsEndOfStream();
    bool IsStreaming();
    // A sample waits in Receive.
    bool HaveCurrentSample();
    // Samples rendered since the renderer was made.
    std::uint32_t RenderedCount();
    // The end time of the last sample rendered since the stream started
    // (a run from stopped, or a flush); -1 before one.
    REFERENCE_TIME RenderedUntil();
    // The stream time now; false unless running on a clock.
    bool StreamTimeNow(REFERENCE_TIME* time);
    // A sample, or the end of the stream, waits for a clock advise: the
    // clock's count of pending advises includes this one until the waiter
    // has woken to it.
    bool IsWaitingForClock();

protected:
    // Under m_RendererLock, paused: the renderer kind took in what it plays
    // first without a sample waiting in Receive (a sound renderer writes the
    // start of its stream ahead). false here; a kind that becomes cued
    // wakes m_stateChanged.
    virtual bool HasCueLocked();
    // Under m_RendererLock: cancels a pending clock advise.
    void CancelAdviseLocked();
    // Under m_RendererLock: frees the waiting sample and wakes Receive.
    void ClearPendingSampleLocked();
    void WakeReceiveLocked();
    // Whether EC_COMPLETE is due now: the stream ended, running, nothing
    // waits or renders, not yet sent, and EndOfStream does not wait for its
    // completion time. Marks it sent.
    bool TakeEndOfStreamLocked();
    // Under m_RendererLock, held through `lock`: waits until the clock
    // reaches the stream time while running; false when a Stop, a flush or
    // a new stream ends the wait first. The caller marks the end of the
    // stream as waiting (m_bEOSWaiting) around it.
    bool WaitForStreamTimeLocked(std::unique_lock<std::mutex>& lock, REFERENCE_TIME streamTime);
    void NotifyComplete();

    // The filter lock; m_RendererLock guards the sample hand-over and may be
    // taken while holding it, never the other way round.
    CCritSec m_InterfaceLock;
    std::mutex m_RendererLock;
    // Signalled when a sample arrives, the stream ends or the state changes.
    std::condition_variable m_stateChanged;
    std::unique_ptr<CRendererInputPin> m_pInputPin;

    // The renderer's view of the state, the stream start and the clock,
    // changed under m_RendererLock after the filter's own change, so a
    // waiting Receive sees each change together with its wake-up.
    FILTER_STATE m_renderState = State_Stopped;
    REFERENCE_TIME m_renderStart = 0;
    IMediaSample* m_pMediaSample = nullptr;
    bool m_bEOS = false;
    bool m_bEOSDelivered = false;
    bool m_bStreaming = false;
    bool m_bFlushing = false;
    bool m_bRendering = false;
    // The waiting sample came while paused and is not yet handed to
    // OnReceiveFirstSample.
    bool m_bFirstSamplePending = false;
    // EndOfStream waits for the completion time.
    bool m_bEOSWaiting = false;
    DWORD_PTR m_dwAdvise = 0;
    std::uint32_t m_renderedCount = 0;
    REFERENCE_TIME m_renderedUntil = -1;
    // The clock's advise; the wake-up of a waiting Receive (reset by the
    // waiter under m_RendererLock, set by every change it must see).
    platform::os::Event m_RenderEvent{false};
    platform::os::Event m_ThreadSignal{true};
};

// The video renderer base. Quality control is answered but not acted on:
// late frames render at once.
class CBaseVideoRenderer : public CBaseRenderer, public IQualityControl {
public:
    CBaseVideoRenderer(REFCLSID clsid, const char* name, IUnknown* outer, HRESULT* result);
    ~CBaseVideoRenderer() override;

    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // IQualityControl
    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;

protected:
    IQualityControl* m_qualitySink = nullptr;
};

// IBasicAudio without IDispatch: a volume object for a renderer kind to
// derive from, filling in the four operations.
class CBasicAudio : public CUnknown, public IBasicAudio {
public:
    CBasicAudio(const char* name, IUnknown* outer);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;
};

} // namespace platform::media
