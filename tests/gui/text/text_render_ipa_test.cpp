// Whole pages laid out and rendered with the installed IPA faces; each
// render is saved as a PNG in the test's temporary folder to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/text/wide_string.h"
#include "gui/text/text_image.h"
#include "image/surface/memory_image.h"
#include "platform/text/utf8.h"

namespace {

// The ruby groups use the <base|ruby> markup. The \\n puts a backslash and the letter n into the
// text, not a line feed, so LayoutText receives two characters there.
constexpr char16_t kIpaPage[] =
    u"吾輩は<猫|ねこ>である。名前はまだ無い。どこで生れたかとんと<見当|けんとう>がつかぬ。"
    u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。"
    u"「吾輩はここで始めて人間というものを見た。」\\nしかもあとで聞くとそれは書生という人間中で一番"
    u"<獰悪|どうあく>な種族であったそうだ。Text 123, (ASCII) too.";

// name also becomes part of the PNG file name, so it must differ between cases, or a later case
// overwrites an earlier picture. spread is the second argument of SetRubyMode.
struct IpaRenderCase {
    const char* name;
    const char16_t* face;
    std::uint32_t flags;
    bool vertical;
    bool spread;
};

// Counts the pixels whose alpha is not zero: the comparison adds 1 or 0. Shadow and outline pixels
// count as much as the text itself.
std::uint64_t InkCount(CTextImage& image) {
    std::uint32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    std::uint64_t ink = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            ink += (image.GetPixelColor(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)) >> 24) != 0;
    return ink;
}

TEST(TextRenderIpa, PagesRenderWithinTheirLayoutWidth) {
    const IpaRenderCase cases[] = {
        {"gothic_smooth_shadow", u"ＭＳ ゴシック", TextDrawFlags::Smooth | TextDrawFlags::Shadow, false, false},
        {"mincho_outline", u"ＭＳ 明朝", TextDrawFlags::Outline, false, true},
        {"gothic_solid", u"ＭＳ ゴシック", TextDrawFlags::Shadow, false, false},
        {"gothic_vertical", u"ＭＳ ゴシック", TextDrawFlags::Smooth | TextDrawFlags::Shadow | TextDrawFlags::Outline,
         true, false},
    };
    constexpr std::int32_t kWidth = 480;
    for (const IpaRenderCase& c : cases) {
        CTextImage image;
        image.SetFaceName(c.face);
        image.SetTextSize(24, 12);
        image.SetVertical(c.vertical);
        image.SetRubyMode(true, c.spread);
        image.SetShadowOffset(2, 2);
        image.SetTextGradient(0xFFFFFFFF, 0xFFFFD080);
        image.SetShadowColor(0xFF203040);
        char16_t out[512];
        // LayoutText writes the broken text into out, and that buffer, not kIpaPage, goes to
        // SetText: Render is given no width of its own.
        ASSERT_EQ(image.LayoutText(out, 512, kIpaPage, &IsLineStartForbidden, &IsLineEndForbidden, kWidth, 0), 1u)
            << c.name;
        image.SetText(out);
        ASSERT_EQ(image.Render(c.flags), 1u) << c.name;
        std::uint32_t lines = 0;
        // GetGlyphCount returns kNoTextLine for the first index past the table, so the loop ends
        // with lines holding the number of lines.
        for (; image.GetGlyphCount(lines) != kNoTextLine; ++lines) {
            SIZE size{};
            ASSERT_EQ(image.GetLineSize(lines, &size), 1u);
            // The shadow widens a line by its offset; ruby may stick out by a glyph.
            EXPECT_LT(size.cx, kWidth + 2 + 24) << c.name << " line " << lines;
        }
        EXPECT_GE(lines, 5u) << c.name;
        EXPECT_GT(InkCount(image), 10000u) << c.name;

        CMemoryImage copy;
        std::uint32_t w = 0, h = 0;
        image.GetSize(&w, &h);
        ASSERT_EQ(copy.CreateWithFormat(w, h, PixelFormat::A8R8G8B8), 1);
        copy.FillRect(0xFF5070A0, nullptr); // a background to see the shadow on
        {
            // The inner block ends both locks before SavePng uses the copy.
            CImageLock from(&image);
            CImageLock to(&copy);
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::uint32_t s =
                        reinterpret_cast<const std::uint32_t*>(from.GetBits() + y * from.GetPitch())[x];
                    auto& d = reinterpret_cast<std::uint32_t*>(to.GetBits() + y * to.GetPitch())[x];
                    const std::uint32_t a = s >> 24;
                    std::uint32_t o = 0xFF000000;
                    // Each colour channel is mixed by the source alpha: 255 gives the text, 0
                    // keeps the background. For blue, white at alpha 128 over 0xA0 gives (255 *
                    // 128 + 160 * 127) / 255 = 207. Alpha is left out of the loop, since o starts
                    // opaque.
                    for (int sh = 0; sh < 24; sh += 8)
                        o |= ((((s >> sh) & 0xFF) * a + ((d >> sh) & 0xFF) * (255 - a)) / 255) << sh;
                    d = o;
                }
        }
        const std::string path = ::testing::TempDir() + "text_render_" + c.name + ".png";
        EXPECT_TRUE(copy.SavePng(platform::text::Utf8ToUtf16(path).c_str(), nullptr, 0));
        std::printf("%s: %ux%u, %u lines, saved to %s\n", c.name, w, h, lines, path.c_str());
    }
}

} // namespace
