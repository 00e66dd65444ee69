#include "script/vm/value_pool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::size_t kBlock = sizeof(variable);

unsigned char* BlockAt(const CScriptValuePool& pool, std::uint64_t i) {
    return pool.GetFirstChunk()->firstBlock + i * kBlock;
}

} // namespace

// These tests use pools of their own; only SetValuePool touches the one
// process-wide pool, which stays installed once set.
TEST(ValuePool, RingFirstThenBitmapInAddressOrder) {
    CScriptValuePool pool;
    EXPECT_FALSE(pool.IsEmpty());
    EXPECT_EQ(pool.GetRingCount(), 32u);
    EXPECT_EQ(pool.GetFirstChunk()->used, 32u);
    for (std::uint64_t i = 0; i < 32; ++i)
        EXPECT_EQ(pool.Allocate(kBlock), BlockAt(pool, i)) << i;
    EXPECT_EQ(pool.GetRingCount(), 0u);
    EXPECT_EQ(pool.Allocate(kBlock), BlockAt(pool, 32));
    EXPECT_EQ(pool.GetFirstChunk()->used, 33u);

    // Freed blocks come back first in, first out, after what the ring holds.
    void* b3 = BlockAt(pool, 3);
    void* b7 = BlockAt(pool, 7);
    pool.Free(b7);
    pool.Free(b3);
    EXPECT_EQ(pool.Allocate(kBlock), b7);
    EXPECT_EQ(pool.Allocate(kBlock), b3);
    EXPECT_EQ(pool.Allocate(kBlock), BlockAt(pool, 33));
}

TEST(ValuePool, AFullRingSendsBlocksBackToTheirChunk) {
    CScriptValuePool pool;
    std::vector<void*> blocks;
    for (int i = 0; i < 200; ++i)
        blocks.push_back(pool.Allocate(kBlock));
    EXPECT_EQ(pool.GetFirstChunk()->used, 200u);
    for (int i = 0; i < 127; ++i)
        pool.Free(blocks[static_cast<std::size_t>(i)]);
    EXPECT_EQ(pool.GetRingCount(), 127u);
    EXPECT_EQ(pool.GetFirstChunk()->used, 200u);
    pool.Free(blocks[150]);
    EXPECT_EQ(pool.GetFirstChunk()->used, 199u);
    EXPECT_EQ(pool.GetFirstChunk()->bitmap[150 / 32] & (1u << (150 % 32)), 0u);
    // The ring still serves first; its block 150 is found again by the bitmap.
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ(pool.Allocate(kBlock), blocks[static_cast<std::size_t>(i)]);
    EXPECT_EQ(pool.Allocate(kBlock), blocks[150]);
}

TEST(ValuePool, ANewChunkAfterTheFirstIsFull) {
    CScriptValuePool pool;
    for (std::uint64_t i = 0; i < CScriptValuePool::kBlocksPerChunk; ++i)
        pool.Allocate(kBlock);
    EXPECT_EQ(pool.GetFirstChunk()->used, 4096u);
    EXPECT_EQ(pool.GetFirstChunk()->next, nullptr);
    void* next = pool.Allocate(kBlock);
    const ValuePoolChunk* second = pool.GetFirstChunk()->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(next, second->firstBlock);
    EXPECT_EQ(second->used, 1u);
}

TEST(ValuePool, OddSizesComeFromTheGeneralHeap) {
    CScriptValuePool pool;
    for (int i = 0; i < 32; ++i)
        pool.Allocate(kBlock);
    void* odd = pool.Allocate(7);
    const ValuePoolChunk* c = pool.GetFirstChunk();
    EXPECT_TRUE(odd < c->firstBlock || odd >= c->endOfBlocks);
    EXPECT_EQ(c->used, 32u);
    // Freed with room in the ring it may later serve as a value block.
    pool.Free(odd);
    EXPECT_EQ(pool.Allocate(kBlock), odd);
    pool.Free(odd); // left in the ring: the pool frees it when it goes

    CScriptValuePool full;
    std::vector<void*> blocks;
    for (int i = 0; i < 32 + 127; ++i)
        blocks.push_back(full.Allocate(kBlock));
    for (int i = 0; i < 127; ++i)
        full.Free(blocks[static_cast<std::size_t>(i)]);
    void* big = full.Allocate(1000);
    full.Free(big); // the ring is full: back to the general heap
    EXPECT_EQ(full.GetRingCount(), 127u);
}

TEST(ValuePool, IsEmptyOnlyWhenNoChunkHasBlocksTaken) {
    CScriptValuePool pool;
    std::vector<void*> ring;
    for (int i = 0; i < 32; ++i)
        ring.push_back(pool.Allocate(kBlock));
    EXPECT_FALSE(pool.IsEmpty());
    pool.Lock();
    pool.Unlock();
}

TEST(ValuePool, TheFirstInstalledPoolStays) {
    CScriptValuePool* first = new CScriptValuePool;
    const bool installed = SetValuePool(first);
    if (!installed)
        first->Release(); // an earlier test of this process installed one
    CScriptValuePool* second = new CScriptValuePool;
    EXPECT_FALSE(SetValuePool(second));
    EXPECT_EQ(second->GetRefCount(), 1);
    second->Release();

    if (installed) {
        // Values now live in the installed pool's blocks.
        smart_ptr<variable> v = CreateValue(std::int64_t{9});
        const ValuePoolChunk* c = first->GetFirstChunk();
        EXPECT_GE(static_cast<void*>(v.GetPointer()), static_cast<void*>(c->firstBlock));
        EXPECT_LT(static_cast<void*>(v.GetPointer()), static_cast<void*>(c->endOfBlocks));
        const std::uint64_t ringBefore = first->GetRingCount();
        v.Release();
        EXPECT_EQ(first->GetRingCount(), ringBefore + 1);
    }
}

TEST(ValuePool, HoldersHandTheirBlockBack) {
    // Before or after a pool is installed, the last holder destroys the value
    // and frees its block; a failing constructor frees the block too.
    smart_ptr<variable> a = CreateValue(u"a string longer than the inline buffer");
    smart_ptr<variable> b = a;
    EXPECT_EQ(a.GetUseCount(), 2u);
    a.Release();
    EXPECT_EQ(b->GetString(), u"a string longer than the inline buffer");
    b.Release();
    smart_ptr<unsigned char> empty;
    EXPECT_THROW(CreateValue(empty), smart_ptr_exception);
}

TEST(ValuePool, CountBlocksOfReleasedValuesServeTheNextOnes) {
    // Many values alive at once, then released and made again: every holder
    // keeps its own count and value, whichever spare count it was given.
    std::vector<smart_ptr<variable>> values;
    for (std::int64_t i = 0; i < 2000; ++i)
        values.push_back(CreateValue(i));
    std::vector<smart_ptr<variable>> copies(values.begin(), values.begin() + 10);
    values.clear();
    for (std::int64_t i = 0; i < 10; ++i) {
        EXPECT_EQ(copies[static_cast<std::size_t>(i)].GetUseCount(), 1u);
        EXPECT_EQ(copies[static_cast<std::size_t>(i)]->GetInteger(), i);
    }
    for (std::int64_t i = 0; i < 2000; ++i)
        values.push_back(CreateValue(i + 5000));
    for (std::int64_t i = 0; i < 2000; i += 97) {
        EXPECT_EQ(values[static_cast<std::size_t>(i)].GetUseCount(), 1u);
        EXPECT_EQ(values[static_cast<std::size_t>(i)]->GetInteger(), i + 5000);
    }
    EXPECT_EQ(copies[3]->GetInteger(), 3);
}
