#pragma once
// Buffered byte stream over a pair of read/write callbacks, and the argument
// records through which the codecs are called.

#include <cstddef>
#include <cstdint>
#include <memory>

// Shaped like a file read or write: context, buffer, size, count transferred,
// reserved (always null). Nonzero for success. A write of a null buffer with
// size 0 marks the end of an output.
using ByteStreamCallback = std::uint32_t (*)(void* context, void* buffer, std::uint32_t size,
                                             std::uint32_t* transferred, void* reserved);

struct CodecStreamArgs {
    void* context = nullptr;
    std::uint32_t size = 0;
    ByteStreamCallback read = nullptr;
    ByteStreamCallback write = nullptr;
    std::uint32_t windowBits = 0;
};

struct BlockCodecArgs {
    void* context = nullptr;
    void* coderState = nullptr;
    std::uint32_t remaining = 0;
    std::uint32_t blockLength = 0;
    const std::uint8_t* data = nullptr;
    ByteStreamCallback read = nullptr;
    ByteStreamCallback write = nullptr;
};

class CBufferedByteStream {
public:
    static constexpr std::size_t kDefaultBufferSize = 65536;
    static constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

    explicit CBufferedByteStream(std::size_t bufferSize = 0);
    // Writes what is waiting unless a failure was recorded; may raise
    // CMemoryBufferException when that write fails and no other exception is
    // propagating.
    ~CBufferedByteStream() noexcept(false);

    CBufferedByteStream(const CBufferedByteStream&) = delete;
    CBufferedByteStream& operator=(const CBufferedByteStream&) = delete;

    std::uint8_t ReadByte() {
        if (m_inputPosition < m_inputFill)
            return m_input[m_inputPosition++];
        return Refill();
    }
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();

    void WriteByte(std::uint8_t value) {
        if (m_outputFill >= m_outputRoom)
            MakeOutputRoom();
        m_output[m_outputFill++] = value;
    }
    void WriteU16(std::uint16_t value);
    void WriteU32(std::uint32_t value);
    // Same bytes and callback calls as the equivalent run of WriteByte.
    void WriteBytes(const std::uint8_t* data, std::size_t count);

    void FinishOutput();

    void* context = nullptr;
    ByteStreamCallback read = nullptr;
    ByteStreamCallback write = nullptr;

    std::uint32_t Failed() const { return m_failed; }
    std::uint64_t TotalWritten() const { return m_totalWritten; }
    std::uint64_t TotalRead() const { return m_totalRead; }
    std::uint64_t InputLimit() const { return m_inputLimit; }
    void SetInputLimit(std::uint64_t limit) { m_inputLimit = limit; }

private:
    std::uint8_t Refill();
    void FlushOutput();
    void MakeOutputRoom();
    [[noreturn]] static void Raise();

    std::uint32_t m_failed = 0;
    std::unique_ptr<std::uint8_t[]> m_input;
    std::unique_ptr<std::uint8_t[]> m_output;
    std::size_t m_bufferSize;
    // Zero until the output buffer exists: a stream only read from never
    // makes one.
    std::size_t m_outputRoom = 0;
    std::size_t m_inputPosition = 0;
    std::size_t m_inputFill = 0;
    std::size_t m_outputFill = 0;
    std::uint64_t m_totalWritten = 0;
    std::uint64_t m_inputLimit = kNoLimit;
    std::uint64_t m_totalRead = 0;
    int m_uncaughtAtConstruction;
};
