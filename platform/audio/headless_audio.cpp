// The headless output: initialised devices mix only when a test steps the
// clock, and their output is kept for inspection.

#include "platform/audio/headless_audio.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/audio/sound_mixer.h"

namespace platform::audio {

namespace {

// Lets tests drive sound devices by hand: one shared state holds the device settings, the injected
// faults, the call observer and weak references to the mixing cores. Cores enter and leave that
// list through AddCore and RemoveCore, and the control functions walk it to mix, capture, commit
// or lose buffers. A single mutex from Lock() guards the state and the cores; it is not recursive,
// so a function that takes it must not be called with it held. Functions that gather strong
// references declare them before the guard, so that they are released after the unlock. A core can
// instead be driven in real time by the thread of a PacedOutput.
struct State {
    headless::DeviceConfig config;
    std::uint32_t failRestores = 0;
    // Weak: a device that is released leaves the list itself.
    std::vector<std::weak_ptr<mixer::Core>> cores;
    std::condition_variable polled;
    std::shared_ptr<const headless::BufferCallObserver> observer;
};

// Lets buffer calls skip the lock while nobody watches.
std::atomic<bool> g_watched{false};

State& GetState() {
    static State state;
    return state;
}

// Searches from the newest entry back and skips expired ones, so after the last device is released
// the one before it counts as the latest. The caller holds Lock().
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

// Expired entries go too, which covers a core whose last strong reference has already ended:
// lock() gives null for it, so the pointer could not be compared.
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

namespace {

class PacedOutput final : public Output {
public:
    explicit PacedOutput(Core* core) : m_core(core), m_thread([this] { Run(); }) {}
    // Must run without Lock() held: the thread may be waiting for that mutex in Run, and join
    // would then never return.
    ~PacedOutput() override {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Nothing to reopen, since Run reads the rate and block size from the core on each pass.
    bool Reopen(const PcmFormat&) override { return true; }

private:
    void Run() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kPeriod = std::chrono::milliseconds(10);
        auto last = Clock::now();
        double owed = 0.0; // output frames not mixed yet
        std::vector<std::uint8_t> sink;
        std::unique_lock wait(m_mutex);
        // The wait gives false on time-out, which is the signal to mix one more period, and true
        // once m_stop is set, which ends the thread.
        while (!m_wake.wait_for(wait, kPeriod, [this] { return m_stop; })) {
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - last).count();
            last = now;
            std::lock_guard lock(Lock());
            owed += seconds * m_core->output.rate();
            // A stall is not caught up beyond a quarter second.
            owed = std::min(owed, m_core->output.rate() / 4.0);
            // Only whole frames are mixed and the fraction is carried on. At 22050 Hz a 10 ms
            // period owes 220.5 frames: 220 are mixed now and 0.5 is added to the next period, so
            // the pace does not drift.
            const auto frames = static_cast<std::uint32_t>(owed);
            owed -= frames;
            sink.resize(static_cast<std::size_t>(frames) * m_core->output.blockAlign());
            m_core->Mix(frames, sink.data());
        }
    }

    Core* m_core;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    // Declared last so that the mutex, the condition and the stop flag exist before the thread
    // starts using them.
    std::thread m_thread;
};

} // namespace

std::unique_ptr<Output> StartPacedOutput(Core* core) {
    return std::make_unique<PacedOutput>(core);
}

void NotePoll(Voice& voice) {
    ++voice.quietPolls;
    // Wakes Settle just once per voice and step, at the count it waits for; further polls change
    // nothing for it.
    if (voice.quietPolls == 2)
        GetState().polled.notify_all();
}

// Takes Lock() itself to copy the observer, then calls it unlocked. The copied reference keeps the
// observer alive even if another thread replaces it during the call.
void NoteCall(const IDirectSoundBuffer* buffer, headless::BufferCall call, std::uint32_t detail) {
    if (!g_watched.load())
        return;
    std::shared_ptr<const headless::BufferCallObserver> observer;
    {
        std::lock_guard lock(Lock());
        observer = GetState().observer;
    }
    if (observer)
        (*observer)(buffer, call, detail);
}

// Uses up one pending failure per call: after FailRestores(2) two calls report true and the third
// false. It takes no lock, so the caller must hold Lock().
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
    std::vector<std::shared_ptr<mixer::Core>> cores;
    std::shared_ptr<const BufferCallObserver> observer; // ends past the lock
    std::lock_guard lock(mixer::Lock());
    State& s = GetState();
    s.config = DeviceConfig{};
    s.failRestores = 0;
    observer = std::move(s.observer);
    g_watched.store(false);
    for (auto& w : s.cores)
        if (auto core = w.lock()) {
            core->capture.clear();
            cores.push_back(std::move(core));
        }
}

void Step(std::uint32_t frames) {
    // Kept past the lock: a last reference must not end a device under it.
    std::vector<std::shared_ptr<mixer::Core>> cores;
    std::lock_guard lock(mixer::Lock());
    for (auto& w : GetState().cores)
        if (auto core = w.lock()) {
            if (!core->pull) {
                for (mixer::Voice* v : core->voices) {
                    v->quietPolls = 0;
                    // Recorded before mixing, so a voice that reaches its end within this step is
                    // still one that Settle waits for.
                    v->settleWatch = v->playing;
                }
                core->MixToCapture(frames);
            }
            cores.push_back(std::move(core));
        }
}

bool Settle(std::uint32_t timeoutMs) {
    std::vector<std::shared_ptr<mixer::Core>> cores;
    std::unique_lock lock(mixer::Lock());
    const auto settled = [&cores] {
        for (const auto& core : cores)
            for (const mixer::Voice* v : core->voices)
                if ((v->playing || v->settleWatch) && v->quietPolls < 2)
                    return false;
        return true;
    };
    for (auto& w : GetState().cores)
        if (auto core = w.lock())
            if (!core->pull)
                cores.push_back(std::move(core));
    // Woken by polls; the short slices also catch a watcher that stops its
    // buffer instead of polling it again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The test comes before the deadline, so a time-out of 0 still succeeds when all is settled.
    // Waiting releases the lock, without which no poll could be counted.
    while (!settled()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        GetState().polled.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

void StepMs(std::uint32_t ms) {
    std::uint32_t rate = 0;
    std::shared_ptr<mixer::Core> core;
    {
        std::lock_guard lock(mixer::Lock());
        if ((core = Latest()))
            rate = core->output.rate();
    }
    // Called after the guard's scope has ended, because Step locks the same mutex. The product is
    // 64-bit and the result rounds down: 10 ms at 22050 Hz gives 220 frames.
    Step(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rate) * ms / 1000));
}

std::vector<std::uint8_t> Capture() {
    std::shared_ptr<mixer::Core> core;
    std::lock_guard lock(mixer::Lock());
    core = Latest();
    return core ? core->capture : std::vector<std::uint8_t>{};
}

void ClearCapture() {
    std::shared_ptr<mixer::Core> core;
    std::lock_guard lock(mixer::Lock());
    if ((core = Latest()))
        core->capture.clear();
}

DS3DLISTENER CommittedListener() {
    std::shared_ptr<mixer::Core> core;
    std::lock_guard lock(mixer::Lock());
    core = Latest();
    return core ? core->committedListener : mixer::DefaultListener();
}

bool CommittedBuffer3D(const IDirectSound3DBuffer* buffer, DS3DBUFFER* out) {
    std::shared_ptr<mixer::Core> core;
    std::lock_guard lock(mixer::Lock());
    if (buffer == nullptr || !(core = Latest()))
        return false;
    // Only the latest device is searched, and `out` is left untouched when nothing matches.
    for (const mixer::Voice* v : core->voices)
        if (v->interface3D == buffer) {
            if (out != nullptr)
                *out = v->committed3D;
            return true;
        }
    return false;
}

std::uint32_t CommitCount() {
    std::shared_ptr<mixer::Core> core;
    std::lock_guard lock(mixer::Lock());
    core = Latest();
    return core ? core->commits : 0;
}

void LoseBuffers() {
    std::vector<std::shared_ptr<mixer::Core>> cores;
    std::lock_guard lock(mixer::Lock());
    for (auto& w : GetState().cores)
        if (auto core = w.lock()) {
            for (mixer::Voice* v : core->voices) {
                v->lost = true;
                v->playing = false;
            }
            cores.push_back(std::move(core));
        }
}

void SetBufferCallObserver(BufferCallObserver observer) {
    std::shared_ptr<const BufferCallObserver> next =
        observer ? std::make_shared<const BufferCallObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(mixer::Lock());
    // After the swap `next` holds the old observer, which is released once the guard is gone, so
    // its destructor may call back into these functions.
    GetState().observer.swap(next);
    g_watched.store(GetState().observer != nullptr);
}

void FailRestores(std::uint32_t count) {
    std::lock_guard lock(mixer::Lock());
    GetState().failRestores = count;
}

} // namespace headless

} // namespace platform::audio
