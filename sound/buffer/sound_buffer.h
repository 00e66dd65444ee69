#pragma once
// CSoundBuffer: the plain sound, one secondary buffer fed from the decoder.
// A sound shorter than the device's buffer length is decoded whole into its
// buffer (static); a longer one plays from a ring that the worker refills in
// chunks (streamed). Either way the worker watches it while it plays.

#include "sound/buffer/sound_buffer_base.h"

class CSoundBuffer : public CSoundBufferBase {
public:
    explicit CSoundBuffer(CSoundDevice* device) : CSoundBufferBase(device) {}
    ~CSoundBuffer() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    std::uint32_t Play(std::uint32_t loopPointMs) override;
    void Pause() override;
    std::uint32_t SetPan(std::int32_t pan) override { return SetPanChecked(pan); }
    std::uint32_t SetVolume(std::uint32_t volume) override { return SetVolumeChecked(volume); }

    std::uint32_t ReleaseResources() override;
    std::uint32_t RunStatic() override;
    std::uint32_t RunStream() override;

    std::uint32_t SetFrequencyRatio(double ratio);
    std::uint32_t SetPanRaw(std::int32_t pan);
    std::uint32_t SetVolumeRaw(std::int32_t volume);

    // The results of the setters (the source interface gives none back).
    std::uint32_t SetPanChecked(std::int32_t pan);
    std::uint32_t SetVolumeChecked(std::uint32_t volume);
    std::uint32_t PauseChecked();

    platform::audio::IDirectSoundBuffer8* GetDirectSoundBuffer() const { return m_buffer; }

private:
    bool CreateOutput(platform::audio::IDirectSound8* directSound) override { return CreateBuffer(directSound); }
    bool CreateBuffer(platform::audio::IDirectSound8* directSound);
    bool TryCreate(platform::audio::IDirectSound8* directSound);
    // Fills the buffer for a new play: the whole sound (once) or one ring.
    bool Fill(std::uint8_t* scratch);
    void StopPlayback() override;
    void MuteStopAll() override { MuteStop(m_buffer); }
    bool IsStatic() const { return Has(SoundBufferFlags::Static); }

    platform::audio::IDirectSoundBuffer8* m_buffer = nullptr;
};
