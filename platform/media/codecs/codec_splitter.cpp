// The splitter filter over FFmpeg's demuxers: an input pin that opens the
// container through the upstream IAsyncReader, one output pin per stream
// (video, audio), a streaming thread that reads packets and hands them to
// each pin's output queue, and seeking.

#include "platform/media/codecs/codec_splitter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/media/base_filter.h"
#include "platform/media/codecs/codec_support.h"
#include "platform/media/codecs/system_codecs.h"
#include "platform/media/media_errors.h"
#include "platform/media/output_queue.h"

namespace platform::media::codecs {
namespace {

// Buffers lent downstream per stream; a stream that has them all out is
// read ahead of within the splitter (StreamLoop), so the others go on.
constexpr std::int32_t kVideoBuffers = 32;
constexpr std::int32_t kAudioBuffers = 32;
constexpr std::int32_t kAudioBufferBytes = 256 * 1024;
constexpr std::int32_t kMinVideoBufferBytes = 512 * 1024;
// Read ahead of a stream held up downstream, at most.
constexpr std::size_t kMaxHeldBytes = 8 * 1024 * 1024;

bool IsMpegCodec(AVCodecID id) {
    return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MP1 ||
           id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
}

class CCodecSplitter;

class CSplitterInput final : public CBasePin {
public:
    CSplitterInput(CCodecSplitter* filter, CCritSec* lock, HRESULT* result);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT BeginFlush() override { return S_OK; }
    HRESULT EndFlush() override { return S_OK; }

private:
    CCodecSplitter* m_owner;
};

class CSplitterOutput final : public CBaseOutputPin {
public:
    CSplitterOutput(CCodecSplitter* filter, CCritSec* lock, HRESULT* result, const char16_t* name, int streamIndex,
                    CMediaType type, std::int32_t buffers, std::int32_t bufferBytes);

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (type == nullptr)
            return E_POINTER;
        return type->majortype == m_type.majortype && type->subtype == m_type.subtype &&
                       type->formattype == m_type.formattype
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        const HRESULT checked = CheckSingleTypePosition(position, type);
        if (checked != S_OK)
            return checked;
        *type = m_type;
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        ALLOCATOR_PROPERTIES wanted = *request;
        wanted.cBuffers = std::max(wanted.cBuffers, m_buffers);
        wanted.cbBuffer = std::max(wanted.cbBuffer, m_bufferBytes);
        if (wanted.cbAlign <= 0)
            wanted.cbAlign = 1;
        ALLOCATOR_PROPERTIES actual{};
        const HRESULT hr = allocator->SetProperties(&wanted, &actual);
        if (FAILED(hr))
            return hr;
        return actual.cbBuffer < m_bufferBytes ? E_OUTOFMEMORY : S_OK;
    }

    // The queue lives from the start of streaming to its end.
    HRESULT StartQueue() {
        if (!IsConnected())
            return S_OK;
        HRESULT hr = S_OK;
        m_queue = std::make_unique<COutputQueue>(GetConnected(), &hr, 0, 1);
        if (FAILED(hr))
            m_queue.reset();
        return hr;
    }
    void StopQueue() { m_queue.reset(); }
    COutputQueue* Queue() const { return m_queue.get(); }
    int StreamIndex() const { return m_stream; }

private:
    CCodecSplitter* m_owner;
    int m_stream;
    CMediaType m_type;
    std::int32_t m_buffers;
    std::int32_t m_bufferBytes;
    std::unique_ptr<COutputQueue> m_queue;
};

class CCodecSplitter final : public CBaseFilter, public IMediaSeeking {
public:
    explicit CCodecSplitter(const SplitterKind& kind)
        : CBaseFilter("CCodecSplitter", &m_filterLock, kind.clsid), m_kind(kind) {
        HRESULT hr = S_OK;
        m_input = std::make_unique<CSplitterInput>(this, &m_filterLock, &hr);
    }
    ~CCodecSplitter() override {
        StopStreaming();
        m_outputs.clear();
        m_retired.clear();
        m_input.reset();
        if (m_reader != nullptr)
            m_reader->Release();
    }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override {
        CAutoLock guard(m_filterLock);
        return 1 + static_cast<int>(m_outputs.size());
    }
    CBasePin* GetPin(int n) override {
        CAutoLock guard(m_filterLock);
        if (n == 0)
            return m_input.get();
        if (n < 0 || n > static_cast<int>(m_outputs.size()))
            return nullptr;
        return m_outputs[static_cast<std::size_t>(n - 1)].get();
    }

    HRESULT Stop() override {
        CAutoLock guard(m_filterLock);
        const bool wasActive = m_state != State_Stopped;
        m_stopThread = true;
        // Inactive pins decommit their allocators, which frees a thread
        // waiting for a buffer.
        const HRESULT hr = CBaseFilter::Stop();
        if (wasActive) {
            StopStreaming();
            m_resumeAt = m_position.load();
            m_resumePending = true;
        }
        return hr;
    }
    HRESULT Pause() override {
        CAutoLock guard(m_filterLock);
        const bool wasStopped = m_state == State_Stopped;
        const HRESULT hr = CBaseFilter::Pause();
        if (FAILED(hr) || !wasStopped)
            return hr;
        return StartStreaming();
    }

    // The input pin's connection.
    HRESULT OpenSource(IPin* source) {
        IAsyncReader* reader = nullptr;
        if (FAILED(source->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
            return E_NOINTERFACE;
        std::int64_t total = 0;
        std::int64_t available = 0;
        if (FAILED(reader->Length(&total, &available)) || total <= 0) {
            reader->Release();
            return VFW_E_INVALID_FILE_FORMAT;
        }
        auto read = [reader, total](std::int64_t position, std::uint8_t* buffer, std::int32_t length) -> std::int64_t {
            if (position < 0 || position >= total)
                return 0;
            const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(length, total - position));
            const HRESULT hr = reader->SyncRead(position, n, buffer);
            return hr == S_OK ? n : -1;
        };
        std::unique_ptr<Demuxer> demuxer = Demuxer::Open(read, total, m_kind.formats);
        if (!demuxer) {
            reader->Release();
            return VFW_E_INVALID_FILE_FORMAT;
        }
        m_reader = reader;
        m_demuxer = std::move(demuxer);
        m_duration = m_demuxer->Duration();
        m_stopPosition = m_duration;
        m_segmentStart = 0;
        m_position = 0;
        m_resumePending = false;
        AddOutput(m_demuxer->VideoIndex(), u"Video");
        AddOutput(m_demuxer->AudioIndex(), u"Audio");
        IncrementPinVersion();
        return S_OK;
    }

    void CloseSource() {
        StopStreaming();
        for (const auto& pin : m_outputs) {
            if (IPin* peer = pin->GetConnected()) {
                peer->Disconnect();
                pin->Disconnect();
            }
        }
        // Pins may still be referenced by callers; they stay until the end.
        for (auto& pin : m_outputs)
            m_retired.push_back(std::move(pin));
        m_outputs.clear();
        m_demuxer.reset();
        if (m_reader != nullptr) {
            m_reader->Release();
            m_reader = nullptr;
        }
        IncrementPinVersion();
    }

    const SplitterKind& Kind() const { return m_kind; }

    // IMediaSeeking
    HRESULT GetCapabilities(std::uint32_t* capabilities) override {
        if (capabilities == nullptr)
            return E_POINTER;
        *capabilities = kCapabilities;
        return S_OK;
    }
    HRESULT CheckCapabilities(std::uint32_t* capabilities) override {
        if (capabilities == nullptr)
            return E_POINTER;
        const std::uint32_t asked = *capabilities;
        *capabilities &= kCapabilities;
        return *capabilities == asked ? S_OK : (*capabilities != 0 ? S_FALSE : E_FAIL);
    }
    HRESULT IsFormatSupported(const GUID* format) override {
        if (format == nullptr)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
    }
    HRESULT QueryPreferredFormat(GUID* format) override {
        if (format == nullptr)
            return E_POINTER;
        *format = TIME_FORMAT_MEDIA_TIME;
        return S_OK;
    }
    HRESULT GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
    HRESULT IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
    HRESULT SetTimeFormat(const GUID* format) override {
        if (format == nullptr)
            return E_POINTER;
        return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
    }
    HRESULT GetDuration(std::int64_t* duration) override {
        if (duration == nullptr)
            return E_POINTER;
        *duration = m_duration;
        return S_OK;
    }
    HRESULT GetStopPosition(std::int64_t* stop) override {
        if (stop == nullptr)
            return E_POINTER;
        *stop = m_stopPosition;
        return S_OK;
    }
    HRESULT GetCurrentPosition(std::int64_t* current) override {
        if (current == nullptr)
            return E_POINTER;
        *current = m_position.load();
        return S_OK;
    }
    HRESULT ConvertTimeFormat(std::int64_t* target, const GUID* targetFormat, std::int64_t source,
                              const GUID* sourceFormat) override {
        if (target == nullptr)
            return E_POINTER;
        if ((targetFormat != nullptr && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
            (sourceFormat != nullptr && *sourceFormat != TIME_FORMAT_MEDIA_TIME))
            return E_INVALIDARG;
        *target = source;
        return S_OK;
    }
    HRESULT SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                         std::uint32_t stopFlags) override;
    HRESULT GetPositions(std::int64_t* current, std::int64_t* stop) override {
        if (current != nullptr)
            *current = m_position.load();
        if (stop != nullptr)
            *stop = m_stopPosition;
        return S_OK;
    }
    HRESULT GetAvailable(std::int64_t* earliest, std::int64_t* latest) override {
        if (earliest != nullptr)
            *earliest = 0;
        if (latest != nullptr)
            *latest = m_duration;
        return S_OK;
    }
    HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : VFW_E_UNSUPPORTED_RATE; }
    HRESULT GetRate(double* rate) override {
        if (rate == nullptr)
            return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }
    HRESULT GetPreroll(std::int64_t* preroll) override {
        if (preroll == nullptr)
            return E_POINTER;
        *preroll = 0;
        return S_OK;
    }

private:
    static constexpr std::uint32_t kCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                                   AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                                   AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

    void AddOutput(int index, const char16_t* name) {
        if (index < 0)
            return;
        CodecParams params = ParamsOfStream(*m_demuxer->Stream(index));
        const bool video = params.kind == AVMEDIA_TYPE_VIDEO;
        CMediaType type(video ? MEDIATYPE_Video : MEDIATYPE_Audio);
        if (m_kind.mpegPackets && IsMpegCodec(params.codecId))
            type.SetSubtype(MEDIASUBTYPE_MPEG1Packet);
        else
            type.SetSubtype(video ? MEDIASUBTYPE_CodecVideoPacket : MEDIASUBTYPE_CodecAudioPacket);
        type.SetFormatType(FORMAT_CodecParameters);
        type.SetVariableSize();
        type.SetTemporalCompression(video ? 1 : 0);
        const std::vector<std::uint8_t> block = WriteParamsBlock(params);
        type.SetFormat(block.data(), static_cast<std::uint32_t>(block.size()));
        std::int32_t bytes = kAudioBufferBytes;
        if (video) {
            const std::uint64_t frame = static_cast<std::uint64_t>(params.width) * params.height * 2;
            bytes = static_cast<std::int32_t>(std::clamp<std::uint64_t>(frame, kMinVideoBufferBytes, kMaxFrameBytes));
        }
        HRESULT hr = S_OK;
        m_outputs.push_back(std::make_unique<CSplitterOutput>(this, &m_filterLock, &hr, name, index, std::move(type),
                                                              video ? kVideoBuffers : kAudioBuffers, bytes));
    }

    HRESULT StartStreaming() {
        if (!m_demuxer)
            return S_OK;
        for (const auto& pin : m_outputs) {
            const HRESULT hr = pin->StartQueue();
            if (FAILED(hr))
                return hr;
        }
        m_stopThread = false;
        m_thread = std::thread([this] { StreamLoop(); });
        return S_OK;
    }

    // Joins the thread; the queues go with it.
    void StopStreaming() {
        m_stopThread = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const auto& pin : m_outputs)
            pin->StopQueue();
    }

    CSplitterOutput* PinOfStream(int index) const {
        for (const auto& pin : m_outputs)
            if (pin->StreamIndex() == index && pin->Queue() != nullptr)
                return pin.get();
        return nullptr;
    }

    // A packet read and stamped, waiting for a buffer of its pin.
    struct HeldPacket {
        CSplitterOutput* pin = nullptr;
        std::vector<std::uint8_t> data;
        bool timed = false;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        bool sync = false;
        bool discontinuity = false;
    };
    // VFW_E_TIMEOUT when `flags` asks not to wait and the pin has no buffer
    // free; a packet larger than any buffer is dropped (S_FALSE).
    static HRESULT DeliverHeld(const HeldPacket& packet, std::uint32_t flags);
    void StreamLoop();

    CCritSec m_filterLock;
    SplitterKind m_kind;
    std::unique_ptr<CSplitterInput> m_input;
    std::vector<std::unique_ptr<CSplitterOutput>> m_outputs;
    std::vector<std::unique_ptr<CSplitterOutput>> m_retired;
    IAsyncReader* m_reader = nullptr;
    std::unique_ptr<Demuxer> m_demuxer;
    // Held by the streaming thread around each read and by a seek.
    std::mutex m_demuxLock;
    std::thread m_thread;
    std::atomic<bool> m_stopThread{false};
    REFERENCE_TIME m_duration = 0;
    // A stop may be set while the streaming thread runs.
    std::atomic<REFERENCE_TIME> m_stopPosition{0};
    REFERENCE_TIME m_segmentStart = 0;
    std::atomic<REFERENCE_TIME> m_position{0};
    REFERENCE_TIME m_resumeAt = 0;
    bool m_resumePending = false;
};

CSplitterOutput::CSplitterOutput(CCodecSplitter* filter, CCritSec* lock, HRESULT* result, const char16_t* name,
                                 int streamIndex, CMediaType type, std::int32_t buffers, std::int32_t bufferBytes)
    : CBaseOutputPin("CSplitterOutput", filter, lock, result, name), m_owner(filter), m_stream(streamIndex),
      m_type(std::move(type)), m_buffers(buffers), m_bufferBytes(bufferBytes) {}

HRESULT CSplitterOutput::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // Every pin answers with the filter's one seeking object, so the graph
    // seeks the file once.
    if (iid == IID_IMediaSeeking)
        return GetInterface(static_cast<IMediaSeeking*>(m_owner), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

CSplitterInput::CSplitterInput(CCodecSplitter* filter, CCritSec* lock, HRESULT* result)
    : CBasePin("CSplitterInput", filter, lock, result, u"Input", PINDIR_INPUT), m_owner(filter) {}

HRESULT CSplitterInput::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    if (type->majortype != MEDIATYPE_Stream)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const std::vector<GUID>& subtypes = m_owner->Kind().subtypes;
    return std::find(subtypes.begin(), subtypes.end(), type->subtype) != subtypes.end() ? S_OK
                                                                                        : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSplitterInput::CheckConnect(IPin* pin) {
    const HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr))
        return hr;
    IAsyncReader* reader = nullptr;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || reader == nullptr)
        return E_NOINTERFACE;
    reader->Release();
    return S_OK;
}

HRESULT CSplitterInput::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = CBasePin::CompleteConnect(receivePin);
    if (FAILED(hr))
        return hr;
    return m_owner->OpenSource(receivePin);
}

HRESULT CSplitterInput::BreakConnect() {
    m_owner->CloseSource();
    return CBasePin::BreakConnect();
}

HRESULT CCodecSplitter::SetPositions(std::int64_t* current, std::uint32_t currentFlags, std::int64_t* stop,
                                     std::uint32_t stopFlags) {
    const std::uint32_t currentMode = currentFlags & AM_SEEKING_PositioningBitsMask;
    const std::uint32_t stopMode = stopFlags & AM_SEEKING_PositioningBitsMask;
    if ((currentMode != AM_SEEKING_NoPositioning && current == nullptr) ||
        (stopMode != AM_SEEKING_NoPositioning && stop == nullptr))
        return E_POINTER;
    CAutoLock guard(m_filterLock);
    if (!m_demuxer)
        return VFW_E_NOT_CONNECTED;
    REFERENCE_TIME stopAt = m_stopPosition.load();
    if (stopMode == AM_SEEKING_AbsolutePositioning)
        stopAt = *stop;
    else if (stopMode == AM_SEEKING_RelativePositioning || stopMode == AM_SEEKING_IncrementalPositioning)
        stopAt += *stop;
    m_stopPosition = std::clamp<REFERENCE_TIME>(stopAt, 0, m_duration);
    if (currentMode == AM_SEEKING_NoPositioning)
        return S_OK;
    REFERENCE_TIME target = *current;
    if (currentMode == AM_SEEKING_RelativePositioning || currentMode == AM_SEEKING_IncrementalPositioning)
        target += m_position.load();
    target = std::clamp<REFERENCE_TIME>(target, 0, m_duration);

    const bool streaming = m_thread.joinable();
    if (streaming) {
        // Flushing downstream frees a thread that waits for a buffer or for
        // a renderer; then it sees the stop and ends.
        m_stopThread = true;
        for (const auto& pin : m_outputs)
            if (pin->Queue() != nullptr)
                pin->Queue()->BeginFlush();
        m_thread.join();
        for (const auto& pin : m_outputs)
            if (pin->Queue() != nullptr)
                pin->Queue()->EndFlush();
    }
    {
        std::lock_guard<std::mutex> demux(m_demuxLock);
        m_demuxer->Seek(target);
    }
    m_segmentStart = target;
    m_position = target;
    m_resumePending = false;
    if (streaming) {
        m_stopThread = false;
        m_thread = std::thread([this] { StreamLoop(); });
    }
    if ((currentFlags & AM_SEEKING_ReturnTime) != 0)
        *current = target;
    return S_OK;
}

HRESULT CCodecSplitter::DeliverHeld(const HeldPacket& packet, std::uint32_t flags) {
    IMediaSample* sample = nullptr;
    const HRESULT got = packet.pin->GetDeliveryBuffer(&sample, nullptr, nullptr, flags);
    if (got == VFW_E_TIMEOUT)
        return got;
    if (FAILED(got) || sample == nullptr)
        return FAILED(got) ? got : E_FAIL;
    std::uint8_t* data = nullptr;
    if (packet.data.size() > static_cast<std::size_t>(sample->GetSize()) || FAILED(sample->GetPointer(&data))) {
        sample->Release(); // larger than any buffer: not a packet we can pass
        return S_FALSE;
    }
    if (!packet.data.empty())
        std::memcpy(data, packet.data.data(), packet.data.size());
    sample->SetActualDataLength(static_cast<std::int32_t>(packet.data.size()));
    if (packet.timed) {
        REFERENCE_TIME start = packet.start;
        REFERENCE_TIME end = packet.end;
        sample->SetTime(&start, &end);
    }
    sample->SetSyncPoint(packet.sync ? 1 : 0);
    sample->SetDiscontinuity(packet.discontinuity ? 1 : 0);
    packet.pin->Queue()->Receive(sample);
    return S_OK;
}

void CCodecSplitter::StreamLoop() {
    if (m_resumePending) {
        std::lock_guard<std::mutex> demux(m_demuxLock);
        m_demuxer->Seek(m_resumeAt);
        m_segmentStart = m_resumeAt;
        m_resumePending = false;
    }
    const REFERENCE_TIME segmentStart = m_segmentStart;
    const REFERENCE_TIME stopAt = m_stopPosition.load();
    for (const auto& pin : m_outputs)
        if (pin->Queue() != nullptr)
            pin->Queue()->NewSegment(segmentStart, stopAt, 1.0);
    PacketPtr packet(av_packet_alloc());
    bool discontinuity = true;
    // Pictures that lead to the first key frame cannot be decoded.
    bool waitForKey = true;
    REFERENCE_TIME nextVideo = AV_NOPTS_VALUE;
    REFERENCE_TIME nextAudio = AV_NOPTS_VALUE;
    REFERENCE_TIME videoFrameTime = 1;
    if (const AVStream* stream = m_demuxer->Stream(m_demuxer->VideoIndex()))
        videoFrameTime = std::max<REFERENCE_TIME>(ParamsOfStream(*stream).frameTime, 1);
    // Packets read while their pin had no buffer free, in file order. A
    // stream held up downstream does not hold up the others: muxers may
    // place many small pictures before the sound of the same time, more
    // than the pictures' buffers take, and the sound renderer would run dry
    // while the pictures wait for their time.
    std::deque<HeldPacket> held;
    std::size_t heldBytes = 0;
    bool failed = false;
    // Hands out what the pins take now, each stream in order; true when
    // every stream still has a packet held.
    const auto drain = [&] {
        std::vector<CSplitterOutput*> blocked;
        for (auto it = held.begin(); it != held.end() && !failed;) {
            if (std::find(blocked.begin(), blocked.end(), it->pin) != blocked.end()) {
                ++it;
                continue;
            }
            const HRESULT hr = DeliverHeld(*it, AM_GBF_NOWAIT);
            if (hr == VFW_E_TIMEOUT) {
                blocked.push_back(it->pin);
                ++it;
                continue;
            }
            failed = FAILED(hr);
            heldBytes -= it->data.size();
            it = held.erase(it);
        }
        std::size_t streams = 0;
        for (const auto& pin : m_outputs)
            streams += pin->Queue() != nullptr ? 1 : 0;
        return !held.empty() && blocked.size() >= streams;
    };
    while (packet && !m_stopThread && !failed) {
        // Waits for the oldest held packet's buffer when nothing else can
        // go on, or when so much is held that the file is not interleaved
        // enough to play.
        if (!held.empty() && (drain() || heldBytes >= kMaxHeldBytes) && !failed && !m_stopThread) {
            failed = FAILED(DeliverHeld(held.front(), 0));
            heldBytes -= held.front().data.size();
            held.pop_front();
            continue;
        }
        if (failed)
            break;
        {
            std::lock_guard<std::mutex> demux(m_demuxLock);
            if (!m_demuxer->ReadPacket(packet.get()))
                break;
        }
        CSplitterOutput* pin = PinOfStream(packet->stream_index);
        if (pin == nullptr)
            continue;
        if (packet->stream_index == m_demuxer->VideoIndex()) {
            if (waitForKey && (packet->flags & AV_PKT_FLAG_KEY) == 0)
                continue;
            waitForKey = false;
        }
        const bool video = packet->stream_index == m_demuxer->VideoIndex();
        REFERENCE_TIME start = m_demuxer->ToReference(packet->pts, packet->stream_index);
        if (start == AV_NOPTS_VALUE)
            start = m_demuxer->ToReference(packet->dts, packet->stream_index);
        // Containers stamp only some packets (MPEG system streams: the
        // first frame of each PES packet); the others follow on.
        REFERENCE_TIME& next = video ? nextVideo : nextAudio;
        if (start == AV_NOPTS_VALUE)
            start = next;
        if (start != AV_NOPTS_VALUE && start > stopAt && stopAt < m_duration)
            break;
        HeldPacket out;
        out.pin = pin;
        out.data.assign(packet->data, packet->data + packet->size);
        if (start != AV_NOPTS_VALUE) {
            REFERENCE_TIME duration =
                packet->duration > 0
                    ? av_rescale_q(packet->duration, m_demuxer->Stream(packet->stream_index)->time_base,
                                   kReferenceTimeBase)
                    : 0;
            if (duration <= 0)
                duration = video ? videoFrameTime : 1;
            next = start + duration;
            out.timed = true;
            out.start = start - segmentStart;
            out.end = out.start + duration;
            if (start > m_position.load())
                m_position = start;
        }
        out.sync = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        out.discontinuity = discontinuity;
        discontinuity = false;
        av_packet_unref(packet.get());
        const bool behind = std::any_of(held.begin(), held.end(), [&](const HeldPacket& h) { return h.pin == pin; });
        const HRESULT hr = behind ? VFW_E_TIMEOUT : DeliverHeld(out, AM_GBF_NOWAIT);
        if (hr == VFW_E_TIMEOUT) {
            heldBytes += out.data.size();
            held.push_back(std::move(out));
        } else if (FAILED(hr)) {
            break;
        }
    }
    // The end of the file or of the segment: what is held goes first.
    while (!held.empty() && !m_stopThread && !failed) {
        drain();
        if (held.empty() || failed)
            break;
        failed = FAILED(DeliverHeld(held.front(), 0));
        heldBytes -= held.front().data.size();
        held.pop_front();
    }
    if (!m_stopThread)
        for (const auto& pin : m_outputs)
            if (pin->Queue() != nullptr)
                pin->Queue()->EOS();
}

} // namespace

IBaseFilter* CreateCodecSplitter(const SplitterKind& kind) {
    auto* filter = new CCodecSplitter(kind);
    filter->NonDelegatingAddRef();
    return filter;
}

} // namespace platform::media::codecs
