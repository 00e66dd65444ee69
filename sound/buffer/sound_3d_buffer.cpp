// The 3D sound: one mono 3D buffer per channel, written, started, paused and
// stopped together.

#include "sound/buffer/sound_3d_buffer.h"

#include <algorithm>
#include <cstring>

#include "sound/device/sound_device.h"

using namespace platform::audio;
namespace F = SoundBufferFlags;

namespace {

// Splits interleaved decoded audio into mono 3D buffers and runs them in step as one sound.
// CreateChannels derives the sizes through PrepareFormat, picks the routine that pulls one channel
// out of a frame and places the buffers. Play fills them through WriteChannels and starts them;
// then RunStatic watches a sound held whole, or RunStream keeps refilling the rings. Caller and
// worker share the flags, m_controlLock and m_callerWords. Teardown cancels the task, silences the
// channels and ends the task before the decoder and buffers go.
constexpr DWORD kChannelFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D;

// Copies one channel out of interleaved frames. For 16-bit audio of 6 channels, channel 4 starts
// at byte 8 and moves on 12 bytes a frame. memcpy copes with 3-byte samples and unaligned
// addresses.
template <std::size_t Size>
void ExtractChannel(std::uint8_t* out, const std::uint8_t* in, std::uint64_t samples, std::uint32_t channel,
                    std::uint32_t channels) {
    const std::uint8_t* p = in + static_cast<std::size_t>(channel) * Size;
    const std::size_t stride = static_cast<std::size_t>(channels) * Size;
    for (std::uint64_t i = 0; i < samples; ++i, p += stride, out += Size)
        std::memcpy(out, p, Size);
}

struct Placement {
    std::uint32_t channels;
    D3DVECTOR positions[8];
};

// Square root of one half, so (kC, 0, kC) lies at 45 degrees and one unit from the listener.
constexpr float kC = 0.70710677f;
// Half the square root of three: (kS, 0, -0.5) is a unit vector 120 degrees from straight ahead,
// (0.5, 0, -kS) one at 150.
constexpr float kS = 0.8660254f;

// Speaker positions around the listener (at the origin, looking along +z).
const Placement kPlacements[] = {
    {1, {{0, 0, 1}}},
    {2, {{-kC, 0, kC}, {kC, 0, kC}}},
    {3, {{-kC, 0, kC}, {kC, 0, kC}, {0, 0, 1}}},
    {4, {{-kC, 0, kC}, {kC, 0, kC}, {-kC, 0, -kC}, {kC, 0, -kC}}},
    {5, {{-kC, 0, kC}, {kC, 0, kC}, {-kC, 0, -kC}, {kC, 0, -kC}, {0, 0, 1}}},
    {6, {{-kC, 0, kC}, {kC, 0, kC}, {-kC, 0, -kC}, {kC, 0, -kC}, {0, 0, 1}, {0, 0, 1}}},
    {8,
     {{-kC, 0, kC},
      {kC, 0, kC},
      {-kS, 0, -0.5f},
      {kS, 0, -0.5f},
      {-0.5f, 0, -kS},
      {0.5f, 0, -kS},
      {0, 0, 1},
      {0, 0, 1}}},
};

} // namespace

CSound3DBuffer::~CSound3DBuffer() {
    ReleaseResources();
}

HRESULT CSound3DBuffer::QueryInterface(std::uint32_t id, void** out) {
    return QueryOwn(SoundInterfaceId::Sound3DBuffer, id, out);
}

// Slots without a channel hold null, so a number past the current count but below kMaxChannels
// gives null too.
IDirectSound3DBuffer* CSound3DBuffer::GetChannel3DBuffer(std::uint32_t channel) const {
    if (channel >= kMaxChannels)
        return nullptr;
    return m_channels[channel].buffer3D;
}

// Runs once per format tried. Members may already be changed when it gives false, so the caller
// has to drop the state, as CreateChannels does through fail.
bool CSound3DBuffer::PrepareFormat(WAVEFORMATEXTENSIBLE* extensible) {
    const WAVEFORMATEX source = m_decoder.GetFormat();
    WAVEFORMATEX* mono = &extensible->Format;
    *extensible = WAVEFORMATEXTENSIBLE{};
    TakeOutputFormat(m_decoder.GetFormat());
    if (source.nChannels == 0 || source.nChannels > kMaxChannels || m_device->Get3DListener() == nullptr)
        return false;
    // Fewer than 8 bits would make the mono block align 0, and with it the rate RunStream divides
    // by.
    if (source.nBlockAlign == 0 || source.nAvgBytesPerSec == 0 || source.wBitsPerSample < 8)
        return false;
    m_channelCount = source.nChannels;
    // Counted over the channels together, unlike m_ringBytes and m_chunkBytes below, which are one
    // channel's.
    m_totalBytes = MsToBytes(m_lengthMs, source.nAvgBytesPerSec, source.nBlockAlign);
    *mono = source;
    mono->nChannels = 1;
    // 16-bit stereo at 44100 Hz comes out as 2 bytes a frame and 88200 bytes a second.
    mono->nBlockAlign = static_cast<std::uint16_t>(source.wBitsPerSample / 8);
    mono->nAvgBytesPerSec = source.nSamplesPerSec * mono->nBlockAlign;
    if (source.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // Only extensible PCM is decoded to; one channel needs no speaker.
        extensible->wValidBitsPerSample = source.wBitsPerSample;
        extensible->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    m_bytesPerSec = mono->nAvgBytesPerSec;
    m_blockAlign = mono->nBlockAlign;
    const std::uint32_t length = m_device->GetBufferLength();
    // A sound exactly as long as the device buffer is streamed; a shorter one is held whole, with
    // a pad behind it.
    const bool streamed = length <= m_lengthMs;
    m_ringBytes = MsToBytes(streamed ? length : m_lengthMs + kStaticPadMs, m_bytesPerSec, m_blockAlign);
    m_chunkBytes = std::min(MsToBytes(kChunkMs, m_bytesPerSec, m_blockAlign), m_ringBytes);
    // One rounding for both units: the source sizes are the channel sizes
    // times the channels, so a channel's share of a source block is exactly
    // what its own buffer holds and moves on by. Rounded on their own they
    // differ by a frame at rates whose 100 ms is no whole number of frames.
    m_sourceRingBytes = m_ringBytes * m_channelCount;
    m_sourceChunkBytes = m_chunkBytes * m_channelCount;
    m_flags.store(streamed ? F::Open : (F::Open | F::Static));
    return m_ringBytes <= DSBSIZE_MAX;
}

bool CSound3DBuffer::CreateChannels(IDirectSound8* directSound) {
    const auto fail = [this] {
        ReleaseResources();
        return false;
    };
    WAVEFORMATEXTENSIBLE channelFormat{};
    const WAVEFORMATEX& mono = channelFormat.Format;
    DSBUFFERDESC desc{};
    IDirectSoundBuffer* first = nullptr;
    // The first buffer decides the format. PrepareFormat runs again on a second try because a new
    // output format changes the sizes; a decoder that is already converting gets no further try.
    for (;;) {
        if (!PrepareFormat(&channelFormat))
            return fail();
        desc = RingBufferDesc(kChannelFlags, &mono);
        desc.guid3DAlgorithm = m_algorithm;
        const HRESULT hr = directSound->CreateSoundBuffer(&desc, &first, nullptr);
        // A success code: the buffer exists, but without the 3D algorithm asked for. The other
        // channels are then requested without it too, and Get3DAlgorithm reports the change.
        if (hr == DS_NO_VIRTUALIZATION) {
            m_algorithm = DS3DALG_NO_VIRTUALIZATION;
            desc.guid3DAlgorithm = m_algorithm;
        }
        if (SUCCEEDED(hr) && first != nullptr)
            break;
        first = nullptr;
        // The device refused the decoded format: once more in its own.
        if (m_decoder.IsConverting() || !m_decoder.SetOutputFormat(m_device->GetPrimaryFormat()))
            return fail();
    }
    const std::uint32_t channels = m_channelCount;
    for (std::uint32_t c = 0; c < channels; ++c) {
        IDirectSoundBuffer* plain = first;
        first = nullptr;
        if (plain == nullptr && (FAILED(directSound->CreateSoundBuffer(&desc, &plain, nullptr)) || plain == nullptr))
            return fail();
        void* b8 = nullptr;
        void* b3 = nullptr;
        const HRESULT h8 = plain->QueryInterface(IID_IDirectSoundBuffer8, &b8);
        const HRESULT h3 = plain->QueryInterface(IID_IDirectSound3DBuffer, &b3);
        plain->Release();
        // Stored before the check, so if just one query worked, ReleaseResources still finds that
        // interface and releases it.
        m_channels[c].buffer = SUCCEEDED(h8) ? static_cast<IDirectSoundBuffer8*>(b8) : nullptr;
        m_channels[c].buffer3D = SUCCEEDED(h3) ? static_cast<IDirectSound3DBuffer*>(b3) : nullptr;
        if (m_channels[c].buffer == nullptr || m_channels[c].buffer3D == nullptr)
            return fail();
    }
    // PrepareFormat lets through depths from 8 bits up; one without an extractor, such as 20, ends
    // here.
    switch (mono.wBitsPerSample) {
    case 8:
        m_extract = &ExtractChannel<1>;
        break;
    case 16:
        m_extract = &ExtractChannel<2>;
        break;
    case 24:
        m_extract = &ExtractChannel<3>;
        break;
    case 32:
        m_extract = &ExtractChannel<4>;
        break;
    default:
        return fail();
    }
    TakeOutputFormat(mono);
    PlaceChannels(true);
    return true;
}

// Channel c takes positions[c] of the row for its count. A count without a row, such as 7, leaves
// the 3D parameters as they are. With commit false the settings wait for a later commit.
void CSound3DBuffer::PlaceChannels(bool commit) {
    const Placement* placement = nullptr;
    for (const Placement& p : kPlacements)
        if (p.channels == m_channelCount)
            placement = &p;
    if (placement != nullptr) {
        for (std::uint32_t c = 0; c < m_channelCount; ++c) {
            const D3DVECTOR& p = placement->positions[c];
            DS3DBUFFER b{};
            b.dwSize = sizeof b;
            b.vPosition = p;
            b.vVelocity = {0, 0, 0};
            b.dwInsideConeAngle = 45;
            b.dwOutsideConeAngle = 360;
            // The cone faces the listener, and an outside volume of 0 means no weakening outside
            // it.
            b.vConeOrientation = {-p.x, -p.y, -p.z};
            b.lConeOutsideVolume = 0;
            // The positions lie one unit from the origin, which equals this distance, so a
            // listener there hears them at full level.
            b.flMinDistance = 1.0f;
            b.flMaxDistance = 1e9f;
            b.dwMode = DS3DMODE_NORMAL;
            m_channels[c].buffer3D->SetAllParameters(&b, DS3D_DEFERRED);
        }
    }
    if (commit && m_device->Get3DListener() != nullptr)
        m_device->Get3DListener()->CommitDeferredSettings();
}

// The worker uses the decoder and the channels, so both are let go after EndTask. The slots are
// nulled and the count set to 0, so a second call finds no buffers.
std::uint32_t CSound3DBuffer::ReleaseResources() {
    CancelTask();
    MuteStopAll();
    EndTask();
    m_decoder.Close();
    for (Channel& c : m_channels) {
        if (c.buffer3D != nullptr)
            c.buffer3D->Release();
        if (c.buffer != nullptr)
            c.buffer->Release();
        c = Channel{};
    }
    m_channelCount = 0;
    m_sourceRingBytes = m_sourceChunkBytes = 0;
    m_extract = nullptr;
    ClearState();
    return 1;
}

// RunStatic, RunStream and PlayAll can get here with m_controlLock already held, so the lock has
// to let its own thread in again.
void CSound3DBuffer::MuteStopAll() {
    CScopedLock guard(m_controlLock);
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        MuteStop(m_channels[c].buffer);
}

// Takes no lock: Pause and the workers hold it around this call, and Play comes here before
// HandToWorker. If channel 2 fails, channels 0 and 1 are already running and are stopped again.
bool CSound3DBuffer::PlayAll(DWORD flags) {
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        if (FAILED(m_channels[c].buffer->Play(0, 0, flags))) {
            MuteStopAll();
            return false;
        }
    return true;
}

// DirectSound's looping goes back to byte 0, while a static sound restarts at m_loopBytes, which
// RunStatic does itself.
DWORD CSound3DBuffer::PlayFlags() const {
    return Has(F::Static) ? 0 : DSBPLAY_LOOPING;
}

// position is an offset in one channel's buffer, bytes counts the channels together. For 16-bit
// stereo, 17640 bytes give a share of 8820, or 4410 samples. When a lock fails, the channels
// before it have already been written, and the callers give up on the sound.
HRESULT CSound3DBuffer::WriteChannels(std::uint64_t position, const std::uint8_t* source, std::uint64_t bytes,
                                      std::uint8_t* scratch) {
    const std::uint32_t channels = m_channelCount;
    const std::uint64_t share = bytes / channels;
    if (share == 0)
        return DS_OK;
    for (std::uint32_t c = 0; c < channels; ++c) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        const HRESULT hr = LockRetry(m_channels[c].buffer, position, share, &p1, &n1, &p2, &n2);
        if (FAILED(hr))
            return hr;
        const std::uint8_t* data = source;
        // Mono data goes into the buffer directly and leaves scratch unused.
        if (channels > 1) {
            m_extract(scratch, source, share / m_blockAlign, c, channels);
            data = scratch;
        }
        WriteRegions(p1, n1, p2, n2, data, share);
        m_channels[c].buffer->Unlock(p1, n1, p2, n2);
    }
    return DS_OK;
}

// The decoder is wound back after EndTask, because RunStream reads from it until then.
void CSound3DBuffer::StopPlayback() {
    CancelTask();
    MuteStopAll();
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        m_channels[c].buffer->SetCurrentPosition(0);
    EndTask();
    NotifySinks();
    m_decoder.Seek(0);
}

// Fills and starts the channels in the caller's thread, then hands over. AddPlaying is balanced
// here when the start fails, otherwise when the worker's task ends.
std::uint32_t CSound3DBuffer::Play(std::uint32_t loopPointMs) {
    if (!BeginPlay(loopPointMs))
        return 0;
    // Source data in the first half, one channel's share in the second.
    auto block = AllocateScratch(m_sourceRingBytes * 2);
    if (!block)
        return 0;
    std::uint8_t* data = block.get();
    std::uint8_t* scratch = data + m_sourceRingBytes;
    if (!Has(F::Static)) {
        const std::uint64_t got = ReadLooping(data, m_sourceRingBytes);
        FillSilence(data + got, m_sourceRingBytes - got);
        if (FAILED(WriteChannels(0, data, m_sourceRingBytes, scratch)))
            return FailPlay();
        ClearFlags(F::StaticFilled);
    } else if (!Has(F::StaticFilled)) {
        // With StaticFilled set, a later Play skips this and reuses the audio in the buffers.
        const std::uint64_t got = ReadFully(data, m_totalBytes);
        FillSilence(data + got, m_totalBytes - got);
        if (FAILED(WriteChannels(0, data, m_totalBytes, scratch)))
            return FailPlay();
        SetFlags(F::StaticFilled);
    }
    block.reset();
    SetFlags(F::TaskRunning | F::Playing);
    m_device->AddPlaying();
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        m_channels[c].buffer->SetCurrentPosition(0);
    // A channel that cannot start stops them all: they never play out of
    // step, and the sound does not claim to play.
    if (!PlayAll(PlayFlags())) {
        ClearFlags(F::TaskRunning | F::Playing);
        m_device->RemovePlaying();
        return FailPlay();
    }
    return HandToWorker();
}

void CSound3DBuffer::Pause() {
    if (!Has(F::Open))
        return;
    bool silence = false;
    {
        CScopedLock guard(m_controlLock);
        // Lets RunStatic notice that the statuses it read predate this call.
        m_callerWords.fetch_add(1);
        if (Has(F::Paused)) {
            PlayAll(PlayFlags());
            ClearFlags(F::Paused);
        } else if (Has(F::Playing)) {
            // Paused before it falls silent: the worker never takes the
            // silent channels for the end.
            SetFlags(F::Paused);
            silence = true;
        }
    }
    if (silence)
        MuteStopAll();
}

std::uint32_t CSound3DBuffer::SetVolumeChecked(std::uint32_t volume) {
    if (!Has(F::Open) || volume > 1000)
        return 0;
    const LONG raw = VolumeToDecibels(static_cast<std::int32_t>(volume));
    // MuteStopAll takes the same lock, so a new volume does not land in the middle of a mute.
    CScopedLock guard(m_controlLock);
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        m_channels[c].buffer->SetVolume(raw);
    return 1;
}

std::uint32_t CSound3DBuffer::SetVolumeRaw(std::int32_t volume) {
    if (!Has(F::Open) || volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
        return 0;
    CScopedLock guard(m_controlLock);
    for (std::uint32_t c = 0; c < m_channelCount; ++c)
        m_channels[c].buffer->SetVolume(volume);
    return 1;
}

std::uint32_t CSound3DBuffer::RunStatic() {
    while (Has(F::TaskRunning)) {
        // Must be read before the statuses. Read after them, it would hide a resume in between:
        // the statuses still say stopped, Paused is already cleared, and the sound would be taken
        // for ended.
        const std::uint32_t word = m_callerWords.load();
        bool playing[kMaxChannels] = {};
        bool allPlaying = true;
        for (std::uint32_t c = 0; c < m_channelCount; ++c) {
            DWORD status = 0;
            m_channels[c].buffer->GetStatus(&status);
            playing[c] = (status & DSBSTATUS_PLAYING) != 0;
            allPlaying = allPlaying && playing[c];
        }
        bool seeked = false;
        if ((!allPlaying && !Has(F::Paused)) || Has(F::SeekPending)) {
            CScopedLock guard(m_controlLock);
            // The sound may have been stopped while this thread waited for the lock; a loop must
            // not start it again.
            if (!Has(F::TaskRunning))
                break;
            // A Pause or a resume since the statuses were read: they may be
            // out of date, so they are read again before the end is believed.
            const bool stale = m_callerWords.load() != word;
            bool anyPlaying = stale;
            for (std::uint32_t c = 0; c < m_channelCount && !stale; ++c) {
                if (!playing[c] && !Has(F::Paused))
                    m_channels[c].buffer->Stop();
                anyPlaying = anyPlaying || playing[c];
            }
            // The channels loop together: once the last one has ended they
            // all start again at the loop point, so a gap between their
            // starts never grows to the time between two looks.
            if (!anyPlaying && !Has(F::Paused) && Has(F::Looping)) {
                for (std::uint32_t c = 0; c < m_channelCount; ++c)
                    m_channels[c].buffer->SetCurrentPosition(static_cast<DWORD>(m_loopBytes));
                // If the restart fails, anyPlaying stays false and the sound is finished just
                // below.
                anyPlaying = PlayAll(0);
            }
            if (!anyPlaying && !Has(F::Paused)) {
                ClearFlags(F::Playing);
                SetFlags(F::Finished);
                break;
            }
            if (Has(F::SeekPending)) {
                ClearFlags(F::SeekPending);
                // Held to the last whole frame: with a ring of 88200 bytes and 2-byte frames, a
                // seek past the end goes to 88198.
                const std::uint64_t position =
                    std::min(MsToBytes(m_seekMs.load(), m_bytesPerSec, m_blockAlign), m_ringBytes - m_blockAlign);
                // A paused sound is moved but not started, and resumes from the new place.
                const bool wasPlaying = anyPlaying && !Has(F::Paused);
                if (anyPlaying)
                    MuteStopAll();
                for (std::uint32_t c = 0; c < m_channelCount; ++c)
                    m_channels[c].buffer->SetCurrentPosition(static_cast<DWORD>(position));
                if (wasPlaying)
                    PlayAll(0);
                seeked = true;
            }
        }
        if (!seeked)
            WaitTask(kStaticPollMs);
    }
    m_device->RemovePlaying();
    return 1;
}

// One write position serves the rings alike, and channel 0's cursor stands for the others. A seek
// or a restored buffer refills whole rings and starts over at 0; otherwise a round writes one
// chunk or waits for room.
std::uint32_t CSound3DBuffer::RunStream() {
    const std::uint64_t sourceChunk = m_sourceChunkBytes;
    auto block = AllocateScratch(sourceChunk * 2);
    if (!block) {
        MuteStopAll();
        m_device->RemovePlaying();
        return 0;
    }
    const std::uint64_t ring = m_ringBytes;
    const std::uint64_t chunk = m_chunkBytes;
    const std::uint64_t sourceBytesPerSec = m_bytesPerSec * m_channelCount;
    // Half a chunk's playing time: 17640 source bytes at 176400 bytes a second last 100 ms and
    // give 50. The lower bound of 1 keeps the loop from spinning.
    const std::uint32_t waitMs =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(sourceChunk * 1000 / sourceBytesPerSec / 2, 1));
    std::uint64_t writePos = 0;
    // Negative while the source gives audio; after that, the silent chunks still to write before
    // the end.
    std::int64_t countdown = -1;
    // Fills every channel's ring from the decoder's position; false when the
    // rings cannot be had.
    const auto fillRings = [&]() {
        auto ringBlock = AllocateScratch(m_sourceRingBytes * 2);
        if (!ringBlock)
            return false;
        const std::uint64_t got = ReadLooping(ringBlock.get(), m_sourceRingBytes);
        FillSilence(ringBlock.get() + got, m_sourceRingBytes - got);
        // With a ring of 10 chunks and 2.5 of audio this gives 3. Silence goes in at chunks 0, 1
        // and 2, and the sound ends with the cursor at chunk 5, past the last audio.
        countdown = got < m_sourceRingBytes ? static_cast<std::int64_t>(got / sourceChunk + 1) : -1;
        if (FAILED(WriteChannels(0, ringBlock.get(), m_sourceRingBytes, ringBlock.get() + m_sourceRingBytes)))
            return false;
        writePos = 0;
        return true;
    };
    // Plays the filled rings from their start, unless the caller stopped or
    // paused the sound meanwhile.
    const auto startRings = [&]() {
        CScopedLock guard(m_controlLock);
        for (std::uint32_t c = 0; c < m_channelCount; ++c)
            m_channels[c].buffer->SetCurrentPosition(0);
        if (Has(F::TaskRunning) && !Has(F::Paused))
            PlayAll(DSBPLAY_LOOPING);
    };
    while (Has(F::TaskRunning)) {
        DWORD play = 0;
        m_channels[0].buffer->GetCurrentPosition(&play, nullptr);
        if (Has(F::SeekPending)) {
            // Cleared before m_seekMs is read, so a seek that comes in later gets a round of its
            // own.
            ClearFlags(F::SeekPending);
            MuteStopAll();
            NotifySinks();
            m_decoder.Seek(m_seekMs.load());
            if (!fillRings())
                return EndOnFailure();
            startRings();
            continue;
        }
        // Refilled only once the cursor has passed the chunk after it, so
        // channels a little out of step are never written under.
        const std::uint64_t ahead = (play + ring - writePos) % ring;
        // With ring 10000, chunk 1000, writePos 9000 and play 500, ahead is 1500: the chunk at
        // 9000 has been played, but the cursor is still inside the next one, so the task waits.
        if (ahead < 2 * chunk) {
            // The channels go together; once none is lost any more they play
            // on from the decoder's position.
            if (!Has(F::Paused)) {
                bool restored = false;
                bool stillLost = false;
                for (std::uint32_t c = 0; c < m_channelCount; ++c) {
                    const LostBuffer lost = RestoreIfLost(m_channels[c].buffer);
                    restored = restored || lost == LostBuffer::Restored;
                    stillLost = stillLost || lost == LostBuffer::StillLost;
                }
                // If channel 0 comes back while channel 1 stays lost, nothing is refilled yet;
                // channel 1's return on a later round sets restored, and the rings start together.
                if (restored && !stillLost) {
                    if (!fillRings())
                        return EndOnFailure();
                    startRings();
                    continue;
                }
            }
            WaitTask(waitMs);
            continue;
        }
        if (countdown == 0) {
            {
                CScopedLock guard(m_controlLock);
                MuteStopAll();
                ClearFlags(F::Playing | F::StaticFilled | F::Paused);
                SetFlags(F::Finished);
            }
            m_device->RemovePlaying();
            return 1;
        }
        // Silence goes in first, so a short read leaves a silent tail and a countdown round writes
        // nothing else.
        FillSilence(block.get(), sourceChunk);
        if (countdown < 0) {
            // A ring of 10 chunks gives 11: the chunk about to be written lies behind the cursor,
            // which has to go round before it is heard.
            if (ReadLooping(block.get(), sourceChunk) < sourceChunk)
                countdown = static_cast<std::int64_t>(ring / chunk + 1);
        } else {
            --countdown;
        }
        if (FAILED(WriteChannels(writePos, block.get(), sourceChunk, block.get() + sourceChunk)))
            return EndOnFailure();
        writePos = (writePos + chunk) % ring;
    }
    m_device->RemovePlaying();
    return 1;
}
