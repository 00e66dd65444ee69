// The platform's renderers: frames in the window layer's video overlay, PCM
// through the headless mixer, and both found by the graph when it renders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "platform/audio/headless_audio.h"
#include "platform/backend.h"
#include "platform/com/com_ptr.h"
#include "platform/media/base_filter.h"
#include "platform/media/filter_graph.h"
#include "platform/media/filter_registry.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_type.h"
#include "platform/media/platform_renderers.h"
#include "platform/media/reference_clock.h"
#include "platform/window/headless.h"
#include "platform/window/window.h"

namespace {

using namespace platform::media;
using platform::com::ComPtr;

// Depth and subtype are set apart from each other, so a test can build a type that contradicts
// itself. A positive height means rows stored bottom-up, a negative one top-down.
CMediaType PrVideoType(const GUID& subtype, std::int32_t width, std::int32_t height, std::uint16_t bits) {
    CMediaType type(MEDIATYPE_Video);
    type.SetSubtype(subtype);
    type.SetFormatType(FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biBitCount = bits;
    WriteVideoInfoHeader(info, type.AllocFormatBuffer(kVideoInfoHeaderSize));
    return type;
}

CMediaType PrAudioType(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    CMediaType type(MEDIATYPE_Audio);
    type.SetSubtype(MEDIASUBTYPE_PCM);
    type.SetFormatType(FORMAT_WaveFormatEx);
    WriteWaveFormat(MakePcmFormat(channels, rate, bits), type.AllocFormatBuffer(kWaveFormatFixedSize));
    return type;
}

// An output pin that delivers given bytes in samples of a fixed size.
class PrOutPin final : public CBaseOutputPin {
public:
    PrOutPin(CBaseFilter* filter, CCritSec* lock, CMediaType offer, std::int32_t bufferBytes)
        : CBaseOutputPin("PrOutPin", filter, lock, nullptr, u"Out"), m_offer(std::move(offer)),
          m_bufferBytes(bufferBytes) {}

    // Only the exact offer is accepted, so a connection either uses that type or fails; no other
    // type can be agreed on by the way.
    HRESULT CheckMediaType(const CMediaType* type) override {
        return *type == m_offer ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* type) override {
        if (position != 0)
            return VFW_S_NO_MORE_ITEMS;
        *type = m_offer;
        return S_OK;
    }
    // Two buffers of the given size. DeliverBytes copies into them without a check, so its count
    // must not exceed m_bufferBytes.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        request->cBuffers = 2;
        request->cbBuffer = m_bufferBytes;
        ALLOCATOR_PROPERTIES actual{};
        return allocator->SetProperties(request, &actual);
    }
    // Without times unless `start` is given.
    HRESULT DeliverBytes(const std::uint8_t* bytes, std::int32_t count, REFERENCE_TIME start = -1,
                         REFERENCE_TIME end = -1) {
        IMediaSample* sample = nullptr;
        // Can wait while both buffers are in use. On failure there is no sample to release.
        HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        std::uint8_t* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, bytes, static_cast<std::size_t>(count));
        // The renderer judges a sample by this length and not by the size of the buffer: 40 bytes
        // in a 48-byte buffer make a short frame.
        sample->SetActualDataLength(count);
        if (start >= 0)
            sample->SetTime(&start, &end);
        hr = Deliver(sample);
        // This drops only the reference taken here; a renderer that needs the sample for longer
        // must hold its own.
        sample->Release();
        return hr;
    }

private:
    CMediaType m_offer;
    std::int32_t m_bufferBytes;
};

class PrSource final : public CBaseFilter {
public:
    PrSource(const CMediaType& offer, std::int32_t bufferBytes) : CBaseFilter("PrSource", &m_lock, GUID_NULL) {
        // Made in the body, when m_lock has been constructed, as the pin is given its address.
        pin = std::make_unique<PrOutPin>(this, &m_lock, offer, bufferBytes);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin.get() : nullptr; }

    // Declared before the pin, so it is destroyed after it and the pin's lock outlives the pin.
    CCritSec m_lock;
    std::unique_ptr<PrOutPin> pin;
};

// The reference that Next hands out goes to the caller, which has to release it or attach it to a
// ComPtr.
IPin* PrFirstPin(IBaseFilter* filter) {
    ComPtr<IEnumPins> pins;
    filter->EnumPins(pins.ReleaseAndGetAddressOf());
    IPin* pin = nullptr;
    std::uint32_t fetched = 0;
    pins->Next(1, &pin, &fetched);
    return pin;
}

// A source wired straight to a renderer and running without a clock, so
// every sample renders as it arrives.
struct PrRig {
    // Takes over the caller's reference to the renderer and holds the source by a manual AddRef,
    // matched in the destructor. The result of connecting is only stored, because some tests
    // expect a refusal.
    PrRig(IBaseFilter* made, const CMediaType& type, std::int32_t bufferBytes)
        : renderer(ComPtr<IBaseFilter>::Attach(made)), source(new PrSource(type, bufferBytes)) {
        source->AddRef();
        input = ComPtr<IPin>::Attach(PrFirstPin(renderer.Get()));
        connected = source->pin->Connect(input.Get(), nullptr);
    }
    // The renderer stops first, which frees a delivery that may be waiting in it. Pins refuse to
    // disconnect while their filter is active, and each end has to be disconnected by itself, so
    // both follow after the stops.
    ~PrRig() {
        renderer->Stop();
        source->Stop();
        source->pin->Disconnect();
        input->Disconnect();
        input.Reset();
        source->Release();
    }
    // The renderer goes first, so it can take samples by the time the source runs. Start time 0
    // makes stream time equal to clock time where a test sets a clock.
    void Run() {
        ASSERT_EQ(renderer->Run(0), S_OK);
        ASSERT_EQ(source->Run(0), S_OK);
    }
    ComPtr<IBaseFilter> renderer;
    PrSource* source;
    ComPtr<IPin> input;
    HRESULT connected = E_FAIL;
};

TEST(WindowVideoRendererTest, FramesReachTheOverlayUprightOpaqueAndPlaced) {
    // The overlay is shared by the whole process; what an earlier test left in it would count
    // here.
    platform::window::ClearVideoOverlay();
    const CMediaType type = PrVideoType(MEDIASUBTYPE_RGB32, 4, 3, 32);
    {
        // 48 bytes are one whole frame: 4 by 3 pixels of 4 bytes.
        PrRig rig(CreateWindowVideoRenderer(), type, 48);
        ASSERT_EQ(rig.connected, S_OK);
        ComPtr<IVideoWindow> window;
        ASSERT_EQ(
            rig.renderer->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(window.ReleaseAndGetAddressOf())),
            S_OK);
        ComPtr<IBasicVideo> basic;
        ASSERT_EQ(
            rig.renderer->QueryInterface(IID_IBasicVideo, reinterpret_cast<void**>(basic.ReleaseAndGetAddressOf())),
            S_OK);
        std::int32_t w = 0, h = 0;
        EXPECT_EQ(basic->GetVideoSize(&w, &h), S_OK);
        EXPECT_EQ(w, 4);
        EXPECT_EQ(h, 3);
        // Left 10, top 20, width 40, height 30. The overlay below keeps edges instead, so its
        // bottom is 20 + 30 = 50.
        EXPECT_EQ(window->SetWindowPosition(10, 20, 40, 30), S_OK);
        std::int32_t l = 0, t = 0;
        EXPECT_EQ(window->GetWindowPosition(&l, &t, &w, &h), S_OK);
        EXPECT_EQ(l + t + w + h, 100);
        EXPECT_EQ(window->put_FullScreenMode(OATRUE), E_NOTIMPL);

        // Auto-show makes it visible when the graph runs.
        rig.Run();
        std::uint32_t frame[12];
        for (std::uint32_t i = 0; i < 12; ++i)
            frame[i] = 0x00102030u + i; // rows stored bottom-up, top byte unset
        ASSERT_EQ(rig.source->pin->DeliverBytes(reinterpret_cast<const std::uint8_t*>(frame), 48), S_OK);
        platform::window::VideoOverlay overlay = platform::window::GetVideoOverlay();
        EXPECT_TRUE(overlay.visible);
        EXPECT_EQ(overlay.width, 4u);
        EXPECT_EQ(overlay.height, 3u);
        EXPECT_EQ(overlay.rect.left, 10);
        EXPECT_EQ(overlay.rect.bottom, 50);
        ASSERT_EQ(overlay.pixels.size(), 12u);
        // The expected rows are turned over and the top byte is filled. For y = 0, x = 1 the
        // source is frame[2 * 4 + 1], which is 0x00102039, and the overlay must hold 0xFF102039.
        for (std::uint32_t y = 0; y < 3; ++y)
            for (std::uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(overlay.pixels[y * 4 + x], 0xFF000000u | (0x00102030u + (2 - y) * 4 + x));

        // A short sample is dropped.
        const std::uint64_t frames = overlay.frames;
        // Delivery still succeeds, so a short frame does not end the stream; only the frame count
        // shows that nothing was drawn.
        EXPECT_TRUE(SUCCEEDED(rig.source->pin->DeliverBytes(reinterpret_cast<const std::uint8_t*>(frame), 40)));
        EXPECT_EQ(platform::window::GetVideoOverlay().frames, frames);

        EXPECT_EQ(window->put_Visible(OAFALSE), S_OK);
        std::int32_t visible = OATRUE;
        EXPECT_EQ(window->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible, OAFALSE);
        EXPECT_FALSE(platform::window::GetVideoOverlay().visible);
        // Shown again, so the check after this scope proves that the renderer's end hides the
        // overlay and not the call above.
        window->put_Visible(OATRUE);
    }
    // The renderer's end takes the overlay down.
    EXPECT_FALSE(platform::window::GetVideoOverlay().visible);
    EXPECT_TRUE(platform::window::GetVideoOverlay().pixels.empty());
}

TEST(WindowVideoRendererTest, RefusesWhatItCannotShow) {
    // One fault in each type: a subtype that is not taken, an RGB32 subtype whose header says 16
    // bits, and sound instead of video.
    for (const CMediaType& type : {PrVideoType(MEDIASUBTYPE_RGB24, 4, 3, 24), PrVideoType(MEDIASUBTYPE_RGB32, 4, 3, 16),
                                   PrAudioType(2, 44100, 16)}) {
        PrRig rig(CreateWindowVideoRenderer(), type, 64);
        EXPECT_LT(rig.connected, 0);
    }
}

class PlatformAudioRendererTest : public ::testing::Test {
protected:
    // The mixer and its capture are shared by the process, so they are cleared on both sides of
    // each test.
    void SetUp() override { platform::audio::headless::Reset(); }
    void TearDown() override { platform::audio::headless::Reset(); }
};

TEST_F(PlatformAudioRendererTest, ThePcmStreamIsWhatTheMixerPlays) {
    const CMediaType type = PrAudioType(2, 44100, 16);
    // 4410 bytes are 1102.5 stereo frames, so every other sample starts in the middle of a frame.
    // The renderer has to join the bytes without padding or rounding at the seams.
    PrRig rig(CreatePlatformAudioRenderer(), type, 4410);
    ASSERT_EQ(rig.connected, S_OK);
    ComPtr<IBasicAudio> audio;
    ASSERT_EQ(rig.renderer->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(audio.ReleaseAndGetAddressOf())),
              S_OK);
    rig.Run();

    std::vector<std::uint8_t> pcm(4410 * 6);
    // The i / 3 term keeps the pattern from repeating every 256 bytes, so a shifted or swapped
    // block shows up.
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::uint8_t>((i * 7 + i / 3) & 0xFF);
    for (std::size_t at = 0; at < pcm.size(); at += 4410)
        ASSERT_EQ(rig.source->pin->DeliverBytes(pcm.data() + at, 4410), S_OK);
    // The capture is emptied after the writes and before the step, so it holds exactly what the
    // mixer plays next: 26460 bytes, or 6615 frames.
    platform::audio::headless::ClearCapture();
    platform::audio::headless::Step(static_cast<std::uint32_t>(pcm.size() / 4));
    EXPECT_EQ(platform::audio::headless::Capture(), pcm);

    // Volume counts hundredths of a decibel: full, 6 dB down, and silence at the bottom of the
    // range.
    for (const std::int32_t volume : {0, -600, -10000}) {
        EXPECT_EQ(audio->put_Volume(volume), S_OK);
        // 1 is no valid volume, so a getter that writes nothing is caught.
        std::int32_t got = 1;
        EXPECT_EQ(audio->get_Volume(&got), S_OK);
        EXPECT_EQ(got, volume);
    }
    EXPECT_EQ(audio->put_Volume(1), E_INVALIDARG);
    // Balance runs from -10000 to 10000, and the value here is one past the end.
    EXPECT_EQ(audio->put_Balance(10001), E_INVALIDARG);
    EXPECT_EQ(audio->put_Balance(-2500), S_OK);
    std::int32_t balance = 0;
    EXPECT_EQ(audio->get_Balance(&balance), S_OK);
    EXPECT_EQ(balance, -2500);
}

TEST_F(PlatformAudioRendererTest, EightBitSoundIsFollowedByItsOwnSilence) {
    // 8-bit PCM is unsigned: what holds no sound is 0x80, not zero bytes,
    // which are full negative scale.
    const CMediaType type = PrAudioType(2, 44100, 8);
    PrRig rig(CreatePlatformAudioRenderer(), type, 4410);
    ASSERT_EQ(rig.connected, S_OK);
    rig.Run();
    // 0xC0 differs both from 8-bit silence and from zero, so the end of the sound is plain in the
    // capture.
    const std::vector<std::uint8_t> pcm(4410, 0xC0);
    ASSERT_EQ(rig.source->pin->DeliverBytes(pcm.data(), 4410), S_OK);
    platform::audio::headless::ClearCapture();
    // A frame is 2 bytes here: 2205 frames of sound, then 1000 more that must come out as 2000
    // bytes of 0x80.
    platform::audio::headless::Step(4410 / 2 + 1000);
    std::vector<std::uint8_t> want = pcm;
    want.resize(4410 + 2000, 0x80);
    EXPECT_EQ(platform::audio::headless::Capture(), want);
}

TEST_F(PlatformAudioRendererTest, TheGraphRendersStreamsIntoThePlatformRenderers) {
    RegisterPlatformRenderers();
    // A second registration must not upset the rendering below, and one unregister per class at
    // the end is enough.
    RegisterPlatformRenderers();
    ComPtr<IGraphBuilder> graph = ComPtr<IGraphBuilder>::Attach(CreateFilterGraph());
    // The video has a negative height, so its rows are stored top-down, which the renderer must
    // take as well.
    for (const CMediaType& type : {PrVideoType(MEDIASUBTYPE_ARGB32, 8, -2, 32), PrAudioType(1, 22050, 16)}) {
        auto* source = new PrSource(type, 4096);
        // This reference keeps the source alive after the graph has let go of it, until the
        // Release at the end of the pass.
        source->AddRef();
        ASSERT_EQ(graph->AddFilter(source, u"Source"), S_OK);
        // The graph holds nothing but the source, so the renderer has to come from the registry.
        // The graph names it as registered, and the lookup by name relies on that.
        EXPECT_EQ(graph->Render(source->pin.get()), S_OK);
        const char16_t* name = type.majortype == MEDIATYPE_Video ? u"Video Renderer" : u"Audio Renderer";
        ComPtr<IBaseFilter> renderer;
        ASSERT_EQ(graph->FindFilterByName(name, renderer.ReleaseAndGetAddressOf()), S_OK);
        CLSID clsid{};
        renderer->GetClassID(&clsid);
        EXPECT_TRUE(clsid ==
                    (type.majortype == MEDIATYPE_Video ? CLSID_WindowVideoRenderer : CLSID_PlatformAudioRenderer));
        // Both filters leave, so the next pass starts with an empty graph and cannot find the
        // first renderer.
        graph->RemoveFilter(renderer.Get());
        graph->RemoveFilter(source);
        source->Release();
    }
    // The registry outlives the graph; entries left in it would change what later tests render
    // into.
    UnregisterMediaFilter(CLSID_WindowVideoRenderer);
    UnregisterMediaFilter(CLSID_PlatformAudioRenderer);
}

// 16-bit stereo at 44100 Hz, ten milliseconds a sample, with no frame like
// another in the few seconds a test plays.
constexpr std::uint32_t kPrRate = 44100;
// Bytes in a frame: two channels of 16 bits.
constexpr std::uint32_t kPrBlock = 4;
// 441 frames, a whole number, so samples of ten milliseconds follow one another without rounding.
constexpr std::uint32_t kPrSampleFrames = kPrRate / 100;
constexpr REFERENCE_TIME kPrMs = kUnitsPerMillisecond;

// Each frame depends on its index alone, so the expected sound of any stretch can be built from
// its position. Frame 0 is left 7, right 0x8000; frame 1 is left 20, right 0x7FFB.
std::vector<std::uint8_t> PrSignal(std::uint32_t firstFrame, std::uint32_t frames) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = firstFrame; i < firstFrame + frames; ++i) {
        const auto left = static_cast<std::uint16_t>(i * 13 + 7);
        const auto right = static_cast<std::uint16_t>(0x8000 - i * 5);
        for (const std::uint16_t v : {left, right}) {
            // Low byte first, as 16-bit PCM is stored: frame 0 becomes 07 00 00 80.
            bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    return bytes;
}

// Multiplies before it divides, so only the last step cuts off a fraction: 15 ms are 661.5 frames
// and give 661.
std::uint32_t PrFramesOf(REFERENCE_TIME time) {
    return static_cast<std::uint32_t>(time * kPrRate / kUnitsPerSecond);
}

// Delivers the signal from `from` to `to` (stream times on whole samples).
HRESULT PrDeliverSignal(PrOutPin* pin, REFERENCE_TIME from, REFERENCE_TIME to) {
    // Each pass sends ten milliseconds, so both ends must be multiples of that; otherwise frames
    // and times drift apart or the last sample runs past the end.
    for (REFERENCE_TIME at = from; at < to; at += 10 * kPrMs) {
        const std::vector<std::uint8_t> bytes = PrSignal(PrFramesOf(at), kPrSampleFrames);
        const HRESULT hr =
            pin->DeliverBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()), at, at + 10 * kPrMs);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// A sample that comes after its time is heard from where the clock is on:
// what is past of it is not played at all, and the sound after it stays
// with its time, however late the stream starts.
TEST_F(PlatformAudioRendererTest, ALateSampleIsHeardFromItsTimeOnNotPiledAtTheCursor) {
    // On time, half way through the second sample, and half way through the fourth. At 15 ms the
    // first sample is wholly past and the second is heard from its middle; at 35 ms three are
    // dropped and the fourth is cut.
    for (const REFERENCE_TIME late : {0 * kPrMs, 15 * kPrMs, 35 * kPrMs}) {
        SCOPED_TRACE(late / kPrMs);
        platform::audio::headless::Reset();
        CReferenceClock* clock = CReferenceClock::CreateStepped(0);
        {
            PrRig rig(CreatePlatformAudioRenderer(), PrAudioType(2, kPrRate, 16), kPrSampleFrames * kPrBlock);
            ASSERT_EQ(rig.connected, S_OK);
            // There is no graph to hand out a clock, so both filters are given the same one by
            // hand, before they run.
            rig.renderer->SetSyncSource(clock);
            rig.source->SetSyncSource(clock);
            rig.Run();
            // Moved after the run and before the first sample, so the stream is already late when
            // its sound arrives.
            clock->StepTo(late);
            ASSERT_EQ(PrDeliverSignal(rig.source->pin.get(), 0, 100 * kPrMs), S_OK);
            platform::audio::headless::ClearCapture();
            // The buffer started with the first sound written: what it plays
            // from then on is what is due from the clock's time on.
            platform::audio::headless::Step(PrFramesOf(100 * kPrMs - late));
            EXPECT_EQ(platform::audio::headless::Capture(), PrSignal(PrFramesOf(late), PrFramesOf(100 * kPrMs - late)));
        }
        clock->Release();
    }
}

// Paused, the renderer takes in the start of its sound at once, without
// holding the stream up, and is ready to run once it has 100 ms of it; what
// comes after waits for the run. The run plays it all from its first frame.
TEST_F(PlatformAudioRendererTest, APausedRendererTakesInTheStartOfItsSoundBeforeItIsReady) {
    platform::audio::headless::Reset();
    CReferenceClock* clock = CReferenceClock::CreateStepped(0);
    {
        PrRig rig(CreatePlatformAudioRenderer(), PrAudioType(2, kPrRate, 16), kPrSampleFrames * kPrBlock);
        ASSERT_EQ(rig.connected, S_OK);
        rig.renderer->SetSyncSource(clock);
        rig.source->SetSyncSource(clock);
        ASSERT_EQ(rig.renderer->Pause(), S_OK);
        ASSERT_EQ(rig.source->Pause(), S_OK);
        FILTER_STATE state = State_Stopped;
        // Paused without any sound yet, the renderer reports that it is still getting ready. The
        // zero timeout asks without waiting.
        EXPECT_EQ(rig.renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
        // Delivered from another thread, so a renderer that blocks shows as a timeout here and
        // does not hang the test.
        auto start = std::async(std::launch::async, [&] {
            HRESULT hr = PrDeliverSignal(rig.source->pin.get(), 0, 10 * kPrMs);
            FILTER_STATE seen = State_Stopped;
            // Ten of the needed 100 ms must not be enough; a renderer that is ready this early
            // turns into an error in the result.
            if (SUCCEEDED(hr) && rig.renderer->GetState(0, &seen) != VFW_S_STATE_INTERMEDIATE)
                hr = E_UNEXPECTED;
            return SUCCEEDED(hr) ? PrDeliverSignal(rig.source->pin.get(), 10 * kPrMs, 100 * kPrMs) : hr;
        });
        if (start.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The future's destructor waits for its thread, so the blocked delivery has to be
            // freed before the test can leave.
            rig.renderer->Stop();
            FAIL() << "the paused renderer holds the stream up";
        }
        EXPECT_EQ(start.get(), S_OK);
        EXPECT_EQ(rig.renderer->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Paused);
        // The stretch past the first 100 ms has to wait inside Receive, which is why it gets a
        // thread of its own.
        auto next = std::async(std::launch::async,
                               [&] { return PrDeliverSignal(rig.source->pin.get(), 100 * kPrMs, 110 * kPrMs); });
        EXPECT_EQ(next.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        // Running frees the waiting delivery. The clock still stands at 0, so no sound is late and
        // none is cut.
        rig.Run();
        EXPECT_EQ(next.get(), S_OK);
        platform::audio::headless::ClearCapture();
        // 110 ms are 4851 frames: what was taken in while paused, followed without a gap by the
        // sample that waited.
        platform::audio::headless::Step(PrFramesOf(110 * kPrMs));
        EXPECT_EQ(platform::audio::headless::Capture(), PrSignal(0, PrFramesOf(110 * kPrMs)));
    }
    clock->Release();
}

// The platform audio renderer in a graph on a stepped clock; the mixer is
// stepped by hand, so the device plays only what a test lets it.
struct PrGraphRig {
    ComPtr<IGraphBuilder> graph = ComPtr<IGraphBuilder>::Attach(CreateFilterGraph());
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    CReferenceClock* clock = CReferenceClock::CreateStepped(0);
    ComPtr<IBaseFilter> renderer = ComPtr<IBaseFilter>::Attach(CreatePlatformAudioRenderer());
    // Buffers of 441 * 4 = 1764 bytes, just what PrDeliverSignal sends at a time.
    PrSource* source = new PrSource(PrAudioType(2, kPrRate, 16), kPrSampleFrames* kPrBlock);

    PrGraphRig() {
        source->AddRef();
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.ReleaseAndGetAddressOf()));
        graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.ReleaseAndGetAddressOf()));
        EXPECT_EQ(graph->AddFilter(source, u"Source"), S_OK);
        EXPECT_EQ(graph->AddFilter(renderer.Get(), u"Audio"), S_OK);
        ComPtr<IPin> input = ComPtr<IPin>::Attach(PrFirstPin(renderer.Get()));
        // A direct connection, so the graph cannot put another filter or renderer in between.
        EXPECT_EQ(graph->ConnectDirect(source->pin.get(), input.Get(), nullptr), S_OK);
        ComPtr<IMediaFilter> filter;
        graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(filter.ReleaseAndGetAddressOf()));
        // Set on the graph before it runs, so that it uses this clock and does not choose one
        // itself.
        EXPECT_EQ(filter->SetSyncSource(clock), S_OK);
    }
    // Stopping comes first and frees any thread that waits in the renderer. The interfaces go
    // before the graph, and the source and clock, held by hand, go last.
    ~PrGraphRig() {
        control->Stop();
        events.Reset();
        control.Reset();
        renderer.Reset();
        graph.Reset();
        source->Release();
        clock->Release();
    }
    // Takes every event waiting in the queue and frees its parameters. What it reads is gone, so
    // the answer covers only the time since the last call.
    bool Completed() {
        std::int32_t code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        bool complete = false;
        while (SUCCEEDED(events->GetEvent(&code, &p1, &p2, 0))) {
            complete = complete || code == EC_COMPLETE;
            events->FreeEventParams(code, p1, p2);
        }
        return complete;
    }
    // Until the end of the stream waits for the clock again.
    bool EndWaits() { return clock->WaitForPendingAdvises(1, 5000); }
};

// The stream is complete when the device has played its sound out: a
// device behind the clock is waited for, one that stands still only for as
// long as the renderer follows a device at all.
TEST_F(PlatformAudioRendererTest, TheStreamCompletesWhenItsSoundHasBeenPlayedOut) {
    {
        PrGraphRig rig;
        ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
        ASSERT_EQ(PrDeliverSignal(rig.source->pin.get(), 0, 100 * kPrMs), S_OK);
        // The end of stream waits in the renderer until the sound has played, so it needs its own
        // thread while the test moves the clock.
        auto end = std::async(std::launch::async, [&] { return rig.source->pin->DeliverEndOfStream(); });
        // The clock may only be stepped when the renderer is known to wait on it, or the test
        // would not know which time the renderer had seen.
        ASSERT_TRUE(rig.EndWaits());
        // The device plays 30 ms behind the clock.
        platform::audio::headless::Step(PrFramesOf(70 * kPrMs));
        // The clock says that all 100 ms are over, but the device has played 3087 of 4410 frames,
        // so the renderer must wait again.
        rig.clock->StepTo(100 * kPrMs);
        ASSERT_TRUE(rig.EndWaits());
        EXPECT_FALSE(rig.Completed());
        // The last 1323 frames are played before the clock moves on, so at its next look the
        // renderer finds the device done.
        platform::audio::headless::Step(PrFramesOf(30 * kPrMs));
        rig.clock->StepTo(130 * kPrMs);
        EXPECT_EQ(end.get(), S_OK);
        EXPECT_TRUE(rig.Completed());
    }
    {
        // Nothing plays the device.
        PrGraphRig rig;
        ASSERT_TRUE(SUCCEEDED(rig.control->Run()));
        ASSERT_EQ(PrDeliverSignal(rig.source->pin.get(), 0, 100 * kPrMs), S_OK);
        auto end = std::async(std::launch::async, [&] { return rig.source->pin->DeliverEndOfStream(); });
        // The sound is due to end at 100 ms. With a device that stands still the renderer waits
        // 200 ms beyond that: it still waits at 299 ms and gives up at 300.
        for (const REFERENCE_TIME at : {100 * kPrMs, 200 * kPrMs, 299 * kPrMs}) {
            // Each step needs a fresh wait: the renderer has to look at the device and ask the
            // clock again first.
            ASSERT_TRUE(rig.EndWaits());
            rig.clock->StepTo(at);
        }
        ASSERT_TRUE(rig.EndWaits());
        EXPECT_FALSE(rig.Completed());
        rig.clock->StepTo(300 * kPrMs);
        EXPECT_EQ(end.get(), S_OK);
        EXPECT_TRUE(rig.Completed());
    }
}

platform::window::LRESULT PrWindowProc(platform::window::HWND window, std::uint32_t message,
                                       platform::window::WPARAM wParam, platform::window::LPARAM lParam) {
    return platform::window::DefWindowProcW(window, message, wParam, lParam);
}

TEST(PlatformGraphNoticeTest, GraphEventsArePostedToTheWindowQueue) {
    using namespace platform::window;
    // The headless backend is chosen first, then both layers are cleared, so windows and messages
    // of earlier tests are gone.
    platform::SetBackend(platform::Backend::Headless);
    ShutdownWindowLayer();
    headless::Reset();
    WNDCLASSEXW wc{};
    wc.lpfnWndProc = PrWindowProc;
    wc.lpszClassName = u"GraphNoticeTest";
    ASSERT_NE(RegisterClassExW(wc), 0);
    HWND window = CreateWindowExW(0, u"GraphNoticeTest", u"movie", 0, 0, 0, 64, 64, nullptr);
    ASSERT_NE(window, nullptr);
    MSG drained;
    // Creating the window may have posted messages of its own; they are taken out so the later
    // loop starts from an empty queue.
    while (PeekMessageW(&drained)) {
    }

    RegisterPlatformRenderers();
    ComPtr<IGraphBuilder> graph = ComPtr<IGraphBuilder>::Attach(CreateFilterGraph());
    ComPtr<IMediaEventEx> events;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(events.ReleaseAndGetAddressOf())),
              S_OK);
    // The graph posts message 0x1401 to this window for an event and passes 77 back as lParam, by
    // which the test knows it.
    ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 0x1401, 77), S_OK);
    ComPtr<IMediaEventSink> sink;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(sink.ReleaseAndGetAddressOf())),
              S_OK);
    // Raised through the sink, the way a filter reports an event, so no stream has to run.
    ASSERT_EQ(sink->Notify(EC_USERABORT, 0, 0), S_OK);

    bool seen = false;
    MSG m;
    // Reads the queue to its end, since other messages may be mixed in, and needs at least one
    // match.
    while (PeekMessageW(&m))
        if (m.message == 0x1401 && m.hwnd == window && m.lParam == 77)
            seen = true;
    EXPECT_TRUE(seen);
    // Switched off while the window still exists, because the graph lives on until the end of the
    // test and must not post to a window that is gone.
    events->SetNotifyWindow(0, 0, 0);
    UnregisterMediaFilter(CLSID_WindowVideoRenderer);
    UnregisterMediaFilter(CLSID_PlatformAudioRenderer);
    ShutdownWindowLayer();
    headless::Reset();
}

} // namespace
