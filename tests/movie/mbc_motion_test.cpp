// MBC motion compensation: the half-pixel phases on hand cases, skipped
// positions, 16-bit wrapping, the SSE2 form against a direct model, and the
// encoder's motion search.
#include "movie/mbc/mbc_motion.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Four interleaved bytes per pixel and no padding between rows, so a row is w x 4 bytes. The tests
// hand pixels.data() to the compensator, so the size given there must match w and h.
struct MotionPicture {
    std::uint32_t w, h;
    std::vector<std::uint8_t> pixels;
    MotionPicture(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), pixels(std::size_t{width} * height * 4) {}
    std::uint8_t& At(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
        return pixels[(std::size_t{y} * w + x) * 4 + c];
    }
    // Writes the same value to all four channels, so a hand case can expect one number for each of
    // them.
    void SetPixel(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
        for (std::uint32_t c = 0; c < 4; ++c)
            At(x, y, c) = v;
    }
};

// Aligned like the decoder's working macroblock.
struct alignas(16) MotionBlock {
    // Sample c of pixel (i, j) is at (j * 16 + i) * 4 + c, 1024 samples in all. They start at
    // zero, so adding a prediction to a new block leaves the prediction itself.
    std::int16_t s[16 * 16 * 4] = {};
};

// Rounds halves up: 0 and 255 give 256 >> 1 = 128.
int MotionAvg(int a, int b) {
    return (a + b + 1) >> 1;
}

// The prediction straight from its definition.
int ModelPrediction(MotionPicture& p, std::uint32_t hx, std::uint32_t hy, std::uint32_t i, std::uint32_t j,
                    std::uint32_t c) {
    // Positions are in half pixels: the upper bits give the whole pixel and the lowest bit says
    // whether the sample lies between two. For example 71 is pixel 35 plus a half.
    const std::uint32_t px = hx >> 1, py = hy >> 1;
    auto r = [&](std::uint32_t a, std::uint32_t b) { return int{p.At(px + a, py + b, c)}; };
    switch ((hx & 1) + 2 * (hy & 1)) {
    case 0:
        return r(i, j);
    case 1:
        return MotionAvg(r(i, j), r(i + 1, j));
    case 2:
        return MotionAvg(r(i, j), r(i, j + 1));
    default:
        // Averages the two rows first and then the results, rounding up twice. This isn't the same
        // as one average of four: 0, 1 over 0, 0 gives avg(1, 0) = 1, while (0 + 1 + 0 + 0 + 2) >>
        // 2 gives 0.
        return MotionAvg(MotionAvg(r(i, j), r(i + 1, j)), MotionAvg(r(i, j + 1), r(i + 1, j + 1)));
    }
}

TEST(MbcMotionTest, HandCasesInBothForms) {
    // The value 0 runs the plain form and 0x20 the vector form; both must give the same
    // hand-computed results.
    for (const std::uint32_t features : {0u, 0x20u}) {
        MotionPicture picture(32, 32);
        picture.SetPixel(0, 0, 10);
        picture.SetPixel(1, 0, 20);
        picture.SetPixel(0, 1, 30);
        picture.SetPixel(1, 1, 40);
        picture.SetPixel(4, 4, 0);
        picture.SetPixel(5, 4, 255);
        CMbcMotionCompensator motion(32, 32, 30, false);
        motion.SetCpuFeatures(features);
        MotionBlock block;
        motion.SetTarget(block.s);
        motion.SetReference(picture.pixels.data());
        // Phase 3: avg(avg(10, 20), avg(30, 40)) = avg(15, 35) = 25.
        ASSERT_TRUE(motion.AddPrediction(0, 0, 1, 1));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(block.s[c], 25);
        // Phase 1 at (4, 4): avg(0, 255) = 128.
        MotionBlock second;
        motion.SetTarget(second.s);
        // The displacement is in half pixels: 9 is pixel 4 plus a half horizontally, 8 is exactly
        // pixel 4 vertically, so only horizontal neighbours are averaged.
        ASSERT_TRUE(motion.AddPrediction(0, 0, 9, 8));
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(second.s[c], 128);
    }
}

TEST(MbcMotionTest, SkippedPositionsLeaveTheTarget) {
    MotionPicture picture(48, 32);
    for (auto& b : picture.pixels)
        b = 77;
    struct Case {
        std::uint32_t w, h, x, y;
        std::int32_t dx, dy;
    };
    // The whole-pixel position must be below width - 16, strictly, since a half-pixel phase also
    // reads the next column. At width 48 position 32 is refused, even without a displacement, and
    // 16 with dx 32 comes to (32 + 32) >> 1 = 32. At width 16 the limit is 0, so no position
    // passes.
    const Case cases[] = {
        {48, 32, 32, 0, 0, 0},  // zero displacement at the last column
        {48, 32, 0, 16, 0, 0},  // and at the last row
        {48, 32, 0, 0, -1, 0},  // dx -1 at x 0 wraps to a huge position
        {48, 32, 0, 0, 0, -2},  // above the picture
        {48, 32, 16, 0, 32, 0}, // whole-pixel position reaches width16 - 16
        {16, 16, 0, 0, 0, 0},   // a 16-pixel picture never predicts
    };
    for (const std::uint32_t features : {0u, 0x20u})
        for (const Case& c : cases) {
            CMbcMotionCompensator motion(c.w, c.h, 30, false);
            motion.SetCpuFeatures(features);
            MotionBlock block;
            // One marked sample, so a block that was cleared shows up as well as one that was
            // added to.
            block.s[5] = 9;
            motion.SetTarget(block.s);
            motion.SetReference(picture.pixels.data());
            EXPECT_FALSE(motion.AddPrediction(c.x, c.y, c.dx, c.dy)) << c.x << " " << c.dx;
            EXPECT_FALSE(motion.SubtractPrediction(c.x, c.y, c.dx, c.dy));
            for (int i = 0; i < 1024; ++i)
                ASSERT_EQ(block.s[i], i == 5 ? 9 : 0);
        }
    // Neither target nor reference is set, and the call must refuse before it uses either.
    CMbcMotionCompensator missing(48, 32, 30, false);
    EXPECT_FALSE(missing.AddPrediction(0, 0, 0, 0));
}

TEST(MbcMotionTest, BothFormsMatchTheModelAndWrap) {
    std::mt19937 random(118);
    MotionPicture picture(64, 48);
    for (auto& b : picture.pixels)
        b = static_cast<std::uint8_t>(random());
    for (int trial = 0; trial < 200; ++trial) {
        // Covers each macroblock of the 64 x 48 picture, including the last column and row, where
        // only a displacement back into the picture can be predicted.
        const std::uint32_t x = 16 * (random() % 4), y = 16 * (random() % 3);
        const std::int32_t dx = static_cast<std::int32_t>(random() % 61) - 30;
        const std::int32_t dy = static_cast<std::int32_t>(random() % 61) - 30;
        MotionBlock start;
        for (auto& s : start.s)
            s = static_cast<std::int16_t>(random());
        start.s[0] = 32767; // wraps when anything is added
        // Both forms start from the same block, and start is kept for the model and for the check
        // after subtracting.
        MotionBlock plain = start, vector = start;
        CMbcMotionCompensator a(64, 48, 30, false), b(64, 48, 30, false);
        b.SetCpuFeatures(0x20);
        a.SetReference(picture.pixels.data());
        b.SetReference(picture.pixels.data());
        a.SetTarget(plain.s);
        b.SetTarget(vector.s);
        const bool added = a.AddPrediction(x, y, dx, dy);
        ASSERT_EQ(added, b.AddPrediction(x, y, dx, dy));
        // A negative displacement past the edge wraps to a huge unsigned position. The single
        // comparison with 64 - 16 and 48 - 16 below then refuses positions before the picture and
        // behind it alike.
        const std::uint32_t hx = 2 * x + static_cast<std::uint32_t>(dx);
        const std::uint32_t hy = 2 * y + static_cast<std::uint32_t>(dy);
        EXPECT_EQ(added, (hx >> 1) < 48 && (hy >> 1) < 32);
        for (std::uint32_t j = 0; j < 16 && added; ++j)
            for (std::uint32_t i = 0; i < 16; ++i)
                for (std::uint32_t c = 0; c < 4; ++c) {
                    const std::size_t k = (j * 16 + i) * 4 + c;
                    // The sum is cut to 16 bits: 32767 + 1 becomes -32768. A vector form that
                    // saturated would stay at 32767 and fail here.
                    const auto expected = static_cast<std::int16_t>(static_cast<std::uint16_t>(start.s[k]) +
                                                                    ModelPrediction(picture, hx, hy, i, j, c));
                    ASSERT_EQ(plain.s[k], expected) << trial;
                    ASSERT_EQ(vector.s[k], expected) << trial;
                }
        // Subtracting the same prediction restores the target.
        a.SubtractPrediction(x, y, dx, dy);
        b.SubtractPrediction(x, y, dx, dy);
        // Holds for skipped positions too, where neither call changed the block. Wrapping is what
        // makes it exact: a saturated sum could not be undone.
        for (int k = 0; k < 1024; ++k) {
            ASSERT_EQ(plain.s[k], start.s[k]);
            ASSERT_EQ(vector.s[k], start.s[k]);
        }
    }
}

// A flat 16 x 16 patch at (35, 29) in a valley whose sides rise with the
// distance from it, so that a search walks down to the patch.
MotionPicture ValleyPicture() {
    MotionPicture p(96, 96);
    for (std::uint32_t y = 0; y < 96; ++y)
        for (std::uint32_t x = 0; x < 96; ++x) {
            // Distance from the columns 35 to 50 of the patch, 0 inside them; oy does the same for
            // the rows 29 to 44.
            const int ox = x < 35 ? 35 - static_cast<int>(x) : x > 50 ? static_cast<int>(x) - 50 : 0;
            const int oy = y < 29 ? 29 - static_cast<int>(y) : y > 44 ? static_cast<int>(y) - 44 : 0;
            // The larger of the two distances counts. It is at most 95 - 44 = 51, so the value
            // ends at 60 + 153 = 213 and never wraps in a byte, which would put a false valley
            // into the picture.
            const auto v = static_cast<std::uint8_t>(60 + 3 * (ox > oy ? ox : oy));
            p.At(x, y, 0) = v;
            p.At(x, y, 1) = v;
            p.At(x, y, 2) = v;
            p.At(x, y, 3) = 255;
        }
    return p;
}

TEST(MbcMotionTest, SearchFindsWholeAndHalfPixelDisplacements) {
    MotionPicture picture = ValleyPicture();
    // The last channel is the same everywhere in the picture and gets no weight, so the three
    // equal channels decide the search.
    const std::uint32_t weights[4] = {1, 1, 1, 0};
    for (const std::uint32_t features : {0u, 0x20u}) {
        CMbcMotionCompensator motion(96, 96, 30, true);
        motion.SetCpuFeatures(features);
        motion.SetReference(picture.pixels.data());
        MotionBlock block;
        motion.SetTarget(block.s);
        // The target is an exact copy of the patch, so whole-pixel position (35, 29) has no error
        // at all.
        for (std::uint32_t j = 0; j < 16; ++j)
            for (std::uint32_t i = 0; i < 16; ++i)
                for (std::uint32_t c = 0; c < 4; ++c)
                    block.s[(j * 16 + i) * 4 + c] = picture.At(35 + i, 29 + j, c);
        std::uint32_t errors[4] = {};
        ASSERT_TRUE(motion.FullPelError(35, 29, errors));
        EXPECT_EQ(errors[0] + errors[1] + errors[2] + errors[3], 0u);
        // A flat target has no activity: the budget is effort x 256.
        EXPECT_TRUE(motion.EstimateMotion(32, 32, weights, 1));
        std::uint32_t bx = 0, by = 0;
        motion.GetBestPosition(&bx, &by);
        EXPECT_EQ(motion.GetBestCost(), 0u);
        EXPECT_EQ(bx, 35u);
        EXPECT_EQ(by, 29u);
        // Without a budget nothing counts as found, yet the search ends on the patch.
        EXPECT_FALSE(motion.EstimateMotion(32, 32, weights, 0));
        motion.GetBestPosition(&bx, &by);
        EXPECT_EQ(bx, 35u);
        EXPECT_EQ(by, 29u);

        MbcMotionSearch search;
        search.x = 32;
        search.y = 32;
        search.weights[3] = 0;
        ASSERT_TRUE(motion.RefineMotion(&search));
        // In half pixels from the macroblock at (32, 32): 2 * (35 - 32) = 6 and 2 * (29 - 32) =
        // -6. EstimateMotion reports whole-pixel positions instead, so the two results can't be
        // mixed.
        EXPECT_EQ(search.dx, 6);
        EXPECT_EQ(search.dy, -6);
        EXPECT_EQ(search.activity[0], 0u);

        // A half-pixel target: the phase-3 prediction at (71, 59) half pixels.
        MotionBlock half;
        motion.SetTarget(half.s);
        // The block starts at zero, so after this call it holds the prediction itself and becomes
        // the target. The search must then come back to the same 7 and -5 with no error left.
        ASSERT_TRUE(motion.AddPrediction(32, 32, 7, -5));
        MbcMotionSearch refine;
        refine.x = 32;
        refine.y = 32;
        refine.weights[3] = 0;
        ASSERT_TRUE(motion.RefineMotion(&refine));
        EXPECT_EQ(refine.dx, 7);
        EXPECT_EQ(refine.dy, -5);
        EXPECT_EQ(refine.errors[0] + refine.errors[1] + refine.errors[2], 0u);
    }
}

TEST(MbcMotionTest, SearchNeedsTargetReferenceAndWindow) {
    MotionPicture picture = ValleyPicture();
    const std::uint32_t weights[4] = {1, 1, 1, 1};
    CMbcMotionCompensator motion(96, 96, 30, true);
    MbcMotionSearch search;
    EXPECT_FALSE(motion.EstimateMotion(0, 0, weights, 0));
    // Activity is a property of the target alone: it fails here and works once a target is set,
    // still without a reference. RefineMotion needs both.
    EXPECT_FALSE(motion.MeasureActivity(&search));
    MotionBlock block;
    motion.SetTarget(block.s);
    EXPECT_TRUE(motion.MeasureActivity(&search));
    EXPECT_EQ(search.activity[0], 0u); // a flat block
    EXPECT_FALSE(motion.RefineMotion(&search));
    motion.SetReference(picture.pixels.data());
    EXPECT_FALSE(motion.EstimateMotion(96, 0, weights, 0)); // start outside the window
    std::uint32_t variance[4] = {};
    block.s[0] = 256; // one sample off a flat block: mean 1
    ASSERT_TRUE(motion.BlockVariance(variance));
    // The sum is 256 over 256 samples, so the mean is 1. One sample is off by 255 and the other
    // 255 by 1 each, and the squares are added without dividing by the count.
    EXPECT_EQ(variance[0], 255u * 255u + 255u);
    // The last whole-pixel position is 96 - 16 = 80. At 80 plus a half, column 96 would be needed,
    // so that is refused too, while 79 plus a half reads up to column 95 and row 80 without a half
    // is still allowed.
    EXPECT_FALSE(motion.FullPelError(81, 0, variance));
    EXPECT_FALSE(motion.HalfPelError(2 * 80 + 1, 0, variance));
    EXPECT_TRUE(motion.HalfPelError(2 * 79 + 1, 2 * 80, variance));
    auto copy = motion.Clone();
    EXPECT_EQ(copy->GetRange(), 30u);
}

TEST(MbcMotionTest, SearchMeasuresAgreeInBothForms) {
    std::mt19937 random(1118);
    MotionPicture picture(48, 48);
    for (auto& b : picture.pixels)
        b = static_cast<std::uint8_t>(random());
    CMbcMotionCompensator plain(48, 48, 30, true), vector(48, 48, 30, true);
    vector.SetCpuFeatures(0x20);
    plain.SetReference(picture.pixels.data());
    vector.SetReference(picture.pixels.data());
    for (int trial = 0; trial < 40; ++trial) {
        MotionBlock block;
        // The first 20 trials use samples in the range of pixels, the later ones the full 16 bits,
        // where the squared differences become large.
        for (auto& s : block.s)
            s = trial < 20 ? static_cast<std::int16_t>(random() & 0xFF) : static_cast<std::int16_t>(random());
        if (trial == 39)
            for (auto& s : block.s)
                s = -32768; // the largest differences
        plain.SetTarget(block.s);
        vector.SetTarget(block.s);
        std::uint32_t a[4] = {}, b[4] = {};
        ASSERT_TRUE(plain.BlockVariance(a));
        ASSERT_TRUE(vector.BlockVariance(b));
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(a[c], b[c]) << trial;
        // Up to 32 = 48 - 16, the last position at which the block fits. The half-pixel positions
        // below go to 64, which is that same place, so no draw is refused.
        const std::uint32_t x = random() % 33, y = random() % 33;
        ASSERT_TRUE(plain.FullPelError(x, y, a));
        ASSERT_TRUE(vector.FullPelError(x, y, b));
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(a[c], b[c]) << trial;
        const std::uint32_t hx = random() % 65, hy = random() % 65;
        ASSERT_TRUE(plain.HalfPelError(hx, hy, a));
        ASSERT_TRUE(vector.HalfPelError(hx, hy, b));
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(a[c], b[c]) << trial;
        if (trial == 39) {
            // Each difference is at least 32768, whose square is 2^30, so four samples already
            // reach 2^32. The total has to stop at the largest 32-bit value, since a wrapped one
            // could look like a good match.
            EXPECT_EQ(a[0], 0xFFFFFFFFu); // saturated
        }
    }
}

} // namespace
