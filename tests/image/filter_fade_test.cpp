// Filter cross-fade: the oracle's rows in both forms and at widths 1 to 19,
// the mask at the destination position when scaled, and the refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "blit_test_image.h"
#include "fade_cases.h"
#include "image/blit/blend.h"
#include "image/effects/filter_fade.h"

namespace {

using FadeFn = std::int32_t (*)(CImage*, CImage*, CImage*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                const SIZE*, const RECT*, std::uint32_t);

// FillBytes spreads this byte over a buffer and kFilterGuardPixel is the same byte four times, as
// a 32-bit pixel reads it back. The two constants have to change together, or every guard
// comparison fails.
constexpr std::uint8_t kFilterGuard = 0xA5;
constexpr std::uint32_t kFilterGuardPixel = 0xA5A5A5A5u;

class FilterFadeTest : public ::testing::Test {
protected:
    // gtest calls this once before the first test of the suite, so the library is initialised
    // before any fade or copy runs.
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// As the mask fade's rows: unscaled at (1, 1) inside guards, mirrored at
// (0, 0) with the source row reversed.
void RunCase(const FadeCase& c, std::int32_t width) {
    // n is the length of the fixture row and width the part of it to draw. The width must not
    // exceed n, because the old and expected pixels are indexed up to width - 1.
    const auto n = static_cast<std::int32_t>(c.source.size());
    CTestImage source(c.sourceFormat, n, 1), mask(PixelFormat::A8, n, 1);
    for (std::int32_t i = 0; i < n; ++i) {
        // A mirrored case stores pixel i at column n - 1 - i, so the flip brings it back to
        // destination column i and the expected row needs no reversal. With n = 20, pixel 0 goes
        // into column 19. The mask is not reversed, since it follows the destination position.
        source.Set(c.mirrored ? n - 1 - i : i, 0, c.source[static_cast<std::size_t>(i)]);
        mask.Set(i, 0, c.mask[static_cast<std::size_t>(i)]);
    }
    const std::int32_t dw = width + 2, dh = 3;
    CTestImage dest(PixelFormat::A8R8G8B8, dw, dh);
    dest.FillBytes(kFilterGuard);
    // The scaled form reads the mask at the absolute destination position, so mirrored cases start
    // at 0 to make mask column i meet pixel i. The unscaled form starts at 1, which leaves one
    // guard pixel on every side.
    const std::int32_t x0 = c.mirrored ? 0 : 1, y0 = c.mirrored ? 0 : 1;
    for (std::int32_t i = 0; i < width; ++i)
        dest.Set(x0 + i, y0, c.dest[static_cast<std::size_t>(i)]);
    // The negative width asks for the flip. Its magnitude is the full row, so a mirrored case only
    // fits when width equals n.
    const SIZE mirror{-n, 1};
    const RECT part{0, 0, width, 1};
    FadeFn fn = c.keyed ? BltFilterFadeKeyed : BltFilterFadeAlpha;
    ASSERT_EQ(fn(&dest, &source, &mask, x0, y0, c.low, c.high, c.mirrored ? &mirror : nullptr,
                 width == n ? nullptr : &part, 0),
              1)
        << c.line;
    // The whole destination is walked, not just the row drawn, so a write one pixel too far in
    // either direction shows up as a broken guard.
    for (std::int32_t y = 0; y < dh; ++y)
        for (std::int32_t x = 0; x < dw; ++x) {
            const std::int32_t i = x - x0;
            if (y == y0 && i >= 0 && i < width) {
                const std::uint32_t s = c.source[static_cast<std::size_t>(i)];
                EXPECT_EQ(dest.Get(x, y), c.want[static_cast<std::size_t>(i)])
                    << c.line << " width " << width << " pixel " << i << std::hex << " s " << s << " m "
                    << c.mask[static_cast<std::size_t>(i)];
                // Every written pixel carries the source's colours.
                EXPECT_EQ(dest.Get(x, y) & 0xFFFFFFu, s & 0xFFFFFFu);
            } else {
                ASSERT_EQ(dest.Get(x, y), kFilterGuardPixel) << c.line << " guard at " << x << "," << y;
            }
        }
}

TEST_F(FilterFadeTest, OracleRowsInBothForms) {
    const auto cases = ReadFadeCases(IMAGE_FIXTURE_DIR "/fade_cases.txt", "filterfade");
    // ReadFadeCases returns an empty list for a missing file or a malformed line, and the loop
    // below would then pass without testing anything. The exact count catches that, and has to be
    // updated when the fixture gains or loses filterfade lines.
    ASSERT_EQ(cases.size(), 72u);
    for (const FadeCase& c : cases)
        RunCase(c, static_cast<std::int32_t>(c.source.size()));
}

TEST_F(FilterFadeTest, OracleRowsAtWidthsOneToNineteen) {
    const auto cases = ReadFadeCases(IMAGE_FIXTURE_DIR "/fade_cases.txt", "filterfade");
    ASSERT_FALSE(cases.empty());
    for (const FadeCase& c : cases) {
        if (c.mirrored)
            continue;
        // Each width takes the first w pixels of the row through the part rectangle, so the
        // unmirrored fixture rows need at least 19 pixels.
        for (std::int32_t w = 1; w <= 19; ++w)
            RunCase(c, w);
    }
}

// A 3 x 3 mask under a 10 x 7 destination area, scaled and mirrored: the
// alpha comes from the mask at the destination position clamped into the
// mask, the colours from the source pixel the copy would show.
TEST_F(FilterFadeTest, ScaledFilterReadsTheMaskAtTheDestinationClamped) {
    // The signs only choose the flip; all three sizes cover the same 10 x 7 destination area.
    const SIZE sizes[] = {{10, 7}, {-10, 7}, {10, -7}};
    for (const SIZE& size : sizes)
        for (FadeFn fn : {BltFilterFadeKeyed, BltFilterFadeAlpha}) {
            CTestImage source(PixelFormat::X8R8G8B8, 3, 3), mask(PixelFormat::A8, 3, 3);
            for (std::int32_t y = 0; y < 3; ++y)
                for (std::int32_t x = 0; x < 3; ++x) {
                    // Each source pixel gets its own colour, so a wrong sampling position cannot
                    // go unnoticed: column 2, row 1 holds 0x21.
                    source.Set(x, y, 0xFF000000u | static_cast<std::uint32_t>(0x10 * x + y));
                    mask.Set(x, y, static_cast<std::uint32_t>(40 * x + 100 * y));
                }
            const std::int32_t dw = 14, dh = 11, x0 = 2, y0 = 1;
            CTestImage dest(PixelFormat::A8R8G8B8, dw, dh), copy(PixelFormat::X8R8G8B8, dw, dh);
            dest.FillBytes(kFilterGuard);
            copy.FillBytes(kFilterGuard);
            // The plain copy with the same position and size serves as the reference for which
            // source pixel lands where, so the test need not repeat the scaling arithmetic.
            ASSERT_EQ(BltCopy(&copy, &source, x0, y0, &size, nullptr, 0), 1);
            // Window (0, 255): the alpha is the mask value itself.
            ASSERT_EQ(fn(&dest, &source, &mask, x0, y0, 0, 255, &size, nullptr, 0), 1);
            for (std::int32_t y = 0; y < dh; ++y)
                for (std::int32_t x = 0; x < dw; ++x) {
                    std::uint32_t want = kFilterGuardPixel;
                    if (x >= x0 && x < x0 + 10 && y >= y0 && y < y0 + 7) {
                        // Positions are absolute in the destination, not relative to x0 and y0. At
                        // (2, 1) m is 80 + 100 = 180; from (2, 2) on it is 280, of which the shift
                        // by 24 keeps the low eight bits, 24.
                        const std::uint32_t m = 40 * std::min(x, 2) + 100 * std::min(y, 2);
                        want = (copy.Get(x, y) & 0xFFFFFFu) | m << 24;
                    }
                    ASSERT_EQ(dest.Get(x, y), want) << size.cx << "x" << size.cy << " at " << x << "," << y;
                }
        }
}

TEST_F(FilterFadeTest, RefusalsWriteNothing) {
    struct Case {
        const char* what;
        std::uint32_t sf, df, mf;
        bool self;
    };
    const Case cases[] = {
        {"destination of format 8", 8, 8, 1, false}, {"destination of format 8, alpha source", 9, 8, 1, false},
        {"mask of format 8", 8, 9, 8, false},        {"destination is the source", 9, 9, 1, true},
        {"16-bit source", 3, 9, 1, false},
    };
    for (const Case& c : cases)
        for (FadeFn fn : {BltFilterFadeKeyed, BltFilterFadeAlpha}) {
            std::vector<std::string> log;
            CTestImage source(c.sf, 4, 2, 0, &log, "s"), mask(c.mf, 4, 2, 0, &log, "m"), dest(c.df, 4, 2);
            source.FillBytes(0x37);
            mask.FillBytes(0xFF);
            dest.FillBytes(kFilterGuard);
            const auto before = dest.Bytes();
            CImage* target = c.self ? static_cast<CImage*>(&source) : &dest;
            EXPECT_EQ(fn(target, &source, &mask, 0, 0, -255, 0, nullptr, nullptr, 0), 0) << c.what;
            EXPECT_EQ(dest.Bytes(), before) << c.what;
            // A refusal may come after some images are already locked, so the held counts must be
            // back at zero as well as the result being 0.
            EXPECT_EQ(source.m_held + mask.m_held + dest.m_held, 0) << c.what;
        }
}

TEST_F(FilterFadeTest, LockOrder) {
    // All three images append to one log, which is what makes their relative order visible.
    std::vector<std::string> log;
    CTestImage source(9, 4, 2, 0, &log, "s"), mask(1, 4, 2, 0, &log, "m"), dest(9, 4, 2, 0, &log, "d");
    ASSERT_EQ(BltFilterFadeAlpha(&dest, &source, &mask, 0, 0, 0, 255, nullptr, nullptr, 0), 1);
    const std::vector<std::string> want = {"lock s", "lock m", "lock d", "unlock d", "unlock m", "unlock s"};
    EXPECT_EQ(log, want);
    log.clear();
    // The refused lock is still logged as an attempt but has no matching unlock; the two locks
    // taken before it are released in reverse order.
    dest.m_refuse = true;
    EXPECT_EQ(BltFilterFadeKeyed(&dest, &source, &mask, 0, 0, 0, 255, nullptr, nullptr, 0), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"lock s", "lock m", "lock d", "unlock m", "unlock s"}));
}

} // namespace
