// UpdateTextSettings, UpdateSoundSettings and UpdateInputSettings.
#include "state/scene/settings_appliers.h"

#include <algorithm>
#include <limits>
#include <string>

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "gui/cursor/mouse_cursor.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_name.h"
#include "gui/textwindow/text_window_text.h"
#include "input/gesture/mouse_gesture.h"
#include "movie/table/movie_table.h"
#include "sound/device/sound_device.h"
#include "sound/manager/bgm_manager.h"
#include "sound/manager/sound_effect_manager.h"
#include "sound/manager/voice_manager.h"
#include "state/backlog/log_manager.h"
#include "state/character/character_table.h"

namespace {

namespace us = user_setting;

// A face name takes at most this many characters.
constexpr std::size_t kMaxFaceNameChars = 31;

// The value of an item; 0 for an item the table does not have.
std::int64_t Read(const CUserSettings& settings, std::uint32_t item) {
    // The failure path answers a literal 0 rather than this variable, so nothing GetInteger may
    // have written before failing gets through.
    std::int64_t value = 0;
    if (!settings.GetInteger(item, value))
        return 0;
    return value;
}

// Saturates instead of truncating: a stored 3000000000 comes back as 2147483647, where a plain
// cast would wrap it to a negative number. Use this for signed quantities and ReadWord for bit
// patterns.
std::int32_t ReadInt(const CUserSettings& settings, std::uint32_t item) {
    const std::int64_t value = Read(settings, item);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Colours and times are 32-bit words.
std::uint32_t ReadWord(const CUserSettings& settings, std::uint32_t item) {
    // The cast keeps the low 32 bits, so a stored -1 reads as 0xFFFFFFFF. The bounds of ReadInt
    // would be wrong here: the word 0xFF000000, stored as 4278190080, would be cut to 0x7FFFFFFF.
    return static_cast<std::uint32_t>(Read(settings, item));
}

// Any nonzero value counts as on, negative ones included; an item missing from the table counts as
// off, because Read answers 0 for it.
bool ReadFlag(const CUserSettings& settings, std::uint32_t item) {
    return Read(settings, item) != 0;
}

} // namespace

// The default text image serves as the master copy: it takes the font settings first, and the
// window's template text and name display then copy from it. A new font setter therefore belongs
// above the copies at the end, or the window's images would miss it until the next call.
std::uint32_t UpdateTextSettings(const SceneSettingsTargets& targets) {
    if (targets.userSettings == nullptr)
        return 1;
    const CUserSettings& settings = *targets.userSettings;
    if (targets.logManager != nullptr) {
        // Raised to at least 0 before the cast to unsigned; a stored -1 would otherwise become the
        // largest 64-bit number.
        const std::int64_t limit = Read(settings, us::LogMaxLine);
        targets.logManager->SetLimit(static_cast<std::uint64_t>(std::max<std::int64_t>(limit, 0)));
    }
    CTextImage* image = targets.defaultTextImage;
    if (image != nullptr) {
        std::u16string face;
        settings.GetText(us::TextFontName, face);
        if (face.size() > kMaxFaceNameChars)
            face.resize(kMaxFaceNameChars);
        image->SetFaceName(face.c_str());
        // The rows take any size from 0 up: what is handed on is bounded.
        const std::int32_t size = std::clamp(ReadInt(settings, us::TextFontSize), 0, kMaxAppliedTextSize);
        const std::int32_t rubySize = std::clamp(ReadInt(settings, us::TextKanaSize), 0, kMaxAppliedTextSize);
        image->SetTextSize(size, rubySize);
        // The pitch follows the two bounded sizes: text 24 with ruby 10 gives 37, and both at the
        // bound give 2051. Using the raw settings here instead could overflow the sum.
        image->SetLinePitch(size + rubySize + 3);
        image->SetWeight(ReadInt(settings, us::TextFontWeight));
        image->SetTextGradient(ReadWord(settings, us::TextColorBegin), ReadWord(settings, us::TextColorEnd));
        image->SetShadowColor(ReadWord(settings, us::ShadowColor));
        image->SetShadowOffset(ReadInt(settings, us::ShadowXOffset), ReadInt(settings, us::ShadowYOffset));
        image->SetDrawFlags(ReadWord(settings, us::TextDrawStatus));
    }
    // The character colours follow the kana switch, the item that also sets
    // the ruby spread below; the colour item of its own is read by no
    // applier.
    if (targets.characterTable != nullptr)
        targets.characterTable->SetApplyColors(ReadFlag(settings, us::IsExpandKanaText));
    // Null when there is no window or the window has no template, so one test of this pointer
    // covers both cases further down.
    CTextWindowText* templateText = targets.textWindow != nullptr ? targets.textWindow->GetTemplateText() : nullptr;
    if (templateText != nullptr) {
        // The two times are set on the template itself and do not need the default text image,
        // which is why they stand outside its check.
        templateText->charTime = ReadWord(settings, us::TextCharTime);
        templateText->fadeTime = ReadWord(settings, us::TextFadeTime);
    }
    // Ruby mode is switched on whatever the settings say; only the spread argument comes from the
    // user.
    if (image != nullptr)
        image->SetRubyMode(true, ReadFlag(settings, us::IsExpandKanaText));
    if (image != nullptr && targets.textWindow != nullptr) {
        if (templateText != nullptr && templateText->textImage)
            templateText->textImage->CopyFontSettings(image);
        CTextWindowName* name = targets.textWindow->GetNameDisplay();
        if (name != nullptr && name->GetTextImage()) {
            CTextImage* nameImage = name->GetTextImage().GetPointer();
            // After a successful copy the name display keeps the copied text size but drops the
            // ruby: a default of 24 with ruby 10 ends as 24 with ruby 0. The size is read back
            // from the name's own image, so this has to follow the copy.
            if (nameImage->CopyFontSettings(image) != 0) {
                std::int32_t textSize = 0;
                nameImage->GetTextSize(&textSize, nullptr);
                nameImage->SetTextSize(textSize, 0);
            }
        }
    }
    return 1;
}

// Each target is tested on its own, so a missing device or manager skips only its own steps and
// the others still get their values. Volume and mute go through separate setters, so muting does
// not replace the volume handed over here.
std::uint32_t UpdateSoundSettings(const SceneSettingsTargets& targets) {
    if (targets.userSettings == nullptr)
        return 1;
    const CUserSettings& settings = *targets.userSettings;
    // Kept in 64 bits so that the sign can be tested before the cast to unsigned. A value above
    // the 32-bit range is capped: 0x100000000 becomes 0xFFFFFFFF instead of wrapping to 0.
    const std::int64_t master = Read(settings, us::MasterVolume);
    // The default -1 leaves the device's volume alone.
    if (targets.soundDevice != nullptr && master >= 0)
        targets.soundDevice->SetMasterVolume(static_cast<std::uint32_t>(std::min<std::int64_t>(master, 0xFFFFFFFF)));
    if (targets.soundEffectManager != nullptr)
        targets.soundEffectManager->SetVolume(ReadInt(settings, us::SoundVolume));
    if (targets.voiceManager != nullptr)
        targets.voiceManager->SetVolume(ReadInt(settings, us::VoiceVolume));
    if (targets.bgmManager != nullptr)
        targets.bgmManager->SetVolume(ReadInt(settings, us::BGMVolume));
    if (targets.movieTable != nullptr)
        targets.movieTable->SetVolume(ReadInt(settings, us::MovieVolume));
    if (targets.bgmManager != nullptr) {
        targets.bgmManager->SetRateOnVoice(ReadInt(settings, us::BGMVolRateOnVoice));
        targets.bgmManager->SetVoiceFadeTimes(Read(settings, us::BGMFadeInTimeOnVoice),
                                              Read(settings, us::BGMFadeHoldTimeOnVoice),
                                              Read(settings, us::BGMFadeOutTimeOnVoice));
    }
    if (targets.voiceManager != nullptr)
        targets.voiceManager->SetFadeTime(Read(settings, us::VoiceFadeTime));
    if (targets.soundEffectManager != nullptr)
        targets.soundEffectManager->SetMute(ReadInt(settings, us::IsMuteSound));
    if (targets.bgmManager != nullptr)
        targets.bgmManager->SetMute(ReadInt(settings, us::IsMuteBGM));
    if (targets.voiceManager != nullptr)
        targets.voiceManager->SetMute(ReadInt(settings, us::IsMuteVoice));
    if (targets.movieTable != nullptr)
        targets.movieTable->SetMute(ReadInt(settings, us::IsMuteMovie));
    if (targets.characterTable != nullptr)
        targets.characterTable->SetUseSubVoice(ReadFlag(settings, us::IsUseSubVoice));
    // Without a 3D listener the voice keeps its switch.
    if (targets.voiceManager != nullptr && targets.soundDevice != nullptr &&
        targets.soundDevice->Get3DListener() != nullptr)
        targets.voiceManager->Set3DVoice(ReadFlag(settings, us::IsVoice3DSound) ? 1 : 0);
    // SetVoiceFlags takes the position flag first and the pan flag second, the reverse of the
    // order they are read in. Both are bool, so the compiler would not notice a swap.
    if (targets.characterTable != nullptr) {
        const bool pan = ReadFlag(settings, us::IsVoicePan);
        const bool position = ReadFlag(settings, us::IsVoicePos);
        targets.characterTable->SetVoiceFlags(position, pan);
    }
    return 1;
}

// Every step here goes through the cursor, the gesture recogniser included, so without a cursor
// there is nothing to apply.
std::uint32_t UpdateInputSettings(const SceneSettingsTargets& targets) {
    if (targets.userSettings == nullptr || targets.cursor == nullptr)
        return 1;
    const CUserSettings& settings = *targets.userSettings;
    targets.cursor->SetHideTime(ReadWord(settings, us::HideCursorTime));
    // The user's switch is the recogniser's allowed flag; its enabled flag
    // belongs to whoever drives the gestures.
    if (CMouseGesture* gesture = targets.cursor->GetGesture())
        gesture->SetAllowed(ReadFlag(settings, us::IsEnableMouseGesture));
    return 1;
}
