#pragma once
// CSoundDevice: the audio output. It owns the DirectSound object of the
// chosen device, the primary buffer in the format of the Sound settings, the
// 3D listener when 3D sound is on, every sound buffer made on it, and the pool
// of worker threads that fill and watch playing buffers.
//
// The sound list is used on the game thread only; the worker lists are
// guarded by the device lock, taken before a worker's own lock. The play
// count that keeps the primary buffer running is atomic.

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <vector>

#include "core/io/file_io_callbacks.h"
#include "core/threads/lock.h"
#include "platform/audio/dsound.h"
#include "sound/device/primary_format.h"
#include "sound/device/sound_worker.h"

class CSoundSource;
class CSoundBuffer;
class CSound3DBuffer;

class CSoundDevice {
public:
    static constexpr std::uint32_t kBufferLengthMs = 1500;
    // Idle workers kept; more are ended when they come back.
    static constexpr std::size_t kMaxIdleWorkers = 8;

    // Throws directx_exception 6 with the failing result when the output
    // cannot be set up; what was made is released first.
    CSoundDevice(platform::audio::HWND window, const GUID* device, std::uint32_t primaryFormatCode);
    CSoundDevice(const CSoundDevice&) = delete;
    CSoundDevice& operator=(const CSoundDevice&) = delete;
    ~CSoundDevice();

    // Null installs plain system file reading.
    std::uint32_t SetFileCallbacks(const FileIoCallbacks* callbacks);
    std::uint32_t SetThreadPriority(std::int32_t priority);
    // 0..1000; 0 and no change above 1000.
    std::uint32_t SetMasterVolume(std::uint32_t volume);

    // A new sound in the device's list, or null.
    CSoundBuffer* CreateSound(const char16_t* name);
    CSound3DBuffer* Create3DSound(const char16_t* name);
    // Unlinks and deletes the sound; 0 when it is not in the list.
    std::uint32_t RemoveSound(CSoundSource* sound);

    std::uint32_t GetBufferLength() const { return m_bufferLength; }
    std::uint32_t GetPrimaryBufferFlags();
    const WAVEFORMATEX* GetPrimaryFormat() const;
    platform::audio::IDirectSound3DListener* Get3DListener() const { return m_listener; }
    platform::audio::IDirectSound8* GetDirectSound() const { return m_directSound; }
    platform::audio::IDirectSoundBuffer* GetPrimaryBuffer() const { return m_primary; }
    const FileIoCallbacks& GetFileCallbacks() const { return m_callbacks; }
    const GUID& Get3DAlgorithm() const { return m_algorithm; }

    // The first play starts the primary buffer, the last stop stops it.
    std::uint32_t AddPlaying();
    std::uint32_t RemovePlaying();
    std::int32_t GetPlayCount() const { return m_playCount.load(); }

    // A worker running `task(argument)`, its thread as the handle and its task
    // event in *taskEvent; null when no thread can be started.
    CSoundWorker::ThreadHandle AcquireWorker(CEvent** taskEvent, CSoundWorker::TaskFunction task, void* argument);
    // Waits for the worker's task to return and keeps it idle (or ends it
    // when enough are idle); 0 when no busy worker has that thread.
    std::uint32_t ReleaseWorker(CSoundWorker::ThreadHandle thread, CEvent* taskEvent);
    std::size_t GetIdleWorkerCount();
    std::size_t GetBusyWorkerCount();

    // Sets the listener to the origin, looking along +z with +y up; false
    // without a listener or when refused.
    bool ResetListener(bool deferred);

private:
    HRESULT Initialize(const GUID* device, std::uint32_t code);
    void Release();

    platform::audio::HWND m_window = nullptr;
    FileIoCallbacks m_callbacks{};
    std::uint32_t m_bufferLength = kBufferLengthMs;
    std::int32_t m_threadPriority = 0;
    std::atomic<std::int32_t> m_playCount{0};
    LONG m_savedPrimaryVolume = 0;
    CCriticalSection m_lock;
    std::unique_ptr<platform::audio::WAVEFORMATEXTENSIBLE> m_primaryFormat;
    GUID m_algorithm{};
    std::list<CSoundSource*> m_sounds;
    std::list<CSoundWorker*> m_busyWorkers;
    std::deque<CSoundWorker*> m_idleWorkers;
    platform::audio::IDirectSound8* m_directSound = nullptr;
    platform::audio::IDirectSoundBuffer* m_primary = nullptr;
    platform::audio::IDirectSound3DListener* m_listener = nullptr;
};

// The GUID of the device with that number in DirectSound's enumeration.
// S_OK on a match; 1 past the last device; E_NOINTERFACE when nothing was
// listed; E_INVALIDARG when the enumeration failed; E_FAIL without the
// library or its function.
HRESULT GetSoundDeviceGuid(GUID* out, std::uint32_t number);
