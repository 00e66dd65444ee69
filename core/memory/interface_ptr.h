#pragma once
// interface_ptr: holds an object that counts its own references (AddRef and
// Release), such as a CRefObject.

#include "core/errors/exception.h"

template <class T>
class interface_ptr {
public:
    interface_ptr() = default;
    interface_ptr(const interface_ptr& other) : p_(other.p_) {
        if (p_)
            p_->AddRef();
    }
    interface_ptr(interface_ptr&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ~interface_ptr() { Release(); }

    interface_ptr& operator=(const interface_ptr& other) {
        if (&other == this)
            return *this;
        Release();
        if (other.p_) {
            p_ = other.p_;
            p_->AddRef();
        }
        return *this;
    }

    interface_ptr& operator=(interface_ptr&& other) noexcept {
        if (&other != this) {
            Release();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }

    void Release() {
        if (p_) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }

    // Takes over one reference the caller already holds.
    void Attach(T* p) {
        Release();
        p_ = p;
    }
    // Hands the held reference to the caller.
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

    T* Get() const {
        if (p_ == nullptr)
            throw interface_ptr_exception(1);
        return p_;
    }
    T* operator->() const { return Get(); }
    T* GetPointer() const { return p_; }
    bool IsEmpty() const { return p_ == nullptr; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};
