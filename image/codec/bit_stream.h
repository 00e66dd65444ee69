#pragma once
// MSB-first bit streams of the codecs: a reader over a byte buffer of known
// size, a writer onto a C stream, and 16-byte-aligned blocks.

#include <cstdint>
#include <cstdio>
#include <cstring>

class CBitReader {
public:
    CBitReader() = default;

    // Past size bytes the reader delivers zero bits; taking any of them is an
    // overrun.
    void Attach(const std::uint8_t* data, std::uint64_t size);
    // n from 1 to 24.
    std::uint32_t ReadBits(std::uint32_t n) {
        const std::uint32_t value = PeekBits(n);
        Consume(n);
        return value;
    }
    std::uint32_t PeekBits(std::uint32_t n) {
        if (m_count < n) {
            // Whole bytes up to at least 56 bits while eight are there.
            if (m_position + 8 <= m_size) {
                std::uint64_t word;
                std::memcpy(&word, m_data + m_position, 8);
                word = __builtin_bswap64(word);
                const std::uint32_t bytes = (63 - m_count) >> 3;
                m_buffer |= (word >> m_count) & ~(~std::uint64_t{0} >> (m_count + 8 * bytes));
                m_position += bytes;
                m_count += bytes * 8;
            } else {
                Fill();
            }
        }
        return static_cast<std::uint32_t>(m_buffer >> (64 - n));
    }
    // Drops n bits that a peek already brought in.
    void Consume(std::uint32_t n) {
        m_buffer <<= n;
        m_count -= n;
    }
    // True once more bits were consumed than the data holds. A peek beyond
    // the end is not one: decoders look ahead by their longest code.
    bool Overrun() const { return BitsConsumed() > m_size * 8; }
    std::uint64_t BitsConsumed() const { return m_position * 8 - m_count; }
    std::uint64_t GetPosition() const { return m_position; }

private:
    // Tops the buffer up to at least 57 bits; past the end with zero bytes.
    // Inline, so a reader copied into a local stays in registers.
    inline void Fill();

    const std::uint8_t* m_data = nullptr;
    std::uint64_t m_position = 0;
    std::uint64_t m_buffer = 0; // left-aligned
    std::uint32_t m_count = 0;
    std::uint64_t m_size = 0;
};

inline void CBitReader::Fill() {
    // Eight bytes at once while they are there; byte by byte near the end.
    if (m_position + 8 <= m_size) {
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i)
            word = (word << 8) | m_data[m_position + static_cast<std::uint64_t>(i)];
        const std::uint32_t bytes = (64 - m_count) / 8;
        const std::uint64_t kept = bytes == 8 ? word : word & ~(~std::uint64_t{0} >> (8 * bytes));
        m_buffer |= kept >> m_count;
        m_position += bytes;
        m_count += bytes * 8;
        return;
    }
    while (m_count <= 56) {
        const std::uint64_t byte = m_position < m_size ? m_data[m_position] : 0;
        ++m_position;
        m_buffer |= byte << (56 - m_count);
        m_count += 8;
    }
}

class CBitWriter {
public:
    CBitWriter() = default;

    void Attach(std::FILE* stream);
    // value holds the n bits left-aligned (bit 31 first); n from 1 to 25.
    void WriteBits(std::uint32_t value, std::uint32_t n);
    // Writes pending bits as one byte padded with zeros.
    void Flush();
    std::uint64_t GetWritten() const { return m_written; }
    // True once a character write or the stream flush failed.
    bool Failed() const { return m_failed; }

private:
    void Put(std::uint32_t byte);

    std::FILE* m_stream = nullptr;
    std::uint64_t m_written = 0;
    std::uint32_t m_buffer = 0;
    std::uint32_t m_count = 0;
    bool m_failed = false;
};

// A block of size bytes at a 16-byte boundary inside one allocation stored in
// raw (free that with std::free). Null for a null raw or a failed allocation.
void* AllocAligned16(void** raw, std::uint64_t size);
