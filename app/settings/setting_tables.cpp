/*
 * Defines the constant rows that give each setting its type, key name, bounds and default, and
 * ties their positions to the item enums at compile time. A row's index is its identity: a setting
 * set indexes its table by item number, the secret test compares row addresses, and the user
 * setting lookup turns a number into a row. Adding, moving or dropping a row therefore means
 * changing the matching enum, and the end constant if the count changes, in the same step. The
 * static_asserts stop the build when the positions they sample disagree; the rows between those
 * samples have to be kept in step by hand.
 */
#include "app/settings/setting_tables.h"

#include "core/settings/integer_setting_reader.h"

namespace {

// Rows hold a pointer to their GUID default, so the object needs static storage: only then is its
// address a constant that the constexpr tables can contain. GameGUID and SoundDeviceGUID share
// this one object.
constexpr GUID kZeroGuid{};

} // namespace

// The Empty rows at 2 to 4 and 8 to 9 hold the later settings at their numbers: without the first
// three, RunCount would sit at 2 instead of 5. A setting that is dropped should leave an Empty row
// behind for the same reason. A default need not lie between the row's two bounds:
// SystemStatusFlag has 0 and 0 with a default of 4294967295. The extern declaration in the header,
// seen first, gives this constexpr array external linkage; without it the array would be local to
// this file.
constexpr SettingDef UserSettingDefs[kUserSettingEnd] = {
    {SettingType::String, u"NullSettings", 0, 0, {.text = u""}},
    {SettingType::Bool, u"IsCreateOnSysTools", 0, 0, {.number = 0}},
    {SettingType::Empty, u"", 0, 0, {.number = 0}},
    {SettingType::Empty, u"", 0, 0, {.number = 0}},
    {SettingType::Empty, u"", 0, 0, {.number = 0}},
    {SettingType::Integer, u"RunCount", 0, kNoUpperBound, {.number = 0}},
    {SettingType::Integer, u"RunTimeSum", 0, kNoUpperBound, {.number = 0}},
    {SettingType::Integer, u"LastRunDate", 0, 0, {.number = 0}},
    {SettingType::Empty, u"", 0, 0, {.number = 0}},
    {SettingType::Empty, u"", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsFullScreen", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsSwitchScreen", 0, 0, {.number = 1}},
    {SettingType::Integer, u"ResolutionSelect", 0, 4, {.number = 0}},
    {SettingType::Integer, u"MasterVolume", -1, 1000, {.number = -1}},
    {SettingType::Integer, u"SoundVolume", 0, 1000, {.number = 900}},
    {SettingType::Integer, u"BGMVolume", 0, 1000, {.number = 800}},
    {SettingType::Integer, u"BGVVolume", 0, 1000, {.number = 900}},
    {SettingType::Integer, u"VoiceVolume", 0, 1000, {.number = 1000}},
    {SettingType::Integer, u"MovieVolume", 0, 1000, {.number = 800}},
    {SettingType::Integer, u"BGMVolRateOnVoice", 0, 1000, {.number = 500}},
    {SettingType::Integer, u"BGMFadeInTimeOnVoice", 0, 10000, {.number = 0}},
    {SettingType::Integer, u"BGMFadeOutTimeOnVoice", 0, 10000, {.number = 0}},
    {SettingType::Integer, u"BGMFadeHoldTimeOnVoice", 0, 10000, {.number = 0}},
    {SettingType::Integer, u"VoiceFadeTime", -1, 10000, {.number = 0}},
    {SettingType::Bool, u"IsMuteSound", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsMuteBGM", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsMuteVoice", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsMuteMovie", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsUseSubVoice", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsVoice3DSound", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsVoicePan", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsVoicePos", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsCustomFont", 0, 0, {.number = 0}},
    {SettingType::String, u"TextFontName", 0, 0, {.text = u"ＭＳ ゴシック"}},
    {SettingType::Integer, u"TextFontSize", 0, kNoUpperBound, {.number = 16}},
    {SettingType::Integer, u"TextKanaSize", 0, kNoUpperBound, {.number = 10}},
    {SettingType::Integer, u"TextFontWeight", 0, 1000, {.number = 400}},
    {SettingType::Color, u"TextColorBegin", 0, 0, {.number = 0xFFFFFFFF}},
    {SettingType::Color, u"TextColorEnd", 0, 0, {.number = 0xFFFFFFFF}},
    {SettingType::Color, u"ShadowColor", 0, 0, {.number = 0xFF000000}},
    {SettingType::Integer, u"TextDrawStatus", 0, 7, {.number = 3}},
    {SettingType::Integer, u"TextCharTime", 0, 2000, {.number = 50}},
    {SettingType::Integer, u"TextFadeTime", 0, 10000, {.number = 0}},
    {SettingType::Integer, u"ShadowXOffset", -64, 64, {.number = 2}},
    {SettingType::Integer, u"ShadowYOffset", -64, 64, {.number = 2}},
    {SettingType::Integer, u"LogMaxLine", 0, kNoUpperBound, {.number = 128}},
    {SettingType::Bool, u"IsSetCharaColor", 0, 0, {.number = 1}},
    {SettingType::Bool, u"IsExpandKanaText", 0, 0, {.number = 1}},
    {SettingType::Integer, u"DrawWaitMode", 0, 0, {.number = 0}},
    {SettingType::Integer, u"TextWaitMode", 0, 0, {.number = 0}},
    {SettingType::Integer, u"MovieWaitMode", 0, 0, {.number = 0}},
    {SettingType::Integer, u"AutoModeBaseWaitTime", 0, kNoUpperBound, {.number = 1000}},
    {SettingType::Integer, u"AutoModeTimePerChar", 0, kNoUpperBound, {.number = 80}},
    {SettingType::Integer, u"AutoModeVoiceWaitTime", 0, kNoUpperBound, {.number = 200}},
    {SettingType::Bool, u"IsAutoModeWaitVoice", 0, 0, {.number = 1}},
    {SettingType::Bool, u"IsAutoModeCancelAnyKey", 0, 0, {.number = 1}},
    {SettingType::Integer, u"SkipModeWaitTime", 0, kNoUpperBound, {.number = 100}},
    {SettingType::Bool, u"IsSkipVoiceOnSkipMode", 0, 0, {.number = 1}},
    {SettingType::Bool, u"IsSkipModeCancelAnyKey", 0, 0, {.number = 1}},
    {SettingType::Bool, u"IsSkipNotReadText", 0, 0, {.number = 0}},
    {SettingType::Bool, u"IsSkipForceModeKey", 0, 0, {.number = 1}},
    {SettingType::Integer, u"HideCursorTime", 0, 60000, {.number = 10000}},
    {SettingType::Bool, u"IsEnableMouseGesture", 0, 0, {.number = 0}},
    {SettingType::Integer, u"SkipEffectTime", 0, 1000, {.number = 0}},
    {SettingType::Integer, u"DrawEffectSpeed", 0, 10000, {.number = 1000}},
    {SettingType::Integer, u"SystemStatusFlag", 0, 0, {.number = 4294967295}},
};

// LoadWith reads each key from the section of the nearest Section row above it, so moving a row
// across a header changes where its value is looked up: PrimaryResolution, item 46, belongs to
// GraphicStatus because of the header at item 41. A null text means the key has no default and
// must be in the file, while an empty text is a default like any other. Key names are matched
// against the file as written here, so renaming one cuts existing files off from that setting.
constexpr SettingDef SystemSettingDefs[kSystemSettingEnd] = {
    {SettingType::Section, u"BaseSystem", 0, 0, {.text = u"BaseSystem"}},
    {SettingType::Bool, u"DataSubDirectory", 0, 0, {.number = 0}},
    {SettingType::String, u"UserSystemDirectory", 0, 0, {.text = u""}},
    {SettingType::Path, u"UserDataDirectory", 0, 0, {.text = u"save"}},
    {SettingType::Path, u"DLLMainDispatcher", 0, 0, {.text = u""}},
    {SettingType::Path, u"PluginDirectory", 0, 0, {.text = u"plugin"}},
    {SettingType::String, u"ScriptDirectory", 0, 0, {.text = u"script"}},
    {SettingType::String, u"RegistryKey", 0, 0, {.text = u""}},
    {SettingType::String, u"RegUserDirKey", 0, 0, {.text = u""}},
    {SettingType::String, u"RegSaveDirKey", 0, 0, {.text = u""}},
    {SettingType::String, u"MutexHandleName", 0, 0, {.text = u""}},
    {SettingType::Bool, u"EnableIMEInput", 0, 0, {.number = 0}},
    {SettingType::Bool, u"MountExecuteFile", 0, 0, {.number = 0}},
    {SettingType::String, u"MountExecuteDirectory", 0, 0, {.text = u"system"}},
    {SettingType::Section, u"SystemDebug", 0, 0, {.text = u"SystemDebug"}},
    {SettingType::String, u"InitializeDebugFile", 0, 0, {.text = u"init.log"}},
    {SettingType::String, u"DebugInfoFile", 0, 0, {.text = u"debug.log"}},
    {SettingType::String, u"ErrorInfoFile", 0, 0, {.text = u"error.log"}},
    {SettingType::Bool, u"PermitDebugMode", 0, 0, {.number = 0}},
    {SettingType::Bool, u"PermitDebugWindow", 0, 0, {.number = 0}},
    {SettingType::Bool, u"PermitResetStatus", 0, 0, {.number = 1}},
    {SettingType::Bool, u"GetSystemLog", 0, 0, {.number = 1}},
    {SettingType::Integer, u"DebugLogLevel", -1, 10, {.number = -1}},
    {SettingType::Section, u"SettingFileName", 0, 0, {.text = u"SettingFileName"}},
    {SettingType::String, u"InitializeConfigFile", 0, 0, {.text = u"init.ini"}},
    {SettingType::String, u"NetScriptConfigFile", 0, 0, {.text = u""}},
    {SettingType::String, u"KeySettingFile", 0, 0, {.text = u""}},
    {SettingType::String, u"MouseSettingFile", 0, 0, {.text = u""}},
    {SettingType::String, u"UserSettingFile", 0, 0, {.text = u"global.dat"}},
    {SettingType::String, u"BeginScriptFile", 0, 0, {.text = u"main.spt"}},
    {SettingType::Section, u"GameSystem", 0, 0, {.text = u"GameSystem"}},
    {SettingType::Guid, u"GameGUID", 0, 0, {.guid = &kZeroGuid}},
    {SettingType::String, u"GameKey", 0, 0, {.text = nullptr}},
    {SettingType::String, u"Title", 0, 0, {.text = nullptr}},
    {SettingType::String, u"Version", 0, 0, {.text = nullptr}},
    {SettingType::String, u"GroupName", 0, 0, {.text = nullptr}},
    {SettingType::String, u"Copyright", 0, 0, {.text = nullptr}},
    {SettingType::String, u"HomepageURL", 0, 0, {.text = u""}},
    {SettingType::String, u"ManualFile", 0, 0, {.text = u""}},
    {SettingType::Path, u"ExecuteFile", 0, 0, {.text = u""}},
    {SettingType::String, u"PictureFile", 0, 0, {.text = u""}},
    {SettingType::Section, u"GraphicStatus", 0, 0, {.text = u"GraphicStatus"}},
    {SettingType::Integer, u"MipMapVRAM", 0, 0, {.number = 98304}},
    {SettingType::Integer, u"MipMapLevel", 0, kNoUpperBound, {.number = 1}},
    {SettingType::Integer, u"MipMapMinSize", 0, kNoUpperBound, {.number = 256}},
    {SettingType::Bool, u"EnableDialogBox", 0, 0, {.number = 1}},
    {SettingType::Resolution, u"PrimaryResolution", 0, 0, {.text = u"SVGA"}},
    {SettingType::Resolution, u"SecondaryResolution", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"TeriaryResolution", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"QuaternaryResolution", 0, 0, {.text = u"none"}},
    {SettingType::Section, u"LoaderStatus", 0, 0, {.text = u"LoaderStatus"}},
    {SettingType::Bool, u"RecordSoundLog", 0, 0, {.number = 0}},
    {SettingType::Bool, u"RecordMovieLog", 0, 0, {.number = 1}},
    {SettingType::Bool, u"RecodePictureLog", 0, 0, {.number = 1}},
};

// CSettingSet::FindItem searches by key name alone, without the section, and stops at the first
// match. Key names therefore have to stay unique across the whole table: a second row with the
// same name under another header could be reached by number but not by name. Bounds are signed, as
// ThreadPriority with -2 to 2 shows.
constexpr SettingDef InitSettingDefs[kInitSettingEnd] = {
    {SettingType::Section, u"Graphics", 0, 0, {.text = u"Graphics"}},
    {SettingType::Integer, u"DeviceAdapterNum", 0, kNoUpperBound, {.number = 0}},
    {SettingType::String, u"VideoRenderer", 0, 0, {.text = u"direct3d"}},
    {SettingType::Bool, u"SoftwareVertex", 0, 0, {.number = 0}},
    {SettingType::Bool, u"ForceWindowMode", 0, 0, {.number = 0}},
    {SettingType::Bool, u"StopScreenSaver", 0, 0, {.number = 1}},
    {SettingType::Integer, u"TextureBitCount", 0, 128, {.number = 0}},
    {SettingType::Integer, u"TextureSizeLevel", 0, 4, {.number = 0}},
    {SettingType::Integer, u"TextureMagFilter", 0, 4, {.number = 1}},
    {SettingType::Integer, u"TextureMinFilter", 0, 4, {.number = 1}},
    {SettingType::Bool, u"UseMipMapTexture", 0, 0, {.number = 1}},
    {SettingType::Bool, u"DisablePixelShader", 0, 0, {.number = 0}},
    {SettingType::Resolution, u"PrimaryWindow", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"PrimaryScreen", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"SecondaryWindow", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"SecondaryScreen", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"TertiaryWindow", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"TertiaryScreen", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"QuaternaryWindow", 0, 0, {.text = u"none"}},
    {SettingType::Resolution, u"QuaternaryScreen", 0, 0, {.text = u"none"}},
    {SettingType::Integer, u"AspectStretchMode", 0, 6, {.number = 2}},
    {SettingType::Integer, u"AspectStretchFilter", 0, 4, {.number = 2}},
    {SettingType::Integer, u"RenderThreadCount", 0, 8, {.number = 0}},
    {SettingType::Integer, u"RefreshRate", 0, 120, {.number = 0}},
    {SettingType::Integer, u"DrawFPS", 15, 120, {.number = 60}},
    {SettingType::Section, u"Sound", 0, 0, {.text = u"Sound"}},
    {SettingType::Integer, u"SoundDeviceNum", 0, kNoUpperBound, {.number = 0}},
    {SettingType::Guid, u"SoundDeviceGUID", 0, 0, {.guid = &kZeroGuid}},
    {SettingType::Bool, u"Use3DSound", 0, 0, {.number = 0}},
    {SettingType::Integer, u"Sound3DAlgorithm", 0, 15, {.number = 0}},
    {SettingType::Bool, u"StickyFocus", 0, 0, {.number = 1}},
    {SettingType::Integer, u"ThreadPriority", -2, 2, {.number = 0}},
    {SettingType::Integer, u"SamplingRate", 22050, 192000, {.number = 44100}},
    {SettingType::Integer, u"SampleBitCount", 8, 32, {.number = 16}},
    {SettingType::Integer, u"Channels", 1, 8, {.number = 2}},
    {SettingType::Section, u"DebugStatus", 0, 0, {.text = u"DebugStatus"}},
    {SettingType::Bool, u"ResetFileHistory", 0, 0, {.number = 0}},
    {SettingType::Bool, u"ResetScriptHistory", 0, 0, {.number = 0}},
    {SettingType::Bool, u"ResetCharacter", 0, 0, {.number = 0}},
    {SettingType::Bool, u"ResetGlobalVariable", 0, 0, {.number = 0}},
    {SettingType::Bool, u"EnableDebugMode", 0, 0, {.number = 0}},
    {SettingType::Bool, u"UseDebugWindow", 0, 0, {.number = 0}},
    {SettingType::Section, u"InitOption", 0, 0, {.text = u"InitOption"}},
    {SettingType::Bool, u"ResetUserSettings", 0, 0, {.number = 0}},
    {SettingType::Bool, u"DisableMovieOnEvent", 0, 0, {.number = 0}},
    {SettingType::Bool, u"DisableMovieOnBGPic", 0, 0, {.number = 0}},
    {SettingType::String, u"TextFontPriority", 0, 0, {.text = u"ゴシック,Gothic,明朝"}},
    {SettingType::Bool, u"UseAnyTextFont", 0, 0, {.number = 1}},
};

// SignKeyFile is the one row here without a default, so a file that lacks it makes the load report
// failure, while a missing HostName just loads as empty text. PortNum stops at 65535, the highest
// TCP port, and its default of 80 goes with the default protocol, http; change those two together.
// A new row that holds a credential must also be added to IsSecretSettingRow, or FormatForLog
// writes its value in full.
constexpr SettingDef NetSettingDefs[kNetSettingEnd] = {
    {SettingType::Section, u"ScriptInfo", 0, 0, {.text = u"ScriptInfo"}},
    {SettingType::String, u"FileExtension", 0, 0, {.text = u".nspt"}},
    {SettingType::String, u"SignKeyFile", 0, 0, {.text = nullptr}},
    {SettingType::String, u"NetKeyString", 0, 0, {.text = u""}},
    {SettingType::Bool, u"IsCheckOnRun", 0, 0, {.number = 0}},
    {SettingType::Section, u"ServerList", 0, 0, {.text = u"ServerList"}},
    {SettingType::String, u"Protocol", 0, 0, {.text = u"http"}},
    {SettingType::Integer, u"PortNum", 0, 65535, {.number = 80}},
    {SettingType::String, u"HostName", 0, 0, {.text = u""}},
    {SettingType::String, u"UserName", 0, 0, {.text = u""}},
    {SettingType::String, u"Password", 0, 0, {.text = u""}},
    {SettingType::String, u"UserAgent", 0, 0, {.text = u"Odalin Script Loader"}},
    {SettingType::String, u"RequestMethod", 0, 0, {.text = u"get"}},
    {SettingType::String, u"FilePath", 0, 0, {.text = u"list.xml"}},
    {SettingType::String, u"QueryString", 0, 0, {.text = u""}},
    // Basic sends the password readable on the path: only by the game's choice.
    {SettingType::Bool, u"AllowBasicAuth", 0, 0, {.number = 0}},
};

// Indexed by kUserSettingDefaultSection (0) and kUserSettingExtendSection (1), so the two rows
// must keep this order.
constexpr SettingDef UserSettingSectionDefs[2] = {
    {SettingType::Section, u"UserSettingDefault", 0, 0, {.text = u"UserSettingDefault"}},
    {SettingType::Section, u"UserSettingExtend", 0, 0, {.text = u"UserSettingExtend"}},
};

namespace {

// Compares characters because it is unspecified whether equal string literals share an address,
// and is constexpr so that static_assert can run it. Both arguments must be non-null.
constexpr bool SameName(const char16_t* a, const char16_t* b) {
    // Continues while either text has characters left, so a mere prefix does not pass: RunCount
    // against RunCounts differs at index 8, terminator against s, and returns false before either
    // pointer moves past its end.
    for (; *a != 0 || *b != 0; ++a, ++b)
        if (*a != *b)
            return false;
    return true;
}

// The item numbers above are the positions of their rows.
static_assert(SameName(UserSettingDefs[user_setting::SystemStatusFlag].name, u"SystemStatusFlag"));
// Item 5 follows the first run of Empty rows. If one of those were lost and another added further
// down, the last row would still be in place, and this check is the one that would notice.
static_assert(SameName(UserSettingDefs[user_setting::RunCount].name, u"RunCount"));
// Item 49 ends the GraphicStatus group. When this holds and the next check fails, the slip is to
// be looked for in rows 50 to 53.
static_assert(SameName(SystemSettingDefs[system_setting::QuaternaryResolution].name, u"QuaternaryResolution"));
// Surplus rows fail to compile anyway because the array length is fixed, but a missing row would
// only leave a value-initialised one at the end. Checking the name of the last row catches that.
static_assert(SameName(SystemSettingDefs[system_setting::RecodePictureLog].name, u"RecodePictureLog"));
// 53 + 1 = 54. An item appended to the enum without raising the end constant stops the build here;
// a set built up to the old end would refuse the new number.
static_assert(system_setting::RecodePictureLog + 1 == kSystemSettingEnd);
// Item 22 is checked by name because its number is also known outside this module, as the next
// line shows.
static_assert(SameName(InitSettingDefs[init_setting::RenderThreadCount].name, u"RenderThreadCount"));
// The core header keeps its own copy of this number, so the two must move together. The type test
// in GetInt32 would not reveal a mismatch: with one row inserted above, 22 would name
// AspectStretchFilter, which is an integer too, and its value would be taken for the thread count.
static_assert(init_setting::RenderThreadCount == kInitSettingRenderThreadCount);
static_assert(init_setting::UseAnyTextFont + 1 == kInitSettingEnd);
// Item 15 comes after the rows that IsSecretSettingRow picks by number, so a row dropped above it
// fails the build instead of shifting the mask onto the wrong settings.
static_assert(SameName(NetSettingDefs[net_script_setting::AllowBasicAuth].name, u"AllowBasicAuth"));
static_assert(net_script_setting::AllowBasicAuth + 1 == kNetSettingEnd);

} // namespace

// Recognises a row by its address in NetSettingDefs, not by its name. Callers must pass a pointer
// into the table itself, as FormatForLog does; a copied SettingDef would give false and its value
// would be printed. Null gives false.
bool IsSecretSettingRow(const SettingDef* row) {
    using namespace net_script_setting;
    // The using directive resolves these names to items 3, 9 and 10 of the net script table. A row
    // in another table is not matched even if its key has the same name.
    return row == &NetSettingDefs[NetKeyString] || row == &NetSettingDefs[UserName] || row == &NetSettingDefs[Password];
}

// The result points into the static table, so it stays valid for the whole run and is not the
// caller's to free.
const SettingDef* FindUserSettingDef(std::uint32_t item) {
    // Item 0 is refused by number because its row has type String and would pass the Empty test.
    // The range test has to come before the table access: 3 is refused for its Empty row, 65 is
    // found, and 66 is refused without reading past the array.
    if (item == 0 || item >= kUserSettingEnd || UserSettingDefs[item].type == SettingType::Empty)
        return nullptr;
    return &UserSettingDefs[item];
}
