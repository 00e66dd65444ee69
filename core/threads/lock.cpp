/*
 * Wraps the platform's mutex, semaphore and event, adding an owner and entry count to the mutex
 * and a last-set flag to the event. Waits and releases pass straight to the platform objects. Lock
 * updates owner and count only once it holds the mutex, and each Lock needs its own Unlock.
 */
#include "core/threads/lock.h"

using platform::os::CurrentThreadId;

CCriticalSection::~CCriticalSection() {
    while (m_entryCount != 0) {
        --m_entryCount;
        m_section.Unlock();
    }
}

int CCriticalSection::Lock() {
    m_section.Lock();
    ++m_entryCount;
    m_owner = CurrentThreadId();
    return 1;
}

int CCriticalSection::Unlock() {
    if (m_entryCount == 0)
        return 0;
    // Owner and count must change before the mutex is left; afterwards the next holder may already
    // have recorded itself, and clearing would erase its entry.
    m_owner = 0;
    --m_entryCount;
    m_section.Unlock();
    return 1;
}

int CCriticalSection::TryLock() {
    const std::uint32_t owner = m_owner;
    if (owner != 0 && owner != CurrentThreadId())
        return 0;
    return Lock();
}

bool CCriticalSection::IsOwnedByCurrentThread() {
    return m_owner == CurrentThreadId();
}

CSemaphore::CSemaphore(std::int32_t maximumCount, std::int32_t initialCount)
    : m_semaphore(maximumCount, initialCount) {}

bool CSemaphore::Release(std::int32_t count) {
    return m_semaphore.Release(count);
}

bool CSemaphore::Release() {
    return m_semaphore.Release(1);
}

bool CSemaphore::Wait(std::uint32_t milliseconds) {
    return m_semaphore.Wait(milliseconds);
}

platform::os::Semaphore* CSemaphore::GetHandle() {
    return &m_semaphore;
}

CEvent::CEvent(bool manualReset) : m_event(manualReset) {}

CEvent::~CEvent() {
    if (m_set == 1)
        m_event.Reset();
}

int CEvent::Set() {
    m_set = 1;
    m_event.Set();
    return 1;
}

int CEvent::Reset() {
    m_event.Reset();
    m_set = 0;
    return 1;
}

bool CEvent::Wait(std::uint32_t milliseconds) {
    return m_event.Wait(milliseconds);
}

std::uint32_t CEvent::IsSet() {
    return m_set;
}

platform::os::Event* CEvent::GetHandle() {
    return &m_event;
}
