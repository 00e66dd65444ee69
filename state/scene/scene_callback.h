#pragma once
// CSceneCallback: the game scene's side of the character table. It puts a
// selected character's name, plate and colours on the text window, tags the
// page's backlog entry and plays voices through the voice manager; while the
// game is skipping, voices are only noted, not played.
//
// The scene makes the callback before its text window, so the targets are
// set separately and may change; a missing target makes the operations that
// need it throw smart_ptr_exception (1), as the scene's own accessors do.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "state/character/character_callback.h"

class CTextWindow;
class CVoiceManager;
class CCachingLoader;
class CUserSettings;

class CSceneCallback : public ICharacterCallback {
public:
    // Whether the game is skipping now; an empty function never skips.
    using SkipTest = std::function<bool()>;

    explicit CSceneCallback(SkipTest isSkipping = SkipTest()) : m_isSkipping(std::move(isSkipping)) {}

    void SetTextWindow(CTextWindow* window) { m_textWindow = window; }
    void SetVoiceManager(CVoiceManager* manager) { m_voiceManager = manager; }
    void SetLoader(CCachingLoader* loader) { m_loader = loader; }
    void SetUserSettings(CUserSettings* settings) { m_userSettings = settings; }

    // An empty name or plate changes nothing and answers 1.
    int SetName(const std::u16string& name) override;
    int SetLogIndex(std::int32_t number) override;
    int SetNamePlate(const std::u16string& plate) override;
    int SetLogVoice(const std::u16string& file) override;
    // Only when one of the colours is not fully transparent.
    int SetTextColors(std::uint32_t begin, std::uint32_t end) override;
    int SetVoiceFile(const std::u16string& file) override;
    int SetVoicePan(std::int32_t pan) override;
    int SetVoicePosition(const CharacterVoicePosition& position) override;
    // A negative volume is the manager's default.
    int PlayVoice(std::int32_t volume) override;
    int ReplayVoice() override;
    int StopVoice() override;

    // The voice named while skipping, and IsSkipVoiceOnSkipMode as it was
    // when a voice was to play while skipping.
    const std::u16string& GetPendingVoice() const { return m_pendingVoice; }
    std::uint32_t GetSkipVoiceSetting() const { return m_skipVoice; }

private:
    bool IsSkipping() const { return m_isSkipping && m_isSkipping(); }
    CTextWindow& TextWindow() const;
    CVoiceManager& VoiceManager() const;

    SkipTest m_isSkipping;
    CTextWindow* m_textWindow = nullptr;
    CVoiceManager* m_voiceManager = nullptr;
    CCachingLoader* m_loader = nullptr;
    CUserSettings* m_userSettings = nullptr;
    std::u16string m_pendingVoice;
    std::uint32_t m_skipVoice = 0;
};
