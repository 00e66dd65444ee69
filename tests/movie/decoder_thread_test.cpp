// The decode thread: start, wake, stop and the end of its body, with a test
// owner whose loop records what it saw.
#include "movie/decoder/decoder_thread.h"

#include <atomic>

#include <gtest/gtest.h>

#include "core/threads/lock.h"
#include "movie/queues/mbc_video_queue.h"
#include "platform/os/native_thread.h"

namespace {

constexpr std::uint32_t kPatience = 10000; // ms; only reached on a failure

// Shared between the test thread and the decode thread, hence the atomics; the events tell the
// test when a value is ready to be looked at.
struct TestOwner {
    CDecoderThread thread;
    std::atomic<int> wakes{0};
    std::atomic<int> turns{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> stopSelf{false};
    // Each wait takes the signal away, so one wait matches one wake. The other two events stay set
    // until they are reset by hand.
    CEvent woken{false};
    CEvent running{true};
    CEvent selfStopped{true};

    TestOwner() { thread.Init(); }

    // A decoding loop: idle until woken, stop when asked.
    static void Loop(void* argument) {
        auto* owner = static_cast<TestOwner*>(argument);
        owner->running.Set();
        while (!owner->thread.IsStopRequested()) {
            ++owner->turns;
            // Stop called on the decode thread cannot join itself, so it only leaves the request
            // behind. The wait below then returns at once with the stop result and the loop ends
            // after its first turn.
            if (owner->stopSelf) {
                owner->thread.Stop();
                owner->selfStopped.Set();
            }
            if (owner->thread.Wait(INFINITE) == CDecoderThread::kWaitWake) {
                ++owner->wakes;
                owner->woken.Set();
            }
        }
        // The last thing the body does, so a test that sees it after Stop knows the thread was
        // joined and not just asked to end.
        owner->ended = true;
    }

    // Sets `ended` before `running`, so a test that has waited for `running` may check `ended`
    // straight away.
    static void ReturnAtOnce(void* argument) {
        auto* owner = static_cast<TestOwner*>(argument);
        owner->ended = true;
        owner->running.Set();
    }
};

TEST(DecoderThread, StartRunsTheEntryAndStopEndsIt) {
    TestOwner owner;
    ASSERT_TRUE(owner.thread.Start(&TestOwner::Loop, &owner));
    EXPECT_TRUE(owner.thread.IsRunning());
    ASSERT_TRUE(owner.running.Wait(kPatience));
    EXPECT_FALSE(owner.thread.IsStopRequested());
    // Every wake is waited for before the next is sent; wakes sent back to back could merge into
    // one and the count would fall short.
    for (int i = 1; i <= 3; ++i) {
        owner.thread.Wake();
        ASSERT_TRUE(owner.woken.Wait(kPatience));
        EXPECT_EQ(owner.wakes.load(), i);
    }
    owner.thread.Stop();
    // No wait is needed before this check, since Stop returns only after the body has finished.
    EXPECT_TRUE(owner.ended);
    EXPECT_FALSE(owner.thread.IsRunning());
    EXPECT_TRUE(owner.thread.IsStopRequested());
    owner.thread.Stop(); // nothing left to stop
}

// Wait is called from the test thread here; it works on the events alone and needs no running
// thread. A wake sent before anyone waits is kept for the next Wait and used up by it.
TEST(DecoderThread, WaitResults) {
    CDecoderThread thread;
    thread.Init();
    EXPECT_EQ(thread.Wait(0), CDecoderThread::kWaitTimeout);
    EXPECT_EQ(thread.Wait(5), CDecoderThread::kWaitTimeout);
    thread.Wake();
    EXPECT_EQ(thread.Wait(0), CDecoderThread::kWaitWake);
    EXPECT_EQ(thread.Wait(0), CDecoderThread::kWaitTimeout); // the wake was taken

    // Once stopped, the stop event stays set and wins over a wake.
    TestOwner owner;
    ASSERT_TRUE(owner.thread.Start(&TestOwner::ReturnAtOnce, &owner));
    owner.thread.Stop();
    owner.thread.Wake();
    // Both events are set at this point, and the stop result has to come first; the second call
    // shows that taking it does not clear it.
    EXPECT_EQ(owner.thread.Wait(INFINITE), CDecoderThread::kWaitStop);
    EXPECT_EQ(owner.thread.Wait(0), CDecoderThread::kWaitStop);
}

TEST(DecoderThread, BodyThatEndsByItselfIsStillJoined) {
    TestOwner owner;
    ASSERT_TRUE(owner.thread.Start(&TestOwner::ReturnAtOnce, &owner));
    ASSERT_TRUE(owner.running.Wait(kPatience));
    EXPECT_TRUE(owner.ended);
    owner.thread.Wake(); // nobody waits; harmless
    owner.thread.Stop();
    EXPECT_FALSE(owner.thread.IsRunning());
}

// Start on a thread that is still running stops and joins the old body before it starts the new
// one, so two bodies never share the object.
TEST(DecoderThread, StartAgainStopsTheRunningThreadFirst) {
    TestOwner first;
    TestOwner second;
    CDecoderThread& thread = first.thread;
    ASSERT_TRUE(thread.Start(&TestOwner::Loop, &first));
    ASSERT_TRUE(first.running.Wait(kPatience));
    // The second run uses the same thread object with another argument.
    second.thread.Destroy();
    ASSERT_TRUE(thread.Start(&TestOwner::ReturnAtOnce, &second));
    // True as soon as Start returns, because the first loop was joined inside it.
    EXPECT_TRUE(first.ended);
    ASSERT_TRUE(second.running.Wait(kPatience));
    EXPECT_TRUE(second.ended);
    // A restart clears the stop request of the last run.
    first.ended = false;
    // Still set from the first run; without the reset the wait below would pass before the new
    // loop has begun.
    first.running.Reset();
    ASSERT_TRUE(thread.Start(&TestOwner::Loop, &first));
    ASSERT_TRUE(first.running.Wait(kPatience));
    EXPECT_FALSE(thread.IsStopRequested());
    thread.Wake();
    ASSERT_TRUE(first.woken.Wait(kPatience));
    thread.Destroy();
    EXPECT_TRUE(first.ended);
}

TEST(DecoderThread, StopFromTheThreadItselfDoesNotDeadlock) {
    TestOwner owner;
    owner.stopSelf = true;
    ASSERT_TRUE(owner.thread.Start(&TestOwner::Loop, &owner));
    ASSERT_TRUE(owner.selfStopped.Wait(kPatience));
    // The self-made stop does not clear the running state, so the handle is kept for a Stop from
    // another thread to join.
    EXPECT_TRUE(owner.thread.IsRunning()); // still to be joined
    owner.thread.Stop();                   // joins the loop, which saw its own stop request
    EXPECT_TRUE(owner.ended);
    EXPECT_EQ(owner.turns.load(), 1);
}

TEST(DecoderThread, RefusedThreadCreationReturnsFalse) {
    TestOwner owner;
    // Makes the next thread creation fail; -1 switches this off again right after the call, so the
    // later start in this test gets its thread.
    platform::os::FailThreadCreationAfter(0);
    const bool started = owner.thread.Start(&TestOwner::Loop, &owner);
    platform::os::FailThreadCreationAfter(-1);
    EXPECT_FALSE(started);
    EXPECT_FALSE(owner.thread.IsRunning());
    // Stop after a failed start has nothing to join and must return. A null entry is refused as
    // well.
    owner.thread.Stop();
    EXPECT_FALSE(owner.thread.Start(nullptr, &owner));
    // A later start works.
    ASSERT_TRUE(owner.thread.Start(&TestOwner::Loop, &owner));
    owner.thread.SetPriority(platform::os::kThreadPriorityBelowNormal);
    owner.thread.Wake();
    ASSERT_TRUE(owner.woken.Wait(kPatience));
}

TEST(DecoderThread, DestroyStopsAndAllowsAFreshInit) {
    TestOwner owner;
    ASSERT_TRUE(owner.thread.Start(&TestOwner::Loop, &owner));
    ASSERT_TRUE(owner.running.Wait(kPatience));
    owner.thread.Wake();
    owner.thread.Destroy();
    EXPECT_TRUE(owner.ended);
    // Destroy takes the stop event away, so no request can be seen any more. Wait still answers
    // with the stop result, which keeps a loop from spinning on a destroyed object.
    EXPECT_FALSE(owner.thread.IsStopRequested());
    EXPECT_EQ(owner.thread.Wait(0), CDecoderThread::kWaitStop); // no events: nothing to wait for
    owner.thread.Init();
    EXPECT_EQ(owner.thread.Wait(0), CDecoderThread::kWaitTimeout);
}

} // namespace

namespace {

// A decoder thread filling an MBC frame ring under its owner's lock while
// this thread reads, releases and wakes it, as the movie does.
struct TestDecoder {
    static constexpr std::uint32_t kFrames = 300;

    CDecoderThread thread;
    CCriticalSection lock;
    CMbcVideoQueue queue{16, 16, 3};
    CEvent produced{false};
    // Next frame to produce. The loop changes it under the lock; the test reads it without one
    // only after the thread has been joined.
    std::uint32_t next = 0;

    // Every fifth frame repeats the one before it.
    static std::uint32_t ValueOf(std::uint32_t frame) { return frame % 5 == 4 ? frame - 1 : frame; }
    // The table has four entries, so a repeated frame (frame % 5 == 4) must not be passed in; the
    // loop asks only for frames it has written. Frame 7 gives entry 2, the predicted type.
    static std::uint16_t TypeOf(std::uint32_t frame) {
        static const std::uint16_t kTypes[] = {CMbcVideoQueue::kTypeKey, CMbcVideoQueue::kTypeBidirectional,
                                               CMbcVideoQueue::kTypePredicted, CMbcVideoQueue::kTypeBidirectional};
        return kTypes[frame % 5];
    }

    static void Loop(void* argument) {
        auto* d = static_cast<TestDecoder*>(argument);
        while (!d->thread.IsStopRequested()) {
            // Starts as full so that, once all frames are made, the loop falls through to the wait
            // and does not spin.
            std::uint32_t code = CMbcVideoQueue::kFull;
            {
                // Held only while the queue is touched. Waiting with the lock held would keep the
                // reader from releasing a frame, and neither side could go on.
                CScopedLock guard(d->lock);
                if (d->next < kFrames) {
                    if (d->next % 5 == 4) {
                        code = d->queue.RepeatPreviousFrame(d->next);
                    } else {
                        void* pixels = nullptr;
                        code = d->queue.GetWriteBuffer(d->next, &pixels);
                        if (code == CMbcVideoQueue::kDone) {
                            *static_cast<std::uint32_t*>(pixels) = d->next;
                            d->queue.CompleteFrame(d->next, TypeOf(d->next));
                        }
                    }
                    // Moves on only after success, so a frame refused by a full ring is tried
                    // again after the next wake.
                    if (code == CMbcVideoQueue::kDone)
                        ++d->next;
                }
            }
            // After a success the loop tries the next frame at once. A wake that comes between the
            // refusal and the wait is not lost, because the event keeps it.
            if (code == CMbcVideoQueue::kDone)
                d->produced.Set();
            else
                d->thread.Wait(INFINITE);
        }
    }
};

TEST(DecoderThread, FeedsAFrameRingThatTheReaderDrains) {
    TestDecoder decoder;
    decoder.thread.Init();
    {
        CScopedLock guard(decoder.lock);
        decoder.queue.Initialize(0);
    }
    ASSERT_TRUE(decoder.thread.Start(&TestDecoder::Loop, &decoder));
    for (std::uint32_t f = 0; f < TestDecoder::kFrames; ++f) {
        std::uint32_t value = 0xFFFFFFFFu;
        // Looks for the frame first and waits only if it is not there. One signal may stand for
        // several frames, so a signal does not promise this frame and the queue is asked again
        // after each wait.
        for (;;) {
            {
                CScopedLock guard(decoder.lock);
                void* pixels = nullptr;
                if (decoder.queue.GetFrame(f, &pixels) == CMbcVideoQueue::kDone) {
                    // Copied out before the release, after which the ring may reuse the buffer.
                    value = *static_cast<std::uint32_t*>(pixels);
                    decoder.queue.ReleaseFrame(f);
                    break;
                }
            }
            ASSERT_TRUE(decoder.produced.Wait(kPatience)) << "frame " << f;
        }
        EXPECT_EQ(value, TestDecoder::ValueOf(f)) << "frame " << f;
        // Sent for every frame, since a slot has just come free and the decoder may be waiting for
        // one.
        decoder.thread.Wake();
    }
    decoder.thread.Destroy();
    EXPECT_EQ(decoder.next, TestDecoder::kFrames);
}

} // namespace
