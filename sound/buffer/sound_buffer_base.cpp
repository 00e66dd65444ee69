// The shared part of the sound buffers: the volume law, sizes, worker hand-off,
// decoder reads and the DirectSound helpers.

#include "sound/buffer/sound_buffer_base.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "sound/device/sound_device.h"

using namespace platform::audio;

// Carries a sound from open to stop for subclasses that own the device buffers. Opening releases
// the old resources, lets the decoder report the length and then calls CreateOutput. A play passes
// through BeginPlay and is handed to a worker, which enters RunStatic or RunStream through a task
// function with this object as its argument. From then on caller and worker share the flags, the
// pending seek and the task event, and the worker has to be given back through EndTask before that
// state is cleared or the object goes away.
std::int32_t VolumeToDecibels(std::int32_t volume) {
    if (volume < 1)
        return DSBVOLUME_MIN;
    // 1000 gives 0, 500 gives -602 and 1 gives -6000, so the step from 1 down to 0 jumps straight
    // to DSBVOLUME_MIN.
    return static_cast<std::int32_t>(2000.0 * std::log10(static_cast<double>(volume) / 1000.0));
}

void CSoundBufferBase::Close() {
    // A sound that never joined a list is still the caller's to end.
    if (m_device == nullptr || m_device->RemoveSound(this) == 0)
        delete this;
}

std::uint32_t CSoundBufferBase::IsPlaying() {
    return Has(SoundBufferFlags::Playing) ? 1 : 0;
}

HRESULT CSoundBufferBase::QueryOwn(std::uint32_t own, std::uint32_t id, void** out) {
    if (id != own)
        return CSoundSource::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The pointer handed out carries its own reference, which the receiver has to release.
    AddRef();
    *out = this;
    return S_OK;
}

std::uint32_t CSoundBufferBase::OpenFile(IDirectSound8* directSound, const char16_t* name,
                                         const FileIoCallbacks* callbacks) {
    if (name == nullptr || directSound == nullptr)
        return 0;
    // Null arguments have already returned, so they leave an open sound untouched; from here on
    // the old sound is gone even if the new one fails to open.
    ReleaseResources();
    if (!m_decoder.OpenFile(name, callbacks, &m_lengthMs))
        return 0;
    return CreateOutput(directSound) ? 1 : 0;
}

std::uint32_t CSoundBufferBase::OpenWithEntry(IDirectSound8* directSound, const void* context,
                                              const SoundDecoderEntry* row) {
    if (context == nullptr || directSound == nullptr)
        return 0;
    ReleaseResources();
    if (!m_decoder.OpenWithEntry(context, row, &m_lengthMs))
        return 0;
    return CreateOutput(directSound) ? 1 : 0;
}

std::uint32_t CSoundBufferBase::Stop() {
    if (!Has(SoundBufferFlags::Open))
        return 1;
    StopPlayback();
    // Looping and SeekPending stay as they are; the next BeginPlay settles both.
    ClearFlags(SoundBufferFlags::Playing | SoundBufferFlags::Paused | SoundBufferFlags::Finished);
    return 1;
}

std::uint32_t CSoundBufferBase::SeekChecked(std::uint32_t positionMs) {
    if (!Has(SoundBufferFlags::Open))
        return 0;
    // A position at or past the end is accepted but moves nothing: with a length of 5000, 4999
    // seeks and 5000 does not.
    if (positionMs >= m_lengthMs)
        return 1;
    {
        CScopedLock guard(m_controlLock);
        // The position is stored before the flag goes up, so whoever sees SeekPending finds the
        // new position.
        m_seekMs.store(positionMs);
        SetFlags(SoundBufferFlags::SeekPending);
        // A streamed sound's seek restarts it even when paused; a Pause that
        // comes after the Seek holds again.
        if (!Has(SoundBufferFlags::Static))
            ClearFlags(SoundBufferFlags::Paused);
    }
    WakeTask();
    return 1;
}

bool CSoundBufferBase::BeginPlay(std::uint32_t loopPointMs) {
    namespace F = SoundBufferFlags;
    if (!Has(F::Open))
        return false;
    // The worker handle is tested beside the flags because a new hand-off overwrites it, and one
    // still held would then never be given back.
    if (Has(F::Playing | F::Paused | F::Finished) || m_workerThread != nullptr)
        StopPlayback();
    // Dropping SeekPending keeps a seek meant for the previous play from moving this one. Looping
    // is missing here because TakeLoopPoint sets or clears it.
    ClearFlags(F::Playing | F::Paused | F::SeekPending | F::Finished);
    TakeLoopPoint(loopPointMs);
    return true;
}

// The caller must already have set TaskRunning and counted the play with AddPlaying, since the
// failure path takes both back.
std::uint32_t CSoundBufferBase::HandToWorker() {
    namespace F = SoundBufferFlags;
    m_workerThread = m_device->AcquireWorker(&m_taskEvent, Has(F::Static) ? &StaticTask : &StreamTask, this);
    if (m_workerThread == nullptr) {
        m_taskEvent = nullptr;
        // The buffers are already running, and without a worker nothing would refill or end them.
        MuteStopAll();
        ClearFlags(F::TaskRunning | F::Playing);
        m_device->RemovePlaying();
        return FailPlay();
    }
    return 1;
}

std::uint32_t CSoundBufferBase::FailPlay() {
    m_decoder.Seek(0);
    return 0;
}

std::uint32_t CSoundBufferBase::EndOnFailure() {
    {
        CScopedLock guard(m_controlLock);
        // MuteStop takes m_controlLock again on this same thread, so the lock has to be
        // re-entrant.
        MuteStopAll();
        SetFlags(SoundBufferFlags::Finished);
        ClearFlags(SoundBufferFlags::Playing | SoundBufferFlags::Paused);
    }
    m_device->RemovePlaying();
    return 0;
}

std::uint32_t CSoundBufferBase::SetThreadPriority(std::int32_t priority) {
    // The priority is not stored, so one given while no worker is held has no effect on a later
    // play.
    if (m_workerThread == nullptr)
        return 1;
    return m_workerThread->SetPriority(priority) ? 1 : 0;
}

std::uint64_t CSoundBufferBase::MsToBytes(std::uint64_t ms, std::uint64_t bytesPerSec, std::uint64_t blockAlign) {
    if (blockAlign == 0)
        return 0;
    // Adding blockAlign - 1 before the division rounds up: 3 ms at 176400 bytes per second and
    // 4-byte frames is 529 bytes, which becomes 532.
    return (bytesPerSec * ms / 1000 + blockAlign - 1) / blockAlign * blockAlign;
}

std::uint32_t CSoundBufferBase::StaticTask(void* self) {
    return static_cast<CSoundBufferBase*>(self)->RunStatic() == 0 ? 1 : 0;
}

std::uint32_t CSoundBufferBase::StreamTask(void* self) {
    return static_cast<CSoundBufferBase*>(self)->RunStream() == 0 ? 1 : 0;
}

bool CSoundBufferBase::StartTask(std::uint32_t (*task)(void*)) {
    // Set before the worker is acquired, because the task may run before AcquireWorker returns and
    // would take a clear flag for a cancel.
    SetFlags(SoundBufferFlags::TaskRunning);
    // Counted before the worker can run: the task's end lowers the count.
    m_device->AddPlaying();
    m_workerThread = m_device->AcquireWorker(&m_taskEvent, task, this);
    if (m_workerThread == nullptr) {
        m_taskEvent = nullptr;
        ClearFlags(SoundBufferFlags::TaskRunning);
        m_device->RemovePlaying();
        return false;
    }
    return true;
}

void CSoundBufferBase::CancelTask() {
    CScopedLock guard(m_controlLock);
    m_callerWords.fetch_add(1);
    ClearFlags(SoundBufferFlags::TaskRunning);
}

void CSoundBufferBase::EndTask() {
    CancelTask();
    if (m_workerThread == nullptr)
        return;
    // The flag is already clear, so the woken task sees the cancel at once instead of sleeping out
    // its time-out.
    WakeTask();
    // This waits for the task to return, and the task may need m_controlLock, so never call
    // EndTask with that lock held or from the worker itself. Handle and event are cleared only
    // afterwards, as the task can use the event until then.
    m_device->ReleaseWorker(m_workerThread, m_taskEvent);
    m_workerThread = nullptr;
    m_taskEvent = nullptr;
}

void CSoundBufferBase::WakeTask() {
    if (m_taskEvent != nullptr)
        m_taskEvent->Set();
}

void CSoundBufferBase::WaitTask(std::uint32_t ms) {
    if (m_taskEvent != nullptr)
        m_taskEvent->Wait(ms);
}

std::uint64_t CSoundBufferBase::ReadFully(std::uint8_t* buffer, std::uint64_t bytes) {
    std::uint64_t got = 0;
    while (got < bytes) {
        std::uint64_t done = 0;
        // A failed read and a read of zero bytes both count as the end, so the loop cannot spin.
        if (!m_decoder.Read(buffer + got, bytes - got, &done) || done == 0)
            break;
        // The clamp keeps got within bytes even if the decoder reports more than was asked;
        // otherwise bytes - got would wrap round.
        got += std::min(done, bytes - got);
    }
    return got;
}

std::uint64_t CSoundBufferBase::ReadLooping(std::uint8_t* buffer, std::uint64_t bytes) {
    std::uint64_t got = ReadFully(buffer, bytes);
    // A loop shorter than the block goes round several times: with 1000 bytes wanted, 300 left and
    // a 400-byte loop, got runs 300, 700, 1000. If nothing can be read after the seek, the block
    // stays short.
    while (got < bytes && Has(SoundBufferFlags::Looping)) {
        m_decoder.Seek(m_loopMs);
        const std::uint64_t more = ReadFully(buffer + got, bytes - got);
        if (more == 0)
            break;
        got += more;
    }
    return got;
}

std::unique_ptr<std::uint8_t[]> CSoundBufferBase::AllocateScratch(std::uint64_t bytes) {
    // A size of 0 still allocates one byte, so null means only that memory ran out.
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes != 0 ? bytes : 1]());
}

DSBUFFERDESC CSoundBufferBase::RingBufferDesc(DWORD flags, const WAVEFORMATEX* format) const {
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = flags;
    if (m_device->GetPrimaryBufferFlags() & DSBCAPS_LOCSOFTWARE)
        desc.dwFlags |= DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = static_cast<DWORD>(m_ringBytes);
    // Only the pointer is kept, so the format must outlive the use of the description.
    desc.lpwfxFormat = format;
    return desc;
}

void CSoundBufferBase::MuteStop(IDirectSoundBuffer* buffer) {
    if (buffer == nullptr)
        return;
    CScopedLock guard(m_controlLock);
    LONG volume = 0;
    // The volume is read before it is overwritten. If that read fails there is nothing to put
    // back, and the buffer stays at DSBVOLUME_MIN.
    const bool known = SUCCEEDED(buffer->GetVolume(&volume));
    buffer->SetVolume(DSBVOLUME_MIN);
    buffer->Stop();
    if (known)
        buffer->SetVolume(volume);
}

HRESULT CSoundBufferBase::LockRetry(IDirectSoundBuffer* buffer, std::uint64_t offset, std::uint64_t bytes, void** first,
                                    DWORD* firstBytes, void** second, DWORD* secondBytes) {
    HRESULT hr =
        buffer->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), first, firstBytes, second, secondBytes, 0);
    if (hr == DSERR_BUFFERLOST) {
        // The result needs no test: if Restore fails, the second Lock fails too and its code goes
        // to the caller.
        buffer->Restore();
        hr = buffer->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(bytes), first, firstBytes, second, secondBytes,
                          0);
    }
    return hr;
}

CSoundBufferBase::LostBuffer CSoundBufferBase::RestoreIfLost(IDirectSoundBuffer* buffer) {
    DWORD status = 0;
    // A failed status query counts as not lost, so the caller carries on as usual.
    if (FAILED(buffer->GetStatus(&status)) || (status & DSBSTATUS_BUFFERLOST) == 0)
        return LostBuffer::No;
    return SUCCEEDED(buffer->Restore()) ? LostBuffer::Restored : LostBuffer::StillLost;
}

std::uint8_t CSoundBufferBase::SilenceByte() const {
    return m_decoder.GetFormat().wBitsPerSample == 8 ? 0x80 : 0x00;
}

void CSoundBufferBase::FillSilence(std::uint8_t* block, std::uint64_t bytes) const {
    if (bytes != 0)
        std::memset(block, SilenceByte(), static_cast<std::size_t>(bytes));
}

void CSoundBufferBase::WriteRegions(void* first, DWORD firstBytes, void* second, DWORD secondBytes,
                                    const std::uint8_t* source, std::uint64_t count) {
    if (second == nullptr)
        secondBytes = 0;
    void* regions[2] = {first, second};
    const DWORD sizes[2] = {first != nullptr ? firstBytes : 0, secondBytes};
    for (int i = 0; i < 2; ++i) {
        auto* out = static_cast<std::uint8_t*>(regions[i]);
        // With regions of 600 and 400 bytes and a count of 700, the first takes 600, the second
        // 100, and 300 bytes of silence follow. With the default count, source must hold enough
        // for both regions.
        const std::uint64_t n = std::min<std::uint64_t>(count, sizes[i]);
        if (n != 0)
            WriteAndTap(out, source, n);
        if (sizes[i] > n)
            FillSilence(out + n, sizes[i] - n);
        source += n;
        count -= n;
    }
}

void CSoundBufferBase::TakeLoopPoint(std::uint32_t loopPointMs) {
    // A loop point at or past the end would leave nothing to repeat, so it is treated as playing
    // once.
    if (loopPointMs == kPlayOnce || loopPointMs >= m_lengthMs) {
        ClearFlags(SoundBufferFlags::Looping);
        return;
    }
    m_loopMs = loopPointMs;
    m_loopBytes = MsToBytes(loopPointMs, m_bytesPerSec, m_blockAlign);
    SetFlags(SoundBufferFlags::Looping);
}

void CSoundBufferBase::TakeOutputFormat(const WAVEFORMATEX& format) {
    // The cast below is valid only when the full extension follows the fixed part; other formats
    // are taken as they are.
    if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < kExtensibleExtraBytes) {
        SetFormat(&format);
        return;
    }
    const auto& record = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    std::uint8_t extra[kExtensibleExtraBytes];
    std::uint8_t* p = extra;
    // Writes the lowest byte first, so a mask of 3 in four bytes becomes 3, 0, 0, 0. The fields
    // add up to 2 + 4 + 4 + 2 + 2 + 8 = 22 bytes, exactly the size of extra.
    const auto put = [&p](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            *p++ = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(record.wValidBitsPerSample, 2);
    put(record.dwChannelMask, 4);
    put(record.SubFormat.Data1, 4);
    put(record.SubFormat.Data2, 2);
    put(record.SubFormat.Data3, 2);
    std::memcpy(p, record.SubFormat.Data4, sizeof record.SubFormat.Data4);
    // Only the extension is known: the record's size is its fixed part and that.
    WAVEFORMATEX fixed = format;
    fixed.cbSize = kExtensibleExtraBytes;
    SetFormat(&fixed, extra);
}

// Wipes every flag, TaskRunning and Open included, and the sizes are plain fields, so no task may
// still be running. The worker handle and event are not touched here.
void CSoundBufferBase::ClearState() {
    m_bytesPerSec = m_blockAlign = m_ringBytes = m_chunkBytes = m_totalBytes = m_loopBytes = 0;
    m_loopMs = m_lengthMs = 0;
    m_seekMs.store(0);
    m_flags.store(0);
}
