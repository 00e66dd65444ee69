// CGraphWork and the thread its calls run on.
#include "movie/player/graph_work.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/os/native_thread.h"

// The shared thread: started by the first post and left to the end of the
// process, so a player that goes during the process's own teardown still
// finds it.
class CGraphWorker {
public:
    static CGraphWorker& Get() {
        static CGraphWorker* worker = new CGraphWorker;
        return *worker;
    }

    void Post(CGraphWork* queue, std::function<void()> call) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++queue->m_outstanding;
            m_calls.emplace_back(queue, std::move(call));
            if (!m_thread.joinable())
                m_thread = std::thread([this] { Loop(); });
        }
        m_wake.notify_one();
    }

    void Wait(const CGraphWork* queue) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_done.wait(guard, [queue] { return queue->m_outstanding == 0; });
    }

    bool Busy(const CGraphWork* queue) {
        std::lock_guard<std::mutex> guard(m_lock);
        return queue->m_outstanding != 0;
    }

private:
    CGraphWorker() = default;

    void Loop() {
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            if (m_calls.empty()) {
                // Woken at once, this thread would take the core from the
                // game thread that posted, which on two cores then waited
                // 3-5 ms behind the graph's threads. Its calls run as an
                // ordinary thread, so the graph threads they start are too.
                platform::os::Thread::SetDeferredWakeup(true);
                m_wake.wait(guard, [this] { return !m_calls.empty(); });
                platform::os::Thread::SetDeferredWakeup(false);
            }
            auto [queue, call] = std::move(m_calls.front());
            m_calls.pop_front();
            guard.unlock();
            call();
            call = nullptr;
            guard.lock();
            --queue->m_outstanding;
            m_done.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::pair<CGraphWork*, std::function<void()>>> m_calls;
    std::thread m_thread;
};

CGraphWork::~CGraphWork() {
    Wait();
}

void CGraphWork::Post(std::function<void()> call) {
    CGraphWorker::Get().Post(this, std::move(call));
}

void CGraphWork::Wait() {
    CGraphWorker::Get().Wait(this);
}

bool CGraphWork::Busy() const {
    return CGraphWorker::Get().Busy(this);
}
