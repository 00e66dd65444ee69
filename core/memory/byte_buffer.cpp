/*
 * Appended bytes collect in one heap block that Reserve replaces when it is too small, so pointers
 * into it and shared views hold only until the next growth.
 */
#include "core/memory/byte_buffer.h"

#include <cstring>
#include <limits>
#include <new>

CByteBuffer::CByteBuffer() : m_data(new unsigned char[kGrowthStep]), m_capacity(kGrowthStep) {}

CByteBuffer::~CByteBuffer() {
    delete[] m_data;
}

void CByteBuffer::Reserve(std::uint64_t n) {
    if (m_capacity - m_size >= n)
        return;
    // Leaves one step of headroom, so the rounding up below cannot wrap.
    if (n > std::numeric_limits<std::uint64_t>::max() - m_size - m_growthStep)
        throw std::bad_alloc();
    const std::uint64_t needed = m_size + n;
    std::uint64_t capacity = m_capacity;
    // From 8192, a need of 17000 goes through 16384 to 24576.
    while (capacity < needed)
        capacity += m_growthStep;
    // Allocated before the old block goes, so a throwing new leaves the buffer unchanged.
    unsigned char* block = new unsigned char[capacity];
    if (m_size != 0)
        std::memcpy(block, m_data, m_size);
    delete[] m_data;
    m_data = block;
    m_capacity = capacity;
}

void CByteBuffer::Append(const void* bytes, std::uint64_t n) {
    if (n == 0)
        return;
    Reserve(n);
    std::memcpy(m_data + m_size, bytes, n);
    m_size += n;
}

void CByteBuffer::PadAndShare(smart_ptr<unsigned char>& view, std::uint64_t alignment) {
    if (alignment == 0)
        alignment = 1;
    // Size 10 at alignment 4 gives 2; at size 12 the outer remainder turns 4 into 0.
    const std::uint64_t padding = (alignment - m_size % alignment) % alignment;
    Reserve(padding);
    std::memset(m_data + m_size, 0, padding);
    view.Attach(m_data, static_cast<std::int64_t>(m_size + padding));
    view.SetIndex(static_cast<std::int64_t>(m_position));
}

unsigned char* CByteBuffer::At(std::int64_t offset) {
    const std::int64_t p = static_cast<std::int64_t>(m_position) + offset;
    if (p < 0 || static_cast<std::uint64_t>(p) >= m_size)
        throw membuf_exception(2);
    return m_data + p;
}
