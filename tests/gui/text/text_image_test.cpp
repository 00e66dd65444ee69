// CTextImage settings, image slots and the font context it creates.
#include "gui/text/text_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/text/text_font_context.h"
#include "platform/font/scripted_face.h"

namespace {

namespace gdi = platform::gdi;

// Changes CTextImage through its setters and reads the state back, then checks the interface and
// reference-count behaviour and the fonts it creates. SizesOf gathers the five related sizes,
// because one setter may change several of them. For the font tests a scripted face records the
// descriptions it is asked for in the list behind RecordedFonts, which outlives a test, so it is
// cleared before its entries are counted or indexed. Registered faces are shared as well and are
// removed at the end of a test, and live font counts show whether a context released its fonts.
struct TextImageSizes {
    std::int32_t size, ruby, cell, rubyCell, pitch;
};

TextImageSizes SizesOf(const CTextImage& image) {
    TextImageSizes s{};
    image.GetTextSize(&s.size, &s.ruby);
    image.GetCellSize(&s.cell, &s.rubyCell);
    image.GetLinePitch(&s.pitch);
    return s;
}

TEST(TextImage, Defaults) {
    CTextImage image;
    const TextImageSizes s = SizesOf(image);
    EXPECT_EQ(s.size, 16);
    EXPECT_EQ(s.ruby, 8);
    // A cell is a little larger than its character: 16 gives 18 here, and the ruby size 8 gives 9.
    EXPECT_EQ(s.cell, 18);
    EXPECT_EQ(s.rubyCell, 9);
    // Pitch 0 is the unset state; it stays 0 through later size changes until SetLinePitch gives
    // it a value.
    EXPECT_EQ(s.pitch, 0);
    gdi::LOGFONTW lf{};
    image.GetLogFont(&lf);
    EXPECT_EQ(lf.lfHeight, 16);
    EXPECT_EQ(lf.lfWeight, 400);
    EXPECT_EQ(lf.lfCharSet, 128);
    EXPECT_EQ(lf.lfItalic | lf.lfUnderline | lf.lfStrikeOut, 0);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"ＭＳ ゴシック");
    EXPECT_EQ(image.GetPixelFormat(), 9u);
    // Bit 0 is the first SetRubyMode argument and bit 1 the second; vertical writing adds 16.
    EXPECT_EQ(image.GetStyleFlags(), 1u);
    EXPECT_EQ(image.GetDrawFlags(), 0u);
    EXPECT_EQ(image.GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(image.GetTextColorBottom(), 0xFFFFFFFFu);
    EXPECT_EQ(image.GetShadowColor(), 0xFF000000u);
    std::int32_t x = 0, y = 0;
    image.GetShadowOffset(&x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(std::u16string(image.GetText()), u"");
    EXPECT_EQ(image.IsVertical(), 0);
}

TEST(TextImage, SizeCellAndPitchRules) {
    // Each row: the calls from a fresh image, then the expected sizes.
    struct Step {
        char what; // 's' SetTextSize, 'c' SetCellSize, 'p' SetLinePitch
        // For 'p' the second number is ignored, since SetLinePitch takes one argument.
        std::int32_t a, b;
    };
    // A negative size or cell keeps the old value, and a cell below its text size is raised to it:
    // 10 and 5 become 16 and 8. A pitch is at least the sum of both cells, 18 + 9 = 27, so 0 and
    // 10 give 27, 40 stays, and a negative one gives 0. SetTextSize derives the cells anew and
    // replaces a non-zero pitch, even 40, with 22 + 12 = 34; SetCellSize leaves the pitch alone.
    const struct {
        std::vector<Step> steps;
        TextImageSizes expected;
    } cases[] = {
        {{{'s', 20, -1}}, {20, 8, 22, 9, 0}},
        {{{'s', 0, 0}}, {0, 0, 0, 0, 0}},
        {{{'s', -5, 12}}, {16, 12, 18, 14, 0}},
        {{{'p', 0, 0}}, {16, 8, 18, 9, 27}},
        {{{'p', 40, 0}}, {16, 8, 18, 9, 40}},
        {{{'p', 10, 0}}, {16, 8, 18, 9, 27}},
        {{{'p', -1, 0}}, {16, 8, 18, 9, 0}},
        {{{'p', -1, 0}, {'s', 20, 10}}, {20, 10, 22, 12, 0}},
        {{{'p', 0, 0}, {'s', 20, 10}}, {20, 10, 22, 12, 34}},
        {{{'p', 40, 0}, {'s', 20, 10}}, {20, 10, 22, 12, 34}},
        {{{'c', 10, 5}}, {16, 8, 16, 8, 0}},
        {{{'c', 30, 12}}, {16, 8, 30, 12, 0}},
        {{{'c', -1, 11}}, {16, 8, 18, 11, 0}},
        {{{'p', 0, 0}, {'c', 30, 12}}, {16, 8, 30, 12, 27}},
        // Sizes beyond any screen are bounded before the cells are summed.
        {{{'p', 0, 0}, {'s', 2147483647, 2147483647}}, {4096, 4096, 4098, 4098, 8196}},
        // Cells that large sum beyond an i32: the pitch stays the largest.
        {{{'c', 2147483647, 2147483647}, {'p', 0, 0}}, {16, 8, 2147483647, 2147483647, 2147483647}},
    };
    int row = 0;
    for (const auto& c : cases) {
        CTextImage image;
        // The steps run in the order listed, because the outcome depends on it: a size set after a
        // pitch replaces that pitch.
        for (const Step& s : c.steps) {
            if (s.what == 's')
                image.SetTextSize(s.a, s.b);
            else if (s.what == 'c')
                image.SetCellSize(s.a, s.b);
            else
                image.SetLinePitch(s.a);
        }
        const TextImageSizes got = SizesOf(image);
        // The trace adds the zero-based row to a failure message, since the rows have no names.
        SCOPED_TRACE(row++);
        EXPECT_EQ(got.size, c.expected.size);
        EXPECT_EQ(got.ruby, c.expected.ruby);
        EXPECT_EQ(got.cell, c.expected.cell);
        EXPECT_EQ(got.rubyCell, c.expected.rubyCell);
        EXPECT_EQ(got.pitch, c.expected.pitch);
    }
}

TEST(TextImage, FontSetters) {
    CTextImage image;
    gdi::LOGFONTW lf{};
    lf.lfHeight = 24;
    lf.lfWeight = 700;
    lf.lfCharSet = 0;
    std::u16string_view face = u"Some Face";
    // The copy brings no terminator; the zeroed array behind the nine characters supplies it.
    std::copy(face.begin(), face.end(), lf.lfFaceName);
    image.SetLogFont(&lf);
    // The height of the description becomes the text size and its cell follows, 24 giving 26,
    // while the ruby size keeps its default 8.
    EXPECT_EQ(SizesOf(image).size, 24);
    EXPECT_EQ(SizesOf(image).cell, 26);
    EXPECT_EQ(SizesOf(image).ruby, 8);
    // A null description changes nothing, so the face and weight set above must still be there.
    image.SetLogFont(nullptr);
    gdi::LOGFONTW back{};
    image.GetLogFont(&back);
    EXPECT_EQ(std::u16string(back.lfFaceName), u"Some Face");
    EXPECT_EQ(back.lfWeight, 700);
    image.GetLogFont(nullptr);

    // A negative weight is ignored, whereas 0 is a real value and is stored.
    image.SetWeight(-1);
    EXPECT_EQ(image.GetWeight(), 700);
    image.SetWeight(0);
    EXPECT_EQ(image.GetWeight(), 0);
    // These setters return the new state, not the previous one.
    EXPECT_EQ(image.SetItalic(true), 1);
    EXPECT_EQ(image.SetUnderline(true), 1);
    EXPECT_EQ(image.SetStrikeOut(false), 0);
    image.GetLogFont(&back);
    EXPECT_EQ(back.lfItalic, 1);
    EXPECT_EQ(back.lfUnderline, 1);
    EXPECT_EQ(back.lfStrikeOut, 0);

    image.SetVertical(true);
    EXPECT_EQ(image.IsVertical(), 1);
    EXPECT_EQ(image.GetStyleFlags(), 17u);
    image.SetVertical(false);
    EXPECT_EQ(image.GetStyleFlags(), 1u);

    // The face name array holds 32 units including the terminator, so 31 of the 40 survive.
    const std::u16string longName(40, u'x');
    image.SetFaceName(longName.c_str());
    image.GetLogFont(&back);
    EXPECT_EQ(std::u16string(back.lfFaceName), std::u16string(31, u'x'));
    // A null name keeps the old face; the length of 31 shows that it was not emptied.
    image.SetFaceName(nullptr);
    image.GetLogFont(&back);
    EXPECT_EQ(std::u16string(back.lfFaceName).size(), 31u);
}

TEST(TextImage, ColoursModesAndText) {
    CTextImage image;
    // A single colour fills both ends of the gradient; SetTextGradient then sets them apart.
    image.SetTextColor(0x80112233);
    EXPECT_EQ(image.GetTextColor(), 0x80112233u);
    EXPECT_EQ(image.GetTextColorBottom(), 0x80112233u);
    image.SetTextGradient(1, 2);
    EXPECT_EQ(image.GetTextColor(), 1u);
    EXPECT_EQ(image.GetTextColorBottom(), 2u);
    image.SetShadowColor(0x7F00FF00);
    EXPECT_EQ(image.GetShadowColor(), 0x7F00FF00u);
    EXPECT_EQ(image.GetShadowColorWord(1), 0x7F00FF00u);
    image.SetShadowOffset(-3, 4);
    std::int32_t x = 0, y = 0;
    image.GetShadowOffset(&x, &y);
    EXPECT_EQ(x, -3);
    EXPECT_EQ(y, 4);

    image.SetVertical(true);
    // The return value holds just the two ruby bits, while the style flags also keep the vertical
    // bit: 16 + 2 = 18.
    EXPECT_EQ(image.SetRubyMode(false, true), 2u);
    EXPECT_EQ(image.GetStyleFlags(), 18u);
    EXPECT_EQ(image.SetRubyMode(true, true), 3u);
    EXPECT_EQ(image.SetRubyMode(false, false), 0u);
    EXPECT_EQ(image.GetStyleFlags(), 16u);
    // Unlike SetRubyMode, this returns 1 for success and not the flags.
    EXPECT_EQ(image.SetDrawFlags(7), 1);
    EXPECT_EQ(image.GetDrawFlags(), 7u);

    image.SetText(u"あい\nう");
    EXPECT_EQ(std::u16string(image.GetText()), u"あい\nう");
    // Null empties the text, in contrast to a null face name, which keeps the old one.
    image.SetText(nullptr);
    EXPECT_EQ(std::u16string(image.GetText()), u"");
    image.SetTextFormat(u"%s=%d [%04x]", u"値", 42, 255);
    EXPECT_EQ(std::u16string(image.GetText()), u"値=42 [00ff]");
    // Formatted text is cut at 2047 units and the call still stores that much, so long output is
    // shortened and not dropped.
    const std::u16string longText(3000, u'z');
    image.SetTextFormat(u"%s", longText.c_str());
    EXPECT_EQ(std::u16string(image.GetText()), std::u16string(2047, u'z'));
}

TEST(TextImage, CopyFontSettingsKeepsTextPixelsAndTable) {
    CTextImage source;
    source.SetFaceName(u"Copied");
    source.SetWeight(900);
    source.SetItalic(true);
    source.SetShadowOffset(5, 6);
    source.SetVertical(true);
    // The order matters: SetTextSize would derive new cells and replace a non-zero pitch if it
    // came after the next two calls. The pitch 70 is above the cell sum 40 + 20 = 60, so it is
    // kept as given.
    source.SetTextSize(30, 12);
    source.SetCellSize(40, 20);
    source.SetLinePitch(70);
    source.SetTextGradient(0x11, 0x22);
    source.SetShadowColor(0x33);
    source.SetDrawFlags(5);
    source.SetPixelFormat(3);
    source.SetText(u"source text");

    CTextImage target;
    target.SetText(u"mine");
    // A null source is refused with 0 and leaves the target at its defaults.
    EXPECT_EQ(target.CopyFontSettings(nullptr), 0);
    EXPECT_EQ(SizesOf(target).size, 16);
    ASSERT_EQ(target.CopyFontSettings(&source), 1);
    gdi::LOGFONTW lf{};
    target.GetLogFont(&lf);
    EXPECT_EQ(std::u16string(lf.lfFaceName), u"Copied");
    EXPECT_EQ(lf.lfWeight, 900);
    EXPECT_EQ(lf.lfItalic, 1);
    std::int32_t x = 0, y = 0;
    target.GetShadowOffset(&x, &y);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 6);
    EXPECT_EQ(target.GetStyleFlags(), 17u);
    const TextImageSizes s = SizesOf(target);
    EXPECT_EQ(s.size, 30);
    EXPECT_EQ(s.ruby, 12);
    EXPECT_EQ(s.cell, 40);
    EXPECT_EQ(s.rubyCell, 20);
    EXPECT_EQ(s.pitch, 70);
    EXPECT_EQ(target.GetTextColor(), 0x11u);
    EXPECT_EQ(target.GetTextColorBottom(), 0x22u);
    EXPECT_EQ(target.GetShadowColor(), 0x33u);
    EXPECT_EQ(target.GetDrawFlags(), 5u);
    EXPECT_EQ(target.GetPixelFormat(), 3u);
    // The target keeps its own text although the source has one.
    EXPECT_EQ(std::u16string(target.GetText()), u"mine");
}

TEST(TextImage, ImageSlots) {
    CTextImage image;
    void* out = nullptr;
    EXPECT_EQ(image.QueryInterface(InterfaceId::TextImage, nullptr), E_POINTER);
    ASSERT_EQ(image.QueryInterface(InterfaceId::TextImage, &out), S_OK);
    EXPECT_EQ(out, &image);
    ASSERT_EQ(image.QueryInterface(InterfaceId::Image, &out), S_OK);
    // The cast gives the address of the CImage part, which need not equal that of the whole
    // object.
    EXPECT_EQ(out, static_cast<CImage*>(&image));
    EXPECT_EQ(image.QueryInterface(InterfaceId::MemoryImage, &out), E_NOINTERFACE);
    // One reference from construction plus two successful queries; the failed ones add none. The
    // two releases below bring the count back to 1, since a release down to 0 would delete this
    // stack object.
    EXPECT_EQ(image.GetRefCount(), 3);
    image.Release();
    image.Release();
    // A text image refuses to be given a size directly, in both forms.
    EXPECT_EQ(image.Create(4, 4, 1), 0);
    EXPECT_EQ(image.CreateWithFormat(4, 4, 9), 0);
    EXPECT_EQ(image.IsImplemented(), 1);
    EXPECT_FALSE(image.Lock()); // no pixels before a render
    EXPECT_EQ(image.Unlock(), 1);
    EXPECT_EQ(image.Destroy(), 1);
    EXPECT_EQ(image.GetDesc().m_format, 0u);

    // The last release deletes a heap image.
    auto* heap = new CTextImage;
    heap->AddRef();
    EXPECT_EQ(heap->Release(), 1);
    EXPECT_EQ(heap->Release(), 0);
}

// Descriptions the scripted face was asked for.
std::vector<gdi::LOGFONTW>& RecordedFonts() {
    // The metrics callback captures nothing and reaches the list through this function. Entries
    // stay until a test clears them.
    static std::vector<gdi::LOGFONTW> fonts;
    return fonts;
}

// The returned face logs a description whenever its metrics are asked for and reports the height
// it was asked for, so the selected font can be told by tmHeight. With fails set, font creation is
// refused.
gdi::ScriptedFace RecordingFace(bool fails = false) {
    gdi::ScriptedFace face;
    face.metrics = [](const gdi::LOGFONTW& lf) {
        RecordedFonts().push_back(lf);
        gdi::TEXTMETRICW tm{};
        tm.tmHeight = lf.lfHeight;
        return tm;
    };
    face.creationFails = fails;
    return face;
}

TEST(TextImage, FontContextUsesSizesWeightAndVerticalFace) {
    RecordedFonts().clear();
    gdi::RegisterScriptedFace(u"Recorder", RecordingFace());
    // This name fills all 31 usable units. The vertical form puts '@' in front and pushes the last
    // unit out, so the face is registered under the first 30.
    const std::u16string thirtyOne = u"R" + std::u16string(30, u'e');
    gdi::RegisterScriptedFace(thirtyOne.substr(0, 30), RecordingFace());
    // Counts are compared with this starting value, so fonts alive elsewhere do not matter.
    const std::int64_t live = gdi::LiveFontCount();
    {
        CTextImage image;
        image.SetFaceName(u"Recorder");
        image.SetWeight(300);
        CTextFontContext context;
        // The sizes and the weight come from these arguments: 650 is used and the image's own 300
        // is not.
        ASSERT_TRUE(image.CreateFontContext(context, 20, 9, 650));
        // The text font is described first and the ruby font second.
        ASSERT_EQ(RecordedFonts().size(), 2u);
        EXPECT_EQ(RecordedFonts()[0].lfHeight, 20);
        EXPECT_EQ(RecordedFonts()[1].lfHeight, 9);
        EXPECT_EQ(RecordedFonts()[0].lfWeight, 650);
        EXPECT_EQ(std::u16string(RecordedFonts()[0].lfFaceName), u"Recorder");
        gdi::TEXTMETRICW tm{};
        ASSERT_TRUE(gdi::GetTextMetricsW(context.GetDC(), &tm));
        EXPECT_EQ(tm.tmHeight, 20); // the text font is selected
        context.SelectRubyFont();
        ASSERT_TRUE(gdi::GetTextMetricsW(context.GetDC(), &tm));
        EXPECT_EQ(tm.tmHeight, 9);
        EXPECT_EQ(gdi::LiveFontCount(), live + 2);

        // Clearing makes entry 0 the text font of the next context. The context object is reused,
        // so its earlier pair of fonts must be released too, or the count after the block would
        // stay too high.
        RecordedFonts().clear();
        image.SetVertical(true);
        ASSERT_TRUE(image.CreateFontContext(context, 16, 8, 400));
        EXPECT_EQ(std::u16string(RecordedFonts()[0].lfFaceName), u"@Recorder");

        RecordedFonts().clear();
        image.SetFaceName(thirtyOne.c_str());
        ASSERT_TRUE(image.CreateFontContext(context, 16, 8, 400));
        const std::u16string vertical(RecordedFonts()[0].lfFaceName);
        EXPECT_EQ(vertical.size(), 31u);
        EXPECT_EQ(vertical, u"@" + thirtyOne.substr(0, 30));
    }
    // The context ended with the block above, so its fonts must be gone before this count.
    EXPECT_EQ(gdi::LiveFontCount(), live);
    gdi::ClearScriptedFaces();
}

TEST(TextImage, FontContextFailsWholeAndReleasesWhatItMade) {
    gdi::RegisterScriptedFace(u"Refuses", RecordingFace(true));
    const std::int64_t live = gdi::LiveFontCount();
    CTextImage image;
    image.SetFaceName(u"Refuses");
    CTextFontContext context;
    EXPECT_FALSE(image.CreateFontContext(context, 16, 8, 400));
    // After a failure the context must be empty, with neither a DC nor a font left from a partial
    // start.
    EXPECT_EQ(context.GetDC(), nullptr);
    EXPECT_EQ(context.GetTextFont(), nullptr);
    EXPECT_EQ(gdi::LiveFontCount(), live);
    gdi::ClearScriptedFaces();
}

} // namespace
