/*
 * Feeds arbitrary bytes to the compression decoders and aborts when a result breaks a rule; a
 * decoder that merely refuses its input passes. The coders pull their input from an Io object and
 * push their output into it through its two callbacks, except for the block sort, which works on
 * plain buffers. Checks then compare what a coder reports with what the sink really holds. The
 * block sort and stream targets also transform the data forward and back and demand the original
 * bytes. The targets keep nothing between calls, so one input behaves the same alone or in a long
 * run.
 */
#include "tests/fuzz/fuzz_targets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypto/compress/block_sort.h"
#include "crypto/compress/compress_stream.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"

namespace fuzz {
namespace {

// Damaged streams may legitimately claim gigabytes of output; the sink stops
// them early so a run stays short.
constexpr std::size_t kOutputCap = 1 << 20;

// Memory source and sink behind the coders' callbacks. The input is borrowed and must stay in
// place while a coder runs; the output is owned.
struct Io {
    Io(const std::uint8_t* data, std::size_t count) : input(data), size(count) {}

    const std::uint8_t* input = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t> output;
    int endMarks = 0;

    static std::uint32_t Read(void* context, void* buffer, std::uint32_t request, std::uint32_t* transferred, void*) {
        auto& io = *static_cast<Io*>(context);
        // The position never passes the size, so the subtraction cannot wrap. At the end of the
        // input this gives 0 bytes with a success result, which is how a coder learns that the
        // data is over.
        const std::size_t n = std::min<std::size_t>(request, io.size - io.position);
        // An empty input may come with a null pointer, which memcpy must not be given even for a
        // length of 0.
        if (n > 0)
            std::memcpy(buffer, io.input + io.position, n);
        io.position += n;
        *transferred = static_cast<std::uint32_t>(n);
        return 1;
    }

    static std::uint32_t Write(void* context, void* buffer, std::uint32_t count, std::uint32_t* transferred, void*) {
        auto& io = *static_cast<Io*>(context);
        // A null buffer with a count of 0 is the end mark, not data; it is counted so that
        // CompressStreamTarget can check how many were sent.
        if (buffer == nullptr && count == 0) {
            ++io.endMarks;
            return 1;
        }
        // Tested before anything is appended, so the output never exceeds 1048576 bytes; the 0
        // returned tells the coder that the write failed.
        if (io.output.size() + count > kOutputCap)
            return 0;
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        io.output.insert(io.output.end(), bytes, bytes + count);
        *transferred = count;
        return 1;
    }
};

// Abort works in builds with NDEBUG too, where an assert would vanish.
[[noreturn]] void Broken() {
    std::abort();
}

void Check(bool condition) {
    if (!condition)
        Broken();
}

// Shared by the entropy decoders. The coder state must be null after the call whether it worked or
// not. On success the remaining field carries the total output size; on failure it and the block
// length must be 0.
int DecodeEntropy(std::uint32_t (*decode)(BlockCodecArgs*), const std::uint8_t* data, std::size_t size) {
    Io io{data, size};
    BlockCodecArgs args;
    args.context = &io;
    args.read = &Io::Read;
    args.write = &Io::Write;
    const std::uint32_t ok = decode(&args);
    Check(args.coderState == nullptr);
    if (ok != 0)
        Check(args.remaining == io.output.size());
    else
        Check(args.remaining == 0 && args.blockLength == 0);
    return 0;
}

// Sets what both stream classes have in common. The block size or window bits differ by class, so
// the caller must set them before this call, which starts the work at once.
template <class Stream> bool RunStream(Stream& s, Io& io, bool compress, std::uint32_t coder, std::uint64_t block) {
    s.context = &io;
    s.sourceSize = io.size;
    s.entropyBlockSize = block;
    s.read = &Io::Read;
    s.write = &Io::Write;
    s.SelectCoder(coder);
    return (compress ? s.Compress() : s.Decompress()) != 0;
}

} // namespace

int LzssDecodeTarget(const std::uint8_t* data, std::size_t size) {
    Io io{data, size};
    CodecStreamArgs args{&io, 0, &Io::Read, &Io::Write, 0};
    if (LzssDecode(&args) != 0)
        Check(args.size == io.output.size());
    else
        Check(args.size == 0);
    return 0;
}

int HuffmanDecodeTarget(const std::uint8_t* data, std::size_t size) {
    return DecodeEntropy(&HuffmanDecode, data, size);
}

int RangeDecodeTarget(const std::uint8_t* data, std::size_t size) {
    return DecodeEntropy(&RangeDecode, data, size);
}

int RunLengthDecodeTarget(const std::uint8_t* data, std::size_t size) {
    Io io{data, size};
    CodecStreamArgs args{&io, 0, &Io::Read, &Io::Write, 0};
    if (RunLengthDecode(&args) != 0)
        Check(args.size == io.output.size());
    return 0;
}

// The first 4 bytes are a primary index for the inverse of the rest; the rest
// must also survive a forward and inverse transform unchanged.
int BlockSortTarget(const std::uint8_t* data, std::size_t size) {
    // The upper limit keeps the forward sort of one input short.
    if (size < 4 || size > 4 + 65536)
        return 0;
    const std::uint32_t primary = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    const std::uint32_t n = static_cast<std::uint32_t>(size - 4);
    std::vector<std::uint8_t> out(n);
    BlockSortArgs inverse{n, primary, data + 4, out.data()};
    const std::uint32_t ok = BlockSortInverse(&inverse);
    // The inverse must accept exactly the indexes inside the block: for n = 3 the values 0 to 2
    // succeed and 3 must be refused. An empty block succeeds with whatever index it has.
    Check(ok == ((n == 0 || primary < n) ? 1u : 0u));

    if (n == 0)
        return 0;
    std::vector<std::uint8_t> transformed(n);
    BlockSortArgs forward{n, 0, data + 4, transformed.data()};
    Check(BlockSortForward(&forward) == 1 && forward.primaryIndex < n);
    BlockSortArgs back{n, forward.primaryIndex, transformed.data(), out.data()};
    Check(BlockSortInverse(&back) == 1);
    Check(std::memcmp(out.data(), data + 4, n) == 0);
    return 0;
}

// Byte 0 picks the stream kind and coder, byte 1 the block sizes; the rest is
// decompressed as a stream, and also compressed and restored.
int CompressStreamTarget(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const bool bwt = (data[0] & 1) != 0;
    const std::uint32_t coder = (data[0] & 2) != 0 ? 1 : 2;
    // The header byte 0x53 gives entropy blocks of 64 << 3 = 512, transform blocks of 16 << 2 = 64
    // and 10 + 1 = 11 window bits. Masks and shifts keep the values within 64 to 8192, 16 to 2048
    // and 10 to 13.
    const std::uint64_t entropyBlock = std::uint64_t{64} << (data[1] & 7);
    const std::uint64_t transformBlock = std::uint64_t{16} << ((data[1] >> 3) & 7);
    const std::uint32_t windowBits = 10 + (data[1] >> 6);
    const std::uint8_t* payload = data + 2;
    const std::size_t n = size - 2;

    // The payload is read as if already compressed, so either result is fine; only a second end
    // mark is an error.
    Io decode{payload, n};
    if (bwt) {
        CBwtStream s;
        s.SetBlockSize(transformBlock);
        RunStream(s, decode, false, coder, entropyBlock);
    } else {
        CLzssStream s;
        s.SetWindowBits(windowBits);
        RunStream(s, decode, false, coder, entropyBlock);
    }
    Check(decode.endMarks <= 1);

    if (n == 0 || (!bwt && n < 16))
        return 0;
    Io packed{payload, n};
    bool ok = false;
    if (bwt) {
        CBwtStream s;
        s.SetBlockSize(transformBlock);
        ok = RunStream(s, packed, true, coder, entropyBlock);
    } else {
        CLzssStream s;
        s.SetWindowBits(windowBits);
        ok = RunStream(s, packed, true, coder, entropyBlock);
    }
    Check(ok && packed.endMarks == 1);
    // Reads straight from the packed output, so that vector must not change until the restore is
    // done.
    Io restored{packed.output.data(), packed.output.size()};
    if (bwt) {
        CBwtStream s;
        s.SetBlockSize(transformBlock);
        ok = RunStream(s, restored, false, coder, entropyBlock);
    } else {
        CLzssStream s;
        s.SetWindowBits(windowBits);
        ok = RunStream(s, restored, false, coder, entropyBlock);
    }
    // The size is compared first, so the memory compare never reads past a restored output that is
    // too short.
    Check(ok && restored.output.size() == n && std::memcmp(restored.output.data(), payload, n) == 0);
    return 0;
}

} // namespace fuzz
