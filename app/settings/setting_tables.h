#pragma once
// The static setting tables: one array per set, a row's position in its array
// being its item number. Every INI-based set begins with a section header row;
// the user settings begin with a placeholder row (item 0) that is no item, and
// positions that name no user setting hold empty rows, so the stored record of
// the user settings, which writes one value per position, keeps one layout.

#include <cstdint>
#include <limits>

#include "app/settings/setting_def.h"

inline constexpr std::int64_t kNoUpperBound = std::numeric_limits<std::int64_t>::max();

namespace user_setting {
enum Item : std::uint32_t {
    NullSettings = 0,
    IsCreateOnSysTools = 1,
    RunCount = 5,
    RunTimeSum = 6,
    LastRunDate = 7,
    IsFullScreen = 10,
    IsSwitchScreen = 11,
    ResolutionSelect = 12,
    MasterVolume = 13,
    SoundVolume = 14,
    BGMVolume = 15,
    BGVVolume = 16,
    VoiceVolume = 17,
    MovieVolume = 18,
    BGMVolRateOnVoice = 19,
    BGMFadeInTimeOnVoice = 20,
    BGMFadeOutTimeOnVoice = 21,
    BGMFadeHoldTimeOnVoice = 22,
    VoiceFadeTime = 23,
    IsMuteSound = 24,
    IsMuteBGM = 25,
    IsMuteVoice = 26,
    IsMuteMovie = 27,
    IsUseSubVoice = 28,
    IsVoice3DSound = 29,
    IsVoicePan = 30,
    IsVoicePos = 31,
    IsCustomFont = 32,
    TextFontName = 33,
    TextFontSize = 34,
    TextKanaSize = 35,
    TextFontWeight = 36,
    TextColorBegin = 37,
    TextColorEnd = 38,
    ShadowColor = 39,
    TextDrawStatus = 40,
    TextCharTime = 41,
    TextFadeTime = 42,
    ShadowXOffset = 43,
    ShadowYOffset = 44,
    LogMaxLine = 45,
    IsSetCharaColor = 46,
    IsExpandKanaText = 47,
    DrawWaitMode = 48,
    TextWaitMode = 49,
    MovieWaitMode = 50,
    AutoModeBaseWaitTime = 51,
    AutoModeTimePerChar = 52,
    AutoModeVoiceWaitTime = 53,
    IsAutoModeWaitVoice = 54,
    IsAutoModeCancelAnyKey = 55,
    SkipModeWaitTime = 56,
    IsSkipVoiceOnSkipMode = 57,
    IsSkipModeCancelAnyKey = 58,
    IsSkipNotReadText = 59,
    IsSkipForceModeKey = 60,
    HideCursorTime = 61,
    IsEnableMouseGesture = 62,
    SkipEffectTime = 63,
    DrawEffectSpeed = 64,
    SystemStatusFlag = 65,
};
} // namespace user_setting

namespace system_setting {
enum Item : std::uint32_t {
    BaseSystem,
    DataSubDirectory,
    UserSystemDirectory,
    UserDataDirectory,
    DLLMainDispatcher,
    PluginDirectory,
    ScriptDirectory,
    RegistryKey,
    RegUserDirKey,
    RegSaveDirKey,
    MutexHandleName,
    EnableIMEInput,
    MountExecuteFile,
    MountExecuteDirectory,
    SystemDebug,
    InitializeDebugFile,
    DebugInfoFile,
    ErrorInfoFile,
    PermitDebugMode,
    PermitDebugWindow,
    PermitResetStatus,
    GetSystemLog,
    DebugLogLevel,
    SettingFileName,
    InitializeConfigFile,
    NetScriptConfigFile,
    KeySettingFile,
    MouseSettingFile,
    UserSettingFile,
    BeginScriptFile,
    GameSystem,
    GameGUID,
    GameKey,
    Title,
    Version,
    GroupName,
    Copyright,
    HomepageURL,
    ManualFile,
    ExecuteFile,
    PictureFile,
    GraphicStatus,
    MipMapVRAM,
    MipMapLevel,
    MipMapMinSize,
    EnableDialogBox,
    PrimaryResolution,
    SecondaryResolution,
    TeriaryResolution,
    QuaternaryResolution,
    LoaderStatus,
    RecordSoundLog,
    RecordMovieLog,
    RecodePictureLog,
};
} // namespace system_setting

namespace init_setting {
enum Item : std::uint32_t {
    Graphics,
    DeviceAdapterNum,
    VideoRenderer,
    SoftwareVertex,
    ForceWindowMode,
    StopScreenSaver,
    TextureBitCount,
    TextureSizeLevel,
    TextureMagFilter,
    TextureMinFilter,
    UseMipMapTexture,
    DisablePixelShader,
    PrimaryWindow,
    PrimaryScreen,
    SecondaryWindow,
    SecondaryScreen,
    TertiaryWindow,
    TertiaryScreen,
    QuaternaryWindow,
    QuaternaryScreen,
    AspectStretchMode,
    AspectStretchFilter,
    RenderThreadCount,
    RefreshRate,
    DrawFPS,
    Sound,
    SoundDeviceNum,
    SoundDeviceGUID,
    Use3DSound,
    Sound3DAlgorithm,
    StickyFocus,
    ThreadPriority,
    SamplingRate,
    SampleBitCount,
    Channels,
    DebugStatus,
    ResetFileHistory,
    ResetScriptHistory,
    ResetCharacter,
    ResetGlobalVariable,
    EnableDebugMode,
    UseDebugWindow,
    InitOption,
    ResetUserSettings,
    DisableMovieOnEvent,
    DisableMovieOnBGPic,
    TextFontPriority,
    UseAnyTextFont,
};
} // namespace init_setting

namespace net_script_setting {
enum Item : std::uint32_t {
    ScriptInfo,
    FileExtension,
    SignKeyFile,
    NetKeyString,
    IsCheckOnRun,
    ServerList,
    Protocol,
    PortNum,
    HostName,
    UserName,
    Password,
    UserAgent,
    RequestMethod,
    FilePath,
    QueryString,
    AllowBasicAuth,
};
} // namespace net_script_setting

inline constexpr std::uint32_t kUserSettingEnd = 66;
inline constexpr std::uint32_t kSystemSettingEnd = 54;
inline constexpr std::uint32_t kInitSettingEnd = 48;
inline constexpr std::uint32_t kNetSettingEnd = 16;

extern const SettingDef UserSettingDefs[kUserSettingEnd];
extern const SettingDef SystemSettingDefs[kSystemSettingEnd];
extern const SettingDef InitSettingDefs[kInitSettingEnd];
extern const SettingDef NetSettingDefs[kNetSettingEnd];

// Section header rows naming the sections of the system information file
// that hold the user settings' defaults and the extended named settings.
inline constexpr std::uint32_t kUserSettingDefaultSection = 0;
inline constexpr std::uint32_t kUserSettingExtendSection = 1;
extern const SettingDef UserSettingSectionDefs[2];

// Rows whose values are credentials or keys: written as "********" wherever a
// set is formatted for a log or report.
bool IsSecretSettingRow(const SettingDef* row);

// The row of a user setting item; null for numbers that name none (0, the
// empty positions and everything from kUserSettingEnd on).
const SettingDef* FindUserSettingDef(std::uint32_t item);
