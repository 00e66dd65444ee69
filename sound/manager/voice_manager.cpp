// The voice line: load, play, stop, replay and the timed fade-out.
#include "sound/manager/voice_manager.h"

#include <algorithm>
#include <utility>

#include "core/math/curve.h"
#include "platform/audio/dsound.h"

CVoiceManager::CVoiceManager(smart_ptr<ISoundLoader> loader) : CSoundManagerBase(std::move(loader)) {}

CVoiceManager::~CVoiceManager() = default;

std::uint32_t CVoiceManager::LoadVoice(const std::u16string& name) {
    // The loader is dereferenced before the old voice is released, so an empty loader throws while
    // the loaded voice is still in place.
    ISoundLoader& loader = *m_loader;
    m_loaded.Release();
    if (m_voice3D != 0) {
        interface_ptr<CSound3DBuffer> sound3D;
        loader.Create3DSound(sound3D, name, 0);
        if (sound3D) {
            // Both pointers of the voice share one object, and each needs a reference of its own.
            sound3D->AddRef();
            m_loaded.sound.Attach(sound3D.GetPointer());
            m_loaded.sound3D = std::move(sound3D);
        }
    } else {
        loader.CreateSound(m_loaded.sound, name, 0);
    }
    if (!m_loaded.sound)
        return 0;
    m_fileName = name;
    return 1;
}

std::uint32_t CVoiceManager::PlayVoice(std::int32_t volume) {
    if (!m_loaded.sound)
        return 0;
    const std::int32_t v = volume < 0 ? 1000 : std::min(volume, 1000);
    // The loaded voice takes the place of the playing one. When muted it is moved but not started,
    // and no notification is sent; ReplayVoice can still find it in m_playing.
    m_playing = std::move(m_loaded);
    m_loaded.Release();
    if (m_mute)
        return 1;
    // Both volumes count in thousandths: manager volume 800 and line volume 500 give 400.
    m_playing.sound->SetVolume(static_cast<std::uint32_t>(static_cast<std::int64_t>(m_volume) * v / 1000));
    m_playing.sound->Play(CSoundSource::kPlayOnce);
    // A new line is never faded by the timer of the line before it.
    m_flags &= ~kFlagFading;
    if ((m_flags & kFlagStarted) == 0)
        m_flags = kFlagStarted;
    m_playNotification();
    return 1;
}

std::uint32_t CVoiceManager::StopVoice() {
    if (m_playing.sound)
        m_playing.sound->Stop();
    // The flags are cleared before the notification, so a callback that calls StopVoice again does
    // not cause a second one. The sound itself is kept, which ReplayVoice needs.
    if (m_flags != 0) {
        m_flags = 0;
        m_fileName.clear();
        m_stopNotification();
    }
    return 1;
}

std::uint32_t CVoiceManager::ReplayVoice() {
    if (!m_playing.sound)
        return 0;
    StopVoice();
    m_playing.sound->Play(CSoundSource::kPlayOnce);
    m_flags = kFlagStarted;
    m_playNotification();
    return 1;
}

std::uint32_t CVoiceManager::FadeOutVoice() {
    // A positive fade time only starts the stopwatch, and Update then lowers the volume. A
    // negative one lets the line run on, and 0 stops it at once. A second call during a fade fails
    // this test and also stops the voice at once.
    if ((m_flags & kFlagStarted) != 0 && (m_flags & kFlagFading) == 0) {
        if (m_fadeTime > 0) {
            m_fadeStopwatch.Restart();
            m_flags |= kFlagFading;
            return 1;
        }
        if (m_fadeTime < 0)
            return 1;
    }
    return StopVoice();
}

std::uint32_t CVoiceManager::SetVoicePosition(float x, float y, float z) {
    // The voice waiting to be played comes first, so the next line can be placed before it starts.
    const Voice& voice = m_loaded.sound ? m_loaded : m_playing;
    if (!voice.sound3D)
        return 1;
    if (platform::audio::IDirectSound3DBuffer* channel = voice.sound3D->GetChannel3DBuffer(0))
        channel->SetPosition(x, y, z, platform::audio::DS3D_IMMEDIATE);
    return 1;
}

std::uint32_t CVoiceManager::IsVoicePlaying() {
    return m_playing.sound && m_playing.sound->IsPlaying() != 0 ? 1 : 0;
}

std::uint32_t CVoiceManager::GetVoiceLength() {
    if (m_loaded.sound)
        return m_loaded.sound->GetLength();
    if (m_playing.sound)
        return m_playing.sound->GetLength();
    return 0;
}

std::uint32_t CVoiceManager::Update() {
    if (m_flags == 0)
        return 0;
    // The natural end of a line is noticed here; StopVoice then clears the flags and sends the
    // stop notification.
    if (!m_playing.sound || m_playing.sound->IsPlaying() == 0) {
        StopVoice();
        return 1;
    }
    if ((m_flags & kFlagFading) == 0)
        return 1;
    const std::uint64_t elapsed = m_fadeStopwatch.GetElapsed();
    // Testing for the end first means the curve is evaluated only while time is left, and never
    // with a fade time of 0.
    if (elapsed >= static_cast<std::uint64_t>(m_fadeTime)) {
        StopVoice();
        return 1;
    }
    const float p = EvaluateCurve(kCurveDelayedLinear, 0.0f, elapsed, static_cast<std::uint64_t>(m_fadeTime));
    // The curve value is the share of the volume taken away: with volume 1000, 0.25 lowers it by
    // 250 to 750.
    const auto lowered = static_cast<std::int32_t>(static_cast<float>(m_volume) * p);
    const std::int32_t volume = std::clamp(m_volume - lowered, 0, m_volume);
    m_playing.sound->SetVolume(static_cast<std::uint32_t>(volume));
    return 1;
}

std::uint32_t CVoiceManager::StopAll() {
    StopVoice();
    // StopVoice clears the name only if a voice was started, so the name of a voice loaded but
    // never played is cleared here.
    m_fileName.clear();
    m_loaded.Release();
    m_playing.Release();
    return 1;
}

std::uint32_t CVoiceManager::SetMute(std::int32_t flag) {
    // The voice is stopped, not silenced, so switching mute off does not bring it back.
    if (flag != 0)
        StopVoice();
    m_mute = flag != 0 ? 1 : 0;
    return 1;
}

std::uint32_t CVoiceManager::SetPan(std::int32_t pan) {
    if (pan < -1000 || pan > 1000)
        return 0;
    m_pan = pan;
    const Voice* voice = m_loaded.sound ? &m_loaded : (m_playing.sound ? &m_playing : nullptr);
    if (voice == nullptr)
        return 1;
    // Only a plain voice takes the pan. The stored value goes back to 0 once a voice was found, 3D
    // or not.
    if (!voice->sound3D)
        voice->sound->SetPan(m_pan);
    m_pan = 0;
    return 1;
}
