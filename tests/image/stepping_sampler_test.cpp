/*
 * Checks how a scaled or mirrored blit picks the source pixel for each destination pixel. The
 * first tests drive StepAxis alone and compare its positions with worked lists and with (k * s +
 * (s % n) / 2) / n, where s source pixels spread over n destination pixels and k counts from the
 * lower destination end. The later tests run whole blits from images whose pixels have distinct
 * values, so a value read back names the source pixel that was sampled. The last ones cut the blit
 * by an image edge or a clip and demand the pixels that it shows uncut.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "image/blit/blend.h"
#include "image/blit/stepping_sampler.h"
#include "image/effects/mask_fade.h"
#include "image/effects/pixel_blend.h"
#include "tests/image/blit_test_image.h"

namespace {

// Lists the source column shown by each destination column. A negative destExtent puts the second
// destination end below the first, which mirrors the axis. The position is read before Advance, so
// entry 0 belongs to the leftmost destination column.
std::vector<std::int32_t> Columns(std::int32_t destExtent, std::int32_t sourceWidth) {
    StepAxis axis(0, destExtent, 0, sourceWidth);
    std::vector<std::int32_t> out;
    for (std::int32_t k = 0; k < axis.Count(); ++k, axis.Advance())
        out.push_back(axis.Position());
    return out;
}

TEST(SteppingSamplerTest, ColumnSequences) {
    using V = std::vector<std::int32_t>;
    // For 3 columns onto 7 the rounding term is (3 % 7) / 2 = 1, so column k shows (3k + 1) / 7: k
    // = 1 gives 4 / 7 = 0, k = 2 gives 7 / 7 = 1 and k = 5 gives 16 / 7 = 2.
    EXPECT_EQ(Columns(7, 3), (V{0, 0, 1, 1, 1, 2, 2}));
    EXPECT_EQ(Columns(-7, 3), (V{2, 2, 1, 1, 1, 0, 0}));
    // Shrinking 10 onto 3 has the term (10 % 3) / 2 = 0, so the columns are 0, 10 / 3 = 3 and 20 /
    // 3 = 6; the mirrored run below is 9 minus each of them.
    EXPECT_EQ(Columns(3, 10), (V{0, 3, 6}));
    EXPECT_EQ(Columns(-3, 10), (V{9, 6, 3}));
    EXPECT_EQ(Columns(10, 5), (V{0, 0, 1, 1, 2, 2, 3, 3, 4, 4}));
    EXPECT_EQ(Columns(-1, 1), (V{0}));
}

TEST(SteppingSamplerTest, RandomExtentsFollowTheClosedForm) {
    std::mt19937 rng(31);
    for (int round = 0; round < 2000; ++round) {
        const std::int32_t s = 1 + static_cast<std::int32_t>(rng() % 300);
        const std::int32_t n = 1 + static_cast<std::int32_t>(rng() % 300);
        const std::int32_t from = static_cast<std::int32_t>(rng() % 50);
        const std::int32_t destLeft = static_cast<std::int32_t>(rng() % 50);
        const bool mirrored = rng() % 2 == 0;
        // Swapping the destination ends asks for mirroring. Count and DestStart must come out the
        // same either way: n pixels from the lower end, destLeft.
        StepAxis axis(mirrored ? destLeft + n : destLeft, mirrored ? destLeft : destLeft + n, from, from + s);
        ASSERT_EQ(axis.Count(), n);
        ASSERT_EQ(axis.DestStart(), destLeft);
        const std::int64_t h = (s % n) / 2;
        // Advance runs after the checks, so round k sees the state after exactly k advances, and
        // an error that builds up is reported at the first k it reaches.
        for (std::int32_t k = 0; k < n; ++k, axis.Advance()) {
            const std::int64_t step = (static_cast<std::int64_t>(k) * s + h) / n;
            // A mirrored axis starts on the last source pixel and walks down by the same steps:
            // from = 5 and s = 3 start at 7.
            const std::int64_t expected = mirrored ? from + s - 1 - step : from + step;
            ASSERT_EQ(axis.Position(), expected) << s << " onto " << n << (mirrored ? " mirrored" : "") << " k " << k;
        }
    }
}

// The same rule through a whole copy: every destination pixel names the
// source pixel it came from, on both axes, mirrored or not.
TEST(SteppingSamplerTest, ScaledCopiesSampleBothAxes) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        const std::int32_t sw = 1 + static_cast<std::int32_t>(rng() % 20),
                           sh = 1 + static_cast<std::int32_t>(rng() % 20);
        const std::int32_t dw = 1 + static_cast<std::int32_t>(rng() % 40),
                           dh = 1 + static_cast<std::int32_t>(rng() % 40);
        const bool mx = rng() % 2 == 0, my = rng() % 2 == 0;
        CTestImage source(8, sw, sh);
        CTestImage dest(8, dw, dh);
        // Each source pixel holds its row in the high half and its column in the low half. Both
        // stay below 20, so the halves cannot mix and one value checks both axes.
        for (std::int32_t y = 0; y < sh; ++y)
            for (std::int32_t x = 0; x < sw; ++x)
                source.Set(x, y, static_cast<std::uint32_t>(y << 16 | x));
        // The sign of an extent selects mirroring on that axis; the covered area stays dw by dh
        // from (0, 0).
        const SIZE size{mx ? -dw : dw, my ? -dh : dh};
        ASSERT_EQ(BltCopy(&dest, &source, 0, 0, &size, nullptr, 0), 1);
        for (std::int32_t y = 0; y < dh; ++y)
            for (std::int32_t x = 0; x < dw; ++x) {
                // These are the unmirrored positions. With sw = 5 and dw = 3 the rounding term is
                // 1, so cx runs 0, 2, 3; mirrored, the columns become 4, 2, 1.
                const std::int32_t cx = (x * sw + (sw % dw) / 2) / dw, cy = (y * sh + (sh % dh) / 2) / dh;
                const std::uint32_t expected =
                    static_cast<std::uint32_t>((my ? sh - 1 - cy : cy) << 16 | (mx ? sw - 1 - cx : cx));
                ASSERT_EQ(dest.Get(x, y), expected) << sw << "x" << sh << " onto " << size.cx << "x" << size.cy;
            }
    }
}

TEST(SteppingSamplerTest, RowsRepeatAndFlip) {
    CTestImage source(1, 1, 2);
    source.Set(0, 0, 10);
    source.Set(0, 1, 20);
    CTestImage dest(1, 1, 4);
    // Two rows onto four give (2y + 1) / 4, which is 0, 0, 1, 1, so each source row appears twice.
    const SIZE tall{1, 4};
    ASSERT_EQ(BltCopy(&dest, &source, 0, 0, &tall, nullptr, 0), 1);
    EXPECT_EQ(dest.Get(0, 0), 10u);
    EXPECT_EQ(dest.Get(0, 1), 10u);
    EXPECT_EQ(dest.Get(0, 2), 20u);
    EXPECT_EQ(dest.Get(0, 3), 20u);
    const SIZE flipped{1, -2};
    CTestImage small(1, 1, 2);
    ASSERT_EQ(BltCopy(&small, &source, 0, 0, &flipped, nullptr, 0), 1);
    EXPECT_EQ(small.Get(0, 0), 20u);
    EXPECT_EQ(small.Get(0, 1), 10u);
}

// A mirrored source clipped on the left still shows the pixels that its
// visible columns would show unclipped.
TEST(SteppingSamplerTest, MirroredAndClipped) {
    CTestImage source(8, 10, 1);
    for (std::int32_t x = 0; x < 10; ++x)
        source.Set(x, 0, static_cast<std::uint32_t>(x));
    CTestImage dest(8, 10, 1);
    dest.FillBytes(0xEE);
    const SIZE mirrored{-10, 1};
    ASSERT_EQ(BltCopy(&dest, &source, -3, 0, &mirrored, nullptr, 0), 1);
    // Destination column x is column x + 3 of the uncut blit, and mirroring shows source column 9
    // - (x + 3) = 6 - x there. Restarting at source column 9 on the visible edge would give 9 - x
    // instead.
    for (std::int32_t x = 0; x < 7; ++x)
        EXPECT_EQ(dest.Get(x, 0), static_cast<std::uint32_t>(6 - x));
    // Ten columns from -3 end before column 7, so this pixel must keep the fill.
    EXPECT_EQ(dest.Get(7, 0), 0xEEEEEEEEu);
}

// A scaled or mirrored blit cut by the destination's edges or clip shows, in
// every visible pixel, the source pixel that the uncut blit shows there.
TEST(SteppingSamplerTest, ScaledBlitsCutAtAnEdgeShowWhatTheUncutBlitShows) {
    // Moves the uncut blit inside the 40 by 40 image: starts of -9 to 3 become 11 to 23, and the
    // widest size, 14, ends at 37 at most.
    constexpr std::int32_t kOffset = 20;
    int reported = 0;
    for (std::int32_t sw = 1; sw <= 5; ++sw)
        for (std::int32_t dw : {-13, -7, -3, -1, 2, 3, 5, 9, 14})
            for (std::int32_t dh : {-5, -2, 1, 3, 4})
                for (std::int32_t x : {-9, -4, -1, 0, 3})
                    for (int family = 0; family < 4; ++family) {
                        const std::int32_t sh = 1 + sw % 3;
                        CTestImage source(9, sw, sh);
                        CTestImage mask(1, sw, sh);
                        for (std::int32_t j = 0; j < sh; ++j)
                            for (std::int32_t i = 0; i < sw; ++i) {
                                // The values are nonzero and distinct: i stays below 16, so j * 16
                                // + i + 1 never repeats, and no source pixel can pass for the zero
                                // background.
                                source.Set(i, j, 0xFF000000u | static_cast<std::uint32_t>(j * 16 + i + 1));
                                mask.Set(i, j, 0xFF);
                            }
                        const SIZE size{dw, dh};
                        // The uncut blit lies wholly inside a large image; the cut
                        // one starts at x, y = x, and its clip cuts the far edges.
                        CTestImage uncut(8, 40, 40), cut(8, 8, 8);
                        // Both targets need the same start, since pixels beside the blit are
                        // compared too and a blend may read what lies below it.
                        uncut.FillBytes(0);
                        cut.FillBytes(0);
                        const RECT clip{0, 0, 6, 5};
                        cut.SetClipRect(&clip);
                        // Draws with one of four blit functions at (at, at). The target and the
                        // position are all that differ between the two calls, so a differing pixel
                        // points to the cutting.
                        auto draw = [&](CTestImage& into, std::int32_t at) {
                            if (family == 0)
                                return BltCopy(&into, &source, at, at, &size, nullptr, 0);
                            if (family == 1)
                                return BltAlpha(&into, &source, at, at, &size, nullptr, 0);
                            if (family == 2)
                                return BltMaskFadeAlpha(&into, &source, &mask, at, at, -255, 0, &size, nullptr, 0);
                            // The cast gives this return the same type as the others, which a
                            // lambda with a deduced return type requires.
                            return static_cast<std::int32_t>(
                                BltPixelOp(&into, PixelBlendOp::Lighten, &source, at, at, &size, nullptr, 0));
                        };
                        ASSERT_EQ(draw(uncut, x + kOffset), 1);
                        // The result is not checked, because some cases leave nothing visible: a
                        // width of 2 at x = -9 ends at -7.
                        draw(cut, x);
                        for (std::int32_t j = 0; j < clip.bottom; ++j)
                            for (std::int32_t i = 0; i < clip.right; ++i) {
                                const std::uint32_t want = uncut.Get(i + kOffset, j + kOffset);
                                // The counter moves on a mismatch only and spans all combinations,
                                // so at most eight pixels are printed.
                                if (cut.Get(i, j) != want && reported++ < 8)
                                    ADD_FAILURE() << "family " << family << " source " << sw << "x" << sh << " size "
                                                  << dw << "x" << dh << " at " << x << ": pixel " << i << "," << j
                                                  << " shows " << std::hex << cut.Get(i, j) << " where uncut " << want;
                            }
                    }
}

// A mask narrower than the source makes the fade scaled while its source is
// drawn at its own size; cut to one column, both prepared rectangles agree.
TEST(SteppingSamplerTest, AFadeWhoseSourceIsUnscaledSamplesItAtItsOwnSize) {
    // The mask spreads 5 columns over 10 and the source maps 10 onto 10, so one call needs two
    // different steps.
    CTestImage source(9, 10, 2), mask(1, 5, 2), dest(8, 12, 2);
    for (std::int32_t j = 0; j < 2; ++j)
        for (std::int32_t i = 0; i < 10; ++i)
            source.Set(i, j, 0xFF000000u | static_cast<std::uint32_t>(j * 16 + i + 1));
    mask.FillBytes(0xFF);
    dest.FillBytes(0);
    // The blit starts at column 2 and the clip ends before column 3, which leaves one visible
    // column.
    const RECT clip{0, 0, 3, 2};
    dest.SetClipRect(&clip);
    const RECT whole{0, 0, 10, 2};
    const SIZE size{10, 2};
    ASSERT_EQ(BltMaskFadeAlpha(&dest, &source, &mask, 2, 0, -255, 0, &size, &whole, 0), 1);
    // Column 2 is the blit's first and shows source column 0: 0 * 16 + 0 + 1 = 0x01 in row 0 and 1
    // * 16 + 0 + 1 = 0x11 in row 1.
    EXPECT_EQ(dest.Get(2, 0), 0xFF000001u);
    EXPECT_EQ(dest.Get(2, 1), 0xFF000011u);
    EXPECT_EQ(dest.Get(1, 0), 0u);
}

} // namespace
