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
    CScopedLock guard(taskLock_);
    if (!CThreadPool::Start())
        return false;
    if (!queue_.empty())
        ReleaseWorkers(queue_.size());
    return true;
}

int CTaskThreadPool::PostTask(ITask* task) {
    CScopedLock guard(taskLock_);
    ++pending_;
    queue_.push_back(task);
    WakeOneWorker();
    return 1;
}

std::int32_t CTaskThreadPool::RunNextTask() {
    ITask* task = nullptr;
    {
        CScopedLock guard(taskLock_);
        if (queue_.empty())
            return 1;
        task = queue_.front();
        queue_.pop_front();
    }
    if (task != nullptr) {
        task->Run();
        delete task;
    }
    --pending_;
    done_.Set();
    return 0;
}

bool CTaskThreadPool::WaitAll(std::uint32_t milliseconds) {
    if (milliseconds == INFINITE) {
        for (;;) {
            if (pending_ == 0)
                return true;
            if (!done_.Wait(INFINITE))
                return false;
        }
    }
    const std::uint64_t start = platform::time::GetTickCount64();
    for (;;) {
        if (pending_ == 0)
            return true;
        const std::uint64_t elapsed = platform::time::GetTickCount64() - start;
        if (elapsed >= milliseconds)
            return false;
        if (!done_.Wait(static_cast<std::uint32_t>(milliseconds - elapsed)))
            return false;
    }
}

void CTaskThreadPool::LockTasks() {
    taskLock_.Lock();
}

void CTaskThreadPool::UnlockTasks() {
    taskLock_.Unlock();
}

void CTaskThreadPool::ClearTasks() {
    CScopedLock guard(taskLock_);
    for (ITask* task : queue_)
        delete task;
    queue_.clear();
    pending_ = 0;
}

CWorkerPool::CWorkerPool() = default;

CWorkerPool::~CWorkerPool() {
    current_.Release();
    secondary_.Release();
    primary_.Release();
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
        primary_ = StartPool(n);
    if (n / 2 > 1)
        secondary_ = StartPool(n / 2);
    current_ = primary_;
    return 1;
}

int CWorkerPool::Dispatch(ITask* task) {
    // The enabled flag is shared by every level of a nested fan-out, so a
    // sibling may have set it again: a worker of the current pool still runs
    // its sub-tasks inline, as it could not wait for them without waiting for
    // itself.
    CTaskThreadPool* pool = current_.GetPointer();
    if (pool != nullptr && enabled_ != 0 && !pool->IsWorkerThread())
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
    CTaskThreadPool* pool = current_.GetPointer();
    if (pool != nullptr && !pool->IsWorkerThread())
        return pool->WaitAll(INFINITE);
    return true;
}

bool CWorkerPool::UsePrimary() {
    if (current_.GetPointer() == primary_.GetPointer())
        return false;
    current_ = primary_;
    return true;
}

bool CWorkerPool::UseSecondary() {
    if (current_.GetPointer() == secondary_.GetPointer())
        return false;
    current_ = secondary_;
    return true;
}

std::uint32_t CWorkerPool::IsEnabled() {
    return enabled_;
}

void CWorkerPool::SetEnabled(std::uint32_t enabled) {
    enabled_ = enabled;
}

ILockable* CWorkerPool::GetLock() {
    return &lock_;
}

std::uintptr_t CWorkerPool::GetContext() {
    return context_;
}

void CWorkerPool::SetContext(std::uintptr_t context) {
    context_ = context;
}
