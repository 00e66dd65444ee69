// MBC macroblock coding: DC prediction and quantiser rescaling, the block
// order of each layout, the macroblock frame's clamping and SSE2 rows, and
// encode-decode round trips through the Huffman bit stream.
#include "movie/mbc/mbc_block_coder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "image/codec/bit_stream.h"
#include "image/codec/codec_stage.h"
#include "image/codec/codec_tables.h"
#include "image/codec/huffman_codec.h"
#include "movie/mbc/mbc_macroblock_frame.h"
#include "movie/mbc/mbc_motion.h"

namespace {

// Records what the coder asks of its stage; the transform is the identity.
class CRecordingStage : public ICodecStage {
public:
    bool Initialize(std::uint32_t) override { return true; }
    // The comma expression counts the call and then returns 1.
    std::int32_t End() override { return ++ends, 1; }
    void Reset() override {}
    bool SetQuantTables(const std::uint8_t* const*) override { return true; }
    bool SetScale(std::uint16_t scale) override {
        scales.push_back(scale);
        return true;
    }
    bool SetLaneCount(std::uint32_t count) override {
        lanes.push_back(count);
        return true;
    }
    // Returning 1 without touching the block lets coefficients reach the macroblock unscaled, so
    // the tests can work out the expected samples by hand.
    std::int32_t Forward(std::int16_t*) override { return 1; }
    std::int32_t Inverse(std::int16_t*) override { return 1; }
    std::vector<std::uint16_t> scales;
    std::vector<std::uint32_t> lanes;
    int ends = 0;
};

// One macroblock of 16 x 16 pixels with four interleaved 16-bit channels, aligned to 16 bytes as
// SSE2's aligned moves require.
struct alignas(16) CoderMacroblock {
    std::int16_t s[16 * 16 * 4] = {};
    // Channels lie next to each other within a pixel: At(8, 0, 2) is s[(0 * 16 + 8) * 4 + 2], or
    // s[34].
    std::int16_t& At(std::uint32_t x, std::uint32_t y, std::uint32_t c) { return s[(y * 16 + x) * 4 + c]; }
};

TEST(MbcBlockCoderTest, QuantiserRescalesPredictorsAndZeroIsIgnored) {
    CRecordingStage stage;
    CMbcBlockCoder420 coder(&stage, false);
    CoderMacroblock mb;
    coder.SetMacroblock(mb.s);
    ASSERT_EQ(coder.GetBlocksPerMacroblock(), 6u);
    coder.ResetPredictors();
    coder.SetQuantScale(0); // a row's first macroblock with scale 0: nothing reaches the stage
    EXPECT_TRUE(stage.scales.empty());
    coder.SetQuantScale(8);
    // Blocks Y0..Y3, Cb, Cr; only DCs.
    std::int16_t* k = coder.GetCoefficients();
    for (int i = 0; i < 6 * 64; ++i)
        k[i] = 0;
    k[0] = 7;        // Y0
    k[64] = 3;       // Y1: a difference to Y0's DC
    k[4 * 64] = -5;  // Cb
    k[5 * 64] = 100; // Cr
    ASSERT_TRUE(coder.DecodeCoefficients());
    EXPECT_EQ(mb.At(0, 0, 2), 7);
    // Pixel (8, 0) is the first of block Y1, whose DC is 7 + 3 = 10.
    EXPECT_EQ(mb.At(8, 0, 2), 10);
    EXPECT_EQ(mb.At(1, 1, 1), -5); // chroma replicated over 2 x 2
    EXPECT_EQ(mb.At(2, 1, 1), 0);
    EXPECT_EQ(mb.At(0, 0, 0), 100);
    // This points into the coder, so the checks below see each later change without fetching it
    // again. Channel 2 holds luma, 1 Cb and 0 Cr. The luma predictor is 7 here, not the 10 of Y1.
    const std::int16_t* p = coder.GetDecodePredictors();
    EXPECT_EQ(p[2], 7);
    EXPECT_EQ(p[1], -5);
    EXPECT_EQ(p[0], 100);
    coder.SetQuantScale(0); // after a non-zero scale: kept, no division by 0
    EXPECT_EQ(coder.GetQuantScale(), 8);
    EXPECT_EQ(p[2], 7);
    coder.SetQuantScale(4); // 8 -> 4 doubles the predictors
    EXPECT_EQ(p[2], 14);
    EXPECT_EQ(p[1], -10);
    EXPECT_EQ(p[0], 200);
    coder.SetQuantScale(3); // truncation toward zero: 14 x 4 / 3 = 18, -10 x 4 / 3 = -13
    EXPECT_EQ(p[2], 18);
    EXPECT_EQ(p[1], -13);
    // Both calls with scale 0 left no entry: the one before any scale was set and the one after 8.
    EXPECT_EQ(stage.scales, (std::vector<std::uint16_t>{8, 4, 3}));
    // The next DC difference is taken against the rescaled predictor.
    for (int i = 0; i < 6 * 64; ++i)
        k[i] = 0;
    // The luma predictor is 18 by now, so Y0 becomes 18 + 1 = 19. The last luma block, at (8, 8),
    // has a difference of 0 and comes out as 19 too.
    k[0] = 1;
    ASSERT_TRUE(coder.DecodeCoefficients());
    EXPECT_EQ(mb.At(0, 0, 2), 19);
    EXPECT_EQ(mb.At(8, 8, 2), 19);
    EXPECT_EQ(stage.lanes.back(), 2u); // chroma goes through with two lanes
    // The reset also forgets the scale, so the next SetQuantScale starts afresh and has no old
    // scale to convert from.
    coder.ResetPredictors();
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(coder.GetQuantScale(), 0);
}

TEST(MbcBlockCoderTest, DcSumsWrapAtSixteenBits) {
    CRecordingStage stage;
    CMbcBlockCoder444 coder(&stage, 3);
    CoderMacroblock mb;
    coder.SetMacroblock(mb.s);
    coder.ResetPredictors();
    std::int16_t* k = coder.GetCoefficients();
    // Twelve blocks: four quadrants of three channels each, stored quadrant by quadrant. Block 3
    // is therefore the first one of quadrant 1.
    for (int i = 0; i < 12 * 64; ++i)
        k[i] = 0;
    k[0] = 32767;  // quadrant 0, channel 2 (first in the stream)
    k[3 * 64] = 1; // quadrant 1, channel 2
    ASSERT_TRUE(coder.DecodeCoefficients());
    EXPECT_EQ(mb.At(0, 0, 2), 32767);
    // 32767 + 1 does not fit in 16 bits and wraps to -32768; the sum is not clamped.
    EXPECT_EQ(mb.At(8, 0, 2), -32768);
}

// Layout 16 with the differencing stage: bit-exact macroblocks; 4:2:0 and
// 4:2:2 keep luma and alpha exact and carry the averaged chroma.
std::unique_ptr<CMbcBlockCoder> MakeCoder(std::uint32_t layout, bool alpha, ICodecStage* stage) {
    // Layouts 1 and 16 both end in the default case. The coder is the same for them, and the stage
    // passed in decides whether blocks are transformed or differenced.
    switch (layout) {
    case 2:
        return std::make_unique<CMbcBlockCoder422>(stage, alpha);
    case 3:
        return std::make_unique<CMbcBlockCoder420>(stage, alpha);
    default:
        return std::make_unique<CMbcBlockCoder444>(stage, alpha ? 4 : 3);
    }
}

// Four interleaved bytes per pixel, row after row and zeroed at the start. Widening to size_t
// before multiplying keeps the index from overflowing 32 bits.
struct CoderPicture {
    std::uint32_t w, h;
    std::vector<std::uint8_t> pixels;
    CoderPicture(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), pixels(std::size_t{width} * height * 4) {}
    std::uint8_t& At(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return pixels[(std::size_t{y} * w + x) * 4 + c];
    }
};

// The fixed seed makes every run see the same picture. Smooth pictures are waves with a noise of
// -2 to 2, which a DCT codes well; the others are random bytes, the hardest case for exact coding.
CoderPicture NoisyPicture(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool smooth) {
    std::mt19937 random(seed);
    CoderPicture p(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                // The wave stays between 58 and 198, so the noise cannot push it out of the byte
                // range. The channel number shifts the phase, which makes the four channels differ
                // and exposes swapped ones.
                const double base = 128 + 70 * std::sin((x + 3.0 * c) * 0.15) * std::cos((y + 5.0 * c) * 0.1);
                const int noise = smooth ? static_cast<int>(random() % 5) - 2 : static_cast<int>(random() % 256);
                const int v = smooth ? static_cast<int>(base) + noise : noise;
                p.At(x, y, c) = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}

// Encodes a picture as one key frame (table, then per macroblock a 6-bit
// scale and its blocks) and decodes it back, both through the codec engine.
struct CodedFrame {
    std::vector<std::uint8_t> bytes;
};

using ScaleOf = std::uint16_t (*)(std::uint32_t column, std::uint32_t row);

// Works in two passes. The Huffman table stands ahead of the blocks and is built from all of them,
// so every macroblock is coded to coefficients first and the bit stream is written afterwards.
CodedFrame EncodePicture(CoderPicture& source, std::uint32_t layout, bool alpha, ICodecStage* stage, ScaleOf scaleOf,
                         std::uint32_t features) {
    CMbcMacroblockFrame frame(source.w, source.h);
    frame.SetCpuFeatures(features);
    frame.SetPicture(source.pixels.data());
    auto coder = MakeCoder(layout, alpha, stage);
    coder->SetCpuFeatures(features);
    coder->SetMacroblock(frame.GetMacroblock());
    std::uint32_t columns = 0, rows = 0;
    frame.GetMacroblockCounts(&columns, &rows);
    const std::uint32_t perMb = coder->GetBlocksPerMacroblock();
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::uint16_t> scales;
    for (std::uint32_t row = 0; row < rows; ++row) {
        // Prediction starts anew in each macroblock row. DecodePicture resets at the same places;
        // if the two differed, the DC sums would drift apart.
        coder->ResetPredictors();
        for (std::uint32_t column = 0; column < columns; ++column) {
            const std::uint16_t q = scaleOf(column, row);
            scales.push_back(q);
            coder->SetQuantScale(q);
            EXPECT_TRUE(frame.LoadMacroblock(column, row));
            EXPECT_TRUE(coder->EncodeMacroblock());
            // The coder reuses its coefficient buffer for the next macroblock, so the blocks are
            // copied out here.
            for (std::uint32_t b = 0; b < perMb; ++b)
                blocks.emplace_back(coder->GetCoefficients() + b * 64, coder->GetCoefficients() + b * 64 + 64);
        }
    }
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    CBitWriter writer;
    writer.Attach(file);
    CHuffmanCodec codec;
    std::vector<const std::int16_t*> pointers;
    for (const auto& b : blocks)
        pointers.push_back(b.data());
    EXPECT_TRUE(codec.WriteTable(&writer, pointers.data(), static_cast<std::uint32_t>(pointers.size())));
    std::size_t next = 0;
    for (const std::uint16_t q : scales) {
        // WriteBits takes its value from the top of the 32-bit word, hence the shift by 32 - 6 =
        // 26. A scale must stay below 64 to fit; the largest one used here is 8.
        writer.WriteBits(std::uint32_t{q} << 26, 6);
        for (std::uint32_t b = 0; b < perMb; ++b)
            codec.EncodeBlock(pointers[next++]);
    }
    // The bits still held by the writer have to reach the file before ftell measures it.
    writer.Flush();
    CodedFrame coded;
    coded.bytes.resize(static_cast<std::size_t>(std::ftell(file)));
    std::rewind(file);
    EXPECT_EQ(std::fread(coded.bytes.data(), 1, coded.bytes.size(), file), coded.bytes.size());
    std::fclose(file);
    // Four zero bytes follow the coded data, so a reader that looks a little past the last code
    // still stays within the buffer.
    coded.bytes.insert(coded.bytes.end(), 4, 0);
    return coded;
}

CoderPicture DecodePicture(const CodedFrame& coded, std::uint32_t w, std::uint32_t h, std::uint32_t layout, bool alpha,
                           ICodecStage* stage, std::uint32_t features) {
    CoderPicture out(w, h);
    CMbcMacroblockFrame frame(w, h);
    frame.SetCpuFeatures(features);
    frame.SetPicture(out.pixels.data());
    auto coder = MakeCoder(layout, alpha, stage);
    coder->SetCpuFeatures(features);
    coder->SetMacroblock(frame.GetMacroblock());
    CBitReader reader;
    reader.Attach(coded.bytes.data(), coded.bytes.size());
    CHuffmanCodec codec;
    EXPECT_TRUE(codec.ReadTable(&reader));
    // Blocks are read through this codec, so its table must have been read from the stream before
    // the first macroblock is decoded.
    coder->SetHuffmanCodec(&codec);
    std::uint32_t columns = 0, rows = 0;
    frame.GetMacroblockCounts(&columns, &rows);
    for (std::uint32_t row = 0; row < rows; ++row) {
        coder->ResetPredictors();
        for (std::uint32_t column = 0; column < columns; ++column) {
            // The scale precedes the blocks in the stream. Setting it first also rescales the
            // predictors before the DC differences are added, as the encoder did.
            coder->SetQuantScale(static_cast<std::uint16_t>(reader.ReadBits(6)));
            EXPECT_TRUE(coder->DecodeMacroblock());
            EXPECT_TRUE(frame.StoreMacroblock(column, row));
        }
    }
    EXPECT_FALSE(reader.Overrun());
    return out;
}

std::uint16_t VaryingScale(std::uint32_t column, std::uint32_t row) {
    static const std::uint16_t kScales[] = {8, 4, 4, 6, 3, 8, 2};
    // Row 0 starts 8, 4, 4 and row 1 starts 4, 6, 3, so scales rise, fall and repeat between
    // neighbours. Each change makes both sides rescale their predictors, with truncation, in the
    // same way.
    return kScales[(column + 2 * row) % 7];
}

std::uint16_t FixedScale(std::uint32_t, std::uint32_t) {
    return 4;
}

TEST(MbcBlockCoderTest, DifferencesAreLosslessInLayoutSixteen) {
    for (const bool alpha : {false, true})
        for (const std::uint32_t features : {0u, 0x20u}) {
            // Random pixels leave no room for hidden loss. Exact output in spite of the changing
            // scales shows that differencing loses nothing to them and that encoder and decoder
            // rescale alike.
            CoderPicture source = NoisyPicture(48, 32, alpha ? 5 : 6, false);
            CDeltaStage encodeStage, decodeStage;
            encodeStage.Initialize(features);
            decodeStage.Initialize(features);
            const CodedFrame coded = EncodePicture(source, 16, alpha, &encodeStage, VaryingScale, features);
            CoderPicture decoded = DecodePicture(coded, 48, 32, 16, alpha, &decodeStage, features);
            for (std::uint32_t y = 0; y < 32; ++y)
                for (std::uint32_t x = 0; x < 48; ++x) {
                    for (std::uint32_t c = 0; c < 3; ++c)
                        ASSERT_EQ(decoded.At(x, y, c), source.At(x, y, c)) << x << "," << y << "," << c;
                    // Without alpha the channel is not coded, and the decoded picture shows 0
                    // there.
                    ASSERT_EQ(decoded.At(x, y, 3), alpha ? source.At(x, y, 3) : 0);
                }
        }
}

TEST(MbcBlockCoderTest, SubsampledLayoutsKeepLumaAndAverageChroma) {
    for (const std::uint32_t layout : {2u, 3u})
        for (const bool alpha : {false, true}) {
            CoderPicture source = NoisyPicture(32, 32, layout * 10 + alpha, false);
            CDeltaStage encodeStage, decodeStage;
            // The encoder runs the plain forms and the decoder the SSE2 ones, so the two must
            // agree on every sample.
            const CodedFrame coded = EncodePicture(source, layout, alpha, &encodeStage, VaryingScale, 0);
            CoderPicture decoded = DecodePicture(coded, 32, 32, layout, alpha, &decodeStage, 0x20);
            for (std::uint32_t y = 0; y < 32; ++y)
                for (std::uint32_t x = 0; x < 32; ++x) {
                    ASSERT_EQ(decoded.At(x, y, 2), source.At(x, y, 2));
                    ASSERT_EQ(decoded.At(x, y, 3), alpha ? source.At(x, y, 3) : 0);
                    for (std::uint32_t c = 0; c < 2; ++c) {
                        const std::uint32_t x0 = x & ~1u;
                        int expected;
                        if (layout == 2) {
                            const int sum = source.At(x0, y, c) + source.At(x0 + 1, y, c);
                            // The rounding term alternates between chroma samples. For the values
                            // 10 and 11 the sum is 21: a pair at x0 = 0 gives 21 >> 1 = 10, the
                            // next pair, at x0 = 2, gives 22 >> 1 = 11.
                            expected = (sum + static_cast<int>((x0 >> 1) & 1)) >> 1;
                        } else {
                            const std::uint32_t y0 = y & ~1u;
                            const int sum = source.At(x0, y0, c) + source.At(x0 + 1, y0, c) + source.At(x0, y0 + 1, c) +
                                            source.At(x0 + 1, y0 + 1, c);
                            // Four pixels share a sample here, and the rounding term alternates
                            // between 1 and 2. A sum of 42 gives 43 >> 2 = 10 at x0 = 0 and 44 >>
                            // 2 = 11 at x0 = 2.
                            expected = (sum + (((x0 >> 1) & 1) != 0 ? 2 : 1)) >> 2;
                        }
                        ASSERT_EQ(decoded.At(x, y, c), expected) << layout << " " << x << "," << y << "," << c;
                    }
                }
        }
}

// Both pictures must have the same size, as the loops follow the first. Identical channels have no
// error to divide by and return 99 instead.
double ChannelPsnr(CoderPicture& a, CoderPicture& b, std::uint32_t channel) {
    double sum = 0;
    for (std::uint32_t y = 0; y < a.h; ++y)
        for (std::uint32_t x = 0; x < a.w; ++x) {
            const double d = static_cast<double>(a.At(x, y, channel)) - b.At(x, y, channel);
            sum += d * d;
        }
    const double mse = sum / (a.w * a.h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(MbcBlockCoderTest, DctRoundTripsStayAboveAPsnrFloor) {
    // The same matrix serves all four channels, and both stages get it: the decoder has to
    // multiply by what the encoder divided by.
    const std::uint8_t* intra[4] = {GetIntraQuantMatrix(), GetIntraQuantMatrix(), GetIntraQuantMatrix(),
                                    GetIntraQuantMatrix()};
    for (const std::uint32_t layout : {1u, 2u, 3u})
        for (const bool fixedInverse : {false, true}) {
            CoderPicture source = NoisyPicture(64, 48, layout, true);
            // Encoding always uses the floating-point stage, because the fixed-point one has no
            // forward transform. The decoder tries both, so the fixed inverse must also fit
            // coefficients it did not produce.
            CFloatDctStage encodeStage;
            ASSERT_TRUE(encodeStage.Initialize(0));
            encodeStage.SetQuantTables(intra);
            std::unique_ptr<ICodecStage> decodeStage;
            if (fixedInverse)
                decodeStage = std::make_unique<CFixedDctStage>();
            else
                decodeStage = std::make_unique<CFloatDctStage>();
            ASSERT_TRUE(decodeStage->Initialize(0x30));
            decodeStage->SetQuantTables(intra);
            const CodedFrame coded = EncodePicture(source, layout, true, &encodeStage, FixedScale, 0x20);
            CoderPicture decoded = DecodePicture(coded, 64, 48, layout, true, decodeStage.get(), 0x20);
            // A floor of 34 dB allows a mean square error of about 26, or roughly 5 levels per
            // sample.
            for (std::uint32_t c = 0; c < 4; ++c)
                EXPECT_GT(ChannelPsnr(source, decoded, c), 34.0) << layout << " " << fixedInverse << " " << c;
        }
}

TEST(MbcBlockCoderTest, MacroblockFrameClampsAndRowFormsAgree) {
    std::mt19937 random(117);
    for (const std::uint32_t features : {0u, 0x20u}) {
        // The fill value reveals any write outside the macroblock that is stored.
        std::vector<std::uint8_t> picture(32 * 48 * 4, 0xAB);
        CMbcMacroblockFrame frame(32, 48);
        frame.SetCpuFeatures(features);
        std::uint32_t columns = 0, rows = 0;
        frame.GetMacroblockCounts(&columns, &rows);
        EXPECT_EQ(columns, 2u);
        EXPECT_EQ(rows, 3u);
        EXPECT_FALSE(frame.StoreMacroblock(0, 0)); // no picture yet
        frame.SetPicture(picture.data());
        // A 32 x 48 picture has columns 0 to 1 and rows 0 to 2. Column 2 here and row 3 below are
        // the first ones outside and must be refused.
        EXPECT_FALSE(frame.StoreMacroblock(2, 0));
        EXPECT_FALSE(frame.LoadMacroblock(0, 3));
        std::int16_t* mb = frame.GetMacroblock();
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(mb) & 15, 0u);
        // Most random 16-bit values lie outside 0 to 255 and need clamping. The four samples set
        // next fix one case each: just below zero, above 255, in range, and the lowest possible
        // value.
        for (int i = 0; i < 1024; ++i)
            mb[i] = static_cast<std::int16_t>(random());
        mb[0] = -5;
        mb[1] = 300;
        mb[2] = 128;
        mb[3] = -32768;
        // Kept aside because LoadMacroblock overwrites the working macroblock further down.
        const std::vector<std::int16_t> samples(mb, mb + 1024);
        ASSERT_TRUE(frame.StoreMacroblock(1, 2));
        const std::uint8_t* p = picture.data() + (32 * 32 + 16) * 4;
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 128);
        EXPECT_EQ(p[3], 0);
        for (int y = 0; y < 16; ++y)
            for (int i = 0; i < 64; ++i) {
                const int v = samples[y * 64 + i];
                ASSERT_EQ(p[y * 128 + i], v < 0 ? 0 : v > 255 ? 255 : v);
            }
        EXPECT_EQ(picture[(32 * 32 + 15) * 4], 0xAB); // the neighbour macroblock
        // Loading brings back the clamped bytes, not the samples that were stored.
        ASSERT_TRUE(frame.LoadMacroblock(1, 2));
        for (int y = 0; y < 16; ++y)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(mb[y * 64 + i], p[y * 128 + i]);
        auto copy = frame.Clone();
        copy->GetMacroblockCounts(&columns, &rows);
        EXPECT_EQ(columns * rows, 6u);
    }
}

TEST(MbcBlockCoderTest, MissingPiecesFail) {
    CRecordingStage stage;
    CMbcBlockCoder422 coder(&stage, true);
    // Four luma, two Cb, two Cr and four alpha blocks make 12. The counts at the end follow the
    // same way: 4 x 4 = 16 for four full channels, and 4 + 1 + 1 + 4 = 10 with chroma halved both
    // ways.
    EXPECT_EQ(coder.GetBlocksPerMacroblock(), 12u);
    EXPECT_FALSE(coder.DecodeMacroblock()); // no macroblock, no codec
    CoderMacroblock mb;
    coder.SetMacroblock(mb.s);
    EXPECT_FALSE(coder.DecodeMacroblock()); // no codec
    // Coefficients already in the buffer need no Huffman codec, just a stage and a macroblock.
    EXPECT_TRUE(coder.DecodeCoefficients());
    EXPECT_TRUE(coder.EncodeMacroblock());
    CFixedDctStage fixed;
    ASSERT_TRUE(fixed.Initialize(0));
    CMbcBlockCoder420 encoder(&fixed, false);
    encoder.SetMacroblock(mb.s);
    EXPECT_FALSE(encoder.EncodeMacroblock()); // the fixed-point stage has no forward transform
    EXPECT_EQ(CMbcBlockCoder444(&stage, 4).GetBlocksPerMacroblock(), 16u);
    EXPECT_EQ(CMbcBlockCoder420(&stage, true).GetBlocksPerMacroblock(), 10u);
}

} // namespace

namespace {

// A predicted frame in layout 16 with differences: the encoder searches,
// subtracts the prediction and codes the residual; the decoder adds the
// prediction back and must reproduce the target exactly, also where the
// prediction is skipped at the right and bottom edges.
TEST(MbcBlockCoderTest, PredictedFramesAreLosslessWithHalfPixelMotion) {
    std::mt19937 random(1117);
    const std::uint32_t w = 64, h = 48;
    CoderPicture reference = NoisyPicture(w, h, 9, true);
    CoderPicture target(w, h);
    // The target is the reference moved by (+1.5, -0.5) pixels, plus noise.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                // Stops at w - 2 so that sx + 1 is still inside the line: with w = 64, both x = 61
                // and x = 62 read columns 62 and 63.
                const std::uint32_t sx = x + 1 < w - 1 ? x + 1 : w - 2;
                const std::uint32_t sy = y > 0 ? y - 1 : 0;
                // Averaging columns x + 1 and x + 2, then lines y - 1 and y, gives the shift of
                // 1.5 and -0.5 pixels. Every step rounds up on a tie: 10 and 11 give 22 >> 1 = 11.
                const int top = (reference.At(sx, sy, c) + reference.At(sx + 1, sy, c) + 1) >> 1;
                const int bottom = (reference.At(sx, sy + 1, c) + reference.At(sx + 1, sy + 1, c) + 1) >> 1;
                const int v = ((top + bottom + 1) >> 1) + static_cast<int>(random() % 3) - 1;
                target.At(x, y, c) = static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    for (const std::uint32_t features : {0u, 0x20u}) {
        CDeltaStage encodeStage, decodeStage;
        encodeStage.Initialize(features);
        decodeStage.Initialize(features);
        CMbcMacroblockFrame encodeFrame(w, h), decodeFrame(w, h);
        encodeFrame.SetCpuFeatures(features);
        decodeFrame.SetCpuFeatures(features);
        encodeFrame.SetPicture(target.pixels.data());
        CoderPicture decoded(w, h);
        decodeFrame.SetPicture(decoded.pixels.data());
        CMbcBlockCoder444 encoder(&encodeStage, 4), decoder(&decodeStage, 4);
        encoder.SetMacroblock(encodeFrame.GetMacroblock());
        decoder.SetMacroblock(decodeFrame.GetMacroblock());
        CMbcMotionCompensator search(w, h, 30, true), compensate(w, h, 30, false);
        search.SetCpuFeatures(features);
        compensate.SetCpuFeatures(features);
        // Both sides predict from the same reference picture, so the prediction subtracted and the
        // one added back are equal.
        search.SetReference(reference.pixels.data());
        compensate.SetReference(reference.pixels.data());
        // The target is the frame's own working macroblock, so subtracting the prediction changes
        // in place what EncodeMacroblock codes next.
        search.SetTarget(encodeFrame.GetMacroblock());
        compensate.SetTarget(decodeFrame.GetMacroblock());
        std::uint32_t compensated = 0, skipped = 0, halfPixel = 0;
        for (std::uint32_t row = 0; row < h / 16; ++row) {
            encoder.ResetPredictors();
            decoder.ResetPredictors();
            for (std::uint32_t column = 0; column < w / 16; ++column) {
                encoder.SetQuantScale(8);
                decoder.SetQuantScale(8);
                ASSERT_TRUE(encodeFrame.LoadMacroblock(column, row));
                MbcMotionSearch motion;
                // Motion positions are in pixels, 16 for each macroblock.
                motion.x = 16 * column;
                motion.y = 16 * row;
                ASSERT_TRUE(search.RefineMotion(&motion));
                // False means that no prediction was applied and the macroblock is coded as it is.
                // The decoder must add a prediction for exactly those macroblocks where this
                // returned true.
                const bool used = search.SubtractPrediction(motion.x, motion.y, motion.dx, motion.dy);
                (used ? compensated : skipped) += 1;
                // Vectors count in half pixels, so an odd component needs interpolation; 1.5
                // pixels is 3.
                halfPixel += used && ((motion.dx | motion.dy) & 1) != 0 ? 1 : 0;
                ASSERT_TRUE(encoder.EncodeMacroblock());
                // The 16 blocks go straight to the decoder without a bit stream, which keeps the
                // test to motion and block coding.
                std::copy(encoder.GetCoefficients(), encoder.GetCoefficients() + 16 * 64, decoder.GetCoefficients());
                ASSERT_TRUE(decoder.DecodeCoefficients());
                if (used) {
                    EXPECT_TRUE(compensate.AddPrediction(motion.x, motion.y, motion.dx, motion.dy));
                }
                // Storing comes last: before the prediction is added, the macroblock holds just
                // the residual, and its negative values would be clamped to 0.
                ASSERT_TRUE(decodeFrame.StoreMacroblock(column, row));
            }
        }
        // These counts make sure that the exact match below covers predicted, unpredicted and
        // interpolated macroblocks alike.
        EXPECT_GT(compensated, 0u);
        EXPECT_GT(skipped, 0u); // the last column and row
        EXPECT_GT(halfPixel, 0u);
        EXPECT_EQ(decoded.pixels, target.pixels) << features;
    }
}

} // namespace

namespace {

// Random and truncated streams decode to something, never outside the
// working macroblock.
TEST(MbcBlockCoderTest, GarbageStreamsStayInsideTheMacroblock) {
    std::mt19937 random(5800);
    CDeltaStage stage;
    stage.Initialize(0x20);
    std::uint32_t tables = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // Lengths run from 0 to 199 bytes, so empty streams are among them.
        std::vector<std::uint8_t> bytes(random() % 200);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(random() | (trial % 2 ? 0x80 : 0)); // many long codes
        CBitReader reader;
        reader.Attach(bytes.data(), bytes.size());
        CHuffmanCodec codec;
        // A refused table ends the trial. The count checked at the end ensures that some trials
        // got as far as decoding blocks.
        if (!codec.ReadTable(&reader))
            continue;
        ++tables;
        // The 1024 samples of the macroblock have 8 guard samples on each side. Eight samples are
        // 16 bytes, so guarded + 8 keeps the alignment of the array.
        alignas(16) std::int16_t guarded[16 * 16 * 4 + 16];
        for (auto& s : guarded)
            s = 0x5A5A;
        // The layout cycles through 1, 2 and 3 while every fourth trial has alpha, so twelve
        // trials in a row cover all six combinations.
        auto coder = MakeCoder(1 + trial % 3, trial % 4 == 0, &stage);
        coder->SetMacroblock(guarded + 8);
        coder->SetHuffmanCodec(&codec);
        coder->ResetPredictors();
        for (int mb = 0; mb < 4; ++mb) {
            // Six random bits give a scale from 0 to 63, zero included. Decoding must succeed even
            // after the stream has run out.
            coder->SetQuantScale(static_cast<std::uint16_t>(reader.ReadBits(6)));
            EXPECT_TRUE(coder->DecodeMacroblock());
        }
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(guarded[i], 0x5A5A);
            ASSERT_EQ(guarded[8 + 1024 + i], 0x5A5A);
        }
    }
    EXPECT_GT(tables, 0u);
}

} // namespace

namespace {

// The SSE2 stores into the working macroblock against the plain loops, from
// the same coefficients over the same junk in the untouched channels.
TEST(MbcBlockCoderTest, Sse2StoresEqualPlainStoresInEveryLayout) {
    std::mt19937 random(404);
    struct Layout {
        std::uint32_t layout;
        bool alpha;
    };
    for (const Layout l : {Layout{1, false}, Layout{1, true}, Layout{16, false}, Layout{2, false}, Layout{2, true},
                           Layout{3, false}, Layout{3, true}}) {
        SCOPED_TRACE(testing::Message() << l.layout << " " << l.alpha);
        std::unique_ptr<CMbcBlockCoder> coders[2];
        CFixedDctStage stages[2];
        alignas(16) std::int16_t macroblocks[2][1024];
        for (int i = 0; i < 2; ++i) {
            // Index 0 runs the plain forms and index 1 the SSE2 ones, in the stage as well as in
            // the coder. The comparison is exact, so the two inverse transforms must agree to the
            // bit too.
            stages[i].Initialize(i == 0 ? 0 : 0x20);
            const std::uint8_t* tables[4] = {GetIntraQuantMatrix(), GetIntraQuantMatrix(), GetIntraQuantMatrix(),
                                             GetIntraQuantMatrix()};
            stages[i].SetQuantTables(tables);
            if (l.layout == 2)
                coders[i] = std::make_unique<CMbcBlockCoder422>(&stages[i], l.alpha);
            else if (l.layout == 3)
                coders[i] = std::make_unique<CMbcBlockCoder420>(&stages[i], l.alpha);
            else
                coders[i] = std::make_unique<CMbcBlockCoder444>(&stages[i], l.alpha ? 4 : 3);
            coders[i]->SetCpuFeatures(i == 0 ? 0 : 0x20);
            coders[i]->SetMacroblock(macroblocks[i]);
            // The predictors are reset once, not per round, so DC sums run on through all 20
            // rounds and a difference in one round would also show in later ones.
            coders[i]->ResetPredictors();
            coders[i]->SetQuantScale(3);
        }
        for (int round = 0; round < 20; ++round) {
            for (int k = 0; k < 1024; ++k)
                macroblocks[0][k] = macroblocks[1][k] = static_cast<std::int16_t>(random());
            const std::uint32_t n = coders[0]->GetBlocksPerMacroblock() * 64;
            for (std::uint32_t k = 0; k < n; ++k) {
                // Just the first ten coefficients of each block are non-zero, from -100 to 99, and
                // both coders receive the same value.
                const auto v = static_cast<std::int16_t>(k % 64 < 10 ? static_cast<int>(random() % 200) - 100 : 0);
                coders[0]->GetCoefficients()[k] = coders[1]->GetCoefficients()[k] = v;
            }
            ASSERT_TRUE(coders[0]->DecodeCoefficients());
            ASSERT_TRUE(coders[1]->DecodeCoefficients());
            ASSERT_TRUE(std::equal(macroblocks[0], macroblocks[0] + 1024, macroblocks[1])) << round;
        }
    }
}

} // namespace
