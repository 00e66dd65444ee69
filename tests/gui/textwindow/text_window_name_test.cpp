// CTextWindowName through the text window: name and plate, the name
// rectangle with its anchor and size, moves with the window, the colours of
// the piece being prepared and the font copy.
#include <gtest/gtest.h>

#include <limits>

#include "image/blit/blend.h"
#include "tests/gui/textwindow/text_reveal_test_support.h"

namespace {

using namespace textwindow_test;

constexpr std::uint32_t kPlateRed = 0xFFFF0000u;
constexpr std::uint32_t kPlateBlue = 0xFF0000FFu;

class TextNameTest : public TextRevealHubTest {
protected:
    CTextWindowName& Name() { return *m_window.GetNameDisplay(); }
    // Rows and columns of target that are not black.
    static RECT LitBounds(CImage& target) {
        std::uint32_t w = 0, h = 0;
        target.GetSize(&w, &h);
        RECT r{1 << 20, 1 << 20, -1, -1};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                if ((target.GetPixelColor(x, y) & 0xFFFFFF) != 0) {
                    r.left = std::min<std::int32_t>(r.left, static_cast<std::int32_t>(x));
                    r.top = std::min<std::int32_t>(r.top, static_cast<std::int32_t>(y));
                    r.right = std::max<std::int32_t>(r.right, static_cast<std::int32_t>(x) + 1);
                    r.bottom = std::max<std::int32_t>(r.bottom, static_cast<std::int32_t>(y) + 1);
                }
        return r;
    }
};

TEST_F(TextNameTest, PlateAnchors) {
    struct Case {
        const char* what;
        std::uint32_t plateWidth, plateHeight, anchor;
        RECT lit;
        std::uint32_t colorAtLeft;
    };
    // The plate's left 50 columns are blue, the rest red; the name rectangle
    // is (10, 4, 110, 44) in a display at (30, 20).
    const Case cases[] = {
        {"top left", 80, 10, 0, {40, 24, 120, 34}, kPlateBlue},
        {"centred", 80, 10, 4, {50, 39, 130, 49}, kPlateBlue},
        {"bottom right", 80, 10, 8, {60, 54, 140, 64}, kPlateBlue},
        // Wider than the rectangle: its right part, from the left edge.
        {"wide, right", 150, 10, 2, {40, 24, 140, 34}, kPlateRed},
        {"wide, centred", 150, 10, 1, {40, 24, 140, 34}, kPlateBlue},
        {"tall, bottom", 80, 60, 6, {40, 24, 120, 64}, kPlateBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        interface_ptr<CImage> plate = FillPart(FilledImage(c.plateWidth, c.plateHeight, false, kPlateRed),
                                               RECT{0, 0, 50, static_cast<std::int32_t>(c.plateHeight)}, kPlateBlue);
        m_window.SetNameRect(RECT{10, 4, 110, 44}, 30, 20, c.anchor);
        m_window.SetNamePlate(plate);
        EXPECT_EQ(Name().GetShownImage(), plate.GetPointer());
        interface_ptr<CImage> target = BlackSurface(200, 100);
        Name().Draw(*target.Get());
        const RECT lit = LitBounds(*target.Get());
        EXPECT_EQ(RectsText(std::vector<RECT>{lit}), RectsText(std::vector<RECT>{c.lit}));
        EXPECT_TRUE(ColorNear(target->GetPixelColor(lit.left, lit.top), c.colorAtLeft));
    }
}

TEST_F(TextNameTest, NameCentredByAnchor4) {
    m_window.SetNameRect(RECT{0, 0, 120, 60}, 0, 0, 4);
    m_window.SetName(u"ab");
    EXPECT_EQ(Name().IsVisible(), 1u);
    interface_ptr<CImage> target = BlackSurface(200, 100);
    Name().Draw(*target.Get());
    // The same rendered name drawn by hand at the centre.
    CTextImage& image = *Name().GetTextImage().Get();
    std::uint32_t w = 0, h = 0;
    image.GetSize(&w, &h);
    ASSERT_GT(w, 0u);
    ASSERT_LT(w, 120u);
    ASSERT_LT(h, 60u);
    interface_ptr<CImage> expected = BlackSurface(200, 100);
    BltTransparentOpacity(expected.Get(), &image, static_cast<std::int32_t>((120 - w) / 2),
                          static_cast<std::int32_t>((60 - h) / 2), 255, nullptr, nullptr, 0);
    EXPECT_EQ(RectsText(std::vector<RECT>{LitBounds(*target.Get())}),
              RectsText(std::vector<RECT>{LitBounds(*expected.Get())}));
    EXPECT_GT(LitBounds(*target.Get()).right, 0);
}

TEST_F(TextNameTest, NameTakesTheColoursAndFillsTheEntry) {
    m_window.GetWorkingText()->textImage->SetTextGradient(0xFF112233u, 0xFF445566u);
    EXPECT_EQ(m_window.SetName(u"Ann"), 1u);
    const CTextImage& image = *Name().GetTextImage().Get();
    EXPECT_EQ(image.GetTextColor(), 0xFF112233u);
    EXPECT_EQ(image.GetTextColorBottom(), 0xFF445566u);
    EXPECT_EQ(std::u16string(image.GetText()), u"Ann");
    EXPECT_EQ(Name().GetShownImage(), Name().GetTextImage().GetPointer());
    std::u16string text, name;
    m_window.GetDrawingText(text, name);
    EXPECT_EQ(name, u"Ann");
    // An empty name keeps the display shown, with nothing to read.
    m_window.SetName(u"");
    EXPECT_EQ(Name().IsVisible(), 1u);
    EXPECT_EQ(std::u16string(image.GetText()), u"");
    // An empty name on a hidden display leaves it hidden.
    m_window.ClearText(0);
    m_window.SetName(u"");
    EXPECT_EQ(Name().IsVisible(), 0u);
}

TEST_F(TextNameTest, EmptyPlateShowsNothingButTheDisplay) {
    m_window.SetName(u"Ann");
    m_window.ClearText(0);
    EXPECT_EQ(m_window.SetNamePlate(interface_ptr<CImage>()), 1u);
    EXPECT_EQ(Name().IsVisible(), 1u);
    EXPECT_EQ(Name().GetShownImage(), nullptr);
    interface_ptr<CImage> target = BlackSurface(64, 64);
    EXPECT_EQ(Name().Draw(*target.Get()), 1u);
    EXPECT_EQ(LitBounds(*target.Get()).right, -1);
}

TEST_F(TextNameTest, NameRectangleSizeAndRefusals) {
    m_window.SetPosition(100, 50);
    m_window.SetAlpha(300);
    m_window.SetNameRect(RECT{0, 0, 90, 30}, 10, 5, 4);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(Name().GetSize(&w, &h));
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(Name().GetX(), 110);
    EXPECT_EQ(Name().GetY(), 55);
    EXPECT_EQ(Name().GetAlpha(), 255u);
    EXPECT_EQ(m_window.FullRedraw(), 1u);
    // A later rectangle keeps the size once one is known.
    m_window.SetNameRect(RECT{0, 0, 40, 20}, 10, 5, 0);
    ASSERT_TRUE(Name().GetSize(&w, &h));
    EXPECT_EQ(w, 90);
    EXPECT_EQ(Name().GetTextRect().right, 40);
    // Refused rectangles move the display and change nothing else.
    const RECT refused[] = {{-1, 0, 10, 10}, {0, -1, 10, 10}, {0, 0, -10, 10}, {0, 0, 10, -10}};
    for (const RECT& r : refused) {
        m_window.SetNameRect(r, 1, 2, 0);
        EXPECT_EQ(Name().GetTextRect().right, 40);
        EXPECT_EQ(Name().GetX(), 101);
        EXPECT_EQ(Name().GetY(), 52);
    }
    m_window.SetNameRect(RECT{0, 0, 70, 70}, 3, 4, 9);
    EXPECT_EQ(Name().GetTextRect().right, 40);
    EXPECT_EQ(Name().GetAnchor(), 0u);
    EXPECT_EQ(Name().GetX(), 103);
    // The display follows the window.
    m_window.SetPosition(120, 50);
    EXPECT_EQ(Name().GetX(), 123);
}

TEST_F(TextNameTest, NameWindowImageGivesTheSize) {
    m_window.SetNameWindowImage(FilledImage(48, 16, false, 0xFF203040u), interface_ptr<CImage>(), 0);
    m_window.SetNameRect(RECT{0, 0, 90, 30}, 0, 0, 0);
    std::int32_t w = 0, h = 0;
    ASSERT_TRUE(Name().GetSize(&w, &h));
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 16);
    // A display emptied to (0, 0) takes the rectangle again.
    m_window.ResetWindowImages(0, 1);
    m_window.SetNameRect(RECT{0, 0, 90, 30}, 0, 0, 0);
    ASSERT_TRUE(Name().GetSize(&w, &h));
    EXPECT_EQ(w, 90);
    EXPECT_EQ(h, 30);
}

TEST_F(TextNameTest, CopyFontDropsTheKana) {
    CTextImage source;
    source.SetFaceName(u"Grid");
    source.SetTextSize(28, 14);
    EXPECT_NE(Name().CopyFont(&source), 0);
    std::int32_t size = 0, kana = -1;
    Name().GetTextImage()->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 28);
    EXPECT_EQ(kana, 0);
    EXPECT_EQ(Name().CopyFont(nullptr), 0);
    Name().GetTextImage()->GetTextSize(&size, &kana);
    EXPECT_EQ(size, 28);
    // The template's copy keeps the kana.
    EXPECT_NE(CTextWindowText::CopyFont(*m_window.GetTemplateText(), &source), 0);
    m_window.GetTemplateText()->textImage->GetTextSize(&size, &kana);
    EXPECT_EQ(kana, 14);
}

// A name placed by a script at the far end of the coordinates wraps there.
TEST_F(TextNameTest, NameAtTheEdgeOfTheCoordinatesWraps) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    m_window.SetNameRect(RECT{0, 0, 120, 60}, kMax - 10, kMax - 10, 8);
    m_window.SetName(u"ab");
    interface_ptr<CImage> target = BlackSurface(200, 100);
    Name().Draw(*target.Get());
    EXPECT_EQ(LitBounds(*target.Get()).right, -1) << "drawn far outside the surface";
}

} // namespace
