// The glyph writers over the installed IPA faces; the render is also saved
// as a PNG in the test's temporary folder for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/text/text_font_context.h"
#include "gui/text/text_image.h"
#include "image/surface/memory_image.h"
#include "platform/text/utf8.h"

namespace {

namespace gdi = platform::gdi;

// Draws one mixed Japanese and ASCII line four times on a single canvas, varying face, colours,
// smoothing and direction, and compares the ink with the measured size. For a run, CTextImage
// creates the font context, MeasureText takes width and advances from its DC, a glyph writer draws
// through the same DC into the locked pixels, and InkBox scans that run's rows. The position y
// moves down between runs, so the saved picture holds all four lines.
struct IpaInk {
    // These start values describe an empty box: the first inked pixel replaces all four, and
    // without ink right stays at -1.
    std::int32_t left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

IpaInk InkBox(const std::uint8_t* bits, std::int64_t pitch, std::int32_t x0, std::int32_t y0, std::int32_t x1,
              std::int32_t y1) {
    IpaInk ink;
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) {
            // The pitch counts bytes and x counts pixels, so the row offset is added before the
            // cast. The limits x1 and y1 are exclusive, while the resulting right and bottom are
            // inclusive.
            const auto* p = reinterpret_cast<const std::uint32_t*>(bits + y * pitch) + x;
            if ((*p >> 24) != 0) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
                ink.top = std::min(ink.top, y);
                ink.bottom = std::max(ink.bottom, y);
            }
        }
    return ink;
}

TEST(TextImageIpa, RunsDrawWithinTheirMeasuredWidthAndCell) {
    constexpr std::int32_t kWidth = 640, kHeight = 200;
    CMemoryImage canvas;
    ASSERT_EQ(canvas.CreateWithFormat(kWidth, kHeight, PixelFormat::A8R8G8B8), 1);
    ASSERT_EQ(canvas.FillRect(0, nullptr), 1u);
    CImageLock lock(&canvas);
    ASSERT_TRUE(lock.IsLocked());
    auto* pixels = reinterpret_cast<std::uint32_t*>(lock.GetBits());
    // The writers are given kWidth and no pitch, so rows must be packed: 640 * 4 = 2560 bytes.
    ASSERT_EQ(lock.GetPitch(), kWidth * 4);

    const std::u16string line = u"吾輩は猫である。「ー」Text 123";
    const struct {
        const char16_t* face;
        std::int32_t size;
        bool smooth;
        bool vertical;
        std::uint32_t top, bottom;
    } runs[] = {
        {u"ＭＳ ゴシック", 24, true, false, 0xFFFFFFFF, 0xFFFFFFFF},
        {u"ＭＳ 明朝", 24, true, false, 0xFFFFE0A0, 0xFFFF4000},
        {u"メイリオ", 24, false, false, 0xFF80FF80, 0xFF80FF80},
        {u"ＭＳ ゴシック", 24, true, true, 0xFFA0C0FF, 0xFFA0C0FF},
    };
    std::int32_t y = 4;
    for (const auto& run : runs) {
        CTextImage image;
        image.SetFaceName(run.face);
        image.SetVertical(run.vertical);
        CTextFontContext context;
        ASSERT_TRUE(image.CreateFontContext(context, run.size, run.size / 2, 400));
        SIZE size{};
        std::vector<std::uint32_t> advances;
        ASSERT_TRUE(CTextImage::MeasureText(context.GetDC(), line, &size, &advances));
        EXPECT_EQ(size.cy, run.size);
        EXPECT_EQ(advances.size(), line.size());
        const std::uint32_t colors[2] = {run.top, run.bottom};
        ASSERT_TRUE((run.smooth ? DrawGlyphRunSmooth : DrawGlyphRunSolid)(context.GetDC(), pixels, kWidth, kHeight, 8,
                                                                          y, line, colors, 0));
        const IpaInk ink = InkBox(lock.GetBits(), lock.GetPitch(), 0, y, kWidth, y + run.size);
        EXPECT_GE(ink.left, 8);
        EXPECT_LT(ink.right, 8 + size.cx);
        // The last ink must lie within one character height of the measured end; this also catches
        // a run that drew nothing, whose right is -1.
        EXPECT_GT(ink.right, 8 + size.cx - run.size);
        EXPECT_GE(ink.top, y);
        EXPECT_LT(ink.bottom, y + run.size);
        if (run.vertical) {
            std::uint32_t sum = 0;
            for (std::uint32_t a : advances)
                sum += a;
            EXPECT_EQ(static_cast<std::int32_t>(sum), size.cx);
        }
        // Eight blank rows separate the runs, which start at 4, 36, 68 and 100; the last ends at
        // 124, inside the 200 rows.
        y += run.size + 8;
    }
    const std::string path = ::testing::TempDir() + "text_image_glyphs.png";
    EXPECT_TRUE(canvas.SavePng(platform::text::Utf8ToUtf16(path).c_str(), nullptr, 0));
    std::printf("glyph render saved to %s\n", path.c_str());
}

} // namespace
