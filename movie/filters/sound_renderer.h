#pragma once
// CSoundRenderer: the movie audio renderer that plays PCM through the
// engine's own sound device, in one looping half-second buffer that each
// sample is written into at its presentation time. Volume and balance go
// through IBasicAudio, in the buffer's hundredths of a decibel.

#include <cstdint>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/media/renderer.h"

inline constexpr CLSID CLSID_SoundRenderer = {
    0x45DE7740, 0x7E74, 0x4653, {0x8C, 0x0B, 0x0F, 0x7E, 0x84, 0x90, 0x6D, 0xB3}};

class CSoundRenderer;

// The renderer's IBasicAudio: each call maps onto the buffer it was made for.
class CSoundRendererAudio final : public platform::media::CBasicAudio {
public:
    explicit CSoundRendererAudio(CSoundRenderer* renderer);
    ~CSoundRendererAudio() override;

    HRESULT put_Volume(std::int32_t volume) override;
    HRESULT get_Volume(std::int32_t* volume) override;
    HRESULT put_Balance(std::int32_t balance) override;
    HRESULT get_Balance(std::int32_t* balance) override;

private:
    [[maybe_unused]] IBaseFilter* m_owner;
    platform::audio::IDirectSoundBuffer8* m_buffer = nullptr;
    platform::audio::IDirectSound3DBuffer* m_buffer3D = nullptr;
};

class CSoundRenderer final : public platform::media::CBaseRenderer {
public:
    // Play states.
    static constexpr std::uint32_t kNoBuffer = 0;
    static constexpr std::uint32_t kStopped = 1;
    static constexpr std::uint32_t kPriming = 2;
    static constexpr std::uint32_t kPlaying = 4;

    // E_NOINTERFACE without a sound device object.
    CSoundRenderer(IUnknown* outer, HRESULT* result, IUnknown* directSound);
    ~CSoundRenderer() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const platform::media::CMediaType* type) override;
    HRESULT SetMediaType(const platform::media::CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;

    std::uint64_t GetBufferSize() const { return m_bufferSize; }
    std::uint64_t GetStartThreshold() const { return m_startThreshold; }
    std::uint64_t GetWriteCursor() const { return m_writeCursor; }
    std::uint32_t GetPlayState() const { return m_playState; }
    const char* GetFilterName() const { return m_filterName; }

private:
    void DropBuffer();

    const char* m_filterName = "SoundRenderer";
    // The connected format; wFormatTag 0 until a type is set. Extensible
    // formats keep their extra fields, which the buffer reads.
    platform::audio::WAVEFORMATEXTENSIBLE m_format{};
    bool m_hasFormat = false;
    std::uint64_t m_bufferSize = 0;
    std::uint64_t m_startThreshold = 0;
    std::uint64_t m_writeCursor = 0;
    std::uint32_t m_playState = kNoBuffer;
    platform::audio::IDirectSound8* m_directSound = nullptr;
    platform::audio::IDirectSoundBuffer8* m_buffer = nullptr;
    platform::audio::IDirectSound3DBuffer* m_buffer3D = nullptr;
    IBasicAudio* m_audio = nullptr;
};
