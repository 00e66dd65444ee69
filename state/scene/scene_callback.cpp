// CSceneCallback.
#include "state/scene/scene_callback.h"

#include "app/settings/setting_tables.h"
#include "app/settings/user_settings.h"
#include "core/errors/exception.h"
#include "files/loader/caching_loader.h"
#include "gui/text/text_image.h"
#include "gui/textwindow/text_window.h"
#include "gui/textwindow/text_window_text.h"
#include "image/surface/image.h"
#include "sound/manager/voice_manager.h"

namespace {

// Tests the top byte only: 0x00FFFFFF has no alpha, 0x01000000 has.
bool HasAlpha(std::uint32_t argb) {
    return (argb & 0xFF000000u) != 0;
}

} // namespace

CTextWindow& CSceneCallback::TextWindow() const {
    if (m_textWindow == nullptr)
        throw smart_ptr_exception(1);
    return *m_textWindow;
}

CVoiceManager& CSceneCallback::VoiceManager() const {
    if (m_voiceManager == nullptr)
        throw smart_ptr_exception(1);
    return *m_voiceManager;
}

int CSceneCallback::SetName(const std::u16string& name) {
    // Tested before the window is fetched, so an empty name succeeds even without a text window.
    if (name.empty())
        return 1;
    return static_cast<int>(TextWindow().SetName(name.c_str()));
}

int CSceneCallback::SetLogIndex(std::int32_t number) {
    return static_cast<int>(TextWindow().SetLogIndex(number));
}

int CSceneCallback::SetNamePlate(const std::u16string& plate) {
    if (plate.empty())
        return 1;
    if (m_loader == nullptr)
        throw smart_ptr_exception(1);
    // The window is fetched before the image is loaded, so a missing window throws before any
    // loading is done.
    CTextWindow& window = TextWindow();
    interface_ptr<CImage> image;
    m_loader->LoadImage(image, plate);
    return static_cast<int>(window.SetNamePlate(image));
}

int CSceneCallback::SetLogVoice(const std::u16string& file) {
    return static_cast<int>(TextWindow().SetLogVoice(file.c_str()));
}

int CSceneCallback::SetTextColors(std::uint32_t begin, std::uint32_t end) {
    // One visible colour is enough, and then both are passed on unchanged, even a transparent one.
    if (!HasAlpha(begin) && !HasAlpha(end))
        return 1;
    CTextWindowText* text = TextWindow().GetWorkingText();
    // Having no working text, or one without a text image, is not an error: the colours are
    // dropped and the answer is 1.
    if (text != nullptr && text->textImage)
        text->textImage->SetTextGradient(begin, end);
    return 1;
}

int CSceneCallback::SetVoiceFile(const std::u16string& file) {
    // While skipping, the file name is only noted, so no voice manager is needed; a later name
    // replaces the earlier one.
    if (IsSkipping()) {
        m_pendingVoice = file;
        return 1;
    }
    // Both notes from skipping are cleared before the load, so they are gone even if the voice
    // manager is missing and the call throws.
    m_pendingVoice.clear();
    m_skipVoice = 0;
    return static_cast<int>(VoiceManager().LoadVoice(file));
}

int CSceneCallback::SetVoicePan(std::int32_t pan) {
    return static_cast<int>(VoiceManager().SetPan(pan));
}

int CSceneCallback::SetVoicePosition(const CharacterVoicePosition& position) {
    return static_cast<int>(VoiceManager().SetVoicePosition(position.x, position.y, position.z));
}

int CSceneCallback::PlayVoice(std::int32_t volume) {
    if (IsSkipping()) {
        std::int64_t value = 0;
        // Without settings, or when the lookup answers false, m_skipVoice keeps its earlier value.
        if (m_userSettings != nullptr && m_userSettings->GetInteger(user_setting::IsSkipVoiceOnSkipMode, value))
            m_skipVoice = static_cast<std::uint32_t>(value);
        return 1;
    }
    // Every negative volume is folded to -1, so -5 is passed as -1, while 0 stays 0.
    return static_cast<int>(VoiceManager().PlayVoice(volume < 0 ? -1 : volume));
}

// Replaying and stopping do not test for skipping; they reach the voice manager in either state.
int CSceneCallback::ReplayVoice() {
    return static_cast<int>(VoiceManager().ReplayVoice());
}

int CSceneCallback::StopVoice() {
    return static_cast<int>(VoiceManager().StopVoice());
}
