// Two-image pixel operations: the worked pixel on both paths, the key and
// alpha rules of each member, sampling, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image/effects/pixel_blend.h"
#include "tests/image/blit_test_image.h"

namespace {

// Checks BltPixelOp, which combines a source image with a destination, and its per-channel helper
// PixelBlendChannel. Many cases go through Combine, which blends a single pixel and selects the
// unscaled path with a null size or the scaled path with a mirrored one. The remaining tests build
// larger images to check sampling, guard pixels, lock order and rows of many widths. Expected
// values come from worked constants, from a per-pixel formula and from a fixture text file.
std::uint32_t Rgb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return a << 24 | r << 16 | g << 8 | b;
}

// One source pixel onto one destination pixel; mirrored takes the scaled
// path.
std::uint32_t Combine(std::int32_t op, std::uint32_t sf, std::uint32_t s, std::uint32_t df, std::uint32_t d,
                      bool scaled, std::int32_t* result = nullptr) {
    // At one pixel, mirroring reads the same source pixel as a plain copy, so any difference
    // between the two results comes from the path and not from the position.
    CTestImage source(sf, 1, 1), dest(df, 1, 1);
    source.Set(0, 0, s);
    dest.Set(0, 0, d);
    const SIZE mirrored{-1, 1};
    const std::int32_t r = BltPixelOp(&dest, op, &source, 0, 0, scaled ? &mirrored : nullptr, nullptr, 0);
    // A caller that passes result takes over the check of the return value; otherwise 1 is
    // required. A pixel dropped by its key still counts as success, so the key tests go through
    // the same check.
    if (result)
        *result = r;
    else
        EXPECT_EQ(r, 1) << "op " << op;
    return dest.Get(0, 0);
}

TEST(PixelBlendTest, WorkedPixel) {
    struct Case {
        std::int32_t m_op;
        std::uint32_t m_alpha;
        std::uint32_t m_unscaled, m_scaled; // R, G, B of the result
    };
    // Source (200, 100, 50) meets destination (100, 150, 250). At alpha 128 the source weighs
    // (100, 50, 25), so add gives 200, 200 and 275 clamped to 255, or C8C8FF. The paths differ
    // only under multiply, by at most one per channel: unscaled red is (100 * 200 + 255) / 256 =
    // 79, or 4F, against 4E scaled.
    const Case cases[] = {
        {PixelBlendOp::Add, 255, 0xFFFAFF, 0xFFFAFF},        {PixelBlendOp::Add, 128, 0xC8C8FF, 0xC8C8FF},
        {PixelBlendOp::Subtract, 255, 0x0032C8, 0x0032C8},   {PixelBlendOp::Subtract, 128, 0x0064E1, 0x0064E1},
        {PixelBlendOp::Multiply, 255, 0x4F3B31, 0x4E3A31},   {PixelBlendOp::Multiply, 128, 0x281E19, 0x271D19},
        {PixelBlendOp::Screen, 255, 0xDDBFFB, 0xDDBFFB},     {PixelBlendOp::HardLight, 255, 0xBB7662, 0xBB7662},
        {PixelBlendOp::SoftLight, 255, 0xBE726E, 0xBE726E},  {PixelBlendOp::Overlay, 255, 0x9D7FF7, 0x9D7FF7},
        {PixelBlendOp::ColorDodge, 255, 0xFFF2FF, 0xFFF2FF}, {PixelBlendOp::ColorBurn, 255, 0x73002E, 0x73002E},
        {PixelBlendOp::Darken, 255, 0x646432, 0x646432},     {PixelBlendOp::Lighten, 255, 0xC896FA, 0xC896FA},
        {PixelBlendOp::Difference, 255, 0x6432C8, 0x6432C8}, {PixelBlendOp::Exclusion, 255, 0x8E84CA, 0x8E84CA},
    };
    for (const Case& c : cases) {
        const std::uint32_t s = Rgb(c.m_alpha, 200, 100, 50), d = Rgb(0x77, 100, 150, 250);
        // Destination A8R8G8B8 keeps its fourth byte on both paths.
        EXPECT_EQ(Combine(c.m_op, PixelFormat::A8R8G8B8, s, PixelFormat::A8R8G8B8, d, false),
                  0x77000000u | c.m_unscaled)
            << "op " << c.m_op << " a " << c.m_alpha;
        EXPECT_EQ(Combine(c.m_op, PixelFormat::A8R8G8B8, s, PixelFormat::A8R8G8B8, d, true), 0x77000000u | c.m_scaled)
            << "op " << c.m_op << " a " << c.m_alpha;
    }
}

TEST(PixelBlendTest, ChannelEdges) {
    // The source channel comes first and the destination second. Dodge divides by 255 minus the
    // destination: the table's green is 100 * 255 / 105 = 242, or F2. Here the divisor is 1 and
    // the large quotient has to be clamped.
    EXPECT_EQ(PixelBlendChannel(PixelBlendOp::ColorDodge, 255, 254), 255u);
    EXPECT_EQ(PixelBlendChannel(PixelBlendOp::ColorBurn, 0, 1), 0u);
    for (std::uint32_t v = 0; v < 256; ++v) {
        // Destination 255 under dodge and 0 under burn would make the divisor zero, so each has a
        // fixed answer whatever the source is. Soft light returns the source unchanged at
        // destination 128.
        EXPECT_EQ(PixelBlendChannel(PixelBlendOp::ColorDodge, v, 255), 255u);
        EXPECT_EQ(PixelBlendChannel(PixelBlendOp::ColorBurn, v, 0), 0u);
        EXPECT_EQ(PixelBlendChannel(PixelBlendOp::SoftLight, v, 128), v);
        // Steps of 5 include both 0 and 255. The inner loop relies on the codes from Screen to
        // Exclusion being consecutive. A result above 255 would spill into the neighbouring
        // channel when the pixel is packed.
        for (std::uint32_t d = 0; d < 256; d += 5)
            for (std::int32_t op = PixelBlendOp::Screen; op <= PixelBlendOp::Exclusion; ++op)
                ASSERT_LE(PixelBlendChannel(op, v, d), 255u) << op << " " << v << " " << d;
    }
}

TEST(PixelBlendTest, AlphaAndFourthByte) {
    const std::uint32_t d = Rgb(0x44, 100, 150, 250);
    for (bool scaled : {false, true}) {
        // A transparent source of format 9: no change under add and subtract,
        // black under multiply, opaque under codes 4 to 13.
        const std::uint32_t clear = Rgb(0, 200, 100, 50);
        EXPECT_EQ(Combine(PixelBlendOp::Add, 9, clear, 9, d, scaled), d);
        EXPECT_EQ(Combine(PixelBlendOp::Subtract, 9, clear, 9, d, scaled), d);
        // Alpha 0 weighs the source down to black, and multiplying by black clears the colour
        // while the destination's 0x44 stays.
        EXPECT_EQ(Combine(PixelBlendOp::Multiply, 9, clear, 9, d, scaled), 0x44000000u);
        // Darken ignores the alpha and takes the smaller value per channel: 100 of 200 and 100,
        // 100 of 100 and 150, 50 of 50 and 250.
        EXPECT_EQ(Combine(PixelBlendOp::Darken, 9, clear, 9, d, scaled), Rgb(0x44, 100, 100, 50));
        // White on white multiplies to 255 unscaled and 254 scaled.
        EXPECT_EQ(Combine(PixelBlendOp::Multiply, 8, 0xFFFFFFFF, 9, 0xFFFFFFFF, scaled),
                  scaled ? 0xFFFEFEFEu : 0xFFFFFFFFu);
        // Destination X8R8G8B8: add sets the fourth byte on the scaled path
        // only; codes 4 to 13 never write it.
        EXPECT_EQ(Combine(PixelBlendOp::Add, 8, Rgb(0, 1, 1, 1), 8, Rgb(0x12, 1, 1, 1), scaled),
                  Rgb(scaled ? 0xFF : 0x12, 2, 2, 2));
        EXPECT_EQ(Combine(PixelBlendOp::Lighten, 8, Rgb(0, 9, 9, 9), 8, Rgb(0x12, 1, 1, 1), scaled),
                  Rgb(0x12, 9, 9, 9));
    }
}

TEST(PixelBlendTest, ColourKeys) {
    // Default key of an X8R8G8B8 source: 0xFF00FF00.
    const std::uint32_t d = Rgb(0x12, 10, 10, 10);
    // The destination colour of 10 differs from black and from the key, so in most cases a dropped
    // pixel can be told from a combined one.
    for (bool scaled : {false, true}) {
        // The key with its own fourth byte is dropped on both paths.
        EXPECT_EQ(Combine(PixelBlendOp::Add, 8, 0xFF00FF00u, 8, d, scaled), d);
        EXPECT_EQ(Combine(PixelBlendOp::Screen, 8, 0xFF00FF00u, 9, d, scaled), d);
        // Another fourth byte: dropped on the scaled path, combined unscaled
        // under add, subtract and multiply; dropped under codes 4 to 13.
        EXPECT_EQ(Combine(PixelBlendOp::Add, 8, 0x0000FF00u, 8, d, scaled), scaled ? d : Rgb(0x12, 10, 255, 10));
        EXPECT_EQ(Combine(PixelBlendOp::Lighten, 8, 0x0000FF00u, 8, d, scaled), d);
        // A source with alpha keys on black under codes 4 to 13 only.
        EXPECT_EQ(Combine(PixelBlendOp::Lighten, 9, 0x80000000u, 8, d, scaled), d);
        // Darken is the telling case for the black key: a black that was combined would pull 10
        // down to 0.
        EXPECT_EQ(Combine(PixelBlendOp::Darken, 9, 0x80000000u, 9, d, scaled), d);
        EXPECT_EQ(Combine(PixelBlendOp::Subtract, 9, 0xFF000000u, 9, d, scaled), d);
        // Under multiply black is an ordinary colour for a source with alpha, so the destination
        // turns black and keeps its 0x12.
        EXPECT_EQ(Combine(PixelBlendOp::Multiply, 9, 0xFF000000u, 9, d, scaled), 0x12000000u);
    }
}

TEST(PixelBlendTest, SamplingAndGuards) {
    CTestImage source(PixelFormat::X8R8G8B8, 10, 1);
    // Blue holds the column number plus one, so column 0 can be told from a destination pixel that
    // was left at zero.
    for (std::int32_t x = 0; x < 10; ++x)
        source.Set(x, 0, Rgb(0xFF, 0, 0, static_cast<std::uint32_t>(x + 1)));
    for (std::int32_t width : {4, -4}) {
        CTestImage dest(PixelFormat::X8R8G8B8, 8, 3);
        dest.FillBytes(0);
        const SIZE size{width, 1};
        // Lighten over a zeroed destination returns the sampled source value itself, and the
        // fourth byte stays 0, so dest.Get shows directly which column was read.
        ASSERT_EQ(BltPixelOp(&dest, PixelBlendOp::Lighten, &source, 2, 1, &size, nullptr, 0), 1);
        // Ten columns onto four advance 2.5 each, rounded down: 0, 2, 5, 7. Mirroring subtracts
        // those offsets from the last column, 9 - 0, 9 - 2, 9 - 5, 9 - 7, which is not the forward
        // list reversed. The drawn columns are 2 to 5 for both signs.
        const std::vector<std::uint32_t> want =
            width > 0 ? std::vector<std::uint32_t>{0, 2, 5, 7} : std::vector<std::uint32_t>{9, 7, 4, 2};
        for (std::int32_t y = 0; y < 3; ++y)
            for (std::int32_t x = 0; x < 8; ++x) {
                const bool inside = y == 1 && x >= 2 && x < 6;
                EXPECT_EQ(dest.Get(x, y), inside ? want[static_cast<std::size_t>(x - 2)] + 1 : 0u)
                    << width << " " << x << "," << y;
            }
    }
    // Unscaled, a source rectangle onto a point; the rest stays.
    CTestImage dest(PixelFormat::A8R8G8B8, 6, 2);
    dest.FillBytes(0);
    // Columns 3 to 5 land on destination columns 1 to 3, so column x shows source column x + 2,
    // whose value is x + 3.
    const RECT rect{3, 0, 6, 1};
    ASSERT_EQ(BltPixelOp(&dest, PixelBlendOp::Add, &source, 1, 1, nullptr, &rect, 0), 1);
    for (std::int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(dest.Get(x, 0), 0u);
        EXPECT_EQ(dest.Get(x, 1), x >= 1 && x < 4 ? static_cast<std::uint32_t>(x + 3) : 0u) << x;
    }
}

TEST(PixelBlendTest, Refusals) {
    CTestImage image(PixelFormat::A8R8G8B8, 2, 2), other(PixelFormat::A8R8G8B8, 2, 2);
    image.FillBytes(0x40);
    other.FillBytes(0x40);
    const auto before = image.Bytes();
    // An image cannot be its own source.
    EXPECT_EQ(BltPixelOp(&image, PixelBlendOp::Add, &image, 0, 0, nullptr, nullptr, 0), 0);
    // The valid codes are 1 to 13, so these are the neighbours of both ends and a negative code.
    for (std::int32_t op : {0, 14, -1})
        EXPECT_EQ(BltPixelOp(&image, op, &other, 0, 0, nullptr, nullptr, 0), 0) << op;
    // This has to come before the calls below, some of which may lock the image. It shows that the
    // same-image and bad-code refusals happen before any lock on it.
    EXPECT_EQ(image.m_lockCalls, 0);
    const SIZE zero{0, 2};
    EXPECT_EQ(BltPixelOp(&image, PixelBlendOp::Add, &other, 0, 0, &zero, nullptr, 0), 0);
    // The destination is 2 x 2, so a draw at (5, 5) misses it completely and counts as a refusal.
    EXPECT_EQ(BltPixelOp(&image, PixelBlendOp::Add, &other, 5, 5, nullptr, nullptr, 0), 0);
    other.m_refuse = true;
    EXPECT_EQ(BltPixelOp(&image, PixelBlendOp::Add, &other, 0, 0, nullptr, nullptr, 0), 0);
    other.m_refuse = false;
    image.m_refuse = true;
    EXPECT_EQ(BltPixelOp(&image, PixelBlendOp::Add, &other, 0, 0, nullptr, nullptr, 0), 0);
    image.m_refuse = false;
    // One comparison covers the refusals so far, which is why image keeps its contents and just
    // the refuse flags change in between. The held counts show that each granted lock was given
    // back, even when the other image refused.
    EXPECT_EQ(image.Bytes(), before);
    EXPECT_EQ(other.m_held, 0);
    EXPECT_EQ(image.m_held, 0);
    // 24-bit on either side: both locked and unlocked, source first.
    for (bool sourceIs24 : {true, false}) {
        // A shared log records the order across both images. The unsupported format is noticed
        // after both locks, so the unlocks must still run in reverse.
        std::vector<std::string> log;
        CTestImage s(sourceIs24 ? PixelFormat::B8G8R8 : PixelFormat::A8R8G8B8, 2, 2, 0, &log, "s");
        CTestImage d(sourceIs24 ? PixelFormat::A8R8G8B8 : PixelFormat::B8G8R8, 2, 2, 0, &log, "d");
        d.FillBytes(0x11);
        const auto dBefore = d.Bytes();
        EXPECT_EQ(BltPixelOp(&d, PixelBlendOp::Screen, &s, 0, 0, nullptr, nullptr, 0), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"lock s", "lock d", "unlock d", "unlock s"}));
        EXPECT_EQ(d.Bytes(), dBefore);
    }
}

// The unscaled four-pixel rows against the per-pixel rule at every width
// of 1 to 19, inside a frame of guard pixels.
TEST(PixelBlendTest, VectorRowsMatchPerPixelRule) {
    // A fixed seed keeps failures repeatable, since the standard defines the output sequence of
    // mt19937.
    std::mt19937 rng(11);
    for (std::int32_t op : {PixelBlendOp::Add, PixelBlendOp::Subtract, PixelBlendOp::Multiply})
        for (std::uint32_t sf : {PixelFormat::X8R8G8B8, PixelFormat::A8R8G8B8})
            for (std::int32_t w = 1; w <= 19; ++w) {
                CTestImage source(sf, w, 2), dest(PixelFormat::A8R8G8B8, w + 2, 4);
                for (std::int32_t y = 0; y < 2; ++y)
                    for (std::int32_t x = 0; x < w; ++x)
                        source.Set(x, y, rng() % 5 == 0 ? 0xFF00FF00u : static_cast<std::uint32_t>(rng()));
                for (std::int32_t y = 0; y < 4; ++y)
                    for (std::int32_t x = 0; x < w + 2; ++x)
                        dest.Set(x, y, static_cast<std::uint32_t>(rng()));
                // The blend writes dest in place, so the expected values need a separate copy of
                // the old pixels.
                CTestImage before(PixelFormat::A8R8G8B8, w + 2, 4);
                for (std::int32_t y = 0; y < 4; ++y)
                    for (std::int32_t x = 0; x < w + 2; ++x)
                        before.Set(x, y, dest.Get(x, y));
                ASSERT_EQ(BltPixelOp(&dest, op, &source, 1, 1, nullptr, nullptr, 0), 1);
                for (std::int32_t y = 0; y < 4; ++y)
                    for (std::int32_t x = 0; x < w + 2; ++x) {
                        const std::uint32_t d = before.Get(x, y);
                        std::uint32_t want = d;
                        if (y >= 1 && y < 3 && x >= 1 && x <= w) {
                            const std::uint32_t s = source.Get(x - 1, y - 1);
                            // Only the X8R8G8B8 source drops the key here. With alpha the same
                            // value is an ordinary opaque green under these three operations.
                            if (sf == PixelFormat::A8R8G8B8 || s != 0xFF00FF00u) {
                                const std::uint32_t a = sf == PixelFormat::A8R8G8B8 ? s >> 24 : 255;
                                want = d & 0xFF000000u;
                                for (int i = 0; i < 3; ++i) {
                                    const std::uint32_t sc = (s >> (8 * i)) & 255, dc = (d >> (8 * i)) & 255;
                                    // Adding 255 before the division keeps full alpha lossless:
                                    // 200 at alpha 255 gives 51255 / 256 = 200, and at alpha 128
                                    // it gives 25855 / 256 = 100.
                                    const std::uint32_t wt = (sc * a + 255) / 256;
                                    // Add clamps at 255, and subtract compares first because the
                                    // unsigned difference would wrap below zero. Multiply rounds
                                    // like the weighting above, so a weight of 255 leaves the
                                    // destination as it was.
                                    const std::uint32_t r = op == PixelBlendOp::Add        ? std::min(255u, dc + wt)
                                                            : op == PixelBlendOp::Subtract ? (dc > wt ? dc - wt : 0u)
                                                                                           : (dc * wt + 255) / 256;
                                    want |= r << (8 * i);
                                }
                            }
                        }
                        ASSERT_EQ(dest.Get(x, y), want) << op << " " << sf << " w " << w << " at " << x << "," << y;
                    }
            }
}

// The oracle's rows: source and destination of one row each, drawn at their
// own size or mirrored (the source row laid in reverse so that destination
// pixel i meets the line's source pixel i).
TEST(PixelBlendTest, OracleCases) {
    // The macro has to expand to a string literal, since it is joined to the file name at compile
    // time.
    std::ifstream in(IMAGE_FIXTURE_DIR "/pixel_op_cases.txt");
    ASSERT_TRUE(in.good());
    std::string line;
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag, path;
        fields >> tag;
        // The file may hold lines for other tests, and these are passed over without being
        // counted.
        if (tag != "pixelblend")
            continue;
        std::int32_t op = 0, n = 0;
        std::uint32_t sf = 0, df = 0;
        fields >> op >> sf >> df >> path >> n;
        // Checked before n is used, because n sizes the images and the vectors below.
        ASSERT_TRUE(fields && n > 0) << line;
        const bool mirrored = path == "mirrored";
        CTestImage source(sf, n, 1), dest(df, n, 1);
        std::vector<std::uint32_t> want(static_cast<std::size_t>(n)), src(want.size());
        for (std::int32_t i = 0; i < n; ++i) {
            std::uint32_t sv = 0, dv = 0;
            // Each pixel is a triple of source, destination and expected result. std::hex stays
            // set on the stream, so the decimal header fields have to be read before this loop.
            fields >> std::hex >> sv >> dv >> want[static_cast<std::size_t>(i)];
            src[static_cast<std::size_t>(i)] = sv;
            source.Set(mirrored ? n - 1 - i : i, 0, sv);
            dest.Set(i, 0, dv);
        }
        ASSERT_TRUE(fields) << line;
        // The negative width matters only to mirrored lines; the others pass a null size and take
        // the unscaled path.
        const SIZE size{-n, 1};
        ASSERT_EQ(BltPixelOp(&dest, op, &source, 0, 0, mirrored ? &size : nullptr, nullptr, 0), 1) << line;
        for (std::int32_t i = 0; i < n; ++i)
            EXPECT_EQ(dest.Get(i, 0), want[static_cast<std::size_t>(i)])
                << "op " << op << " " << sf << "->" << df << " " << path << " s " << std::hex
                << src[static_cast<std::size_t>(i)];
        ++rows;
    }
    // The exact count keeps a truncated or mistagged fixture from passing with few or no cases. It
    // has to change when pixelblend lines are added or removed.
    EXPECT_EQ(rows, 104u);
}

} // namespace
