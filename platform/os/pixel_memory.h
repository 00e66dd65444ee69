#pragma once
// Memory for pixels. Blocks of 2 MB and more start on a 2 MB boundary and ask
// for large pages: a new window-sized picture then costs a few page faults
// where it would cost thousands (each of them slow on some virtual
// machines). Blocks from 256 KB up to that are made present in one call.
// Both are kept a while once let go, for the next of their size. Throws
// std::bad_alloc as operator new does.

#include <cstddef>
#include <new>

namespace platform::os {

void* AllocatePixelMemory(std::size_t bytes);
void FreePixelMemory(void* p, std::size_t bytes) noexcept;
// Bytes of blocks let go and kept for reuse (64 MB at most).
std::size_t KeptPixelMemory();

// Pixels, depths or stencil bytes in that memory. Reset leaves the elements
// unwritten: the owner fills them once itself.
template <class T> class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;
    ~PixelBuffer() { Free(); }

    void Reset(std::size_t n) {
        Free();
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        if (n != 0)
            m_data = static_cast<T*>(AllocatePixelMemory(n * sizeof(T)));
        m_size = n;
    }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    const T* begin() const { return m_data; }
    const T* end() const { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

private:
    void Free() {
        if (m_data != nullptr)
            FreePixelMemory(m_data, m_size * sizeof(T));
        m_data = nullptr;
        m_size = 0;
    }

    T* m_data = nullptr;
    std::size_t m_size = 0;
};

} // namespace platform::os
