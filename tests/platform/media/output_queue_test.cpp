// The output queue: direct and threaded delivery, order, flush and errors.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/media_sample.h"
#include "platform/media/output_queue.h"

using namespace platform::media;

namespace {

// A downstream input pin that logs what reaches it. Receive can be held
// at a gate that a flush opens.
class LoggingPin final : public IPin, public IMemInputPin {
public:
    // Both bases carry an IUnknown of their own, so each answer needs the pointer cast to the
    // right one. A query for IUnknown gets the IPin side, so that one object has one identity.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IMemInputPin)
            return platform::com::AnswerInterface<IMemInputPin>(object, true, this);
        return platform::com::AnswerInterface<IPin>(object, iid == IID_IUnknown || iid == IID_IPin, this);
    }
    // The pin lives on a test's stack, so Release only counts and deletes nothing. The count
    // starts at 1, and a test that finds 1 again knows the queue gave back what it took.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }

    HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Disconnect() override { return E_NOTIMPL; }
    HRESULT ConnectedTo(IPin**) override { return E_NOTIMPL; }
    HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
    HRESULT QueryDirection(PIN_DIRECTION* d) override {
        *d = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT QueryId(char16_t**) override { return E_NOTIMPL; }
    HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    HRESULT EndOfStream() override {
        Log("EOS");
        return S_OK;
    }
    // Raising the flag under the lock and waking the gate lets a held Receive leave with S_FALSE,
    // even while the gate is closed.
    HRESULT BeginFlush() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back("BF");
        m_flushing = true;
        m_gate.notify_all();
        return S_OK;
    }
    // The gate itself is left as it was: if a test closed it, it has to open it again before the
    // next sample can pass.
    HRESULT EndFlush() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back("EF");
        m_flushing = false;
        return S_OK;
    }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME, double) override {
        Log("SEG" + std::to_string(start));
        return S_OK;
    }

    HRESULT GetAllocator(IMemAllocator**) override { return E_NOTIMPL; }
    HRESULT NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // The sample is logged and counted before the wait, so one held at the gate already shows in
    // the log and WaitEntered can see it. While it waits the lock is free, which lets BeginFlush,
    // SetOpen and TakeLog in.
    HRESULT Receive(IMediaSample* sample) override {
        REFERENCE_TIME start = 0, end = 0;
        sample->GetTime(&start, &end);
        std::unique_lock<std::mutex> guard(m_lock);
        m_log.push_back("S" + std::to_string(start));
        m_threads.push_back(std::this_thread::get_id());
        ++m_entered;
        // WaitEntered and the gate share one condition variable, so everyone is woken and each
        // checks its own condition.
        m_gate.notify_all();
        m_gate.wait(guard, [this] { return m_open || m_flushing; });
        // The flush is tested first: a sample let go by a flush answers S_FALSE even if its time
        // is the failing one.
        if (m_flushing)
            return S_FALSE;
        return start == m_failAt ? E_FAIL : S_OK;
    }
    HRESULT ReceiveMultiple(IMediaSample**, std::int32_t, std::int32_t*) override { return E_NOTIMPL; }
    // The queue's automatic mode turns on this answer: S_FALSE gives direct delivery, S_OK a
    // thread.
    HRESULT ReceiveCanBlock() override { return m_canBlock ? S_OK : S_FALSE; }

    void Log(const std::string& entry) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back(entry);
    }
    // The log is moved out and starts empty again, so each check sees only what came since the one
    // before.
    std::vector<std::string> TakeLog() {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_log);
    }
    void SetOpen(bool open) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = open;
        m_gate.notify_all();
    }
    // The count covers the pin's whole life and is not reset by TakeLog or by a flush.
    void WaitEntered(int count) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_gate.wait(guard, [&] { return m_entered >= count; });
    }

    bool m_canBlock = true;
    // Tests stamp their samples from 1 up, so -1 matches none of them and the pin fails nothing by
    // default.
    REFERENCE_TIME m_failAt = -1;
    ULONG m_refs = 1;
    std::vector<std::thread::id> m_threads;

private:
    std::mutex m_lock;
    std::condition_variable m_gate;
    std::vector<std::string> m_log;
    bool m_open = true;
    bool m_flushing = false;
    int m_entered = 0;
};

// A pool of eight 16-byte buffers. Tests declare it before the queue, so the queue ends first and
// can hand its samples back before the pool is decommitted.
struct Samples {
    CBaseAllocator* allocator = static_cast<CBaseAllocator*>(CMemAllocator::Create());
    Samples() {
        ALLOCATOR_PROPERTIES want{8, 16, 1, 0}, got{};
        allocator->SetProperties(&want, &got);
        allocator->Commit();
    }
    ~Samples() {
        allocator->Decommit();
        allocator->Release();
    }
    // Returns a sample with one reference, which the tests pass on to the queue with Receive and
    // do not release themselves. At most eight can be out at once, since the call does not wait
    // for a free one.
    IMediaSample* At(REFERENCE_TIME t) {
        IMediaSample* s = nullptr;
        allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT);
        const REFERENCE_TIME end = t + 1;
        s->SetTime(&t, &end);
        return s;
    }
};

// Spins without a time limit, so the gate must be open, or the pin flushing, before this is
// called.
void WaitIdle(const COutputQueue& queue) {
    while (!queue.IsIdle())
        std::this_thread::yield();
}

using Log = std::vector<std::string>;

} // namespace

TEST(OutputQueue, AutoModeDeliversDirectlyWhenDownstreamNeverBlocks) {
    LoggingPin pin;
    pin.m_canBlock = false;
    pin.m_failAt = 2;
    Samples samples;
    HRESULT hr = S_OK;
    {
        COutputQueue queue(&pin, &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_FALSE(queue.IsQueued());
        EXPECT_EQ(queue.Receive(samples.At(1)), S_OK);
        EXPECT_EQ(queue.Receive(samples.At(2)), E_FAIL); // the pin's own answer
        // In direct mode the failure of sample 2 does not stop what follows: the segment and the
        // end of stream still reach the pin.
        queue.NewSegment(7, 8, 1.0);
        queue.EOS();
        EXPECT_EQ(pin.TakeLog(), (Log{"S1", "S2", "SEG7", "EOS"}));
        EXPECT_EQ(pin.m_threads[0], std::this_thread::get_id());
    }
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
    EXPECT_EQ(pin.m_refs, 1u);

    // Auto off and queueing on forces the thread.
    COutputQueue forced(&pin, &hr, 0, 1);
    // The pin still says that it cannot block, so the thread comes from the arguments alone.
    EXPECT_TRUE(forced.IsQueued());
}

TEST(OutputQueue, ThreadedDeliveryKeepsOrder) {
    LoggingPin pin;
    Samples samples;
    HRESULT hr = S_OK;
    COutputQueue queue(&pin, &hr);
    ASSERT_TRUE(queue.IsQueued());
    // Closed before anything is sent, so the worker stops at sample 1 and the rest has to pile up
    // behind it.
    pin.SetOpen(false);
    queue.NewSegment(0, 100, 1.0);
    for (REFERENCE_TIME t = 1; t <= 4; ++t)
        EXPECT_EQ(queue.Receive(samples.At(t)), S_OK); // answered while downstream is held
    queue.EOS();
    // Makes sure that a delivery really was held before the gate opens.
    pin.WaitEntered(1);
    pin.SetOpen(true);
    WaitIdle(queue);
    EXPECT_EQ(pin.TakeLog(), (Log{"SEG0", "S1", "S2", "S3", "S4", "EOS"}));
    EXPECT_NE(pin.m_threads[0], std::this_thread::get_id());
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
}

TEST(OutputQueue, FlushDropsQueuedSamplesAndReleasesABlockedOne) {
    LoggingPin pin;
    Samples samples;
    HRESULT hr = S_OK;
    COutputQueue queue(&pin, &hr);
    pin.SetOpen(false);
    queue.Receive(samples.At(1));
    pin.WaitEntered(1); // sample 1 is held downstream
    queue.Receive(samples.At(2));
    queue.Receive(samples.At(3));
    queue.EOS();
    // One sample is held by the pin and two wait in the queue; the end of stream holds no buffer.
    EXPECT_EQ(samples.allocator->Outstanding(), 3);

    // The queue passes the flush on to the pin, and that frees sample 1 from the closed gate.
    queue.BeginFlush();
    EXPECT_EQ(queue.Receive(samples.At(9)), S_FALSE); // dropped while flushing
    queue.EndFlush();
    // Samples 1, 2, 3 and 9 are all back by now. The log shows that 2, 3 and the queued end of
    // stream did not get through.
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
    EXPECT_EQ(pin.TakeLog(), (Log{"S1", "BF", "EF"}));

    pin.SetOpen(true);
    EXPECT_EQ(queue.Receive(samples.At(4)), S_OK);
    WaitIdle(queue);
    EXPECT_EQ(pin.TakeLog(), (Log{"S4"}));
}

TEST(OutputQueue, DownstreamFailureStopsDeliveryUntilFlush) {
    LoggingPin pin;
    pin.m_failAt = 1;
    Samples samples;
    HRESULT hr = S_OK;
    COutputQueue queue(&pin, &hr);
    queue.Receive(samples.At(1));
    // The failure is only known once the worker has delivered sample 1; without this wait, sample
    // 2 could still be accepted.
    WaitIdle(queue);
    // The pin's error now comes back from Receive, and sample 2 is released without reaching the
    // pin.
    EXPECT_EQ(queue.Receive(samples.At(2)), E_FAIL);
    queue.BeginFlush();
    queue.EndFlush();
    EXPECT_EQ(queue.Receive(samples.At(3)), S_OK);
    WaitIdle(queue);
    EXPECT_EQ(pin.TakeLog(), (Log{"S1", "BF", "EF", "S3"}));
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
}

TEST(OutputQueue, EndingWithQueuedSamplesReleasesThem) {
    LoggingPin pin;
    Samples samples;
    HRESULT hr = S_OK;
    {
        COutputQueue queue(&pin, &hr);
        pin.SetOpen(false);
        queue.Receive(samples.At(1));
        pin.WaitEntered(1);
        queue.Receive(samples.At(2));
        // The held delivery must end before the queue can: a flush downstream
        // is how a pin stops it.
        pin.BeginFlush();
    }
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
    EXPECT_EQ(pin.m_refs, 1u);

    // No pin: refused, and samples given are still released.
    HRESULT bad = S_OK;
    COutputQueue none(nullptr, &bad);
    EXPECT_EQ(bad, E_POINTER);
    // Refused, yet the queue still takes over the reference, so the pool gets its buffer back.
    EXPECT_EQ(none.Receive(samples.At(5)), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(samples.allocator->Outstanding(), 0);
}
