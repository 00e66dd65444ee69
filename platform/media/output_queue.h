#pragma once
// COutputQueue: hands samples, end of stream and segments to a downstream
// input pin in order. In auto mode it asks the pin whether Receive can
// block and only then delivers from a thread of its own; otherwise it calls
// the pin directly. Samples passed in are the queue's: it releases them
// once delivered or dropped. Batches are always of one sample.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/media/media_interfaces.h"

namespace platform::media {

class COutputQueue {
public:
    // `result` gets a failure when the pin serves no IMemInputPin. The batch,
    // list size, priority and flushing arguments are taken as given and do
    // not change delivery.
    COutputQueue(IPin* inputPin, HRESULT* result, BOOL autoMode = 1, BOOL queue = 1, std::int32_t batchSize = 1,
                 BOOL batchExact = 0, std::int32_t listSize = 10, std::uint32_t priority = 0, bool flushingOpt = false);
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;
    // Delivers nothing more: what is still queued is released.
    ~COutputQueue();

    // Takes over the caller's reference. Direct mode answers the pin's
    // result; queued mode answers S_OK, or the first failure downstream
    // until the next flush; while flushing the sample is dropped (S_FALSE).
    HRESULT Receive(IMediaSample* sample);
    HRESULT ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed);
    // After everything queued before it.
    void EOS();
    void NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    // Passed downstream at once; what is queued is dropped.
    void BeginFlush();
    // Waits until the thread delivers nothing, then passes EndFlush down.
    void EndFlush();

    bool IsQueued() const { return m_queued; }
    // Nothing queued and nothing being delivered.
    bool IsIdle() const;

private:
    enum class Kind { Sample, EndOfStream, Segment };
    struct Item {
        Kind kind;
        IMediaSample* sample;
        REFERENCE_TIME start;
        REFERENCE_TIME stop;
        double rate;
    };

    void Push(const Item& item);
    void ThreadLoop();
    void DropQueuedLocked();

    IPin* m_pin = nullptr;
    IMemInputPin* m_input = nullptr;
    bool m_queued = false;

    mutable std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Item> m_items;
    bool m_busy = false;
    bool m_flushing = false;
    bool m_terminate = false;
    HRESULT m_hr = S_OK;
    std::thread m_thread;
};

} // namespace platform::media
