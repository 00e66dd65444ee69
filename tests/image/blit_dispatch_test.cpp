// The blend dispatcher: which modes and format pairs draw, the order of the
// locks, and the routing of the entry points.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "image/blit/blend.h"
#include "tests/image/blit_test_image.h"

namespace {

using Log = std::vector<std::string>;
using Pair = std::pair<std::uint32_t, std::uint32_t>;

// Lists, per mode, the ordered (source, destination) format pairs the sweep expects to draw. Order
// matters: mode 2 holds {1, 9} but not {9, 1}. A mode without its own case, such as 6, 7, 8, 15 or
// 0xFFFFFFFF, gets the empty set, so the sweep expects 0 for it with every pair.
std::set<Pair> ServedPairs(std::uint32_t mode) {
    switch (mode) {
    case 0:
        return {{8, 8}, {8, 9}, {9, 9}, {9, 8}};
    // This set holds 35 pairs, the number the oracle's coverage test also expects for mode 1, so a
    // pair added here needs cases there too.
    case 1:
        return {{1, 1}, {1, 2}, {1, 5}, {1, 9}, {2, 1}, {2, 2}, {2, 5}, {2, 9}, {3, 3}, {3, 5}, {3, 6}, {3, 8},
                {3, 9}, {5, 1}, {5, 3}, {5, 5}, {5, 6}, {5, 8}, {5, 9}, {6, 3}, {6, 5}, {6, 6}, {6, 8}, {6, 9},
                {8, 3}, {8, 5}, {8, 6}, {8, 8}, {8, 9}, {9, 1}, {9, 3}, {9, 5}, {9, 6}, {9, 8}, {9, 9}};
    case 2:
    case 5:
        return {{1, 9}, {9, 8}, {9, 9}};
    case 3:
    case 4:
        return {{8, 8}, {8, 9}, {9, 8}, {9, 9}};
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        return {{1, 1}, {1, 9}, {8, 8}, {8, 9}, {9, 8}, {9, 9}};
    default:
        return {};
    }
}

class BlitDispatchTest : public ::testing::Test {
protected:
    // googletest runs this once before the suite's first test, so the library is set up before any
    // blit.
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// Calls BltBlend with hand-filled parameters: the whole source, drawn at (0, 0) without an anchor.
// Because it names the mode itself, the routing tests use it as the yardstick for the entry
// points. A null size asks for an unscaled draw.
std::int32_t Blend(CImage& dest, std::uint32_t mode, CImage& source, std::uint32_t word1 = 128,
                   const SIZE* size = nullptr) {
    BltParams params;
    const POINT point{0, 0};
    params.SetSource(source.GetDesc(), nullptr);
    params.SetDest(dest.GetDesc(), &point, size, 0);
    params.m_word0 = source.GetColorKey();
    params.m_word1 = word1;
    // A count and half length that let the random modes draw.
    params.m_param0 = 1;
    params.m_word2 = 1;
    return BltBlend(&dest, static_cast<BltMode>(mode), &source, params);
}

// Sweeps 17 modes, 144 format pairs and two sizes, 4896 calls in all. It checks only the answer
// and the lock log; pixel values are left to the oracle tests.
TEST_F(BlitDispatchTest, EveryModeAndFormatPair) {
    std::vector<std::uint32_t> modes;
    for (std::uint32_t m = 0; m <= 15; ++m)
        modes.push_back(m);
    // A value far above the small modes must be turned away like 6 or 15, with 0 and without a
    // lock.
    modes.push_back(0xFFFFFFFFu);
    for (std::uint32_t mode : modes) {
        const std::set<Pair> served = ServedPairs(mode);
        for (std::uint32_t from = 0; from <= 11; ++from)
            for (std::uint32_t to = 0; to <= 11; ++to) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " " << from << "->" << to);
                // The 2x2 source becomes 3x4 and is mirrored left to right, so a non-null size
                // leaves the unscaled path and still fills the destination exactly.
                const SIZE mirrored{-3, 4};
                // The cast gives both list elements the same type; a bare nullptr beside a SIZE
                // pointer would not deduce.
                for (const SIZE* size : {static_cast<const SIZE*>(nullptr), &mirrored}) {
                    Log log;
                    CTestImage source(from, 2, 2, 0, &log, "source");
                    CTestImage dest(to, 3, 4, 0, &log, "dest");
                    source.FillBytes(0x80);
                    // The pattern modes never scale or mirror.
                    const bool pattern = mode >= 9 && mode <= 14;
                    const bool draws = served.count({from, to}) != 0 && (!pattern || size == nullptr);
                    EXPECT_EQ(Blend(dest, mode, source, 128, size), draws ? 1 : 0);
                    // These modes lock first and judge the format pair afterwards, so even an
                    // unserved pair logs all four steps. The locks nest: source, then destination,
                    // released in reverse. Other modes must answer before touching either image.
                    if (mode <= 5 || pattern) {
                        EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock dest", "unlock source"}));
                    } else {
                        EXPECT_TRUE(log.empty());
                    }
                }
            }
    }
}

// Checks the ways a blit ends early: the source refuses its lock, the destination refuses its
// lock, or both are the same image.
TEST_F(BlitDispatchTest, RefusedLocksAndSelfBlits) {
    for (std::uint32_t mode = 0; mode <= 5; ++mode) {
        SCOPED_TRACE(mode);
        // Picks a source format that each mode can draw onto format 9: {8, 9} for modes 0 and 3,
        // {9, 9} for the rest. A 0 below therefore comes from the lock or the self-blit, not from
        // an unserved pair.
        const std::uint32_t from = mode == 0 || mode == 3 ? 8 : 9;
        {
            Log log;
            CTestImage source(from, 2, 2, 0, &log, "source");
            CTestImage dest(9, 2, 2, 0, &log, "dest");
            source.m_refuse = true;
            EXPECT_EQ(Blend(dest, mode, source), 0);
            // After the source refuses, the destination must not be asked, and nothing is unlocked
            // because nothing is held.
            EXPECT_EQ(log, (Log{"lock source"}));
        }
        {
            Log log;
            CTestImage source(from, 2, 2, 0, &log, "source");
            CTestImage dest(9, 2, 2, 0, &log, "dest");
            dest.m_refuse = true;
            EXPECT_EQ(Blend(dest, mode, source), 0);
            // The log records a lock attempt before the refusal, so "lock dest" appears although
            // that lock is not held. Only the source may be unlocked, and its hold count must
            // return to zero.
            EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock source"}));
            EXPECT_EQ(source.m_held, 0);
        }
        {
            Log log;
            CTestImage image(9, 2, 2, 0, &log, "image");
            image.Set(0, 0, 0x80FFFFFF);
            // Drawing an image onto itself must answer 0 before any lock, which leaves the log
            // empty and the pixel as set.
            EXPECT_EQ(Blend(image, mode, image), 0);
            EXPECT_TRUE(log.empty());
            EXPECT_EQ(image.Get(0, 0), 0x80FFFFFFu);
        }
    }
}

// An empty rectangle is found only after both locks are taken, so the full lock and unlock
// sequence must appear even though nothing is drawn.
TEST_F(BlitDispatchTest, NothingToDrawAnswersZeroAfterUnlocking) {
    Log log;
    CTestImage source(9, 4, 4, 0, &log, "source");
    CTestImage dest(9, 4, 4, 0, &log, "dest");
    // Left equals right, so the rectangle has four rows and no columns.
    const RECT empty{2, 0, 2, 4};
    for (std::uint32_t mode = 0; mode <= 5; ++mode) {
        // Both images share this log across the modes, so it has to start empty for each
        // comparison.
        log.clear();
        BltParams params;
        const POINT point{0, 0};
        params.SetSource(source.GetDesc(), &empty);
        params.SetDest(dest.GetDesc(), &point, nullptr, 0);
        EXPECT_EQ(BltBlend(&dest, static_cast<BltMode>(mode), &source, params), 0) << mode;
        EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock dest", "unlock source"}));
    }
    // Entirely outside the destination.
    EXPECT_EQ(BltCopy(&dest, &source, 4, 0, nullptr, nullptr, 0), 0);
    // Four columns starting at -4 end at the exclusive edge 0, and four starting at 4 begin one
    // past the last column, 3. Both only touch the destination, and touching is not overlap.
    EXPECT_EQ(BltAlpha(&dest, &source, -4, 0, nullptr, nullptr, 0), 0);
}

// The entry point and the mode it should pick, on identical images.
struct Drawn {
    std::int32_t result;
    // Only the destination's bytes, taken after the draw.
    std::vector<std::uint8_t> pixels;
    // Lock attempts on both images together, so a blit that locks each once gives 2.
    std::int32_t locks;
};

// Builds fresh, identically filled images for each call, so two results can be compared byte by
// byte whatever the callback did to earlier ones.
template <class Draw> Drawn DrawWith(std::uint32_t from, Draw&& draw) {
    CTestImage source(from, 4, 2);
    CTestImage dest(9, 4, 2);
    for (std::int32_t x = 0; x < 4; ++x)
        for (std::int32_t y = 0; y < 2; ++y) {
            // The product wraps at 32 bits, which varies the top byte along the row: 0x80402010,
            // 0x00804020, 0x80C06030, 0x01008040 for y = 0. A format with alpha there sees 0x80,
            // 0, 0x80 and 1.
            source.Set(x, y, 0x80402010u * static_cast<std::uint32_t>(x + 1) + static_cast<std::uint32_t>(y));
            dest.Set(x, y, 0x60A0B0C0u + static_cast<std::uint32_t>(x));
        }
    // A source without alpha takes its key from its own pixel (1, 0), so at least one pixel
    // matches the key and the keyed modes have something to skip.
    if (!source.HasAlpha())
        source.SetColorKey(0xFF000000u | (source.Get(1, 0) & 0xFFFFFF));
    const std::int32_t result = draw(dest, source);
    return {result, dest.Bytes(), source.m_lockCalls + dest.m_lockCalls};
}

// Runs each entry point beside a direct call of the mode it should pick and compares answers and
// pixels. Formats 3 and 6 have no pair with destination 9 in modes 0, 2, 3 or 4, so they show that
// refusals are passed on too.
TEST_F(BlitDispatchTest, TransparentRouting) {
    for (std::uint32_t from : {8u, 9u, 3u, 6u}) {
        SCOPED_TRACE(from);
        // A source with alpha goes to the alpha mode 2, any other to the keyed mode 0.
        const std::uint32_t mode = PixelFormatHasAlpha(from) ? 2 : 0;
        const Drawn entry =
            DrawWith(from, [](CImage& d, CImage& s) { return BltTransparent(&d, &s, 0, 0, nullptr, nullptr, 0); });
        const Drawn direct = DrawWith(from, [mode](CImage& d, CImage& s) { return Blend(d, mode, s, 0); });
        EXPECT_EQ(entry.result, from == 3 || from == 6 ? 0 : 1);
        EXPECT_EQ(entry.result, direct.result);
        EXPECT_EQ(entry.pixels, direct.pixels);
        EXPECT_EQ(entry.locks, 2);

        // Full opacity must give the same result as the entry point without an opacity.
        const Drawn full = DrawWith(
            from, [](CImage& d, CImage& s) { return BltTransparentOpacity(&d, &s, 0, 0, 255, nullptr, nullptr, 0); });
        EXPECT_EQ(full.result, entry.result);
        EXPECT_EQ(full.pixels, entry.pixels);

        // Opacity 0 is answered with 1 before any lock, even for formats 3 and 6, which would be
        // refused at other opacities.
        const Drawn none = DrawWith(
            from, [](CImage& d, CImage& s) { return BltTransparentOpacity(&d, &s, 0, 0, 0, nullptr, nullptr, 0); });
        // The callback draws nothing, so this is the destination as prepared, the baseline for
        // "unchanged".
        const Drawn untouched = DrawWith(from, [](CImage&, CImage&) { return 1; });
        EXPECT_EQ(none.result, 1);
        EXPECT_EQ(none.locks, 0);
        EXPECT_EQ(none.pixels, untouched.pixels);

        // Partial opacity has its own two modes: 4 for a source with alpha, 3 for a keyed one.
        const std::uint32_t half = PixelFormatHasAlpha(from) ? 4 : 3;
        const Drawn entryHalf = DrawWith(
            from, [](CImage& d, CImage& s) { return BltTransparentOpacity(&d, &s, 0, 0, 128, nullptr, nullptr, 0); });
        const Drawn directHalf = DrawWith(from, [half](CImage& d, CImage& s) { return Blend(d, half, s, 128); });
        EXPECT_EQ(entryHalf.result, from == 3 || from == 6 ? 0 : 1);
        EXPECT_EQ(entryHalf.result, directHalf.result);
        EXPECT_EQ(entryHalf.pixels, directHalf.pixels);
        // Equality with the direct call would also hold if both drew nothing, so a success must
        // also differ from the baseline.
        if (entryHalf.result == 1) {
            EXPECT_NE(entryHalf.pixels, untouched.pixels);
        } else {
            EXPECT_EQ(entryHalf.pixels, untouched.pixels);
        }
        EXPECT_EQ(entryHalf.locks, 2);
    }
}

TEST_F(BlitDispatchTest, EntryPointsStoreTheirWords) {
    // Opacity 256 reaches the workers as 0 on both paths.
    const SIZE mirrored{-4, 2};
    // The mirrored size equals the image's own 4x2, so the second round covers the same rectangle
    // by the scaled path.
    for (const SIZE* size : {static_cast<const SIZE*>(nullptr), &mirrored}) {
        const Drawn drawn =
            DrawWith(8, [size](CImage& d, CImage& s) { return BltAlphaOpacity(&d, &s, 0, 0, 256, size, nullptr, 0); });
        const Drawn untouched = DrawWith(8, [](CImage&, CImage&) { return 1; });
        // A draw that changes no pixel still counts as done, so the pixels have to be compared as
        // well as the answer.
        EXPECT_EQ(drawn.result, 1);
        EXPECT_EQ(drawn.pixels, untouched.pixels);
    }
    // The opacity 100 differs from Blend's default of 128, so an entry point that stored a fixed
    // half would be noticed.
    const Drawn keyed =
        DrawWith(8, [](CImage& d, CImage& s) { return BltKeyedOpacity(&d, &s, 0, 0, 100, nullptr, nullptr, 0); });
    const Drawn keyedDirect = DrawWith(8, [](CImage& d, CImage& s) { return Blend(d, 3, s, 100); });
    EXPECT_EQ(keyed.pixels, keyedDirect.pixels);
    const Drawn copied = DrawWith(9, [](CImage& d, CImage& s) { return BltCopy(&d, &s, 0, 0, nullptr, nullptr, 0); });
    const Drawn copiedDirect = DrawWith(9, [](CImage& d, CImage& s) { return Blend(d, 1, s); });
    EXPECT_EQ(copied.pixels, copiedDirect.pixels);
    const Drawn alpha = DrawWith(9, [](CImage& d, CImage& s) { return BltAlpha(&d, &s, 0, 0, nullptr, nullptr, 0); });
    const Drawn alphaDirect = DrawWith(9, [](CImage& d, CImage& s) { return Blend(d, 2, s); });
    EXPECT_EQ(alpha.pixels, alphaDirect.pixels);
}

// Draws a 2x2 part of the source with its bottom right corner at (5, 5), so it covers columns and
// rows 3 and 4. Source pixel (1, 1) has the value 1 * 4 + 1 + 1 = 6 and lands on (3, 3); (2, 2)
// has 11, or 0x0B, and lands on (4, 4).
TEST_F(BlitDispatchTest, AnchorAndSubRectangleReachTheWorker) {
    CTestImage source(8, 4, 4);
    CTestImage dest(8, 8, 8);
    dest.FillBytes(0);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            source.Set(x, y, 0xFF000000u | static_cast<std::uint32_t>(y * 4 + x + 1));
    const RECT part{1, 1, 3, 3};
    ASSERT_EQ(BltCopy(&dest, &source, 5, 5, nullptr, &part, ImageAnchor::BottomRight), 1);
    EXPECT_EQ(dest.Get(3, 3), 0xFF000006u);
    EXPECT_EQ(dest.Get(4, 4), 0xFF00000Bu);
    // The anchor point is the exclusive corner, so (5, 5) stays zero, as does (2, 2) just before
    // the rectangle.
    EXPECT_EQ(dest.Get(5, 5), 0u);
    EXPECT_EQ(dest.Get(2, 2), 0u);
}

} // namespace
