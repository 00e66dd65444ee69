#pragma once
// The splitter base shared by the engine's own splitters: one "Input" pin
// fed by the source filter's IAsyncReader and up to two output pins,
// "Video" and "Audio", filled by the demultiplexing thread from the reader.
//
// CSplitterFilter only declares what the pins call on their filter;
// CMediaSplitter implements it. Each concrete splitter owns its reader, its
// filter lock and its display name, and has its own input pin (for
// CompleteConnect) and output pin (for the buffer count). Its destructor
// first ends the demuxer's thread (StopThread, without the lock: the thread
// may want it on its error path), then, under its lock, releases the output
// pins, the demuxer, its reader and the input pin. reader_splitter.h holds
// that part for the splitters over one reader.
//
// media_splitter.cpp holds the filter, splitter_pins.cpp both pins.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/base_filter.h"
#include "platform/media/output_queue.h"

class CSplitterDemuxer;
class CSplitterInputPin;
class CSplitterOutputPin;
class IMediaReader;

class CSplitterFilter : public platform::media::CBaseFilter {
public:
    using CBaseFilter::CBaseFilter;

    virtual HRESULT OnInputBreakConnect(IPin* pin) = 0;
    virtual HRESULT CheckConnectHook(IPin* ownPin, IPin* otherPin) = 0;
    virtual HRESULT CompleteConnectHook(IPin* ownPin, IPin* otherPin) = 0;
    virtual HRESULT BeginFlushAll() = 0;
    virtual HRESULT EndFlushAll() = 0;
    virtual HRESULT DeliverEndOfStreamAll() = 0;
    virtual HRESULT DeliverNewSegmentAll(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
    virtual HRESULT GetVideoBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT GetAudioBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    virtual HRESULT DeliverVideo(IMediaSample* sample) = 0;
    virtual HRESULT DeliverAudio(IMediaSample* sample) = 0;
    virtual HRESULT PassQualityNotify(IBaseFilter* sender, const Quality& quality) = 0;
    virtual HRESULT GetSeeking(void** seeking) = 0;
    // Format blocks are null when the type carries none (or too short a one).
    virtual HRESULT CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                                     const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT CheckAudioFormat(const WAVEFORMATEX* proposed, const WAVEFORMATEX* own,
                                     const AM_MEDIA_TYPE* type) = 0;
};

class CSplitterInputPin : public platform::media::CBasePin, public IQualityControl {
public:
    CSplitterInputPin(const char* objectName, CSplitterFilter* filter, platform::media::CCritSec* lock, HRESULT* result,
                      const GUID& subtype);
    ~CSplitterInputPin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // Stream bytes of the splitter's subtype (or any subtype).
    HRESULT CheckMediaType(const platform::media::CMediaType* type) override;
    HRESULT GetMediaType(int position, platform::media::CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;

    HRESULT EndOfStream() override;
    // Passed to the source's reader, so a pending read returns.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;

    // Takes the connected pin's IAsyncReader; with wantStream also an IStream
    // over it (through WrapReader), or the pin's own IStream when it has no
    // reader.
    HRESULT AcquireSource(IPin* receivePin, bool wantStream);
    void ReleaseSource();

    IAsyncReader* Source() const { return m_source; }
    IStream* Stream() const { return m_stream; }
    const GUID& AcceptedSubtype() const { return m_subtype; }

protected:
    // The IStream adapter over a reader; a splitter that wants a stream
    // supplies it. The base has none.
    virtual HRESULT WrapReader(IAsyncReader* reader, IStream** stream);

    CSplitterFilter* m_owner;
    IAsyncReader* m_source = nullptr;
    IStream* m_stream = nullptr;
    GUID m_subtype;
};

class CSplitterOutputPin : public platform::media::CBaseOutputPin, public IQualityControl {
public:
    CSplitterOutputPin(const char* objectName, CSplitterFilter* filter, platform::media::CCritSec* lock,
                       HRESULT* result, const char16_t* name, const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes);
    ~CSplitterOutputPin() override;

    DECLARE_IUNKNOWN
    // IMediaSeeking is the filter's seeking object.
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // Makes the output queue before committing the allocator.
    HRESULT Active() override;
    // Drops the pin's hold on the queue; a delivery in flight keeps its own
    // until it returns.
    HRESULT Inactive() override;
    HRESULT CheckMediaType(const platform::media::CMediaType* type) override;
    HRESULT SetMediaType(const platform::media::CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT GetMediaType(int position, platform::media::CMediaType* type) override;

    // Without a queue (inactive) samples are dropped and S_OK is answered.
    HRESULT Deliver(IMediaSample* sample) override;
    HRESULT DeliverEndOfStream() override;
    HRESULT DeliverBeginFlush() override;
    HRESULT DeliverEndFlush() override;
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT SetSink(IQualityControl* sink) override;

    std::uint32_t MaxSampleBytes() const { return m_maxSampleBytes; }
    // What one buffer must hold: the reader's size, or a whole frame at the
    // accepted format's row stride when a renderer asked for wider rows.
    std::uint64_t BufferBytesNeeded() const;
    bool HasQueue() const;

protected:
    // DecideBufferSize of the derived pins, with their buffer count.
    HRESULT DecideBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, std::int32_t count);

private:
    std::shared_ptr<platform::media::COutputQueue> TakeQueue() const;

    CSplitterFilter* m_owner;
    // Guards only the holder: deliveries copy it and call the queue without
    // any lock, so Inactive never ends a queue under a running Receive.
    mutable std::mutex m_queueLock;
    std::shared_ptr<platform::media::COutputQueue> m_queue;
    platform::media::CMediaType m_type;
    std::uint32_t m_maxSampleBytes;
};

class CMediaSplitter : public CSplitterFilter {
public:
    CMediaSplitter(const char* objectName, platform::media::CCritSec* lock, REFCLSID clsid);
    // Frees what a concrete destructor left, without locking: the lock
    // belongs to the concrete splitter and is gone by now.
    ~CMediaSplitter() override;

    int GetPinCount() override;
    // 0 input; 1 video, or audio when there is no video; 2 audio.
    platform::media::CBasePin* GetPin(int n) override;

    // Samples start to flow when paused.
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    // S_FALSE when the demultiplexing thread never ran.
    HRESULT Stop() override;

    HRESULT OnInputBreakConnect(IPin* pin) override;
    HRESULT CheckConnectHook(IPin* ownPin, IPin* otherPin) override;
    HRESULT CompleteConnectHook(IPin* ownPin, IPin* otherPin) override;
    HRESULT BeginFlushAll() override;
    HRESULT EndFlushAll() override;
    HRESULT DeliverEndOfStreamAll() override;
    HRESULT DeliverNewSegmentAll(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT GetVideoBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT GetAudioBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    // As GetVideoBuffer and GetAudioBuffer, but VFW_E_TIMEOUT at once when
    // the pin has no buffer free.
    HRESULT TryGetVideoBuffer(IMediaSample** sample);
    HRESULT TryGetAudioBuffer(IMediaSample** sample);
    HRESULT DeliverVideo(IMediaSample* sample) override;
    HRESULT DeliverAudio(IMediaSample* sample) override;
    HRESULT PassQualityNotify(IBaseFilter* sender, const Quality& quality) override;
    HRESULT GetSeeking(void** seeking) override;
    // Equal width, height and depth; anything without an own block.
    HRESULT CheckVideoFormat(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* own,
                             const AM_MEDIA_TYPE* type) override;
    // Equal channels, rate and sample width; anything without an own block.
    HRESULT CheckAudioFormat(const WAVEFORMATEX* proposed, const WAVEFORMATEX* own, const AM_MEDIA_TYPE* type) override;

    void SetDemuxer(std::unique_ptr<CSplitterDemuxer> demuxer);
    void ReleaseDemuxer();
    void SetInputPin(std::unique_ptr<CSplitterInputPin> pin);
    HRESULT SetOutputPins(std::unique_ptr<CSplitterOutputPin> video, std::unique_ptr<CSplitterOutputPin> audio);
    void ReleaseOutputPins();

    CSplitterDemuxer* Demuxer() const { return m_demuxer.get(); }
    CSplitterInputPin* InputPin() const { return m_inputPin.get(); }
    CSplitterOutputPin* VideoPin() const { return m_videoPin.get(); }
    CSplitterOutputPin* AudioPin() const { return m_audioPin.get(); }

    // Makes a pin of the concrete kind: name u"Video" or u"Audio".
    using OutputPinFactory = std::unique_ptr<CSplitterOutputPin> (*)(CMediaSplitter* filter, HRESULT* result,
                                                                     const char16_t* name, const AM_MEDIA_TYPE* type,
                                                                     std::uint32_t maxSampleBytes);

protected:
    // The common part of a concrete CreateOutputs, after its reader opened:
    // the demuxer, then a pin for each stream the reader has. On failure
    // the filter is left without demuxer and output pins; the caller then
    // destroys its reader (and releases the output pins itself when its
    // reader failed to open).
    HRESULT CreateOutputsFor(IMediaReader* reader, OutputPinFactory makePin);
    // The rows a renderer proposes may be wider than the movie's, never
    // narrower; `stride` gets the proposed row stride on success.
    static HRESULT CheckWiderRows(const VIDEOINFOHEADER* proposed, const VIDEOINFOHEADER* readerFormat,
                                  std::uint64_t* stride);

private:
    std::unique_ptr<CSplitterDemuxer> m_demuxer;
    std::unique_ptr<CSplitterInputPin> m_inputPin;
    std::unique_ptr<CSplitterOutputPin> m_videoPin;
    std::unique_ptr<CSplitterOutputPin> m_audioPin;
};
