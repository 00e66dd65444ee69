/*
 * Copies share one heap-allocated count, and the holder that brings it to zero in Release frees
 * the count, then calls the close function. Destruction, assignment and Reset all go through
 * Release, so the handle held before is let go first.
 */
#pragma once
// handle_ptr: a shared operating-system handle closed by a given function when
// the last holder lets go (or never, without a close function).

#include <cstdint>

template <class H> class handle_ptr {
public:
    using CloseFunction = void (*)(H);

    handle_ptr() = default;
    handle_ptr(const handle_ptr& other) : m_handle(other.m_handle), m_count(other.m_count), m_close(other.m_close) {
        // A plain increment: holders sharing a count need one thread or a common lock.
        if (m_count)
            ++*m_count;
    }
    ~handle_ptr() { Release(); }

    handle_ptr& operator=(const handle_ptr& other) {
        if (&other == this)
            return *this;
        // If both already share a handle, the count goes from 2 to 1 and back, so it stays open.
        Release();
        m_handle = other.m_handle;
        m_count = other.m_count;
        m_close = other.m_close;
        if (m_count)
            ++*m_count;
        return *this;
    }

    void Release() {
        if (m_count == nullptr && !m_handle)
            return;
        if (m_count && --*m_count == 0) {
            delete m_count;
            if (m_close)
                m_close(m_handle);
        }
        m_handle = H{};
        m_count = nullptr;
        m_close = nullptr;
    }

    void Reset(H handle) { Reset(handle, nullptr); }

    void Reset(H handle, CloseFunction close) {
        Release();
        // A zero handle leaves the holder empty and uncounted; close is never called.
        if (!handle)
            return;
        m_count = new std::uint32_t(1);
        m_handle = handle;
        m_close = close;
    }

    H Get() const { return m_handle; }
    bool IsEmpty() const { return !m_handle; }
    std::uint32_t GetUseCount() const { return m_count ? *m_count : 0; }

private:
    H m_handle{};
    std::uint32_t* m_count = nullptr;
    CloseFunction m_close = nullptr;
};
