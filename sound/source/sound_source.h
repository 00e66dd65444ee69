#pragma once
// CSoundSource: the playback interface of every sound, and the base that keeps
// the sound's output format and its two sink slots (data and notify), each
// behind its own lock so that a sink is never released while it is called.
//
// Playback operations have no body here; the sound buffers implement them.
// Destroy (at the last Release) calls Close, which ends the sound.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/memory/ref_object.h"
#include "core/threads/lock.h"
#include "platform/audio/wave_format.h"
#include "sound/source/sound_sink.h"

namespace SoundInterfaceId {
inline constexpr std::uint32_t SoundSource = 0x2010000;
inline constexpr std::uint32_t SoundBuffer = 0x2010011;
inline constexpr std::uint32_t Sound3DBuffer = 0x2010012;
} // namespace SoundInterfaceId

class CSoundSource : public CRefObject {
public:
    // Loop point of Play that plays the sound once.
    static constexpr std::uint32_t kPlayOnce = 0xFFFFFFFFu;

    CSoundSource() = default;
    ~CSoundSource() override;

    HRESULT QueryInterface(std::uint32_t id, void** out) override;
    std::int32_t Destroy() override;

    virtual void Close() = 0;
    virtual std::uint32_t Play(std::uint32_t loopPointMs) = 0;
    virtual std::uint32_t Stop() = 0;
    // 1 while playing, also while paused.
    virtual std::uint32_t IsPlaying() = 0;
    // Toggles pause and resume.
    virtual void Pause() = 0;
    virtual std::uint32_t Seek(std::uint32_t positionMs) = 0;
    virtual std::uint32_t GetLength() = 0;
    // -1000 full left .. 0 centre .. 1000 full right.
    virtual std::uint32_t SetPan(std::int32_t pan) = 0;
    // 0 silent .. 1000 full.
    virtual std::uint32_t SetVolume(std::uint32_t volume) = 0;

    // `which` nonzero is the data sink slot, 0 the notify sink slot.
    // 1 when attached; the sink's refusal (0) leaves the slot as it was.
    virtual std::uint32_t AttachSink(ISoundSink* sink, std::uint32_t which);
    virtual std::uint32_t NotifySinks();
    virtual std::uint32_t DetachSinks();
    // 1 with the slot's lock held and its sink in *out; 0 (no lock taken)
    // when out is null or the slot is empty. Pair with UnlockSink.
    virtual std::uint32_t LockSink(ISoundSink** out, std::uint32_t which);
    // 1 and the lock released when the slot holds `sink` and this thread
    // holds the slot's lock; 0 otherwise.
    virtual std::uint32_t UnlockSink(ISoundSink* sink, std::uint32_t which);

    // Copies 18 + cbSize bytes: the fixed part and `extra` (zeros when null).
    void SetFormat(const WAVEFORMATEX* format, const std::uint8_t* extra = nullptr);
    WAVEFORMATEX GetFormat() const;
    const std::uint8_t* GetFormatBytes() const { return m_formatHeap ? m_formatHeap.get() : m_formatInline; }
    std::size_t GetFormatSize() const { return m_formatSize; }
    std::uint32_t GetBlockAlign() const { return m_blockAlign; }

    // Shows the bytes to the data sink (if any), then copies them; every copy
    // of decoded audio into device memory goes through here.
    void* WriteAndTap(void* destination, const void* source, std::uint64_t bytes);

private:
    struct SinkSlot {
        ISoundSink* sink = nullptr;
        CCriticalSection lock;
    };

    SinkSlot& Slot(std::uint32_t which) { return which != 0 ? m_dataSink : m_notifySink; }

    static constexpr std::size_t kInlineFormatBytes = 64;
    std::uint8_t m_formatInline[kInlineFormatBytes]{};
    std::unique_ptr<std::uint8_t[]> m_formatHeap; // formats larger than the inline bytes
    std::size_t m_formatSize = 0;
    std::uint32_t m_blockAlign = 0;
    SinkSlot m_dataSink;
    SinkSlot m_notifySink;
};
