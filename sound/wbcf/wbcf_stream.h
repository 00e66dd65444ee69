#pragma once
// CWbcfStream: reads a WBCF audio stream through file callbacks, decodes it
// block by block and hands out interleaved 16-bit samples; seeks by frame.

#include <cstdint>
#include <memory>

#include "core/io/file_io_callbacks.h"
#include "sound/wbcf/wbcf_transform.h"

// The fixed header in front of the block offset table.
struct WbcfHeader {
    std::uint32_t magic;
    std::uint32_t endOfData;
    std::uint16_t mode;
    std::uint16_t channels;
    std::uint16_t bitsPerSample;
    std::uint32_t sampleRate;
    std::uint32_t blockCount;
    std::uint32_t totalSamples; // all channels together
    std::uint32_t blockLength;  // samples per block, all channels together
    std::uint32_t largestBlock; // bytes
};

inline constexpr std::uint32_t kWbcfMagic = 0x46434257; // "WBCF"
inline constexpr std::uint32_t kWbcfHeaderSize = 96;
inline constexpr std::uint32_t kWbcfMinimumRowLength = 64;
// Blocks beyond these are refused: no encoder writes them, and a damaged
// length field would otherwise ask for gigabytes of buffers and tables.
inline constexpr std::uint32_t kWbcfMaximumRowLength = 1u << 16;
inline constexpr std::uint32_t kWbcfMaximumBlockLength = 1u << 22;

// Parses the 96 header bytes; false for a wrong magic.
bool ParseWbcfHeader(const std::uint8_t* bytes, WbcfHeader* header);

class CWbcfStream {
public:
    CWbcfStream();
    ~CWbcfStream();
    CWbcfStream(const CWbcfStream&) = delete;
    CWbcfStream& operator=(const CWbcfStream&) = delete;

    // Refused while a file is open; null installs the disk-file callbacks.
    bool SetFileCallbacks(const FileIoCallbacks* callbacks);
    // `source` goes to the callbacks' open: a file name for the default ones.
    bool Open(const void* source);
    // Nonzero when any frame was read.
    std::uint32_t Read(void* buffer, std::uint32_t frames, std::uint32_t* framesRead);
    // 0 after positioning; 1 when the frame is at or past the end.
    std::uint32_t Seek(std::uint32_t frame);
    std::uint32_t Close();

    std::uint32_t GetChannels() const { return m_header.channels; }
    std::uint32_t GetBitsPerSample() const { return m_header.bitsPerSample; }
    std::uint32_t GetSampleRate() const { return m_header.sampleRate; }
    std::uint32_t GetBlockAlign() const { return m_blockAlign; }
    std::uint32_t GetTotalFrames() const { return m_totalFrames; }
    const WbcfHeader& GetHeader() const { return m_header; }

private:
    bool DecodeBlock(std::uint32_t index);
    void EndOfData();
    void FreeBuffers();

    WbcfHeader m_header{};
    void* m_file = nullptr;
    FileIoCallbacks m_callbacks{};
    std::unique_ptr<IWbcfTransform> m_transform;
    CWbcfAlignedArray<std::uint32_t> m_offsets;
    // Interleaved output of the current block, then the planar work area.
    CWbcfAlignedArray<std::int16_t> m_pcm;
    // The coded block and a zero guard of four bytes.
    CWbcfAlignedArray<std::uint8_t> m_block;
    std::uint64_t m_fileSize = 0;
    std::uint32_t m_rowLength = 0;
    std::uint32_t m_currentBlock = 0;
    std::uint32_t m_readPosition = 0;
    std::uint32_t m_bufferedSamples = 0;
    std::uint32_t m_totalFrames = 0;
    std::uint32_t m_blockAlign = 0;
};
