// Windows face names and the faces that stand in for them.
#include "platform/font/face_names.h"

#include <gtest/gtest.h>

namespace {

using platform::gdi::FoldFaceName;
using platform::gdi::MapWindowsFaceName;

// Full-width letters and the full-width space become ASCII and letters turn to lower case, while
// kana and kanji pass unchanged. Both spellings of a name thus meet in one key.
TEST(FaceNames, FoldsFullWidthLettersAndCase) {
    EXPECT_EQ(FoldFaceName(u"ＭＳ ゴシック"), u"ms ゴシック");
    EXPECT_EQ(FoldFaceName(u"ｍｓ　Ｐ明朝"), u"ms p明朝");
    EXPECT_EQ(FoldFaceName(u"Yu GOTHIC"), u"yu gothic");
}

TEST(FaceNames, EveryWindowsNameMapsToItsFace) {
    const struct {
        const char16_t* name;
        const char* family;
    } cases[] = {
        {u"ＭＳ ゴシック", "IPAGothic"},    {u"MS Gothic", "IPAGothic"},      {u"ms gothic", "IPAGothic"},
        {u"ＭＳ Ｐゴシック", "IPAPGothic"}, {u"MS PGothic", "IPAPGothic"},    {u"MS UI Gothic", "IPAPGothic"},
        {u"ＭＳ 明朝", "IPAMincho"},        {u"MS Mincho", "IPAMincho"},      {u"ＭＳ Ｐ明朝", "IPAPMincho"},
        {u"MS PMincho", "IPAPMincho"},      {u"メイリオ", "IPAexGothic"},     {u"Meiryo", "IPAexGothic"},
        {u"游ゴシック", "IPAexGothic"},     {u"Yu Gothic", "IPAexGothic"},    {u"游明朝", "IPAexMincho"},
        {u"Yu Mincho", "IPAexMincho"},      {u"ＭＳ　ゴシック", "IPAGothic"},
    };
    for (const auto& c : cases) {
        auto family = MapWindowsFaceName(c.name);
        // Stops before the dereference below. The first code unit is printed as a number because a
        // char16_t name cannot go to the message stream as text.
        ASSERT_TRUE(family.has_value()) << static_cast<int>(c.name[0]);
        EXPECT_EQ(*family, c.family);
    }
    EXPECT_FALSE(MapWindowsFaceName(u"Arial").has_value());
    // The vertical mark is not stripped by this lookup, so a name that still carries it finds
    // nothing.
    EXPECT_FALSE(MapWindowsFaceName(u"@ＭＳ ゴシック").has_value());
    EXPECT_FALSE(MapWindowsFaceName(u"").has_value());
}

} // namespace
