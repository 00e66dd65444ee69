/*
 * Hands out and takes back the fixed-size memory blocks that script values live in, along with the
 * small use-count blocks of their holders. A request is served from the ring of freed blocks if it
 * can be, then from the first chunk with a clear bitmap bit, then from a new chunk. A freed block
 * goes back to the ring while there is room, else to its chunk's bitmap, else to the general heap.
 * A chunk block waiting in the ring keeps its bitmap bit set, so the bitmap cannot hand it out a
 * second time. The free functions at the end use the installed pool, or the general heap while
 * there is none.
 */
#include "script/vm/value_pool.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <typeinfo>

#if defined(__SANITIZE_ADDRESS__)
#define ENGINE_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ENGINE_POOL_POISONING 1
#endif
#endif

#ifdef ENGINE_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace {

CScriptValuePool* g_installedPool = nullptr;
// Whether the installed pool is this class itself, whose Allocate and Free
// the free functions may shortcut through the ring.
bool g_plainPool = false;

// A freed block stays poisoned until it is handed out again, so that the
// sanitizer still reports a value used after its last release.
void PoisonBlock([[maybe_unused]] void* block) {
#ifdef ENGINE_POOL_POISONING
    ASAN_POISON_MEMORY_REGION(block, CScriptValuePool::kBlockSize);
#endif
}

void UnpoisonBlock([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#ifdef ENGINE_POOL_POISONING
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
}

// The range is half open: endOfBlocks is one past the last block. std::less gives a total order
// even for pointers into unrelated allocations, where the built-in comparison promises none.
bool Contains(const ValuePoolChunk* chunk, const void* block) {
    const std::less_equal<const void*> le;
    const std::less<const void*> lt;
    return le(chunk->firstBlock, block) && lt(block, chunk->endOfBlocks);
}

// Free is not told a size and may put this block in the ring, which later hands it out as a full
// value block. A smaller request is therefore raised to kBlockSize: 16 bytes asked for become 48.
void* GeneralBlock(std::size_t size) {
    return ::operator new(std::max(size, CScriptValuePool::kBlockSize));
}

} // namespace

CScriptValuePool::CScriptValuePool() {
    m_ring = new void*[m_ringCapacity]();
    // The destructor does not run for a constructor that throws, so the ring has to be given back
    // here.
    try {
        m_chunks = NewChunk();
    } catch (...) {
        delete[] m_ring;
        throw;
    }
    PreloadRing();
}

CScriptValuePool::~CScriptValuePool() {
    // Ring entries that no chunk holds came from the general heap.
    for (std::uint64_t i = m_ringHead; i != m_ringTail; i = NextRing(i)) {
        bool inChunk = false;
        for (const ValuePoolChunk* c = m_chunks; c != nullptr && !inChunk; c = c->next)
            inChunk = Contains(c, m_ring[i]);
        // Poison set by hand must be lifted before the memory returns to the general heap. A block
        // inside a chunk is not deleted singly, since it goes with its chunk below.
        UnpoisonBlock(m_ring[i], kBlockSize);
        if (!inChunk)
            ::operator delete(m_ring[i]);
    }
    while (m_chunks != nullptr) {
        ValuePoolChunk* next = m_chunks->next;
        UnpoisonBlock(m_chunks->firstBlock, static_cast<std::size_t>(m_chunks->endOfBlocks - m_chunks->firstBlock));
        ::operator delete(static_cast<void*>(m_chunks));
        m_chunks = next;
    }
    delete[] m_ring;
}

// Header, bitmap and blocks in one allocation.
ValuePoolChunk* CScriptValuePool::NewChunk() {
    // Rounded up to whole bitmap words, so that no bit stands for a block that does not exist: 100
    // blocks would become 128, and 4096 stay 4096 with 128 words.
    const std::uint64_t blocks = (m_blocksPerChunk + 31) / 32 * 32;
    const std::size_t words = static_cast<std::size_t>(blocks / 32);
    const std::size_t bitmapOffset = sizeof(ValuePoolChunk);
    std::size_t blocksOffset = bitmapOffset + words * sizeof(std::uint32_t);
    // The bitmap may end off the alignment a variable needs, so the first block starts at the next
    // multiple of it.
    blocksOffset = (blocksOffset + alignof(variable) - 1) / alignof(variable) * alignof(variable);
    const std::size_t total = blocksOffset + static_cast<std::size_t>(blocks) * kBlockSize;
    unsigned char* raw = static_cast<unsigned char*>(::operator new(total));
    ValuePoolChunk* chunk = new (raw) ValuePoolChunk;
    chunk->blockCount = blocks;
    chunk->used = 0;
    chunk->bitmap = reinterpret_cast<std::uint32_t*>(raw + bitmapOffset);
    std::memset(chunk->bitmap, 0, words * sizeof(std::uint32_t));
    chunk->next = nullptr;
    chunk->firstBlock = raw + blocksOffset;
    chunk->endOfBlocks = chunk->firstBlock + static_cast<std::size_t>(blocks) * kBlockSize;
    return chunk;
}

void CScriptValuePool::PreloadRing() {
    for (ValuePoolChunk* c = m_chunks; c != nullptr; c = c->next) {
        if (c->blockCount - c->used < m_ringCapacity)
            continue;
        // Only a wholly free word is taken, as all its 32 bits are set at once below. The
        // constructor calls this with an empty ring, which has 127 usable places, so all 32 blocks
        // fit and none is marked without being in the ring.
        for (std::uint64_t w = 0; w < c->blockCount / 32; ++w) {
            if (c->bitmap[w] != 0)
                continue;
            for (std::uint64_t b = 0; b < 32 && NextRing(m_ringTail) != m_ringHead; ++b) {
                m_ring[m_ringTail] = c->firstBlock + (w * 32 + b) * kBlockSize;
                m_ringTail = NextRing(m_ringTail);
            }
            c->bitmap[w] = 0xFFFFFFFFu;
            c->used += 32;
            return;
        }
    }
}

void* CScriptValuePool::Allocate(std::size_t size) {
    if (size != kBlockSize)
        return GeneralBlock(size);
    if (void* block = TakeFromRing()) {
        UnpoisonBlock(block, kBlockSize);
        return block;
    }
    ValuePoolChunk* chunk = m_chunks;
    ValuePoolChunk* last = nullptr;
    // When each chunk is full, last ends on the tail of the list, where the new chunk is linked.
    while (chunk != nullptr && chunk->used >= chunk->blockCount) {
        last = chunk;
        chunk = chunk->next;
    }
    if (chunk == nullptr) {
        chunk = NewChunk();
        if (last != nullptr)
            last->next = chunk;
        else
            m_chunks = chunk;
    }
    for (std::uint64_t w = 0; w < chunk->blockCount / 32; ++w) {
        const std::uint32_t word = chunk->bitmap[w];
        if (word == 0xFFFFFFFFu)
            continue;
        // The lowest clear bit is the lowest set bit of the inverted word. For a word of 0x7 that
        // is bit 3; in word 2 it names block 2 * 32 + 3 = 67, at byte 67 * 48 = 3216.
        const int bit = __builtin_ctz(~word);
        chunk->bitmap[w] = word | (1u << bit);
        ++chunk->used;
        unsigned char* block = chunk->firstBlock + (w * 32 + static_cast<std::uint64_t>(bit)) * kBlockSize;
        UnpoisonBlock(block, kBlockSize);
        return block;
    }
    throw std::bad_alloc(); // a chunk below its count always has a clear bit
}

// The ring takes a block without asking where it came from, so one from the general heap may be
// handed out again as a pool block. The chunks are searched only when the ring is full.
void CScriptValuePool::Free(void* block) {
    if (block == nullptr)
        return;
    if (PutInRing(block)) {
        PoisonBlock(block);
        return;
    }
    for (ValuePoolChunk* c = m_chunks; c != nullptr; c = c->next) {
        if (!Contains(c, block))
            continue;
        PoisonBlock(block);
        // The reverse of the sum in Allocate: byte 3216 gives block 67, so bit 3 of word 2 is
        // cleared.
        const std::uint64_t i =
            static_cast<std::uint64_t>(static_cast<unsigned char*>(block) - c->firstBlock) / kBlockSize;
        c->bitmap[i / 32] &= ~(1u << (i % 32));
        --c->used;
        return;
    }
    ::operator delete(block);
}

void CScriptValuePool::Lock() {
    m_lock.Lock();
}

void CScriptValuePool::Unlock() {
    m_lock.Unlock();
}

bool CScriptValuePool::IsEmpty() {
    for (const ValuePoolChunk* c = m_chunks; c != nullptr; c = c->next) {
        if (c->used != 0)
            return false;
    }
    return true;
}

// Takes over the caller's reference on success: none is added here, and the one held on the
// previous pool is released.
bool SetValuePool(CScriptValuePool* pool) {
    if (g_installedPool != nullptr && !g_installedPool->IsEmpty())
        return false;
    if (g_installedPool != nullptr)
        g_installedPool->Release();
    g_installedPool = pool;
    // The exact type is compared, because a derived pool may override Allocate and Free, and the
    // shortcut would pass its versions by.
    g_plainPool = pool != nullptr && typeid(*pool) == typeid(CScriptValuePool);
    return true;
}

void* AllocateValueBlock() {
    if (g_plainPool) {
        if (void* block = g_installedPool->TakeFromRing()) {
            UnpoisonBlock(block, CScriptValuePool::kBlockSize);
            return block;
        }
    }
    if (g_installedPool != nullptr)
        return g_installedPool->Allocate(sizeof(variable));
    return ::operator new(sizeof(variable));
}

void FreeValueBlock(void* block) {
    // Null must stay out of the ring: TakeFromRing would return it later, and that reads as an
    // empty ring.
    if (g_plainPool && block != nullptr && g_installedPool->PutInRing(block)) {
        PoisonBlock(block);
        return;
    }
    if (g_installedPool != nullptr)
        g_installedPool->Free(block);
    else
        ::operator delete(block);
}

namespace {

// Spare count blocks, linked through their object field. Kept poisoned while
// spare, like freed value blocks.
static_assert(offsetof(core_detail::SharedCount, object) == 8 && sizeof(core_detail::SharedCount) == 24,
              "the poisoned words of a spare count are whole sanitizer granules");
constexpr std::uint32_t kSpareCountLimit = 1024;
core_detail::SharedCount* g_spareCounts = nullptr;
std::uint32_t g_spareCountCount = 0;

// The link word stays readable, so that the leak checker still follows the
// list; the use count, which a stale holder would touch, is poisoned.
void PoisonCount([[maybe_unused]] core_detail::SharedCount* count) {
#ifdef ENGINE_POOL_POISONING
    ASAN_POISON_MEMORY_REGION(&count->uses, sizeof(count->uses) + sizeof(count->freesItself));
    ASAN_POISON_MEMORY_REGION(&count->destroy, sizeof(count->destroy));
#endif
}

void UnpoisonCount([[maybe_unused]] core_detail::SharedCount* count) {
#ifdef ENGINE_POOL_POISONING
    ASAN_UNPOISON_MEMORY_REGION(count, sizeof(core_detail::SharedCount));
#endif
}

} // namespace

namespace script_detail {

core_detail::SharedCount* TakeValueCount(variable* value) {
    core_detail::SharedCount* count = g_spareCounts;
    if (count != nullptr) {
        UnpoisonCount(count);
        g_spareCounts = static_cast<core_detail::SharedCount*>(count->object);
        --g_spareCountCount;
    } else {
        count = new core_detail::SharedCount;
    }
    count->uses = 1;
    count->freesItself = 1;
    count->object = value;
    count->destroy = &DestroyPooledValue;
    return count;
}

// Receives the count block, not the value. The value's destructor may release heap references and
// so end further values through this same function; the spare list is touched only after it has
// returned, and is whole at each nested call.
void DestroyPooledValue(void* block) {
    auto* count = static_cast<core_detail::SharedCount*>(block);
    auto* value = static_cast<variable*>(count->object);
    value->~variable();
    FreeValueBlock(value);
    if (g_spareCountCount >= kSpareCountLimit) {
        delete count;
        return;
    }
    count->object = g_spareCounts;
    g_spareCounts = count;
    ++g_spareCountCount;
    PoisonCount(count);
}

} // namespace script_detail
