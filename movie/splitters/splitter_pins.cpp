// The splitter's input pin (the source's bytes) and output pins (the
// streams the demultiplexing thread delivers).

#include <limits>

#include "image/surface/dib.h"
#include "movie/splitters/media_splitter.h"

using platform::media::CAutoLock;
using platform::media::CBaseOutputPin;
using platform::media::CBasePin;
using platform::media::CCritSec;
using platform::media::CMediaType;
using platform::media::COutputQueue;

// Joins a splitter filter to its neighbours: the input pin holds the upstream byte source, and an
// output pin offers one media type and passes samples and stream events on through a queue.
// AcquireSource gets a reader or a stream from the other pin; BreakConnect and the destructor give
// it back. An output pin's queue is made in Active and dropped in Inactive or BreakConnect.
// Delivery calls take their own reference to it, so m_queueLock is held for the copy and not for
// the delivery. Connection checks ask the owning filter first, then the base class.
CSplitterInputPin::CSplitterInputPin(const char* objectName, CSplitterFilter* filter, CCritSec* lock, HRESULT* result,
                                     const GUID& subtype)
    : CBasePin(objectName, filter, lock, result, u"Input", PINDIR_INPUT), m_owner(filter), m_subtype(subtype) {}

CSplitterInputPin::~CSplitterInputPin() {
    ReleaseSource();
}

HRESULT CSplitterInputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IQualityControl)
        return platform::media::GetInterface(static_cast<IQualityControl*>(this), object);
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    if (type->majortype != MEDIATYPE_Stream)
        return VFW_E_TYPE_NOT_ACCEPTED;
    // A source that leaves its subtype open (GUID_NULL) is let through as well; a subtype that is
    // named has to equal m_subtype.
    if (type->subtype != m_subtype && type->subtype != GUID_NULL)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CSplitterInputPin::GetMediaType(int position, CMediaType* type) {
    const HRESULT checked = CheckSingleTypePosition(position, type);
    // Compared with S_OK, not tested with FAILED: media type enumeration conventionally reports a
    // position past the last type with a success code, and the type must stay unfilled then too.
    if (checked != S_OK)
        return checked;
    type->InitMediaType();
    type->SetType(MEDIATYPE_Stream);
    type->SetSubtype(m_subtype);
    type->SetSampleSize(1);
    return S_OK;
}

HRESULT CSplitterInputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = m_owner->CheckConnectHook(this, pin);
    if (FAILED(hr))
        return hr;
    return CBasePin::CheckConnect(pin);
}

HRESULT CSplitterInputPin::BreakConnect() {
    // The filter is told while the source is still held. If it fails the call, the source and the
    // connection stay as they were.
    const HRESULT hr = m_owner->OnInputBreakConnect(this);
    if (FAILED(hr))
        return hr;
    ReleaseSource();
    return CBasePin::BreakConnect();
}

HRESULT CSplitterInputPin::EndOfStream() {
    return m_owner->DeliverEndOfStreamAll();
}

HRESULT CSplitterInputPin::BeginFlush() {
    CAutoLock guard(*m_lock);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    // A pin that got its bytes through IStream alone has no reader, so there is nothing to pass
    // the flush to and the call succeeds.
    return m_source != nullptr ? m_source->BeginFlush() : S_OK;
}

HRESULT CSplitterInputPin::EndFlush() {
    CAutoLock guard(*m_lock);
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    return m_source != nullptr ? m_source->EndFlush() : S_OK;
}

HRESULT CSplitterInputPin::Notify(IBaseFilter*, Quality) {
    return S_OK;
}

HRESULT CSplitterInputPin::SetSink(IQualityControl*) {
    return S_OK;
}

// Makes no stream here: it clears the result and fails, upon which AcquireSource releases the
// reader and hands this code to its caller.
HRESULT CSplitterInputPin::WrapReader(IAsyncReader*, IStream** stream) {
    if (stream != nullptr)
        *stream = nullptr;
    return E_NOINTERFACE;
}

HRESULT CSplitterInputPin::AcquireSource(IPin* receivePin, bool wantStream) {
    if (receivePin == nullptr)
        return E_POINTER;
    // The old source goes before the new one is asked for, so a failed call leaves the pin with
    // neither reader nor stream.
    ReleaseSource();
    IAsyncReader* reader = nullptr;
    HRESULT hr = receivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (!wantStream) {
        if (FAILED(hr))
            return hr;
        // The reference that QueryInterface added is kept, not doubled; ReleaseSource gives it
        // back.
        m_source = reader;
        return S_OK;
    }
    IStream* stream = nullptr;
    if (SUCCEEDED(hr) && reader != nullptr) {
        hr = WrapReader(reader, &stream);
    } else {
        // Without a reader the other pin may still offer IStream itself. The pointer is cleared so
        // that the cleanup below has no reader to release, and m_source ends up null beside a
        // valid m_stream.
        reader = nullptr;
        hr = receivePin->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream));
    }
    if (FAILED(hr) || stream == nullptr) {
        if (stream != nullptr)
            stream->Release();
        if (reader != nullptr)
            reader->Release();
        // A call that succeeded but brought no stream is turned into a failure, so S_OK always
        // means that m_stream is set.
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    m_source = reader;
    m_stream = stream;
    return S_OK;
}

void CSplitterInputPin::ReleaseSource() {
    // The stream goes first because it may have been made over the reader. Clearing both pointers
    // makes a second call harmless, as when the destructor follows BreakConnect.
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    if (m_source != nullptr) {
        m_source->Release();
        m_source = nullptr;
    }
}

CSplitterOutputPin::CSplitterOutputPin(const char* objectName, CSplitterFilter* filter, CCritSec* lock, HRESULT* result,
                                       const char16_t* name, const AM_MEDIA_TYPE* type, std::uint32_t maxSampleBytes)
    : CBaseOutputPin(objectName, filter, lock, result, name), m_owner(filter), m_maxSampleBytes(maxSampleBytes) {
    if (type != nullptr)
        m_type = *type;
    // Copying the type can need memory for its format block, and a constructor returns nothing, so
    // the failure is reported through result. A null type is not an error here.
    if (result != nullptr && type != nullptr && !m_type.IsValid())
        *result = E_OUTOFMEMORY;
}

CSplitterOutputPin::~CSplitterOutputPin() = default;

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // Seeking belongs to the filter, not to a pin: each output pin hands out what the owner's
    // GetSeeking gives.
    if (iid == IID_IMediaSeeking)
        return m_owner->GetSeeking(object);
    if (iid == IID_IQualityControl)
        return platform::media::GetInterface(static_cast<IQualityControl*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSplitterOutputPin::Active() {
    CAutoLock guard(*m_lock);
    {
        std::lock_guard<std::mutex> holder(m_queueLock);
        // A queue that is already there is kept, so a repeated call does not drop samples waiting
        // in it. A new one is stored only after its constructor reported success.
        if (m_queue == nullptr) {
            HRESULT hr = S_OK;
            std::shared_ptr<COutputQueue> queue;
            try {
                queue = std::make_shared<COutputQueue>(m_connected, &hr, 1, 0, 1, 0, 10, 0, false);
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            if (FAILED(hr))
                return hr;
            m_queue = std::move(queue);
        }
    }
    return CBaseOutputPin::Active();
}

HRESULT CSplitterOutputPin::Inactive() {
    CAutoLock guard(*m_lock);
    std::shared_ptr<COutputQueue> dropped;
    {
        std::lock_guard<std::mutex> holder(m_queueLock);
        // Only the pointer moves under m_queueLock. Ending a queue can take time, and doing it
        // outside the lock lets TakeQueue answer null meanwhile instead of blocking.
        dropped = std::move(m_queue);
    }
    // The queue ends here, or when a delivery still using it returns.
    dropped.reset();
    CBaseOutputPin::Inactive();
    return S_OK;
}

// Returns a counted copy, so a queue taken just before Inactive lives until the caller lets go of
// it. Null means that the pin is not active.
std::shared_ptr<COutputQueue> CSplitterOutputPin::TakeQueue() const {
    std::lock_guard<std::mutex> holder(m_queueLock);
    return m_queue;
}

bool CSplitterOutputPin::HasQueue() const {
    return TakeQueue() != nullptr;
}

HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    // The three GUIDs must match the offered type before the filter looks at the format details.
    // Types that are neither video nor audio need nothing more.
    if (type->majortype != m_type.majortype || type->subtype != m_type.subtype || type->formattype != m_type.formattype)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (type->majortype == MEDIATYPE_Video) {
        VIDEOINFOHEADER proposed{};
        VIDEOINFOHEADER own{};
        const bool hasProposed = platform::media::VideoInfoOf(*type, &proposed);
        const bool hasOwn = platform::media::VideoInfoOf(m_type, &own);
        // A header that could not be read is passed as null, leaving it to the filter to decide
        // whether the type will do without it.
        return m_owner->CheckVideoFormat(hasProposed ? &proposed : nullptr, hasOwn ? &own : nullptr, type);
    }
    if (type->majortype == MEDIATYPE_Audio) {
        WAVEFORMATEX proposed{};
        WAVEFORMATEX own{};
        const bool hasProposed = platform::media::WaveFormatOf(*type, &proposed);
        const bool hasOwn = platform::media::WaveFormatOf(m_type, &own);
        return m_owner->CheckAudioFormat(hasProposed ? &proposed : nullptr, hasOwn ? &own : nullptr, type);
    }
    return S_OK;
}

HRESULT CSplitterOutputPin::SetMediaType(const CMediaType* type) {
    // Only the agreed type, m_mt, changes; m_type stays what the pin offers and what
    // CheckMediaType compares with.
    return CBasePin::SetMediaType(type);
}

HRESULT CSplitterOutputPin::CheckConnect(IPin* pin) {
    const HRESULT hr = m_owner->CheckConnectHook(this, pin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CheckConnect(pin);
}

HRESULT CSplitterOutputPin::CompleteConnect(IPin* receivePin) {
    const HRESULT hr = m_owner->CompleteConnectHook(this, receivePin);
    if (FAILED(hr))
        return hr;
    return CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CSplitterOutputPin::BreakConnect() {
    const HRESULT hr = m_owner->OnInputBreakConnect(this);
    if (FAILED(hr))
        return hr;
    {
        std::lock_guard<std::mutex> holder(m_queueLock);
        m_queue.reset();
    }
    return CBaseOutputPin::BreakConnect();
}

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* type) {
    const HRESULT checked = CheckSingleTypePosition(position, type);
    if (checked != S_OK)
        return checked;
    *type = m_type;
    return S_OK;
}

// Takes the larger of the stream's own maximum and one whole picture in the agreed format. With a
// maximum of 15000 bytes, a stride of 400 and a height of -50, the picture's 400 * 50 = 20000
// bytes win.
std::uint64_t CSplitterOutputPin::BufferBytesNeeded() const {
    std::uint64_t bytes = m_maxSampleBytes;
    VIDEOINFOHEADER accepted{};
    if (m_mt.majortype == MEDIATYPE_Video && platform::media::VideoInfoOf(m_mt, &accepted) &&
        accepted.bmiHeader.biWidth > 0) {
        const auto& header = accepted.bmiHeader;
        // A negative height marks a top-down picture, so its size is what counts. Widening comes
        // before the negation because the lowest 32-bit value has no positive counterpart in 32
        // bits.
        const std::int64_t height = header.biHeight < 0 ? -static_cast<std::int64_t>(header.biHeight)
                                                        : static_cast<std::int64_t>(header.biHeight);
        const std::uint64_t frame = DibStride(static_cast<std::uint32_t>(header.biWidth), header.biBitCount) *
                                    static_cast<std::uint64_t>(height);
        if (frame > bytes)
            bytes = frame;
    }
    return bytes;
}

HRESULT CSplitterOutputPin::DecideBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request, std::int32_t count) {
    if (allocator == nullptr || request == nullptr)
        return E_POINTER;
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = count;
    const std::uint64_t align = wanted.cbAlign > 0 ? static_cast<std::uint64_t>(wanted.cbAlign) : 1;
    // Rounds up to a multiple of the alignment: 1000 bytes at 16 give (1000 + 15) / 16 * 16 =
    // 1008. An alignment of zero or less counts as 1, which also keeps the division valid.
    const std::uint64_t bytes = (BufferBytesNeeded() + align - 1) / align * align;
    if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return E_OUTOFMEMORY;
    wanted.cbBuffer = static_cast<std::int32_t>(bytes);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    // An allocator may succeed and still grant less than was asked. Smaller buffers could not hold
    // the largest sample, so that is a failure, and request keeps its old values.
    if (wanted.cbBuffer > actual.cbBuffer)
        return E_OUTOFMEMORY;
    *request = actual;
    return S_OK;
}

HRESULT CSplitterOutputPin::Deliver(IMediaSample* sample) {
    std::shared_ptr<COutputQueue> queue = TakeQueue();
    if (queue == nullptr || sample == nullptr)
        return S_OK;
    // The queue's Receive uses up one reference to the sample. The extra one here leaves the
    // caller's own reference intact.
    sample->AddRef();
    return queue->Receive(sample);
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
    // End of stream goes through the same queue as the samples, so it arrives downstream after
    // those delivered before it.
    if (std::shared_ptr<COutputQueue> queue = TakeQueue())
        queue->EOS();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
    if (std::shared_ptr<COutputQueue> queue = TakeQueue())
        queue->BeginFlush();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
    if (std::shared_ptr<COutputQueue> queue = TakeQueue())
        queue->EndFlush();
    return S_OK;
}

HRESULT CSplitterOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (std::shared_ptr<COutputQueue> queue = TakeQueue())
        queue->NewSegment(start, stop, rate);
    return S_OK;
}

HRESULT CSplitterOutputPin::Notify(IBaseFilter* sender, Quality quality) {
    // Only the pin at index 1 passes quality messages to the filter; the others accept and drop
    // them, so the filter hears from a single stream.
    if (m_owner->GetPin(1) != this)
        return S_OK;
    return m_owner->PassQualityNotify(sender, quality);
}

HRESULT CSplitterOutputPin::SetSink(IQualityControl*) {
    return S_OK;
}
