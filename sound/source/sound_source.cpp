// CSoundSource: interface query, output format and the two sink slots.

#include "sound/source/sound_source.h"

#include <cstring>

CSoundSource::~CSoundSource() {
    // Gives back the references AttachSink took. No lock is taken, so no other thread may still be
    // using the sound.
    for (SinkSlot* slot : {&m_dataSink, &m_notifySink}) {
        if (slot->sink != nullptr)
            slot->sink->Release();
        slot->sink = nullptr;
    }
}

HRESULT CSoundSource::QueryInterface(std::uint32_t id, void** out) {
    if (id != SoundInterfaceId::SoundSource)
        return CRefObject::QueryInterface(id, out);
    if (out == nullptr)
        return E_POINTER;
    // The caller gets a reference of its own and must release it.
    AddRef();
    *out = this;
    return S_OK;
}

std::int32_t CSoundSource::Destroy() {
    // Close is pure virtual here and the derived part is gone once the base destructor runs, so
    // the sound has to be ended at this earlier step.
    Close();
    return 1;
}

std::uint32_t CSoundSource::AttachSink(ISoundSink* sink, std::uint32_t which) {
    if (sink == nullptr)
        return 0;
    const WAVEFORMATEX format = GetFormat();
    // The sink is asked before the slot is locked or changed. Without a format set it is shown
    // zeros.
    if (sink->OnFormat(format.nSamplesPerSec, format.nChannels, format.wBitsPerSample) == 0)
        return 0;
    SinkSlot& slot = Slot(which);
    CScopedLock guard(slot.lock);
    // The new reference is taken before the old one is released, so attaching the same sink again
    // cannot drop its last reference.
    sink->AddRef();
    if (slot.sink != nullptr)
        slot.sink->Release();
    slot.sink = sink;
    return 1;
}

std::uint32_t CSoundSource::NotifySinks() {
    for (SinkSlot* slot : {&m_dataSink, &m_notifySink}) {
        // Holding the lock through the call keeps another thread from detaching the sink
        // meanwhile. The two slots are locked in turn, never together.
        CScopedLock guard(slot->lock);
        if (slot->sink != nullptr)
            slot->sink->OnNotify();
    }
    return 1;
}

std::uint32_t CSoundSource::DetachSinks() {
    for (SinkSlot* slot : {&m_dataSink, &m_notifySink}) {
        CScopedLock guard(slot->lock);
        if (slot->sink != nullptr)
            slot->sink->Release();
        slot->sink = nullptr;
    }
    return 1;
}

std::uint32_t CSoundSource::LockSink(ISoundSink** out, std::uint32_t which) {
    if (out == nullptr)
        return 0;
    SinkSlot& slot = Slot(which);
    // The lock is taken by hand because it must outlast this call; only the empty slot unlocks it
    // here.
    slot.lock.Lock();
    if (slot.sink == nullptr) {
        slot.lock.Unlock();
        return 0;
    }
    *out = slot.sink;
    return 1;
}

std::uint32_t CSoundSource::UnlockSink(ISoundSink* sink, std::uint32_t which) {
    SinkSlot& slot = Slot(which);
    // Only the thread that locked the slot may look at it without the lock.
    if (!slot.lock.IsOwnedByCurrentThread() || slot.sink == nullptr || slot.sink != sink)
        return 0;
    slot.lock.Unlock();
    return 1;
}

void CSoundSource::SetFormat(const WAVEFORMATEX* format, const std::uint8_t* extra) {
    if (format == nullptr)
        return;
    const std::size_t size = kWaveFormatFixedSize + format->cbSize;
    // GetFormatBytes prefers the heap block whenever there is one, so an old block must go before
    // a smaller format is stored inline. With 18 fixed bytes, up to 46 extra bytes fit inline and
    // 47 need the heap.
    m_formatHeap.reset();
    std::uint8_t* bytes = m_formatInline;
    if (size > kInlineFormatBytes) {
        m_formatHeap = std::make_unique<std::uint8_t[]>(size);
        bytes = m_formatHeap.get();
    }
    WriteWaveFormat(*format, bytes);
    if (extra != nullptr)
        std::memcpy(bytes + kWaveFormatFixedSize, extra, format->cbSize);
    else
        std::memset(bytes + kWaveFormatFixedSize, 0, format->cbSize);
    m_formatSize = size;
    m_blockAlign = format->nBlockAlign;
}

WAVEFORMATEX CSoundSource::GetFormat() const {
    WAVEFORMATEX format{};
    if (m_formatSize != 0)
        ReadWaveFormat(GetFormatBytes(), m_formatSize, &format);
    return format;
}

void* CSoundSource::WriteAndTap(void* destination, const void* source, std::uint64_t bytes) {
    {
        // The lock covers only the sink's call and is released before the copy. The sink reads the
        // source, so it never touches the destination memory.
        CScopedLock guard(m_dataSink.lock);
        if (m_dataSink.sink != nullptr) {
            // A format without a block align gives the sink no frames rather than a division by zero.
            const std::uint64_t frames = m_blockAlign != 0 ? bytes / m_blockAlign : 0;
            // With a block align of 4, 4096 bytes are reported as 1024 frames.
            m_dataSink.sink->OnData(source, static_cast<std::uint32_t>(frames));
        }
    }
    // With no bytes to copy the pointers may be null, which memcpy does not allow even for size 0.
    if (bytes != 0)
        std::memcpy(destination, source, bytes);
    return destination;
}
