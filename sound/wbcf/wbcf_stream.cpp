// CWbcfStream: opening, block reading, sample delivery and seeking.
#include "sound/wbcf/wbcf_stream.h"

#include <algorithm>
#include <cstring>

#include "core/system/cpu.h"
#include "files/file/file_callbacks.h"
#include "image/codec/bit_stream.h"
#include "platform/os/file.h"
#include "sound/wbcf/wbcf_block.h"

namespace os = platform::os;

namespace {

// Opens a WBCF file, checks its header against fixed limits and the file size, and decodes one
// block at a time into m_pcm, from which Read copies samples. m_currentBlock is the block last
// decoded; m_readPosition and m_bufferedSamples bound its undelivered samples, counted over all
// channels together. Open and Seek normally leave a decoded block waiting, and Read goes on with
// the blocks after it. In lagged modes they decode two blocks, since the first only primes the
// transform. A bad offset or a failed read puts the stream at its end until the next successful
// Seek.
constexpr std::uint32_t kGuardBytes = 4;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Rounds the base-2 logarithm down: 64 gives 6 and 1000 gives 9. An input of 0 gives 0, the same
// as 1.
std::uint32_t HighestBit(std::uint32_t v) {
    std::uint32_t index = 0;
    while (v >>= 1)
        ++index;
    return index;
}

} // namespace

// Fields are put together from single bytes, so neither alignment nor the host's byte order
// matters. Bytes 14 and 15 are skipped, and *header is left untouched when the magic does not
// match.
bool ParseWbcfHeader(const std::uint8_t* bytes, WbcfHeader* header) {
    WbcfHeader h{};
    h.magic = Le32(bytes);
    h.endOfData = Le32(bytes + 4);
    h.mode = Le16(bytes + 8);
    h.channels = Le16(bytes + 10);
    h.bitsPerSample = Le16(bytes + 12);
    h.sampleRate = Le32(bytes + 16);
    h.blockCount = Le32(bytes + 20);
    h.totalSamples = Le32(bytes + 24);
    h.blockLength = Le32(bytes + 28);
    h.largestBlock = Le32(bytes + 32);
    if (h.magic != kWbcfMagic)
        return false;
    *header = h;
    return true;
}

CWbcfStream::CWbcfStream() {
    GetWin32ReadCallbacks(&m_callbacks);
}

CWbcfStream::~CWbcfStream() {
    Close();
}

// The open handle came from the current callbacks and has to be closed by them, hence the refusal
// to swap while m_file is set. A caller's set must be complete, because the five functions are
// later called without a null check.
bool CWbcfStream::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (m_file != nullptr)
        return false;
    if (callbacks == nullptr)
        return GetWin32ReadCallbacks(&m_callbacks);
    if (!callbacks->Open || !callbacks->Transfer || !callbacks->Seek || !callbacks->SizeOrFlush || !callbacks->Close)
        return false;
    m_callbacks = *callbacks;
    return true;
}

namespace {

// Reads up to n bytes in pieces the callbacks can take; the count read.
std::uint64_t ReadFully(const FileIoCallbacks& io, void* file, void* buffer, std::uint64_t n, bool* failed) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint64_t total = 0;
    while (total < n) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - total, 1u << 30));
        std::uint32_t done = 0;
        if (!io.Transfer(file, out + total, piece, &done, nullptr)) {
            *failed = true;
            break;
        }
        // A successful transfer of nothing is the end of the file: the loop stops with a short
        // count but without setting *failed.
        if (done == 0)
            break;
        total += std::min(done, piece);
    }
    return total;
}

} // namespace

// On failure m_file may still be open; the next Open, Close or the destructor closes it. m_header
// stays empty until all checks have passed, so Read then delivers nothing.
bool CWbcfStream::Open(const void* source) {
    Close();
    m_file =
        m_callbacks.Open(static_cast<const char16_t*>(source), os::kGenericRead, os::kFileShareRead, os::kOpenExisting);
    if (m_file == nullptr)
        return false;

    std::uint8_t bytes[kWbcfHeaderSize];
    bool failed = false;
    WbcfHeader header{};
    if (ReadFully(m_callbacks, m_file, bytes, sizeof bytes, &failed) != sizeof bytes ||
        !ParseWbcfHeader(bytes, &header))
        return false;
    if (header.channels == 0 || header.bitsPerSample != 16 || header.sampleRate == 0 || !IsKnownWbcfMode(header.mode))
        return false;
    const std::uint32_t rowLength = header.blockLength / header.channels;
    if (rowLength < kWbcfMinimumRowLength || rowLength > kWbcfMaximumRowLength ||
        header.blockLength > kWbcfMaximumBlockLength)
        return false;
    // Sizes from the header must fit in the file before anything is allocated.
    std::uint64_t fileSize = 0;
    if (!m_callbacks.SizeOrFlush(m_file, &fileSize))
        return false;
    const std::uint64_t tableBytes = std::uint64_t{header.blockCount} * 4;
    if (kWbcfHeaderSize + tableBytes > fileSize || header.largestBlock > fileSize)
        return false;

    const std::uint32_t log2 = HighestBit(rowLength);
    // Modes 0 and 1 need no transform, and unknown modes were refused above, so what reaches the
    // last branch is a lapped mode.
    if (header.mode < 2)
        m_transform = std::make_unique<CNullWbcfTransform>();
    else if (header.mode == WbcfMode::Walsh)
        m_transform = std::make_unique<CWalshTransform>();
    else
        m_transform = std::make_unique<CLappedTransform>();
    // Leaves room for the largest block plus its guard, rounded down to a multiple of 16 after
    // adding 15: a largest block of 100 bytes gives 119 & ~15 = 112, enough for the 104 needed.
    const std::uint64_t blockBytes = (std::uint64_t{header.largestBlock} + 15 + kGuardBytes) & ~std::uint64_t{15};
    if (!m_transform->Init(GetCpuFeatures(), log2, header.channels) ||
        !m_pcm.Allocate(std::uint64_t{header.blockLength} * 3) || !m_offsets.Allocate(header.blockCount) ||
        !m_block.Allocate(blockBytes)) {
        FreeBuffers();
        return false;
    }
    // The table is read straight into the offset array and converted in place. Each entry is built
    // from its own four bytes only, so overwriting it does not disturb the later ones.
    std::uint8_t* table = reinterpret_cast<std::uint8_t*>(m_offsets.Get());
    if (ReadFully(m_callbacks, m_file, table, tableBytes, &failed) != tableBytes) {
        FreeBuffers();
        return false;
    }
    for (std::uint32_t i = 0; i < header.blockCount; ++i)
        m_offsets[i] = Le32(table + std::uint64_t{i} * 4);

    // DecodeBlock works from these members, so they must be set before the first block is decoded
    // below.
    m_header = header;
    m_fileSize = fileSize;
    m_rowLength = rowLength;
    m_totalFrames = header.totalSamples / header.channels;
    m_blockAlign = std::uint32_t{header.bitsPerSample} * header.channels / 8;
    m_transform->Reset();
    m_currentBlock = 0;
    m_readPosition = 0;
    m_bufferedSamples = 0;
    // For a lagged stream block 1 replaces the primer's output in m_pcm, so that the first Read
    // starts with the audio of sample 0.
    if (header.blockCount > 0 && DecodeBlock(0) && (header.mode & WbcfMode::LagBit))
        DecodeBlock(1);
    return true;
}

// With m_currentBlock at the block count, Read finds no following block and an empty buffer.
void CWbcfStream::EndOfData() {
    m_currentBlock = m_header.blockCount;
    m_readPosition = 0;
    m_bufferedSamples = 0;
}

// Replaces the contents of m_pcm and sets m_bufferedSamples, but leaves m_readPosition to the
// caller unless the data ends here.
bool CWbcfStream::DecodeBlock(std::uint32_t index) {
    if (index >= m_header.blockCount || !m_transform)
        return false;
    const bool last = index + 1 == m_header.blockCount;
    const std::int64_t begin = m_offsets[index];
    // A block's size is the distance to the next offset; the last block runs up to endOfData
    // instead. The signed 64-bit difference lets a descending table show up as a negative size.
    const std::int64_t end = last ? m_header.endOfData : m_offsets[index + 1];
    const std::int64_t size = end - begin;
    // A damaged table ends the data rather than overrun the block buffer.
    if (size < 0 || size > std::int64_t{m_header.largestBlock} || static_cast<std::uint64_t>(end) > m_fileSize) {
        EndOfData();
        return false;
    }
    const std::int64_t length = m_header.blockLength;
    std::int64_t samples = length;
    // Only the last block may be short. With 5000 samples in blocks of 2048, an unlagged stream
    // ends with index 2 and 5000 - 2 * 2048 = 904 samples; a lagged one ends with index 3 and the
    // same 904, as its output belongs to the block before.
    if (last) {
        const bool lag = (m_header.mode & WbcfMode::LagBit) != 0;
        // A lagged stream's first block only primes the transform.
        if (lag)
            samples = index == 0 ? 0 : std::int64_t{m_header.totalSamples} - (std::int64_t{index} - 1) * length;
        else
            samples = std::int64_t{m_header.totalSamples} - std::int64_t{index} * length;
        samples = std::clamp<std::int64_t>(samples, 0, length);
    }
    // The block after the current one is read from where the file position already stands, which
    // relies on blocks lying back to back in the file. Any other index needs a seek.
    if (std::uint64_t{index} != std::uint64_t{m_currentBlock} + 1 &&
        !m_callbacks.Seek(m_file, begin, nullptr, os::kFileBegin)) {
        EndOfData();
        return false;
    }
    bool failed = false;
    std::uint8_t* block = m_block.Get();
    ReadFully(m_callbacks, m_file, block, static_cast<std::uint64_t>(size), &failed);
    if (failed) {
        EndOfData();
        return false;
    }
    // The zero guard is part of what the reader is given, so reading a little past the coded bytes
    // yields zeros rather than leftovers of an earlier block.
    std::memset(block + size, 0, kGuardBytes);
    CBitReader reader;
    reader.Attach(block, static_cast<std::uint64_t>(size) + kGuardBytes);
    const WbcfBlockLayout layout{m_header.mode, m_header.channels, m_rowLength, m_header.sampleRate,
                                 static_cast<std::uint32_t>(samples)};
    std::int16_t* pcm = m_pcm.Get();
    // The first blockLength values of m_pcm take the interleaved result; the two areas behind it
    // are the planar workspace.
    DecodeWbcfBlock(layout, reader, *m_transform, pcm + m_header.blockLength, pcm);
    m_currentBlock = index;
    m_bufferedSamples = static_cast<std::uint32_t>(samples);
    return true;
}

std::uint32_t CWbcfStream::Read(void* buffer, std::uint32_t frames, std::uint32_t* framesRead) {
    std::uint64_t read = 0;
    if (m_file != nullptr && buffer != nullptr && m_header.channels != 0) {
        auto* out = static_cast<std::int16_t*>(buffer);
        const std::uint64_t wanted = std::uint64_t{frames} * m_header.channels;
        const std::int16_t* pcm = m_pcm.Get();
        // Samples left over from the last call go out first. If they do not fill the request, the
        // buffer is marked empty and the loop below decodes on.
        if (m_readPosition < m_bufferedSamples) {
            const std::uint64_t n = std::min<std::uint64_t>(wanted, m_bufferedSamples - m_readPosition);
            std::memcpy(out, pcm + m_readPosition, n * sizeof(std::int16_t));
            read = n;
            if (n == wanted)
                m_readPosition += static_cast<std::uint32_t>(n);
            else
                m_readPosition = m_bufferedSamples = 0;
        }
        // Each pass decodes one block and copies what is still wanted. A request of 3000 samples
        // with blocks of 2048 and an empty buffer takes 2048, then 952, and leaves m_readPosition
        // at 952 for the next call.
        while (read < wanted) {
            if (std::uint64_t{m_currentBlock} + 1 >= m_header.blockCount || !DecodeBlock(m_currentBlock + 1))
                break;
            const std::uint64_t n = std::min<std::uint64_t>(wanted - read, m_bufferedSamples);
            std::memcpy(out + read, pcm, n * sizeof(std::int16_t));
            read += n;
            if (read == wanted) {
                m_readPosition = static_cast<std::uint32_t>(n);
                break;
            }
            m_readPosition = m_bufferedSamples = 0;
        }
    }
    const auto result = static_cast<std::uint32_t>(m_header.channels ? read / m_header.channels : 0);
    if (framesRead)
        *framesRead = result;
    return result != 0;
}

std::uint32_t CWbcfStream::Seek(std::uint32_t frame) {
    if (m_file == nullptr)
        return 1;
    const std::uint64_t position = std::uint64_t{frame} * m_header.channels;
    if (position >= m_header.totalSamples) {
        EndOfData();
        return 1;
    }
    // With 2048 samples per block, frame 3000 of a stereo stream is sample 6000: block 2, offset
    // 1904. A lagged stream decodes blocks 2 and 3 and finds that sample at the same offset in the
    // output of block 3.
    const std::uint64_t block = position / m_header.blockLength;
    const auto offset = static_cast<std::uint32_t>(position % m_header.blockLength);
    if (!m_transform)
        return 0;
    m_readPosition = 0;
    m_bufferedSamples = 0;
    // A lagged block's audio comes out of the block after it: without that
    // one there is only the primer, which is no audio of this position.
    const std::uint64_t lastNeeded = (m_header.mode & WbcfMode::LagBit) ? block + 1 : block;
    if (lastNeeded < m_header.blockCount) {
        // The overlap kept from the old position must not mix into the new one. Setting
        // m_currentBlock to the target itself, not the one before, makes DecodeBlock seek in the
        // file.
        m_transform->Reset();
        m_currentBlock = static_cast<std::uint32_t>(block);
        if (DecodeBlock(m_currentBlock) && (m_header.mode & WbcfMode::LagBit))
            DecodeBlock(m_currentBlock + 1);
    } else {
        m_currentBlock = m_header.blockCount;
    }
    // A damaged stream may have fewer samples there than the header says.
    m_readPosition = std::min(offset, m_bufferedSamples);
    return 0;
}

void CWbcfStream::FreeBuffers() {
    m_block.Free();
    m_offsets.Free();
    m_pcm.Free();
    m_transform.reset();
}

// Can be called repeatedly, as m_file is cleared after closing. The callbacks are kept, so the
// stream can be opened again with the same set.
std::uint32_t CWbcfStream::Close() {
    FreeBuffers();
    if (m_file != nullptr) {
        m_callbacks.Close(m_file);
        m_file = nullptr;
    }
    m_header = WbcfHeader{};
    m_fileSize = 0;
    m_rowLength = 0;
    m_currentBlock = 0;
    m_readPosition = 0;
    m_bufferedSamples = 0;
    m_totalFrames = 0;
    m_blockAlign = 0;
    return 1;
}
