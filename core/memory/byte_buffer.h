#pragma once
// CByteBuffer: a growable byte block with a read position, in which writers
// assemble their output.

#include <cstdint>

#include "core/memory/smart_ptr.h"

class CByteBuffer {
public:
    static constexpr std::uint64_t kGrowthStep = 8192;

    CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;
    ~CByteBuffer();

    // Makes room for n more bytes, growing by whole steps until they fit.
    void Reserve(std::uint64_t n);
    void Append(const void* bytes, std::uint64_t n);
    // Zero-pads to a multiple of alignment (the size stays) and makes view see
    // the padded bytes from the read position; the buffer keeps ownership, so
    // the view is valid while the buffer lives and does not grow.
    void PadAndShare(smart_ptr<unsigned char>& view, std::uint64_t alignment);
    // The byte at position + offset; throws membuf_exception(2) outside the
    // written bytes.
    unsigned char* At(std::int64_t offset);

    const unsigned char* GetData() const { return m_data; }
    std::uint64_t GetSize() const { return m_size; }
    std::uint64_t GetPosition() const { return m_position; }
    void SetPosition(std::uint64_t position) { m_position = position; }
    std::uint64_t GetCapacity() const { return m_capacity; }

private:
    unsigned char* m_data = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_growthStep = kGrowthStep;
};
