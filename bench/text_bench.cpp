// Text images against FreeType's own loop over the same face, size and text
// (FT_Load_Char + FT_Render_Glyph per character). Targets, per glyph: a
// 400-character page at 24 px rendered smooth with shadow at least 2x the
// loop's glyph rate once its glyphs are loaded (warm) and 0.5x from an empty
// glyph cache (cold); layout at least 1x the metrics-only loop
// (FT_Load_Char without rendering); the SSE2 outline filter at least 3x its
// plain form over the page.

#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "core/text/wide_string.h"
#include "gui/text/text_image.h"
#include "gui/text/text_outline.h"
#include "image/surface/memory_image.h"

namespace {

constexpr std::int32_t kTextSize = 24;
constexpr std::int32_t kPageWidth = 640;
// Counted before layout, which adds line breaks.
constexpr std::size_t kPageChars = 400;
constexpr std::uint32_t kPageFlags = TextDrawFlags::Smooth | TextDrawFlags::Shadow;
constexpr char16_t kFace[] = u"ＭＳ ゴシック";

// Repeats the passage until it is long enough, then cuts to exactly 400 units. Each character
// takes one UTF-16 unit, so the cut cannot split one. The text has no line breaks of its own.
std::u16string PageText() {
    const std::u16string passage =
        u"吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。何でも薄暗いじめじめした所で"
        u"ニャーニャー泣いていた事だけは記憶している。吾輩はここで始めて人間というものを見た。しかもあとで"
        u"聞くとそれは書生という人間中で一番獰悪な種族であったそうだ。この書生というのは時々我々を捕えて"
        u"煮て食うという話である。「しかしその当時は何という考もなかったから別段恐しいとも思わなかった。」";
    std::u16string text;
    while (text.size() < kPageChars)
        text += passage;
    text.resize(kPageChars);
    return text;
}

// The layout, render and outline rows all share these settings; a page laid out under others would
// break its lines at different places from the image that draws it.
void SetUpImage(CTextImage& image) {
    image.SetFaceName(kFace);
    image.SetTextSize(kTextSize, kTextSize / 2);
    image.SetShadowOffset(2, 2);
}

// The page laid out, as the text window stores it.
std::u16string LaidOutPage() {
    CTextImage image;
    SetUpImage(image);
    std::vector<char16_t> out(1024);
    const std::u16string text = PageText();
    image.LayoutText(out.data(), static_cast<std::uint32_t>(out.size()), text.c_str(), &IsLineStartForbidden,
                     &IsLineEndForbidden, kPageWidth, 0);
    // Building from the pointer stops at the first zero, which drops the unused rest of the 1024
    // units.
    return std::u16string(out.data());
}

// FreeType on the file and size the font layer picked for the text image.
class FreeTypeAnchor {
public:
    // Creates a font only to learn which file the font layer chose, then opens that file with
    // FreeType directly. On failure m_face is null, and callers must test Ok before Run, which
    // uses the face unchecked.
    FreeTypeAnchor() {
        platform::gdi::LOGFONTW lf{};
        lf.lfHeight = kTextSize;
        lf.lfWeight = platform::gdi::FW_NORMAL;
        lf.lfCharSet = platform::gdi::SHIFTJIS_CHARSET;
        // The end of the array lies past its terminating zero, so the terminator is copied too.
        std::copy(std::begin(kFace), std::end(kFace), lf.lfFaceName);
        platform::gdi::HFONT font = platform::gdi::CreateFontIndirectW(&lf);
        // The path is read while the font handle is still valid, before DeleteObject.
        const std::string path = platform::gdi::GetFontFilePath(font);
        platform::gdi::DeleteObject(font);
        if (FT_Init_FreeType(&m_library) != 0 || FT_New_Face(m_library, path.c_str(), 0, &m_face) != 0) {
            m_face = nullptr;
            return;
        }
        // A positive height is the cell, ascender to descender, as the layer sizes it.
        const FT_Long cell = m_face->ascender - m_face->descender;
        // Scales the em size so that the cell, not the em, is 24 pixels high, in 1/64 pixel units.
        // The descender is negative, so subtracting it adds its depth. For 1000 units per em,
        // ascender 880 and descender -320, the cell is 1200 and the result 24 * 64 * 1000 / 1200 =
        // 1280, or 20 pixels. The 64-bit product cannot overflow.
        const FT_F26Dot6 ppem = static_cast<FT_F26Dot6>(std::int64_t{kTextSize} * 64 * m_face->units_per_EM / cell);
        // At 72 dpi a point is one pixel, and a width of 0 means the same as the height.
        FT_Set_Char_Size(m_face, 0, ppem, 72, 72);
    }
    ~FreeTypeAnchor() {
        // The face goes before the library, since closing the library destroys the faces it still
        // holds.
        if (m_face != nullptr)
            FT_Done_Face(m_face);
        if (m_library != nullptr)
            FT_Done_FreeType(m_library);
    }
    bool Ok() const { return m_face != nullptr; }
    // Returns a sum so the work cannot be dropped.
    std::int64_t Run(const std::u16string& text, bool render) {
        std::int64_t sum = 0;
        for (char16_t ch : text) {
            // Breaks are skipped here as in GlyphCount, so the work done matches the items
            // reported.
            if (ch == u'\n')
                continue;
            // Embedded bitmaps are ruled out so that rendering rasterizes an outline for each
            // glyph.
            if (FT_Load_Char(m_face, ch, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0)
                continue;
            if (render && FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_NORMAL) == 0)
                sum += m_face->glyph->bitmap.rows;
            // Added in both modes, so the metrics-only run also has a result that depends on every
            // glyph loaded.
            sum += m_face->glyph->advance.x;
        }
        return sum;
    }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

std::int64_t GlyphCount(const std::u16string& text) {
    std::int64_t n = 0;
    for (char16_t ch : text)
        n += ch != u'\n';
    return n;
}

void BM_FreeTypeRenderLoop(benchmark::State& state) {
    FreeTypeAnchor anchor;
    if (!anchor.Ok()) {
        state.SkipWithError("no face");
        return;
    }
    // The same laid-out page that RenderPage draws, so the glyph rates compare directly.
    const std::u16string page = LaidOutPage();
    for (auto _ : state)
        benchmark::DoNotOptimize(anchor.Run(page, true));
    state.SetItemsProcessed(state.iterations() * GlyphCount(page));
}
BENCHMARK(BM_FreeTypeRenderLoop);

void RenderPage(benchmark::State& state, bool cold) {
    CTextImage image;
    SetUpImage(image);
    const std::u16string page = LaidOutPage();
    image.SetText(page.c_str());
    // Besides checking that rendering works, this untimed render loads the page's glyphs, so the
    // warm row does not pay for them in its first iteration.
    if (image.Render(kPageFlags) == 0) {
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) {
        // Emptied inside the timed loop, so the cold figure includes the clearing as well as the
        // reloading.
        if (cold)
            platform::gdi::ClearGlyphCache();
        benchmark::DoNotOptimize(image.Render(kPageFlags));
    }
    std::uint32_t width = 0, height = 0;
    image.GetSize(&width, &height);
    state.counters["pixels"] = static_cast<double>(width) * height;
    state.SetItemsProcessed(state.iterations() * GlyphCount(page));
}

void BM_TextPageRenderWarm(benchmark::State& state) {
    RenderPage(state, false);
}
BENCHMARK(BM_TextPageRenderWarm);

void BM_TextPageRenderCold(benchmark::State& state) {
    RenderPage(state, true);
}
BENCHMARK(BM_TextPageRenderCold);

void BM_FreeTypeMetricsLoop(benchmark::State& state) {
    FreeTypeAnchor anchor;
    if (!anchor.Ok()) {
        state.SkipWithError("no face");
        return;
    }
    // The text before layout, the same input that BM_TextLayout takes.
    const std::u16string text = PageText();
    for (auto _ : state)
        benchmark::DoNotOptimize(anchor.Run(text, false));
    state.SetItemsProcessed(state.iterations() * GlyphCount(text));
}
BENCHMARK(BM_FreeTypeMetricsLoop);

void BM_TextLayout(benchmark::State& state) {
    CTextImage image;
    SetUpImage(image);
    const std::u16string text = PageText();
    std::vector<char16_t> out(1024);
    for (auto _ : state)
        benchmark::DoNotOptimize(image.LayoutText(out.data(), static_cast<std::uint32_t>(out.size()), text.c_str(),
                                                  &IsLineStartForbidden, &IsLineEndForbidden, kPageWidth, 0));
    state.SetItemsProcessed(state.iterations() * GlyphCount(text));
}
BENCHMARK(BM_TextLayout);

// The page's text drawn into an outline work image, as the smooth render does.
void Outline(benchmark::State& state, bool sse2) {
    InitImageLibrary();
    CTextImage image;
    SetUpImage(image);
    const std::u16string page = LaidOutPage();
    image.SetText(page.c_str());
    std::uint32_t width = 0, height = 0;
    const TextRenderParams params = image.GetRenderParams();
    image.MeasureLines(&width, &height, params, false);
    // The source has a margin of two pixels on each side: 4 more in width and height, with the
    // text shifted by 2 both ways below. A measured 640 x 480 gives a 644 x 484 source and a 640 x
    // 480 target.
    std::vector<std::uint32_t> source(std::size_t{width + 4} * (height + 4), 0);
    std::vector<std::uint32_t> target(std::size_t{width} * height, 0);
    const std::uint32_t colors[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    TextRenderParams shifted = params;
    shifted.offsetX = 2;
    shifted.offsetY = 2;
    image.DrawLines(source.data(), static_cast<std::int32_t>(width + 4), static_cast<std::int32_t>(height + 4), colors,
                    shifted, &DrawGlyphRunSmooth);
    TextOutlineRows rows;
    rows.target = target.data();
    // Pitches count pixels, not bytes, and the two differ by the source's margin.
    rows.targetPitch = width;
    rows.source = source.data();
    rows.sourcePitch = width + 4;
    rows.width = width;
    rows.height = height;
    for (auto _ : state) {
        (sse2 ? ApplyTextOutlineSse2 : ApplyTextOutlineScalar)(rows, 0xFF000000);
        benchmark::DoNotOptimize(target.data());
        // Every pass reads the same source and writes the same target, so the barrier makes each
        // pass's stores count as needed.
        benchmark::ClobberMemory();
    }
    // Items here are target pixels, not glyphs as in the other rows.
    state.SetItemsProcessed(state.iterations() * std::int64_t{width} * height);
}

void BM_TextOutlineScalar(benchmark::State& state) {
    Outline(state, false);
}
BENCHMARK(BM_TextOutlineScalar);

void BM_TextOutlineSse2(benchmark::State& state) {
    Outline(state, true);
}
BENCHMARK(BM_TextOutlineSse2);

} // namespace
