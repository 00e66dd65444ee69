#include "core/threads/lock.h"

using platform::os::CurrentThreadId;

CCriticalSection::~CCriticalSection() {
    while (entryCount_ != 0) {
        --entryCount_;
        section_.Unlock();
    }
}

int CCriticalSection::Lock() {
    section_.Lock();
    ++entryCount_;
    owner_ = CurrentThreadId();
    return 1;
}

int CCriticalSection::Unlock() {
    if (entryCount_ == 0)
        return 0;
    owner_ = 0;
    --entryCount_;
    section_.Unlock();
    return 1;
}

int CCriticalSection::TryLock() {
    const std::uint32_t owner = owner_;
    if (owner != 0 && owner != CurrentThreadId())
        return 0;
    return Lock();
}

bool CCriticalSection::IsOwnedByCurrentThread() {
    return owner_ == CurrentThreadId();
}

CSemaphore::CSemaphore(std::int32_t maximumCount, std::int32_t initialCount) : semaphore_(maximumCount, initialCount) {}

bool CSemaphore::Release(std::int32_t count) {
    return semaphore_.Release(count);
}

bool CSemaphore::Release() {
    return semaphore_.Release(1);
}

bool CSemaphore::Wait(std::uint32_t milliseconds) {
    return semaphore_.Wait(milliseconds);
}

platform::os::Semaphore* CSemaphore::GetHandle() {
    return &semaphore_;
}

CEvent::CEvent(bool manualReset) : event_(manualReset) {}

CEvent::~CEvent() {
    if (set_ == 1)
        event_.Reset();
}

int CEvent::Set() {
    set_ = 1;
    event_.Set();
    return 1;
}

int CEvent::Reset() {
    event_.Reset();
    set_ = 0;
    return 1;
}

bool CEvent::Wait(std::uint32_t milliseconds) {
    return event_.Wait(milliseconds);
}

std::uint32_t CEvent::IsSet() {
    return set_;
}

platform::os::Event* CEvent::GetHandle() {
    return &event_;
}
