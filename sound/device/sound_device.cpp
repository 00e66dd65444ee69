// The sound device: set-up and release, the sound list, the play count, the
// worker pool and the device lookup by number.

#include "sound/device/sound_device.h"

#include <algorithm>

#include "core/memory/list_helpers.h"
#include "core/system/library.h"
#include "files/file/file_callbacks.h"
#include "graphics/device/directx_exception.h"
#include "platform/com/class_registry.h"
#include "sound/buffer/sound_3d_buffer.h"
#include "sound/buffer/sound_buffer.h"

using namespace platform::audio;

namespace {

// Owns a DirectSound object with its primary buffer and optional 3D listener, the sounds opened on
// it and a pool of worker threads. The constructor brings the interfaces up in order and throws if
// a needed step fails; the destructor and a failed constructor share one release path. A play
// count keeps the primary buffer looping while it is above zero. Workers move between an idle and
// a busy list under m_lock. A separate function at the end turns a device number into the GUID to
// construct with.
constexpr std::uint32_t kDirectSoundInitialize = 6;

// Nulls the pointer as well, so releasing the same member twice is harmless.
template <class T> void ReleaseInterface(T*& p) {
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

} // namespace

CSoundDevice::CSoundDevice(HWND window, const GUID* device, std::uint32_t primaryFormatCode) : m_window(window) {
    const HRESULT hr = Initialize(device, primaryFormatCode);
    if (FAILED(hr)) {
        // A constructor that throws never reaches the destructor, so what Initialize has already
        // made must be released here.
        Release();
        throw directx_exception(kDirectSoundInitialize, static_cast<std::uint32_t>(hr));
    }
}

CSoundDevice::~CSoundDevice() {
    Release();
}

// Stores each interface in its member as soon as it exists, so an early return leaves a state that
// Release can undo.
HRESULT CSoundDevice::Initialize(const GUID* device, std::uint32_t code) {
    RegisterDirectSoundClass();
    void* object = nullptr;
    HRESULT hr = platform::com::CoCreateInstance(CLSID_DirectSound8, nullptr, 1, IID_IDirectSound8, &object);
    if (FAILED(hr))
        return hr;
    m_directSound = static_cast<IDirectSound8*>(object);
    hr = m_directSound->Initialize(device);
    // When the requested device has no driver, the default device is tried instead.
    if (hr == DSERR_NODRIVER)
        hr = m_directSound->Initialize(nullptr);
    if (FAILED(hr))
        return hr;
    // DirectSound lets a program set the primary buffer's format only from priority level upwards,
    // so this comes before SetFormat.
    hr = m_directSound->SetCooperativeLevel(m_window, DSSCL_PRIORITY);
    if (FAILED(hr))
        return hr;
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    hr = m_directSound->GetCaps(&caps);
    if (FAILED(hr))
        return hr;

    // A primary buffer must be described with no size and no format, so both stay zero here; the
    // format follows through SetFormat.
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRLVOLUME;
    if (code & PrimaryFormatCode::Use3D)
        desc.dwFlags |= DSBCAPS_CTRL3D;
    if (code & PrimaryFormatCode::StickyFocus)
        desc.dwFlags |= DSBCAPS_STICKYFOCUS;
    if (caps.dwFreeHwMixingAllBuffers == 0)
        desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
    hr = m_directSound->CreateSoundBuffer(&desc, &m_primary, nullptr);
    if (FAILED(hr))
        return hr;

    m_primaryFormat = std::make_unique<WAVEFORMATEXTENSIBLE>();
    // The mask drops the algorithm and flag bits, leaving speakers, sample size and rate. A high
    // rate outside the caps ends the whole set-up.
    if (!BuildPrimaryFormat(code & 0xFFFFFF, caps, m_primaryFormat.get()))
        return DSERR_BADFORMAT;
    hr = m_primary->SetFormat(&m_primaryFormat->Format);
    if (FAILED(hr))
        return hr;

    if (code & PrimaryFormatCode::Use3D) {
        object = nullptr;
        // A missing listener does not fail the set-up; Create3DSound then refuses to make sounds.
        if (SUCCEEDED(m_primary->QueryInterface(IID_IDirectSound3DListener, &object)))
            m_listener = static_cast<IDirectSound3DListener*>(object);
        if (m_listener != nullptr)
            ResetListener(false);
        m_algorithm = PrimaryFormatAlgorithm(code);
    }
    // Kept so that Release can put the volume back, since SetMasterVolume changes it on the
    // primary buffer.
    m_primary->GetVolume(&m_savedPrimaryVolume);
    GetWin32ReadCallbacks(&m_callbacks);
    return DS_OK;
}

// Works from the dependents down to the DirectSound object: sounds, workers, listener, primary
// buffer, device. Lists and pointers are emptied on the way, so a second call finds nothing left
// to free.
void CSoundDevice::Release() {
    for (CSoundSource* sound : m_sounds) {
        // Only sounds derived from CSoundBufferBase have resources to give up here, and they do so
        // while the object is still whole.
        if (auto* base = dynamic_cast<CSoundBufferBase*>(sound))
            base->ReleaseResources();
        delete sound;
    }
    m_sounds.clear();
    {
        CScopedLock guard(m_lock);
        for (CSoundWorker* worker : m_idleWorkers)
            delete worker;
        m_idleWorkers.clear();
        // A worker still busy here belongs to no sound any more; ending it
        // keeps its thread from outliving the device.
        for (CSoundWorker* worker : m_busyWorkers)
            delete worker;
        m_busyWorkers.clear();
    }
    ReleaseInterface(m_listener);
    m_primaryFormat.reset();
    if (m_primary != nullptr) {
        m_primary->Stop();
        m_primary->SetVolume(m_savedPrimaryVolume);
        ReleaseInterface(m_primary);
    }
    if (m_directSound != nullptr) {
        m_directSound->SetCooperativeLevel(m_window, DSSCL_NORMAL);
        ReleaseInterface(m_directSound);
    }
}

// Puts the listener at the origin, at rest, facing +z with +y up, and all three factors at 1. A
// deferred reset takes effect only when the listener's deferred settings are committed.
bool CSoundDevice::ResetListener(bool deferred) {
    if (m_listener == nullptr)
        return false;
    DS3DLISTENER l{};
    l.dwSize = sizeof l;
    l.vOrientFront = {0, 0, 1};
    l.vOrientTop = {0, 1, 0};
    l.flDistanceFactor = 1.0f;
    l.flRolloffFactor = 1.0f;
    l.flDopplerFactor = 1.0f;
    return SUCCEEDED(m_listener->SetAllParameters(&l, deferred ? DS3D_DEFERRED : DS3D_IMMEDIATE));
}

// Copies the table, so the caller need not keep its own; null goes back to plain system files.
std::uint32_t CSoundDevice::SetFileCallbacks(const FileIoCallbacks* callbacks) {
    if (callbacks != nullptr)
        m_callbacks = *callbacks;
    else
        GetWin32ReadCallbacks(&m_callbacks);
    return 1;
}

// Only stores the value: AcquireWorker hands it over with the next task, and workers already busy
// are not touched.
std::uint32_t CSoundDevice::SetThreadPriority(std::int32_t priority) {
    m_threadPriority = priority;
    return 1;
}

// Takes 0 to 1000; a larger value returns 0 and leaves the volume as it was.
std::uint32_t CSoundDevice::SetMasterVolume(std::uint32_t volume) {
    if (volume > 1000)
        return 0;
    if (m_primary != nullptr)
        m_primary->SetVolume(VolumeToDecibels(static_cast<std::int32_t>(volume)));
    return 1;
}

// The sound joins the list only once its file has opened. From then on the device owns it, and
// Release deletes it if it is still listed.
CSoundBuffer* CSoundDevice::CreateSound(const char16_t* name) {
    if (m_directSound == nullptr)
        return nullptr;
    auto* sound = new CSoundBuffer(this);
    if (!sound->OpenFile(m_directSound, name, &m_callbacks)) {
        delete sound;
        return nullptr;
    }
    m_sounds.push_back(sound);
    return sound;
}

CSound3DBuffer* CSoundDevice::Create3DSound(const char16_t* name) {
    // The listener exists only if the settings code had the Use3D bit, so without that bit this
    // returns null.
    if (m_directSound == nullptr || m_listener == nullptr)
        return nullptr;
    auto* sound = new CSound3DBuffer(this);
    sound->Set3DAlgorithm(m_algorithm);
    if (!sound->OpenFile(m_directSound, name, &m_callbacks)) {
        delete sound;
        return nullptr;
    }
    m_sounds.push_back(sound);
    return sound;
}

std::uint32_t CSoundDevice::RemoveSound(CSoundSource* sound) {
    return static_cast<std::uint32_t>(EraseAndDeleteObject(m_sounds, sound));
}

std::uint32_t CSoundDevice::GetPrimaryBufferFlags() {
    if (m_primary == nullptr)
        return 0;
    DSBCAPS caps{};
    caps.dwSize = sizeof caps;
    if (FAILED(m_primary->GetCaps(&caps)))
        return 0;
    return caps.dwFlags;
}

// Points into the device's own record and is valid until Release. With the extensible tag it is
// the start of a whole extensible record, as CSoundDecoder::SetOutputFormat expects.
const WAVEFORMATEX* CSoundDevice::GetPrimaryFormat() const {
    return m_primaryFormat ? &m_primaryFormat->Format : nullptr;
}

std::uint32_t CSoundDevice::AddPlaying() {
    // fetch_add returns the old count, so only the caller that raises it from 0 to 1 starts the
    // buffer.
    if (m_playCount.fetch_add(1) + 1 == 1 && m_primary != nullptr)
        m_primary->Play(0, 0, DSBPLAY_LOOPING);
    return 1;
}

std::uint32_t CSoundDevice::RemovePlaying() {
    // From 1 the result is 0 and the buffer stops; a surplus call gives -1, which the store brings
    // back to 0.
    if (m_playCount.fetch_sub(1) - 1 <= 0) {
        if (m_primary != nullptr)
            m_primary->Stop();
        m_playCount.store(0);
    }
    return 1;
}

// Reuses the longest-waiting idle worker or starts a new one; null means the new thread did not
// start, and no list has changed. The returned handle is the key that ReleaseWorker needs.
CSoundWorker::ThreadHandle CSoundDevice::AcquireWorker(CEvent** taskEvent, CSoundWorker::TaskFunction task,
                                                       void* argument) {
    CScopedLock guard(m_lock);
    CSoundWorker* worker = nullptr;
    if (!m_idleWorkers.empty()) {
        worker = m_idleWorkers.front();
        m_idleWorkers.pop_front();
    } else {
        worker = new CSoundWorker();
        if (!worker->Start()) {
            delete worker;
            return nullptr;
        }
    }
    m_busyWorkers.push_back(worker);
    // Handed out before the task runs: the task waits on it at once.
    if (taskEvent != nullptr)
        *taskEvent = worker->GetTaskEvent();
    worker->Assign(task, argument, m_threadPriority);
    return worker->GetThread();
}

// Returns 0 for a handle that is not in the busy list, such as one released before. m_lock stays
// held during the wait, so the task must be able to finish without it.
std::uint32_t CSoundDevice::ReleaseWorker(CSoundWorker::ThreadHandle thread, CEvent*) {
    CScopedLock guard(m_lock);
    const auto it = std::find_if(m_busyWorkers.begin(), m_busyWorkers.end(),
                                 [thread](CSoundWorker* w) { return w->GetThread() == thread; });
    if (it == m_busyWorkers.end())
        return 0;
    CSoundWorker* worker = *it;
    m_busyWorkers.erase(it);
    // The task runs to its end even on a worker about to go: it is what
    // lowers the play count.
    worker->WaitDone();
    // The idle list is capped at kMaxIdleWorkers; a worker beyond that is ended instead of kept.
    if (m_idleWorkers.size() >= kMaxIdleWorkers) {
        delete worker;
        return 1;
    }
    worker->SetPriority(platform::os::kThreadPriorityLowest);
    m_idleWorkers.push_back(worker);
    return 1;
}

std::size_t CSoundDevice::GetIdleWorkerCount() {
    CScopedLock guard(m_lock);
    return m_idleWorkers.size();
}

std::size_t CSoundDevice::GetBusyWorkerCount() {
    CScopedLock guard(m_lock);
    return m_busyWorkers.size();
}

namespace {

struct EnumerateContext {
    GUID* out;
    std::uint32_t wanted;
    std::uint32_t counter;
    bool matched;
};

// DirectSound reports the default device first, with a null GUID, so real devices count from 1.
// For number 2 the counter goes 0, 1, 2 and the third call matches; returning 0 then stops the
// enumeration.
BOOL FindByNumber(GUID* guid, const char16_t*, const char16_t*, void* context) {
    auto* c = static_cast<EnumerateContext*>(context);
    if (c->counter == c->wanted && guid != nullptr) {
        *c->out = *guid;
        c->matched = true;
        return 0;
    }
    ++c->counter;
    return 1;
}

} // namespace

// Returns S_OK only on a match, and only then writes *out. A number with no device gives 1, which
// SUCCEEDED also accepts, so compare with S_OK.
HRESULT GetSoundDeviceGuid(GUID* out, std::uint32_t number) {
    DllApiTable api{};
    if (!GetDllApiTable(&api))
        return E_FAIL;
    HMODULE module = api.LoadLibraryW(u"dsound.dll");
    if (module == nullptr)
        return E_FAIL;
    using Enumerate = HRESULT (*)(LPDSENUMCALLBACKW, void*);
    auto enumerate = reinterpret_cast<Enumerate>(api.GetProcAddress(module, "DirectSoundEnumerateW"));
    if (enumerate == nullptr) {
        api.FreeLibrary(module);
        return E_FAIL;
    }
    GUID found{};
    EnumerateContext context{&found, number, 0, false};
    const HRESULT hr = enumerate(&FindByNumber, &context);
    api.FreeLibrary(module);
    if (FAILED(hr))
        return E_INVALIDARG;
    // The callback never counted an entry, so there is no device to choose from.
    if (context.counter == 0)
        return E_NOINTERFACE;
    if (context.matched) {
        if (out != nullptr)
            *out = found;
        return S_OK;
    }
    return 1;
}
