// The read queue: order of completion, waits and time-outs, flushing while
// requests are queued and while one is being read, short reads at and
// before the end, stream faults, alignment, and ending with reads pending.
#include "movie/filters/async_read_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/native_thread.h"
#include "source_filter_test_support.h"

namespace {

using source_filter_test::PatternBytes;
using source_filter_test::TestByteStream;

// Fills a request for the queue's own stream. The user value is the tag by which a test recognises
// the completion, and the buffer has to stay alive until the request is handed back.
AsyncReadRequest QueueRequest(CAsyncReadQueue& queue, std::uint8_t* buffer, std::int64_t position, std::uint32_t length,
                              std::uint64_t user) {
    AsyncReadRequest request;
    request.queue = &queue;
    request.stream = queue.Stream();
    request.buffer = buffer;
    request.position = position;
    request.length = length;
    request.user = user;
    return request;
}

struct Completion {
    // Starts as a code that no test here expects from a wait, so a result that was never set would
    // show.
    HRESULT result = E_UNEXPECTED;
    std::uint64_t user = 0;
    std::uint32_t bytes = 0;
};

// A time of 0 only polls, while INFINITE blocks until something can be returned. The sample
// pointer is required by the call but not checked, as these tests match requests by user value.
Completion NextCompletion(CAsyncReadQueue& queue, std::uint32_t milliseconds) {
    Completion c;
    IMediaSample* context = nullptr;
    c.result = queue.WaitForNext(milliseconds, &context, &c.user, &c.bytes);
    return c;
}

TEST(AsyncReadQueue, CompletesInArrivalOrderWithTheBytesAsked) {
    TestByteStream stream(PatternBytes(4096));
    CAsyncReadQueue queue(&stream);
    std::vector<std::vector<std::uint8_t>> buffers(4, std::vector<std::uint8_t>(256));
    // Out of order on purpose: sorting by position would complete users 2, 4, 3, 1, so the
    // expected 1 to 4 can only come from arrival order.
    const std::int64_t positions[] = {3000, 0, 1024, 77};
    for (std::uint64_t i = 0; i < 4; ++i)
        ASSERT_EQ(queue.Request(QueueRequest(queue, buffers[i].data(), positions[i], 256, i + 1)), S_OK);
    const auto all = PatternBytes(4096);
    for (std::uint64_t i = 0; i < 4; ++i) {
        const Completion c = NextCompletion(queue, INFINITE);
        ASSERT_EQ(c.result, S_OK);
        EXPECT_EQ(c.user, i + 1);
        EXPECT_EQ(c.bytes, 256u);
        EXPECT_TRUE(std::equal(buffers[i].begin(), buffers[i].end(), all.begin() + positions[i]));
    }
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_TIMEOUT);
}

TEST(AsyncReadQueue, ZeroTimeoutTakesCompletedRequestsThenTimesOut) {
    TestByteStream stream(PatternBytes(1000));
    CAsyncReadQueue queue(&stream);
    std::vector<std::uint8_t> a(10), b(10), c(10);
    // The third read is held: once it has begun, the first two are done.
    ASSERT_EQ(queue.Request(QueueRequest(queue, a.data(), 0, 10, 1)), S_OK);
    ASSERT_EQ(queue.Request(QueueRequest(queue, b.data(), 10, 10, 2)), S_OK);
    // The gate may close only after both reads have entered it. Closed sooner, it could hold one
    // of them and the zero waits below would find too little.
    ASSERT_TRUE(stream.gate.WaitEntered(2));
    stream.gate.Close();
    ASSERT_EQ(queue.Request(QueueRequest(queue, c.data(), 20, 10, 3)), S_OK);
    ASSERT_TRUE(stream.gate.WaitEntered(3));

    const Completion first = NextCompletion(queue, 0);
    const Completion second = NextCompletion(queue, 0);
    EXPECT_EQ(first.result, S_OK);
    EXPECT_EQ(first.user, 1u);
    EXPECT_EQ(second.result, S_OK);
    EXPECT_EQ(second.user, 2u);
    // The third request exists but is still being read, so both a poll and a short wait end
    // without it.
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_TIMEOUT);
    EXPECT_EQ(NextCompletion(queue, 20).result, VFW_E_TIMEOUT);

    stream.gate.Open();
    const Completion third = NextCompletion(queue, INFINITE);
    EXPECT_EQ(third.result, S_OK);
    EXPECT_EQ(third.user, 3u);
}

TEST(AsyncReadQueue, WaitWakesWhenTheWorkerCompletes) {
    TestByteStream stream(PatternBytes(100));
    CAsyncReadQueue queue(&stream);
    stream.gate.Close();
    std::vector<std::uint8_t> buffer(10);
    ASSERT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 9)), S_OK);
    // The pause after the read has begun makes it likely that the main thread is already blocked
    // in its wait when the gate opens. The expected result is the same if it is not.
    std::thread opener([&] {
        stream.gate.WaitEntered(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stream.gate.Open();
    });
    const Completion c = NextCompletion(queue, INFINITE);
    opener.join();
    EXPECT_EQ(c.result, S_OK);
    EXPECT_EQ(c.user, 9u);
}

TEST(AsyncReadQueue, NullOutputsAreRefused) {
    TestByteStream stream(PatternBytes(10));
    CAsyncReadQueue queue(&stream);
    IMediaSample* context = nullptr;
    std::uint64_t user = 0;
    std::uint32_t bytes = 0;
    // The queue is empty and the wait is 0, so E_POINTER in place of a time-out shows that the
    // outputs are checked first.
    EXPECT_EQ(queue.WaitForNext(0, nullptr, &user, &bytes), E_POINTER);
    EXPECT_EQ(queue.WaitForNext(0, &context, nullptr, &bytes), E_POINTER);
    EXPECT_EQ(queue.WaitForNext(0, &context, &user, nullptr), E_POINTER);
}

TEST(AsyncReadQueue, FlushRefusesRequestsUntilItEnds) {
    TestByteStream stream(PatternBytes(100));
    CAsyncReadQueue queue(&stream);
    std::vector<std::uint8_t> buffer(10);
    ASSERT_EQ(queue.BeginFlush(), S_OK);
    EXPECT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 1)), VFW_E_WRONG_STATE);
    // Nothing to hand back: a waiter is not left blocking.
    EXPECT_EQ(NextCompletion(queue, INFINITE).result, VFW_E_WRONG_STATE);
    ASSERT_EQ(queue.EndFlush(), S_OK);
    // An empty queue answers differently by state: VFW_E_WRONG_STATE while flushing, an ordinary
    // time-out once the flush has ended.
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_TIMEOUT);
    ASSERT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 2)), S_OK);
    const Completion c = NextCompletion(queue, INFINITE);
    EXPECT_EQ(c.result, S_OK);
    EXPECT_EQ(c.user, 2u);
}

TEST(AsyncReadQueue, FlushWaitsForTheReadInProgressAndHandsBackTheRestUnread) {
    TestByteStream stream(PatternBytes(100));
    CAsyncReadQueue queue(&stream);
    // The fill value shows later whether a buffer was written to. b and c must still hold it after
    // the flush.
    std::vector<std::uint8_t> a(10, 0xEE), b(10, 0xEE), c(10, 0xEE);
    stream.gate.Close();
    ASSERT_EQ(queue.Request(QueueRequest(queue, a.data(), 0, 10, 1)), S_OK);
    ASSERT_EQ(queue.Request(QueueRequest(queue, b.data(), 10, 10, 2)), S_OK);
    ASSERT_EQ(queue.Request(QueueRequest(queue, c.data(), 20, 10, 3)), S_OK);
    ASSERT_TRUE(stream.gate.WaitEntered(1));

    std::atomic<bool> flushed{false};
    // BeginFlush blocks until the held read is done, and it is this test that opens the gate.
    // Called on the same thread it would never return.
    std::thread flusher([&] {
        queue.BeginFlush();
        flushed = true;
    });
    // Once flushing shows, the queued requests have been handed back.
    while (!queue.IsFlushing())
        std::this_thread::yield();
    // Gives a BeginFlush that did not wait the time to return, which the check on flushed would
    // then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(flushed.load());
    stream.gate.Open();
    flusher.join();

    // The queued two first, as they were, then the one that was read.
    const Completion first = NextCompletion(queue, 0);
    const Completion second = NextCompletion(queue, 0);
    const Completion third = NextCompletion(queue, 0);
    // Requests handed back unread carry VFW_E_TIMEOUT, the same code as a wait that found nothing.
    // The user values 2 and 3 tell them apart from that.
    EXPECT_EQ(first.result, VFW_E_TIMEOUT);
    EXPECT_EQ(first.user, 2u);
    EXPECT_EQ(second.result, VFW_E_TIMEOUT);
    EXPECT_EQ(second.user, 3u);
    EXPECT_EQ(third.result, S_OK);
    EXPECT_EQ(third.user, 1u);
    // Everything has been handed back but the flush is still on, so the answer is the flushing one
    // and not a time-out.
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_WRONG_STATE);
    EXPECT_EQ(b, std::vector<std::uint8_t>(10, 0xEE));
    EXPECT_EQ(c, std::vector<std::uint8_t>(10, 0xEE));
    EXPECT_EQ(stream.reads.load(), 1);
    queue.EndFlush();
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_TIMEOUT);
}

TEST(AsyncReadQueue, ShortReadIsSuccessOnlyAtTheEnd) {
    struct Case {
        const char* name;
        std::int64_t position;
        std::uint32_t length;
        std::int64_t shortBy;
        HRESULT result;
        std::uint32_t bytes;
    };
    // The stream has 100 bytes. A read of 20 at 90 can only get 10 and succeeds, because the end
    // explains the shortage. A read of 20 at 10 should be whole, so when 5 are withheld the 15
    // bytes come with E_FAIL.
    const Case cases[] = {
        {"whole", 10, 20, 0, S_OK, 20},
        {"runs past the end", 90, 20, 0, S_OK, 10},
        {"starts at the end", 100, 20, 0, S_OK, 0},
        {"short in the middle", 10, 20, 5, E_FAIL, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestByteStream stream(PatternBytes(100));
        stream.shortBy = c.shortBy;
        CAsyncReadQueue queue(&stream);
        std::vector<std::uint8_t> buffer(c.length);
        ASSERT_EQ(queue.Request(QueueRequest(queue, buffer.data(), c.position, c.length, 0)), S_OK);
        const Completion done = NextCompletion(queue, INFINITE);
        EXPECT_EQ(done.result, c.result);
        EXPECT_EQ(done.bytes, c.bytes);
    }
}

TEST(AsyncReadQueue, StreamFaultsAreTheRequestsResults) {
    struct Case {
        const char* name;
        HRESULT setPointer;
        HRESULT read;
    };
    // The third case uses a code other than E_FAIL to show that the stream's own error is passed
    // on and not replaced by a general one.
    const Case cases[] = {
        {"seek", E_FAIL, S_OK},
        {"read", S_OK, E_FAIL},
        {"read other", S_OK, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestByteStream stream(PatternBytes(100));
        stream.failSetPointer = c.setPointer;
        stream.failRead = c.read;
        CAsyncReadQueue queue(&stream);
        std::vector<std::uint8_t> buffer(10);
        ASSERT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 0)), S_OK);
        const Completion done = NextCompletion(queue, INFINITE);
        EXPECT_EQ(done.result, c.setPointer != S_OK ? c.setPointer : c.read);
        EXPECT_EQ(done.bytes, 0u);
        std::uint32_t bytes = 99;
        // The synchronous calls meet the same fault and must report the same code as the queued
        // request did.
        EXPECT_EQ(queue.SyncReadAligned(0, 10, buffer.data(), &bytes, nullptr), done.result);
        EXPECT_EQ(queue.SyncRead(0, 10, buffer.data()), done.result);
    }
}

TEST(AsyncReadQueue, AlignedReadsCheckPositionLengthAndBuffer) {
    TestByteStream stream(PatternBytes(64), 4);
    CAsyncReadQueue queue(&stream);
    // Aligned beyond the 4 bytes the stream asks for, so the offset in each case alone decides
    // whether the buffer address fits.
    alignas(16) std::uint8_t buffer[32] = {};
    struct Case {
        std::int64_t position;
        std::uint32_t length;
        std::size_t offset;
        HRESULT result;
    };
    // After the good case, position 2, length 15 and buffer offset 1 each break the rule of 4 on
    // their own. The last case is aligned throughout, but 60 + 8 passes the 64 bytes, so only 4
    // can be read.
    const Case cases[] = {
        {8, 16, 0, S_OK},           {2, 16, 0, VFW_E_BADALIGN}, {8, 15, 0, VFW_E_BADALIGN},
        {8, 16, 1, VFW_E_BADALIGN}, {60, 8, 4, S_FALSE}, // a short read from the synchronous call
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        std::uint32_t bytes = 0;
        EXPECT_EQ(queue.SyncReadAligned(c.position, c.length, buffer + c.offset, &bytes, nullptr), c.result);
    }
    // Unaligned synchronous reads are fine.
    EXPECT_EQ(queue.SyncRead(3, 5, buffer + 1), S_OK);
    EXPECT_EQ(buffer[1], PatternBytes(64)[3]);
    // A synchronous read cut off by the end gives S_FALSE, where a queued one gives S_OK with a
    // smaller byte count.
    EXPECT_EQ(queue.SyncRead(60, 8, buffer), S_FALSE);
}

TEST(AsyncReadQueue, EndsWhileRequestsArePending) {
    TestByteStream stream(PatternBytes(1000));
    // Declared before the queue, as is the stream, so both outlive the worker that uses them.
    std::vector<std::vector<std::uint8_t>> buffers(8, std::vector<std::uint8_t>(100));
    auto queue = std::make_unique<CAsyncReadQueue>(&stream);
    stream.gate.Close();
    for (std::size_t i = 0; i < buffers.size(); ++i)
        ASSERT_EQ(queue->Request(QueueRequest(*queue, buffers[i].data(), static_cast<std::int64_t>(i) * 100, 100, i)),
                  S_OK);
    ASSERT_TRUE(stream.gate.WaitEntered(1));
    // The plain pointer is taken beforehand because reset empties the unique_ptr before it runs
    // the destructor. The queue still exists while the opener polls it, since the destructor waits
    // for the read that only the opener can let go.
    CAsyncReadQueue* ending = queue.get();
    std::thread opener([&] {
        while (!ending->IsFlushing())
            std::this_thread::yield();
        stream.gate.Open();
    });
    queue.reset();
    opener.join();
    // Just the read that was already in progress reached the stream; the other seven requests were
    // dropped unread.
    EXPECT_EQ(stream.reads.load(), 1);
}

TEST(AsyncReadQueue, NoWorkerMeansNothingQueued) {
    TestByteStream stream(PatternBytes(100));
    CAsyncReadQueue queue(&stream);
    std::vector<std::uint8_t> buffer(10);
    // Makes the next thread creation fail, and -1 below turns that off. It takes effect after the
    // queue is built because the worker is started by a request, not by the constructor.
    platform::os::FailThreadCreationAfter(0);
    EXPECT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 1)), E_OUTOFMEMORY);
    platform::os::FailThreadCreationAfter(-1);
    // The refused request left nothing behind that could complete later, and the next request
    // starts the worker after all.
    EXPECT_EQ(NextCompletion(queue, 0).result, VFW_E_TIMEOUT);
    ASSERT_EQ(queue.Request(QueueRequest(queue, buffer.data(), 0, 10, 2)), S_OK);
    const Completion c = NextCompletion(queue, INFINITE);
    EXPECT_EQ(c.result, S_OK);
    EXPECT_EQ(c.user, 2u);
}

TEST(AsyncReadQueue, WithoutAStreamEveryReadFails) {
    CAsyncReadQueue queue(nullptr);
    std::uint8_t buffer[4] = {};
    // Starts at a value other than 0 to show that the count is cleared even when the read fails.
    std::uint32_t bytes = 9;
    EXPECT_EQ(queue.SyncRead(0, 4, buffer), E_UNEXPECTED);
    EXPECT_EQ(queue.SyncReadAligned(0, 4, buffer, &bytes, nullptr), E_UNEXPECTED);
    EXPECT_EQ(bytes, 0u);
}

TEST(AsyncReadQueue, EndsWithAnIdleWorker) {
    TestByteStream stream(PatternBytes(100));
    auto queue = std::make_unique<CAsyncReadQueue>(&stream);
    std::vector<std::uint8_t> buffer(10);
    ASSERT_EQ(queue->Request(QueueRequest(*queue, buffer.data(), 0, 10, 0)), S_OK);
    ASSERT_EQ(NextCompletion(*queue, INFINITE).result, S_OK);
    // The worker has no read left and must be woken to end. The check is that this call returns at
    // all.
    queue.reset();
    SUCCEED();
}

} // namespace
