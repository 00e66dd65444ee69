// The window video renderer and the platform audio renderer.
#include "platform/media/platform_renderers.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/media/renderer.h"
#include "platform/window/window.h"

namespace platform::media {
namespace {

class CWindowVideoRenderer final : public CBaseVideoRenderer, public IVideoWindow, public IBasicVideo {
public:
    explicit CWindowVideoRenderer(HRESULT* result)
        : CBaseVideoRenderer(CLSID_WindowVideoRenderer, "WindowVideoRenderer", nullptr, result) {}
    ~CWindowVideoRenderer() override {
        if (m_shown)
            window::ClearVideoOverlay();
    }

    HRESULT QueryInterface(REFIID iid, void** object) override { return NonDelegatingQueryInterface(iid, object); }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IVideoWindow)
            return GetInterface(static_cast<IVideoWindow*>(this), object);
        if (iid == IID_IBasicVideo)
            return GetInterface(static_cast<IBasicVideo*>(this), object);
        return CBaseVideoRenderer::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (type == nullptr)
            return E_POINTER;
        if (type->majortype != MEDIATYPE_Video)
            return VFW_E_INVALIDMEDIATYPE;
        if (type->subtype != MEDIASUBTYPE_RGB32 && type->subtype != MEDIASUBTYPE_ARGB32)
            return VFW_E_INVALIDSUBTYPE;
        VIDEOINFOHEADER info{};
        if (!VideoInfoOf(*type, &info) || info.bmiHeader.biBitCount != 32 || info.bmiHeader.biWidth <= 0 ||
            info.bmiHeader.biHeight == 0)
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT SetMediaType(const CMediaType* type) override {
        VIDEOINFOHEADER info{};
        if (type == nullptr || !VideoInfoOf(*type, &info))
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        m_width = info.bmiHeader.biWidth;
        m_height = info.bmiHeader.biHeight;
        m_opaque = type->subtype == MEDIASUBTYPE_RGB32;
        if (m_placement.right <= m_placement.left)
            m_placement = RECT{0, 0, m_width, std::abs(m_height)};
        return S_OK;
    }

    HRESULT Run(REFERENCE_TIME start) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_autoShow && !m_visible)
                ShowLocked(true);
        }
        return CBaseVideoRenderer::Run(start);
    }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (sample == nullptr)
            return E_POINTER;
        std::uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || data == nullptr)
            return S_FALSE;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_width <= 0 || m_height == 0)
            return E_FAIL;
        const auto width = static_cast<std::uint32_t>(m_width);
        const auto rows = static_cast<std::uint32_t>(std::abs(m_height));
        const std::uint64_t stride = std::uint64_t{width} * 4;
        const std::int32_t held = sample->GetActualDataLength();
        if (held < 0 || static_cast<std::uint64_t>(held) < stride * rows)
            return S_FALSE;
        m_frame.resize(static_cast<std::size_t>(width) * rows);
        for (std::uint32_t y = 0; y < rows; ++y) {
            // Bottom-up rows are turned upright.
            const std::uint32_t sourceRow = m_height > 0 ? rows - 1 - y : y;
            std::uint32_t* out = m_frame.data() + static_cast<std::size_t>(y) * width;
            std::memcpy(out, data + stride * sourceRow, stride);
            if (m_opaque)
                for (std::uint32_t x = 0; x < width; ++x)
                    out[x] |= 0xFF000000u;
        }
        window::SetVideoOverlayFrame(m_frame.data(), width, rows, width);
        return S_OK;
    }

    void OnReceiveFirstSample(IMediaSample* sample) override { DoRenderSample(sample); }

    // IVideoWindow
    HRESULT put_WindowStyle(std::int32_t style) override {
        m_style = style;
        return S_OK;
    }
    HRESULT get_WindowStyle(std::int32_t* style) override { return Answer(style, m_style); }
    HRESULT put_AutoShow(std::int32_t autoShow) override {
        m_autoShow = autoShow != OAFALSE;
        return S_OK;
    }
    HRESULT get_AutoShow(std::int32_t* autoShow) override { return Answer(autoShow, m_autoShow ? OATRUE : OAFALSE); }
    HRESULT put_Visible(std::int32_t visible) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ShowLocked(visible != OAFALSE);
        return S_OK;
    }
    HRESULT get_Visible(std::int32_t* visible) override { return Answer(visible, m_visible ? OATRUE : OAFALSE); }
    HRESULT put_Owner(OAHWND owner) override {
        m_owner = owner;
        return S_OK;
    }
    HRESULT get_Owner(OAHWND* owner) override {
        if (owner == nullptr)
            return E_POINTER;
        *owner = m_owner;
        return S_OK;
    }
    HRESULT put_MessageDrain(OAHWND drain) override {
        m_drain = drain;
        return S_OK;
    }
    HRESULT get_MessageDrain(OAHWND* drain) override {
        if (drain == nullptr)
            return E_POINTER;
        *drain = m_drain;
        return S_OK;
    }
    // The overlay lives in the one window; there is no separate full-screen
    // window to switch to.
    HRESULT put_FullScreenMode(std::int32_t) override { return E_NOTIMPL; }
    HRESULT get_FullScreenMode(std::int32_t* fullScreen) override { return Answer(fullScreen, OAFALSE); }
    HRESULT SetWindowForeground(std::int32_t) override { return S_OK; }
    HRESULT SetWindowPosition(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height) override {
        if (width < 0 || height < 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_placement = RECT{left, top, left + width, top + height};
        window::SetVideoOverlayRect(m_placement);
        return S_OK;
    }
    HRESULT GetWindowPosition(std::int32_t* left, std::int32_t* top, std::int32_t* width,
                              std::int32_t* height) override {
        if (left == nullptr || top == nullptr || width == nullptr || height == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *left = m_placement.left;
        *top = m_placement.top;
        *width = m_placement.right - m_placement.left;
        *height = m_placement.bottom - m_placement.top;
        return S_OK;
    }

    // IBasicVideo
    HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override {
        if (width == nullptr || height == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_width <= 0)
            return VFW_E_NOT_CONNECTED;
        *width = m_width;
        *height = std::abs(m_height);
        return S_OK;
    }

private:
    static HRESULT Answer(std::int32_t* out, std::int32_t value) {
        if (out == nullptr)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

    void ShowLocked(bool visible) {
        m_visible = visible;
        if (visible) {
            m_shown = true;
            window::SetVideoOverlayRect(m_placement);
        }
        window::SetVideoOverlayVisible(visible);
    }

    std::mutex m_lock;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    bool m_opaque = true;
    std::vector<std::uint32_t> m_frame;
    RECT m_placement{};
    std::int32_t m_style = 0;
    bool m_autoShow = true;
    bool m_visible = false;
    bool m_shown = false;
    OAHWND m_owner = 0;
    OAHWND m_drain = 0;
};

class CPlatformAudioRenderer;

class CPlatformBasicAudio final : public CBasicAudio {
public:
    explicit CPlatformBasicAudio(CPlatformAudioRenderer* owner)
        : CBasicAudio("PlatformBasicAudio", nullptr), m_owner(owner) {}
    // A member of the renderer: it lives as long as the renderer does.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;
    HRESULT put_Volume(std::int32_t volume) override;
    HRESULT get_Volume(std::int32_t* volume) override;
    HRESULT put_Balance(std::int32_t balance) override;
    HRESULT get_Balance(std::int32_t* balance) override;

private:
    CPlatformAudioRenderer* m_owner;
};

// Samples are written into a half-second looping buffer at their
// presentation times; playback starts once a tenth of a second is queued.
class CPlatformAudioRenderer final : public CBaseRenderer {
public:
    explicit CPlatformAudioRenderer(HRESULT* result)
        : CBaseRenderer(CLSID_PlatformAudioRenderer, "PlatformAudioRenderer", nullptr, result), m_audio(this) {}
    ~CPlatformAudioRenderer() override { DropDevice(); }

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IBasicAudio)
            return m_audio.NonDelegatingQueryInterface(iid, object);
        return CBaseRenderer::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT CheckMediaType(const CMediaType* type) override {
        if (type == nullptr)
            return E_POINTER;
        if (type->majortype != MEDIATYPE_Audio)
            return VFW_E_INVALIDMEDIATYPE;
        if (type->subtype != MEDIASUBTYPE_PCM)
            return VFW_E_INVALIDSUBTYPE;
        WAVEFORMATEX format{};
        if (!WaveFormatOf(*type, &format) || format.wFormatTag != WAVE_FORMAT_PCM || format.nBlockAlign == 0 ||
            format.nAvgBytesPerSec < 10 * std::uint32_t{format.nBlockAlign})
            return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    HRESULT SetMediaType(const CMediaType* type) override {
        WAVEFORMATEX format{};
        if (type == nullptr || !WaveFormatOf(*type, &format))
            return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        DropDevice();
        audio::IDirectSound8* device = nullptr;
        HRESULT hr = audio::CreateDirectSound8(&device);
        if (FAILED(hr))
            return hr;
        m_device = device;
        hr = m_device->Initialize(nullptr);
        if (SUCCEEDED(hr))
            hr = m_device->SetCooperativeLevel(nullptr, audio::DSSCL_PRIORITY);
        if (SUCCEEDED(hr))
            hr = SetPrimaryFormat(format);
        if (FAILED(hr)) {
            DropDevice();
            return hr;
        }
        // Whole sample frames, so a wrapped write never splits one.
        m_bufferSize = format.nAvgBytesPerSec / 2 / format.nBlockAlign * format.nBlockAlign;
        m_threshold = format.nAvgBytesPerSec / 10;
        audio::DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = audio::DSBCAPS_CTRLPAN | audio::DSBCAPS_CTRLVOLUME | audio::DSBCAPS_GLOBALFOCUS |
                       audio::DSBCAPS_GETCURRENTPOSITION2;
        desc.dwBufferBytes = static_cast<DWORD>(m_bufferSize);
        desc.lpwfxFormat = &format;
        hr = m_device->CreateSoundBuffer(&desc, &m_buffer, nullptr);
        if (FAILED(hr)) {
            m_buffer = nullptr;
            DropDevice();
            return hr;
        }
        m_buffer->SetVolume(m_volume);
        m_buffer->SetPan(m_balance);
        m_cursor = 0;
        m_written = 0;
        m_started = false;
        return S_OK;
    }

    HRESULT OnStartStreaming() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer == nullptr)
            return S_OK;
        m_buffer->SetCurrentPosition(0);
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        HRESULT hr = m_buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, audio::DSBLOCK_ENTIREBUFFER);
        if (hr == audio::DSERR_BUFFERLOST && SUCCEEDED(m_buffer->Restore()))
            hr = m_buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, audio::DSBLOCK_ENTIREBUFFER);
        if (SUCCEEDED(hr)) {
            std::memset(first, 0, firstBytes);
            m_buffer->Unlock(first, firstBytes, second, secondBytes);
        }
        m_cursor = 0;
        m_written = 0;
        m_started = false;
        return S_OK;
    }

    HRESULT OnStopStreaming() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer != nullptr) {
            m_buffer->Stop();
            m_buffer->SetCurrentPosition(0);
        }
        m_cursor = 0;
        m_written = 0;
        m_started = false;
        return S_OK;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (sample == nullptr)
            return E_POINTER;
        std::uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || data == nullptr)
            return S_OK;
        const std::int32_t length = sample->GetActualDataLength();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer == nullptr || length <= 0 || length > sample->GetSize())
            return S_OK;
        std::uint64_t left = static_cast<std::uint64_t>(length);
        const std::uint8_t* from = data;
        // A sample longer than the ring is written in ring-sized parts.
        while (left > 0) {
            const auto n = static_cast<DWORD>(std::min<std::uint64_t>(left, m_bufferSize));
            void* first = nullptr;
            void* second = nullptr;
            DWORD firstBytes = 0, secondBytes = 0;
            if (FAILED(m_buffer->Lock(static_cast<DWORD>(m_cursor), n, &first, &firstBytes, &second, &secondBytes, 0)))
                return E_OUTOFMEMORY;
            std::memcpy(first, from, firstBytes);
            if (second != nullptr && secondBytes > 0)
                std::memcpy(second, from + firstBytes, secondBytes);
            m_buffer->Unlock(first, firstBytes, second, secondBytes);
            m_cursor = (m_cursor + n) % m_bufferSize;
            m_written += n;
            from += n;
            left -= n;
            if (!m_started && (m_written >= m_threshold || m_cursor == 0)) {
                m_buffer->Play(0, 0, audio::DSBPLAY_LOOPING);
                m_started = true;
            }
        }
        return S_OK;
    }

    HRESULT SetVolume(std::int32_t volume) {
        if (volume < -10000 || volume > 0)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_volume = volume;
        return m_buffer != nullptr ? m_buffer->SetVolume(volume) : S_OK;
    }
    HRESULT SetBalance(std::int32_t balance) {
        if (balance < -10000 || balance > 10000)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        m_balance = balance;
        return m_buffer != nullptr ? m_buffer->SetPan(balance) : S_OK;
    }
    std::int32_t Volume() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_volume;
    }
    std::int32_t Balance() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_balance;
    }

private:
    HRESULT SetPrimaryFormat(const WAVEFORMATEX& format) {
        audio::DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = audio::DSBCAPS_PRIMARYBUFFER;
        audio::IDirectSoundBuffer* primary = nullptr;
        HRESULT hr = m_device->CreateSoundBuffer(&desc, &primary, nullptr);
        if (FAILED(hr))
            return hr;
        // The output follows the movie's rate and width (at most stereo), so
        // the mix adds no conversion of its own.
        const WAVEFORMATEX out = MakePcmFormat(static_cast<std::uint16_t>(std::min<std::uint16_t>(format.nChannels, 2)),
                                               format.nSamplesPerSec, format.wBitsPerSample);
        primary->SetFormat(&out);
        primary->Release();
        return S_OK;
    }

    void DropDevice() {
        if (m_buffer != nullptr) {
            m_buffer->Stop();
            m_buffer->Release();
            m_buffer = nullptr;
        }
        if (m_device != nullptr) {
            m_device->Release();
            m_device = nullptr;
        }
    }

    std::mutex m_lock;
    CPlatformBasicAudio m_audio;
    audio::IDirectSound8* m_device = nullptr;
    audio::IDirectSoundBuffer* m_buffer = nullptr;
    std::uint64_t m_bufferSize = 0;
    std::uint64_t m_threshold = 0;
    std::uint64_t m_cursor = 0;
    std::uint64_t m_written = 0;
    bool m_started = false;
    std::int32_t m_volume = 0;
    std::int32_t m_balance = 0;
};

ULONG CPlatformBasicAudio::NonDelegatingAddRef() {
    return m_owner->NonDelegatingAddRef();
}
ULONG CPlatformBasicAudio::NonDelegatingRelease() {
    return m_owner->NonDelegatingRelease();
}
HRESULT CPlatformBasicAudio::put_Volume(std::int32_t volume) {
    return m_owner->SetVolume(volume);
}
HRESULT CPlatformBasicAudio::get_Volume(std::int32_t* volume) {
    if (volume == nullptr)
        return E_POINTER;
    *volume = m_owner->Volume();
    return S_OK;
}
HRESULT CPlatformBasicAudio::put_Balance(std::int32_t balance) {
    return m_owner->SetBalance(balance);
}
HRESULT CPlatformBasicAudio::get_Balance(std::int32_t* balance) {
    if (balance == nullptr)
        return E_POINTER;
    *balance = m_owner->Balance();
    return S_OK;
}

// Graph events reach the player as a message in the window layer's queue.
void PostGraphNotify(OAHWND window, std::int32_t message, LONG_PTR wParam, LONG_PTR lParam) {
    platform::window::PostMessageW(reinterpret_cast<platform::window::HWND>(window),
                                   static_cast<std::uint32_t>(message), static_cast<platform::window::WPARAM>(wParam),
                                   static_cast<platform::window::LPARAM>(lParam));
}

template <class T> IBaseFilter* NewRenderer() {
    HRESULT result = S_OK;
    auto* renderer = new T(&result);
    if (FAILED(result)) {
        delete renderer;
        return nullptr;
    }
    renderer->NonDelegatingAddRef();
    return renderer;
}

} // namespace

IBaseFilter* CreateWindowVideoRenderer() {
    return NewRenderer<CWindowVideoRenderer>();
}
IBaseFilter* CreatePlatformAudioRenderer() {
    return NewRenderer<CPlatformAudioRenderer>();
}

void RegisterPlatformRenderers() {
    SetGraphNotifyHook(&PostGraphNotify);
    RegisterMediaFilter({CLSID_WindowVideoRenderer,
                         u"Video Renderer",
                         MERIT_PREFERRED,
                         {{MEDIATYPE_Video, MEDIASUBTYPE_RGB32}, {MEDIATYPE_Video, MEDIASUBTYPE_ARGB32}},
                         {},
                         true,
                         &CreateWindowVideoRenderer});
    RegisterMediaFilter({CLSID_PlatformAudioRenderer,
                         u"Audio Renderer",
                         MERIT_PREFERRED,
                         {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
                         {},
                         true,
                         &CreatePlatformAudioRenderer});
}

} // namespace platform::media
