#pragma once
// CSoundBufferBase: what the plain and the 3D sound share: the device, the
// decoder, the sizes, the loop and seek state, the worker hand-off and the
// state flags, and the steps of open, play, stop and seek that do not depend
// on how many device buffers a sound has. VolumeToDecibels is the engine's
// volume law.
//
// The game thread and the sound's worker meet in the flags and the pending
// seek (atomics, changed by fetch-or / fetch-and) and in the task event: the
// game thread changes a flag, then signals the event; the worker waits on it
// with a time-out and reads the flags again.
//
// m_controlLock orders the caller's word against the worker's restarts: the
// game thread clears TaskRunning and sets or clears Paused under it, and the
// worker reads those flags and starts, ends or moves a device buffer only
// under it. So a Stop, Pause or resume wins over a seek, loop restart or end
// the worker was about to carry out. Every mute-stop (on either thread) and
// every volume change also take it: a mute-stop puts back the volume it
// found, so none may run while the caller sets a volume or while another
// one has the buffer silenced. Decoding is never done under the lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/io/file_io_callbacks.h"
#include "core/threads/lock.h"
#include "platform/audio/dsound.h"
#include "sound/decode/sound_decoder.h"
#include "sound/device/sound_worker.h"
#include "sound/source/sound_source.h"

class CSoundDevice;

// Volume 0..1000 to hundredths of a decibel; -10000 below 1.
std::int32_t VolumeToDecibels(std::int32_t volume);

namespace SoundBufferFlags {
inline constexpr std::uint32_t Open = 0x1;
inline constexpr std::uint32_t Playing = 0x2;
inline constexpr std::uint32_t Paused = 0x4;
inline constexpr std::uint32_t Looping = 0x8;
inline constexpr std::uint32_t SeekPending = 0x100;
inline constexpr std::uint32_t Finished = 0x1000;
inline constexpr std::uint32_t StaticFilled = 0x2000;
inline constexpr std::uint32_t Static = 0x4000;
inline constexpr std::uint32_t TaskRunning = 0x80000000u;
} // namespace SoundBufferFlags

class CSoundBufferBase : public CSoundSource {
public:
    explicit CSoundBufferBase(CSoundDevice* device) : m_device(device) {}
    ~CSoundBufferBase() override = default;

    // Leaves the device's list and is deleted.
    void Close() override;
    std::uint32_t IsPlaying() override;
    std::uint32_t GetLength() override { return m_lengthMs; }
    std::uint32_t Stop() override;
    std::uint32_t Seek(std::uint32_t positionMs) override { return SeekChecked(positionMs); }
    std::uint32_t SeekChecked(std::uint32_t positionMs);

    // Release what is open, open the decoder, then the device objects.
    virtual std::uint32_t OpenFile(platform::audio::IDirectSound8* directSound, const char16_t* name,
                                   const FileIoCallbacks* callbacks);
    virtual std::uint32_t OpenWithEntry(platform::audio::IDirectSound8* directSound, const void* context,
                                        const SoundDecoderEntry* row);
    // Stops, ends the worker, closes the decoder and releases the device
    // objects.
    virtual std::uint32_t ReleaseResources() = 0;
    virtual std::uint32_t SetThreadPriority(std::int32_t priority);
    virtual std::uint32_t RunStatic() = 0;
    virtual std::uint32_t RunStream() = 0;

    std::uint32_t GetFlags() const { return m_flags.load(); }
    std::uint64_t GetRingBytes() const { return m_ringBytes; }
    std::uint64_t GetChunkBytes() const { return m_chunkBytes; }
    std::uint64_t GetTotalBytes() const { return m_totalBytes; }

    // Bytes of `ms` at that rate, rounded up to whole frames.
    static std::uint64_t MsToBytes(std::uint64_t ms, std::uint64_t bytesPerSec, std::uint64_t blockAlign);

protected:
    // How often a static sound's task looks at its buffer, the length of a
    // streamed sound's refill chunk, and the silence after a static sound.
    static constexpr std::uint32_t kStaticPollMs = 40;
    static constexpr std::uint32_t kChunkMs = 100;
    static constexpr std::uint32_t kStaticPadMs = 50;
    // Valid bits, channel mask and sub-format of an extensible record.
    static constexpr std::uint16_t kExtensibleExtraBytes = 22;

    // The device objects for the decoder's format; false leaves nothing open.
    virtual bool CreateOutput(platform::audio::IDirectSound8* directSound) = 0;
    // Stop for a new play or on request: the worker is given back first.
    virtual void StopPlayback() = 0;
    // Stops every device buffer without a click.
    virtual void MuteStopAll() = 0;

    // QueryInterface for the sound's own id `own`; other ids go to the source.
    HRESULT QueryOwn(std::uint32_t own, std::uint32_t id, void** out);
    // The start of Play: false when not open; otherwise a running play is
    // stopped, the play flags cleared and the loop point taken.
    bool BeginPlay(std::uint32_t loopPointMs);
    // The end of Play, once the buffers run: the static or stream task goes to
    // a worker; without one the sound stops and is not counted (0).
    std::uint32_t HandToWorker();
    // A Play that failed after it read from the decoder: the decoder goes
    // back to the start, as a Stop leaves it, so the next Play plays the
    // sound whole. Gives 0.
    std::uint32_t FailPlay();
    // The task is over on a device failure: the flags say so.
    std::uint32_t EndOnFailure();

    // The worker task functions: the logical negation of the run's result.
    static std::uint32_t StaticTask(void* self);
    static std::uint32_t StreamTask(void* self);

    bool Has(std::uint32_t flag) const { return (m_flags.load() & flag) != 0; }
    void SetFlags(std::uint32_t flags) { m_flags.fetch_or(flags); }
    void ClearFlags(std::uint32_t flags) { m_flags.fetch_and(~flags); }

    // Counts the sound as playing and hands its task to a worker; false
    // (and nothing counted) when no worker can be had.
    bool StartTask(std::uint32_t (*task)(void*));
    // Clears the task flag under the control lock: from then on the worker
    // starts no buffer.
    void CancelTask();
    // Cancels the task, wakes it and gives the worker back once it has
    // returned.
    void EndTask();
    void WakeTask();
    // Waits up to `ms` for the game thread's signal.
    void WaitTask(std::uint32_t ms);

    // Reads up to `bytes`, going on after short reads; the count read.
    std::uint64_t ReadFully(std::uint8_t* buffer, std::uint64_t bytes);
    // As ReadFully; when the sound loops, the end is followed by the audio
    // from the loop point, so the block is always full.
    std::uint64_t ReadLooping(std::uint8_t* buffer, std::uint64_t bytes);

    // A zero-filled scratch block, or null.
    static std::unique_ptr<std::uint8_t[]> AllocateScratch(std::uint64_t bytes);

    // A secondary buffer of the ring's size; software-mixed when the primary
    // buffer is.
    platform::audio::DSBUFFERDESC RingBufferDesc(DWORD flags, const WAVEFORMATEX* format) const;
    // Stops without a click: silent first, volume back afterwards. Under the
    // control lock.
    void MuteStop(platform::audio::IDirectSoundBuffer* buffer);
    // Lock, and once more after a Restore when the buffer was lost.
    static HRESULT LockRetry(platform::audio::IDirectSoundBuffer* buffer, std::uint64_t offset, std::uint64_t bytes,
                             void** first, DWORD* firstBytes, void** second, DWORD* secondBytes);
    // A streamed buffer lost while no refill is due stops with its cursor
    // where it was, so the worker's wait for it would last for good: it looks
    // for the loss while waiting. Restored: the buffer is back, empty and
    // stopped, to be filled again; StillLost: the restore failed, to be tried
    // at the next turn.
    enum class LostBuffer { No, Restored, StillLost };
    static LostBuffer RestoreIfLost(platform::audio::IDirectSoundBuffer* buffer);
    // The byte that is silence in the decoded format: 8-bit PCM is unsigned,
    // so zero bytes there are full negative scale.
    std::uint8_t SilenceByte() const;
    void FillSilence(std::uint8_t* block, std::uint64_t bytes) const;
    // Copies the first `count` bytes of `source` over the two locked regions
    // and fills what is left of them with silence.
    void WriteRegions(void* first, DWORD firstBytes, void* second, DWORD secondBytes, const std::uint8_t* source,
                      std::uint64_t count = ~std::uint64_t{0});

    // Keeps the loop point of Play: false when the sound plays once.
    void TakeLoopPoint(std::uint32_t loopPointMs);
    // The sound's output format: an extensible one is the Format member of a
    // whole extensible record, and its extension is kept with it.
    void TakeOutputFormat(const WAVEFORMATEX& format);
    // Clears the sizes, loop and seek fields and the flags.
    void ClearState();

    CSoundDevice* m_device;
    CSoundDecoder m_decoder;
    std::uint64_t m_bytesPerSec = 0;
    std::uint64_t m_blockAlign = 0;
    std::uint64_t m_ringBytes = 0;
    std::uint64_t m_chunkBytes = 0;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_loopBytes = 0;
    std::uint32_t m_loopMs = 0;
    std::uint32_t m_lengthMs = 0;
    std::atomic<std::uint32_t> m_seekMs{0};
    CSoundWorker::ThreadHandle m_workerThread = nullptr;
    CEvent* m_taskEvent = nullptr;
    std::atomic<std::uint32_t> m_flags{0};
    CCriticalSection m_controlLock;
    // Counts the caller's Pause, resume and Stop (changed under the control
    // lock): a worker that sees it move knows what it read of a buffer
    // before may be out of date.
    std::atomic<std::uint32_t> m_callerWords{0};
};
