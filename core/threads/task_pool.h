#pragma once
// CTaskThreadPool: a thread pool whose workers run queued tasks. CWorkerPool
// holds the frame's primary and secondary task pools and dispatches to the
// current one, or runs tasks inline when there is none.

#include <atomic>
#include <cstdint>
#include <list>

#include "core/memory/smart_ptr.h"
#include "core/settings/integer_setting_reader.h"
#include "core/threads/thread.h"

class ITask {
public:
    virtual ~ITask() = default;
    virtual void Run() = 0;
};

class CTaskThreadPool : public CThreadPool {
public:
    explicit CTaskThreadPool(std::uint64_t workerCount);
    ~CTaskThreadPool() override;

    // Also releases one worker per task queued before the start.
    bool Start() override;

    // Takes ownership of the task; it is deleted after it has run.
    virtual int PostTask(ITask* task);
    // True once every task handed over has run; 0xFFFFFFFF waits without limit.
    virtual bool WaitAll(std::uint32_t milliseconds);
    virtual void LockTasks();
    virtual void UnlockTasks();

    // Deletes the queued tasks without running them.
    void ClearTasks();
    std::uint64_t GetPendingCount() const { return m_pending; }

    std::int32_t Run() override { return RunNextTask(); }
    std::int32_t RunNextTask();

private:
    std::list<ITask*> m_queue;
    CEvent m_done{false};
    std::atomic<std::uint64_t> m_pending{0};
};

class CWorkerPool {
public:
    CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;
    virtual ~CWorkerPool();

    // Sizes the pools from RenderThreadCount (0 or absent: the processor
    // count; at most 8).
    int Initialize(IIntegerSettingReader* settings);

    // Takes ownership of the task.
    virtual int Dispatch(ITask* task);
    virtual bool WaitAll();
    virtual bool UsePrimary();
    virtual bool UseSecondary();
    virtual std::uint32_t IsEnabled();
    virtual void SetEnabled(std::uint32_t enabled);
    virtual ILockable* GetLock();
    virtual std::uintptr_t GetContext();
    virtual void SetContext(std::uintptr_t context);

    CTaskThreadPool* GetCurrentPool() const { return m_current.GetPointer(); }
    CTaskThreadPool* GetPrimaryPool() const { return m_primary.GetPointer(); }
    CTaskThreadPool* GetSecondaryPool() const { return m_secondary.GetPointer(); }

private:
    static smart_ptr<CTaskThreadPool> StartPool(std::uint64_t workers);

    smart_ptr<CTaskThreadPool> m_current;
    smart_ptr<CTaskThreadPool> m_primary;
    smart_ptr<CTaskThreadPool> m_secondary;
    CCriticalSection m_lock;
    std::uintptr_t m_context = 0;
    std::atomic<std::uint32_t> m_enabled{1}; // written by tasks of any level
};
