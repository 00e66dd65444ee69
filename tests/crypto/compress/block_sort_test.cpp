/*
 * Tests a block-sorting transform with move-to-front output, and a run-length codec that works
 * through read and write callbacks. Forward and Inverse wrap the block calls and carry the primary
 * index between them, while NaiveColumn and MoveToFront rebuild the expected output by a slow,
 * independent route. RleEncode and RleDecode do the same job for the stream calls, using an
 * in-memory source and sink.
 */
#include "crypto/compress/block_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "tests/crypto/compress/test_io.h"

using compress_test::Bytes;
using compress_test::MemoryIo;

namespace {

struct Transformed {
    Bytes data;
    std::uint32_t primary = 0;
};

Transformed Forward(const Bytes& block) {
    Transformed t;
    // The filler makes output bytes that were never written likely to show up in the comparisons.
    t.data.assign(block.size(), 0xEE);
    BlockSortArgs args{static_cast<std::uint32_t>(block.size()), 0, block.data(), t.data.data()};
    EXPECT_EQ(BlockSortForward(&args), 1u);
    // The inverse needs this row number as well as the data, so both travel together in
    // Transformed.
    t.primary = args.primaryIndex;
    return t;
}

Bytes Inverse(const Transformed& t) {
    Bytes out(t.data.size(), 0xEE);
    BlockSortArgs args{static_cast<std::uint32_t>(t.data.size()), t.primary, t.data.data(), out.data()};
    EXPECT_EQ(BlockSortInverse(&args), 1u);
    return out;
}

// The transformed column before move-to-front, from a plain comparison sort of
// the rotations.
Bytes NaiveColumn(const Bytes& block) {
    const std::size_t n = block.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // Rotations of a periodic block can compare equal and then land in any order. The column is
    // still well defined, because equal rotations also have the same preceding byte.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t x = block[(a + i) % n], y = block[(b + i) % n];
            if (x != y)
                return x < y;
        }
        return false;
    });
    Bytes column;
    for (auto start : order)
        column.push_back(block[(start + n - 1) % n]);
    return column;
}

// Each byte becomes its position in a list that starts as 0 to 255, and then moves to the front.
// Repeats therefore turn into zeros.
Bytes MoveToFront(const Bytes& column) {
    std::vector<std::uint8_t> list(256);
    std::iota(list.begin(), list.end(), 0);
    Bytes out;
    for (auto c : column) {
        const auto it = std::find(list.begin(), list.end(), c);
        out.push_back(static_cast<std::uint8_t>(it - list.begin()));
        list.erase(it);
        list.insert(list.begin(), c);
    }
    return out;
}

TEST(BlockSort, Banana) {
    const Bytes block{'b', 'a', 'n', 'a', 'n', 'a'};
    EXPECT_EQ(NaiveColumn(block), (Bytes{'n', 'n', 'b', 'a', 'a', 'a'}));
    const Transformed t = Forward(block);
    // For the column n n b a a a: n is at 110, its repeat at 0, b (98) at 99 after n moved ahead
    // of it, and a (97) at 99 after both n and b did.
    EXPECT_EQ(t.data, (Bytes{110, 0, 99, 99, 0, 0}));
    // The sorted rotations are abanan, anaban, ananab, banana, nabana, nanaba, so the original
    // block is row 3, counting from 0.
    EXPECT_EQ(t.primary, 3u);
    EXPECT_EQ(Inverse(t), block);
}

TEST(BlockSort, OneByteAndEmptyBlocks) {
    const Transformed t = Forward(Bytes{0x42});
    EXPECT_EQ(t.data, Bytes{0x42});
    EXPECT_EQ(t.primary, 0u);

    std::uint8_t out = 0;
    BlockSortArgs empty{0, 0, nullptr, &out};
    // The two directions differ on an empty block: the forward call refuses it and the inverse
    // accepts it.
    EXPECT_EQ(BlockSortForward(&empty), 0u);
    EXPECT_EQ(BlockSortInverse(&empty), 1u);
}

// In a periodic block several rows equal the original, so the primary index is not compared with a
// fixed number; it is enough that decoding from it restores the block.
TEST(BlockSort, PeriodicBlocksDecodeFromTheirPrimaryRow) {
    Bytes block;
    for (int i = 0; i < 40; ++i)
        block.insert(block.end(), {0x62, 0x61});
    for (const Bytes& b : {block, Bytes(1000, 'x'), Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3}}) {
        const Transformed t = Forward(b);
        EXPECT_EQ(t.data, MoveToFront(NaiveColumn(b)));
        EXPECT_EQ(Inverse(t), b);
    }
}

TEST(BlockSort, MatchesAPlainRotationSort) {
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        // Lengths run from 1 (seed 0) up to 667 (seed 18).
        const std::size_t n = 1 + seed * 37 % 700;
        // Ranges from 1, where the block is one long run, to 241 at seed 9 (1 + 4 * 60).
        const int alphabet = 1 + static_cast<int>(seed % 5) * (seed % 3 == 0 ? 60 : 1);
        const Bytes block = compress_test::RandomBytes(n, seed, alphabet);
        const Transformed t = Forward(block);
        EXPECT_EQ(t.data, MoveToFront(NaiveColumn(block))) << seed;
        EXPECT_EQ(Inverse(t), block) << seed;
    }
}

TEST(BlockSort, LargeBlocksRoundTrip) {
    Bytes repeated;
    while (repeated.size() < 65536)
        for (char c : std::string("the same sentence again and again. "))
            repeated.push_back(static_cast<std::uint8_t>(c));
    repeated.resize(65536);
    for (const Bytes& b :
         {compress_test::ScriptText(65536, 1), compress_test::ImageLike(65536, 2), compress_test::RandomBytes(65536, 3),
          Bytes(65536, 0), repeated, compress_test::RandomBytes(100000, 4, 2)}) {
        // Only the round trip is checked, since the naive sort may compare whole rotations byte by
        // byte. The 100000-byte block has positions that do not fit in 16 bits.
        EXPECT_EQ(Inverse(Forward(b)), b);
    }
}

TEST(BlockSort, InverseRefusesAPrimaryIndexOutsideTheBlock) {
    const Bytes data{1, 2, 3};
    Bytes out(3);
    // The first refused index equals the block size; the last valid one, 2, is accepted below.
    for (std::uint32_t primary : {3u, 4u, 0xFFFFFFFFu}) {
        BlockSortArgs args{3, primary, data.data(), out.data()};
        EXPECT_EQ(BlockSortInverse(&args), 0u) << primary;
    }
    BlockSortArgs last{3, 2, data.data(), out.data()};
    EXPECT_EQ(BlockSortInverse(&last), 1u);
}

Bytes RleEncode(const Bytes& src) {
    MemoryIo io;
    io.input = src;
    CodecStreamArgs args{&io, static_cast<std::uint32_t>(src.size()), &MemoryIo::Read, &MemoryIo::Write, 0};
    EXPECT_EQ(RunLengthEncode(&args), 1u);
    EXPECT_EQ(io.endMarks, 1);
    return io.output;
}

bool RleDecode(const Bytes& stream, Bytes& out, std::uint32_t* size = nullptr) {
    MemoryIo io;
    io.input = stream;
    // The size of 99 is a dummy: decoding replaces it with the length stored in the stream.
    CodecStreamArgs args{&io, 99, &MemoryIo::Read, &MemoryIo::Write, 0};
    const std::uint32_t ok = RunLengthDecode(&args);
    out = io.output;
    if (size != nullptr)
        *size = args.size;
    return ok == 1;
}

// A stream is a 4-byte little-endian length followed by the data. Two equal bytes are always
// followed by a count of further repeats, even when it is 0 or the source ends there. One run thus
// covers at most 2 + 255 = 257 bytes, and a 258th equal byte starts afresh as a single byte
// without a count.
TEST(RunLength, KnownStreams) {
    struct Case {
        Bytes source;
        Bytes stream;
    };
    Bytes run257(257, 0x61);
    Bytes run258(258, 0x61);
    Bytes run259(259, 0x61);
    const Case cases[] = {
        {{0x61}, {1, 0, 0, 0, 0x61}},
        {run258, {2, 1, 0, 0, 0x61, 0x61, 0xFF, 0x61}},
        {{0x61, 0x61, 0x62}, {3, 0, 0, 0, 0x61, 0x61, 0x00, 0x62}},
        {{0x61, 0x62, 0x62}, {3, 0, 0, 0, 0x61, 0x62, 0x62, 0x00}},
        {run257, {1, 1, 0, 0, 0x61, 0x61, 0xFF}},
        {run259, {3, 1, 0, 0, 0x61, 0x61, 0xFF, 0x61, 0x61, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RleEncode(c.source), c.stream) << c.source.size();
        Bytes back;
        std::uint32_t size = 0;
        ASSERT_TRUE(RleDecode(c.stream, back, &size));
        EXPECT_EQ(back, c.source);
        EXPECT_EQ(size, c.source.size());
    }
    // A single byte after a 257-run followed by a different byte.
    Bytes mixed = run258;
    mixed.push_back(0x62);
    Bytes back;
    ASSERT_TRUE(RleDecode(RleEncode(mixed), back));
    EXPECT_EQ(back, mixed);
}

TEST(RunLength, EmptySourceWritesNothing) {
    MemoryIo io;
    CodecStreamArgs args{&io, 0, &MemoryIo::Read, &MemoryIo::Write, 0};
    EXPECT_EQ(RunLengthEncode(&args), 0u);
    // Not even the length header may be written for an empty source.
    EXPECT_EQ(io.writeCalls, 0);
}

TEST(RunLength, RoundTrips) {
    for (const Bytes& b : {compress_test::RandomBytes(100000, 1, 2), compress_test::ScriptText(70000, 2),
                           Bytes(100000, 9), compress_test::RandomBytes(5, 3)}) {
        Bytes back;
        ASSERT_TRUE(RleDecode(RleEncode(b), back));
        EXPECT_EQ(back, b);
    }
}

TEST(RunLength, DamagedStreamsFail) {
    Bytes back;
    std::uint32_t size = 7;
    // A run passing the declared length.
    EXPECT_FALSE(RleDecode({3, 0, 0, 0, 0x61, 0x61, 0x05}, back, &size));
    EXPECT_EQ(size, 0u);
    const Bytes full = RleEncode(compress_test::RandomBytes(3000, 5, 3));
    // Tries each proper prefix, including those that end inside the 4-byte length and the one that
    // lacks just the final byte.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(RleDecode(part, back)) << cut;
    }
}

} // namespace
