// The MBC frame ring: appending, result codes, repeats sharing pixels, when
// frames are dropped, resets and the kept first frames.
#include "movie/queues/mbc_video_queue.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

using Q = CMbcVideoQueue;

// Appends and completes one frame; its pixels, or null on failure.
void* Decode(Q& queue, std::uint32_t frame, std::uint16_t type) {
    // Null stands for a failure of either step, so tests that check a particular result code call
    // the two methods themselves.
    void* pixels = nullptr;
    if (queue.GetWriteBuffer(frame, &pixels) != Q::kDone)
        return nullptr;
    if (queue.CompleteFrame(frame, type) != Q::kDone)
        return nullptr;
    return pixels;
}

// The result code is dropped on purpose: a failed lookup shows up as null, which can't equal the
// buffer a test compares it with.
void* FrameOf(Q& queue, std::uint32_t frame) {
    void* pixels = nullptr;
    queue.GetFrame(frame, &pixels);
    return pixels;
}

TEST(MbcVideoQueue, WriteBufferFillsFramesUpToTheOneAsked) {
    // The picture is 20 × 10, but its buffer is sized for 32 × 16, both sides rounded up to
    // multiples of 16. At 4 bytes a pixel, the memset below writes 2048 bytes and would run past a
    // buffer sized for 20 × 10.
    Q queue(20, 10, 4);
    queue.Initialize(0);
    queue.Reset(3);
    void* pixels = nullptr;
    ASSERT_EQ(queue.GetWriteBuffer(5, &pixels), Q::kDone);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pixels) & 15, 0u);
    std::memset(pixels, 0x5A, 32 * 16 * 4); // one whole 32 × 16 picture
    // Asking for frame 5 with base frame 3 appends frames 3, 4 and 5, so 5 - 3 + 1 = 3 entries.
    EXPECT_EQ(queue.GetEntryCount(), 3u);
    // Having a buffer doesn't make a frame readable. Even frame 5, whose pixels were just written,
    // reports kNotDecoded until CompleteFrame is called for it.
    for (std::uint32_t f = 3; f <= 5; ++f)
        EXPECT_EQ(queue.GetFrame(f, &pixels), Q::kNotDecoded) << f;

    void* again = nullptr;
    void* first = nullptr;
    // A frame that has an entry keeps its buffer, so a decoder may ask again without losing what
    // it wrote or growing the ring.
    queue.GetWriteBuffer(5, &first);
    EXPECT_EQ(queue.GetWriteBuffer(5, &again), Q::kDone);
    EXPECT_EQ(again, first);
    EXPECT_EQ(queue.GetEntryCount(), 3u);

    ASSERT_EQ(queue.CompleteFrame(5, Q::kTypeKey), Q::kDone);
    EXPECT_EQ(FrameOf(queue, 5), first);
    EXPECT_TRUE(queue.IsKeyFrame(5));
    EXPECT_FALSE(queue.IsKeyFrame(4)); // not decoded
}

TEST(MbcVideoQueue, ResultCodes) {
    Q queue(16, 16, 4); // a ring of 8 entries holds 7
    queue.Initialize(0);
    void* pixels = nullptr;
    // Empty ring.
    EXPECT_EQ(queue.GetFrame(0, &pixels), Q::kEmpty);
    // On an empty ring these calls answer kEmpty although frame 0 is the base frame, so emptiness
    // is reported ahead of any too-old or too-new answer.
    EXPECT_EQ(queue.ReleaseFrame(0), Q::kEmpty);
    EXPECT_EQ(queue.CompleteFrame(0, Q::kTypeKey), Q::kEmpty);
    EXPECT_EQ(queue.RepeatPreviousFrame(0), Q::kEmpty);
    EXPECT_FALSE(queue.IsKeyFrame(0));

    queue.Reset(3);
    EXPECT_EQ(queue.GetWriteBuffer(2, &pixels), Q::kRefused); // below the base frame
    EXPECT_EQ(pixels, nullptr);
    ASSERT_NE(Decode(queue, 3, Q::kTypeKey), nullptr);
    // The ring now spans frames 3 to 5: 3 is decoded, 4 and 5 have entries without finished
    // pictures. The table below relies on this state.
    ASSERT_EQ(queue.GetWriteBuffer(5, &pixels), Q::kDone);

    struct Case {
        std::uint32_t frame;
        std::uint32_t get, release, complete;
        bool key;
    };
    // The rows cover one below the base, a decoded frame, an undecoded one, one past the newest
    // and the largest number. The last must count as too new: a signed difference would give -1 -
    // 3 = -4 and make it look too old.
    const Case cases[] = {
        {2, Q::kTooOld, Q::kTooOld, Q::kTooOld, false},           {3, Q::kDone, Q::kDone, Q::kDone, true},
        {4, Q::kNotDecoded, Q::kDone, Q::kDone, false},           {6, Q::kTooNew, Q::kTooNew, Q::kTooNew, false},
        {0xFFFFFFFFu, Q::kTooNew, Q::kTooNew, Q::kTooNew, false},
    };
    // The order inside the loop matters. CompleteFrame comes last because it makes frame 4 decoded
    // and gives frame 3 another type, either of which would change what IsKeyFrame and GetFrame
    // report.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(queue.IsKeyFrame(c.frame), c.key);
        EXPECT_EQ(queue.GetFrame(c.frame, &pixels), c.get);
        // The pointer still holds a buffer from the call before when frame 2 is looked up, so this
        // also checks that a failed GetFrame sets it to null.
        EXPECT_EQ(pixels != nullptr, c.get == Q::kDone);
        EXPECT_EQ(queue.ReleaseFrame(c.frame), c.release);
        EXPECT_EQ(queue.CompleteFrame(c.frame, Q::kTypeBidirectional), c.complete);
    }
    EXPECT_EQ(queue.RepeatPreviousFrame(2), Q::kTooOld);
    EXPECT_EQ(queue.RepeatPreviousFrame(3), Q::kRefused); // the oldest has no previous frame
    // The newest frame is 5, so a repeat could append 6, while 7 would leave a gap.
    EXPECT_EQ(queue.RepeatPreviousFrame(7), Q::kRefused); // not next after the newest
}

TEST(MbcVideoQueue, FullRingRefusesWithoutAddingEntries) {
    Q queue(16, 16, 2); // 4 entries hold 3
    queue.Initialize(0);
    void* pixels = nullptr;
    EXPECT_EQ(queue.GetWriteBuffer(3, &pixels), Q::kFull); // 4 frames at once
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    // A 32-bit count would wrap to 0 here and append nothing.
    EXPECT_EQ(queue.GetWriteBuffer(0xFFFFFFFFu, &pixels), Q::kFull);
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    // Frames 0 to 2 fill the ring exactly. From here on, the write buffer calls get kFull, while
    // completing a frame still works because it needs no new entry.
    ASSERT_EQ(queue.GetWriteBuffer(2, &pixels), Q::kDone);
    EXPECT_EQ(queue.GetWriteBuffer(3, &pixels), Q::kFull);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(queue.GetWriteBuffer(1, &pixels), Q::kFull); // even an existing frame waits
    ASSERT_EQ(queue.CompleteFrame(2, Q::kTypeKey), Q::kDone);
    // Frame 2 is decoded and could be repeated, so the lack of a free entry is what stops this
    // call.
    EXPECT_EQ(queue.RepeatPreviousFrame(3), Q::kFull);
    EXPECT_EQ(queue.GetEntryCount(), 3u);
    EXPECT_EQ(queue.CompleteFrame(0, Q::kTypeKey), Q::kDone); // the oldest frames are still there
}

TEST(MbcVideoQueue, RepeatSharesPixelsAndMovesOwnershipForward) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    void* key = Decode(queue, 0, Q::kTypeKey);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(queue.RepeatPreviousFrame(1), Q::kDone); // appended, held once
    EXPECT_EQ(FrameOf(queue, 1), key);
    EXPECT_EQ(FrameOf(queue, 0), key);
    EXPECT_FALSE(queue.IsKeyFrame(1));
    // A key frame after the repeat gives the queue a later reference to start from. Without it,
    // frames 0 and 1 would have to stay even when released.
    ASSERT_NE(Decode(queue, 2, Q::kTypeKey), nullptr);

    ASSERT_EQ(queue.ReleaseFrame(0), Q::kDone);
    ASSERT_EQ(queue.ReleaseFrame(1), Q::kDone);
    EXPECT_EQ(queue.GetBaseFrame(), 0u); // frame 2 is still held
    ASSERT_EQ(queue.ReleaseFrame(2), Q::kDone);
    EXPECT_EQ(queue.GetBaseFrame(), 2u);
    // Frame 0 owned nothing; frame 1's buffer is the one recycled.
    EXPECT_EQ(queue.GetSpareCount(), 1u);
    // The returned pointer is the aligned pixel address, which is what the test compares. The raw
    // pointer is the one RecycleBuffer takes, so it has to be kept until the buffer goes back.
    void* raw = nullptr;
    EXPECT_EQ(queue.AcquireAlignedBuffer(&raw), key);
    queue.RecycleBuffer(raw);
}

TEST(MbcVideoQueue, RepeatInsideTheRingGivesBackTheFramesOwnBuffer) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    void* key = Decode(queue, 0, Q::kTypeKey);
    void* own = nullptr;
    ASSERT_EQ(queue.GetWriteBuffer(2, &own), Q::kDone); // frame 1 and 2 get buffers
    // Frame 1 already has a buffer of its own here, unlike in an appending repeat. It switches to
    // frame 0's pixels, and its own buffer must go to the spares or it would be lost.
    ASSERT_EQ(queue.RepeatPreviousFrame(1), Q::kDone);
    EXPECT_EQ(FrameOf(queue, 1), key);
    EXPECT_EQ(queue.GetSpareCount(), 1u);              // frame 1's unused buffer
    // By now frame 1 shows frame 0's pixels. Recycling its current buffer again would hand out
    // pixels that both frames still show.
    ASSERT_EQ(queue.RepeatPreviousFrame(1), Q::kDone); // twice loses nothing
    ASSERT_EQ(queue.RepeatPreviousFrame(2), Q::kDone); // a chain of repeats
    EXPECT_EQ(FrameOf(queue, 2), key);
    EXPECT_EQ(queue.GetSpareCount(), 2u);
    ASSERT_NE(Decode(queue, 3, Q::kTypePredicted), nullptr);
    // Frame 1 was repeated twice, so one release may not free it. The second release is surplus
    // for frames completed once, and the results are left unchecked.
    for (std::uint32_t f = 0; f <= 3; ++f)
        for (int hold = 0; hold < 2; ++hold)
            queue.ReleaseFrame(f);
    // Spares go from 2 to 1 when frame 3 is decoded, then back to 2 when frames 0 to 2 are
    // dropped, since the three share one buffer.
    EXPECT_EQ(queue.GetBaseFrame(), 3u);
    // Frame 3 took one spare; the shared buffer came back once.
    EXPECT_EQ(queue.GetSpareCount(), 2u);
}

TEST(MbcVideoQueue, DropsOnlyWhatNoReaderOrLaterFrameNeeds) {
    struct Step {
        std::uint32_t release;
        std::uint32_t baseAfter;
    };
    // The base moves to the newest key or predicted frame for which it and everything before it
    // are decoded and released. In the third case, releasing 2, 4 and 0 moves nothing because
    // frame 1 is held. Releasing 1 frees 0 to 2, so the base becomes 2, and releasing 3 then lets
    // it reach 4.
    struct Case {
        const char* name;
        std::uint16_t types[5];
        Step steps[5];
    };
    // Each frame is completed once, so one release frees it for dropping.
    const Case cases[] = {
        {"bidirectional and repeats keep everything",
         {Q::kTypeKey, Q::kTypeBidirectional, Q::kTypeBidirectional, Q::kTypeBidirectional, Q::kTypeBidirectional},
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {"a released predicted frame drops what is before it",
         {Q::kTypeKey, Q::kTypeBidirectional, Q::kTypePredicted, Q::kTypeBidirectional, Q::kTypeKey},
         {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 4}}},
        {"a later key frame waits for the held ones before it",
         {Q::kTypeKey, Q::kTypeBidirectional, Q::kTypeKey, Q::kTypeBidirectional, Q::kTypePredicted},
         {{2, 0}, {4, 0}, {0, 0}, {1, 2}, {3, 4}}},
        {"the oldest frame still held is not dropped",
         {Q::kTypeKey, Q::kTypeKey, Q::kTypeKey, Q::kTypeKey, Q::kTypeKey},
         {{1, 0}, {2, 0}, {0, 2}, {3, 3}, {4, 4}}},
    };
    // Each case gets its own queue, as holds and the base frame would otherwise carry over. Five
    // frames fit in a ring that holds seven.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Q queue(16, 16, 4);
        queue.Initialize(0);
        for (std::uint32_t f = 0; f < 5; ++f)
            ASSERT_NE(Decode(queue, f, c.types[f]), nullptr);
        for (const Step& s : c.steps) {
            ASSERT_EQ(queue.ReleaseFrame(s.release), Q::kDone);
            EXPECT_EQ(queue.GetBaseFrame(), s.baseAfter) << "after releasing " << s.release;
        }
        // The newest released reference stays with everything after it.
        EXPECT_EQ(queue.GetEntryCount(), 5u - queue.GetBaseFrame());
    }
}

TEST(MbcVideoQueue, UndecodedFrameBlocksDropping) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    ASSERT_NE(Decode(queue, 0, Q::kTypeKey), nullptr);
    void* pixels = nullptr;
    ASSERT_EQ(queue.GetWriteBuffer(2, &pixels), Q::kDone); // frame 1 not decoded yet
    // Frames may be completed out of order, so frame 2 is ready while frame 1 is still a gap.
    ASSERT_EQ(queue.CompleteFrame(2, Q::kTypeKey), Q::kDone);
    queue.ReleaseFrame(0);
    queue.ReleaseFrame(2);
    // Both decoded frames are released and frame 2 is a key frame, but the unbroken run from the
    // base ends at frame 1. Dropping past it would take away an entry that is still waiting for
    // its picture.
    EXPECT_EQ(queue.GetBaseFrame(), 0u);
    ASSERT_EQ(queue.CompleteFrame(1, Q::kTypeBidirectional), Q::kDone);
    queue.ReleaseFrame(1);
    EXPECT_EQ(queue.GetBaseFrame(), 2u);
}

TEST(MbcVideoQueue, ResetStartsAtThePositionAndReturnsMemory) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    for (std::uint32_t f = 0; f < 4; ++f)
        ASSERT_NE(Decode(queue, f, Q::kTypeKey), nullptr);
    queue.ReleaseFrame(0);
    queue.ReleaseFrame(1); // drops frame 0 into the spare ring
    EXPECT_EQ(queue.GetSpareCount(), 1u);
    // Frames 2 and 3 are still held at this point. Reset doesn't wait for readers, so pointers
    // obtained earlier must not be used after it.
    EXPECT_EQ(queue.Reset(40), 1u);
    EXPECT_EQ(queue.GetSpareCount(), 0u);
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    EXPECT_EQ(queue.GetBaseFrame(), 40u);
    void* pixels = nullptr;
    // Frame 1 is far below the new base of 40, yet the answer is kEmpty, not kTooOld, because the
    // ring has no entries.
    EXPECT_EQ(queue.GetFrame(1, &pixels), Q::kEmpty);
    EXPECT_EQ(queue.GetWriteBuffer(39, &pixels), Q::kRefused);
    ASSERT_NE(Decode(queue, 40, Q::kTypeKey), nullptr);
    EXPECT_TRUE(queue.IsKeyFrame(40));
    // Releasing the sole frame doesn't empty the ring: a released key frame stays as the reference
    // for whatever follows.
    queue.ReleaseFrame(40);
    EXPECT_EQ(queue.GetEntryCount(), 1u);
}

TEST(MbcVideoQueue, KeptFramesComeBackAfterAResetToTheStart) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    // A keep count of 2 covers frames 0 and 1. When they are dropped, their buffers go to the keep
    // table instead of the spare ring.
    queue.SetKeepCount(2);
    EXPECT_EQ(queue.RestoreKeptFrames(), 0u); // nothing kept yet
    void* f0 = Decode(queue, 0, Q::kTypeKey);
    void* f1 = Decode(queue, 1, Q::kTypePredicted);
    ASSERT_NE(Decode(queue, 2, Q::kTypeKey), nullptr);
    for (std::uint32_t f = 0; f < 3; ++f)
        queue.ReleaseFrame(f);
    EXPECT_EQ(queue.GetBaseFrame(), 2u);
    EXPECT_EQ(queue.GetSpareCount(), 0u);     // kept, not recycled
    EXPECT_EQ(queue.RestoreKeptFrames(), 0u); // the base frame is not 0

    // Restoring needs an empty ring whose base frame is 0, and this reset provides both. Frame 2
    // is discarded here because it lies outside the keep count.
    queue.Reset(0);
    // Bit n of the result stands for frame n, so 0b11 reports that frames 0 and 1 are back. The
    // pointer checks below show that they return in the same buffers, with no copy.
    EXPECT_EQ(queue.RestoreKeptFrames(), 0b11u);
    EXPECT_EQ(queue.GetEntryCount(), 2u);
    EXPECT_EQ(FrameOf(queue, 0), f0);
    EXPECT_EQ(FrameOf(queue, 1), f1);
    EXPECT_TRUE(queue.IsKeyFrame(0));
    EXPECT_EQ(queue.RestoreKeptFrames(), 0u); // the ring is no longer empty
    void* next = nullptr;
    // The restored frames count as ordinary entries, so asking for frame 2 appends one entry, not
    // three.
    ASSERT_EQ(queue.GetWriteBuffer(2, &next), Q::kDone);
    EXPECT_EQ(queue.GetEntryCount(), 3u);

    // Restored frames are held once; releasing drops them for keeping again.
    ASSERT_EQ(queue.CompleteFrame(2, Q::kTypeKey), Q::kDone);
    for (std::uint32_t f = 0; f < 3; ++f)
        queue.ReleaseFrame(f);
    EXPECT_EQ(queue.GetBaseFrame(), 2u);
    // The order of these two calls matters. Frames 0 and 1 are in the table and are lost with it,
    // while frame 2 is still in the ring and falls within the new count when Reset empties it.
    // Swapped, the reset would find frame 2 outside a count of 2.
    queue.SetKeepCount(3); // a new count drops the table
    queue.Reset(0);        // and the reset keeps frame 2
    EXPECT_EQ(queue.RestoreKeptFrames(), 0b100u);
    // The table has frame 2 alone, but entries must be consecutive from the base, so frames 0 and
    // 1 are filled in as undecoded entries.
    EXPECT_EQ(queue.GetEntryCount(), 3u);
    void* pixels = nullptr;
    EXPECT_EQ(queue.GetFrame(0, &pixels), Q::kNotDecoded);
    EXPECT_TRUE(queue.IsKeyFrame(2));
}

TEST(MbcVideoQueue, KeepTableHoleGetsAFreshBuffer) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    queue.SetKeepCount(3);
    // The repeat below moves ownership of these pixels to frame 1, so frame 0 has no buffer to
    // keep when it is dropped. That makes the hole in the table.
    void* f0 = Decode(queue, 0, Q::kTypeKey);
    ASSERT_EQ(queue.RepeatPreviousFrame(1), Q::kDone); // frame 1 now owns frame 0's pixels
    ASSERT_NE(Decode(queue, 2, Q::kTypeKey), nullptr);
    queue.ReleaseFrame(0);
    queue.ReleaseFrame(1);
    queue.ReleaseFrame(2);
    queue.Reset(0);
    // Bits 1 and 2 are set and bit 0 is clear: frames 1 and 2 were kept, and frame 0 is an entry
    // without a picture.
    EXPECT_EQ(queue.RestoreKeptFrames(), 0b110u);
    EXPECT_EQ(queue.GetEntryCount(), 3u);
    void* pixels = nullptr;
    EXPECT_EQ(queue.GetFrame(0, &pixels), Q::kNotDecoded);
    EXPECT_EQ(FrameOf(queue, 1), f0);
    ASSERT_EQ(queue.GetWriteBuffer(0, &pixels), Q::kDone);
    // Frame 1 still shows the old pixels, so decoding frame 0 into the same buffer would overwrite
    // frame 1's picture.
    EXPECT_NE(pixels, f0);
}

TEST(MbcVideoQueue, KeepCountAboveTheRingRestoresWhatFits) {
    Q queue(16, 16, 1); // 2 entries hold 1
    queue.Initialize(0);
    queue.SetKeepCount(40);
    ASSERT_NE(Decode(queue, 0, Q::kTypeKey), nullptr);
    // Frame 0 was not released, so a reset keeps early frames even while they are held.
    queue.Reset(0); // kept
    // The table has room for 40 frames but the ring for one, so restoring must stop at frame 0.
    EXPECT_EQ(queue.RestoreKeptFrames(), 1u);
    EXPECT_EQ(queue.GetEntryCount(), 1u);
}

TEST(MbcVideoQueue, ClearLeavesAQueueThatOnlyRefuses) {
    Q queue(16, 16, 4);
    queue.Initialize(0);
    queue.SetKeepCount(1);
    ASSERT_NE(Decode(queue, 0, Q::kTypeKey), nullptr);
    ASSERT_NE(Decode(queue, 1, Q::kTypeKey), nullptr);
    queue.ReleaseFrame(0);
    queue.ReleaseFrame(1);
    EXPECT_EQ(queue.Clear(), 1u);
    EXPECT_EQ(queue.GetKeepCount(), 0u);
    void* pixels = nullptr;
    // With nothing left to store entries in, even the first frame gets kFull, while lookups report
    // kEmpty. Callers get result codes and need no separate check for a cleared queue.
    EXPECT_EQ(queue.GetWriteBuffer(0, &pixels), Q::kFull);
    EXPECT_EQ(queue.GetFrame(0, &pixels), Q::kEmpty);
    EXPECT_EQ(queue.RestoreKeptFrames(), 0u);
    EXPECT_EQ(queue.Reset(0), 1u);
}

TEST(MbcVideoQueue, FailedAllocationIsRefused) {
    // This width asks for a picture too large to allocate. The ring itself has room, which is why
    // the answer is kRefused and not kFull.
    Q queue(0xFFFFFFFFu, 16, 4);
    queue.Initialize(0);
    void* pixels = nullptr;
    EXPECT_EQ(queue.GetWriteBuffer(0, &pixels), Q::kRefused);
    EXPECT_EQ(pixels, nullptr);
    // The failed frame must not leave an entry behind, or later calls would find one without a
    // buffer.
    EXPECT_EQ(queue.GetEntryCount(), 0u);
    queue.SetKeepCount(1);
    queue.Reset(0);
    EXPECT_EQ(queue.RestoreKeptFrames(), 0u);
}

TEST(MbcVideoQueue, ZeroCapacityAcceptsNothing) {
    Q queue(16, 16, 0);
    queue.Initialize(0);
    void* pixels = nullptr;
    // No entry can ever be appended, so frame 0 gets the same kFull answer as a ring that has
    // filled up.
    EXPECT_EQ(queue.GetWriteBuffer(0, &pixels), Q::kFull);
}

} // namespace

namespace {

TEST(MbcVideoQueue, CanEverHoldCountsWhatTheRingMustKeep) {
    Q queue(16, 16, 4); // 8 entries hold 7
    queue.Initialize(0);
    // Frames 0 to 6 are exactly the seven that fit.
    EXPECT_TRUE(queue.CanEverHold(6));
    EXPECT_FALSE(queue.CanEverHold(7)); // 8 frames from an empty ring
    ASSERT_NE(Decode(queue, 0, Q::kTypeKey), nullptr);
    ASSERT_NE(Decode(queue, 1, Q::kTypePredicted), nullptr);
    // Frame 0 can go once released; frame 1 stays with what follows it.
    EXPECT_TRUE(queue.CanEverHold(0));
    // Counting starts at frame 1, the newest decoded reference, so frames 1 to 7 make seven. Frame
    // 0 is still held, but the question is what could fit after releases, not what fits now.
    EXPECT_TRUE(queue.CanEverHold(7));
    EXPECT_FALSE(queue.CanEverHold(8));
    // Repeats and bidirectional frames are kept with the reference before them.
    EXPECT_EQ(queue.RepeatPreviousFrame(2), Q::kDone);
    ASSERT_NE(Decode(queue, 3, Q::kTypeBidirectional), nullptr);
    EXPECT_TRUE(queue.CanEverHold(7)); // frames 1 to 7
    EXPECT_FALSE(queue.CanEverHold(8));
    // Undecoded entries count as kept too.
    void* pixels = nullptr;
    // This adds entries 4 and 5. Neither is decoded, so neither can serve as a reference yet, and
    // the count still starts at frame 1.
    ASSERT_EQ(queue.GetWriteBuffer(5, &pixels), Q::kDone);
    EXPECT_TRUE(queue.CanEverHold(4)); // has an entry already
    EXPECT_TRUE(queue.CanEverHold(7));
    EXPECT_FALSE(queue.CanEverHold(8));
    // Once released and dropped, older frames are gone for good.
    for (std::uint32_t f = 0; f < 4; ++f)
        queue.ReleaseFrame(f);
    // Completing frame 5 as predicted makes it the newest reference, so the count below starts
    // there: frames 5 to 11 are seven, and 12 would be the eighth.
    ASSERT_EQ(queue.CompleteFrame(5, Q::kTypePredicted), Q::kDone);
    queue.ReleaseFrame(4);
    EXPECT_FALSE(queue.CanEverHold(0));
    EXPECT_TRUE(queue.CanEverHold(11));
    EXPECT_FALSE(queue.CanEverHold(12));
    // A ring with no capacity can't hold even one frame, so a caller can tell at once that waiting
    // for room is pointless.
    Q none(16, 16, 0);
    EXPECT_FALSE(none.CanEverHold(0));
}

} // namespace
