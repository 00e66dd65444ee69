/*
 * Compares the setting tables row by row with copies of their expected contents written out by
 * hand. Each actual row's bounds and default are first turned into short texts, so a row can be
 * checked against one line of literals whatever its type. Three of the sets are dense, so a row's
 * place in the list is its item number; the user set has gaps and its expected rows carry their
 * numbers. Further tests check the lookup by item number and the named constants used as indexes.
 * A row added, moved or given another default in a table must be changed here as well.
 */
#include "app/settings/setting_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/format.h"

namespace {

// What one table row should hold. The type is a plain number rather than an enumerator, so
// renumbering the enum makes the comparison fail, and the last two texts must be spelled exactly
// as RangeText and DefaultText produce them.
struct ExpectedRow {
    std::uint32_t type;
    std::u16string name;
    std::string range;
    std::u16string defaultText;
};

// An expected row together with its index in the user table, needed because that table has unused
// positions: after items 0 and 1 the next one listed is 5.
struct ExpectedUserRow {
    std::uint32_t item;
    ExpectedRow row;
};

// Bounds of 0 and 0 mean that no range is given and become "-". The order of the tests matters: a
// minimum of 0 alone is not enough for "-", since 0 to 4 must still come out as a range.
std::string RangeText(const SettingDef& d) {
    if (d.minimum == 0 && d.maximum == 0)
        return "-";
    // The shorter wording needs a minimum of exactly 0; with another minimum, kNoUpperBound would
    // be printed as a plain number by the last line.
    if (d.minimum == 0 && d.maximum == kNoUpperBound)
        return "0 or more";
    return std::to_string(d.minimum) + " to " + std::to_string(d.maximum);
}

// The type decides which member of defaultValue is read. Types without a case of their own are
// read as text, which suits the section, resolution, string and path rows listed below; a Point or
// Real row would need its own case before it could be listed.
std::u16string DefaultText(const SettingDef& d) {
    switch (d.type) {
    case SettingType::Bool:
        return d.defaultValue.number ? u"true" : u"false";
    case SettingType::Integer:
        // The value is printed as a signed 64-bit number, so SystemStatusFlag appears as
        // 4294967295 and not as -1.
        return Format(u"%I64d", d.defaultValue.number);
    case SettingType::Color:
        // The cast gives the format the 32-bit argument that %08X takes, and the padding keeps
        // eight digits, as in 0xFF000000 for ShadowColor.
        return Format(u"0x%08X", static_cast<std::uint32_t>(d.defaultValue.number));
    case SettingType::Guid: {
        const GUID zero{};
        // Null has to be handled before memcmp reads through the pointer. It also gets a text of
        // its own, so a missing GUID is not mistaken for one whose bytes are all zero.
        if (d.defaultValue.guid == nullptr)
            return u"(null GUID)";
        return std::memcmp(d.defaultValue.guid, &zero, sizeof zero) == 0 ? u"all zero" : u"(non-zero GUID)";
    }
    default:
        // A null pointer and an empty string are different defaults: the first gives (no default),
        // the second a pair of quotes. Building a string from null would be undefined, so this
        // test comes first.
        if (d.defaultValue.text == nullptr)
            return u"(no default)";
        return u"\"" + std::u16string(d.defaultValue.text) + u"\"";
    }
}

// Uses EXPECT for all four comparisons, so one run reports every difference in a row, and the
// trace adds the row's position to each message.
void ExpectRow(const SettingDef& actual, const ExpectedRow& expected, std::uint32_t position) {
    SCOPED_TRACE(testing::Message() << "position " << position);
    EXPECT_EQ(static_cast<std::uint32_t>(actual.type), expected.type);
    // Wrapping the name in a string compares the characters; comparing the array itself would not.
    EXPECT_EQ(std::u16string(actual.name), expected.name);
    EXPECT_EQ(RangeText(actual), expected.range);
    EXPECT_EQ(DefaultText(actual), expected.defaultText);
}

// Checks a dense set, where entry i of the list describes item i. The sizes must agree before the
// loop, as expected[i] would otherwise run past the list. A failed ASSERT leaves this function but
// not the test that called it, so the next set is still checked.
void ExpectSet(const SettingDef* rows, std::uint32_t end, const std::vector<ExpectedRow>& expected) {
    ASSERT_EQ(end, expected.size());
    for (std::uint32_t i = 0; i < end; ++i)
        ExpectRow(rows[i], expected[i], i);
}

// Items 2 to 4, 8 and 9 are left out, and the test below requires those positions to be empty
// rows. No section rows appear here, because the user sections are kept in a separate table.
const std::vector<ExpectedUserRow> kUserRows = {
    {0, {12, u"NullSettings", "-", u"\"\""}},
    {1, {4, u"IsCreateOnSysTools", "-", u"false"}},
    {5, {6, u"RunCount", "0 or more", u"0"}},
    {6, {6, u"RunTimeSum", "0 or more", u"0"}},
    {7, {6, u"LastRunDate", "-", u"0"}},
    {10, {4, u"IsFullScreen", "-", u"false"}},
    {11, {4, u"IsSwitchScreen", "-", u"true"}},
    {12, {6, u"ResolutionSelect", "0 to 4", u"0"}},
    {13, {6, u"MasterVolume", "-1 to 1000", u"-1"}},
    {14, {6, u"SoundVolume", "0 to 1000", u"900"}},
    {15, {6, u"BGMVolume", "0 to 1000", u"800"}},
    {16, {6, u"BGVVolume", "0 to 1000", u"900"}},
    {17, {6, u"VoiceVolume", "0 to 1000", u"1000"}},
    {18, {6, u"MovieVolume", "0 to 1000", u"800"}},
    {19, {6, u"BGMVolRateOnVoice", "0 to 1000", u"500"}},
    {20, {6, u"BGMFadeInTimeOnVoice", "0 to 10000", u"0"}},
    {21, {6, u"BGMFadeOutTimeOnVoice", "0 to 10000", u"0"}},
    {22, {6, u"BGMFadeHoldTimeOnVoice", "0 to 10000", u"0"}},
    {23, {6, u"VoiceFadeTime", "-1 to 10000", u"0"}},
    {24, {4, u"IsMuteSound", "-", u"false"}},
    {25, {4, u"IsMuteBGM", "-", u"false"}},
    {26, {4, u"IsMuteVoice", "-", u"false"}},
    {27, {4, u"IsMuteMovie", "-", u"false"}},
    {28, {4, u"IsUseSubVoice", "-", u"false"}},
    {29, {4, u"IsVoice3DSound", "-", u"false"}},
    {30, {4, u"IsVoicePan", "-", u"false"}},
    {31, {4, u"IsVoicePos", "-", u"false"}},
    {32, {4, u"IsCustomFont", "-", u"false"}},
    {33, {12, u"TextFontName", "-", u"\"ＭＳ ゴシック\""}},
    {34, {6, u"TextFontSize", "0 or more", u"16"}},
    {35, {6, u"TextKanaSize", "0 or more", u"10"}},
    {36, {6, u"TextFontWeight", "0 to 1000", u"400"}},
    {37, {11, u"TextColorBegin", "-", u"0xFFFFFFFF"}},
    {38, {11, u"TextColorEnd", "-", u"0xFFFFFFFF"}},
    {39, {11, u"ShadowColor", "-", u"0xFF000000"}},
    {40, {6, u"TextDrawStatus", "0 to 7", u"3"}},
    {41, {6, u"TextCharTime", "0 to 2000", u"50"}},
    {42, {6, u"TextFadeTime", "0 to 10000", u"0"}},
    {43, {6, u"ShadowXOffset", "-64 to 64", u"2"}},
    {44, {6, u"ShadowYOffset", "-64 to 64", u"2"}},
    {45, {6, u"LogMaxLine", "0 or more", u"128"}},
    {46, {4, u"IsSetCharaColor", "-", u"true"}},
    {47, {4, u"IsExpandKanaText", "-", u"true"}},
    {48, {6, u"DrawWaitMode", "-", u"0"}},
    {49, {6, u"TextWaitMode", "-", u"0"}},
    {50, {6, u"MovieWaitMode", "-", u"0"}},
    {51, {6, u"AutoModeBaseWaitTime", "0 or more", u"1000"}},
    {52, {6, u"AutoModeTimePerChar", "0 or more", u"80"}},
    {53, {6, u"AutoModeVoiceWaitTime", "0 or more", u"200"}},
    {54, {4, u"IsAutoModeWaitVoice", "-", u"true"}},
    {55, {4, u"IsAutoModeCancelAnyKey", "-", u"true"}},
    {56, {6, u"SkipModeWaitTime", "0 or more", u"100"}},
    {57, {4, u"IsSkipVoiceOnSkipMode", "-", u"true"}},
    {58, {4, u"IsSkipModeCancelAnyKey", "-", u"true"}},
    {59, {4, u"IsSkipNotReadText", "-", u"false"}},
    {60, {4, u"IsSkipForceModeKey", "-", u"true"}},
    {61, {6, u"HideCursorTime", "0 to 60000", u"10000"}},
    {62, {4, u"IsEnableMouseGesture", "-", u"false"}},
    {63, {6, u"SkipEffectTime", "0 to 1000", u"0"}},
    {64, {6, u"DrawEffectSpeed", "0 to 10000", u"1000"}},
    {65, {6, u"SystemStatusFlag", "-", u"4294967295"}},
};

// Positions count from 0 at BaseSystem, so a row inserted in the middle shifts the item numbers of
// all rows after it. Rows of type 1 are section headings, and their default text repeats their
// name.
const std::vector<ExpectedRow> kSystemRows = {
    {1, u"BaseSystem", "-", u"\"BaseSystem\""},
    {4, u"DataSubDirectory", "-", u"false"},
    {12, u"UserSystemDirectory", "-", u"\"\""},
    {13, u"UserDataDirectory", "-", u"\"save\""},
    {13, u"DLLMainDispatcher", "-", u"\"\""},
    {13, u"PluginDirectory", "-", u"\"plugin\""},
    {12, u"ScriptDirectory", "-", u"\"script\""},
    {12, u"RegistryKey", "-", u"\"\""},
    {12, u"RegUserDirKey", "-", u"\"\""},
    {12, u"RegSaveDirKey", "-", u"\"\""},
    {12, u"MutexHandleName", "-", u"\"\""},
    {4, u"EnableIMEInput", "-", u"false"},
    {4, u"MountExecuteFile", "-", u"false"},
    {12, u"MountExecuteDirectory", "-", u"\"system\""},
    {1, u"SystemDebug", "-", u"\"SystemDebug\""},
    {12, u"InitializeDebugFile", "-", u"\"init.log\""},
    {12, u"DebugInfoFile", "-", u"\"debug.log\""},
    {12, u"ErrorInfoFile", "-", u"\"error.log\""},
    {4, u"PermitDebugMode", "-", u"false"},
    {4, u"PermitDebugWindow", "-", u"false"},
    {4, u"PermitResetStatus", "-", u"true"},
    {4, u"GetSystemLog", "-", u"true"},
    {6, u"DebugLogLevel", "-1 to 10", u"-1"},
    {1, u"SettingFileName", "-", u"\"SettingFileName\""},
    {12, u"InitializeConfigFile", "-", u"\"init.ini\""},
    {12, u"NetScriptConfigFile", "-", u"\"\""},
    {12, u"KeySettingFile", "-", u"\"\""},
    {12, u"MouseSettingFile", "-", u"\"\""},
    {12, u"UserSettingFile", "-", u"\"global.dat\""},
    {12, u"BeginScriptFile", "-", u"\"main.spt\""},
    {1, u"GameSystem", "-", u"\"GameSystem\""},
    {3, u"GameGUID", "-", u"all zero"},
    {12, u"GameKey", "-", u"(no default)"},
    {12, u"Title", "-", u"(no default)"},
    {12, u"Version", "-", u"(no default)"},
    {12, u"GroupName", "-", u"(no default)"},
    {12, u"Copyright", "-", u"(no default)"},
    {12, u"HomepageURL", "-", u"\"\""},
    {12, u"ManualFile", "-", u"\"\""},
    {13, u"ExecuteFile", "-", u"\"\""},
    {12, u"PictureFile", "-", u"\"\""},
    {1, u"GraphicStatus", "-", u"\"GraphicStatus\""},
    {6, u"MipMapVRAM", "-", u"98304"},
    {6, u"MipMapLevel", "0 or more", u"1"},
    {6, u"MipMapMinSize", "0 or more", u"256"},
    {4, u"EnableDialogBox", "-", u"true"},
    {10, u"PrimaryResolution", "-", u"\"SVGA\""},
    {10, u"SecondaryResolution", "-", u"\"none\""},
    {10, u"TeriaryResolution", "-", u"\"none\""},
    {10, u"QuaternaryResolution", "-", u"\"none\""},
    {1, u"LoaderStatus", "-", u"\"LoaderStatus\""},
    {4, u"RecordSoundLog", "-", u"false"},
    {4, u"RecordMovieLog", "-", u"true"},
    {4, u"RecodePictureLog", "-", u"true"},
};

// Same layout as the system rows. Counting from Graphics as 0, RenderThreadCount falls on 22, the
// number that a later test also pins for its constant.
const std::vector<ExpectedRow> kInitRows = {
    {1, u"Graphics", "-", u"\"Graphics\""},
    {6, u"DeviceAdapterNum", "0 or more", u"0"},
    {12, u"VideoRenderer", "-", u"\"direct3d\""},
    {4, u"SoftwareVertex", "-", u"false"},
    {4, u"ForceWindowMode", "-", u"false"},
    {4, u"StopScreenSaver", "-", u"true"},
    {6, u"TextureBitCount", "0 to 128", u"0"},
    {6, u"TextureSizeLevel", "0 to 4", u"0"},
    {6, u"TextureMagFilter", "0 to 4", u"1"},
    {6, u"TextureMinFilter", "0 to 4", u"1"},
    {4, u"UseMipMapTexture", "-", u"true"},
    {4, u"DisablePixelShader", "-", u"false"},
    {10, u"PrimaryWindow", "-", u"\"none\""},
    {10, u"PrimaryScreen", "-", u"\"none\""},
    {10, u"SecondaryWindow", "-", u"\"none\""},
    {10, u"SecondaryScreen", "-", u"\"none\""},
    {10, u"TertiaryWindow", "-", u"\"none\""},
    {10, u"TertiaryScreen", "-", u"\"none\""},
    {10, u"QuaternaryWindow", "-", u"\"none\""},
    {10, u"QuaternaryScreen", "-", u"\"none\""},
    {6, u"AspectStretchMode", "0 to 6", u"2"},
    {6, u"AspectStretchFilter", "0 to 4", u"2"},
    {6, u"RenderThreadCount", "0 to 8", u"0"},
    {6, u"RefreshRate", "0 to 120", u"0"},
    {6, u"DrawFPS", "15 to 120", u"60"},
    {1, u"Sound", "-", u"\"Sound\""},
    {6, u"SoundDeviceNum", "0 or more", u"0"},
    {3, u"SoundDeviceGUID", "-", u"all zero"},
    {4, u"Use3DSound", "-", u"false"},
    {6, u"Sound3DAlgorithm", "0 to 15", u"0"},
    {4, u"StickyFocus", "-", u"true"},
    {6, u"ThreadPriority", "-2 to 2", u"0"},
    {6, u"SamplingRate", "22050 to 192000", u"44100"},
    {6, u"SampleBitCount", "8 to 32", u"16"},
    {6, u"Channels", "1 to 8", u"2"},
    {1, u"DebugStatus", "-", u"\"DebugStatus\""},
    {4, u"ResetFileHistory", "-", u"false"},
    {4, u"ResetScriptHistory", "-", u"false"},
    {4, u"ResetCharacter", "-", u"false"},
    {4, u"ResetGlobalVariable", "-", u"false"},
    {4, u"EnableDebugMode", "-", u"false"},
    {4, u"UseDebugWindow", "-", u"false"},
    {1, u"InitOption", "-", u"\"InitOption\""},
    {4, u"ResetUserSettings", "-", u"false"},
    {4, u"DisableMovieOnEvent", "-", u"false"},
    {4, u"DisableMovieOnBGPic", "-", u"false"},
    {12, u"TextFontPriority", "-", u"\"ゴシック,Gothic,明朝\""},
    {4, u"UseAnyTextFont", "-", u"true"},
};

// SignKeyFile has no default at all, while NetKeyString defaults to an empty text. The two act
// differently when the key is absent: parsing fails for the first kind and gives an empty string
// for the second.
const std::vector<ExpectedRow> kNetRows = {
    {1, u"ScriptInfo", "-", u"\"ScriptInfo\""},
    {12, u"FileExtension", "-", u"\".nspt\""},
    {12, u"SignKeyFile", "-", u"(no default)"},
    {12, u"NetKeyString", "-", u"\"\""},
    {4, u"IsCheckOnRun", "-", u"false"},
    {1, u"ServerList", "-", u"\"ServerList\""},
    {12, u"Protocol", "-", u"\"http\""},
    {6, u"PortNum", "0 to 65535", u"80"},
    {12, u"HostName", "-", u"\"\""},
    {12, u"UserName", "-", u"\"\""},
    {12, u"Password", "-", u"\"\""},
    {12, u"UserAgent", "-", u"\"Odalin Script Loader\""},
    {12, u"RequestMethod", "-", u"\"get\""},
    {12, u"FilePath", "-", u"\"list.xml\""},
    {12, u"QueryString", "-", u"\"\""},
    {4, u"AllowBasicAuth", "-", u"false"},
};

// The end constants are one past the last item, so each must equal the length of its list.
TEST(SettingTables, SystemInitialisationAndNetworkScriptRows) {
    ExpectSet(SystemSettingDefs, kSystemSettingEnd, kSystemRows);
    ExpectSet(InitSettingDefs, kInitSettingEnd, kInitRows);
    ExpectSet(NetSettingDefs, kNetSettingEnd, kNetRows);
}

TEST(SettingTables, UserRowsSitAtTheirItemNumbersWithEmptyRowsBetween) {
    // Indexed by item number; an entry left null marks a position that must be empty in the table.
    std::vector<const ExpectedRow*> byItem(kUserSettingEnd, nullptr);
    for (const ExpectedUserRow& r : kUserRows) {
        // Must come before the write below, which would otherwise land outside byItem for an item
        // number that is too large.
        ASSERT_LT(r.item, kUserSettingEnd);
        byItem[r.item] = &r.row;
    }
    for (std::uint32_t i = 0; i < kUserSettingEnd; ++i) {
        if (byItem[i] != nullptr) {
            ExpectRow(UserSettingDefs[i], *byItem[i], i);
        } else {
            // An empty row needs both the Empty type and a name that starts with the terminator,
            // so a lookup by name cannot match it by accident.
            SCOPED_TRACE(testing::Message() << "position " << i);
            EXPECT_EQ(UserSettingDefs[i].type, SettingType::Empty);
            EXPECT_EQ(UserSettingDefs[i].name[0], 0);
        }
    }
    // The last argument, 0 here and 1 below, serves as the label in a failure message; the
    // constants choose the row.
    ExpectRow(UserSettingSectionDefs[kUserSettingDefaultSection],
              {1, u"UserSettingDefault", "-", u"\"UserSettingDefault\""}, 0);
    ExpectRow(UserSettingSectionDefs[kUserSettingExtendSection],
              {1, u"UserSettingExtend", "-", u"\"UserSettingExtend\""}, 1);
}

// Null is expected for item 0 although the table has a row there, for the gaps, and for numbers
// past the end, up to the largest 32-bit value.
TEST(SettingTables, UserItemLookupByNumber) {
    for (std::uint32_t item : {0u, 2u, 3u, 4u, 8u, 9u, 66u, 67u, 1000u, 0xFFFFFFFFu})
        EXPECT_EQ(FindUserSettingDef(item), nullptr) << item;
    int found = 0;
    for (std::uint32_t item = 0; item < kUserSettingEnd; ++item) {
        const SettingDef* row = FindUserSettingDef(item);
        if (row == nullptr)
            continue;
        ++found;
        // Compares addresses, so the lookup has to return the table's own row and not a copy or a
        // neighbour.
        EXPECT_EQ(row, &UserSettingDefs[item]);
    }
    // The expected list has 61 entries, items 0, 1, 5 to 7 and 10 to 65; leaving out item 0, which
    // the lookup refuses, gives 60.
    EXPECT_EQ(found, 60);
    EXPECT_EQ(std::u16string(FindUserSettingDef(user_setting::IsCreateOnSysTools)->name), u"IsCreateOnSysTools");
    EXPECT_EQ(std::u16string(FindUserSettingDef(65)->name), u"SystemStatusFlag");
    EXPECT_EQ(FindUserSettingDef(65)->defaultValue.number, 4294967295);
}

// Reading a name through its constant shows that the constant and the table still agree after rows
// are moved. The two literal numbers pin the values themselves, which would otherwise be free to
// shift together with the table.
TEST(SettingTables, NamedItemNumbersTheEngineReads) {
    EXPECT_EQ(std::u16string(InitSettingDefs[init_setting::RenderThreadCount].name), u"RenderThreadCount");
    EXPECT_EQ(init_setting::RenderThreadCount, 22u);
    EXPECT_EQ(std::u16string(InitSettingDefs[init_setting::DrawFPS].name), u"DrawFPS");
    EXPECT_EQ(std::u16string(SystemSettingDefs[system_setting::InitializeConfigFile].name), u"InitializeConfigFile");
    EXPECT_EQ(std::u16string(SystemSettingDefs[system_setting::NetScriptConfigFile].name), u"NetScriptConfigFile");
    EXPECT_EQ(std::u16string(SystemSettingDefs[system_setting::UserSettingFile].name), u"UserSettingFile");
    EXPECT_EQ(std::u16string(NetSettingDefs[net_script_setting::SignKeyFile].name), u"SignKeyFile");
    EXPECT_EQ(user_setting::RunTimeSum, 6u);
}

} // namespace
