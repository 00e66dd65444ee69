#include "core/threads/thread.h"

#include <algorithm>
#include <limits>

using platform::os::CurrentThreadId;
using platform::os::WaitForEither;

namespace {

std::int32_t ClampPriority(std::int32_t p) {
    return std::clamp<std::int32_t>(p, -15, 15);
}

// Waits on the wake and stop events as an idle safe point; true on time-out.
bool SleepOn(CEvent& wake, CEvent& stop, std::uint32_t milliseconds) {
    platform::os::Thread::IdleScope idle;
    return WaitForEither(*wake.GetHandle(), *stop.GetHandle(), milliseconds) < 0;
}

} // namespace

CThread::CThread() = default;

// A thread that ends itself cannot join itself: it is left detached.
CThread::~CThread() {
    CThread::Stop();
}

void CThread::Entry(void* self) {
    static_cast<CThread*>(self)->ThreadMain();
}

bool CThread::OnOwnThread() const {
    return m_threadId != 0 && m_threadId == CurrentThreadId();
}

bool CThread::Start() {
    Stop();
    m_suspended = 0;
    m_startup.Reset();
    m_wake.Reset();
    m_stop.Reset();
    CScopedLock guard(m_lock);
    std::unique_ptr<platform::os::Thread> t = platform::os::Thread::Create(&CThread::Entry, this);
    if (!t)
        return false;
    m_threadId = t->Id();
    t->SetPriority(m_priority); // a refused priority is not an error
    m_handle = std::move(t);
    m_handle->Go();
    return m_startup.Wait(INFINITE);
}

std::int32_t CThread::ThreadMain() {
    m_startup.Set();
    return RunBody();
}

bool CThread::Stop() {
    // The id, not the handle: another thread's Stop may be clearing the
    // handle under the lock, and the id is read without it.
    if (m_threadId == 0)
        return true;
    RequestStop();
    if (OnOwnThread())
        return false;
    std::unique_ptr<platform::os::Thread> t;
    {
        CScopedLock guard(m_lock);
        // A Suspend from another thread may have come after the stop request;
        // nothing else would resume the thread for the join.
        Resume();
        t = std::move(m_handle);
        m_threadId = 0;
        if (t)
            t->Join();
    }
    t.reset();
    m_suspended = 0;
    return true;
}

bool CThread::IsRunning() {
    return m_stop.IsSet() == 0;
}

int CThread::RequestStop() {
    m_stop.Set();
    if (m_suspended != 0)
        Resume();
    return 1;
}

int CThread::SetPriority(std::int32_t priority) {
    CScopedLock guard(m_lock);
    m_priority = ClampPriority(priority);
    if (m_handle)
        m_handle->SetPriority(m_priority);
    return 1;
}

bool CThread::Suspend() {
    CScopedLock guard(m_lock);
    // The thread cannot wait for itself to reach its gate.
    if (!m_handle || m_suspended != 0 || OnOwnThread())
        return false;
    m_handle->Pause();
    m_suspended = 1;
    return true;
}

bool CThread::Resume() {
    CScopedLock guard(m_lock);
    if (!m_handle || m_suspended == 0)
        return false;
    m_handle->Release();
    m_suspended = 0;
    return true;
}

bool CThread::Sleep(std::uint32_t milliseconds) {
    if (!OnOwnThread())
        return false;
    const bool timedOut = SleepOn(m_wake, m_stop, milliseconds);
    // A wake given after the time ran out is left for the next Sleep.
    if (!timedOut)
        TakeWake();
    return timedOut;
}

void CThread::Wake() {
    m_wake.Set();
}

bool CThread::TakeWake() {
    const bool wasSet = m_wake.IsSet() != 0;
    m_wake.Reset();
    return wasSet;
}

platform::os::Thread* CThread::GetHandle() {
    return m_handle.get();
}

std::uint32_t CThread::GetThreadId() {
    return m_threadId;
}

CThreadPool::CThreadPool(std::uint64_t workerCount) : m_workerCount(workerCount == 0 ? 1 : workerCount) {}

CThreadPool::~CThreadPool() {
    CScopedLock guard(m_poolLock);
    if (!m_workers)
        return;
    RequestStop();
    if (IsWorkerThread()) {
        // A worker cannot join itself: leave every worker detached.
        return;
    }
    JoinWorkersLocked();
}

void CThreadPool::Entry(void* self) {
    static_cast<CThreadPool*>(self)->ThreadMain();
}

bool CThreadPool::IsWorkerThread() {
    if (!m_workers)
        return false;
    const std::uint32_t self = CurrentThreadId();
    for (std::uint64_t i = 0; i < m_workerCount; ++i)
        if (m_workers[i].threadId != 0 && m_workers[i].threadId == self)
            return true;
    return false;
}

void CThreadPool::JoinWorkersLocked() {
    for (std::uint64_t i = 0; i < m_workerCount; ++i) {
        if (m_workers[i].handle) {
            m_workers[i].handle->Join();
            m_workers[i].handle.reset();
        }
    }
    m_workers.reset();
    m_semaphore.reset();
    m_startedCount = 0;
}

bool CThreadPool::Start() {
    Stop();
    CScopedLock guard(m_poolLock);
    m_workers = std::make_unique<WorkerSlot[]>(m_workerCount);
    m_semaphore = std::make_unique<CSemaphore>(0x7FFFFFFF, 0);
    m_startup.Reset();
    m_wake.Reset();
    // A restarted pool forgets the stop request of its earlier run.
    m_stop.Reset();
    m_startedCount = 0;
    for (std::uint64_t i = 0; i < m_workerCount; ++i) {
        std::unique_ptr<platform::os::Thread> t = platform::os::Thread::Create(&CThreadPool::Entry, this);
        if (!t) {
            RequestStop();
            JoinWorkersLocked();
            return false;
        }
        m_workers[i].threadId = t->Id();
        t->SetPriority(m_priority);
        m_workers[i].handle = std::move(t);
        m_workers[i].handle->Go();
    }
    while (m_startedCount != m_workerCount)
        m_startup.Wait(INFINITE);
    return true;
}

void CThreadPool::WaitForWork() {
    platform::os::Thread::IdleScope idle;
    m_semaphore->Wait(INFINITE);
}

std::int32_t CThreadPool::ThreadMain() {
    ++m_startedCount;
    m_startup.Set();
    WaitForWork();
    if (!IsRunning())
        return -1;
    std::int32_t result = 0;
    do {
        result = RunBody();
        WaitForWork();
    } while (IsRunning());
    return result;
}

bool CThreadPool::Stop() {
    CScopedLock guard(m_poolLock);
    if (!m_workers || !m_workers[0].handle)
        return true;
    RequestStop();
    if (IsWorkerThread())
        return false;
    RequestStop();
    JoinWorkersLocked();
    return true;
}

bool CThreadPool::IsRunning() {
    return m_stop.IsSet() == 0;
}

int CThreadPool::RequestStop() {
    m_stop.Set();
    // Without the pool lock: a worker may ask while Stop holds it and joins.
    if (m_workers) {
        bool anySuspended = false;
        for (std::uint64_t i = 0; i < m_workerCount; ++i)
            anySuspended = anySuspended || m_workers[i].suspended != 0;
        if (anySuspended)
            Resume();
    }
    ReleaseWorkers(m_workerCount);
    return 1;
}

int CThreadPool::SetPriority(std::int32_t priority) {
    CScopedLock guard(m_poolLock);
    m_priority = ClampPriority(priority);
    if (m_workers)
        for (std::uint64_t i = 0; i < m_workerCount; ++i)
            if (m_workers[i].handle)
                m_workers[i].handle->SetPriority(m_priority);
    return 1;
}

bool CThreadPool::Suspend() {
    CScopedLock guard(m_poolLock);
    if (!m_workers)
        return false;
    const std::uint32_t self = CurrentThreadId();
    for (std::uint64_t i = 0; i < m_workerCount; ++i) {
        WorkerSlot& w = m_workers[i];
        // A worker cannot wait for itself to reach its gate.
        if (w.handle && w.suspended == 0 && w.threadId != self) {
            w.handle->Pause();
            w.suspended = 1;
        }
    }
    return true;
}

bool CThreadPool::Resume() {
    CScopedLock guard(m_poolLock);
    if (!m_workers)
        return false;
    for (std::uint64_t i = 0; i < m_workerCount; ++i) {
        WorkerSlot& w = m_workers[i];
        if (w.handle && w.suspended != 0) {
            w.handle->Release();
            w.suspended = 0;
        }
    }
    return true;
}

bool CThreadPool::Sleep(std::uint32_t milliseconds) {
    // The slots only change while no worker runs.
    if (!IsWorkerThread())
        return false;
    const bool timedOut = SleepOn(m_wake, m_stop, milliseconds);
    // A wake given after the time ran out is left for the next Sleep.
    if (!timedOut)
        TakeWake();
    return timedOut;
}

void CThreadPool::Wake() {
    m_wake.Set();
}

bool CThreadPool::TakeWake() {
    const bool wasSet = m_wake.IsSet() != 0;
    m_wake.Reset();
    return wasSet;
}

bool CThreadPool::SetWorkerCount(std::uint64_t count) {
    CScopedLock guard(m_poolLock);
    if (m_workers)
        return false;
    m_workerCount = count == 0 ? 1 : count;
    return true;
}

void CThreadPool::ReleaseWorkers(std::uint64_t count) {
    CSemaphore* s = m_semaphore.get();
    if (s == nullptr)
        return;
    while (count > 0) {
        const std::uint64_t n = std::min<std::uint64_t>(count, 0x7FFFFFFF);
        if (!s->Release(static_cast<std::int32_t>(n)))
            return; // at the maximum: every worker is released anyway
        count -= n;
    }
}

void CThreadPool::WakeOneWorker() {
    ReleaseWorkers(1);
}
