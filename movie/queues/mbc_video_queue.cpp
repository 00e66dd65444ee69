// The MBC frame ring: appending, sharing pixels with a repeat, dropping old
// frames, and keeping the first frames across a seek to the start.
#include "movie/queues/mbc_video_queue.h"

#include <cstdlib>
#include <new>

namespace {

std::uint64_t FrameRingSize(std::uint64_t capacity) {
    return capacity == 0 ? 1 : capacity * 2;
}

} // namespace

CMbcVideoQueue::CMbcVideoQueue(std::uint32_t width, std::uint32_t height, std::uint64_t capacity)
    : CMediaQueue(width, height, 32, capacity), m_ring(new MbcFrameEntry[FrameRingSize(capacity)]()),
      m_ringSize(FrameRingSize(capacity)) {}

CMbcVideoQueue::~CMbcVideoQueue() {
    Clear();
}

void CMbcVideoQueue::Initialize(std::uint32_t) {
    Reset(0);
}

bool CMbcVideoQueue::IsFull() const {
    return !m_ring || Next(m_write) == m_read;
}

std::uint64_t CMbcVideoQueue::GetEntryCount() const {
    return (m_write + m_ringSize - m_read) % m_ringSize;
}

std::uint32_t CMbcVideoQueue::Locate(std::uint32_t frame, std::uint64_t* index) const {
    if (!m_ring || IsEmpty())
        return kEmpty;
    const std::uint32_t first = m_ring[m_read].frame;
    if (frame < first)
        return kTooOld;
    if (frame - first >= GetEntryCount())
        return kTooNew;
    *index = (m_read + (frame - first)) % m_ringSize;
    return kDone;
}

bool CMbcVideoQueue::CanEverHold(std::uint32_t frame) const {
    if (!m_ring || frame < m_baseFrame)
        return false;
    if (IsEmpty())
        return std::uint64_t{frame} - m_baseFrame + 1 < m_ringSize;
    std::uint64_t index = 0;
    if (Locate(frame, &index) == kDone)
        return true;
    if (frame < m_ring[m_read].frame)
        return false;
    const std::uint64_t newestIndex = (m_write + m_ringSize - 1) % m_ringSize;
    std::uint64_t kept = GetEntryCount();
    std::uint64_t i = newestIndex;
    for (std::uint64_t n = 1;; ++n) {
        if ((m_ring[i].type & (kTypeKey | kTypePredicted)) != 0) {
            kept = n;
            break;
        }
        if (i == m_read)
            break;
        i = (i + m_ringSize - 1) % m_ringSize;
    }
    return kept + (std::uint64_t{frame} - m_ring[newestIndex].frame) < m_ringSize;
}

std::uint32_t CMbcVideoQueue::GetWriteBuffer(std::uint32_t frame, void** pixels) {
    if (pixels != nullptr)
        *pixels = nullptr;
    if (pixels == nullptr)
        return kRefused;
    if (IsFull())
        return kFull;
    if (frame < m_baseFrame)
        return kRefused;
    std::uint64_t index = 0;
    if (Locate(frame, &index) == kDone) {
        *pixels = m_ring[index].pixels;
        return kDone;
    }
    // Counted in 64 bits: a 32-bit count of 0 after a wrap would append nothing
    // and hand out a stale pointer.
    const std::uint64_t next = IsEmpty() ? std::uint64_t{m_baseFrame}
                                         : std::uint64_t{m_ring[(m_write + m_ringSize - 1) % m_ringSize].frame} + 1;
    if (std::uint64_t{frame} < next)
        return kFull; // behind the oldest entry
    const std::uint64_t toAdd = std::uint64_t{frame} - next + 1;
    if (GetEntryCount() + toAdd >= m_ringSize)
        return kFull;
    void* last = nullptr;
    for (std::uint64_t f = next; f <= frame; ++f) {
        void* raw = nullptr;
        void* block = AcquireAlignedBuffer(&raw);
        if (block == nullptr) {
            std::free(raw);
            return kRefused;
        }
        m_ring[m_write] = MbcFrameEntry{static_cast<std::uint32_t>(f), 0, 0, block, raw};
        m_write = Next(m_write);
        last = block;
    }
    *pixels = last;
    return kDone;
}

std::uint32_t CMbcVideoQueue::CompleteFrame(std::uint32_t frame, std::uint16_t type) {
    std::uint64_t index = 0;
    const std::uint32_t code = Locate(frame, &index);
    if (code != kDone)
        return code;
    ++m_ring[index].holdCount;
    m_ring[index].type = type;
    return kDone;
}

std::uint32_t CMbcVideoQueue::RepeatPreviousFrame(std::uint32_t frame) {
    std::uint64_t index = 0;
    const std::uint32_t code = Locate(frame, &index);
    if (code == kEmpty || code == kTooOld)
        return code;
    if (code == kTooNew) {
        const std::uint32_t newest = m_ring[(m_write + m_ringSize - 1) % m_ringSize].frame;
        if (std::uint64_t{frame} != std::uint64_t{newest} + 1)
            return kRefused;
        // Appending to a full ring would make it look empty and lose every frame.
        if (IsFull())
            return kFull;
        index = m_write;
        m_ring[index] = MbcFrameEntry{frame, 1, 0, nullptr, nullptr};
        m_write = Next(m_write);
    } else {
        if (index == m_read)
            return kRefused;
        ++m_ring[index].holdCount;
    }
    MbcFrameEntry& entry = m_ring[index];
    MbcFrameEntry& previous = m_ring[(index + m_ringSize - 1) % m_ringSize];
    // Ownership moves forward with the pixels. When the previous entry owns
    // nothing, its pixels already belong to this entry or a later repeat, and
    // this entry keeps what it owns.
    if (previous.owner != nullptr) {
        if (entry.owner != nullptr)
            RecycleBuffer(entry.owner); // the entry's own, never-shown buffer
        entry.owner = previous.owner;
        previous.owner = nullptr;
    } else if (entry.owner != nullptr && entry.pixels != previous.pixels) {
        RecycleBuffer(entry.owner);
        entry.owner = nullptr;
    }
    entry.pixels = previous.pixels;
    entry.type = kTypeRepeat;
    return kDone;
}

std::uint32_t CMbcVideoQueue::ReleaseFrame(std::uint32_t frame) {
    std::uint64_t index = 0;
    const std::uint32_t code = Locate(frame, &index);
    if (code != kDone)
        return code;
    if (m_ring[index].holdCount > 0)
        --m_ring[index].holdCount;
    Collect();
    return kDone;
}

void CMbcVideoQueue::Retire(MbcFrameEntry& entry) {
    // Only an entry that owns its pixels can be kept: the pixels of one that
    // does not are freed with the repeat that owns them.
    if (entry.frame < m_keepCount && entry.type != 0 && entry.owner != nullptr && m_keep) {
        MbcFrameEntry& slot = m_keep[entry.frame];
        RecycleBuffer(slot.owner); // an older copy of the same frame
        slot = entry;
    } else if (entry.owner != nullptr) {
        RecycleBuffer(entry.owner);
    }
    entry = MbcFrameEntry{};
}

void CMbcVideoQueue::Collect() {
    if (!m_ring || IsEmpty())
        return;
    if (m_cursor == m_read) {
        // The oldest frame is looked at too: a reader still holding it, or a
        // frame not decoded yet, keeps it even when a later frame is released.
        const MbcFrameEntry& oldest = m_ring[m_read];
        if (oldest.holdCount != 0 || oldest.type == 0)
            return;
        m_cursor = Next(m_cursor);
    }
    while (m_cursor != m_write) {
        const MbcFrameEntry& entry = m_ring[m_cursor];
        if (entry.holdCount != 0 || entry.type == 0)
            return;
        // A key or predicted frame no longer needs anything before it.
        if ((entry.type & (kTypeKey | kTypePredicted)) != 0) {
            while (m_read != m_cursor) {
                Retire(m_ring[m_read]);
                ++m_baseFrame;
                m_read = Next(m_read);
            }
        }
        m_cursor = Next(m_cursor);
    }
}

std::uint32_t CMbcVideoQueue::Reset(std::uint32_t firstFrame) {
    if (m_ring) {
        for (std::uint64_t i = m_read; i != m_write; i = Next(i))
            Retire(m_ring[i]);
        for (std::uint64_t i = 0; i < m_ringSize; ++i)
            m_ring[i] = MbcFrameEntry{};
    }
    m_baseFrame = firstFrame;
    m_cursor = 0;
    m_read = 0;
    m_write = 0;
    FreeSpareBuffers();
    return 1;
}

void CMbcVideoQueue::FreeKeepTable() {
    if (m_keep) {
        for (std::uint64_t i = 0; i < m_keepCount; ++i)
            RecycleBuffer(m_keep[i].owner);
    }
    m_keep.reset();
}

std::uint32_t CMbcVideoQueue::Clear() {
    FreeKeepTable();
    m_keepCount = 0;
    Reset(0);
    m_ring.reset();
    return 1;
}

void CMbcVideoQueue::SetKeepCount(std::uint32_t n) {
    if (n != m_keepCount)
        FreeKeepTable();
    if (n != 0 && !m_keep) {
        m_keep.reset(new (std::nothrow) MbcFrameEntry[n]());
        if (!m_keep) {
            m_keepCount = 0; // no table: nothing is kept
            return;
        }
    }
    m_keepCount = n;
}

std::uint32_t CMbcVideoQueue::RestoreKeptFrames() {
    // Restoring fills the ring from entry 0, so it needs an empty ring.
    if (m_baseFrame != 0 || m_keepCount == 0 || !m_keep || !m_ring || !IsEmpty())
        return 0;
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < m_keepCount; ++i)
        if (m_keep[i].owner != nullptr)
            end = i + 1;
    std::uint32_t restored = 0;
    for (std::uint64_t i = 0; i < end && !IsFull(); ++i) {
        MbcFrameEntry& kept = m_keep[i];
        if (kept.owner != nullptr) {
            m_ring[m_write] = kept;
            m_ring[m_write].holdCount = 1;
            kept = MbcFrameEntry{};
            if (i < 32)
                restored |= std::uint32_t{1} << i;
        } else {
            void* raw = nullptr;
            void* block = AcquireAlignedBuffer(&raw);
            if (block == nullptr) {
                std::free(raw);
                break;
            }
            m_ring[m_write] = MbcFrameEntry{static_cast<std::uint32_t>(i), 0, 0, block, raw};
        }
        m_write = Next(m_write);
    }
    return restored;
}

bool CMbcVideoQueue::IsKeyFrame(std::uint32_t frame) {
    std::uint64_t index = 0;
    return Locate(frame, &index) == kDone && m_ring[index].type == kTypeKey;
}

std::uint32_t CMbcVideoQueue::GetFrame(std::uint32_t frame, void** pixels) {
    if (pixels != nullptr)
        *pixels = nullptr;
    std::uint64_t index = 0;
    const std::uint32_t code = Locate(frame, &index);
    if (code != kDone)
        return code;
    if (m_ring[index].type == 0)
        return kNotDecoded;
    if (pixels == nullptr)
        return kRefused;
    *pixels = m_ring[index].pixels;
    return kDone;
}
