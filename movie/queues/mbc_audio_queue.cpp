// The MBC PCM ring: buffers filled by the decoder, consumed oldest first.
#include "movie/queues/mbc_audio_queue.h"

namespace {

// Passes PCM buffers through a fixed ring from the decoder to the reader. AcquireWriteBuffer
// appends an entry of 0 bytes, SetBufferBytes marks it filled, PeekFront shows the oldest without
// removing it, and ReleaseBuffer gives it back. Releases may come out of order, so m_cursor
// advances with accepted releases and entries leave at m_read only up to it. One slot stays free
// to tell full from empty: a ring of 4 holds 3 buffers.
std::uint64_t EntryRingSize(std::uint64_t count) {
    return count == 0 ? 1 : count;
}

} // namespace

CMbcAudioQueue::CMbcAudioQueue(std::uint64_t bufferBytes, std::uint64_t count)
    : CMediaQueue(bufferBytes, kSpareCapacity), m_ring(new MbcAudioEntry[EntryRingSize(count)]()),
      m_count(EntryRingSize(count)) {}

CMbcAudioQueue::~CMbcAudioQueue() {
    Clear();
}

void CMbcAudioQueue::Initialize(std::uint32_t) {
    Reset(0);
}

std::uint64_t CMbcAudioQueue::GetEntryCount() const {
    return (m_write + m_count - m_read) % m_count;
}

std::uint32_t CMbcAudioQueue::Reset(std::uint32_t) {
    if (m_ring) {
        for (std::uint64_t i = m_read; i != m_write; i = Next(i)) {
            RecycleBuffer(m_ring[i].buffer);
            m_ring[i] = MbcAudioEntry{};
        }
    }
    m_read = 0;
    m_write = 0;
    m_cursor = 0;
    // Must follow the loop, which has just put the queued buffers among the spares. Pointers
    // handed out earlier are invalid from here on.
    FreeSpareBuffers();
    return 1;
}

// Drops the ring for good: Initialize builds no new one, so AcquireWriteBuffer then answers kFull
// and the peek, fill and release calls kEmpty.
std::uint32_t CMbcAudioQueue::Clear() {
    Reset(0);
    m_ring.reset();
    return 1;
}

std::uint32_t CMbcAudioQueue::AcquireWriteBuffer(void** buffer) {
    if (buffer != nullptr)
        *buffer = nullptr;
    if (!m_ring || Next(m_write) == m_read)
        return kFull;
    if (buffer == nullptr)
        return kRefused;
    void* block = AcquireBuffer();
    if (block == nullptr)
        return kRefused; // a null entry would stand for no buffer at all
    m_ring[m_write] = MbcAudioEntry{block, 0};
    m_write = Next(m_write);
    *buffer = block;
    return kDone;
}

std::uint32_t CMbcAudioQueue::PeekFront(void** buffer, std::uint64_t* bytes) {
    if (!m_ring || IsEmpty())
        return kEmpty;
    if (buffer != nullptr)
        *buffer = m_ring[m_read].buffer;
    if (bytes != nullptr)
        *bytes = m_ring[m_read].bytes;
    return kDone;
}

bool CMbcAudioQueue::Find(const void* buffer, std::uint64_t* index) const {
    if (buffer == nullptr)
        return false;
    for (std::uint64_t i = m_read; i != m_write; i = Next(i)) {
        if (m_ring[i].buffer == buffer) {
            *index = i;
            return true;
        }
    }
    return false;
}

std::uint32_t CMbcAudioQueue::SetBufferBytes(void* buffer, std::uint64_t bytes) {
    if (!m_ring || IsEmpty())
        return kEmpty;
    std::uint64_t index = 0;
    if (!Find(buffer, &index))
        return kRefused;
    m_ring[index].bytes = bytes;
    return kDone;
}

std::uint32_t CMbcAudioQueue::ReleaseBuffer(void* buffer) {
    if (!m_ring || IsEmpty())
        return kEmpty;
    std::uint64_t index = 0;
    // A buffer with no bytes is being filled or was released already; counting
    // it again would move the cursor past entries still in use.
    if (!Find(buffer, &index) || m_ring[index].bytes == 0)
        return kRefused;
    m_ring[index].bytes = 0;
    if (m_cursor != m_write)
        m_cursor = Next(m_cursor);
    // With A, B and C filled, releasing B moves the cursor to 1, but A still has bytes and nothing
    // leaves. Releasing A moves it to 2, and both are recycled.
    while (m_read != m_cursor && m_ring[m_read].bytes == 0) {
        RecycleBuffer(m_ring[m_read].buffer);
        m_ring[m_read] = MbcAudioEntry{};
        m_read = Next(m_read);
    }
    return kDone;
}
