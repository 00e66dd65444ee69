// MBC post filters: the block-edge smoothing on a hand case, what it may
// touch, the SSE2 form against the plain one, and the pass-through.
#include "movie/mbc/mbc_filter.h"

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<std::uint8_t> FilterRandomPicture(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
    for (auto& b : p)
        b = static_cast<std::uint8_t>(random());
    return p;
}

TEST(MbcFilterTest, EdgeOfZerosAndFullValues) {
    for (const std::uint32_t features : {0u, 0x20u}) {
        std::vector<std::uint8_t> picture(16 * 16 * 4, 0);
        // Columns 8 and up are 255 in row 0: the vertical edge at x = 8.
        for (std::uint32_t x = 8; x < 16; ++x)
            for (std::uint32_t c = 0; c < 4; ++c)
                picture[x * 4 + c] = 255;
        CMbcBlockEdgeFilter filter(16, 16);
        filter.SetCpuFeatures(features);
        ASSERT_TRUE(filter.Apply(picture.data()));
        // p7 = avg(0, avg(0, 255)) = 64, p8 = avg(255, avg(0, 255)) = 192,
        // then the vertical pass leaves row 0 alone.
        EXPECT_EQ(picture[7 * 4], 64);
        EXPECT_EQ(picture[8 * 4 + 3], 192);
        EXPECT_EQ(picture[6 * 4], 0);
        EXPECT_EQ(picture[9 * 4], 255);
        EXPECT_FALSE(filter.Apply(nullptr));
    }
}

TEST(MbcFilterTest, SixteenSquareTouchesOnlyRowsAndColumnsSevenAndEight) {
    const auto source = FilterRandomPicture(16, 16, 7);
    for (const std::uint32_t features : {0u, 0x20u}) {
        auto picture = source;
        CMbcBlockEdgeFilter filter(16, 16);
        filter.SetCpuFeatures(features);
        ASSERT_TRUE(filter.Apply(picture.data()));
        std::uint32_t changed = 0;
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x)
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const std::size_t i = (y * 16 + x) * 4 + c;
                    if (picture[i] != source[i]) {
                        ++changed;
                        EXPECT_TRUE(x == 7 || x == 8 || y == 7 || y == 8) << x << "," << y;
                    }
                }
        EXPECT_GT(changed, 0u);
    }
}

TEST(MbcFilterTest, Sse2EqualsPlainAndNoFilterKeepsPixels) {
    for (const auto& size : {std::pair<std::uint32_t, std::uint32_t>{48, 32}, {16, 64}, {80, 16}}) {
        const auto source = FilterRandomPicture(size.first, size.second, size.first);
        auto plain = source;
        auto vector = source;
        CMbcBlockEdgeFilter a(size.first, size.second), b(size.first, size.second);
        b.SetCpuFeatures(0x20);
        a.Apply(plain.data());
        b.Apply(vector.data());
        EXPECT_EQ(plain, vector);
        // The first and last columns stay as they were away from the
        // horizontal edges.
        const std::size_t pitch = std::size_t{size.first} * 4;
        for (std::uint32_t y = 0; y < size.second; ++y)
            if (y % 8 != 7 && (y % 8 != 0 || y == 0))
                for (std::uint32_t c = 0; c < 4; ++c) {
                    EXPECT_EQ(plain[y * pitch + c], source[y * pitch + c]);
                    EXPECT_EQ(plain[y * pitch + pitch - 4 + c], source[y * pitch + pitch - 4 + c]);
                }

        auto same = source;
        CMbcNoFilter none(size.first, size.second);
        EXPECT_TRUE(none.Apply(same.data()));
        EXPECT_EQ(same, source);
    }
}

} // namespace
