// The background music: cross-fades, volume fades and the lowering under a
// voice line, run from the per-frame update on each track's frame clock.
#include "sound/manager/bgm_manager.h"

#include <limits>
#include <utility>

#include "core/math/curve.h"

namespace {

// Out of range means full, not the nearest bound: -1 and 1500 both give 1000.
std::uint32_t ClampRate(std::int32_t rate) {
    return rate < 0 || rate > 1000 ? 1000u : static_cast<std::uint32_t>(rate);
}

// Adds 1 before negating so that the lowest 64-bit value does not overflow: -5 goes through 4 to
// 5, and the lowest value gives 2^63.
std::uint64_t Magnitude(std::int64_t time) {
    return time < 0 ? static_cast<std::uint64_t>(-(time + 1)) + 1 : static_cast<std::uint64_t>(time);
}

// |time| as a fade duration; the lowest value has no negation and fades as
// the next one.
std::int64_t SignedDuration(std::uint64_t magnitude, bool negative) {
    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto m = static_cast<std::int64_t>(magnitude > limit ? limit : magnitude);
    return negative ? -m : m;
}

// A script's short curve code, with the parameter's default.
CurveCode ProgressCurve(std::uint32_t code, float* parameter) {
    *parameter = kCurveParameterUnset;
    return NormalizeCurveCode(code, kCurveFamilyProgress, parameter);
}

} // namespace

CBgmManager::CBgmManager(smart_ptr<ISoundLoader> loader) : CSoundManagerBase(std::move(loader)) {}

CBgmManager::~CBgmManager() = default;

// The level is the manager volume times two per-mille rates, one of which a running fade replaces.
// With m_volume 1000, volumeRate 500 and a cross-fade from 1000 to 0 at p = 0.5, fading is 500 and
// the level 1000 x 500 x 500 / 1000000 = 250.
std::uint32_t CBgmManager::GetLevel(BgmTrack& track) {
    std::uint32_t fading = 0;
    if (track.fadeDuration != 0) {
        const float p = EvaluateCurve(track.fadeCurve, track.fadeParameter, track.fadeClock.GetElapsed(),
                                      Magnitude(track.fadeDuration));
        // Signed, because a falling fade has its end below its start and the unsigned difference
        // would wrap.
        const std::int64_t difference =
            static_cast<std::int64_t>(track.fadeEnd) - static_cast<std::int64_t>(track.fadeStart);
        const std::int64_t value =
            static_cast<std::int64_t>(track.fadeStart) + static_cast<std::int64_t>(static_cast<float>(difference) * p);
        // Curves that overshoot never give a level below silence.
        fading = value < 0 ? 0u : static_cast<std::uint32_t>(value);
    }
    const std::uint32_t a = track.fadeDuration < 0 ? fading : track.volumeRate;
    const std::uint32_t b = track.fadeDuration > 0 ? fading : track.fadeRate;
    const float level = static_cast<float>(m_volume) * static_cast<float>(a) * static_cast<float>(b) / 1000000.0f;
    return level <= 0.0f ? 0u : static_cast<std::uint32_t>(level);
}

void CBgmManager::Apply(BgmTrack& track) {
    if (track.sound)
        track.sound->SetVolume(GetLevel(track));
}

// Jumps a running fade to its end. The sound is stopped only when volumeRate is 0; a fadeRate of 0
// leaves it running.
void CBgmManager::FinishFade(BgmTrack& track) {
    if (track.fadeDuration != 0) {
        if (track.fadeDuration > 0)
            track.fadeRate = track.fadeEnd;
        else
            track.volumeRate = track.fadeEnd;
        // Cleared before Apply, or GetLevel would still take the level from the fade instead of
        // the rate just stored.
        track.fadeDuration = 0;
        Apply(track);
    }
    if (track.volumeRate == 0 && track.sound)
        track.sound->Stop();
}

// A negative time runs the fade backwards, from the target to the present rate: present 1000,
// target 0 and time -500 rise from 0 to 1000 over 500. Time 0 sets no fade and leaves both rates
// alone.
void CBgmManager::StartFade(BgmTrack& track, std::uint32_t present, std::uint32_t target, std::int64_t time,
                            bool volume, std::uint32_t curve, float parameter) {
    if (time != 0) {
        track.fadeStart = time > 0 ? present : target;
        track.fadeEnd = time > 0 ? target : present;
        track.fadeCurve = curve;
        track.fadeParameter = parameter;
        // From here the sign no longer means direction but which rate fades: a time of -500 is
        // stored as 500 for fadeRate and as -500 for volumeRate.
        track.fadeDuration = SignedDuration(Magnitude(time), volume);
    }
    track.fadeClock.Restart();
    Apply(track);
}

// A track holds one fade at a time, so whatever runs, on either rate, is first brought to its end;
// the new fade then starts from the rate this leaves.
void CBgmManager::FadeVoiceRate(BgmTrack& track, std::uint32_t target, std::int64_t time, std::uint32_t curve,
                                float parameter) {
    FinishFade(track);
    StartFade(track, track.fadeRate, target, time, false, curve, parameter);
}

void CBgmManager::FadeVolumeRate(BgmTrack& track, std::uint32_t target, std::int64_t time, std::uint32_t curve,
                                 float parameter) {
    FinishFade(track);
    StartFade(track, track.volumeRate, target, time, true, curve, parameter);
}

// Nothing is left to play once the last track goes, so the music is no
// longer reported as playing.
void CBgmManager::DropPrevious() {
    m_previous.Reset();
    if (!m_current)
        m_state &= ~kStatePlaying;
}

// m_fileName is the last name loaded, so a repeated request changes nothing and returns 0. StopBgm
// and StopAll clear it, which lets the same piece be loaded again.
std::uint32_t CBgmManager::LoadBgm(const std::u16string& name) {
    if (name == m_fileName)
        return 0;
    interface_ptr<CSoundSource> sound;
    m_loader->CreateSound(sound, name, 1);
    if (!sound)
        return 0;
    // Uses up a pan that SetPan stored while there was no track; the reset keeps it from reaching
    // a later piece too.
    sound->SetPan(m_pan);
    m_pan = 0;
    smart_ptr<BgmTrack> track(new BgmTrack);
    track->owner = this;
    track->sound = std::move(sound);
    m_next = std::move(track);
    m_fileName = name;
    return 1;
}

std::uint32_t CBgmManager::PlayBgm(std::uint64_t loopPoint, std::int32_t rate, std::int64_t fadeTime,
                                   std::uint32_t curves) {
    if (!m_next)
        return 0;
    const std::uint32_t startRate = (m_state & kStateVoice) != 0 && (m_state & kStateRising) != 0 ? m_voiceRate : 1000u;
    m_previous = std::move(m_current);
    m_current = std::move(m_next);
    m_next.Reset();

    BgmTrack& current = *m_current;
    current.volumeRate = ClampRate(rate);
    Apply(current);
    current.loopPoint = loopPoint;
    if (fadeTime < 1) {
        current.fadeRate = startRate;
        Apply(current);
        m_previous.Reset();
    } else {
        float inParameter = 0.0f;
        float outParameter = 0.0f;
        // 0x00020001, for example, fades in with code 1 and out with code 2.
        const CurveCode in = ProgressCurve(curves & 0xFFFF, &inParameter);
        const CurveCode out = ProgressCurve(curves >> 16, &outParameter);
        FadeVoiceRate(current, startRate, fadeTime, static_cast<std::uint32_t>(in), inParameter);
        if (m_previous)
            FadeVoiceRate(*m_previous, 0, fadeTime, static_cast<std::uint32_t>(out), outParameter);
    }
    // While muted, the track is set up but not started; SetMute(0) starts it later from loopPoint.
    if (!m_mute)
        current.sound->Play(static_cast<std::uint32_t>(current.loopPoint));
    m_state |= kStatePlaying;
    return 1;
}

// Moves the current track to previous, where Update fades it out and then drops it. The playing
// bit is cleared by DropPrevious, so IsBgmPlaying stays 1 until the fade ends.
std::uint32_t CBgmManager::StopBgm(std::int64_t fadeTime, std::uint32_t curve) {
    if (!m_current) {
        if (fadeTime == 0)
            DropPrevious();
        return 0;
    }
    m_previous = std::move(m_current);
    m_current.Reset();
    if (fadeTime > 0) {
        float parameter = 0.0f;
        const CurveCode code = ProgressCurve(curve, &parameter);
        FadeVoiceRate(*m_previous, 0, fadeTime, static_cast<std::uint32_t>(code), parameter);
    } else {
        DropPrevious();
    }
    m_fileName.clear();
    // The voice bit stays, since the line may still be running; only the phases of the current
    // track's lowering end.
    m_state &= ~(kStateFalling | kStateHolding | kStateRising);
    return 1;
}

std::uint32_t CBgmManager::PauseBgm() {
    if (m_current)
        m_current->sound->Pause();
    DropPrevious();
    return 1;
}

std::uint32_t CBgmManager::SeekBgm(std::uint32_t ms) {
    if (!m_current)
        return 0;
    return m_current->sound->Seek(ms);
}

// Gives the length of the piece, not the position in it; without a current track the waiting one
// answers.
std::uint32_t CBgmManager::GetBgmTime() {
    if (m_current)
        return m_current->sound->GetLength();
    if (m_next)
        return m_next->sound->GetLength();
    return 0;
}

std::uint32_t CBgmManager::SetBgmFade(std::int32_t rate, std::int64_t time, std::uint32_t curve) {
    if (!m_current)
        return 0;
    float parameter = 0.0f;
    const CurveCode code = ProgressCurve(curve, &parameter);
    FadeVolumeRate(*m_current, ClampRate(rate), time, static_cast<std::uint32_t>(code), parameter);
    return 1;
}

std::uint32_t CBgmManager::SetBgmVolume(std::int32_t rate) {
    if (!m_current)
        return 0;
    m_current->volumeRate = ClampRate(rate);
    Apply(*m_current);
    return 1;
}

std::uint32_t CBgmManager::OnVoiceStart() {
    m_state |= kStateVoice;
    if (!m_current)
        return 1;
    FinishFade(*m_current);
    // Fades down only when no phase is under way. A line that starts during an earlier lowering,
    // hold or restore, or with no lowering time, goes to m_voiceRate at once.
    if ((m_state & (kStateFalling | kStateHolding | kStateRising)) == 0 && m_loweringTime > 0) {
        FadeVoiceRate(*m_current, m_voiceRate, m_loweringTime, kCurveDelayedLinear, 0.0f);
        if (m_previous) {
            m_previous->fadeRate = m_voiceRate;
            Apply(*m_previous);
        }
        m_state |= kStateFalling;
    } else {
        SetVoiceRate(m_voiceRate);
        m_state &= ~(kStateFalling | kStateHolding | kStateRising);
    }
    return 1;
}

std::uint32_t CBgmManager::OnVoiceEnd() {
    if (!m_current)
        return 1;
    FinishFade(*m_current);
    m_state &= ~(kStateFalling | kStateHolding | kStateRising);
    // Holding is a fade to the rate the music normally has already, so it acts as a timer; Update
    // sees it end and begins the restore.
    if (m_holdTime > 0) {
        FadeVoiceRate(*m_current, m_voiceRate, m_holdTime, kCurveDelayedLinear, 0.0f);
        m_state |= kStateHolding;
    } else if (m_restoreTime > 0) {
        FadeVoiceRate(*m_current, 1000, m_restoreTime, kCurveDelayedLinear, 0.0f);
        m_state |= kStateRising;
    } else {
        SetVoiceRate(1000);
    }
    return 1;
}

// A track whose fadeRate is fading keeps the fade's value, so OnVoiceStart and OnVoiceEnd finish
// the current track's fade before they call this.
std::uint32_t CBgmManager::SetVoiceRate(std::uint32_t rate) {
    if (m_current) {
        m_current->fadeRate = rate;
        Apply(*m_current);
    }
    if (m_previous) {
        m_previous->fadeRate = rate;
        Apply(*m_previous);
    }
    return 1;
}

std::uint32_t CBgmManager::SetRateOnVoice(std::int32_t rate) {
    m_voiceRate = ClampRate(rate);
    if ((m_state & kStateVoice) != 0)
        SetVoiceRate(m_voiceRate);
    return 1;
}

// The times are read when a phase begins, so a fade under way keeps its old length; 0 or less
// skips that phase.
std::uint32_t CBgmManager::SetVoiceFadeTimes(std::int64_t lowering, std::int64_t hold, std::int64_t restore) {
    m_loweringTime = lowering;
    m_holdTime = hold;
    m_restoreTime = restore;
    return 1;
}

std::uint32_t CBgmManager::Update() {
    bool ended = false;
    if (m_current && m_current->fadeDuration != 0) {
        BgmTrack& current = *m_current;
        current.fadeClock.Update();
        if (current.fadeClock.GetElapsed() >= Magnitude(current.fadeDuration)) {
            FinishFade(current);
            ended = true;
        } else {
            Apply(current);
        }
    }
    // Falling, once done, leaves the music low until OnVoiceEnd. Holding leads to rising, and the
    // end of rising clears the voice bit. At most one phase is advanced per update.
    if ((m_state & kStateVoice) != 0 && ended) {
        if ((m_state & kStateFalling) != 0) {
            m_state &= ~kStateFalling;
        } else if ((m_state & kStateRising) != 0) {
            m_state &= ~(kStateVoice | kStateFalling | kStateHolding | kStateRising);
            SetVoiceRate(1000);
        } else if ((m_state & kStateHolding) != 0) {
            m_state &= ~kStateHolding;
            if (m_restoreTime > 0) {
                FadeVoiceRate(*m_current, 1000, m_restoreTime, kCurveDelayedLinear, 0.0f);
                m_state |= kStateRising;
            } else {
                SetVoiceRate(1000);
            }
        }
    }
    if (m_previous && m_previous->fadeDuration != 0) {
        BgmTrack& previous = *m_previous;
        previous.fadeClock.Update();
        if (previous.fadeClock.GetElapsed() >= Magnitude(previous.fadeDuration)) {
            FinishFade(previous);
            DropPrevious();
        } else {
            Apply(previous);
        }
    }
    return 1;
}

std::uint32_t CBgmManager::StopAll() {
    m_next.Reset();
    m_current.Reset();
    m_previous.Reset();
    m_state = 0;
    m_fileName.clear();
    return 1;
}

std::uint32_t CBgmManager::SetMute(std::int32_t flag) {
    if (!m_current) {
        if (flag != 0)
            DropPrevious();
        m_mute = flag != 0 ? 1 : 0;
        return 1;
    }
    if (flag != 0) {
        if (m_mute == 0)
            m_current->sound->Stop();
        DropPrevious();
        m_mute = 1;
    } else if (m_mute != 0) {
        // Starts again at the loop point, not where the mute cut the piece off.
        m_current->sound->Play(static_cast<std::uint32_t>(m_current->loopPoint));
        m_mute = 0;
    }
    return 1;
}

// The previous track needs no Apply here: it is fading, and Update sets its level on the next
// frame.
std::uint32_t CBgmManager::SetVolume(std::int32_t volume) {
    ISoundManager::SetVolume(volume);
    if (m_current)
        Apply(*m_current);
    return 1;
}

// Goes to the waiting track before the current one. With neither, the value stays in m_pan for
// LoadBgm: -300 set early pans the next piece loaded to -300.
std::uint32_t CBgmManager::SetPan(std::int32_t pan) {
    if (pan < -1000 || pan > 1000)
        return 0;
    m_pan = pan;
    BgmTrack* track = m_next ? m_next.GetPointer() : m_current.GetPointer();
    if (track != nullptr) {
        track->sound->SetPan(m_pan);
        m_pan = 0;
    }
    return 1;
}
