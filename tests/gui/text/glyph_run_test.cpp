// The glyph writers and MeasureText over a scripted face with exact metrics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/text/text_font_context.h"
#include "gui/text/text_image.h"
#include "platform/font/scripted_face.h"

namespace {

namespace gdi = platform::gdi;

constexpr std::uint32_t kCanvasSentinel = 0x12345678;

// The writer face: tmHeight = the height asked, ascent 3/4 of it.
gdi::ScriptedFace WriterFace() {
    gdi::ScriptedFace face;
    face.metrics = [](const gdi::LOGFONTW& lf) {
        gdi::TEXTMETRICW tm{};
        tm.tmHeight = lf.lfHeight;
        tm.tmAscent = lf.lfHeight * 3 / 4;
        tm.tmDescent = tm.tmHeight - tm.tmAscent;
        tm.tmItalic = lf.lfItalic;
        return tm;
    };
    face.glyph = [](char32_t ch, const gdi::LOGFONTW& lf) -> std::optional<gdi::ScriptedGlyph> {
        const std::int32_t h = lf.lfHeight;
        const std::int32_t ascent = h * 3 / 4;
        gdi::ScriptedGlyph g;
        g.originY = ascent; // top row of the bitmap on the cell's top row
        switch (ch) {
        case U'a': // coverage on both sides of the solid threshold
            g.advance = 4;
            g.width = 2;
            g.coverage = {25, 26};
            return g;
        case U'b':
            g.advance = 4;
            g.width = 3;
            g.coverage = {64, 32, 0};
            return g;
        case U' ':
            g.advance = 5;
            return g;
        case U'W': // full width: its box is more than half the cell
            g.advance = h;
            g.width = static_cast<std::uint32_t>(h / 2 + 1);
            g.coverage.assign(g.width, 64);
            return g;
        case U'G': // a column over the whole cell
            g.advance = 2;
            g.height = static_cast<std::uint32_t>(h);
            g.coverage.assign(g.height, 64);
            return g;
        case U'T': // taller than the cell: starts 3 rows above it
            g.advance = 2;
            g.originY = ascent + 3;
            g.height = static_cast<std::uint32_t>(h + 6);
            g.coverage.assign(g.height, 64);
            return g;
        case U'B': // larger than the writers' first buffer
            g.advance = 40;
            g.width = 40;
            g.height = 40;
            g.originY = ascent;
            g.coverage.assign(1600, 64);
            return g;
        case U'L': // reaches left of its pen
            g.advance = 2;
            g.originX = -1;
            g.width = 2;
            g.coverage = {64, 64};
            return g;
        case U'f': // no bitmap, metrics only
            g.advance = 3;
            g.width = 2;
            g.bitmapFails = true;
            return g;
        case U'x':
            return std::nullopt;
        case U'\U0001F600':
            g.advance = 9;
            g.width = 1;
            g.coverage = {64};
            return g;
        default:
            return std::nullopt;
        }
    };
    return face;
}

class GlyphRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        gdi::RegisterScriptedFace(u"Writer", WriterFace());
        m_image.SetFaceName(u"Writer");
    }
    void TearDown() override { gdi::ClearScriptedFaces(); }

    // A canvas of width x height pixels filled with the sentinel.
    void MakeCanvas(std::int32_t width, std::int32_t height) {
        m_width = width;
        m_height = height;
        m_canvas.assign(static_cast<std::size_t>(width * height), kCanvasSentinel);
    }
    std::uint32_t At(std::int32_t x, std::int32_t y) const {
        return m_canvas[static_cast<std::size_t>(y * m_width + x)];
    }
    bool Draw(GlyphRunWriter writer, std::int32_t size, std::int32_t x, std::int32_t y, std::u16string_view text,
              std::uint32_t top, std::uint32_t bottom, std::int32_t extra = 0) {
        CTextFontContext context;
        if (!m_image.CreateFontContext(context, size, 8, 400))
            return false;
        const std::uint32_t colors[2] = {top, bottom};
        return writer(context.GetDC(), m_canvas.data(), m_width, m_height, x, y, text, colors, extra);
    }

    CTextImage m_image;
    std::vector<std::uint32_t> m_canvas;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
};

TEST_F(GlyphRunTest, SolidThresholdAndSmoothAlpha) {
    MakeCanvas(16, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 2, 1, u"ab", 0xFF0000FF, 0xFF0000FF));
    EXPECT_EQ(At(2, 1), kCanvasSentinel); // coverage 25 stays
    EXPECT_EQ(At(3, 1), 0xFF0000FFu);     // 26 is drawn
    EXPECT_EQ(At(6, 1), 0xFF0000FFu);     // b at pen 2 + 4
    EXPECT_EQ(At(7, 1), 0xFF0000FFu);     // 32
    EXPECT_EQ(At(8, 1), kCanvasSentinel); // 0
    EXPECT_EQ(At(3, 0), kCanvasSentinel);

    MakeCanvas(16, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSmooth, 8, 0, 0, u"b", 0xFF102030, 0xFF102030));
    EXPECT_EQ(At(0, 0), 0xFF102030u); // 64 -> 255
    EXPECT_EQ(At(1, 0), 0x7F102030u); // 32 -> 127
    EXPECT_EQ(At(2, 0), 0x00102030u); // the whole box is written, transparent too
    EXPECT_EQ(At(3, 0), kCanvasSentinel);

    MakeCanvas(16, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSmooth, 8, 0, 0, u"b", 0x80FFFFFF, 0x80FFFFFF));
    EXPECT_EQ(At(0, 0), 0x80FFFFFFu);
    EXPECT_EQ(At(1, 0), 0x40FFFFFFu); // 32 * 128 / 64
}

TEST_F(GlyphRunTest, GradientRunsFromTopToBottomRow) {
    MakeCanvas(4, 17);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 17, 0, 0, u"G", 0xFF0000FF, 0xFFFF0000));
    EXPECT_EQ(At(0, 0), 0xFF0000FFu);
    EXPECT_EQ(At(0, 16), 0xFFFF0000u);
    EXPECT_EQ(At(0, 8), 0xFF7F007Fu); // t = 128
    EXPECT_EQ(At(0, 4), GradientRowColor(0xFF0000FF, 0xFFFF0000, 4, 17));
    // Per byte, alpha included; equal colours and one-row cells use the top.
    EXPECT_EQ(GradientRowColor(0x00000000, 0xFFFFFFFF, 8, 17), 0x7F7F7F7Fu);
    EXPECT_EQ(GradientRowColor(0xFFFFFFFF, 0x00000000, 4, 17), 0xBFBFBFBFu);
    EXPECT_EQ(GradientRowColor(0x10203040, 0x10203040, 5, 17), 0x10203040u);
    EXPECT_EQ(GradientRowColor(0xFF000000, 0xFFFFFFFF, 0, 1), 0xFF000000u);
    EXPECT_EQ(GradientRowColor(0xFF000000, 0xFFFFFFFF, 3, 4), 0xFFFFFFFFu);
}

TEST_F(GlyphRunTest, SpacesAdvanceWithoutDrawingAndExtraSpacingRule) {
    MakeCanvas(40, 8);
    // Extra 3: the full-width W (box 5 > 8 / 2) gets all of it, the narrow
    // glyphs and the space 3 / 2 = 1.
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 0, 0, u" bWb", 0xFFFFFFFF, 0xFFFFFFFF, 3));
    std::vector<int> drawn;
    for (int x = 0; x < 40; ++x)
        if (At(x, 0) != kCanvasSentinel)
            drawn.push_back(x);
    // space 0..5 (+1), b at 6 (+4 +1), W at 11..15 (+8 +3), b at 22.
    EXPECT_EQ(drawn, (std::vector<int>{6, 7, 11, 12, 13, 14, 15, 22, 23}));
    for (int y = 1; y < 8; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(At(x, y), kCanvasSentinel);
}

TEST_F(GlyphRunTest, ClipsToTheBlockAndTheCell) {
    MakeCanvas(6, 12);
    // T spans cell rows -3 .. 10 of an 8-row cell: only rows 0..7 are drawn.
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 1, 2, u"T", 0xFFFFFFFF, 0xFFFFFFFF));
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(At(1, y) != kCanvasSentinel, y >= 2 && y < 10) << y;
    // Pens outside the block write nothing outside it and do not fail.
    MakeCanvas(6, 4);
    ASSERT_TRUE(Draw(DrawGlyphRunSmooth, 8, -1, -2, u"L", 0xFFFFFFFF, 0xFFFFFFFF));
    ASSERT_TRUE(Draw(DrawGlyphRunSmooth, 8, 5, 3, u"bbb", 0xFFFFFFFF, 0xFFFFFFFF));
    ASSERT_TRUE(Draw(DrawGlyphRunSmooth, 8, 0, 100, u"b", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(5, 3), 0xFFFFFFFFu);
    EXPECT_EQ(At(0, 0), kCanvasSentinel);
    // L reaches one pixel left of its pen.
    MakeCanvas(6, 4);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 2, 0, u"L", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(2, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(3, 0), kCanvasSentinel);
}

TEST_F(GlyphRunTest, LargeGlyphsGrowTheBufferAndFailuresFallBack) {
    MakeCanvas(60, 40);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 0, 0, u"Bb", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(39, 7), 0xFFFFFFFFu); // rows past the 8-row cell stay undrawn
    EXPECT_EQ(At(39, 8), kCanvasSentinel);
    EXPECT_EQ(At(40, 0), 0xFFFFFFFFu); // b after the 40-pixel advance

    // A glyph without a bitmap keeps its advance; one without metrics fails.
    MakeCanvas(20, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 0, 0, u"fb", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(0, 0), kCanvasSentinel);
    EXPECT_EQ(At(3, 0), 0xFFFFFFFFu);
    MakeCanvas(20, 8);
    EXPECT_FALSE(Draw(DrawGlyphRunSolid, 8, 0, 0, u"bxb", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(0, 0), 0xFFFFFFFFu); // drawn before the failure
    EXPECT_EQ(At(8, 0), kCanvasSentinel);
    // A surrogate pair is one glyph; a lone surrogate stands for itself.
    MakeCanvas(20, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 0, 0, u"\U0001F600b", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(At(9, 0), 0xFFFFFFFFu);
    const char16_t lone[] = {0xD83D, u'b', 0};
    EXPECT_FALSE(Draw(DrawGlyphRunSolid, 8, 0, 0, lone, 0xFFFFFFFF, 0xFFFFFFFF));
}

TEST_F(GlyphRunTest, ItalicFontsStillDraw) {
    m_image.SetItalic(true);
    MakeCanvas(8, 8);
    ASSERT_TRUE(Draw(DrawGlyphRunSolid, 8, 0, 0, u"b", 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ(At(0, 0), 0xFFFFFFFFu);
}

TEST_F(GlyphRunTest, MeasureText) {
    CTextFontContext context;
    ASSERT_TRUE(m_image.CreateFontContext(context, 8, 4, 400));
    const struct {
        const char16_t* text;
        SIZE size;
        std::vector<std::uint32_t> advances;
    } cases[] = {
        {u"", {0, 8}, {}},
        {u"ab", {8, 8}, {4, 4}},
        {u"a b", {13, 8}, {4, 5, 4}},
        {u"ab\na", {8, 16}, {4, 4, 0, 4}},
        {u"a\nW b\n", {17, 24}, {4, 0, 8, 5, 4, 0}},
        {u"\na", {4, 16}, {0, 0, 4}},
        {u"\n\n", {0, 24}, {0, 0, 0}},
        {u"\U0001F600a", {13, 8}, {9, 4}},
    };
    for (const auto& c : cases) {
        SIZE size{-1, -1};
        std::vector<std::uint32_t> advances;
        ASSERT_TRUE(CTextImage::MeasureText(context.GetDC(), c.text, &size, &advances));
        EXPECT_EQ(size.cx, c.size.cx);
        EXPECT_EQ(size.cy, c.size.cy);
        EXPECT_EQ(advances, c.advances);
        SIZE again{};
        ASSERT_TRUE(CTextImage::MeasureText(context.GetDC(), c.text, &again, nullptr));
        EXPECT_EQ(again.cx, c.size.cx);
    }
    SIZE size{5, 5};
    std::vector<std::uint32_t> advances;
    EXPECT_FALSE(CTextImage::MeasureText(context.GetDC(), u"abx", &size, &advances));
    EXPECT_EQ(size.cx, 0);
    EXPECT_EQ(size.cy, 0);
    EXPECT_FALSE(CTextImage::MeasureText(nullptr, u"a", &size, nullptr));
    EXPECT_FALSE(CTextImage::MeasureText(context.GetDC(), u"a", nullptr, nullptr));
}

} // namespace
