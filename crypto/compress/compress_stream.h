#pragma once
// Compression streams: a first stage (sliding window, or block sorting with
// run-length coding) joined through callbacks to a block entropy coder, so no
// stage holds the whole input or output.

#include <cstddef>
#include <cstdint>

#include "crypto/compress/byte_stream.h"

namespace compress_detail {
template <class Stream> struct StreamStage;
struct BwtStage;
} // namespace compress_detail

using BlockCoderFunction = std::uint32_t (*)(BlockCodecArgs* args);

class CCompressStream {
public:
    virtual std::uint32_t Compress() = 0;
    virtual std::uint32_t Decompress() = 0;

    // 1 Huffman; 0 or 2 range; anything else leaves the choice and returns 0.
    std::uint32_t SelectCoder(std::uint32_t kind);

    // Settings, filled in by the user before a run.
    void* context = nullptr;

protected:
    CCompressStream();
    // Not virtual: streams are kept as local objects. Releases a coder state a
    // decompression may leave held.
    ~CCompressStream();
    CCompressStream(const CCompressStream&) = delete;
    CCompressStream& operator=(const CCompressStream&) = delete;

    // Output the state still holds is dropped: it belongs to a failed or
    // finished run.
    void ReleaseHeldState();
    // Checks shared by every run.
    bool SettingsComplete() const;

    void* coderState_ = nullptr;

public:
    // Compressing: uncompressed bytes to read; decompressing: compressed bytes
    // that may be read.
    std::uint64_t sourceSize = 0;
    // Compressing: size of the entropy blocks; decompressing: the largest
    // decoded entropy block accepted.
    std::uint64_t entropyBlockSize = 0;
    ByteStreamCallback read = nullptr;
    ByteStreamCallback write = nullptr;

protected:
    BlockCoderFunction blockEncoder_ = nullptr;
    BlockCoderFunction blockDecoder_ = nullptr;
    BlockCoderFunction coderRelease_ = nullptr;
    bool releasing_ = false;
};

class CLzssStream final : public CCompressStream {
public:
    CLzssStream();
    ~CLzssStream();

    // Stored clamped to 10..15.
    std::uint32_t SetWindowBits(std::uint32_t bits);

    std::uint32_t Compress() override;
    std::uint32_t Decompress() override;

private:
    template <class> friend struct compress_detail::StreamStage;

    std::uint32_t windowBits_ = 0;
    std::uint8_t* blockBuffer_ = nullptr;
    std::size_t blockFill_ = 0;
    std::size_t blockPosition_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint32_t lastBlock_ = 0;
    // Whether the end of the first stage's output was coded or restored.
    bool finished_ = false;
};

class CBwtStream final : public CCompressStream {
public:
    CBwtStream();
    ~CBwtStream();

    // Stored unchanged.
    std::uint32_t SetBlockSize(std::uint64_t size);

    std::uint32_t Compress() override;
    std::uint32_t Decompress() override;

private:
    template <class> friend struct compress_detail::StreamStage;
    friend struct compress_detail::BwtStage;

    bool Prepare();
    void FreeBuffers();

    std::uint64_t transformBlockSize_ = 0;
    std::uint8_t* transformArea_ = nullptr;
    std::uint8_t* blockBuffer_ = nullptr;
    std::size_t areaFill_ = 0;
    std::size_t areaPosition_ = 0;
    std::size_t blockFill_ = 0;
    std::size_t blockPosition_ = 0;
    std::uint64_t consumed_ = 0;
    std::size_t areaCapacity_ = 0;
    std::uint32_t lastBlock_ = 0;
    bool finished_ = false;
};
