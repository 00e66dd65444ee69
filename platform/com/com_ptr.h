#pragma once
// Owning pointer to a reference-counted interface: copies AddRef, the end
// Releases. Attach takes over a reference the caller already holds.

#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference to p.
    explicit ComPtr(T* p) : m_ptr(p) {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_ptr) {}
    ComPtr(ComPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    // Adopts a reference the caller owns (what a Create call handed out).
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.m_ptr = p;
        return result;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(m_ptr, nullptr); }

    void Reset() {
        if (T* p = std::exchange(m_ptr, nullptr))
            p->Release();
    }
    // Releases what is held and answers the slot a Create call fills.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_ptr;
    }

    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

} // namespace platform::com
