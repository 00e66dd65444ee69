/*
 * Joins a first stage, either the sliding-window coder or block sorting with run lengths, to a
 * block entropy coder by means of callbacks whose context is the stream object. When compressing,
 * the first stage writes into a block buffer, and each filled block is encoded and sent to the
 * caller's write. When decompressing, the first stage's reads pull decoded blocks into the same
 * buffer. Positions, flags and the coder state live in the stream object and are reset at the
 * start of a run, so one object can serve only one run at a time.
 */
#include "crypto/compress/compress_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/compress/block_sort.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"

namespace {

constexpr std::uint64_t kMaxU32 = 0xFFFFFFFFu;
// Given as the remaining count for blocks before the last; the last one gets its own length
// instead.
constexpr std::uint32_t kUnknownRemaining = 0xFFFFFFFFu;

bool IsEndMark(const void* buffer, std::uint32_t size) {
    return buffer == nullptr && size == 0;
}

void SetTransferred(std::uint32_t* transferred, std::uint32_t count) {
    if (transferred != nullptr)
        *transferred = count;
}

} // namespace

namespace compress_detail {

// The callbacks that join a first stage to the entropy coder; the stream
// object is their context.
template <class Stream> struct StreamStage {
    static Stream& Self(void* context) { return *static_cast<Stream*>(context); }

    // Once sourceSize bytes are consumed this succeeds with nothing transferred, which
    // CBufferedByteStream treats as the end of input.
    static std::uint32_t SourceReader(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                      void*) {
        Stream& s = Self(context);
        SetTransferred(transferred, 0);
        const std::uint64_t left = s.sourceSize - s.m_consumed;
        const std::uint32_t request = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, left));
        if (request == 0)
            return 1;
        std::uint32_t delivered = 0;
        const std::uint32_t result = s.read(s.context, buffer, request, &delivered, nullptr);
        // Counting what arrived, not what was asked, keeps a short read from
        // cutting the input short.
        delivered = std::min(delivered, request);
        if (result != 0)
            s.m_consumed += delivered;
        SetTransferred(transferred, delivered);
        return result;
    }

    static std::uint32_t EncodeBlock(Stream& s, std::uint32_t remaining) {
        BlockCodecArgs args;
        args.context = &s;
        args.coderState = s.m_coderState;
        args.remaining = remaining;
        args.blockLength = static_cast<std::uint32_t>(s.m_blockFill);
        args.data = s.m_blockBuffer;
        args.write = &SinkForwarder;
        const std::uint32_t result = s.m_blockEncoder(&args);
        // The coder may make or free its state during the call, so the pointer is copied back even
        // after a failure; ReleaseHeldState would otherwise free a stale one.
        s.m_coderState = args.coderState;
        s.m_blockFill = 0;
        return result;
    }

    // Encodes a full block only when more bytes arrive, so the end mark always finds the last
    // block still unencoded. With blocks of 100 and 200 bytes of input, the first block goes out
    // when byte 101 comes and the second at the end mark.
    static std::uint32_t BlockFeeder(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                     void*) {
        Stream& s = Self(context);
        SetTransferred(transferred, 0);
        if (IsEndMark(buffer, size)) {
            // Set before encoding, because SinkForwarder lets an end mark through only when this
            // flag is set.
            s.m_lastBlock = 1;
            const std::uint32_t fill = static_cast<std::uint32_t>(s.m_blockFill);
            const std::uint32_t result = EncodeBlock(s, fill);
            s.m_finished = result != 0;
            return result;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        const std::size_t capacity = static_cast<std::size_t>(s.entropyBlockSize);
        std::uint32_t taken = 0;
        while (taken < size) {
            if (s.m_blockFill == capacity && EncodeBlock(s, kUnknownRemaining) == 0)
                return 0;
            const std::size_t n = std::min<std::size_t>(size - taken, capacity - s.m_blockFill);
            std::memcpy(s.m_blockBuffer + s.m_blockFill, bytes + taken, n);
            s.m_blockFill += n;
            taken += static_cast<std::uint32_t>(n);
        }
        SetTransferred(transferred, taken);
        return taken > 0 ? 1 : 0;
    }

    // Swallows two things: output flushed while a state is being released, reported as fully
    // written so that the release sees no failure, and end marks that come before the last block,
    // so the caller's sink is not told of the end too early.
    static std::uint32_t SinkForwarder(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                       void*) {
        Stream& s = Self(context);
        if (s.m_releasing) {
            SetTransferred(transferred, size);
            return 1;
        }
        if (IsEndMark(buffer, size) && s.m_lastBlock == 0) {
            SetTransferred(transferred, 0);
            return 1;
        }
        return s.write(s.context, buffer, size, transferred, nullptr);
    }

    // Serves reads from the block buffer and decodes another block whenever it runs empty. The
    // coder state is kept between calls because its stream may already have buffered input of the
    // next block. A request spanning the end of the data gets what is left; one that finds nothing
    // fails.
    static std::uint32_t BlockReader(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                     void*) {
        Stream& s = Self(context);
        SetTransferred(transferred, 0);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::uint32_t handed = 0;
        while (handed < size) {
            if (s.m_blockPosition < s.m_blockFill) {
                const std::size_t n = std::min<std::size_t>(size - handed, s.m_blockFill - s.m_blockPosition);
                std::memcpy(bytes + handed, s.m_blockBuffer + s.m_blockPosition, n);
                s.m_blockPosition += n;
                handed += static_cast<std::uint32_t>(n);
                continue;
            }
            if (s.m_lastBlock != 0)
                break;
            // BlockCollector appends at m_blockFill, so both marks go back to the start before the
            // next block is decoded.
            s.m_blockFill = 0;
            s.m_blockPosition = 0;
            BlockCodecArgs args;
            args.context = &s;
            args.coderState = s.m_coderState;
            args.read = &SourceReader;
            args.write = &BlockCollector;
            const std::uint32_t result = s.m_blockDecoder(&args);
            s.m_coderState = args.coderState;
            if (result == 0)
                return 0;
            // Success with no state left behind is how the decoder signals the last block.
            if (s.m_coderState == nullptr)
                s.m_lastBlock = 1;
        }
        SetTransferred(transferred, handed);
        return handed > 0 ? 1 : 0;
    }

    static std::uint32_t BlockCollector(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                        void*) {
        Stream& s = Self(context);
        SetTransferred(transferred, 0);
        if (IsEndMark(buffer, size))
            return 1;
        // A decoded block may arrive in several pieces but must fit the buffer as a whole, so
        // entropyBlockSize must be at least the largest block size used when compressing.
        if (size > s.entropyBlockSize - s.m_blockFill)
            return 0;
        std::memcpy(s.m_blockBuffer + s.m_blockFill, buffer, size);
        s.m_blockFill += size;
        SetTransferred(transferred, size);
        return 1;
    }
};

// Works on an area of two halves, each the transform block size plus 4 bytes. The first half holds
// a 4-byte little-endian primary index followed by the transformed bytes; the second holds the
// plain block, as input when compressing and as result when decompressing.
struct BwtStage {
    using Stage = StreamStage<CBwtStream>;

    // Does not report an end of input: past the source, NextBlock keeps producing bare headers.
    // The reader must therefore stop by count, which RunLengthEncode does through the size that
    // Compress works out.
    static std::uint32_t TransformReader(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                         void*) {
        CBwtStream& s = *static_cast<CBwtStream*>(context);
        SetTransferred(transferred, 0);
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        std::uint32_t handed = 0;
        while (handed < size) {
            if (s.m_areaPosition < s.m_areaFill) {
                const std::size_t n = std::min<std::size_t>(size - handed, s.m_areaFill - s.m_areaPosition);
                std::memcpy(bytes + handed, s.m_transformArea + s.m_areaPosition, n);
                s.m_areaPosition += n;
                handed += static_cast<std::uint32_t>(n);
                continue;
            }
            if (!NextBlock(s))
                return 0;
        }
        SetTransferred(transferred, handed);
        return 1;
    }

    static bool NextBlock(CBwtStream& s) {
        const std::uint64_t blockSize = s.m_transformBlockSize;
        const std::uint32_t n = static_cast<std::uint32_t>(std::min(blockSize, s.sourceSize - s.m_consumed));
        std::uint8_t* source = s.m_transformArea + 4 + blockSize;
        // The inverse side counts on full blocks, so short reads are repeated.
        std::uint32_t got = 0;
        while (got < n) {
            std::uint32_t delivered = 0;
            if (s.read(s.context, source + got, n - got, &delivered, nullptr) == 0 || delivered == 0)
                return false;
            got += std::min(delivered, n - got);
        }
        s.m_consumed += n;
        BlockSortArgs args;
        args.length = n;
        args.input = source;
        args.output = s.m_transformArea + 4;
        // An empty block still gets its header, with index 0.
        if (BlockSortForward(&args) == 0)
            args.primaryIndex = 0;
        for (int i = 0; i < 4; ++i)
            s.m_transformArea[i] = static_cast<std::uint8_t>(args.primaryIndex >> (8 * i));
        s.m_areaFill = 4 + static_cast<std::size_t>(n);
        s.m_areaPosition = 0;
        return true;
    }

    // Restores the block in the first half of the area into the second half.
    static bool InvertArea(CBwtStream& s, std::uint32_t length) {
        const std::uint8_t* area = s.m_transformArea;
        BlockSortArgs args;
        args.length = length;
        args.primaryIndex = static_cast<std::uint32_t>(area[0]) | static_cast<std::uint32_t>(area[1]) << 8 |
                            static_cast<std::uint32_t>(area[2]) << 16 | static_cast<std::uint32_t>(area[3]) << 24;
        args.input = area + 4;
        args.output = s.m_transformArea + s.m_areaCapacity;
        // Fails for an index outside the block; with length 0 any index passes.
        return BlockSortInverse(&args) != 0;
    }

    static bool PassOn(CBwtStream& s, std::uint32_t length) {
        std::uint32_t done = 0;
        return s.write(s.context, s.m_transformArea + s.m_areaCapacity, length, &done, nullptr) != 0;
    }

    // Collects header and block until the first half is full, and restores it only when more bytes
    // arrive. With blocks of 4 and 20 incoming bytes, byte 9 releases the first 8, byte 17 the
    // next 8, and the end mark handles the final 4 as an empty block.
    static std::uint32_t InverseWriter(void* context, void* buffer, std::uint32_t size, std::uint32_t* transferred,
                                       void*) {
        CBwtStream& s = *static_cast<CBwtStream*>(context);
        SetTransferred(transferred, 0);
        if (IsEndMark(buffer, size)) {
            // Even an empty last block has a header, so fewer than 4 bytes means truncated data.
            if (s.m_areaFill < 4)
                return 0;
            const std::uint32_t length = static_cast<std::uint32_t>(s.m_areaFill - 4);
            if (!InvertArea(s, length))
                return 0;
            s.m_lastBlock = 1;
            if (length > 0 && !PassOn(s, length))
                return 0;
            std::uint32_t done = 0;
            if (s.write(s.context, nullptr, 0, &done, nullptr) == 0)
                return 0;
            // Set only after the sink has accepted the last bytes and the end mark; Decompress
            // needs it to tell success from a failure here.
            s.m_finished = true;
            return 1;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        const std::uint32_t blockSize = static_cast<std::uint32_t>(s.m_transformBlockSize);
        std::uint32_t taken = 0;
        while (taken < size) {
            if (s.m_areaFill == s.m_areaCapacity) {
                if (!InvertArea(s, blockSize) || !PassOn(s, blockSize))
                    return 0;
                s.m_areaFill = 0;
            }
            const std::size_t n = std::min<std::size_t>(size - taken, s.m_areaCapacity - s.m_areaFill);
            std::memcpy(s.m_transformArea + s.m_areaFill, bytes + taken, n);
            s.m_areaFill += n;
            taken += static_cast<std::uint32_t>(n);
        }
        SetTransferred(transferred, taken);
        return 1;
    }
};

} // namespace compress_detail

// ---- CCompressStream

CCompressStream::CCompressStream() {
    m_blockEncoder = &RangeEncodeBlock;
    m_blockDecoder = &RangeDecodeBlock;
    m_coderRelease = &ReleaseCoderState;
}

CCompressStream::~CCompressStream() {
    ReleaseHeldState();
}

// Encoder and decoder change together, and kinds 0 and 2 select the same pair. An unknown kind
// answers 0 and keeps the current choice. One release function serves both pairs.
std::uint32_t CCompressStream::SelectCoder(std::uint32_t kind) {
    switch (kind) {
    case 1:
        m_blockEncoder = &HuffmanEncodeBlock;
        m_blockDecoder = &HuffmanDecodeBlock;
        return 1;
    case 0:
    case 2:
        m_blockEncoder = &RangeEncodeBlock;
        m_blockDecoder = &RangeDecodeBlock;
        return 1;
    default:
        return 0;
    }
}

// Destroying a state can flush bytes still waiting in its stream. m_releasing makes SinkForwarder
// drop them, so an abandoned compression adds nothing more to the caller's output. Without a held
// state this does nothing.
void CCompressStream::ReleaseHeldState() {
    if (m_coderState == nullptr)
        return;
    BlockCodecArgs args;
    args.coderState = m_coderState;
    m_releasing = true;
    m_coderRelease(&args);
    m_releasing = false;
    m_coderState = nullptr;
}

// A source size of 0 counts as incomplete, so empty input is refused in both directions.
bool CCompressStream::SettingsComplete() const {
    // Block lengths travel as 32-bit counts.
    return sourceSize != 0 && entropyBlockSize != 0 && entropyBlockSize <= kMaxU32 && read != nullptr &&
           write != nullptr;
}

// ---- CLzssStream

CLzssStream::CLzssStream() = default;
CLzssStream::~CLzssStream() {
    delete[] m_blockBuffer;
}

std::uint32_t CLzssStream::SetWindowBits(std::uint32_t bits) {
    // Out-of-range values are moved to the nearest limit and not refused: 8 becomes 10 and 20
    // becomes 15.
    m_windowBits = std::clamp<std::uint32_t>(bits, 10, 15);
    return 1;
}

std::uint32_t CLzssStream::Compress() {
    using Stage = compress_detail::StreamStage<CLzssStream>;
    // The sliding-window coder counts its source in 32 bits.
    if (m_windowBits < 10 || m_windowBits > 15 || !SettingsComplete() || sourceSize > kMaxU32)
        return 0;
    // A state left by an earlier run would bring its buffered bytes and totals into this one.
    ReleaseHeldState();
    m_consumed = 0;
    m_lastBlock = 0;
    m_finished = false;
    m_blockBuffer = new (std::nothrow) std::uint8_t[entropyBlockSize];
    if (m_blockBuffer == nullptr)
        return 0;
    m_blockFill = 0;
    m_blockPosition = 0;
    CodecStreamArgs args;
    args.context = this;
    args.size = static_cast<std::uint32_t>(sourceSize);
    args.read = &Stage::SourceReader;
    args.write = &Stage::BlockFeeder;
    args.windowBits = m_windowBits;
    const std::uint32_t result = LzssEncode(&args);
    // A failed first stage leaves the encoder's state between blocks.
    ReleaseHeldState();
    delete[] m_blockBuffer;
    m_blockBuffer = nullptr;
    // The end mark's result does not reach the encoder; a failed final block
    // must still fail the run.
    return result != 0 && m_finished ? 1 : 0;
}

std::uint32_t CLzssStream::Decompress() {
    using Stage = compress_detail::StreamStage<CLzssStream>;
    if (m_windowBits < 10 || m_windowBits > 15 || !SettingsComplete())
        return 0;
    // This method does not release the state at its end, so one left by a decoding that stopped
    // early is freed here or in the destructor.
    ReleaseHeldState();
    m_consumed = 0;
    m_lastBlock = 0;
    m_finished = false;
    m_blockBuffer = new (std::nothrow) std::uint8_t[entropyBlockSize];
    if (m_blockBuffer == nullptr)
        return 0;
    m_blockFill = 0;
    m_blockPosition = 0;
    CodecStreamArgs args;
    args.context = this;
    // Here sourceSize is the compressed size and may exceed 32 bits; SourceReader still counts
    // against the full 64-bit value.
    args.size = static_cast<std::uint32_t>(std::min(sourceSize, kMaxU32));
    args.read = &Stage::BlockReader;
    args.write = &Stage::SinkForwarder;
    const std::uint32_t result = LzssDecode(&args);
    delete[] m_blockBuffer;
    m_blockBuffer = nullptr;
    return result;
}

// ---- CBwtStream

CBwtStream::CBwtStream() = default;
CBwtStream::~CBwtStream() {
    FreeBuffers();
}

// Accepts any value; zero or a size too large for 32-bit counting makes the later run fail.
std::uint32_t CBwtStream::SetBlockSize(std::uint64_t size) {
    m_transformBlockSize = size;
    return 1;
}

// The transform area lies inside the block buffer's allocation, so there is one delete and both
// pointers are cleared.
void CBwtStream::FreeBuffers() {
    delete[] m_blockBuffer;
    m_blockBuffer = nullptr;
    m_transformArea = nullptr;
}

bool CBwtStream::Prepare() {
    // Transform blocks are sized in 32 bits.
    if (m_transformBlockSize == 0 || m_transformBlockSize > kMaxU32 - 4 || !SettingsComplete())
        return false;
    ReleaseHeldState();
    m_consumed = 0;
    m_lastBlock = 0;
    m_finished = false;
    m_areaCapacity = static_cast<std::size_t>(m_transformBlockSize) + 4;
    // One allocation holds the entropy block and then both area halves: an entropy block of 1000
    // and a transform block of 500 take 1000 + 2 * 504 = 2008 bytes.
    m_blockBuffer = new (std::nothrow) std::uint8_t[entropyBlockSize + 2 * m_areaCapacity];
    if (m_blockBuffer == nullptr)
        return false;
    m_transformArea = m_blockBuffer + entropyBlockSize;
    m_areaFill = 0;
    m_areaPosition = 0;
    m_blockFill = 0;
    m_blockPosition = 0;
    return true;
}

std::uint32_t CBwtStream::Compress() {
    using Stage = compress_detail::StreamStage<CBwtStream>;
    // Checked ahead of Prepare because the block size is a divisor below.
    if (m_transformBlockSize == 0 || !SettingsComplete())
        return 0;
    // k + 1 transformed blocks, each with a 4-byte header; the run-length
    // stage counts them in 32 bits.
    const std::uint64_t blocks = sourceSize / m_transformBlockSize;
    // Must match exactly what TransformReader produces. With blocks of 4, a source of 10 gives 10
    // + 8 + 4 = 22 bytes, as blocks of 8, 8 and 6; a source of 8 gives 20, ending in a bare
    // header. The last block is thus always shorter than a full one.
    const std::uint64_t transformed = sourceSize + 4 * blocks + 4;
    if (transformed > kMaxU32 || !Prepare())
        return 0;
    CodecStreamArgs args;
    args.context = this;
    args.size = static_cast<std::uint32_t>(transformed);
    args.read = &compress_detail::BwtStage::TransformReader;
    args.write = &Stage::BlockFeeder;
    const std::uint32_t result = RunLengthEncode(&args);
    ReleaseHeldState();
    FreeBuffers();
    return result != 0 && m_finished ? 1 : 0;
}

// The transform block size must be the one used for compressing: it is not stored in the data, and
// InverseWriter cuts the stream into blocks by it.
std::uint32_t CBwtStream::Decompress() {
    using Stage = compress_detail::StreamStage<CBwtStream>;
    if (!Prepare())
        return 0;
    CodecStreamArgs args;
    args.context = this;
    args.size = static_cast<std::uint32_t>(std::min(sourceSize, kMaxU32));
    args.read = &Stage::BlockReader;
    args.write = &compress_detail::BwtStage::InverseWriter;
    const std::uint32_t result = RunLengthDecode(&args);
    FreeBuffers();
    // A failure while restoring the last block reaches the run-length stage
    // only as an end mark, whose result it does not see.
    return result != 0 && m_finished ? 1 : 0;
}
