#pragma once
// CSound3DBuffer: a sound in 3D space. Each channel of the decoded audio gets
// its own mono buffer with a 3D interface, placed around the listener like a
// speaker, so moving the listener or a channel moves the sound. Everything
// else (static and streamed modes, loop, seek, worker tasks, flags) is shared
// with the plain sound; the base's sizes are measured in the mono format.

#include "sound/buffer/sound_buffer_base.h"

class CSound3DBuffer : public CSoundBufferBase {
public:
    static constexpr std::uint32_t kMaxChannels = 8;

    explicit CSound3DBuffer(CSoundDevice* device) : CSoundBufferBase(device) {}
    ~CSound3DBuffer() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;

    std::uint32_t Play(std::uint32_t loopPointMs) override;
    void Pause() override;
    // A 3D sound has no pan.
    std::uint32_t SetPan(std::int32_t) override { return 0; }
    std::uint32_t SetVolume(std::uint32_t volume) override { return SetVolumeChecked(volume); }

    std::uint32_t ReleaseResources() override;
    std::uint32_t RunStatic() override;
    std::uint32_t RunStream() override;

    std::uint32_t SetVolumeRaw(std::int32_t volume);
    std::uint32_t SetPanChecked(std::int32_t) { return 0; }
    std::uint32_t SetVolumeChecked(std::uint32_t volume);

    // The channel's 3D interface (no reference added), or null.
    platform::audio::IDirectSound3DBuffer* GetChannel3DBuffer(std::uint32_t channel) const;
    std::uint32_t GetChannelCount() const { return m_channelCount; }
    void Set3DAlgorithm(const GUID& algorithm) { m_algorithm = algorithm; }
    const GUID& Get3DAlgorithm() const { return m_algorithm; }
    std::uint64_t GetSourceRingBytes() const { return m_sourceRingBytes; }
    std::uint64_t GetSourceChunkBytes() const { return m_sourceChunkBytes; }

private:
    struct Channel {
        platform::audio::IDirectSoundBuffer8* buffer = nullptr;
        platform::audio::IDirectSound3DBuffer* buffer3D = nullptr;
    };
    using Extractor = void (*)(std::uint8_t* out, const std::uint8_t* in, std::uint64_t samples, std::uint32_t channel,
                               std::uint32_t channels);

    bool CreateOutput(platform::audio::IDirectSound8* directSound) override { return CreateChannels(directSound); }
    bool CreateChannels(platform::audio::IDirectSound8* directSound);
    // The channels' mono format; extensible when the decoded one is.
    bool PrepareFormat(platform::audio::WAVEFORMATEXTENSIBLE* mono);
    void PlaceChannels(bool commit);
    // Spreads `bytes` of source audio over the channels at a mono position;
    // `scratch` holds one channel's share.
    HRESULT WriteChannels(std::uint64_t position, const std::uint8_t* source, std::uint64_t bytes,
                          std::uint8_t* scratch);
    void MuteStopAll() override;
    // Starts every channel; on a failure all are stopped and false is given.
    bool PlayAll(DWORD flags);
    void StopPlayback() override;
    DWORD PlayFlags() const;

    std::uint64_t m_sourceRingBytes = 0;
    std::uint64_t m_sourceChunkBytes = 0;
    GUID m_algorithm{};
    Channel m_channels[kMaxChannels];
    std::uint32_t m_channelCount = 0;
    Extractor m_extract = nullptr;
};
