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

CThread::~CThread() {
    if (!handle_)
        return;
    RequestStop();
    if (OnOwnThread())
        return; // cannot join itself: the thread is left detached
    std::unique_ptr<platform::os::Thread> t;
    {
        CScopedLock guard(lock_);
        t = std::move(handle_);
        threadId_ = 0;
        if (t)
            t->Join();
    }
}

void CThread::Entry(void* self) {
    static_cast<CThread*>(self)->ThreadMain();
}

bool CThread::OnOwnThread() const {
    return threadId_ != 0 && threadId_ == CurrentThreadId();
}

bool CThread::Start() {
    Stop();
    suspended_ = 0;
    startup_.Reset();
    wake_.Reset();
    stop_.Reset();
    CScopedLock guard(lock_);
    std::unique_ptr<platform::os::Thread> t = platform::os::Thread::Create(&CThread::Entry, this);
    if (!t)
        return false;
    threadId_ = t->Id();
    t->SetPriority(priority_); // a refused priority is not an error
    handle_ = std::move(t);
    handle_->Go();
    return startup_.Wait(INFINITE);
}

std::int32_t CThread::ThreadMain() {
    startup_.Set();
    return RunBody();
}

bool CThread::Stop() {
    if (!handle_)
        return true;
    RequestStop();
    if (OnOwnThread())
        return false;
    std::unique_ptr<platform::os::Thread> t;
    {
        CScopedLock guard(lock_);
        t = std::move(handle_);
        threadId_ = 0;
        if (t)
            t->Join();
    }
    t.reset();
    suspended_ = 0;
    return true;
}

bool CThread::IsRunning() {
    return stop_.IsSet() == 0;
}

int CThread::RequestStop() {
    stop_.Set();
    if (suspended_ != 0)
        Resume();
    return 1;
}

int CThread::SetPriority(std::int32_t priority) {
    CScopedLock guard(lock_);
    priority_ = ClampPriority(priority);
    if (handle_)
        handle_->SetPriority(priority_);
    return 1;
}

bool CThread::Suspend() {
    CScopedLock guard(lock_);
    // The thread cannot wait for itself to reach its gate.
    if (!handle_ || suspended_ != 0 || OnOwnThread())
        return false;
    handle_->Pause();
    suspended_ = 1;
    return true;
}

bool CThread::Resume() {
    CScopedLock guard(lock_);
    if (!handle_ || suspended_ == 0)
        return false;
    handle_->Release();
    suspended_ = 0;
    return true;
}

bool CThread::Sleep(std::uint32_t milliseconds) {
    if (!OnOwnThread())
        return false;
    const bool timedOut = SleepOn(wake_, stop_, milliseconds);
    TakeWake();
    return timedOut;
}

void CThread::Wake() {
    wake_.Set();
}

bool CThread::TakeWake() {
    const bool wasSet = wake_.IsSet() != 0;
    wake_.Reset();
    return wasSet;
}

platform::os::Thread* CThread::GetHandle() {
    return handle_.get();
}

std::uint32_t CThread::GetThreadId() {
    return threadId_;
}

CThreadPool::CThreadPool(std::uint64_t workerCount) : workerCount_(workerCount == 0 ? 1 : workerCount) {}

CThreadPool::~CThreadPool() {
    CScopedLock guard(poolLock_);
    if (!workers_)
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
    if (!workers_)
        return false;
    const std::uint32_t self = CurrentThreadId();
    for (std::uint64_t i = 0; i < workerCount_; ++i)
        if (workers_[i].threadId != 0 && workers_[i].threadId == self)
            return true;
    return false;
}

void CThreadPool::JoinWorkersLocked() {
    for (std::uint64_t i = 0; i < workerCount_; ++i) {
        if (workers_[i].handle) {
            workers_[i].handle->Join();
            workers_[i].handle.reset();
        }
    }
    workers_.reset();
    semaphore_.reset();
    startedCount_ = 0;
}

bool CThreadPool::Start() {
    Stop();
    CScopedLock guard(poolLock_);
    workers_ = std::make_unique<WorkerSlot[]>(workerCount_);
    semaphore_ = std::make_unique<CSemaphore>(0x7FFFFFFF, 0);
    startup_.Reset();
    wake_.Reset();
    // A restarted pool forgets the stop request of its earlier run.
    stop_.Reset();
    startedCount_ = 0;
    for (std::uint64_t i = 0; i < workerCount_; ++i) {
        std::unique_ptr<platform::os::Thread> t = platform::os::Thread::Create(&CThreadPool::Entry, this);
        if (!t) {
            RequestStop();
            JoinWorkersLocked();
            return false;
        }
        workers_[i].threadId = t->Id();
        t->SetPriority(priority_);
        workers_[i].handle = std::move(t);
        workers_[i].handle->Go();
    }
    while (startedCount_ != workerCount_)
        startup_.Wait(INFINITE);
    return true;
}

void CThreadPool::WaitForWork() {
    platform::os::Thread::IdleScope idle;
    semaphore_->Wait(INFINITE);
}

std::int32_t CThreadPool::ThreadMain() {
    ++startedCount_;
    startup_.Set();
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
    CScopedLock guard(poolLock_);
    if (!workers_ || !workers_[0].handle)
        return true;
    RequestStop();
    if (IsWorkerThread())
        return false;
    RequestStop();
    JoinWorkersLocked();
    return true;
}

bool CThreadPool::IsRunning() {
    return stop_.IsSet() == 0;
}

int CThreadPool::RequestStop() {
    stop_.Set();
    // Without the pool lock: a worker may ask while Stop holds it and joins.
    if (workers_) {
        bool anySuspended = false;
        for (std::uint64_t i = 0; i < workerCount_; ++i)
            anySuspended = anySuspended || workers_[i].suspended != 0;
        if (anySuspended)
            Resume();
    }
    ReleaseWorkers(workerCount_);
    return 1;
}

int CThreadPool::SetPriority(std::int32_t priority) {
    CScopedLock guard(poolLock_);
    priority_ = ClampPriority(priority);
    if (workers_)
        for (std::uint64_t i = 0; i < workerCount_; ++i)
            if (workers_[i].handle)
                workers_[i].handle->SetPriority(priority_);
    return 1;
}

bool CThreadPool::Suspend() {
    CScopedLock guard(poolLock_);
    if (!workers_)
        return false;
    const std::uint32_t self = CurrentThreadId();
    for (std::uint64_t i = 0; i < workerCount_; ++i) {
        WorkerSlot& w = workers_[i];
        // A worker cannot wait for itself to reach its gate.
        if (w.handle && w.suspended == 0 && w.threadId != self) {
            w.handle->Pause();
            w.suspended = 1;
        }
    }
    return true;
}

bool CThreadPool::Resume() {
    CScopedLock guard(poolLock_);
    if (!workers_)
        return false;
    for (std::uint64_t i = 0; i < workerCount_; ++i) {
        WorkerSlot& w = workers_[i];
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
    const bool timedOut = SleepOn(wake_, stop_, milliseconds);
    TakeWake();
    return timedOut;
}

void CThreadPool::Wake() {
    wake_.Set();
}

bool CThreadPool::TakeWake() {
    const bool wasSet = wake_.IsSet() != 0;
    wake_.Reset();
    return wasSet;
}

bool CThreadPool::SetWorkerCount(std::uint64_t count) {
    CScopedLock guard(poolLock_);
    if (workers_)
        return false;
    workerCount_ = count == 0 ? 1 : count;
    return true;
}

void CThreadPool::ReleaseWorkers(std::uint64_t count) {
    CSemaphore* s = semaphore_.get();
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
