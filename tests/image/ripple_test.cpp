// The ripple and wave displacement: samples and shading against the
// oracle's double-precision answers, whole draws of every kind and format
// pair, and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "image/effects/ripple.h"
#include "tests/image/blit_test_image.h"

namespace {

// Tests the water effect at two levels. Surface packs the arguments into a parameter record and
// turns it into a wave surface, and Displace then asks it for the source position and shade of one
// pixel; hand-worked and fixture samples check those numbers exactly. The draw tests run
// BltRippleWave on small images and compare pixels, the returned 0 or 1 and the order of locks.
// InitImageLibrary runs once before the first test of the suite, so tests that use this fixture
// class can rely on it.
class RippleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitImageLibrary(); }
};

WaveSurface Surface(std::int32_t cx, std::int32_t cy, std::int32_t amplitude, std::int32_t waveNumber,
                    std::int32_t phase, float refraction) {
    BltParams params;
    // The record holds words, so the float travels as its raw bits. A numeric cast would turn
    // 1.333 into 1. The signed arguments survive their casts as well: -7 becomes 0xFFFFFFF9 and
    // reads back as -7.
    params.m_word1 = std::bit_cast<std::uint32_t>(refraction);
    params.SetWords(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy));
    params.SetParams(static_cast<std::uint32_t>(amplitude), static_cast<std::uint32_t>(waveNumber),
                     static_cast<std::uint32_t>(phase));
    return MakeWaveSurface(params);
}

// Returns the shade and leaves the source position in s.sampleX and s.sampleY, so callers must run
// it before they read those fields. A kind other than 1 or 2 ends in the horizontal wave; keep to
// 1..3.
std::int64_t Displace(std::int32_t kind, WaveSurface& s, std::int32_t x, std::int32_t y) {
    switch (kind) {
    case 1:
        return DisplaceRipple(s, x, y);
    case 2:
        return DisplaceWaveVertical(s, x, y);
    default:
        return DisplaceWaveHorizontal(s, x, y);
    }
}

// Returns the rest of each line that starts with the tag and a space; the space keeps a tag from
// matching a longer word. If the file can't be opened the list is simply empty, which is why
// callers check its size first.
std::vector<std::string> CaseLines(const std::string& tag) {
    std::ifstream in(IMAGE_FIXTURE_DIR "/ripple_cases.txt");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(tag + " ", 0) == 0)
            out.push_back(line.substr(tag.size() + 1));
    return out;
}

TEST_F(RippleTest, SurfaceFromTheRecord) {
    // Amplitude is 16.16 fixed point: 3 * 65536 + 32768 stands for 3.5. Wave number and phase
    // count 65536 to a full turn, so 16384 is pi / 2 and -32768 is -pi. Scaling by powers of two
    // loses nothing, which allows exact comparison. Before a displacement the sample position
    // equals the centre.
    const WaveSurface s = Surface(-7, 9, 3 * 65536 + 32768, 16384, -32768, 1.5f);
    EXPECT_EQ(s.amplitude, 3.5);
    EXPECT_EQ(s.waveNumber, std::numbers::pi / 2);
    EXPECT_EQ(s.phase, -std::numbers::pi);
    EXPECT_EQ(s.refraction, 1.5);
    EXPECT_EQ(s.refractionSquared, 2.25);
    EXPECT_EQ(s.centerX, -7);
    EXPECT_EQ(s.centerY, 9);
    EXPECT_EQ(s.sampleX, -7);
    EXPECT_EQ(s.sampleY, 9);
}

TEST_F(RippleTest, WorkedSamples) {
    struct Case {
        std::int32_t kind, x, y, sx, sy;
    };
    // Each point except the last lies 10 pixels from the centre (100, 100) as its kind measures
    // distance: 6 and 8 across give 10 for the ripple, while the waves look at y alone or x alone.
    // Equal distances mean equal slopes, hence the one shared shade below.
    const Case cases[] = {
        {1, 106, 108, 107, 109}, {1, 110, 100, 112, 100}, {2, 50, 110, 50, 112},
        {3, 110, 50, 112, 50},   {1, 100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        // 262144 is an amplitude of 4, and 1043 / 65536 of a turn is about 0.1 radian per pixel,
        // so 10 pixels make about 1 radian.
        WaveSurface s = Surface(100, 100, 262144, 1043, 0, 1.333f);
        const std::int64_t shade = Displace(c.kind, s, c.x, c.y);
        EXPECT_EQ(s.sampleX, c.sx) << c.kind << " " << c.x << "," << c.y;
        EXPECT_EQ(s.sampleY, c.sy) << c.kind << " " << c.x << "," << c.y;
        // Only the centre point has x = 100. It must map to itself, and its shade is not compared.
        if (c.x != 100) {
            EXPECT_EQ(shade, 64057);
            EXPECT_EQ(shade >> 8, 250);
        }
    }
    // A refraction of exactly 1 bends nothing; the slope still shades.
    for (std::int32_t kind = 1; kind <= 3; ++kind) {
        WaveSurface s = Surface(100, 100, 262144, 1043, 0, 1.0f);
        EXPECT_LT(Displace(kind, s, 106, 108), 65536);
        EXPECT_EQ(s.sampleX, 106);
        EXPECT_EQ(s.sampleY, 108);
    }
}

TEST_F(RippleTest, OracleSamples) {
    const std::vector<std::string> lines = CaseLines("sample");
    ASSERT_GT(lines.size(), 100u);
    for (const std::string& line : lines) {
        std::istringstream f(line);
        std::int32_t kind, cx, cy, amp, k, phase, x, y, sx, sy;
        std::uint32_t bits;
        std::int64_t shade;
        f >> kind >> cx >> cy >> amp >> k >> phase >> std::hex >> bits >> std::dec >> x >> y >> sx >> sy >> shade;
        ASSERT_TRUE(f) << line;
        // Each line gets a new surface, since a displacement writes its result into the surface it
        // is given. The refraction is stored in the fixture as hexadecimal bits, so no decimal
        // rounding can disturb the exact comparison.
        WaveSurface s = Surface(cx, cy, amp, k, phase, std::bit_cast<float>(bits));
        EXPECT_EQ(Displace(kind, s, x, y), shade) << line;
        EXPECT_EQ(s.sampleX, sx) << line;
        EXPECT_EQ(s.sampleY, sy) << line;
    }
}

// Leaves the stream in hexadecimal mode, so decimal fields must be read before the first call. A
// short line does not stop the loop; it leaves the stream failed for the caller to check.
std::vector<std::uint32_t> ReadPixels(std::istringstream& f, std::size_t n) {
    std::vector<std::uint32_t> out(n);
    for (auto& v : out)
        f >> std::hex >> v;
    return out;
}

// Source 12x10, rectangle (1, 1)-(11, 9) drawn at (2, 3) of a 16x14
// destination with padded rows; the whole destination is compared, so the
// pixels around the rectangle are checked too.
TEST_F(RippleTest, OracleDraws) {
    const std::vector<std::string> lines = CaseLines("draw");
    ASSERT_EQ(lines.size(), 60u);
    for (const std::string& line : lines) {
        std::istringstream f(line);
        std::int32_t kind, cx, cy, amp, k, phase;
        std::uint32_t sf, df, bits;
        f >> kind >> sf >> df >> cx >> cy >> amp >> k >> phase >> std::hex >> bits;
        const std::vector<std::uint32_t> src = ReadPixels(f, 12 * 10);
        const std::vector<std::uint32_t> dst = ReadPixels(f, 16 * 14);
        const std::vector<std::uint32_t> expected = ReadPixels(f, 16 * 14);
        ASSERT_TRUE(f) << line.substr(0, 60);
        // Format 1 takes one byte per pixel, the others here four. The source rows thus carry 1 or
        // 4 bytes of padding (13 - 12, 52 - 48) and the destination rows 3 or 8 (19 - 16, 72 -
        // 64), so code that took the width for the pitch would drift.
        CTestImage source(sf, 12, 10, sf == 1 ? 13 : 52);
        CTestImage dest(df, 16, 14, df == 1 ? 19 : 72);
        for (std::int32_t y = 0; y < 10; ++y)
            for (std::int32_t x = 0; x < 12; ++x)
                source.Set(x, y, src[static_cast<std::size_t>(y * 12 + x)]);
        for (std::int32_t y = 0; y < 14; ++y)
            for (std::int32_t x = 0; x < 16; ++x)
                dest.Set(x, y, dst[static_cast<std::size_t>(y * 16 + x)]);
        const RECT rect{1, 1, 11, 9};
        // The wave centre comes after the refraction here, whereas the fixture line and Surface
        // put it first.
        ASSERT_EQ(BltRippleWave(&dest, &source, kind, 2, 3, amp, k, phase, std::bit_cast<float>(bits), cx, cy, &rect),
                  1u)
            << line.substr(0, 60);
        std::int32_t wrong = 0;
        // The counter rises only on a mismatch, and only the first three of each draw are
        // reported, so one bad draw doesn't flood the output and the remaining lines still run.
        for (std::int32_t y = 0; y < 14; ++y)
            for (std::int32_t x = 0; x < 16; ++x)
                if (dest.Get(x, y) != expected[static_cast<std::size_t>(y * 16 + x)] && ++wrong <= 3)
                    ADD_FAILURE() << line.substr(0, 60) << " at " << x << "," << y << ": " << std::hex << dest.Get(x, y)
                                  << " expected " << expected[static_cast<std::size_t>(y * 16 + x)];
    }
}

// Alpha is forced to 255, so the result is opaque. The products are signed ints and limit the
// size: at y = 12 the second one is 2224868580, past INT_MAX, while the images used here stop at y
// = 7.
void FillPattern(CTestImage& image, std::int32_t w, std::int32_t h, std::uint32_t seed) {
    for (std::int32_t y = 0; y < h; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            image.Set(x, y, (seed + static_cast<std::uint32_t>(x * 0x01030507 + y * 0x0B0D1113)) | 0xFF000000u);
}

TEST_F(RippleTest, FlatWaterCopiesAnOpaqueSource) {
    for (std::int32_t kind = 1; kind <= 3; ++kind) {
        CTestImage source(PixelFormat::A8R8G8B8, 9, 7);
        CTestImage dest(PixelFormat::X8R8G8B8, 9, 7);
        FillPattern(source, 9, 7, 0x123456);
        FillPattern(dest, 9, 7, 0xABCDEF);
        // Amplitude 0 makes the surface flat, so wave number 3000, phase 77 and refraction 1.333
        // must have no effect. The destination starts with a different pattern, so a draw that
        // wrote nothing would fail the comparison.
        ASSERT_EQ(BltRippleWave(&dest, &source, kind, 0, 0, 0, 3000, 77, 1.333f, 4, 3, nullptr), 1u);
        EXPECT_EQ(dest.Bytes(), source.Bytes()) << kind;
    }
}

TEST_F(RippleTest, FarSamplesRepeatTheEdges) {
    // Into a transparent destination a drawn pixel takes its sample's colour
    // exactly. The pixels around the rectangle carry a marker that must never
    // show; a large amplitude throws many samples past the edges.
    const RECT rect{3, 1, 9, 5};
    CTestImage source(PixelFormat::A8R8G8B8, 12, 6);
    for (std::int32_t y = 0; y < 6; ++y)
        for (std::int32_t x = 0; x < 12; ++x) {
            const bool inside = x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
            // Each pixel inside the rectangle stores its own position, x in the low byte and y in
            // the next, so a drawn pixel tells where it was sampled.
            source.Set(x, y, inside ? 0xFF000000u | static_cast<std::uint32_t>(y << 8 | x) : 0xFFFF00FFu);
        }
    for (std::int32_t kind = 1; kind <= 3; ++kind) {
        CTestImage dest(PixelFormat::A8R8G8B8, 6, 4);
        dest.FillBytes(0);
        ASSERT_EQ(BltRippleWave(&dest, &source, kind, 0, 0, 40 * 65536, 6000, 0, 1.333f, 5, 3, &rect), 1u);
        std::int32_t atEdge = 0;
        for (std::int32_t y = 0; y < 4; ++y)
            for (std::int32_t x = 0; x < 6; ++x) {
                const std::uint32_t got = dest.Get(x, y);
                if ((got >> 24) == 0)
                    continue;
                const std::int32_t sx = static_cast<std::int32_t>(got & 0xFF),
                                   sy = static_cast<std::int32_t>(got >> 8 & 0xFF);
                ASSERT_NE(got & 0xFFFFFF, 0xFF00FFu) << kind << " " << x << "," << y;
                ASSERT_TRUE(sx >= rect.left && sx < rect.right && sy >= rect.top && sy < rect.bottom);
                // Adds 1 when the sample came from the border of the rectangle. The check after
                // the loops needs at least five, so a destination left fully transparent, where
                // every pixel is skipped, can't pass.
                atEdge += sx == rect.left || sx == rect.right - 1 || sy == rect.top || sy == rect.bottom - 1;
            }
        EXPECT_GT(atEdge, 4) << kind;
    }
}

TEST_F(RippleTest, RefractionReplacedOrRefused) {
    // Builds both images anew for each call, so results differ only through the refraction. The
    // destination's bytes are handed back even when the draw is refused, which lets the caller
    // check that nothing was written.
    const auto draw = [](float refraction, std::vector<std::uint8_t>* pixels) {
        CTestImage source(PixelFormat::A8R8G8B8, 10, 8);
        CTestImage dest(PixelFormat::A8R8G8B8, 10, 8);
        FillPattern(source, 10, 8, 0x3377);
        FillPattern(dest, 10, 8, 0x99);
        const std::uint32_t result =
            BltRippleWave(&dest, &source, 1, 0, 0, 300000, 3000, 500, refraction, 4, 4, nullptr);
        *pixels = dest.Bytes();
        return result;
    };
    std::vector<std::uint8_t> reference, got, untouched;
    ASSERT_EQ(draw(1.333f, &reference), 1u);
    // Zero, negative zero and negative values, infinity included, must draw exactly what 1.333
    // draws.
    for (float r : {0.0f, -0.0f, -2.0f, -std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(draw(r, &got), 1u) << r;
        EXPECT_EQ(got, reference) << r;
    }
    CTestImage dest(PixelFormat::A8R8G8B8, 10, 8);
    FillPattern(dest, 10, 8, 0x99);
    untouched = dest.Bytes();
    // Values between 0 and 1 are refused, not replaced. So is NaN, which compares false with
    // everything and therefore can't be caught by a plain test for zero or less.
    for (float r : {0.5f, 0.999f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(draw(r, &got), 0u) << r;
        EXPECT_EQ(got, untouched) << r;
    }
}

TEST_F(RippleTest, RefusalsLeaveBothImagesAlone) {
    using Log = std::vector<std::string>;
    struct Pair {
        std::uint32_t from, to;
        bool served;
    };
    const Pair pairs[] = {{9, 8, true},  {9, 9, true},  {1, 9, true},  {1, 1, true}, {8, 8, false},
                          {8, 9, false}, {9, 1, false}, {1, 8, false}, {3, 3, false}};
    for (const Pair& p : pairs) {
        Log log;
        CTestImage source(p.from, 4, 4, 0, &log, "source");
        CTestImage dest(p.to, 4, 4, 0, &log, "dest");
        source.FillBytes(0xC0);
        dest.FillBytes(0x40);
        const std::vector<std::uint8_t> before = dest.Bytes();
        EXPECT_EQ(BltRippleWave(&dest, &source, 2, 0, 0, 65536, 100, 0, 1.333f, 1, 1, nullptr), p.served ? 1u : 0u)
            << p.from << "->" << p.to;
        // Both images are locked, source first, and released in reverse order even for pairs that
        // are not served, so the answer 0 there comes after the locks.
        EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock dest", "unlock source"}));
        // The pair 1 to 1 is a special case: it answers 1 but leaves the destination as it was.
        if (!p.served || (p.from == 1 && p.to == 1)) {
            EXPECT_EQ(dest.Bytes(), before) << p.from << "->" << p.to;
        } else {
            EXPECT_NE(dest.Bytes(), before) << p.from << "->" << p.to;
        }
    }
    for (std::int32_t kind : {0, 4, -1}) {
        Log log;
        CTestImage source(9, 4, 4, 0, &log, "source");
        CTestImage dest(9, 4, 4, 0, &log, "dest");
        EXPECT_EQ(BltRippleWave(&dest, &source, kind, 0, 0, 65536, 100, 0, 1.333f, 1, 1, nullptr), 0u);
        // An unknown kind is turned down before an image is locked. The next block expects the
        // same when source and destination are one image.
        EXPECT_TRUE(log.empty());
    }
    {
        Log log;
        CTestImage image(9, 4, 4, 0, &log, "image");
        image.FillBytes(0x80);
        EXPECT_EQ(BltRippleWave(&image, &image, 1, 0, 0, 65536, 100, 0, 1.333f, 1, 1, nullptr), 0u);
        EXPECT_TRUE(log.empty());
    }
    {
        Log log;
        CTestImage source(9, 4, 4, 0, &log, "source");
        CTestImage dest(9, 4, 4, 0, &log, "dest");
        dest.m_refuse = true;
        EXPECT_EQ(BltRippleWave(&dest, &source, 1, 0, 0, 65536, 100, 0, 1.333f, 1, 1, nullptr), 0u);
        // The refused attempt is logged but has no matching unlock. The source, already locked by
        // then, must still be released.
        EXPECT_EQ(log, (Log{"lock source", "lock dest", "unlock source"}));
    }
    {
        // Entirely outside the destination: nothing to prepare.
        CTestImage source(9, 4, 4);
        CTestImage dest(9, 4, 4);
        // Column 4 is the first one past the right edge of a destination 4 pixels wide, so no part
        // of the source remains to be drawn.
        EXPECT_EQ(BltRippleWave(&dest, &source, 1, 4, 0, 65536, 100, 0, 1.333f, 1, 1, nullptr), 0u);
    }
}

} // namespace
