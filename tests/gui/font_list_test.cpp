// CFontList over given font files.
#include "gui/font_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace gdi = platform::gdi;

using FontNames = std::vector<std::u16string>;

const char* const kIpaGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf";
const char* const kIpaPGothicFile = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf";
const char* const kDejaVuFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Swaps the machine's fonts for three known files, so the exact lists below hold on any machine
// that has them; a missing file fails SetUp, not the comparisons.
class FontListTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gdi::UseFontFiles({kIpaGothicFile, kIpaPGothicFile, kDejaVuFile})); }
    void TearDown() override { gdi::UseSystemFonts(); }
};

TEST_F(FontListTest, ShiftJisListsFacesWithAVerticalTwinUnderTheirPlainName) {
    CFontList list;
    ASSERT_TRUE(list.EnumerateShiftJis());
    // DejaVu Sans is absent here although its file is loaded; the ANSI list further down has it.
    // The comparison also fixes the order.
    EXPECT_EQ(list.GetFaceNames(), (FontNames{u"ＭＳ ゴシック", u"MS Gothic", u"ＭＳ Ｐゴシック", u"MS PGothic",
                                              u"MS UI Gothic", u"IPAGothic", u"IPAPGothic"}));
    // A second enumeration replaces the names.
    ASSERT_TRUE(list.EnumerateShiftJis());
    EXPECT_EQ(list.GetFaceNames().size(), 7u);
}

TEST_F(FontListTest, FixedPitchKeepsFacesAtExactlyTwiceTheAverage) {
    CFontList list(nullptr, gdi::SHIFTJIS_CHARSET, 1);
    ASSERT_TRUE(list.Enumerate());
    // Of the seven names above, the four proportional ones drop out: both spellings of MS PGothic,
    // MS UI Gothic and IPAPGothic.
    EXPECT_EQ(list.GetFaceNames(), (FontNames{u"ＭＳ ゴシック", u"MS Gothic", u"IPAGothic"}));
    EXPECT_EQ(list.SetFixedPitchOnly(0), 1u);
    ASSERT_TRUE(list.Enumerate());
    EXPECT_EQ(list.GetFaceNames().size(), 7u);
}

TEST_F(FontListTest, OtherCharsetsListPlainNamesOnly) {
    CFontList list(nullptr, gdi::ANSI_CHARSET, 0);
    ASSERT_TRUE(list.Enumerate());
    EXPECT_EQ(list.GetFaceNames(), (FontNames{u"ＭＳ ゴシック", u"MS Gothic", u"ＭＳ Ｐゴシック", u"MS PGothic",
                                              u"MS UI Gothic", u"DejaVu Sans", u"IPAGothic", u"IPAPGothic"}));
    CFontList any;
    ASSERT_TRUE(any.Enumerate());
    EXPECT_EQ(any.GetFaceNames(), list.GetFaceNames());
}

TEST_F(FontListTest, FaceFilterAndItsLengthLimit) {
    CFontList vertical(u"@MS Gothic", gdi::SHIFTJIS_CHARSET, 0);
    ASSERT_TRUE(vertical.Enumerate());
    EXPECT_EQ(vertical.GetFaceNames(), FontNames{u"MS Gothic"});

    // lfFaceName has room for 32 characters including the terminating zero, so 31 is the longest
    // usable name. 32 characters are ignored as a filter, while 31 are kept and match no face,
    // which still counts as a successful enumeration.
    const std::u16string longName(32, u'x');
    CFontList tooLong(longName.c_str(), gdi::SHIFTJIS_CHARSET, 0);
    ASSERT_TRUE(tooLong.Enumerate());
    EXPECT_EQ(tooLong.GetFaceNames().size(), 7u); // the face was dropped: all faces

    const std::u16string fits(31, u'x');
    CFontList kept(fits.c_str(), gdi::SHIFTJIS_CHARSET, 0);
    ASSERT_TRUE(kept.Enumerate());
    EXPECT_TRUE(kept.GetFaceNames().empty());
}

TEST(FontList, RepeatedFacesAreCollectedOnce) {
    CFontList list(nullptr, gdi::SHIFTJIS_CHARSET, 0);
    gdi::TEXTMETRICW tm{};
    tm.tmAveCharWidth = 1;
    tm.tmMaxCharWidth = 2;
    // EnumProc finds its list through this parameter, as a GDI enumeration callback does.
    const auto param = reinterpret_cast<std::intptr_t>(&list);
    for (const char16_t* name : {u"A", u"@A", u"@A", u"@B", u"B", u"@A"}) {
        gdi::LOGFONTW lf{};
        std::u16string_view n(name);
        // No terminator is copied; the zeroed lf supplies it.
        std::copy(n.begin(), n.end(), lf.lfFaceName);
        EXPECT_EQ(CFontList::EnumProc(&lf, &tm, gdi::TRUETYPE_FONTTYPE, param), 1);
    }
    // Repeats collapse when they are neighbours: the second @A adds nothing, but the @A after B
    // adds A again.
    EXPECT_EQ(list.GetFaceNames(), (FontNames{u"A", u"B", u"A"}));
}

// Runs without the fixture on whatever fonts are installed, so just the first name and the missing
// @ prefix can be checked.
TEST(FontList, InstalledShiftJisFacesIncludeTheWindowsNames) {
    CFontList list;
    ASSERT_TRUE(list.EnumerateShiftJis());
    const FontNames& names = list.GetFaceNames();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), u"ＭＳ ゴシック");
    for (const auto& n : names)
        EXPECT_NE(n.front(), u'@');
}

} // namespace
