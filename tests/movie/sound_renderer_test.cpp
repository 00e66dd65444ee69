// The movie sound renderer on the headless mixer: buffer sizes, the start
// threshold, wrapped samples, accepted format tags, pause and resume, lost
// buffers, volume and balance, and the mixed output against the stream.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "movie/filters/sound_renderer.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
#include "platform/media/media_errors.h"
#include "platform/media/media_guids.h"
#include "platform/media/media_sample.h"
#include "platform/media/media_type.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;
using platform::media::CMediaSample;
using platform::media::CMediaType;

// The format starts as consistent PCM, then the tag is overwritten, so a test can vary the tag
// while rate and alignment stay valid. extraBytes sets both cbSize and the room behind the fixed
// header; the caller fills that room.
CMediaType SoundRendererType(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                             std::uint16_t extraBytes = 0) {
    CMediaType type(MEDIATYPE_Audio);
    type.SetSubtype(MEDIASUBTYPE_PCM);
    type.SetFormatType(FORMAT_WaveFormatEx);
    WAVEFORMATEX format = MakePcmFormat(channels, rate, bits);
    format.wFormatTag = tag;
    format.cbSize = extraBytes;
    std::uint8_t* block = type.AllocFormatBuffer(static_cast<std::uint32_t>(kWaveFormatFixedSize + extraBytes));
    WriteWaveFormat(format, block);
    return type;
}

// 16-bit stereo PCM whose bytes run through a pattern that is never silence.
std::vector<std::uint8_t> SoundRendererPcm(std::size_t bytes) {
    std::vector<std::uint8_t> pcm(bytes);
    for (std::size_t i = 0; i < bytes; i += 2) {
        // The subtraction wraps in std::size_t for remainders below 10000, and the narrowing cast
        // brings the negative value back. Index 0 gives -10000, or 0xD8F0, stored low byte first
        // as F0 D8; index 1 gives -9963.
        const auto v = static_cast<std::int16_t>(((i / 2) * 37) % 20000 - 10000);
        pcm[i] = static_cast<std::uint8_t>(v & 0xFF);
        pcm[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    return pcm;
}

// Gives each test a fresh headless device, a primary buffer that fixes the mix format, and a
// renderer without a media type. Samples go straight to DoRenderSample, so no graph, pin
// connection or clock takes part.
class SoundRendererTest : public ::testing::Test {
protected:
    static constexpr DWORD kRate = 44100;

    void SetUp() override {
        // The mixer is driven through free functions, so its state outlives a test object.
        // Resetting before and after keeps captures and injected faults from reaching the next
        // test.
        headless::Reset();
        IDirectSound8* raw = nullptr;
        ASSERT_EQ(CreateDirectSound8(&raw), S_OK);
        m_device = ComPtr<IDirectSound8>::Attach(raw);
        ASSERT_EQ(m_device->Initialize(nullptr), DS_OK);
        // A primary buffer is described without a size or format, which the zeroed descriptor
        // provides; its format is set afterwards with SetFormat.
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        ASSERT_EQ(m_device->CreateSoundBuffer(&desc, m_primary.ReleaseAndGetAddressOf(), nullptr), DS_OK);
        // The mix uses the same rate, channels and depth as the 16-bit streams below, so captured
        // bytes can be compared directly with what was rendered. One frame is 4 bytes.
        const WAVEFORMATEX out = MakePcmFormat(2, kRate, 16);
        ASSERT_EQ(m_primary->SetFormat(&out), DS_OK);

        // Starts as a failure, so the S_OK check below proves that the constructor wrote its
        // result.
        HRESULT created = E_UNEXPECTED;
        m_renderer = new CSoundRenderer(nullptr, &created, m_device.Get());
        // The fixture takes its reference before the assertion, so TearDown has one to release
        // even when construction reports an error.
        m_renderer->AddRef();
        ASSERT_EQ(created, S_OK);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the renderer may not exist
        // yet. It goes before the device whose pointer it was given.
        if (m_renderer != nullptr)
            m_renderer->Release();
        m_primary.Reset();
        m_device.Reset();
        headless::Reset();
    }

    // The sample and the copied bytes die when this returns, so the renderer must have finished
    // with them inside DoRenderSample. The copy also supplies the writable pointer that the sample
    // wants.
    HRESULT Render(const std::uint8_t* bytes, std::size_t count) {
        std::vector<std::uint8_t> copy(bytes, bytes + count);
        CMediaSample sample(nullptr, copy.data(), static_cast<std::int32_t>(copy.size()));
        sample.SetActualDataLength(static_cast<std::int32_t>(copy.size()));
        return m_renderer->DoRenderSample(&sample);
    }

    // Asks the DirectSound buffer itself instead of GetPlayState, so a test can check the
    // renderer's state against what the mixer does. Without a buffer the query fails and the
    // answer is false.
    bool BufferPlays() {
        void* object = nullptr;
        if (m_renderer->NonDelegatingQueryInterface(IID_IDirectSoundBuffer8, &object) != S_OK)
            return false;
        auto* buffer = static_cast<IDirectSoundBuffer8*>(object);
        DWORD status = 0;
        buffer->GetStatus(&status);
        buffer->Release();
        return (status & DSBSTATUS_PLAYING) != 0;
    }

    ComPtr<IDirectSound8> m_device;
    ComPtr<IDirectSoundBuffer> m_primary;
    // Holds one counted reference, taken in SetUp and given back in TearDown.
    CSoundRenderer* m_renderer = nullptr;
};

TEST_F(SoundRendererTest, AcceptsPcmAndExtensibleTagsOnly) {
    EXPECT_EQ(m_renderer->GetFilterName(), std::string("SoundRenderer"));
    EXPECT_EQ(m_renderer->CheckMediaType(nullptr), E_POINTER);
    struct Case {
        GUID major, subtype;
        std::uint16_t tag;
        HRESULT expected;
    };
    // Each row that fails differs from an accepted one in a single field, so the expected code
    // identifies the check that refused it. The 0xFFFE row passes with no extension bytes behind
    // the header.
    const Case cases[] = {
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 1, S_OK},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0xFFFE, S_OK},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 3, VFW_E_TYPE_NOT_ACCEPTED},
        {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, 0x55, VFW_E_TYPE_NOT_ACCEPTED},
        {MEDIATYPE_Video, MEDIASUBTYPE_PCM, 1, VFW_E_INVALIDMEDIATYPE},
        {MEDIATYPE_Audio, MEDIASUBTYPE_RGB32, 1, VFW_E_INVALIDSUBTYPE},
    };
    for (const Case& c : cases) {
        CMediaType type = SoundRendererType(c.tag, 2, kRate, 16);
        type.SetType(c.major);
        type.SetSubtype(c.subtype);
        EXPECT_EQ(m_renderer->CheckMediaType(&type), c.expected) << c.tag;
    }
    CMediaType noFormat = SoundRendererType(1, 2, kRate, 16);
    // The block still holds a valid wave format; changing the format type alone must be enough for
    // a refusal.
    noFormat.SetFormatType(FORMAT_VideoInfo);
    EXPECT_EQ(m_renderer->CheckMediaType(&noFormat), VFW_E_TYPE_NOT_ACCEPTED);

    HRESULT created = S_OK;
    // A missing device is reported through the result argument, but the object still exists and
    // must answer calls with errors.
    auto* deaf = new CSoundRenderer(nullptr, &created, nullptr);
    EXPECT_EQ(created, E_NOINTERFACE);
    const CMediaType pcm = SoundRendererType(1, 2, kRate, 16);
    EXPECT_EQ(deaf->CheckMediaType(&pcm), VFW_E_NO_TYPES);
    EXPECT_EQ(deaf->SetMediaType(&pcm), E_FAIL);
    // No reference was ever taken on this object, so it is deleted directly instead of released.
    delete deaf;
}

// The stream runs at 44100 * 4 = 176400 bytes a second. The buffer holds half a second, 88200
// bytes, and the start threshold is a tenth, 17640 bytes.
TEST_F(SoundRendererTest, SizesAndStartAtTheThresholdAndTheMixEqualsTheStream) {
    const CMediaType type = SoundRendererType(1, 2, kRate, 16);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kNoBuffer);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    EXPECT_EQ(m_renderer->GetBufferSize(), 88200u);
    EXPECT_EQ(m_renderer->GetStartThreshold(), 17640u);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kStopped);

    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kPriming);
    // Three blocks of 8820 bytes: two reach 17640 exactly and the third takes the cursor to 26460,
    // past the threshold.
    const std::vector<std::uint8_t> pcm = SoundRendererPcm(8820 * 3);
    ASSERT_EQ(Render(pcm.data(), 8820), S_OK);
    ASSERT_EQ(Render(pcm.data() + 8820, 8820), S_OK);
    // Exactly at the threshold is not beyond it.
    EXPECT_EQ(m_renderer->GetWriteCursor(), 17640u);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kPriming);
    EXPECT_FALSE(BufferPlays());
    ASSERT_EQ(Render(pcm.data() + 17640, 8820), S_OK);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kPlaying);
    EXPECT_TRUE(BufferPlays());

    // Clearing first limits the capture to what is mixed from here on. The step counts frames, so
    // 26460 bytes need 6615 of them, and equality shows that playback began at offset 0.
    headless::ClearCapture();
    headless::Step(static_cast<std::uint32_t>(pcm.size() / 4));
    EXPECT_EQ(headless::Capture(), pcm);
}

TEST_F(SoundRendererTest, SamplesWrapAroundTheEndOfTheBuffer) {
    const CMediaType type = SoundRendererType(1, 2, kRate, 16);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    // The extra 800 bytes let the last sample cross the end: 400 bytes fill the tail, 400 go to
    // the start, and the cursor ends at 400. Ten blocks of 8780 bytes come before it.
    const std::vector<std::uint8_t> pcm = SoundRendererPcm(88200 + 800);
    // Up to 400 bytes before the end, then 800 bytes across it.
    for (std::size_t at = 0; at < 87800; at += 8780)
        ASSERT_EQ(Render(pcm.data() + at, 8780), S_OK);
    EXPECT_EQ(m_renderer->GetWriteCursor(), 87800u);
    ASSERT_EQ(Render(pcm.data() + 87800, 800), S_OK);
    EXPECT_EQ(m_renderer->GetWriteCursor(), 400u);

    // A sample that ends exactly at the end leaves the cursor at 0.
    ASSERT_EQ(m_renderer->OnStopStreaming(), S_OK);
    // Stopping put the cursor back at 0, so ten blocks of 8820 bytes fill the 88200-byte buffer
    // exactly.
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    for (std::size_t at = 0; at < 88200; at += 8820)
        ASSERT_EQ(Render(pcm.data() + at, 8820), S_OK);
    EXPECT_EQ(m_renderer->GetWriteCursor(), 0u);

    // With only the start written, reaching the end starts playback.
    HRESULT created = S_OK;
    // A fresh renderer gets the whole buffer in one sample. Its cursor wraps to 0, which is not
    // beyond 17640, so comparing the cursor with the threshold alone would leave it priming
    // forever.
    auto* small = new CSoundRenderer(nullptr, &created, m_device.Get());
    small->AddRef();
    ASSERT_EQ(small->SetMediaType(&type), S_OK);
    ASSERT_EQ(small->OnStartStreaming(), S_OK);
    std::vector<std::uint8_t> whole = SoundRendererPcm(88200);
    CMediaSample sample(nullptr, whole.data(), static_cast<std::int32_t>(whole.size()));
    sample.SetActualDataLength(static_cast<std::int32_t>(whole.size()));
    ASSERT_EQ(small->DoRenderSample(&sample), S_OK);
    EXPECT_EQ(small->GetWriteCursor(), 0u);
    EXPECT_EQ(small->GetPlayState(), CSoundRenderer::kPlaying);
    small->Release();
}

TEST_F(SoundRendererTest, PauseRewindsAndResumeWaitsForTheNextTenthOfASecond) {
    const CMediaType type = SoundRendererType(1, 2, kRate, 16);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    // 20000 bytes are beyond the 17640-byte threshold in one sample, while the 10000-byte halves
    // used after the restart pass it with the second one.
    const std::vector<std::uint8_t> pcm = SoundRendererPcm(20000);
    ASSERT_EQ(Render(pcm.data(), pcm.size()), S_OK);
    EXPECT_TRUE(BufferPlays());

    ASSERT_EQ(m_renderer->OnStopStreaming(), S_OK);
    EXPECT_FALSE(BufferPlays());
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kStopped);
    EXPECT_EQ(m_renderer->GetWriteCursor(), 0u);

    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kPriming);
    ASSERT_EQ(Render(pcm.data(), 10000), S_OK);
    // The data written before the stop must not count towards the threshold: 10000 new bytes alone
    // do not start playback.
    EXPECT_FALSE(BufferPlays());
    ASSERT_EQ(Render(pcm.data() + 10000, 10000), S_OK);
    EXPECT_TRUE(BufferPlays());
    headless::ClearCapture();
    // 5000 frames are the 20000 bytes just rendered. A play position left over from before the
    // stop would give other bytes.
    headless::Step(5000);
    EXPECT_EQ(headless::Capture(), pcm);
}

TEST_F(SoundRendererTest, ALostBufferIsRestoredAndStartsOnSilence) {
    const CMediaType type = SoundRendererType(1, 2, kRate, 16);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    // 44100 bytes fill the first half of the buffer with sound, so the zeros expected later cannot
    // be left over from an unused area.
    const std::vector<std::uint8_t> pcm = SoundRendererPcm(44100);
    ASSERT_EQ(Render(pcm.data(), pcm.size()), S_OK);
    ASSERT_EQ(m_renderer->OnStopStreaming(), S_OK);

    // The loss happens while stopped, which leaves it to OnStartStreaming to notice and restore
    // the buffer.
    headless::LoseBuffers();
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kPriming);
    // The first half is silence again: playing it now gives zeros.
    void* object = nullptr;
    ASSERT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IDirectSoundBuffer8, &object), S_OK);
    auto* buffer = static_cast<IDirectSoundBuffer8*>(object);
    // The renderer is still priming, so the test starts the buffer itself to hear what it holds.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    headless::ClearCapture();
    // 1000 frames at 4 bytes each give the 4000 zeros compared below.
    headless::Step(1000);
    EXPECT_EQ(headless::Capture(), std::vector<std::uint8_t>(4000, 0));
    buffer->Stop();
    buffer->Release();

    // A restore that fails reports the loss.
    ASSERT_EQ(m_renderer->OnStopStreaming(), S_OK);
    headless::LoseBuffers();
    // The failed restore leaves the buffer lost, which is what makes the lock in the following
    // Render fail.
    headless::FailRestores(1);
    EXPECT_EQ(m_renderer->OnStartStreaming(), DSERR_BUFFERLOST);
    // A lock that fails drops the sample.
    EXPECT_EQ(Render(pcm.data(), 400), E_OUTOFMEMORY);
}

TEST_F(SoundRendererTest, EightBitSoundStartsOnItsOwnSilence) {
    // 8-bit PCM is unsigned: the buffer starts on 0x80, not on zero bytes,
    // which are full negative scale.
    const CMediaType type = SoundRendererType(1, 2, kRate, 8);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    // 0xC0 lies above the 8-bit midpoint, so any of it that survived the restart would show as
    // nonzero output.
    const std::vector<std::uint8_t> pcm(22050, 0xC0);
    ASSERT_EQ(Render(pcm.data(), pcm.size()), S_OK);
    ASSERT_EQ(m_renderer->OnStopStreaming(), S_OK);
    // No buffer is lost here, so an ordinary stop and start must replace the old sound with
    // silence by itself.
    ASSERT_EQ(m_renderer->OnStartStreaming(), S_OK);
    void* object = nullptr;
    ASSERT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IDirectSoundBuffer8, &object), S_OK);
    auto* buffer = static_cast<IDirectSoundBuffer8*>(object);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    headless::ClearCapture();
    headless::Step(1000);
    // The mixer writes 16-bit output, so 1000 frames of 8-bit silence still come out as 4000 zero
    // bytes.
    EXPECT_EQ(headless::Capture(), std::vector<std::uint8_t>(4000, 0));
    buffer->Stop();
    buffer->Release();
}

TEST_F(SoundRendererTest, VolumeAndBalanceActOnTheBuffer) {
    void* object = nullptr;
    // Both interfaces depend on the buffer, so neither is offered until a media type has been set.
    EXPECT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IBasicAudio, &object), E_NOINTERFACE);
    EXPECT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IDirectSoundBuffer8, &object), E_NOINTERFACE);
    const CMediaType type = SoundRendererType(1, 2, kRate, 16);
    ASSERT_EQ(m_renderer->SetMediaType(&type), S_OK);
    ASSERT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IBasicAudio, &object), S_OK);
    ComPtr<IBasicAudio> audio = ComPtr<IBasicAudio>::Attach(static_cast<IBasicAudio*>(object));
    EXPECT_EQ(m_renderer->NonDelegatingQueryInterface(IID_IDirectSound3DBuffer, &object), E_NOINTERFACE);

    struct Case {
        std::int32_t volume, balance;
    };
    // The rows cover both ends of each range and the smallest step from zero; each value must read
    // back exactly, without loss from rounding.
    for (const Case& c : {Case{0, 0}, Case{-10000, -10000}, Case{-2500, 10000}, Case{-1, 1}}) {
        EXPECT_EQ(audio->put_Volume(c.volume), S_OK);
        EXPECT_EQ(audio->put_Balance(c.balance), S_OK);
        // No volume in the table is 1, so a getter that left its argument alone would fail the
        // comparison.
        std::int32_t volume = 1, balance = 1;
        EXPECT_EQ(audio->get_Volume(&volume), S_OK);
        EXPECT_EQ(audio->get_Balance(&balance), S_OK);
        EXPECT_EQ(volume, c.volume);
        EXPECT_EQ(balance, c.balance);
    }
    // Volume reaches from -10000 to 0 and balance from -10000 to 10000, so these values lie
    // outside.
    EXPECT_NE(audio->put_Volume(100), S_OK);
    EXPECT_NE(audio->put_Balance(-10001), S_OK);
    EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
    EXPECT_EQ(audio->get_Balance(nullptr), E_POINTER);

    // A volume object without a buffer has nothing to act on.
    CSoundRendererAudio orphan(nullptr);
    std::int32_t v = 0;
    EXPECT_EQ(orphan.put_Volume(0), E_NOTIMPL);
    EXPECT_EQ(orphan.get_Volume(&v), E_NOTIMPL);
    EXPECT_EQ(orphan.put_Balance(0), E_NOTIMPL);
    EXPECT_EQ(orphan.get_Balance(&v), E_NOTIMPL);
}

TEST_F(SoundRendererTest, ExtensibleFormatsMakeABufferAndShortFormatBlocksAreRefused) {
    CMediaType type = SoundRendererType(0xFFFE, 2, kRate, 16, 22);
    // The extension follows the fixed header: valid bits at 0, channel mask at 2, subformat GUID
    // at 6. With 16 GUID bytes that makes the 22 bytes requested above.
    std::uint8_t* extra = type.Format() + kWaveFormatFixedSize;
    extra[0] = 16; // valid bits
    extra[2] = 3;  // front left and right
    const GUID pcm = KSDATAFORMAT_SUBTYPE_PCM;
    // The GUID fields are written byte by byte, low byte first, because the block is a packed byte
    // layout with no alignment guarantee.
    extra[6] = static_cast<std::uint8_t>(pcm.Data1);
    extra[7] = static_cast<std::uint8_t>(pcm.Data1 >> 8);
    extra[8] = static_cast<std::uint8_t>(pcm.Data1 >> 16);
    extra[9] = static_cast<std::uint8_t>(pcm.Data1 >> 24);
    extra[10] = static_cast<std::uint8_t>(pcm.Data2);
    extra[11] = static_cast<std::uint8_t>(pcm.Data2 >> 8);
    extra[12] = static_cast<std::uint8_t>(pcm.Data3);
    extra[13] = static_cast<std::uint8_t>(pcm.Data3 >> 8);
    std::memcpy(extra + 14, pcm.Data4, 8);
    EXPECT_EQ(m_renderer->SetMediaType(&type), S_OK);
    EXPECT_EQ(m_renderer->GetBufferSize(), 88200u);

    // cbSize claims more than the block holds.
    CMediaType shortBlock = SoundRendererType(0xFFFE, 2, kRate, 16);
    WAVEFORMATEX f = MakePcmFormat(2, kRate, 16);
    f.wFormatTag = 0xFFFE;
    f.cbSize = 22;
    // Only the header is rewritten; the block was allocated without extension bytes, so trusting
    // cbSize would read 22 bytes past its end.
    WriteWaveFormat(f, shortBlock.Format());
    EXPECT_EQ(m_renderer->SetMediaType(&shortBlock), E_INVALIDARG);
    // A refused type also discards the buffer that the accepted type made, so the renderer does
    // not go on with the old format.
    EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kNoBuffer);
    EXPECT_EQ(Render(type.Format(), 4), S_OK); // dropped without a buffer
    EXPECT_EQ(m_renderer->OnStartStreaming(), E_FAIL);
}

TEST_F(SoundRendererTest, BuffersHoldWholeFramesAndImpossibleRatesAreRefused) {
    // A plain 16-byte PCM block, without the extra-size field.
    CMediaType plain(MEDIATYPE_Audio);
    plain.SetSubtype(MEDIASUBTYPE_PCM);
    plain.SetFormatType(FORMAT_WaveFormatEx);
    // WriteWaveFormat fills the whole fixed header, including the size field, so it writes to a
    // scratch array and just the first 16 bytes are copied.
    std::uint8_t fixed[kWaveFormatFixedSize];
    WriteWaveFormat(MakePcmFormat(2, kRate, 16), fixed);
    std::memcpy(plain.AllocFormatBuffer(16), fixed, 16);
    EXPECT_EQ(m_renderer->CheckMediaType(&plain), S_OK);
    ASSERT_EQ(m_renderer->SetMediaType(&plain), S_OK);
    EXPECT_EQ(m_renderer->GetBufferSize(), 88200u);

    struct Case {
        std::uint16_t blockAlign;
        std::uint32_t avgBytes;
        HRESULT expected;
        std::uint32_t bufferSize;
    };
    // The size is half of avgBytes, rounded down to a multiple of blockAlign: 44100 gives 22050,
    // then 22048. For 7 the half is 3, less than one 4-byte frame. The accepted row comes first,
    // so the next one also checks that its buffer is dropped.
    const Case cases[] = {
        {4, 44100, S_OK, 22048},           // 22050 rounded down to whole frames
        {0, 44100, E_INVALIDARG, 0},       // frames without a size
        {4, 7, E_INVALIDARG, 0},           // less than one frame
        {4, 0xFFFFFFFFu, E_INVALIDARG, 0}, // more than a buffer can hold
    };
    for (const Case& c : cases) {
        WAVEFORMATEX f = MakePcmFormat(2, 11025, 16);
        f.nBlockAlign = c.blockAlign;
        f.nAvgBytesPerSec = c.avgBytes;
        // This supplies a block of the right size; its header is then replaced by the altered one.
        CMediaType type = SoundRendererType(1, 2, kRate, 16);
        WriteWaveFormat(f, type.Format());
        EXPECT_EQ(m_renderer->SetMediaType(&type), c.expected) << c.avgBytes;
        if (c.expected == S_OK)
            EXPECT_EQ(m_renderer->GetBufferSize(), c.bufferSize);
        else
            EXPECT_EQ(m_renderer->GetPlayState(), CSoundRenderer::kNoBuffer);
    }
}

} // namespace
