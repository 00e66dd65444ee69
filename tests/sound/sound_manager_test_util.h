#pragma once
// Test helpers for the sound managers: a sound double that records what is
// set on it, a loader that makes such doubles by name (or 3D sounds on the
// headless device), a stop callback that counts, and an event log that shows
// the order of callbacks and sound releases.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "image/effects/effect_callback.h"
#include "sound/manager/sound_loader.h"
#include "sound_buffer_test_util.h"

namespace managertest {

using EventLog = std::vector<std::string>;

// What a double has seen; outlives the double so tests can look after a
// release.
struct FakeSoundState {
    std::string name;
    std::vector<std::uint32_t> volumes;
    std::vector<std::int32_t> pans;
    int plays = 0;
    int stops = 0;
    int pauses = 0;
    std::vector<std::uint32_t> seeks;
    std::uint32_t lastLoopPoint = 0;
    bool playing = false;
    bool alive = true;
    std::uint32_t length = 1234;
    std::uint32_t playResult = 1;
    std::uint32_t seekResult = 1;
    EventLog* log = nullptr;

    std::uint32_t Volume() const { return volumes.empty() ? 0xFFFFFFFFu : volumes.back(); }
};

class FakeSound : public CSoundSource {
public:
    explicit FakeSound(std::shared_ptr<FakeSoundState> state) : m_state(std::move(state)) {}
    void Close() override {
        m_state->alive = false;
        m_state->playing = false;
        if (m_state->log != nullptr)
            m_state->log->push_back("close " + m_state->name);
        delete this;
    }
    std::uint32_t Play(std::uint32_t loopPoint) override {
        ++m_state->plays;
        m_state->lastLoopPoint = loopPoint;
        m_state->playing = true;
        return m_state->playResult;
    }
    std::uint32_t Stop() override {
        ++m_state->stops;
        m_state->playing = false;
        return 1;
    }
    std::uint32_t IsPlaying() override { return m_state->playing ? 1 : 0; }
    void Pause() override { ++m_state->pauses; }
    std::uint32_t Seek(std::uint32_t ms) override {
        m_state->seeks.push_back(ms);
        return m_state->seekResult;
    }
    std::uint32_t GetLength() override { return m_state->length; }
    std::uint32_t SetPan(std::int32_t pan) override {
        m_state->pans.push_back(pan);
        return 1;
    }
    std::uint32_t SetVolume(std::uint32_t volume) override {
        m_state->volumes.push_back(volume);
        return 1;
    }

private:
    std::shared_ptr<FakeSoundState> m_state;
};

// Plain sounds are doubles; names in `missing` (and the empty name) make
// nothing. 3D sounds are made on `device` over `pcm` when both are set.
class FakeLoader : public ISoundLoader {
public:
    void CreateSound(interface_ptr<CSoundSource>& out, const std::u16string& name, std::uint32_t record) override {
        out.Release();
        calls.push_back({name, record, false});
        if (name.empty() || missing.count(name) != 0)
            return;
        if (auto real = realPcm.find(name); real != realPcm.end() && device != nullptr) {
            auto* sound = new CSoundBuffer(device);
            if (sound->OpenWithEntry(device->GetDirectSound(), real->second, &buffertest::kKnownRow))
                out.Attach(sound);
            else
                sound->Release();
            return;
        }
        auto state = std::make_shared<FakeSoundState>();
        state->name = std::string(name.begin(), name.end()) + "#" + std::to_string(states.size());
        state->log = log;
        states.push_back(state);
        out.Attach(new FakeSound(state));
    }
    void Create3DSound(interface_ptr<CSound3DBuffer>& out, const std::u16string& name, std::uint32_t record) override {
        out.Release();
        calls.push_back({name, record, true});
        if (name.empty() || missing.count(name) != 0 || device == nullptr || pcm == nullptr)
            return;
        auto* sound = new CSound3DBuffer(device);
        if (!sound->OpenWithEntry(device->GetDirectSound(), pcm, &buffertest::kKnownRow)) {
            sound->Release();
            return;
        }
        made3D.push_back(sound);
        out.Attach(sound);
    }
    std::uint32_t Is3DSoundAvailable() override { return device != nullptr ? 1 : 0; }

    FakeSoundState& Last() { return *states.back(); }

    struct Call {
        std::u16string name;
        std::uint32_t record;
        bool is3D;
    };
    std::vector<Call> calls;
    std::vector<std::shared_ptr<FakeSoundState>> states;
    std::set<std::u16string> missing;
    // Names that make real plain sounds on `device` over the given PCM.
    std::map<std::u16string, buffertest::KnownPcm*> realPcm;
    std::vector<CSound3DBuffer*> made3D; // borrowed: alive while the manager holds them
    EventLog* log = nullptr;
    CSoundDevice* device = nullptr;
    buffertest::KnownPcm* pcm = nullptr;
};

class CountingCallback : public IEffectCallback {
public:
    CountingCallback(int* count, EventLog* log = nullptr) : m_count(count), m_log(log) {}
    void Invoke() override {
        ++*m_count;
        if (m_log != nullptr)
            m_log->push_back("callback");
    }

private:
    int* m_count;
    EventLog* m_log;
};

// Mono 16-bit PCM of one constant value, so levels read straight off the mix.
inline std::unique_ptr<buffertest::KnownPcm> MakeConstantPcm(std::uint32_t ms, std::int16_t value) {
    auto pcm = buffertest::MakePcm(22050, 1, ms);
    for (std::size_t i = 0; i + 1 < pcm->data.size(); i += 2) {
        pcm->data[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) & 0xFF);
        pcm->data[i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(value) >> 8);
    }
    return pcm;
}

// The mean of one channel of the stereo 16-bit capture.
inline double CapturedMean(std::uint32_t channel) {
    const auto samples = buffertest::Channel16(platform::audio::headless::Capture(), channel, 2);
    if (samples.empty())
        return 0.0;
    double sum = 0.0;
    for (std::int16_t s : samples)
        sum += s;
    return sum / static_cast<double>(samples.size());
}

inline smart_ptr<IEffectCallback> MakeCounting(int* count, EventLog* log = nullptr) {
    return smart_ptr<IEffectCallback>(new CountingCallback(count, log));
}

} // namespace managertest
