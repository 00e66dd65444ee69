#pragma once
// CMbcVideoQueue: decoded MBC frames of 32-bit pixels addressed by frame
// number. The decoder borrows older frames as motion references, a repeated
// frame shares the pixels of the one before it, and old frames are dropped
// only once neither the reader nor a later frame can still need them. The
// owner calls every operation under its own lock.

#include <cstdint>
#include <memory>

#include "movie/queues/mbc_queue_base.h"
#include "movie/queues/media_queue.h"

struct MbcFrameEntry {
    std::uint32_t frame;
    std::uint16_t holdCount; // holds the reader still has on the frame
    std::uint16_t type;      // 0 not decoded yet; 1 key, 2 repeat, 4 predicted, 8 bidirectional
    void* pixels;            // 16-byte aligned
    void* owner;             // the allocation this entry frees; null when a later repeat owns it
};

class CMbcVideoQueue : public CMediaQueue, public CMbcQueueBase {
public:
    static constexpr std::uint32_t kDone = 0;
    static constexpr std::uint32_t kRefused = 1;
    static constexpr std::uint32_t kEmpty = 2;
    static constexpr std::uint32_t kFull = 3;
    static constexpr std::uint32_t kTooOld = 4;
    static constexpr std::uint32_t kTooNew = 5;
    static constexpr std::uint32_t kNotDecoded = 6;

    static constexpr std::uint16_t kTypeKey = 1;
    static constexpr std::uint16_t kTypeRepeat = 2;
    static constexpr std::uint16_t kTypePredicted = 4;
    static constexpr std::uint16_t kTypeBidirectional = 8;

    CMbcVideoQueue(std::uint32_t width, std::uint32_t height, std::uint64_t capacity);
    ~CMbcVideoQueue() override;

    void Initialize(std::uint32_t cpuFeatures) override;
    std::uint32_t Clear() override;
    std::uint32_t Reset(std::uint32_t firstFrame) override;
    virtual std::uint32_t GetWriteBuffer(std::uint32_t frame, void** pixels);
    virtual std::uint32_t ReleaseFrame(std::uint32_t frame);
    virtual std::uint32_t RepeatPreviousFrame(std::uint32_t frame);
    virtual std::uint32_t CompleteFrame(std::uint32_t frame, std::uint16_t type);
    virtual std::uint32_t GetFrame(std::uint32_t frame, void** pixels);
    virtual bool IsKeyFrame(std::uint32_t frame);
    virtual void SetKeepCount(std::uint32_t n);
    // Bit i set for each kept frame i put back into the ring.
    virtual std::uint32_t RestoreKeptFrames();

    // Whether the frame has an entry or could get one once the reader has
    // released what it may: entries from the newest decoded key or predicted
    // frame on are never dropped, so a frame too far past them never fits.
    bool CanEverHold(std::uint32_t frame) const;

    std::uint32_t GetBaseFrame() const { return m_baseFrame; }
    std::uint64_t GetEntryCount() const;
    std::uint64_t GetKeepCount() const { return m_keepCount; }

private:
    bool IsEmpty() const { return m_read == m_write; }
    bool IsFull() const;
    std::uint64_t Next(std::uint64_t index) const { return (index + 1) % m_ringSize; }
    // kDone with the entry's index, or why the frame has no entry.
    std::uint32_t Locate(std::uint32_t frame, std::uint64_t* index) const;
    // Frees what can no longer be referenced after a release.
    void Collect();
    // An entry leaving the ring: into the keep table, or its buffer recycled.
    void Retire(MbcFrameEntry& entry);
    void FreeKeepTable();

    std::unique_ptr<MbcFrameEntry[]> m_ring;
    std::uint64_t m_ringSize;
    std::uint64_t m_read = 0;
    std::uint64_t m_write = 0;
    std::uint64_t m_cursor = 0;
    std::uint32_t m_baseFrame = 0;
    std::unique_ptr<MbcFrameEntry[]> m_keep;
    std::uint64_t m_keepCount = 0;
};
