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
    std::uint32_t uses;        // must stay the first member: it is "the use count"
    std::uint32_t freesItself; // 1: destroy is handed the block and frees it with the object
    void* object;              // the pointer as first taken
    void (*destroy)(void* object);
};

// Destroys the object and frees the block; kept out of line so that the
// compiler's use-after-free analysis does not follow it into every holder.
void DestroyShared(SharedCount* block);

template <class U> void DestroySingle(void* p) {
    delete static_cast<U*>(p);
}

template <class U> void DestroyArray(void* p) {
    delete[] static_cast<U*>(p);
}

} // namespace core_detail

template <class T> class smart_ptr {
public:
    smart_ptr() = default;

    // Takes a newly created single object; null leaves the holder empty.
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>> explicit smart_ptr(U* object) {
        TakeSingle(object);
    }

    smart_ptr(const smart_ptr& other)
        : m_object(other.m_object), m_count(other.m_count), m_elements(other.m_elements), m_index(other.m_index) {
        if (m_count)
            ++m_count->uses;
    }

    smart_ptr(smart_ptr&& other) noexcept
        : m_object(other.m_object), m_count(other.m_count), m_elements(other.m_elements), m_index(other.m_index) {
        other.Clear();
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>> smart_ptr(const smart_ptr<U>& other) {
        AssignFrom(other);
    }

    ~smart_ptr() { Release(); }

    smart_ptr& operator=(const smart_ptr& other) {
        Assign(other);
        return *this;
    }

    smart_ptr& operator=(smart_ptr&& other) noexcept {
        if (this != &other) {
            // Taken before releasing: the other may live inside our object.
            T* object = other.m_object;
            core_detail::SharedCount* count = other.m_count;
            const std::int64_t elements = other.m_elements;
            const std::int64_t index = other.m_index;
            other.Clear();
            Release();
            m_object = object;
            m_count = count;
            m_elements = elements;
            m_index = index;
        }
        return *this;
    }

    void Release() {
        if (m_count && --m_count->uses == 0) {
            core_detail::SharedCount* block = m_count;
            Clear();
            core_detail::DestroyShared(block);
            return;
        }
        Clear();
    }

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>> void Reset(U* object) {
        Release();
        TakeSingle(object);
    }

    void Reset() { Release(); }

    // Replaces the object with a new, default-made one under a count of its own.
    void Create() { Reset(new T()); }

    // Takes a single object that the given function destroys on the last
    // release (objects made in storage of a pool of their own).
    void ResetWithDeleter(T* object, void (*destroy)(void* object)) {
        Release();
        if (object == nullptr)
            return;
        m_count = NewCount(object, destroy);
        m_object = object;
        m_elements = 1;
        m_index = 0;
    }

    // Takes a single object under a count block that the caller made (from a
    // pool of its own) with uses 1 and freesItself 1: the last release hands
    // the block to its destroy function, which frees the object and the block.
    void ResetWithCount(T* object, core_detail::SharedCount* count) {
        Release();
        if (object == nullptr)
            return;
        m_count = count;
        m_object = object;
        m_elements = 1;
        m_index = 0;
    }

    // Takes an array made with new T[n]; it is destroyed with delete[]. Only
    // the element type itself: a base pointer cannot step through an array.
    void ResetArray(T* array, std::int64_t elements) {
        Release();
        if (array == nullptr)
            return;
        m_count = NewCount(array, &core_detail::DestroyArray<T>);
        m_object = array;
        m_elements = elements;
        m_index = 0;
    }

    // Views an object that somebody else owns: never destroyed by the holder.
    void AttachUnowned(T* object) {
        Release();
        if (object == nullptr)
            return;
        m_object = object;
        m_elements = 1;
    }

    // Views the caller's elements (used for byte views of buffers).
    void Attach(T* elements, std::int64_t length) {
        Release();
        if (elements == nullptr)
            return;
        m_object = elements;
        m_elements = length;
    }

    void Assign(const smart_ptr& other) {
        if (&other == this)
            return;
        AssignFrom(other);
    }

    template <class U> void AssignFrom(const smart_ptr<U>& other) {
        // Take our share before releasing: the other may hold what we hold,
        // or live inside it (a list node's holder of the next node).
        core_detail::SharedCount* count = other.m_count;
        if (count)
            ++count->uses;
        T* object = other.m_object;
        const std::int64_t elements = other.m_elements;
        const std::int64_t index = other.m_index;
        Release();
        if (object == nullptr)
            return;
        m_object = object;
        m_count = count;
        m_elements = elements;
        m_index = index;
    }

    // Allocates n uninitialised elements: one element in the single form,
    // any other count as an array.
    void Allocate(std::int64_t n) {
        Release();
        if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        if (n == 1) {
            T* p = new T;
            m_count = NewCount(p, &core_detail::DestroySingle<T>);
            m_object = p;
        } else {
            T* p = new T[static_cast<std::size_t>(n)];
            m_count = NewCount(p, &core_detail::DestroyArray<T>);
            m_object = p;
        }
        m_elements = n;
        m_index = 0;
    }

    T* Deref() const {
        if (m_object == nullptr)
            throw smart_ptr_exception(1);
        return m_object;
    }
    T* operator->() const { return Deref(); }

    T& Get() const { return At(0); }
    T& operator*() const { return Get(); }

    T& At(std::int64_t offset) const {
        if (m_object == nullptr)
            throw smart_ptr_exception(1);
        const std::int64_t i = m_index + offset;
        if (i < 0 || i >= m_elements)
            throw smart_ptr_exception(2);
        return m_object[i];
    }

    T* GetPointer() const { return m_object; }
    bool IsEmpty() const { return m_object == nullptr; }
    explicit operator bool() const { return m_object != nullptr; }
    std::int64_t GetCount() const { return m_elements; }
    std::int64_t GetIndex() const { return m_index; }
    void SetIndex(std::int64_t index) { m_index = index; }
    // 0 for empty or viewing holders.
    std::uint32_t GetUseCount() const { return m_count ? m_count->uses : 0; }
    bool IsOwning() const { return m_count != nullptr; }

private:
    template <class U> friend class smart_ptr;

    template <class U> void TakeSingle(U* object) {
        if (object == nullptr)
            return;
        m_count = NewCount(object, &core_detail::DestroySingle<U>);
        m_object = object;
        m_elements = 1;
        m_index = 0;
    }

    // A failed count allocation destroys the object it was to own.
    static core_detail::SharedCount* NewCount(void* object, void (*destroy)(void*)) {
        try {
            return new core_detail::SharedCount{1, 0, object, destroy};
        } catch (...) {
            destroy(object);
            throw;
        }
    }

    void Clear() {
        m_object = nullptr;
        m_count = nullptr;
        m_elements = 0;
        m_index = 0;
    }

    T* m_object = nullptr;
    core_detail::SharedCount* m_count = nullptr;
    std::int64_t m_elements = 0;
    std::int64_t m_index = 0;
};
