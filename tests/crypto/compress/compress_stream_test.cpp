/*
 * Runs the two compression streams, LZSS and block sorting, end to end over memory callbacks. A
 * run first applies a transform and then an entropy coder, so tests that look inside a result undo
 * the entropy layer first and then the run-length or LZSS layer. Shared helpers build a stream
 * from a settings record, run it in one direction and gather what the sink saw. The tests cover
 * refused settings, round trips, short reads, truncated or damaged data, failing callbacks and
 * reuse of a stream.
 */
#include "crypto/compress/compress_stream.h"

#include <gtest/gtest.h>

#include "crypto/compress/block_sort.h"
#include "crypto/compress/entropy.h"
#include "crypto/compress/lzss.h"
#include "tests/crypto/compress/test_io.h"

using compress_test::Bytes;
using compress_test::MemoryIo;

namespace {

enum class Kind { Lzss, Bwt };

// The round-trip test fills this by position, so the order of the fields must not change. The
// transform block is used only for Bwt and the window bits only for Lzss; the other kind ignores
// them.
struct Config {
    Kind kind = Kind::Bwt;
    std::uint32_t coder = 1;
    std::uint64_t entropyBlock = 65536;
    std::uint64_t transformBlock = 65536;
    std::uint32_t windowBits = 12;
};

// Holds what remains of a run once its stream and memory object are gone. The callback count adds
// reads and writes, so 0 proves that a run was refused before it touched its source or sink.
struct Outcome {
    bool ok = false;
    Bytes output;
    int endMarks = 0;
    bool dataAfterEnd = false;
    int callbacks = 0;
};

// Sets what both stream kinds share. The window bits or the transform block size are left to the
// caller, and without them Compress returns 0.
template <class Stream> void Configure(Stream& s, MemoryIo& io, const Config& setup, std::uint64_t sourceSize) {
    s.context = &io;
    s.sourceSize = sourceSize;
    s.entropyBlockSize = setup.entropyBlock;
    s.read = &MemoryIo::Read;
    s.write = &MemoryIo::Write;
    EXPECT_EQ(s.SelectCoder(setup.coder), 1u);
}

// An all-ones source size stands for the length of the input. That keeps 0 free as a real value,
// which the missing-settings test passes to see it refused.
Outcome RunStream(const Config& setup, bool compress, const Bytes& input, std::size_t maxChunk = ~std::size_t{0},
                  std::uint64_t sourceSize = ~std::uint64_t{0}) {
    MemoryIo io;
    io.input = input;
    io.maxChunk = maxChunk;
    const std::uint64_t size = sourceSize == ~std::uint64_t{0} ? input.size() : sourceSize;
    Outcome out;
    if (setup.kind == Kind::Lzss) {
        CLzssStream s;
        Configure(s, io, setup, size);
        s.SetWindowBits(setup.windowBits);
        out.ok = (compress ? s.Compress() : s.Decompress()) == 1;
    } else {
        CBwtStream s;
        Configure(s, io, setup, size);
        s.SetBlockSize(setup.transformBlock);
        out.ok = (compress ? s.Compress() : s.Decompress()) == 1;
    }
    // Copied after the stream's scope has closed, so anything its destructor writes is included.
    out.output = io.output;
    out.endMarks = io.endMarks;
    out.dataAfterEnd = io.dataAfterEnd;
    out.callbacks = io.readCalls + io.writeCalls;
    return out;
}

std::string Describe(const Config& s) {
    return std::string(s.kind == Kind::Lzss ? "lzss" : "bwt") + " coder " + std::to_string(s.coder) + " eb " +
           std::to_string(s.entropyBlock) + " tb " + std::to_string(s.transformBlock) + " wb " +
           std::to_string(s.windowBits);
}

// Decodes an entropy stream of either coder whole.
Bytes EntropyDecode(std::uint32_t coder, const Bytes& stream) {
    MemoryIo io;
    io.input = stream;
    BlockCodecArgs args;
    args.context = &io;
    args.read = &MemoryIo::Read;
    args.write = &MemoryIo::Write;
    // Coder 1 picks the Huffman decoder and any other value the range decoder. The check is an
    // EXPECT because ASSERT needs a function that returns void.
    EXPECT_EQ((coder == 1 ? HuffmanDecode : RangeDecode)(&args), 1u);
    return io.output;
}

TEST(CompressStream, SettingsAndCoderSelection) {
    CLzssStream lzss;
    MemoryIo io;
    io.input = Bytes(100, 1);
    Configure(lzss, io, Config{}, 100);
    EXPECT_EQ(lzss.Compress(), 0u); // window bits never set
    EXPECT_EQ(io.readCalls + io.writeCalls, 0);
    EXPECT_EQ(lzss.SelectCoder(3), 0u);
    // Zero is accepted and replaces the Huffman coder chosen in Configure: the output below
    // decodes with the range decoder. The refused 3 after it must leave that choice alone.
    EXPECT_EQ(lzss.SelectCoder(0), 1u);
    EXPECT_EQ(lzss.SelectCoder(3), 0u);
    EXPECT_EQ(lzss.SetWindowBits(9), 1u);
    ASSERT_EQ(lzss.Compress(), 1u);
    // Window bits 9 were stored as 10; the range coder stayed selected.
    MemoryIo inner;
    inner.input = EntropyDecode(2, io.output);
    // Byte 4 of the LZSS data holds the window bits, so the stored value can be read without
    // decoding the rest.
    EXPECT_EQ(inner.input[4], 10);
    CodecStreamArgs args{&inner, 0, &MemoryIo::Read, &MemoryIo::Write, 0};
    ASSERT_EQ(LzssDecode(&args), 1u);
    EXPECT_EQ(inner.output, Bytes(100, 1));

    CLzssStream wide;
    MemoryIo wideIo;
    wideIo.input = Bytes(100, 1);
    Configure(wide, wideIo, Config{}, 100);
    wide.SetWindowBits(16);
    ASSERT_EQ(wide.Compress(), 1u);
    // Too large a value is lowered rather than refused: 16 is stored as 15, just as 9 was raised
    // to 10.
    EXPECT_EQ(EntropyDecode(1, wideIo.output)[4], 15);

    CBwtStream bwt;
    MemoryIo bwtIo;
    Configure(bwt, bwtIo, Config{}, 100);
    EXPECT_EQ(bwt.Compress(), 0u); // transform block size never set
}

TEST(CompressStream, MissingSettingsFailWithoutCallingAnyCallback) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        Config s;
        s.kind = kind;
        for (bool compress : {true, false}) {
            // The zero is passed as the source size although 100 input bytes are there, so the
            // refusal must come from the setting and not from an empty source.
            const Outcome zero = RunStream(s, compress, Bytes(100, 1), ~std::size_t{0}, 0);
            EXPECT_FALSE(zero.ok);
            EXPECT_EQ(zero.callbacks, 0);
            Config noBlock = s;
            noBlock.entropyBlock = 0;
            const Outcome none = RunStream(noBlock, compress, Bytes(100, 1));
            EXPECT_FALSE(none.ok);
            EXPECT_EQ(none.callbacks, 0);
        }
    }
}

TEST(CompressStream, BwtSourceOfTwoTransformBlocksGivesThreeBlocks) {
    Config s;
    s.kind = Kind::Bwt;
    s.transformBlock = 100;
    s.coder = 2;
    const Bytes src = compress_test::ScriptText(200, 1);
    const Outcome c = RunStream(s, true, src);
    ASSERT_TRUE(c.ok);
    // One memory object serves both ends: the run-length decoder reads io.input and leaves the
    // block sequence in io.output.
    MemoryIo io;
    io.input = EntropyDecode(2, c.output);
    CodecStreamArgs args{&io, 0, &MemoryIo::Read, &MemoryIo::Write, 0};
    ASSERT_EQ(RunLengthDecode(&args), 1u);
    const Bytes& seq = io.output;
    // Each block is a 4-byte primary index followed by its data. 200 bytes fill two blocks of 100
    // exactly, and a third block with no data closes the sequence: 3 * 4 + 200 = 212 bytes.
    ASSERT_EQ(seq.size(), 3u * 4 + 200);
    // The closing block is only its index, which is 0.
    EXPECT_EQ(Bytes(seq.end() - 4, seq.end()), Bytes(4, 0));
    for (int block = 0; block < 2; ++block) {
        // A full block takes 4 + 100 bytes, so the second one starts at offset 104.
        const std::size_t at = static_cast<std::size_t>(block) * 104;
        BlockSortArgs inv;
        inv.length = 100;
        inv.primaryIndex =
            static_cast<std::uint32_t>(seq[at] | seq[at + 1] << 8 | seq[at + 2] << 16 | seq[at + 3] << 24);
        inv.input = seq.data() + at + 4;
        Bytes restored(100);
        inv.output = restored.data();
        // Inverting each block alone shows that blocks don't depend on each other and that the
        // index is stored low byte first.
        ASSERT_EQ(BlockSortInverse(&inv), 1u);
        EXPECT_EQ(restored, Bytes(src.begin() + block * 100, src.begin() + block * 100 + 100));
    }
}

TEST(CompressStream, RoundTripsOfManyShapes) {
    std::vector<Bytes> sources = {Bytes{0x5A},
                                  Bytes(16, 0),
                                  compress_test::RandomBytes(17, 1),
                                  compress_test::ScriptText(300000, 2),
                                  compress_test::ImageLike(200000, 3),
                                  compress_test::RandomBytes(100000, 4),
                                  Bytes(150000, 0xAA)};
    // These sizes sit around the 65536-byte transform block: one byte short, exactly one block,
    // one byte over, and exactly two blocks.
    for (std::size_t n : {65535u, 65536u, 65537u, 131072u})
        sources.push_back(compress_test::ScriptText(n, static_cast<std::uint32_t>(n)));
    std::vector<Config> setups;
    for (std::uint32_t coder : {1u, 2u}) {
        // The setups mix default sizes with small and odd ones, so that entropy block ends fall at
        // many places within the transform blocks. The zeros fill the field that the kind doesn't
        // use.
        setups.push_back({Kind::Bwt, coder, 65536, 65536, 0});
        setups.push_back({Kind::Bwt, coder, 1000, 4096, 0});
        setups.push_back({Kind::Bwt, coder, 300000, 1, 0});
        setups.push_back({Kind::Lzss, coder, 65536, 0, 15});
        setups.push_back({Kind::Lzss, coder, 777, 0, 10});
    }
    for (const auto& setup : setups) {
        for (const auto& src : sources) {
            // This leaves out just the one-byte source; the 16-byte one is still run.
            if (setup.kind == Kind::Lzss && src.size() < 16)
                continue;
            // A transform block of 1 gives each source byte its own 4-byte index and its own sort,
            // so only the sources of 1, 16 and 17 bytes are run with it.
            if (setup.transformBlock == 1 && src.size() > 20000)
                continue;
            const Outcome c = RunStream(setup, true, src);
            ASSERT_TRUE(c.ok) << Describe(setup) << " n=" << src.size();
            EXPECT_EQ(c.endMarks, 1);
            EXPECT_FALSE(c.dataAfterEnd);
            const Outcome d = RunStream(setup, false, c.output);
            ASSERT_TRUE(d.ok) << Describe(setup) << " n=" << src.size();
            EXPECT_EQ(d.output, src) << Describe(setup) << " n=" << src.size();
            // LZSS may finish without an end mark when its last entropy block is never decoded, so
            // only an upper bound holds for both kinds; Bwt is held to exactly one below.
            EXPECT_LE(d.endMarks, 1);
            EXPECT_FALSE(d.dataAfterEnd);
            if (setup.kind == Kind::Bwt) {
                EXPECT_EQ(d.endMarks, 1);
            }
        }
    }
}

TEST(CompressStream, ShortReadsFromTheUserAreTopUpped) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        Config s;
        s.kind = kind;
        s.entropyBlock = 5000;
        s.transformBlock = 3000;
        const Bytes src = compress_test::ScriptText(20000, 5);
        // With at most 7 bytes per read, a block of 3000 needs hundreds of calls. The output must
        // equal that of the unrestricted run, so block borders may not depend on how the source
        // splits its data.
        const Outcome c = RunStream(s, true, src, 7);
        ASSERT_TRUE(c.ok);
        const Outcome whole = RunStream(s, true, src);
        EXPECT_EQ(c.output, whole.output);
        const Outcome d = RunStream(s, false, c.output, 5);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.output, src);
    }
}

TEST(CompressStream, SmallerEntropyBlockSizeFailsTheDecompression) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        Config s;
        s.kind = kind;
        s.entropyBlock = 4000;
        const Bytes src = compress_test::ScriptText(50000, 6);
        const Outcome c = RunStream(s, true, src);
        ASSERT_TRUE(c.ok);
        // The setting also bounds what decompression accepts: a stream with blocks of 4000 bytes
        // fails at 3999 and decodes again at 4000. Both sides must therefore agree on the size.
        s.entropyBlock = 3999;
        EXPECT_FALSE(RunStream(s, false, c.output).ok);
        s.entropyBlock = 4000;
        EXPECT_TRUE(RunStream(s, false, c.output).ok);
    }
}

// A cut may go unnoticed when it takes only bytes that the decoder never needs. The rule checked
// is that a run reporting success has delivered the complete source, for each possible cut.
TEST(CompressStream, CutStreamsFailOrGiveTheWholeSource) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        for (std::uint32_t coder : {1u, 2u}) {
            Config s;
            s.kind = kind;
            s.coder = coder;
            s.entropyBlock = 400;
            s.transformBlock = 1000;
            const Bytes src = compress_test::ScriptText(2500, 7);
            const Outcome c = RunStream(s, true, src);
            ASSERT_TRUE(c.ok);
            for (std::size_t cut = 0; cut < c.output.size(); ++cut) {
                const Bytes part(c.output.begin(), c.output.begin() + static_cast<std::ptrdiff_t>(cut));
                const Outcome d = RunStream(s, false, part);
                if (d.ok) {
                    EXPECT_EQ(d.output, src) << Describe(s) << " cut " << cut;
                }
                // Cutting into the source size limit instead of the data.
                const Outcome limited = RunStream(s, false, c.output, ~std::size_t{0}, cut == 0 ? 1 : cut);
                if (limited.ok) {
                    EXPECT_EQ(limited.output, src) << Describe(s) << " limit " << cut;
                }
            }
        }
    }
}

TEST(CompressStream, LzssLastBlockHoldingOnlyTheFinalFlagIsNeverDecoded) {
    // Literals only: 349520 of them code to 6 * 65536 bytes and the lone
    // final flag byte, which lands alone in the seventh entropy block.
    const Bytes src = compress_test::RandomBytes(349520, 12);
    Config s;
    s.kind = Kind::Lzss;
    s.entropyBlock = 65536;
    s.windowBits = 15;
    for (std::uint32_t coder : {1u, 2u}) {
        s.coder = coder;
        const Outcome c = RunStream(s, true, src);
        ASSERT_TRUE(c.ok);
        const Outcome d = RunStream(s, false, c.output);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.output, src);
        // The coder state it leaves held is released with the stream.
        EXPECT_EQ(d.endMarks, 0);
    }
    MemoryIo io;
    io.input = src;
    CodecStreamArgs args{&io, static_cast<std::uint32_t>(src.size()), &MemoryIo::Read, &MemoryIo::Write, 15};
    // Runs the LZSS step alone to confirm the layout the test rests on: 6 * 65536 + 1 = 393217
    // bytes, the last one 0. If the encoder's format changed, this check would show that 349520 is
    // no longer the right length.
    ASSERT_EQ(LzssEncode(&args), 1u);
    EXPECT_EQ(io.output.size(), 6u * 65536 + 1);
    EXPECT_EQ(io.output.back(), 0);
}

TEST(CompressStream, FailuresOfTheUserSinkFailTheRun) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        for (std::uint32_t coder : {1u, 2u}) {
            Config s;
            s.kind = kind;
            s.coder = coder;
            const Bytes src = compress_test::ScriptText(150000, 8);
            const Outcome good = RunStream(s, true, src);
            ASSERT_TRUE(good.ok);
            // The sink gives up at once, after a few bytes, or one byte short of the full output.
            // The last limit catches an error that shows up only when the final bytes are flushed.
            for (std::size_t limit : {std::size_t{0}, std::size_t{10}, good.output.size() - 1}) {
                MemoryIo io;
                io.input = src;
                io.failWriteAfter = limit;
                std::uint32_t result = 0;
                if (kind == Kind::Lzss) {
                    CLzssStream st;
                    Configure(st, io, s, src.size());
                    st.SetWindowBits(12);
                    result = st.Compress();
                } else {
                    CBwtStream st;
                    Configure(st, io, s, src.size());
                    st.SetBlockSize(65536);
                    result = st.Compress();
                }
                EXPECT_EQ(result, 0u) << Describe(s) << " limit " << limit;
            }
            MemoryIo io;
            io.input = good.output;
            // The same check for decompression: the sink has room for all but one byte of the
            // restored source, so success would hide a lost byte.
            io.failWriteAfter = src.size() - 1;
            std::uint32_t result = 1;
            if (kind == Kind::Bwt) {
                CBwtStream st;
                Configure(st, io, s, good.output.size());
                st.SetBlockSize(65536);
                result = st.Decompress();
            } else {
                CLzssStream st;
                Configure(st, io, s, good.output.size());
                st.SetWindowBits(12);
                result = st.Decompress();
            }
            EXPECT_EQ(result, 0u) << Describe(s);
        }
    }
}

TEST(CompressStream, FailingSourceFailsTheRunWithoutAnEndMark) {
    for (Kind kind : {Kind::Lzss, Kind::Bwt}) {
        for (std::uint32_t coder : {1u, 2u}) {
            MemoryIo io;
            io.input = compress_test::ScriptText(300000, 13);
            io.maxChunk = 1000;
            // The source breaks two thirds of the way through, after many blocks have been coded,
            // so the failure meets a stream that already holds coder state.
            io.failReadAfter = 200000;
            Config s;
            s.kind = kind;
            s.coder = coder;
            s.entropyBlock = 4096;
            std::uint32_t result = 1;
            if (kind == Kind::Lzss) {
                CLzssStream st;
                Configure(st, io, s, io.input.size());
                st.SetWindowBits(12);
                result = st.Compress();
            } else {
                CBwtStream st;
                Configure(st, io, s, io.input.size());
                st.SetBlockSize(8192);
                result = st.Compress();
            }
            EXPECT_EQ(result, 0u) << Describe(s);
            // An end mark would tell the sink that the shortened output is complete, so none may
            // be sent after a failed read.
            EXPECT_EQ(io.endMarks, 0) << Describe(s);
        }
    }
}

TEST(CompressStream, DamagedPrimaryIndexFailsTheBwtRun) {
    Config s;
    s.coder = 2;
    s.transformBlock = 100;
    const Bytes src = compress_test::ScriptText(250, 9);
    const Outcome c = RunStream(s, true, src);
    // Rebuild the stream with the second block's primary index set past its end.
    MemoryIo io;
    // The entropy and run-length layers are removed so the index can be changed in plain bytes,
    // and both are put back afterwards. Only the index is then wrong, and the failure must come
    // from the block sort check.
    io.input = EntropyDecode(2, c.output);
    CodecStreamArgs rle{&io, 0, &MemoryIo::Read, &MemoryIo::Write, 0};
    ASSERT_EQ(RunLengthDecode(&rle), 1u);
    // Valid indexes in a block of 100 bytes are 0 to 99, so 100 is the first bad value; the other
    // is the largest that fits.
    for (std::uint32_t bad : {100u, 0xFFFFFFFFu}) {
        Bytes seq = io.output;
        // The second block starts at 4 + 100 = 104, and its index is written low byte first.
        for (int i = 0; i < 4; ++i)
            seq[104 + i] = static_cast<std::uint8_t>(bad >> (8 * i));
        MemoryIo re;
        re.input = seq;
        CodecStreamArgs enc{&re, static_cast<std::uint32_t>(seq.size()), &MemoryIo::Read, &MemoryIo::Write, 0};
        ASSERT_EQ(RunLengthEncode(&enc), 1u);
        MemoryIo ent;
        BlockCodecArgs args;
        args.context = &ent;
        args.write = &MemoryIo::Write;
        args.data = re.output.data();
        // Equal values mark this as the last block, so the encoder finishes its output and holds
        // no state afterwards.
        args.remaining = args.blockLength = static_cast<std::uint32_t>(re.output.size());
        ASSERT_EQ(RangeEncodeBlock(&args), 1u);
        const Outcome d = RunStream(s, false, ent.output);
        EXPECT_FALSE(d.ok) << bad;
        EXPECT_EQ(d.output.size(), 100u); // the first block was already delivered
    }
}

TEST(CompressStream, SaveFileSettings) {
    // 64 KiB transform and entropy blocks with the Huffman coder.
    Config s;
    const Bytes src = compress_test::ScriptText(400000, 10);
    const Outcome c = RunStream(s, true, src);
    ASSERT_TRUE(c.ok);
    // Guards the compression ratio as well as correctness: 400000 bytes of script text must shrink
    // below 133333.
    EXPECT_LT(c.output.size(), src.size() / 3);
    const Outcome d = RunStream(s, false, c.output);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.output, src);

    // Streams can be reused after changing their settings.
    CBwtStream reused;
    MemoryIo io1;
    io1.input = src;
    Configure(reused, io1, s, src.size());
    reused.SetBlockSize(65536);
    ASSERT_EQ(reused.Compress(), 1u);
    MemoryIo io2;
    io2.input = io1.output;
    // Only the context and the source size are replaced. The callbacks, coder and block sizes stay
    // from the first run, so this also shows that no state of the compression leaks into the
    // decompression.
    reused.context = &io2;
    reused.sourceSize = io1.output.size();
    ASSERT_EQ(reused.Decompress(), 1u);
    EXPECT_EQ(io2.output, src);
}

} // namespace
