// The movie sound renderer and its volume object.
#include "movie/filters/sound_renderer.h"

#include <cstring>
#include <new>

#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"

using namespace platform::audio;
using platform::media::CMediaType;

namespace {

// Plays PCM samples through one looping DirectSound buffer and lets callers set its volume and
// balance. SetMediaType sizes and creates the buffer and the volume object; OnStartStreaming
// silences the first half and enters priming; DoRenderSample copies each sample in at the write
// cursor and starts playback once enough is queued. OnStopStreaming rewinds for the next start.
// DropBuffer is the common way back to having no buffer, used by a new format, by failures and by
// the destructor. The volume object holds its own reference on the buffer it was made for.
std::uint16_t ReadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never lands in
// the sign bit of an int. Reading by bytes also works at any address, which the packed format
// block needs.
std::uint32_t ReadU32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

// Takes its interfaces from the renderer by query, so the renderer's buffer must exist before this
// object is made. Each successful query leaves a reference that the destructor gives back; a
// failed one leaves null, which the volume and balance calls answer with E_NOTIMPL.
CSoundRendererAudio::CSoundRendererAudio(CSoundRenderer* renderer)
    : CBasicAudio("SoundRendererAudio", nullptr), m_owner(renderer) {
    if (renderer == nullptr)
        return;
    if (FAILED(renderer->NonDelegatingQueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&m_buffer))))
        m_buffer = nullptr;
    if (FAILED(renderer->NonDelegatingQueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&m_buffer3D))))
        m_buffer3D = nullptr;
}

CSoundRendererAudio::~CSoundRendererAudio() {
    if (m_buffer3D != nullptr)
        m_buffer3D->Release();
    if (m_buffer != nullptr)
        m_buffer->Release();
}

HRESULT CSoundRendererAudio::put_Volume(std::int32_t volume) {
    return m_buffer != nullptr ? m_buffer->SetVolume(volume) : E_NOTIMPL;
}

HRESULT CSoundRendererAudio::get_Volume(std::int32_t* volume) {
    if (volume == nullptr)
        return E_POINTER;
    if (m_buffer == nullptr)
        return E_NOTIMPL;
    // DirectSound writes a LONG, so the value goes through a local of that type. It starts at 0,
    // so a failed read reports 0 along with the error.
    LONG value = 0;
    const HRESULT hr = m_buffer->GetVolume(&value);
    *volume = static_cast<std::int32_t>(value);
    return hr;
}

HRESULT CSoundRendererAudio::put_Balance(std::int32_t balance) {
    return m_buffer != nullptr ? m_buffer->SetPan(balance) : E_NOTIMPL;
}

HRESULT CSoundRendererAudio::get_Balance(std::int32_t* balance) {
    if (balance == nullptr)
        return E_POINTER;
    if (m_buffer == nullptr)
        return E_NOTIMPL;
    LONG value = 0;
    const HRESULT hr = m_buffer->GetPan(&value);
    *balance = static_cast<std::int32_t>(value);
    return hr;
}

CSoundRenderer::CSoundRenderer(IUnknown* outer, HRESULT* result, IUnknown* directSound)
    : CBaseRenderer(CLSID_SoundRenderer, "SoundRenderer", outer, result) {
    // Stands as the result when no device object is passed in; otherwise the query's own result
    // replaces it.
    HRESULT hr = E_NOINTERFACE;
    if (directSound != nullptr)
        hr = directSound->QueryInterface(IID_IDirectSound8, reinterpret_cast<void**>(&m_directSound));
    if (FAILED(hr))
        m_directSound = nullptr;
    // An outer object is refused even when the device query succeeded, since aggregation is not
    // supported.
    if (result != nullptr)
        *result = outer != nullptr ? CLASS_E_NOAGGREGATION : hr;
}

CSoundRenderer::~CSoundRenderer() {
    // The buffer was made by the device, so it is let go before the device is released.
    DropBuffer();
    if (m_directSound != nullptr)
        m_directSound->Release();
}

// Safe to repeat: each pointer is tested and then nulled. The size, threshold and cursor keep
// their old values; SetMediaType sets them again once a new buffer stands.
void CSoundRenderer::DropBuffer() {
    m_hasFormat = false;
    m_format = {};
    if (m_audio != nullptr) {
        m_audio->Release();
        m_audio = nullptr;
    }
    if (m_buffer3D != nullptr) {
        m_buffer3D->Release();
        m_buffer3D = nullptr;
    }
    if (m_buffer != nullptr) {
        // Stopped explicitly because Release alone may not end it: a client still holding the
        // volume object keeps the same buffer alive and looping.
        m_buffer->Stop();
        m_buffer->Release();
        m_buffer = nullptr;
    }
    m_playState = kNoBuffer;
}

HRESULT CSoundRenderer::NonDelegatingQueryInterface(REFIID iid, void** object) {
    if (iid == IID_IBasicAudio) {
        if (object == nullptr)
            return E_POINTER;
        // The volume object exists only after SetMediaType has succeeded, so before a connection
        // the renderer reports no IBasicAudio.
        if (m_audio == nullptr)
            return E_NOINTERFACE;
        m_audio->AddRef();
        *object = m_audio;
        return S_OK;
    }
    // Without a buffer the request falls through to the base class. The volume object's
    // constructor relies on this branch to get its buffer.
    if (iid == IID_IDirectSoundBuffer8 && m_buffer != nullptr) {
        if (object == nullptr)
            return E_POINTER;
        m_buffer->AddRef();
        *object = m_buffer;
        return S_OK;
    }
    if (iid == IID_IDirectSound3DBuffer && m_buffer3D != nullptr) {
        if (object == nullptr)
            return E_POINTER;
        m_buffer3D->AddRef();
        *object = m_buffer3D;
        return S_OK;
    }
    return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
}

HRESULT CSoundRenderer::CheckMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    // Without a device no type can be played, so this is reported ahead of any fault in the type
    // itself.
    if (m_directSound == nullptr)
        return VFW_E_NO_TYPES;
    if (type->majortype != MEDIATYPE_Audio)
        return VFW_E_INVALIDMEDIATYPE;
    if (type->subtype != MEDIASUBTYPE_PCM)
        return VFW_E_INVALIDSUBTYPE;
    WAVEFORMATEX format{};
    if (platform::media::WaveFormatOf(*type, &format) &&
        (format.wFormatTag == WAVE_FORMAT_PCM || format.wFormatTag == WAVE_FORMAT_EXTENSIBLE))
        return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSoundRenderer::SetMediaType(const CMediaType* type) {
    if (type == nullptr)
        return E_POINTER;
    // The old buffer goes first, so a refused new format leaves the renderer with no buffer rather
    // than the previous one.
    DropBuffer();
    if (m_directSound == nullptr)
        return E_FAIL;

    WAVEFORMATEX format{};
    if (!platform::media::WaveFormatOf(*type, &format))
        return E_INVALIDARG;
    // The format block must hold the extra bytes it announces; a 16-byte
    // block is a plain PCM format without extra bytes.
    if (type->cbFormat >= kWaveFormatFixedSize && kWaveFormatFixedSize + format.cbSize > type->cbFormat)
        return E_INVALIDARG;
    // Half a second of whole sample frames; a format whose frames have no
    // size, or whose rate gives a buffer the device cannot hold, is refused
    // before anything is made.
    if (format.nBlockAlign == 0)
        return E_INVALIDARG;
    // Dividing and multiplying by the frame size drops a partial frame. At 11025 Hz, 16-bit
    // stereo, 44100 bytes a second halve to 22050, and 22050 / 4 * 4 gives 22048 bytes.
    const std::uint32_t bufferBytes = format.nAvgBytesPerSec / 2 / format.nBlockAlign * format.nBlockAlign;
    if (bufferBytes < DSBSIZE_MIN || bufferBytes > DSBSIZE_MAX)
        return E_INVALIDARG;
    m_format.Format = format;
    // The extensible fields take 22 bytes: 2 for the valid bits, 4 for the channel mask and 16 for
    // the subformat GUID. With fewer announced they stay zero.
    if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const std::uint8_t* extra = type->pbFormat + kWaveFormatFixedSize;
        m_format.wValidBitsPerSample = ReadU16(extra);
        m_format.dwChannelMask = ReadU32(extra + 2);
        m_format.SubFormat.Data1 = ReadU32(extra + 6);
        m_format.SubFormat.Data2 = ReadU16(extra + 10);
        m_format.SubFormat.Data3 = ReadU16(extra + 12);
        std::memcpy(m_format.SubFormat.Data4, extra + 14, 8);
    }
    m_hasFormat = true;

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(DSBUFFERDESC);
    // The pan and volume flags are what allow SetPan and SetVolume later; global focus keeps the
    // movie audible when another window is in front.
    desc.dwFlags = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = bufferBytes;
    desc.lpwfxFormat = &m_format.Format;
    IDirectSoundBuffer* first = nullptr;
    HRESULT hr = m_directSound->CreateSoundBuffer(&desc, &first, nullptr);
    if (FAILED(hr) || first == nullptr) {
        DropBuffer();
        return FAILED(hr) ? hr : E_FAIL;
    }
    hr = first->QueryInterface(IID_IDirectSoundBuffer8, reinterpret_cast<void**>(&m_buffer));
    // The query took its own reference, so the creation reference is dropped whether or not it
    // succeeded.
    first->Release();
    if (FAILED(hr)) {
        m_buffer = nullptr;
        DropBuffer();
        return hr;
    }

    auto* audio = new (std::nothrow) CSoundRendererAudio(this);
    if (audio == nullptr) {
        DropBuffer();
        return E_OUTOFMEMORY;
    }
    // The query takes the reference that m_audio owns. If it fails no reference is held, so the
    // object is deleted directly instead of released.
    hr = audio->NonDelegatingQueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&m_audio));
    if (FAILED(hr)) {
        delete audio;
        m_audio = nullptr;
        DropBuffer();
        return hr;
    }
    m_playState = kStopped;
    m_bufferSize = bufferBytes;
    // A tenth of a second of data: 4410 bytes for 44100 bytes a second.
    m_startThreshold = format.nAvgBytesPerSec / 10;
    m_writeCursor = 0;
    return S_OK;
}

// Playback is not started here. The state moves to priming, and DoRenderSample starts the buffer
// once it holds enough sound.
HRESULT CSoundRenderer::OnStartStreaming() {
    if (m_buffer == nullptr)
        return E_FAIL;
    m_buffer->SetCurrentPosition(0);
    const auto half = static_cast<DWORD>(m_bufferSize / 2);
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    HRESULT hr = m_buffer->Lock(0, half, &first, &firstBytes, &second, &secondBytes, 0);
    if (hr == DSERR_BUFFERLOST) {
        // A restored buffer is locked again so it starts on silence.
        if (SUCCEEDED(m_buffer->Restore()))
            hr = m_buffer->Lock(0, half, &first, &firstBytes, &second, &secondBytes, 0);
    }
    m_writeCursor = 0;
    m_playState = kPriming;
    if (FAILED(hr))
        return hr;
    // 8-bit PCM is unsigned: its silence is 0x80.
    const int silence = m_format.Format.wBitsPerSample == 8 ? 0x80 : 0x00;
    if (first != nullptr)
        std::memset(first, silence, firstBytes);
    if (second != nullptr)
        std::memset(second, silence, secondBytes);
    // Unlock needs the same pointers and sizes that Lock returned.
    return m_buffer->Unlock(first, firstBytes, second, secondBytes);
}

HRESULT CSoundRenderer::OnStopStreaming() {
    if (m_buffer == nullptr)
        return S_OK;
    // The stop result is what the caller sees; the rewind and state change happen regardless, so
    // the next start primes from offset 0.
    const HRESULT hr = m_buffer->Stop();
    m_buffer->SetCurrentPosition(0);
    m_writeCursor = 0;
    m_playState = kStopped;
    return hr;
}

HRESULT CSoundRenderer::DoRenderSample(IMediaSample* sample) {
    if (sample == nullptr)
        return E_POINTER;
    // Samples that cannot be played are skipped with S_OK here and below, so one bad sample does
    // not stop the stream.
    if (!m_hasFormat || m_buffer == nullptr)
        return S_OK;
    std::uint8_t* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr)
        return S_OK;
    const std::int32_t length = sample->GetActualDataLength();
    // Never more than the sample's own buffer holds.
    if (length <= 0 || length > sample->GetSize())
        return S_OK;
    const auto n = static_cast<DWORD>(length);

    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    // The locked range may wrap past the end of the buffer and come back in two parts. With 22048
    // bytes, a cursor at 20000 and a 4096-byte sample, the first part has 2048 bytes and the
    // second 2048 at offset 0.
    if (FAILED(m_buffer->Lock(static_cast<DWORD>(m_writeCursor), n, &first, &firstBytes, &second, &secondBytes, 0)))
        return E_OUTOFMEMORY;
    std::memcpy(first, data, firstBytes < n ? firstBytes : n);
    if (firstBytes < n) {
        if (second != nullptr)
            std::memcpy(second, data + firstBytes, n - firstBytes < secondBytes ? n - firstBytes : secondBytes);
        // After a wrap the next write follows the second part, which began at offset 0; in the
        // example above the cursor becomes 2048.
        m_writeCursor = secondBytes;
    } else {
        m_writeCursor += n;
        if (m_writeCursor >= m_bufferSize)
            m_writeCursor = 0;
    }
    const HRESULT hr = m_buffer->Unlock(first, firstBytes, second, secondBytes);
    // The second test catches a write that reached the end of the buffer while priming, where the
    // cursor may be back below the threshold. An ordinary write has secondBytes 0 and a cursor
    // above 0, so it does not match.
    if (m_playState == kPriming && (m_writeCursor > m_startThreshold || m_writeCursor == secondBytes)) {
        m_buffer->Play(0, 0, DSBPLAY_LOOPING);
        m_playState = kPlaying;
    }
    return hr;
}
