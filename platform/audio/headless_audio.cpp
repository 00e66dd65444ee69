// The headless output: initialised devices mix only when a test steps the
// clock, and their output is kept for inspection.

#include "platform/audio/headless_audio.h"

#include <algorithm>

#include "platform/audio/sound_mixer.h"

namespace platform::audio {

namespace {

struct State {
    headless::DeviceConfig config;
    std::uint32_t failRestores = 0;
    // Weak: a device that is released leaves the list itself.
    std::vector<std::weak_ptr<mixer::Core>> cores;
};

State& GetState() {
    static State state;
    return state;
}

std::shared_ptr<mixer::Core> Latest() {
    auto& cores = GetState().cores;
    for (auto it = cores.rbegin(); it != cores.rend(); ++it)
        if (auto core = it->lock())
            return core;
    return nullptr;
}

} // namespace

namespace mixer {

std::mutex& Lock() {
    static std::mutex mutex;
    return mutex;
}

void AddCore(const std::shared_ptr<Core>& core) {
    std::lock_guard lock(Lock());
    GetState().cores.push_back(core);
}

void RemoveCore(const Core* core) {
    std::lock_guard lock(Lock());
    auto& cores = GetState().cores;
    cores.erase(std::remove_if(cores.begin(), cores.end(),
                               [core](const std::weak_ptr<Core>& w) {
                                   auto c = w.lock();
                                   return !c || c.get() == core;
                               }),
                cores.end());
}

void ConsumeRestoreFailure(bool* fail) {
    State& s = GetState();
    *fail = s.failRestores > 0;
    if (*fail)
        --s.failRestores;
}

} // namespace mixer

namespace headless {

void SetDeviceConfig(const DeviceConfig& config) {
    std::lock_guard lock(mixer::Lock());
    GetState().config = config;
}

DeviceConfig GetDeviceConfig() {
    std::lock_guard lock(mixer::Lock());
    return GetState().config;
}

void Reset() {
    std::lock_guard lock(mixer::Lock());
    State& s = GetState();
    s.config = DeviceConfig{};
    s.failRestores = 0;
    for (auto& w : s.cores)
        if (auto core = w.lock())
            core->capture.clear();
}

void Step(std::uint32_t frames) {
    std::lock_guard lock(mixer::Lock());
    for (auto& w : GetState().cores)
        if (auto core = w.lock())
            core->MixToCapture(frames);
}

void StepMs(std::uint32_t ms) {
    std::uint32_t rate = 0;
    {
        std::lock_guard lock(mixer::Lock());
        if (auto core = Latest())
            rate = core->output.rate();
    }
    Step(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * ms / 1000));
}

std::vector<std::uint8_t> Capture() {
    std::lock_guard lock(mixer::Lock());
    auto core = Latest();
    return core ? core->capture : std::vector<std::uint8_t>{};
}

void ClearCapture() {
    std::lock_guard lock(mixer::Lock());
    if (auto core = Latest())
        core->capture.clear();
}

void LoseBuffers() {
    std::lock_guard lock(mixer::Lock());
    for (auto& w : GetState().cores)
        if (auto core = w.lock())
            for (mixer::Voice* v : core->voices) {
                v->lost = true;
                v->playing = false;
            }
}

void FailRestores(std::uint32_t count) {
    std::lock_guard lock(mixer::Lock());
    GetState().failRestores = count;
}

} // namespace headless

} // namespace platform::audio
