// The blit helpers of CDrawStatus2D against the image library's blits with
// the arguments they are meant to pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "image/blit/blend.h"
#include "image/effects/rotate_zoom.h"
#include "image/surface/memory_image.h"
#include "scene/drawables/draw_status_2d.h"

namespace {

// Tests that expect nothing to be drawn, or something to be drawn, compare against this exact
// value as GetPixelColor returns it.
constexpr std::uint32_t kBackground = 0xFF102030u;

// Writes straight into the locked memory, so it suits 32-bit formats only and x and y must lie
// inside the image; there is no bounds check. Rows are addressed through the pitch because a row
// may take more bytes than width * 4.
void PutPixel(CImage& image, std::int32_t x, std::int32_t y, std::uint32_t argb) {
    CImageLock lock(&image);
    ASSERT_TRUE(lock.IsLocked());
    std::memcpy(lock.GetBits() + y * lock.GetPitch() + x * 4, &argb, 4);
}

// A 32-bit image filled with one colour.
void MakeImage(CMemoryImage& image, std::uint32_t w, std::uint32_t h, std::uint32_t format, std::uint32_t argb) {
    // ASSERT returns from this helper only. The failure is recorded, but the calling test goes on
    // with the image as it is.
    ASSERT_NE(image.CreateWithFormat(w, h, format), 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            PutPixel(image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), argb);
}

// A source whose every pixel differs, with half-transparent alpha.
void MakeSource(CMemoryImage& image, std::uint32_t w, std::uint32_t h) {
    // The colour formula keeps each channel within its byte up to x = 6 and y = 5; a larger source
    // would carry into the neighbouring channel. Pixel (1, 2) becomes red 40, green 100, blue 60,
    // that is 0xC028643C.
    MakeImage(image, w, h, PixelFormat::A8R8G8B8, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            PutPixel(image, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     0xC0000000u | (x * 40u) << 16 | (y * 50u) << 8 | (x + y) * 20u);
}

// Row by row from the top, so pixel (x, y) is at index y * width + x.
std::vector<std::uint32_t> Pixels(CImage& image) {
    std::uint32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    std::vector<std::uint32_t> out;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out.push_back(image.GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)));
    return out;
}

// A draw status with both slots, as surface layers and GUI objects have.
class CSlottedStatus : public CDrawStatus2D {
public:
    // The base receives the addresses of members that are not initialised yet. Taking the
    // addresses is fine, but their zero values are set after the base constructor has finished, so
    // anything it stored through them would be overwritten.
    CSlottedStatus() : CDrawStatus2D(&m_size, &m_rect) {}
    SIZE m_size{0, 0};
    RECT m_rect{0, 0, 0, 0};
};

class BlitHelpersTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests here can rely on an initialised
    // image library.
    static void SetUpTestSuite() { InitImageLibrary(); }
};

// Position, size and rectangle use unequal values, so an exchanged x and y or width and height
// would change the picture. The 4x3 source rectangle is stretched to 10x8, which makes the size
// matter as well.
TEST_F(BlitHelpersTest, BlitPassesPositionAlphaSizeAndSourceRect) {
    CMemoryImage src, viaHelper, direct;
    MakeSource(src, 6, 5);
    MakeImage(viaHelper, 24, 24, PixelFormat::X8R8G8B8, kBackground);
    MakeImage(direct, 24, 24, PixelFormat::X8R8G8B8, kBackground);

    CSlottedStatus status;
    status.SetPosition(3, 4);
    status.SetAlpha(150);
    const SIZE size{10, 8};
    const RECT rect{1, 1, 5, 4};
    status.SetDestSize(&size);
    status.SetSourceRect(&rect);

    // Each call draws into its own image, so the unspecified order in which the two arguments are
    // evaluated does not matter.
    EXPECT_EQ(status.Blit(viaHelper, src), BltTransparentOpacity(&direct, &src, 3, 4, 150, &size, &rect, 0));
    EXPECT_EQ(Pixels(viaHelper), Pixels(direct));
    EXPECT_NE(Pixels(viaHelper), Pixels(src)); // something was drawn
}

TEST_F(BlitHelpersTest, BlitRotatedAtAngleZeroIsBlit) {
    CMemoryImage src, rotated, plain;
    MakeSource(src, 6, 5);
    MakeImage(rotated, 24, 24, PixelFormat::X8R8G8B8, kBackground);
    MakeImage(plain, 24, 24, PixelFormat::X8R8G8B8, kBackground);

    CSlottedStatus status;
    status.SetPosition(2, 3);
    status.SetAlpha(200);
    const SIZE size{12, 10};
    status.SetDestSize(&size);
    const RECT rect{0, 0, 6, 5};
    status.SetSourceRect(&rect);
    // The angle is never set here, so this confirms the precondition of the comparison: a new
    // status starts at angle 0.
    ASSERT_EQ(status.GetAngle(), 0);

    EXPECT_EQ(status.BlitRotated(rotated, src), status.Blit(plain, src));
    EXPECT_EQ(Pixels(rotated), Pixels(plain));
}

TEST_F(BlitHelpersTest, BlitRotatedZoomsToFitTheDestinationSize) {
    CMemoryImage src, viaHelper, direct;
    MakeSource(src, 4, 3);
    MakeImage(viaHelper, 32, 32, PixelFormat::X8R8G8B8, kBackground);
    MakeImage(direct, 32, 32, PixelFormat::X8R8G8B8, kBackground);

    CSlottedStatus status;
    status.SetPosition(16, 16);
    status.SetAlpha(255);
    status.SetAngle(1.0f);
    // Width ratio 2.0, height ratio 4.0: the smaller wins.
    const SIZE size{8, 12};
    status.SetDestSize(&size);
    const RECT whole{0, 0, 4, 3};
    status.SetSourceRect(&whole);

    EXPECT_EQ(status.BlitRotated(viaHelper, src),
              static_cast<std::int32_t>(BltRotateZoom(&direct, &src, 16, 16, 255, 10430, 0x20000, 4, &whole)));
    EXPECT_EQ(Pixels(viaHelper), Pixels(direct));
    // Rules out the case where both images agree only because neither call drew anything.
    EXPECT_NE(Pixels(viaHelper), std::vector<std::uint32_t>(32 * 32, kBackground));
}

TEST_F(BlitHelpersTest, BlitRotatedWithoutADestinationSizeZoomsOne) {
    CMemoryImage src, viaHelper, direct;
    MakeSource(src, 5, 4);
    MakeImage(viaHelper, 20, 20, PixelFormat::X8R8G8B8, kBackground);
    MakeImage(direct, 20, 20, PixelFormat::X8R8G8B8, kBackground);

    // The plain class is used without size and rectangle slots. The zoom must then be 0x10000,
    // which is 1.0, and the source rectangle null. The angle keeps its sign: -0.5 becomes -5215.
    CDrawStatus2D status;
    status.SetPosition(10, 9);
    status.SetAlpha(100);
    status.SetAngle(-0.5f);
    EXPECT_EQ(status.BlitRotated(viaHelper, src),
              static_cast<std::int32_t>(BltRotateZoom(&direct, &src, 10, 9, 100, -5215, 0x10000, 4, nullptr)));
    EXPECT_EQ(Pixels(viaHelper), Pixels(direct));
}

TEST_F(BlitHelpersTest, BlitRotatedOfAZeroSizeSourceDrawsNothing) {
    // The source is never created and so has no size to divide by. The helper must return 0 and
    // leave the destination as it was.
    CMemoryImage empty, dest;
    MakeImage(dest, 8, 8, PixelFormat::X8R8G8B8, kBackground);
    CSlottedStatus status;
    const SIZE size{8, 8};
    status.SetDestSize(&size);
    status.SetAngle(1.0f);
    EXPECT_EQ(status.BlitRotated(dest, empty), 0);
    EXPECT_EQ(Pixels(dest), std::vector<std::uint32_t>(64, kBackground));
}

// Each ratio is dest * 65536 / source, and the smaller one wins. 3 / 2 gives 0x18000, and 1 / 3
// gives 21845 with the fraction dropped. 40000 * 65536 = 2621440000 exceeds the int32 range and is
// held to the maximum, with the mirrored case held to the minimum. A negative size counts as the
// smaller ratio, and a zero source dimension gives 0 instead of a division.
TEST_F(BlitHelpersTest, FitZoomIsTheSmallerRatioHeldToInt32) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        SIZE dest;
        std::uint32_t w, h;
        std::int32_t zoom;
    };
    const Case cases[] = {
        {{8, 12}, 4, 3, 0x20000},    {{3, 3}, 2, 2, 0x18000},
        {{1, 1}, 3, 3, 21845},       {{40000, 40000}, 1, 1, kMax},
        {{-8, 100}, 4, 4, -0x20000}, {{-40000, 5}, 1, 1, kMin},
        {{0, 10}, 4, 4, 0},          {{10, 10}, 0, 4, 0},
        {{10, 10}, 4, 0, 0},         {{32767, 32767}, 32767, 1, 0x10000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDrawStatus2D::FitZoom(c.dest, c.w, c.h), c.zoom) << c.dest.cx << "x" << c.dest.cy;
}

// The offset is added to the status position: 4 + 3 = 7 and 5 - 2 = 3. Size and rectangle are
// deliberately filled in, so a helper that passed them on instead of null would draw a different
// picture.
TEST_F(BlitHelpersTest, BlitAtOffsetDrawsTheWholeSourceAtItsOwnSize) {
    CMemoryImage src, viaHelper, direct;
    MakeSource(src, 6, 5);
    MakeImage(viaHelper, 24, 24, PixelFormat::X8R8G8B8, kBackground);
    MakeImage(direct, 24, 24, PixelFormat::X8R8G8B8, kBackground);

    CSlottedStatus status;
    status.SetPosition(4, 5);
    status.SetAlpha(90);
    // Neither the slot's size nor its rectangle is used.
    const SIZE size{20, 20};
    const RECT rect{1, 1, 2, 2};
    status.SetDestSize(&size);
    status.SetSourceRect(&rect);

    EXPECT_EQ(status.BlitAtOffset(viaHelper, src, 3, -2),
              BltTransparentOpacity(&direct, &src, 7, 3, 90, nullptr, nullptr, 0));
    EXPECT_EQ(Pixels(viaHelper), Pixels(direct));
}

} // namespace
