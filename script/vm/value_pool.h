#pragma once
// CScriptValuePool: a fixed-block allocator for script values. Blocks come
// from large chunks with an allocation bitmap; freed blocks are recycled
// through a small ring before the bitmap hears of them.
//
// One pool is installed for the whole process (SetValuePool). Until one is,
// value blocks come from the general heap and go back to it; a pool takes
// back any block, whatever its origin, so blocks made before installation
// may be freed after it.

#include <cstdint>
#include <new>
#include <utility>

#include "core/memory/ref_object.h"
#include "core/memory/smart_ptr.h"
#include "core/threads/lock.h"
#include "script/vm/variable.h"

struct ValuePoolChunk {
    std::uint64_t blockCount;
    std::uint64_t used;
    std::uint32_t* bitmap;
    ValuePoolChunk* next;
    unsigned char* firstBlock;
    unsigned char* endOfBlocks;
};

class CScriptValuePool : public CRefObject {
public:
    static constexpr std::uint64_t kBlocksPerChunk = 4096;
    static constexpr std::uint64_t kRingCapacity = 128; // a power of two: positions wrap by masking
    static constexpr std::size_t kBlockSize = sizeof(variable);

    CScriptValuePool();
    ~CScriptValuePool() override;

    virtual void* Allocate(std::size_t size);
    virtual void Free(void* block);
    virtual void Lock();
    virtual void Unlock();
    virtual bool IsEmpty();

    // For inspection: the chunk list and the ring's fill.
    const ValuePoolChunk* GetFirstChunk() const { return m_chunks; }
    std::uint64_t GetRingCount() const { return (m_ringTail + kRingCapacity - m_ringHead) % kRingCapacity; }

private:
    friend void* AllocateValueBlock();
    friend void FreeValueBlock(void* block);

    // The ring alone, as Allocate and Free use it first: null, or false, when
    // it is empty, or full.
    void* TakeFromRing() {
        if (m_ringHead == m_ringTail)
            return nullptr;
        void* block = m_ring[m_ringHead];
        m_ringHead = NextRing(m_ringHead);
        return block;
    }
    bool PutInRing(void* block) {
        if (NextRing(m_ringTail) == m_ringHead)
            return false;
        m_ring[m_ringTail] = block;
        m_ringTail = NextRing(m_ringTail);
        return true;
    }
    static std::uint64_t NextRing(std::uint64_t i) { return (i + 1) & (kRingCapacity - 1); }
    ValuePoolChunk* NewChunk();
    void PreloadRing();

    ValuePoolChunk* m_chunks = nullptr;
    std::uint64_t m_blocksPerChunk = kBlocksPerChunk;
    void** m_ring = nullptr;
    std::uint64_t m_ringCapacity = kRingCapacity;
    std::uint64_t m_ringHead = 0;
    std::uint64_t m_ringTail = 0;
    CCriticalSection m_lock;
};

// Installs a pool for the process; false (and the pool stays with the
// caller) while the installed one still holds blocks.
bool SetValuePool(CScriptValuePool* pool);
void* AllocateValueBlock();
void FreeValueBlock(void* block);

namespace script_detail {
// A use-count block for a value in a pool block, from a list of spare ones
// (under the same one-thread rule as the pool's ring); its destroy function
// destroys the value, hands its block back and keeps the count block spare.
core_detail::SharedCount* TakeValueCount(variable* value);
void DestroyPooledValue(void* count);
} // namespace script_detail

// Makes a value in a pool block, held by a new holder whose last release
// destroys it and hands the block back (FreeValueBlock). Always inline: a
// returned holder written field by field and then read back whole by the
// caller stalls the store buffer.
template <class... Args> [[gnu::always_inline]] inline smart_ptr<variable> CreateValue(Args&&... args) {
    void* block = AllocateValueBlock();
    variable* value;
    try {
        value = new (block) variable(std::forward<Args>(args)...);
    } catch (...) {
        FreeValueBlock(block);
        throw;
    }
    core_detail::SharedCount* count;
    try {
        count = script_detail::TakeValueCount(value);
    } catch (...) {
        value->~variable();
        FreeValueBlock(block);
        throw;
    }
    smart_ptr<variable> holder;
    holder.ResetWithCount(value, count);
    return holder;
}
