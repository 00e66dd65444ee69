#pragma once
// The user-settings appliers of the game scene: they push the values of the
// user settings into the objects that use them, when play starts and when a
// script asks after a settings screen. The scene hands over its objects as
// plain pointers; a null target skips its steps.

#include <cstdint>

class CUserSettings;
class ILogManager;
class CTextImage;
class CTextWindow;
class CCharacterTable;
class CSoundDevice;
class CSoundEffectManager;
class CVoiceManager;
class CBgmManager;
class CMovieTable;
class CCursor;

// The largest text and ruby size the text applier hands on: a line of
// larger glyphs fits no screen, and the layout's sums stay far from overflow.
inline constexpr std::int32_t kMaxAppliedTextSize = 1024;

struct SceneSettingsTargets {
    CUserSettings* userSettings = nullptr;
    ILogManager* logManager = nullptr;
    CTextImage* defaultTextImage = nullptr;
    CTextWindow* textWindow = nullptr;
    CCharacterTable* characterTable = nullptr;
    CSoundDevice* soundDevice = nullptr;
    CSoundEffectManager* soundEffectManager = nullptr;
    CVoiceManager* voiceManager = nullptr;
    CBgmManager* bgmManager = nullptr;
    CMovieTable* movieTable = nullptr;
    CCursor* cursor = nullptr;
};

// Each answers 1. Without user settings nothing is applied.
std::uint32_t UpdateTextSettings(const SceneSettingsTargets& targets);
std::uint32_t UpdateSoundSettings(const SceneSettingsTargets& targets);
std::uint32_t UpdateInputSettings(const SceneSettingsTargets& targets);
