/*
 * Holds one object or array and deletes it when the last holder lets go. Take allocates a count
 * and a lock for a new value, CopyFrom raises that count, and Release lowers it, deletes value,
 * count and lock at zero, and empties the holder through Clear. The lock covers the count alone,
 * so one and the same holder must not be changed on one thread while another thread uses it.
 */
#pragma once
// locked_ptr: a reference-counted holder whose count changes under a lock of
// its own, shared by every copy, so that holders on different threads may
// share and release one value. The value itself is not guarded.

#include <cstdint>
#include <utility>

#include "core/errors/exception.h"
#include "core/memory/smart_ptr.h"
#include "core/threads/lock.h"

template <class T> class locked_ptr {
public:
    locked_ptr() = default;
    explicit locked_ptr(T* object) { Take(object, 1, false); }

    locked_ptr(const locked_ptr& other) { CopyFrom(other); }
    // Moving hands over the share, so the count stays as it is and no lock is needed. Clearing the
    // source keeps its destructor from giving up the same share again.
    locked_ptr(locked_ptr&& other) noexcept
        : m_object(other.m_object), m_count(other.m_count), m_elements(other.m_elements), m_index(other.m_index),
          m_isArray(other.m_isArray), m_lock(other.m_lock) {
        other.Clear();
    }
    ~locked_ptr() { Release(); }

    locked_ptr& operator=(const locked_ptr& other) {
        if (this != &other) {
            // The new share is taken before the old one goes, because dropping the old value first
            // could destroy other if that value owns it. The old share leaves with copy.
            locked_ptr copy(other);
            Swap(copy);
        }
        return *this;
    }
    locked_ptr& operator=(locked_ptr&& other) noexcept {
        if (this != &other) {
            // After Release this holder is empty, so the swap leaves other empty too.
            Release();
            Swap(other);
        }
        return *this;
    }

    // The object must not be one that is already held: Release may delete it before Take stores
    // it.
    void Reset(T* object) {
        Release();
        Take(object, 1, false);
    }
    void ResetArray(T* array, std::int64_t elements) {
        Release();
        Take(array, elements, true);
    }
    void Reset() { Release(); }

    void Release() {
        if (m_count == nullptr) {
            Clear();
            return;
        }
        bool last = false;
        {
            // The guard has to end before the lock is deleted below. The outcome is kept in last
            // because the count may be gone once the lock is free: of two holders, one lowers it
            // to 1 and leaves, the other to 0 and deletes.
            CScopedLock guard(*m_lock);
            last = --*m_count == 0;
        }
        if (last) {
            if (m_isArray)
                delete[] m_object;
            else
                delete m_object;
            delete m_count;
            delete m_lock;
        }
        Clear();
    }

    T* GetPointer() const { return m_object; }
    T* operator->() const {
        if (m_object == nullptr)
            throw smart_ptr_exception(1);
        return m_object;
    }
    T& operator*() const { return *operator->(); }
    bool IsEmpty() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }
    // The number of elements, not of holders: 1 for a single object, 0 when empty.
    std::int64_t GetCount() const { return m_elements; }
    std::int64_t GetIndex() const { return m_index; }
    // A snapshot: other holders may change the count as soon as the lock is released.
    std::uint32_t GetUseCount() const {
        if (m_count == nullptr)
            return 0;
        CScopedLock guard(*m_lock);
        return *m_count;
    }

private:
    void Take(T* object, std::int64_t elements, bool isArray) {
        // Null leaves the holder empty, without count or lock.
        if (object == nullptr)
            return;
        // Take owns the object from the call on, so a failed allocation deletes it before the
        // exception goes on.
        try {
            m_lock = new CCriticalSection;
            m_count = new std::uint32_t(1);
        } catch (...) {
            delete m_lock;
            m_lock = nullptr;
            if (isArray)
                delete[] object;
            else
                delete object;
            throw;
        }
        m_object = object;
        m_elements = elements;
        m_index = 0;
        m_isArray = isArray;
    }

    void CopyFrom(const locked_ptr& other) {
        if (other.m_count == nullptr)
            return;
        {
            CScopedLock guard(*other.m_lock);
            ++*other.m_count;
        }
        m_object = other.m_object;
        m_count = other.m_count;
        m_elements = other.m_elements;
        m_index = other.m_index;
        m_isArray = other.m_isArray;
        m_lock = other.m_lock;
    }

    void Swap(locked_ptr& other) noexcept {
        std::swap(m_object, other.m_object);
        std::swap(m_count, other.m_count);
        std::swap(m_elements, other.m_elements);
        std::swap(m_index, other.m_index);
        std::swap(m_isArray, other.m_isArray);
        std::swap(m_lock, other.m_lock);
    }

    void Clear() {
        m_object = nullptr;
        m_count = nullptr;
        m_elements = 0;
        m_index = 0;
        m_isArray = false;
        m_lock = nullptr;
    }

    T* m_object = nullptr;
    // Set and cleared together with m_lock, so a non-null count means that the lock exists.
    std::uint32_t* m_count = nullptr;
    std::int64_t m_elements = 0;
    std::int64_t m_index = 0;
    bool m_isArray = false;
    CCriticalSection* m_lock = nullptr;
};
