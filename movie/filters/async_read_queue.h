#pragma once
// CAsyncReadQueue: asynchronous reads of an IAsyncByteStream, served in
// arrival order by one worker thread that starts with the first request.
// Completed requests wait on the done queue for WaitForNext. A flush hands
// back every request not yet taken (their result still VFW_E_TIMEOUT) and
// waits for those being read; while flushing, new requests are refused.
//
// The queue lock guards both queues, the flags, the outstanding count and
// every decision to set or reset the work and done events. It is never held
// while a request is read or while a flush waits.

#include <cstdint>
#include <deque>
#include <memory>

#include "core/threads/lock.h"
#include "movie/filters/async_byte_stream.h"
#include "platform/media/base_filter.h"
#include "platform/media/media_interfaces.h"

namespace platform::os {
class Thread;
}

class CAsyncReadQueue;

struct AsyncReadRequest {
    CAsyncReadQueue* queue = nullptr;
    IAsyncByteStream* stream = nullptr;
    std::uint8_t* buffer = nullptr;
    // The pin's sample, or null; not referenced by the queue.
    IMediaSample* context = nullptr;
    std::int64_t position = 0;
    std::uint64_t user = 0;
    // Replaced by the bytes actually read.
    std::uint32_t length = 0;
    std::uint32_t aligned = 1;
    HRESULT result = VFW_E_TIMEOUT;

    // Reads on the calling thread under the stream's lock; sets the result
    // and the length read.
    void Complete();
};

class CAsyncReadQueue {
public:
    // The stream is not owned and must outlive the queue's worker.
    explicit CAsyncReadQueue(IAsyncByteStream* stream);
    CAsyncReadQueue(const CAsyncReadQueue&) = delete;
    CAsyncReadQueue& operator=(const CAsyncReadQueue&) = delete;
    ~CAsyncReadQueue();

    // VFW_E_WRONG_STATE while flushing; E_OUTOFMEMORY (nothing queued) when
    // the worker cannot be started.
    HRESULT Request(const AsyncReadRequest& request);
    // The next completed request. A short read is S_OK at the true end of
    // the data and E_FAIL elsewhere; a flushed request keeps VFW_E_TIMEOUT.
    HRESULT WaitForNext(std::uint32_t milliseconds, IMediaSample** context, std::uint64_t* user, std::uint32_t* bytes);
    HRESULT BeginFlush();
    HRESULT EndFlush();
    // Aligned read on the caller's thread, as the worker would make it.
    HRESULT SyncReadAligned(std::int64_t position, std::uint32_t length, std::uint8_t* buffer, std::uint32_t* bytes,
                            IMediaSample* context);
    // Any position and length; S_FALSE after a short read.
    HRESULT SyncRead(std::int64_t position, std::uint32_t length, std::uint8_t* buffer);

    // Flushes and ends the worker; the queue stays flushing, so it refuses
    // requests until EndFlush. The owner calls it before the stream goes.
    void StopWorker();

    IAsyncByteStream* Stream() const { return m_stream; }
    std::uint32_t Alignment() const;
    bool IsAligned(std::int64_t value) const;
    bool IsAlignedAddress(const void* address) const;
    bool IsFlushing();

private:
    static void WorkerEntry(void* self);
    void WorkerLoop();
    // One request from the work queue; false when there was none.
    bool ProcessOne();

    platform::media::CCritSec m_lock;
    CEvent m_stopEvent{true};
    CEvent m_workEvent{true};
    CEvent m_doneEvent{true};
    CEvent m_allDoneEvent{true};
    IAsyncByteStream* m_stream;
    std::deque<AsyncReadRequest> m_work;
    std::deque<AsyncReadRequest> m_done;
    std::uint32_t m_flushing = 0;
    std::uint32_t m_waiting = 0;
    std::uint32_t m_outstanding = 0;
    std::unique_ptr<platform::os::Thread> m_worker;
};
