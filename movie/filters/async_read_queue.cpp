// The read queue: requests, the worker, completions, waits and flushes.
#include "movie/filters/async_read_queue.h"

#include "platform/os/native_thread.h"
#include "platform/os/sync.h"

namespace {

using Guard = std::unique_lock<platform::media::CCritSec>;

} // namespace

// Works on its own copy of the request and touches no queue, so the worker and SyncReadAligned can
// share it. Without a stream it ends at once with length 0 and E_UNEXPECTED.
void AsyncReadRequest::Complete() {
    if (stream == nullptr) {
        length = 0;
        result = E_UNEXPECTED;
        return;
    }
    stream->Lock();
    HRESULT hr = stream->SetPointer(position);
    std::uint32_t got = 0;
    if (SUCCEEDED(hr)) {
        hr = stream->Read(buffer, length, &got);
        // Has to come before the result is rewritten below, which turns this success code into
        // plain S_OK or S_FALSE.
        if (hr == OLE_S_FIRST && context != nullptr)
            context->SetDiscontinuity(1);
        if (SUCCEEDED(hr)) {
            // A stream that claims more than it was asked for is not believed.
            if (got > length)
                got = length;
            // Fullness alone decides the success code: 500 bytes for a request of 2048 give
            // S_FALSE, all 2048 give S_OK.
            hr = got < length ? S_FALSE : S_OK;
        }
    }
    stream->Unlock();
    // Nothing counts as read after a failure.
    length = SUCCEEDED(hr) ? got : 0;
    result = hr;
}

CAsyncReadQueue::CAsyncReadQueue(IAsyncByteStream* stream) : m_stream(stream) {}

CAsyncReadQueue::~CAsyncReadQueue() {
    StopWorker();
}

std::uint32_t CAsyncReadQueue::Alignment() const {
    // Never 0, since the alignment tests divide by it; a missing stream counts as alignment 1,
    // which everything meets.
    const std::uint32_t alignment = m_stream != nullptr ? m_stream->Alignment() : 1;
    return alignment != 0 ? alignment : 1;
}

bool CAsyncReadQueue::IsAligned(std::int64_t value) const {
    return value % static_cast<std::int64_t>(Alignment()) == 0;
}

bool CAsyncReadQueue::IsAlignedAddress(const void* address) const {
    return reinterpret_cast<std::uintptr_t>(address) % Alignment() == 0;
}

bool CAsyncReadQueue::IsFlushing() {
    Guard guard(m_lock);
    return m_flushing != 0;
}

HRESULT CAsyncReadQueue::Request(const AsyncReadRequest& request) {
    Guard guard(m_lock);
    if (m_flushing != 0)
        return VFW_E_WRONG_STATE;
    // Made under the lock, so two first requests cannot start two workers. The stop event is still
    // set after StopWorker and would end a new worker at once, hence the reset.
    if (!m_worker) {
        m_stopEvent.Reset();
        m_worker = platform::os::Thread::Create(&CAsyncReadQueue::WorkerEntry, this);
        if (!m_worker)
            return E_OUTOFMEMORY;
        m_worker->Go();
    }
    m_work.push_back(request);
    m_workEvent.Set();
    return S_OK;
}

void CAsyncReadQueue::WorkerEntry(void* self) {
    static_cast<CAsyncReadQueue*>(self)->WorkerLoop();
}

// One request per pass, so a stop is noticed between two reads. The work event stays set while
// requests remain, which brings the loop straight back for the next one.
void CAsyncReadQueue::WorkerLoop() {
    for (;;) {
        // The stop event is the first, so it wins when both are set.
        const int which =
            platform::os::WaitForEither(*m_stopEvent.GetHandle(), *m_workEvent.GetHandle(), platform::os::kInfinite);
        if (which != 1)
            return;
        ProcessOne();
    }
}

bool CAsyncReadQueue::ProcessOne() {
    AsyncReadRequest request;
    {
        Guard guard(m_lock);
        if (m_work.empty()) {
            m_workEvent.Reset();
            return false;
        }
        request = m_work.front();
        m_work.pop_front();
        if (m_work.empty())
            m_workEvent.Reset();
        // Counted under the same lock that removed it from the work queue, so a flush finds each
        // request either still queued or outstanding.
        ++m_outstanding;
    }
    request.Complete();
    Guard guard(m_lock);
    // Queued before the count drops and under one lock: when a flush sees 0 outstanding, the last
    // request is already on the done queue.
    m_done.push_back(request);
    m_doneEvent.Set();
    if (--m_outstanding == 0 && m_waiting != 0)
        m_allDoneEvent.Set();
    return true;
}

HRESULT CAsyncReadQueue::WaitForNext(std::uint32_t milliseconds, IMediaSample** context, std::uint64_t* user,
                                     std::uint32_t* bytes) {
    if (context == nullptr || user == nullptr || bytes == nullptr)
        return E_POINTER;
    *context = nullptr;
    if (!m_doneEvent.Wait(milliseconds))
        return VFW_E_TIMEOUT;
    AsyncReadRequest request;
    for (;;) {
        {
            Guard guard(m_lock);
            if (!m_done.empty()) {
                request = m_done.front();
                m_done.pop_front();
                // While a flush is under way and not waiting, the event stays
                // set so that nobody blocks on an empty queue.
                if (m_done.empty() && (m_flushing == 0 || m_waiting != 0))
                    m_doneEvent.Reset();
                break;
            }
            // The flush has handed everything back and the queue is drained, so nothing more will
            // arrive until it ends.
            if (m_flushing != 0 && m_waiting == 0)
                return VFW_E_WRONG_STATE;
            // Another waiter took the request; everyone that sets the event
            // does so under this lock, so resetting here loses nothing.
            m_doneEvent.Reset();
        }
        if (!m_doneEvent.Wait(milliseconds))
            return VFW_E_TIMEOUT;
    }
    *context = request.context;
    *user = request.user;
    *bytes = request.length;
    // The length is now the bytes read. With 2048 asked at 4096 and 1000 read, a total of 5096
    // gives S_OK, while a total of 8192 gives E_FAIL.
    if (request.result == S_FALSE) {
        std::int64_t total = 0;
        if (m_stream != nullptr && m_stream->Size(&total, nullptr) != 0 && request.position + request.length == total)
            return S_OK;
        return E_FAIL;
    }
    return request.result;
}

HRESULT CAsyncReadQueue::BeginFlush() {
    Guard guard(m_lock);
    m_flushing = 1;
    while (!m_work.empty()) {
        m_done.push_back(m_work.front());
        m_work.pop_front();
    }
    m_workEvent.Reset();
    if (m_outstanding > 0) {
        // Tells ProcessOne to signal the last completion, and WaitForNext that reads under way
        // will still deliver, so an empty done queue is worth waiting on.
        m_waiting = 1;
        while (m_outstanding > 0) {
            // Set only when the count reaches 0, so a set left over from an
            // earlier flush must not end this wait.
            m_allDoneEvent.Reset();
            guard.unlock();
            m_allDoneEvent.Wait(platform::os::kInfinite);
            guard.lock();
        }
        m_waiting = 0;
    }
    // Set even when the done queue is empty, to wake blocked callers of WaitForNext, which then
    // return VFW_E_WRONG_STATE.
    m_doneEvent.Set();
    return S_OK;
}

HRESULT CAsyncReadQueue::EndFlush() {
    Guard guard(m_lock);
    m_flushing = 0;
    // Makes the event match the queue again. Flushed requests nobody has collected stay available
    // after the flush.
    if (!m_done.empty())
        m_doneEvent.Set();
    else
        m_doneEvent.Reset();
    return S_OK;
}

HRESULT CAsyncReadQueue::SyncReadAligned(std::int64_t position, std::uint32_t length, std::uint8_t* buffer,
                                         std::uint32_t* bytes, IMediaSample* context) {
    // With an alignment of 512, position 1024 and length 1536 pass, but length 1000 is refused
    // before the stream is touched.
    if (!IsAligned(position) || !IsAligned(length) || !IsAlignedAddress(buffer))
        return VFW_E_BADALIGN;
    AsyncReadRequest request;
    request.queue = this;
    request.stream = m_stream;
    request.buffer = buffer;
    request.context = context;
    request.position = position;
    request.length = length;
    request.Complete();
    if (bytes != nullptr)
        *bytes = request.length;
    return request.result;
}

HRESULT CAsyncReadQueue::SyncRead(std::int64_t position, std::uint32_t length, std::uint8_t* buffer) {
    if (m_stream == nullptr)
        return E_UNEXPECTED;
    m_stream->Lock();
    HRESULT hr = m_stream->SetPointer(position);
    if (SUCCEEDED(hr)) {
        std::uint32_t got = 0;
        hr = m_stream->Read(buffer, length, &got);
        if (SUCCEEDED(hr))
            hr = got < length ? S_FALSE : S_OK;
    }
    m_stream->Unlock();
    return hr;
}

void CAsyncReadQueue::StopWorker() {
    // Comes first: once flushing is set, Request cannot start another worker while this one is
    // being taken down.
    BeginFlush();
    std::unique_ptr<platform::os::Thread> worker;
    {
        Guard guard(m_lock);
        // Taken out under the lock but joined outside it, because the worker may need the lock to
        // finish its pass.
        worker = std::move(m_worker);
    }
    if (worker) {
        m_stopEvent.Set();
        worker->Join();
    }
    Guard guard(m_lock);
    m_work.clear();
    m_done.clear();
}
