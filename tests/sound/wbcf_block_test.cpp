// The value readers and block decoding of each WBCF mode, from bit strings.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "sound/wbcf/wbcf_block.h"
#include "tests/sound/wbcf_test_util.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

using wbcf_writer::BitsToBytes;
using wbcf_writer::CBitString;

// Feeds bit strings, written by hand or by the writer, to the WBCF value readers and block
// decoders. The readers for coefficients, deltas and run-level codes come first, then the band
// tables they are combined with, then banded blocks and whole interleaved blocks. Banded tests use
// a transform that records the coefficient rows it is given, so dequantising is checked without
// any transform arithmetic. Bits owns the bytes that its reader points into, so it must outlive
// the reading and must not be copied.
struct Bits {
    explicit Bits(const std::string& text) : bytes(BitsToBytes(text)) { reader.Attach(bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> bytes;
    CBitReader reader;
};

TEST(WbcfValueReaders, CoefficientCodes) {
    // The first bit is the sign and the payload is added to the low end of the class's range, also
    // for negative values: 0000 11111 is 32 + 31 = 63, and 1000 11111 is -64 + 31 = -33. Codes
    // starting with 0111 or 1111 carry three more class bits before the payload.
    const struct {
        const char* bits;
        int value;
        int length;
    } cases[] = {
        {"0000 00000", 32, 9},
        {"0000 11111", 63, 9},
        {"1000 00000", -64, 9},
        {"1000 11111", -33, 9},
        {"0110 00000000000", 2048, 15},
        {"1110 11111111111", -2049, 15},
        {"0111 000 0", 0, 8},
        {"0111 000 1", 1, 8},
        {"1111 000 0", -2, 8},
        {"1111 000 1", -1, 8},
        {"0111 001 0", 2, 8},
        {"1111 001 1", -3, 8},
        {"0111 100 1111", 31, 11},
        {"1111 100 0000", -32, 11},
        {"0111 101 000000000000", 4096, 19},
        {"0111 111 11111111111111", 32767, 21},
        {"1111 111 00000000000000", -32768, 21},
    };
    for (const auto& c : cases) {
        Bits b(std::string(c.bits) + " 0111 000 1");
        EXPECT_EQ(ReadCoefficient(b.reader), c.value) << c.bits;
        // The next code starts right behind: the lengths are right.
        EXPECT_EQ(ReadCoefficient(b.reader), 1) << c.bits;
    }
}

TEST(WbcfValueReaders, EveryCoefficientValueRoundTripsThroughTheWriter) {
    CBitString out;
    // The counter is an int because an int16_t could not pass 32767 to end the loop.
    for (int v = -32768; v <= 32767; ++v)
        wbcf_writer::WriteCoefficient(out, static_cast<std::int16_t>(v));
    CBitReader reader;
    reader.Attach(out.Bytes().data(), out.Bytes().size());
    for (int v = -32768; v <= 32767; ++v)
        ASSERT_EQ(ReadCoefficient(reader), v);
}

TEST(WbcfValueReaders, DeltaCodesWrapIn16Bits) {
    // In codes with five payload bits, the first is the sign and the other four choose the step.
    // With 111 001, 00000 adds 1 and 11111 subtracts 16, so 5 becomes 6 or -11. Sums wrap at 16
    // bits: 32767 + 1 gives -32768.
    const struct {
        int previous;
        const char* bits;
        int sample;
    } cases[] = {
        {5, "111 000", 5},
        {5, "111 001 00000", 6},
        {5, "111 001 11111", -11},
        {5, "111 010 00000", 22},
        {5, "111 100 01111", 133},
        {5, "000 00000", 141},
        {5, "110 10000", 5 - 8704},
        {0, "111 101 00000", 17408},
        {7, "111 110 01111", 7}, // 65536 is a whole turn
        {5, "111 111", 5 - 32768},
        {32767, "111 001 00000", -32768},
        {32000, "011 01111", 32000 + 32 * 64 - 65536},
        {-32768, "111 001 10000", 32767},
    };
    for (const auto& c : cases) {
        Bits b(c.bits);
        EXPECT_EQ(ReadDelta(b.reader, static_cast<std::int16_t>(c.previous)), c.sample) << c.bits;
    }
}

TEST(WbcfValueReaders, WriterDeltaIsWhatTheReaderRebuilds) {
    // The fixed seed repeats the same targets on each run with the same library.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> any(-32768, 32767);
    CBitString out;
    std::vector<std::int16_t> rebuilt;
    std::int16_t previous = 0;
    std::vector<std::int16_t> targets;
    std::vector<bool> small;
    for (int i = 0; i < 4000; ++i) {
        // Every third target may lie anywhere in the 16-bit range; the others stay within 40 of
        // the previous sample, to exercise both short and long codes.
        const int step = (i % 3 == 0) ? any(rng) : std::uniform_int_distribution<int>(-40, 40)(rng);
        targets.push_back(static_cast<std::int16_t>(std::clamp(i % 3 == 0 ? step : previous + step, -32768, 32767)));
        // Must be worked out before the next line replaces previous, since it describes the step
        // the writer is about to code.
        small.push_back(std::abs(targets.back() - previous) <= 32);
        // The writer returns the sample a reader will rebuild, which can differ from the target.
        // Going on from that value keeps both sides in step, so errors do not add up.
        previous = wbcf_writer::WriteDelta(out, previous, targets.back());
        rebuilt.push_back(previous);
    }
    CBitReader reader;
    reader.Attach(out.Bytes().data(), out.Bytes().size());
    std::int16_t sample = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        sample = ReadDelta(reader, sample);
        ASSERT_EQ(sample, rebuilt[i]) << i;
        // Steps up to 32 have exact codes; larger ones land within the step
        // of their code class.
        if (small[i]) {
            ASSERT_EQ(sample, targets[i]) << i;
        } else {
            ASSERT_LE(std::abs(sample - targets[i]), 1024) << i;
        }
    }
}

TEST(WbcfValueReaders, RunLevelCodes) {
    // Class 000 is a run of zeros: its length is the number of 1 bits plus one, and fifteen 1 bits
    // have no closing 0 and mean the rest, given as run 0. The other classes are levels. The short
    // ones hold a sign and then a magnitude, unlike coefficient codes: 110 111111 is -(32 + 31) =
    // -63.
    const struct {
        const char* bits;
        int value;
        std::uint32_t run;
        int length;
    } cases[] = {
        {"000 0", 0, 1, 4},
        {"000 10", 0, 2, 5},
        {"000 11111111111111 0", 0, 15, 18},
        {"000 111111111111111", 0, 0, 18}, // fifteen 1 bits: the rest
        {"001 0", 1, 0, 4},
        {"001 1", -1, 0, 4},
        {"010 00", 2, 0, 5},
        {"010 01", 3, 0, 5},
        {"010 10", -2, 0, 5},
        {"110 000000", 32, 0, 9},
        {"110 111111", -63, 0, 9},
        {"111 0000000", 64, 0, 10},
        {"111 0111111", -95, 0, 10},
        {"111 1000000 00", 96, 0, 12},
        {"111 1011111 11", -159, 0, 12},
        {"111 1111110 000000000000", 2080, 0, 22},
        {"111 1111110 111111111111", -4127, 0, 22},
        {"111 1111111 1000000000000000", -32768, 0, 26},
        {"111 1111111 0000000000000000", 0, 0, 26},
    };
    for (const auto& c : cases) {
        // The appended code stands for 1 and reads as 1 only if the code before it took exactly
        // its own bits.
        Bits b(std::string(c.bits) + " 001 0");
        const WbcfRunLevel code = ReadRunLevel(b.reader);
        EXPECT_EQ(code.value, c.value) << c.bits;
        EXPECT_EQ(code.run, c.run) << c.bits;
        EXPECT_EQ(ReadRunLevel(b.reader).value, 1) << c.bits;
    }
}

TEST(WbcfValueReaders, EveryLevelAndRunRoundTripsThroughTheWriter) {
    CBitString out;
    // Zero is left out because zeros travel as runs, which are written after the levels.
    for (int v = -32768; v <= 32767; ++v)
        if (v != 0)
            wbcf_writer::WriteLevel(out, static_cast<std::int16_t>(v));
    for (std::uint32_t run = 0; run < 16; ++run)
        wbcf_writer::WriteZeroRun(out, run);
    CBitReader reader;
    reader.Attach(out.Bytes().data(), out.Bytes().size());
    for (int v = -32768; v <= 32767; ++v) {
        if (v != 0) {
            ASSERT_EQ(ReadRunLevel(reader).value, v);
        }
    }
    // Run 0 is the code for the rest of the channel, so it comes back as 0 like any other length.
    for (std::uint32_t run = 0; run < 16; ++run) {
        const WbcfRunLevel code = ReadRunLevel(reader);
        EXPECT_EQ(code.value, 0);
        EXPECT_EQ(code.run, run);
    }
}

TEST(WbcfBands, CodedCountsAndBandTables) {
    // The count is size * 2 * limit / rate, rounded down: 1024 * 32000 / 44100 = 743.04 gives 743.
    // A limit of 0 means no limit, and the result does not exceed the size.
    EXPECT_EQ(WbcfCodedCount(1024, 44100, 16000), 743u);
    EXPECT_EQ(WbcfCodedCount(1024, 44100, 12000), 557u);
    EXPECT_EQ(WbcfCodedCount(1024, 44100, 0), 1024u);
    EXPECT_EQ(WbcfCodedCount(1024, 22050, 16000), 1024u); // the limit is above Nyquist
    EXPECT_EQ(WbcfCodedCount(1024, 32000, 16000), 1024u); // and at it
    // Products beyond 32 bits.
    EXPECT_EQ(WbcfCodedCount(1u << 20, 48000, 12000), 1u << 19);
    EXPECT_EQ(WbcfBandLimit(259), 16000u);
    EXPECT_EQ(WbcfBandLimit(260), 12000u);
    EXPECT_EQ(WbcfBandLimit(257), 0u);
    // The frequencies sit on both sides of the edges, because band and multiplier change at
    // different places: 200 Hz starts band 1 but still has multiplier 3, which drops to 1 by 251
    // Hz.
    const struct {
        std::uint64_t f;
        std::uint32_t band;
        std::uint32_t multiplier;
    } cases[] = {{0, 0, 315},   {30, 0, 315},  {31, 0, 45},    {60, 0, 45},     {61, 0, 10},     {125, 0, 10},
                 {126, 0, 3},   {199, 0, 3},   {200, 1, 3},    {251, 1, 1},     {1399, 5, 1},    {1400, 6, 1},
                 {7999, 11, 1}, {8000, 12, 3}, {15999, 14, 3}, {16000, 15, 10}, {22049, 15, 10}, {2147483647, 15, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(WbcfBandOf(c.f), c.band) << c.f;
        EXPECT_EQ(WbcfMultiplierOf(c.f), c.multiplier) << c.f;
    }
}

// The last field is the number of output samples over all channels, here a full block. Tests of a
// short last block fill the layout themselves.
WbcfBlockLayout Layout(std::uint16_t mode, std::uint32_t channels, std::uint32_t p, std::uint32_t rate = 44100) {
    return WbcfBlockLayout{mode, channels, p, rate, p * channels};
}

// Band shifts, all zero but the given ones.
std::string Shifts(std::initializer_list<std::pair<int, int>> set = {}) {
    // Builds sixteen 4-bit groups, band 0 first and the high bit first, 64 bits in all. The spaces
    // just separate the groups.
    std::string out;
    for (int b = 0; b < 16; ++b) {
        int value = 0;
        for (auto [band, shift] : set)
            if (band == b)
                value = shift;
        for (int bit = 3; bit >= 0; --bit)
            out += ((value >> bit) & 1) ? '1' : '0';
        out += ' ';
    }
    return out;
}

TEST(WbcfBandedBlock, AFirstByteBelowF0IsSilenceWithoutATransform) {
    // 11101111 is 0xEF, the highest value below the limit. A level follows the shifts, so a
    // decoder that went on reading would leave a nonzero coefficient.
    for (const char* head : {"11101111", "00000000", "01111111"}) {
        Bits b(std::string(head) + Shifts() + " 001 0");
        wbcf_test::RecordingTransform t;
        // The second argument is the exponent of the block size: 6 for the 64 coefficients here,
        // 10 for 1024 in other tests.
        t.Init(0, 6, 2);
        // Filled with 77 so that the zeros checked below must have been written by the decoder.
        std::vector<std::int16_t> planar(256, 77);
        DecodeBandedBlock(Layout(257, 2, 64), b.reader, t, planar.data());
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ(planar[i], 0) << head;
        EXPECT_TRUE(t.rows.empty()) << head;
    }
}

TEST(WbcfBandedBlock, Mode259At44100CodesTheFirst743Coefficients) {
    CBitString bits;
    bits.Put(0xF0, 8);
    bits.PutText(Shifts());
    // Every coded level is 1 and every shift 0, so each recorded coefficient equals its
    // multiplier.
    for (int i = 0; i < 743; ++i)
        bits.PutText("001 0");
    const std::uint64_t used = bits.BitCount();
    // These codes read as 3, which cannot be mistaken for the 1s that belong to the block.
    for (int i = 0; i < 400; ++i) // must not be read
        bits.PutText("010 01");
    CBitReader reader;
    reader.Attach(bits.Bytes().data(), bits.Bytes().size());
    wbcf_test::RecordingTransform t;
    t.Init(0, 10, 1);
    std::vector<std::int16_t> planar(2048, 9);
    DecodeBandedBlock(Layout(259, 1, 1024), reader, t, planar.data());
    ASSERT_EQ(t.rows.size(), 1u);
    const auto& row = t.rows[0];
    // Coefficient k lies at k * 22050 / 1024 Hz, as the band tables expect it in whole Hz.
    for (int k = 0; k < 743; ++k)
        ASSERT_EQ(row[k], std::int16_t(WbcfMultiplierOf(std::uint64_t(k) * 22050 / 1024))) << k;
    // Coefficients above the 16000 Hz limit are not in the stream, so the decoder has to clear
    // them itself.
    for (int k = 743; k < 1024; ++k)
        ASSERT_EQ(row[k], 0) << k;
    // The bits taken, not the bytes the reader has looked ahead at.
    EXPECT_LE(reader.BitsConsumed(), used);
    // Reads the first filler code, which shows that the block ended exactly after its 743rd
    // coefficient.
    EXPECT_EQ(ReadRunLevel(reader).value, 3);
}

TEST(WbcfBandedBlock, DequantisesByBandShiftAndMultiplier) {
    // P = 1024 at 44100 Hz: coefficient k is at k * 22050 / 1024 Hz.
    const struct {
        int k;
        int coded;
        int band;
        int shift;
        int expected;
    } cases[] = {
        {0, 1, 0, 2, 4 * 315},                                    // 0 Hz
        {2, -3, 0, 1, -6 * 45},                                   // 43 Hz
        {3, 5, 0, 0, 50},                                         // 64 Hz, shift 0 leaves it
        {12, 7, 1, 3, 56},                                        // 258 Hz, multiplier 1 leaves it
        {372, 1, 12, 4, 16 * 3},                                  // 8010 Hz
        {800, -2, 15, 5, -64 * 10},                               // 17226 Hz
        {1, 4000, 0, 0, std::int16_t(std::uint16_t(4000 * 315))}, // kept in 16 bits
    };
    // The expected value is the coded one shifted left by its band's shift, then multiplied. For k
    // = 2, -3 with shift 1 is -6, times 45 is -270. In the last case 4000 * 315 = 1260000 keeps
    // its low 16 bits, which is 14816.
    for (const auto& c : cases) {
        CBitString bits;
        bits.Put(0xF0, 8);
        bits.PutText(Shifts({{c.band, c.shift}}));
        int at = 0;
        // One run code covers at most 15 zeros, so longer gaps take several: k = 372 needs 24 full
        // runs and one of 12. With k = 0 nothing is written, which matters because a run of 0
        // would end the channel.
        while (at < c.k) {
            const int run = std::min(15, c.k - at);
            wbcf_writer::WriteZeroRun(bits, static_cast<std::uint32_t>(run));
            at += run;
        }
        wbcf_writer::WriteLevel(bits, static_cast<std::int16_t>(c.coded));
        // Ends the channel, so the remaining coefficients need no codes.
        wbcf_writer::WriteZeroRun(bits, 0);
        CBitReader reader;
        reader.Attach(bits.Bytes().data(), bits.Bytes().size());
        wbcf_test::RecordingTransform t;
        t.Init(0, 10, 1);
        std::vector<std::int16_t> planar(2048, 9);
        DecodeBandedBlock(Layout(257, 1, 1024), reader, t, planar.data());
        ASSERT_EQ(t.rows.size(), 1u);
        // Checks the whole row, so a value at a wrong index fails as well as a wrong value.
        for (int k = 0; k < 1024; ++k)
            ASSERT_EQ(t.rows[0][k], k == c.k ? c.expected : 0) << "case k " << c.k << " at " << k;
    }
}

TEST(WbcfBandedBlock, RunsAreCutToTheCoefficientsLeftAndFifteenOnesEndTheChannel) {
    // P = 64 at 44100 Hz: coefficients 4 and 5 (1378 and 1722 Hz, multiplier
    // 1) hold 2 and -1.
    const std::string channel0 = "000 110 " /* run 3 */ "000 0 " /* run 1 */ "010 00 001 1 000 111111111111111";
    // Channel 1: a run of 15 four times and one of 15 more, cut at 64.
    const std::string channel1 = "001 0 000 11111111111111 0 000 11111111111111 0 000 11111111111111 0 "
                                 "000 11111111111111 0 000 11111111111111 0";
    // One head byte serves the block, while each channel brings its own shifts. In channel 0 the
    // runs of 3 and 1 put the 2 at index 4. In channel 1 the level and four runs fill 61 places,
    // so the fifth run is cut from 15 to 3.
    Bits b("11110000 " + Shifts() + channel0 + Shifts() + channel1 + " 001 1");
    wbcf_test::RecordingTransform t;
    t.Init(0, 6, 2);
    std::vector<std::int16_t> planar(256, 9);
    DecodeBandedBlock(Layout(257, 2, 64), b.reader, t, planar.data());
    ASSERT_EQ(t.rows.size(), 2u);
    for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(t.rows[0][k], k == 4 ? 2 : k == 5 ? -1 : 0) << k;
        EXPECT_EQ(t.rows[1][k], k == 0 ? 315 : 0) << k; // 0 Hz: multiplier 315
    }
}

TEST(WbcfBandedBlock, MidSideRebuildsPairsAndKeepsAnUnpairedChannel) {
    // P = 64 at 44100 Hz, coefficient 4 (1378 Hz): multiplier 1, shift 0.
    auto channel = [](int value) {
        // Builds one channel: shifts, four zeros, the level at index 4, and the code that leaves
        // the rest zero.
        CBitString s;
        s.PutText(Shifts());
        wbcf_writer::WriteZeroRun(s, 4);
        wbcf_writer::WriteLevel(s, static_cast<std::int16_t>(value));
        wbcf_writer::WriteZeroRun(s, 0);
        return s;
    };
    CBitString bits;
    // 0xF8 is 0xF0 with one more bit set, and here the first two channels are decoded as a mid and
    // side pair.
    bits.Put(0xF8, 8);
    const int coded[3] = {-7, 2, 11}; // M, S, the third channel
    for (int v : coded) {
        const CBitString c = channel(v);
        // Channels need not end on a byte boundary, so they are joined bit by bit, high bit first,
        // with no padding in between.
        for (std::uint64_t i = 0; i < c.BitCount(); ++i)
            bits.Put((c.Bytes()[i / 8] >> (7 - i % 8)) & 1, 1);
    }
    CBitReader reader;
    reader.Attach(bits.Bytes().data(), bits.Bytes().size());
    wbcf_test::RecordingTransform t;
    t.Init(0, 6, 3);
    std::vector<std::int16_t> planar(2 * 3 * 64, 9);
    DecodeBandedBlock(Layout(257, 3, 64), reader, t, planar.data());
    ASSERT_EQ(t.rows.size(), 3u);
    // M / 2 rounds toward zero: -7 / 2 = -3.
    EXPECT_EQ(t.rows[0][4], -3 + 2);
    // The pair is M / 2 + S and M / 2 - S, so -7 and 2 become -1 and -5.
    EXPECT_EQ(t.rows[1][4], -3 - 2);
    // The third channel has no partner and keeps its 11, not halved.
    EXPECT_EQ(t.rows[2][4], 11);
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 64; ++k) {
            if (k != 4) {
                ASSERT_EQ(t.rows[c][k], 0) << c << " " << k;
            }
        }
}

TEST(WbcfBlock, RawAndDeltaBlocksInterleaveTheirChannels) {
    // Stereo, P = 64, the last block with 3 frames.
    const std::string raw = "0000000000000001 1111111111111111 0111111111111111 "
                            "1000000000000000 0000000000000000 0000000100000000";
    Bits b(raw);
    // Modes 0 and 1 carry samples rather than coefficients, so a transform that does nothing is
    // enough.
    CNullWbcfTransform t;
    std::vector<std::int16_t> planar(256, 9), out(128, 9);
    // 6 samples over two channels are 3 frames, so 3 values per channel are read although P is 64.
    // The stream holds all of channel 0 first: 1, -1, 32767, then -32768, 0, 256.
    DecodeWbcfBlock(WbcfBlockLayout{0, 2, 64, 44100, 6}, b.reader, t, planar.data(), out.data());
    const std::int16_t expected[6] = {1, -32768, -1, 0, 32767, 256};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;

    // Mode 1, mono: 32760, then +16 twice wraps past 32767.
    Bits d("0111111111111000 111 001 01111 111 001 01111 111 000");
    DecodeWbcfBlock(WbcfBlockLayout{1, 1, 64, 44100, 4}, d.reader, t, planar.data(), out.data());
    EXPECT_EQ(out[0], 32760);
    EXPECT_EQ(out[1], 32776 - 65536);
    EXPECT_EQ(out[2], 32792 - 65536);
    EXPECT_EQ(out[3], 32792 - 65536);
}

TEST(WbcfBlock, WalshBlockOfOneCoefficientIsConstant) {
    std::string bits = "0111 010 01"; // 5
    // This mode has no run codes, so the 63 zeros are written out one by one; channel 1 begins
    // right behind them.
    for (int i = 1; i < 64; ++i)
        bits += " 0111 000 0";
    bits += " 0111 010 11"; // channel 1: 7, then zeros
    for (int i = 1; i < 64; ++i)
        bits += " 0111 000 0";
    Bits b(bits);
    CWalshTransform t;
    t.Init(0x33, 6, 2);
    std::vector<std::int16_t> planar(256, 9), out(128, 9);
    DecodeWbcfBlock(Layout(64, 2, 64), b.reader, t, planar.data(), out.data());
    // With just the first coefficient set, each output sample equals it. Even positions belong to
    // channel 0, odd ones to channel 1.
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(out[2 * i], 5) << i;
        ASSERT_EQ(out[2 * i + 1], 7) << i;
    }
}

TEST(WbcfBlock, LappedBlockMatchesTheDirectSum) {
    std::mt19937 rng(2);
    std::vector<std::int16_t> coefficients(64);
    CBitString bits;
    for (auto& v : coefficients) {
        v = static_cast<std::int16_t>(std::uniform_int_distribution<int>(-900, 900)(rng));
        wbcf_writer::WriteCoefficient(bits, v);
    }
    CBitReader reader;
    reader.Attach(bits.Bytes().data(), bits.Bytes().size());
    CLappedTransform t;
    t.Init(0x33, 6, 1);
    std::vector<std::int16_t> planar(128), out(64);
    DecodeWbcfBlock(Layout(256, 1, 64), reader, t, planar.data(), out.data());
    // The lapped transform also uses the block before. This is the first block after Init, so the
    // direct sum takes zeros in its place.
    const std::vector<std::int16_t> zeros(64, 0);
    // A difference of 1 is allowed because the decoder and the direct sum may round differently.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[i], wbcf_test::Round16(wbcf_test::DirectLapped(zeros, coefficients, i)), 1) << i;
}

} // namespace
