// CTextImage rendering over the Grid face: image sizes, the line table,
// solid and smooth pixels, shadow, outline, pitch, ruby bands and spread,
// vertical writing, formats and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/text/text_font_context.h"
#include "gui/text/text_image.h"
#include "image/surface/file_image.h"
#include "image/surface/memory_image.h"
#include "tests/gui/text/grid_face.h"

namespace {

namespace gdi = platform::gdi;

// No test in this file sets the text colour, so white is what an image draws by default. Black is
// likewise the default shadow and outline colour, where a test sets no other.
constexpr std::uint32_t kRenderWhite = 0xFFFFFFFF;
constexpr std::uint32_t kRenderBlack = 0xFF000000;
// White blended over another pass: the alpha blit's rounding gives 254.
constexpr std::uint32_t kBlendedWhite = 0xFFFEFEFE;

class TextRenderTest : public ::testing::Test {
protected:
    // The face must be registered before a render looks up the name. Tests that need another face
    // register it themselves and then change the name on m_image.
    void SetUp() override {
        gdi::RegisterScriptedFace(u"Grid", GridTextFace());
        m_image.SetFaceName(u"Grid");
    }
    // The registry outlives the fixture, so the faces a test added, such as "Refusing" or "Wide",
    // must go too, or they would reach the next test.
    void TearDown() override { gdi::ClearScriptedFaces(); }

    SIZE ImageSize() {
        std::uint32_t w = 0, h = 0;
        m_image.GetSize(&w, &h);
        return {static_cast<std::int32_t>(w), static_cast<std::int32_t>(h)};
    }
    // The rendered A8R8G8B8 pixel (x, y).
    std::uint32_t Pixel(std::int32_t x, std::int32_t y) {
        // The lock lasts for this one read and is released on return, so the next Render finds the
        // image unlocked. The pitch counts bytes, hence the cast after the row is added. The read
        // takes four bytes a pixel; tests of 16-bit formats use GetPixelColor instead.
        CImageLock lock(&m_image);
        EXPECT_TRUE(lock.IsLocked());
        if (!lock.IsLocked())
            return 0xDEADBEEF;
        return reinterpret_cast<const std::uint32_t*>(lock.GetBits() + y * lock.GetPitch())[x];
    }
    // Row by row without padding, so pixel (x, y) is at index y * width + x, with the width the
    // image had at the time of the call.
    std::vector<std::uint32_t> AllPixels() {
        const SIZE size = ImageSize();
        std::vector<std::uint32_t> all;
        for (std::int32_t y = 0; y < size.cy; ++y)
            for (std::int32_t x = 0; x < size.cx; ++x)
                all.push_back(Pixel(x, y));
        return all;
    }
    // One line of the table in flat form: the advance of each glyph, then the line's width and
    // height. "ab" gives {8, 8, 16, 18}, and an empty line gives {0, 18}. A line without a usable
    // count gives an empty vector, which can't be mistaken for an empty line.
    std::vector<std::uint32_t> LineEntry(std::uint32_t line) {
        std::vector<std::uint32_t> entry;
        const std::uint32_t count = m_image.GetGlyphCount(line);
        if (count == kNoTextLine || count == kNoTextGlyph)
            return entry;
        for (std::uint32_t i = 0; i < count; ++i)
            entry.push_back(m_image.GetGlyphAdvance(line, i));
        SIZE size{};
        EXPECT_EQ(m_image.GetLineSize(line, &size), 1u);
        entry.push_back(static_cast<std::uint32_t>(size.cx));
        entry.push_back(static_cast<std::uint32_t>(size.cy));
        return entry;
    }

    CTextImage m_image;
};

using Entry = std::vector<std::uint32_t>;

// The expected image sizes are the next multiple of 4 above the widest line and above the sum of
// the line heights. In the shadow case the width 17 gives 20, and the heights 18 + 18 + 19 = 55
// give 56. An exact multiple still grows: 16 gives 20. The default shadow offset of 1 is added to
// the last glyph's advance, so {8, 9} adds up to 17.
TEST_F(TextRenderTest, ImageSizesAndLineTable) {
    struct Case {
        const char* what;
        std::u16string text;
        std::uint32_t flags;
        std::int32_t pitch; // -1: none
        SIZE size;
        std::vector<Entry> lines;
    };
    const Case cases[] = {
        {"empty text is one empty line", u"", 0, -1, {4, 20}, {{0, 18}}},
        {"two lines", u"ab\ncd", 0, -1, {20, 40}, {{8, 8, 16, 18}, {8, 8, 16, 18}}},
        {"the last line counts when empty", u"ab\n", 0, -1, {20, 40}, {{8, 8, 16, 18}, {0, 18}}},
        {"wide characters", u"あい", 0, -1, {36, 20}, {{16, 16, 32, 18}}},
        {"shadow widens non-empty lines and the last line",
         u"ab\n\ncd",
         TextDrawFlags::Shadow,
         -1,
         {20, 56},
         {{8, 9, 17, 18}, {0, 18}, {8, 9, 17, 19}}},
        {"a fixed pitch gives every line its height", u"a\nb", 0, 30, {12, 64}, {{8, 8, 30}, {8, 8, 30}}},
        {"a ruby band makes its line taller", u"<あ|か>a", 0, -1, {28, 28}, {{16, 8, 24, 27}}},
        {"a ruby wider than its base widens the line", u"<a|かかか>", 0, -1, {20, 28}, {{8, 16, 27}}},
        {"markup off draws the brackets", u"<a|b>", 0, -1, {0, 0}, {{8, 8, 8, 8, 8, 40, 18}}},
        {"a doubled < draws one", u"<<a", 0, -1, {20, 20}, {{8, 8, 16, 18}}},
        {"a ruby without its > keeps the base", u"x<a|bc", 0, -1, {20, 20}, {{8, 8, 16, 18}}},
        {"a group without | is dropped", u"x<abc", 0, -1, {12, 20}, {{8, 8, 18}}},
        {"an empty ruby still has its band", u"<a|>", 0, -1, {12, 28}, {{8, 8, 27}}},
        {"doubled delimiters inside a group", u"<a||b|c>>d>", 0, -1, {28, 28}, {{8, 8, 8, 24, 27}}},
    };
    for (const Case& c : cases) {
        CTextImage& image = m_image;
        // The label itself switches the markup off, so rewording it in the table would change what
        // that case tests. Mode and pitch are set anew for each case because they all share one
        // image.
        image.SetRubyMode(std::string(c.what) != "markup off draws the brackets", false);
        image.SetLinePitch(c.pitch);
        image.SetText(c.text.c_str());
        ASSERT_EQ(image.Render(c.flags), 1u) << c.what;
        // A width of 0 in the table means that the image size isn't checked for that case.
        if (c.size.cx != 0) {
            EXPECT_EQ(ImageSize().cx, c.size.cx) << c.what;
            EXPECT_EQ(ImageSize().cy, c.size.cy) << c.what;
        }
        std::vector<Entry> lines;
        for (std::uint32_t line = 0; image.GetGlyphCount(line) != kNoTextLine; ++line)
            lines.push_back(LineEntry(line));
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST_F(TextRenderTest, LineTableQueries) {
    m_image.SetText(u"abc\nあ");
    ASSERT_EQ(m_image.Render(0), 1u);
    EXPECT_EQ(m_image.GetGlyphCount(0), 3u);
    EXPECT_EQ(m_image.GetLineOffset(0, 0), 0u);
    // The offset is the sum of the advances before the glyph: 8 + 8.
    EXPECT_EQ(m_image.GetLineOffset(0, 2), 16u);
    EXPECT_EQ(m_image.GetLineOffset(0, 3), kNoTextGlyph);
    EXPECT_EQ(m_image.GetGlyphAdvance(0, 2), 8u);
    EXPECT_EQ(m_image.GetGlyphAdvance(0, 3), kNoTextGlyph);
    EXPECT_EQ(m_image.GetGlyphAdvance(1, 0), 16u);
    EXPECT_EQ(m_image.GetGlyphCount(2), kNoTextLine);
    EXPECT_EQ(m_image.GetGlyphAdvance(2, 0), kNoTextLine);
    EXPECT_EQ(m_image.GetLineOffset(2, 0), kNoTextLine);
    // The odd starting value shows that a failed GetLineSize leaves the caller's SIZE untouched.
    SIZE size{7, 7};
    EXPECT_EQ(m_image.GetLineSize(2, &size), 0u);
    EXPECT_EQ(size.cx, 7);
    EXPECT_EQ(m_image.GetLineSize(0, nullptr), 0u);
}

TEST_F(TextRenderTest, SolidPixelsAndShadow) {
    m_image.SetText(u"a");
    ASSERT_EQ(m_image.Render(0), 1u);
    // 'a' inks columns 1..6 of rows 4..11.
    EXPECT_EQ(Pixel(1, 4), kRenderWhite);
    // The last inked pixel, so together with (1, 4) two opposite corners of the ink are checked.
    EXPECT_EQ(Pixel(6, 11), kRenderWhite);
    EXPECT_EQ(Pixel(0, 4), 0u);
    EXPECT_EQ(Pixel(1, 3), 0u);
    EXPECT_EQ(Pixel(7, 12), 0u);

    m_image.SetShadowOffset(2, 2);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Shadow), 1u);
    EXPECT_EQ(ImageSize().cx, 12);
    EXPECT_EQ(ImageSize().cy, 24);
    EXPECT_EQ(Pixel(1, 4), kRenderWhite);
    // The ink corner (6, 11) moved by the offset (2, 2).
    EXPECT_EQ(Pixel(8, 13), kRenderBlack);
    EXPECT_EQ(Pixel(2, 5), kRenderWhite); // text over its shadow
    // The shadow covers columns 3..8 of rows 6..13, so column 2 is just left of it, and the text
    // has already ended at row 11.
    EXPECT_EQ(Pixel(2, 13), 0u);

    // A transparent shadow colour: no shadow and no widening.
    m_image.SetShadowColor(0x00000000);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Shadow), 1u);
    EXPECT_EQ(ImageSize().cx, 12);
    // The image width can't show the difference, since 8 and 10 both give 12. The advance can: it
    // would be 10 with a shadow.
    EXPECT_EQ(m_image.GetGlyphAdvance(0, 0), 8u);
    EXPECT_EQ(Pixel(8, 13), 0u);
}

// A glyph of a large size fills a glyph buffer far above a megabyte.
TEST_F(TextRenderTest, GlyphsOfTheLargestSizesAreDrawn) {
    for (const std::int32_t size : {1100, CTextImage::kMaxTextSize}) {
        // Both the solid and the smooth drawing path have to cope with the large glyph, so each
        // size is rendered with both.
        for (const std::uint32_t flags : {0u, TextDrawFlags::Smooth}) {
            m_image.SetTextSize(size, 0);
            m_image.SetText(u"\u3042");
            ASSERT_EQ(m_image.Render(flags), 1u);
            EXPECT_EQ(Pixel(size / 2, size / 2), kRenderWhite) << "size " << size << " flags " << flags;
        }
    }
}

TEST_F(TextRenderTest, SmoothShadowBlendsTheTextOverItsShadow) {
    m_image.SetText(u"a");
    m_image.SetShadowOffset(1, 1);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Smooth | TextDrawFlags::Shadow), 1u);
    EXPECT_EQ(Pixel(1, 4), kBlendedWhite);
    // The last ink pixel (6, 11) moved by (1, 1). No text lies there, so the shadow keeps its pure
    // colour.
    EXPECT_EQ(Pixel(7, 12), kRenderBlack);
    EXPECT_EQ(Pixel(0, 0), 0u);
    EXPECT_EQ(Pixel(7, 4) >> 24, 0u); // the shadow's box starts a row lower
}

// The edge goes to pixels that share a side with the ink, in the shadow colour. The ink covers
// columns 1..6 of rows 4..11, so (0, 4) and (7, 8) touch it from the left and the right, while (0,
// 3) meets only its corner.
TEST_F(TextRenderTest, OutlineEdgesTheInk) {
    m_image.SetText(u"a");
    m_image.SetShadowColor(0xFF0000FF);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Outline), 1u);
    EXPECT_EQ(ImageSize().cx, 12);
    EXPECT_EQ(Pixel(1, 4), kRenderWhite);
    EXPECT_EQ(Pixel(0, 4), 0xFF0000FFu); // next to ink
    EXPECT_EQ(Pixel(1, 3), 0xFF0000FFu);
    EXPECT_EQ(Pixel(0, 3), 0u); // only diagonal to ink
    EXPECT_EQ(Pixel(7, 8), 0xFF0000FFu);

    // Without a visible edge colour the outline falls back to a plain smooth render.
    m_image.SetShadowColor(0x000000FF);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Outline), 1u);
    // The pixels must be copied before the next Render, which draws into the same image.
    const std::vector<std::uint32_t> fallback = AllPixels();
    ASSERT_EQ(m_image.Render(TextDrawFlags::Smooth), 1u);
    EXPECT_EQ(AllPixels(), fallback);
    EXPECT_EQ(Pixel(0, 4), 0u);
}

TEST_F(TextRenderTest, OutlineAndShadowTogether) {
    m_image.SetText(u"a");
    m_image.SetShadowOffset(3, 3);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Outline | TextDrawFlags::Shadow), 1u);
    EXPECT_EQ(Pixel(1, 4), kBlendedWhite);
    EXPECT_EQ(Pixel(0, 4), kRenderBlack);  // outline
    // The ink corner (6, 11) moved by (3, 3).
    EXPECT_EQ(Pixel(9, 14), kRenderBlack); // shadow
    EXPECT_EQ(Pixel(10, 16), 0u);
}

// A bound cuts the picture but must not change the pixels that remain, whatever passes the flags
// ask for. Each flag set is rendered once without a bound, and the bounded renders are compared
// with that picture.
TEST_F(TextRenderTest, ABoundRenderHoldsTheTopLeftOfTheWholeRender) {
    m_image.SetText(u"abab\ncdcd\nabab");
    m_image.SetShadowOffset(2, 2);
    m_image.SetShadowColor(0xFF0000FF);
    const std::uint32_t flagSets[] = {0,
                                      TextDrawFlags::Smooth,
                                      TextDrawFlags::Shadow,
                                      TextDrawFlags::Smooth | TextDrawFlags::Shadow,
                                      TextDrawFlags::Outline,
                                      TextDrawFlags::Outline | TextDrawFlags::Shadow};
    for (const std::uint32_t flags : flagSets) {
        // Zero means no bound on that axis. This also removes the bound left by the previous flag
        // set, so that the reference is complete.
        m_image.SetRenderBound(0, 0);
        ASSERT_EQ(m_image.Render(flags), 1u);
        const SIZE whole = ImageSize();
        const std::vector<std::uint32_t> all = AllPixels();
        // These cut both axes, only the width, only the height, and nothing. 13 and 21 aren't
        // multiples of 4, so they also show that the kept size is the bound itself and isn't
        // rounded. Row 21 falls inside the second line.
        const SIZE bounds[] = {{13, 21}, {5, 0}, {0, 9}, {1000, 1000}};
        for (const SIZE& bound : bounds) {
            m_image.SetRenderBound(static_cast<std::uint32_t>(bound.cx), static_cast<std::uint32_t>(bound.cy));
            ASSERT_EQ(m_image.Render(flags), 1u);
            const SIZE kept = ImageSize();
            EXPECT_EQ(kept.cx, bound.cx != 0 ? std::min(bound.cx, whole.cx) : whole.cx) << flags;
            EXPECT_EQ(kept.cy, bound.cy != 0 ? std::min(bound.cy, whole.cy) : whole.cy) << flags;
            for (std::int32_t y = 0; y < kept.cy; ++y)
                for (std::int32_t x = 0; x < kept.cx; ++x)
                    ASSERT_EQ(Pixel(x, y), all[static_cast<std::size_t>(y * whole.cx + x)])
                        << "flags " << flags << " bound " << bound.cx << "x" << bound.cy << " at " << x << "," << y;
            // The bound of 21 rows ends before the third line, yet that line still reports its
            // four glyphs.
            EXPECT_EQ(m_image.GetGlyphCount(2), 4u) << "the line table keeps the whole text";
        }
    }
}

TEST_F(TextRenderTest, PitchPutsTextBelowTheRubyCell) {
    m_image.SetText(u"a\nb");
    // A fixed pitch moves the text 9 rows down in its line although there is no ruby. The ink,
    // which starts at row 4 without a pitch, starts at row 13, and the second line follows 30 rows
    // later.
    m_image.SetLinePitch(30);
    ASSERT_EQ(m_image.Render(0), 1u);
    EXPECT_EQ(Pixel(1, 12), 0u);
    EXPECT_EQ(Pixel(1, 13), kRenderWhite); // 9 + 4
    EXPECT_EQ(Pixel(1, 42), 0u);
    EXPECT_EQ(Pixel(1, 43), kRenderWhite); // 30 + 9 + 4
}

TEST_F(TextRenderTest, RubyIsCentredOrSpreadOverItsBase) {
    // Ruby size 8: wide ruby glyphs advance 8 and ink columns 1..6 of rows 1..4.
    m_image.SetText(u"<あいう|かかか>");
    ASSERT_EQ(m_image.Render(0), 1u);
    EXPECT_EQ(m_image.GetLineSize(0, nullptr), 0u);
    // Three base glyphs of 16 give the width 48; the ruby, 3 * 8 = 24, is narrower and adds none.
    // The height 27 is the 9-pixel band plus the text line of 18.
    EXPECT_EQ(LineEntry(0), (Entry{16, 16, 16, 48, 27}));
    // Centred: starts at (48 - 24) / 2 = 12.
    for (std::int32_t x : {13, 18, 21, 26, 29, 34})
        EXPECT_EQ(Pixel(x, 1), kRenderWhite) << x;
    EXPECT_EQ(Pixel(12, 1), 0u);
    EXPECT_EQ(Pixel(35, 1), 0u);
    // The base lies below the 9-pixel band: rows 10..21.
    EXPECT_EQ(Pixel(1, 9), 0u);
    EXPECT_EQ(Pixel(1, 10), kRenderWhite);

    // Spread: gap 8, three half-gaps, so it starts at 4 and advances 16.
    m_image.SetRubyMode(true, true);
    ASSERT_EQ(m_image.Render(0), 1u);
    // The pens are at 4, 20 and 36, and each glyph inks columns 1..6 from its pen: 5..10, 21..26
    // and 37..42. The next loop checks the pixels just outside these runs.
    for (std::int32_t x : {5, 10, 21, 26, 37, 42})
        EXPECT_EQ(Pixel(x, 1), kRenderWhite) << x;
    for (std::int32_t x : {4, 11, 20, 27, 36, 43})
        EXPECT_EQ(Pixel(x, 1), 0u) << x;

    // The gap never exceeds the ruby size. Ruby size 4: glyphs advance 4 and
    // ink columns 1..2 of row 1; the spread gap 12 is cut to 4, and a box of 2
    // is narrow for a cell of 4, so each glyph adds half of it: pens at
    // ((1 - 3) * 4 - 12 + 48) / 2 = 14, then 20 and 26.
    m_image.SetTextSize(-1, 4);
    m_image.SetCellSize(-1, 9);
    ASSERT_EQ(m_image.Render(0), 1u);
    // Columns 1..2 from the pens 14, 20 and 26.
    for (std::int32_t x : {15, 16, 21, 22, 27, 28})
        EXPECT_EQ(Pixel(x, 1), kRenderWhite) << x;
    for (std::int32_t x : {14, 17, 20, 23, 26, 29})
        EXPECT_EQ(Pixel(x, 1), 0u) << x;
}

// With n counted from the glyphs, the gap is ((base - ruby width) / n) * 2 in whole numbers, and
// half is n / 2. For three full-width glyphs over 48 this is ((48 - 24) / 6) * 2 = 8 and 3. The
// gap isn't limited here: the narrow case gives 18 with a ruby size of 8, while a render cuts it
// to the ruby size.
TEST_F(TextRenderTest, RubySpreadValues) {
    CTextFontContext context;
    ASSERT_TRUE(m_image.CreateFontContext(context, 16, 8, 400));
    // ComputeRubySpread works from the font selected in the DC, so the ruby font has to be
    // selected before the calls.
    context.SelectRubyFont();
    struct Case {
        std::vector<std::uint32_t> advances;
        std::int32_t base, gap, half;
    };
    const Case cases[] = {
        {{8, 8, 8}, 48, 8, 3},  // full width (8 * 2 > 8): n = 2 + 2 + 2
        {{4, 4, 4}, 48, 18, 2}, // narrow: n = 2 + 1 + 1
        {{8, 8}, 20, 2, 2},     // ((20 - 16) / 4) * 2
        {{8, 8}, 17, 0, 2},     // the quotient truncates to 0
        {{8}, 48, 0, 0},        // a single glyph is only centred
        {{}, 48, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes the cases that expect 0 prove that both results are written.
        std::int32_t gap = -1, half = -1;
        ComputeRubySpread(context.GetDC(), c.advances, c.base, &gap, &half);
        EXPECT_EQ(gap, c.gap) << c.advances.size() << " over " << c.base;
        EXPECT_EQ(half, c.half) << c.advances.size() << " over " << c.base;
    }
}

TEST_F(TextRenderTest, VerticalWritingTurnsTheImageClockwise) {
    m_image.SetText(u"ab\nc");
    ASSERT_EQ(m_image.Render(0), 1u);
    // The sizes before the turn, from a widest line of 16 and two lines of 18. The turn must swap
    // them, and the 39 in the mapping below is this height less one.
    ASSERT_EQ(ImageSize().cx, 20);
    ASSERT_EQ(ImageSize().cy, 40);
    m_image.SetVertical(true);
    ASSERT_EQ(m_image.Render(0), 1u);
    ASSERT_EQ(ImageSize().cx, 40);
    ASSERT_EQ(ImageSize().cy, 20);
    // Unturned (x, y) lands on (39 - y, x). Vertical text is drawn one shadow
    // x offset lower, so 'a' (1..6, 5..12) lies on columns 27..34.
    EXPECT_EQ(Pixel(34, 1), kRenderWhite);
    EXPECT_EQ(Pixel(27, 6), kRenderWhite);
    EXPECT_EQ(Pixel(35, 1), 0u);
    // The second line (rows 23..30) on columns 9..16.
    EXPECT_EQ(Pixel(16, 1), kRenderWhite);
    EXPECT_EQ(Pixel(17, 1), 0u);

    // In another format the turn goes through a work image.
    m_image.SetPixelFormat(PixelFormat::X8R8G8B8);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Smooth), 1u);
    EXPECT_EQ(m_image.GetFormat(), PixelFormat::A8R8G8B8);
    m_image.SetPixelFormat(PixelFormat::R5G6B5);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Smooth | TextDrawFlags::Shadow), 1u);
    EXPECT_EQ(m_image.GetFormat(), PixelFormatWithAlpha(PixelFormat::R5G6B5, true));
    EXPECT_EQ(ImageSize().cx, 40);
    // The mask keeps the upper four bits of each channel, which is all that the 16-bit format with
    // alpha stores.
    EXPECT_EQ(m_image.GetPixelColor(34, 1) & 0xF0F0F0F0, 0xF0F0F0F0);
    EXPECT_EQ(m_image.GetPixelColor(35, 1) >> 24, 0u);
}

TEST_F(TextRenderTest, OtherFormatsAndTheDesktopFormat) {
    m_image.SetText(u"a");
    m_image.SetPixelFormat(PixelFormat::R5G6B5);
    // The three flag bits alone, none of them, and two combinations, so that each drawing path has
    // to write the 16-bit format.
    for (std::uint32_t flags : {0u, 1u, 2u, 3u, 4u, 7u}) {
        ASSERT_EQ(m_image.Render(flags), 1u) << flags;
        EXPECT_EQ(m_image.GetFormat(), PixelFormatWithAlpha(PixelFormat::R5G6B5, true));
        // Four bits a channel.
        EXPECT_EQ(m_image.GetPixelColor(1, 4) & 0xF0F0F0F0, 0xF0F0F0F0) << flags;
        EXPECT_EQ(m_image.GetPixelColor(0, 0) >> 24, 0u) << flags;
    }
    // Format 0 takes the desktop's, and without one there is nothing to render into.
    SetDesktopPixelFormatSource(nullptr);
    m_image.SetPixelFormat(0);
    // This failure leaves no image behind, so Lock fails too, although the renders before it
    // succeeded. A refused face, by contrast, keeps the old pixels.
    EXPECT_EQ(m_image.Render(0), 0u);
    EXPECT_FALSE(m_image.Lock());
    SetDesktopPixelFormatSource([]() -> std::uint32_t { return PixelFormat::X8R8G8B8; });
    EXPECT_EQ(m_image.Render(0), 1u);
    EXPECT_EQ(m_image.GetFormat(), PixelFormat::A8R8G8B8);
    // The source is shared by the whole program, so it is taken out again before other tests run.
    SetDesktopPixelFormatSource(nullptr);
}

TEST_F(TextRenderTest, RedrawUsesTheStoredFlagsAndRenderStoresNone) {
    m_image.SetText(u"a");
    m_image.SetShadowOffset(2, 2);
    m_image.SetDrawFlags(TextDrawFlags::Shadow);
    ASSERT_EQ(m_image.Render(0), 1u);
    // Render uses only the flags it is given: the stored Shadow flag doesn't widen the glyph from
    // 8 to 10.
    EXPECT_EQ(m_image.GetGlyphAdvance(0, 0), 8u);
    EXPECT_EQ(m_image.GetDrawFlags(), TextDrawFlags::Shadow);
    ASSERT_EQ(m_image.Redraw(), 1u);
    // Redraw applies the stored Shadow flag, so the last advance is 8 + 2.
    EXPECT_EQ(m_image.GetGlyphAdvance(0, 0), 10u);
    // Redraw never lays out: a long text stays on one line.
    m_image.SetText(u"あいうえおかきくけこ");
    ASSERT_EQ(m_image.Redraw(), 1u);
    EXPECT_EQ(m_image.GetGlyphCount(1), kNoTextLine);
}

TEST_F(TextRenderTest, LayoutThenRender) {
    char16_t out[64];
    ASSERT_EQ(m_image.LayoutText(out, 64, u"あいう。えお", nullptr, nullptr, 64, 0), 1u);
    m_image.SetText(out);
    ASSERT_EQ(m_image.Render(TextDrawFlags::Smooth), 1u);
    // Three wide characters take 48 of the 64. A fourth would reach 64 exactly, and the line
    // breaks before it. Without the two rule callbacks, nothing stops the full stop from starting
    // the second line.
    EXPECT_EQ(m_image.GetGlyphCount(0), 3u);
    EXPECT_EQ(m_image.GetGlyphCount(1), 3u);
    EXPECT_EQ(m_image.GetGlyphCount(2), kNoTextLine);
}

TEST_F(TextRenderTest, FailuresKeepWhatThePartsSay) {
    m_image.SetText(u"ab");
    ASSERT_EQ(m_image.Render(0), 1u);
    gdi::ScriptedFace refusing = GridTextFace();
    // Only this copy refuses to create a font; the registered "Grid" stays usable for the second
    // half of the test.
    refusing.creationFails = true;
    gdi::RegisterScriptedFace(u"Refusing", refusing);
    m_image.SetFaceName(u"Refusing");
    m_image.SetText(u"abc");
    EXPECT_EQ(m_image.Render(TextDrawFlags::Smooth), 0u);
    // Nothing was freed or measured: the old pixels and table stay.
    EXPECT_TRUE(m_image.Lock());
    // Two glyphs belong to "ab" from the first render; a table built from "abc" would say three.
    EXPECT_EQ(m_image.GetGlyphCount(0), 2u);

    // A glyph that cannot be measured leaves its line at width 0 with the
    // advances before it.
    m_image.SetFaceName(u"Grid");
    m_image.SetText(u"ab\uFFFFc\nd");
    ASSERT_EQ(m_image.Render(0), 1u);
    EXPECT_EQ(LineEntry(0), (Entry{8, 8, 0, 18}));
    EXPECT_EQ(LineEntry(1), (Entry{8, 8, 18}));
}

TEST_F(TextRenderTest, ABlockWhoseWorkImageFailsIsLeftCleared) {
    gdi::ScriptedFace wide = GridTextFace();
    // Every character gets the same huge advance but only four columns of ink, so the image
    // becomes very wide from a single glyph. 32762 is rounded up to an image width of 32764, and
    // the four columns that the outline adds bring its work image to 32768.
    wide.glyph = [](char32_t, const gdi::LOGFONTW&) -> std::optional<gdi::ScriptedGlyph> {
        gdi::ScriptedGlyph g;
        g.advance = 32762;
        g.width = 4;
        g.coverage.assign(4, 64);
        return g;
    };
    gdi::RegisterScriptedFace(u"Wide", wide);
    m_image.SetFaceName(u"Wide");
    m_image.SetText(u"W");
    // The image (32764 wide) fits; the outline's work image (4 more) does not.
    EXPECT_EQ(m_image.Render(TextDrawFlags::Outline), 0u);
    ASSERT_TRUE(m_image.Lock());
    CImageLock lock(&m_image);
    // The pixels are combined with OR, so the result is 0 only if every one of them is 0.
    std::uint64_t sum = 0;
    for (std::int32_t y = 0; y < ImageSize().cy; ++y)
        for (std::int32_t x = 0; x < ImageSize().cx; ++x)
            sum |= reinterpret_cast<const std::uint32_t*>(lock.GetBits() + y * lock.GetPitch())[x];
    EXPECT_EQ(ImageSize().cx, 32764);
    EXPECT_EQ(sum, 0u);
    // Too wide for an image at all.
    m_image.SetText(u"WW");
    // Two advances come to 65524. Unlike the failed outline before it, this render leaves no image
    // at all, so Lock fails.
    EXPECT_EQ(m_image.Render(0), 0u);
    EXPECT_FALSE(m_image.Lock());
}

TEST(TextRenderRotate, MapsEveryPixelAndChecksSizes) {
    CMemoryImage source, target, wrong;
    ASSERT_EQ(source.CreateWithFormat(3, 2, PixelFormat::A8R8G8B8), 1);
    // A turn swaps the sides, so a 3 x 2 source needs a 2 x 3 target. The image called wrong has
    // the source's own shape and must be refused.
    ASSERT_EQ(target.CreateWithFormat(2, 3, PixelFormat::A8R8G8B8), 1);
    ASSERT_EQ(wrong.CreateWithFormat(3, 2, PixelFormat::A8R8G8B8), 1);
    {
        CImageLock lock(&source);
        // Each pixel gets a colour made from its own position, so a pixel that lands in the wrong
        // place shows up.
        for (std::uint32_t y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < 3; ++x)
                reinterpret_cast<std::uint32_t*>(lock.GetBits() + y * lock.GetPitch())[x] = 0xFF000000 | (y << 4) | x;
    }
    ASSERT_TRUE(RotateImageClockwise(&target, &source));
    // Source (x, y) goes to (height - 1 - y, x), here (1 - y, x): the top row becomes the right
    // column.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 3; ++x)
            EXPECT_EQ(target.GetPixelColor(static_cast<std::int32_t>(1 - y), static_cast<std::int32_t>(x)),
                      0xFF000000 | (y << 4) | x);
    EXPECT_FALSE(RotateImageClockwise(&wrong, &source));
    // An image can't be turned into itself, and this one has the wrong shape for it as well.
    EXPECT_FALSE(RotateImageClockwise(&source, &source));
    EXPECT_FALSE(RotateImageClockwise(nullptr, &source));
}

} // namespace
