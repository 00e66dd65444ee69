#pragma once
// handle_ptr: a shared operating-system handle closed by a given function when
// the last holder lets go (or never, without a close function).

#include <cstdint>

template <class H>
class handle_ptr {
public:
    using CloseFunction = void (*)(H);

    handle_ptr() = default;
    handle_ptr(const handle_ptr& other) : handle_(other.handle_), count_(other.count_), close_(other.close_) {
        if (count_)
            ++*count_;
    }
    ~handle_ptr() { Release(); }

    handle_ptr& operator=(const handle_ptr& other) {
        if (&other == this)
            return *this;
        Release();
        handle_ = other.handle_;
        count_ = other.count_;
        close_ = other.close_;
        if (count_)
            ++*count_;
        return *this;
    }

    void Release() {
        if (count_ == nullptr && !handle_)
            return;
        if (count_ && --*count_ == 0) {
            delete count_;
            if (close_)
                close_(handle_);
        }
        handle_ = H{};
        count_ = nullptr;
        close_ = nullptr;
    }

    void Reset(H handle) { Reset(handle, nullptr); }

    void Reset(H handle, CloseFunction close) {
        Release();
        if (!handle)
            return;
        count_ = new std::uint32_t(1);
        handle_ = handle;
        close_ = close;
    }

    H Get() const { return handle_; }
    bool IsEmpty() const { return !handle_; }
    std::uint32_t GetUseCount() const { return count_ ? *count_ : 0; }

private:
    H handle_{};
    std::uint32_t* count_ = nullptr;
    CloseFunction close_ = nullptr;
};
