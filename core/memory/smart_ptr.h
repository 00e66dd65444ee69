#pragma once
// smart_ptr: the engine's reference-counted holder of one object or an array,
// with checked element access. The use count is not atomic: holders of one
// object live on one thread or under their users' lock.
//
// The block behind the use count also keeps the original pointer and a deleter
// captured when the object or array was first taken, so the object is always
// destroyed as the type it was made as (single or array form), whatever
// convertible holder type releases it last.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>

#include "core/errors/exception.h"

namespace core_detail {

struct SharedCount {
    std::uint32_t uses;  // must stay the first member: it is "the use count"
    void* object;        // the pointer as first taken
    void (*destroy)(void* object);
};

// Destroys the object and frees the block; kept out of line so that the
// compiler's use-after-free analysis does not follow it into every holder.
void DestroyShared(SharedCount* block);

template <class U>
void DestroySingle(void* p) {
    delete static_cast<U*>(p);
}

template <class U>
void DestroyArray(void* p) {
    delete[] static_cast<U*>(p);
}

} // namespace core_detail

template <class T>
class smart_ptr {
public:
    smart_ptr() = default;

    // Takes a newly created single object; null leaves the holder empty.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    explicit smart_ptr(U* object) {
        TakeSingle(object);
    }

    smart_ptr(const smart_ptr& other)
        : object_(other.object_), count_(other.count_), elements_(other.elements_), index_(other.index_) {
        if (count_)
            ++count_->uses;
    }

    smart_ptr(smart_ptr&& other) noexcept
        : object_(other.object_), count_(other.count_), elements_(other.elements_), index_(other.index_) {
        other.Clear();
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    smart_ptr(const smart_ptr<U>& other) {
        AssignFrom(other);
    }

    ~smart_ptr() { Release(); }

    smart_ptr& operator=(const smart_ptr& other) {
        Assign(other);
        return *this;
    }

    smart_ptr& operator=(smart_ptr&& other) noexcept {
        if (this != &other) {
            Release();
            object_ = other.object_;
            count_ = other.count_;
            elements_ = other.elements_;
            index_ = other.index_;
            other.Clear();
        }
        return *this;
    }

    void Release() {
        if (count_ && --count_->uses == 0) {
            core_detail::SharedCount* block = count_;
            Clear();
            core_detail::DestroyShared(block);
            return;
        }
        Clear();
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    void Reset(U* object) {
        Release();
        TakeSingle(object);
    }

    void Reset() { Release(); }

    // Takes a single object that the given function destroys on the last
    // release (objects made in storage of a pool of their own).
    void ResetWithDeleter(T* object, void (*destroy)(void* object)) {
        Release();
        if (object == nullptr)
            return;
        count_ = NewCount(object, destroy);
        object_ = object;
        elements_ = 1;
        index_ = 0;
    }

    // Takes an array made with new T[n]; it is destroyed with delete[]. Only
    // the element type itself: a base pointer cannot step through an array.
    void ResetArray(T* array, std::int64_t elements) {
        Release();
        if (array == nullptr)
            return;
        count_ = NewCount(array, &core_detail::DestroyArray<T>);
        object_ = array;
        elements_ = elements;
        index_ = 0;
    }

    // Views an object that somebody else owns: never destroyed by the holder.
    void AttachUnowned(T* object) {
        Release();
        if (object == nullptr)
            return;
        object_ = object;
        elements_ = 1;
    }

    // Views the caller's elements (used for byte views of buffers).
    void Attach(T* elements, std::int64_t length) {
        Release();
        if (elements == nullptr)
            return;
        object_ = elements;
        elements_ = length;
    }

    void Assign(const smart_ptr& other) {
        if (&other == this)
            return;
        Release();
        if (other.object_ != nullptr) {
            object_ = other.object_;
            elements_ = other.elements_;
            index_ = other.index_;
            count_ = other.count_;
            if (count_)
                ++count_->uses;
        }
    }

    template <class U>
    void AssignFrom(const smart_ptr<U>& other) {
        // Take our share before releasing: the other may hold what we hold.
        core_detail::SharedCount* count = other.count_;
        if (count)
            ++count->uses;
        T* object = other.object_;
        const std::int64_t elements = other.elements_;
        const std::int64_t index = other.index_;
        Release();
        if (object == nullptr)
            return;
        object_ = object;
        count_ = count;
        elements_ = elements;
        index_ = index;
    }

    // Allocates n uninitialised elements: one element in the single form,
    // any other count as an array.
    void Allocate(std::int64_t n) {
        Release();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        if (n == 1) {
            T* p = new T;
            count_ = NewCount(p, &core_detail::DestroySingle<T>);
            object_ = p;
        } else {
            T* p = new T[static_cast<std::size_t>(n)];
            count_ = NewCount(p, &core_detail::DestroyArray<T>);
            object_ = p;
        }
        elements_ = n;
        index_ = 0;
    }

    T* Deref() const {
        if (object_ == nullptr)
            throw smart_ptr_exception(1);
        return object_;
    }
    T* operator->() const { return Deref(); }

    T& Get() const { return At(0); }
    T& operator*() const { return Get(); }

    T& At(std::int64_t offset) const {
        if (object_ == nullptr)
            throw smart_ptr_exception(1);
        const std::int64_t i = index_ + offset;
        if (i < 0 || i >= elements_)
            throw smart_ptr_exception(2);
        return object_[i];
    }

    T* GetPointer() const { return object_; }
    bool IsEmpty() const { return object_ == nullptr; }
    explicit operator bool() const { return object_ != nullptr; }
    std::int64_t GetCount() const { return elements_; }
    std::int64_t GetIndex() const { return index_; }
    void SetIndex(std::int64_t index) { index_ = index; }
    // 0 for empty or viewing holders.
    std::uint32_t GetUseCount() const { return count_ ? count_->uses : 0; }
    bool IsOwning() const { return count_ != nullptr; }

private:
    template <class U>
    friend class smart_ptr;

    template <class U>
    void TakeSingle(U* object) {
        if (object == nullptr)
            return;
        count_ = NewCount(object, &core_detail::DestroySingle<U>);
        object_ = object;
        elements_ = 1;
        index_ = 0;
    }

    // A failed count allocation destroys the object it was to own.
    static core_detail::SharedCount* NewCount(void* object, void (*destroy)(void*)) {
        try {
            return new core_detail::SharedCount{1, object, destroy};
        } catch (...) {
            destroy(object);
            throw;
        }
    }

    void Clear() {
        object_ = nullptr;
        count_ = nullptr;
        elements_ = 0;
        index_ = 0;
    }

    T* object_ = nullptr;
    core_detail::SharedCount* count_ = nullptr;
    std::int64_t elements_ = 0;
    std::int64_t index_ = 0;
};
