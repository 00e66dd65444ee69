// CMediaSplitter: pins, state changes and the calls its pins and the
// demultiplexing thread make on it.

#include "movie/splitters/media_splitter.h"

#include "image/surface/dib.h"
#include "movie/splitters/media_reader.h"
#include "movie/splitters/splitter_demuxer.h"

using platform::media::CAutoLock;
using platform::media::CBaseFilter;
using platform::media::CBasePin;
using platform::media::CCritSec;

namespace {

// Upper bound, in milliseconds, that Stop gives the demuxer to go idle while the filter lock is
// held.
constexpr std::uint32_t kStopIdleWaitMs = 100;

// Breaks the far side of an output pin's connection too, so the renderer can
// be connected again; through the graph when there is one.
void DisconnectBoth(CSplitterOutputPin* pin, IFilterGraph* graph) {
    // A null or unconnected pin is skipped, so callers can pass either output pin without checking
    // it first.
    if (pin == nullptr || !pin->IsConnected())
        return;
    IPin* peer = pin->GetConnected();
    // Disconnect drops the pin's own reference to its peer. This extra one keeps the peer alive
    // until its side has been disconnected too.
    peer->AddRef();
    pin->Disconnect();
    if (graph != nullptr)
        graph->Disconnect(peer);
    else
        peer->Disconnect();
    peer->Release();
}

} // namespace

CMediaSplitter::CMediaSplitter(const char* objectName, CCritSec* lock, REFCLSID clsid)
    : CSplitterFilter(objectName, lock, clsid) {}

// The order is spelled out because the members' own reverse order of declaration would free the
// input pin before the demuxer. Here the demuxer goes first. Pins already released by the concrete
// splitter are null, and resetting them again does nothing.
CMediaSplitter::~CMediaSplitter() {
    m_audioPin.reset();
    m_videoPin.reset();
    m_demuxer.reset();
    m_inputPin.reset();
}

int CMediaSplitter::GetPinCount() {
    return (m_inputPin != nullptr ? 1 : 0) + (m_videoPin != nullptr ? 1 : 0) + (m_audioPin != nullptr ? 1 : 0);
}

// Index 1 falls back to audio so that the indices below GetPinCount have no gap: with an input and
// an audio pin the count is 2, and index 1 must give the audio pin.
CBasePin* CMediaSplitter::GetPin(int n) {
    switch (n) {
    case 0:
        return m_inputPin.get();
    case 1:
        if (m_videoPin != nullptr)
            return m_videoPin.get();
        return m_audioPin.get();
    case 2:
        return m_audioPin.get();
    default:
        return nullptr;
    }
}

HRESULT CMediaSplitter::Pause() {
    // The base goes first because it activates the pins: the thread started below needs their
    // allocators committed before it asks for buffers.
    const HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr))
        return hr;
    CAutoLock guard(*m_lock);
    if (m_demuxer == nullptr)
        return hr;
    // A thread that ended on an error is let go and made again.
    if (m_demuxer->HasThread() && m_demuxer->State() == DemuxState_None)
        m_demuxer->StopThread();
    // Pausing a running filter finds its thread still there. It is kept, and the base's own result
    // is passed on.
    if (m_demuxer->HasThread())
        return hr;
    const HRESULT started = m_demuxer->StartThread();
    if (FAILED(started))
        return started;
    // A success code alone is not taken as proof of a thread; the state is set to running only
    // once there is one.
    if (!m_demuxer->HasThread())
        return E_FAIL;
    m_demuxer->SetRunning();
    return hr;
}

HRESULT CMediaSplitter::Run(REFERENCE_TIME start) {
    const HRESULT hr = CBaseFilter::Run(start);
    if (FAILED(hr))
        return hr;
    CAutoLock guard(*m_lock);
    if (m_demuxer == nullptr)
        return hr;
    m_demuxer->ClearLastApplied();
    // Run never makes a thread itself, that is Pause's work. A demuxer that is not running but
    // still has its thread is set going again; one without a thread is an error.
    if (m_demuxer->State() != DemuxState_Running) {
        if (!m_demuxer->HasThread())
            return E_FAIL;
        m_demuxer->SetRunning();
    }
    return hr;
}

HRESULT CMediaSplitter::Stop() {
    // Stopping the base first decommits the allocators, so a thread blocked waiting for a free
    // buffer comes back and can be joined.
    const HRESULT hr = CBaseFilter::Stop();
    if (FAILED(hr))
        return hr;
    CSplitterDemuxer* demuxer = nullptr;
    {
        // The lock covers only the state checks and the bounded idle wait. The pointer is carried
        // out of the block so that the final join runs without the lock, which the thread may want
        // on its error path; joining under it could then wait forever.
        CAutoLock guard(*m_lock);
        if (m_demuxer == nullptr)
            return hr;
        demuxer = m_demuxer.get();
        if (!demuxer->HasThread())
            return S_FALSE;
        if (demuxer->State() == DemuxState_None) {
            // Ended on its own (end of data, an error): only the join is left.
            demuxer->StopThread();
            return S_FALSE;
        }
        demuxer->Idle(kStopIdleWaitMs);
    }
    return demuxer->StopThread();
}

HRESULT CMediaSplitter::OnInputBreakConnect(IPin* pin) {
    // The cast compares the same IPin base on both sides, as the input pin also inherits
    // IQualityControl. A call for some other pin changes nothing.
    if (m_inputPin == nullptr || pin != static_cast<IPin*>(m_inputPin.get()))
        return S_OK;
    // Without a source the outputs have nothing to deliver, so both are taken down on their two
    // sides.
    DisconnectBoth(m_audioPin.get(), m_graph);
    DisconnectBoth(m_videoPin.get(), m_graph);
    return S_OK;
}

HRESULT CMediaSplitter::CheckConnectHook(IPin*, IPin*) {
    return S_OK;
}

HRESULT CMediaSplitter::CompleteConnectHook(IPin*, IPin*) {
    return S_OK;
}

// The input pin comes first: its flush reaches the source's reader and makes a pending read return
// before the renderers are told to drop their data.
HRESULT CMediaSplitter::BeginFlushAll() {
    if (m_inputPin != nullptr)
        m_inputPin->BeginFlush();
    if (m_videoPin != nullptr)
        m_videoPin->DeliverBeginFlush();
    if (m_audioPin != nullptr)
        m_audioPin->DeliverBeginFlush();
    return S_OK;
}

// Undoes BeginFlushAll in the opposite order, so the source's reader takes reads again only after
// both outputs have left the flush.
HRESULT CMediaSplitter::EndFlushAll() {
    if (m_audioPin != nullptr)
        m_audioPin->DeliverEndFlush();
    if (m_videoPin != nullptr)
        m_videoPin->DeliverEndFlush();
    if (m_inputPin != nullptr)
        m_inputPin->EndFlush();
    return S_OK;
}

// The pins' results are dropped, as in DeliverNewSegmentAll, so a failure on the video pin does
// not keep the call from the audio pin.
HRESULT CMediaSplitter::DeliverEndOfStreamAll() {
    if (m_videoPin != nullptr)
        m_videoPin->DeliverEndOfStream();
    if (m_audioPin != nullptr)
        m_audioPin->DeliverEndOfStream();
    return S_OK;
}

HRESULT CMediaSplitter::DeliverNewSegmentAll(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_videoPin != nullptr)
        m_videoPin->DeliverNewSegment(start, stop, rate);
    if (m_audioPin != nullptr)
        m_audioPin->DeliverNewSegment(start, stop, rate);
    return S_OK;
}

// A pin nobody connected counts as none, so the other stream still flows.
HRESULT CMediaSplitter::GetVideoBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (m_videoPin == nullptr || !m_videoPin->IsConnected())
        return E_NOTIMPL;
    return m_videoPin->GetDeliveryBuffer(sample, start, end, 0);
}

HRESULT CMediaSplitter::GetAudioBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (m_audioPin == nullptr || !m_audioPin->IsConnected())
        return E_NOTIMPL;
    return m_audioPin->GetDeliveryBuffer(sample, start, end, 0);
}

HRESULT CMediaSplitter::TryGetVideoBuffer(IMediaSample** sample) {
    if (m_videoPin == nullptr || !m_videoPin->IsConnected())
        return E_NOTIMPL;
    // No times are passed because the reader writes them on the sample when it fills it.
    return m_videoPin->GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
}

HRESULT CMediaSplitter::TryGetAudioBuffer(IMediaSample** sample) {
    if (m_audioPin == nullptr || !m_audioPin->IsConnected())
        return E_NOTIMPL;
    return m_audioPin->GetDeliveryBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
}

// Unlike the buffer calls this does not test for a connection: a pin without a queue drops the
// sample and answers S_OK.
HRESULT CMediaSplitter::DeliverVideo(IMediaSample* sample) {
    if (m_videoPin == nullptr)
        return E_NOTIMPL;
    return m_videoPin->Deliver(sample);
}

HRESULT CMediaSplitter::DeliverAudio(IMediaSample* sample) {
    if (m_audioPin == nullptr)
        return E_NOTIMPL;
    return m_audioPin->Deliver(sample);
}

HRESULT CMediaSplitter::PassQualityNotify(IBaseFilter* sender, const Quality& quality) {
    // With no input pin there is nobody upstream to tell, and the message is dropped as a success.
    if (m_inputPin == nullptr)
        return S_OK;
    return m_inputPin->Notify(sender, quality);
}

// The demuxer is the seeking object, so seeking exists only between SetDemuxer and ReleaseDemuxer.
// On success the caller holds a reference and must release it.
HRESULT CMediaSplitter::GetSeeking(void** seeking) {
    if (seeking == nullptr)
        return E_POINTER;
    if (m_demuxer == nullptr) {
        *seeking = nullptr;
        return E_NOINTERFACE;
    }
    return m_demuxer->QueryInterface(IID_IMediaSeeking, seeking);
}

HRESULT CMediaSplitter::CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                                         const AM_MEDIA_TYPE*) {
    // Tested before proposed, so without an own block even a null proposal is accepted.
    if (own == nullptr)
        return S_OK;
    if (proposed == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto& p = proposed->bmiHeader;
    const auto& o = own->bmiHeader;
    // biHeight is compared with its sign, which carries the row order: 480 against -480 is refused
    // though the picture is the same size.
    if (p.biWidth != o.biWidth || p.biHeight != o.biHeight || p.biBitCount != o.biBitCount)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMediaSplitter::CheckAudioFormat(const WAVEFORMATEX* proposed, const WAVEFORMATEX* own, const AM_MEDIA_TYPE*) {
    if (own == nullptr)
        return S_OK;
    if (proposed == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (proposed->nChannels != own->nChannels || proposed->nSamplesPerSec != own->nSamplesPerSec ||
        proposed->wBitsPerSample != own->wBitsPerSample)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CMediaSplitter::CheckWiderRows(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* readerFormat,
                                       std::uint64_t* stride) {
    if (proposed == nullptr)
        return E_FAIL;
    if (readerFormat == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto& p = proposed->bmiHeader;
    const auto& r = readerFormat->bmiHeader;
    // Only the width may grow. Against a 640 wide movie a proposal of 704 passes and one of 600
    // fails, while the signed height and the depth must match exactly.
    if (p.biWidth < r.biWidth || p.biHeight != r.biHeight || p.biBitCount != r.biBitCount)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Written only on success and computed from the proposed width, 704 in that case, so the
    // reader can place its narrower rows in the renderer's wider ones.
    if (stride != nullptr)
        *stride = DibStride(static_cast<std::uint32_t>(p.biWidth), p.biBitCount);
    return S_OK;
}

void CMediaSplitter::SetDemuxer(std::unique_ptr<CSplitterDemuxer> demuxer) {
    m_demuxer = std::move(demuxer);
}

void CMediaSplitter::ReleaseDemuxer() {
    m_demuxer.reset();
}

void CMediaSplitter::SetInputPin(std::unique_ptr<CSplitterInputPin> pin) {
    // The old pin is disconnected before the assignment below destroys it. A null argument just
    // removes it.
    if (m_inputPin != nullptr && m_inputPin->IsConnected())
        m_inputPin->Disconnect();
    m_inputPin = std::move(pin);
}

// Takes ownership of both pins, and either may be null for a stream the movie lacks. The previous
// pair is disconnected and destroyed before the new one is stored.
HRESULT CMediaSplitter::SetOutputPins(std::unique_ptr<CSplitterOutputPin> video,
                                      std::unique_ptr<CSplitterOutputPin> audio) {
    ReleaseOutputPins();
    m_videoPin = std::move(video);
    m_audioPin = std::move(audio);
    return S_OK;
}

void CMediaSplitter::ReleaseOutputPins() {
    if (m_audioPin != nullptr && m_audioPin->IsConnected())
        m_audioPin->Disconnect();
    if (m_videoPin != nullptr && m_videoPin->IsConnected())
        m_videoPin->Disconnect();
    m_audioPin.reset();
    m_videoPin.reset();
    // Marks enumerators handed out earlier as out of date, so they do not go on walking pins that
    // are gone.
    IncrementPinVersion();
}

HRESULT CMediaSplitter::CreateOutputsFor(IMediaReader* reader, OutputPinFactory makePin) {
    if (reader == nullptr || makePin == nullptr)
        return E_POINTER;
    std::unique_ptr<CSplitterDemuxer> demuxer(new (std::nothrow) CSplitterDemuxer(this, reader, m_lock));
    if (demuxer == nullptr)
        return E_OUTOFMEMORY;
    SetDemuxer(std::move(demuxer));

    // One pin per stream the reader has; E_NOTIMPL means no such stream.
    auto make = [&](bool isVideo, std::unique_ptr<CSplitterOutputPin>* pin) {
        AM_MEDIA_TYPE* type = nullptr;
        std::uint32_t maxBytes = 0;
        HRESULT hr = isVideo ? reader->GetVideoFormat(&type, &maxBytes) : reader->GetAudioFormat(&type, &maxBytes);
        // The pin stays null and this counts as success, so a movie without sound gets a video pin
        // alone.
        if (hr == E_NOTIMPL)
            return S_OK;
        // Any success code other than S_OK, such as S_FALSE, is turned into E_FAIL; otherwise the
        // caller's FAILED test would let it through without a pin.
        if (hr != S_OK)
            return FAILED(hr) ? hr : E_FAIL;
        if (type == nullptr)
            return E_POINTER;
        hr = S_OK;
        *pin = makePin(this, &hr, isVideo ? u"Video" : u"Audio", type, maxBytes);
        if (*pin == nullptr)
            return E_OUTOFMEMORY;
        // The factory can return a pin whose constructor reported an error. It is destroyed here
        // and the error passed on.
        if (FAILED(hr))
            pin->reset();
        return hr;
    };
    // Both pins stay local until both steps have succeeded, so a failing audio pin never leaves
    // the filter with a video pin alone.
    std::unique_ptr<CSplitterOutputPin> video;
    std::unique_ptr<CSplitterOutputPin> audio;
    HRESULT hr = make(true, &video);
    if (SUCCEEDED(hr))
        hr = make(false, &audio);
    if (FAILED(hr)) {
        // The new pins go before the demuxer. ReleaseOutputPins also clears a pair left from an
        // earlier call, so no pin remains once its demuxer is gone.
        audio.reset();
        video.reset();
        ReleaseOutputPins();
        ReleaseDemuxer();
        return hr;
    }
    return SetOutputPins(std::move(video), std::move(audio));
}
