// The software mixer on the headless output: device set-up, formats, lock
// regions, cursors, gains, pan, frequency, end of play and buffer loss.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"
#include "platform/module/module.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

// Drives the device, buffer and enumeration interfaces as a game would, then checks return codes,
// cursors and the bytes the headless output captured. Most tests follow one path: make and fill a
// buffer, play it, call Step to mix an exact number of frames, and read Capture. Time moves by
// those steps and not by a clock, so positions and samples can be stated exactly. Configuration,
// capture and injected faults belong to the shared headless state, which is why the fixture and
// the plain tests reset it around their work.
constexpr GUID kOtherDevice = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Returns a device that is created but not initialised; callers must call Initialize themselves.
// The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
ComPtr<IDirectSound8> NewDevice() {
    IDirectSound8* raw = nullptr;
    EXPECT_EQ(CreateDirectSound8(&raw), S_OK);
    return ComPtr<IDirectSound8>::Attach(raw);
}

// Stores the format pointer as given, so the format must live until CreateSoundBuffer is called.
// Fields not named here stay zero.
DSBUFFERDESC Describe(DWORD flags, DWORD bytes, const WAVEFORMATEX* format) {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    return desc;
}

// The index counts samples, not frames: in stereo output frame f has its left at 2f and its right
// at 2f + 1. The cast restores the sign, so bytes 0x00, 0xC0 give -16384.
std::int16_t Sample16(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    return static_cast<std::int16_t>(bytes[index * 2] | (bytes[index * 2 + 1] << 8));
}

// Gives each test an initialised device and a primary set to 44.1 kHz, 16-bit stereo, so a
// captured frame is four bytes unless a test changes the format.
class MixerTest : public ::testing::Test {
protected:
    static constexpr DWORD kRate = 44100;

    void SetUp() override {
        headless::Reset();
        m_device = NewDevice();
        ASSERT_EQ(m_device->Initialize(nullptr), DS_OK);
        ASSERT_EQ(m_device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        // A primary buffer takes no size and no format in its description; a size such as 100 is
        // refused. Its format is set afterwards.
        DSBUFFERDESC desc = Describe(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME, 0, nullptr);
        ASSERT_EQ(m_device->CreateSoundBuffer(&desc, m_primary.ReleaseAndGetAddressOf(), nullptr), DS_OK);
        const WAVEFORMATEX out = MakePcmFormat(2, kRate, 16);
        ASSERT_EQ(m_primary->SetFormat(&out), DS_OK);
    }
    void TearDown() override { headless::Reset(); }

    // Buffers made with the default flags of 0 still accept SetVolume, SetPan and SetFrequency
    // here, and the tests below rely on it. The byte count must be a multiple of the frame size.
    ComPtr<IDirectSoundBuffer> Make(const WAVEFORMATEX& format, DWORD bytes, DWORD flags = 0) {
        IDirectSoundBuffer* raw = nullptr;
        DSBUFFERDESC desc = Describe(flags, bytes, &format);
        EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DS_OK);
        return ComPtr<IDirectSoundBuffer>::Attach(raw);
    }

    // A mono 16-bit buffer at the output rate holding `samples`.
    ComPtr<IDirectSoundBuffer> MakeMono(const std::vector<std::int16_t>& samples, DWORD rate = kRate) {
        // At the default rate one output frame consumes one source frame, so samples come out
        // without interpolation between neighbours.
        auto buffer = Make(MakePcmFormat(1, rate, 16), static_cast<DWORD>(samples.size() * 2));
        Fill(buffer.Get(), samples);
        return buffer;
    }

    // Writes the whole buffer, so the sample count must match its size exactly. For stereo the
    // caller interleaves left and right.
    static void Fill(IDirectSoundBuffer* buffer, const std::vector<std::int16_t>& samples) {
        void* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(n, samples.size() * 2);
        auto* bytes = static_cast<std::uint8_t*>(p);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            bytes[2 * i] = static_cast<std::uint8_t>(samples[i] & 0xFF);
            // The mask keeps the low eight bits of the shifted value, sign included: -30000 is
            // 0x8AD0 and is stored as 0xD0, 0x8A.
            bytes[2 * i + 1] = static_cast<std::uint8_t>((samples[i] >> 8) & 0xFF);
        }
        ASSERT_EQ(buffer->Unlock(p, n, nullptr, 0), DS_OK);
    }

    ComPtr<IDirectSound8> m_device;
    ComPtr<IDirectSoundBuffer> m_primary;
};

TEST(SoundDeviceTest, InitializeChoosesTheDeviceAndReportsFaults) {
    headless::Reset();
    headless::DeviceConfig config;
    config.devices.push_back({kOtherDevice, u"Second output"});
    headless::SetDeviceConfig(config);

    // Null, the null GUID and the default playback GUID all reach a default device, and the added
    // one is found by its own GUID. The cast on nullptr gives the list a single element type.
    for (const GUID* guid : {static_cast<const GUID*>(nullptr), &GUID_NULL, &DSDEVID_DefaultPlayback, &kOtherDevice}) {
        auto device = NewDevice();
        EXPECT_EQ(device->Initialize(guid), DS_OK);
        // An object takes one successful Initialize; a second call is refused, even with the same
        // GUID.
        EXPECT_EQ(device->Initialize(guid), DSERR_ALREADYINITIALIZED);
    }
    constexpr GUID unknown = {0xAAAAAAAA, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    auto device = NewDevice();
    DSCAPS caps{};
    // The size is valid, so the refusal below comes from the missing Initialize and not from the
    // structure.
    caps.dwSize = sizeof caps;
    EXPECT_EQ(device->GetCaps(&caps), DSERR_UNINITIALIZED);
    // An unknown GUID does not use up the object: it stays uninitialised and can still be opened
    // with another device.
    EXPECT_EQ(device->Initialize(&unknown), DSERR_NODRIVER);
    // The default is still there after the refusal.
    EXPECT_EQ(device->Initialize(nullptr), DS_OK);

    // The injected result replaces the outcome of Initialize for a device that would otherwise
    // open.
    config.initializeResult = E_FAIL;
    headless::SetDeviceConfig(config);
    EXPECT_EQ(NewDevice()->Initialize(nullptr), E_FAIL);
    headless::Reset();
}

TEST(SoundDeviceTest, CapsReportNoHardwareBuffersAndTheRateRange) {
    headless::Reset();
    headless::DeviceConfig config;
    config.maxSecondaryRate = 48000;
    config.minSecondaryRate = 8000;
    headless::SetDeviceConfig(config);
    auto device = NewDevice();
    ASSERT_EQ(device->Initialize(nullptr), DS_OK);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, 9), DSERR_INVALIDPARAM);
    DSCAPS caps{};
    // The size field must match the structure; one that does not is refused before the correct
    // size is tried.
    caps.dwSize = 95;
    EXPECT_EQ(device->GetCaps(&caps), DSERR_INVALIDPARAM);
    caps.dwSize = sizeof caps;
    ASSERT_EQ(device->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwMinSecondarySampleRate, 8000u);
    EXPECT_EQ(caps.dwMaxSecondarySampleRate, 48000u);
    // All mixing is done in software, so a caller that looks for free hardware buffers must find
    // none.
    EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u);
    EXPECT_EQ(caps.dwFreeHwMixingStreamingBuffers, 0u);
    headless::Reset();
}

TEST_F(MixerTest, SecondaryFormatsAcceptedAndRefused) {
    struct Case {
        WAVEFORMATEX format;
        HRESULT expected;
    };
    // Two channels of 16 bits need a block of 4 bytes. Each of these three formats breaks one
    // field, so each refusal has a single cause.
    WAVEFORMATEX badAlign = MakePcmFormat(2, 22050, 16);
    badAlign.nBlockAlign = 3;
    // The right average is 22050 * 4 = 88200 bytes per second; being one off is enough for a
    // refusal.
    WAVEFORMATEX badAverage = MakePcmFormat(2, 22050, 16);
    badAverage.nAvgBytesPerSec += 1;
    WAVEFORMATEX notPcm = MakePcmFormat(2, 22050, 16);
    notPcm.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    const Case cases[] = {
        {MakePcmFormat(1, 100, 8), DS_OK},
        {MakePcmFormat(2, 200000, 16), DS_OK},
        {MakePcmFormat(8, 48000, 24), DS_OK},
        {MakePcmFormat(6, 44100, 32), DS_OK},
        {MakePcmFormat(1, 99, 16), DSERR_BADFORMAT},
        {MakePcmFormat(1, 200001, 16), DSERR_BADFORMAT},
        {MakePcmFormat(1, 22050, 12), DSERR_BADFORMAT},
        {MakePcmFormat(9, 22050, 16), DSERR_BADFORMAT},
        {MakePcmFormat(0, 22050, 16), DSERR_BADFORMAT},
        {badAlign, DSERR_BADFORMAT},
        {badAverage, DSERR_BADFORMAT},
        {notPcm, DSERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        // The row with no channels has a block size of 0. Falling back to 1 keeps the buffer size
        // above zero, so the format is what gets refused.
        const DWORD align = c.format.nBlockAlign ? c.format.nBlockAlign : 1;
        DSBUFFERDESC desc = Describe(DSBCAPS_CTRLVOLUME, align * 64, &c.format);
        IDirectSoundBuffer* raw = nullptr;
        EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), c.expected)
            << c.format.nChannels << " ch " << c.format.nSamplesPerSec << " Hz " << c.format.wBitsPerSample;
        // The out pointer must be null exactly when the call failed, so callers can test either
        // one.
        EXPECT_EQ(raw == nullptr, FAILED(c.expected));
        if (raw)
            raw->Release();
    }

    // Extensible: accepted with the PCM sub-format only.
    WAVEFORMATEXTENSIBLE ext{};
    ext.Format = MakePcmFormat(8, 48000, 16);
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // The extra part after the plain format is 22 bytes: a 2-byte sample field, a 4-byte channel
    // mask and a 16-byte GUID.
    ext.Format.cbSize = 22;
    ext.wValidBitsPerSample = 16;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    DSBUFFERDESC desc = Describe(0, 16 * 100, &ext.Format);
    IDirectSoundBuffer* raw = nullptr;
    ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DS_OK);
    auto buffer = ComPtr<IDirectSoundBuffer>::Attach(raw);
    WAVEFORMATEXTENSIBLE back{};
    DWORD written = 0;
    // A null target with size 0 asks for the size needed, so a caller can allocate before it
    // fetches the format.
    EXPECT_EQ(buffer->GetFormat(nullptr, 0, &written), DS_OK);
    EXPECT_EQ(written, sizeof(WAVEFORMATEXTENSIBLE));
    ASSERT_EQ(buffer->GetFormat(&back.Format, sizeof back, &written), DS_OK);
    EXPECT_EQ(back.Format.nChannels, 8);
    EXPECT_TRUE(back.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    // The description still points at ext.Format, so this change reaches the next call without
    // building a new description.
    ext.SubFormat.Data1 = 3; // float samples
    EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_BADFORMAT);

    // Sizes of whole frames in range; 3D buffers are mono; no aggregation.
    const WAVEFORMATEX stereo = MakePcmFormat(2, 22050, 16);
    // Frames are 4 bytes: 0 is empty, 6 is one and a half frames and 1001 leaves one byte over.
    for (DWORD bytes : {0u, 6u, 1001u}) {
        desc = Describe(0, bytes, &stereo);
        EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_INVALIDPARAM) << bytes;
    }
    // 400 bytes is a valid size for this format, as is 1 / 4 of it in frames, so the two channels
    // of a 3D buffer cause the refusal.
    desc = Describe(DSBCAPS_CTRL3D, 400, &stereo);
    EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_INVALIDPARAM);
    desc = Describe(0, 400, &stereo);
    EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, m_device.Get()), DSERR_NOAGGREGATION);
    desc.dwSize = 36;
    EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(MixerTest, InjectedRefusalHitsOnlyTheChosenFormats) {
    headless::DeviceConfig config;
    // The predicate sees the requested format and picks by rate, so other formats on the same
    // device still succeed.
    config.refuseFormat = [](const WAVEFORMATEX& f) { return f.nSamplesPerSec == 11025; };
    headless::SetDeviceConfig(config);
    auto device = NewDevice();
    ASSERT_EQ(device->Initialize(nullptr), DS_OK);
    const WAVEFORMATEX refused = MakePcmFormat(1, 11025, 16);
    const WAVEFORMATEX taken = MakePcmFormat(2, 44100, 16);
    IDirectSoundBuffer* raw = nullptr;
    DSBUFFERDESC desc = Describe(0, 400, &refused);
    EXPECT_EQ(device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_BADFORMAT);
    EXPECT_EQ(raw, nullptr);
    desc = Describe(0, 400, &taken);
    ASSERT_EQ(device->CreateSoundBuffer(&desc, &raw, nullptr), DS_OK);
    raw->Release();
}

TEST_F(MixerTest, LockGivesTwoRegionsWhenTheRangeWraps) {
    // 1000 bytes hold 500 frames, yet the rows below lock odd offsets and sizes too: a lock range
    // need not fall on frame boundaries.
    auto buffer = Make(MakePcmFormat(1, kRate, 16), 1000);
    struct Case {
        DWORD offset, bytes, flags;
        HRESULT result;
        DWORD first, firstBytes, secondBytes;
        bool second;
    };
    // A range past the end continues at the start: 300 bytes from 900 give 100 at 900 and 200 at
    // 0. The entire-buffer row ignores its count of 0 but keeps its offset, so it splits 500 and
    // 500. An offset equal to the size, a length above the size and a length of 0 are refused.
    const Case cases[] = {
        {900, 300, 0, DS_OK, 900, 100, 200, true},
        {0, 1000, 0, DS_OK, 0, 1000, 0, false},
        {998, 2, 0, DS_OK, 998, 2, 0, false},
        {999, 1000, 0, DS_OK, 999, 1, 999, true},
        {500, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 500, 500, 500, true},
        {1000, 10, 0, DSERR_INVALIDPARAM, 0, 0, 0, false},
        {0, 1001, 0, DSERR_INVALIDPARAM, 0, 0, 0, false},
        {10, 0, 0, DSERR_INVALIDPARAM, 0, 0, 0, false},
    };
    void* base = nullptr;
    DWORD n = 0;
    // Fetches the start address that the expected pointers are measured from. This range is still
    // handed out while the rows lock parts of it, so locks may overlap.
    ASSERT_EQ(buffer->Lock(0, 1000, &base, &n, nullptr, nullptr, 0), DS_OK);
    auto* b = static_cast<std::uint8_t*>(base);
    for (const Case& c : cases) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &p1, &n1, &p2, &n2, c.flags), c.result) << c.offset;
        if (FAILED(c.result))
            continue;
        EXPECT_EQ(p1, b + c.first) << c.offset;
        EXPECT_EQ(n1, c.firstBytes) << c.offset;
        // The second region starts at the first byte of the buffer, or is null when the range does
        // not wrap.
        EXPECT_EQ(p2, c.second ? b : nullptr) << c.offset;
        EXPECT_EQ(n2, c.secondBytes) << c.offset;
        EXPECT_EQ(buffer->Unlock(p1, n1, p2, n2), DS_OK);
    }
    // Pointers from elsewhere, or regions running past the end, are refused.
    std::uint8_t other[4];
    EXPECT_EQ(buffer->Unlock(other, 4, nullptr, 0), DSERR_INVALIDPARAM);
    // 900 + 101 is 1001, one byte past the end.
    EXPECT_EQ(buffer->Unlock(b + 900, 101, nullptr, 0), DSERR_INVALIDPARAM);
}

// Between Lock and Unlock a region is its writer's: the mixer plays it, and
// the frame before it (whose interpolation partner it holds), as silence,
// and plays what was written once it is given back.
TEST_F(MixerTest, AHandedOutRegionPlaysAsSilenceUntilUnlocked) {
    auto buffer = MakeMono(std::vector<std::int16_t>(100, 10000));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    void* p = nullptr;
    DWORD n = 0;
    // Bytes 80 to 119 are frames 40 to 59 of the 100-frame loop.
    ASSERT_EQ(buffer->Lock(80, 40, &p, &n, nullptr, nullptr, 0), DS_OK);
    for (DWORD i = 0; i < n; i += 2) {
        static_cast<std::uint8_t*>(p)[i] = 0x20;
        static_cast<std::uint8_t*>(p)[i + 1] = 0x4E; // 20000
    }
    const auto expectFrames = [](const std::vector<std::uint8_t>& out, std::int16_t inside) {
        ASSERT_EQ(out.size(), 100u * 4);
        for (std::size_t f = 0; f < 100; ++f) {
            // Frame 39 is silent only while the region is held, because it would blend with frame
            // 40. Once the region is unlocked, frame 39 plays its own 10000 again.
            const std::int16_t want = f >= 40 && f < 60 ? inside : (f == 39 && inside == 0 ? 0 : 10000);
            EXPECT_EQ(Sample16(out, 2 * f), want) << f;
            EXPECT_EQ(Sample16(out, 2 * f + 1), want) << f;
        }
    };
    headless::ClearCapture();
    headless::Step(100);
    expectFrames(headless::Capture(), 0);
    ASSERT_EQ(buffer->Unlock(p, n, nullptr, 0), DS_OK);
    headless::ClearCapture();
    // The first 100 steps ran the loop once round, so this pass starts at frame 0 again and the
    // same frame numbers apply.
    headless::Step(100);
    expectFrames(headless::Capture(), 20000);
}

// A writer on its own thread refills regions while the mixer plays on.
TEST_F(MixerTest, AWriterThreadAndTheMixerShareTheSampleMemory) {
    // 4410 frames are 8820 bytes, which the writer covers in ten regions of 882. Its 200 rounds
    // make 20 full passes.
    auto buffer = MakeMono(std::vector<std::int16_t>(4410, 0));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // The writer reports through this flag, and the main thread checks it after the join, so no
    // gtest assertion runs on the second thread.
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (DWORD i = 0; i < 200; ++i) {
            void* p1 = nullptr;
            void* p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            if (buffer->Lock((i * 882) % 8820, 882, &p1, &n1, &p2, &n2, 0) != DS_OK) {
                failed = true;
                return;
            }
            std::memset(p1, static_cast<int>(i), n1);
            if (p2 != nullptr)
                std::memset(p2, static_cast<int>(i), n2);
            if (buffer->Unlock(p1, n1, p2, n2) != DS_OK)
                failed = true;
        }
    });
    headless::ClearCapture();
    // 200 steps of 441 frames mix two seconds of audio. Which values are heard depends on thread
    // timing, so the test checks the amount of output and not its content.
    for (int i = 0; i < 200; ++i)
        headless::Step(441);
    // The join must come before the buffer and flag leave scope, as the thread holds references to
    // both. No ASSERT stands between start and join, since returning with a joinable thread would
    // end the process.
    writer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(headless::Capture().size(), 200u * 441 * 4);
}

TEST_F(MixerTest, CursorsFollowTheStepsAndWriteLeadsByTheLatency) {
    // One second of mono 16-bit at the output rate; 10 ms latency = 441 frames.
    auto buffer = MakeMono(std::vector<std::int16_t>(kRate, 0));
    // Both start at 1 so that the zeros expected below must have been written by the call.
    DWORD play = 1, write = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    EXPECT_EQ(write, 0u);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::Step(1000);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 2000u);
    // Cursors are in bytes: 1000 frames are 2000, and the latency of 441 frames adds 882.
    EXPECT_EQ(write, 2000u + 882u);
    // Lock from the write cursor starts there.
    void* p = nullptr;
    void* base = nullptr;
    DWORD n = 0;
    ASSERT_EQ(buffer->Lock(0, 2, &base, &n, nullptr, nullptr, 0), DS_OK);
    // The offset of 0 is ignored with this flag; the region starts at the write cursor, byte 2882.
    ASSERT_EQ(buffer->Lock(0, 4, &p, &n, nullptr, nullptr, DSBLOCK_FROMWRITECURSOR), DS_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(p) - static_cast<std::uint8_t*>(base), 2882);

    // The write cursor wraps with the play cursor near the end.
    headless::Step(kRate - 1000 - 100);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, (kRate - 100) * 2);
    // Play stands at frame 44000, so the write cursor would be at 44441. It wraps to 341, which is
    // byte 682.
    EXPECT_EQ(write, (441u - 100u) * 2);
    // 200 more frames pass the end by 100, which puts the play cursor at byte 200.
    headless::Step(200);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 200u);

    // Stopped, both cursors stay put and agree; a position snaps to a frame.
    ASSERT_EQ(buffer->Stop(), DS_OK);
    headless::Step(500);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 200u);
    EXPECT_EQ(write, 200u);
    // An odd byte falls inside a 2-byte frame and is rounded down, from 1001 to 1000.
    EXPECT_EQ(buffer->SetCurrentPosition(1001), DS_OK);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    EXPECT_EQ(play, 1000u);
    // A position equal to the buffer size is already out of range; it does not wrap to 0.
    EXPECT_EQ(buffer->SetCurrentPosition(kRate * 2), DSERR_INVALIDPARAM);

    // A halved frequency halves the cursor's speed.
    ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
    ASSERT_EQ(buffer->SetFrequency(kRate / 2), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::Step(1000);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 1000u);
    // At half speed 1000 output frames use 500 source frames, or 1000 bytes. The latency becomes
    // 220.5 frames and is rounded up to 221, so the lead is 442 bytes.
    EXPECT_EQ(write, 1000u + 2u * 221u);
}

TEST_F(MixerTest, VolumePanAndMasterGainMatchComputedSamples) {
    // The three settings are given in hundredths of a decibel, while left and right are the linear
    // gains expected from them together.
    struct Case {
        LONG volume, pan, master;
        double left, right; // gains
    };
    // Hundredths of a decibel become a factor through 10^(v / 2000): -600 gives about 0.501 and
    // -1000 about 0.316.
    const double g600 = std::pow(10.0, -600 / 2000.0);
    const double g1000 = std::pow(10.0, -1000 / 2000.0);
    const double g2000 = 0.1;
    // A positive pan lowers the left side and leaves the right alone; a negative one does the
    // reverse. Volume, pan and master multiply: in the mixed row the left is 0.501 * 0.316 * 0.1,
    // about 0.0158, so 20000 comes out near 317.
    const Case cases[] = {
        {0, 0, 0, 1, 1},
        {-600, 0, 0, g600, g600},
        {0, 1000, 0, g1000, 1},
        {0, -1000, 0, 1, g1000},
        {0, DSBPAN_RIGHT, 0, 0, 1},
        {0, DSBPAN_LEFT, 0, 1, 0},
        {DSBVOLUME_MIN, 0, 0, 0, 0},
        {-600, 1000, -2000, g600 * g1000 * g2000, g600 * g2000},
        {0, 0, DSBVOLUME_MIN, 0, 0},
    };
    auto buffer = MakeMono(std::vector<std::int16_t>(100, 20000));
    for (const Case& c : cases) {
        ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(buffer->SetPan(c.pan), DS_OK);
        ASSERT_EQ(m_primary->SetVolume(c.master), DS_OK);
        // Starts at 1, a value that no row uses, so the getters must write all three.
        LONG v = 1, p = 1, m = 1;
        ASSERT_EQ(buffer->GetVolume(&v), DS_OK);
        ASSERT_EQ(buffer->GetPan(&p), DS_OK);
        ASSERT_EQ(m_primary->GetVolume(&m), DS_OK);
        EXPECT_EQ(v, c.volume);
        EXPECT_EQ(p, c.pan);
        EXPECT_EQ(m, c.master);
        headless::ClearCapture();
        // The buffer is not stopped between rows, so the rewind gives each row the same starting
        // point.
        ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        headless::Step(10);
        const auto out = headless::Capture();
        ASSERT_EQ(out.size(), 40u);
        for (std::size_t f = 0; f < 10; ++f) {
            EXPECT_NEAR(Sample16(out, 2 * f), std::lround(20000 * c.left), 1) << c.volume << " " << c.pan;
            EXPECT_NEAR(Sample16(out, 2 * f + 1), std::lround(20000 * c.right), 1) << c.volume << " " << c.pan;
        }
    }
    // Volume only lowers the sound: 0 is the top and -10000 the bottom. Pan runs from -10000 to
    // 10000.
    for (LONG bad : {1, -10001})
        EXPECT_EQ(buffer->SetVolume(bad), DSERR_INVALIDPARAM);
    for (LONG bad : {10001, -10001})
        EXPECT_EQ(buffer->SetPan(bad), DSERR_INVALIDPARAM);
    EXPECT_EQ(m_primary->SetVolume(1), DSERR_INVALIDPARAM);
}

TEST_F(MixerTest, BuffersSumWithSaturationAndSampleWidthsScale) {
    auto a = MakeMono(std::vector<std::int16_t>(50, 30000));
    auto b = MakeMono(std::vector<std::int16_t>(50, 30000));
    auto c = MakeMono(std::vector<std::int16_t>(50, -30000));
    ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::Step(4);
    ASSERT_EQ(c->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::Step(4);
    auto out = headless::Capture();
    // 30000 + 30000 is 60000, which is held at 32767.
    EXPECT_EQ(Sample16(out, 0), 32767);
    // Index 15 is the right side of the eighth frame, after the third voice joined. The result is
    // 30000 and not 32767 - 30000 = 2767, so clipping happens after the full sum and not voice by
    // voice.
    EXPECT_EQ(Sample16(out, 15), 30000);
    a->Stop();
    b->Stop();
    headless::ClearCapture();
    headless::Step(2);
    out = headless::Capture();
    EXPECT_EQ(Sample16(out, 0), -30000);
    c->Stop();

    // One sample of each width at half scale (and the 8-bit zero at 0x80).
    struct Width {
        // The sample bytes are listed low byte first, one sample per row, and repeated to fill
        // four frames.
        WORD bits;
        std::vector<std::uint8_t> sample;
        std::int16_t expected;
    };
    // Every width is scaled to 16 bits. The 8-bit samples are unsigned around 0x80, so 0xC0 is
    // (192 - 128) * 256 = 16384. The 24-bit value 0x400000 drops its low byte and gives 16384 as
    // well.
    const Width widths[] = {
        {8, {0xC0}, 16384},
        {8, {0x40}, -16384},
        {16, {0x00, 0xC0}, -16384},
        {24, {0x00, 0x00, 0x40}, 16384},
        {32, {0x00, 0x00, 0x00, 0xC0}, -16384},
    };
    for (const Width& w : widths) {
        auto buffer = Make(MakePcmFormat(1, kRate, w.bits), static_cast<DWORD>(w.sample.size() * 4));
        void* p = nullptr;
        DWORD n = 0;
        ASSERT_EQ(buffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        for (std::size_t i = 0; i < n; ++i)
            static_cast<std::uint8_t*>(p)[i] = w.sample[i % w.sample.size()];
        ASSERT_EQ(buffer->Unlock(p, n, nullptr, 0), DS_OK);
        headless::ClearCapture();
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        headless::Step(2);
        out = headless::Capture();
        EXPECT_EQ(Sample16(out, 0), w.expected) << w.bits;
        EXPECT_EQ(Sample16(out, 3), w.expected) << w.bits;
    }
}

TEST_F(MixerTest, StereoSourceKeepsItsSidesAndMonoOutputAverages) {
    // 40 bytes are ten stereo frames of 4 bytes.
    auto buffer = Make(MakePcmFormat(2, kRate, 16), 40);
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(8000);
        frames.push_back(-2000);
    }
    Fill(buffer.Get(), frames);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::Step(3);
    auto out = headless::Capture();
    EXPECT_EQ(Sample16(out, 0), 8000);
    EXPECT_EQ(Sample16(out, 1), -2000);

    // One output channel takes the average of both sides: (8000 - 2000) / 2 = 3000.
    const WAVEFORMATEX mono = MakePcmFormat(1, kRate, 16);
    ASSERT_EQ(m_primary->SetFormat(&mono), DS_OK);
    headless::Step(3);
    out = headless::Capture();
    ASSERT_EQ(out.size(), 6u); // a new format starts a new capture
    EXPECT_EQ(Sample16(out, 2), 3000);
}

TEST_F(MixerTest, OneShotStopsAtItsEndAndLoopingWraps) {
    // The ramp runs from 100 to 10000 and holds no zero, so silence after the end cannot be
    // mistaken for a sample, and each value names its frame.
    std::vector<std::int16_t> ramp(100);
    for (int i = 0; i < 100; ++i)
        ramp[i] = static_cast<std::int16_t>(100 * (i + 1));
    auto buffer = MakeMono(ramp);
    // Starting at frame 60 leaves 40 frames to play. The 60 steps below therefore give 40 samples
    // and then 20 zeros.
    ASSERT_EQ(buffer->SetCurrentPosition(60 * 2), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING);
    headless::Step(60);
    auto out = headless::Capture();
    for (int f = 0; f < 60; ++f)
        EXPECT_EQ(Sample16(out, 2 * f), f < 40 ? ramp[60 + f] : 0) << f;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    DWORD play = 1;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    // Reaching the end clears the playing flag and also returns the cursor to the start, so the
    // next Play begins at frame 0 without a rewind.
    EXPECT_EQ(play, 0u);

    headless::ClearCapture();
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    headless::Step(250);
    out = headless::Capture();
    for (int f = 0; f < 250; ++f)
        EXPECT_EQ(Sample16(out, 2 * f), ramp[f % 100]) << f;
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
    // 250 steps are two and a half loops; the cursor stands at frame 50, byte 100.
    EXPECT_EQ(play, 100u);
}

TEST_F(MixerTest, FrequencyResamplesByLinearInterpolation) {
    // Exactly three sine periods fit into 441 samples, so the wave joins up smoothly where the
    // loop wraps.
    std::vector<std::int16_t> wave(441);
    for (std::size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<std::int16_t>(std::lround(20000 * std::sin(2 * M_PI * 3 * i / 441.0)));
    auto buffer = MakeMono(wave);
    DWORD frequency = 0;
    ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, kRate);
    // The rates cover an exact half, uneven ratios both ways and the two limits, 100 and 200000.
    // SetFrequency changes the speed without changing the stored format.
    for (DWORD rate : {22050u, 30000u, 61234u, 100u, 200000u}) {
        ASSERT_EQ(buffer->SetFrequency(rate), DS_OK);
        ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
        EXPECT_EQ(frequency, rate);
        ASSERT_EQ(buffer->SetCurrentPosition(0), DS_OK);
        headless::ClearCapture();
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        headless::Step(1000);
        ASSERT_EQ(buffer->Stop(), DS_OK);
        const auto out = headless::Capture();
        for (std::size_t f = 0; f < 1000; ++f) {
            // Output frame f reads source position f * rate / 44100, wrapped at 441. At 22050,
            // frame 3 is position 1.5, the mean of samples 1 and 2.
            const double pos = std::fmod(static_cast<double>(f) * rate / kRate, 441.0);
            const std::size_t i = static_cast<std::size_t>(pos);
            const double t = pos - static_cast<double>(i);
            // The modulo makes sample 0 the partner of sample 440, so a looping voice blends
            // across its wrap and not into silence.
            const double expected = wave[i] + (wave[(i + 1) % 441] - wave[i]) * t;
            ASSERT_NEAR(Sample16(out, 2 * f), expected, 1.5) << rate << " frame " << f;
        }
    }
    // This special value returns to the rate the buffer was created with; the getter then reports
    // that rate and not the constant.
    ASSERT_EQ(buffer->SetFrequency(DSBFREQUENCY_ORIGINAL), DS_OK);
    ASSERT_EQ(buffer->GetFrequency(&frequency), DS_OK);
    EXPECT_EQ(frequency, kRate);
    EXPECT_EQ(buffer->SetFrequency(99), DSERR_INVALIDPARAM);
    EXPECT_EQ(buffer->SetFrequency(200001), DSERR_INVALIDPARAM);
}

// At full volume each output sample is the interpolation itself, rounded:
// every rate, mono and stereo, gives exactly the 32.32 stepping's values in
// single precision, across the loop's wrap.
TEST_F(MixerTest, ResampledSamplesAreTheInterpolationExactly) {
    constexpr std::uint32_t kFrames = 1000;
    std::vector<std::int16_t> left(kFrames), right(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        left[i] = static_cast<std::int16_t>(std::lround(30000 * std::sin(2 * M_PI * 7 * i / kFrames)));
        // The small steps from i % 13 make the right channel jagged and unlike the left, so
        // swapped sides or a wrong partner frame would show.
        right[i] = static_cast<std::int16_t>(std::lround(20000 * std::cos(2 * M_PI * 3 * i / kFrames) + (i % 13) * 37));
    }
    for (const std::uint32_t channels : {1u, 2u}) {
        // Here the rate is part of the buffer's format and not set through SetFrequency. 44099
        // moves almost one frame per step, so its fraction drifts slowly.
        for (const DWORD rate : {22050u, 30000u, 44099u, 61234u, 200000u}) {
            std::vector<std::int16_t> samples;
            for (std::uint32_t i = 0; i < kFrames; ++i) {
                samples.push_back(left[i]);
                if (channels == 2)
                    samples.push_back(right[i]);
            }
            auto buffer =
                Make(MakePcmFormat(static_cast<WORD>(channels), rate, 16), static_cast<DWORD>(samples.size() * 2));
            Fill(buffer.Get(), samples);
            headless::ClearCapture();
            ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            constexpr std::uint32_t kSteps = 2500;
            headless::Step(kSteps);
            ASSERT_EQ(buffer->Stop(), DS_OK);
            const auto out = headless::Capture();
            // The position has 32 whole and 32 fraction bits. For 22050 the step is 2^31, exactly
            // half a frame; for 200000 it is about 4.535 frames. The division drops the remainder,
            // and the mixer has to do the same.
            const std::uint64_t step = (static_cast<std::uint64_t>(rate) << 32) / kRate;
            const std::uint64_t end = static_cast<std::uint64_t>(kFrames) << 32;
            std::uint64_t pos = 0;
            for (std::uint32_t f = 0; f < kSteps; ++f) {
                const auto i = static_cast<std::uint32_t>(pos >> 32);
                // The cast keeps the low 32 bits, the fraction, and the factor 2^-32 brings it
                // into the range 0 to 1. It is computed in float on purpose: double would round
                // differently and break the exact comparison.
                const float t = static_cast<float>(static_cast<std::uint32_t>(pos)) * (1.0f / 4294967296.0f);
                const std::uint32_t next = i + 1 < kFrames ? i + 1 : 0;
                for (std::uint32_t c = 0; c < 2; ++c) {
                    // A mono source plays the same wave on both sides, so the right output is
                    // compared with the left data.
                    const std::vector<std::int16_t>& wave = channels == 2 && c == 1 ? right : left;
                    const float s0 = wave[i], s1 = wave[next];
                    const float x = s0 + (s1 - s0) * t;
                    const long expected = std::clamp(std::lround(x), -32768l, 32767l);
                    ASSERT_EQ(Sample16(out, 2 * f + c), expected)
                        << channels << " channels at " << rate << ", frame " << f << " side " << c;
                }
                pos += step;
                // Wrapping keeps the fraction: a position of 1001.5 becomes 1.5 and not 1.
                if (pos >= end)
                    pos %= end;
            }
        }
    }
}

// Every byte of a 16-bit mix of several loud voices at several rates,
// gains and pans, in steps long and short, pinned by a hash: a faster
// conversion of the sum is held to the same samples, saturation included.
TEST_F(MixerTest, SixteenBitMixOfManyVoicesIsPinned) {
    struct Voice {
        WORD channels;
        DWORD rate;
        LONG volume, pan;
    };
    const Voice voices[] = {
        {2, 44100, 0, 0},      {1, 22050, -300, 2000}, {2, 48000, -1234, -700},
        {1, 44100, 0, -10000}, {2, 32000, -50, 5000},  {1, 96000, -2500, 0},
    };
    std::uint32_t seed = 12345;
    std::vector<ComPtr<IDirectSoundBuffer>> buffers;
    for (const Voice& v : voices) {
        // Each voice holds 2000 frames whatever its channel count, so voices at different rates
        // wrap at different times.
        std::vector<std::int16_t> samples(std::size_t{2000} * v.channels);
        for (std::int16_t& sample : samples) {
            // Unsigned arithmetic wraps in a defined way, so a fixed seed gives the same samples
            // on each run. The upper 16 bits are used as the sample.
            seed = seed * 1664525u + 1013904223u;
            sample = static_cast<std::int16_t>(seed >> 16);
        }
        auto buffer = Make(MakePcmFormat(v.channels, v.rate, 16), static_cast<DWORD>(samples.size() * 2),
                           DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY);
        Fill(buffer.Get(), samples);
        ASSERT_EQ(buffer->SetVolume(v.volume), DS_OK);
        ASSERT_EQ(buffer->SetPan(v.pan), DS_OK);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        buffers.push_back(buffer);
    }
    // The lengths add up to 4000 frames. Odd and very short steps such as 7, 1 and 15 make the
    // mixer pause and resume in uneven places.
    for (const std::uint32_t frames : {7u, 1000u, 993u, 1u, 15u, 1984u})
        headless::Step(frames);
    const auto out = headless::Capture();
    ASSERT_EQ(out.size(), std::size_t{4000} * 4);
    // This is 64-bit FNV-1a, with xor before multiply. It depends on byte order and position, so
    // equal samples in another order give another hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : out)
        hash = (hash ^ byte) * 1099511628211ull;
    // Clipping has to occur at both ends; otherwise the hash would say nothing about saturation.
    bool top = false, bottom = false;
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        top = top || Sample16(out, i) == 32767;
        bottom = bottom || Sample16(out, i) == -32768;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
    // A mismatch tells that some byte changed but not which one. Changing the voices, their order,
    // the seed or the total length changes this value too.
    EXPECT_EQ(hash, 4003247872624754537ull);
}

TEST_F(MixerTest, OneShotResampledFadesIntoSilenceAfterTheLastFrame) {
    auto buffer = MakeMono({10000, 20000});
    // A quarter of the output rate moves the position by 0.25 frames, so each source frame spans
    // four output frames.
    ASSERT_EQ(buffer->SetFrequency(kRate / 4), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    headless::Step(10);
    const auto out = headless::Capture();
    // The first four values climb by 2500 towards 20000. A one-shot voice has no frame after its
    // last, so that one blends with zero and falls by 5000 a step. Two frames last 8 outputs, and
    // the remaining two are silent.
    const int expected[] = {10000, 12500, 15000, 17500, 20000, 15000, 10000, 5000, 0, 0};
    for (int f = 0; f < 10; ++f)
        EXPECT_NEAR(Sample16(out, 2 * f), expected[f], 1) << f;
    DWORD status = 1;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(MixerTest, LostBuffersRefuseLockAndPlayUntilRestored) {
    auto buffer = MakeMono(std::vector<std::int16_t>(100, 1000));
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    headless::LoseBuffers();
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    // The status is the lost flag alone: the loss also ended the looping play.
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
    void* p = nullptr;
    DWORD n = 0;
    EXPECT_EQ(buffer->Lock(0, 2, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    headless::Step(5);
    EXPECT_EQ(Sample16(headless::Capture(), 0), 0); // a lost buffer is silent

    // Makes one Restore fail, so a caller's retry can be tested. The buffer remains lost in
    // between and goes on refusing Lock.
    headless::FailRestores(1);
    EXPECT_EQ(buffer->Restore(), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Lock(0, 2, &p, &n, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Restore(), DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    // Restore clears the lost flag but does not resume the sound; the caller has to call Play
    // again.
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(buffer->Lock(0, 2, &p, &n, nullptr, nullptr, 0), DS_OK);
    ASSERT_EQ(buffer->Unlock(p, n, nullptr, 0), DS_OK);
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);

    // Buffers made after the loss are not lost.
    auto fresh = MakeMono(std::vector<std::int16_t>(10, 0));
    ASSERT_EQ(fresh->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
}

TEST_F(MixerTest, PrimaryBufferHoldsTheOutputFormatAndPlayState) {
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    ASSERT_EQ(m_primary->GetCaps(&caps), DS_OK);
    EXPECT_EQ(caps.dwFlags, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME);
    DWORD status = 1;
    ASSERT_EQ(m_primary->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    // The primary accepts play only as looping, and the refused call leaves it stopped.
    EXPECT_EQ(m_primary->Play(0, 0, 0), DSERR_INVALIDPARAM);
    ASSERT_EQ(m_primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(m_primary->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, DSBSTATUS_PLAYING);
    ASSERT_EQ(m_primary->Stop(), DS_OK);
    ASSERT_EQ(m_primary->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    void* p = nullptr;
    DWORD n = 0;
    // The primary's sample memory is not handed out here; a well-formed lock is refused as an
    // invalid call.
    EXPECT_EQ(m_primary->Lock(0, 4, &p, &n, nullptr, nullptr, 0), DSERR_INVALIDCALL);

    WAVEFORMATEXTENSIBLE ext{};
    ext.Format = MakePcmFormat(8, 48000, 24);
    ext.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext.Format.cbSize = 22;
    ext.wValidBitsPerSample = 24;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    ASSERT_EQ(m_primary->SetFormat(&ext.Format), DS_OK);
    WAVEFORMATEXTENSIBLE back{};
    DWORD written = 0;
    // The format set above is the extensible one, so room for the plain structure is too small.
    // The call is refused and does not return a shortened format.
    EXPECT_EQ(m_primary->GetFormat(&back.Format, sizeof(WAVEFORMATEX), &written), DSERR_INVALIDPARAM);
    ASSERT_EQ(m_primary->GetFormat(&back.Format, sizeof back, &written), DS_OK);
    EXPECT_EQ(back.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(back.Format.nChannels, 8);
    EXPECT_EQ(back.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(back.wValidBitsPerSample, 24);
    headless::ClearCapture();
    headless::StepMs(10);
    // 10 ms at 48000 is 480 frames of 8 channels with 3 bytes each, 11520 bytes in all.
    EXPECT_EQ(headless::Capture().size(), 480u * 8 * 3);

    const WAVEFORMATEX bad = MakePcmFormat(2, 50, 16);
    EXPECT_EQ(m_primary->SetFormat(&bad), DSERR_BADFORMAT);
    EXPECT_EQ(m_primary->SetFormat(nullptr), DSERR_BADFORMAT);
    DSBUFFERDESC desc = Describe(DSBCAPS_PRIMARYBUFFER, 100, nullptr);
    IDirectSoundBuffer* raw = nullptr;
    EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &raw, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(MixerTest, BuffersAnswerTheVersionEightInterface) {
    auto buffer = MakeMono(std::vector<std::int16_t>(10, 0));
    void* object = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundBuffer8, &object), S_OK);
    // A successful query adds a reference that belongs to the caller, so it is given back at once.
    static_cast<IDirectSoundBuffer8*>(object)->Release();
    // The buffer was made without the 3D flag, so it has no 3D interface, and the refused query
    // clears the pointer.
    EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(m_primary->QueryInterface(IID_IDirectSoundBuffer8, &object), E_NOINTERFACE);
    // A buffer outliving its device stays usable.
    m_device.Reset();
    EXPECT_EQ(buffer->Play(0, 0, 0), DS_OK);
    headless::Step(4);
}

} // namespace

namespace {

using namespace platform::audio;
using platform::module::HMODULE;

// Collects what one enumeration reports, one entry per callback in both lists. The default limit
// of 100 is far above the three devices here, so it does not stop a listing early.
struct Listed {
    std::vector<bool> hasGuid;
    std::vector<std::u16string> names;
    std::size_t stopAfter = 100;
};

// The return value steers the enumeration: non-zero asks for the next device, zero ends it. With
// stopAfter at 2 the second call returns zero.
BOOL Collect(GUID* guid, const char16_t* description, const char16_t*, void* context) {
    auto* listed = static_cast<Listed*>(context);
    listed->hasGuid.push_back(guid != nullptr);
    listed->names.emplace_back(description);
    return listed->names.size() < listed->stopAfter;
}

TEST(SoundLibraryTest, TheBuiltInLibraryEnumeratesThePrimaryDriverFirst) {
    headless::Reset();
    headless::DeviceConfig config;
    config.devices.push_back({kOtherDevice, u"Second output"});
    headless::SetDeviceConfig(config);
    // The name is given in capitals, so the lookup of built-in libraries must not depend on case.
    HMODULE module = platform::module::LoadLibraryW(u"DSOUND.DLL");
    ASSERT_NE(module, nullptr);
    // The cast is unchecked: this signature must match the exported function by hand.
    auto enumerate = reinterpret_cast<HRESULT (*)(LPDSENUMCALLBACKW, void*)>(
        platform::module::GetProcAddress(module, "DirectSoundEnumerateW"));
    ASSERT_NE(enumerate, nullptr);
    Listed listed;
    ASSERT_EQ(enumerate(&Collect, &listed), DS_OK);
    // The first entry is the primary driver, which has no GUID. The default device and the one
    // added above follow, each with its own.
    EXPECT_EQ(listed.hasGuid, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(listed.names.back(), u"Second output");
    Listed first;
    first.stopAfter = 2;
    // Stopping early from the callback is not an error: the call still gives DS_OK with two of the
    // three names.
    ASSERT_EQ(enumerate(&Collect, &first), DS_OK);
    EXPECT_EQ(first.names.size(), 2u);
    EXPECT_EQ(enumerate(nullptr, nullptr), DSERR_INVALIDPARAM);
    config.enumerateResult = E_FAIL;
    headless::SetDeviceConfig(config);
    EXPECT_EQ(enumerate(&Collect, &listed), E_FAIL);
    platform::module::FreeLibrary(module);

    // Without the library, loading returns null, which lets a caller's path for a machine without
    // sound be tested.
    config.libraryAvailable = false;
    headless::SetDeviceConfig(config);
    EXPECT_EQ(platform::module::LoadLibraryW(u"dsound.dll"), nullptr);
    headless::Reset();
}

} // namespace
