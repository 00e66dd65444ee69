// The sound device: the primary format from the Sound settings, set-up
// failures, the device lookup by number, the worker pool and the play count.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "graphics/device/directx_exception.h"
#include "tests/sound/sound_buffer_test_util.h"

namespace {

using namespace buffertest;

// Packs a format code with the layout in the low byte, the size from bit 8 and the rate from bit
// 16. Code(0x71, 2, 4) is 0x71 | 0x200 | 0x40000 = 0x40271. Nothing is masked, so a value above
// 255 would spill into the next field. The one-digit rates used here leave bits 24 and up clear.
constexpr std::uint32_t Code(std::uint32_t layout, std::uint32_t size, std::uint32_t rate) {
    return layout | (size << 8) | (rate << 16);
}

// The remaining members stay zero, so the rate range is the one thing in the caps that can change
// a result.
DSCAPS CapsWithRates(DWORD low, DWORD high) {
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    caps.dwMinSecondarySampleRate = low;
    caps.dwMaxSecondarySampleRate = high;
    return caps;
}

// A known rate code outside the device's range is refused: code 6 asks for 96000, passes with a
// maximum of 96000 and fails with 48000. An unknown rate code is not refused but picks a rate.
// 44100 wins when it fits, then the rows show 48000, 32000 or 22050 as the range moves, and 44100
// again when the range 50000 to 60000 holds none of them.
TEST(PrimaryFormatTest, CodesGiveTheirFormats) {
    const struct {
        std::uint32_t code;
        DWORD low, high;
        bool built;
        std::uint16_t channels, bits;
        std::uint32_t rate;
        bool extensible;
    } cases[] = {
        {Code(0x10, 1, 1), 100, 200000, true, 1, 8, 22050, false},
        {Code(0x20, 2, 2), 100, 200000, true, 2, 16, 32000, false},
        {Code(0x21, 2, 3), 100, 200000, true, 3, 16, 44100, true},
        {Code(0x40, 2, 4), 100, 200000, true, 4, 16, 48000, true},
        {Code(0x51, 3, 4), 100, 200000, true, 6, 24, 48000, true},
        {Code(0x71, 2, 3), 100, 200000, true, 8, 16, 44100, true},
        {Code(0x20, 4, 3), 100, 200000, true, 2, 32, 44100, true},
        {Code(0x20, 2, 5), 100, 200000, true, 2, 16, 88200, true},
        {Code(0x20, 2, 6), 100, 96000, true, 2, 16, 96000, true},
        {Code(0x20, 2, 6), 100, 48000, false, 0, 0, 0, false},
        {Code(0x20, 2, 5), 90000, 200000, false, 0, 0, 0, false},
        // Unknown values fall back: two channels, 16 bits, a rate in range.
        {Code(0x99, 9, 0), 100, 200000, true, 2, 16, 44100, false},
        {Code(0x00, 0, 7), 46000, 200000, true, 2, 16, 48000, false},
        {Code(0x00, 0, 0), 30000, 40000, true, 2, 16, 32000, false},
        {Code(0x00, 0, 0), 8000, 30000, true, 2, 16, 22050, false},
        {Code(0x00, 0, 0), 50000, 60000, true, 2, 16, 44100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        WAVEFORMATEXTENSIBLE f{};
        ASSERT_EQ(BuildPrimaryFormat(c.code, CapsWithRates(c.low, c.high), &f), c.built);
        // A refused code has no format to look at, and the zeros in its row are not compared.
        if (!c.built)
            continue;
        EXPECT_EQ(f.Format.nChannels, c.channels);
        EXPECT_EQ(f.Format.wBitsPerSample, c.bits);
        EXPECT_EQ(f.Format.nSamplesPerSec, c.rate);
        // A block is one sample for each channel: 6 channels of 24 bits make 18 bytes, and at
        // 48000 blocks a second that is 864000 bytes a second.
        EXPECT_EQ(f.Format.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(f.Format.nAvgBytesPerSec, c.rate * c.channels * c.bits / 8);
        // The rows keep the plain PCM tag, 1, for one or two channels of at most 16 bits and at
        // most 48000. More channels, 32 bits or a rate of 88200 and up each bring the extensible
        // form, whose cbSize of 22 counts the bytes that follow WAVEFORMATEX.
        EXPECT_EQ(f.Format.wFormatTag, c.extensible ? WAVE_FORMAT_EXTENSIBLE : 1);
        EXPECT_EQ(f.Format.cbSize, c.extensible ? 22 : 0);
        if (c.extensible) {
            EXPECT_EQ(f.wValidBitsPerSample, c.bits);
            // The mask stays zero even for six and eight channels, so the format ties no channel
            // to a speaker position.
            EXPECT_EQ(f.dwChannelMask, 0u);
            EXPECT_EQ(f.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        }
    }
}

// The algorithm is a number in four bits, so 10 becomes 0x0A000000 next to the 3D bit. Both 0 and
// 9 give the light HRTF, while 5 gives the same default as 1.
TEST(PrimaryFormatTest, AlgorithmFromBits24To27) {
    const struct {
        std::uint32_t value;
        GUID algorithm;
    } cases[] = {{0, DS3DALG_HRTF_LIGHT},        {9, DS3DALG_HRTF_LIGHT}, {1, DS3DALG_DEFAULT},
                 {2, DS3DALG_NO_VIRTUALIZATION}, {10, DS3DALG_HRTF_FULL}, {5, DS3DALG_DEFAULT}};
    for (const auto& c : cases)
        EXPECT_EQ(PrimaryFormatAlgorithm(PrimaryFormatCode::Use3D | (c.value << 24)), c.algorithm) << c.value;
}

class SoundDeviceTest : public DeviceFixture {};

TEST_F(SoundDeviceTest, PrimaryTakesTheCodedFormat) {
    MakeDevice(Code(0x71, 2, 4));
    WAVEFORMATEXTENSIBLE f{};
    DWORD written = 0;
    // GetFormat takes a pointer to the basic header, but the size passed is that of the whole
    // structure, which leaves room for the extensible part to be copied too.
    ASSERT_EQ(m_device->GetPrimaryBuffer()->GetFormat(&f.Format, sizeof f, &written), DS_OK);
    EXPECT_EQ(written, sizeof(WAVEFORMATEXTENSIBLE));
    EXPECT_EQ(f.Format.nChannels, 8);
    EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
    EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(m_device->GetPrimaryFormat()->nChannels, 8);
    // No free hardware buffers: software mixing; no 3D bit, no listener.
    EXPECT_EQ(m_device->GetPrimaryBufferFlags(), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE);
    EXPECT_EQ(m_device->Get3DListener(), nullptr);
    EXPECT_EQ(m_device->GetBufferLength(), 1500u);
}

TEST_F(SoundDeviceTest, ThreeDBitMakesAListener) {
    headless::DeviceConfig config;
    // With hardware mixing buffers free, the flags expected below no longer contain
    // DSBCAPS_LOCSOFTWARE.
    config.freeHwMixingBuffers = 4;
    // The 2 in bits 24 to 27 selects the algorithm without virtualization, checked below.
    MakeDevice(kStereo22050 | PrimaryFormatCode::Use3D | PrimaryFormatCode::StickyFocus | (2u << 24), config);
    EXPECT_EQ(m_device->GetPrimaryBufferFlags(),
              DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D | DSBCAPS_STICKYFOCUS);
    ASSERT_NE(m_device->Get3DListener(), nullptr);
    EXPECT_EQ(m_device->Get3DAlgorithm(), DS3DALG_NO_VIRTUALIZATION);
    D3DVECTOR front{}, top{};
    m_device->Get3DListener()->GetOrientation(&front, &top);
    EXPECT_EQ(front.z, 1.0f);
    EXPECT_EQ(top.y, 1.0f);

    // The first device goes before the second is made with the changed configuration. A missing
    // listener does not stop set-up: the device exists, but it answers null for the listener and
    // for a new 3D sound.
    m_device.reset();
    config.noListener = true;
    MakeDevice(kStereo22050 | PrimaryFormatCode::Use3D, config);
    EXPECT_EQ(m_device->Get3DListener(), nullptr);
    EXPECT_EQ(m_device->Create3DSound(u"anything.wav"), nullptr);
}

TEST_F(SoundDeviceTest, SetUpFailuresThrowWithTheirResult) {
    // Builds a device under the given configuration and answers the code of the exception, or 0
    // when the constructor returns normally.
    const auto failure = [](std::uint32_t code, const headless::DeviceConfig& config) -> std::uint32_t {
        headless::SetDeviceConfig(config);
        try {
            CSoundDevice device(nullptr, nullptr, code);
        } catch (const directx_exception& e) {
            EXPECT_EQ(std::u16string(e.GetMessage()), u"DirectSoundInitializeException");
            EXPECT_EQ(e.GetSubCode(), 0u);
            return e.GetCode();
        }
        return 0;
    };
    headless::DeviceConfig caps48;
    caps48.maxSecondaryRate = 48000;
    // Rate code 6 asks for 96000, above the maximum of 48000 set here, so the format is refused.
    EXPECT_EQ(failure(Code(0x20, 2, 6), caps48), static_cast<std::uint32_t>(DSERR_BADFORMAT));
    headless::DeviceConfig broken;
    broken.initializeResult = DSERR_NODRIVER;
    EXPECT_EQ(failure(kStereo22050, broken), static_cast<std::uint32_t>(DSERR_NODRIVER));
    broken.initializeResult = E_OUTOFMEMORY;
    EXPECT_EQ(failure(kStereo22050, broken), static_cast<std::uint32_t>(E_OUTOFMEMORY));
    // The same code succeeds on the default configuration, so the two failures before it come from
    // initializeResult.
    EXPECT_EQ(failure(kStereo22050, headless::DeviceConfig{}), 0u);
}

TEST_F(SoundDeviceTest, UnknownDeviceFallsBackToTheDefault) {
    headless::SetDeviceConfig({});
    const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    CSoundDevice device(nullptr, &unknown, kStereo22050);
    EXPECT_NE(device.GetDirectSound(), nullptr);
    const GUID known = headless::kHeadlessOutputGuid;
    CSoundDevice named(nullptr, &known, kStereo22050);
    EXPECT_NE(named.GetDirectSound(), nullptr);
}

// Numbers follow the enumeration: 0 is the primary driver, 1 the headless output and 2 the device
// added here. Number 0 and numbers past the end both answer 1, which the SUCCEEDED macro counts as
// success, so a caller has to compare with S_OK to know that a GUID was found.
TEST_F(SoundDeviceTest, DeviceGuidByNumber) {
    headless::DeviceConfig config;
    const GUID second = {0x11111111, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    config.devices.push_back({second, u"Second output"});
    headless::SetDeviceConfig(config);
    GUID out{};
    EXPECT_EQ(GetSoundDeviceGuid(&out, 0), 1); // the primary driver has no GUID
    EXPECT_EQ(GetSoundDeviceGuid(&out, 1), S_OK);
    EXPECT_EQ(out, headless::kHeadlessOutputGuid);
    EXPECT_EQ(GetSoundDeviceGuid(&out, 2), S_OK);
    EXPECT_EQ(out, second);
    EXPECT_EQ(GetSoundDeviceGuid(&out, 3), 1);
    EXPECT_EQ(GetSoundDeviceGuid(&out, 100), 1);

    config.enumerateResult = E_FAIL;
    headless::SetDeviceConfig(config);
    // A failed enumeration is reported as E_INVALIDARG and not with its own result. E_FAIL stands
    // for the missing library, tested next with the enumeration working again.
    EXPECT_EQ(GetSoundDeviceGuid(&out, 1), E_INVALIDARG);
    config.enumerateResult = S_OK;
    config.libraryAvailable = false;
    headless::SetDeviceConfig(config);
    EXPECT_EQ(GetSoundDeviceGuid(&out, 1), E_FAIL);
}

std::atomic<bool> g_workersGo{false};

// Counts itself before it waits, so the count shows that a job has started. It returns once the
// gate is open, which keeps its worker busy for as long as the test wants.
std::uint32_t WaitForGo(void* argument) {
    auto* ran = static_cast<std::atomic<int>*>(argument);
    ++*ran;
    while (!g_workersGo.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST_F(SoundDeviceTest, NinthIdleWorkerIsEnded) {
    MakeDevice(kStereo22050);
    g_workersGo = false;
    std::atomic<int> ran{0};
    std::vector<std::pair<CSoundWorker::ThreadHandle, CEvent*>> workers;
    // No job can end while the gate is closed, so no worker becomes idle for reuse and nine
    // requests need nine different threads.
    for (int i = 0; i < 9; ++i) {
        CEvent* event = nullptr;
        CSoundWorker::ThreadHandle thread = m_device->AcquireWorker(&event, &WaitForGo, &ran);
        ASSERT_NE(thread, nullptr);
        ASSERT_NE(event, nullptr);
        workers.emplace_back(thread, event);
    }
    std::set<CSoundWorker::ThreadHandle> distinct;
    for (auto& w : workers)
        distinct.insert(w.first);
    EXPECT_EQ(distinct.size(), 9u);
    EXPECT_EQ(m_device->GetBusyWorkerCount(), 9u);
    // The gate opens before the releases because no job can return while it is closed.
    g_workersGo = true;
    for (auto& w : workers)
        EXPECT_EQ(m_device->ReleaseWorker(w.first, w.second), 1u);
    EXPECT_EQ(ran.load(), 9);
    EXPECT_EQ(m_device->GetBusyWorkerCount(), 0u);
    // Eight idle workers are kept at most, so the ninth release ends its worker.
    EXPECT_EQ(m_device->GetIdleWorkerCount(), 8u);
    // This worker is already idle, so a second release finds nothing to do and answers 0.
    EXPECT_EQ(m_device->ReleaseWorker(workers[0].first, workers[0].second), 0u);

    // Idle workers are used first in, first out.
    CEvent* event = nullptr;
    CSoundWorker::ThreadHandle again = m_device->AcquireWorker(&event, &WaitForGo, &ran);
    EXPECT_EQ(again, workers[0].first);
    EXPECT_EQ(m_device->ReleaseWorker(again, event), 1u);
    EXPECT_EQ(ran.load(), 10);
}

// The primary buffer runs while the play count is above zero. The count goes 0, 1, 2, 1, 0, so the
// first removal leaves the buffer playing and the second stops it.
TEST_F(SoundDeviceTest, PlayCountRunsThePrimary) {
    MakeDevice(kStereo22050);
    IDirectSoundBuffer* primary = m_device->GetPrimaryBuffer();
    DWORD status = 0;
    primary->GetStatus(&status);
    EXPECT_EQ(status, 0u);
    m_device->AddPlaying();
    m_device->AddPlaying();
    primary->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    m_device->RemovePlaying();
    primary->GetStatus(&status);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);
    m_device->RemovePlaying();
    primary->GetStatus(&status);
    EXPECT_FALSE(status & DSBSTATUS_PLAYING);
    // One removal too many leaves the count at 0 and does not take it to -1.
    m_device->RemovePlaying();
    EXPECT_EQ(m_device->GetPlayCount(), 0);
}

TEST_F(SoundDeviceTest, MasterVolume) {
    MakeDevice(kStereo22050);
    // DirectSound volumes run from -10000 to 0, so a 1 left here would show that GetVolume wrote
    // nothing.
    LONG v = 1;
    EXPECT_EQ(m_device->SetMasterVolume(1001), 0u);
    m_device->GetPrimaryBuffer()->GetVolume(&v);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(m_device->SetMasterVolume(500), 1u);
    m_device->GetPrimaryBuffer()->GetVolume(&v);
    // Half of 1000 is half the amplitude: 20 * log10(0.5) is about -6.02 dB, or -602 in hundredths
    // of a decibel. Zero has no logarithm and maps to the floor of -10000 below.
    EXPECT_EQ(v, -602);
    EXPECT_EQ(m_device->SetMasterVolume(0), 1u);
    m_device->GetPrimaryBuffer()->GetVolume(&v);
    EXPECT_EQ(v, -10000);
}

} // namespace
