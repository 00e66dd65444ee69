// Rotation and zoom: the oracle's sample maps and pixel rules, the worked
// 100x50 turns, anchors, zooms, clips, the negative-zoom box, the format
// pairs and the lock order.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/effects/rotate_zoom.h"
#include "tests/image/blit_test_image.h"

namespace {

constexpr std::uint32_t kUntouched = 0x5A5A5A5Au;
constexpr std::int32_t kOne = 0x10000;

class RotateZoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// X8R8G8B8 source whose pixel tells where it came from (never the key).
void FillIndexed(CTestImage& image, std::int32_t w, std::int32_t h) {
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            image.Set(x, y, 0x10000000u | static_cast<std::uint32_t>(y * w + x));
}

void Fill(CTestImage& image, std::int32_t w, std::int32_t h, std::uint32_t v) {
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            image.Set(x, y, v);
}

struct Written {
    std::int32_t m_count = 0;
    RECT m_bounds{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
};

Written Scan(CTestImage& image, std::int32_t w, std::int32_t h, std::uint32_t untouched = kUntouched) {
    Written out;
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            if (image.Get(x, y) != untouched) {
                ++out.m_count;
                out.m_bounds.left = std::min(out.m_bounds.left, x);
                out.m_bounds.top = std::min(out.m_bounds.top, y);
                out.m_bounds.right = std::max(out.m_bounds.right, x + 1);
                out.m_bounds.bottom = std::max(out.m_bounds.bottom, y + 1);
            }
    return out;
}

std::vector<std::string> FixtureLines(const std::string& tag) {
    std::ifstream in(IMAGE_FIXTURE_DIR "/blur_cases.txt");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(tag + " ", 0) == 0)
            out.push_back(line.substr(tag.size() + 1));
    return out;
}

// Each line draws an indexed source and lists what every destination pixel
// received.
TEST_F(RotateZoomTest, OracleSampleMaps) {
    const auto lines = FixtureLines("rotate");
    ASSERT_GE(lines.size(), 60u);
    std::size_t drawn = 0;
    for (const std::string& line : lines) {
        std::istringstream f(line);
        std::int32_t sw, sh, dw, dh, x, y, angle, zoom, anchor;
        std::uint32_t result;
        std::string rectText;
        f >> sw >> sh >> dw >> dh >> x >> y >> angle >> zoom >> anchor >> rectText >> result;
        ASSERT_TRUE(f) << line;
        RECT rect{};
        const bool hasRect = rectText != "none";
        if (hasRect) {
            ASSERT_EQ(std::sscanf(rectText.c_str(), "%d,%d,%d,%d", &rect.left, &rect.top, &rect.right, &rect.bottom),
                      4);
        }
        CTestImage source(PixelFormat::X8R8G8B8, sw, sh);
        CTestImage dest(PixelFormat::X8R8G8B8, dw, dh);
        FillIndexed(source, sw, sh);
        Fill(dest, dw, dh, kUntouched);
        ASSERT_EQ(BltRotateZoom(&dest, &source, x, y, 255, angle, zoom, anchor, hasRect ? &rect : nullptr), result)
            << line.substr(0, 60);
        for (std::int32_t j = 0; j < dh; ++j)
            for (std::int32_t i = 0; i < dw; ++i) {
                std::string token;
                f >> token;
                const std::uint32_t expected =
                    token == "-" ? kUntouched
                                 : 0x10000000u | static_cast<std::uint32_t>(std::stoul(token, nullptr, 16));
                ASSERT_EQ(dest.Get(i, j), expected) << "pixel " << i << "," << j << " of " << line.substr(0, 60);
            }
        ASSERT_TRUE(f) << line.substr(0, 60);
        drawn += result;
        EXPECT_EQ(source.m_held, 0);
        EXPECT_EQ(dest.m_held, 0);
    }
    EXPECT_GT(drawn, 30u);
}

// A 1x1 source drawn unturned onto a 1x1 destination shows the pixel rule.
TEST_F(RotateZoomTest, OraclePixelRules) {
    const auto lines = FixtureLines("rotpix");
    ASSERT_GE(lines.size(), 20u);
    for (const std::string& line : lines) {
        std::istringstream f(line);
        std::int32_t opacity;
        std::uint32_t sf, df;
        std::size_t n;
        f >> opacity >> sf >> df >> n;
        ASSERT_TRUE(f) << line;
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t s, d, out;
            f >> std::hex >> s >> d >> out >> std::dec;
            ASSERT_TRUE(f) << line;
            CTestImage source(sf, 1, 1), dest(df, 1, 1);
            source.Set(0, 0, s);
            dest.Set(0, 0, d);
            ASSERT_EQ(BltRotateZoom(&dest, &source, 0, 0, opacity, 0, kOne, 0, nullptr), 1u);
            EXPECT_EQ(dest.Get(0, 0), out)
                << "opacity " << opacity << " " << sf << "->" << df << std::hex << " s " << s << " d " << d;
        }
    }
}

// A whole 100x50 source at (200, 100), centre anchor, turned a half and a
// quarter turn.
TEST_F(RotateZoomTest, WorkedTurnsOfAWideSource) {
    CTestImage source(PixelFormat::X8R8G8B8, 100, 50);
    FillIndexed(source, 100, 50);
    auto at = [](std::int32_t x, std::int32_t y) { return 0x10000000u | static_cast<std::uint32_t>(y * 100 + x); };
    auto drawnFrom = [&](CTestImage& dest, auto pred) {
        for (std::int32_t y = 0; y < 300; ++y)
            for (std::int32_t x = 0; x < 400; ++x) {
                const std::uint32_t v = dest.Get(x, y);
                if (v != kUntouched && pred((v & 0xFFFFu) % 100, (v & 0xFFFFu) / 100))
                    return true;
            }
        return false;
    };
    {
        CTestImage dest(PixelFormat::X8R8G8B8, 400, 300);
        Fill(dest, 400, 300, kUntouched);
        ASSERT_EQ(BltRotateZoom(&dest, &source, 200, 100, 255, 32768, kOne, 4, nullptr), 1u);
        EXPECT_EQ(dest.Get(249, 124), at(1, 1));
        const Written w = Scan(dest, 400, 300);
        // Box (150, 75, 250, 125) with its first column and row unchanged.
        EXPECT_EQ(w.m_bounds.left, 151);
        EXPECT_EQ(w.m_bounds.top, 76);
        EXPECT_EQ(w.m_bounds.right, 250);
        EXPECT_EQ(w.m_bounds.bottom, 125);
        EXPECT_EQ(w.m_count, 99 * 49);
        EXPECT_FALSE(drawnFrom(dest, [](std::uint32_t x, std::uint32_t y) { return x == 0 || y == 0; }));
    }
    {
        CTestImage dest(PixelFormat::X8R8G8B8, 400, 300);
        Fill(dest, 400, 300, kUntouched);
        ASSERT_EQ(BltRotateZoom(&dest, &source, 200, 100, 255, 16384, kOne, 4, nullptr), 1u);
        EXPECT_EQ(dest.Get(224, 50), at(0, 1));
        const Written w = Scan(dest, 400, 300);
        // Box (175, 50, 225, 150); column 175 unchanged.
        EXPECT_EQ(w.m_bounds.left, 176);
        EXPECT_EQ(w.m_bounds.top, 50);
        EXPECT_EQ(w.m_bounds.right, 225);
        EXPECT_EQ(w.m_bounds.bottom, 150);
        EXPECT_FALSE(drawnFrom(dest, [](std::uint32_t, std::uint32_t y) { return y == 0; }));
    }
}

// Anchors that place the pivot on the matching point of the zoomed
// rectangle all give the same unturned copy; bad digits give 0.
TEST_F(RotateZoomTest, AnchorCodes) {
    CTestImage source(PixelFormat::X8R8G8B8, 7, 5);
    FillIndexed(source, 7, 5);
    CTestImage reference(PixelFormat::X8R8G8B8, 20, 16);
    Fill(reference, 20, 16, kUntouched);
    ASSERT_EQ(BltRotateZoom(&reference, &source, 3, 4, 255, 0, kOne, 0, nullptr), 1u);
    for (std::int32_t y = 0; y < 16; ++y)
        for (std::int32_t x = 0; x < 20; ++x) {
            const bool inside = x >= 3 && x < 10 && y >= 4 && y < 9;
            ASSERT_EQ(reference.Get(x, y), inside ? source.Get(x - 3, y - 4) : kUntouched) << x << "," << y;
        }
    for (std::int32_t code : {44, 88, 11, 22, 66}) {
        CTestImage dest(PixelFormat::X8R8G8B8, 20, 16);
        Fill(dest, 20, 16, kUntouched);
        ASSERT_EQ(BltRotateZoom(&dest, &source, 3, 4, 255, 0, kOne, code, nullptr), 1u) << code;
        EXPECT_EQ(dest.Bytes(), reference.Bytes()) << "code " << code;
    }
    for (std::int32_t code : {9, 19, 90, -1, 89, 99, INT_MIN, INT_MAX}) {
        CTestImage dest(PixelFormat::X8R8G8B8, 20, 16);
        Fill(dest, 20, 16, kUntouched);
        EXPECT_EQ(BltRotateZoom(&dest, &source, 3, 4, 255, 0, kOne, code, nullptr), 0u) << code;
        EXPECT_EQ(Scan(dest, 20, 16).m_count, 0) << code;
        EXPECT_EQ(dest.m_held, 0);
        EXPECT_EQ(source.m_held, 0);
    }
}

TEST_F(RotateZoomTest, ZeroZoomAndOffscreenDrawNothing) {
    CTestImage source(PixelFormat::X8R8G8B8, 8, 8);
    FillIndexed(source, 8, 8);
    CTestImage dest(PixelFormat::X8R8G8B8, 16, 16);
    Fill(dest, 16, 16, kUntouched);
    EXPECT_EQ(BltRotateZoom(&dest, &source, 4, 4, 255, 1000, 0, 44, nullptr), 0u);
    EXPECT_EQ(BltRotateZoom(&dest, &source, 40, 4, 255, 1000, kOne, 0, nullptr), 0u);
    EXPECT_EQ(BltRotateZoom(&dest, &source, -20, -20, 255, 0, kOne, 0, nullptr), 0u);
    EXPECT_EQ(Scan(dest, 16, 16).m_count, 0);
}

TEST_F(RotateZoomTest, OpacityZeroAndSameImage) {
    std::vector<std::string> log;
    CTestImage source(PixelFormat::X8R8G8B8, 4, 4, 0, &log, "source");
    CTestImage dest(PixelFormat::X8R8G8B8, 4, 4, 0, &log, "dest");
    EXPECT_EQ(BltRotateZoom(&dest, &source, 0, 0, 0, 100, kOne, 0, nullptr), 1u);
    EXPECT_TRUE(log.empty());
    for (std::int32_t opacity : {255, 128, 256})
        EXPECT_EQ(BltRotateZoom(&dest, &dest, 0, 0, opacity, 100, kOne, 0, nullptr), 0u);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(BltRotateZoom(nullptr, &source, 0, 0, 255, 0, kOne, 0, nullptr), 0u);
    EXPECT_EQ(BltRotateZoom(&dest, nullptr, 0, 0, 128, 0, kOne, 0, nullptr), 0u);
}

TEST_F(RotateZoomTest, LocksInOrderAndFailedLocks) {
    std::vector<std::string> log;
    CTestImage source(PixelFormat::X8R8G8B8, 4, 4, 0, &log, "source");
    CTestImage dest(PixelFormat::X8R8G8B8, 4, 4, 0, &log, "dest");
    Fill(dest, 4, 4, kUntouched);
    FillIndexed(source, 4, 4);
    EXPECT_EQ(BltRotateZoom(&dest, &source, 0, 0, 255, 0, kOne, 0, nullptr), 1u);
    EXPECT_EQ(log, (std::vector<std::string>{"lock source", "lock dest", "unlock dest", "unlock source"}));
    Fill(dest, 4, 4, kUntouched);
    log.clear();
    dest.m_refuse = true;
    EXPECT_EQ(BltRotateZoom(&dest, &source, 0, 0, 128, 0, kOne, 0, nullptr), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"lock source", "lock dest", "unlock source"}));
    dest.m_refuse = false;
    source.m_refuse = true;
    log.clear();
    EXPECT_EQ(BltRotateZoom(&dest, &source, 0, 0, 255, 0, kOne, 0, nullptr), 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"lock source"}));
    EXPECT_EQ(Scan(dest, 4, 4).m_count, 0);
}

// Opacity 256 keeps only its low byte, 0: the partial paths run and write
// nothing.
TEST_F(RotateZoomTest, OpacityLowByteZeroWritesNothing) {
    for (std::uint32_t sf : {PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8})
        for (std::uint32_t df : {PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8}) {
            CTestImage source(sf, 6, 6), dest(df, 10, 10);
            Fill(source, 6, 6, 0xFF204060u);
            Fill(dest, 10, 10, kUntouched);
            EXPECT_EQ(BltRotateZoom(&dest, &source, 5, 5, 256, 3000, kOne, 44, nullptr), 1u) << sf << "->" << df;
            EXPECT_EQ(Scan(dest, 10, 10).m_count, 0) << sf << "->" << df;
            EXPECT_EQ(BltRotateZoom(&dest, &source, 50, 50, 256, 3000, kOne, 44, nullptr), 0u);
        }
}

// The source's clip limits what is drawn and moves the pivot; the
// destination's does not limit anything.
TEST_F(RotateZoomTest, SourceClipLimitsDestinationClipDoesNot) {
    CTestImage source(PixelFormat::X8R8G8B8, 10, 8);
    FillIndexed(source, 10, 8);
    const RECT sourceClip{2, 1, 6, 5};
    source.SetClipRect(&sourceClip);
    CTestImage dest(PixelFormat::X8R8G8B8, 12, 12);
    Fill(dest, 12, 12, kUntouched);
    const RECT destClip{0, 0, 1, 1};
    dest.SetClipRect(&destClip);
    ASSERT_EQ(BltRotateZoom(&dest, &source, 3, 3, 255, 0, kOne, 0, nullptr), 1u);
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x < 7 && y >= 3 && y < 7;
            ASSERT_EQ(dest.Get(x, y), inside ? source.Get(x - 3 + 2, y - 3 + 1) : kUntouched) << x << "," << y;
        }
    // A source rect reaching past the image is cut first; the pivot (the
    // centre here) is that of the cut rectangle.
    source.SetClipRect(nullptr);
    Fill(dest, 12, 12, kUntouched);
    const RECT past{-4, -2, 4, 3}; // cut to (0, 0, 4, 3), centre (2, 1)
    ASSERT_EQ(BltRotateZoom(&dest, &source, 6, 6, 255, 0, kOne, 4, &past), 1u);
    EXPECT_EQ(dest.Get(6, 6), source.Get(2, 1));
    EXPECT_EQ(dest.Get(4, 5), source.Get(0, 0));
    const Written w = Scan(dest, 12, 12);
    EXPECT_EQ(w.m_count, 12);
    EXPECT_EQ(w.m_bounds.left, 4);
    EXPECT_EQ(w.m_bounds.top, 5);
    // A requested rectangle that only touches the source's clip leaves an
    // empty source: nothing drawn.
    source.SetClipRect(&sourceClip);
    Fill(dest, 12, 12, kUntouched);
    const RECT touching{6, 1, 8, 5};
    EXPECT_EQ(BltRotateZoom(&dest, &source, 0, 0, 255, 0, kOne, 0, &touching), 0u);
    EXPECT_EQ(Scan(dest, 12, 12).m_count, 0);
    // A clip whose edges are the wrong way round holds no pixels: the turn
    // reads nothing (the sanitizer build sees a read outside the source's
    // block otherwise).
    struct Inverted {
        RECT clip;
        std::int32_t x, y, opacity, angle, zoom, anchor;
    };
    const Inverted cases[] = {
        {{6, 5, 2, 1}, 3, 3, 255, 0, kOne, 0},
        {{6, 5, 2, 1}, 3, 3, 128, 0, kOne, 0},
    };
    for (const Inverted& c : cases) {
        source.SetClipRect(&c.clip);
        Fill(dest, 12, 12, kUntouched);
        EXPECT_EQ(BltRotateZoom(&dest, &source, c.x, c.y, c.opacity, c.angle, c.zoom, c.anchor, nullptr), 0u)
            << c.clip.left << " " << c.opacity;
        EXPECT_EQ(Scan(dest, 12, 12).m_count, 0);
    }
    CTestImage wide(PixelFormat::X8R8G8B8, 31, 16);
    FillIndexed(wide, 31, 16);
    const RECT wideInverted{13, 16, 11, 8};
    wide.SetClipRect(&wideInverted);
    CTestImage low(PixelFormat::X8R8G8B8, 20, 9);
    Fill(low, 20, 9, kUntouched);
    EXPECT_EQ(BltRotateZoom(&low, &wide, 13, -7, 156, INT_MIN, 198031, 5, nullptr), 0u);
    EXPECT_EQ(Scan(low, 20, 9).m_count, 0);
}

// A mirrored image turned about a corner pivot: the box is that of the
// mirrored, turned corners, so the whole image is drawn; drawn from the
// source's top-right corner it fills the same area as the unmirrored one.
TEST_F(RotateZoomTest, MirroredTurnAboutCornerStaysInsideItsBox) {
    CTestImage source(PixelFormat::X8R8G8B8, 40, 20);
    FillIndexed(source, 40, 20);
    for (std::int32_t angle : {5461, 12000, -9000, 30000}) {
        for (std::int32_t anchor : {0, 2, 6, 8}) {
            CTestImage plain(PixelFormat::X8R8G8B8, 200, 200), mirrored(PixelFormat::X8R8G8B8, 200, 200);
            Fill(plain, 200, 200, kUntouched);
            Fill(mirrored, 200, 200, kUntouched);
            ASSERT_EQ(BltRotateZoom(&plain, &source, 100, 100, 255, angle, kOne, anchor, nullptr), 1u);
            ASSERT_EQ(BltRotateZoom(&mirrored, &source, 100, 100, 255, angle, -kOne, anchor, nullptr), 1u);
            const Written p = Scan(plain, 200, 200), m = Scan(mirrored, 200, 200);
            // About 800 pixels either way; a box turned the wrong way round
            // cuts off a large part.
            EXPECT_NEAR(m.m_count, p.m_count, p.m_count / 25) << angle << " " << anchor;
            EXPECT_NEAR(m.m_count, 800, 40) << angle << " " << anchor;
        }
    }
}

TEST_F(RotateZoomTest, NegativeZoomMirrorsLeftToRight) {
    CTestImage source(PixelFormat::X8R8G8B8, 6, 3);
    FillIndexed(source, 6, 3);
    CTestImage dest(PixelFormat::X8R8G8B8, 12, 6);
    Fill(dest, 12, 6, kUntouched);
    ASSERT_EQ(BltRotateZoom(&dest, &source, 2, 1, 255, 0, -kOne, 44, nullptr), 1u);
    // Destination column 2 + i takes source column 6 - i; column 6 lies
    // outside, so the source's column 0 is not shown.
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t x = 0; x < 12; ++x) {
            const bool inside = x >= 3 && x < 8 && y >= 1 && y < 4;
            ASSERT_EQ(dest.Get(x, y), inside ? source.Get(6 - (x - 2), y - 1) : kUntouched) << x << "," << y;
        }
}

// Twice the size: each destination pixel takes the source pixel nearest
// its top-left corner, so the first column and row of blocks are halves.
TEST_F(RotateZoomTest, ZoomScalesAboutTheAnchor) {
    CTestImage source(PixelFormat::X8R8G8B8, 3, 2);
    FillIndexed(source, 3, 2);
    CTestImage dest(PixelFormat::X8R8G8B8, 10, 8);
    Fill(dest, 10, 8, kUntouched);
    ASSERT_EQ(BltRotateZoom(&dest, &source, 1, 1, 255, 0, 2 * kOne, 0, nullptr), 1u);
    for (std::int32_t y = 0; y < 8; ++y)
        for (std::int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 1 && x < 6 && y >= 1 && y < 4;
            ASSERT_EQ(dest.Get(x, y), inside ? source.Get(x / 2, y / 2) : kUntouched) << x << "," << y;
        }
}

// Key 0x00FF00: only the low 24 bits are compared.
TEST_F(RotateZoomTest, KeyComparesLow24Bits) {
    const std::uint32_t pixels[] = {0xFF00FF00u, 0x0000FF00u, 0x1200FF00u, 0x0000FF01u, 0x0001FF00u, 0x0000FE00u};
    const bool skipped[] = {true, true, true, false, false, false};
    for (std::int32_t opacity : {255, 200}) {
        CTestImage source(PixelFormat::X8R8G8B8, 6, 1), dest(PixelFormat::X8R8G8B8, 6, 1);
        source.SetColorKey(0x0000FF00u);
        for (std::int32_t i = 0; i < 6; ++i)
            source.Set(i, 0, pixels[i]);
        Fill(dest, 6, 1, kUntouched);
        ASSERT_EQ(BltRotateZoom(&dest, &source, 0, 0, opacity, 0, kOne, 0, nullptr), 1u);
        for (std::int32_t i = 0; i < 6; ++i)
            EXPECT_EQ(dest.Get(i, 0) == kUntouched, skipped[i]) << opacity << " " << std::hex << pixels[i];
    }
}

// An A8 mask onto A8R8G8B8 scales the alpha only; outside the turned mask
// nothing changes.
TEST_F(RotateZoomTest, MaskScalesAlphaOnly) {
    CTestImage mask(PixelFormat::A8, 4, 4);
    for (std::int32_t y = 0; y < 4; ++y)
        for (std::int32_t x = 0; x < 4; ++x)
            mask.Set(x, y, x == 0 ? 255u : x == 1 ? 0u : 128u);
    CTestImage dest(PixelFormat::A8R8G8B8, 12, 12);
    Fill(dest, 12, 12, 0xC8123456u);
    ASSERT_EQ(BltRotateZoom(&dest, &mask, 6, 6, 255, 16384, kOne, 4, nullptr), 1u);
    std::int32_t kept = 0, cleared = 0, scaled = 0;
    for (std::int32_t y = 0; y < 12; ++y)
        for (std::int32_t x = 0; x < 12; ++x) {
            const std::uint32_t v = dest.Get(x, y);
            ASSERT_EQ(v & 0xFFFFFFu, 0x123456u) << x << "," << y;
            const std::uint32_t a = v >> 24;
            kept += a == 0xC8;
            cleared += a == 0;
            scaled += a == ((0xC8u * 128 + 255) >> 8);
        }
    // A quarter turn draws mask rows 1 to 3 one to one; row 0 would fall on
    // the box's first column, which stays unchanged.
    EXPECT_EQ(cleared, 3);
    EXPECT_EQ(scaled, 6);
    EXPECT_EQ(kept, 144 - 9);
}

// Pairs no worker serves give 0 and draw nothing; the A8 and A8L8 pairs at
// partial opacity answer by their box alone.
TEST_F(RotateZoomTest, FormatPairs) {
    struct Case {
        std::uint32_t m_source, m_dest;
        std::int32_t m_opacity;
        std::uint32_t m_result;
    };
    const Case cases[] = {
        {PixelFormat::A8, PixelFormat::X8R8G8B8, 255, 0},
        {PixelFormat::A8, PixelFormat::A8, 255, 0},
        {PixelFormat::A8L8, PixelFormat::A8R8G8B8, 255, 0},
        {PixelFormat::R5G6B5, PixelFormat::X8R8G8B8, 255, 0},
        {PixelFormat::A4R4G4B4, PixelFormat::A8R8G8B8, 255, 0},
        {PixelFormat::B8G8R8, PixelFormat::X8R8G8B8, 128, 0},
        {PixelFormat::X8R8G8B8, PixelFormat::R5G6B5, 255, 0},
        {PixelFormat::A8R8G8B8, PixelFormat::A8, 128, 0},
        {PixelFormat::A2R10G10B10, PixelFormat::A8R8G8B8, 255, 0},
        {PixelFormat::A8, PixelFormat::A8, 128, 1},
        {PixelFormat::A8, PixelFormat::A8L8, 17, 1},
        {PixelFormat::A8L8, PixelFormat::A8, 200, 1},
        {PixelFormat::A8L8, PixelFormat::A8L8, 256, 1},
        {PixelFormat::A8, PixelFormat::A8R8G8B8, 128, 0},
    };
    for (const Case& c : cases) {
        CTestImage source(c.m_source, 5, 5), dest(c.m_dest, 9, 9);
        source.FillBytes(0x77);
        dest.FillBytes(0x33);
        const auto before = dest.Bytes();
        EXPECT_EQ(BltRotateZoom(&dest, &source, 4, 4, c.m_opacity, 4000, kOne, 44, nullptr), c.m_result)
            << c.m_source << "->" << c.m_dest << " at " << c.m_opacity;
        EXPECT_EQ(dest.Bytes(), before) << c.m_source << "->" << c.m_dest;
        if (c.m_result == 1) {
            EXPECT_EQ(BltRotateZoom(&dest, &source, 4, 4, c.m_opacity, 4000, 0, 44, nullptr), 0u);
        }
    }
}

// Extreme arguments: positions, angles and zooms at the ends of their range
// convert by the one rule and wrap; nothing is read or written outside the
// images (the sanitizer build sees the exact-size blocks).
TEST_F(RotateZoomTest, ExtremeArgumentsStayInBounds) {
    CTestImage source(PixelFormat::X8R8G8B8, 9, 7);
    FillIndexed(source, 9, 7);
    const std::int32_t positions[] = {INT_MIN, -100000, 0, 5, INT_MAX};
    const std::int32_t angles[] = {INT_MIN, -1, 0, 7777, INT_MAX};
    const std::int32_t zooms[] = {INT_MIN, -1, 1, 0x7FFF0000, INT_MAX, 0x40000000};
    for (std::int32_t p : positions)
        for (std::int32_t a : angles)
            for (std::int32_t z : zooms) {
                CTestImage dest(PixelFormat::X8R8G8B8, 16, 12);
                Fill(dest, 16, 12, kUntouched);
                const std::uint32_t r = BltRotateZoom(&dest, &source, p, p, 255, a, z, 44, nullptr);
                EXPECT_LE(r, 1u);
                if (r == 0) {
                    EXPECT_EQ(Scan(dest, 16, 12).m_count, 0) << p << " " << a << " " << z;
                }
            }
}

// Rows padded past the last pixel: the padding stays as it was.
TEST_F(RotateZoomTest, GuardBytesBetweenRowsUntouched) {
    CTestImage source(PixelFormat::A8R8G8B8, 30, 20, 30 * 4 + 12);
    source.FillBytes(0xC0);
    CTestImage dest(PixelFormat::A8R8G8B8, 24, 24, 24 * 4 + 20);
    dest.FillBytes(0x40);
    ASSERT_EQ(BltRotateZoom(&dest, &source, 12, 12, 180, 7000, 0x14000, 4, nullptr), 1u);
    const auto bytes = dest.Bytes();
    std::int32_t changed = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t column = i % (24 * 4 + 20);
        if (column >= 24 * 4)
            ASSERT_EQ(bytes[i], 0x40) << i;
        else
            changed += bytes[i] != 0x40;
    }
    EXPECT_GT(changed, 24 * 24 * 4 / 2);
}

} // namespace
