#pragma once
// The game thread: every frame of the engine runs on it.

#include <atomic>
#include <cstdint>

#include "core/threads/lock.h"
#include "core/threads/thread.h"

class CSystemContext;
class CInterfaceHub;

class CGameThread : public CThread {
public:
    CGameThread(CSystemContext* context, CInterfaceHub* hub);
    ~CGameThread() override;

    // The frame loop; 0 when the thread ends.
    std::int32_t Run() override;

    // The window thread's side: the handler takes the lock while it resets the
    // device or changes the display mode, and clears the run flag at exit.
    CCriticalSection& GetLock() { return m_lock; }
    void SetRunFlag(std::uint32_t run) { m_runFlag.store(run); }
    std::uint32_t GetRunFlag() const { return m_runFlag.load(); }
    std::uint32_t IsDeviceUsable() const { return m_deviceUsable.load(); }
    CSystemContext* GetSystemContext() const { return m_context; }
    CInterfaceHub* GetHub() const { return m_hub; }

private:
    CSystemContext* m_context = nullptr;
    CInterfaceHub* m_hub = nullptr;
    CCriticalSection m_lock;
    std::atomic<std::uint32_t> m_deviceUsable{1};
    std::atomic<std::uint32_t> m_runFlag{1};
};
