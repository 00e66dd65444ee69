#include "core/memory/byte_buffer.h"

#include <cstring>
#include <limits>
#include <new>

CByteBuffer::CByteBuffer() : data_(new unsigned char[kGrowthStep]), capacity_(kGrowthStep) {}

CByteBuffer::~CByteBuffer() { delete[] data_; }

void CByteBuffer::Reserve(std::uint64_t n) {
    if (capacity_ - size_ >= n)
        return;
    if (n > std::numeric_limits<std::uint64_t>::max() - size_ - growthStep_)
        throw std::bad_alloc();
    const std::uint64_t needed = size_ + n;
    std::uint64_t capacity = capacity_;
    while (capacity < needed)
        capacity += growthStep_;
    unsigned char* block = new unsigned char[capacity];
    if (size_ != 0)
        std::memcpy(block, data_, size_);
    delete[] data_;
    data_ = block;
    capacity_ = capacity;
}

void CByteBuffer::Append(const void* bytes, std::uint64_t n) {
    if (n == 0)
        return;
    Reserve(n);
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
}

void CByteBuffer::PadAndShare(smart_ptr<unsigned char>& view, std::uint64_t alignment) {
    if (alignment == 0)
        alignment = 1;
    const std::uint64_t padding = (alignment - size_ % alignment) % alignment;
    Reserve(padding);
    std::memset(data_ + size_, 0, padding);
    view.Attach(data_, static_cast<std::int64_t>(size_ + padding));
    view.SetIndex(static_cast<std::int64_t>(position_));
}

unsigned char* CByteBuffer::At(std::int64_t offset) {
    const std::int64_t p = static_cast<std::int64_t>(position_) + offset;
    if (p < 0 || static_cast<std::uint64_t>(p) >= size_)
        throw membuf_exception(2);
    return data_ + p;
}
