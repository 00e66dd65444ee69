// Mask fades: the oracle's rows in both forms, the four-pixel steps against
// their one-pixel rules at many widths, the mask's position when scaled,
// refusals and the lock order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "blit_test_image.h"
#include "fade_cases.h"
#include "image/blit/blend.h"
#include "image/effects/mask_fade.h"
#include "image/effects/mask_fade_rules.h"

namespace {

using FadeFn = std::int32_t (*)(CImage*, CImage*, CImage*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                const SIZE*, const RECT*, std::uint32_t);

constexpr std::uint8_t kGuard = 0xA5;
constexpr std::uint32_t kGuardPixel = 0xA5A5A5A5u;

class MaskFadeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// Every pixel of the destination outside [left, right) x [top, bottom)
// still holds the guard.
void ExpectGuards(CTestImage& dest, std::int32_t w, std::int32_t h, const RECT& r, const std::string& what) {
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x) {
            if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
                continue;
            ASSERT_EQ(dest.Get(x, y), kGuardPixel) << what << " guard at " << x << "," << y;
        }
}

// The first width pixels of an oracle row. Unscaled: drawn at (1, 1) inside
// guards, through a source rectangle when only part of the row is drawn.
// Mirrored: the source row laid in reverse, drawn at (0, 0) so that the
// mask, read at the destination position, lines up with the row.
void RunCase(const FadeCase& c, FadeFn fn, std::int32_t width) {
    const auto n = static_cast<std::int32_t>(c.source.size());
    CTestImage source(c.sourceFormat, n, 1), mask(PixelFormat::A8, n, 1);
    for (std::int32_t i = 0; i < n; ++i) {
        source.Set(c.mirrored ? n - 1 - i : i, 0, c.source[static_cast<std::size_t>(i)]);
        mask.Set(i, 0, c.mask[static_cast<std::size_t>(i)]);
    }
    const std::int32_t dw = width + 2, dh = 3;
    CTestImage dest(c.destFormat, dw, dh);
    dest.FillBytes(kGuard);
    const std::int32_t x0 = c.mirrored ? 0 : 1, y0 = c.mirrored ? 0 : 1;
    for (std::int32_t i = 0; i < width; ++i)
        dest.Set(x0 + i, y0, c.dest[static_cast<std::size_t>(i)]);
    const SIZE mirror{-n, 1};
    const RECT part{0, 0, width, 1};
    const std::int32_t drawn = fn(&dest, &source, &mask, x0, y0, c.low, c.high, c.mirrored ? &mirror : nullptr,
                                  width == n ? nullptr : &part, 0);
    ASSERT_EQ(drawn, 1) << c.line;
    for (std::int32_t i = 0; i < width; ++i)
        EXPECT_EQ(dest.Get(x0 + i, y0), c.want[static_cast<std::size_t>(i)])
            << c.line << " width " << width << " pixel " << i << std::hex << " s " << c.source[std::size_t(i)] << " m "
            << c.mask[std::size_t(i)] << " d " << c.dest[std::size_t(i)];
    ExpectGuards(dest, dw, dh, RECT{x0, y0, x0 + width, y0 + 1}, c.line);
}

TEST_F(MaskFadeTest, OracleRowsInBothForms) {
    const auto cases = ReadFadeCases(IMAGE_FIXTURE_DIR "/fade_cases.txt", "maskfade");
    ASSERT_EQ(cases.size(), 144u);
    for (const FadeCase& c : cases)
        RunCase(c, c.keyed ? BltMaskFadeKeyed : BltMaskFadeAlpha, static_cast<std::int32_t>(c.source.size()));
}

// Widths 1 to 19 take every split between whole four-pixel steps and the
// scratch step at the end of a row.
TEST_F(MaskFadeTest, OracleRowsAtWidthsOneToNineteen) {
    const auto cases = ReadFadeCases(IMAGE_FIXTURE_DIR "/fade_cases.txt", "maskfade");
    ASSERT_FALSE(cases.empty());
    for (const FadeCase& c : cases) {
        if (c.mirrored)
            continue;
        for (std::int32_t w = 1; w <= 19; ++w)
            RunCase(c, c.keyed ? BltMaskFadeKeyed : BltMaskFadeAlpha, w);
    }
}

// Several rows with padded pitches: the four-pixel steps give their
// one-pixel rules on every pixel, and nothing beside the rectangle moves.
TEST_F(MaskFadeTest, FourPixelStepsMatchTheirRulesOverRows) {
    struct Pair {
        bool keyed;
        std::uint32_t sf, df;
    };
    const Pair pairs[] = {{true, 8, 8}, {false, 8, 8}, {true, 9, 8}, {false, 9, 9}};
    std::mt19937 rng(35);
    for (const Pair& p : pairs)
        for (std::int32_t w = 1; w <= 19; ++w) {
            const std::int32_t h = 3;
            CTestImage source(p.sf, w + 3, h + 1, 4 * (w + 5)), mask(PixelFormat::A8, w + 3, h + 1, w + 7);
            CTestImage dest(p.df, w + 4, h + 2, 4 * (w + 6));
            dest.FillBytes(kGuard);
            for (std::int32_t y = 0; y < h + 1; ++y)
                for (std::int32_t x = 0; x < w + 3; ++x) {
                    std::uint32_t s = rng();
                    if (p.sf == 8 && x % 5 == 1)
                        s = y % 2 ? 0xFF00FF00u : 0x0000FF00u;
                    source.Set(x, y, s);
                    mask.Set(x, y, rng() & 0xFFu);
                }
            std::vector<std::uint32_t> before(static_cast<std::size_t>(w * h));
            for (std::int32_t y = 0; y < h; ++y)
                for (std::int32_t x = 0; x < w; ++x) {
                    before[static_cast<std::size_t>(y * w + x)] = rng();
                    dest.Set(2 + x, 1 + y, before[static_cast<std::size_t>(y * w + x)]);
                }
            const RECT rect{3, 1, 3 + w, 1 + h};
            const std::int32_t low = 40, high = 200;
            FadeFn fn = p.keyed ? BltMaskFadeKeyed : BltMaskFadeAlpha;
            ASSERT_EQ(fn(&dest, &source, &mask, 2, 1, low, high, nullptr, &rect, 0), 1);
            const maskfade::GroupWindow g =
                maskfade::MakeGroupWindow(static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high));
            for (std::int32_t y = 0; y < h; ++y)
                for (std::int32_t x = 0; x < w; ++x) {
                    const std::uint32_t s = source.Get(3 + x, 1 + y);
                    const std::uint32_t t = maskfade::GroupWeight(g, mask.Get(3 + x, 1 + y));
                    const std::uint32_t d = before[static_cast<std::size_t>(y * w + x)];
                    std::uint32_t want;
                    if (p.sf == 8 && p.keyed)
                        want = maskfade::GroupKeyedBlend(s, d, 0xFF00FF00u, t);
                    else if (p.sf == 8)
                        want = maskfade::BlendOpaque(s, d, t);
                    else if (p.df == 8)
                        want = maskfade::BlendOpaque(s, d, maskfade::WeighByAlpha(t, s));
                    else
                        want = maskfade::GroupAlphaComposite(s, d, t);
                    ASSERT_EQ(dest.Get(2 + x, 1 + y), want)
                        << p.sf << "->" << p.df << " w " << w << " at " << x << "," << y;
                }
            ExpectGuards(dest, w + 4, h + 2, RECT{2, 1, 2 + w, 1 + h}, "rows");
        }
}

// A window of (0, 1) makes the mask a stencil: 0 keeps the destination,
// anything above shows the source.
constexpr std::uint32_t kShown = 255;
std::uint32_t Stencil(std::int32_t x, std::int32_t y) {
    return (x + 2 * y) % 3 == 0 ? kShown : 0u;
}

// Scaled and mirrored blits read the mask at the destination position,
// clamped into the mask: a 4 x 4 mask under a 12 x 10 destination area
// repeats its last column and row.
TEST_F(MaskFadeTest, ScaledFadeReadsTheMaskAtTheDestinationClamped) {
    struct Case {
        SIZE size;
        std::int32_t x, y;
    };
    const Case cases[] = {{{12, 10}, 2, 1}, {{-12, 10}, 2, 1}, {{12, -10}, 0, 3}, {{8, 8}, -3, -2}};
    for (const Case& c : cases)
        for (const bool keyed : {true, false}) {
            CTestImage source(PixelFormat::X8R8G8B8, 4, 4), mask(PixelFormat::A8, 4, 4);
            for (std::int32_t y = 0; y < 4; ++y)
                for (std::int32_t x = 0; x < 4; ++x) {
                    source.Set(x, y, 0xFF000000u | static_cast<std::uint32_t>(0x10 * x + y));
                    mask.Set(x, y, Stencil(x, y));
                }
            const std::int32_t dw = 18, dh = 16;
            CTestImage dest(PixelFormat::X8R8G8B8, dw, dh);
            dest.FillBytes(kGuard);
            FadeFn fn = keyed ? BltMaskFadeKeyed : BltMaskFadeAlpha;
            ASSERT_EQ(fn(&dest, &source, &mask, c.x, c.y, 0, 1, &c.size, nullptr, 0), 1);
            // Which source pixel a destination pixel shows is the copy's.
            CTestImage copy(PixelFormat::X8R8G8B8, dw, dh);
            copy.FillBytes(kGuard);
            ASSERT_EQ(BltCopy(&copy, &source, c.x, c.y, &c.size, nullptr, 0), 1);
            for (std::int32_t y = 0; y < dh; ++y)
                for (std::int32_t x = 0; x < dw; ++x) {
                    const bool shown = Stencil(std::clamp(x, 0, 3), std::clamp(y, 0, 3)) == kShown;
                    const std::uint32_t want = shown ? copy.Get(x, y) : kGuardPixel;
                    ASSERT_EQ(dest.Get(x, y), want) << c.size.cx << "x" << c.size.cy << " at " << x << "," << y;
                }
        }
}

// Unscaled blits read the mask beside the source pixel, also through a
// source rectangle.
TEST_F(MaskFadeTest, UnscaledFadeReadsTheMaskAtTheSourcePosition) {
    // The keyed four-pixel blend leaves a pixel of weight 0 as it was.
    CTestImage source(PixelFormat::X8R8G8B8, 8, 5), mask(PixelFormat::A8, 8, 5);
    for (std::int32_t y = 0; y < 5; ++y)
        for (std::int32_t x = 0; x < 8; ++x) {
            source.Set(x, y, 0xFF000000u | static_cast<std::uint32_t>(0x100 * x + y));
            mask.Set(x, y, Stencil(x, y));
        }
    CTestImage dest(PixelFormat::X8R8G8B8, 10, 6);
    dest.FillBytes(kGuard);
    const RECT rect{3, 1, 8, 4};
    ASSERT_EQ(BltMaskFadeKeyed(&dest, &source, &mask, 0, 2, 0, 1, nullptr, &rect, 0), 1);
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t x = 0; x < 10; ++x) {
            std::uint32_t want = kGuardPixel;
            if (x < 5 && y >= 2 && y < 5 && Stencil(x + 3, y - 1) == kShown)
                want = source.Get(x + 3, y - 1);
            ASSERT_EQ(dest.Get(x, y), want) << x << "," << y;
        }
}

TEST_F(MaskFadeTest, OpaqueOverOpaqueWithAlphaGives254) {
    CTestImage source(PixelFormat::X8R8G8B8, 1, 1), mask(PixelFormat::A8, 1, 1), dest(PixelFormat::A8R8G8B8, 1, 1);
    source.Set(0, 0, 0xFFFFFFFFu);
    mask.Set(0, 0, 200);
    dest.Set(0, 0, 0xFF000000u);
    ASSERT_EQ(BltMaskFadeAlpha(&dest, &source, &mask, 0, 0, 0, 100, nullptr, nullptr, 0), 1);
    EXPECT_EQ(dest.Get(0, 0), 0xFFFEFEFEu);
}

// The window's numbers: exchange, cut to 16 bits, scale.
TEST_F(MaskFadeTest, WindowOfTheCall) {
    struct Case {
        std::int32_t low, high, wantLow, wantHigh;
        std::uint32_t scale;
    };
    const Case cases[] = {
        {100, 300, 100, 300, 0x3FC000u / 200}, {300, 100, 100, 300, 0x3FC000u / 200},         {128, 128, 128, 128, 0},
        {-255, 0, -255, 0, 0x3FC000u / 255},   {0x10064, 0x100C8, 100, 200, 0x3FC000u / 100},
    };
    for (const Case& c : cases) {
        const MaskFadeWindow w = MakeMaskFadeWindow(7, c.low, c.high);
        EXPECT_EQ(w.m_nativeKey, 7u);
        EXPECT_EQ(w.m_low, c.wantLow);
        EXPECT_EQ(w.m_high, c.wantHigh);
        EXPECT_EQ(w.m_scale, c.scale) << c.low << " " << c.high;
    }
}

// Refusals answer 0 and leave the destination as it was.
TEST_F(MaskFadeTest, RefusalsDrawNothing) {
    struct Case {
        const char* what;
        std::uint32_t sf, df, mf;
        std::int32_t sw, mw;
        bool self;
        bool withRect;
    };
    const Case cases[] = {
        {"mask of format 8", 8, 8, 8, 4, 4, false, false},
        {"destination is the source", 8, 8, 1, 4, 4, true, false},
        {"16-bit destination", 8, 3, 1, 4, 4, false, false},
        {"24-bit source", 6, 8, 1, 4, 4, false, false},
        {"mask narrower than the source", 8, 8, 1, 4, 3, false, false},
        {"source rectangle beyond the mask", 8, 8, 1, 6, 4, false, true},
    };
    for (const Case& c : cases)
        for (FadeFn fn : {BltMaskFadeKeyed, BltMaskFadeAlpha}) {
            CTestImage source(c.sf, c.sw, 2), mask(c.mf, c.mw, 2), dest(c.df, 8, 3);
            source.FillBytes(0x37);
            mask.FillBytes(0xFF);
            dest.FillBytes(kGuard);
            const auto before = dest.Bytes();
            const RECT rect{1, 0, 6, 2};
            CImage* target = c.self ? static_cast<CImage*>(&source) : &dest;
            EXPECT_EQ(fn(target, &source, &mask, 0, 0, -255, 0, nullptr, c.withRect ? &rect : nullptr, 0), 0) << c.what;
            EXPECT_EQ(dest.Bytes(), before) << c.what;
            EXPECT_EQ(source.m_held + mask.m_held + dest.m_held, 0) << c.what;
        }
    CTestImage source(8, 4, 2), mask(1, 4, 2), dest(8, 4, 2);
    EXPECT_EQ(BltMaskFadeKeyed(nullptr, &source, &mask, 0, 0, 0, 255, nullptr, nullptr, 0), 0);
    EXPECT_EQ(BltMaskFadeKeyed(&dest, nullptr, &mask, 0, 0, 0, 255, nullptr, nullptr, 0), 0);
    EXPECT_EQ(BltMaskFadeAlpha(&dest, &source, nullptr, 0, 0, 0, 255, nullptr, nullptr, 0), 0);
}

// Source, mask, destination locked in that order and unlocked in reverse;
// a refused lock unlocks what was taken.
TEST_F(MaskFadeTest, LockOrder) {
    struct Case {
        const char* refused;
        std::vector<std::string> log;
        std::int32_t result;
    };
    const Case cases[] = {
        {"", {"lock s", "lock m", "lock d", "unlock d", "unlock m", "unlock s"}, 1},
        {"s", {"lock s"}, 0},
        {"m", {"lock s", "lock m", "unlock s"}, 0},
        {"d", {"lock s", "lock m", "lock d", "unlock m", "unlock s"}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> log;
        CTestImage source(8, 4, 2, 0, &log, "s"), mask(1, 4, 2, 0, &log, "m"), dest(9, 4, 2, 0, &log, "d");
        source.m_refuse = std::string(c.refused) == "s";
        mask.m_refuse = std::string(c.refused) == "m";
        dest.m_refuse = std::string(c.refused) == "d";
        EXPECT_EQ(BltMaskFadeKeyed(&dest, &source, &mask, 0, 0, -255, 0, nullptr, nullptr, 0), c.result);
        EXPECT_EQ(log, c.log) << "refused: " << c.refused;
    }
}

} // namespace
