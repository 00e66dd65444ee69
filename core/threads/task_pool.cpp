#include "core/threads/task_pool.h"

#include "platform/os/native_thread.h"
#include "platform/time/time.h"

CTaskThreadPool::CTaskThreadPool(std::uint64_t workerCount) : CThreadPool(workerCount) {}

CTaskThreadPool::~CTaskThreadPool() {
    // Join before this part is gone: the workers run RunNextTask.
    CThreadPool::Stop();
    ClearTasks();
}

bool CTaskThreadPool::Start() {
    CScopedLock guard(m_taskLock);
    if (!CThreadPool::Start())
        return false;
    if (!m_queue.empty())
        ReleaseWorkers(m_queue.size());
    return true;
}

int CTaskThreadPool::PostTask(ITask* task) {
    CScopedLock guard(m_taskLock);
    ++m_pending;
    m_queue.push_back(task);
    WakeOneWorker();
    return 1;
}

std::int32_t CTaskThreadPool::RunNextTask() {
    ITask* task = nullptr;
    {
        CScopedLock guard(m_taskLock);
        if (m_queue.empty())
            return 1;
        task = m_queue.front();
        m_queue.pop_front();
    }
    if (task != nullptr) {
        task->Run();
        delete task;
    }
    --m_pending;
    m_done.Set();
    return 0;
}

// The done event lets one waiter go per set: a waiter that took the last
// task's signal sets it again for any other thread waiting beside it.
bool CTaskThreadPool::WaitAll(std::uint32_t milliseconds) {
    bool took = false;
    const auto done = [&] {
        if (m_pending != 0)
            return false;
        if (took)
            m_done.Set();
        return true;
    };
    if (milliseconds == INFINITE) {
        for (;;) {
            if (done())
                return true;
            if (!m_done.Wait(INFINITE))
                return false;
            took = true;
        }
    }
    const std::uint64_t start = platform::time::GetTickCount64();
    for (;;) {
        if (done())
            return true;
        const std::uint64_t elapsed = platform::time::GetTickCount64() - start;
        if (elapsed >= milliseconds)
            return false;
        if (!m_done.Wait(static_cast<std::uint32_t>(milliseconds - elapsed)))
            return false;
        took = true;
    }
}

void CTaskThreadPool::LockTasks() {
    m_taskLock.Lock();
}

void CTaskThreadPool::UnlockTasks() {
    m_taskLock.Unlock();
}

void CTaskThreadPool::ClearTasks() {
    CScopedLock guard(m_taskLock);
    for (ITask* task : m_queue)
        delete task;
    m_queue.clear();
    m_pending = 0;
}

CWorkerPool::CWorkerPool() = default;

CWorkerPool::~CWorkerPool() {
    m_current.Release();
    m_secondary.Release();
    m_primary.Release();
}

smart_ptr<CTaskThreadPool> CWorkerPool::StartPool(std::uint64_t workers) {
    smart_ptr<CTaskThreadPool> pool(new CTaskThreadPool(workers));
    if (!pool->Start())
        pool.Release();
    return pool;
}

int CWorkerPool::Initialize(IIntegerSettingReader* settings) {
    std::int32_t configured = 0;
    if (settings == nullptr || !settings->GetIntegerItem(kInitSettingRenderThreadCount, configured))
        configured = 0;
    std::uint64_t n = configured <= 0 ? platform::os::ProcessorCount() : static_cast<std::uint64_t>(configured);
    if (n > 8)
        n = 8;
    if (n > 1)
        m_primary = StartPool(n);
    if (n / 2 > 1)
        m_secondary = StartPool(n / 2);
    m_current = m_primary;
    return 1;
}

int CWorkerPool::Dispatch(ITask* task) {
    // The enabled flag is shared by every level of a nested fan-out, so a
    // sibling may have set it again: a worker of the current pool still runs
    // its sub-tasks inline, as it could not wait for them without waiting for
    // itself.
    CTaskThreadPool* pool = m_current.GetPointer();
    if (pool != nullptr && m_enabled != 0 && !pool->IsWorkerThread())
        return pool->PostTask(task);
    if (task != nullptr) {
        task->Run();
        delete task;
    }
    return 1;
}

bool CWorkerPool::WaitAll() {
    // A task that cleared the shared enabled flag must not make an outer
    // caller skip its wait; a worker of the current pool has nothing there.
    CTaskThreadPool* pool = m_current.GetPointer();
    if (pool != nullptr && !pool->IsWorkerThread())
        return pool->WaitAll(INFINITE);
    return true;
}

bool CWorkerPool::UsePrimary() {
    if (m_current.GetPointer() == m_primary.GetPointer())
        return false;
    m_current = m_primary;
    return true;
}

bool CWorkerPool::UseSecondary() {
    if (m_current.GetPointer() == m_secondary.GetPointer())
        return false;
    m_current = m_secondary;
    return true;
}

std::uint32_t CWorkerPool::IsEnabled() {
    return m_enabled;
}

void CWorkerPool::SetEnabled(std::uint32_t enabled) {
    m_enabled = enabled;
}

ILockable* CWorkerPool::GetLock() {
    return &m_lock;
}

std::uintptr_t CWorkerPool::GetContext() {
    return m_context;
}

void CWorkerPool::SetContext(std::uintptr_t context) {
    m_context = context;
}
