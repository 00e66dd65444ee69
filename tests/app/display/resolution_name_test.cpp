/*
 * Checks the resolution table and its two lookups against a second copy of the table kept here.
 * Every row is compared in order and then looked up by name in two spellings, and the size lookup
 * is checked for which row wins. An entry added to the table needs a row at the same place in
 * kRows.
 */
#include "app/display/resolution_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Row {
    std::u16string name;
    std::uint32_t width;
    std::uint32_t height;
};

// Order matters: "none" and "keep" share the size 0 by 0, so their order decides what a size
// lookup returns.
const std::vector<Row> kRows = {
    {u"VGA", 640, 480},     {u"SVGA", 800, 600},     {u"WSVGAM", 1024, 576}, {u"WSVGA", 1024, 600},
    {u"WSVGAP", 1024, 640}, {u"XGA", 1024, 768},     {u"XGA+", 1152, 864},   {u"HDTV", 1280, 720},
    {u"WXGA", 1280, 768},   {u"WXGAP", 1280, 800},   {u"QVGA", 1280, 960},   {u"SXGA", 1280, 1024},
    {u"FWXGA", 1366, 768},  {u"SXGA+", 1400, 1050},  {u"WXGA+", 1440, 900},  {u"HIGHTV", 1440, 1080},
    {u"WXGA++", 1600, 900}, {u"WSXGA+", 1680, 1050}, {u"UXGA", 1600, 1200},  {u"FHDTV", 1920, 1080},
    {u"WUXGA", 1920, 1200}, {u"QWXGA", 2048, 1152},  {u"QXGA", 2048, 1536},  {u"WQHD", 2560, 1440},
    {u"WQXGA", 2560, 1600}, {u"none", 0, 0},         {u"keep", 0, 0},
};

TEST(ResolutionName, TableHoldsEveryEntryInOrderAndEndsWithAnEmptyName) {
    std::size_t i = 0;
    for (; ResolutionNameTable[i].name[0] != 0; ++i) {
        // Stops before kRows is read past its end when the table is longer; the count after the
        // loop catches a shorter one.
        ASSERT_LT(i, kRows.size());
        EXPECT_EQ(std::u16string(ResolutionNameTable[i].name), kRows[i].name);
        EXPECT_EQ(ResolutionNameTable[i].width, kRows[i].width);
        EXPECT_EQ(ResolutionNameTable[i].height, kRows[i].height);
    }
    EXPECT_EQ(i, kRows.size());
}

TEST(ResolutionName, FindsEveryNameInAnyAsciiCase) {
    for (const Row& row : kRows) {
        for (bool lower : {false, true}) {
            std::u16string name = row.name;
            if (lower)
                for (char16_t& c : name)
                    if (c >= u'A' && c <= u'Z')
                        c = static_cast<char16_t>(c - u'A' + u'a');
            // No row holds a 7, so a lookup that succeeds without writing its outputs is noticed,
            // even for the 0 by 0 rows.
            std::uint32_t w = 7, h = 7;
            ASSERT_TRUE(FindResolutionByName(name.c_str(), &w, &h));
            EXPECT_EQ(w, row.width);
            EXPECT_EQ(h, row.height);
        }
    }
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(FindResolutionByName(u"fhdtv", &w, &h));
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
}

TEST(ResolutionName, UnknownNamesAndNullArgumentsFail) {
    std::uint32_t w = 5, h = 6;
    // Near misses: a prefix, an extra letter, surrounding spaces, full-width letters and a
    // trailing non-ASCII letter. Matching is exact apart from ASCII case.
    for (const char16_t* name : {u"", u"XG", u"XGAA", u"XGA ", u" XGA", u"1280", u"ｘｇａ", u"VGA\u0131"})
        EXPECT_FALSE(FindResolutionByName(name, &w, &h));
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 6u);
    EXPECT_FALSE(FindResolutionByName(nullptr, &w, &h));
    EXPECT_FALSE(FindResolutionByName(u"XGA", nullptr, &h));
    EXPECT_FALSE(FindResolutionByName(u"XGA", &w, nullptr));
}

TEST(ResolutionName, SizeFindsTheFirstEntry) {
    const ResolutionName* entry = nullptr;
    ASSERT_TRUE(FindResolutionBySize(&entry, 0, 0));
    EXPECT_EQ(std::u16string(entry->name), u"none");
    ASSERT_TRUE(FindResolutionBySize(&entry, 1366, 768));
    EXPECT_EQ(std::u16string(entry->name), u"FWXGA");
    EXPECT_FALSE(FindResolutionBySize(&entry, 1280, 721));
    // A failed size lookup clears the entry found before it, whereas a failed name lookup leaves
    // its outputs alone.
    EXPECT_EQ(entry, nullptr);
    EXPECT_FALSE(FindResolutionBySize(&entry, 768, 1024));
    EXPECT_FALSE(FindResolutionBySize(nullptr, 640, 480));
}

} // namespace
