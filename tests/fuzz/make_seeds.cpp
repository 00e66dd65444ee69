// Writes the seed corpus: small valid inputs for every fuzz target.
// Usage: fuzz_make_seeds <corpus dir>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/compress/block_sort.h"
#include "crypto/compress/compress_stream.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Callbacks for the encoders. Unlike a borrowed view, this owns its input, so it can outlive the
// sample it was filled from, and the output has no limit.
struct Io {
    Bytes input;
    std::size_t position = 0;
    Bytes output;

    static std::uint32_t Read(void* c, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<Io*>(c);
        // Never asks for more than is left; once the input is used up it reports 0 bytes and
        // success.
        const std::size_t n = std::min<std::size_t>(size, io.input.size() - io.position);
        std::memcpy(buffer, io.input.data() + io.position, n);
        io.position += n;
        *done = static_cast<std::uint32_t>(n);
        return 1;
    }
    static std::uint32_t Write(void* c, void* buffer, std::uint32_t size, std::uint32_t* done, void*) {
        auto& io = *static_cast<Io*>(c);
        // A null buffer marks the end of the stream and adds nothing to the file, yet it still
        // counts as a successful write.
        if (buffer != nullptr) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            io.output.insert(io.output.end(), b, b + size);
        }
        *done = size;
        return 1;
    }
};

// Builds inputs of different character: repeated script text with multi-byte characters, one long
// run of a single byte, and mixed values with little repetition.
Bytes Sample(int kind) {
    const std::string text = "@bg storage=\"bg01\"\n\xE3\x80\x8C\xE3\x81\x8A\xE3\x81\xAF\xE3\x82\x88\xE3\x81\x86"
                             "\xE3\x80\x8D\n@se file=\"door\"\n";
    Bytes b;
    switch (kind) {
    case 0:
        // Whole copies are appended until the size reaches 600. The text has 53 bytes, so the loop
        // stops after 12 copies with 636.
        while (b.size() < 600)
            b.insert(b.end(), text.begin(), text.end());
        break;
    case 1:
        b.assign(300, 'a');
        break;
    default:
        // The cast keeps the low 8 bits: for i = 40, 280 xor 5 is 285, stored as 29.
        for (int i = 0; i < 400; ++i)
            b.push_back(static_cast<std::uint8_t>((i * 7) ^ (i >> 3)));
        break;
    }
    return b;
}

// Encodes block by block with one argument object, which has to be the same for all blocks because
// it also holds the coder's state between calls. No read callback is set, as each block is passed
// in memory.
Bytes Entropy(std::uint32_t (*encode)(BlockCodecArgs*), const Bytes& src, std::uint32_t block) {
    Io io;
    BlockCodecArgs args;
    args.context = &io;
    args.write = &Io::Write;
    std::size_t at = 0;
    while (at < src.size()) {
        const std::size_t n = std::min<std::size_t>(block, src.size() - at);
        // The last block is marked by a remaining count equal to its length; earlier ones carry
        // the largest 32-bit value. With 636 bytes and blocks of 256, the lengths are 256, 256 and
        // 124, and only the third call gets 124 as the remaining count.
        args.remaining = at + n == src.size() ? static_cast<std::uint32_t>(n) : 0xFFFFFFFFu;
        args.blockLength = static_cast<std::uint32_t>(n);
        args.data = src.data() + at;
        encode(&args);
        at += n;
    }
    return io.output;
}

// Runs a whole-stream encoder over a copy of the sample. The last argument fills the final field
// of the arguments: LZSS gets 10 to 12 there, run-length coding gets 0.
Bytes Codec(std::uint32_t (*codec)(CodecStreamArgs*), const Bytes& src, std::uint32_t bits) {
    Io io;
    io.input = src;
    CodecStreamArgs args{&io, static_cast<std::uint32_t>(src.size()), &Io::Read, &Io::Write, bits};
    codec(&args);
    return io.output;
}

void Save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    // Does nothing when the directory exists, so the program can be run again over an old corpus;
    // files of the same name are overwritten.
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (int kind = 0; kind < 3; ++kind) {
        const Bytes src = Sample(kind);
        const std::string tag = "seed" + std::to_string(kind);
        Save(root / "lzss_decode", tag, Codec(&LzssEncode, src, 10 + kind));
        Save(root / "huffman_decode", tag, Entropy(&HuffmanEncodeBlock, src, 256));
        Save(root / "range_decode", tag, Entropy(&RangeEncodeBlock, src, 256));
        Save(root / "run_length_decode", tag, Codec(&RunLengthEncode, src, 0));

        Bytes sorted(src.size());
        BlockSortArgs args{static_cast<std::uint32_t>(src.size()), 0, src.data(), sorted.data()};
        BlockSortForward(&args);
        // The index is stored lowest byte first, as BlockSortTarget reads it: 300 becomes 2C 01 00
        // 00. The upper two bytes can be fixed at 0 because the samples have at most 636 bytes.
        Bytes block{static_cast<std::uint8_t>(args.primaryIndex), static_cast<std::uint8_t>(args.primaryIndex >> 8), 0,
                    0};
        block.insert(block.end(), sorted.begin(), sorted.end());
        Save(root / "block_sort", tag, block);

        // Header bytes as CompressStreamTarget reads them: kind/coder, sizes.
        for (int variant = 0; variant < 4; ++variant) {
            // Bit 0 selects the stream class and bit 1 the coder, so variant 2 is LZSS with coder
            // 1. The same number becomes the first byte of the seed.
            const bool bwt = (variant & 1) != 0;
            const std::uint32_t coder = (variant & 2) != 0 ? 1 : 2;
            // Must agree with the settings made below, or the decoder would run with other sizes
            // than the encoder. For kind 1 this is 0x53: entropy blocks of 512, transform blocks
            // of 64 and 11 window bits.
            const std::uint8_t sizes = static_cast<std::uint8_t>(3 | (2 << 3) | (kind << 6));
            Io io;
            io.input = src;
            std::uint32_t ok = 0;
            if (bwt) {
                CBwtStream s;
                s.context = &io;
                s.sourceSize = src.size();
                s.entropyBlockSize = 64u << 3;
                s.read = &Io::Read;
                s.write = &Io::Write;
                s.SetBlockSize(16u << 2);
                s.SelectCoder(coder);
                ok = s.Compress();
            } else {
                CLzssStream s;
                s.context = &io;
                s.sourceSize = src.size();
                s.entropyBlockSize = 64u << 3;
                s.read = &Io::Read;
                s.write = &Io::Write;
                s.SetWindowBits(10 + static_cast<std::uint32_t>(kind));
                s.SelectCoder(coder);
                ok = s.Compress();
            }
            // A stream that fails to compress ends the program with 1, so the build notices; seeds
            // written before it stay on disk.
            if (ok == 0)
                return 1;
            // The two header bytes go in front of the compressed stream, which makes the rest a
            // valid stream for the target's first decode.
            Bytes seed{static_cast<std::uint8_t>(variant), sizes};
            seed.insert(seed.end(), io.output.begin(), io.output.end());
            Save(root / "compress_stream", tag + "_" + std::to_string(variant), seed);
        }
    }
    return 0;
}
