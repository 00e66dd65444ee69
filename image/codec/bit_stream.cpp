/*
 * Holds the out-of-line parts of the bit reader and writer: attaching clears their state, and
 * written bits gather left-aligned until whole bytes can go out.
 */
#include "image/codec/bit_stream.h"

#include <cstdlib>

void CBitReader::Attach(const std::uint8_t* data, std::uint64_t size) {
    m_data = data;
    m_size = data ? size : 0;
    m_position = 0;
    m_buffer = 0;
    m_count = 0;
}

void CBitWriter::Attach(std::FILE* stream) {
    m_stream = stream;
    m_written = 0;
    m_buffer = 0;
    m_count = 0;
    m_failed = false;
}

void CBitWriter::Put(std::uint32_t byte) {
    if (m_stream == nullptr || std::fputc(static_cast<int>(byte & 0xFF), m_stream) == EOF)
        m_failed = true;
    ++m_written;
}

// At most 7 bits wait on entry, so 25 more just fit in 32. Bits of value below its top n must be
// zero, or they would be ORed into later codes.
void CBitWriter::WriteBits(std::uint32_t value, std::uint32_t n) {
    m_buffer |= value >> m_count;
    m_count += n;
    while (m_count >= 8) {
        Put(m_buffer >> 24);
        m_buffer <<= 8;
        m_count -= 8;
    }
}

void CBitWriter::Flush() {
    if (m_count == 0)
        return;
    Put(m_buffer >> 24);
    if (m_stream == nullptr || std::fflush(m_stream) != 0)
        m_failed = true;
    m_buffer = 0;
    m_count = 0;
}

void* AllocAligned16(void** raw, std::uint64_t size) {
    if (raw == nullptr)
        return nullptr;
    *raw = nullptr;
    if (size > (std::uint64_t{1} << 40))
        return nullptr;
    // Yields at least size + 17 bytes, so skipping up to 15 still leaves size.
    void* block = std::malloc(static_cast<std::size_t>((size + 32) & ~std::uint64_t{15}));
    *raw = block;
    if (block == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    return reinterpret_cast<void*>((address + 15) & ~std::uintptr_t{15});
}
