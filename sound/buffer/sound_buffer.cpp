// The plain sound: creating its buffer, playback control and the two worker
// tasks.

#include "sound/buffer/sound_buffer.h"

#include <algorithm>
#include <cstring>

#include "sound/device/sound_device.h"

using namespace platform::audio;
namespace F = SoundBufferFlags;

namespace {

// Plays a sound through a single DirectSound buffer in the decoder's output format. CreateBuffer
// sizes it through TryCreate, which settles whether the sound is held whole or streamed. Play
// loads it through Fill, starts it and hands over to a worker: RunStatic watches for end, loop and
// seek, RunStream refills the ring behind the play cursor. Callers and worker share the flags,
// m_controlLock and m_callerWords. Stopping and releasing cancel the task, silence the buffer and
// end the task before they touch the decoder.
constexpr DWORD kBufferFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;

} // namespace

CSoundBuffer::~CSoundBuffer() {
    ReleaseResources();
}

HRESULT CSoundBuffer::QueryInterface(std::uint32_t id, void** out) {
    return QueryOwn(SoundInterfaceId::SoundBuffer, id, out);
}

// m_buffer and the flags are set at the very end, so a failed attempt leaves just the sizes
// behind, and CreateBuffer's second attempt works them out anew.
bool CSoundBuffer::TryCreate(IDirectSound8* directSound) {
    const WAVEFORMATEX& format = m_decoder.GetFormat();
    m_bytesPerSec = format.nAvgBytesPerSec;
    m_blockAlign = format.nBlockAlign;
    if (m_blockAlign == 0 || m_bytesPerSec == 0)
        return false;
    m_totalBytes = MsToBytes(m_lengthMs, m_bytesPerSec, m_blockAlign);
    // With a device buffer of 2000 ms, a sound of 1500 ms is held whole plus its pad; one of 2000
    // ms or more goes through a 2000 ms ring.
    const bool streamed = m_device->GetBufferLength() <= m_lengthMs;
    m_ringBytes = streamed ? MsToBytes(m_device->GetBufferLength(), m_bytesPerSec, m_blockAlign)
                           : MsToBytes(kStaticPadMs, m_bytesPerSec, m_blockAlign) + m_totalBytes;
    m_chunkBytes = std::min(MsToBytes(kChunkMs, m_bytesPerSec, m_blockAlign), m_ringBytes);
    if (m_ringBytes > DSBSIZE_MAX)
        return false;
    const DSBUFFERDESC desc = RingBufferDesc(kBufferFlags, &format);
    IDirectSoundBuffer* plain = nullptr;
    if (FAILED(directSound->CreateSoundBuffer(&desc, &plain, nullptr)) || plain == nullptr)
        return false;
    void* object = nullptr;
    const HRESULT hr = plain->QueryInterface(IID_IDirectSoundBuffer8, &object);
    // The queried interface has a reference of its own, so this one goes whatever the result.
    plain->Release();
    if (FAILED(hr))
        return false;
    m_buffer = static_cast<IDirectSoundBuffer8*>(object);
    m_flags.store(streamed ? F::Open : (F::Open | F::Static));
    return true;
}

bool CSoundBuffer::CreateBuffer(IDirectSound8* directSound) {
    if (!TryCreate(directSound)) {
        // The device refused the file's own format: play it converted.
        if (!m_decoder.SetOutputFormat(m_device->GetPrimaryFormat()) || !TryCreate(directSound)) {
            m_decoder.Close();
            ClearState();
            return false;
        }
    }
    TakeOutputFormat(m_decoder.GetFormat());
    return true;
}

// The buffer is released after EndTask, since the worker uses it until its task has ended. A
// second call finds m_buffer null.
std::uint32_t CSoundBuffer::ReleaseResources() {
    CancelTask();
    if (m_buffer != nullptr)
        m_buffer->Stop();
    if (Has(F::Open)) {
        EndTask();
        m_decoder.Close();
    } else {
        EndTask();
    }
    if (m_buffer != nullptr)
        m_buffer->Release();
    m_buffer = nullptr;
    ClearState();
    return 1;
}

// Needs an existing m_buffer. The decoder goes back to 0 after EndTask, once RunStream no longer
// reads from it.
void CSoundBuffer::StopPlayback() {
    CancelTask();
    MuteStop(m_buffer);
    m_buffer->SetCurrentPosition(0);
    EndTask();
    NotifySinks();
    m_decoder.Seek(0);
}

// scratch must hold m_ringBytes, which covers a static sound too, as that ring is the sound plus
// its pad. The lock comes before the decoding, so a lock that fails uses up no audio.
bool CSoundBuffer::Fill(std::uint8_t* scratch) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (IsStatic()) {
        if (Has(F::StaticFilled))
            return true;
        if (m_totalBytes == 0) {
            // Nothing to decode: the pad's silence plays.
            SetFlags(F::StaticFilled);
            return true;
        }
        if (FAILED(LockRetry(m_buffer, 0, m_totalBytes, &p1, &n1, &p2, &n2)))
            return false;
        const std::uint64_t got = ReadFully(scratch, m_totalBytes);
        WriteRegions(p1, n1, p2, n2, scratch, got);
        m_buffer->Unlock(p1, n1, p2, n2);
        SetFlags(F::StaticFilled);
        return true;
    }
    if (FAILED(LockRetry(m_buffer, 0, m_ringBytes, &p1, &n1, &p2, &n2)))
        return false;
    const std::uint64_t got = ReadLooping(scratch, m_ringBytes);
    WriteRegions(p1, n1, p2, n2, scratch, got);
    m_buffer->Unlock(p1, n1, p2, n2);
    ClearFlags(F::StaticFilled);
    return true;
}

std::uint32_t CSoundBuffer::Play(std::uint32_t loopPointMs) {
    if (!BeginPlay(loopPointMs))
        return 0;
    auto scratch = AllocateScratch(m_ringBytes);
    if (!scratch || !Fill(scratch.get()))
        return FailPlay();
    scratch.reset();
    // A static sound stops at its end, so that RunStatic can restart it at m_loopBytes instead of
    // byte 0.
    const DWORD playFlags = IsStatic() ? 0 : DSBPLAY_LOOPING;
    // The buffer runs and the flags say playing before the worker first
    // looks at it, so the task never takes a sound about to start for ended.
    SetFlags(F::TaskRunning | F::Playing);
    m_device->AddPlaying();
    m_buffer->SetCurrentPosition(0);
    // The sound has not been handed to the worker yet, so a failed start takes back the flags and
    // the AddPlaying here.
    if (FAILED(m_buffer->Play(0, 0, playFlags))) {
        MuteStop(m_buffer);
        ClearFlags(F::TaskRunning | F::Playing);
        m_device->RemovePlaying();
        return FailPlay();
    }
    return HandToWorker();
}

void CSoundBuffer::Pause() {
    PauseChecked();
}

std::uint32_t CSoundBuffer::PauseChecked() {
    if (!Has(F::Open))
        return 1;
    bool silence = false;
    {
        CScopedLock guard(m_controlLock);
        m_callerWords.fetch_add(1);
        if (Has(F::Paused)) {
            // Fill sets StaticFilled for a static sound and clears it for a streamed one, so the
            // flag picks the mode Play started with.
            m_buffer->Play(0, 0, Has(F::StaticFilled) ? 0 : DSBPLAY_LOOPING);
            ClearFlags(F::Paused);
        } else if (Has(F::Playing)) {
            // Paused before it falls silent: the worker never takes the
            // silent buffer for the end.
            SetFlags(F::Paused);
            silence = true;
        }
    }
    if (silence)
        MuteStop(m_buffer);
    return 1;
}

std::uint32_t CSoundBuffer::SetVolumeChecked(std::uint32_t volume) {
    if (!Has(F::Open) || volume > 1000)
        return 0;
    CScopedLock guard(m_controlLock);
    return SUCCEEDED(m_buffer->SetVolume(VolumeToDecibels(static_cast<std::int32_t>(volume)))) ? 1 : 0;
}

std::uint32_t CSoundBuffer::SetPanChecked(std::int32_t pan) {
    if (!Has(F::Open) || pan < -1000 || pan > 1000)
        return 0;
    // A pan of 400 turns down the left side to the level of volume 600, given as a positive
    // number; -400 gives the same level as a negative one, which turns down the right.
    const LONG raw = pan >= 0 ? -VolumeToDecibels(1000 - pan) : VolumeToDecibels(1000 + pan);
    return SUCCEEDED(m_buffer->SetPan(raw)) ? 1 : 0;
}

std::uint32_t CSoundBuffer::SetFrequencyRatio(double ratio) {
    if (!Has(F::Open))
        return 0;
    // The ratio applies to the decoded rate, not to the last one set: 1.5 at 44100 Hz gives 66150
    // on repeated calls too.
    const double rate = static_cast<double>(m_decoder.GetFormat().nSamplesPerSec) * ratio;
    // The negated range also refuses a NaN ratio, which fails both comparisons. The cast cuts off
    // the fraction, so a rate less than one above the maximum still fits.
    if (!(rate >= DSBFREQUENCY_MIN && rate < DSBFREQUENCY_MAX + 1.0))
        return 0;
    return SUCCEEDED(m_buffer->SetFrequency(static_cast<DWORD>(rate))) ? 1 : 0;
}

std::uint32_t CSoundBuffer::SetPanRaw(std::int32_t pan) {
    if (!Has(F::Open) || pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
        return 0;
    return SUCCEEDED(m_buffer->SetPan(pan)) ? 1 : 0;
}

std::uint32_t CSoundBuffer::SetVolumeRaw(std::int32_t volume) {
    if (!Has(F::Open) || volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
        return 0;
    CScopedLock guard(m_controlLock);
    return SUCCEEDED(m_buffer->SetVolume(volume)) ? 1 : 0;
}

std::uint32_t CSoundBuffer::RunStatic() {
    while (Has(F::TaskRunning)) {
        // Has to come before GetStatus. Taken after it, a resume between the two would go
        // unnoticed, and the old stopped status would pass for the end of the sound.
        const std::uint32_t word = m_callerWords.load();
        DWORD status = 0;
        m_buffer->GetStatus(&status);
        bool seeked = false;
        if ((!(status & DSBSTATUS_PLAYING) && !Has(F::Paused)) || Has(F::SeekPending)) {
            CScopedLock guard(m_controlLock);
            // A stop may have come in during the wait for the lock; a loop must not restart the
            // buffer then.
            if (!Has(F::TaskRunning))
                break;
            // A Pause or a resume since the status was read: it may be out
            // of date, so it is read again before the end is believed.
            const bool stale = m_callerWords.load() != word;
            if (!stale && !(status & DSBSTATUS_PLAYING) && !Has(F::Paused)) {
                MuteStop(m_buffer);
                if (!Has(F::Looping)) {
                    ClearFlags(F::Playing);
                    SetFlags(F::Finished);
                    break;
                }
                m_buffer->SetCurrentPosition(static_cast<DWORD>(m_loopBytes));
                m_buffer->Play(0, 0, 0);
            }
            if (Has(F::SeekPending)) {
                ClearFlags(F::SeekPending);
                const std::uint64_t position = MsToBytes(m_seekMs.load(), m_bytesPerSec, m_blockAlign);
                const bool wasPlaying = (status & DSBSTATUS_PLAYING) != 0;
                if (wasPlaying)
                    MuteStop(m_buffer);
                // Limited to the last whole frame, as a cursor at or past the buffer's size is not
                // valid.
                m_buffer->SetCurrentPosition(static_cast<DWORD>(std::min(position, m_ringBytes - m_blockAlign)));
                if (wasPlaying && !Has(F::Paused))
                    m_buffer->Play(0, 0, 0);
                seeked = true;
            }
        }
        if (!seeked)
            WaitTask(kStaticPollMs);
    }
    m_device->RemovePlaying();
    return 1;
}

// Follows the cursor round the ring and rewrites the chunk it has left. writePos and countdown
// carry the state between rounds; a seek or a restored buffer resets both through fillRing.
std::uint32_t CSoundBuffer::RunStream() {
    auto scratch = AllocateScratch(m_chunkBytes);
    if (!scratch) {
        MuteStop(m_buffer);
        m_device->RemovePlaying();
        return 0;
    }
    const std::uint64_t ring = m_ringBytes;
    const std::uint64_t chunk = m_chunkBytes;
    // Half a chunk's duration, so the cursor is looked at about twice per chunk, and at least 1 so
    // that the loop does not spin.
    const std::uint32_t waitMs =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(chunk * 1000 / m_bytesPerSec / 2, 1));
    std::uint64_t writePos = 0;
    // Negative while the decoder gives audio; afterwards the silent chunks left to write.
    std::int64_t countdown = -1;
    // Fills the whole ring from the decoder's position; false when the ring
    // cannot be had.
    const auto fillRing = [&]() {
        auto block = AllocateScratch(ring);
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (!block || FAILED(m_buffer->Lock(0, static_cast<DWORD>(ring), &p1, &n1, &p2, &n2, 0)))
            return false;
        const std::uint64_t got = ReadLooping(block.get(), ring);
        // With 2.5 chunks of audio this gives 3: three silent chunks are written, and the sound
        // ends once the cursor reaches chunk 4.
        countdown = got < ring ? static_cast<std::int64_t>(got / chunk + 1) : -1;
        WriteRegions(p1, n1, p2, n2, block.get(), got);
        m_buffer->Unlock(p1, n1, p2, n2);
        writePos = 0;
        return true;
    };
    // Plays the filled ring from its start, unless the caller stopped or
    // paused the sound meanwhile.
    const auto startRing = [&]() {
        // Pause sets its flag under the same lock, so it is either seen here or comes after the
        // start.
        CScopedLock guard(m_controlLock);
        m_buffer->SetCurrentPosition(0);
        if (Has(F::TaskRunning) && !Has(F::Paused))
            m_buffer->Play(0, 0, DSBPLAY_LOOPING);
    };
    while (Has(F::TaskRunning)) {
        DWORD play = 0;
        m_buffer->GetCurrentPosition(&play, nullptr);
        if (Has(F::SeekPending)) {
            ClearFlags(F::SeekPending);
            MuteStop(m_buffer);
            NotifySinks();
            m_decoder.Seek(m_seekMs.load());
            if (!fillRing())
                return EndOnFailure();
            startRing();
            continue;
        }
        // The chunk at the write position is refilled once the cursor has
        // left it; positions wrap on the ring, so a ring of no whole number
        // of chunks keeps its audio in order.
        const std::uint64_t ahead = (play + ring - writePos) % ring;
        // With ring 10000, chunk 1000 and writePos 9000, a cursor at 9400 gives 400 and the task
        // waits; at 500 it gives 1500, and the chunk at 9000 is written.
        if (ahead < chunk) {
            // Once restored it plays on from the decoder's position.
            if (!Has(F::Paused) && RestoreIfLost(m_buffer) == LostBuffer::Restored) {
                if (!fillRing())
                    return EndOnFailure();
                startRing();
                continue;
            }
            WaitTask(waitMs);
            continue;
        }
        FillSilence(scratch.get(), chunk);
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (FAILED(LockRetry(m_buffer, writePos, chunk, &p1, &n1, &p2, &n2)))
            return EndOnFailure();
        // Nothing is left to play, so the region locked above is given back with no bytes written.
        if (countdown == 0) {
            m_buffer->Unlock(p1, 0, p2, 0);
            {
                CScopedLock guard(m_controlLock);
                MuteStop(m_buffer);
                ClearFlags(F::Playing | F::Paused);
                SetFlags(F::Finished);
            }
            m_device->RemovePlaying();
            return 1;
        }
        if (countdown < 0) {
            const std::uint64_t got = ReadLooping(scratch.get(), chunk);
            // A ring of 10 chunks gives 11: the short chunk goes in behind the cursor and is heard
            // a round later. scratch already holds silence for the part the read left out.
            if (got < chunk)
                countdown = static_cast<std::int64_t>(ring / chunk + 1);
        } else {
            --countdown;
        }
        WriteRegions(p1, n1, p2, n2, scratch.get());
        m_buffer->Unlock(p1, n1, p2, n2);
        // With ring 25 and chunk 10 the positions are 0, 10, 20, 5. The write at 20 wraps, with 5
        // bytes at the end and 5 at the start.
        writePos = (writePos + chunk) % ring;
    }
    m_device->RemovePlaying();
    return 1;
}
