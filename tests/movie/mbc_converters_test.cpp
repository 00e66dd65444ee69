// MBC pixel converters: the YCbCr rows on known pixels, row sizes and
// pitches, alpha handling, the encoding direction and the SSE2 rows.
#include "movie/mbc/mbc_converters.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Exercises the converters between the codec's 32-bit working pixels and 24-bit or 32-bit picture
// rows. YccPixel packs a working pixel with Cr in the lowest byte, then Cb, Y and alpha, and the
// tests feed such pixels to RowOut or expect them from RowIn. Whole-picture runs go through
// ConvertFrame, which needs both buffers set first. Feature value 0 selects the plain rows and
// 0x20 the SSE2 rows, and both must give identical bytes.
std::uint32_t YccPixel(std::uint32_t y, std::uint32_t cb, std::uint32_t cr, std::uint32_t a = 0) {
    return cr | (cb << 8) | (y << 16) | (a << 24);
}

// Converts a single pixel with a fresh converter, so no mask or feature setting carries over
// between calls. A count of 1 is less than a full vector of four pixels.
std::uint32_t ConvertOneYcc32(std::uint32_t pixel, std::uint32_t mask, std::uint32_t features) {
    CMbcYcc32Converter converter(1, 1, mask);
    converter.SetCpuFeatures(features);
    std::uint32_t out = 0;
    converter.RowOut(&out, &pixel, 1);
    return out;
}

TEST(MbcConvertersTest, YccKnownPixelsInBothForms) {
    struct Case {
        std::uint32_t y, cb, cr, bgr;
    };
    // In the third case blue is 128 + 1.772 * 127, about 353, and clamps to 255, while green is
    // 128 - 0.344 * 127, about 84. Red stays at 128 because Cr is neutral.
    const Case cases[] = {
        {255, 128, 128, 0xFFFFFF}, // white
        {0, 128, 128, 0x000000},   // black
        {128, 255, 128, 0x8054FF}, // B 255, G 84, R 128
    };
    for (const std::uint32_t features : {0u, 0x20u})
        for (const Case& c : cases) {
            // Four equal pixels so that the SSE2 row runs its vector path.
            CMbcYcc32Converter converter(4, 1, 0xFF000000u);
            converter.SetCpuFeatures(features);
            const std::uint32_t in[4] = {YccPixel(c.y, c.cb, c.cr), YccPixel(c.y, c.cb, c.cr),
                                         YccPixel(c.y, c.cb, c.cr), YccPixel(c.y, c.cb, c.cr)};
            std::uint32_t out[4] = {};
            converter.RowOut(out, in, 4);
            for (const std::uint32_t p : out)
                EXPECT_EQ(p, c.bgr | 0xFF000000u) << features;
            std::uint8_t out24[3] = {};
            CMbcYcc24Converter narrow(1, 1);
            narrow.RowOut(out24, in, 1);
            // The 24-bit row stores B, G, R in that byte order and has no alpha. The shifted bytes
            // promote to int, so the expected value is cast to match.
            EXPECT_EQ(out24[0] | (out24[1] << 8) | (out24[2] << 16), static_cast<int>(c.bgr));
        }
}

TEST(MbcConvertersTest, TwentyFourBitRowsOfTenPixels) {
    CMbcRgb24Converter converter(10, 2);
    // Ten pixels take 30 bytes, and the default row size rounds that up to a multiple of four, 32.
    EXPECT_EQ(converter.GetDefaultRowSize(), 32u);
    std::uint32_t w16 = 0, h16 = 0, pitch = 0;
    converter.GetPaddedSize(&w16, &h16, &pitch);
    EXPECT_EQ(w16, 16u);
    EXPECT_EQ(h16, 16u);
    // The source side is pitched by the padded width: 16 pixels of 4 bytes.
    EXPECT_EQ(pitch, 64u);
    // Each output pointer may be null when the caller doesn't want that value.
    converter.GetPaddedSize(nullptr, nullptr, nullptr);
    std::vector<std::uint8_t> picture(16 * 16 * 4);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Two rows of 32 bytes fill 64. The 8 extra bytes and the 0xEE fill reveal writes past the
    // picture.
    std::vector<std::uint8_t> out(64 + 8, 0xEE);
    converter.SetSource(picture.data());
    converter.SetDestination(out.data());
    EXPECT_EQ(converter.ConvertFrame(), 1);
    for (std::uint32_t row = 0; row < 2; ++row) {
        for (std::uint32_t x = 0; x < 10; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(out[row * 32 + x * 3 + c], picture[row * 64 + x * 4 + c]);
        // The two bytes that round the row up to 32 must be left as they were.
        EXPECT_EQ(out[row * 32 + 30], 0xEE);
        EXPECT_EQ(out[row * 32 + 31], 0xEE);
    }
    EXPECT_EQ(out[64], 0xEE); // the third row is padding
}

TEST(MbcConvertersTest, DestinationPitchAndMissingBuffers) {
    CMbcRgb32Converter converter(2, 2, 0);
    std::uint32_t picture[16 * 16] = {};
    picture[0] = 0x11223344;
    // Index 16 is the start of the second row, since source rows are 16 pixels apart even for a
    // picture 2 pixels wide.
    picture[16] = 0x55667788;
    std::uint32_t out[8] = {};
    converter.SetSource(picture);
    // With a source but no destination, ConvertFrame reports 0 instead of converting.
    EXPECT_EQ(converter.ConvertFrame(), 0);
    converter.SetDestination(out);
    // The pitch is in bytes, so 16 puts the second row at out[4].
    converter.SetDestinationPitch(16);
    ASSERT_EQ(converter.ConvertFrame(), 1);
    EXPECT_EQ(out[4], 0x55667788u);
    // Clearing removes the pixel left at out[4], so the final check can show that the default
    // pitch of 8 bytes puts the second row at out[2] instead.
    std::memset(out, 0, sizeof(out));
    converter.SetDestinationPitch(0); // back to 4 x width
    ASSERT_EQ(converter.ConvertFrame(), 1);
    EXPECT_EQ(out[0], 0x11223344u);
    EXPECT_EQ(out[2], 0x55667788u);
    EXPECT_EQ(out[4], 0u);
}

TEST(MbcConvertersTest, AlphaMaskForcesOpaqueOrPassesAlpha) {
    const std::uint32_t pixel = YccPixel(255, 128, 128, 0x40);
    for (const std::uint32_t features : {0u, 0x20u}) {
        // The mask is ORed into the result: 0xFF000000 hides the source alpha 0x40, while 0 lets
        // it through.
        EXPECT_EQ(ConvertOneYcc32(pixel, 0xFF000000u, features), 0xFFFFFFFFu);
        EXPECT_EQ(ConvertOneYcc32(pixel, 0, features), 0x40FFFFFFu);
        CMbcRgb32Converter rgb(4, 1, 0xFF000000u);
        rgb.SetCpuFeatures(features);
        const std::uint32_t in[4] = {0x00123456, 0x7F000000, 0, 0x01020304};
        std::uint32_t out[4] = {};
        rgb.RowOut(out, in, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], in[i] | 0xFF000000u);
    }
}

TEST(MbcConvertersTest, EncodingDirection) {
    struct Case {
        std::uint8_t b, g, r;
        std::uint32_t y, cb, cr;
    };
    // For pure blue, Y is 0.114 * 255, about 29, and Cb reaches the top of its byte range at 255.
    const Case cases[] = {
        {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128}, {255, 0, 0, 29, 255, 107}, {10, 200, 90, 145, 52, 89}};
    for (const Case& c : cases) {
        const std::uint8_t in24[3] = {c.b, c.g, c.r};
        std::uint32_t out = 0;
        CMbcYcc24Converter narrow(1, 1);
        narrow.RowIn(&out, in24, 1);
        // A 24-bit source has no alpha to carry, so RowIn fills in 0xFF.
        EXPECT_EQ(out, YccPixel(c.y, c.cb, c.cr, 0xFF));
        const std::uint32_t in32 = c.b | (c.g << 8) | (c.r << 16) | 0x12000000u;
        CMbcYcc32Converter wide(1, 1, 0);
        wide.RowIn(&out, &in32, 1);
        EXPECT_EQ(out, YccPixel(c.y, c.cb, c.cr, 0x12));
        // The mask works in the encoding direction too, replacing the source alpha 0x12 with 0xFF.
        CMbcYcc32Converter opaque(1, 1, 0xFF000000u);
        opaque.RowIn(&out, &in32, 1);
        EXPECT_EQ(out >> 24, 0xFFu);
    }
    const std::uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    std::uint32_t wide[2] = {};
    CMbcRgb24Converter converter(2, 1);
    converter.RowIn(wide, rgb, 2);
    // The RGB converter does no colour math: the three bytes keep their order and 0xFF is added on
    // top.
    EXPECT_EQ(wide[0], 0xFF030201u);
    EXPECT_EQ(wide[1], 0xFF060504u);
}

TEST(MbcConvertersTest, Sse2RowsEqualPlainRowsAtAnyAlignment) {
    std::mt19937 random(43);
    std::vector<std::uint8_t> source(4 * 64 + 16);
    for (auto& b : source)
        b = static_cast<std::uint8_t>(random());
    // Extremes of every channel.
    const std::uint8_t extremes[] = {0, 1, 127, 128, 129, 254, 255};
    // The first 49 pixels run through all 7 x 7 pairs of extremes in their two low bytes, Cr and
    // Cb; Y and alpha stay random. Pixel 10, for example, gets 128 and 1.
    for (std::size_t i = 0; i + 4 <= source.size() && i / 4 < 49; i += 4) {
        source[i] = extremes[(i / 4) % 7];
        source[i + 1] = extremes[(i / 28) % 7];
    }
    for (const std::uint32_t mask : {0u, 0xFF000000u})
        for (std::uint32_t offset = 0; offset < 4; ++offset)
            for (std::uint32_t count = 0; count <= 61; count += 7) {
                // Counts in steps of 7 leave every remainder modulo 4, so the leftover pixels
                // after the vectors are covered. Both buffers start at zero and are compared
                // whole, which also exposes stray writes outside the row.
                std::vector<std::uint8_t> plain(4 * 64 + 16, 0), vector(4 * 64 + 16, 0);
                CMbcYcc32Converter a(count, 1, mask), b(count, 1, mask);
                b.SetCpuFeatures(0x20);
                // Source and destination are shifted by different amounts, so their alignments
                // vary independently of a common offset.
                a.RowOut(plain.data() + offset, source.data() + 3 * offset, count);
                b.RowOut(vector.data() + offset, source.data() + 3 * offset, count);
                EXPECT_EQ(plain, vector) << count << " " << offset;
                CMbcRgb32Converter c(count, 1, mask), d(count, 1, mask);
                d.SetCpuFeatures(0x20);
                c.RowOut(plain.data() + offset, source.data() + offset, count);
                d.RowOut(vector.data() + offset, source.data() + offset, count);
                EXPECT_EQ(plain, vector);
            }
    // Every luma value with a spread of chroma.
    std::vector<std::uint32_t> all;
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t c = 0; c < 256; c += 5)
            all.push_back(YccPixel(y, c, 255 - c, y));
    std::vector<std::uint32_t> plain(all.size()), vector(all.size());
    // The 1 x 1 size doesn't limit RowOut: its count argument decides the length, here 256 * 52 =
    // 13312 pixels.
    CMbcYcc32Converter a(1, 1, 0), b(1, 1, 0);
    b.SetCpuFeatures(0x20);
    a.RowOut(plain.data(), all.data(), static_cast<std::uint32_t>(all.size()));
    b.RowOut(vector.data(), all.data(), static_cast<std::uint32_t>(all.size()));
    EXPECT_EQ(plain, vector);
}

} // namespace
