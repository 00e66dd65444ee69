// The Walsh and lapped inverse transforms against direct sums.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "sound/wbcf/wbcf_transform.h"
#include "tests/sound/wbcf_test_util.h"
#include "tools/wbcf/wbcf_writer.h"

namespace {

using wbcf_test::DirectLapped;
using wbcf_test::Round16;

// Draws n values from -range to range inclusive, so range must not exceed 32767. The shared
// generator advances with each call: a fixed seed repeats the data, but adding or reordering calls
// changes the rows that follow.
std::vector<std::int16_t> RandomRow(std::mt19937& rng, std::size_t n, int range) {
    std::uniform_int_distribution<int> d(-range, range);
    std::vector<std::int16_t> row(n);
    for (auto& v : row)
        v = static_cast<std::int16_t>(d(rng));
    return row;
}

TEST(WalshTransform, SequencyOrderOfEightAndItsInverse) {
    CWalshTransform walsh;
    ASSERT_EQ(walsh.Init(0x33, 3, 1), 1u);
    // Entry k is the natural index of the Walsh function with k sign changes: the Gray code of k
    // with its bits reversed. For k = 2 the Gray code is 011, reversed 110, which is 6.
    const std::uint32_t expected[8] = {0, 4, 6, 2, 3, 7, 5, 1};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(walsh.Sequency()[k], expected[k]) << k;
    for (std::uint32_t log2 : {1u, 3u, 6u, 10u}) {
        ASSERT_EQ(walsh.Init(0x33, log2, 2), 1u);
        for (std::uint32_t k = 0; k < (1u << log2); ++k)
            ASSERT_EQ(walsh.InverseSequency()[walsh.Sequency()[k]], k) << log2 << " " << k;
    }
}

TEST(WalshTransform, InverseMatchesTheDirectSumOfWalshFunctions) {
    std::mt19937 rng(7);
    for (std::uint32_t log2 : {3u, 6u, 8u}) {
        const std::uint32_t n = 1u << log2;
        CWalshTransform walsh;
        ASSERT_EQ(walsh.Init(0x33, log2, 1), 1u);
        // Small coefficients stay clear of saturation: the sum is exact.
        auto row = RandomRow(rng, n, 32767 / static_cast<int>(n));
        // Inverse overwrites its input, so the direct sum needs a copy. The range above bounds
        // that sum: for N = 8 it is 4095, and 8 * 4095 = 32760 still fits in 16 bits.
        const auto coefficients = row;
        ASSERT_EQ(walsh.Inverse(row.data(), 0), 1u);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::int64_t sum = 0;
            for (std::uint32_t k = 0; k < n; ++k) {
                const std::uint32_t natural = walsh.Sequency()[k];
                // A Walsh function is +1 or -1 by the parity of the bits shared by the sample
                // index and the natural index. With i = 6 and natural = 4 one bit is shared, so
                // the coefficient is subtracted.
                sum += (std::popcount(i & natural) & 1) ? -coefficients[k] : coefficients[k];
            }
            ASSERT_EQ(row[i], sum) << n << " " << i;
        }
    }
}

TEST(WalshTransform, OnlyCoefficientZeroGivesAConstantRowAndLargeSumsSaturate) {
    CWalshTransform walsh;
    ASSERT_EQ(walsh.Init(0x33, 6, 1), 1u);
    std::vector<std::int16_t> row(64, 0);
    row[0] = -123;
    walsh.Inverse(row.data(), 0);
    for (std::int16_t v : row)
        EXPECT_EQ(v, -123);
    std::vector<std::int16_t> loud(64, 1000);
    walsh.Inverse(loud.data(), 0);
    EXPECT_EQ(loud[0], 32767); // 64 000 saturated
    std::vector<std::int16_t> low(64, 0);
    // Functions 0 and 1 agree on one half of the row and cancel on the other, so the outputs are
    // -2000 or 0, and a negative sum within range must pass unclamped.
    low[0] = -1000;
    low[1] = -1000;
    walsh.Inverse(low.data(), 0);
    EXPECT_EQ(*std::min_element(low.begin(), low.end()), -2000);
}

TEST(WalshTransform, ForwardAgreesWithTheWritersAndInverseRestoresSamples) {
    std::mt19937 rng(3);
    CWalshTransform walsh;
    ASSERT_EQ(walsh.Init(0x33, 6, 1), 1u);
    // Samples whose sums divide exactly by N come back unchanged.
    std::vector<std::int16_t> samples(64);
    // The values are multiples of 64: i = 1 gives 37 % 11 = 4, and 4 * 64 - 320 = -64. Their
    // signed sums are multiples of 64 too, so dividing by N loses nothing.
    for (std::size_t i = 0; i < 64; ++i)
        samples[i] = static_cast<std::int16_t>(((i * 37) % 11) * 64 - 320);
    const auto theirs = wbcf_writer::WalshForward(samples);
    auto ours = samples;
    ASSERT_EQ(walsh.Forward(ours.data(), 0), 1u);
    EXPECT_EQ(ours, theirs);
    walsh.Inverse(ours.data(), 0);
    EXPECT_EQ(ours, samples);
    // Uninitialised: nothing is done.
    CWalshTransform empty;
    EXPECT_EQ(empty.Inverse(ours.data(), 0), 0u);
}

TEST(LappedTransform, InverseIsTheDirectSumWithinOne) {
    std::mt19937 rng(11);
    for (std::uint32_t log2 : {6u, 10u}) {
        const std::uint32_t n = 1u << log2;
        CLappedTransform lapped;
        ASSERT_EQ(lapped.Init(0x33, log2, 2), 1u);
        lapped.Reset();
        // A lapped output block also depends on the block before it, so the previous coefficients
        // are kept per channel. Zeros stand for the state after Reset.
        std::vector<std::vector<std::int16_t>> history(2, std::vector<std::int16_t>(n, 0));
        for (int block = 0; block < 3; ++block)
            for (std::uint32_t c = 0; c < 2; ++c) {
                auto row = RandomRow(rng, n, c == 0 ? 300 : 3000);
                const auto coefficients = row;
                ASSERT_EQ(lapped.Inverse(row.data(), c), 1u);
                int worst = 0;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const int expected = Round16(DirectLapped(history[c], coefficients, i));
                    worst = std::max(worst, std::abs(expected - row[i]));
                }
                EXPECT_LE(worst, 1) << "N " << n << " block " << block << " channel " << c;
                history[c] = coefficients;
            }
    }
}

TEST(LappedTransform, ResetForgetsThePreviousBlockAndOutputSaturates) {
    const std::uint32_t n = 64;
    CLappedTransform lapped;
    ASSERT_EQ(lapped.Init(0x33, 6, 1), 1u);
    std::mt19937 rng(5);
    auto first = RandomRow(rng, n, 2000);
    // Leaves a non-zero overlap behind; without it the Reset that follows would have nothing to
    // forget.
    lapped.Inverse(first.data(), 0);
    lapped.Reset();
    auto second = RandomRow(rng, n, 2000);
    const auto coefficients = second;
    lapped.Inverse(second.data(), 0);
    const std::vector<std::int16_t> zeros(n, 0);
    for (std::uint32_t i = 0; i < n; ++i)
        EXPECT_NEAR(second[i], Round16(DirectLapped(zeros, coefficients, i)), 1) << i;

    std::vector<std::int16_t> loud(n, 32767);
    lapped.Reset();
    lapped.Inverse(loud.data(), 0);
    EXPECT_EQ(*std::max_element(loud.begin(), loud.end()), 32767);
    EXPECT_EQ(*std::min_element(loud.begin(), loud.end()), -32768);
}

TEST(LappedTransform, WindowIsPowerComplementaryAndUninitialisedDoesNothing) {
    CLappedTransform lapped;
    std::vector<std::int16_t> row(64, 5);
    EXPECT_EQ(lapped.Inverse(row.data(), 0), 0u);
    EXPECT_EQ(row[0], 5);
    ASSERT_EQ(lapped.Init(0x33, 6, 1), 1u);
    const float* w = lapped.Window();
    // The window is 2N = 128 values long. Its symmetry, and squares that add up to one across the
    // two halves, let the overlapping halves of neighbouring blocks sum to the input again.
    for (int i = 0; i < 64; ++i) {
        EXPECT_FLOAT_EQ(w[i], w[127 - i]);
        EXPECT_NEAR(double(w[i]) * w[i] + double(w[64 + i]) * w[64 + i], 1.0, 1e-6);
    }
    // A channel it was not made for is refused.
    EXPECT_EQ(lapped.Inverse(row.data(), 1), 0u);
}

TEST(LappedTransform, WriterCoefficientsReconstructTheirInputOneBlockLate) {
    const std::size_t n = 64;
    std::mt19937 rng(9);
    std::vector<double> input(4 * n, 0.0);
    for (std::size_t i = 0; i < 3 * n; ++i)
        input[i] = std::uniform_real_distribution<double>(-8000, 8000)(rng);
    CLappedTransform lapped;
    ASSERT_EQ(lapped.Init(0x33, 6, 1), 1u);
    // Coded block j covers input blocks j - 1 and j.
    for (std::size_t j = 0; j < 4; ++j) {
        std::vector<double> window(2 * n, 0.0);
        for (std::size_t i = 0; i < 2 * n; ++i) {
            // For j = 0 the first half of the window lies at positions -64 to -1, before the
            // input, and is filled with zeros. The arithmetic is signed so that these positions
            // can be recognised.
            const std::int64_t at = (std::int64_t(j) - 1) * std::int64_t(n) + std::int64_t(i);
            window[i] = at < 0 ? 0 : input[static_cast<std::size_t>(at)];
        }
        std::vector<std::int16_t> row;
        for (double x : wbcf_writer::LappedForward(window))
            row.push_back(Round16(x));
        lapped.Inverse(row.data(), 0);
        // Block 0 must still pass through Inverse, since it leaves the overlap block 1 needs. Its
        // own output lies before the input, so there is nothing to compare it with.
        if (j == 0)
            continue;
        double worst = 0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max(worst, std::abs(row[i] - input[(j - 1) * n + i]));
        // Only the rounding of the coefficients to integers is lost.
        EXPECT_LT(worst, 6.0) << j;
    }
}

} // namespace
