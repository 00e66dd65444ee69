/*
 * Checks the Huffman and range block coders, both through exact bytes and through round trips. One
 * helper codes data block by block, carrying the coder state in the argument record from call to
 * call, and another decodes a whole stream and checks that the state was released. Tests specific
 * to one coder build headers and tables by hand to pin down the format and the damage it must
 * refuse. The parameterized tests then run the same shapes, truncations and failures on both
 * coders through a table of function pointers.
 */
#include "crypto/compress/entropy.h"

#include <gtest/gtest.h>

#include "tests/crypto/compress/test_io.h"

using compress_test::Bytes;
using compress_test::MemoryIo;

namespace {

using BlockFn = std::uint32_t (*)(BlockCodecArgs*);

// Gives both coders one shape so that helpers and parameterized tests can be written once. The
// order of the fields matters to the two constants that fill it.
struct Coder {
    const char* name;
    BlockFn encodeBlock;
    BlockFn decodeBlock;
    BlockFn decodeWhole;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of its raw bytes.
void PrintTo(const Coder& c, std::ostream* os) {
    *os << c.name;
}

const Coder kHuffman{"huffman", &HuffmanEncodeBlock, &HuffmanDecodeBlock, &HuffmanDecode};
const Coder kRange{"range", &RangeEncodeBlock, &RangeDecodeBlock, &RangeDecode};

// Codes data in blocks of blockSize, as the compression streams do: unknown
// remaining for all but the last block.
Bytes EncodeBlocks(const Coder& coder, const Bytes& data, std::size_t blockSize, int* endMarks = nullptr) {
    MemoryIo io;
    BlockCodecArgs args;
    args.context = &io;
    args.write = &MemoryIo::Write;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t n = std::min(blockSize, data.size() - at);
        const bool last = at + n == data.size();
        // All ones tells the encoder that more blocks follow, so it keeps its state for the next
        // call; a value equal to the block length ends the stream. For 2500 bytes in blocks of
        // 1000, the third call passes 500 for both.
        args.remaining = last ? static_cast<std::uint32_t>(n) : 0xFFFFFFFFu;
        args.blockLength = static_cast<std::uint32_t>(n);
        args.data = data.data() + at;
        EXPECT_EQ(coder.encodeBlock(&args), 1u);
        at += n;
    }
    // The last block must have released the state. This also holds for empty data, where the loop
    // never runs and the output is empty.
    EXPECT_EQ(args.coderState, nullptr);
    if (endMarks != nullptr)
        *endMarks = io.endMarks;
    return io.output;
}

// Fills out even when decoding fails, so callers must look at the returned flag first. The
// optional copy of the arguments lets a test see the counters that the decoder leaves behind.
bool DecodeWhole(const Coder& coder, const Bytes& stream, Bytes& out, BlockCodecArgs* result = nullptr) {
    MemoryIo io;
    io.input = stream;
    BlockCodecArgs args;
    args.context = &io;
    args.read = &MemoryIo::Read;
    args.write = &MemoryIo::Write;
    const std::uint32_t ok = coder.decodeWhole(&args);
    // Checked on success and failure alike: a whole decode may never leave a state for the caller
    // to free.
    EXPECT_EQ(args.coderState, nullptr);
    out = io.output;
    if (result != nullptr)
        *result = args;
    return ok == 1;
}

std::uint32_t U32At(const Bytes& b, std::size_t at) {
    // Each byte is widened before the shift, so a top byte of 128 or more doesn't shift into the
    // sign bit of an int.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Builds a block by hand: a 4-byte length with the low byte first, the flag, 256 code lengths
// packed two to a byte, then the code bits. The header takes 4 + 1 + 128 = 133 bytes, and an even
// symbol has the low half of its byte.
Bytes HuffmanBlock(std::uint32_t n, std::uint8_t flag, const std::uint8_t (&lengths)[256], const Bytes& data) {
    Bytes out{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
              static_cast<std::uint8_t>(n >> 24), flag};
    for (int i = 0; i < 128; ++i)
        out.push_back(static_cast<std::uint8_t>(lengths[2 * i] | (lengths[2 * i + 1] << 4)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Undoes the packing above. For 'a', which is 97, it reads byte 5 + 48 = 53 and, as 97 is odd,
// takes the high half.
std::uint8_t LengthOf(const Bytes& block, int symbol) {
    const std::uint8_t b = block[5 + symbol / 2];
    return symbol % 2 == 0 ? (b & 15) : (b >> 4);
}

TEST(Huffman, KnownBlockHasCanonicalCodes) {
    // a:4 b:2 c:1 d:1 gives lengths 1, 2, 3, 3 and codes 0, 10, 110, 111.
    const Bytes data{'a', 'a', 'a', 'a', 'b', 'b', 'c', 'd'};
    const Bytes out = EncodeBlocks(kHuffman, data, 100);
    std::uint8_t lengths[256] = {};
    lengths[std::uint8_t{'a'}] = 1;
    lengths[std::uint8_t{'b'}] = 2;
    lengths[std::uint8_t{'c'}] = 3;
    lengths[std::uint8_t{'d'}] = 3;
    // The codes are packed from the top bit down: 0000 for the four a, 1010 for the two b, then
    // 110 and 111. That gives 00001010 and 11011100, or 0x0A and 0xDC, followed by the two
    // trailing zero bytes.
    EXPECT_EQ(out, HuffmanBlock(8, 0x02, lengths, {0x0A, 0xDC, 0x00, 0x00}));
}

TEST(Huffman, OneDistinctByteCodesOneBitPerByte) {
    const Bytes out = EncodeBlocks(kHuffman, Bytes(20, 'z'), 100);
    std::uint8_t lengths[256] = {};
    lengths[std::uint8_t{'z'}] = 1;
    // A lone symbol still gets a length of 1, so 20 bytes cost 20 zero bits. Those fill 3 bytes,
    // and the 2 trailing ones make 5.
    EXPECT_EQ(out, HuffmanBlock(20, 0x02, lengths, {0, 0, 0, 0, 0}));
    Bytes back;
    ASSERT_TRUE(DecodeWhole(kHuffman, out, back));
    EXPECT_EQ(back, Bytes(20, 'z'));
}

TEST(Huffman, FibonacciFrequenciesAreCappedAtFifteenBits) {
    Bytes data;
    std::uint32_t a = 1, b = 1;
    // Fibonacci counts give the deepest possible Huffman tree: 18 symbols would need codes of up
    // to 17 bits. The lengths are stored in 4 bits, so the encoder has to flatten the tree to 15
    // and still give each symbol a code.
    for (int s = 0; s < 18; ++s) {
        data.insert(data.end(), a, static_cast<std::uint8_t>(s));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    ASSERT_EQ(data.size(), 6764u);
    const Bytes out = EncodeBlocks(kHuffman, data, data.size());
    int longest = 0;
    for (int s = 0; s < 18; ++s) {
        EXPECT_GE(LengthOf(out, s), 1) << s;
        longest = std::max<int>(longest, LengthOf(out, s));
    }
    EXPECT_EQ(longest, 15);
    Bytes back;
    ASSERT_TRUE(DecodeWhole(kHuffman, out, back));
    EXPECT_EQ(back, data);
}

TEST(Huffman, BlockFlagsAndTheTrailingZeroBytes) {
    const Bytes data = compress_test::ScriptText(3000, 1);
    int endMarks = 0;
    const Bytes out = EncodeBlocks(kHuffman, data, 1000, &endMarks);
    EXPECT_EQ(endMarks, 1); // output is kept across blocks and finished once
    std::vector<std::uint8_t> flags;
    // Walk the blocks by decoding them one at a time.
    MemoryIo io;
    io.input = out;
    BlockCodecArgs args;
    args.context = &io;
    args.read = &MemoryIo::Read;
    args.write = &MemoryIo::Write;
    int blocks = 0;
    do {
        ASSERT_EQ(HuffmanDecodeBlock(&args), 1u);
        ++blocks;
        EXPECT_EQ(args.blockLength, 1000u);
        // The decoder adds up what it has delivered, so this field reads 1000, 2000 and 3000 in
        // turn, unlike in encoding, where the caller sets it.
        EXPECT_EQ(args.remaining, 1000u * static_cast<std::uint32_t>(blocks));
        EXPECT_EQ(io.endMarks, blocks); // one end mark after every decoded block
    } while (args.coderState != nullptr);
    // The loop ends when the state is released, which happens after the block whose flag says that
    // nothing follows.
    EXPECT_EQ(blocks, 3);
    EXPECT_EQ(io.output, data);
    // The top bit says that more blocks follow; the last block of a stream carries plain 0x02.
    EXPECT_EQ(out[4], 0x82);
    EXPECT_EQ(out[out.size() - 1], 0);
    EXPECT_EQ(out[out.size() - 2], 0);
}

TEST(Huffman, DecoderRefusesBadTablesAndFlags) {
    std::uint8_t one[256] = {};
    one[std::uint8_t{'k'}] = 1;
    Bytes back;
    BlockCodecArgs result;

    // An incomplete code is valid: one symbol of length 1.
    ASSERT_TRUE(DecodeWhole(kHuffman, HuffmanBlock(3, 0x02, one, {0x00, 0, 0}), back));
    EXPECT_EQ(back, Bytes(3, 'k'));
    // ...but a code outside it is damaged data.
    EXPECT_FALSE(DecodeWhole(kHuffman, HuffmanBlock(3, 0x02, one, {0xFF, 0, 0}), back));

    // Only the flag differs from the valid block above, so the flag alone must cause the refusal.
    // A failed decode also clears both counters.
    for (std::uint8_t flag : {0x03, 0x00, 0x01, 0x83}) {
        EXPECT_FALSE(DecodeWhole(kHuffman, HuffmanBlock(3, flag, one, {0, 0, 0}), back, &result)) << int(flag);
        EXPECT_EQ(result.remaining, 0u);
        EXPECT_EQ(result.blockLength, 0u);
    }

    std::uint8_t over[256] = {};
    // One bit has room for two codes, so a third makes the table oversubscribed.
    over[1] = over[2] = over[3] = 1; // three codes of one bit
    EXPECT_FALSE(DecodeWhole(kHuffman, HuffmanBlock(2, 0x02, over, {0, 0, 0}), back));
    std::uint8_t deep[256];
    // Seven bits have room for 128 codes, half of what this table claims.
    std::fill(deep, deep + 256, 7); // 256 codes of 7 bits
    EXPECT_FALSE(DecodeWhole(kHuffman, HuffmanBlock(2, 0x02, deep, {0, 0, 0}), back));

    const std::uint8_t none[256] = {};
    EXPECT_FALSE(DecodeWhole(kHuffman, HuffmanBlock(2, 0x02, none, {0, 0, 0}), back));
    // An empty block needs no codes.
    ASSERT_TRUE(DecodeWhole(kHuffman, HuffmanBlock(0, 0x02, none, {0, 0}), back));
    EXPECT_TRUE(back.empty());
}

TEST(Range, TableKindFollowsTheNumberOfSymbols) {
    Bytes sparse, full;
    for (int i = 0; i < 1000; ++i) {
        // 95 distinct bytes still use the sparse table, which starts with its entry count, and 96
        // switch to the full one. With 1000 bytes, each value is sure to occur.
        sparse.push_back(static_cast<std::uint8_t>(i % 95));
        full.push_back(static_cast<std::uint8_t>(i % 96));
    }
    const Bytes a = EncodeBlocks(kRange, sparse, 5000);
    const Bytes b = EncodeBlocks(kRange, full, 5000);
    EXPECT_EQ(a[4], 0x01);
    EXPECT_EQ(a[5], 95);
    EXPECT_EQ(b[4], 0x02);
    Bytes back;
    ASSERT_TRUE(DecodeWhole(kRange, a, back));
    EXPECT_EQ(back, sparse);
    ASSERT_TRUE(DecodeWhole(kRange, b, back));
    EXPECT_EQ(back, full);
}

TEST(Range, RareSymbolsKeepOneAndTheCommonOneGivesWay) {
    Bytes data(10000, 0);
    for (int i = 1; i <= 200; ++i)
        data[static_cast<std::size_t>(i) * 37] = static_cast<std::uint8_t>(i + 40);
    const Bytes out = EncodeBlocks(kRange, data, 10000);
    ASSERT_EQ(out[4], 0x02);
    // Full table: one byte per value below 128, two bytes otherwise.
    std::size_t at = 5;
    std::uint32_t freq[256];
    for (auto& f : freq) {
        const std::uint8_t b = out[at++];
        // A set top bit marks a one-byte value, so a frequency of 1 is 0x81. 3896 takes two bytes,
        // 0x38 and 0x1E: 56 + 30 * 128.
        f = (b & 0x80) != 0 ? (b & 0x7Fu) : (b | static_cast<std::uint32_t>(out[at++]) << 7);
    }
    // The common symbol pays for the 200 raised ones, so that the total stays exactly 4096.
    EXPECT_EQ(freq[0], 4096u - 200u);
    for (int i = 1; i <= 200; ++i)
        EXPECT_EQ(freq[i + 40], 1u);
    Bytes back;
    ASSERT_TRUE(DecodeWhole(kRange, out, back));
    EXPECT_EQ(back, data);
}

TEST(Range, BlockWithoutNormalisationEndsWithFourBytes) {
    const Bytes out = EncodeBlocks(kRange, Bytes(5000, 'q'), 5000);
    // n, flag, sparse table (1 entry: 'q', 4096 as 00 20), 4 code bytes.
    ASSERT_EQ(out.size(), 4u + 1 + 1 + 3 + 4);
    EXPECT_EQ(U32At(out, 0), 5000u);
    EXPECT_EQ((Bytes(out.begin() + 4, out.begin() + 9)), (Bytes{0x01, 0x01, 'q', 0x00, 0x20}));
    Bytes back;
    ASSERT_TRUE(DecodeWhole(kRange, out, back));
    EXPECT_EQ(back, Bytes(5000, 'q'));
}

TEST(Range, EveryBlockIsFinishedOnItsOwn) {
    const Bytes data = compress_test::RandomBytes(2500, 4, 20);
    int endMarks = 0;
    const Bytes out = EncodeBlocks(kRange, data, 1000, &endMarks);
    // The range coder sends an end mark after each block, while the Huffman encoder sends one for
    // the whole stream.
    EXPECT_EQ(endMarks, 3);
    EXPECT_EQ(out[4] & 0x80, 0x80);
    Bytes back;
    BlockCodecArgs result;
    ASSERT_TRUE(DecodeWhole(kRange, out, back, &result));
    EXPECT_EQ(back, data);
    EXPECT_EQ(result.remaining, 2500u);
    // The last block held 500 bytes; the running total above covers all three.
    EXPECT_EQ(result.blockLength, 500u);
}

TEST(Range, DecoderRefusesBadTables) {
    // Wraps a table and code bytes into a block of length 3, so that each case below differs from
    // the valid one only in the part it tests.
    auto block = [](std::uint8_t flag, const Bytes& table, const Bytes& code) {
        Bytes b{3, 0, 0, 0, flag};
        b.insert(b.end(), table.begin(), table.end());
        b.insert(b.end(), code.begin(), code.end());
        return b;
    };
    Bytes back;
    // 'a' 4096: valid.
    ASSERT_TRUE(DecodeWhole(kRange, block(0x01, {1, 'a', 0x00, 0x20}, {0, 0, 0, 0}), back));
    EXPECT_EQ(back, Bytes(3, 'a'));
    // Totals of 4095 and 4097, and the largest encodable value.
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {1, 'a', 0x7F, 0x1F}, {0, 0, 0, 0}), back));
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {2, 'a', 0x00, 0x20, 'b', 0x81}, {0, 0, 0, 0}), back));
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {1, 'a', 0x7F, 0xFF}, {0, 0, 0, 0}), back));
    // An entry given twice counts once.
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {2, 'a', 0x00, 0x10, 'a', 0x00, 0x10}, {0, 0, 0, 0}), back));
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {0}, {0, 0, 0, 0}), back));
    for (std::uint8_t flag : {0x00, 0x03, 0x04, 0x1F})
        EXPECT_FALSE(DecodeWhole(kRange, block(flag, {1, 'a', 0x00, 0x20}, {0, 0, 0, 0}), back)) << int(flag);
    // A code above the range gives a quotient of 4096 or more.
    EXPECT_FALSE(DecodeWhole(kRange, block(0x01, {1, 'a', 0x00, 0x20}, {0xFF, 0xFF, 0xFF, 0xFF}), back));
}

class EntropyRoundTrip : public ::testing::TestWithParam<Coder> {};

TEST_P(EntropyRoundTrip, ManyShapesAndBlockSizes) {
    const Coder& coder = GetParam();
    const std::vector<Bytes> sources = {Bytes{7},
                                        Bytes(2, 200),
                                        compress_test::RandomBytes(1, 1),
                                        compress_test::RandomBytes(70000, 2),
                                        compress_test::RandomBytes(40000, 3, 2),
                                        compress_test::ScriptText(200000, 4),
                                        compress_test::ImageLike(150000, 5),
                                        Bytes(65536, 0)};
    for (const auto& src : sources) {
        for (std::size_t block : {std::size_t{1}, std::size_t{255}, std::size_t{65536}, std::size_t{1} << 20}) {
            // With blocks of one byte, each byte brings its own header and table, so only the
            // sources of one or two bytes are run that way.
            if (block == 1 && src.size() > 5000)
                continue;
            const Bytes out = EncodeBlocks(coder, src, block);
            Bytes back;
            BlockCodecArgs result;
            ASSERT_TRUE(DecodeWhole(coder, out, back, &result)) << coder.name << " " << src.size() << "/" << block;
            EXPECT_EQ(back, src) << coder.name << " " << src.size() << "/" << block;
            EXPECT_EQ(result.remaining, src.size());
        }
    }
}

TEST_P(EntropyRoundTrip, TruncatedStreamsFailAndReleaseTheState) {
    const Coder& coder = GetParam();
    const Bytes src = compress_test::ScriptText(3000, 8);
    const Bytes out = EncodeBlocks(coder, src, 1000);
    // The decoder doesn't need the two zero bytes that end a Huffman stream, so its cuts always
    // remove at least three bytes. The range coder has no such tail, and losing one byte must
    // already fail.
    const std::size_t keep = coder.encodeBlock == &HuffmanEncodeBlock ? 2 : 0;
    for (std::size_t cut = 0; cut + keep < out.size(); cut += 7) {
        const Bytes part(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(cut));
        Bytes back;
        BlockCodecArgs result;
        if (DecodeWhole(coder, part, back, &result)) {
            // Only the unread trailing bytes may be missing.
            EXPECT_GE(cut, out.size() - 2) << cut;
            EXPECT_EQ(back, src);
        } else {
            EXPECT_EQ(result.remaining, 0u);
        }
    }
}

// The data pointer stays unset here, so the encoder has to fetch each block through the read
// callback.
TEST_P(EntropyRoundTrip, EncoderReadsTheBlockWhenGivenNoData) {
    const Coder& coder = GetParam();
    const Bytes src = compress_test::ScriptText(2500, 9);
    MemoryIo io;
    io.input = src;
    BlockCodecArgs args;
    args.context = &io;
    args.read = &MemoryIo::Read;
    args.write = &MemoryIo::Write;
    args.remaining = 2500;
    args.blockLength = 1000;
    while (args.remaining > 0) {
        const std::uint32_t n = std::min(args.remaining, args.blockLength);
        ASSERT_EQ(coder.encodeBlock(&args), 1u);
        // The encoder codes the smaller of the two lengths and leaves the countdown to the caller.
        // The last round codes 500 bytes, which equals what remains and ends the stream.
        args.remaining -= n;
    }
    EXPECT_EQ(args.coderState, nullptr);
    // The stream must be the same as with data passed in and an unknown remaining length, so
    // neither the source of the bytes nor the exact count before the last block may affect it.
    EXPECT_EQ(io.output, EncodeBlocks(coder, src, 1000));
    Bytes back;
    ASSERT_TRUE(DecodeWhole(coder, io.output, back));
    EXPECT_EQ(back, src);
}

TEST_P(EntropyRoundTrip, ZeroLengthsAndWriteFailuresRelease) {
    const Coder& coder = GetParam();
    MemoryIo io;
    BlockCodecArgs args;
    args.context = &io;
    args.write = &MemoryIo::Write;
    const Bytes data(100, 1);
    args.data = data.data();
    args.remaining = 0xFFFFFFFFu;
    args.blockLength = 100;
    ASSERT_EQ(coder.encodeBlock(&args), 1u);
    ASSERT_NE(args.coderState, nullptr);
    args.blockLength = 0;
    // A length of 0 is an error, not an empty block, and it frees the state held from the call
    // before.
    EXPECT_EQ(coder.encodeBlock(&args), 0u);
    EXPECT_EQ(args.coderState, nullptr);

    MemoryIo failing;
    failing.failWriteAfter = 0;
    BlockCodecArgs f;
    f.context = &failing;
    f.write = &MemoryIo::Write;
    const Bytes big = compress_test::RandomBytes(200000, 1);
    f.data = big.data();
    f.remaining = f.blockLength = static_cast<std::uint32_t>(big.size());
    EXPECT_EQ(coder.encodeBlock(&f), 0u);
    EXPECT_EQ(f.coderState, nullptr);
    // A failed write clears the count as well as the state, so the record holds nothing from the
    // broken run.
    EXPECT_EQ(f.remaining, 0u);

    // A state held between blocks is released on request.
    MemoryIo held;
    BlockCodecArgs h;
    h.context = &held;
    h.write = &MemoryIo::Write;
    h.data = data.data();
    h.remaining = 0xFFFFFFFFu;
    h.blockLength = 100;
    ASSERT_EQ(coder.encodeBlock(&h), 1u);
    // A caller that stops before the last block has to make this call, as the record doesn't free
    // the state by itself.
    EXPECT_EQ(ReleaseCoderState(&h), 1u);
    EXPECT_EQ(h.coderState, nullptr);
}

// The coder's name becomes part of each test's name, so it may hold only letters, digits and
// underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Coders, EntropyRoundTrip, ::testing::Values(kHuffman, kRange),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
