// The outline filter: hand-worked pixels, the SSE2 form against the plain
// one over random and edge-case images, and the image-level checks.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gui/text/text_outline.h"
#include "image/surface/memory_image.h"

namespace {

// Checks the outline arithmetic on single pixels, then whole rows, then images. OutlinePixel
// combines a source pixel s, a neighbour alpha m and the edge colour. RunOutline gives the scalar
// and the SSE2 form the same input, so the scalar result serves as the reference for the other.
// ApplyTextOutline works on images and must also reject unsuitable pairs. At the row and image
// level the source has a margin of two pixels on every side of the target.
TEST(TextOutline, PixelsWorkedByHand) {
    InitImageLibrary();
    struct Case {
        std::uint32_t s, m, edge, expected;
    };
    // In the worked rows d is 256 - m, w is ((256 - a) * ea) >> 8, and R equals 16384 / A rounded
    // down: 16384 / 148 gives 110 and 16384 / 255 gives 64. R scales the weighted colour back to
    // an unmultiplied one, which is why the final shift is 14.
    const Case cases[] = {
        {0xFF123456, 255, 0xFF0000FF, 0xFF123456}, // opaque ink stays
        {0x00000000, 0, 0xFF0000FF, 0x00000000},   // nothing near: unchanged
        {0x00ABCDEF, 0, 0xFF0000FF, 0x00ABCDEF},
        {0x00000000, 255, 0xFF0000FF, 0xFF0000FF}, // full edge next to opaque ink
        // m = 128: d = 128, (65536 - 16384) >> 8 = 192, e = 192 * 255 + 255, ea = 192.
        {0x00000000, 128, 0xFF00FF00, 0xC000FF00},
        // Edge alpha 128: e = 255 * 128 + 255 = 32895, ea = 128.
        {0x00000000, 255, 0x80FF0000, 0x80FF0000},
        // a = 128 white next to opaque ink, black edge: w = 127, A = 255,
        // R = 64, channel = ((255 * 128 + 255) * 64) >> 14 = 128.
        {0x80FFFFFF, 255, 0xFF000000, 0xFF808080},
        // a = 64 red, m = 64: d = 192, (65536 - 36864) >> 8 = 112, ea = (112 * 255 + 255) >> 8 = 112;
        // w = (192 * 112) >> 8 = 84; A = ((144 * 64) >> 8) + 112 = 148; R = 110;
        // red = ((255 * 64 + 255) * 110) >> 14 = 111; green = (255 * 110) >> 14 = 1;
        // blue = ((84 * 255 + 255) * 110) >> 14 = 145.
        {0x40FF0000, 64, 0xFF0000FF, 0x946F0191},
        // A transparent edge colour leaves the source.
        {0x40FF0000, 255, 0x000000FF, 0x40FF0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutlinePixel(c.s, c.m, c.edge), c.expected) << std::hex << c.s << " " << c.m;
}

// The source must hold (width + 4) * (height + 4) pixels, tightly packed.
std::vector<std::uint32_t> RunOutline(bool sse2, const std::vector<std::uint32_t>& source, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t edge) {
    // The filler value makes a pixel that just one form writes show up as a difference.
    std::vector<std::uint32_t> target(std::size_t{width} * height, 0x5A5A5A5A);
    TextOutlineRows rows;
    rows.target = target.data();
    // Both pitches count pixels, not bytes.
    rows.targetPitch = width;
    rows.source = source.data();
    rows.sourcePitch = width + 4;
    rows.width = width;
    rows.height = height;
    (sse2 ? ApplyTextOutlineSse2 : ApplyTextOutlineScalar)(rows, edge);
    return target;
}

TEST(TextOutline, Sse2MatchesScalar) {
    InitImageLibrary();
    // A fixed seed gives the same images on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    struct Shape {
        std::uint32_t width, height;
    };
    // An SSE2 register holds four such pixels; widths 1, 3, 5 and 17 leave a remainder, while 4
    // and 64 do not.
    const Shape shapes[] = {{1, 1}, {3, 2}, {4, 4}, {5, 3}, {17, 9}, {64, 16}};
    // The edge alphas run from 255 through 128 and 1 down to 0, where the source should stay as it
    // is.
    const std::uint32_t edges[] = {0xFF000000, 0xFF0000FF, 0x80FF8040, 0x01FFFFFF, 0x00FFFFFF, 0xFFFFFFFF};
    for (const Shape& shape : shapes) {
        const std::size_t n = std::size_t{shape.width + 4} * (shape.height + 4);
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint32_t> source(n);
            for (std::uint32_t& p : source) {
                const std::uint32_t r = random();
                switch (kind) {
                case 0: // anything
                    p = r;
                    break;
                case 1: // sparse ink, as text has
                    p = (r & 7) == 0 ? r : 0;
                    break;
                // The top two random bits pick alpha 0, 1, 254 or 255, and the low 24 bits supply
                // the colour independently.
                case 2: // alphas at the ends of the range
                    p = (r & 0x00FFFFFF) | (std::uint32_t{(r >> 30) == 0   ? 0u
                                                          : (r >> 30) == 1 ? 1u
                                                          : (r >> 30) == 2 ? 254u
                                                                           : 255u}
                                            << 24);
                    break;
                // Colour bits under alpha 0 must be treated alike by both forms, even where
                // nothing is drawn.
                default: // transparent with colour bits
                    p = r & 0x00FFFFFF;
                    break;
                }
            }
            for (std::uint32_t edge : edges)
                ASSERT_EQ(RunOutline(true, source, shape.width, shape.height, edge),
                          RunOutline(false, source, shape.width, shape.height, edge))
                    << shape.width << "x" << shape.height << " kind " << kind << " edge " << std::hex << edge;
        }
    }
    // Every source alpha against every neighbour alpha.
    std::vector<std::uint32_t> source(260 * 5, 0);
    // One row of 256 pixels holds the source alphas 0 to 255. With the margin that makes 256 + 4 =
    // 260 columns and 1 + 4 = 5 rows, so the first pixel lies at row 2, column 2.
    for (std::uint32_t edgeAlpha : {255u, 128u, 1u}) {
        for (std::uint32_t m = 0; m < 256; ++m) {
            for (std::uint32_t a = 0; a < 256; ++a)
                source[2 * 260 + 2 + a] = (a << 24) | 0x00C08040;
            // The row directly above gets alpha m over its full width, so the first and last
            // pixels see it on both diagonals too.
            for (std::uint32_t x = 0; x < 260; ++x)
                source[1 * 260 + x] = m << 24;
            const std::uint32_t edge = (edgeAlpha << 24) | 0x0033AAFF;
            ASSERT_EQ(RunOutline(true, source, 256, 1, edge), RunOutline(false, source, 256, 1, edge)) << m;
        }
    }
}

TEST(TextOutline, ImageLevelChecks) {
    CMemoryImage target, source, small, opaque;
    // The source must be four larger in both directions: 4 x 3 needs 8 x 7. The third image is one
    // column short and the fourth has a format without alpha.
    ASSERT_EQ(target.CreateWithFormat(4, 3, PixelFormat::A8R8G8B8), 1);
    ASSERT_EQ(source.CreateWithFormat(8, 7, PixelFormat::A8R8G8B8), 1);
    ASSERT_EQ(small.CreateWithFormat(7, 7, PixelFormat::A8R8G8B8), 1);
    ASSERT_EQ(opaque.CreateWithFormat(8, 7, PixelFormat::R5G6B5), 1);
    source.FillRect(0, nullptr);
    {
        // The block ends the lock before the source is handed to ApplyTextOutline.
        CImageLock lock(&source);
        // Source pixel (3, 3) lies behind the margin of two and so becomes target pixel (1, 1).
        reinterpret_cast<std::uint32_t*>(lock.GetBits() + 3 * lock.GetPitch())[3] = 0xFFFFFFFF;
    }
    EXPECT_TRUE(ApplyTextOutline(&target, &source, 0xFF000000));
    EXPECT_EQ(target.GetPixelColor(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(target.GetPixelColor(0, 1), 0xFF000000u);
    EXPECT_EQ(target.GetPixelColor(1, 0), 0xFF000000u);
    // The diagonal neighbour stays empty, while those to the left and above take the full edge
    // colour: the outline spreads straight, not across corners.
    EXPECT_EQ(target.GetPixelColor(0, 0), 0u);
    EXPECT_FALSE(ApplyTextOutline(&target, &small, 0xFF000000));
    EXPECT_FALSE(ApplyTextOutline(&target, &opaque, 0xFF000000));
    EXPECT_FALSE(ApplyTextOutline(&target, nullptr, 0xFF000000));
    // An image cannot be its own source, since 8 x 7 would need one of 12 x 11.
    EXPECT_FALSE(ApplyTextOutline(&source, &source, 0xFF000000));
}

} // namespace
