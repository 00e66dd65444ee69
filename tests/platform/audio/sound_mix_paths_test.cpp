// The mixer's fast paths against its general per-frame loop: the same voices
// stepped the same way must give the same bytes, whatever the source and
// output formats, rates, gains, pans, loop ends and step lengths.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

struct Output {
    WORD channels;
    DWORD rate;
    WORD bits;
};

struct Source {
    WORD channels;
    WORD bits;
    DWORD rate;
    DWORD frames;
    bool looping;
    LONG volume;
    LONG pan;
    // Where play starts, in frames.
    DWORD start = 0;
    // Added to the volume after every step: a fade as a game makes one.
    LONG volumeStep = 0;
    // Set as the frequency after the third step when not 0.
    DWORD laterRate = 0;
    // A mono 3D voice moving towards the listener, so its step is no ratio
    // of the two rates.
    bool placed = false;
    // A region [first, first + bytes) stays handed out by Lock over the
    // steps, so the voice is mixed in runs around it.
    DWORD lockedFirst = 0;
    DWORD lockedBytes = 0;
};

// Lengths that end groups of frames anywhere: before, at and after whole
// vectors, and a long run.
constexpr std::uint32_t kSteps[] = {1, 7, 8, 9, 15, 16, 17, 31, 480, 1000, 3, 64};

std::vector<std::uint8_t> Mix(const Output& output, const std::vector<Source>& sources, bool general) {
    headless::Reset();
    headless::DeviceConfig config = headless::GetDeviceConfig();
    config.generalMixOnly = general;
    headless::SetDeviceConfig(config);
    std::vector<std::uint8_t> captured;
    {
        IDirectSound8* raw = nullptr;
        EXPECT_EQ(CreateDirectSound8(&raw), S_OK);
        auto device = ComPtr<IDirectSound8>::Attach(raw);
        EXPECT_EQ(device->Initialize(nullptr), DS_OK);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
        ComPtr<IDirectSoundBuffer> primary;
        EXPECT_EQ(device->CreateSoundBuffer(&desc, primary.ReleaseAndGetAddressOf(), nullptr), DS_OK);
        const WAVEFORMATEX out = MakePcmFormat(output.channels, output.rate, output.bits);
        EXPECT_EQ(primary->SetFormat(&out), DS_OK);

        std::uint32_t seed = 2463534242u;
        std::vector<ComPtr<IDirectSoundBuffer>> buffers;
        std::vector<std::pair<void*, DWORD>> locked;
        for (const Source& s : sources) {
            const WAVEFORMATEX format = MakePcmFormat(s.channels, s.rate, s.bits);
            desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLFREQUENCY | (s.placed ? DSBCAPS_CTRL3D : DSBCAPS_CTRLPAN);
            desc.dwBufferBytes = s.frames * format.nBlockAlign;
            desc.lpwfxFormat = &format;
            IDirectSoundBuffer* b = nullptr;
            if (device->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK) {
                ADD_FAILURE() << "no buffer of " << s.channels << " channels, " << s.bits << " bits, " << s.frames
                              << " frames";
                return {};
            }
            auto buffer = ComPtr<IDirectSoundBuffer>::Attach(b);
            void* p = nullptr;
            DWORD n = 0;
            EXPECT_EQ(buffer->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
            for (DWORD i = 0; i < n; ++i) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                static_cast<std::uint8_t*>(p)[i] = static_cast<std::uint8_t>(seed >> 24);
            }
            EXPECT_EQ(buffer->Unlock(p, n, nullptr, 0), DS_OK);
            EXPECT_EQ(buffer->SetVolume(s.volume), DS_OK);
            if (s.placed) {
                void* object = nullptr;
                EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &object), S_OK);
                auto* b3 = static_cast<IDirectSound3DBuffer*>(object);
                EXPECT_EQ(b3->SetPosition(1.5f, 0.0f, 2.0f, DS3D_IMMEDIATE), DS_OK);
                EXPECT_EQ(b3->SetVelocity(-3.0f, 0.0f, -7.0f, DS3D_IMMEDIATE), DS_OK);
                b3->Release();
            } else {
                EXPECT_EQ(buffer->SetPan(s.pan), DS_OK);
            }
            EXPECT_EQ(buffer->SetCurrentPosition(s.start * format.nBlockAlign), DS_OK);
            EXPECT_EQ(buffer->Play(0, 0, s.looping ? DSBPLAY_LOOPING : 0), DS_OK);
            if (s.lockedBytes != 0) {
                void* q = nullptr;
                DWORD m = 0;
                EXPECT_EQ(buffer->Lock(s.lockedFirst, s.lockedBytes, &q, &m, nullptr, nullptr, 0), DS_OK);
                locked.emplace_back(q, m);
            }
            buffers.push_back(buffer);
        }
        int step = 0;
        for (const std::uint32_t frames : kSteps) {
            headless::Step(frames);
            ++step;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                if (sources[i].volumeStep != 0) {
                    const LONG v = std::max<LONG>(DSBVOLUME_MIN, sources[i].volume + step * sources[i].volumeStep);
                    EXPECT_EQ(buffers[i]->SetVolume(v), DS_OK);
                }
                if (step == 3 && sources[i].laterRate != 0) {
                    EXPECT_EQ(buffers[i]->SetFrequency(sources[i].laterRate), DS_OK);
                }
            }
        }
        captured = headless::Capture();
        for (std::size_t i = 0, l = 0; i < sources.size(); ++i)
            if (sources[i].lockedBytes != 0) {
                EXPECT_EQ(buffers[i]->Unlock(locked[l].first, locked[l].second, nullptr, 0), DS_OK);
                ++l;
            }
    }
    headless::Reset();
    return captured;
}

std::string Describe(const Output& o, const std::vector<Source>& sources) {
    std::string d = "out " + std::to_string(o.channels) + "ch " + std::to_string(o.rate) + " Hz " +
                    std::to_string(o.bits) + "-bit;";
    for (const Source& s : sources)
        d += " [" + std::to_string(s.channels) + "ch " + std::to_string(s.bits) + "-bit " + std::to_string(s.rate) +
             " Hz, " + std::to_string(s.frames) + " frames" + (s.looping ? " looping" : "") + ", vol " +
             std::to_string(s.volume) + " pan " + std::to_string(s.pan) + " from " + std::to_string(s.start) + "]";
    return d;
}

void ExpectSameMix(const Output& output, const std::vector<Source>& sources) {
    const auto fast = Mix(output, sources, false);
    const auto general = Mix(output, sources, true);
    std::uint32_t total = 0;
    for (const std::uint32_t f : kSteps)
        total += f;
    ASSERT_EQ(general.size(), std::size_t{total} * output.channels * output.bits / 8) << Describe(output, sources);
    ASSERT_EQ(fast.size(), general.size()) << Describe(output, sources);
    const auto diff = std::mismatch(fast.begin(), fast.end(), general.begin());
    if (diff.first != fast.end())
        ADD_FAILURE() << Describe(output, sources) << ": byte " << (diff.first - fast.begin()) << " of " << fast.size()
                      << " is " << int{*diff.first} << ", the general loop's " << int{*diff.second};
}

constexpr DWORD kRates[] = {8000, 11025, 22050, 44100, 48000, 100, 7919, 44101, 47999, 96000, 200000};
constexpr DWORD kFrames[] = {37, 1000, 4801, 4, 9, 16, 17};
constexpr LONG kPans[] = {0, -10000, 1234, -700, 10000};
constexpr LONG kVolumes[] = {0, -600, -2345, -60};

// One voice at a time into the common output, over every source format and
// a spread of rates, lengths, pans, volumes, starts and loop modes.
TEST(MixPathsTest, EachSourceFormatAndRateMixesAlikeIntoStereo16) {
    const Output output{2, 48000, 16};
    std::uint32_t k = 0;
    for (const WORD bits : {8, 16, 24, 32})
        for (WORD channels = 1; channels <= 8; ++channels)
            for (const DWORD rate : kRates) {
                Source s{channels, bits, rate, kFrames[k % 7], k % 3 != 0, kVolumes[k % 4], kPans[k % 5]};
                s.start = (k * 7919u) % s.frames;
                ++k;
                ExpectSameMix(output, {s});
            }
}

// The 16-bit paths with every rate into other output formats and rates,
// alone and with fades and a change of frequency while playing.
TEST(MixPathsTest, SixteenBitVoicesMixAlikeIntoEveryOutput) {
    const Output outputs[] = {{2, 44100, 16}, {2, 22050, 8},  {2, 44100, 24}, {2, 96000, 32},
                              {1, 44100, 16}, {6, 48000, 16}, {2, 8000, 16}};
    std::uint32_t k = 0;
    for (const Output& output : outputs)
        for (const WORD channels : {1, 2})
            for (const DWORD rate : kRates) {
                Source s{channels, 16, rate, kFrames[k % 7], k % 2 == 0, kVolumes[k % 4], kPans[k % 5]};
                s.start = (k * 104729u) % s.frames;
                s.volumeStep = k % 3 == 0 ? -150 : 0;
                s.laterRate = k % 4 == 1 ? kRates[(k + 5) % 11] : 0;
                ++k;
                ExpectSameMix(output, {s});
            }
}

// Many loud voices together: the sum saturates, and each voice's own path
// adds into it in turn.
TEST(MixPathsTest, ManyVoicesSumAlike) {
    std::vector<Source> sources;
    std::uint32_t k = 0;
    for (const DWORD rate : kRates)
        for (const WORD channels : {1, 2}) {
            Source s{channels, 16, rate, 2000 + 37 * k, k % 5 != 4, kVolumes[k % 4] / 4, kPans[k % 5]};
            s.start = (k * 611u) % s.frames;
            s.volumeStep = k % 2 == 0 ? -40 : 0;
            sources.push_back(s);
            ++k;
        }
    sources.push_back(Source{3, 24, 32000, 3001, true, 0, 0});
    sources.push_back(Source{1, 8, 11025, 501, true, -300, 2000});
    for (const Output& output : {Output{2, 48000, 16}, Output{2, 44100, 16}, Output{2, 48000, 8}})
        ExpectSameMix(output, sources);
}

// Placed voices (a Doppler step) and voices mixed in runs around a region
// their writer holds.
TEST(MixPathsTest, PlacedVoicesAndRunsAroundAHeldRegionMixAlike) {
    const Output output{2, 48000, 16};
    for (const DWORD rate : {22050u, 44100u, 48000u, 96000u}) {
        Source placed{1, 16, rate, 4410, true, -300, 0};
        placed.placed = true;
        ExpectSameMix(output, {placed});
        for (const WORD channels : {1, 2}) {
            Source held{channels, 16, rate, 3000, true, 0, 500};
            held.lockedFirst = 1234u * channels * 2;
            held.lockedBytes = 300u * channels * 2;
            ExpectSameMix(output, {held});
            held.start = 1200;
            held.looping = false;
            ExpectSameMix(output, {held});
        }
    }
}

} // namespace
