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

    void* m_coderState = nullptr;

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
    BlockCoderFunction m_blockEncoder = nullptr;
    BlockCoderFunction m_blockDecoder = nullptr;
    BlockCoderFunction m_coderRelease = nullptr;
    bool m_releasing = false;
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

    std::uint32_t m_windowBits = 0;
    std::uint8_t* m_blockBuffer = nullptr;
    std::size_t m_blockFill = 0;
    std::size_t m_blockPosition = 0;
    std::uint64_t m_consumed = 0;
    std::uint32_t m_lastBlock = 0;
    // Whether the end of the first stage's output was coded or restored.
    bool m_finished = false;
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

    std::uint64_t m_transformBlockSize = 0;
    std::uint8_t* m_transformArea = nullptr;
    std::uint8_t* m_blockBuffer = nullptr;
    std::size_t m_areaFill = 0;
    std::size_t m_areaPosition = 0;
    std::size_t m_blockFill = 0;
    std::size_t m_blockPosition = 0;
    std::uint64_t m_consumed = 0;
    std::size_t m_areaCapacity = 0;
    std::uint32_t m_lastBlock = 0;
    bool m_finished = false;
};
