#pragma once
// CVoiceManager: the spoken line of the text on screen. It holds the voice
// loaded for the next line and the voice playing now, plays one at a volume
// given with the line, and stops, replays or fades it out.

#include <cstdint>
#include <string>

#include "core/memory/callback.h"
#include "core/time/clock.h"
#include "sound/manager/sound_manager.h"

class CVoiceManager : public CSoundManagerBase {
public:
    // Bits of GetFlags.
    static constexpr std::uint32_t kFlagStarted = 1;
    static constexpr std::uint32_t kFlagFading = 2;

    explicit CVoiceManager(smart_ptr<ISoundLoader> loader);
    ~CVoiceManager() override;

    std::uint32_t LoadVoice(const std::u16string& name);
    std::uint32_t PlayVoice(std::int32_t volume);
    std::uint32_t StopVoice();
    std::uint32_t ReplayVoice();
    std::uint32_t FadeOutVoice();
    std::uint32_t SetVoicePosition(float x, float y, float z);
    std::uint32_t IsVoicePlaying();
    std::u16string GetVoiceFileName() const { return m_fileName; }
    std::uint32_t GetVoiceLength();

    std::uint32_t Update() override;
    std::uint32_t StopAll() override;
    std::uint32_t SetMute(std::int32_t flag) override;
    std::uint32_t SetPan(std::int32_t pan) override;

    // Above 0 the fade-out length, 0 none, negative: the line plays to its end.
    void SetFadeTime(std::int64_t ms) { m_fadeTime = ms; }
    std::int64_t GetFadeTime() const { return m_fadeTime; }
    // Nonzero loads voices as 3D sounds.
    void Set3DVoice(std::uint32_t flag) { m_voice3D = flag; }
    std::uint32_t Get3DVoice() const { return m_voice3D; }
    std::uint32_t GetFlags() const { return m_flags; }

    // Called when a play or replay starts a voice. Unbound until set.
    void SetPlayNotification(const CCallback& callback) { m_playNotification = callback; }
    // Called when a started voice ends or is stopped (the flags become 0).
    void SetStopNotification(const CCallback& callback) { m_stopNotification = callback; }

private:
    struct Voice {
        interface_ptr<CSoundSource> sound;
        interface_ptr<CSound3DBuffer> sound3D;

        void Release() {
            sound3D.Release();
            sound.Release();
        }
    };

    Voice m_loaded;
    Voice m_playing;
    std::u16string m_fileName;
    CStopwatch m_fadeStopwatch;
    std::int64_t m_fadeTime = 0;
    std::uint32_t m_voice3D = 0;
    std::uint32_t m_flags = 0;
    CCallback m_playNotification;
    CCallback m_stopNotification;
};
