/*
 * Checks the LZSS encoder and decoder against fixed byte streams, a slow model of the encoder, and
 * each other. Encode and Decode run the codec over a MemoryIo, so a test passes in bytes and gets
 * back the output and a success flag. A stream is a six-byte header, then groups of one flag byte
 * and up to eight items; a set flag bit marks a one-byte literal, a clear bit a three-byte match.
 * Tests that need exact bytes use ReferenceEncode or build a stream by hand on top of Header.
 */
#include "crypto/compress/lzss.h"

#include <gtest/gtest.h>

#include "tests/crypto/compress/test_io.h"

using compress_test::Bytes;
using compress_test::MemoryIo;

namespace {

// Replaces out even when the encoder fails, with whatever had been written by then. Only a return
// value of exactly 1 counts as success.
bool Encode(const Bytes& source, std::uint32_t bits, Bytes& out) {
    MemoryIo io;
    io.input = source;
    CodecStreamArgs args{&io, static_cast<std::uint32_t>(source.size()), &MemoryIo::Read, &MemoryIo::Write, bits};
    const std::uint32_t ok = LzssEncode(&args);
    out = io.output;
    return ok == 1;
}

bool Decode(const Bytes& stream, Bytes& out, std::uint32_t* size = nullptr, int* endMarks = nullptr) {
    MemoryIo io;
    io.input = stream;
    // 12345 matches no length used in these tests, so a correct size afterwards proves that the
    // decoder stored it: the declared length on success, 0 on failure. The window bits are 0
    // because the decoder takes them from the stream header.
    CodecStreamArgs args{&io, 12345, &MemoryIo::Read, &MemoryIo::Write, 0};
    const std::uint32_t ok = LzssDecode(&args);
    out = io.output;
    if (size != nullptr)
        *size = args.size;
    if (endMarks != nullptr)
        *endMarks = io.endMarks;
    return ok == 1;
}

// Both fields are little-endian, so Header(21, 10) gives 15 00 00 00 0A 00.
Bytes Header(std::uint32_t length, std::uint16_t bits) {
    return {static_cast<std::uint8_t>(length),       static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(bits),         static_cast<std::uint8_t>(bits >> 8)};
}

// Straightforward model of the encoder: every candidate position is scanned
// newest first instead of through the hash chains, which must give the same
// choices.
Bytes ReferenceEncode(const Bytes& src, std::uint32_t bits) {
    const std::size_t size = src.size();
    const std::size_t reach = std::size_t{1} << bits;
    Bytes out = Header(static_cast<std::uint32_t>(size), static_cast<std::uint16_t>(bits));
    std::uint8_t flags = 0;
    int items = 0;
    Bytes group;
    // A flag byte precedes its items in the stream but is known only after the last of them, so
    // items wait in group until eight are collected.
    auto endItem = [&] {
        if (++items == 8) {
            out.push_back(flags);
            out.insert(out.end(), group.begin(), group.end());
            flags = 0;
            items = 0;
            group.clear();
        }
    };
    // Positions inserted into the chains: 0, and those reached while unread
    // source remained.
    auto inserted = [&](std::size_t x) { return x == 0 || x + 259 < size; };
    // Nothing precedes the first byte, so it has to be a literal. src must not be empty here.
    flags |= 1;
    group.push_back(src[0]);
    endItem();
    std::size_t p = 1;
    while (p < size) {
        // A match covers at least four bytes, so a shorter tail goes out as literals. The test
        // also keeps the subtraction of 4 below from wrapping around.
        if (p + 4 <= size) {
            const std::size_t ahead = std::min(size, p + 259) - p;
            // Counts only the bytes beyond the first four. With 10 bytes left it is 6; with plenty
            // left it is 252, for a match of 256 bytes in all.
            const std::size_t longest = std::min<std::size_t>(ahead, 256) - 4;
            std::size_t best = 0, distance = 0;
            bool found = false;
            // A distance equal to the full window is allowed. With 15 bits that is 32768, which
            // still fits the two distance bytes.
            const std::size_t lowest = p > reach ? p - reach : 0;
            for (std::size_t c = p; c-- > lowest;) {
                // Positions near the end never become candidates, and without this test the model
                // would pick nearer matches than the encoder does. For a source of 261 bytes only
                // positions 0 and 1 qualify.
                if (!inserted(c) || std::memcmp(&src[c], &src[p], 4) != 0)
                    continue;
                std::size_t e = 0;
                while (e < longest && src[c + 4 + e] == src[p + 4 + e])
                    ++e;
                // The strict comparison keeps the nearest of equally long candidates. It also
                // rejects a match with no extra bytes, so a repeat of just four bytes becomes
                // literals.
                if (e > best) {
                    best = e;
                    distance = p - c;
                    found = true;
                    if (e >= longest)
                        break;
                }
            }
            if (found) {
                // Distance goes out low byte first, then the length minus 4. The flag bit stays
                // clear, which is what marks the item as a match.
                group.push_back(static_cast<std::uint8_t>(distance));
                group.push_back(static_cast<std::uint8_t>(distance >> 8));
                group.push_back(static_cast<std::uint8_t>(best));
                endItem();
                p += 4 + best;
                continue;
            }
        }
        // Must run before endItem, while items is still this item's index in the group: the third
        // item has index 2 and sets 0x04.
        flags |= static_cast<std::uint8_t>(1u << items);
        group.push_back(src[p]);
        endItem();
        ++p;
    }
    // Written even when group is empty, so an item count that is a multiple of eight ends the
    // stream with a lone zero flag byte.
    out.push_back(flags);
    out.insert(out.end(), group.begin(), group.end());
    return out;
}

TEST(Lzss, SixteenEqualBytesGiveTheKnownStream) {
    Bytes out;
    ASSERT_TRUE(Encode(Bytes(16, 0x61), 10, out));
    // Length 16 and 10 window bits, then flag 0x01: a literal 0x61, then a match of distance 1
    // with 0x0B = 11 extra bytes. That makes 1 + 4 + 11 = 16 bytes.
    EXPECT_EQ(out, (Bytes{0x10, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x61, 0x01, 0x00, 0x0B}));
    Bytes back;
    ASSERT_TRUE(Decode(out, back));
    EXPECT_EQ(back, Bytes(16, 0x61));
}

TEST(Lzss, EncoderRefusesShortSourcesAndBadWindowBits) {
    Bytes out;
    MemoryIo io;
    io.input = Bytes(15, 1);
    CodecStreamArgs args{&io, 15, &MemoryIo::Read, &MemoryIo::Write, 10};
    EXPECT_EQ(LzssEncode(&args), 0u);
    // The refusal has to come before either callback is used.
    EXPECT_EQ(io.writeCalls + io.readCalls, 0);
    EXPECT_FALSE(Encode(Bytes(100, 1), 9, out));
    EXPECT_FALSE(Encode(Bytes(100, 1), 16, out));
    EXPECT_TRUE(out.empty());
}

TEST(Lzss, EncoderMatchesTheCandidateScanModel) {
    struct Case {
        const char* name;
        Bytes data;
        std::uint32_t bits;
    };
    // The 260 and 261 byte texts sit on either side of the point where position 1 becomes a match
    // candidate. The zeros produce matches of the greatest length, and the three-letter alphabet
    // gives many competing candidates.
    const Case cases[] = {
        {"text w10", compress_test::ScriptText(20000, 1), 10},
        {"text w12", compress_test::ScriptText(30000, 2), 12},
        {"text w15", compress_test::ScriptText(70000, 3), 15},
        {"image w11", compress_test::ImageLike(40000, 4), 11},
        {"small alphabet w10", compress_test::RandomBytes(20000, 5, 3), 10},
        {"random w13", compress_test::RandomBytes(20000, 6), 13},
        {"260 bytes", compress_test::ScriptText(260, 7), 10},
        {"261 bytes", compress_test::ScriptText(261, 7), 10},
        {"zeros", Bytes(5000, 0), 10},
    };
    for (const auto& c : cases) {
        Bytes out;
        ASSERT_TRUE(Encode(c.data, c.bits, out)) << c.name;
        EXPECT_EQ(out, ReferenceEncode(c.data, c.bits)) << c.name;
    }
}

TEST(Lzss, RoundTripsOfManyShapes) {
    std::vector<Bytes> sources = {Bytes(16, 0),
                                  Bytes(17, 0xFF),
                                  compress_test::RandomBytes(16, 1),
                                  compress_test::RandomBytes(100000, 2),
                                  compress_test::ScriptText(150000, 3),
                                  compress_test::ImageLike(200000, 4),
                                  Bytes(70000, 0x20)};
    // Sizes around the window ring and the byte stream buffers.
    for (std::size_t n : {1023u, 1024u, 1025u, 2048u, 2049u, 32768u, 65535u, 65536u, 65537u})
        sources.push_back(compress_test::ScriptText(n, static_cast<std::uint32_t>(n)));
    for (const auto& src : sources) {
        for (std::uint32_t bits : {10u, 13u, 15u}) {
            Bytes out, back;
            std::uint32_t size = 0;
            int endMarks = 0;
            ASSERT_TRUE(Encode(src, bits, out)) << src.size();
            ASSERT_TRUE(Decode(out, back, &size, &endMarks)) << src.size();
            EXPECT_EQ(back, src) << src.size() << " bits " << bits;
            EXPECT_EQ(size, src.size());
            // The decoder must signal the end of output once, neither leaving it out nor repeating
            // it.
            EXPECT_EQ(endMarks, 1);
        }
    }
}

TEST(Lzss, ItemCountMultipleOfEightEndsWithALoneFlagByteThatIsNotRead) {
    // 16 distinct bytes: 16 literals, two full groups, then 0x00.
    Bytes src(16);
    for (int i = 0; i < 16; ++i)
        src[i] = static_cast<std::uint8_t>(i * 7);
    Bytes out;
    ASSERT_TRUE(Encode(src, 10, out));
    // Header of 6, two groups of one flag byte plus eight literals, and the lone flag byte: 25
    // bytes.
    ASSERT_EQ(out.size(), 6u + 2 * 9 + 1);
    EXPECT_EQ(out.back(), 0x00);
    // The decoder stops as soon as the declared 16 bytes are out, so it must succeed without this
    // byte.
    out.pop_back();
    Bytes back;
    ASSERT_TRUE(Decode(out, back));
    EXPECT_EQ(back, src);
}

TEST(Lzss, DecoderHandlesHandMadeMatches) {
    // Literal 'x', then a match of distance 1 and length 20.
    Bytes stream = Header(21, 10);
    // The extra length 16 means 20 bytes. At distance 1 the copy overlaps its own output, so it
    // has to go byte by byte to repeat the 'x'.
    stream.insert(stream.end(), {0x01, 'x', 0x01, 0x00, 16});
    Bytes back;
    ASSERT_TRUE(Decode(stream, back));
    EXPECT_EQ(back, Bytes(21, 'x'));

    // Length-4 matches, which the encoder never writes.
    stream = Header(7, 12);
    // Flag 0x07 marks three literals; the fourth item is a match of distance 3 with no extra
    // bytes. Its last 'a' comes from the first byte the match itself produced.
    stream.insert(stream.end(), {0x07, 'a', 'b', 'c', 0x03, 0x00, 0x00});
    ASSERT_TRUE(Decode(stream, back));
    EXPECT_EQ(back, (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a'}));

    // A match that passes the declared length stops there.
    stream = Header(5, 10);
    // The match asks for 255 + 4 = 259 bytes, but only 4 are still due after the literal.
    stream.insert(stream.end(), {0x01, 'q', 0x01, 0x00, 0xFF});
    ASSERT_TRUE(Decode(stream, back));
    EXPECT_EQ(back, Bytes(5, 'q'));

    // Reaching before the first byte reads the zeroed window.
    stream = Header(4, 10);
    // Distance bytes 00 04 are 1024, the whole 10-bit window, before anything has been written to
    // it.
    stream.insert(stream.end(), {0x00, 0x00, 0x04, 0x00});
    ASSERT_TRUE(Decode(stream, back));
    EXPECT_EQ(back, Bytes(4, 0));
}

TEST(Lzss, DecoderFailsOnBadWindowBitsAndEveryTruncation) {
    Bytes back;
    std::uint32_t size = 1;
    // Values just outside the accepted range of 10 to 15, plus both extremes of the 16-bit field.
    for (std::uint16_t bits : {0, 9, 16, 0xFFFF}) {
        Bytes stream = Header(1, bits);
        stream.insert(stream.end(), {0x01, 'a'});
        EXPECT_FALSE(Decode(stream, back, &size)) << bits;
        EXPECT_EQ(size, 0u);
    }
    Bytes full;
    ASSERT_TRUE(Encode(compress_test::ScriptText(3000, 9), 10, full));
    // The last byte is the final flag group's trailing item or flag byte.
    for (std::size_t cut = 0; cut + 1 < full.size(); ++cut) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        size = 1;
        const bool ok = Decode(part, back, &size);
        // The loop ends before cut reaches full.size() - 1, so a success at any length tried here
        // fails the test.
        if (ok) {
            // Only an unread final flag byte may be missing.
            EXPECT_EQ(cut, full.size() - 1);
        } else {
            EXPECT_EQ(size, 0u) << cut;
        }
    }
}

TEST(Lzss, CallbackFailuresFailTheRun) {
    const Bytes src = compress_test::ScriptText(200000, 11);
    MemoryIo io;
    io.input = src;
    // Far less than 200000 bytes of this text compress to, so a write is refused in the middle of
    // the run.
    io.failWriteAfter = 1000;
    CodecStreamArgs args{&io, static_cast<std::uint32_t>(src.size()), &MemoryIo::Read, &MemoryIo::Write, 12};
    EXPECT_EQ(LzssEncode(&args), 0u);

    MemoryIo reader;
    CodecStreamArgs dargs{&reader, 0, &compress_test::FailingRead, &MemoryIo::Write, 0};
    EXPECT_EQ(LzssDecode(&dargs), 0u);
    EXPECT_EQ(dargs.size, 0u);
}

} // namespace
