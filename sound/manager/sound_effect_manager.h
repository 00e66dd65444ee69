#pragma once
// CSoundEffectManager: the scripts' numbered sound effects. Each number holds
// one sound with its volume rate, its repeats still to come and an optional
// callback run once after the last play; sounds loaded for 3D use keep their
// 3D form, which the 3D manager reaches by number.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/callback.h"
#include "image/effects/effect_callback.h"
#include "sound/manager/sound_manager.h"

struct SoundEffectItem {
    std::uint32_t number = 0;
    // 0 or more: relative to the manager volume (0..1000). Negative: the
    // complement (-1 - v) of an absolute volume v that ignores the manager
    // volume and the mute switch.
    std::int32_t rate = 1000;
    // Plays still to come after the current one: 0, a count, or negative
    // for endless repetition.
    std::int32_t repeats = 0;
    interface_ptr<CSoundSource> sound;
    interface_ptr<CSound3DBuffer> sound3D;
    smart_ptr<IEffectCallback> callback;
};

class CSoundEffectManager : public CSoundManagerBase {
public:
    explicit CSoundEffectManager(smart_ptr<ISoundLoader> loader);
    ~CSoundEffectManager() override;

    std::uint32_t LoadSound(std::uint32_t number, const std::u16string& name, std::uint32_t record);
    std::uint32_t Load3DSound(std::uint32_t number, const std::u16string& name, std::uint32_t record);
    std::uint32_t ReleaseSound(std::uint32_t number);
    std::uint32_t PlaySound(std::uint32_t number, std::int32_t rate, std::int32_t repeats,
                            smart_ptr<IEffectCallback> callback = {});
    std::uint32_t StopSound(std::uint32_t number);
    std::uint32_t PauseSound(std::uint32_t number);
    std::uint32_t SeekSound(std::uint32_t number, std::uint32_t ms);
    std::uint32_t GetSoundTime(std::uint32_t number);
    std::uint32_t IsSoundPlaying(std::uint32_t number);
    std::uint32_t SetSoundVolume(std::uint32_t number, std::int32_t volume);
    std::uint32_t SetSoundPan(std::uint32_t number, std::int32_t pan);
    // Borrowed pointers, null when there is no such item (or no 3D form).
    CSoundSource* GetSound(std::uint32_t number);
    CSound3DBuffer* Get3DSound(std::uint32_t number);

    std::uint32_t Update() override;
    std::uint32_t StopAll() override;
    std::uint32_t SetMute(std::int32_t flag) override;
    std::uint32_t SetVolume(std::int32_t volume) override;

    // Called with the number before a sound is released or replaced, so that
    // whatever drives it lets go first. Unbound until set.
    void SetReleaseCallback(const CCallback& callback) { m_releaseCallback = callback; }
    // Called before the stop-all operation releases every sound.
    void SetStopAllCallback(const CCallback& callback) { m_stopAllCallback = callback; }

private:
    SoundEffectItem* Find(std::uint32_t number);
    std::uint32_t Add(std::uint32_t number, interface_ptr<CSoundSource> sound, interface_ptr<CSound3DBuffer> sound3D);
    std::uint32_t ApplyVolume(SoundEffectItem& item);

    std::vector<std::unique_ptr<SoundEffectItem>> m_items; // in load order
    CCallback m_releaseCallback;
    CCallback m_stopAllCallback;
};
