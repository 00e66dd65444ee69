// Samples' fields and the allocator's lending, waiting and decommit.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/media/media_sample.h"

using namespace platform::media;

namespace {

// Create hands over one reference, and the destructor gives it back even when a failed ASSERT
// leaves the test early.
struct AllocatorHolder {
    IMemAllocator* allocator = CMemAllocator::Create();
    ~AllocatorHolder() { allocator->Release(); }
};

// The defaults ask for no special alignment and no prefix, so only the tests about those fields
// need to name them.
ALLOCATOR_PROPERTIES Props(std::int32_t buffers, std::int32_t size, std::int32_t align = 1, std::int32_t prefix = 0) {
    return {buffers, size, align, prefix};
}

} // namespace

TEST(MediaSample, FieldsAndTheirErrors) {
    AllocatorHolder h;
    // With a single buffer, the second GetBuffer further down has to lend the same sample again,
    // which is what makes the check for leftover fields meaningful.
    ALLOCATOR_PROPERTIES want = Props(1, 100), got{};
    ASSERT_EQ(h.allocator->SetProperties(&want, &got), S_OK);
    ASSERT_EQ(h.allocator->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(h.allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);

    REFERENCE_TIME start = 0, end = 0;
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    const REFERENCE_TIME t0 = 10, t1 = 20;
    // With a start but no stop, GetTime reports a stop one unit after the start, here 10 and 11,
    // and says so with a success code of its own.
    s->SetTime(&t0, nullptr);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 10);
    EXPECT_EQ(end, 11);
    s->SetTime(&t0, &t1);
    EXPECT_EQ(s->GetTime(&start, &end), S_OK);
    EXPECT_EQ(end, 20);
    // A null start clears both times, so the sample is back to having none.
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

    std::int64_t ms = 0, me = 0;
    EXPECT_EQ(s->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    const std::int64_t m0 = 5, m1 = 6;
    s->SetMediaTime(&m0, &m1);
    EXPECT_EQ(s->GetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(ms, 5);
    EXPECT_EQ(me, 6);

    EXPECT_EQ(s->GetSize(), 100);
    // A newly lent sample counts as full until a length is set.
    EXPECT_EQ(s->GetActualDataLength(), 100);
    EXPECT_EQ(s->SetActualDataLength(40), S_OK);
    EXPECT_EQ(s->GetActualDataLength(), 40);
    // The buffer holds 100 bytes, so 101 is one too many. Neither refused length may disturb the
    // 40 set before.
    EXPECT_EQ(s->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(-1), E_INVALIDARG);
    EXPECT_EQ(s->GetActualDataLength(), 40);

    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->IsPreroll(), S_FALSE);
    s->SetSyncPoint(1);
    s->SetDiscontinuity(1);
    s->SetPreroll(1);
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
    EXPECT_EQ(s->IsDiscontinuity(), S_OK);
    EXPECT_EQ(s->IsPreroll(), S_OK);

    AM_MEDIA_TYPE* type = nullptr;
    // Having no type is reported as S_FALSE, which FAILED does not catch, so callers must compare
    // with S_OK before using the pointer.
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    CMediaType video(MEDIATYPE_Video);
    s->SetMediaType(&video);
    ASSERT_EQ(s->GetMediaType(&type), S_OK);
    EXPECT_TRUE(type->majortype == MEDIATYPE_Video);
    // GetMediaType answers with a copy that belongs to the caller.
    DeleteMediaType(type);

    // Back to the allocator and out again: the next borrower starts clean.
    s->Release();
    ASSERT_EQ(h.allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->IsPreroll(), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 100);
    EXPECT_EQ(s->GetMediaType(&type), S_FALSE);
    s->Release();
    h.allocator->Decommit();
}

TEST(MemAllocator, PropertiesAndCommitErrors) {
    AllocatorHolder h;
    ALLOCATOR_PROPERTIES got{};
    IMediaSample* s = nullptr;
    // A new allocator has no sizes yet, so Commit fails as well, and with a different code than
    // GetBuffer.
    EXPECT_EQ(h.allocator->GetBuffer(&s, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(h.allocator->Commit(), VFW_E_SIZENOTSET);

    // The row order matters: the last row is the one that succeeds, and its two buffers aligned to
    // 16 are what the rest of the test works with.
    struct Case {
        ALLOCATOR_PROPERTIES props;
        HRESULT expected;
    } cases[] = {
        {Props(2, 100, 0), VFW_E_BADALIGN},   {Props(2, 100, 3), VFW_E_BADALIGN}, {Props(-1, 100), E_INVALIDARG},
        {Props(2, 100, 1, -4), E_INVALIDARG}, {Props(2, 100, 16, 4), S_OK},
    };
    // After the last row, 100 bytes and the prefix of 4 make 104, which rounds up to 112, or 7
    // units of 16. Taking off the prefix leaves a buffer of 108.
    for (const Case& c : cases)
        EXPECT_EQ(h.allocator->SetProperties(&c.props, &got), c.expected);
    // Rounded so each buffer with its prefix fills whole alignment units.
    EXPECT_EQ(got.cbBuffer, 108);

    ASSERT_EQ(h.allocator->Commit(), S_OK);
    const ALLOCATOR_PROPERTIES again = Props(4, 10);
    EXPECT_EQ(h.allocator->SetProperties(&again, &got), VFW_E_ALREADY_COMMITTED);
    IMediaSample* a = nullptr;
    IMediaSample* b = nullptr;
    ASSERT_EQ(h.allocator->GetBuffer(&a, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(h.allocator->GetBuffer(&b, nullptr, nullptr, 0), S_OK);
    std::uint8_t* pa = nullptr;
    a->GetPointer(&pa);
    // The data pointer itself is aligned, although the prefix lies in front of it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pa) % 16, 0u);
    // Both buffers are out. Without the no-wait flag this call would block for good, since the
    // same thread holds the samples.
    EXPECT_EQ(h.allocator->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(s, nullptr);

    // Samples out keep their memory past a decommit; new properties wait for them.
    h.allocator->Decommit();
    EXPECT_EQ(h.allocator->SetProperties(&again, &got), VFW_E_BUFFERS_OUTSTANDING);
    a->GetPointer(&pa);
    pa[0] = 1;
    a->Release();
    b->Release();
    // The same request succeeds now that the last sample is back; no further Decommit is needed.
    EXPECT_EQ(h.allocator->SetProperties(&again, &got), S_OK);
}

TEST(MemAllocator, WaitingGetBufferIsServedByAReturnedSample) {
    AllocatorHolder h;
    ALLOCATOR_PROPERTIES want = Props(1, 16), got{};
    h.allocator->SetProperties(&want, &got);
    h.allocator->Commit();
    IMediaSample* held = nullptr;
    ASSERT_EQ(h.allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    std::atomic<bool> done{false};
    // A plain variable is enough, because it is read only after join, which makes the thread's
    // write visible.
    HRESULT result = E_FAIL;
    IMediaSample* second = nullptr;
    std::thread waiter([&] {
        result = h.allocator->GetBuffer(&second, nullptr, nullptr, 0);
        done = true;
    });
    // Gives the waiter time to block in GetBuffer. A thread that starts late leaves done false as
    // well, so a slow machine cannot fail the test here.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    held->Release();
    waiter.join();
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(second, held); // the one sample, lent again
    second->Release();
    h.allocator->Decommit();
}

TEST(MemAllocator, DecommitReleasesAWaitingGetBufferWithFailure) {
    AllocatorHolder h;
    ALLOCATOR_PROPERTIES want = Props(1, 16), got{};
    h.allocator->SetProperties(&want, &got);
    h.allocator->Commit();
    IMediaSample* held = nullptr;
    ASSERT_EQ(h.allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    HRESULT results[2] = {S_OK, S_OK};
    // Both arrays start with values that the checks would reject, so passing proves that GetBuffer
    // wrote a failure and a null pointer.
    IMediaSample* answers[2] = {held, held};
    std::thread waiters[2];
    // The index is captured by value because the loop changes it while the threads run; the arrays
    // are shared by reference.
    for (int i = 0; i < 2; ++i)
        waiters[i] = std::thread([&, i] { results[i] = h.allocator->GetBuffer(&answers[i], nullptr, nullptr, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // One call has to wake both waiters, or the joins below would hang. A waiter that comes late
    // finds the allocator decommitted and gets the same answer.
    EXPECT_EQ(h.allocator->Decommit(), S_OK);
    for (auto& t : waiters)
        t.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(results[i], VFW_E_NOT_COMMITTED);
        EXPECT_EQ(answers[i], nullptr);
    }
    // The sample lent before the decommit still works and returns safely.
    std::uint8_t* p = nullptr;
    held->GetPointer(&p);
    // The last byte of the 16, so the whole buffer must still be there.
    p[15] = 0xAA;
    held->Release();
    // Committing again gives fresh samples.
    ASSERT_EQ(h.allocator->Commit(), S_OK);
    ASSERT_EQ(h.allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    held->Release();
}

// Uses no AllocatorHolder, since the test has to drop its own reference while a sample is still
// out.
TEST(MemAllocator, OutstandingSampleKeepsAllocatorAlive) {
    IMemAllocator* allocator = CMemAllocator::Create();
    ALLOCATOR_PROPERTIES want = Props(1, 8), got{};
    allocator->SetProperties(&want, &got);
    allocator->Commit();
    IMediaSample* s = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    allocator->Decommit();
    allocator->Release(); // the sample still holds it
    std::uint8_t* p = nullptr;
    s->GetPointer(&p);
    p[0] = 1;
    s->Release(); // ends the allocator; the sanitizer build checks for use after free
}
