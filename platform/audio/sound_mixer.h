#pragma once
// Inside the sound output layer: the per-device mixer state that the device,
// its buffers and the output backends share. One process-wide lock guards
// all of it; sample memory is its writer's between Lock and Unlock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/dsound.h"
#include "platform/audio/headless_audio.h"

namespace platform::audio::mixer {

std::mutex& Lock();

// A format checked and copied: the fixed part plus the extensible fields.
struct PcmFormat {
    WAVEFORMATEXTENSIBLE wfx{};
    bool extensible = false;
    std::uint32_t channels() const { return wfx.Format.nChannels; }
    std::uint32_t bits() const { return wfx.Format.wBitsPerSample; }
    std::uint32_t blockAlign() const { return wfx.Format.nBlockAlign; }
    std::uint32_t rate() const { return wfx.Format.nSamplesPerSec; }
};

// False for anything the mixer cannot play: integer PCM, 8/16/24/32 bits,
// 1 to 8 channels, DSBFREQUENCY_MIN..MAX, consistent block align and rate.
bool ReadPcmFormat(const WAVEFORMATEX* format, PcmFormat* out);

// A buffer's sample bytes, kept in 16-bit words so that 16-bit samples are
// read as what they are (and the mixing loops vectorise) while Lock hands
// out the bytes.
class SampleMemory {
public:
    void assign(std::size_t bytes, std::uint8_t fill) {
        m_words.assign((bytes + 1) / 2, static_cast<std::int16_t>(fill | (fill << 8)));
        m_bytes = bytes;
    }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(m_words.data()); }
    const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(m_words.data()); }
    const std::int16_t* words() const { return m_words.data(); }
    std::size_t size() const { return m_bytes; }

private:
    std::vector<std::int16_t> m_words;
    std::size_t m_bytes = 0;
};

// Stored settings of a 3D buffer and of the listener; each exists twice,
// as last set and as committed.
inline DS3DBUFFER DefaultBuffer3D() {
    DS3DBUFFER b{};
    b.dwSize = sizeof b;
    b.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    b.vConeOrientation = {0, 0, 1};
    b.lConeOutsideVolume = DS3D_DEFAULTCONEOUTSIDEVOLUME;
    b.flMinDistance = DS3D_DEFAULTMINDISTANCE;
    b.flMaxDistance = DS3D_DEFAULTMAXDISTANCE;
    b.dwMode = DS3DMODE_NORMAL;
    return b;
}

inline DS3DLISTENER DefaultListener() {
    DS3DLISTENER l{};
    l.dwSize = sizeof l;
    l.vOrientFront = {0, 0, 1};
    l.vOrientTop = {0, 1, 0};
    l.flDistanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
    l.flRolloffFactor = DS3D_DEFAULTROLLOFFFACTOR;
    l.flDopplerFactor = DS3D_DEFAULTDOPPLERFACTOR;
    return l;
}

// What a 3D voice sounds like from the listener: gains for the left and
// right sides and the Doppler frequency ratio.
struct Placement {
    float left = 1.0f;
    float right = 1.0f;
    double frequencyRatio = 1.0;
};
Placement Place(const DS3DBUFFER& buffer, const DS3DLISTENER& listener);

// What the mixer reads of a secondary buffer.
struct Voice {
    PcmFormat format;
    SampleMemory memory;
    std::uint32_t frames = 0;
    LONG volume = 0;
    LONG pan = 0;
    DWORD frequency = 0;
    bool playing = false;
    bool looping = false;
    bool lost = false;
    bool is3D = false;
    // The buffer's 3D interface, so tests can find its committed settings.
    const IDirectSound3DBuffer* interface3D = nullptr;
    DS3DBUFFER set3D = DefaultBuffer3D();
    DS3DBUFFER committed3D = DefaultBuffer3D();
    // Play position in frames, 32.32 fixed point.
    std::uint64_t position = 0;
    // Status or cursor reads since the last step with no Lock between them:
    // two mean the buffer's watcher has caught up with the step.
    std::uint32_t quietPolls = 0;
    // Played during the last step and not stopped since: Settle waits for
    // its watcher even when it reached its end in that step.
    bool settleWatch = false;
    // Regions handed out by Lock and not yet given back by Unlock, as frames
    // [first, last): their writer may be at work there, so the mixer plays
    // them as silence rather than read them.
    struct HandedOut {
        const std::uint8_t* pointer;
        std::uint32_t first;
        std::uint32_t last;
    };
    std::vector<HandedOut> handedOut;
};

struct Core;

// Something that pulls mixed output from a device in real time. Ends its
// pulling before its destructor returns.
class Output {
public:
    virtual ~Output() = default;
    // Follows a new primary format; false when it cannot.
    virtual bool Reopen(const PcmFormat& format) = 0;
};

// Mixes in real time and throws the sound away, so cursors move on a machine
// without sound.
std::unique_ptr<Output> StartPacedOutput(Core* core);

struct Core {
    headless::DeviceConfig config;
    PcmFormat output;
    LONG masterVolume = 0;
    bool primaryPlaying = false;
    DWORD primaryFlags = 0;
    std::vector<Voice*> voices;
    DS3DLISTENER setListener = DefaultListener();
    DS3DLISTENER committedListener = DefaultListener();
    std::uint32_t commits = 0;
    std::vector<std::uint8_t> capture;
    std::vector<float> scratch;

    // Set when an output pulls the mix; the stepped clock leaves it alone.
    // Declared last so that it stops before the rest goes.
    std::unique_ptr<Output> pull;

    Core();
    // Mixes `frames` output frames of every playing buffer and appends them
    // to the capture. Called with Lock() held.
    void Mix(std::uint32_t frames, std::uint8_t* out);
    void MixToCapture(std::uint32_t frames);
};

// Registers an initialised device's state with the output; the latest is the
// one whose output is captured.
void AddCore(const std::shared_ptr<Core>& core);
void RemoveCore(const Core* core);
// Called with Lock() held.
void ConsumeRestoreFailure(bool* fail);
// Counts a status or cursor read of a voice; called with Lock() held.
void NotePoll(Voice& voice);
// Sample memory was handed out: the watcher is still at work.
inline void NoteLock(Voice& voice) {
    voice.quietPolls = 0;
}

// Tells the test's observer of a buffer call, if one watches; called
// without Lock().
void NoteCall(const IDirectSoundBuffer* buffer, headless::BufferCall call, std::uint32_t detail);

// Amplitude of a volume in hundredths of a decibel; DSBVOLUME_MIN is silent.
float VolumeGain(LONG volume);

} // namespace platform::audio::mixer
