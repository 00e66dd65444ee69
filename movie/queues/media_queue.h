#pragma once
// CMediaQueue: the common base of the decoded-media queues. It keeps a ring of
// spare buffers so a buffer the reader gave back is reused by the decoder
// instead of being freed and allocated again. No queue locks: the owner calls
// every operation under its own lock.

#include <cstdint>
#include <memory>

class CMediaQueue {
public:
    CMediaQueue(std::uint64_t bufferBytes, std::uint64_t capacity);
    // Width and height are rounded up to multiples of 16; one buffer holds a
    // picture of that size at whole bytes per pixel.
    CMediaQueue(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel, std::uint64_t capacity);
    CMediaQueue(const CMediaQueue&) = delete;
    CMediaQueue& operator=(const CMediaQueue&) = delete;
    virtual ~CMediaQueue();

    virtual void Initialize(std::uint32_t cpuFeatures) = 0;
    virtual std::uint32_t Clear() = 0;
    virtual std::uint32_t Reset(std::uint32_t position) = 0;

    // The oldest spare buffer, or a new 16-byte-aligned one of the buffer size;
    // raw receives the pointer to free. Null when the allocation failed.
    void* AcquireAlignedBuffer(void** raw);
    // The oldest spare buffer, or a new plain one of the buffer size.
    void* AcquireBuffer();
    // Keeps the buffer as a spare, or frees it when the spare ring is full.
    void RecycleBuffer(void* raw);
    void FreeSpareBuffers();

    std::uint32_t GetWidth() const { return m_width; }
    std::uint32_t GetHeight() const { return m_height; }
    std::uint64_t GetBufferSize() const { return m_bufferSize; }
    std::uint64_t GetSpareCount() const;

private:
    void* TakeSpare();

    // One slot stays free to tell a full ring from an empty one.
    std::unique_ptr<void*[]> m_spare;
    std::uint64_t m_capacity;
    std::uint64_t m_read = 0;
    std::uint64_t m_write = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint64_t m_bufferSize = 0;
};
