/*
 * Checks an image codec's bit reader and writer, constant tables, block transforms and Huffman
 * code against known answers, direct formulas and one another. Output of a CBitWriter passes
 * through Capture into a byte vector, which a CBitReader can read back. Transforms work in place
 * on 256 interleaved 16-bit values, the four lanes of an 8x8 block, so tests that need the input
 * afterwards keep a copy. The float DCT is held against a plain cosine sum and then serves as the
 * reference for the fixed-point stages. Random input comes from generators with fixed seeds, so a
 * failure repeats with the same standard library.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

#include <jpeglib.h>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_stage.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"

namespace {

// Runs body on a writer attached to a temporary file and returns the bytes that reached the file.
// Capture does not call the writer's Flush: a body that wants its last partial byte must do so
// itself. The writer is local, so a pointer to it is of no use once Capture has returned.
std::vector<std::uint8_t> Capture(const std::function<void(CBitWriter&)>& body) {
    std::FILE* f = std::tmpfile();
    CBitWriter w;
    w.Attach(f);
    body(w);
    std::fflush(f);
    // The file position after the last write is the byte count, so it has to be taken before
    // rewind. The fflush and rewind also make the switch from writing to reading valid on the same
    // stream.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (!out.empty()) {
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    }
    std::fclose(f);
    return out;
}

} // namespace

TEST(BitStream, ReaderCases) {
    const std::uint8_t data[] = {0xA5, 0x0F};
    CBitReader r;
    r.Attach(data, sizeof data);
    // Bits come highest first and a peek does not move the position, hence the same result twice.
    // 0xA5 is 10100101: the first three bits, 101, give 5, and the other five, 00101, give 5
    // again.
    EXPECT_EQ(r.PeekBits(8), 0xA5u);
    EXPECT_EQ(r.PeekBits(8), 0xA5u);
    EXPECT_EQ(r.ReadBits(3), 5u);
    EXPECT_EQ(r.ReadBits(5), 5u);
    EXPECT_EQ(r.ReadBits(8), 0x0Fu);
    EXPECT_FALSE(r.Overrun());
    // Past the end: zero bits, recorded.
    EXPECT_EQ(r.ReadBits(24), 0u);
    EXPECT_TRUE(r.Overrun());
}

TEST(BitStream, ReaderNeverReadsPastSize) {
    // The array is longer than the size passed to Attach, and its extra bytes are all ones. A
    // reader that went past the size would return 0xFFFF here instead of 0xFF00.
    const std::uint8_t data[] = {0xFF, 0xFF, 0xFF};
    CBitReader r;
    r.Attach(data, 1);
    EXPECT_EQ(r.ReadBits(16), 0xFF00u);
    EXPECT_TRUE(r.Overrun());
}

TEST(BitStream, WriterCases) {
    EXPECT_EQ(Capture([](CBitWriter& w) {
                  // WriteBits takes its value from the top of the 32-bit word: 0xA0000000 holds
                  // 101 in its upper three bits. Flush fills the rest of the byte with zeros,
                  // which gives 0xA0.
                  w.WriteBits(0xA0000000u, 3);
                  w.Flush();
              }),
              (std::vector<std::uint8_t>{0xA0}));
    CBitWriter* kept = nullptr;
    std::uint64_t written = 0;
    const auto bytes = Capture([&](CBitWriter& w) {
        // 3 + 16 = 19 bits make two whole bytes with three bits left over. With no Flush, those
        // three appear neither in the file nor in GetWritten.
        w.WriteBits(0xE0000000u, 3);
        w.WriteBits(0, 16);
        written = w.GetWritten();
        kept = &w;
    });
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xE0, 0x00}));
    EXPECT_EQ(written, 2u);
    // Flush with nothing pending writes nothing.
    EXPECT_TRUE(Capture([](CBitWriter& w) { w.Flush(); }).empty());
}

TEST(BitStream, RoundTripRandomFields) {
    std::mt19937 rng(7);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;
    for (int i = 0; i < 2000; ++i) {
        // Widths run from 1 to 24. A width of 0 would make the shift by 32 - n below undefined for
        // a 32-bit value.
        const std::uint32_t n = 1 + rng() % 24;
        // Masked to n bits, since ReadBits returns the field right-aligned and must equal v
        // exactly.
        fields.push_back({static_cast<std::uint32_t>(rng()) & ((1u << n) - 1), n});
    }
    const auto bytes = Capture([&](CBitWriter& w) {
        for (auto [v, n] : fields)
            w.WriteBits(v << (32 - n), n);
        w.Flush();
    });
    CBitReader r;
    r.Attach(bytes.data(), bytes.size());
    for (auto [v, n] : fields)
        ASSERT_EQ(r.ReadBits(n), v);
    EXPECT_FALSE(r.Overrun());
}

TEST(BitStream, AllocAligned16) {
    EXPECT_EQ(AllocAligned16(nullptr, 16), nullptr);
    // Size 0 is included: even then the result must be a non-null, aligned pointer.
    for (std::uint64_t size : {0u, 1u, 100u, 512u}) {
        void* raw = nullptr;
        void* p = AllocAligned16(&raw, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
        EXPECT_GE(static_cast<char*>(p), static_cast<char*>(raw));
        // The aligned pointer lies at most 15 bytes into the raw allocation. That is why raw is
        // the pointer to free and p is not.
        EXPECT_LT(static_cast<char*>(p) - static_cast<char*>(raw), 16);
        std::free(raw);
    }
}

TEST(CodecTables, ZigzagFromDefinition) {
    // The scan visits anti-diagonals; on each, the position rises along the diagonal alternately.
    const std::uint8_t* z = GetZigzagTable();
    bool seen[64] = {};
    for (int k = 0; k < 64; ++k) {
        // Fatal, because z[k] indexes seen on the next line. With 64 entries below 64 and no
        // repeats, the table is a permutation.
        ASSERT_LT(z[k], 64);
        EXPECT_FALSE(seen[z[k]]);
        seen[z[k]] = true;
        if (k > 0) {
            // Row plus column numbers the anti-diagonal. A step either stays on it or enters the
            // next: from 1 (row 0, column 1) to 8 (row 1, column 0) the sum stays 1, and from 8 to
            // 16 it becomes 2.
            const int d0 = z[k - 1] / 8 + z[k - 1] % 8, d1 = z[k] / 8 + z[k] % 8;
            EXPECT_TRUE(d1 == d0 || d1 == d0 + 1);
        }
    }
    const std::uint8_t start[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(z[k], start[k]);
    EXPECT_EQ(z[63], 63);
    std::uint8_t buffer[256];
    std::uint8_t* lanes[4];
    // Each lane's table maps a scan position to an index in the interleaved block, position x 4 +
    // lane. For k = 2 in lane 3 that is 8 x 4 + 3 = 35; the largest, 63 x 4 + 3 = 255, still fits
    // a byte.
    BuildComponentScanTables(lanes, buffer);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(lanes[c][k], z[k] * 4 + c);
}

TEST(CodecTables, QuantTablesMatchLibjpegQuality50) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // jpeg_set_defaults chooses its settings from the input colour space, so that has to be set
    // first.
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    // Quality 50 is libjpeg's 100 % scaling, which leaves its base tables unchanged. quantval is
    // in row order, not zigzag, so the codec's tables must be in row order too.
    jpeg_set_quality(&cinfo, 50, TRUE);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(GetLumaQuantTable()[i], cinfo.quant_tbl_ptrs[0]->quantval[i]) << i;
        EXPECT_EQ(GetChromaQuantTable()[i], cinfo.quant_tbl_ptrs[1]->quantval[i]) << i;
        EXPECT_EQ(GetFlatQuantTable()[i], 1);
    }
    jpeg_destroy_compress(&cinfo);
    const std::uint8_t intra[] = {8, 16, 19, 22, 26, 27, 29, 34};
    const std::uint8_t inter[] = {16, 17, 18, 19, 20, 21, 22, 23};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(GetIntraQuantMatrix()[i], intra[i]);
        EXPECT_EQ(GetInterQuantMatrix()[i], inter[i]);
    }
    EXPECT_EQ(GetIntraQuantMatrix()[63], 83);
    EXPECT_EQ(GetInterQuantMatrix()[63], 33);
}

namespace {

// Owns one aligned block of 256 values, 64 positions by 4 lanes, with lane l of position p at p *
// 4 + l. The null initialisers of the members run before the constructor body, so they do not undo
// the allocation. Do not copy an object: both copies would free the same raw pointer.
struct AlignedBlock {
    AlignedBlock() { data = static_cast<std::int16_t*>(AllocBlockBuffer(&raw, 2)); }
    ~AlignedBlock() { std::free(raw); }
    void* raw = nullptr;
    std::int16_t* data = nullptr;
};

// Fills all four lanes with values from lo to hi, both ends included.
void FillRandom(std::int16_t* b, std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (int i = 0; i < 256; ++i)
        b[i] = static_cast<std::int16_t>(d(rng));
}

// Orthonormal 8x8 DCT of one lane, summed directly from the definition, with u the horizontal and
// v the vertical frequency. It is slow but shares no code with the stages it checks. A lane filled
// with 40 has a DC of 64 x 40 / 8 = 320.
double TextbookDct(const std::int16_t* block, int lane, int u, int v) {
    const double pi = std::acos(-1.0);
    double sum = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            sum += block[(y * 8 + x) * 4 + lane] * std::cos((2 * x + 1) * u * pi / 16) *
                   std::cos((2 * y + 1) * v * pi / 16);
    const double cu = u == 0 ? std::sqrt(0.125) : 0.5, cv = v == 0 ? std::sqrt(0.125) : 0.5;
    return cu * cv * sum;
}

} // namespace

TEST(CodecStage, DeltaRestoresExactly) {
    std::mt19937 rng(1);
    AlignedBlock a, b;
    CDeltaStage s;
    for (int t = 0; t < 50; ++t) {
        // Values span the whole 16-bit range, so restoration has to be exact even where an
        // intermediate result would leave that range.
        FillRandom(a.data, rng, -32768, 32767);
        std::copy(a.data, a.data + 256, b.data);
        s.Forward(b.data);
        s.Inverse(b.data);
        ASSERT_TRUE(std::equal(a.data, a.data + 256, b.data));
    }
    // This stage has neither a scale nor a choice of lanes, and says so by returning false.
    EXPECT_FALSE(s.SetScale(4));
    EXPECT_FALSE(s.SetLaneCount(2));
}

TEST(CodecStage, HadamardRoundTripIsClose) {
    std::mt19937 rng(2);
    AlignedBlock a, b;
    CHadamardStage s;
    for (int t = 0; t < 50; ++t) {
        FillRandom(a.data, rng, -128, 127);
        std::copy(a.data, a.data + 256, b.data);
        s.Forward(b.data);
        s.Inverse(b.data);
        for (int i = 0; i < 256; ++i)
            ASSERT_LE(std::abs(a.data[i] - b.data[i]), 8);
    }
    // A flat block: the DC alone, exactly restored.
    for (int i = 0; i < 256; ++i)
        a.data[i] = 40;
    s.Forward(a.data);
    // The DC is the sum over the 64 positions divided by 8: 64 x 40 / 8 = 320. Index 4 is the next
    // coefficient of the same lane, and index 255 below is the last position of the last lane.
    EXPECT_EQ(a.data[0], 320);
    EXPECT_EQ(a.data[4], 0);
    s.Inverse(a.data);
    EXPECT_EQ(a.data[255], 40);
}

TEST(CodecStage, FloatDctMatchesTextbook) {
    CFloatDctStage s;
    ASSERT_TRUE(s.Initialize(0x30));
    const std::uint8_t* flat[4] = {GetFlatQuantTable(), GetFlatQuantTable(), GetFlatQuantTable(), GetFlatQuantTable()};
    ASSERT_TRUE(s.SetQuantTables(flat));
    ASSERT_TRUE(s.SetScale(2));
    std::mt19937 rng(3);
    AlignedBlock a, b;
    for (int t = 0; t < 20; ++t) {
        FillRandom(a.data, rng, -128, 127);
        std::copy(a.data, a.data + 256, b.data);
        s.Forward(b.data);
        for (int lane = 0; lane < 4; ++lane)
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    // Scale 2, Q 1: 8 times the orthonormal coefficient, rounded by +-0.25 and truncated.
                    const double x = 8 * TextbookDct(a.data, lane, u, v);
                    // Adding 0.25 before truncating rounds up only from a fraction of 0.75: 5.8
                    // becomes 6 and 5.7 becomes 5. Negative values mirror this. The tolerance of 1
                    // absorbs float differences close to such a step.
                    const double expected = std::trunc(x + (x < 0 ? -0.25 : 0.25));
                    ASSERT_LE(std::abs(b.data[(v * 8 + u) * 4 + lane] - expected), 1.0);
                }
        s.Inverse(b.data);
        for (int i = 0; i < 256; ++i)
            ASSERT_LE(std::abs(a.data[i] - b.data[i]), 1);
    }
}

TEST(CodecStage, FloatInverseOfDcAlone) {
    CFloatDctStage s;
    ASSERT_TRUE(s.Initialize(0x30));
    std::uint8_t q16[64];
    std::fill(q16, q16 + 64, 16);
    const std::uint8_t* tables[4] = {q16, q16, q16, q16};
    s.SetQuantTables(tables);
    s.SetScale(4);
    AlignedBlock a;
    for (int d : {1, 3, -3, 50, -51}) {
        std::fill(a.data, a.data + 256, 0);
        a.data[0] = static_cast<std::int16_t>(d);
        s.Inverse(a.data);
        // A DC alone gives d x Q x scale / 128 at each position, here d x 16 x 4 / 128 = d / 2.
        // For d = 3, 1.5 + 0.25 truncates to 1; for d = -51, -25.5 - 0.25 truncates to -25.
        const int expected = static_cast<int>(std::trunc(d / 2.0 + (d < 0 ? -0.25 : 0.25)));
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(a.data[i * 4], expected) << d;
    }
}

TEST(CodecStage, FloatForwardSaturatesAndSurvivesZeroScale) {
    CFloatDctStage s;
    ASSERT_TRUE(s.Initialize(0));
    s.SetScale(0);
    AlignedBlock a;
    std::fill(a.data, a.data + 256, std::int16_t{32767});
    // The orthonormal DC of this block is 8 x 32767 = 262136, far beyond 16 bits. The stored value
    // must stop at 32767 and not wrap, even with a scale of zero.
    s.Forward(a.data);
    EXPECT_EQ(a.data[0], 32767);
}

TEST(CodecStage, FixedForwardWithinOneOfFloat) {
    CFloatDctStage f;
    CFixedDctDualStage x;
    ASSERT_TRUE(f.Initialize(0x30));
    ASSERT_TRUE(x.Initialize(0x30));
    // Lanes get different tables, so mixing up two lanes' quantisers would show as a difference.
    const std::uint8_t* tables[4] = {GetLumaQuantTable(), GetChromaQuantTable(), GetChromaQuantTable(),
                                     GetFlatQuantTable()};
    f.SetQuantTables(tables);
    x.SetQuantTables(tables);
    std::mt19937 rng(4);
    AlignedBlock a, b;
    for (std::uint16_t scale : {2, 3, 4, 8}) {
        f.SetScale(scale);
        x.SetScale(scale);
        for (int t = 0; t < 30; ++t) {
            FillRandom(a.data, rng, -128, 127);
            std::copy(a.data, a.data + 256, b.data);
            f.Forward(a.data);
            x.Forward(b.data);
            for (int i = 0; i < 256; ++i)
                ASSERT_LE(std::abs(a.data[i] - b.data[i]), 1) << scale << " " << i;
        }
    }
}

TEST(CodecStage, FixedInverseRowTablesAndAccuracy) {
    CFixedDctStage s;
    ASSERT_TRUE(s.Initialize(0x30));
    AlignedBlock a;
    // CFixedDctStage is tested as an inverse: its Forward is expected to return 0, and the
    // coefficients further down come from the float stage.
    EXPECT_EQ(s.Forward(a.data), 0);
    // DC alone: coefficient x Q x scale / 128, rounded down.
    std::fill(a.data, a.data + 256, 0);
    // No tables have been set yet, and the expected result holds for Q = 1: 256 x 1 x 4 / 128 = 8.
    a.data[0] = 256;
    s.SetScale(4);
    s.Inverse(a.data);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(a.data[i * 4], 8);
    // Against the float inverse on random coefficient blocks.
    CFloatDctStage f;
    ASSERT_TRUE(f.Initialize(0x30));
    const std::uint8_t* tables[4] = {GetLumaQuantTable(), GetChromaQuantTable(), GetChromaQuantTable(),
                                     GetFlatQuantTable()};
    f.SetQuantTables(tables);
    s.SetQuantTables(tables);
    f.SetScale(4);
    s.SetScale(4);
    std::mt19937 rng(5);
    AlignedBlock pixels, coeffs, viaFixed;
    int worst = 0;
    for (int t = 0; t < 200; ++t) {
        FillRandom(pixels.data, rng, -128, 127);
        std::copy(pixels.data, pixels.data + 256, coeffs.data);
        f.Forward(coeffs.data);
        // Both inverses start from the same quantised coefficients, so the difference measured is
        // theirs alone and not the loss from quantising.
        std::copy(coeffs.data, coeffs.data + 256, viaFixed.data);
        f.Inverse(coeffs.data);
        s.Inverse(viaFixed.data);
        for (int i = 0; i < 256; ++i)
            worst = std::max(worst, std::abs(coeffs.data[i] - viaFixed.data[i]));
    }
    // Puts the worst error into the test report, where a slow drift towards the limit of 3 can be
    // seen before the test fails.
    RecordProperty("largest_difference", worst);
    EXPECT_LE(worst, 3);
}

namespace {

// Writes a table made for all the blocks, then the blocks themselves, into one stream. WriteTable
// must come first: EncodeBlock takes no writer and uses the one given there. That writer ends with
// Capture, so the codec must not encode again afterwards without a new WriteTable.
std::vector<std::uint8_t> EncodeBlocks(CHuffmanCodec& codec, const std::vector<std::vector<std::int16_t>>& blocks) {
    std::vector<const std::int16_t*> lists;
    for (auto& b : blocks)
        lists.push_back(b.data());
    return Capture([&](CBitWriter& w) {
        EXPECT_TRUE(codec.WriteTable(&w, lists.data(), static_cast<std::uint32_t>(lists.size())));
        for (auto* b : lists)
            codec.EncodeBlock(b);
        // Padding of 16 bits, so that a peek of the longest code, 15 bits, still finds data behind
        // it at the last symbol.
        w.WriteBits(0, 16);
        w.Flush();
    });
}

} // namespace

TEST(Huffman, RoundTripRandomBlocks) {
    std::mt19937 rng(6);
    std::vector<std::vector<std::int16_t>> blocks(300, std::vector<std::int16_t>(64));
    for (auto& b : blocks)
        for (int k = 0; k < 64; ++k) {
            const int r = static_cast<int>(rng() % 100);
            // About 70 % zeros, the rest from -2047 to 2047, the largest magnitude that is coded
            // without clamping.
            b[k] = static_cast<std::int16_t>(r < 70 ? 0 : static_cast<int>(rng() % 4095) - 2047);
        }
    blocks[0].assign(64, 0);
    blocks[1].assign(64, 0);
    // 63 zeros before the only value, more than one run of fifteen can cover, and a value in the
    // last position.
    blocks[1][63] = -2047;
    CHuffmanCodec enc;
    const auto bytes = EncodeBlocks(enc, blocks);
    CBitReader r;
    r.Attach(bytes.data(), bytes.size());
    CHuffmanCodec dec;
    ASSERT_TRUE(dec.ReadTable(&r));
    EXPECT_LE(dec.GetMaxLength(), 15u);
    std::uint8_t scan[64];
    for (int k = 0; k < 64; ++k)
        scan[k] = static_cast<std::uint8_t>(k);
    std::int16_t out[64];
    for (auto& b : blocks) {
        // Each call decodes one block and leaves the reader at the start of the next, so blocks
        // must be decoded in the order they were written.
        dec.DecodeFullBlock(out, scan);
        ASSERT_TRUE(std::equal(b.begin(), b.end(), out));
    }
    EXPECT_FALSE(r.Overrun());
}

TEST(Huffman, EdgeCasesOfTheCode) {
    // One symbol: length 1, code 0.
    std::uint32_t counts[192] = {};
    std::uint8_t lengths[192];
    counts[0x13] = 5;
    CHuffmanCodec::LengthsFromCounts(counts, lengths);
    // Length 0 marks an absent symbol, so a lone symbol still needs a length of 1.
    EXPECT_EQ(lengths[0x13], 1);
    // A skewed histogram: lengths stay within 15 and the code stays complete or under-full.
    for (int s = 0; s < 40; ++s)
        counts[s] = 1u << (s < 31 ? s : 31);
    // Counts that double from symbol to symbol would give an unlimited Huffman code far more than
    // 15 levels. Nine counts are 2^31, so the total also exceeds 32 bits.
    CHuffmanCodec::LengthsFromCounts(counts, lengths);
    double kraft = 0;
    for (int s = 0; s < 192; ++s) {
        EXPECT_LE(lengths[s], 15);
        if (lengths[s])
            kraft += std::ldexp(1.0, -lengths[s]);
    }
    // A prefix code exists only if the sum of 2^-length is at most 1. The terms are powers of two
    // and add up exactly in a double, so no tolerance is needed.
    EXPECT_LE(kraft, 1.0);
    EXPECT_NE(lengths[39], 0);
    EXPECT_GE(lengths[0], lengths[39]);
    // Magnitudes from 2048 code as 2047.
    std::vector<std::vector<std::int16_t>> blocks(1, std::vector<std::int16_t>(64, 0));
    blocks[0][0] = 5000;
    // -32768 has no positive counterpart in 16 bits, which makes it the hardest magnitude to
    // clamp.
    blocks[0][1] = -32768;
    // Positions 2 to 24 are 23 zeros, so this value also needs more than one run symbol.
    blocks[0][25] = 1;
    CHuffmanCodec enc;
    const auto bytes = EncodeBlocks(enc, blocks);
    CBitReader r;
    r.Attach(bytes.data(), bytes.size());
    CHuffmanCodec dec;
    ASSERT_TRUE(dec.ReadTable(&r));
    std::uint8_t scan[64];
    for (int k = 0; k < 64; ++k)
        scan[k] = static_cast<std::uint8_t>(k);
    std::int16_t out[64];
    dec.DecodeFullBlock(out, scan);
    EXPECT_EQ(out[0], 2047);
    EXPECT_EQ(out[1], -2047);
    EXPECT_EQ(out[25], 1);
    EXPECT_EQ(out[24], 0);
}

TEST(Huffman, ReadTableRefusesBadTables) {
    CHuffmanCodec c;
    EXPECT_FALSE(c.ReadTable(nullptr));
    // All symbols absent.
    std::vector<std::uint8_t> none(40, 0);
    CBitReader r;
    r.Attach(none.data(), none.size());
    EXPECT_FALSE(c.ReadTable(&r));
    // Three symbols of length 1: over-subscribed.
    const auto bytes = Capture([](CBitWriter& w) {
        for (int s = 0; s < 192; ++s) {
            if (s < 3) {
                // A present symbol is a 1 bit followed by its length in four bits; an absent one
                // is a single 0 bit. Three codes of length 1 sum to 1.5, more than a prefix code
                // can hold.
                w.WriteBits(0x80000000u, 1);
                w.WriteBits(1u << 28, 4);
            } else {
                w.WriteBits(0, 1);
            }
        }
        w.Flush();
    });
    r.Attach(bytes.data(), bytes.size());
    EXPECT_FALSE(c.ReadTable(&r));
}

TEST(Huffman, IncompleteCodeAndRunsStayInsideTheBlock) {
    // Symbols 0x0F (length 1) and 0x11 (length 3): 0x0F is "0", 0x11 is "100"; "11x" is no code.
    const auto bytes = Capture([](CBitWriter& w) {
        for (int s = 0; s < 192; ++s) {
            if (s == 0x0F || s == 0x11) {
                w.WriteBits(0x80000000u, 1);
                w.WriteBits((s == 0x0F ? 1u : 3u) << 28, 4);
            } else {
                w.WriteBits(0, 1);
            }
        }
        // Five runs of fifteen (75 zeros) then garbage ones.
        w.WriteBits(0, 5);
        w.WriteBits(0xFFFFFF00u, 24);
        w.Flush();
    });
    CBitReader r;
    r.Attach(bytes.data(), bytes.size());
    CHuffmanCodec dec;
    // An incomplete code is accepted: 1/2 + 1/8 is below 1, so some bit patterns match no symbol
    // and the decoder has to cope with them.
    ASSERT_TRUE(dec.ReadTable(&r));
    std::uint8_t scan[64];
    for (int k = 0; k < 64; ++k)
        scan[k] = static_cast<std::uint8_t>(k);
    std::int16_t out[64 + 8];
    // The eight values behind the block are guards. The fifth run would reach position 75, so a
    // decoder that failed to stop at 64 could overwrite them.
    std::fill(out, out + 72, std::int16_t{7});
    dec.DecodeFullBlock(out, scan);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(out[k], 0);
    EXPECT_EQ(out[64], 7);
    // Garbage: never more than 64 positions, never outside the tables.
    for (int i = 0; i < 10; ++i)
        dec.DecodeFullBlock(out, scan);
    EXPECT_EQ(out[64], 7);
}

TEST(CodecStage, SimdFormsEqualPlainForms) {
    std::mt19937 rng(11);
    const std::uint8_t* tables[4] = {GetLumaQuantTable(), GetChromaQuantTable(), GetChromaQuantTable(),
                                     GetFlatQuantTable()};
    // Gives both stages the same block and requires identical output, with no tolerance. The value
    // of t picks the input's shape, and several shapes can apply to one block. A failed ASSERT
    // leaves only this lambda, so later compare calls still run.
    auto compare = [&](ICodecStage& plain, ICodecStage& simd, int lo, int hi, bool inverse) {
        AlignedBlock a, b;
        for (int t = 0; t < 200; ++t) {
            FillRandom(a.data, rng, lo, hi);
            if (t % 3 == 1) // sparse blocks: whole rows and columns of zeros
                for (int i = 0; i < 256; ++i)
                    if (rng() % 8 != 0)
                        a.data[i] = 0;
            // (i / 4) % 8 is the column. Apart from the first value of each lane, only column 0
            // can stay non-zero, and about half of that is cleared as well.
            if (t % 3 == 2)
                for (int i = 4; i < 256; ++i)
                    if ((i / 4) % 8 != 0 || rng() % 2)
                        a.data[i] = 0;
            if (t % 7 == 3) // the first value of each lane alone
                std::fill(a.data + 4, a.data + 256, std::int16_t(0));
            if (t % 5 == 4) { // values in the first two or four rows, columns, or both
                // t % 3 chooses the cut: 0 clears rows from keep on, 1 columns, 2 both. So t = 9
                // keeps two rows, t = 4 four columns, and t = 14 the upper left 4x4 corner.
                const int keep = t % 10 == 4 ? 4 : 2;
                for (int i = 0; i < 256; ++i) {
                    const int x = (i / 4) % 8, y = i / 32;
                    if ((t % 3 != 1 && y >= keep) || (t % 3 != 0 && x >= keep))
                        a.data[i] = 0;
                }
            }
            // Replaces the first block with a flat one at the upper limit, the largest sum for the
            // DC.
            if (t == 0)
                std::fill(a.data, a.data + 256, std::int16_t(hi));
            std::copy(a.data, a.data + 256, b.data);
            if (inverse) {
                plain.Inverse(a.data);
                simd.Inverse(b.data);
            } else {
                plain.Forward(a.data);
                simd.Forward(b.data);
            }
            ASSERT_TRUE(std::equal(a.data, a.data + 256, b.data)) << t;
        }
    };
    for (std::uint16_t scale : {2, 4, 8}) {
        // Initialize(0) selects the plain form and 0x30 the vector one. Both stages are created
        // anew for each scale, so the reduced lane counts set below do not carry over.
        CFloatDctStage plain, simd;
        ASSERT_TRUE(plain.Initialize(0));
        ASSERT_TRUE(simd.Initialize(0x30));
        for (ICodecStage* s : {static_cast<ICodecStage*>(&plain), static_cast<ICodecStage*>(&simd)}) {
            s->SetQuantTables(tables);
            s->SetScale(scale);
        }
        compare(plain, simd, -128, 127, false);
        compare(plain, simd, -300, 300, true);
        compare(plain, simd, -32768, 32767, true);
        // Fewer lanes: the others stay as they were in both forms.
        for (const std::uint32_t lanes : {1u, 2u, 3u}) {
            plain.SetLaneCount(lanes);
            simd.SetLaneCount(lanes);
            compare(plain, simd, -300, 300, true);
        }
    }
    CDeltaStage dp, ds;
    dp.Initialize(0);
    ds.Initialize(0x30);
    compare(dp, ds, -32768, 32767, false);
    compare(dp, ds, -32768, 32767, true);
    CHadamardStage hp, hs;
    hp.Initialize(0);
    hs.Initialize(0x30);
    compare(hp, hs, -32768, 32767, false);
    compare(hp, hs, -32768, 32767, true);
}

namespace {

TEST(CodecStage, FixedInverseSse2EqualsPlainForEveryLaneCount) {
    CFixedDctStage plain, vector;
    ASSERT_TRUE(plain.Initialize(0));
    ASSERT_TRUE(vector.Initialize(0x20));
    std::mt19937 rng(11);
    std::uint8_t matrices[4][64];
    for (auto& m : matrices)
        for (auto& v : m)
            v = static_cast<std::uint8_t>(rng() % 256);
    const std::uint8_t* tables[4] = {matrices[0], matrices[1], matrices[2], matrices[3]};
    const std::uint8_t* defaults[4] = {GetLumaQuantTable(), GetChromaQuantTable(), GetChromaQuantTable(),
                                       GetFlatQuantTable()};
    AlignedBlock a, b;
    for (int t = 0; t < 3000; ++t) {
        const bool extreme = t % 3 == 0;
        const std::uint32_t lanes = 1 + t % 4;
        // One round in five draws the scale from all 16-bit values; the others stay below 64, zero
        // included.
        const auto scale = static_cast<std::uint16_t>(t % 5 == 0 ? rng() % 65536 : rng() % 64);
        // The same two stages serve all rounds, so each setting is replaced every time and nothing
        // left from the previous round may affect the result.
        for (CFixedDctStage* s : {&plain, &vector}) {
            s->SetQuantTables(t % 2 == 0 ? tables : defaults);
            s->SetScale(scale);
            s->SetLaneCount(lanes);
        }
        // Sparse small blocks as a stream has them, and full-range ones where
        // every sum wraps.
        if (extreme) {
            FillRandom(a.data, rng, -32768, 32767);
        } else if (t % 7 == 1) {
            // First values only (flat blocks), full range.
            std::fill(a.data, a.data + 256, 0);
            // All four lanes get a value even when fewer are processed, so a change to an
            // unprocessed lane by just one of the forms would show.
            for (int lane = 0; lane < 4; ++lane)
                a.data[lane] = static_cast<std::int16_t>(rng());
        } else if (t % 7 == 2) {
            std::fill(a.data, a.data + 256, 0);
        } else {
            std::fill(a.data, a.data + 256, 0);
            // At most twelve values from -60 to 60; an index may be drawn twice.
            for (int k = 0; k < 12; ++k)
                a.data[rng() % 256] = static_cast<std::int16_t>(static_cast<int>(rng() % 121) - 60);
        }
        std::copy(a.data, a.data + 256, b.data);
        plain.Inverse(a.data);
        vector.Inverse(b.data);
        ASSERT_TRUE(std::equal(a.data, a.data + 256, b.data)) << t << " lanes " << lanes << " scale " << scale;
    }
}

} // namespace

TEST(BitStream, OnlyConsumedBitsPastTheEndAreAnOverrun) {
    // A lookahead may run past the data (a Huffman decoder peeks its longest
    // code); only bits taken count.
    const std::uint8_t data[] = {0xA5};
    CBitReader r;
    r.Attach(data, sizeof data);
    // One byte of data followed by eight zero bits gives 0xA500.
    EXPECT_EQ(r.PeekBits(16), 0xA500u);
    EXPECT_FALSE(r.Overrun());
    EXPECT_EQ(r.ReadBits(8), 0xA5u);
    EXPECT_FALSE(r.Overrun());
    EXPECT_EQ(r.PeekBits(24), 0u);
    EXPECT_FALSE(r.Overrun());
    // The first bit taken beyond the single data byte sets the overrun state.
    r.Consume(1);
    EXPECT_TRUE(r.Overrun());
}
