/*
 * Checks how setting texts become byte buffers and how those buffers become text again. A case
 * takes a row from the real tables, or builds one for types and defaults they lack, parses a text
 * with it and then inspects the buffer's size and bytes. Many cases pin what happens to bad input,
 * which depends on the type: some fall back to the row's default, others fail and leave the value
 * as it was. The formatting tests start from parsed values, and the last test parses the written
 * text again and compares the bytes.
 */
#include "app/settings/setting_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/settings/setting_tables.h"
#include "tests/app/settings/setting_test_support.h"

namespace {

// Builds a row for cases the tables do not cover. With both bounds left at 0 no range applies.
SettingDef MakeRow(SettingType type, const std::u16string& name, SettingDefault d, std::int64_t minimum = 0,
                   std::int64_t maximum = 0) {
    SettingDef row{};
    row.type = type;
    // Copying adds no terminator; the zero-filled row supplies it, and the limit of 31 units cuts
    // longer names.
    name.copy(row.name, 31);
    row.minimum = minimum;
    row.maximum = maximum;
    row.defaultValue = d;
    return row;
}

// Returns the first row with that name. On a miss it records a failure and still returns row 0,
// because a reference must refer to something; results after that message say nothing about the
// wanted row.
const SettingDef& Row(const SettingDef* rows, std::uint32_t end, const std::u16string& name) {
    for (std::uint32_t i = 0; i < end; ++i)
        if (name == rows[i].name)
            return rows[i];
    ADD_FAILURE() << "no row";
    return rows[0];
}
const SettingDef& SystemRow(const std::u16string& name) {
    return Row(SystemSettingDefs, kSystemSettingEnd, name);
}
const SettingDef& InitRow(const std::u16string& name) {
    return Row(InitSettingDefs, kInitSettingEnd, name);
}
const SettingDef& UserRow(const std::u16string& name) {
    return Row(UserSettingDefs, kUserSettingEnd, name);
}

// Parses with the row's own type; text null means the key is absent.
bool Parse(SettingValue& v, const SettingDef& row, const char16_t* text, const char16_t* override64 = nullptr) {
    return ParseSettingValue(v, row, row.type, text, override64);
}

std::u16string Text(const SettingDef& row, const SettingValue& v, bool* ok = nullptr) {
    // The starting text shows whether the formatter touched its output. Cases that expect an empty
    // text together with false thus prove that a refused value clears the string.
    std::u16string out = u"(unchanged)";
    const bool r = FormatSettingValue(out, row, v);
    if (ok != nullptr)
        *ok = r;
    return out;
}

// A section row yields its own name whatever text is given, and an empty row yields a lone
// terminator, which makes 2 bytes.
TEST(SettingValueParse, SectionAndEmptyRows) {
    SettingValue v;
    ASSERT_TRUE(Parse(v, SystemSettingDefs[system_setting::GameSystem], u"ignored"));
    EXPECT_EQ(ValueText(v), u"GameSystem");
    ASSERT_TRUE(Parse(v, UserSettingDefs[2], nullptr));
    EXPECT_EQ(v.GetCount(), 2);
    EXPECT_EQ(ValueText(v), u"");
}

// The first three groups are stored as little-endian numbers and the last two as written: 01234567
// becomes 67 45 23 01 and 89ab becomes AB 89, while 0123 stays 01 23.
TEST(SettingValueParse, GuidTextInWindowsByteOrderElseTheDefault) {
    const SettingDef& row = SystemRow(u"GameGUID");
    SettingValue v;
    ASSERT_TRUE(Parse(v, row, u"01234567-89ab-CDEF-0123-456789abcdef"));
    const std::vector<unsigned char> expected = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    ASSERT_EQ(v.GetCount(), 16);
    EXPECT_EQ(std::vector<unsigned char>(&v.At(0), &v.At(0) + 16), expected);
    // Braces, an extra digit and a hyphen in the wrong place each make the text unusable. The last
    // one has the correct total length, so a check of length alone would let it through.
    for (const char16_t* text : {static_cast<const char16_t*>(nullptr), u"", u"{01234567-89ab-cdef-0123-456789abcdef}",
                                 u"01234567-89ab-cdef-0123-456789abcdef0", u"0123456-789ab-cdef-0123-456789abcdef"}) {
        ASSERT_TRUE(Parse(v, row, text));
        ASSERT_EQ(v.GetCount(), 16);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(v.At(i), 0);
    }
    // With a null default there is nothing to fall back on, so the parse fails and the value
    // remains empty.
    SettingValue kept;
    const SettingDef noDefault = MakeRow(SettingType::Guid, u"G", {.guid = nullptr});
    EXPECT_FALSE(Parse(kept, noDefault, u"bad"));
    EXPECT_TRUE(kept.IsEmpty());
}

TEST(SettingValueParse, BoolTextsAndTheDefault) {
    struct Case {
        const char16_t* text;
        std::int64_t defaultValue;
        std::uint32_t expected;
    };
    // For each recognised text the default is the opposite of the expected result, so a pass
    // cannot come from the fallback. Texts with spaces or extra digits, such as "01", are not
    // recognised and give the default.
    const Case cases[] = {
        {u"true", 0, 1}, {u"TRUE", 0, 1},  {u"tRuE", 0, 1}, {u"false", 1, 0}, {u"FALSE", 1, 0},
        {u"1", 0, 1},    {u"0", 1, 0},     {u"yes", 1, 1},  {u"yes", 0, 0},   {u" 1", 0, 0},
        {u"01", 1, 1},   {u"true ", 0, 0}, {u"", 1, 1},     {nullptr, 1, 1},  {nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        const SettingDef row = MakeRow(SettingType::Bool, u"B", {.number = c.defaultValue});
        SettingValue v;
        ASSERT_TRUE(Parse(v, row, c.text));
        ASSERT_EQ(v.GetCount(), 4);
        EXPECT_EQ(ValueU32(v), c.expected);
    }
}

TEST(SettingValueParse, Bool64KeyDecidesWhenPresent) {
    const SettingDef row = MakeRow(SettingType::Bool64, u"B", {.number = 0});
    SettingValue v;
    ASSERT_TRUE(Parse(v, row, u"true", u"false"));
    EXPECT_EQ(ValueU32(v), 0u);
    // An override that is not a boolean text does not force the default: the plain key's true
    // still counts, giving 1 although the default is 0.
    ASSERT_TRUE(Parse(v, row, u"true", u"maybe"));
    EXPECT_EQ(ValueU32(v), 1u);
    ASSERT_TRUE(Parse(v, row, nullptr, u"1"));
    EXPECT_EQ(ValueU32(v), 1u);
    // A plain bool row never looks at the 64-bit key.
    ASSERT_TRUE(Parse(v, MakeRow(SettingType::Bool, u"B", {.number = 0}), u"true", u"false"));
    EXPECT_EQ(ValueU32(v), 1u);
}

// A range applies when neither bound is 0. DrawFPS, 15 to 120, turns 121 into its default 60
// instead of clamping it to 120, while RenderThreadCount, 0 to 8, accepts both 50 and -3.
TEST(SettingValueParse, IntegersInDecimalOrHexWithTheRangeCheckedOnlyWhenBothBoundsAreSet) {
    struct Case {
        const char16_t* row;
        const char16_t* text;
        std::int64_t expected;
    };
    const Case cases[] = {
        {u"DrawFPS", u"200", 60},          {u"DrawFPS", u"0x3C", 60},
        {u"DrawFPS", u"0X78", 120},        {u"DrawFPS", u"15", 15},
        {u"DrawFPS", u"14", 60},           {u"DrawFPS", u"121", 60},
        {u"DrawFPS", u"  30", 30},         {u"DrawFPS", u"abc", 60},
        {u"DrawFPS", nullptr, 60},         {u"RenderThreadCount", u"50", 50},
        {u"RenderThreadCount", u"-3", -3}, {u"ThreadPriority", u"-2", -2},
        {u"ThreadPriority", u"-3", 0},     {u"SamplingRate", u"192000", 192000},
        {u"SamplingRate", u"8000", 44100}, {u"SamplingRate", nullptr, 44100},
    };
    for (const Case& c : cases) {
        SettingValue v;
        ASSERT_TRUE(Parse(v, InitRow(c.row), c.text));
        ASSERT_EQ(v.GetCount(), 8);
        EXPECT_EQ(ValueI64(v), c.expected);
    }
    SettingValue v;
    ASSERT_TRUE(Parse(v, NetSettingDefs[net_script_setting::PortNum], u"0x50"));
    EXPECT_EQ(ValueI64(v), 80);
    // These rows have a negative minimum and a positive maximum, so the range holds: 11 is above
    // 10 and gives -1, -64 is just allowed, and -65 gives the default 2.
    ASSERT_TRUE(Parse(v, SystemRow(u"DebugLogLevel"), u"11"));
    EXPECT_EQ(ValueI64(v), -1);
    ASSERT_TRUE(Parse(v, UserRow(u"ShadowXOffset"), u"-64"));
    EXPECT_EQ(ValueI64(v), -64);
    ASSERT_TRUE(Parse(v, UserRow(u"ShadowXOffset"), u"-65"));
    EXPECT_EQ(ValueI64(v), 2);
    ASSERT_TRUE(Parse(v, UserRow(u"RunTimeSum"), u"9223372036854775807"));
    EXPECT_EQ(ValueI64(v), std::numeric_limits<std::int64_t>::max());
    // The default has its low 32 bits set and must stay positive in the 8-byte value, without sign
    // extension to -1.
    ASSERT_TRUE(Parse(v, UserRow(u"SystemStatusFlag"), nullptr));
    EXPECT_EQ(ValueI64(v), 4294967295);
}

TEST(SettingValueParse, RealsFromTextOrTheDefault) {
    const double half = 0.5;
    const SettingDef row = MakeRow(SettingType::Real, u"R", {.real = &half});
    SettingValue v;
    ASSERT_TRUE(Parse(v, row, u"  -1.25e2"));
    ASSERT_EQ(v.GetCount(), 8);
    EXPECT_DOUBLE_EQ(ValueF64(v), -125.0);
    // The letter D works as an exponent mark like e, so 3.5D1 is 35.
    ASSERT_TRUE(Parse(v, row, u"3.5D1"));
    EXPECT_DOUBLE_EQ(ValueF64(v), 35.0);
    ASSERT_TRUE(Parse(v, row, nullptr));
    EXPECT_DOUBLE_EQ(ValueF64(v), 0.5);
    SettingValue kept;
    // The default is reached through a pointer, so a null one together with an absent key makes
    // the parse fail.
    EXPECT_FALSE(Parse(kept, MakeRow(SettingType::Real, u"R", {.real = nullptr}), nullptr));
    EXPECT_TRUE(kept.IsEmpty());
}

TEST(SettingValueParse, PointsAndRectanglesFromLists) {
    // A point's default is packed into one number with x in the low half and y in the high half: 3
    // fills the low 32 bits and -4 becomes 0xFFFFFFFC above them.
    const std::uint64_t xy = static_cast<std::uint64_t>(static_cast<std::uint32_t>(-4)) << 32 | 3u;
    const SettingDef point = MakeRow(SettingType::Point, u"P", {.number = static_cast<std::int64_t>(xy)});
    SettingValue v;
    ASSERT_TRUE(Parse(v, point, nullptr));
    ASSERT_EQ(v.GetCount(), 8);
    EXPECT_EQ(ValueI32(v, 0), 3);
    EXPECT_EQ(ValueI32(v, 1), -4);
    ASSERT_TRUE(Parse(v, point, u"10,-20"));
    EXPECT_EQ(ValueI32(v, 0), 10);
    EXPECT_EQ(ValueI32(v, 1), -20);
    // A comma and a space are one separator each, so "10, 20" has an empty part between them. That
    // part is read as 0 and becomes y, and the 20 is not used.
    ASSERT_TRUE(Parse(v, point, u"10, 20"));
    EXPECT_EQ(ValueI32(v, 1), 0);
    ASSERT_TRUE(Parse(v, point, u"7\t8"));
    EXPECT_EQ(ValueI32(v, 0), 7);
    EXPECT_EQ(ValueI32(v, 1), 8);
    // Comparing the address as well as the content shows that a failed parse neither replaces the
    // buffer nor writes to it.
    const unsigned char* before = &v.At(0);
    EXPECT_FALSE(Parse(v, point, u"10"));
    EXPECT_EQ(&v.At(0), before);
    EXPECT_EQ(ValueI32(v, 0), 7);

    // A rectangle needs four numbers and, unlike a point, has no fallback: an absent key fails
    // even though the row holds a default number.
    const SettingDef rect = MakeRow(SettingType::Rect, u"R", {.number = 0});
    ASSERT_TRUE(Parse(v, rect, u"1,2,3,-4"));
    ASSERT_EQ(v.GetCount(), 16);
    EXPECT_EQ(ValueI32(v, 0), 1);
    EXPECT_EQ(ValueI32(v, 1), 2);
    EXPECT_EQ(ValueI32(v, 2), 3);
    EXPECT_EQ(ValueI32(v, 3), -4);
    ASSERT_TRUE(Parse(v, rect, u"5 6\n7 8"));
    EXPECT_EQ(ValueI32(v, 3), 8);
    EXPECT_FALSE(Parse(v, rect, u"1,2,3"));
    EXPECT_FALSE(Parse(v, rect, nullptr));
    EXPECT_EQ(ValueI32(v, 3), 8);
}

TEST(SettingValueParse, ResolutionsByNameOrNumbers) {
    struct Case {
        const char16_t* text;
        bool ok;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Names match in any case, and none and KEEP both give 0 by 0. A pair needs a comma, so "1280
    // 720" fails, while a space after the comma leaves the height at 0. The default, 800 by 600
    // here, is used for an absent key but not for an unknown text.
    const Case cases[] = {
        {u"XGA", true, 1024, 768},     {u"xga+", true, 1152, 864}, {u"1280,720", true, 1280, 720},
        {u"1280, 720", true, 1280, 0}, {u"1280,", true, 1280, 0},  {u"none", true, 0, 0},
        {u"KEEP", true, 0, 0},         {nullptr, true, 800, 600},  {u"1280", false, 0, 0},
        {u"1280 720", false, 0, 0},    {u"Foo", false, 0, 0},      {u"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SettingValue v;
        ASSERT_EQ(Parse(v, SystemRow(u"PrimaryResolution"), c.text), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(v.IsEmpty());
            continue;
        }
        ASSERT_EQ(v.GetCount(), 8);
        EXPECT_EQ(ValueU32(v, 0), c.width);
        EXPECT_EQ(ValueU32(v, 1), c.height);
    }
    SettingValue v;
    ASSERT_TRUE(Parse(v, SystemRow(u"TeriaryResolution"), nullptr));
    EXPECT_EQ(ValueU32(v, 0), 0u);
    EXPECT_EQ(ValueU32(v, 1), 0u);
}

TEST(SettingValueParse, ColoursFromHexOrFourNumbers) {
    struct Case {
        const char16_t* text;
        bool ok;
        std::uint32_t expected;
    };
    // The first number is the highest byte. Each number keeps its low 8 bits, so 300, which is
    // 0x12C, gives 2C, and -1 gives FF. In "128, 255, 0, 0" the empty parts count as 0, so the
    // four bytes are 80, 00, FF and 00.
    const Case cases[] = {
        {u"#80ff0000", true, 0x80FF0000u},
        {u"128,255,0,0", true, 0x80FF0000u},
        {u"128 255 0 0", true, 0x80FF0000u},
        {u"128, 255, 0, 0", true, 0x8000FF00u},
        {u"# 80FF0000", true, 0x80FF0000u},
        {u"#ff", true, 0xFFu},
        {u"300,1,2,-1", true, 0x2C0102FFu},
        {nullptr, true, 0xFFFFFFFFu},
        {u"128,255", false, 0},
        {u"1,2,3", false, 0},
        {u"", false, 0},
    };
    for (const Case& c : cases) {
        SettingValue v;
        ASSERT_EQ(Parse(v, UserRow(u"TextColorBegin"), c.text), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(v.IsEmpty());
            continue;
        }
        ASSERT_EQ(v.GetCount(), 4);
        EXPECT_EQ(ValueU32(v), c.expected);
    }
}

TEST(SettingValueParse, StringsAndPaths) {
    SettingValue v;
    // This row has no default, so an empty text is refused just like an absent key. TextFontName
    // below has a default and accepts an empty text as its value.
    const SettingDef& gameKey = SystemRow(u"GameKey");
    EXPECT_FALSE(Parse(v, gameKey, nullptr));
    EXPECT_FALSE(Parse(v, gameKey, u""));
    EXPECT_TRUE(v.IsEmpty());
    ASSERT_TRUE(Parse(v, gameKey, u"key-1"));
    EXPECT_EQ(ValueText(v), u"key-1");
    ASSERT_TRUE(Parse(v, SystemRow(u"HomepageURL"), nullptr));
    EXPECT_EQ(ValueText(v), u"");
    ASSERT_TRUE(Parse(v, UserRow(u"TextFontName"), nullptr));
    EXPECT_EQ(ValueText(v), u"ＭＳ ゴシック");
    ASSERT_TRUE(Parse(v, UserRow(u"TextFontName"), u""));
    EXPECT_EQ(ValueText(v), u"");
    // A string row ignores the 64-bit key.
    ASSERT_TRUE(Parse(v, SystemRow(u"ScriptDirectory"), u"a", u"b"));
    EXPECT_EQ(ValueText(v), u"a");

    // On a path row the 64-bit key wins over the plain one, and it is enough alone; with neither
    // key present the row's default applies.
    const SettingDef& dispatcher = SystemRow(u"DLLMainDispatcher");
    ASSERT_TRUE(Parse(v, dispatcher, u"a.dll", u"b64.dll"));
    EXPECT_EQ(ValueText(v), u"b64.dll");
    ASSERT_TRUE(Parse(v, dispatcher, nullptr, u"b64.dll"));
    EXPECT_EQ(ValueText(v), u"b64.dll");
    ASSERT_TRUE(Parse(v, dispatcher, u"a.dll", nullptr));
    EXPECT_EQ(ValueText(v), u"a.dll");
    ASSERT_TRUE(Parse(v, SystemRow(u"UserDataDirectory"), nullptr));
    EXPECT_EQ(ValueText(v), u"save");

    // Text is cut to 255 units plus the terminator, so 300 characters lose their last 45.
    const std::u16string longText(300, u'x');
    ASSERT_TRUE(Parse(v, gameKey, longText.c_str()));
    EXPECT_EQ(ValueText(v), std::u16string(255, u'x'));
}

TEST(SettingValueParse, UnknownTypesFailAndLeaveTheValue) {
    SettingValue v;
    ASSERT_TRUE(Parse(v, SystemRow(u"Title"), u"t"));
    const unsigned char* before = &v.At(0);
    // These numbers lie outside the types used in the tables, which run from 1 to 13. The parse
    // must reject them without changing the value parsed earlier.
    for (std::uint32_t type : {0u, 14u, 0xFFFFFFFFu})
        EXPECT_FALSE(ParseSettingValue(v, SystemRow(u"Title"), static_cast<SettingType>(type), u"x", nullptr));
    EXPECT_EQ(&v.At(0), before);
    EXPECT_EQ(ValueText(v), u"t");
}

TEST(SettingValueFormat, EveryType) {
    SettingValue v;
    bool ok = false;
    ASSERT_TRUE(Parse(v, SystemRow(u"GameGUID"), u"01234567-89AB-cdef-0123-456789ABCDEF"));
    EXPECT_EQ(Text(SystemRow(u"GameGUID"), v, &ok), u"01234567-89ab-cdef-0123-456789abcdef");
    EXPECT_TRUE(ok);
    // A GUID of zero bytes is not written: the result is false with an empty text, so it cannot be
    // confused with a real identifier.
    ASSERT_TRUE(Parse(v, SystemRow(u"GameGUID"), nullptr));
    EXPECT_EQ(Text(SystemRow(u"GameGUID"), v, &ok), u"");
    EXPECT_FALSE(ok);

    // A false value is left out when the default is false as well, but is written when the default
    // is true, since dropping it would bring back true on the next read.
    const SettingDef falseDefault = MakeRow(SettingType::Bool, u"B", {.number = 0});
    const SettingDef trueDefault = MakeRow(SettingType::Bool, u"B", {.number = 1});
    ASSERT_TRUE(Parse(v, falseDefault, u"0"));
    EXPECT_EQ(Text(falseDefault, v, &ok), u"");
    EXPECT_FALSE(ok);
    EXPECT_EQ(Text(trueDefault, v, &ok), u"false");
    EXPECT_TRUE(ok);
    ASSERT_TRUE(Parse(v, falseDefault, u"1"));
    EXPECT_EQ(Text(falseDefault, v), u"true");

    // LastRunDate has no range, so both ends of the signed 64-bit span pass through unchanged.
    const SettingDef& integer = UserRow(u"LastRunDate");
    ASSERT_TRUE(Parse(v, integer, u"-9223372036854775808"));
    EXPECT_EQ(Text(integer, v), u"-9223372036854775808");
    ASSERT_TRUE(Parse(v, integer, u"0x7fffffffffffffff"));
    EXPECT_EQ(Text(integer, v), u"9223372036854775807");

    const double d = 1.5;
    const SettingDef real = MakeRow(SettingType::Real, u"R", {.real = &d});
    ASSERT_TRUE(Parse(v, real, nullptr));
    // Reals are written with six significant digits and keep trailing zeros, which is why 0.001
    // needs eight decimals.
    EXPECT_EQ(Text(real, v), u"1.50000");
    ASSERT_TRUE(Parse(v, real, u"-0.001"));
    EXPECT_EQ(Text(real, v), u"-0.00100000");

    const SettingDef point = MakeRow(SettingType::Point, u"P", {.number = 0});
    ASSERT_TRUE(Parse(v, point, u"3,-4"));
    EXPECT_EQ(Text(point, v), u"3,-4");
    const SettingDef rect = MakeRow(SettingType::Rect, u"R", {.number = 0});
    ASSERT_TRUE(Parse(v, rect, u"-1 2 3 -2147483648"));
    EXPECT_EQ(Text(rect, v), u"-1,2,3,-2147483648");

    const SettingDef& resolution = SystemRow(u"SecondaryResolution");
    // The buffer holds just a width and a height, so the name is found again from the size:
    // "1024,768" comes back as XGA, and keep comes back as none because both are stored as 0 by 0.
    for (auto [in, out] : {std::pair{u"xga", u"XGA"}, std::pair{u"keep", u"none"}, std::pair{u"1000,700", u"1000,700"},
                           std::pair{u"1024,768", u"XGA"}, std::pair{u"0,0", u"none"}}) {
        ASSERT_TRUE(Parse(v, resolution, in));
        EXPECT_EQ(Text(resolution, v), out);
    }

    const SettingDef& colour = UserRow(u"ShadowColor");
    ASSERT_TRUE(Parse(v, colour, nullptr));
    EXPECT_EQ(Text(colour, v), u"#ff000000");
    ASSERT_TRUE(Parse(v, colour, u"10,11,12,13"));
    EXPECT_EQ(Text(colour, v), u"#0a0b0c0d");

    ASSERT_TRUE(Parse(v, SystemRow(u"Title"), u"タイトル"));
    EXPECT_EQ(Text(SystemRow(u"Title"), v, &ok), u"タイトル");
    EXPECT_TRUE(ok);
    // An empty string is a valid value and returns true, unlike the refused cases above, which
    // give the same empty text with false.
    ASSERT_TRUE(Parse(v, SystemRow(u"HomepageURL"), u""));
    EXPECT_EQ(Text(SystemRow(u"HomepageURL"), v, &ok), u"");
    EXPECT_TRUE(ok);

    ASSERT_TRUE(Parse(v, SystemSettingDefs[0], nullptr));
    EXPECT_EQ(Text(SystemSettingDefs[0], v), u"BaseSystem");
    ASSERT_TRUE(Parse(v, UserSettingDefs[3], nullptr));
    EXPECT_EQ(Text(UserSettingDefs[3], v, &ok), u"");
    EXPECT_TRUE(ok);
}

// Path and Bool64 values can be parsed but are refused by the formatter, even when they hold a
// proper default.
TEST(SettingValueFormat, PathsBool64EmptyAndShortBuffersWriteNothing) {
    bool ok = true;
    SettingValue v;
    ASSERT_TRUE(Parse(v, SystemRow(u"PluginDirectory"), nullptr));
    EXPECT_EQ(Text(SystemRow(u"PluginDirectory"), v, &ok), u"");
    EXPECT_FALSE(ok);
    const SettingDef bool64 = MakeRow(SettingType::Bool64, u"B", {.number = 1});
    ASSERT_TRUE(Parse(v, bool64, nullptr));
    EXPECT_EQ(Text(bool64, v, &ok), u"");
    EXPECT_FALSE(ok);

    SettingValue empty;
    EXPECT_EQ(Text(UserRow(u"RunCount"), empty, &ok), u"");
    EXPECT_FALSE(ok);

    // Two bytes are fewer than any of these types needs: 4 for a bool or colour, 8 for an integer
    // or resolution, 16 for a GUID. The first byte is 1, so the refusal cannot come from a zero
    // value.
    SettingValue shortBuffer;
    shortBuffer.Allocate(2);
    shortBuffer.At(0) = 1;
    shortBuffer.At(1) = 0;
    for (const SettingDef* row : {&UserRow(u"RunCount"), &UserRow(u"ShadowColor"), &SystemRow(u"GameGUID"),
                                  &SystemRow(u"PrimaryResolution"), &UserRow(u"IsFullScreen")}) {
        EXPECT_EQ(Text(*row, shortBuffer, &ok), u"");
        EXPECT_FALSE(ok);
    }
    // A text without a terminator stops at the buffer's end.
    SettingValue unterminated;
    unterminated.Allocate(4);
    // Fills the bytes with a, 0, c, 0, two UTF-16 units without a terminator.
    for (int i = 0; i < 4; ++i)
        unterminated.At(i) = i % 2 == 0 ? 'a' + i : 0;
    EXPECT_EQ(Text(SystemRow(u"Title"), unterminated), u"ac");
}

TEST(SettingValueFormat, ReadingTheWrittenTextGivesTheSameValue) {
    const double d = 2.0;
    // The bool row defaults to true so that both of its inputs can be written; with a false
    // default the input false would be refused and the test would stop.
    const SettingDef rows[] = {
        MakeRow(SettingType::Integer, u"I", {.number = 0}),
        MakeRow(SettingType::Color, u"C", {.number = 0}),
        MakeRow(SettingType::Point, u"P", {.number = 0}),
        MakeRow(SettingType::Rect, u"R", {.number = 0}),
        MakeRow(SettingType::Resolution, u"S", {.text = u"none"}),
        MakeRow(SettingType::Bool, u"B", {.number = 1}),
        MakeRow(SettingType::Guid, u"G", {.guid = nullptr}),
        MakeRow(SettingType::String, u"T", {.text = u""}),
        MakeRow(SettingType::Real, u"F", {.real = &d}),
    };
    // Entry i holds the inputs for rows[i], so both lists must keep the same order. Real inputs
    // must survive six significant digits, as 0.125 does, and the GUID must not be all zero.
    const std::vector<std::vector<const char16_t*>> inputs = {
        {u"0", u"-1", u"123456789012", u"-9223372036854775808"},
        {u"#00000000", u"#ffffffff", u"1,2,3,4"},
        {u"0,0", u"-5,7", u"2147483647,-2147483648"},
        {u"0,0,0,0", u"-1,-2,3,4"},
        {u"VGA", u"WQXGA", u"1,1", u"4294967295,2"},
        {u"true", u"false"},
        {u"ffffffff-0000-0001-8000-00000000000a"},
        {u"text", u"日本語,テキスト"},
        {u"0.125", u"1e10", u"-3.5"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        for (const char16_t* in : inputs[i]) {
            SettingValue first;
            ASSERT_TRUE(Parse(first, rows[i], in));
            std::u16string text;
            ASSERT_TRUE(FormatSettingValue(text, rows[i], first));
            SettingValue second;
            ASSERT_TRUE(Parse(second, rows[i], text.c_str()));
            ASSERT_EQ(first.GetCount(), second.GetCount());
            // Compares the stored bytes rather than the texts, because the written form may differ
            // from the input: "1,2,3,4" is written as #01020304 yet gives the same color.
            EXPECT_EQ(std::vector<unsigned char>(&first.At(0), &first.At(0) + first.GetCount()),
                      std::vector<unsigned char>(&second.At(0), &second.At(0) + second.GetCount()))
                << i;
        }
    }
}

} // namespace
