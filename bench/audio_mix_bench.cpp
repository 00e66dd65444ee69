// The software mixer against the limit of a plain loop that sums the same
// 16-bit stereo samples into 32 bits and saturates. Targets: at most 2x the
// plain loop at the output rate, at most 4x with resampling, at most 3x for
// mono 3D buffers placed around the listener.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"
#include "platform/com/com_ptr.h"

namespace {

using namespace platform::audio;
using platform::com::ComPtr;

// Times the software mixer by running looping sound buffers on a headless DirectSound device, next
// to a hand-written loop that only sums and saturates. Setup does the untimed work: it creates the
// device and primary buffer, then fills, places and starts one secondary buffer per stream. The
// timed loops then just step the mixer and clear the captured output. The headless layer is
// process-wide state, so Setup resets it on the way in and on the way out. Speeds are reported in
// stream-frames, which makes different stream counts comparable.
constexpr DWORD kOutputRate = 48000;
constexpr std::uint32_t kFrames = 480; // 10 ms per step
constexpr DWORD kBufferFrames = 48000;

// Hashes the index instead of using a random generator, so a run is repeatable: with seed 0, i = 1
// gives 2654435761 >> 16 = 40503, stored as -25033.
std::vector<std::int16_t> Samples(std::size_t count, std::uint32_t seed) {
    std::vector<std::int16_t> s(count);
    for (std::size_t i = 0; i < count; ++i)
        s[i] = static_cast<std::int16_t>((i * 2654435761u + seed) >> 16);
    return s;
}

struct Setup {
    ComPtr<IDirectSound8> device;
    ComPtr<IDirectSoundBuffer> primary;
    std::vector<ComPtr<IDirectSoundBuffer>> buffers;

    Setup(int streams, DWORD rate, bool mono3D = false) {
        headless::Reset();
        IDirectSound8* raw = nullptr;
        CreateDirectSound8(&raw);
        device = ComPtr<IDirectSound8>::Attach(raw);
        device->Initialize(nullptr);
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        // DirectSound wants no size or format in a primary buffer's description; both stay zero
        // here, and the format goes in through SetFormat.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME | (mono3D ? DSBCAPS_CTRL3D : 0);
        device->CreateSoundBuffer(&desc, primary.ReleaseAndGetAddressOf(), nullptr);
        const WAVEFORMATEX out = MakePcmFormat(2, kOutputRate, 16);
        primary->SetFormat(&out);
        const WAVEFORMATEX format = MakePcmFormat(mono3D ? 1 : 2, rate, 16);
        for (int i = 0; i < streams; ++i) {
            // DirectSound does not allow pan control together with 3D control, and its 3D buffers
            // must be mono, so the two kinds differ in flags and channel count.
            desc.dwFlags = mono3D ? DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D : DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
            desc.dwBufferBytes = kBufferFrames * format.nBlockAlign;
            desc.lpwfxFormat = &format;
            IDirectSoundBuffer* b = nullptr;
            device->CreateSoundBuffer(&desc, &b, nullptr);
            void* p = nullptr;
            DWORD n = 0;
            b->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
            // Lock reports bytes and the samples are 16-bit, hence n / 2.
            const auto s = Samples(n / 2, static_cast<std::uint32_t>(i));
            std::copy(s.begin(), s.end(), static_cast<std::int16_t*>(p));
            b->Unlock(p, n, nullptr, 0);
            // Volume is in hundredths of a decibel: -600 is -6 dB, about half amplitude, so the
            // mixer has a real gain to apply.
            b->SetVolume(-600);
            if (mono3D) {
                void* object = nullptr;
                b->QueryInterface(IID_IDirectSound3DBuffer, &object);
                auto* b3 = static_cast<IDirectSound3DBuffer*>(object);
                // x runs from -2 to 2 and z from 1 to 3, so no source sits on a listener at the
                // origin. Stream 4 lands at (2, 0, 2).
                b3->SetPosition(static_cast<float>(i % 5 - 2), 0.0f, 1.0f + static_cast<float>(i % 3),
                                DS3D_IMMEDIATE);
                b3->Release();
            } else {
                b->SetPan((i % 5 - 2) * 1000);
            }
            b->Play(0, 0, DSBPLAY_LOOPING);
            buffers.push_back(ComPtr<IDirectSoundBuffer>::Attach(b));
        }
    }
    // The body runs before the members are released, so the reset happens while the buffers are
    // still held.
    ~Setup() { headless::Reset(); }
};

void BM_Mixer(benchmark::State& state, DWORD rate) {
    Setup setup(static_cast<int>(state.range(0)), rate);
    for (auto _ : state) {
        headless::Step(kFrames);
        headless::ClearCapture();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * state.range(0));
}

void BM_MixerAtOutputRate(benchmark::State& state) {
    BM_Mixer(state, kOutputRate);
}
void BM_MixerResampling(benchmark::State& state) {
    BM_Mixer(state, 44100);
}
void BM_Mixer3DMono(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)), kOutputRate, true);
    for (auto _ : state) {
        headless::Step(kFrames);
        headless::ClearCapture();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * state.range(0));
}

void BM_PlainSum(benchmark::State& state) {
    const int streams = static_cast<int>(state.range(0));
    std::vector<std::vector<std::int16_t>> sources;
    for (int i = 0; i < streams; ++i)
        sources.push_back(Samples(kBufferFrames * 2, static_cast<std::uint32_t>(i)));
    std::vector<std::int32_t> acc(kFrames * 2);
    std::vector<std::int16_t> out(kFrames * 2);
    std::size_t at = 0;
    for (auto _ : state) {
        std::fill(acc.begin(), acc.end(), 0);
        for (const auto& s : sources) {
            const std::int16_t* p = s.data() + at;
            for (std::size_t i = 0; i < kFrames * 2; ++i)
                acc[i] += p[i];
        }
        for (std::size_t i = 0; i < kFrames * 2; ++i)
            out[i] = static_cast<std::int16_t>(std::clamp(acc[i], -32768, 32767));
        benchmark::DoNotOptimize(out.data());
        // The modulus is 96000 - 960 = 95040, or 99 steps, so the last window starts at 94080 and
        // stays inside the source.
        at = (at + kFrames * 2) % (kBufferFrames * 2 - kFrames * 2);
    }
    state.SetItemsProcessed(state.iterations() * kFrames * state.range(0));
}

} // namespace

BENCHMARK(BM_PlainSum)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_MixerAtOutputRate)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_MixerResampling)->Arg(8)->Arg(32)->Arg(64);
BENCHMARK(BM_Mixer3DMono)->Arg(8)->Arg(32)->Arg(64);
