#pragma once
// Test helpers for the sound device and buffers: a decoder row over known
// PCM in memory, a device on the headless output, a data sink that keeps
// every block, and readers of the captured output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/headless_audio.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/buffer/sound_buffer.h"
#include "sound/device/sound_device.h"

namespace buffertest {

using namespace platform::audio;

// 22050 Hz, 16 bits; channel count from bits 0-7.
inline constexpr std::uint32_t kMono22050 = 0x10 | (2u << 8) | (1u << 16);
inline constexpr std::uint32_t kStereo22050 = 0x20 | (2u << 8) | (1u << 16);

// Known PCM served by a caller's decoder row. Reads come in pieces of at
// most `piece` bytes, as real rows give them.
struct KnownPcm {
    WAVEFORMATEX format{};
    std::vector<std::uint8_t> data;
    std::uint32_t lengthMs = 0;
    std::size_t position = 0;
    std::size_t piece = 4096;
    int opens = 0;
    // Called at every seek, on the seeking thread, before the position moves.
    std::function<void(std::uint32_t ms)> onSeek;
};

inline void* KnownOpen(const void* source, const FileIoCallbacks*, WAVEFORMATEX* format, std::uint32_t* lengthMs) {
    auto* pcm = static_cast<KnownPcm*>(const_cast<void*>(source));
    *format = pcm->format;
    *lengthMs = pcm->lengthMs;
    pcm->position = 0;
    ++pcm->opens;
    return pcm;
}

inline std::uint32_t KnownRead(void* handle, void* buffer, std::uint64_t bytes, std::uint64_t* done) {
    auto* pcm = static_cast<KnownPcm*>(handle);
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({bytes, pcm->piece, pcm->data.size() - pcm->position}));
    std::memcpy(buffer, pcm->data.data() + pcm->position, n);
    pcm->position += n;
    *done = n;
    return 1;
}

inline std::uint32_t KnownSeek(void* handle, std::uint32_t ms) {
    auto* pcm = static_cast<KnownPcm*>(handle);
    if (pcm->onSeek)
        pcm->onSeek(ms);
    const std::uint64_t frame = static_cast<std::uint64_t>(pcm->format.nSamplesPerSec) * ms / 1000;
    pcm->position =
        static_cast<std::size_t>(std::min<std::uint64_t>(frame * pcm->format.nBlockAlign, pcm->data.size()));
    return 1;
}

inline std::uint32_t KnownClose(void*) {
    return 1;
}

inline const SoundDecoderEntry kKnownRow = {nullptr, &KnownOpen, &KnownRead, &KnownSeek, &KnownClose};

// A nonzero 16-bit value for sample i of channel c, so silence is never
// mistaken for audio.
inline std::int16_t KnownSample(std::size_t i, std::uint32_t c) {
    return static_cast<std::int16_t>(1000 + static_cast<int>((i * 7919 + c * 3001) % 20000));
}

// `ms` of 16-bit PCM: exactly the bytes the buffers derive from the length.
inline std::unique_ptr<KnownPcm> MakePcm(std::uint32_t rate, std::uint16_t channels, std::uint32_t ms) {
    auto pcm = std::make_unique<KnownPcm>();
    pcm->format = MakePcmFormat(channels, rate, 16);
    pcm->lengthMs = ms;
    const std::uint64_t bytes = CSoundBufferBase::MsToBytes(ms, pcm->format.nAvgBytesPerSec, pcm->format.nBlockAlign);
    const std::size_t frames = static_cast<std::size_t>(bytes / pcm->format.nBlockAlign);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto s = static_cast<std::uint16_t>(KnownSample(i, c));
            pcm->data.push_back(static_cast<std::uint8_t>(s & 0xFF));
            pcm->data.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return pcm;
}

// `ms` of PCM of any sample size whose every sample lies above the format's
// silence, so the audio heard is told from silence by its sign. 8-bit PCM
// is unsigned around 0x80; the wider sizes carry the 16-bit sample in their
// top bytes.
inline std::unique_ptr<KnownPcm> MakePcmOfBits(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                               std::uint32_t ms) {
    auto pcm = std::make_unique<KnownPcm>();
    pcm->format = MakePcmFormat(channels, rate, bits);
    pcm->lengthMs = ms;
    const std::uint64_t bytes = CSoundBufferBase::MsToBytes(ms, pcm->format.nAvgBytesPerSec, pcm->format.nBlockAlign);
    const std::size_t frames = static_cast<std::size_t>(bytes / pcm->format.nBlockAlign);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::uint32_t c = 0; c < channels; ++c) {
            const auto s = static_cast<std::uint16_t>(KnownSample(i, c));
            if (bits == 8) {
                pcm->data.push_back(static_cast<std::uint8_t>(0x80 + 8 + (s >> 9)));
                continue;
            }
            for (std::uint16_t b = 16; b < bits; b += 8)
                pcm->data.push_back(0);
            pcm->data.push_back(static_cast<std::uint8_t>(s & 0xFF));
            pcm->data.push_back(static_cast<std::uint8_t>(s >> 8));
        }
    return pcm;
}

// The 16-bit samples of channel `channel` of interleaved bytes.
inline std::vector<std::int16_t> Channel16(const std::vector<std::uint8_t>& bytes, std::uint32_t channel,
                                           std::uint32_t channels) {
    std::vector<std::int16_t> out;
    for (std::size_t i = channel * 2; i + 1 < bytes.size(); i += 2u * channels)
        out.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return out;
}

inline std::vector<std::int16_t> SourceChannel(const KnownPcm& pcm, std::uint32_t channel) {
    return Channel16(pcm.data, channel, pcm.format.nChannels);
}

inline std::vector<std::int16_t> WithoutSilence(const std::vector<std::int16_t>& samples) {
    std::vector<std::int16_t> out;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(out), [](std::int16_t s) { return s != 0; });
    return out;
}

// The 22 bytes that follow the fixed part of an extensible PCM record:
// valid bits, channel mask and the sub-format, little-endian.
inline std::vector<std::uint8_t> ExtensiblePcmTail(std::uint16_t validBits, std::uint32_t channelMask) {
    std::vector<std::uint8_t> b;
    const auto put = [&b](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const GUID& g = KSDATAFORMAT_SUBTYPE_PCM;
    put(validBits, 2);
    put(channelMask, 4);
    put(g.Data1, 4);
    put(g.Data2, 2);
    put(g.Data3, 2);
    b.insert(b.end(), g.Data4, g.Data4 + 8);
    return b;
}

// The stored output format's bytes after its fixed part.
inline std::vector<std::uint8_t> StoredFormatTail(const CSoundSource& sound) {
    const std::uint8_t* bytes = sound.GetFormatBytes();
    return std::vector<std::uint8_t>(bytes + kWaveFormatFixedSize, bytes + sound.GetFormatSize());
}

// A sink that keeps every block it is shown.
class RecordingSink : public ISoundSink {
public:
    void OnNotify() override { ++notifies; }
    std::uint32_t OnFormat(std::uint32_t, std::uint16_t, std::uint16_t bits) override {
        blockBytes = bits / 8;
        return 1;
    }
    void OnData(const void* pcm, std::uint32_t frames) override {
        const auto* p = static_cast<const std::uint8_t*>(pcm);
        blocks.emplace_back(p, p + static_cast<std::size_t>(frames) * blockBytes);
    }

    std::vector<std::vector<std::uint8_t>> blocks;
    int notifies = 0;
    std::uint32_t blockBytes = 2;
};

// Orderings between the game thread and a sound's worker: the headless
// output tells of every buffer call, so a test can hold one thread at the
// point where the two meet.
using headless::BufferCall;

inline constexpr auto kOrderTimeout = std::chrono::seconds(10);

// A one-way gate between two threads; waits give up after the time-out.
class OrderLatch {
public:
    void Open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = kOrderTimeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Watches the buffer calls: counts the workers' calls and runs a one-shot
// hold on the thread that made a chosen call, before that thread goes on.
// The thread that makes the watch is the game thread.
class OrderWatch {
public:
    OrderWatch() : m_state(std::make_shared<State>()) {
        m_state->game = std::this_thread::get_id();
        headless::SetBufferCallObserver([state = m_state](const IDirectSoundBuffer*, BufferCall call,
                                                          std::uint32_t detail) { state->Note(call, detail); });
    }
    ~OrderWatch() { headless::SetBufferCallObserver({}); }
    OrderWatch(const OrderWatch&) = delete;
    OrderWatch& operator=(const OrderWatch&) = delete;

    int Worker(BufferCall call) {
        std::lock_guard lock(m_state->mutex);
        return m_state->workerCalls[call];
    }
    // The game thread's next `call` runs `hold` before the caller goes on.
    void OnGame(BufferCall call, std::function<void()> hold) {
        std::lock_guard lock(m_state->mutex);
        m_state->gameHold = {call, [](std::uint32_t) { return true; }, std::move(hold)};
    }
    // The next worker `call` whose detail passes `match` runs `hold`.
    void OnWorker(BufferCall call, std::function<bool(std::uint32_t)> match, std::function<void()> hold) {
        std::lock_guard lock(m_state->mutex);
        m_state->workerHold = {call, std::move(match), std::move(hold)};
    }
    // Looks at `done` after every call and every millisecond; false when it
    // is still not true after the time-out.
    bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kOrderTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock lock(m_state->mutex);
            m_state->called.wait_for(lock, std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    struct Hold {
        BufferCall call{};
        std::function<bool(std::uint32_t)> match;
        std::function<void()> run;
    };
    struct State {
        std::thread::id game;
        std::mutex mutex;
        std::condition_variable called;
        std::map<BufferCall, int> workerCalls;
        Hold gameHold;
        Hold workerHold;

        void Note(BufferCall call, std::uint32_t detail) {
            std::function<void()> run;
            {
                std::lock_guard lock(mutex);
                const bool onGame = std::this_thread::get_id() == game;
                if (!onGame)
                    ++workerCalls[call];
                Hold& hold = onGame ? gameHold : workerHold;
                if (hold.run && hold.call == call && hold.match(detail)) {
                    run = std::move(hold.run);
                    hold = Hold{};
                }
            }
            called.notify_all();
            if (run)
                run();
        }
    };
    std::shared_ptr<State> m_state;
};

// A device on a fresh headless output; buffers are made over known PCM.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override { headless::Reset(); }
    void TearDown() override {
        for (CSoundBufferBase* b : m_sounds)
            b->Release();
        m_sounds.clear();
        for (RecordingSink* s : m_sinks)
            s->Release();
        m_sinks.clear();
        m_device.reset();
        headless::Reset();
    }

    void MakeDevice(std::uint32_t code, const headless::DeviceConfig& config = {}) {
        headless::SetDeviceConfig(config);
        m_device = std::make_unique<CSoundDevice>(nullptr, nullptr, code);
    }

    template <class Buffer> Buffer* Open(KnownPcm& pcm) {
        auto* b = new Buffer(m_device.get());
        if (!b->OpenWithEntry(m_device->GetDirectSound(), &pcm, &kKnownRow)) {
            b->Release();
            return nullptr;
        }
        m_sounds.push_back(b);
        return b;
    }

    // Steps the clock and lets the workers catch up.
    void Run(std::uint32_t ms, std::uint32_t stepMs = 100) {
        for (std::uint32_t t = 0; t < ms; t += stepMs) {
            headless::StepMs(stepMs);
            ASSERT_TRUE(headless::Settle());
        }
    }

    // Steps until the sound stops playing; the steps taken, or `limit`.
    int RunUntilEnd(CSoundSource* sound, int limit, std::uint32_t stepMs = 100) {
        int steps = 0;
        while (sound->IsPlaying() && steps < limit) {
            headless::StepMs(stepMs);
            EXPECT_TRUE(headless::Settle());
            ++steps;
        }
        return steps;
    }

    // Waits for the worker to take a pending seek and settle after it; false
    // when the output does not settle.
    bool WaitForSeek(const CSoundBufferBase* sound) {
        for (int i = 0; i < 100 && (sound->GetFlags() & SoundBufferFlags::SeekPending); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return headless::Settle();
    }

    RecordingSink* NewSink() {
        m_sinks.push_back(new RecordingSink());
        return m_sinks.back();
    }

    std::unique_ptr<CSoundDevice> m_device;
    std::vector<CSoundBufferBase*> m_sounds;
    std::vector<RecordingSink*> m_sinks;
};

} // namespace buffertest
