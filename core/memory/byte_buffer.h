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

    const unsigned char* GetData() const { return data_; }
    std::uint64_t GetSize() const { return size_; }
    std::uint64_t GetPosition() const { return position_; }
    void SetPosition(std::uint64_t position) { position_ = position; }
    std::uint64_t GetCapacity() const { return capacity_; }

private:
    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t capacity_ = 0;
    std::uint64_t growthStep_ = kGrowthStep;
};
