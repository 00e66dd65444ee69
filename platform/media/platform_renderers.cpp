// The window video renderer and the platform audio renderer.
#include "platform/media/platform_renderers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/media/reference_clock.h"
#include "platform/media/renderer.h"
#include "platform/window/window.h"

namespace platform::media {
namespace {

std::mutex g_sampleHookLock;
std::shared_ptr<const AudioSampleHook> g_sampleHook;
// Lets samples skip the lock while nobody watches.
std::atomic<bool> g_sampleHooked{false};

void CallSampleHook(IMediaSample* sample) {
    if (!g_sampleHooked.load())
        return;
    std::shared_ptr<const AudioSampleHook> hook;
    {
        std::lock_guard<std::mutex> guard(g_sampleHookLock);
        hook = g_sampleHook;
    }
    if (hook)
        (*hook)(sample);
}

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

// The sound plays from a looping buffer of one second. Counted from where
// the stream began, each buffer position plays at a stream time; the two
// are tied together when the buffer starts playing. A stream that begins
// while the graph is paused has its first sound written before the clock
// runs (the renderer is ready to run once it holds some), and the buffer
// starts, with the run, where the clock then is. Every other sample is
// rendered a little before its start time and written where the buffer
// plays at that time: sound that follows on is written right after the
// sample before it, sound that comes late loses its part that is already
// past and keeps the rest at its time, and sound that lost its place (a
// gap, a drifting device) is put back where it belongs. Everything ahead of
// the play cursor that holds no sound is silence. The stream is complete
// once the device has played out the last sound written, or, when the
// device stands still, once the clock is further past its end than a
// device is followed. Without a clock or time stamps the samples simply
// follow each other.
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
        m_block = format.nBlockAlign;
        m_bytesPerSecond = format.nAvgBytesPerSec;
        // 8-bit PCM is unsigned: its silence is 0x80.
        m_silence = format.wBitsPerSample == 8 ? 0x80 : 0x00;
        m_bufferSize = format.nAvgBytesPerSec / m_block * m_block;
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
        m_fresh = true;
        return S_OK;
    }

    HRESULT Run(REFERENCE_TIME start) override {
        const HRESULT hr = CBaseRenderer::Run(start);
        if (FAILED(hr))
            return hr;
        REFERENCE_TIME now = 0;
        const bool clocked = StreamTimeNow(&now);
        std::lock_guard<std::mutex> guard(m_lock);
        // The clock runs: the sound cued while paused plays from where the
        // clock is.
        if (m_buffer != nullptr && !m_started && m_playing && m_written > m_played)
            StartLocked(clocked, now);
        return hr;
    }

    HRESULT OnStartStreaming() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer == nullptr)
            return S_OK;
        BeginStreamLocked();
        m_playing = true;
        // Run after a pause goes on with what the buffer holds: the clock
        // goes on from where it stopped, and so does the play cursor.
        if (m_started)
            PlayLocked();
        return S_OK;
    }

    HRESULT OnStopStreaming() override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer != nullptr)
            m_buffer->Stop();
        m_playing = false;
        return S_OK;
    }

    HRESULT Stop() override {
        const HRESULT hr = CBaseRenderer::Stop();
        std::lock_guard<std::mutex> guard(m_lock);
        // The next run starts a new stream.
        m_fresh = true;
        return hr;
    }

    HRESULT BeginFlush() override {
        const HRESULT hr = CBaseRenderer::BeginFlush();
        std::lock_guard<std::mutex> guard(m_lock);
        // What was written belongs to the positions before the seek.
        if (m_buffer != nullptr) {
            TrackLocked(kNoTime);
            ClearLocked(m_played, m_bufferSize);
        }
        m_written = m_played;
        m_placed = false;
        m_anchored = false; // the stream's times start again
        m_endKnown = false;
        m_ended = false;
        m_started = false; // and the buffer is tied to the clock anew
        m_cueing = false;
        m_cued = false;
        m_tailCleared = false;
        return hr;
    }

    HRESULT Receive(IMediaSample* sample) override {
        if (sample == nullptr)
            return E_POINTER;
        CallSampleHook(sample);
        if (CueSample(sample))
            return S_OK;
        return CBaseRenderer::Receive(sample);
    }

    REFERENCE_TIME RenderAhead() override { return kWriteAhead; }

    bool CompletionTime(REFERENCE_TIME* streamTime) override {
        REFERENCE_TIME now = 0;
        const bool clocked = StreamTimeNow(&now);
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer != nullptr) {
            TrackLocked(clocked ? now : kNoTime);
            // Nothing plays after the last sound. Cleared once: the cursor
            // may be close to the end when it is asked again, and the frame
            // before memory being written is not heard.
            if (!m_tailCleared)
                ClearLocked(m_written, m_played + m_bufferSize - m_written);
            m_tailCleared = true;
        }
        m_ended = true;
        if (m_buffer != nullptr && !m_started && m_playing && ReadyToStartLocked())
            StartLocked(clocked, now);
        if (!m_endKnown)
            return false;
        // When the clock says the last sound written has played.
        const REFERENCE_TIME planned = m_anchor + DurationOf(m_written);
        if (!clocked || !m_started) {
            *streamTime = planned;
            return true;
        }
        if (m_played >= m_written)
            return false;
        // A device behind the clock has the rest still to play; one further
        // behind than it is followed is not waited for.
        *streamTime = std::min(now + DurationOf(m_written - m_played), planned + kResyncLimit);
        return true;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        if (sample == nullptr)
            return E_POINTER;
        std::uint8_t* data = nullptr;
        if (FAILED(sample->GetPointer(&data)) || data == nullptr)
            return S_OK;
        const std::int32_t length = sample->GetActualDataLength();
        REFERENCE_TIME now = 0;
        const bool clocked = StreamTimeNow(&now);
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        const bool timed = clocked && SUCCEEDED(sample->GetTime(&start, &end));
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer == nullptr || length <= 0 || length > sample->GetSize())
            return S_OK;
        BeginStreamLocked();
        TrackLocked(clocked ? now : kNoTime);
        if (clocked) {
            // The buffer plays in step with the clock from where it was tied
            // to it; a device that fell far behind or ran ahead (stalled, or
            // driven by nobody) is tied to it again where it is.
            const REFERENCE_TIME heard = m_anchor + DurationOf(m_played);
            if (!m_anchored || (m_started && (heard - now > kResyncLimit || now - heard > kResyncLimit))) {
                m_anchor = now - DurationOf(m_played);
                m_anchored = true;
                m_placed = false;
            }
        }
        if (FAILED(PlaceLocked(data, static_cast<std::uint64_t>(length), timed, start)))
            return E_OUTOFMEMORY;
        // The first sound starts the buffer; the silence before it keeps the
        // sound at its time.
        if (!m_started && m_playing && ReadyToStartLocked())
            StartLocked(clocked, now);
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

    // Sound is rendered this long before it plays, which leaves room for
    // samples that come a little late.
    static constexpr REFERENCE_TIME kWriteAhead = 200 * kUnitsPerMillisecond;
    // Sound that follows on stays where the sound before it ended unless
    // that is further than this from where its time stamp belongs.
    static constexpr REFERENCE_TIME kDriftAllowed = 20 * kUnitsPerMillisecond;
    // A play cursor further than this from the clock no longer follows it.
    static constexpr REFERENCE_TIME kResyncLimit = 200 * kUnitsPerMillisecond;
    // Sound held before the buffer starts while running: more than a
    // device's write cursor leads its play cursor by.
    static constexpr REFERENCE_TIME kStartAhead = 20 * kUnitsPerMillisecond;
    // Sound cued while paused starts this far after the play cursor: a run
    // that reaches the renderer before the clock reaches the stream's start
    // (the graph's lead) starts the buffer in the silence before it.
    static constexpr REFERENCE_TIME kCueLead = 2 * kGraphRunLead;
    // Sound cued while paused before the renderer is ready to run: enough
    // for what follows to come while it plays.
    static constexpr REFERENCE_TIME kCueAhead = 100 * kUnitsPerMillisecond;
    // No stream time.
    static constexpr REFERENCE_TIME kNoTime = std::numeric_limits<REFERENCE_TIME>::min();

    std::int64_t BytesOf(REFERENCE_TIME time) const {
        const std::int64_t frames = time * static_cast<std::int64_t>(m_bytesPerSecond / m_block) / kUnitsPerSecond;
        return frames * static_cast<std::int64_t>(m_block);
    }
    REFERENCE_TIME DurationOf(std::uint64_t bytes) const {
        return static_cast<REFERENCE_TIME>(bytes * kUnitsPerSecond / m_bytesPerSecond);
    }

    // Under m_lock: a stream that starts after a Stop (or a new type) starts
    // from an empty buffer at its beginning.
    void BeginStreamLocked() {
        if (!m_fresh)
            return;
        m_buffer->SetCurrentPosition(0);
        ClearLocked(0, m_bufferSize);
        m_played = m_written = 0;
        m_lead = 0;
        m_lastCursor = 0;
        m_lastTime = kNoTime;
        m_placed = false;
        m_anchored = false;
        m_endKnown = false;
        m_started = false;
        m_ended = false;
        m_cueing = false;
        m_cued = false;
        m_tailCleared = false;
        m_fresh = false;
    }

    // Paused, a stream's first sound (at most kWriteAhead into it) is
    // written at once, where its time falls once the clock runs from the
    // stream's start, until kCueAhead of it is there; what comes after
    // waits in Receive for the run. True when the sample was taken.
    // Takes m_lock under m_RendererLock; nothing takes them the other way
    // round.
    bool CueSample(IMediaSample* sample) {
        REFERENCE_TIME start = 0;
        REFERENCE_TIME end = 0;
        std::uint8_t* data = nullptr;
        const HRESULT timed = sample->GetTime(&start, &end);
        const std::int32_t length = sample->GetActualDataLength();
        if (FAILED(timed) || start >= kWriteAhead || FAILED(sample->GetPointer(&data)) || data == nullptr ||
            length <= 0 || length > sample->GetSize())
            return false;
        std::lock_guard<std::mutex> state(m_RendererLock);
        if (m_renderState != State_Paused || m_bFlushing || m_bEOS || m_pMediaSample != nullptr || m_bRendering ||
            m_clock == nullptr)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_buffer == nullptr || m_cued)
            return false;
        BeginStreamLocked();
        // A pause after the buffer played: the sample waits for the run.
        if (m_started)
            return false;
        if (!m_anchored) {
            // A stream begins at stream time 0 (a run from stopped, or a
            // seek), a little after the buffer's cursor.
            TrackLocked(kNoTime);
            m_anchor = -DurationOf(m_played) - kCueLead;
            m_anchored = true;
            m_placed = false;
            m_cueing = true;
        } else if (!m_cueing) {
            return false;
        }
        if (FAILED(PlaceLocked(data, static_cast<std::uint64_t>(length), true, start)))
            return false;
        ++m_renderedCount;
        if (timed == S_OK)
            m_renderedUntil = end;
        if (m_written >= m_played + static_cast<std::uint64_t>(BytesOf(kCueLead + kCueAhead))) {
            m_cued = true;
            m_stateChanged.notify_all();
        }
        return true;
    }

    bool HasCueLocked() override { return m_cued; }

    // Under m_lock: the buffer holds enough to start. A device takes what
    // lies before its write cursor as soon as it plays, so a start with less
    // than that would lose the beginning of the sound after it.
    bool ReadyToStartLocked() const {
        return m_written >= m_played + static_cast<std::uint64_t>(BytesOf(kStartAhead)) ||
               (m_ended && m_written > m_played);
    }

    // Under m_lock: the buffer starts playing at stream time `now` (when
    // clocked), from where the buffer plays at that time: the silence before
    // the sound is skipped, and sound written for earlier is already past
    // and is not heard.
    void StartLocked(bool clocked, REFERENCE_TIME now) {
        if (clocked && m_anchored) {
            const std::int64_t ahead = BytesOf(now - (m_anchor + DurationOf(m_played)));
            if (ahead >= 0 && static_cast<std::uint64_t>(ahead) < m_bufferSize / 2) {
                if (ahead > 0) {
                    m_played += static_cast<std::uint64_t>(ahead);
                    m_written = std::max(m_written, m_played);
                    m_lastCursor = static_cast<DWORD>(m_played % m_bufferSize);
                    m_buffer->SetCurrentPosition(m_lastCursor);
                }
            } else {
                // Far from it: the buffer is tied to the clock anew.
                m_anchor = now - DurationOf(m_played);
                m_placed = false;
            }
            m_lastTime = now;
        }
        m_started = true;
        m_cueing = false;
        m_cued = false;
        PlayLocked();
    }

    // Under m_lock: writes a sample's bytes where they belong (see the class
    // comment). A failed lock of the buffer is answered.
    HRESULT PlaceLocked(const std::uint8_t* from, std::uint64_t bytes, bool timed, REFERENCE_TIME start) {
        auto at = static_cast<std::int64_t>(m_written);
        if (timed) {
            // Where the buffer plays at the sample's start. The clock, not
            // the play cursor, says where: a cursor moves in steps of the
            // device's own.
            const std::int64_t wanted = BytesOf(start - m_anchor);
            const auto written = static_cast<std::int64_t>(m_written);
            if (!m_placed || wanted - written > BytesOf(kDriftAllowed) || written - wanted > BytesOf(kDriftAllowed))
                at = wanted;
            m_endKnown = true;
        } else if (!m_placed) {
            at = static_cast<std::int64_t>(m_played);
        }
        // The device may already have taken the bytes up to its write
        // cursor: what is late of the sample is not heard.
        const auto earliest = static_cast<std::int64_t>(m_played + m_lead);
        if (at < earliest) {
            const std::uint64_t late = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(earliest - at));
            from += late;
            bytes -= late;
            at = earliest;
        }
        const auto to = static_cast<std::uint64_t>(at);
        // Never over sound not yet played.
        const std::uint64_t room = m_played + m_bufferSize > to ? m_played + m_bufferSize - to : 0;
        bytes = std::min(bytes, room);
        if (to > m_written)
            ClearLocked(m_written, std::min(to, m_played + m_bufferSize) - m_written);
        if (bytes > 0 && FAILED(WriteLocked(to, from, bytes)))
            return E_OUTOFMEMORY;
        m_written = std::max(m_written, to + bytes);
        m_tailCleared = false;
        // Nothing of a sample that was all past: the next one is placed by
        // its own time, not after it.
        m_placed = bytes > 0;
        return S_OK;
    }

    // Under m_lock: moves the count of played bytes on by the play cursor's
    // move. The clock says how many turns of the buffer passed between two
    // looks (stream time now, or kNoTime to take the shortest move).
    void TrackLocked(REFERENCE_TIME now) {
        DWORD play = 0;
        DWORD write = 0;
        if (FAILED(m_buffer->GetCurrentPosition(&play, &write)))
            return;
        std::uint64_t moved = (play + m_bufferSize - m_lastCursor) % m_bufferSize;
        if (now != kNoTime && m_lastTime != kNoTime && m_started && m_playing && now > m_lastTime) {
            const std::uint64_t expected = static_cast<std::uint64_t>(BytesOf(now - m_lastTime));
            while (moved + m_bufferSize / 2 < expected)
                moved += m_bufferSize;
        }
        m_played += moved;
        m_lastCursor = play;
        m_lastTime = now;
        m_lead = (write + m_bufferSize - play) % m_bufferSize;
    }

    void PlayLocked() {
        if (m_buffer->Play(0, 0, audio::DSBPLAY_LOOPING) == audio::DSERR_BUFFERLOST && SUCCEEDED(m_buffer->Restore()))
            m_buffer->Play(0, 0, audio::DSBPLAY_LOOPING);
    }

    // Under m_lock: bytes at the counted positions from `at` on, wrapping.
    HRESULT WriteLocked(std::uint64_t at, const std::uint8_t* from, std::uint64_t bytes) {
        return TouchLocked(at, bytes, [&](void* to, DWORD n) {
            std::memcpy(to, from, n);
            from += n;
        });
    }
    void ClearLocked(std::uint64_t at, std::uint64_t bytes) {
        TouchLocked(at, std::min(bytes, m_bufferSize), [this](void* to, DWORD n) { std::memset(to, m_silence, n); });
    }
    template <class Write> HRESULT TouchLocked(std::uint64_t at, std::uint64_t bytes, Write write) {
        if (bytes == 0)
            return S_OK;
        void* first = nullptr;
        void* second = nullptr;
        DWORD firstBytes = 0, secondBytes = 0;
        HRESULT hr = m_buffer->Lock(static_cast<DWORD>(at % m_bufferSize), static_cast<DWORD>(bytes), &first,
                                    &firstBytes, &second, &secondBytes, 0);
        if (hr == audio::DSERR_BUFFERLOST && SUCCEEDED(m_buffer->Restore()))
            hr = m_buffer->Lock(static_cast<DWORD>(at % m_bufferSize), static_cast<DWORD>(bytes), &first, &firstBytes,
                                &second, &secondBytes, 0);
        if (FAILED(hr))
            return hr;
        write(first, firstBytes);
        if (second != nullptr && secondBytes > 0)
            write(second, secondBytes);
        return m_buffer->Unlock(first, firstBytes, second, secondBytes);
    }

    std::mutex m_lock;
    CPlatformBasicAudio m_audio;
    audio::IDirectSound8* m_device = nullptr;
    audio::IDirectSoundBuffer* m_buffer = nullptr;
    std::uint64_t m_bufferSize = 0;
    std::uint64_t m_block = 1;
    std::uint64_t m_bytesPerSecond = 1;
    std::uint8_t m_silence = 0;
    // Positions count bytes since the stream began, so that they never
    // wrap: the buffer offset is the position modulo its size.
    std::uint64_t m_played = 0;  // where the play cursor is
    std::uint64_t m_written = 0; // the end of the last sound written
    std::uint64_t m_lead = 0;    // the write cursor's lead on the play cursor
    DWORD m_lastCursor = 0;
    REFERENCE_TIME m_lastTime = kNoTime;
    REFERENCE_TIME m_anchor = 0; // stream time at which position 0 plays
    bool m_anchored = false;
    bool m_endKnown = false;
    bool m_placed = false;  // the last sample was written where it belongs
    bool m_playing = false; // the graph runs
    bool m_started = false; // the buffer plays the stream (since it began or a flush)
    bool m_ended = false;   // the end of the stream came
    bool m_fresh = true;    // the next sample or run starts a new stream
    bool m_cueing = false;  // paused, the stream's first sound is being written
    // Enough of it is written; read under m_RendererLock.
    std::atomic<bool> m_cued{false};
    bool m_tailCleared = false; // nothing is written since the end was cleared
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

void SetAudioSampleHook(AudioSampleHook hook) {
    std::shared_ptr<const AudioSampleHook> next =
        hook ? std::make_shared<const AudioSampleHook>(std::move(hook)) : nullptr;
    std::lock_guard<std::mutex> guard(g_sampleHookLock);
    g_sampleHook.swap(next);
    g_sampleHooked.store(g_sampleHook != nullptr);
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
