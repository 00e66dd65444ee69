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
    std::uint32_t Stop() override;
    void Pause() override;
    void Seek(std::uint32_t positionMs) override;
    void SetPan(std::int32_t pan) override { SetPanChecked(pan); }
    void SetVolume(std::uint32_t volume) override { SetVolumeChecked(volume); }

    std::uint32_t OpenFile(platform::audio::IDirectSound8* directSound, const char16_t* name,
                           const FileIoCallbacks* callbacks) override;
    std::uint32_t OpenWithEntry(platform::audio::IDirectSound8* directSound, const void* context,
                                const SoundDecoderEntry* row) override;
    std::uint32_t ReleaseResources() override;
    std::uint32_t RunStatic() override;
    std::uint32_t RunStream() override;

    std::uint32_t SetFrequencyRatio(double ratio);
    std::uint32_t SetPanRaw(std::int32_t pan);
    std::uint32_t SetVolumeRaw(std::int32_t volume);

    // The results of the setters (the source interface gives none back).
    std::uint32_t SetPanChecked(std::int32_t pan);
    std::uint32_t SetVolumeChecked(std::uint32_t volume);
    std::uint32_t SeekChecked(std::uint32_t positionMs);
    std::uint32_t PauseChecked();

    platform::audio::IDirectSoundBuffer8* GetDirectSoundBuffer() const { return m_buffer; }

private:
    bool CreateBuffer(platform::audio::IDirectSound8* directSound);
    bool TryCreate(platform::audio::IDirectSound8* directSound);
    // Fills the buffer for a new play: the whole sound (once) or one ring.
    bool Fill(std::uint8_t* scratch);
    // Stop for a new play or on request: the worker is given back first.
    void StopPlayback();
    // The task is over on a device failure: the flags say so.
    std::uint32_t EndOnFailure();
    bool IsStatic() const { return Has(SoundBufferFlags::Static); }

    platform::audio::IDirectSoundBuffer8* m_buffer = nullptr;
};
