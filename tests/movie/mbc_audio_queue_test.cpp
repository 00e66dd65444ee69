// The MBC PCM ring: result codes, oldest-first consumption, out-of-order
// releases and buffer reuse.
#include "movie/queues/mbc_audio_queue.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace {

using A = CMbcAudioQueue;

// Plays the producer: takes a write buffer, touches its first 64 bytes and sets the byte count,
// after which the entry can be consumed. The queue's buffers must hold at least 64 bytes; the
// count passed in is independent of what is written. Null means that a step failed.
void* Fill(A& queue, std::uint64_t bytes) {
    void* buffer = nullptr;
    if (queue.AcquireWriteBuffer(&buffer) != A::kDone)
        return nullptr;
    std::memset(buffer, 0x11, 64);
    if (queue.SetBufferBytes(buffer, bytes) != A::kDone)
        return nullptr;
    return buffer;
}

TEST(MbcAudioQueue, ResultCodes) {
    A queue(64, 3); // 3 entries hold 2
    queue.Initialize(0);
    void* buffer = nullptr;
    std::uint64_t bytes = 99;
    int foreign = 0;
    // An empty queue answers kEmpty before it looks at the pointer. Once an entry exists, the same
    // foreign pointer gives kRefused below.
    EXPECT_EQ(queue.PeekFront(&buffer, &bytes), A::kEmpty);
    EXPECT_EQ(queue.ReleaseBuffer(&foreign), A::kEmpty);
    EXPECT_EQ(queue.SetBufferBytes(&foreign, 4), A::kEmpty);

    void* a = Fill(queue, 10);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(queue.SetBufferBytes(&foreign, 4), A::kRefused);
    EXPECT_EQ(queue.SetBufferBytes(nullptr, 4), A::kRefused);
    EXPECT_EQ(queue.ReleaseBuffer(&foreign), A::kRefused);
    ASSERT_NE(Fill(queue, 20), nullptr);
    // With both usable entries taken, the call reports kFull and also clears the caller's pointer,
    // so no old buffer can be written by mistake.
    EXPECT_EQ(queue.AcquireWriteBuffer(&buffer), A::kFull);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(queue.GetEntryCount(), 2u);
    EXPECT_EQ(queue.PeekFront(&buffer, &bytes), A::kDone);
    EXPECT_EQ(buffer, a);
    EXPECT_EQ(bytes, 10u);
}

TEST(MbcAudioQueue, ConsumedOldestFirstAndReused) {
    A queue(64, 8);
    queue.Initialize(0);
    void* a = Fill(queue, 10);
    void* b = Fill(queue, 20);
    void* unfilled = nullptr;
    ASSERT_EQ(queue.AcquireWriteBuffer(&unfilled), A::kDone);
    struct Peek {
        void* buffer;
        std::uint64_t bytes;
    };
    // The buffer without a byte count is visible to the consumer too, with 0 bytes. Zero therefore
    // means that the producer is still filling it, and it must not be released.
    const Peek expected[] = {{a, 10}, {b, 20}, {unfilled, 0}};
    for (const Peek& e : expected) {
        void* buffer = nullptr;
        std::uint64_t bytes = 0;
        ASSERT_EQ(queue.PeekFront(&buffer, &bytes), A::kDone);
        EXPECT_EQ(buffer, e.buffer);
        EXPECT_EQ(bytes, e.bytes);
        if (e.bytes != 0) {
            ASSERT_EQ(queue.ReleaseBuffer(buffer), A::kDone);
        }
    }
    EXPECT_EQ(queue.GetEntryCount(), 1u); // the one being filled stays
    EXPECT_EQ(queue.GetSpareCount(), 2u);
    void* next = nullptr;
    ASSERT_EQ(queue.AcquireWriteBuffer(&next), A::kDone);
    EXPECT_EQ(next, a); // the oldest spare
}

TEST(MbcAudioQueue, OutOfOrderReleaseWaitsForTheOldest) {
    A queue(64, 8);
    queue.Initialize(0);
    void* a = Fill(queue, 10);
    void* b = Fill(queue, 20);
    void* c = Fill(queue, 30);
    // Releasing b ahead of a just marks it: all three entries stay queued and a remains in front.
    // Once a is released both leave together, which drops the count from 3 to 1 and brings c
    // forward.
    ASSERT_EQ(queue.ReleaseBuffer(b), A::kDone);
    void* front = nullptr;
    std::uint64_t bytes = 0;
    ASSERT_EQ(queue.PeekFront(&front, &bytes), A::kDone);
    EXPECT_EQ(front, a);
    EXPECT_EQ(queue.GetEntryCount(), 3u);
    // A second release of a consumed buffer must not count twice.
    EXPECT_EQ(queue.ReleaseBuffer(b), A::kRefused);
    ASSERT_EQ(queue.ReleaseBuffer(a), A::kDone);
    ASSERT_EQ(queue.PeekFront(&front, &bytes), A::kDone);
    EXPECT_EQ(front, c);
    EXPECT_EQ(bytes, 30u);
    EXPECT_EQ(queue.GetEntryCount(), 1u);
}

TEST(MbcAudioQueue, ReleasingAnUnfilledBufferIsRefused) {
    A queue(64, 8);
    queue.Initialize(0);
    void* a = Fill(queue, 10);
    void* filling = nullptr;
    ASSERT_EQ(queue.AcquireWriteBuffer(&filling), A::kDone);
    EXPECT_EQ(queue.ReleaseBuffer(filling), A::kRefused);
    ASSERT_EQ(queue.ReleaseBuffer(a), A::kDone);
    // The producer's buffer is still queued and can be finished.
    EXPECT_EQ(queue.SetBufferBytes(filling, 5), A::kDone);
    void* front = nullptr;
    std::uint64_t bytes = 0;
    ASSERT_EQ(queue.PeekFront(&front, &bytes), A::kDone);
    EXPECT_EQ(front, filling);
    EXPECT_EQ(bytes, 5u);
}

TEST(MbcAudioQueue, SpareRingKeepsSeven) {
    A queue(64, 12);
    queue.Initialize(0);
    std::vector<void*> buffers;
    // Twelve entries hold eleven, so nine buffers fit at once. After nine releases seven are kept
    // for reuse and the other two are not.
    for (int i = 0; i < 9; ++i)
        buffers.push_back(Fill(queue, 8));
    for (void* b : buffers)
        ASSERT_EQ(queue.ReleaseBuffer(b), A::kDone);
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    EXPECT_EQ(queue.GetSpareCount(), 7u);
}

TEST(MbcAudioQueue, ResetAndClearReturnEverything) {
    A queue(64, 8);
    queue.Initialize(0);
    void* a = Fill(queue, 10);
    ASSERT_NE(Fill(queue, 10), nullptr);
    ASSERT_EQ(queue.ReleaseBuffer(a), A::kDone);
    // The result is the number of entries still queued: two were filled and one released, which
    // leaves 1. The spare is dropped as well.
    EXPECT_EQ(queue.Reset(123), 1u);
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    EXPECT_EQ(queue.GetSpareCount(), 0u);
    void* buffer = nullptr;
    std::uint64_t bytes = 0;
    EXPECT_EQ(queue.PeekFront(&buffer, &bytes), A::kEmpty);
    ASSERT_NE(Fill(queue, 10), nullptr); // works again after the reset
    EXPECT_EQ(queue.Clear(), 1u);
    // A cleared queue looks full to the producer and empty to the consumer, so neither side gets a
    // buffer from it.
    EXPECT_EQ(queue.AcquireWriteBuffer(&buffer), A::kFull);
    EXPECT_EQ(queue.PeekFront(&buffer, &bytes), A::kEmpty);
}

TEST(MbcAudioQueue, FailedAllocationQueuesNothing) {
    // No allocation of this size can succeed. The pointer starts out non-null to prove that the
    // failing call clears it.
    A queue(UINT64_MAX, 4);
    queue.Initialize(0);
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(queue.AcquireWriteBuffer(&buffer), A::kRefused);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(queue.GetEntryCount(), 0u);
}

} // namespace
