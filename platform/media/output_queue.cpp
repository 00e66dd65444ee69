// The output queue and its delivery thread.

#include "platform/media/output_queue.h"

namespace platform::media {

// Passes samples, end of stream and segment changes to a downstream pin, either straight from the
// calling thread or through a deque that one worker thread empties in order. Receive and Push add
// items under m_lock and signal m_work; ThreadLoop takes one item at a time and delivers it with
// the lock released. A flush runs as BeginFlush, which refuses and drops items, then EndFlush,
// which waits on m_idle before accepting them again. If the pin gives no IMemInputPin, both
// pointers stay null and the other methods turn into guarded no-ops or errors.
COutputQueue::COutputQueue(IPin* inputPin, HRESULT* result, BOOL autoMode, BOOL queue, std::int32_t, BOOL, std::int32_t,
                           std::uint32_t, bool) {
    HRESULT hr = inputPin != nullptr ? S_OK : E_POINTER;
    if (SUCCEEDED(hr))
        hr = inputPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_input));
    if (FAILED(hr)) {
        m_input = nullptr;
        if (result != nullptr)
            *result = hr;
        return;
    }
    m_pin = inputPin;
    m_pin->AddRef();
    // autoMode overrides the queue argument: S_OK from ReceiveCanBlock selects the thread, any
    // other answer selects direct calls.
    m_queued = autoMode ? m_input->ReceiveCanBlock() == S_OK : queue != 0;
    if (m_queued)
        m_thread = std::thread([this] { ThreadLoop(); });
}

COutputQueue::~COutputQueue() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set under the lock so the worker cannot miss it between testing its wait condition and
        // going to sleep.
        m_terminate = true;
        DropQueuedLocked();
    }
    m_work.notify_all();
    // The join comes before the releases below because the worker may still be inside a call on
    // either pointer.
    if (m_thread.joinable())
        m_thread.join();
    if (m_input != nullptr)
        m_input->Release();
    if (m_pin != nullptr)
        m_pin->Release();
}

void COutputQueue::DropQueuedLocked() {
    for (Item& item : m_items) {
        if (item.sample != nullptr)
            item.sample->Release();
    }
    m_items.clear();
    // Wakes EndFlush, whose condition still holds it back while an item is being delivered.
    m_idle.notify_all();
}

HRESULT COutputQueue::Receive(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    if (m_input == nullptr) {
        sample->Release();
        return VFW_E_NOT_CONNECTED;
    }
    if (!m_queued) {
        const HRESULT hr = m_input->Receive(sample);
        sample->Release();
        return hr;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_flushing) {
            sample->Release();
            return S_FALSE;
        }
        // A stored failure sticks: each later sample is released and gets the same answer until
        // EndFlush resets m_hr.
        if (FAILED(m_hr)) {
            sample->Release();
            return m_hr;
        }
        m_items.push_back({Kind::Sample, sample, 0, 0, 0.0});
    }
    m_work.notify_one();
    return S_OK;
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** samples, std::int32_t count, std::int32_t* processed) {
    if (samples == nullptr || processed == nullptr)
        return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    for (std::int32_t i = 0; i < count; ++i) {
        // Anything but S_OK ends delivery, S_FALSE included. With three samples and S_FALSE for
        // the second, processed is 1, the third is only released and S_FALSE is returned.
        if (hr == S_OK) {
            hr = Receive(samples[i]);
            if (hr == S_OK)
                ++*processed;
        } else if (samples[i] != nullptr) {
            // The rest are ours too: released, not delivered.
            samples[i]->Release();
        }
    }
    return hr;
}

void COutputQueue::Push(const Item& item) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // End of stream and segments arriving during a flush are discarded; they hold no reference
        // to release.
        if (m_flushing)
            return;
        m_items.push_back(item);
    }
    m_work.notify_one();
}

void COutputQueue::EOS() {
    if (m_pin == nullptr)
        return;
    if (!m_queued) {
        m_pin->EndOfStream();
        return;
    }
    Push({Kind::EndOfStream, nullptr, 0, 0, 0.0});
}

void COutputQueue::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (m_pin == nullptr)
        return;
    if (!m_queued) {
        m_pin->NewSegment(start, stop, rate);
        return;
    }
    Push({Kind::Segment, nullptr, start, stop, rate});
}

void COutputQueue::BeginFlush() {
    if (m_pin == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flushing = true;
        DropQueuedLocked();
    }
    // Downstream first lets a Receive blocked there return.
    m_pin->BeginFlush();
}

void COutputQueue::EndFlush() {
    if (m_pin == nullptr)
        return;
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // In direct mode nothing is ever queued or busy, so this passes at once.
        m_idle.wait(guard, [this] { return !m_busy && m_items.empty(); });
    }
    m_pin->EndFlush();
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared only after the pin has left its flush, so no new item can reach it earlier. The wait
    // above also means a failure from the interrupted delivery is already stored and gets wiped
    // here.
    m_flushing = false;
    m_hr = S_OK;
}

bool COutputQueue::IsIdle() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_busy && m_items.empty();
}

void COutputQueue::ThreadLoop() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_work.wait(guard, [this] { return m_terminate || !m_items.empty(); });
        if (m_terminate)
            return;
        Item item = m_items.front();
        m_items.pop_front();
        // Set before unlocking; otherwise an empty deque would look idle while its last item is
        // still on its way downstream.
        m_busy = true;
        guard.unlock();

        HRESULT hr = S_OK;
        switch (item.kind) {
        case Kind::Sample:
            hr = m_input->Receive(item.sample);
            item.sample->Release();
            break;
        case Kind::EndOfStream:
            m_pin->EndOfStream();
            break;
        case Kind::Segment:
            m_pin->NewSegment(item.start, item.stop, item.rate);
            break;
        }

        guard.lock();
        m_busy = false;
        // Downstream refused: later samples are dropped until a flush.
        if (item.kind == Kind::Sample && FAILED(hr) && SUCCEEDED(m_hr)) {
            m_hr = hr;
            DropQueuedLocked();
        }
        if (m_items.empty())
            m_idle.notify_all();
    }
}

} // namespace platform::media
