#pragma once
// CThread runs one body on its own thread; CThreadPool runs the same body on N
// workers, one run per release of its semaphore. Both take the body from their
// runnable part: an entry function with an argument, or an override of Run.
//
// Suspend is cooperative: the thread is held at its next safe point (a call of
// SuspendPoint, or the end of a Sleep or of a pool worker's wait for work) and
// Suspend returns once it is there. A class that overrides Run must stop its
// thread in its own destructor, before its part of the object is gone.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/threads/lock.h"
#include "platform/os/native_thread.h"

class IThread {
public:
    virtual ~IThread() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool IsRunning() = 0;
    virtual int RequestStop() = 0;
    virtual int SetPriority(std::int32_t priority) = 0;
    virtual bool Suspend() = 0;
    virtual bool Resume() = 0;
    virtual bool Sleep(std::uint32_t milliseconds) = 0;
    virtual void Wake() = 0;
    virtual bool TakeWake() = 0;
    virtual std::int32_t ThreadMain() = 0;
};

class IRunnable {
public:
    using EntryFunction = std::int32_t (*)(void* argument);

    virtual ~IRunnable() = default;
    virtual void SetEntry(EntryFunction entry, void* argument) {
        m_entry = entry;
        m_argument = argument;
        m_entryKind = 1;
    }
    virtual std::int32_t Run() { return 0; }

protected:
    // The body: the entry function for kind 1, otherwise Run.
    std::int32_t RunBody() {
        if (m_entry != nullptr && m_entryKind == 1)
            return m_entry(m_argument);
        return Run();
    }

    EntryFunction m_entry = nullptr;
    void* m_argument = nullptr;
    std::uint32_t m_entryKind = 0;
};

// The safe point of the cooperative suspend, for bodies of CThread and pool
// workers; does nothing on other threads.
inline void SuspendPoint() {
    platform::os::Thread::PassGate();
}

class CThread : public IThread, public IRunnable {
public:
    CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    ~CThread() override;

    bool Start() override;
    bool Stop() override;
    bool IsRunning() override;
    int RequestStop() override;
    int SetPriority(std::int32_t priority) override;
    bool Suspend() override;
    bool Resume() override;
    bool Sleep(std::uint32_t milliseconds) override;
    void Wake() override;
    bool TakeWake() override;
    std::int32_t ThreadMain() override;

    virtual platform::os::Thread* GetHandle();
    virtual std::uint32_t GetThreadId();

    std::int32_t GetPriority() const { return m_priority; }

private:
    static void Entry(void* self);
    bool OnOwnThread() const;

    std::unique_ptr<platform::os::Thread> m_handle;
    std::atomic<std::uint32_t> m_threadId{0};
    std::atomic<std::uint32_t> m_suspended{0};
    CCriticalSection m_lock;
    CEvent m_startup{false};
    CEvent m_wake{true};
    CEvent m_stop{true};
    std::int32_t m_priority = 0;
};

class CThreadPool : public IThread, public IRunnable {
public:
    explicit CThreadPool(std::uint64_t workerCount);
    CThreadPool(const CThreadPool&) = delete;
    CThreadPool& operator=(const CThreadPool&) = delete;
    ~CThreadPool() override;

    bool Start() override;
    bool Stop() override;
    bool IsRunning() override;
    int RequestStop() override;
    int SetPriority(std::int32_t priority) override;
    bool Suspend() override;
    bool Resume() override;
    bool Sleep(std::uint32_t milliseconds) override;
    void Wake() override;
    bool TakeWake() override;
    std::int32_t ThreadMain() override;

    virtual bool SetWorkerCount(std::uint64_t count);
    virtual void ReleaseWorkers(std::uint64_t count);
    virtual void WakeOneWorker();

    std::uint64_t GetWorkerCount() const { return m_workerCount; }
    std::int32_t GetPriority() const { return m_priority; }
    // Whether the calling thread is one of this pool's workers.
    bool IsWorkerThread();

protected:
    struct WorkerSlot {
        std::unique_ptr<platform::os::Thread> handle;
        std::uint32_t threadId = 0;
        std::uint32_t suspended = 0;
    };

    void JoinWorkersLocked();
    void WaitForWork();
    static void Entry(void* self);

    std::unique_ptr<WorkerSlot[]> m_workers;
    std::unique_ptr<CSemaphore> m_semaphore;
    CCriticalSection m_taskLock;
    CCriticalSection m_poolLock;
    CEvent m_startup{false};
    CEvent m_wake{true};
    CEvent m_stop{true};
    std::uint64_t m_workerCount;
    std::atomic<std::uint64_t> m_startedCount{0};
    std::int32_t m_priority = 0;
};
