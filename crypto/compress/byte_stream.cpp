#include "crypto/compress/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/errors/exception.h"

CBufferedByteStream::CBufferedByteStream(std::size_t bufferSize)
    : bufferSize_(bufferSize == 0 ? kDefaultBufferSize : bufferSize),
      uncaughtAtConstruction_(std::uncaught_exceptions()) {
    input_ = std::make_unique<std::uint8_t[]>(bufferSize_);
    output_ = std::make_unique<std::uint8_t[]>(bufferSize_);
}

CBufferedByteStream::~CBufferedByteStream() noexcept(false) {
    if (outputFill_ == 0 || failed_ != 0)
        return;
    std::uint32_t done = 0;
    const std::uint32_t ok = write(context, output_.get(), static_cast<std::uint32_t>(outputFill_), &done, nullptr);
    if (ok != 0) {
        totalWritten_ += outputFill_;
        outputFill_ = 0;
        return;
    }
    failed_ = 1;
    // Raising while another exception unwinds would end the process.
    if (std::uncaught_exceptions() <= uncaughtAtConstruction_)
        Raise();
}

void CBufferedByteStream::Raise() {
    throw CMemoryBufferException(0xFFFFFFFFu, 0);
}

std::uint8_t CBufferedByteStream::Refill() {
    std::uint64_t request = bufferSize_;
    if (totalRead_ + bufferSize_ >= inputLimit_)
        request = inputLimit_ > totalRead_ ? inputLimit_ - totalRead_ : 0;
    if (request == 0 || read == nullptr)
        Raise();
    std::uint32_t delivered = 0;
    if (read(context, input_.get(), static_cast<std::uint32_t>(request), &delivered, nullptr) == 0) {
        failed_ = 1;
        Raise();
    }
    if (delivered == 0)
        Raise();
    // A callback claiming more than it was given room for is not believed.
    if (delivered > request)
        delivered = static_cast<std::uint32_t>(request);
    inputPosition_ = 1;
    inputFill_ = delivered;
    totalRead_ += delivered;
    return input_[0];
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
        write(context, output_.get(), static_cast<std::uint32_t>(outputFill_), &done, nullptr) == 0) {
        failed_ = 1;
        Raise();
    }
    totalWritten_ += outputFill_;
    outputFill_ = 0;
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
        if (outputFill_ >= bufferSize_)
            FlushOutput();
        const std::size_t n = std::min(count, bufferSize_ - outputFill_);
        std::memcpy(output_.get() + outputFill_, data, n);
        outputFill_ += n;
        data += n;
        count -= n;
    }
}

void CBufferedByteStream::FinishOutput() {
    if (outputFill_ > 0)
        FlushOutput();
    if (write != nullptr) {
        std::uint32_t done = 0;
        write(context, nullptr, 0, &done, nullptr);
    }
}
