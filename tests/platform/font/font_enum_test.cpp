// Font family enumeration over the installed faces and over given files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/font/font.h"

namespace {

using namespace platform::gdi;

// Holds copies of the name and metrics, so the results do not depend on the callback's pointers
// once it returns.
struct EnumeratedFace {
    std::u16string name;
    TEXTMETRICW metrics;
    std::uint8_t charset;
};

// The enumeration hands param through untouched; it carries the address of the result vector.
// Returning nonzero asks for the next face, while zero would end the run.
std::int32_t CollectFace(const LOGFONTW* font, const TEXTMETRICW* metrics, std::uint32_t type, std::intptr_t param) {
    EXPECT_EQ(type, TRUETYPE_FONTTYPE);
    auto* out = reinterpret_cast<std::vector<EnumeratedFace>*>(param);
    out->push_back({std::u16string(font->lfFaceName), *metrics, font->lfCharSet});
    return 1;
}

// Runs one enumeration and returns the faces in callback order. An empty face name asks for all
// names of the charset. The name must be shorter than lfFaceName: the copy has no bound, and the
// zeroed filter supplies the terminator.
std::vector<EnumeratedFace> EnumerateFaces(std::uint8_t charset, const char16_t* face = u"") {
    LOGFONTW filter{};
    filter.lfCharSet = charset;
    std::u16string_view f(face);
    std::copy(f.begin(), f.end(), filter.lfFaceName);
    std::vector<EnumeratedFace> out;
    HDC dc = CreateCompatibleDC(nullptr);
    // The result is the callback's last return value, 1 here. It is also 1 when no face matches
    // and the callback never runs, as the "No Such Face" case below relies on.
    EXPECT_EQ(EnumFontFamiliesExW(dc, &filter, CollectFace, reinterpret_cast<std::intptr_t>(&out), 0), 1);
    DeleteDC(dc);
    return out;
}

std::vector<std::u16string> NamesOf(const std::vector<EnumeratedFace>& faces) {
    std::vector<std::u16string> names;
    for (const auto& f : faces)
        names.push_back(f.name);
    return names;
}

TEST(FontEnum, WindowsNamesFirstThenFamiliesEachWithItsVerticalTwin) {
    const std::vector<std::u16string> names = NamesOf(EnumerateFaces(SHIFTJIS_CHARSET));
    const std::vector<std::u16string> head = {
        u"ＭＳ ゴシック", u"@ＭＳ ゴシック", u"MS Gothic",    u"@MS Gothic",    u"ＭＳ Ｐゴシック", u"@ＭＳ Ｐゴシック",
        u"MS PGothic",    u"@MS PGothic",    u"MS UI Gothic", u"@MS UI Gothic", u"ＭＳ 明朝",       u"@ＭＳ 明朝",
        u"MS Mincho",     u"@MS Mincho",     u"ＭＳ Ｐ明朝",  u"@ＭＳ Ｐ明朝",  u"MS PMincho",      u"@MS PMincho",
        u"メイリオ",      u"@メイリオ",      u"Meiryo",       u"@Meiryo",       u"游ゴシック",      u"@游ゴシック",
        u"Yu Gothic",     u"@Yu Gothic",     u"游明朝",       u"@游明朝",       u"Yu Mincho",       u"@Yu Mincho",
    };
    // 15 Windows names with their twins give 30 entries, and the six IPA families with theirs add
    // 12, so at least 42. The check also keeps std::equal from reading past the end of names.
    ASSERT_GE(names.size(), head.size() + 12);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), names.begin()));
    const std::vector<std::u16string> families(names.begin() + static_cast<std::ptrdiff_t>(head.size()), names.end());
    for (const char16_t* family :
         {u"IPAGothic", u"IPAPGothic", u"IPAMincho", u"IPAPMincho", u"IPAexGothic", u"IPAexMincho"}) {
        auto at = std::find(families.begin(), families.end(), family);
        ASSERT_NE(at, families.end());
        // The twin is read at at + 1, so a family in last place has to stop the test here.
        ASSERT_NE(at + 1, families.end());
        EXPECT_EQ(*(at + 1), u"@" + std::u16string(family));
    }
    // Latin-only faces do not cover Shift_JIS.
    EXPECT_EQ(std::find(names.begin(), names.end(), u"DejaVu Sans"), names.end());
}

TEST(FontEnum, MetricsAreInFontUnits) {
    const auto faces = EnumerateFaces(SHIFTJIS_CHARSET, u"ＭＳ ゴシック");
    ASSERT_EQ(faces.size(), 1u);
    // Half of the 2048-unit em, and a full em for the widest character below. The filter sets no
    // height, so these are design units and not pixels.
    EXPECT_EQ(faces[0].metrics.tmAveCharWidth, 1024);
    EXPECT_EQ(faces[0].metrics.tmMaxCharWidth, 2048);
    EXPECT_EQ(faces[0].metrics.tmHeight, 2048);
    EXPECT_EQ(faces[0].charset, SHIFTJIS_CHARSET);
    const auto proportional = EnumerateFaces(SHIFTJIS_CHARSET, u"IPAPGothic");
    ASSERT_EQ(proportional.size(), 1u);
    EXPECT_EQ(proportional[0].metrics.tmAveCharWidth, 956);
}

TEST(FontEnum, FaceFilterPicksOneNameWithoutCase) {
    // The face comes back in its listed spelling, not in the one asked for, and the "@" picks the
    // vertical twin alone.
    EXPECT_EQ(NamesOf(EnumerateFaces(SHIFTJIS_CHARSET, u"@ms gothic")), std::vector<std::u16string>{u"@MS Gothic"});
    EXPECT_TRUE(EnumerateFaces(SHIFTJIS_CHARSET, u"No Such Face").empty());
}

TEST(FontEnum, GivenFilesOnly) {
    ASSERT_TRUE(UseFontFiles(
        {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf"}));
    EXPECT_EQ(NamesOf(EnumerateFaces(SHIFTJIS_CHARSET)),
              (std::vector<std::u16string>{u"ＭＳ ゴシック", u"@ＭＳ ゴシック", u"MS Gothic", u"@MS Gothic",
                                           u"IPAGothic", u"@IPAGothic"}));
    EXPECT_EQ(NamesOf(EnumerateFaces(ANSI_CHARSET)),
              (std::vector<std::u16string>{u"ＭＳ ゴシック", u"@ＭＳ ゴシック", u"MS Gothic", u"@MS Gothic",
                                           u"DejaVu Sans", u"@DejaVu Sans", u"IPAGothic", u"@IPAGothic"}));
    // A failed load does not fall back to the earlier set: the next enumeration finds no face at
    // all.
    EXPECT_FALSE(UseFontFiles({"/dev/null"}));
    EXPECT_TRUE(EnumerateFaces(DEFAULT_CHARSET).empty());
    // The chosen files stay in force beyond this test, so the installed set has to be put back.
    UseSystemFonts();
}

TEST(FontEnum, StopsWhenTheProcedureSaysSoAndRefusesNulls) {
    LOGFONTW filter{};
    filter.lfCharSet = SHIFTJIS_CHARSET;
    int calls = 0;
    // Has no captures, since it must convert to a plain function pointer; the counter travels
    // through param instead.
    auto stop = [](const LOGFONTW*, const TEXTMETRICW*, std::uint32_t, std::intptr_t param) -> std::int32_t {
        ++*reinterpret_cast<int*>(param);
        return 0;
    };
    // A null device context is accepted. The zero is the callback's own answer, and one call shows
    // that the run ended there.
    EXPECT_EQ(EnumFontFamiliesExW(nullptr, &filter, stop, reinterpret_cast<std::intptr_t>(&calls), 0), 0);
    EXPECT_EQ(calls, 1);
    // param is null here, so stop would write through a null pointer if the refusal came after the
    // first callback.
    EXPECT_EQ(EnumFontFamiliesExW(nullptr, nullptr, stop, 0, 0), 0);
    EXPECT_EQ(EnumFontFamiliesExW(nullptr, &filter, nullptr, 0, 0), 0);
}

} // namespace
