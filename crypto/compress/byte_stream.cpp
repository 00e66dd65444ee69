/*
 * Gathers small reads and writes into buffer-sized callback calls. Input is fetched when the
 * buffer runs dry; output is handed on when a byte finds the buffer full, at FinishOutput or in
 * the destructor. A failed callback or the end of input surfaces as CMemoryBufferException, so the
 * read and write methods return no status.
 */
#include "crypto/compress/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/errors/exception.h"

CBufferedByteStream::CBufferedByteStream(std::size_t bufferSize)
    : m_bufferSize(bufferSize == 0 ? kDefaultBufferSize : bufferSize),
      m_uncaughtAtConstruction(std::uncaught_exceptions()) {}

CBufferedByteStream::~CBufferedByteStream() noexcept(false) {
    if (m_outputFill == 0 || m_failed != 0)
        return;
    std::uint32_t done = 0;
    const std::uint32_t ok = write(context, m_output.get(), static_cast<std::uint32_t>(m_outputFill), &done, nullptr);
    if (ok != 0) {
        m_totalWritten += m_outputFill;
        m_outputFill = 0;
        return;
    }
    m_failed = 1;
    // Raising while another exception unwinds would end the process.
    if (std::uncaught_exceptions() <= m_uncaughtAtConstruction)
        Raise();
}

void CBufferedByteStream::Raise() {
    throw CMemoryBufferException(0xFFFFFFFFu, 0);
}

std::uint8_t CBufferedByteStream::Refill() {
    std::uint64_t request = m_bufferSize;
    // With a limit of 70000 and a 65536-byte buffer the requests are 65536 and then 4464; a third
    // refill raises without calling back.
    if (m_totalRead + m_bufferSize >= m_inputLimit)
        request = m_inputLimit > m_totalRead ? m_inputLimit - m_totalRead : 0;
    if (request == 0 || read == nullptr)
        Raise();
    // Made on first use and not zeroed: only delivered bytes are read back.
    if (!m_input)
        m_input = std::make_unique_for_overwrite<std::uint8_t[]>(m_bufferSize);
    std::uint32_t delivered = 0;
    if (read(context, m_input.get(), static_cast<std::uint32_t>(request), &delivered, nullptr) == 0) {
        m_failed = 1;
        Raise();
    }
    // The end of input raises without setting m_failed, so the destructor still hands on output
    // waiting in this stream.
    if (delivered == 0)
        Raise();
    // A callback claiming more than it was given room for is not believed.
    if (delivered > request)
        delivered = static_cast<std::uint32_t>(request);
    m_inputPosition = 1;
    m_inputFill = delivered;
    m_totalRead += delivered;
    return m_input[0];
}

std::uint16_t CBufferedByteStream::ReadU16() {
    const std::uint16_t low = ReadByte();
    const std::uint16_t high = ReadByte();
    return static_cast<std::uint16_t>(low | (high << 8));
}

std::uint32_t CBufferedByteStream::ReadU32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(ReadByte()) << (8 * i);
    return value;
}

void CBufferedByteStream::FlushOutput() {
    std::uint32_t done = 0;
    if (write == nullptr ||
        write(context, m_output.get(), static_cast<std::uint32_t>(m_outputFill), &done, nullptr) == 0) {
        // Marking the failure first keeps the destructor from offering the same bytes again.
        m_failed = 1;
        Raise();
    }
    m_totalWritten += m_outputFill;
    m_outputFill = 0;
}

// Reached when fill equals room, which also holds at 0 and 0 before the buffer exists. A full
// buffer is written only once another byte needs the space.
void CBufferedByteStream::MakeOutputRoom() {
    if (m_output) {
        FlushOutput();
        return;
    }
    // Not zeroed: only written bytes are handed on.
    m_output = std::make_unique_for_overwrite<std::uint8_t[]>(m_bufferSize);
    m_outputRoom = m_bufferSize;
}

void CBufferedByteStream::WriteU16(std::uint16_t value) {
    WriteByte(static_cast<std::uint8_t>(value));
    WriteByte(static_cast<std::uint8_t>(value >> 8));
}

void CBufferedByteStream::WriteU32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        WriteByte(static_cast<std::uint8_t>(value >> (8 * i)));
}

void CBufferedByteStream::WriteBytes(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        if (m_outputFill >= m_outputRoom)
            MakeOutputRoom();
        // With 6 bytes of room left, a 10-byte write copies 6, flushes on the next turn and copies
        // the other 4.
        const std::size_t n = std::min(count, m_bufferSize - m_outputFill);
        std::memcpy(m_output.get() + m_outputFill, data, n);
        m_outputFill += n;
        data += n;
        count -= n;
    }
}

void CBufferedByteStream::FinishOutput() {
    if (m_outputFill > 0)
        FlushOutput();
    // The end mark goes out even after an empty output. Its result is not looked at, so a callback
    // that can fail here must record that itself.
    if (write != nullptr) {
        std::uint32_t done = 0;
        write(context, nullptr, 0, &done, nullptr);
    }
}
