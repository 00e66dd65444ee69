#pragma once
// ICharacterCallback: what the character table asks of the scene when a
// character is selected or a voice is handled. The scene's object puts the
// name, plate and colours on its text window and plays voices; tests record
// the calls.

#include <cstdint>
#include <string>

struct CharacterVoicePosition {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

class ICharacterCallback {
public:
    virtual ~ICharacterCallback() = default;
    virtual int SetName(const std::u16string& name) = 0;
    virtual int SetLogIndex(std::int32_t number) = 0;
    virtual int SetNamePlate(const std::u16string& plate) = 0;
    virtual int SetLogVoice(const std::u16string& file) = 0;
    virtual int SetTextColors(std::uint32_t begin, std::uint32_t end) = 0;
    virtual int SetVoiceFile(const std::u16string& file) = 0;
    virtual int SetVoicePan(std::int32_t pan) = 0;
    virtual int SetVoicePosition(const CharacterVoicePosition& position) = 0;
    // -1 plays at the voice manager's own volume.
    virtual int PlayVoice(std::int32_t volume) = 0;
    virtual int ReplayVoice() = 0;
    virtual int StopVoice() = 0;
};
