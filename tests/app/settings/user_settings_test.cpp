/*
 * Exercises the user settings from single values up to a whole global.dat. One fixture gives each
 * test settings holding the defaults of their rows, and checks typed access, access by name and
 * the stored record. The helpers at the top build raw little-endian values, so a test can write a
 * record by hand, turn the archive round with ToLoading and see what loading makes of it. The
 * second fixture adds a temporary folder, a system information file and a status file manager, and
 * follows the settings through CreateUserSettings, whose code tells an absent file from a damaged
 * or foreign one.
 */
#include "app/settings/user_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/settings/setting_ini.h"
#include "app/settings/setting_set.h"
#include "app/settings/setting_tables.h"
#include "core/debug/problem_report.h"
#include "files/archive/memory_archive.h"
#include "files/ini/ini_document.h"
#include "state/serializer/serializer.h"
#include "state/status/status_file_manager.h"
#include "state/status/status_result.h"
#include "tests/app/settings/setting_test_support.h"
#include "tests/files/temp_dir.h"

namespace us = user_setting;

namespace {

// A value of exactly these bytes, for lengths that the typed helpers below cannot produce.
SettingValue Bytes(std::initializer_list<unsigned char> bytes) {
    SettingValue v;
    v.Allocate(static_cast<std::int64_t>(bytes.size()));
    std::int64_t i = 0;
    for (unsigned char b : bytes)
        v.At(i++) = b;
    return v;
}

// Two bytes for each UTF-16 unit, low byte first, and two zero bytes when terminated. So u"yes"
// gives 8 bytes, and u"" gives 2, which is not the same as a missing value. Pass false to make a
// text without its end.
SettingValue Text(const std::u16string& text, bool terminated = true) {
    SettingValue v;
    v.Allocate(static_cast<std::int64_t>(2 * text.size() + (terminated ? 2 : 0)));
    for (std::size_t i = 0; i < text.size(); ++i) {
        v.At(static_cast<std::int64_t>(2 * i)) = static_cast<unsigned char>(text[i] & 0xFF);
        v.At(static_cast<std::int64_t>(2 * i + 1)) = static_cast<unsigned char>(text[i] >> 8);
    }
    if (terminated)
        v.At(v.GetCount() - 2) = v.At(v.GetCount() - 1) = 0;
    return v;
}

// Eight bytes, low byte first: 65 becomes 41 00 00 00 00 00 00 00 in hex. The cast to unsigned
// comes before the shift so that negative numbers give their two's complement bytes, -2 starting
// with FE.
SettingValue I64(std::int64_t value) {
    SettingValue v;
    v.Allocate(8);
    for (int i = 0; i < 8; ++i)
        v.At(i) = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i));
    return v;
}

// A vector compares by length and content, which lets the round trip test use EXPECT_EQ. An empty
// value becomes an empty vector without its pointer being used.
std::vector<unsigned char> Raw(const SettingValue& v) {
    return v.IsEmpty() ? std::vector<unsigned char>{}
                       : std::vector<unsigned char>(v.GetPointer(), v.GetPointer() + v.GetCount());
}

// A loading archive over exactly the bytes that were stored.
void ToLoading(CMemoryArchive& archive) {
    // After storing, the position is the number of bytes written, so it has to be read before the
    // mode changes. The copy has exactly that length: reading past the record then runs out of
    // buffer, and a position equal to GetCount means that everything was read.
    const std::uint32_t n = archive.GetPosition();
    smart_ptr<unsigned char> exact;
    exact.Allocate(n);
    for (std::uint32_t i = 0; i < n; ++i)
        exact.At(i) = archive.GetBuffer().At(i);
    archive.SetMode(0);
    archive.GetBuffer() = exact;
}

// The odd start value stands out in a failure message if the read refuses and leaves it alone. It
// uses EXPECT because a fatal ASSERT cannot return from a function with a result.
std::int64_t Int(const CUserSettings& s, std::uint32_t item) {
    std::int64_t v = -12345;
    EXPECT_TRUE(s.GetInteger(item, v));
    return v;
}

class UserSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults(settings); }
    // Every item with its row's default.
    static void Defaults(CUserSettings& s) {
        // A document into which nothing was loaded has no entry for any item, so nothing can
        // replace the defaults of the rows.
        CIniDocument none;
        s.LoadDefaults(none, u"UserSettingDefault");
    }
    CUserSettings settings;
};

TEST_F(UserSettingsTest, TypedAccessFollowsTheRows) {
    using Call = std::function<bool(CUserSettings&)>;
    // The call must return the given result, and the item must then read as the last field. For a
    // refused call that is the old value. Rows that address no real item read SoundVolume instead,
    // to show that a neighbour was not changed.
    struct Case {
        const char* what;
        Call call;
        bool result;
        std::uint32_t item;
        std::int64_t after;
    };
    // Where the numbers come from: 4294967297 is 2^32 + 1 and wraps to 1, and 3000000000 -
    // 4294967296 is -1294967296. The colour 0x1234567890 keeps its low 32 bits, 0x34567890. The
    // float 1000.5e3 is 1000500, far above the volume limit of 1000. Fractions are cut towards
    // zero, so -3.7 becomes -3.
    const Case cases[] = {
        {"offset refuses 65", [](auto& s) { return s.SetInteger(us::ShadowXOffset, 65); }, false, us::ShadowXOffset, 2},
        {"offset takes -64", [](auto& s) { return s.SetInteger(us::ShadowXOffset, -64); }, true, us::ShadowXOffset,
         -64},
        {"0..0 takes anything", [](auto& s) { return s.SetInteger(us::LastRunDate, 20241231); }, true, us::LastRunDate,
         20241231},
        {"volume refuses 1001", [](auto& s) { return s.SetInteger(us::SoundVolume, 1001); }, false, us::SoundVolume,
         900},
        {"bool stores 1 for 5", [](auto& s) { return s.SetInteger(us::IsFullScreen, 5); }, true, us::IsFullScreen, 1},
        {"text digits then letters", [](auto& s) { return s.SetText(us::TextFontSize, u"12pt"); }, true,
         us::TextFontSize, 12},
        {"ten digits wrap at 32 bits", [](auto& s) { return s.SetText(us::LastRunDate, u"4294967297"); }, true,
         us::LastRunDate, 1},
        {"wrapped negative", [](auto& s) { return s.SetText(us::LastRunDate, u"3000000000"); }, true, us::LastRunDate,
         -1294967296},
        {"text out of range", [](auto& s) { return s.SetText(us::SoundVolume, u"2000"); }, false, us::SoundVolume, 900},
        {"bool text TRUE", [](auto& s) { return s.SetText(us::IsMuteBGM, u"TRUE"); }, true, us::IsMuteBGM, 1},
        {"bool text other word", [](auto& s) { return s.SetText(us::IsSwitchScreen, u"yes"); }, false,
         us::IsSwitchScreen, 1},
        {"bool text 0", [](auto& s) { return s.SetText(us::IsSwitchScreen, u"0"); }, true, us::IsSwitchScreen, 0},
        {"float truncates", [](auto& s) { return s.SetFloat(us::TextCharTime, 99.9); }, true, us::TextCharTime, 99},
        {"float negative truncates", [](auto& s) { return s.SetFloat(us::ShadowYOffset, -3.7); }, true,
         us::ShadowYOffset, -3},
        {"float out of range", [](auto& s) { return s.SetFloat(us::SoundVolume, 1000.5e3); }, false, us::SoundVolume,
         900},
        {"float NaN refused", [](auto& s) { return s.SetFloat(us::RunCount, std::nan("")); }, false, us::RunCount, 0},
        {"float huge refused", [](auto& s) { return s.SetFloat(us::RunCount, 1e300); }, false, us::RunCount, 0},
        {"float on bool refused", [](auto& s) { return s.SetFloat(us::IsMuteBGM, 1.0); }, false, us::IsMuteBGM, 0},
        {"colour range free", [](auto& s) { return s.SetInteger(us::ShadowColor, 0x1234567890LL); }, true,
         us::ShadowColor, 0x34567890},
        {"string from integer", [](auto& s) { return s.SetInteger(us::TextFontName, -42); }, true, us::TextFontName,
         -42},
        {"unknown item", [](auto& s) { return s.SetInteger(999, 1); }, false, us::SoundVolume, 900},
        {"empty row", [](auto& s) { return s.SetInteger(2, 1); }, false, us::SoundVolume, 900},
        {"placeholder row", [](auto& s) { return s.SetText(0, u"x"); }, false, us::SoundVolume, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh settings for each case, so that a value accepted in one row cannot be taken for
        // the default in a later one.
        CUserSettings s;
        Defaults(s);
        EXPECT_EQ(c.call(s), c.result);
        EXPECT_EQ(Int(s, c.item), c.after);
    }
}

TEST_F(UserSettingsTest, ReadsConvertByType) {
    std::int64_t i = -1;
    // The start value of d equals the MasterVolume default expected below, so for that read it is
    // the returned true that shows the item was read.
    double d = -1;
    std::u16string t;
    EXPECT_TRUE(settings.GetInteger(us::TextFontName, i));
    EXPECT_EQ(i, 0); // a font name reads as no digits
    EXPECT_TRUE(settings.GetInteger(us::SystemStatusFlag, i));
    EXPECT_EQ(i, 4294967295);
    EXPECT_TRUE(settings.GetInteger(us::TextColorBegin, i));
    EXPECT_EQ(i, 0xFFFFFFFF); // a colour is unsigned
    // A bool item can be read as an integer or as text but not as a float, as the refusal further
    // down shows.
    EXPECT_TRUE(settings.SetInteger(us::IsMuteSound, 1));
    EXPECT_TRUE(settings.GetInteger(us::IsMuteSound, i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(settings.GetFloat(us::MasterVolume, d));
    EXPECT_EQ(d, -1.0);
    EXPECT_FALSE(settings.GetFloat(us::IsMuteSound, d));
    EXPECT_FALSE(settings.GetFloat(us::ShadowColor, d));
    // A text item parses its text anew on each typed read, so the exponent form gives 25. In the
    // other direction a float is written with six decimals.
    EXPECT_TRUE(settings.SetText(us::TextFontName, u"2.5e1"));
    EXPECT_TRUE(settings.GetFloat(us::TextFontName, d));
    EXPECT_EQ(d, 25.0);
    EXPECT_TRUE(settings.SetFloat(us::TextFontName, 0.5));
    EXPECT_TRUE(settings.GetText(us::TextFontName, t));
    EXPECT_EQ(t, u"0.500000");
    // A colour is written as # and eight lower-case hex digits, which is also the form the system
    // information file uses for it in the file tests.
    EXPECT_TRUE(settings.GetText(us::ShadowColor, t));
    EXPECT_EQ(t, u"#ff000000");
    EXPECT_TRUE(settings.GetText(us::IsMuteSound, t));
    EXPECT_EQ(t, u"true");
    EXPECT_FALSE(settings.GetText(us::IsMuteBGM, t)); // false with a false default writes nothing
    EXPECT_FALSE(settings.GetText(3, t));
    // kUserSettingEnd is one past the last item. The loops in these tests therefore run from 1 to
    // below it.
    EXPECT_FALSE(settings.GetInteger(kUserSettingEnd, i));
}

TEST_F(UserSettingsTest, NamesReachItemsAndExtendedSettings) {
    std::u16string t;
    // A name that belongs to an item goes to that item, with its conversion and range check. Any
    // other name that is not empty becomes an extended setting.
    EXPECT_TRUE(settings.SetGlobalText(u"TextFontSize", u"24"));
    EXPECT_EQ(Int(settings, us::TextFontSize), 24);
    EXPECT_FALSE(settings.SetGlobalText(u"SoundVolume", u"1001"));
    EXPECT_FALSE(settings.SetGlobalText(u"", u"x"));
    EXPECT_TRUE(settings.SetGlobalText(u"ClearedChapter", u"3"));
    // Setting the same extended name again replaces its text, and the count of 1 at the end of the
    // test includes this.
    EXPECT_TRUE(settings.SetGlobalText(u"ClearedChapter", u"4"));
    EXPECT_TRUE(settings.GetGlobalText(u"ClearedChapter", t));
    EXPECT_EQ(t, u"4");
    EXPECT_TRUE(settings.GetGlobalText(u"TextFontSize", t));
    EXPECT_EQ(t, u"24");
    // Names are matched with their case, so this spelling reaches neither the item nor an extended
    // setting.
    EXPECT_FALSE(settings.GetGlobalText(u"textfontsize", t));
    EXPECT_FALSE(settings.GetGlobalText(u"", t));
    EXPECT_TRUE(settings.HasSetting(u"ClearedChapter"));
    EXPECT_TRUE(settings.HasSetting(u"RunCount"));
    EXPECT_FALSE(settings.HasSetting(u"runcount"));
    EXPECT_FALSE(settings.HasSetting(u""));
    // Only ClearedChapter is there. The refused SoundVolume text must not end up as an extended
    // setting of that name, which would hide the refusal.
    EXPECT_EQ(settings.GetExtended().size(), 1u);
}

TEST_F(UserSettingsTest, RecordRoundTrips) {
    // Changes one item of each kind, integer, text, colour and bool, so that the comparison below
    // does not rest on defaults that a broken load would also give.
    settings.SetInteger(us::BGMVolume, 321);
    settings.SetText(us::TextFontName, u"IPAGothic");
    settings.SetInteger(us::ShadowColor, 0x80102030);
    settings.SetInteger(us::IsMuteVoice, 1);
    // The names are set in reverse order on purpose: the loaded list is expected to begin with
    // "a".
    settings.SetGlobalText(u"b", u"second");
    settings.SetGlobalText(u"a", u"first");
    CMemoryArchive archive;
    settings.Serialize(archive);
    // 65 values in item order, the empty rows included.
    EXPECT_EQ(archive.GetBuffer().At(0), 65);
    ToLoading(archive);
    CUserSettings back;
    back.Serialize(archive);
    // All bytes were consumed, so storing and loading agree on the layout up to the last extended
    // setting.
    EXPECT_EQ(archive.GetPosition(), archive.GetBuffer().GetCount());
    // Compares the raw bytes and not converted values, which also covers item numbers without a
    // row.
    for (std::uint32_t item = 1; item < kUserSettingEnd; ++item)
        EXPECT_EQ(Raw(back.GetValue(item)), Raw(settings.GetValue(item))) << item;
    const auto ext = back.GetExtended();
    ASSERT_EQ(ext.size(), 2u);
    EXPECT_EQ(ext.begin()->first, u"a");
    std::u16string t;
    EXPECT_TRUE(back.GetGlobalText(u"b", t));
    EXPECT_EQ(t, u"second");
}

TEST_F(UserSettingsTest, CraftedRecordsNeverLeaveAnItemWithoutAValue) {
    // The function changes the list of stored values before it is written. Values lie in item
    // order from item 1, so an item is found at its number minus 1.
    struct Craft {
        const char* what;
        std::function<void(std::vector<SettingValue>&)> values;
        std::uint32_t item;
        std::int64_t expected;
    };
    // Expected numbers tell where a value came from. BGMVolume is stored as 700 and its row's
    // default is 800: 800 means the changed value was dropped, 700 that surplus values at the end
    // did not disturb the good ones. With ten values left, SoundVolume has none and takes its
    // default of 900.
    const Craft crafts[] = {
        {"few values", [](auto& v) { v.resize(10); }, us::SoundVolume, 900},
        {"short integer",
         [](auto& v) {
             // An integer is stored in eight bytes; three are not padded to a number but refused.
             v[us::BGMVolume - 1] = Bytes({1, 2, 3});
         },
         us::BGMVolume, 800},
        {"long integer",
         [](auto& v) {
             // Nine bytes, the first eight of which would read as 1. The length has to match
             // exactly, so the default is taken and not that 1.
             v[us::BGMVolume - 1] = Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0});
         },
         us::BGMVolume, 800},
        {"missing value", [](auto& v) { v[us::BGMVolume - 1].Release(); }, us::BGMVolume, 800},
        {"moved index", [](auto& v) { v[us::BGMVolume - 1].SetIndex(4); }, us::BGMVolume, 800},
        {"short bool", [](auto& v) { v[us::IsSwitchScreen - 1] = Bytes({0}); }, us::IsSwitchScreen, 1},
        {"surplus values", [](auto& v) { v.resize(80, I64(5)); }, us::BGMVolume, 700},
        // What the setters refuse is refused when loaded: the row's default.
        {"shadow offset above its range", [](auto& v) { v[us::ShadowXOffset - 1] = I64(65); }, us::ShadowXOffset, 2},
        {"shadow offset far below its range", [](auto& v) { v[us::ShadowYOffset - 1] = I64(-2147483648LL); },
         us::ShadowYOffset, 2},
        {"resolution beyond the five", [](auto& v) { v[us::ResolutionSelect - 1] = I64(7); }, us::ResolutionSelect, 0},
        {"volume above full", [](auto& v) { v[us::SoundVolume - 1] = I64(1001); }, us::SoundVolume, 900},
        {"master volume below off", [](auto& v) { v[us::MasterVolume - 1] = I64(-2); }, us::MasterVolume, -1},
        // A size the setter takes is kept; its users bound it.
        {"huge font size", [](auto& v) { v[us::TextFontSize - 1] = I64(2147483647); }, us::TextFontSize, 2147483647},
    };
    for (const Craft& c : crafts) {
        SCOPED_TRACE(c.what);
        CUserSettings source;
        Defaults(source);
        // Differs from the default of 800, so that a value kept and a value replaced can be told
        // apart.
        source.SetInteger(us::BGMVolume, 700);
        std::vector<SettingValue> values;
        // Builds the list by hand and not with Serialize, so that a case can change it before it
        // is stored. Item numbers that hold nothing get an empty terminated text in their place,
        // which keeps the later positions right.
        for (std::uint32_t item = 1; item < kUserSettingEnd; ++item)
            values.push_back(source.GetValue(item).IsEmpty() ? Text(u"") : source.GetValue(item));
        c.values(values);
        CMemoryArchive archive;
        archive.Serialize(values);
        // The layout continues after the values: a 32-bit count of extended settings, then a name
        // and a text for each of them.
        std::uint32_t count = 1;
        archive.Serialize(count);
        std::u16string name = u"kept";
        SettingValue text = Text(u"yes");
        archive.Serialize(name).Serialize(text);
        ToLoading(archive);
        CUserSettings s;
        s.Load(archive);
        EXPECT_EQ(Int(s, c.item), c.expected);
        // Holds for each case, not just for the item it damaged: an item number that has a row
        // must hold a value after loading. Numbers without a row may stay empty.
        for (std::uint32_t item = 1; item < kUserSettingEnd; ++item)
            EXPECT_FALSE(s.GetValue(item).IsEmpty() && FindUserSettingDef(item) != nullptr) << item;
        // This setting lies behind the damaged values, so finding it shows that the reader stayed
        // in step with the record.
        EXPECT_TRUE(s.HasSetting(u"kept"));
    }

    // Texts: an odd or unterminated font name falls back; bad named texts are dropped.
    std::vector<SettingValue> values(kUserSettingEnd - 1);
    values[us::TextFontName - 1] = Text(u"abc", false);
    CMemoryArchive archive;
    archive.Serialize(values);
    std::uint32_t count = 4;
    archive.Serialize(count);
    // Names and texts go in pairs, and three of the four are dropped: "open" has no terminator,
    // "odd" has three bytes and so no whole number of UTF-16 units, and the third has no name.
    // They stand before "good" to show that dropping a pair does not stop the reading.
    std::u16string names[] = {u"open", u"odd", u"", u"good"};
    SettingValue texts[] = {Text(u"no end", false), Bytes({'a', 0, 0}), Text(u"nameless"), Text(u"fine")};
    for (int i = 0; i < 4; ++i)
        archive.Serialize(names[i]).Serialize(texts[i]);
    ToLoading(archive);
    CUserSettings s;
    s.Load(archive);
    std::u16string t;
    EXPECT_TRUE(s.GetText(us::TextFontName, t));
    // The default of the row, not the text "abc" without its end.
    EXPECT_EQ(t, u"ＭＳ ゴシック");
    EXPECT_EQ(s.GetExtended().size(), 1u);
    EXPECT_TRUE(s.GetGlobalText(u"good", t));
    EXPECT_EQ(t, u"fine");

    // A record cut short throws, with every item still holding a value.
    CMemoryArchive cut;
    // The record ends after its three values, so the read of the extended count finds no bytes
    // left and throws.
    std::vector<SettingValue> few(3, I64(1));
    cut.Serialize(few);
    ToLoading(cut);
    CUserSettings partial;
    // Set before the load, to show that a failed load still clears the extended settings of
    // before.
    partial.SetGlobalText(u"stale", u"x");
    EXPECT_THROW(partial.Load(cut), smart_ptr_exception);
    // These settings never had LoadDefaults called, so this default was filled in by Load itself
    // before it threw.
    EXPECT_EQ(Int(partial, us::SoundVolume), 900);
    EXPECT_FALSE(partial.HasSetting(u"stale"));
}

// Settings as start-up makes them: defaults from a system information file, then the contents of
// global.dat in the save folder if there is one.
class UserSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir.Sys("save"));
        // The same key as GameKey in the file below. A status file written under another identity
        // is refused, as GlobalDatEndToEnd shows.
        manager.SetGameIdentity(u"key");
        manager.SetFolder(dir.Engine("save") + u"\\");
        // Each default line has its purpose: 600 replaces the row's 800, "1,2" is no colour and
        // must fall back to the row, and the extended section brings settings that belong to no
        // item.
        dir.Write("system.ini", std::string("[SettingFileName]\nUserSettingFile=global.dat\n"
                                            "[GameSystem]\nGameKey=key\nTitle=T\nVersion=1\nGroupName=G\n"
                                            "Copyright=C\n"
                                            "[UserSettingDefault]\nBGMVolume=600\nTextColorBegin=1,2\n"
                                            "ShadowColor=#80ff0000\nTextFontName=Sans\n"
                                            "[UserSettingExtend]\nRoute=north\nFlag=1\n"));
        // A fatal failure in SetUp keeps the test body from running, so the tests can use system
        // without checking it again.
        ASSERT_EQ(ini.Load(dir.Engine("system.ini").c_str()), 1);
        system = CreateSystemSettings(ini);
        ASSERT_FALSE(system.IsEmpty());
    }

    // Stores the settings as the first object of the global status into global.dat.
    void SaveGlobal(const smart_ptr<CUserSettings>& settings) {
        CSerializer serializer;
        serializer.GetGlobalStore().Register(settings);
        // Store has to come before GetSnapshot, since the snapshot is what it produces and what is
        // then written to the file.
        ASSERT_EQ(serializer.GetGlobalStore().Store(), 1);
        CStatusInfo info;
        info.m_mask = StatusInfoMask::Attribute;
        info.m_attribute = 0x003F0000;
        ASSERT_EQ(manager.WriteStatusFile(u"global.dat", &info, serializer.GetGlobalStore().GetSnapshot()), 1);
    }

    // Declared first and so destroyed last: the folder is still there while the manager and the
    // documents go.
    files_test::TempDir dir;
    CStatusFileManager manager;
    CIniDocument ini;
    smart_ptr<CSettingSet> system;
};

TEST_F(UserSettingsFile, DefaultsComeFromTheSystemInformationFile) {
    // Starts at 99 to show that success writes 0 and does not just leave the code alone. No
    // global.dat exists yet, and that counts as success with the defaults.
    std::uint32_t code = 99;
    smart_ptr<CUserSettings> s = CreateUserSettings(*system, ini, &manager, code);
    ASSERT_FALSE(s.IsEmpty());
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Int(*s, us::BGMVolume), 600);
    EXPECT_EQ(Int(*s, us::TextColorBegin), 0xFFFFFFFF); // unreadable: the row's default
    EXPECT_EQ(Int(*s, us::ShadowColor), 0x80FF0000);
    EXPECT_EQ(Int(*s, us::SoundVolume), 900);
    std::u16string t;
    EXPECT_TRUE(s->GetGlobalText(u"Route", t));
    EXPECT_EQ(t, u"north");
    EXPECT_TRUE(s->GetText(us::TextFontName, t));
    EXPECT_EQ(t, u"Sans");
    code = 99;
    // Without a manager no file can be read, and the defaults alone are a valid result.
    EXPECT_FALSE(CreateUserSettings(*system, ini, nullptr, code).IsEmpty());
    EXPECT_EQ(code, 0u);
}

TEST_F(UserSettingsFile, GlobalDatEndToEnd) {
    std::uint32_t code = 0;
    smart_ptr<CUserSettings> s = CreateUserSettings(*system, ini, &manager, code);
    // These three differ from both the row defaults and the system information file, so finding
    // them later proves that they came from global.dat. BGMVolume stays at the 600 given as
    // default.
    s->SetInteger(us::RunCount, 17);
    s->SetText(us::TextFontName, u"IPAMincho");
    s->SetGlobalText(u"Route", u"south");
    SaveGlobal(s);
    EXPECT_EQ(manager.MoveUserFile(u"x.dat", u"global.dat"), 0);

    smart_ptr<CUserSettings> back = CreateUserSettings(*system, ini, &manager, code);
    ASSERT_FALSE(back.IsEmpty());
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Int(*back, us::RunCount), 17);
    EXPECT_EQ(Int(*back, us::BGMVolume), 600);
    std::u16string t;
    EXPECT_TRUE(back->GetText(us::TextFontName, t));
    EXPECT_EQ(t, u"IPAMincho");
    EXPECT_TRUE(back->GetGlobalText(u"Route", t));
    EXPECT_EQ(t, u"south");
    EXPECT_TRUE(back->HasSetting(u"Flag"));

    // Damaged data: no settings and the data code, so start-up falls back.
    auto bytes = dir.Read("save/global.dat");
    // Flips a single bit near the end of the file, in the data and not in the header. The file
    // still belongs to this game, so the code names the data section.
    bytes[bytes.size() - 3] ^= 1;
    dir.Write("save/global.dat", bytes);
    EXPECT_TRUE(CreateUserSettings(*system, ini, &manager, code).IsEmpty());
    EXPECT_EQ(code, static_cast<std::uint32_t>(status_result::kBadSection1));

    // Another game's file: the header's code.
    CStatusFileManager other;
    // Writes over the same global.dat under another identity. Reading it with the first manager
    // has to stop at the header, before any data is looked at.
    other.SetGameIdentity(u"other");
    other.SetFolder(manager.GetFolder());
    ASSERT_EQ(other.WriteStatusFile(u"global.dat", nullptr, smart_ptr<unsigned char>()), 1);
    EXPECT_TRUE(CreateUserSettings(*system, ini, &manager, code).IsEmpty());
    EXPECT_EQ(code, static_cast<std::uint32_t>(status_result::kOtherGame));

    // A value outside its row's range falls back to the default, and the
    // report names the file and the setting.
    {
        smart_ptr<CUserSettings> forged(new CUserSettings);
        forged->LoadDefaults(ini, u"UserSettingDefault");
        std::vector<SettingValue> values;
        for (std::uint32_t item = 1; item < kUserSettingEnd; ++item)
            values.push_back(forged->GetValue(item).IsEmpty() ? Text(u"") : forged->GetValue(item));
        values[us::ResolutionSelect - 1] = I64(9);
        CMemoryArchive archive;
        archive.Serialize(values);
        std::uint32_t none = 0;
        archive.Serialize(none);
        ToLoading(archive);
        forged->Load(archive);
        // First a direct load: 9 is refused and the choice goes back to 0. Reading through a file
        // follows below.
        ASSERT_EQ(Int(*forged, us::ResolutionSelect), 0);
        // The same record as the data of the user settings file.
        CMemoryArchive record;
        // The first archive was turned to loading and read, so the record is stored again into a
        // new one.
        record.Serialize(values);
        record.Serialize(none);
        smart_ptr<unsigned char> data;
        // Sized by the position and not by the archive's buffer, so that just the stored bytes
        // become the file's data.
        data.Allocate(record.GetPosition());
        std::memcpy(data.GetPointer(), record.GetBuffer().GetPointer(), record.GetPosition());
        ASSERT_EQ(manager.WriteStatusFile(u"global.dat", nullptr, data), 1);
        // Starts a new list right before the read, so that the single report expected below comes
        // from CreateUserSettings and not from the load by hand above.
        BeginProblemReports();
        smart_ptr<CUserSettings> read = CreateUserSettings(*system, ini, &manager, code);
        // One bad value does not make the file bad: settings are returned and the code stays 0,
        // unlike with the damaged file above.
        ASSERT_FALSE(read.IsEmpty());
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(Int(*read, us::ResolutionSelect), 0);
        const std::vector<std::u16string> told = ReportedProblems();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(u"global.dat"), std::u16string::npos);
        EXPECT_NE(told[0].find(u"ResolutionSelect"), std::u16string::npos);
        // The report also shows the refused number itself.
        EXPECT_NE(told[0].find(u"9"), std::u16string::npos);
        BeginProblemReports();
    }

    // A file of this game without data.
    ASSERT_EQ(manager.WriteStatusFile(u"global.dat", nullptr, smart_ptr<unsigned char>()), 1);
    EXPECT_TRUE(CreateUserSettings(*system, ini, &manager, code).IsEmpty());
    EXPECT_EQ(code, static_cast<std::uint32_t>(status_result::kBadSection1));
}

TEST_F(UserSettingsTest, NamedReaderGivesItemsAsText) {
    ASSERT_TRUE(settings.SetInteger(us::RunCount, 42));
    // Too large for 32 bits, so the text below shows that this item keeps the full number and is
    // not wrapped as LastRunDate is.
    ASSERT_TRUE(settings.SetInteger(us::RunTimeSum, 123456789012));
    CUserSettingsNamedReader reader(settings);
    std::u16string t = u"unchanged";
    EXPECT_TRUE(reader.GetSettingText(u"RunCount", t));
    EXPECT_EQ(t, u"42");
    EXPECT_TRUE(reader.GetSettingText(u"RunTimeSum", t));
    EXPECT_EQ(t, u"123456789012");
    // Reset because the reads above filled it. After the three refusals it must be untouched, so
    // callers can keep a fallback text in it. A null name is refused like an unknown one.
    t = u"unchanged";
    EXPECT_FALSE(reader.GetSettingText(u"runcount", t));
    EXPECT_FALSE(reader.GetSettingText(u"NoSuchSetting", t));
    EXPECT_FALSE(reader.GetSettingText(nullptr, t));
    EXPECT_EQ(t, u"unchanged");
}

} // namespace
