#pragma once
// interface_ptr: holds an object that counts its own references (AddRef and
// Release), such as a CRefObject.

#include "core/errors/exception.h"

template <class T> class interface_ptr {
public:
    interface_ptr() = default;
    interface_ptr(const interface_ptr& other) : m_p(other.m_p) {
        if (m_p)
            m_p->AddRef();
    }
    interface_ptr(interface_ptr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~interface_ptr() { Release(); }

    // The new reference is taken before the old one goes: the other holder
    // may live inside the object this one lets go.
    interface_ptr& operator=(const interface_ptr& other) {
        if (&other == this)
            return *this;
        T* p = other.m_p;
        if (p)
            p->AddRef();
        Release();
        m_p = p;
        return *this;
    }

    interface_ptr& operator=(interface_ptr&& other) noexcept {
        if (&other != this) {
            T* p = other.m_p;
            other.m_p = nullptr;
            Release();
            m_p = p;
        }
        return *this;
    }

    void Release() {
        if (m_p) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }

    // Takes over one reference the caller already holds.
    void Attach(T* p) {
        Release();
        m_p = p;
    }
    // Hands the held reference to the caller.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    T* Get() const {
        if (m_p == nullptr)
            throw interface_ptr_exception(1);
        return m_p;
    }
    T* operator->() const { return Get(); }
    T* GetPointer() const { return m_p; }
    bool IsEmpty() const { return m_p == nullptr; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
