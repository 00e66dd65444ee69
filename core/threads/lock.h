#pragma once
// The engine's locks: a recursive critical section that remembers its owner,
// a counting semaphore, an event that remembers whether it was last set, and a
// scoped guard.

#include <atomic>
#include <cstdint>

#include "platform/os/sync.h"

inline constexpr std::uint32_t INFINITE = platform::os::kInfinite;

class ILockable {
public:
    virtual ~ILockable() = default;
    virtual int Lock() = 0;
    virtual int Unlock() = 0;
    virtual int TryLock() = 0;
    virtual bool IsOwnedByCurrentThread() = 0;
};

class CCriticalSection : public ILockable {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    // Leaves the section as often as it is still entered.
    ~CCriticalSection() override;

    int Lock() override;
    // 0 when not entered. Clears the owner on every call, also when the
    // section stays entered.
    int Unlock() override;
    // 0 at once when another thread is the recorded owner.
    int TryLock() override;
    bool IsOwnedByCurrentThread() override;
    // Whether another thread is blocked in Lock waiting for the holder.
    bool HasWaiters() const { return m_section.HasWaiters(); }

    std::uint32_t GetOwner() const { return m_owner; }
    std::uint32_t GetEntryCount() const { return m_entryCount; }

private:
    platform::os::RecursiveMutex m_section;
    // Read without the section by TryLock and IsOwnedByCurrentThread.
    std::atomic<std::uint32_t> m_owner{0};
    std::uint32_t m_entryCount = 0;
};

class CSemaphore {
public:
    CSemaphore(std::int32_t maximumCount, std::int32_t initialCount);
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;
    virtual ~CSemaphore() = default;

    virtual bool Release(std::int32_t count);
    virtual bool Release();
    // True only when the semaphore was obtained in time.
    virtual bool Wait(std::uint32_t milliseconds);
    virtual platform::os::Semaphore* GetHandle();

private:
    platform::os::Semaphore m_semaphore;
};

class CEvent {
public:
    explicit CEvent(bool manualReset);
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    virtual ~CEvent();

    virtual int Set();
    virtual int Reset();
    virtual bool Wait(std::uint32_t milliseconds);
    // The last Set or Reset made through this object; a wait that consumes an
    // auto-reset event does not clear it.
    virtual std::uint32_t IsSet();
    virtual platform::os::Event* GetHandle();

private:
    platform::os::Event m_event;
    std::atomic<std::uint32_t> m_set{0}; // a hint, not part of the wait
};

class CScopedLock {
public:
    explicit CScopedLock(ILockable& lockable) : m_lockable(&lockable) { m_lockable->Lock(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;
    ~CScopedLock() { m_lockable->Unlock(); }

    ILockable* GetLockable() const { return m_lockable; }

private:
    ILockable* m_lockable;
};

// Release for guards that may hold no lock.
template <class Guard> void UnlockIfHeld(Guard& guard) {
    if (ILockable* l = guard.GetLockable())
        l->Unlock();
}
