#pragma once
// CMbcAudioQueue: PCM buffers of the MBC movie with their byte counts,
// consumed oldest first. The owner calls every operation under its own lock.

#include <cstdint>
#include <memory>

#include "movie/queues/mbc_queue_base.h"
#include "movie/queues/media_queue.h"

struct MbcAudioEntry {
    void* buffer;
    std::uint64_t bytes; // 0: not filled yet, or already consumed
};

class CMbcAudioQueue : public CMediaQueue, public CMbcQueueBase {
public:
    static constexpr std::uint32_t kDone = 0;
    static constexpr std::uint32_t kRefused = 1;
    static constexpr std::uint32_t kEmpty = 2;
    static constexpr std::uint32_t kFull = 3;
    static constexpr std::uint64_t kSpareCapacity = 8;

    CMbcAudioQueue(std::uint64_t bufferBytes, std::uint64_t count);
    ~CMbcAudioQueue() override;

    void Initialize(std::uint32_t cpuFeatures) override;
    std::uint32_t Clear() override;
    std::uint32_t Reset(std::uint32_t position) override;
    virtual std::uint32_t AcquireWriteBuffer(void** buffer);
    virtual std::uint32_t ReleaseBuffer(void* buffer);
    virtual std::uint32_t PeekFront(void** buffer, std::uint64_t* bytes);
    virtual std::uint32_t SetBufferBytes(void* buffer, std::uint64_t bytes);

    std::uint64_t GetEntryCount() const;

private:
    bool IsEmpty() const { return m_read == m_write; }
    std::uint64_t Next(std::uint64_t index) const { return (index + 1) % m_count; }
    // The index of the queued entry holding buffer, or false.
    bool Find(const void* buffer, std::uint64_t* index) const;

    std::unique_ptr<MbcAudioEntry[]> m_ring;
    std::uint64_t m_count;
    std::uint64_t m_read = 0;
    std::uint64_t m_write = 0;
    std::uint64_t m_cursor = 0;
};
