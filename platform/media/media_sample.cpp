// Media samples, the lending allocator and the heap allocator.

#include "platform/media/media_sample.h"

#include <limits>

namespace platform::media {

// Lends a pool of media samples and takes them back for reuse. Commit has the concrete allocator
// build the pool, GetBuffer moves a sample from the free list to the caller, and the last Release
// on it puts it back through ReleaseBuffer. m_all owns the samples while m_free points at the idle
// ones, so equal sizes mean that nothing is lent out. One mutex guards both lists and the commit
// flags, and a condition variable lets returning samples and Decommit wake waiting callers.
// SetProperties has to succeed before the first Commit.
CMediaSample::CMediaSample(CBaseAllocator* allocator, std::uint8_t* buffer, std::int32_t size)
    : m_allocator(allocator), m_buffer(buffer), m_size(size), m_actual(size) {}

CMediaSample::~CMediaSample() {
    DeleteMediaType(m_type);
}

HRESULT CMediaSample::QueryInterface(REFIID iid, void** object) {
    return com::AnswerInterface<IMediaSample>(object, iid == IID_IUnknown || iid == IID_IMediaSample, this);
}

ULONG CMediaSample::AddRef() {
    return m_ref.fetch_add(1) + 1;
}

ULONG CMediaSample::Release() {
    // ReleaseBuffer may finish a pending decommit and destroy this very sample, so the count is
    // kept in a local and no member is touched after that call.
    const ULONG left = m_ref.fetch_sub(1) - 1;
    if (left == 0 && m_allocator != nullptr)
        m_allocator->ReleaseBuffer(this);
    return left;
}

HRESULT CMediaSample::GetPointer(std::uint8_t** buffer) {
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = m_buffer;
    return S_OK;
}

HRESULT CMediaSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    if (!m_startValid)
        return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = m_start;
    // A sample with a start but no end still gets a usable range one unit long: a start of 500
    // gives 500 to 501, with a success code that tells the caller the end was made up.
    if (!m_endValid) {
        *end = m_start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = m_end;
    return S_OK;
}

HRESULT CMediaSample::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* end) {
    // No start clears both; an end without a start is meaningless.
    if (start == nullptr) {
        m_startValid = m_endValid = false;
        return S_OK;
    }
    m_start = *start;
    m_startValid = true;
    // Without an end the old m_end stays in place but is marked invalid, so GetTime does not
    // report it.
    m_endValid = end != nullptr;
    if (end != nullptr)
        m_end = *end;
    return S_OK;
}

HRESULT CMediaSample::SetSyncPoint(BOOL sync) {
    m_sync = sync != 0;
    return S_OK;
}

HRESULT CMediaSample::SetPreroll(BOOL preroll) {
    m_preroll = preroll != 0;
    return S_OK;
}

HRESULT CMediaSample::SetActualDataLength(std::int32_t length) {
    if (length < 0)
        return E_INVALIDARG;
    // The length may be anything from 0 to the full buffer size; a refused value leaves the old
    // length in place.
    if (length > m_size)
        return VFW_E_BUFFER_OVERFLOW;
    m_actual = length;
    return S_OK;
}

// Hands out a deep copy that the caller frees with DeleteMediaType. S_FALSE with a null pointer
// means that the sample carries no type of its own.
HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** type) {
    if (type == nullptr)
        return E_POINTER;
    *type = nullptr;
    if (m_type == nullptr)
        return S_FALSE;
    *type = CreateMediaType(*m_type);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(const AM_MEDIA_TYPE* type) {
    AM_MEDIA_TYPE* copy = nullptr;
    // The copy is made before the old type goes, so running out of memory leaves the sample
    // unchanged. A null type just clears the stored one.
    if (type != nullptr) {
        copy = CreateMediaType(*type);
        if (copy == nullptr)
            return E_OUTOFMEMORY;
    }
    DeleteMediaType(m_type);
    m_type = copy;
    return S_OK;
}

HRESULT CMediaSample::SetDiscontinuity(BOOL discontinuity) {
    m_discontinuity = discontinuity != 0;
    return S_OK;
}

HRESULT CMediaSample::GetMediaTime(std::int64_t* start, std::int64_t* end) {
    if (start == nullptr || end == nullptr)
        return E_POINTER;
    if (!m_mediaTimeValid)
        return VFW_E_MEDIA_TIME_NOT_SET;
    *start = m_mediaStart;
    *end = m_mediaEnd;
    return S_OK;
}

// Unlike SetTime, a start here needs an end: a null end is refused and the earlier pair stays as
// it was.
HRESULT CMediaSample::SetMediaTime(const std::int64_t* start, const std::int64_t* end) {
    if (start == nullptr) {
        m_mediaTimeValid = false;
        return S_OK;
    }
    if (end == nullptr)
        return E_POINTER;
    m_mediaStart = *start;
    m_mediaEnd = *end;
    m_mediaTimeValid = true;
    return S_OK;
}

void CMediaSample::ResetForReuse() {
    m_startValid = m_endValid = m_mediaTimeValid = false;
    m_sync = m_preroll = m_discontinuity = false;
    m_actual = m_size;
    DeleteMediaType(m_type);
    // DeleteMediaType gets the pointer by value, so it must be cleared here or the destructor
    // would free the same record again.
    m_type = nullptr;
}

void CMediaSample::SetPointer(std::uint8_t* buffer, std::int32_t size) {
    m_buffer = buffer;
    m_size = size;
    m_actual = size;
}

CBaseAllocator::CBaseAllocator(const char* name) : CUnknown(name) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IUnknown || iid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), object);
    return CUnknown::NonDelegatingQueryInterface(iid, object);
}

HRESULT CBaseAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (request == nullptr || actual == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_committed)
        return VFW_E_ALREADY_COMMITTED;
    // Samples can still be out after a Decommit. Their memory follows the old properties and a
    // later Commit may use it again, so the properties must not change until all are back.
    if (static_cast<std::int32_t>(m_all.size()) != static_cast<std::int32_t>(m_free.size()))
        return VFW_E_BUFFERS_OUTSTANDING;
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8 and
    // is refused.
    if (request->cbAlign <= 0 || (request->cbAlign & (request->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    // Zero counts and sizes are accepted here; Commit is what refuses them.
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0)
        return E_INVALIDARG;
    m_props = *request;
    m_propsSet = true;
    *actual = m_props;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (props == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    *props = m_props;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_committed)
        return S_OK;
    if (!m_propsSet || m_props.cBuffers <= 0 || m_props.cbBuffer <= 0)
        return VFW_E_SIZENOTSET;
    // Cancels a decommit still waiting for samples, so that ReleaseBuffer does not free the pool
    // while it is committed again.
    m_decommitPending = false;
    // Memory from an earlier commit whose samples never all came back is
    // still there and is used again.
    if (!m_allocated) {
        const HRESULT hr = Alloc();
        if (FAILED(hr))
            return hr;
        m_allocated = true;
    }
    m_committed = true;
    return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_committed)
        return S_OK;
    m_committed = false;
    if (m_free.size() == m_all.size()) {
        Free();
        m_allocated = false;
    } else {
        m_decommitPending = true;
    }
    // Every waiter has to wake, since each must see m_committed cleared and return
    // VFW_E_NOT_COMMITTED.
    m_sampleBack.notify_all();
    return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** sample, const REFERENCE_TIME*, const REFERENCE_TIME*,
                                  std::uint32_t flags) {
    if (sample == nullptr)
        return E_POINTER;
    *sample = nullptr;
    CMediaSample* got = nullptr;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The commit state is tested again after each wake-up, before the free list, so a decommit
        // ends the wait even when a sample has come back. The loop also covers spurious wake-ups
        // and samples taken first by another caller.
        for (;;) {
            if (!m_committed)
                return VFW_E_NOT_COMMITTED;
            if (!m_free.empty())
                break;
            if ((flags & AM_GBF_NOWAIT) != 0)
                return VFW_E_TIMEOUT;
            m_sampleBack.wait(guard);
        }
        // The sample returned last is lent first.
        got = m_free.back();
        m_free.pop_back();
    }
    // Each sample lent out keeps the allocator alive until it comes back.
    NonDelegatingAddRef();
    // Done outside the lock, as the sample is off the free list and belongs to this call alone.
    // AddRef then takes its count from 0 to 1.
    got->ResetForReuse();
    got->AddRef();
    *sample = got;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_free.push_back(static_cast<CMediaSample*>(sample));
        // The last sample home completes the decommit that Decommit had to put off. Free destroys
        // the sample passed in, so it must not be used below.
        if (m_decommitPending && m_free.size() == m_all.size()) {
            Free();
            m_allocated = false;
            m_decommitPending = false;
        }
        m_sampleBack.notify_one();
    }
    // Gives back the reference taken in GetBuffer. It may be the last one and destroy the
    // allocator, mutex included, so the lock has to be released first.
    NonDelegatingRelease();
    return S_OK;
}

bool CBaseAllocator::IsCommitted() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_committed;
}

std::int32_t CBaseAllocator::Outstanding() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::int32_t>(m_all.size() - m_free.size());
}

CMemAllocator::CMemAllocator() : CBaseAllocator("CMemAllocator") {}

CMemAllocator::~CMemAllocator() {
    // Free is called here because the base destructor can no longer reach this class's override.
    // It does no harm if Decommit has already emptied the pool.
    std::lock_guard<std::mutex> guard(m_lock);
    Free();
}

IMemAllocator* CMemAllocator::Create() {
    auto* allocator = new CMemAllocator();
    allocator->NonDelegatingAddRef();
    return allocator;
}

HRESULT CMemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (request == nullptr || actual == nullptr)
        return E_POINTER;
    ALLOCATOR_PROPERTIES adjusted = *request;
    // Each buffer with its prefix is rounded up to the alignment, so every
    // sample's data starts aligned.
    if (adjusted.cbAlign > 0 && (adjusted.cbAlign & (adjusted.cbAlign - 1)) == 0 && adjusted.cbBuffer > 0 &&
        adjusted.cbPrefix >= 0) {
        // Computed in 64 bits so that the sum cannot overflow. With a buffer of 1000, a prefix of
        // 10 and an alignment of 16, the whole 1010 becomes 1024 and the buffer grows to 1014.
        // Values that fail the test above go on unchanged for the base class to judge.
        const std::int64_t whole = std::int64_t{adjusted.cbBuffer} + adjusted.cbPrefix;
        const std::int64_t rounded = (whole + adjusted.cbAlign - 1) / adjusted.cbAlign * adjusted.cbAlign;
        if (rounded > std::numeric_limits<std::int32_t>::max())
            return E_OUTOFMEMORY;
        adjusted.cbBuffer = static_cast<std::int32_t>(rounded - adjusted.cbPrefix);
    }
    return CBaseAllocator::SetProperties(&adjusted, actual);
}

HRESULT CMemAllocator::Alloc() {
    const std::int64_t stride = std::int64_t{m_props.cbBuffer} + m_props.cbPrefix;
    // The extra cbAlign bytes leave room for the shift of the first buffer, which is at most
    // cbAlign - 1.
    const std::int64_t total = stride * m_props.cBuffers + m_props.cbAlign;
    if (total > (std::int64_t{1} << 31))
        return E_OUTOFMEMORY;
    m_memory.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(total)]);
    if (!m_memory)
        return E_OUTOFMEMORY;
    const auto address =
        reinterpret_cast<std::uintptr_t>(m_memory.get()) + static_cast<std::uintptr_t>(m_props.cbPrefix);
    const auto align = static_cast<std::uintptr_t>(m_props.cbAlign);
    // Aligns the data, not the prefix before it. If the first data address is 8 past a multiple of
    // 16, skip is 8; if it is already aligned, the outer modulo turns 16 into 0. The stride is a
    // multiple of the alignment, so the later buffers line up too.
    const std::uintptr_t skip = (align - address % align) % align;
    std::uint8_t* base = m_memory.get() + skip;
    m_all.clear();
    m_free.clear();
    for (std::int32_t i = 0; i < m_props.cBuffers; ++i) {
        std::uint8_t* data = base + stride * i + m_props.cbPrefix;
        m_all.push_back(std::make_unique<CMediaSample>(this, data, m_props.cbBuffer));
        m_free.push_back(m_all.back().get());
    }
    return S_OK;
}

void CMemAllocator::Free() {
    // m_free holds plain pointers to samples owned by m_all, so both are emptied together. Two
    // empty lists also count as nothing outstanding.
    m_free.clear();
    m_all.clear();
    m_memory.reset();
}

} // namespace platform::media
