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
        if (inputPosition_ < inputFill_)
            return input_[inputPosition_++];
        return Refill();
    }
    std::uint16_t ReadU16();
    std::uint32_t ReadU32();

    void WriteByte(std::uint8_t value) {
        if (outputFill_ >= bufferSize_)
            FlushOutput();
        output_[outputFill_++] = value;
    }
    void WriteU16(std::uint16_t value);
    void WriteU32(std::uint32_t value);
    // Same bytes and callback calls as the equivalent run of WriteByte.
    void WriteBytes(const std::uint8_t* data, std::size_t count);

    void FinishOutput();

    void* context = nullptr;
    ByteStreamCallback read = nullptr;
    ByteStreamCallback write = nullptr;

    std::uint32_t Failed() const { return failed_; }
    std::uint64_t TotalWritten() const { return totalWritten_; }
    std::uint64_t TotalRead() const { return totalRead_; }
    std::uint64_t InputLimit() const { return inputLimit_; }
    void SetInputLimit(std::uint64_t limit) { inputLimit_ = limit; }

private:
    std::uint8_t Refill();
    void FlushOutput();
    [[noreturn]] static void Raise();

    std::uint32_t failed_ = 0;
    std::unique_ptr<std::uint8_t[]> input_;
    std::unique_ptr<std::uint8_t[]> output_;
    std::size_t bufferSize_;
    std::size_t inputPosition_ = 0;
    std::size_t inputFill_ = 0;
    std::size_t outputFill_ = 0;
    std::uint64_t totalWritten_ = 0;
    std::uint64_t inputLimit_ = kNoLimit;
    std::uint64_t totalRead_ = 0;
    int uncaughtAtConstruction_;
};
