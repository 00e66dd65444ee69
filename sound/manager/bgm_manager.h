#pragma once
// CBgmManager: the background music. One piece plays at a time from a loop
// point; a change cross-fades from the old piece, scripts fade its volume,
// and it is lowered while a voice line plays. Up to three tracks: the next
// (loaded, waiting), the current and the previous (fading out).

#include <cstdint>
#include <string>

#include "core/time/clock.h"
#include "sound/manager/sound_manager.h"

class CBgmManager;

struct BgmTrack {
    // The track's own level, 0..1000.
    std::uint32_t volumeRate = 0;
    // The second factor, for cross-fades and the lowering under voices.
    std::uint32_t fadeRate = 0;
    std::uint32_t fadeStart = 0;
    std::uint32_t fadeEnd = 0;
    std::uint32_t fadeCurve = 0;
    float fadeParameter = 0.0f;
    std::uint64_t loopPoint = 0;
    // 0 no fade; above 0 the fade rate fades over it; below 0 the volume
    // rate fades over the negated time.
    std::int64_t fadeDuration = 0;
    CFrameStopwatch fadeClock;
    CBgmManager* owner = nullptr;
    interface_ptr<CSoundSource> sound;
};

class CBgmManager : public CSoundManagerBase {
public:
    // Bits of GetState.
    static constexpr std::uint32_t kStatePlaying = 0x01;
    static constexpr std::uint32_t kStateVoice = 0x10;
    static constexpr std::uint32_t kStateFalling = 0x20;
    static constexpr std::uint32_t kStateHolding = 0x40;
    static constexpr std::uint32_t kStateRising = 0x80;

    explicit CBgmManager(smart_ptr<ISoundLoader> loader);
    ~CBgmManager() override;

    std::uint32_t LoadBgm(const std::u16string& name);
    // curves: fade-in curve in the low 16 bits, fade-out curve in the high.
    std::uint32_t PlayBgm(std::uint64_t loopPoint, std::int32_t rate, std::int64_t fadeTime, std::uint32_t curves);
    std::uint32_t StopBgm(std::int64_t fadeTime, std::uint32_t curve);
    std::uint32_t PauseBgm();
    std::uint32_t SeekBgm(std::uint32_t ms);
    std::uint32_t GetBgmTime();
    std::uint32_t IsBgmPlaying() const { return (m_state & kStatePlaying) != 0 ? 1 : 0; }
    std::uint32_t SetBgmFade(std::int32_t rate, std::int64_t time, std::uint32_t curve);
    std::uint32_t SetBgmVolume(std::int32_t rate);
    std::uint32_t OnVoiceStart();
    std::uint32_t OnVoiceEnd();
    std::uint32_t SetVoiceRate(std::uint32_t rate);
    std::uint32_t SetRateOnVoice(std::int32_t rate);
    std::uint32_t SetVoiceFadeTimes(std::int64_t lowering, std::int64_t hold, std::int64_t restore);

    std::uint32_t Update() override;
    std::uint32_t StopAll() override;
    std::uint32_t SetMute(std::int32_t flag) override;
    std::uint32_t SetVolume(std::int32_t volume) override;
    std::uint32_t SetPan(std::int32_t pan) override;

    // The track's level from the manager volume, its rates and its fade.
    std::uint32_t GetLevel(BgmTrack& track);
    void FadeVoiceRate(BgmTrack& track, std::uint32_t target, std::int64_t time, std::uint32_t curve, float parameter);
    void FadeVolumeRate(BgmTrack& track, std::uint32_t target, std::int64_t time, std::uint32_t curve, float parameter);
    void FinishFade(BgmTrack& track);

    std::uint32_t GetState() const { return m_state; }
    std::u16string GetFileName() const { return m_fileName; }
    std::uint32_t GetRateOnVoice() const { return m_voiceRate; }
    const smart_ptr<BgmTrack>& GetNextTrack() const { return m_next; }
    const smart_ptr<BgmTrack>& GetCurrentTrack() const { return m_current; }
    const smart_ptr<BgmTrack>& GetPreviousTrack() const { return m_previous; }

private:
    void Apply(BgmTrack& track);
    void StartFade(BgmTrack& track, std::uint32_t present, std::uint32_t target, std::int64_t time, bool volume,
                   std::uint32_t curve, float parameter);
    void DropPrevious();

    smart_ptr<BgmTrack> m_next;
    smart_ptr<BgmTrack> m_current;
    smart_ptr<BgmTrack> m_previous;
    std::u16string m_fileName;
    std::uint32_t m_voiceRate = 0;
    std::int64_t m_loweringTime = 0;
    std::int64_t m_holdTime = 0;
    std::int64_t m_restoreTime = 0;
    std::uint32_t m_state = 0;
};
