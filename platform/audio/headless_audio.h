#pragma once
// How tests steer the sound output: the device list and caps, injected
// faults, the stepped mixing clock and the capture of mixed output.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/audio/dsound.h"

namespace platform::audio::headless {

struct OutputDevice {
    GUID guid;
    std::u16string description;
};

// The one output the headless backend lists by default.
inline constexpr GUID kHeadlessOutputGuid = {
    0x6A1D9C3E, 0x52F0, 0x4B7A, {0x9E, 0x11, 0x0C, 0x5D, 0x8B, 0x27, 0x44, 0xF3}};

struct DeviceConfig {
    // Enumerated after the primary driver; Initialize accepts these GUIDs
    // besides the default, others give DSERR_NODRIVER.
    std::vector<OutputDevice> devices{{kHeadlessOutputGuid, u"Headless output"}};
    // "dsound.dll" is missing while this is false.
    bool libraryAvailable = true;
    // When set, enumeration answers it after listing nothing.
    HRESULT enumerateResult = S_OK;
    DWORD minSecondaryRate = DSBFREQUENCY_MIN;
    DWORD maxSecondaryRate = DSBFREQUENCY_MAX;
    DWORD freeHwMixingBuffers = 0;
    // The write cursor leads the play cursor by this much buffer time.
    DWORD mixLatencyMs = 10;
    // When set, Initialize answers it instead of working.
    HRESULT initializeResult = S_OK;
    // When set and answering true, CreateSoundBuffer refuses the format
    // with DSERR_BADFORMAT.
    std::function<bool(const WAVEFORMATEX& format)> refuseFormat;
    // Devices play silence in real time instead of waiting for Step.
    bool paced = false;
    // A primary buffer made with DSBCAPS_CTRL3D gives no listener.
    bool noListener = false;
    // Every voice is mixed by the per-frame loop that reads any format and
    // every sum written by the per-sample conversion: the reference that the
    // faster paths must match byte for byte.
    bool generalMixOnly = false;
};

// Applies to devices initialised afterwards. Reset restores the defaults,
// empties the capture and drops pending faults.
void SetDeviceConfig(const DeviceConfig& config);
DeviceConfig GetDeviceConfig();
void Reset();

// Mixes `frames` output frames on every initialised device that no real-time
// output drives (before SetFormat the output is 22050 Hz 8-bit stereo).
void Step(std::uint32_t frames);
// Mixes the output frames of `ms` milliseconds at the latest device's rate.
void StepMs(std::uint32_t ms);
// Waits up to `timeoutMs` until every buffer that plays, or played in the
// last step and was not stopped since, was polled (status or cursors) twice
// since that step with no Lock between: whoever watches it has caught up.
// False on time-out.
bool Settle(std::uint32_t timeoutMs = 2000);

// The mixed bytes of the latest initialised device since its start or the
// last ClearCapture, in its primary format.
std::vector<std::uint8_t> Capture();
void ClearCapture();

// The 3D settings that the latest device's mix hears (as last committed),
// and how often its deferred settings were committed.
DS3DLISTENER CommittedListener();
// False when no buffer of the latest device has that 3D interface.
bool CommittedBuffer3D(const IDirectSound3DBuffer* buffer, DS3DBUFFER* out);
std::uint32_t CommitCount();

// The calls of a secondary buffer that a test can watch.
enum class BufferCall { GetStatus, GetCurrentPosition, Lock, Play, Stop, SetCurrentPosition };
// Called on the calling thread after such a call, outside the output's lock,
// so a test can hold one thread at a chosen point while another goes on.
// `detail` is what the call saw or set: the status for GetStatus, the play
// cursor for GetCurrentPosition, the flags for Play, the offset for Lock and
// SetCurrentPosition; 0 for Stop.
using BufferCallObserver = std::function<void(const IDirectSoundBuffer* buffer, BufferCall call, std::uint32_t detail)>;
// Replaces the observer; an empty one (or Reset) stops the watching. A call
// under way keeps the observer it started with.
void SetBufferCallObserver(BufferCallObserver observer);

// Every secondary buffer alive now is lost: it stops, and Lock and Play
// answer DSERR_BUFFERLOST until Restore.
void LoseBuffers();
// The next `count` Restore calls fail with DSERR_BUFFERLOST.
void FailRestores(std::uint32_t count);

} // namespace platform::audio::headless
