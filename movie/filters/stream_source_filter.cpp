// The stream source filter and its output pin: connection rules, the
// IAsyncReader calls, and the allocator offered to the downstream pin.
#include "movie/filters/stream_source_filter.h"

#include "platform/media/media_sample.h"

using platform::media::CAutoLock;
using platform::media::CBasePin;
using platform::media::CCritSec;
using platform::media::CMediaType;
using platform::media::CMemAllocator;

// Serves a byte stream to a pulling downstream pin, with sample times standing for byte offsets.
// Connecting runs from the pin through the filter's ConnectOutput and back to ConnectBase; between
// CheckConnect and CompleteConnect the peer must query IAsyncReader. After that, Request and
// SyncReadAligned turn a sample's times into a checked byte range in PrepareSample and hand it to
// the filter's read queue, and WaitForNext returns finished requests. The filter owns both queue
// and pin, while the pin keeps plain pointers to the filter and queue.
CStreamSourceOutputPin::CStreamSourceOutputPin(HRESULT* result, CStreamSourceFilter* filter, CAsyncReadQueue* queue,
                                               CCritSec* lock)
    : CBasePin("CStreamSourceOutputPin", filter, lock, result, u"SourceOutput", PINDIR_OUTPUT), m_owner(filter),
      m_queue(queue) {}

HRESULT CStreamSourceOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object) {
    // The query itself is the evidence CompleteConnect looks for, so it is recorded before the
    // interface is handed out.
    if (iid == IID_IAsyncReader) {
        m_readerQueried = 1;
        return platform::media::GetInterface(static_cast<IAsyncReader*>(this), object);
    }
    return CBasePin::NonDelegatingQueryInterface(iid, object);
}

HRESULT CStreamSourceOutputPin::CheckConnect(IPin* pin) {
    // Cleared before each attempt, so a query made during an earlier attempt cannot satisfy this
    // one.
    m_readerQueried = 0;
    return CBasePin::CheckConnect(pin);
}

HRESULT CStreamSourceOutputPin::CompleteConnect(IPin* receivePin) {
    if (m_readerQueried == 0)
        return VFW_E_NO_TRANSPORT;
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT CStreamSourceOutputPin::BreakConnect() {
    m_readerQueried = 0;
    return CBasePin::BreakConnect();
}

HRESULT CStreamSourceOutputPin::GetMediaType(int position, CMediaType* type) {
    // Anything but S_OK, including the answer for a position past the single type, goes back to
    // the caller unchanged.
    const HRESULT checked = CheckSingleTypePosition(position, type);
    if (checked != S_OK)
        return checked;
    if (m_owner == nullptr)
        return E_UNEXPECTED;
    *type = *m_owner->LoadType();
    return S_OK;
}

// The major type must match exactly; the subtype must match unless the filter's own is null.
HRESULT CStreamSourceOutputPin::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    const CMediaType* load = m_owner->LoadType();
    if (*type->Type() != *load->Type())
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (*type->Subtype() == *load->Subtype())
        return S_OK;
    // A null subtype on our side takes any subtype.
    return *load->Subtype() == MEDIASUBTYPE_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Goes through the virtual ConnectOutput so a concrete filter can act around the connection.
HRESULT CStreamSourceOutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    return m_owner->ConnectOutput(receiver, type);
}

// The way to the base class's Connect for ConnectOutput; calling Connect from there would recurse
// without end.
HRESULT CStreamSourceOutputPin::ConnectBase(IPin* receiver, const AM_MEDIA_TYPE* type) {
    return CBasePin::Connect(receiver, type);
}

HRESULT CStreamSourceOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                                 IMemAllocator** actual) {
    if (props == nullptr || actual == nullptr)
        return E_POINTER;
    const std::int32_t alignment = static_cast<std::int32_t>(m_queue->Alignment());
    // Changes go into a copy, so the caller's properties stay as passed.
    ALLOCATOR_PROPERTIES wanted = *props;
    // The request must be a multiple of the stream's alignment. With an alignment of 512, a
    // request of 0 or 700 becomes 512, while 1024 is kept.
    if (wanted.cbAlign == 0 || wanted.cbAlign % alignment != 0)
        wanted.cbAlign = alignment;
    ALLOCATOR_PROPERTIES got{};
    if (preferred != nullptr) {
        const HRESULT hr = preferred->SetProperties(&wanted, &got);
        // An allocator may accept the call yet settle on other values, so the alignment it reports
        // is checked too. If it does not fit, an allocator of our own is tried.
        if (SUCCEEDED(hr) && got.cbAlign % alignment == 0) {
            // The caller receives a reference of its own, as it does with the allocator made
            // below, whose creation reference is passed on.
            preferred->AddRef();
            *actual = preferred;
            return S_OK;
        }
    }
    IMemAllocator* allocator = CMemAllocator::Create();
    if (allocator == nullptr)
        return E_OUTOFMEMORY;
    const HRESULT hr = allocator->SetProperties(&wanted, &got);
    if (SUCCEEDED(hr) && got.cbAlign % alignment == 0) {
        *actual = allocator;
        return S_OK;
    }
    allocator->Release();
    // A successful SetProperties that still gave an unusable alignment is reported as a bad
    // alignment.
    return FAILED(hr) ? hr : VFW_E_BADALIGN;
}

HRESULT CStreamSourceOutputPin::PrepareSample(IMediaSample* sample, std::int64_t* position, std::uint32_t* length,
                                              std::uint8_t** buffer) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (FAILED(hr))
        return hr;
    // Checked before the difference is taken, which cannot overflow then.
    if (start < 0 || stop < start)
        return E_INVALIDARG;
    // A start time of 5,120,000,000 ticks divided by 10,000,000 is byte 512.
    const std::int64_t first = start / kStreamBytePeriod;
    std::int64_t count = (stop - start) / kStreamBytePeriod;

    std::int64_t total = 0;
    if (m_queue->Stream() == nullptr)
        return E_UNEXPECTED;
    if (m_queue->Stream()->Size(&total, nullptr) == 0)
        return E_FAIL;
    bool cut = false;
    if (count > total - first) {
        const std::int64_t alignment = m_queue->Alignment();
        // The end is rounded up to the alignment so that a last partial block can still be read as
        // a whole one. With 1000 bytes and an alignment of 512 the limit is 1024: a request for
        // bytes 512 to 1536 is cut to 512 bytes, and one for 512 to 1024 passes uncut.
        const std::int64_t rounded = (total + alignment - 1) / alignment * alignment;
        if (count > rounded - first) {
            // A start at or past the end reads nothing: the range never
            // turns negative, and its stop never falls before its start.
            count = rounded > first ? rounded - first : 0;
            cut = true;
        }
    }
    // What is read lands in the sample's buffer, so it must fit there.
    if (count > sample->GetSize())
        return VFW_E_BUFFER_OVERFLOW;
    if (cut) {
        // The sample's stop time is rewritten to match the shortened range; in the case above it
        // becomes 10,240,000,000.
        const REFERENCE_TIME end = (first + count) * kStreamBytePeriod;
        sample->SetTime(&start, &end);
    }

    hr = sample->GetPointer(buffer);
    if (FAILED(hr))
        return hr;
    // Position, length and memory address must all be aligned. This comes after the cut, so it
    // judges the length that will really be read; that length also fits 32 bits, having passed the
    // buffer size check.
    if (!m_queue->IsAligned(first) || !m_queue->IsAligned(count) || !m_queue->IsAlignedAddress(*buffer))
        return VFW_E_BADALIGN;
    *position = first;
    *length = static_cast<std::uint32_t>(count);
    return S_OK;
}

// Only queues the read; the outcome is collected through WaitForNext. The sample travels as the
// request's context and the caller's value as its user field, so both can be matched to the
// finished read.
HRESULT CStreamSourceOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
    if (sample == nullptr)
        return E_POINTER;
    std::int64_t position = 0;
    std::uint32_t length = 0;
    std::uint8_t* buffer = nullptr;
    const HRESULT hr = PrepareSample(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    AsyncReadRequest request;
    request.queue = m_queue;
    request.stream = m_queue->Stream();
    request.buffer = buffer;
    request.context = sample;
    request.position = position;
    request.user = user;
    request.length = length;
    return m_queue->Request(request);
}

HRESULT CStreamSourceOutputPin::WaitForNext(std::uint32_t milliseconds, IMediaSample** sample, DWORD_PTR* user) {
    if (sample == nullptr || user == nullptr)
        return E_POINTER;
    std::uint64_t value = 0;
    std::uint32_t bytes = 0;
    const HRESULT hr = m_queue->WaitForNext(milliseconds, sample, &value, &bytes);
    *user = static_cast<DWORD_PTR>(value);
    // The byte count becomes the sample's data length, so a read that came up short is visible to
    // the caller. A wait that yields no sample has nothing to mark.
    if (SUCCEEDED(hr) && *sample != nullptr)
        (*sample)->SetActualDataLength(static_cast<std::int32_t>(bytes));
    return hr;
}

// Applies the same range and alignment checks as Request, but the read finishes within this call
// and the data length is set here.
HRESULT CStreamSourceOutputPin::SyncReadAligned(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    std::int64_t position = 0;
    std::uint32_t length = 0;
    std::uint8_t* buffer = nullptr;
    HRESULT hr = PrepareSample(sample, &position, &length, &buffer);
    if (FAILED(hr))
        return hr;
    std::uint32_t bytes = 0;
    hr = m_queue->SyncReadAligned(position, length, buffer, &bytes, sample);
    if (SUCCEEDED(hr))
        sample->SetActualDataLength(static_cast<std::int32_t>(bytes));
    return hr;
}

HRESULT CStreamSourceOutputPin::SyncRead(std::int64_t position, std::int32_t length, std::uint8_t* buffer) {
    if (buffer == nullptr)
        return E_POINTER;
    // A negative length would turn into a huge unsigned count in the cast below: -1 would become
    // 4294967295.
    if (length < 0)
        return E_INVALIDARG;
    return m_queue->SyncRead(position, static_cast<std::uint32_t>(length), buffer);
}

HRESULT CStreamSourceOutputPin::Length(std::int64_t* total, std::int64_t* available) {
    if (total == nullptr)
        return E_POINTER;
    if (m_queue->Stream() == nullptr)
        return E_UNEXPECTED;
    // The stream reports success as nonzero, which is translated to an HRESULT here.
    return m_queue->Stream()->Size(total, available) != 0 ? S_OK : E_FAIL;
}

HRESULT CStreamSourceOutputPin::BeginFlush() {
    return m_queue->BeginFlush();
}

HRESULT CStreamSourceOutputPin::EndFlush() {
    return m_queue->EndFlush();
}

CStreamSourceFilter::CStreamSourceFilter(const char* objectName, IUnknown* outer, HRESULT* result,
                                         IAsyncByteStream* stream)
    : CBaseFilter(objectName, &m_filterLock, CLSID_StreamSourceFilter),
      m_queue(std::make_unique<CAsyncReadQueue>(stream)) {
    // The pin takes the queue's raw pointer, so the queue is made first. It is also declared first
    // in the class, so the pin is destroyed before it.
    m_pin = std::make_unique<CStreamSourceOutputPin>(result, this, m_queue.get(), &m_filterLock);
    // Set after the pin is built, so these errors replace whatever its constructor stored. With
    // both an outer object and no stream, the aggregation error wins.
    if (result != nullptr && (outer != nullptr || stream == nullptr))
        *result = outer != nullptr ? CLASS_E_NOAGGREGATION : E_POINTER;
}

CStreamSourceFilter::~CStreamSourceFilter() {
    // Ends the worker while the queue and pin still exist. A derived filter's own members are
    // already gone by now, so one that owns its stream must call StopReads in its own destructor;
    // the worker is then stopped a second time here.
    StopReads();
}

// The filter keeps ownership of the returned pin; any index but 0 gives null.
CBasePin* CStreamSourceFilter::GetPin(int n) {
    return n == 0 ? m_pin.get() : nullptr;
}

HRESULT CStreamSourceFilter::ConnectOutput(IPin* receiver, const AM_MEDIA_TYPE* type) {
    return m_pin->ConnectBase(receiver, type);
}

void CStreamSourceFilter::StopReads() {
    m_queue->StopWorker();
}
